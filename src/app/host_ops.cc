// Bound operations on hosts, groups, keys and settings.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>

#include "app/app.h"
#include "core/text.h"
#include "core/files.h"
#include "core/log.h"
#include "core/repositories.h"
#include "platform/paths.h"

namespace korvane::app {
namespace {

namespace codes = core::codes;
using core::AppFail;

// Lower-cases ASCII letters only. The cast to unsigned char keeps tolower defined for bytes of
// 0x80 and above. Host names and group names are compared through it.
std::string Lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Checks a host record at the edge of the store and puts what has a meaning
// into its plain form: a port of 0 or below means 22, a missing
// authentication method means a password, a negative size means the
// default (0). What has none (a port past 65535, an unknown method, a
// group or key that does not exist, no host name) is refused.
std::optional<std::string> CheckHostRecord(core::Repositories& repo, core::Host& host) {
  // The trim only applies to this check: a name of only spaces is refused, but an accepted name is
  // stored untrimmed.
  if (core::TrimSpace(host.host_name).empty()) return "a host needs a host name";
  // A port of 0 or below becomes 22 before the range check, so -5 becomes 22 while 70000 is
  // refused.
  if (host.port <= 0) host.port = 22;
  if (host.port > 65535) return fmt::format("port {} is out of range (1-65535)", host.port);
  if (host.auth_method.empty()) host.auth_method = "password";
  if (host.auth_method != "password" && host.auth_method != "key" && host.auth_method != "agent") {
    // Control characters in the method are escaped before they go into the message.
    return fmt::format("unknown authentication method \"{}\"", core::EscapeControls(host.auth_method));
  }
  // A group id of 0 or below is not looked up and passes. A failed lookup and a missing group give
  // the same message. The same holds for key_id below.
  if (host.group_id && *host.group_id > 0) {
    auto group = repo.group.GetByID(*host.group_id);
    if (!group || !group->has_value()) return fmt::format("group {} does not exist", *host.group_id);
  }
  if (host.key_id && *host.key_id > 0) {
    auto key = repo.ssh_key.GetByID(*host.key_id);
    if (!key || !key->has_value()) return fmt::format("SSH key {} does not exist", *host.key_id);
  }
  // Each size field is clamped at 0 in place, so -3 becomes 0.
  for (int* size : {&host.font_size, &host.sftp_max_text_kb, &host.sftp_max_image_mb, &host.monitoring_interval_s,
                    &host.max_terminals, &host.scrollback}) {
    *size = std::max(*size, 0);
  }
  // nullopt means accepted. The host may have been changed in place, and callers store that
  // changed copy.
  return std::nullopt;
}

}  // namespace

// Every bound operation that needs the store begins with Ready() and returns this error when it
// fails.
std::unexpected<core::AppError> App::NotReady() { return AppFail(codes::kSys000, "app not initialized"); }

// Read failures from the repository are reported as kDb002. Write and validation failures use
// kDb001.
core::AppResult<std::vector<core::Host>> App::GetHosts() {
  if (!Ready()) return NotReady();
  auto hosts = repo_->host.GetAll();
  if (!hosts) return AppFail(codes::kDb002, hosts.error().message());
  return std::move(*hosts);
}

core::AppResult<std::optional<core::Host>> App::GetHost(int64_t id) {
  if (!Ready()) return NotReady();
  auto host = repo_->host.GetByID(id);
  if (!host) return AppFail(codes::kDb002, host.error().message());
  return std::move(*host);
}

// password_hash comes in as plain text and is stored sealed. The plain text is wiped before the
// encryption result is checked, so it is cleared even when sealing fails. The returned host holds
// the sealed value.
core::AppResult<core::Host> App::CreateHost(core::Host host) {
  if (!Ready()) return NotReady();
  if (auto problem = CheckHostRecord(*repo_, host)) return AppFail(codes::kDb001, *problem);
  if (host.password_hash && !host.password_hash->empty()) {
    auto sealed = crypto_->Encrypt(*host.password_hash);
    core::Wipe(*host.password_hash);
    if (!sealed) return AppFail(codes::kDb001, sealed.error().message());
    host.password_hash = std::move(*sealed);
  }
  if (auto st = repo_->host.Create(host); !st) return AppFail(codes::kDb001, st.error().message());
  return host;
}

// A host that is not stored yet leaves endpoint_changed false. The comparison ignores letter case,
// so "Box.Lab" to "box.lab" on the same port is no change. The flag goes to the repository, and
// "hosts:changed" is emitted only when it is set.
core::AppResult<void> App::UpdateHost(core::Host host) {
  if (!Ready()) return NotReady();
  if (auto problem = CheckHostRecord(*repo_, host)) return AppFail(codes::kDb001, *problem);
  bool endpoint_changed = false;
  if (auto stored = repo_->host.GetByID(host.id); stored && stored->has_value()) {
    const core::Host& old = **stored;
    endpoint_changed = Lower(old.host_name) != Lower(host.host_name) || old.port != host.port;
  }
  if (endpoint_changed) {
    core::LogLine(fmt::format("[host] {} now points at {}:{} — cached system info dropped", host.name,
                              host.host_name, host.port));
  }
  // Same sealing as in CreateHost. A non-empty value here replaces the stored secret.
  if (host.password_hash && !host.password_hash->empty()) {
    auto sealed = crypto_->Encrypt(*host.password_hash);
    core::Wipe(*host.password_hash);
    if (!sealed) return AppFail(codes::kDb001, sealed.error().message());
    host.password_hash = std::move(*sealed);
  }
  if (auto st = repo_->host.Update(host, endpoint_changed); !st) return AppFail(codes::kDb001, st.error().message());
  if (endpoint_changed) Emit("hosts:changed");
  return {};
}

// The cached password and the tunnel memory are cleared only after the delete succeeds. If the
// tunnel setting cannot be removed, that is only logged, and the host deletion is still reported
// as success.
core::AppResult<void> App::DeleteHost(int64_t id) {
  if (!Ready()) return NotReady();
  if (auto st = repo_->host.Delete(id); !st) return AppFail(codes::kDb002, st.error().message());
  pw_cache_.Forget(credentials::PasswordTarget{.host_id = id});
  // The host's remembered tunnels go with it.
  ForgetTunnelMemory(id);
  std::string tunnels_key = fmt::format("tunnels.host.{}", id);
  // The setting is deleted only when it holds a non-empty value.
  if (auto held = repo_->settings.Get(tunnels_key); held && !held->empty()) {
    if (auto st = repo_->settings.Delete(tunnels_key); !st) {
      core::LogLine("[host] could not forget tunnels of host " + std::to_string(id) + ": " + st.error().message());
    }
  }
  return {};
}

core::AppResult<std::string> App::GetHostNotes(int64_t id) {
  if (!Ready()) return NotReady();
  auto host = repo_->host.GetByID(id);
  if (!host) return AppFail(codes::kDb002, host.error().message());
  // A host that does not exist gives empty notes, not an error.
  return host->has_value() ? (*host)->notes : std::string();
}

core::AppResult<void> App::SaveHostNotes(int64_t id, const std::string& notes) {
  if (!Ready()) return NotReady();
  if (auto st = repo_->host.UpdateNotes(id, notes); !st) return AppFail(codes::kDb001, st.error().message());
  Emit("notes:changed", {id});
  return {};
}

core::AppResult<void> App::SaveHostWatchedContainers(int64_t id, const std::vector<std::string>& names) {
  if (!Ready()) return NotReady();
  if (auto st = repo_->host.UpdateWatchedContainers(id, names); !st) {
    return AppFail(codes::kDb001, st.error().message());
  }
  Emit("docker:watched-changed", {id, names});
  return {};
}

core::AppResult<void> App::SaveHostSftpPrefs(int64_t id, const std::vector<std::string>& roots, bool show_hidden) {
  if (!Ready()) return NotReady();
  if (auto st = repo_->host.UpdateSftpPrefs(id, roots, show_hidden); !st) {
    return AppFail(codes::kDb001, st.error().message());
  }
  Emit("sftp:prefs-changed", {id, roots, show_hidden});
  return {};
}

// These two report failures as a plain error with no code, unlike the operations around them.
core::AppResult<void> App::SetHostKeyInstallDeclined(int64_t id, bool declined) {
  if (!Ready()) return NotReady();
  if (auto st = repo_->host.UpdateKeyInstallDeclined(id, declined); !st) {
    return std::unexpected(core::PlainError(st.error().message()));
  }
  return {};
}

core::AppResult<void> App::SetHostScanDeclined(int64_t id, bool declined) {
  if (!Ready()) return NotReady();
  if (auto st = repo_->host.UpdateScanDeclined(id, declined); !st) {
    return std::unexpected(core::PlainError(st.error().message()));
  }
  return {};
}

// Read, change, write back: only the three cached fields change. A missing host is kDb002.
core::AppResult<void> App::UpdateHostCache(int64_t id, const std::string& hostname, const std::string& os,
                                           const std::string& shell) {
  if (!Ready()) return NotReady();
  auto host = repo_->host.GetByID(id);
  if (!host) return AppFail(codes::kDb002, host.error().message());
  if (!host->has_value()) return AppFail(codes::kDb002, "host not found");
  core::Host next = std::move(**host);
  next.password_hash.reset();  // the stored secret stays as it is
  next.cached_hostname = hostname;
  next.cached_os = os;
  next.cached_shell = shell;
  if (auto st = repo_->host.Update(next); !st) return AppFail(codes::kDb001, st.error().message());
  return {};
}

core::AppResult<std::vector<core::HostGroup>> App::GetGroups() {
  if (!Ready()) return NotReady();
  auto groups = repo_->group.GetAll();
  if (!groups) return AppFail(codes::kDb002, groups.error().message());
  return std::move(*groups);
}

// The trimmed name is compared without regard to case. A match returns the existing group with no
// write and no event. A new group is placed last: with 3 groups its sort_order is 4.
core::AppResult<core::HostGroup> App::CreateGroup(const std::string& raw_name) {
  if (!Ready()) return NotReady();
  std::string name = std::string(core::TrimSpace(raw_name));
  if (name.empty()) return AppFail(codes::kDb001, "a group needs a name");
  auto groups = repo_->group.GetAll();
  if (!groups) return AppFail(codes::kDb002, groups.error().message());
  for (const core::HostGroup& g : *groups) {
    if (Lower(g.name) == Lower(name)) return g;
  }
  core::HostGroup group;
  group.name = name;
  group.sort_order = static_cast<int>(groups->size()) + 1;
  if (auto st = repo_->group.Create(group); !st) return AppFail(codes::kDb001, st.error().message());
  Emit("hosts:changed");
  return group;
}

// The name is trimmed and must not be empty.
core::AppResult<void> App::RenameGroup(int64_t id, const std::string& raw_name) {
  if (!Ready()) return NotReady();
  std::string name = std::string(core::TrimSpace(raw_name));
  if (name.empty()) return AppFail(codes::kDb001, "a group needs a name");
  auto group = repo_->group.GetByID(id);
  if (!group || !group->has_value()) return AppFail(codes::kDb002, "group not found");
  core::HostGroup next = **group;
  next.name = name;
  if (auto st = repo_->group.Update(next); !st) return AppFail(codes::kDb001, st.error().message());
  Emit("hosts:changed");
  return {};
}

// Hosts are moved out of the group one Update at a time before the group is deleted. If one Update
// fails, the function returns with earlier hosts already ungrouped and the group still present.
core::AppResult<void> App::DeleteGroup(int64_t id) {
  if (!Ready()) return NotReady();
  auto hosts = repo_->host.GetAll();
  if (!hosts) return AppFail(codes::kDb002, hosts.error().message());
  for (core::Host& host : *hosts) {
    if (!host.group_id || *host.group_id != id) continue;
    host.group_id.reset();
    host.password_hash.reset();  // the stored secret stays as it is
    if (auto st = repo_->host.Update(host); !st) return AppFail(codes::kDb001, st.error().message());
  }
  if (auto st = repo_->group.Delete(id); !st) return AppFail(codes::kDb001, st.error().message());
  Emit("hosts:changed");
  return {};
}

core::AppResult<std::vector<core::SSHKey>> App::GetSSHKeys() {
  if (!Ready()) return NotReady();
  auto keys = repo_->ssh_key.GetAll();
  if (!keys) return AppFail(codes::kDb002, keys.error().message());
  return std::move(*keys);
}

// Reads ~/.ssh directly and does not need the store, so there is no Ready check. A file counts as
// a key when a sibling "<name>.pub" exists: id_ed25519 together with id_ed25519.pub gives one key.
// .pub files, known_hosts, authorized_keys and config are skipped.
core::AppResult<std::vector<core::SSHKey>> App::ScanSSHKeys() {
  auto home = platform::HomeDir();
  if (!home) return std::unexpected(core::PlainError("home directory is not known"));
  std::filesystem::path dir = *home / ".ssh";
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(core::PlainError(fmt::format("open {}: {}", dir.string(), ec.message())));
  // The set sorts names and drops duplicates, so keys come out in file-name order.
  std::set<std::string> names;  // file-name order, each once
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(core::PlainError(fmt::format("read {}: {}", dir.string(), ec.message())));
    std::error_code type_ec;
    // If the type cannot be read, is_directory returns false and the entry is kept as a name.
    if (it->is_directory(type_ec)) continue;
    names.insert(it->path().filename().string());
  }
  static const std::set<std::string> kNotKeys = {"known_hosts", "authorized_keys", "config"};
  std::vector<core::SSHKey> keys;
  for (const std::string& name : names) {
    if (std::filesystem::path(name).extension() == ".pub" || kNotKeys.contains(name)) continue;
    std::filesystem::path private_path = dir / name;
    std::filesystem::path public_path = private_path;
    public_path += ".pub";
    // An existence check that fails counts as missing, so that name is skipped.
    if (!std::filesystem::exists(public_path, ec)) continue;
    core::SSHKey key;
    key.name = name;
    key.private_path = private_path.string();
    key.public_path = public_path.string();
    keys.push_back(std::move(key));
  }
  return keys;
}

