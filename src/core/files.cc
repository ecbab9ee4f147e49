/*
 * Wraps POSIX file calls into Status results whose errors are classified by errno. Fd owns a
 * descriptor and closes it on every early return. WriteFileAtomic runs a fixed order: open
 * "<path>.tmp", fchmod, write all bytes, fsync, close, rename over the target, then fsync the
 * directory, removing the temporary on any failure after open. EnsureDir creates parents first by
 * recursion, and Wipe zeroes buffers that held file content.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::core {
namespace {

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error close() gave.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// write may take fewer bytes than asked: with 100 bytes and a return of 60, the next round writes
// the remaining 40; EINTR retries.
Status WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status SyncDir(const std::filesystem::path& dir) {
  // A bare file name has an empty parent path, which means the current directory.
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(Error::FromErrno(errno).Wrap("open dir"));
  if (::fsync(fd.get()) != 0) return Fail(Error::FromErrno(errno).Wrap("sync dir"));
  return {};
}

}  // namespace

Status EnsureDir(const std::filesystem::path& dir) {
  // An empty path ends the recursion: "a/b" recurses to "a", whose parent is empty.
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error("mkdir " + dir.string() + ": not a directory", ErrorKind::kIo));
  }
  // The root's parent is itself, so this check stops the recursion at "/".
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto st2 = EnsureDir(dir.parent_path()); !st2) return st2;
  }
  if (::mkdir(dir.c_str(), kOwnerOnlyDir) != 0) {
    // errno is saved before stat can overwrite it.
    int err = errno;
    // EEXIST is fine only when a directory appeared meanwhile, not for a
    // dangling symlink or a file.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(Error::FromErrno(err).Wrap("mkdir " + dir.string()));
  }
  return {};
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content,
                       unsigned mode) {
  std::filesystem::path tmp = path;
  // The temporary sits in the target's directory, so rename replaces the target within one file
  // system.
  tmp += ".tmp";
  // O_TRUNC: a leftover from a crashed save is simply overwritten.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return Fail(Error::FromErrno(errno).Wrap("open " + tmp.string()));
  // Every failure after open removes the temporary, so none is left behind.
  auto fail = [&](Error e) {
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  // The mode of an existing leftover is not changed by open(); set it.
  if (::fchmod(fd.get(), mode) != 0) return fail(Error::FromErrno(errno).Wrap("chmod " + tmp.string()));
  if (auto st = WriteAll(fd.get(), content); !st) return fail(st.error().Wrap("write " + tmp.string()));
  if (::fsync(fd.get()) != 0) return fail(Error::FromErrno(errno).Wrap("sync " + tmp.string()));
  // Errors from earlier writes can surface only at close, so it is checked before the rename.
  if (fd.Close() != 0) return fail(Error::FromErrno(errno).Wrap("close " + tmp.string()));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(Error::FromErrno(errno).Wrap("rename " + tmp.string()));
  }
  // The rename is durable only once the directory entry is.
  return SyncDir(path.parent_path());
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(Error::FromErrno(errno).Wrap("open " + path.string()));
  std::string out;
  char buf[64 * 1024];
  // Reads 64 KiB chunks until read returns 0; EINTR retries the same call.
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno).Wrap("read " + path.string()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // buf still holds a copy of the last chunk read.
  Wipe(buf, sizeof buf);
  return out;
}

Status RemoveFile(const std::filesystem::path& path) {
  // ENOENT is ignored, so removing a missing file succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(Error::FromErrno(errno).Wrap("remove " + path.string()));
  }
  return {};
}

void Wipe(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  // Writes through a volatile pointer are not removed as dead stores.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

void Wipe(std::string& s) {
  Wipe(s.data(), s.size());
  s.clear();
}

}  // namespace korvane::core
