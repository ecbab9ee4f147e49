// Bound operations of the remote files: one SFTP client per terminal
// session on its pooled connection, transfers, pasted images and the
// remote-file route.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/app.h"
#include "app/sftp_json.h"
#include "core/text.h"
#include "credentials/encoding.h"
#include "platform/paths.h"
#include "sftp/names.h"
#include "shell/window_shell.h"

namespace korvane::app {
namespace {

namespace codes = core::codes;
using core::AppFail;

// Returned when there is no desktop window to show a file dialog in, for example when the app runs
// without one.
constexpr const char* kNoDialogs = "file dialogs are only available in the desktop window";

// Strips leading and trailing whitespace. Each char is cast to unsigned char before std::isspace,
// because a negative char value there is undefined behaviour. For example, "  " becomes "", which
// the paste path then rejects as "no file name given".
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Without a given cache dir it falls back to the user cache dir plus "sftp". If no dir can be
// found, or the cache there is not usable, the manager is built with a null cache and works
// uncached.
void App::StartRemoteFiles(const std::filesystem::path& cache_dir) {
  std::filesystem::path dir = cache_dir;
  if (dir.empty()) {
    if (auto user = platform::UserCacheDir()) dir = *user / "sftp";
  }
  if (!dir.empty()) {
    file_cache_ = std::make_unique<sftp::FileCache>(dir);
    // An unusable cache is dropped here, so the manager below receives nullptr instead of a broken
    // cache.
    if (!file_cache_->usable()) file_cache_.reset();
  }
  // The manager receives a raw pointer, so file_cache_ must stay alive for as long as sftp_ can
  // use it.
  sftp_ = std::make_unique<sftp::Manager>(file_cache_.get());
}

// Clears the cached files first, then closes every session's SFTP client.
void App::StopRemoteFiles() {
  if (file_cache_) file_cache_->Clear();
  if (sftp_) sftp_->CloseAll();
}

// Reads the global size limits as raw setting text and the host's own limits as numbers, then lets
// ResolveLimits decide. When the app is not ready, or host_id is 0 or less, empty text and zeros
// are passed instead.
sftp::Limits App::SftpLimitsFor(int64_t host_id) {
  std::string text_kb, image_mb;
  int host_text = 0, host_image = 0;
  if (Ready()) {
    if (auto v = repo_->settings.Get("sftp_max_text_kb")) text_kb = *v;
    if (auto v = repo_->settings.Get("sftp_max_image_mb")) image_mb = *v;
    if (host_id > 0) {
      // GetByID yields a result that wraps an optional. The host limits are read only when the
      // lookup succeeded and the host exists.
      if (auto host = repo_->host.GetByID(host_id); host && host->has_value()) {
        host_text = (*host)->sftp_max_text_kb;
        host_image = (*host)->sftp_max_image_mb;
      }
    }
  }
  return sftp::ResolveLimits(text_kb, image_mb, host_text, host_image);
}

// Finds the session's pool key, then the side connections for that key, and opens the client on
// them. The error code is written into the plain message text. The test expects exactly "SFTP_004:
// SSH session nope not found" for an unknown id.
core::AppResult<void> App::SFTPOpen(const std::string& session_id, int64_t host_id) {
  auto entry = sessions_.Get(session_id);
  if (!entry) return std::unexpected(core::PlainError(fmt::format("SFTP_004: SSH session {} not found", session_id)));
  auto connections = pool_.SideConnections(entry->pool_key);
  if (connections.empty()) {
    return std::unexpected(
        core::PlainError(fmt::format("SFTP_004: SSH client pool entry not found for session {}", session_id)));
  }
  // The test shows that a second open for the same session also succeeds.
  return sftp_->Open(session_id, host_id, connections, SftpLimitsFor(host_id));
}

// The planned uploads and pasted images open the session's client when it
// is not open yet.
core::AppResult<void> App::EnsureSFTP(const std::string& session_id) {
  // Already open: nothing to do, and no session lookup is needed.
  if (sftp_->Has(session_id)) return {};
  auto entry = sessions_.Get(session_id);
  if (!entry) return AppFail(codes::kSftp004, fmt::format("no SSH session {}", session_id));
  // Opens with the host id recorded when the session was registered.
  return SFTPOpen(session_id, entry->host_id);
}

// Always reports success, even for a session that has no client.
core::AppResult<void> App::SFTPClose(const std::string& session_id) {
  sftp_->Close(session_id);
  return {};
}

core::AppResult<std::string> App::SFTPResolveHome(const std::string& session_id) {
  return sftp_->ResolveHome(session_id);
}

core::AppResult<std::vector<sftp::FileEntry>> App::SFTPList(const std::string& session_id, const std::string& path) {
  return sftp_->List(session_id, path);
}

core::AppResult<void> App::SFTPRefreshTree(const std::string& session_id, const std::string& path) {
  // Relative paths are rejected before any lookup.
  if (!path.starts_with('/')) return AppFail(codes::kSftp000, "refresh needs an absolute path");
  auto entry = sessions_.Get(session_id);
  // An unknown session still invalidates, using host id 0.
  sftp_->InvalidateTree(entry ? entry->host_id : 0, session_id, path);
  return {};
}

core::AppResult<sftp::FileEntry> App::SFTPStat(const std::string& session_id, const std::string& path) {
  return sftp_->Stat(session_id, path);
}

core::AppResult<sftp::FileContent> App::SFTPRead(const std::string& session_id, const std::string& path) {
  return sftp_->Read(session_id, path);
}

core::AppResult<sftp::FileContent> App::SFTPReadImage(const std::string& session_id, const std::string& path) {
  return sftp_->ReadImage(session_id, path);
}

core::AppResult<void> App::SFTPWrite(const std::string& session_id, const std::string& path,
                                     const std::string& content) {
  return sftp_->WriteBytes(session_id, path, content);
}

core::AppResult<void> App::SFTPRename(const std::string& session_id, const std::string& from, const std::string& to) {
  return sftp_->Rename(session_id, from, to);
}

core::AppResult<void> App::SFTPDelete(const std::string& session_id, const std::string& path) {
  return sftp_->Delete(session_id, path);
}

core::AppResult<void> App::SFTPMkdir(const std::string& session_id, const std::string& path) {
  return sftp_->Mkdir(session_id, path);
}

core::AppResult<sftp::TailChunk> App::SFTPTail(const std::string& session_id, const std::string& path,
                                               int64_t from_offset, int64_t max_bytes) {
  return sftp_->Tail(session_id, path, from_offset, max_bytes);
}

core::AppResult<std::vector<sftp::ArchiveEntry>> App::SFTPListArchive(const std::string& session_id,
                                                                      const std::string& path) {
  return sftp_->ListArchive(session_id, path);
}

core::AppResult<void> App::SFTPDownload(const std::string& session_id, const std::string& path) {
  // windows_ is atomic and may be null when no desktop window exists.
  auto* w = windows_.load();
  std::optional<std::string> chosen;
  if (w) {
    chosen = w->shell().ChooseFile({.kind = shell::FileDialog::Kind::kSave,
                                    .title = "Save remote file",
                                    .suggested_name = sftp::DownloadName(path),
                                    .create_folders = true});
  }
  // chosen stays empty both when there is no window and when the shell gives no answer. Both cases
  // report that dialogs are unavailable.
  if (!chosen) return std::unexpected(core::PlainError(kNoDialogs));
  // An empty string means the user cancelled the dialog, which counts as success with nothing
  // downloaded.
  if (chosen->empty()) return {};  // cancelled
  return sftp::DownloadTo(*sftp_, session_id, path, *chosen);
}

core::AppResult<std::string> App::SFTPUpload(const std::string& session_id, const std::string& dest_dir) {
  auto* w = windows_.load();
  std::optional<std::string> chosen;
  if (w) chosen = w->shell().ChooseFile({.kind = shell::FileDialog::Kind::kOpen, .title = "Upload file"});
  if (!chosen) return std::unexpected(core::PlainError(kNoDialogs));
  // A cancelled dialog returns an empty path instead of an error.
  if (chosen->empty()) return std::string();
  return SFTPUploadFile(session_id, dest_dir, *chosen);
}

core::AppResult<std::string> App::SFTPUploadFile(const std::string& session_id, const std::string& dest_dir,
                                                 const std::string& local_path) {
  // After a successful write, only the destination directory's cached listing is invalidated. On
  // failure the error is passed on unchanged.
  auto written = sftp::UploadFile(*sftp_, session_id, dest_dir, local_path);
  if (written) {
    auto entry = sessions_.Get(session_id);
    std::vector<std::string> dirs{dest_dir};
    sftp_->InvalidateDirs(entry ? entry->host_id : 0, session_id, dirs);
  }
  return written;
}

core::AppResult<sftp::UploadPlan> App::SFTPPlanUpload(const std::string& session_id, const std::string& dest_dir,
                                                      const std::string& local_path) {
  // Opens the client first if needed, so the Exists calls below have a client to use.
  if (auto st = EnsureSFTP(session_id); !st) return std::unexpected(st.error());
  // Planned on the real bytes of both sides; every path goes back to the
  // page in the text form the later calls decode.
  auto plan = sftp::PlanUpload(sftp::DecodeName(local_path), sftp::DecodeName(dest_dir), [&](const std::string& remote) {
    return sftp_->Exists(session_id, sftp::EncodeName(remote));
  });
  // A planning failure becomes SFTP_005 carrying the planner's message.
  if (!plan) return AppFail(codes::kSftp005, plan.error().message());
  for (auto& d : plan->dirs) d = sftp::EncodeName(d);
  for (auto& f : plan->files) {
    f.local_path = sftp::EncodeName(f.local_path);
    f.remote_path = sftp::EncodeName(f.remote_path);
  }
  for (auto& s : plan->skipped) s.local_path = sftp::EncodeName(s.local_path);
  return std::move(*plan);
}

core::AppResult<sftp::UploadResult> App::SFTPRunUpload(const std::string& session_id,
                                                       const std::vector<std::string>& dirs,
                                                       const std::vector<sftp::UploadEntry>& files) {
  if (auto st = EnsureSFTP(session_id); !st) return std::unexpected(st.error());
  // One planned upload at a time: the cancel flag is the application's.
  std::lock_guard run(upload_run_mu_);
  upload_cancel_.store(false);
  std::vector<std::string> changed;
  sftp::RunHooks hooks;
  // Each progress report from the run becomes one event for the page.
  hooks.progress = [this](const sftp::UploadProgress& p) { Emit("sftp:upload:progress", {sftp::Encode(p)}); };
  hooks.cancelled = [this] { return upload_cancel_.load(); };
  sftp::UploadResult result = sftp::RunUpload(*sftp_, session_id, dirs, files, hooks, changed);
  // The change event is sent only when the run reports changed directories, and it carries host id
  // 0 if the session has gone meanwhile.
  if (!changed.empty()) {
    auto entry = sessions_.Get(session_id);
    Emit("sftp:dir:changed", {core::Json{{"hostId", entry ? entry->host_id : 0}, {"dirs", changed}}});
  }
  return result;
}

void App::SFTPCancelUpload() { upload_cancel_.store(true); }

core::AppResult<std::string> App::SFTPPasteImage(const std::string& session_id, const std::string& name,
                                                 const std::string& b64) {
  if (auto st = EnsureSFTP(session_id); !st) return std::unexpected(st.error());
  // The paste folder lives under the remote home, so the home is needed first.
  auto home = sftp_->ResolveHome(session_id);
  if (!home) return std::unexpected(home.error());
  // A home reported as "~" is passed as an empty base. The name is trimmed before it is checked.
  auto path = sftp::PasteRemotePath(*home == "~" ? "" : *home, Trim(name));
  // Name errors keep their own code. The test shows "../evil.png", "a\\b.png" and ".hidden.png"
  // are refused. The name is checked before the data is decoded, so these errors appear whatever
  // the data is.
  if (!path) return AppFail(path.error().code, path.error().message);
  auto bytes = credentials::Base64Decode(b64);
  if (!bytes) return AppFail(codes::kSftp005, fmt::format("image could not be decoded: {}", bytes.error().message()));
  // Data that decodes to nothing is refused, so an empty string gives "image is empty".
  if (bytes->empty()) return AppFail(codes::kSftp005, "image is empty");
  // Trailing slashes are dropped, but a lone "/" is kept. For example, "/home/u/" becomes
  // "/home/u", and the folders below are "/home/u/.korvane" and "/home/u/.korvane/pastes".
  std::string base = *home;
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  // These usually exist already.
  (void)sftp_->Mkdir(session_id, base + "/.korvane");
  (void)sftp_->Mkdir(session_id, base + "/.korvane/pastes");
  // A real failure to create the folders shows up here, when the write into them fails.
  if (auto st = sftp_->WriteBytes(session_id, *path, *bytes); !st) return std::unexpected(st.error());
  return *path;
}

namespace {

// Appended to the target path to name the file that collects the pieces until the upload finishes.
constexpr std::string_view kPartSuffix = ".korvane-part";

// An upload target: an absolute path naming an entry, not a directory.
core::AppResult<void> CheckUploadPath(const std::string& path) {
  // For example, "relative.txt" and "/a/dir/" are refused, and so is any path that contains a NUL
  // byte.
  if (!path.starts_with('/') || path.ends_with('/') || path.find('\0') != std::string::npos) {
    return core::AppFail(codes::kSftp001, fmt::format("not a file path: {}", core::Quote(path)));
  }
  return {};
}

// For example, "/a/b" gives "/a" and "/a" gives "/". CheckUploadPath ensures there is a leading
// slash, so rfind always finds one.
std::string ParentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

core::AppResult<void> App::SFTPUploadChunk(const std::string& session_id, const std::string& remote_path,
                                           int64_t offset, const std::string& b64) {
  // The path is checked before any client is opened.
  if (auto st = CheckUploadPath(remote_path); !st) return st;
  // Checked before the cast below, where a negative offset would wrap to a huge unsigned value.
  if (offset < 0) return AppFail(codes::kSftp005, "negative offset");
  if (auto st = EnsureSFTP(session_id); !st) return std::unexpected(st.error());
  auto bytes = credentials::Base64Decode(b64);
  if (!bytes) return AppFail(codes::kSftp005, fmt::format("upload data could not be decoded: {}", bytes.error().message()));
  // Pieces may arrive in any order: none truncates. The sender clears a
  // stale piece first (abort), and the finish checks the size.
  return sftp_->WriteBytes(session_id, remote_path + std::string(kPartSuffix), *bytes, static_cast<uint64_t>(offset),
                           false);
}

core::AppResult<void> App::SFTPUploadFinish(const std::string& session_id, const std::string& remote_path,
                                            int64_t size) {
  if (auto st = CheckUploadPath(remote_path); !st) return st;
  if (auto st = EnsureSFTP(session_id); !st) return std::unexpected(st.error());
  // The part file's size, not the number of calls, decides whether every byte arrived.
  const std::string part = remote_path + std::string(kPartSuffix);
  auto got = sftp_->Stat(session_id, part);
  if (!got) return std::unexpected(got.error());
  // For example, 5 bytes arrived but 6 were announced: the part is deleted and the old target is
  // kept.
  if (got->size != size) {
    (void)sftp_->Delete(session_id, part);
    return AppFail(codes::kSftp005,
                   fmt::format("upload of {} is incomplete: {} of {} bytes arrived", remote_path, got->size, size));
  }
  // A rename onto an existing name fails in SFTP v3: the old file goes
  // first, but never a directory.
  if (auto there = sftp_->Stat(session_id, remote_path)) {
    // The part is removed here too, so a refused finish leaves no part behind.
    if (there->is_dir) {
      (void)sftp_->Delete(session_id, part);
      return AppFail(codes::kSftp001, fmt::format("{} is a directory", remote_path));
    }
    // If the old file cannot be deleted, the call stops here and the part file stays in place.
    if (auto st = sftp_->Delete(session_id, remote_path); !st) return st;
  }
  // Only after the rename succeeds is the parent directory announced as changed.
  if (auto st = sftp_->Rename(session_id, part, remote_path); !st) return st;
  auto entry = sessions_.Get(session_id);
  Emit("sftp:dir:changed",
       {core::Json{{"hostId", entry ? entry->host_id : 0}, {"dirs", std::vector<std::string>{ParentOf(remote_path)}}}});
  return {};
}

core::AppResult<void> App::SFTPUploadAbort(const std::string& session_id, const std::string& remote_path) {
  if (auto st = CheckUploadPath(remote_path); !st) return st;
  if (auto st = EnsureSFTP(session_id); !st) return std::unexpected(st.error());
  const std::string part = remote_path + std::string(kPartSuffix);
  // Without a part file, abort succeeds without doing anything, so calling it twice is harmless.
  if (!sftp_->Exists(session_id, part)) return {};
  return sftp_->Delete(session_id, part);
}

// A failed lookup and a missing host are both reported as DB_002. Only a failed update is reported
// as DB_001.
core::AppResult<void> App::SetImagePasteAuto(int64_t host_id, bool on) {
  if (!Ready()) return NotReady();
  auto host = repo_->host.GetByID(host_id);
  if (!host) return AppFail(codes::kDb002, host.error().message());
  if (!host->has_value()) return AppFail(codes::kDb002, fmt::format("host {} not found", host_id));
  if (auto st = repo_->host.UpdateImagePasteAuto(host_id, on); !st) return AppFail(codes::kDb001, st.error().message());
  return {};
}

// ---- the remote-file route ----

namespace {

// Adapts an opened remote file to the bridge's reader. Size and ranged reads go straight to the
// file, which it owns and closes with itself.
class RemoteResource : public bridge::ResourceReader {
 public:
  explicit RemoteResource(std::unique_ptr<sftp::RemoteFile> file) : file_(std::move(file)) {}
  uint64_t size() const override { return file_->size(); }
  core::Result<std::string> ReadAt(uint64_t offset, std::size_t max) override { return file_->ReadAt(offset, max); }

 private:
  std::unique_ptr<sftp::RemoteFile> file_;
};

}  // namespace

// The route path is split into a session id and a remote path. An unsplittable path gives a fixed
// 404 text. A failed open is also reported as not-found, carrying the manager's message; the test
// sees "no SFTP session for nope" in a 404 body.
core::Result<std::unique_ptr<bridge::ResourceReader>> App::OpenResource(std::string_view path) {
  auto split = bridge::SplitResourcePath(path);
  if (!split) return core::Fail("404 page not found", core::ErrorKind::kNotFound);
  const auto& [session_id, remote] = *split;
  // The remote part is encoded the same way as the names the page sends.
  auto file = sftp_->OpenFile(session_id, sftp::EncodeName(remote));
  if (!file) return core::Fail(file.error().Text(), core::ErrorKind::kNotFound);
  return std::unique_ptr<bridge::ResourceReader>(std::make_unique<RemoteResource>(std::move(*file)));
}

}  // namespace korvane::app