core::AppResult<std::string> App::GetSetting(const std::string& key) {
  if (!Ready()) return NotReady();
  // The master password setting is refused both here and in SetSetting.
  if (key == kMasterPasswordSetting) return AppFail(codes::kSys000, kMasterPasswordSettingGuarded);
  auto value = repo_->settings.Get(key);
  if (!value) return AppFail(codes::kDb002, value.error().message());
  return std::move(*value);
}

core::AppResult<void> App::SetSetting(const std::string& key, const std::string& value) {
  if (!Ready()) return NotReady();
  if (key == kMasterPasswordSetting) return AppFail(codes::kSys000, kMasterPasswordSettingGuarded);
  // Keys are names the program chose ("win.main.w", "locale"): printable, short.
  bool printable = std::ranges::all_of(key, [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
  if (key.empty() || key.size() > 200 || !printable) return AppFail(codes::kDb001, "invalid setting key");
  if (auto st = repo_->settings.Set(key, value); !st) return AppFail(codes::kDb001, st.error().message());
  Emit("settings:changed", {key});
  return {};
}

core::AppResult<std::string> App::DecryptPassword(const std::string& encrypted) {
  // This needs only crypto_, not the full Ready() state.
  if (!crypto_) return NotReady();
  auto plain = crypto_->Decrypt(encrypted);
  if (!plain) return AppFail(codes::kSys000, plain.error().message());
  return std::move(*plain);
}

}  // namespace korvane::app
