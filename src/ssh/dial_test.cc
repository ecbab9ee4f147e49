/*
 * Tests the dialing helpers against real sockets on the loopback interface and in a temporary
 * directory: host:port formatting, UniqueFd ownership, DialTCP's success, fallback across resolved
 * addresses, refusal, unknown names, deadlines and port checks, DialUnix's success and failures,
 * and MillisUntil's rounding. BindLoopback supplies the endpoints and AcceptOne confirms that a
 * dial really reached the listener. Each test owns its sockets through UniqueFd, so nothing stays
 * open between tests. The unknown-name test depends on the system resolver answering that the name
 * does not exist.
 */
#include "ssh/dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace korvane::ssh {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvane::testing::TempDir;

// A TCP socket bound to an ephemeral port of 127.0.0.1, listening or not.
struct LoopbackSocket {
  // Owns the socket, so it is closed when the test's LoopbackSocket goes out of scope; port is in
  // host byte order.
  UniqueFd fd;
  int port = 0;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; a failed step is recorded and the half-made socket is still returned.
LoopbackSocket BindLoopback(bool listen, int backlog = 16) {
  LoopbackSocket s;
  s.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(s.fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free ephemeral port, which getsockname reads back below.
  addr.sin_port = 0;
  EXPECT_EQ(::bind(s.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::getsockname(s.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  s.port = ntohs(addr.sin_port);
  if (listen) {
    EXPECT_EQ(::listen(s.fd.get(), backlog), 0);
  }
  return s;
}

// Accepts one connection within a second; returns whether one came.
bool AcceptOne(int listener) {
  pollfd p{listener, POLLIN, 0};
  // Waits at most 1000 ms; a timeout or a poll error both count as no connection.
  if (::poll(&p, 1, 1000) != 1) return false;
  // The accepted connection is closed as soon as this returns; only whether one arrived matters.
  UniqueFd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  return static_cast<bool>(conn);
}

TEST(JoinHostPortTest, BracketsIpv6Literals) {
  struct Case {
    const char* host;
    int port;
    const char* want;
  };
  const Case cases[] = {
      {"srv", 22, "srv:22"},
      {"fe80::1", 2222, "[fe80::1]:2222"},
      {"::1", 22, "[::1]:22"},
      {"fe80::1%eth0", 22, "[fe80::1%eth0]:22"},
      {"127.0.0.1", 8022, "127.0.0.1:8022"},
      {"", 22, ":22"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinHostPort(c.host, c.port), c.want) << c.host;
  }
}

TEST(UniqueFdTest, ClosesAndMoves) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The number is kept so the descriptor can be probed after its owners are gone.
  int read_end = fds[0];
  {
    UniqueFd a(fds[0]);
    UniqueFd writer(fds[1]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    EXPECT_EQ(b.get(), read_end);
    UniqueFd c;
    // Move-assigning into an empty UniqueFd closes nothing, since reset only closes a held
    // descriptor that is not negative.
    c = std::move(b);
    EXPECT_EQ(c.get(), read_end);
  }
  // Both ends were closed exactly once.
  EXPECT_EQ(::fcntl(read_end, F_GETFD), -1);
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);
}

TEST(DialTcpTest, ConnectsToListeningLoopbackPort) {
  LoopbackSocket listener = BindLoopback(true);
  auto fd = DialTCP("127.0.0.1", listener.port, Clock::now() + 5s);
  ASSERT_TRUE(fd) << fd.error().message();
  // DialTCP hands over ownership of a raw int; wrapping it closes the socket when the test ends.
  UniqueFd conn(*fd);
  EXPECT_TRUE(AcceptOne(listener.fd.get()));

  // Blocking, close-on-exec, no Nagle.
  EXPECT_EQ(::fcntl(conn.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(conn.get(), F_GETFD) & FD_CLOEXEC, 0);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(::getsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);

  // The socket really talks to the listener's side.
  sockaddr_in peer{};
  socklen_t peer_len = sizeof peer;
  ASSERT_EQ(::getpeername(conn.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len), 0);
  // The peer port equal to the listener's shows the connection went to this listener and not to
  // another service.
  EXPECT_EQ(ntohs(peer.sin_port), listener.port);
}

TEST(DialTcpTest, ResolvesLocalhostName) {
  // "localhost" may come back as ::1 first, where nothing listens; the next
  // address must then be tried.
  LoopbackSocket listener = BindLoopback(true);
  // With two addresses and 10 s left, the first attempt gets min(10 s, max(10 s / 2, 2 s)) = 5 s;
  // a refusal on ::1 returns at once, leaving the rest for 127.0.0.1.
  auto fd = DialTCP("localhost", listener.port, Clock::now() + 10s);
  ASSERT_TRUE(fd) << fd.error().message();
  UniqueFd conn(*fd);
  EXPECT_TRUE(AcceptOne(listener.fd.get()));
}

TEST(DialTcpTest, ClosedPortIsRefused) {
  // Bound but not listening: the port stays ours, and connects are reset.
  LoopbackSocket bound = BindLoopback(false);
  auto fd = DialTCP("127.0.0.1", bound.port, Clock::now() + 5s);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().kind(), core::ErrorKind::kRefused);
  EXPECT_EQ(fd.error().message(),
            "dial tcp 127.0.0.1:" + std::to_string(bound.port) + ": connection refused");
}

TEST(DialTcpTest, UnknownNameIsNotResolved) {
  auto start = Clock::now();
  // The generous deadline leaves room for a slow system resolver, which runs on its own thread.
  auto fd = DialTCP("no-such-host.invalid", 22, start + 20s);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().kind(), core::ErrorKind::kNameNotResolved) << fd.error().message();
  EXPECT_EQ(fd.error().message(),
            "dial tcp no-such-host.invalid:22: lookup no-such-host.invalid: no such host");
}

TEST(DialTcpTest, PastDeadlineTimesOut) {
  LoopbackSocket listener = BindLoopback(true);
  // DialTCP checks the deadline before any lookup, so a literal, a resolvable name and an unknown
  // name all fail with a timeout, not a lookup error.
  for (const char* host : {"127.0.0.1", "localhost", "no-such-host.invalid"}) {
    SCOPED_TRACE(host);
    auto fd = DialTCP(host, listener.port, Clock::now() - 1s);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().kind(), core::ErrorKind::kTimeout);
    EXPECT_EQ(fd.error().message(), "dial tcp " + JoinHostPort(host, listener.port) +
                                        ": i/o timeout");
  }
}

TEST(DialTcpTest, SilentListenerTimesOutAtTheDeadline) {
  // A listener whose accept queue is full drops further handshakes, so a
  // connect to it stays pending: the loopback stand-in for a silent host.
  LoopbackSocket listener = BindLoopback(true, 0);
  std::vector<UniqueFd> fillers;
  bool pending = false;
  // At most eight filler connects; the loop stops at the first one that is still pending after 200
  // ms.
  for (int i = 0; i < 8 && !pending; ++i) {
    UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(listener.port));
    (void)::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{c.get(), POLLOUT, 0};
    // No writability within 200 ms means the handshake has not completed, so the queue is full.
    pending = ::poll(&p, 1, 200) == 0;
    // Fillers stay open until the test ends, keeping the queue full while DialTCP runs.
    fillers.push_back(std::move(c));
  }
  if (!pending) GTEST_SKIP() << "this kernel completes every handshake";

  auto start = Clock::now();
  // A literal resolves to one address, so the single attempt gets the whole 500 ms deadline
  // without any share.
  auto fd = DialTCP("127.0.0.1", listener.port, start + 500ms);
  auto elapsed = Clock::now() - start;
  // Closes an unexpectedly connected socket before ASSERT_FALSE returns, so the failure does not
  // leak it.
  if (fd) ::close(*fd);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().kind(), core::ErrorKind::kTimeout);
  EXPECT_EQ(fd.error().message(),
            "dial tcp 127.0.0.1:" + std::to_string(listener.port) + ": i/o timeout");
  // The lower bound shows the dial waited out its deadline rather than failing early; the upper
  // bound shows it did not wait far past it.
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, 3s);
}

