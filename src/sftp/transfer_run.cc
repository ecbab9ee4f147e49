/*
 * Runs uploads and downloads between local files and a session's remote paths through the Manager.
 * Local paths arrive in the same reversible text form as remote names and are decoded before any
 * system call, while remote paths stay encoded. RunUpload creates the planned directories, then
 * streams each file, collects every directory whose listing changed and hands them to the manager
 * once, at the end or on cancellation. DownloadTo writes into a ".part" file and fsyncs, closes
 * and renames it in that order, removing it on any failure.
 */
#include "sftp/transfer_run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>

#include "sftp/entries.h"
#include "sftp/names.h"

namespace korvane::sftp {
namespace {

// Throttles in-file progress: the write callback emits at most once per 100 ms.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// A local file opened for reading, closed when it goes.
class LocalFile {
 public:
  // errno is captured right after open (fd_ is initialised first), so error() still reports the
  // open's failure after later calls change errno; it is meaningful only when ok() is false.
  explicit LocalFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), errno_(errno) {}
  ~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::string error() const { return std::strerror(errno_); }
  // The returned reader captures this, so it must not outlive the LocalFile; it retries on EINTR
  // and returns 0 at end of file.
  Client::Source source() {
    return [this](char* buf, std::size_t n) -> core::Result<std::size_t> {
      for (;;) {
        ssize_t got = ::read(fd_, buf, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return core::Fail(core::Error::FromErrno(errno).Wrap("read local file"));
      }
    };
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  int errno_;
};

// Decodes first so DirOf splits the real bytes, then re-encodes the parent into the text form used
// for remote names.
std::string ParentOf(const std::string& path) { return EncodeName(DirOf(DecodeName(path))); }

}  // namespace

UploadResult RunUpload(Manager& manager, const std::string& id, const std::vector<std::string>& dirs,
                       const std::vector<UploadEntry>& files, const RunHooks& hooks,
                       std::vector<std::string>& changed) {
  // Every hook is optional: no now means the steady clock, and no cancelled means never cancelled.
  auto now = [&] { return hooks.now ? hooks.now() : std::chrono::steady_clock::now(); };
  auto cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
  auto emit = [&](const UploadProgress& p) {
    if (hooks.progress) hooks.progress(p);
  };
  UploadResult result;
  std::set<std::string> touched;
  // changed receives the set's contents, sorted and without duplicates; InvalidateDirs is called
  // only when something changed.
  auto announce = [&] {
    changed.assign(touched.begin(), touched.end());
    if (!changed.empty()) manager.InvalidateDirs(manager.HostOf(id), id, changed);
  };

  for (const auto& dir : dirs) {
    // A cancel here returns before any file is tried and without the final progress report.
    if (cancelled()) {
      result.cancelled = true;
      announce();
      return result;
    }
    // Directories that already exist are not counted as changed; a failed mkdir is recorded with
    // an empty local path and the run goes on to the files.
    if (manager.Exists(id, dir)) continue;
    if (auto made = manager.Mkdir(id, dir); !made) {
      result.failed.push_back({"", dir, "mkdir: " + made.error().message});
      continue;
    }
    // A new directory changes its own listing and its parent's.
    touched.insert(dir);
    touched.insert(ParentOf(dir));
  }

  int64_t total_bytes = 0;
  // Totals come from the planned sizes, not from what is read.
  for (const auto& f : files) total_bytes += f.size;
  const int total = static_cast<int>(files.size());
  int64_t bytes = 0;
  for (const auto& f : files) {
    if (cancelled()) {
      result.cancelled = true;
      break;
    }
    emit({result.uploaded, total, bytes, total_bytes, f.local_path});
    // Local paths cross the page in the same text form as remote names.
    LocalFile local(DecodeName(f.local_path));
    if (!local.ok()) {
      result.failed.push_back({f.local_path, f.remote_path, local.error()});
      continue;
    }
    const auto started = now();
    auto last = started;
    // Progress inside a file is the bytes of completed files plus so_far, e.g. 3000 done and 500
    // written reports 3500.
    const int64_t before = bytes;
    auto written = manager.WriteFrom(
        id, f.remote_path, local.source(),
        [&](uint64_t so_far) {
          auto t = now();
          if (t - last < kProgressEvery) return;
          last = t;
          emit({result.uploaded, total, before + static_cast<int64_t>(so_far), total_bytes, f.local_path});
        },
        cancelled);
    if (!written) {
      // Cancellation inside WriteFrom is recognised only by this code together with the message
      // "cancelled"; any other error is a per-file failure.
      if (written.error().code == core::codes::kSftp005 && written.error().message == "cancelled") {
        result.cancelled = true;
        break;
      }
      result.failed.push_back({f.local_path, f.remote_path, written.error().message});
      continue;
    }
    result.uploaded++;
    // Adds the planned size, not the count actually streamed.
    bytes += f.size;
    touched.insert(ParentOf(f.remote_path));
  }
  result.bytes = bytes;
  announce();
  emit({result.uploaded, total, bytes, total_bytes, ""});
  return result;
}

core::AppResult<std::string> UploadFile(Manager& manager, const std::string& id, const std::string& dest_dir,
                                        const std::string& local_path_in) {
  std::string local_path = local_path_in;
  while (!local_path.empty() && std::isspace(static_cast<unsigned char>(local_path.back()))) local_path.pop_back();
  while (!local_path.empty() && std::isspace(static_cast<unsigned char>(local_path.front()))) local_path.erase(0, 1);
  if (local_path.empty()) return core::AppFail(core::codes::kSftp005, "no local path given");
  local_path = DecodeName(local_path);
  struct stat st {};
  if (::stat(local_path.c_str(), &st) != 0) {
    return core::AppFail(core::codes::kSftp005, fmt::format("cannot read local file: {}", std::strerror(errno)));
  }
  const std::string base = std::filesystem::path(local_path).filename().string();
  if (S_ISDIR(st.st_mode)) return core::AppFail(core::codes::kSftp007, fmt::format("{} is a directory", base));
  LocalFile local(local_path);
  if (!local.ok()) {
    return core::AppFail(core::codes::kSftp005, fmt::format("cannot read local file: {}", local.error()));
  }
  std::string dir = dest_dir;
  // Drops one trailing "/", so dest "/home/u/" with base "a.txt" gives "/home/u/a.txt", and dest
  // "/" gives "/a.txt".
  if (dir.ends_with('/')) dir.pop_back();
  const std::string remote = dir + "/" + EncodeName(base);
  // No progress hook and no cancellation for a single upload.
  auto written = manager.WriteFrom(id, remote, local.source(), {}, {});
  if (!written) return std::unexpected(written.error());
  return remote;
}

std::string DownloadName(std::string_view remote_path) {
  std::string base = BaseOf(DecodeName(remote_path));
  if (base.empty() || base == "/" || base == "." || base == "..") return "download";
  return base;
}

core::AppResult<void> DownloadTo(Manager& manager, const std::string& id, const std::string& remote_path,
                                 const std::string& local_path) {
  auto opened = manager.OpenFile(id, remote_path);
  if (!opened) return std::unexpected(opened.error());
  const std::string part = local_path + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::unexpected(core::PlainError(fmt::format("SFTP_005: cannot create local file: {}", std::strerror(errno))));
  }
  // Streams the whole file; the writer loops over short writes and retries EINTR.
  auto copied = (*opened)->Stream(0, UINT64_MAX, [fd](std::string_view bytes) -> core::Status {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return core::Fail(core::Error::FromErrno(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  });
  // fsync and close run before the rename, so local_path appears only with every byte on disk; a
  // close error is kept only when no earlier error exists.
  if (copied && ::fsync(fd) != 0) copied = core::Fail(core::Error::FromErrno(errno));
  if (::close(fd) != 0 && copied) copied = core::Fail(core::Error::FromErrno(errno));
  if (copied && ::rename(part.c_str(), local_path.c_str()) != 0) copied = core::Fail(core::Error::FromErrno(errno));
  if (!copied) {
    ::unlink(part.c_str());
    return std::unexpected(core::PlainError(fmt::format("SFTP_005: download failed: {}", copied.error().message())));
  }
  return {};
}

}  // namespace korvane::sftp
