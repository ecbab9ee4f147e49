// Concurrency stress of the session layer, built with ThreadSanitizer: the
// connection pool, the session registry and the stream pump used at once by
// several threads, as the bound operations of many tabs use them.
//
// Threads acquire pooled connections, open sessions (marking connections full
// when the server refuses one), register them, stream `head -c N` through the
// pump into an outlet that sometimes makes them wait for credit, disconnect
// some sessions early from another thread, and release. What must hold: a
// stream that ran to its end delivered exactly N bytes, in one piece per
// stream; every stream's end is reported once, after its bytes; at the end
// no task runs, nothing is registered and the pool is empty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "ssh/auth_stamp.h"
#include "ssh/connection.h"
#include "ssh/host_key_verifier.h"
#include "ssh/pool.h"
#include "ssh/session.h"
#include "ssh/sessions.h"
#include "ssh/stream_pump.h"
#include "testing/temp_dir.h"

namespace korvane::ssh {
namespace {

using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStressTime = 8s;
constexpr auto kEndWait = 60s;

// Takes stream bytes as a page would, now and then holding a stream back
// for a moment as a busy terminal does.
class CountingOutlet : public StreamOutlet {
 public:
  struct Stream {
    std::size_t bytes = 0;
    int ends = 0;
    bool bytes_after_end = false;
  };
  void Send(std::string_view kind, const std::string& id, std::string bytes) override {
    EXPECT_EQ(kind, "ssh:output");
    std::lock_guard lock(mu_);
    Stream& s = streams_[id];
    if (s.ends > 0) s.bytes_after_end = true;
    s.bytes += bytes.size();
  }
  bool AwaitCredit(std::string_view, const std::string& id, std::stop_token stop) override {
    if (std::hash<std::string>{}(id) % 3 == 0) {
      auto until = Clock::now() + 1ms;
      while (Clock::now() < until && !stop.stop_requested()) std::this_thread::yield();
    }
    return !stop.stop_requested();
  }
  void Finished(const std::string& id) override {
    std::lock_guard lock(mu_);
    ++streams_[id].ends;
  }
  Stream Get(const std::string& id) {
    std::lock_guard lock(mu_);
    return streams_[id];
  }

 private:
  std::mutex mu_;
  std::map<std::string, Stream> streams_;
};

class SessionLayerStress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    SshdFixture::Options options;
    options.max_sessions = 5;  // below the pool's 8: refusals happen
    sshd_ = new SshdFixture(options);
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete account_;
  }
  void SetUp() override {
    auto verifier = HostKeyVerifier::Open(tmp_ / "known_hosts");
    ASSERT_TRUE(verifier.has_value());
    verifier_ = std::move(*verifier);
    ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(KnownHostKey("127.0.0.1", sshd_->port()),
                                                     sshd_->host_key_fingerprints()[0]));
  }
  ConnectOptions Options() {
    ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = sshd_->port();
    o.user = account_->name();
    o.verifier = verifier_.get();
    o.auth.kind = AuthKind::kPassword;
    o.auth.password = account_->password();
    o.timeout = 20s;
    return o;
  }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  TempDir tmp_;
  std::unique_ptr<HostKeyVerifier> verifier_;
};
TestAccount* SessionLayerStress::account_ = nullptr;
SshdFixture* SessionLayerStress::sshd_ = nullptr;

TEST_F(SessionLayerStress, PoolRegistryAndPumpsAtOnce) {
  ConnectionPool pool;
  Sessions sessions;
  StreamPump pump;
  CountingOutlet outlet;
  pump.SetOutlet(&outlet);
  const ConnectOptions options = Options();
  const std::string base = PoolBase(options.host, options.port, options.user);
  const std::string stamp = AuthStamp(options.auth.kind, "", options.auth.password);

  struct Started {
    std::string id;
    std::size_t size = 0;
    std::shared_ptr<std::atomic<bool>> cut;  // disconnected early on purpose
  };
  std::mutex started_mu;
  std::vector<Started> started;
  std::atomic<int> ended{0}, refusals{0};
  auto stop_at = Clock::now() + kStressTime;

  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    while (Clock::now() < stop_at) {
      auto lease = pool.Acquire(base, stamp, options);
      ASSERT_TRUE(lease.has_value()) << lease.error().message();
      auto session = OpenSession(*lease->connection);
      if (!session) {
        if (session.error().Is(core::ErrorKind::kSessionLimit)) ++refusals;
        pool.MarkFull(lease->key);
        pool.Release(lease->key);
        continue;
      }
      std::size_t size = 4096 + rng() % (768u << 10);
      ASSERT_TRUE(session->channel->RequestExec("head -c " + std::to_string(size) + " /dev/zero"));
      sessions.Add({session->id, session->channel, lease->connection, lease->key, int64_t(rng() % 3)});
      auto cut = std::make_shared<std::atomic<bool>>(false);
      {
        std::lock_guard lock(started_mu);
        started.push_back({session->id, size, cut});
      }
      std::string id = session->id;
      pump.Start(id, "ssh:output", session->channel, [&, id](std::optional<int>, const std::string&) {
        if (auto removed = sessions.Remove(id)) pool.Release(removed->pool_key);
        ++ended;
      });
      if (rng() % 5 == 0) {
        // Another tab disconnects it while it streams.
        cut->store(true);
        if (auto removed = sessions.Remove(id)) pool.Release(removed->pool_key);
      }
      (void)sessions.ConnectedHostIDs();
      (void)sessions.SessionIDForHost(1);
      (void)pool.Count();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 5; ++i) threads.emplace_back(worker, 1000 + i);
  for (auto& t : threads) t.join();

  auto deadline = Clock::now() + kEndWait;
  while (ended.load() < static_cast<int>(started.size()) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ended.load(), static_cast<int>(started.size())) << "streams that never ended";
  for (const Started& s : started) {
    CountingOutlet::Stream got = outlet.Get(s.id);
    EXPECT_EQ(got.ends, 1) << s.id;
    EXPECT_FALSE(got.bytes_after_end) << s.id;
    if (!s.cut->load()) {
      EXPECT_EQ(got.bytes, s.size) << s.id;
    }
  }
  EXPECT_GT(started.size(), 10u);
  pump.StopAll();
  EXPECT_EQ(pump.Running(), 0u);
  EXPECT_EQ(sessions.ActiveCount(), 0u);
  EXPECT_EQ(pool.Count(), 0u);
  std::printf("session layer stress: %zu streams, %d refusals at the session limit\n", started.size(),
              refusals.load());
}

}  // namespace
}  // namespace korvane::ssh
