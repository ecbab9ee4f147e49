// Tunnels against a real OpenSSH server on loopback, forwarding to a small
// server the test runs on loopback as the "remote" target.
#include "ssh/tunnels.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <list>
#include <thread>

#include "fixtures/net_util.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "ssh/connection.h"
#include "ssh/host_key_verifier.h"
#include "testing/temp_dir.h"

namespace korvane::ssh {
namespace {

using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The byte at `offset` of every body the target serves.
char PatternAt(uint64_t offset) { return static_cast<char>((offset * 7 + offset / 251) & 0xff); }

// A listening socket on 127.0.0.1 (port 0: any), or -1.
int Listen(int port) { return korvane::testing::ListenLoopback(port).release(); }
int PortOf(int fd) { return korvane::testing::LocalPort(fd); }
bool PortFree(int port) { return korvane::testing::LoopbackPortFree(port); }

// The target: reads one request line "GET <bytes>\n" and answers with that
// many pattern bytes, then closes. One thread per connection.
class PatternServer {
 public:
  // The socket listens before the thread starts, so port() is valid on return. Port 0 asks for any
  // port; a fixed port lets a test bring a target back where a tunnel points.
  explicit PatternServer(int port = 0) : fd_(Listen(port)) {
    if (fd_ < 0) throw std::runtime_error("cannot listen");
    port_ = PortOf(fd_);
    thread_ = std::thread([this] {
      for (;;) {
        // Stop shuts down and closes fd_, which makes accept fail and ends this loop.
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lock(mu_);
        // Every connection thread is kept so that Stop can join it.
        conns_.emplace_back([c] { Serve(c); });
      }
    });
  }
  ~PatternServer() { Stop(); }
  // Setting fd_ to -1 makes a second Stop, such as the destructor's, do nothing. The accept thread
  // is joined before conns_ is walked, so no thread is added meanwhile.
  void Stop() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    thread_.join();
    std::lock_guard lock(mu_);
    for (auto& t : conns_) t.join();
  }
  int port() const { return port_; }

 private:
  // Reads one byte at a time up to '\n' or 64 characters, so no byte after the line is consumed. A
  // line not starting with "GET " gets zero bytes and an immediate close.
  static void Serve(int c) {
    std::string line;
    char ch;
    while (line.size() < 64 && ::read(c, &ch, 1) == 1 && ch != '\n') line += ch;
    uint64_t n = line.starts_with("GET ") ? std::stoull(line.substr(4)) : 0;
    std::string buf(64u << 10, '\0');
    // Each 64 KiB piece is filled from its absolute offset, so a short send continues the pattern
    // where it stopped: if 1000 of 65536 bytes go out, the next piece starts at offset 1000.
    for (uint64_t off = 0; off < n;) {
      std::size_t len = static_cast<std::size_t>(std::min<uint64_t>(buf.size(), n - off));
      for (std::size_t i = 0; i < len; ++i) buf[i] = PatternAt(off + i);
      ssize_t w = ::send(c, buf.data(), len, MSG_NOSIGNAL);
      if (w <= 0) break;
      off += static_cast<uint64_t>(w);
    }
    ::close(c);
  }
  int fd_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::list<std::thread> conns_;
};

// Asks for `n` bytes through 127.0.0.1:port; returns how many arrived and
// whether every one was the pattern's.
struct Fetched {
  uint64_t bytes = 0;
  bool intact = true;
  bool connected = false;
};
Fetched Fetch(int port, uint64_t n) {
  Fetched out;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // A 30 s receive timeout bounds a stalled tunnel: the read fails and the loop ends with what
  // arrived.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connect returns connected false and zero bytes.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return out;
  }
  out.connected = true;
  std::string request = "GET " + std::to_string(n) + "\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string buf(256u << 10, '\0');
  for (;;) {
    ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r <= 0) break;
    // Each byte is checked against its absolute offset across reads, so a chunk lost or reordered
    // anywhere shows.
    for (ssize_t i = 0; i < r; ++i) out.intact = out.intact && buf[i] == PatternAt(out.bytes + i);
    out.bytes += static_cast<uint64_t>(r);
  }
  ::close(fd);
  return out;
}

