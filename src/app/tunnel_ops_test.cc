// Tunnels through the App against a real OpenSSH server on loopback: one
// tunnel per target and host, the host's memory of them, the refusal of a
// server without forwarding, and the restore after a cut link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "app/app.h"
#include "fixtures/fault_proxy.h"
#include "fixtures/net_util.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "testing/temp_dir.h"

namespace korvane::app {
namespace {

using korvane::testing::FaultProxy;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Hands out the raw descriptor taken from the helper with release(), so closing it is the caller's
// job: Greeter closes its own in the destructor, and the squatter in the restore test is closed by
// hand.
int Listen(int port) { return korvane::testing::ListenLoopback(port).release(); }
int PortOf(int fd) { return korvane::testing::LocalPort(fd); }
// Used where a test must ask for one exact local port and later check with PortFree that the same
// number was, or was not, bound.
int FreePort() { return korvane::testing::PickFreePort(); }
bool PortFree(int port) { return korvane::testing::LoopbackPortFree(port); }

// A target on the "remote" side that greets every connection and closes.
class Greeter {
 public:
  // Binding to port 0 lets the kernel choose the port, which is then read back from fd_; this
  // works because fd_ is declared before port_, and members are initialised in declaration order.
  Greeter() : fd_(Listen(0)), port_(PortOf(fd_)) {
    thread_ = std::thread([this] {
      for (;;) {
        // The loop ends only when accept fails, which happens once the destructor shuts down and
        // closes fd_.
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        (void)!::write(c, "hello\n", 6);
        ::close(c);
      }
    });
  }
  // shutdown comes first to wake the thread blocked in accept; without it join could wait forever.
  ~Greeter() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
  std::thread thread_;
};

// Connects to a loopback port and reads until the peer closes or a read waits longer than 10 s;
// returns whatever arrived, and an empty string if the connect fails, so a tunnel that reaches a
// Greeter yields "hello\n".
std::string ReadFrom(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char buf[256];
    // read returns 0 when the Greeter closes its side and -1 on the receive timeout or an error;
    // either one ends the loop.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Events as they come, waited for by name.
class Events : public EventSink, public ssh::StreamOutlet {
 public:
  // Every event is recorded under the lock and all waiters are woken, so each Await re-checks the
  // whole list.
  void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), std::move(values)});
    cv_.notify_all();
  }
  // The stream side discards output and grants credit at once unless a stop was requested, so no
  // stream ever waits on this sink.
  void Send(std::string_view, const std::string&, std::string) override {}
  bool AwaitCredit(std::string_view, const std::string&, std::stop_token stop) override {
    return !stop.stop_requested();
  }
  void Finished(const std::string&) override {}

  // Returns the values of the oldest queued event with that name and removes it, so each emission
  // satisfies exactly one Await; returns nullopt after t. With t of 0 ms it only looks at what is
  // already queued.
  std::optional<std::vector<nlohmann::ordered_json>> Await(const std::string& name, std::chrono::milliseconds t = 20s) {
    std::unique_lock lock(mu_);
    std::optional<std::vector<nlohmann::ordered_json>> found;
    cv_.wait_for(lock, t, [&] {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->first == name) {
          found = std::move(it->second);
          events_.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Counts without removing, unlike Await.
  int Count(const std::string& name) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::ranges::count_if(events_, [&](auto& e) { return e.first == name; }));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::vector<nlohmann::ordered_json>>> events_;
};

// One test account and one SSH server are shared by the whole suite; each test gets a fresh App in
// its own temporary home.
class TunnelOpsTest : public ::testing::Test {
 protected:
  // Created with new so they outlive every test and are freed only in TearDownTestSuite, the
  // server before the account.
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    sshd_ = new SshdFixture();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete account_;
  }

  void SetUp() override {
    AppOptions options;
    options.events = &events_;
    options.cache_dir = home_.path() / "cache";
    options.ssh_idle = 1s;
    options.ssh_dead_after = 3s;
    auto app = App::Create(std::move(options));
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
    app_->SetStreamOutlet(&events_);
  }
  // Shutdown runs before the members are destroyed, while events_ and the temporary home still
  // exist.
  void TearDown() override { app_->Shutdown(); }

  // restore sets the host's restore_tunnels flag, which only the reconnect test turns on; on
  // failure the test is marked failed and 0 comes back.
  int64_t SaveHost(int port, bool restore) {
    core::Host h;
    h.name = "tunnel box";
    h.host_name = "127.0.0.1";
    h.port = port;
    h.username = account_->name();
    h.auth_method = "password";
    h.restore_tunnels = restore;
    auto created = app_->CreateHost(h);
    EXPECT_TRUE(created.has_value());
    return created ? created->id : 0;
  }

  // Accepts the server's first host-key fingerprint first so the connect is not stopped by an
  // unknown key; server defaults to the shared sshd_ and must be passed when port belongs to
  // another one. Returns the session id, or an empty string on failure.
  std::string Connect(int port, int64_t host_id, SshdFixture* server = nullptr) {
    EXPECT_TRUE(app_->AcceptHostKey("127.0.0.1", port, (server ? server : sshd_)->host_key_fingerprints()[0]));
    SSHConnectionParams p;
    p.host_id = host_id;
    p.host = "127.0.0.1";
    p.port = port;
    p.username = account_->name();
    p.auth_method = "password";
    p.password = account_->password();
    auto info = app_->SSHConnect(p);
    EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().Text());
    return info ? info->id : "";
  }

  std::string Setting(const std::string& key) { return app_->GetSetting(key).value_or("?"); }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  TempDir home_;
  // Declared after home_, so the home directory exists before it is pointed at, and before App is
  // created in SetUp.
  korvane::testing::ScopedHome scoped_{home_.path()};
  Events events_;
  // Declared after events_, so the App is destroyed before the sink it emits into.
  std::unique_ptr<App> app_;
};
TestAccount* TunnelOpsTest::account_ = nullptr;
SshdFixture* TunnelOpsTest::sshd_ = nullptr;

