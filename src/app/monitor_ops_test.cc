// The monitor as the page reaches it: through the App's bridge registry, on
// a session connected by the App to a real OpenSSH server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>

#include "app/app.h"
#include "app/bindings.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "sysmon/deploy.h"
#include "testing/temp_dir.h"

namespace korvane::app {
namespace {

using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Test event sink that records each emitted event with its values under a mutex. It lets the test
// read the monitor states so far, or wait for one event by name.
class Events : public EventSink {
 public:
  // Every append wakes all waiters, so an Await in progress rescans the list.
  void Emit(std::string_view name, std::vector<Json> values) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), std::move(values));
    cv_.notify_all();
  }
  // The states of "monitor:status:<host>" so far.
  std::vector<std::string> States(int64_t host) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, values] : events_) {
      // Only events with exactly one value count. The name is built from the id: host 3 matches
      // "monitor:status:3".
      if (name == "monitor:status:" + std::to_string(host) && values.size() == 1) {
        out.push_back(values[0]["state"].get<std::string>());
      }
    }
    return out;
  }
  // Waits up to `limit` for the first recorded event with this name and a single value. It returns
  // that value, or nullopt on timeout. The scan starts from the beginning each time, so an event
  // emitted before the call is found at once.
  std::optional<Json> Await(const std::string& name, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& [n, values] : events_) {
        if (n == name && values.size() == 1) {
          found = values[0];
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::vector<Json>>> events_;
};

// Fixture with one test account and one sshd server per suite, shared through static pointers.
// Each test gets a fresh App, registry, host record and connected session.
class MonitorOpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    sshd_ = new SshdFixture();
  }
  static void TearDownTestSuite() {
    // The server is deleted before the account it logs into.
    delete sshd_;
    delete account_;
  }

  // The order matters. First the App is built with this sink and a cache under the temporary home,
  // then its operations are registered. Next the host is stored and its server key is accepted so
  // the connect below meets a known key. The session is opened last. A failed ASSERT here ends the
  // test before its body runs.
  void SetUp() override {
    AppOptions options;
    options.events = &events_;
    options.cache_dir = home_.path() / "cache";
    auto app = App::Create(std::move(options));
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
    RegisterOperations(registry_, *app_);

    core::Host h;
    h.name = "monitored";
    h.host_name = "127.0.0.1";
    h.port = sshd_->port();
    h.username = account_->name();
    h.auth_method = "password";
    auto created = app_->CreateHost(h);
    ASSERT_TRUE(created.has_value());
    host_ = created->id;
    ASSERT_TRUE(app_->AcceptHostKey("127.0.0.1", sshd_->port(), sshd_->host_key_fingerprints()[0]));
    SSHConnectionParams p;
    p.host_id = host_;
    p.host = "127.0.0.1";
    p.port = sshd_->port();
    p.username = account_->name();
    p.auth_method = "password";
    p.password = account_->password();
    auto info = app_->SSHConnect(p);
    ASSERT_TRUE(info.has_value()) << info.error().Text();
    session_ = info->id;
  }
  void TearDown() override {
    // Guarded because SetUp may have failed before an App existed.
    if (app_) app_->Shutdown();
  }

  bridge::CallOutcome Call(const std::string& op, Json args) {
    // Prefixes the service name, so Call("MonitorStart", …) invokes "MonitorService.MonitorStart"
    // with the JSON array as positional arguments.
    return registry_.Invoke("MonitorService." + op, args);
  }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  TempDir home_;
  korvane::testing::ScopedHome scoped_{home_.path()};
  // Declared before app_, so it is destroyed after the App that emits into it. registry_, declared
  // last, is destroyed first.
  Events events_;
  std::unique_ptr<App> app_;
  bridge::Registry registry_;
  int64_t host_ = 0;
  std::string session_;
};
TestAccount* MonitorOpsTest::account_ = nullptr;
SshdFixture* MonitorOpsTest::sshd_ = nullptr;

TEST_F(MonitorOpsTest, StartStopAndStateThroughTheBridge) {
  EXPECT_EQ(Call("MonitorIsActive", Json::array({host_})).result, Json(false));

  // A session id with no SSH client fails as a RuntimeError that names the session.
  auto no_session = Call("MonitorStart", Json::array({host_, "no-such-session"}));
  ASSERT_TRUE(no_session.failure.has_value());
  EXPECT_EQ(no_session.failure->kind, "RuntimeError");
  EXPECT_THAT(no_session.failure->message, HasSubstr("monitor: no SSH client for session no-such-session: "));

  auto started = Call("MonitorStart", Json::array({host_, session_}));
  // The host's platform is not in the store, so it is asked of the host.
  if (sysmon::EmbeddedAgentFor("linux/amd64") || sysmon::EmbeddedAgentFor("linux/arm64")) {
    ASSERT_FALSE(started.failure.has_value()) << started.failure->message;
    EXPECT_EQ(Call("MonitorIsActive", Json::array({host_})).result, Json(true));
    auto update = events_.Await("monitor:update:" + std::to_string(host_));
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ((*update)["hostId"], host_);
    EXPECT_EQ((*update)["version"], "1.0.3");
    // Two "stopped" states come before the deploy begins, and polling follows a successful deploy.
    EXPECT_EQ(events_.States(host_), (std::vector<std::string>{"stopped", "stopped", "deploying", "polling"}));
  } else {
    // A build without the agents: nothing on the host is run, and the page
    // hears why.
    ASSERT_TRUE(started.failure.has_value());
    EXPECT_THAT(started.failure->message, HasSubstr("agent deployment failed — no usable path found:"));
    EXPECT_EQ(events_.States(host_), (std::vector<std::string>{"stopped", "stopped", "deploying", "error"}));
  }

  // Stopping succeeds in both branches and leaves the last status as "stopped".
  EXPECT_FALSE(Call("MonitorStop", Json::array({host_})).failure.has_value());
  EXPECT_EQ(Call("MonitorIsActive", Json::array({host_})).result, Json(false));
  EXPECT_EQ(events_.States(host_).back(), "stopped");
}

TEST_F(MonitorOpsTest, ShutDownStopsThePollers) {
  // After Shutdown, a start must fail and leave no poller active for the host.
  app_->Shutdown();
  auto started = Call("MonitorStart", Json::array({host_, session_}));
  ASSERT_TRUE(started.failure.has_value());
  EXPECT_FALSE(app_->Monitor().MonitorIsActive(host_));
}

}  // namespace
}  // namespace korvane::app
