// Tunnels under ThreadSanitizer: relays in flight while their tunnel is
// closed, the session's tunnels closed together, recovery probes of a down
// target racing with connections that get through, and a shut-down in the
// middle of it all.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <thread>

#include "fixtures/net_util.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "ssh/connection.h"
#include "ssh/host_key_verifier.h"
#include "ssh/tunnels.h"
#include "testing/temp_dir.h"

namespace korvane::ssh {
namespace {

using namespace std::chrono_literals;
using korvane::testing::OwnedFd;

// Sends 2 MiB to every connection, then closes it.
class Source {
 public:
  explicit Source(int port = 0) : fd_(korvane::testing::ListenLoopback(port)), port_(korvane::testing::LocalPort(fd_.get())) {
    thread_ = std::thread([this] {
      std::list<std::thread> conns;
      for (;;) {
        int c = ::accept(fd_.get(), nullptr, nullptr);
        if (c < 0) break;
        conns.emplace_back([c] {
          std::string chunk(64u << 10, 'x');
          for (int i = 0; i < 32; ++i) {
            if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
          }
          ::close(c);
        });
      }
      for (auto& t : conns) t.join();
    });
  }
  ~Source() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  OwnedFd fd_;
  int port_;
  std::thread thread_;
};

void Drain(int port) {
  OwnedFd fd = korvane::testing::ConnectTcp("127.0.0.1", port, 2s);
  if (!fd) return;
  for (int i = 0; i < 1000; ++i) {
    auto piece = korvane::testing::RecvSome(fd.get(), 2s);
    if (!piece || piece->empty()) return;
  }
}

TEST(TunnelsStress, ClosingAndShuttingDownWhileRelaysRun) {
  korvane::testing::TestAccount account;
  korvane::testing::SshdFixture sshd;
  korvane::testing::TempDir tmp;
  auto verifier = HostKeyVerifier::Open(tmp / "known_hosts");
  ASSERT_TRUE(verifier.has_value());
  ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = sshd.port();
  o.user = account.name();
  o.verifier = verifier->get();
  o.accept_unknown_hosts = true;
  o.auth.kind = AuthKind::kPassword;
  o.auth.password = account.password();
  auto conn = Connection::Connect(o);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();

  Source source;
  const int gone_port = korvane::testing::PickFreePort();
  std::atomic<int> changes{0};
  Tunnels tunnels(Tunnels::Options{.recovery_interval = 50ms, .dial_timeout = 5s});
  tunnels.SetHealthHandler([&](const std::string&, int, const std::string&, int, bool, const std::string&) { ++changes; });

  for (int round = 0; round < 3; ++round) {
    auto up = tunnels.Open("s1", *conn, 0, "localhost", source.port(), 1);
    auto down = tunnels.Open("s1", *conn, 0, "127.0.0.1", gone_port, 1);
    ASSERT_TRUE(up && down);
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) clients.emplace_back([&, i] { Drain(i % 4 == 3 ? *down : *up); });
    std::optional<Source> back;
    if (round == 1) back.emplace(gone_port);  // the down target comes back while probes and relays run
    std::this_thread::sleep_for(30ms);
    if (round == 0) (void)tunnels.Close("s1", *up);
    if (round == 1) tunnels.CloseAll("s1");
    for (auto& c : clients) c.join();
    if (round != 2) tunnels.CloseAll("s1");
  }
  // Round 2 left its tunnels and relays to the shut-down.
  std::vector<std::thread> late;
  for (int i = 0; i < 4; ++i) late.emplace_back([&] { (void)tunnels.List("s1"); });
  tunnels.Shutdown();
  for (auto& t : late) t.join();
  EXPECT_TRUE(tunnels.List("s1").empty());
  EXPECT_GT(changes.load(), 0);
}

}  // namespace
}  // namespace korvane::ssh