class TunnelsTest : public ::testing::Test {
 protected:
  // One OpenSSH server with forwarding and one without, shared by every test in the suite; they
  // are deleted in reverse order.
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    sshd_ = new SshdFixture();
    no_forwarding_ = new SshdFixture(SshdFixture::Options{.allow_tcp_forwarding = false});
  }
  static void TearDownTestSuite() {
    delete no_forwarding_;
    delete sshd_;
    delete account_;
  }

  std::shared_ptr<Connection> Connect(SshdFixture& sshd) {
    // One known_hosts file per server port in this test's temp dir; accept_unknown_hosts lets the
    // first connect record the key.
    auto verifier = HostKeyVerifier::Open(tmp_ / ("known_hosts" + std::to_string(sshd.port())));
    EXPECT_TRUE(verifier.has_value());
    // Verifiers are kept alive here because ConnectOptions holds only a raw pointer.
    verifiers_.push_back(std::move(*verifier));
    ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = sshd.port();
    o.user = account_->name();
    o.verifier = verifiers_.back().get();
    o.accept_unknown_hosts = true;
    o.auth.kind = AuthKind::kPassword;
    o.auth.password = account_->password();
    o.timeout = 10s;
    auto c = Connection::Connect(o);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
    // Null on failure; each test asserts on it before use.
    return c.value_or(nullptr);
  }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  static SshdFixture* no_forwarding_;
  TempDir tmp_;
  std::vector<std::unique_ptr<HostKeyVerifier>> verifiers_;
};
TestAccount* TunnelsTest::account_ = nullptr;
SshdFixture* TunnelsTest::sshd_ = nullptr;
SshdFixture* TunnelsTest::no_forwarding_ = nullptr;

