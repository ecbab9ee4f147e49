/*
 * Keeps one running copy per directory. Claim takes an exclusive, non-blocking flock on
 * instance.lock, and the holder calls Listen to bind a 0600 Unix socket and start a thread running
 * Serve. Serve reads one newline-ended line from each client, passes it to the handler and writes
 * the handler's reply back with a newline. A later launch that cannot get the lock gets a null
 * Instance from Claim and uses AskRunningInstance to send its request and read the one-line
 * answer. The destructor signals an eventfd to stop Serve, joins it, removes the socket file and
 * closes the lock descriptor, which releases the lock.
 */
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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>
#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"

namespace korvane::shell {

namespace {

constexpr const char* kLockFile = "instance.lock";
constexpr const char* kSocketFile = "instance.sock";
// The longest line either side accepts: a client that reaches this size without a newline is
// closed unanswered, and ReadLine gives up.
constexpr std::size_t kMaxMessage = 4096;
// Second launches waiting for their line at once, and how long each may take.
constexpr std::size_t kMaxPendingClients = 16;
// Counted from acceptance: a client that has not finished its line by then is closed without an
// answer.
constexpr auto kRequestDeadline = std::chrono::milliseconds(2000);
// After a failed accept, the next try waits this long.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// Reads errno at call time, so callers that close descriptors first save errno and restore it, as
// Claim does.
std::string Errno(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

core::Result<sockaddr_un> SocketAddress(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // sun_path must keep room for a terminating NUL, and addr was zeroed, so the byte after the copy
  // is that NUL.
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
    // The wait restarts on every poll, so deadline_ms bounds each gap between reads rather than
    // the whole line.
    if (poll(&p, 1, deadline_ms) <= 0) return std::nullopt;
    ssize_t n = read(fd, buf, sizeof buf);
    // On end of file or a read error, a partial line without its newline still counts as the
    // reply.
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    line.append(buf, static_cast<std::size_t>(n));
    // Any bytes after the first newline are dropped.
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
  }
  return std::nullopt;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer produce an error return instead of SIGPIPE.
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
    // Another process holds the lock: this is success with a null pointer, which tells the caller
    // to ask the running instance.
    if (err == EWOULDBLOCK) return std::unique_ptr<Instance>();
    errno = err;
    return core::Fail(Errno("instance lock: flock"));
  }
  // From here the Instance owns fd, and only its destructor closes it.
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
    // The socket file is removed only if Listen got as far as a listening socket.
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
      listen(fd, 64) != 0) {
    auto failure = core::Fail(Errno("instance socket: " + socket_path_.string()));
    close(fd);
    return failure;
  }
  // This is what the destructor writes to end Serve, so it must exist before the thread starts.
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    close(fd);
    return core::Fail(Errno("instance socket: eventfd"));
  }
  listen_fd_ = fd;
  handler_ = std::move(handler);
  // handler_ runs only on this thread, one client at a time.
  thread_ = std::thread([this] { Serve(); });
  return {};
}

void Instance::Serve() {
  // Clients are served side by side: one that sends nothing, trickles or
  // floods cannot keep a real second launch waiting. At most
  // kMaxPendingClients wait for their line (the oldest makes way), each for
  // kRequestDeadline; failed accepts (no descriptors left) back off instead
  // of spinning.
  using Clock = std::chrono::steady_clock;
  struct Pending {
    int fd;
    std::string line;
    Clock::time_point deadline;
  };
  std::vector<Pending> pending;
  Clock::time_point accept_after{};
  bool warned = false;
  // With answer set, it cuts the line at its newline and calls the handler synchronously, so a
  // slow handler delays every other client. Erasing shifts later entries down by one.
  auto finish = [&](std::size_t i, bool answer) {
    if (answer) {
      std::string& line = pending[i].line;
      if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
      WriteAll(pending[i].fd, handler_(line) + "\n");
    }
    close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    auto now = Clock::now();
    bool accepting = now >= accept_after;
    std::vector<pollfd> fds;
    fds.push_back({stop_fd_, POLLIN, 0});
    // poll ignores fd -1, so during backoff the listener is not watched. Slot 1 is still kept so
    // that client i stays at fds[2 + i].
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    Clock::time_point wake = accepting ? Clock::time_point::max() : accept_after;
    for (const Pending& p : pending) {
      fds.push_back({p.fd, POLLIN, 0});
      wake = std::min(wake, p.deadline);
    }
    // For example, a wake time 1500.2 ms away gives 1501 through ceil, so poll does not return
    // just before the deadline and spin. A wake time already past gives 0.
    int timeout = wake == Clock::time_point::max()
                      ? -1
                      : static_cast<int>(std::max<int64_t>(
                            0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the stop descriptor ends the loop, an error included.
    if (fds[0].revents != 0) break;
    now = Clock::now();
    // Clients first (fds[2 + i] is pending[i]); walk backwards so erasing
    // keeps the indices of those not yet seen.
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (fds[2 + i].revents == 0) {
        if (now >= pending[i].deadline) finish(i, false);
        continue;
      }
      char buf[512];
      ssize_t n = recv(pending[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      // The client socket is non-blocking, so a spurious readiness only means trying again on the
      // next round.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        // Peer closed (n == 0): the client is answered if it sent anything. A read error closes it
        // unanswered.
        finish(i, n == 0 && !pending[i].line.empty());  // a line without its newline still counts
        continue;
      }
      pending[i].line.append(buf, static_cast<std::size_t>(n));
      if (pending[i].line.find('\n') != std::string::npos) {
        finish(i, true);
      } else if (pending[i].line.size() >= kMaxMessage) {
        finish(i, false);
      }
    }
    if (accepting && fds[1].revents != 0) {
      // New clients are appended after the pending walk, so this round's indices into fds stay
      // valid.
      int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
          if (!warned) core::LogLine(Errno("[shell] second-launch socket: accept (backing off)"));
          warned = true;
          // For example, after EMFILE the listener is left out of poll until accept_after, so the
          // loop does not spin.
          accept_after = now + kAcceptBackoff;
        }
        continue;
      }
      warned = false;
      // Only our own user may talk to us (the socket is 0600 in a 0700
      // directory; the peer check also covers a directory made by hand).
      ucred cred{};
      socklen_t len = sizeof cred;
      // SO_PEERCRED gives the uid of the connecting process.
      if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        core::LogLine("[shell] refused a second-launch request from another user");
        close(client);
        continue;
      }
      // Entries are appended in order, so index 0 is the oldest. It is closed unanswered to make
      // room.
      if (pending.size() >= kMaxPendingClients) finish(0, false);
      pending.push_back({client, {}, now + kRequestDeadline});
    }
  }
  // On stop, clients still waiting are closed without an answer.
  for (const Pending& p : pending) close(p.fd);
}

core::Result<std::string> AskRunningInstance(const std::filesystem::path& dir, const std::string& request,
                                             std::chrono::milliseconds wait) {
  auto addr = SocketAddress(dir / kSocketFile);
  if (!addr) return std::unexpected(addr.error());
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return core::Fail(Errno("instance socket"));
    // A failed connect is retried every 50 ms until `wait` passes, for example while the first
    // instance has claimed the lock but has not yet called Listen.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      std::optional<std::string> reply;
      // The 3000 ms answer limit applies to each poll and is separate from `wait`.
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
