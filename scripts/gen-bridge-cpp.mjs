#!/usr/bin/env node
// Writes the C++ bindings of the bridge from src/bridge/operations.json:
// one registration per operation, with the parameter types decoded from the
// page's JSON and a compile-time check of the result type. An operation the
// backend does not implement, or implements with other types, fails the
// build here instead of failing a user later.
//
// usage: gen-bridge-cpp.mjs <operations.json> <output.inc>
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname } from 'node:path';

const [, , input, output] = process.argv;
if (!input || !output) {
  console.error('usage: gen-bridge-cpp.mjs <operations.json> <output.inc>');
  process.exit(2);
}

const records = {
  Host: '::korvane::core::Host',
  HostGroup: '::korvane::core::HostGroup',
  SSHKey: '::korvane::core::SSHKey',
  Workspace: '::korvane::core::Workspace',
  PaneNode: '::korvane::core::PaneNode',
  StartupProblem: '::korvane::app::StartupProblem',
  KeyPassphraseState: '::korvane::app::KeyPassphraseInfo',
  PasswordTarget: '::korvane::credentials::PasswordTarget',
  SSHConnectionParams: '::korvane::app::SSHConnectionParams',
  SessionInfo: '::korvane::app::SessionInfo',
  HostKeyInfo: '::korvane::app::HostKeyInfo',
  ScanResult: '::korvane::app::ScanResult',
  AppKeyStatus: '::korvane::app::AppKeyStatus',
  AppKeyInstallResult: '::korvane::app::AppKeyInstallResult',
  AgentStatus: '::korvane::ssh::AgentStatus',
  FileEntry: '::korvane::sftp::FileEntry',
  FileContent: '::korvane::sftp::FileContent',
  TailChunk: '::korvane::sftp::TailChunk',
  ArchiveEntry: '::korvane::sftp::ArchiveEntry',
  UploadEntry: '::korvane::sftp::UploadEntry',
  UploadPlan: '::korvane::sftp::UploadPlan',
  UploadResult: '::korvane::sftp::UploadResult',
  ClipboardImage: '::korvane::app::ClipboardImageData',
  TmuxSessionInfo: '::korvane::remote::TmuxSessionInfo',
  IntegrationStatus: '::korvane::remote::IntegrationStatus',
  TunnelInfo: '::korvane::ssh::TunnelInfo',
  HostTunnelInfo: '::korvane::ssh::HostTunnelInfo',
  FetchExternalURLResult: '::korvane::platform::FetchResult',
  DockerInfo: '::korvane::docker::Info',
  Container: '::korvane::docker::Container',
  ContainerStats: '::korvane::docker::ContainerStats',
  HostImportPreview: '::korvane::exchange::HostImportPreview',
  HostImportResult: '::korvane::exchange::HostImportResult',
  ConnectionLogState: '::korvane::exchange::ConnectionLogState',
  ConnectionReport: '::korvane::exchange::ConnectionReport',
};
const scalars = { int64: 'int64_t', int: 'int', string: 'std::string', bool: 'bool', void: 'void' };
// The C++ object behind each service.
const services = { App: 'app', DockerService: 'docker', MonitorService: 'monitor' };
// How each object other than the App is reached from it.
const serviceAccess = { docker: 'app.Docker()', monitor: 'app.Monitor()' };

function cppType(type, where) {
  if (type.endsWith('?')) return `std::optional<${cppType(type.slice(0, -1), where)}>`;
  if (type.endsWith('[]')) return `std::vector<${cppType(type.slice(0, -2), where)}>`;
  const map = /^map<string,(.+)>$/.exec(type.replace(/\s+/g, ''));
  if (map) return `std::map<std::string, ${cppType(map[1], where)}>`;
  if (scalars[type]) return scalars[type];
  if (records[type]) return records[type];
  throw new Error(`${where}: unknown type ${JSON.stringify(type)}`);
}

function identifier(name, where) {
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) throw new Error(`${where}: bad name ${JSON.stringify(name)}`);
  return name;
}

const spec = JSON.parse(readFileSync(input, 'utf8'));
const lines = [
  '// Generated from src/bridge/operations.json by scripts/gen-bridge-cpp.mjs. Do not edit.',
  'void RegisterGeneratedOperations(::korvane::bridge::Registry& registry, App& app) {',
];
for (const service of spec.services) {
  const object = services[service.name];
  if (object && serviceAccess[object]) lines.push(`  auto& ${object} = ${serviceAccess[object]};`);
}
const seen = new Set();
for (const service of spec.services) {
  const object = services[service.name];
  if (!object) throw new Error(`service ${service.name} has no C++ object`);
  for (const op of service.operations) {
    const where = `${service.name}.${op.name}`;
    if (seen.has(where)) throw new Error(`${where} is listed twice`);
    seen.add(where);
    identifier(op.name, where);
    const params = op.params.map(([name, type]) => [identifier(name, where), cppType(type, where)]);
    const result = cppType(op.result, where);
    const lane = op.kind ?? 'call';
    const ordered = op.ordered ? 'true' : 'false';
    const typeList = params.map(([, t]) => t).join(', ');
    const paramList = params.map(([n, t]) => `${t} ${n}`).join(', ');
    const argList = params.map(([n]) => n).join(', ');
    const call = `${object}.${op.name}(${argList})`;
    lines.push(
      `  static_assert(std::is_same_v<::korvane::bridge::ResultOf<decltype(${object}.${op.name}(${params
        .map(([, t]) => `std::declval<${t}&>()`)
        .join(', ')}))>, ${result}>, "${where} returns another type than operations.json says");`,
      `  registry.Add({"${service.name}", "${op.name}", ${params.length}, "${lane}", ${ordered}},`,
      `               ::korvane::bridge::Bind<${typeList}>([&${object}](${paramList}) { return ${call}; }));`,
    );
  }
}
lines.push('}', '');
mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, lines.join('\n'));
