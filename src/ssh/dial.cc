#include "ssh/dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// An attempt to an address that is not the last one gets an equal share of
// the time left, but never less than this, so that one silent address does
// not use up the whole deadline.
constexpr auto kMinAttemptTime = std::chrono::seconds(2);

core::Error TimeoutError() { return core::Error("i/o timeout", core::ErrorKind::kTimeout); }

core::Error ConnectErrnoError(int err) {
  switch (err) {
    case ECONNREFUSED:
      return core::Error("connection refused", core::ErrorKind::kRefused);
    case ENETUNREACH:
      return core::Error("network is unreachable", core::ErrorKind::kUnreachable);
    case EHOSTUNREACH:
      return core::Error("no route to host", core::ErrorKind::kUnreachable);
    case ETIMEDOUT:
      return core::Error("connection timed out", core::ErrorKind::kTimeout);
    default:
      return core::Error(core::Error::FromErrno(err).message(), core::ErrorKind::kIo);
  }
}

core::Status ConnectBefore(int fd, const sockaddr* address, socklen_t length,
                           Clock::time_point deadline) {
  if (Clock::now() >= deadline) return core::Fail(TimeoutError());
  if (::connect(fd, address, length) == 0) return {};
  // An interrupted connect goes on in the background just like one in
  // progress; both finish when the socket becomes writable.
  if (errno != EINPROGRESS && errno != EINTR) return core::Fail(ConnectErrnoError(errno));
  for (;;) {
    int ms = MillisUntil(deadline);
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(ConnectErrnoError(errno));
    }
    if (n == 0) {
      if (ms == 0) return core::Fail(TimeoutError());
      continue;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return core::Fail(ConnectErrnoError(err));
    return {};
  }
}

core::Status SetBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return core::Fail(ConnectErrnoError(errno));
  }
  return {};
}

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
};

struct LookupOutcome {
  int gai_error = 0;  // getaddrinfo's result
  int sys_errno = 0;  // errno when gai_error is EAI_SYSTEM
  std::vector<Address> addresses;
};

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

LookupOutcome Lookup(const std::string& host, int port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | flags;
  std::string service = std::to_string(port);
  addrinfo* raw = nullptr;
  LookupOutcome outcome;
  outcome.gai_error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
  if (outcome.gai_error == EAI_SYSTEM) outcome.sys_errno = errno;
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  if (outcome.gai_error != 0) return outcome;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addr == nullptr || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address address;
    std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
    address.length = ai->ai_addrlen;
    address.family = ai->ai_family;
    outcome.addresses.push_back(address);
  }
  return outcome;
}

core::Error LookupError(const std::string& host, const LookupOutcome& outcome) {
  const std::string prefix = "lookup " + host;
  switch (outcome.gai_error) {
    case 0:  // resolved, but to nothing usable
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_FAIL:
    // A resolver that cannot be asked right now answers nothing either; to
    // the user that is a name that does not resolve.
    case EAI_AGAIN:
      return core::Error(prefix + ": no such host", core::ErrorKind::kNameNotResolved);
    case EAI_SYSTEM:
      return core::Error(prefix + ": " + core::Error::FromErrno(outcome.sys_errno).message(),
                         core::ErrorKind::kIo);
    default:
      return core::Error(prefix + ": " + ::gai_strerror(outcome.gai_error), core::ErrorKind::kIo);
  }
}

// Resolves `host` before `deadline`. The lookup runs on its own thread that
// owns everything it touches, so an answer arriving after the deadline is
// simply dropped with that thread.
core::Result<std::vector<Address>> Resolve(const std::string& host, int port,
                                           Clock::time_point deadline) {
  // Address literals need no resolver and no thread.
  LookupOutcome numeric = Lookup(host, port, AI_NUMERICHOST);
  if (numeric.gai_error == 0 && !numeric.addresses.empty()) return std::move(numeric.addresses);

  auto promise = std::make_shared<std::promise<LookupOutcome>>();
  std::future<LookupOutcome> future = promise->get_future();
  try {
    std::thread([promise, host, port] {
      try {
        promise->set_value(Lookup(host, port, 0));
      } catch (...) {
        // Only allocation failures land here; the waiter gets a broken
        // promise when the last owner lets go.
      }
    }).detach();
  } catch (const std::system_error& e) {
    return core::Fail(core::Error("lookup " + host + ": cannot start resolver: " + e.what(),
                                  core::ErrorKind::kIo));
  }
  if (future.wait_until(deadline) != std::future_status::ready) {
    return core::Fail(core::Error("lookup " + host + ": i/o timeout", core::ErrorKind::kTimeout));
  }
  LookupOutcome outcome;
  try {
    outcome = future.get();
  } catch (const std::future_error&) {
    return core::Fail(core::Error("lookup " + host + ": resolver failed", core::ErrorKind::kIo));
  }
  if (outcome.gai_error != 0 || outcome.addresses.empty()) {
    return core::Fail(LookupError(host, outcome));
  }
  return std::move(outcome.addresses);
}

core::Result<UniqueFd> ConnectOne(const Address& address, Clock::time_point deadline) {
  UniqueFd fd(::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return core::Fail(ConnectErrnoError(errno));
  if (auto st = ConnectBefore(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                              address.length, deadline);
      !st) {
    return core::Fail(std::move(st.error()));
  }
  if (auto st = SetBlocking(fd.get()); !st) return core::Fail(std::move(st.error()));
  int one = 1;
  // Interactive keystrokes must not wait for Nagle; a socket that refuses
  // the option still works, only slower.
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) {
  int old = std::exchange(fd_, fd);
  if (old >= 0) ::close(old);
}

int MillisUntil(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

std::string JoinHostPort(std::string_view host, int port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(std::to_string(port));
}

core::Result<int> DialTCP(const std::string& host, int port, Clock::time_point deadline) {
  const std::string prefix = "dial tcp " + JoinHostPort(host, port);
  if (port <= 0 || port > 65535) {
    return core::Fail(core::Error(prefix + ": invalid port", core::ErrorKind::kIo));
  }
  if (Clock::now() >= deadline) return core::Fail(TimeoutError().Wrap(prefix));
  auto addresses = Resolve(host, port, deadline);
  if (!addresses) return core::Fail(std::move(addresses.error()).Wrap(prefix));

  // The first failure is reported: it belongs to the address the resolver
  // preferred, and later ones tend to be echoes of it.
  std::optional<core::Error> first_error;
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      if (!first_error) first_error = TimeoutError();
      break;
    }
    Clock::time_point attempt_deadline = deadline;
    std::size_t left = addresses->size() - i;
    if (left > 1) {
      Clock::duration share = std::max<Clock::duration>((deadline - now) / left, kMinAttemptTime);
      attempt_deadline = std::min(deadline, now + share);
    }
    auto fd = ConnectOne((*addresses)[i], attempt_deadline);
    if (fd) return fd->release();
    if (!first_error) first_error = std::move(fd.error());
  }
  return core::Fail(std::move(*first_error).Wrap(prefix));
}

core::Result<int> DialUnix(const std::string& path, Clock::time_point deadline) {
  const std::string prefix = "dial unix " + path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return core::Fail(core::Error(prefix + ": invalid socket path", core::ErrorKind::kIo));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return core::Fail(ConnectErrnoError(errno).Wrap(prefix));
  if (auto st = ConnectBefore(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                              sizeof address, deadline);
      !st) {
    return core::Fail(std::move(st.error()).Wrap(prefix));
  }
  if (auto st = SetBlocking(fd.get()); !st) return core::Fail(std::move(st.error()).Wrap(prefix));
  return fd.release();
}

}  // namespace korvane::ssh