TEST_F(TunnelsTest, CarriesALargeDownloadIntactAndManyConnectionsAtOnce) {
  PatternServer target;
  auto conn = Connect(*sshd_);
  ASSERT_TRUE(conn);
  Tunnels tunnels;
  // Port 0 with one try: the system picks the listening port.
  auto port = tunnels.Open("s1", conn, 0, "localhost", target.port(), 1);
  ASSERT_TRUE(port.has_value()) << port.error().message();
  // List keeps the host as it was given ("localhost"), and a target that answered the probe is not
  // down.
  EXPECT_THAT(tunnels.List("s1"), ::testing::ElementsAre(TunnelInfo{*port, "localhost", target.port(), false, ""}));

  // 100 << 20 is 104857600 bytes, enough to exercise the waits for channel room over many windows.
  Fetched big = Fetch(*port, 100ull << 20);
  EXPECT_EQ(big.bytes, 100ull << 20);
  EXPECT_TRUE(big.intact);

  std::vector<std::future<Fetched>> many;
  // Fifty concurrent fetches, each with its own size from 300000 to 300049, so crossed streams
  // show as a wrong count.
  for (int i = 0; i < 50; ++i) many.push_back(std::async(std::launch::async, [&, i] { return Fetch(*port, 300'000 + i); }));
  for (int i = 0; i < 50; ++i) {
    Fetched f = many[i].get();
    EXPECT_EQ(f.bytes, 300'000u + i) << "connection " << i;
    EXPECT_TRUE(f.intact) << "connection " << i;
  }
}

TEST_F(TunnelsTest, LocalPortsAreSearchedUpwardAndClosingFreesThem) {
  PatternServer target;
  auto conn = Connect(*sshd_);
  ASSERT_TRUE(conn);
  // Two neighbouring free ports; the first one taken by someone else.
  int taken = -1, base = 0;
  // Looks for a base below 65000 whose next two ports are free, then holds base itself; up to 50
  // attempts, since another process may take ports meanwhile.
  for (int tries = 0; tries < 50 && taken < 0; ++tries) {
    int probe = Listen(0);
    base = PortOf(probe);
    ::close(probe);
    if (base < 65000 && PortFree(base + 1) && PortFree(base + 2)) taken = Listen(base);
  }
  ASSERT_GE(taken, 0);
  Tunnels tunnels;

  // One try on the held port gives the single-port message.
  auto exact = tunnels.Open("s1", conn, base, "127.0.0.1", target.port(), 1);
  ASSERT_FALSE(exact.has_value());
  EXPECT_EQ(exact.error().message(), fmt::format("port {} is in use", base));

  // Twenty tries skip the held base and bind base + 1.
  auto searched = tunnels.Open("s1", conn, base, "127.0.0.1", target.port(), 20);
  ASSERT_TRUE(searched.has_value()) << searched.error().message();
  EXPECT_EQ(*searched, base + 1);
  EXPECT_EQ(Fetch(*searched, 1000).bytes, 1000u);

  // Two tries cover base (held) and base + 1 (this session's tunnel), so the range message names
  // base to base + 1.
  auto none = tunnels.Open("s1", conn, base, "127.0.0.1", target.port(), 2);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), fmt::format("no free port found in range {}–{}", base, base + 1));
  ::close(taken);

  EXPECT_FALSE(PortFree(base + 1));
  ASSERT_TRUE(tunnels.Close("s1", base + 1));
  // Close waits for the listener to close, so the port is free as soon as it returns.
  EXPECT_TRUE(PortFree(base + 1)) << "the listener is closed when Close returns";
  auto again = tunnels.Close("s1", base + 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), fmt::format("no tunnel on port {}", base + 1));

  auto a = tunnels.Open("s2", conn, 0, "localhost", target.port(), 1);
  // A target on port 1 still gets a tunnel whether or not the probe reaches anything, so CloseAll
  // counts two.
  auto b = tunnels.Open("s2", conn, 0, "localhost", 1, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(tunnels.CloseAll("s2"), 2u);
  EXPECT_TRUE(PortFree(*a) && PortFree(*b));
  EXPECT_TRUE(tunnels.List("s2").empty());
}

TEST_F(TunnelsTest, AServerThatForbidsForwardingBindsNothing) {
  PatternServer target;
  auto conn = Connect(*no_forwarding_);
  ASSERT_TRUE(conn);
  Tunnels tunnels;
  auto port = tunnels.Open("s1", conn, 0, "localhost", target.port(), 1);
  ASSERT_FALSE(port.has_value());
  EXPECT_TRUE(port.error().Is(core::ErrorKind::kForwardingProhibited)) << port.error().message();
  EXPECT_THAT(port.error().message(), HasSubstr("prohibited"));
  // Nothing was registered, since the prohibition stops Open before binding.
  EXPECT_TRUE(tunnels.List("s1").empty());
}

// A target that refuses: the tunnel opens marked down with the server's
// reason; it clears when a connection gets through, and by itself when the
// recovery probe finds the target answering.
TEST_F(TunnelsTest, ADownTargetIsMarkedAndRecovers) {
  auto conn = Connect(*sshd_);
  ASSERT_TRUE(conn);
  // Binding port 0 and closing it yields a port where, for now, nothing listens.
  int hole = Listen(0);
  const int target_port = PortOf(hole);
  ::close(hole);  // nothing answers there now

  struct Change {
    int port;
    bool down;
    std::string reason;
  };
  std::mutex mu;
  std::vector<Change> changes;
  // A short recovery interval lets the probe clear the mark well within wait_for's limit.
  Tunnels tunnels(Tunnels::Options{.recovery_interval = 300ms, .dial_timeout = 10s});
  tunnels.SetHealthHandler([&](const std::string&, int port, const std::string&, int, bool down, const std::string& why) {
    std::lock_guard lock(mu);
    changes.push_back({port, down, why});
  });
  auto count = [&] {
    std::lock_guard lock(mu);
    return changes.size();
  };
  // Polls every 20 ms for up to 15 s until at least n health changes were seen.
  auto wait_for = [&](std::size_t n) {
    for (auto end = std::chrono::steady_clock::now() + 15s; count() < n && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(20ms);
    return count() >= n;
  };

  auto port = tunnels.Open("s1", conn, 0, "localhost", target_port, 1);
  ASSERT_TRUE(port.has_value()) << port.error().message();
  auto listed = tunnels.List("s1");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].target_down);
  // The target error carries the server's reason, which is expected to contain "refused".
  EXPECT_THAT(listed[0].target_error, HasSubstr("refused"));
  // The first change is the down mark set by Open for the failed probe.
  ASSERT_TRUE(wait_for(1));
  EXPECT_TRUE(changes[0].down);
  // A connection that finds nobody is closed; the mark stays.
  EXPECT_EQ(Fetch(*port, 10).bytes, 0u);
  EXPECT_TRUE(tunnels.List("s1")[0].target_down);

  {
    // A target on the same port lets the running Recover worker's next probe clear the mark.
    PatternServer target(target_port);
    ASSERT_TRUE(wait_for(2)) << "the recovery probe did not clear the mark";
    EXPECT_FALSE(changes[1].down);
    EXPECT_FALSE(tunnels.List("s1")[0].target_down);
    EXPECT_EQ(tunnels.List("s1")[0].target_error, "");
    EXPECT_EQ(Fetch(*port, 5000).bytes, 5000u);
  }
  // Gone again: the next connection marks it down; back: a connection that
  // gets through clears it at once.
  EXPECT_EQ(Fetch(*port, 10).bytes, 0u);
  ASSERT_TRUE(wait_for(3));
  EXPECT_TRUE(changes[2].down);
  PatternServer back(target_port);
  // The relay's own channel opens and clears the mark at once, before any probe.
  EXPECT_EQ(Fetch(*port, 10).bytes, 10u);
  ASSERT_TRUE(wait_for(4));
  EXPECT_FALSE(changes[3].down);
}

TEST(TunnelTargets, LoopbackNamesAreOneHost) {
  struct Case {
    const char* a;
    int pa;
    const char* b;
    int pb;
    bool same;
  } cases[] = {
      {"localhost", 80, "127.0.0.1", 80, true},  {"[::1]", 8080, "127.0.0.1", 8080, true},
      {"::1", 80, "LOCALHOST", 80, true},        {"localhost", 80, "localhost", 81, false},
      {"db.internal", 5432, "DB.internal", 5432, true}, {"10.0.0.1", 80, "localhost", 80, false},
  };
  // Brackets, case and loopback names compare equal; a differing port or a different address does
  // not.
  for (const auto& c : cases) EXPECT_EQ(SameTarget(c.a, c.pa, c.b, c.pb), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace korvane::ssh
