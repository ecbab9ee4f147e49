#include "shell/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"

namespace korvane::shell {

namespace {

constexpr const char* kLockFile = "instance.lock";
constexpr const char* kSocketFile = "instance.sock";
constexpr std::size_t kMaxMessage = 4096;

std::string Errno(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

core::Result<sockaddr_un> SocketAddress(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return core::Fail("instance socket: path too long: " + s);
  std::memcpy(addr.sun_path, s.data(), s.size());
  return addr;
}

// Reads one line (without its newline) within `deadline_ms`.
std::optional<std::string> ReadLine(int fd, int deadline_ms) {
  std::string line;
  char buf[512];
  while (line.size() < kMaxMessage) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, deadline_ms) <= 0) return std::nullopt;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    line.append(buf, static_cast<std::size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
  }
  return std::nullopt;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

core::Result<std::unique_ptr<Instance>> Instance::Claim(const std::filesystem::path& dir) {
  if (auto made = core::EnsureDir(dir); !made) return core::Fail("instance lock: " + made.error().message());
  std::filesystem::path lock_path = dir / kLockFile;
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return core::Fail(Errno("instance lock: open " + lock_path.string()));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<Instance>();
    errno = err;
    return core::Fail(Errno("instance lock: flock"));
  }
  return std::unique_ptr<Instance>(new Instance(fd, dir / kSocketFile));
}

Instance::Instance(int lock_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

Instance::~Instance() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  close(lock_fd_);  // releases the lock
}

core::Status Instance::Listen(Handler handler) {
  auto addr = SocketAddress(socket_path_);
  if (!addr) return std::unexpected(addr.error());
  // We hold the lock, so a socket file left here belongs to an instance that
  // is gone.
  unlink(socket_path_.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::Fail(Errno("instance socket"));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || chmod(socket_path_.c_str(), 0600) != 0 ||
      listen(fd, 8) != 0) {
    auto failure = core::Fail(Errno("instance socket: " + socket_path_.string()));
    close(fd);
    return failure;
  }
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    close(fd);
    return core::Fail(Errno("instance socket: eventfd"));
  }
  listen_fd_ = fd;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { Serve(); });
  return {};
}

void Instance::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Only our own user may talk to us (the socket is 0600 in a 0700
    // directory; the peer check also covers a directory made by hand).
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) {
      if (auto request = ReadLine(client, 2000)) WriteAll(client, handler_(*request) + "\n");
    } else {
      core::LogLine("[shell] refused a second-launch request from another user");
    }
    close(client);
  }
}

core::Result<std::string> AskRunningInstance(const std::filesystem::path& dir, const std::string& request,
                                             std::chrono::milliseconds wait) {
  auto addr = SocketAddress(dir / kSocketFile);
  if (!addr) return std::unexpected(addr.error());
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return core::Fail(Errno("instance socket"));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      std::optional<std::string> reply;
      if (WriteAll(fd, request + "\n")) reply = ReadLine(fd, 3000);
      close(fd);
      if (!reply) return core::Fail("instance socket: no answer");
      return *reply;
    }
    int err = errno;
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = err;
      return core::Fail(Errno("instance socket: connect"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace korvane::shell
