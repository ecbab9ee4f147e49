// Bound operations of the remote shell services: the system scan, the SFTP
// probe, and side commands beside a session's shell.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "app/app.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/paths.h"
#include "remote/appkey.h"
#include "remote/command.h"
#include "remote/sysidentify.h"
#include "shell/window_shell.h"
#include "ssh/classify.h"

namespace korvane::app {
namespace {

namespace codes = core::codes;
using core::AppFail;

// The whole scan, and each of its probe commands.
constexpr auto kScanLimit = std::chrono::seconds(30);
// A probe's deadline is the earlier of the scan deadline and ten seconds from its start. A probe
// begun 25 s into the scan gets 5 s.
constexpr auto kProbeLimit = std::chrono::seconds(10);
// Browser mode: the page picks and saves files itself.
constexpr const char* kNoDialogs = "file dialogs are only available in the desktop window";
// How long a side command may run before it is given up.
constexpr auto kSideCommandLimit = std::chrono::minutes(2);

// Turns a host's cached scan facts into an "ok" result; the fingerprint fields stay empty.
ScanResult FromHost(const core::Host& h) {
  return ScanResult{.status = "ok",
                    .hostname = h.cached_hostname,
                    .os = h.cached_os,
                    .os_family = h.cached_os_family,
                    .arch = h.cached_arch,
                    .shell = h.cached_shell,
                    .kernel = h.cached_kernel,
                    .tmux_installed = h.cached_tmux,
                    .sftp_supported = h.cached_sftp,
                    .machine_id = h.cached_machine_id};
}

AppKeyStatus FromKeyStatus(const remote::appkey::Status& s) {
  // Positional initialisation: the argument order must match the field order of AppKeyStatus.
  return AppKeyStatus{s.exists, s.fingerprint, s.public_key_line, s.private_path, s.public_path};
}

bool IsWindowsFamily(std::string family) {
  // Lowercases a copy, so "Windows" and "WINDOWS" both match. The unsigned char cast keeps tolower
  // defined for bytes above 127.
  std::ranges::transform(family, family.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return family == "windows";
}

void LogCapabilityChange(const std::string& host, std::string_view capability, std::string_view old_value,
                         std::string_view new_value) {
  // Logs only when CapabilityChangeLine returns a line.
  if (auto line = remote::CapabilityChangeLine(host, capability, old_value, new_value)) core::LogLine(*line);
}

}  // namespace

// Opens a fresh connection of its own and authenticates as a connect would. It runs the probes,
// merges the findings into the host and stores only the scan facts. An unknown or changed host key
// comes back as a result status carrying fingerprints, not as an error.
core::AppResult<ScanResult> App::ScanRemoteSystem(int64_t host_id) {
  if (!Ready()) return NotReady();
  auto loaded = repo_->host.GetByID(host_id);
  if (!loaded) return AppFail(codes::kDb002, loaded.error().message());
  if (!loaded->has_value()) return AppFail(codes::kDb002, "host not found");
  core::Host host = std::move(**loaded);
  // decrypt_stored reads this copy, since the field itself is cleared on the next line.
  const std::string stored_secret = host.password_hash.value_or("");
  host.password_hash.reset();  // the stored secret stays as it is
  // A port of zero or below falls back to 22.
  const int port = host.port > 0 ? host.port : 22;

  // Authentication exactly as for connecting.
  ssh::ConnectOptions options;
  options.host = host.host_name;
  options.port = port;
  options.user = host.username;
  options.verifier = host_key_verifier_.get();
  options.accept_unknown_hosts = accept_unknown_hosts_;
  options.timeout = std::chrono::milliseconds(15000);
  auto decrypt_stored = [&]() -> core::Result<std::string> {
    // No stored secret, or no crypto, gives an empty string rather than an error.
    if (stored_secret.empty() || !crypto_) return std::string();
    return crypto_->Decrypt(stored_secret);
  };
  if (host.auth_method == "key") {
    options.auth.kind = ssh::AuthKind::kKey;
    options.auth.key_path = host.key_path;
    // The host's own key path wins. Otherwise the key record named by a positive key_id supplies
    // it.
    if (options.auth.key_path.empty() && host.key_id && *host.key_id > 0) {
      if (auto key = repo_->ssh_key.GetByID(*host.key_id); key && key->has_value()) {
        options.auth.key_path = (*key)->private_path;
      }
    }
    options.auth.passphrase = key_cache_.Get(options.auth.key_path);
    // A cached passphrase is used first. A decrypt failure here only leaves the passphrase empty.
    if (options.auth.passphrase.empty()) options.auth.passphrase = decrypt_stored().value_or("");
  } else if (host.auth_method == "agent") {
    options.auth.kind = ssh::AuthKind::kAgent;
  } else {
    // Any method other than "key" or "agent", an empty one included, is treated as password.
    // Unlike the key branch, a decrypt failure ends the scan.
    options.auth.kind = ssh::AuthKind::kPassword;
    options.auth.password = pw_cache_.Get({host.id, host.host_name, port, host.username});
    if (options.auth.password.empty()) {
      auto plain = decrypt_stored();
      if (!plain) return AppFail(codes::kSys000, plain.error().message());
      options.auth.password = std::move(*plain);
    }
    if (options.auth.password.empty()) {
      return AppFail(codes::kAuth006, fmt::format("scan of {}@{} with no password", host.username, host.host_name));
    }
  }

  // The deadline is set before connecting, so connect time counts against the 30 s.
  const auto deadline = remote::Clock::now() + kScanLimit;
  auto connected = ssh::Connection::Connect(options);
  // The secrets are wiped whether the connect succeeded or not.
  core::Wipe(options.auth.password);
  core::Wipe(options.auth.passphrase);
  if (!connected) {
    const core::Error& e = connected.error();
    if (e.Is(core::ErrorKind::kUnknownHost)) {
      return ScanResult{.status = "unknown_host", .fingerprint = e.Detail("fingerprint")};
    }
    if (e.Is(core::ErrorKind::kHostKeyChanged)) {
      return ScanResult{
          .status = "host_key_changed", .fingerprint = e.Detail("current"), .previous_fingerprint = e.Detail("stored")};
    }
    // Any other connect error becomes a classified code with the original message.
    return AppFail(ssh::ClassifyConnectError(e, host.host_name, ssh::kLocalNetworkPermissionPlatform),
                   "scan connect failed: " + e.message());
  }
  std::shared_ptr<ssh::Connection> connection = *connected;
  // Closes the connection on every return from here on, the database failure below included.
  struct CloseOnExit {
    std::shared_ptr<ssh::Connection> c;
    ~CloseOnExit() { c->Close(); }
  } close_on_exit{connection};

  remote::SysInfo found = remote::Scan(
      [&](const std::string& command) {
        return remote::RunProbe(*connection, command, std::min(deadline, remote::Clock::now() + kProbeLimit));
      },
      [&] { return remote::ProbeSFTP(*connection); });

  // Logged before ApplyScanToHost overwrites the cached values the messages compare against.
  LogCapabilityChange(host.name, "tmux", host.cached_tmux, found.tmux_installed);
  LogCapabilityChange(host.name, "sftp", host.cached_sftp, found.sftp_supported);
  const bool changed = remote::ApplyScanToHost(host, found);
  if (host_key_verifier_) {
    // A fingerprint the verifier knows is recorded; an empty answer leaves the host's value
    // unchanged.
    std::string known = host_key_verifier_->GetFingerprint(ssh::KnownHostKey(host.host_name, port));
    if (!known.empty()) host.host_key_fingerprint = known;
  }
  // Only the facts are written: the merge may clear some (a different
  // system), and the rest of the record may have been edited meanwhile.
  if (auto st = repo_->host.UpdateScanFacts(host.id, host); !st) {
    return AppFail(codes::kDb001, st.error().message());
  }
  if (changed) Emit("hosts:changed");
  // Built from the merged host, so the result shows the stored facts after this scan.
  return FromHost(host);
}

// Probes SFTP over the first side connection of the session's pool entry. The answer is stored and
// announced only when it differs from the cached one. Errors use SFTP_004 in plain errors.
core::AppResult<std::string> App::ProbeSFTPSupport(const std::string& session_id, int64_t host_id) {
  auto entry = sessions_.Get(session_id);
  if (!entry) return std::unexpected(core::PlainError(fmt::format("SFTP_004: SSH session {} not found", session_id)));
  auto connections = pool_.SideConnections(entry->pool_key);
  if (connections.empty()) {
    return std::unexpected(
        core::PlainError(fmt::format("SFTP_004: SSH client pool entry not found for session {}", session_id)));
  }
  std::string answer = remote::ProbeSFTP(*connections.front());
  if (answer.empty() || !Ready()) return answer;  // asked again at the next connect
  auto loaded = repo_->host.GetByID(host_id);
  // A failed or empty host lookup still returns the probe's answer.
  if (!loaded || !loaded->has_value()) return answer;
  core::Host host = std::move(**loaded);
  if (host.cached_sftp == answer) return answer;
  LogCapabilityChange(host.name, "sftp", host.cached_sftp, answer);
  host.cached_sftp = answer;
  host.host_key_fingerprint.clear();  // unchanged
  if (auto st = repo_->host.UpdateScanFacts(host.id, host); !st) return AppFail(codes::kDb001, st.error().message());
  Emit("hosts:changed");
  return answer;
}

// Fails when the session is unknown or its pool key has no side connections; otherwise returns
// them all.
core::Result<std::vector<std::shared_ptr<ssh::Connection>>> App::ClientsForSession(const std::string& session_id) {
  auto entry = sessions_.Get(session_id);
  if (!entry) return core::Fail(fmt::format("session {} not found", session_id));
  auto connections = pool_.SideConnections(entry->pool_key);
  if (connections.empty()) return core::Fail(fmt::format("no pooled client for pool key {}", entry->pool_key));
  return connections;
}

App::RemoteOutput App::RunRemoteCommand(const std::string& session_id, const std::string& command) {
  auto connections = ClientsForSession(session_id);
  if (!connections) return {{}, core::PlainError("get ssh client: " + connections.error().message())};
  // The command has two minutes. Any output is kept even when an error is reported.
  remote::SideOutcome ran = remote::RunSideCommand(*connections, command, remote::Clock::now() + kSideCommandLimit);
  RemoteOutput out{std::move(ran.output), std::nullopt};
  if (ran.error) {
    out.error =
        ran.error->Is(core::ErrorKind::kSessionLimit)
            ? core::MakeAppError(codes::kSsh007, "every connection to this host is at the server's session limit: " +
                                                     ran.error->message())
            : core::PlainError(ran.error->message());
  }
  return out;
}

// ---- the application key ----

AppKeyStatus App::GetAppKeyStatus() { return FromKeyStatus(remote::appkey::GetStatus(data_dir_)); }

// Generate and both imports serialise on app_key_mu_. Status reads do not take the lock.
core::AppResult<AppKeyStatus> App::GenerateAppKey() {
  std::lock_guard lock(app_key_mu_);
  auto made = remote::appkey::Generate(data_dir_);
  if (!made) return std::unexpected(core::PlainError(made.error().message()));
  return FromKeyStatus(*made);
}

core::AppResult<AppKeyStatus> App::ImportAppKey(const std::string& source_path) {
  std::lock_guard lock(app_key_mu_);
  auto imported = remote::appkey::ImportKey(data_dir_, source_path);
  if (!imported) return std::unexpected(core::PlainError(imported.error().message()));
  return FromKeyStatus(*imported);
}

core::AppResult<AppKeyStatus> App::ImportAppKeyData(const std::string& content) {
  std::lock_guard lock(app_key_mu_);
  auto imported = remote::appkey::ImportKeyContent(data_dir_, content);
  if (!imported) return std::unexpected(core::PlainError(imported.error().message()));
  return FromKeyStatus(*imported);
}

core::AppResult<std::string> App::PickImportKeyFile() {
  auto* w = windows_.load();
  std::optional<std::string> chosen;
  if (w)
    chosen = w->shell().ChooseFile({.kind = shell::FileDialog::Kind::kOpen, .title = "Select SSH private key file"});
  // With no window, or when ChooseFile returns nothing, this is reported as browser mode.
  if (!chosen) return std::unexpected(core::PlainError(kNoDialogs));
  return *chosen;
}

core::AppResult<void> App::SaveAppKeyToFile() {
  remote::appkey::Status key = remote::appkey::GetStatus(data_dir_);
  if (!key.exists) return std::unexpected(core::PlainError("no app key exists"));
  std::string folder;
  if (auto home = platform::HomeDir()) {
    // The first existing folder wins: Downloads, then Desktop, then the home directory itself (the
    // empty entry). With no home the folder stays empty.
    for (const char* sub : {"Downloads", "Desktop", ""}) {
      std::error_code ec;
      if (std::filesystem::is_directory(*home / sub, ec)) {
        folder = (*home / sub).string();
        break;
      }
    }
  }
  auto* w = windows_.load();
  std::optional<std::string> chosen;
  if (w) {
    chosen = w->shell().ChooseFile({.kind = shell::FileDialog::Kind::kSave,
                                    .title = "Save Veyra Terminal key pair (private key and .pub)",
                                    .suggested_name = std::string(remote::appkey::kPrivateName),
                                    .folder = folder,
                                    .create_folders = true});
  }
  if (!chosen) return std::unexpected(core::PlainError(kNoDialogs));
  // An empty path from the dialog is a cancel and counts as success.
  if (chosen->empty()) return {};  // cancelled
  auto content = core::ReadFile(key.private_path);
  if (!content) return std::unexpected(core::PlainError("read key: " + content.error().message()));
  // The private key gets owner-only permissions. Its copy in memory is wiped before the write
  // result is checked.
  auto written = core::WriteFileAtomic(*chosen, *content, core::kOwnerOnlyFile);
  core::Wipe(*content);
  if (!written) return std::unexpected(core::PlainError("write key: " + written.error().message()));
  if (auto st = core::WriteFileAtomic(*chosen + ".pub", key.public_key_line + "\n", core::kSharedFile); !st) {
    return std::unexpected(core::PlainError("write public key: " + st.error().message()));
  }
  return {};
}

std::optional<std::string> App::AppKeyDownload(std::string_view name) {
  remote::appkey::Status key = remote::appkey::GetStatus(data_dir_);
  if (!key.exists) return std::nullopt;
  // Only the private and public key names are served; any other name gives nothing.
  if (name == remote::appkey::kPrivateName) {
    auto content = core::ReadFile(key.private_path);
    return content ? std::optional<std::string>(std::move(*content)) : std::nullopt;
  }
  if (name == remote::appkey::kPublicName) return key.public_key_line + "\n";
  return std::nullopt;
}

// Runs an install command for the app's public key on the session's host. It then proves the key
// with a fresh key-only login and, on success, switches the saved host to key authentication.
core::AppResult<AppKeyInstallResult> App::InstallAppKeyOnHost(const std::string& session_id) {
  remote::appkey::Status key = remote::appkey::GetStatus(data_dir_);
  if (key.public_key_line.empty()) {
    return AppFail(codes::kKey000, "no app key configured — generate or import a key first");
  }
  auto entry = sessions_.Get(session_id);
  // An unknown session gives host id 0. The command is still attempted, and RunRemoteCommand then
  // reports the missing session.
  const int64_t host_id = entry ? entry->host_id : 0;
  std::optional<core::Host> host;
  if (host_id > 0 && Ready()) {
    if (auto loaded = repo_->host.GetByID(host_id); loaded && loaded->has_value()) host = std::move(**loaded);
  }
  const std::string line(core::TrimSpace(key.public_key_line));
  // The Windows command is used only when the host record is loaded and its cached family is
  // windows; otherwise the POSIX command runs.
  const std::string command = host && IsWindowsFamily(host->cached_os_family)
                                  ? remote::appkey::WindowsInstallCommand(line)
                                  : remote::appkey::PosixInstallCommand(line);
  RemoteOutput ran = RunRemoteCommand(session_id, command);
  if (ran.error) {
    return AppFail(codes::kKey003, fmt::format("install key: {} (output: {})", ran.error->Text(), ran.output));
  }
  // Without a host record, the key was installed but nothing is verified or saved, so key_works
  // stays false.
  if (host_id <= 0) return AppKeyInstallResult{.detail = "no saved host for this session"};
  if (!host) return AppKeyInstallResult{.detail = "host record not found"};

  // Proof: a fresh login with the key alone.
  ssh::ConnectOptions options;
  options.host = host->host_name;
  options.port = host->port > 0 ? host->port : 22;
  options.user = host->username;
  options.verifier = host_key_verifier_.get();
  options.accept_unknown_hosts = accept_unknown_hosts_;
  options.auth.kind = ssh::AuthKind::kKey;
  // The login offers the app key alone, with no password and no passphrase set.
  options.auth.key_path = key.private_path;
  auto proof = ssh::Connection::Connect(options);
  if (!proof) return AppKeyInstallResult{.detail = proof.error().message()};
  (*proof)->Close();

  // key_works is set once the proof login has succeeded. switched_to_key is set only after the
  // host update is saved.
  AppKeyInstallResult result{.key_works = true};
  host->auth_method = "key";
  host->key_path = key.private_path;
  // key_id is cleared so the host relies on the app key path.
  host->key_id.reset();
  host->password_hash.reset();  // the stored secret stays as it is
  if (auto st = repo_->host.Update(*host); !st) {
    result.detail = "save host: " + st.error().message();
    return result;
  }
  result.switched_to_key = true;
  return result;
}

}  // namespace korvane::app