TEST_F(TunnelOpsTest, OneTunnelPerTargetAndHostRememberedUntilClosed) {
  Greeter target;
  int64_t host = SaveHost(sshd_->port(), false);
  // Two sessions on the same saved host, standing for two tabs.
  std::string a = Connect(sshd_->port(), host), b = Connect(sshd_->port(), host);
  ASSERT_FALSE(a.empty() || b.empty());

  // A local port of 0 lets the App choose; the returned value is the port actually bound.
  auto first = app_->SSHOpenTunnel(a, 0, "localhost", target.port());
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_TRUE(events_.Await("tunnels:changed"));
  EXPECT_EQ(ReadFrom(*first), "hello\n");
  // Another tab of the same host asks for the same target by another name.
  auto second = app_->SSHOpenTunnel(b, 0, "127.0.0.1", target.port());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(app_->SSHListTunnels(b)->empty()) << "nothing new was opened";

  auto listed = app_->SSHListHostTunnels(host);
  ASSERT_TRUE(listed.has_value());
  // The host-wide list names session a as the owner, since b opened nothing.
  EXPECT_THAT(*listed, ElementsAre(ssh::HostTunnelInfo{a, {*first, "localhost", target.port(), false, ""}}));
  // Counts are keyed by the host id as a decimal string.
  EXPECT_EQ(app_->TunnelCountsByHost(), (std::map<std::string, int>{{std::to_string(host), 1}}));
  EXPECT_TRUE(app_->TunnelDownByHost().empty());
  // The per-host setting holds a JSON array of the remembered tunnels, one object per tunnel.
  EXPECT_EQ(Setting("tunnels.host." + std::to_string(host)),
            fmt::format(R"([{{"localPort":{},"remoteHost":"localhost","remotePort":{}}}])", *first, target.port()));

  // Closing the session keeps the memory; closing the tunnel forgets it.
  app_->SSHDisconnect(a);
  // Disconnecting a frees its listening port, yet the memory in the setting stays.
  EXPECT_TRUE(PortFree(*first)) << "the session's listener closed with it";
  EXPECT_NE(Setting("tunnels.host." + std::to_string(host)), "");
  // Reopening from session b on the very port just freed works because a's listener is gone.
  auto again = app_->SSHOpenTunnel(b, *first, "localhost", target.port());
  ASSERT_TRUE(again.has_value());
  // Closing the tunnel explicitly is what empties the setting.
  ASSERT_TRUE(app_->SSHCloseTunnel(b, *again));
  EXPECT_EQ(Setting("tunnels.host." + std::to_string(host)), "");

  auto unknown = app_->SSHOpenTunnel("no-such-session", 0, "localhost", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "SSH_000: session not found");
  // Port 1 carries no tunnel on session b, so closing it fails with a message that names the port.
  auto none = app_->SSHCloseTunnel(b, 1);
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Text(), HasSubstr("no tunnel on port 1"));
}