TEST(DialTcpTest, InvalidPortFails) {
  // 0 and 65536 sit just outside the accepted 1..65535; the message still shows the rejected port.
  for (int port : {0, -1, 65536}) {
    auto fd = DialTCP("127.0.0.1", port, Clock::now() + 1s);
    ASSERT_FALSE(fd) << port;
    EXPECT_EQ(fd.error().message(), "dial tcp 127.0.0.1:" + std::to_string(port) + ": invalid port");
  }
}

TEST(DialUnixTest, ConnectsToListeningSocket) {
  TempDir dir;
  std::string path = (dir / "s.sock").string();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // DialUnix rejects paths whose length is not below sun_path's size, so the test's own path must
  // meet the same limit.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  // The listener's backlog of 4 queues the connection, so the dial completes before anything is
  // accepted.
  auto fd = DialUnix(path, Clock::now() + 2s);
  ASSERT_TRUE(fd) << fd.error().message();
  UniqueFd conn(*fd);
  EXPECT_EQ(::fcntl(conn.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(conn.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(AcceptOne(listener.get()));
}

TEST(DialUnixTest, FailuresNameThePath) {
  TempDir dir;
  std::string missing = (dir / "missing.sock").string();
  // Only the message prefix is checked, since the connect error text for a missing path comes from
  // the system.
  auto fd = DialUnix(missing, Clock::now() + 2s);
  ASSERT_FALSE(fd);
  EXPECT_TRUE(fd.error().message().starts_with("dial unix " + missing + ": "))
      << fd.error().message();

  // 200 bytes cannot fit in sun_path, so DialUnix rejects it before creating any socket.
  std::string too_long(200, 'x');
  auto long_fd = DialUnix(too_long, Clock::now() + 2s);
  ASSERT_FALSE(long_fd);
  EXPECT_EQ(long_fd.error().message(), "dial unix " + too_long + ": invalid socket path");

  // A passed deadline is caught by ConnectBefore, after the socket exists but before connect is
  // called.
  auto late = DialUnix(missing, Clock::now() - 1s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), core::ErrorKind::kTimeout);
}

TEST(MillisUntilTest, RoundsUpAndStopsAtZero) {
  EXPECT_EQ(MillisUntil(Clock::now() - 1s), 0);
  int ms = MillisUntil(Clock::now() + 1500ms);
  // The 100 ms below 1500 leaves room for scheduling delay between building the deadline and the
  // call.
  EXPECT_GT(ms, 1400);
  // The deadline is computed before MillisUntil reads the clock, so rounding up can never exceed
  // 1500.
  EXPECT_LE(ms, 1500);
  // Less than a millisecond ahead rounds up to one. Only judged when the
  // deadline was still ahead after the call: a loaded machine may pass it first.
  const auto soon = Clock::now() + 300us;
  const int rounded = MillisUntil(soon);
  if (Clock::now() < soon) EXPECT_GE(rounded, 1);
}

}  // namespace
}  // namespace korvane::ssh
