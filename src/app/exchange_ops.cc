// The App's operations of the host-list exchange and the connection log.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <random>
#include <unordered_map>

#include "app/app.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/paths.h"
#include "shell/window_shell.h"
#include "ssh/fingerprint.h"

namespace korvane::app {

namespace codes = core::codes;
using core::AppFail;

namespace {

// Returned both when no window is attached and when the window's ChooseFile yields nullopt.
constexpr const char* kNoDialogs = "file dialogs are only available in the desktop window";
// Stored as the text "true" or "false"; only the exact text "true" counts as enabled.
constexpr std::string_view kLogSetting = "connectionLog.enabled";
// OfferDownload builds paths of the form "/download/<token>/<name>", and TakeDownload takes them
// apart again.
constexpr std::string_view kDownloadPrefix = "/download/";
// Counted from when the download is offered, on the steady clock.
constexpr auto kDownloadLifetime = std::chrono::minutes(1);
// Once this many are pending, the ones closest to expiry are evicted to make room.
constexpr std::size_t kMaxPendingDownloads = 8;

std::string Lower(std::string_view s) {
  std::string out(s);
  // Works byte by byte in ASCII. The cast to unsigned char keeps std::tolower defined for bytes
  // above 127.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The local date as "2026-03-01".
std::string LocalDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r writes into local rather than into shared static storage.
  localtime_r(&now, &local);
  return fmt::format("{:%Y-%m-%d}", local);
}

// Downloads, else Desktop, else the home folder; "" when there is no home.
std::string StartFolder() {
  auto home = platform::HomeDir();
  if (!home) return {};
  // The last entry, "", tests the home folder itself. If even that is not a directory, the home
  // path is still returned.
  for (const char* sub : {"Downloads", "Desktop", ""}) {
    std::error_code ec;
    if (std::filesystem::is_directory(*home / sub, ec)) return (*home / sub).string();
  }
  return home->string();
}

std::string Token() {
  std::random_device rd;
  std::string out;
  // Four draws, each zero-padded to at least eight hex digits. With 32-bit draws the token is 32
  // hex characters.
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", rd());
  return out;
}

// Passed to MergeInto and ToModel so that imported fingerprints are stored in the normalized form.
std::string FingerprintForm(const std::string& fp) { return ssh::NormalizeFingerprint(fp); }

// What CreateHost and UpdateHost refuse, for records that do not pass
// through them.
std::optional<std::string> CheckImported(core::Host& host) {
  // This edits the record as well as checking it. Port 0 or a negative port becomes 22, and an
  // empty method becomes "password". Port 70000 gives "port 70000 is out of range (1-65535)".
  if (core::TrimSpace(host.host_name).empty()) return "a host needs a host name";
  if (host.port <= 0) host.port = 22;
  if (host.port > 65535) return fmt::format("port {} is out of range (1-65535)", host.port);
  if (host.auth_method.empty()) host.auth_method = "password";
  if (host.auth_method != "password" && host.auth_method != "key" && host.auth_method != "agent") {
    // Control characters in the method are escaped before they go into the message.
    return fmt::format("unknown authentication method \"{}\"", core::EscapeControls(host.auth_method));
  }
  return std::nullopt;
}

core::Result<std::string> ReadListFile(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // The size is checked before reading. If the size cannot be read (ec is set), the check is
  // skipped and ReadFile reports the problem. Shifting by 20 divides by 1,048,576, so the message
  // prints whole MB.
  if (!ec && size > exchange::kMaxHostListBytes) {
    return core::Fail(
        fmt::format("not a readable host list: the file is larger than {} MB", exchange::kMaxHostListBytes >> 20),
        core::ErrorKind::kParse);
  }
  auto content = core::ReadFile(path);
  if (!content) return core::Fail(content.error().Wrap(fmt::format("cannot read {}", path)));
  return content;
}

std::unexpected<core::AppError> ReadFailure(const core::Error& e) {
  // A parse failure maps to kDb004, the same code the content checks use for unparsable content;
  // any other failure maps to kSys000.
  return AppFail(e.Is(core::ErrorKind::kParse) ? codes::kDb004 : codes::kSys000, e.message());
}

}  // namespace

// ---- host list ----

core::AppResult<std::string> App::HostListDocument() {
  if (!Ready()) return NotReady();
  auto hosts = repo_->host.GetAll();
  if (!hosts) return AppFail(codes::kDb002, hosts.error().message());
  // An empty host list is reported as an error instead of producing an empty document.
  if (hosts->empty()) return AppFail(codes::kDb002, "there are no hosts to export");
  auto groups = repo_->group.GetAll();
  if (!groups) return AppFail(codes::kDb002, groups.error().message());
  exchange::Bundle bundle = exchange::BuildBundle(*hosts, *groups, store_->Now(), kVersion);
  return exchange::WriteBundle(bundle);
}

core::AppResult<std::string> App::ExportHosts(const std::string& title) {
  auto document = HostListDocument();
  if (!document) return std::unexpected(document.error());
  std::string trimmed(core::TrimSpace(title));
  auto* w = windows_.load();
  if (!w) return std::unexpected(core::PlainError(kNoDialogs));
  std::optional<std::string> chosen =
      w->shell().ChooseFile({.kind = shell::FileDialog::Kind::kSave,
                             .title = trimmed.empty() ? "Export host list" : trimmed,
                             .suggested_name = "korvane-hosts-" + LocalDate() + ".json",
                             .folder = StartFolder(),
                             .create_folders = true});
  if (!chosen) return std::unexpected(core::PlainError(kNoDialogs));
  // An empty choice means the dialog was cancelled, and it returns success with an empty path.
  if (chosen->empty()) return std::string();
  std::string path = *chosen;
  // The suffix test ignores case, so "hosts.JSON" is kept as it is while "hosts" becomes
  // "hosts.json".
  if (!Lower(path).ends_with(".json")) path += ".json";
  // The host list is written with core::kSharedFile, while the connection report uses
  // core::kOwnerOnlyFile.
  if (auto st = core::WriteFileAtomic(path, *document, core::kSharedFile); !st) {
    return AppFail(codes::kSys000, fmt::format("cannot write {}: {}", path, st.error().message()));
  }
  return path;
}

core::AppResult<std::string> App::PrepareHostExportDownload() {
  auto document = HostListDocument();
  if (!document) return std::unexpected(document.error());
  return OfferDownload("korvane-hosts-" + LocalDate() + ".json", std::move(*document));
}

core::AppResult<exchange::HostImportPreview> App::PreviewImportContent(const std::string& path,
                                                                      const std::string& content) {
  if (!Ready()) return NotReady();
  auto bundle = exchange::Parse(content);
  if (!bundle) return AppFail(codes::kDb004, bundle.error().message());
  auto hosts = repo_->host.GetAll();
  if (!hosts) return AppFail(codes::kDb002, hosts.error().message());
  auto groups = repo_->group.GetAll();
  if (!groups) return AppFail(codes::kDb002, groups.error().message());
  // A preview writes nothing. The path it carries is what ApplyHostImport reads later.
  return exchange::HostImportPreview{.path = path, .plan = exchange::Plan(*bundle, *hosts, *groups)};
}

core::AppResult<std::optional<exchange::HostImportPreview>> App::PreviewHostImport(const std::string& title) {
  std::string trimmed(core::TrimSpace(title));
  auto* w = windows_.load();
  if (!w) return std::unexpected(core::PlainError(kNoDialogs));
  std::optional<std::string> chosen = w->shell().ChooseFile({.kind = shell::FileDialog::Kind::kOpen,
                                                             .title = trimmed.empty() ? "Import host list" : trimmed,
                                                             .folder = StartFolder()});
  if (!chosen) return std::unexpected(core::PlainError(kNoDialogs));
  // A cancelled dialog gives an empty optional, not an error.
  if (chosen->empty()) return std::optional<exchange::HostImportPreview>();
  auto content = ReadListFile(*chosen);
  if (!content) return ReadFailure(content.error());
  auto preview = PreviewImportContent(*chosen, *content);
  if (!preview) return std::unexpected(preview.error());
  return std::optional(std::move(*preview));
}

core::AppResult<exchange::HostImportPreview> App::PreviewHostImportData(const std::string& name,
                                                                       const std::string& content) {
  return PreviewImportContent(name, content);
}

core::AppResult<exchange::HostImportResult> App::ApplyHostImport(const std::string& path, bool update_existing) {
  // The file is read again at apply time, so what is applied is its content now, not its content
  // at preview.
  auto content = ReadListFile(path);
  if (!content) return ReadFailure(content.error());
  return ApplyImportContent(*content, update_existing);
}

core::AppResult<exchange::HostImportResult> App::ApplyHostImportData(const std::string& content,
                                                                    bool update_existing) {
  return ApplyImportContent(content, update_existing);
}

core::AppResult<exchange::HostImportResult> App::ApplyImportContent(const std::string& content,
                                                                   bool update_existing) {
  if (!Ready()) return NotReady();
  auto bundle = exchange::Parse(content);
  if (!bundle) return AppFail(codes::kDb004, bundle.error().message());
  auto saved_hosts = repo_->host.GetAll();
  if (!saved_hosts) return AppFail(codes::kDb002, saved_hosts.error().message());
  auto saved_groups = repo_->group.GetAll();
  if (!saved_groups) return AppFail(codes::kDb002, saved_groups.error().message());

  const std::string now = store_->Now();
  exchange::HostImportResult result;

  // Group references: a saved group's id, or -n for the n-th group of this
  // batch (the repository resolves those when it assigns ids).
  std::unordered_map<std::string, int64_t> group_ref;
  // Group names are matched ignoring case. emplace keeps the first id stored for a name.
  for (const core::HostGroup& g : *saved_groups) group_ref.emplace(Lower(g.name), g.id);
  std::vector<core::HostGroup> new_groups;
  for (const exchange::PlannedGroup& planned : exchange::PlanGroups(*bundle, *saved_groups)) {
    core::HostGroup g{.name = planned.name, .sort_order = planned.sort};
    if (!planned.parent.empty()) {
      // Parents are looked up at the time each group is handled. A parent planned after its child
      // is not found yet, and the child is created without a parent.
      if (auto it = group_ref.find(Lower(planned.parent)); it != group_ref.end()) g.parent_id = it->second;
    }
    new_groups.push_back(std::move(g));
    // The first new group is -1 and the second is -2. A name already present keeps its earlier
    // reference.
    group_ref.emplace(Lower(planned.name), -static_cast<int64_t>(new_groups.size()));
  }

  // Where each key is: a saved host, or a host created earlier in this file.
  struct Slot {
    const core::Host* saved = nullptr;
    std::size_t created = 0;  // index into `created` when saved is null
  };
  std::unordered_map<std::string, Slot> by_key;
  // Hosts that share a key keep the first saved host in the map.
  for (const core::Host& h : *saved_hosts) by_key.emplace(exchange::Key(h), Slot{.saved = &h});
  std::vector<core::Host> created;
  std::vector<core::Host> replaced;
  std::vector<std::string> replaced_names;
  std::vector<std::string> created_names;
  auto fail = [&result](const std::string& name, const std::string& detail) {
    result.failed.push_back({.name = name, .code = std::string(codes::kDb001), .detail = detail});
  };

  for (const exchange::HostEntry& entry : bundle->hosts) {
    std::optional<int64_t> group_id;
    // An unknown group name, or none, leaves group_id empty. Because it is assigned below, an
    // updated host also loses its group in that case.
    if (std::string group = Lower(core::TrimSpace(entry.group)); !group.empty()) {
      if (auto it = group_ref.find(group); it != group_ref.end()) group_id = it->second;
    }
    const std::string label = entry.name.empty() ? entry.host_name : entry.name;
    const std::string key = exchange::Key(entry);
    auto found = by_key.find(key);
    // A later entry with the same key as an earlier one in this file lands on that entry's created
    // slot. Without update_existing it is skipped.
    if (found != by_key.end()) {
      if (!update_existing) {
        result.skipped++;
        continue;
      }
      const core::Host& base = found->second.saved ? *found->second.saved : created[found->second.created];
      core::Host next = exchange::MergeInto(base, entry, now, FingerprintForm);
      next.group_id = group_id;
      if (auto problem = CheckImported(next)) {
        fail(label, *problem);
        continue;
      }
      if (found->second.saved) {
        replaced.push_back(std::move(next));
        replaced_names.push_back(label);
      } else {
        // The merged host replaces the one created earlier, so one written host counts as both
        // added and updated. For example, two entries with one key and update_existing give added
        // 1 and updated 1.
        created[found->second.created] = std::move(next);
      }
      result.updated++;
      continue;
    }
    core::Host host = exchange::ToModel(entry, now, FingerprintForm);
    host.group_id = group_id;
    if (auto problem = CheckImported(host)) {
      fail(label, *problem);
      continue;
    }
    // created.size() is taken before the push, so it is the index the host is about to get.
    by_key.emplace(key, Slot{.created = created.size()});
    created.push_back(std::move(host));
    created_names.push_back(label);
    result.added++;
  }

  // The repository is called only when there is something to write.
  if (!new_groups.empty() || !created.empty() || !replaced.empty()) {
    std::vector<int64_t> missing;
    // missing receives the ids of replaced hosts that no longer exist in the store.
    if (auto st = repo_->host.ImportBatch(new_groups, created, replaced, &missing); !st) {
      // Nothing of the batch is on disk: every record of it failed.
      for (const core::HostGroup& g : new_groups) {
        result.failed.push_back(
            {.name = g.name, .group = true, .code = std::string(codes::kDb001), .detail = st.error().message()});
      }
      for (const std::string& name : created_names) fail(name, st.error().message());
      for (const std::string& name : replaced_names) fail(name, st.error().message());
      // skipped is kept, since those entries were never part of the batch.
      result.added = result.updated = result.groups = 0;
    } else {
      result.groups = static_cast<int>(new_groups.size());
      for (std::size_t i = 0; i < replaced.size(); ++i) {
        // A replaced host that has since been deleted is reported as failed and taken back out of
        // updated.
        if (std::ranges::find(missing, replaced[i].id) != missing.end()) {
          fail(replaced_names[i], fmt::format("host {} not found", replaced[i].id));
          result.updated--;
        }
      }
    }
  }
  // Emitted even when nothing was written or the batch failed.
  Emit("hosts:changed");
  return result;
}

// ---- connection log ----

bool App::ConnectionLogEnabled() {
  if (!Ready()) return false;
  auto value = repo_->settings.Get(std::string(kLogSetting));
  return value && *value == "true";
}

void App::RecordConnectionOpen(const std::string& session_id, int64_t host_id, const std::string& host, int port,
                               const std::string& user) {
  // Nothing is recorded without a log or while logging is off.
  if (!conn_log_ || !ConnectionLogEnabled()) return;
  std::string display = host;
  // The display name is the saved host's name when it can be read and is non-empty. Otherwise it
  // is the host as given.
  if (host_id > 0) {
    if (auto saved = repo_->host.GetByID(host_id); saved && saved->has_value() && !(*saved)->name.empty()) {
      display = (*saved)->name;
    }
  }
  conn_log_->RecordOpen(session_id, host_id, display, fmt::format("{}@{}:{}", user, host, port), user);
}

void App::RecordConnectionClose(const std::string& session_id) {
  if (conn_log_) conn_log_->RecordClose(session_id);
}

core::AppResult<exchange::ConnectionLogState> App::GetConnectionLogState() {
  if (!Ready() || !conn_log_) return NotReady();
  auto value = repo_->settings.Get(std::string(kLogSetting));
  if (!value) return AppFail(codes::kDb002, value.error().message());
  return exchange::ConnectionLogState{.enabled = *value == "true", .entries = conn_log_->Count()};
}

core::AppResult<void> App::SetConnectionLogEnabled(bool enabled) {
  if (!Ready()) return NotReady();
  if (auto st = repo_->settings.Set(std::string(kLogSetting), enabled ? "true" : "false"); !st) {
    return AppFail(codes::kDb001, st.error().message());
  }
  return {};
}

core::AppResult<exchange::ConnectionReport> App::GetConnectionReport() {
  // Unlike the other log operations, this one needs only the log and does not check Ready.
  if (!conn_log_) return NotReady();
  return conn_log_->Report();
}

core::AppResult<std::string> App::ExportConnectionReport() {
  if (!conn_log_) return NotReady();
  std::string csv = conn_log_->CSV();
  auto* w = windows_.load();
  if (!w) return std::unexpected(core::PlainError(kNoDialogs));
  std::optional<std::string> chosen =
      w->shell().ChooseFile({.kind = shell::FileDialog::Kind::kSave,
                             .title = "Export connection report",
                             .suggested_name = "korvane-connections-" + LocalDate() + ".csv",
                             .folder = StartFolder(),
                             .create_folders = true});
  if (!chosen) return std::unexpected(core::PlainError(kNoDialogs));
  // A cancelled dialog returns an empty path with no error.
  if (chosen->empty()) return std::string();
  if (auto st = core::WriteFileAtomic(*chosen, csv, core::kOwnerOnlyFile); !st) {
    return AppFail(codes::kSys000, fmt::format("cannot write {}: {}", *chosen, st.error().message()));
  }
  return *chosen;
}

core::AppResult<std::string> App::PrepareConnectionReportDownload() {
  if (!conn_log_) return NotReady();
  return OfferDownload("korvane-connections-" + LocalDate() + ".csv", conn_log_->CSV());
}

core::AppResult<void> App::ClearConnectionLog() {
  if (!conn_log_) return NotReady();
  if (auto st = conn_log_->Clear(); !st) return AppFail(codes::kSys000, st.error().message());
  return {};
}

// ---- one-time downloads (browser mode) ----

std::string App::OfferDownload(std::string name, std::string body) {
  // The time is taken before locking, and every offer first drops the entries that have expired.
  const auto now = std::chrono::steady_clock::now();
  std::string token = Token();
  std::lock_guard lock(downloads_mu_);
  std::erase_if(downloads_, [now](const auto& item) { return item.second.expires <= now; });
  while (downloads_.size() >= kMaxPendingDownloads) {
    // Every entry has the same lifetime, so the earliest expiry is the oldest offer. The loop
    // stops one below the limit, leaving room for the new entry.
    auto oldest = std::ranges::min_element(downloads_, {}, [](const auto& item) { return item.second.expires; });
    downloads_.erase(oldest);
  }
  // The name is put in the path unchanged, and TakeDownload compares it exactly.
  std::string path = std::string(kDownloadPrefix) + token + "/" + name;
  downloads_[token] = PendingDownload{std::move(name), std::move(body), now + kDownloadLifetime};
  return path;
}

std::optional<std::pair<std::string, std::string>> App::TakeDownload(std::string_view path) {
  // For "/download/ab12/x.csv" the token is "ab12" and the name is "x.csv". A path without a
  // second slash is refused.
  if (!path.starts_with(kDownloadPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kDownloadPrefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string token(rest.substr(0, slash));
  std::string_view name = rest.substr(slash + 1);
  std::lock_guard lock(downloads_mu_);
  auto it = downloads_.find(token);
  // A name mismatch leaves the entry in place, so the correct path can still take it.
  if (it == downloads_.end() || it->second.name != name) return std::nullopt;
  PendingDownload taken = std::move(it->second);
  // The entry is erased before the expiry check, so an expired download is removed here as well as
  // refused.
  downloads_.erase(it);
  if (taken.expires <= std::chrono::steady_clock::now()) return std::nullopt;
  return std::pair{std::move(taken.name), std::move(taken.body)};
}

}  // namespace korvane::app