TEST_F(TunnelOpsTest, AServerWithoutForwardingRefusesBeforeAnyPortIsBound) {
  SshdFixture closed(SshdFixture::Options{.allow_tcp_forwarding = false});
  Greeter target;
  // Host id 0: this connection belongs to no saved host.
  std::string s = Connect(closed.port(), 0, &closed);
  ASSERT_FALSE(s.empty());
  // A concrete port, so the test can check afterwards that it was never bound.
  int wanted = FreePort();
  auto r = app_->SSHOpenTunnel(s, wanted, "localhost", target.port());
  ASSERT_FALSE(r.has_value()) << "bound " << *r;
  EXPECT_EQ(r.error().code, "SSH_013");
  EXPECT_THAT(r.error().message, HasSubstr("forwarding refused by localhost: administratively prohibited"));
  EXPECT_TRUE(PortFree(wanted));
  EXPECT_TRUE(app_->SSHListTunnels(s)->empty());
}

// The link drops under a shell; the page connects again and the host's
// tunnels come back on their exact ports, one that cannot bind reported.
TEST_F(TunnelOpsTest, ACutLinkAndAReconnectRestoreTheTunnelsOnTheirPorts) {
  Greeter target, other;
  // The proxy sits between the App and the server so the link can be cut while the server keeps
  // running.
  FaultProxy proxy("127.0.0.1", sshd_->port());
  int64_t host = SaveHost(proxy.port(), true);
  std::string s = Connect(proxy.port(), host);
  ASSERT_FALSE(s.empty());
  // A running shell makes the cut visible as an ssh:closed event.
  ASSERT_TRUE(app_->SSHStartShell(s, 80, 24, "", false));
  auto kept = app_->SSHOpenTunnel(s, FreePort(), "localhost", target.port());
  auto blocked = app_->SSHOpenTunnel(s, FreePort(), "localhost", other.port());
  ASSERT_TRUE(kept && blocked);

  // Drops every proxied connection at once.
  proxy.CutAll();
  ASSERT_TRUE(events_.Await("ssh:closed")) << "the cut ended the shell";
  auto both_free = [&] { return PortFree(*kept) && PortFree(*blocked); };
  // Polls every 50 ms for up to 10 s, since the listeners close some time after the session ends.
  for (auto end = std::chrono::steady_clock::now() + 10s; !both_free() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(both_free()) << "the session's listeners closed with it";
  // Holding the second port makes its restore fail, while the first port stays free to be
  // restored.
  int squatter = Listen(*blocked);  // someone else took this port meanwhile
  ASSERT_GE(squatter, 0);
  (void)events_.Await("tunnels:restored", 0ms);

  std::string again = Connect(proxy.port(), host);
  ASSERT_FALSE(again.empty());
  auto restored = events_.Await("tunnels:restored");
  ::close(squatter);
  ASSERT_TRUE(restored.has_value());
  // The event carries one value: an object with hostId, the restored tunnels and the failed ones
  // with a reason.
  const auto& r = (*restored)[0];
  EXPECT_EQ(r["hostId"], host);
  ASSERT_EQ(r["restored"].size(), 1u);
  EXPECT_EQ(r["restored"][0]["localPort"], *kept);
  ASSERT_EQ(r["failed"].size(), 1u);
  EXPECT_EQ(r["failed"][0]["localPort"], *blocked);
  EXPECT_EQ(r["failed"][0]["reason"], fmt::format("port {} is in use", *blocked));
  EXPECT_EQ(ReadFrom(*kept), "hello\n");
  // Only the tunnel that could bind belongs to the new session.
  EXPECT_EQ(app_->SSHListTunnels(again)->size(), 1u);
}

TEST(TunnelMemory, OneEntryPerTargetPreferringTheSamePort) {
  struct Case {
    const char* name;
    std::vector<TunnelSpec> memory;
    std::vector<TunnelSpec> kept;
  } cases[] = {
      {"the entry whose local port is its target port wins",
       {{8080, "localhost", 80}, {80, "127.0.0.1", 80}},
       {{80, "127.0.0.1", 80}}},
      {"else the lower local port",
       {{9001, "localhost", 3000}, {9000, "[::1]", 3000}},
       {{9000, "[::1]", 3000}}},
      {"different targets all stay",
       {{5173, "localhost", 5173}, {5174, "localhost", 5174}, {6000, "db", 5173}},
       {{5173, "localhost", 5173}, {5174, "localhost", 5174}, {6000, "db", 5173}}},
  };
  // In the first case both entries target port 80 on the same machine, and the one with local port
  // 80 wins over 8080. In the second, localhost and [::1] count as one target and 9000 beats 9001.
  // In the third, the ports or the host differ, so all three entries stay.
  for (const auto& c : cases) {
    std::vector<TunnelSpec> dropped;
    EXPECT_EQ(DeduplicateTunnelMemory(c.memory, &dropped), c.kept) << c.name;
    EXPECT_EQ(dropped.size(), c.memory.size() - c.kept.size()) << c.name;
  }
}

}  // namespace
}  // namespace korvane::app
