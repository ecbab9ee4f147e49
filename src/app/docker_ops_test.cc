// The Docker service as the page reaches it: through the App's bridge
// registry, on a session connected by the App to a real OpenSSH server, to a
// private dockerd named by the host's socket setting.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <condition_variable>

#include "app/app.h"
#include "app/bindings.h"
#include "fixtures/dockerd_fixture.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "testing/temp_dir.h"

namespace korvane::app {
namespace {

using korvane::testing::DockerdFixture;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Events and stream bytes as the bridge would get them.
class Page : public EventSink, public ssh::StreamOutlet {
 public:
  // Records the event under the lock and wakes every waiter. Await therefore also sees events that
  // arrived before it was called.
  void Emit(std::string_view name, std::vector<Json> values) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), std::move(values));
    cv_.notify_all();
  }
  void Send(std::string_view kind, const std::string& id, std::string bytes) override {
    std::lock_guard lock(mu_);
    // Bytes are gathered under the key "kind id". For example, kind "docker:log" with id
    // "docker:log:5:ops-log" gives "docker:log docker:log:5:ops-log", which is how the AwaitBytes
    // calls spell their stream.
    bytes_[std::string(kind) + " " + id] += bytes;
    cv_.notify_all();
  }
  // Never holds a stream back: credit is granted at once until stop is requested.
  bool AwaitCredit(std::string_view, const std::string&, std::stop_token stop) override {
    return !stop.stop_requested();
  }
  void Finished(const std::string&) override {}

  // Returns the values of the first recorded event with this name, waiting up to limit. It returns
  // nullopt on timeout.
  std::optional<std::vector<Json>> Await(const std::string& name, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mu_);
    std::optional<std::vector<Json>> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& [n, values] : events_) {
        if (n == name) {
          found = values;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  bool AwaitBytes(const std::string& stream, const std::string& needle, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mu_);
    // The search runs over all bytes gathered so far, so a needle split across several Send calls
    // is still found.
    return cv_.wait_for(lock, limit, [&] { return bytes_[stream].find(needle) != std::string::npos; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::vector<Json>>> events_;
  std::map<std::string, std::string> bytes_;
};

// Falls back to the numeric gid as text when the system has no group entry for it.
std::string GroupName(gid_t gid) {
  struct group* g = ::getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

class DockerOpsTest : public ::testing::Test {
 protected:
  // The account, sshd and dockerd are made once for the whole suite. The dockerd socket gets the
  // group of the account the SSH session logs in as.
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    sshd_ = new SshdFixture();
    dockerd_ = new DockerdFixture(DockerdFixture::Options{.socket_group = GroupName(account_->gid())});
  }
  static void TearDownTestSuite() {
    // Deleted in reverse order of creation.
    delete dockerd_;
    delete sshd_;
    delete account_;
  }

  // Each test gets a fresh App whose events and stream bytes both go to page_.
  void SetUp() override {
    AppOptions options;
    options.events = &page_;
    options.cache_dir = home_.path() / "cache";
    auto app = App::Create(std::move(options));
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
    app_->SetStreamOutlet(&page_);
    RegisterOperations(registry_, *app_);

    core::Host h;
    h.name = "docker box";
    h.host_name = "127.0.0.1";
    h.port = sshd_->port();
    h.username = account_->name();
    h.auth_method = "password";
    // The socket setting is padded with spaces on both sides, and the Docker calls below still
    // have to reach the daemon.
    h.docker_socket = " " + dockerd_->socket_path().string() + " ";
    auto created = app_->CreateHost(h);
    ASSERT_TRUE(created.has_value());
    host_ = created->id;
    // The server's key is trusted before connecting, so SSHConnect meets a known host key.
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
    // Shutdown also runs inside a test, so this second call has to be harmless.
    if (app_) app_->Shutdown();
  }

  // Calls the operation as the bridge would; the result, or the failure.
  bridge::CallOutcome Call(const std::string& op, Json args) {
    // Operations are registered under the "DockerService." prefix, and args is the positional
    // argument array.
    return registry_.Invoke("DockerService." + op, args);
  }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  static DockerdFixture* dockerd_;
  TempDir home_;
  // Declared after home_, so it is built after the temp dir exists and undone before the dir is
  // removed.
  korvane::testing::ScopedHome scoped_{home_.path()};
  Page page_;
  // Declared after page_, so the App, which holds pointers to page_, is destroyed first. registry_
  // goes before app_.
  std::unique_ptr<App> app_;
  bridge::Registry registry_;
  int64_t host_ = 0;
  std::string session_;
};
TestAccount* DockerOpsTest::account_ = nullptr;
SshdFixture* DockerOpsTest::sshd_ = nullptr;
DockerdFixture* DockerOpsTest::dockerd_ = nullptr;

TEST_F(DockerOpsTest, RecordsEventsAndErrorsCrossTheBridgeInTheirShapes) {
  dockerd_->RunSleeper("ops-sleeper", /*start=*/true);
  std::string available_event = "docker:available:" + std::to_string(host_);

  auto available = Call("CheckDockerAvailable", Json::array({host_, session_}));
  ASSERT_FALSE(available.failure.has_value()) << available.failure->message;
  const Json& info = *available.result;
  ASSERT_EQ(info.value("available", false), true) << info.dump();
  EXPECT_EQ(info.value("os", ""), "linux");
  EXPECT_TRUE(info.contains("serverVersion") && info.contains("arch"));
  EXPECT_FALSE(info.contains("error"));
  // The check also emits "docker:available:<host id>" with the same info object as its only value.
  auto event = page_.Await(available_event, 1s);
  ASSERT_TRUE(event.has_value());
  EXPECT_THAT(*event, ElementsAre(info));

  auto list = Call("DockerListContainers", Json::array({host_, session_, false}));
  ASSERT_FALSE(list.failure.has_value()) << list.failure->message;
  ASSERT_TRUE(list.result.has_value());
  ASSERT_TRUE(list.result->is_array());
  ASSERT_EQ(list.result->size(), 1u);
  const Json& c = (*list.result)[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : c.items()) keys.push_back(key);
  // The key order is compared exactly, so any reordering in the Container encoder fails this test.
  EXPECT_THAT(keys, ElementsAre("id", "name", "image", "state", "status", "ports", "createdAt", "command"));
  EXPECT_EQ(c["name"], "ops-sleeper");
  EXPECT_EQ(c["state"], "running");
  EXPECT_EQ(c["ports"], Json::array());

  // No stats have been gathered yet, so the result is JSON null.
  EXPECT_EQ(Call("DockerGetLastStats", Json::array({host_})).result, Json(nullptr));

  // A host without a client yet needs a live session.
  auto refused = Call("DockerStopContainer", Json::array({host_ + 1, "no-such-session", "ops-sleeper"}));
  ASSERT_TRUE(refused.failure.has_value());
  EXPECT_EQ(refused.failure->kind, "RuntimeError");
  EXPECT_EQ(refused.failure->message, "docker: no ssh session: session no-such-session not found");
}

TEST_F(DockerOpsTest, LogsAndShellsTravelOnTheStreamPathAndShutDownJoinsThem) {
  auto run = dockerd_->Docker({"run", "-d", "--network", "none", "--name", "ops-log", DockerdFixture::kImage,
                               "/bin/sh", "-c", "echo one; sleep 0.3; echo two >&2; sleep 0.3; echo three"});
  ASSERT_TRUE(run.ok()) << run.output;
  std::string log_stream = "docker:log:" + std::to_string(host_) + ":ops-log";
  ASSERT_FALSE(Call("DockerStreamLogs", Json::array({host_, session_, "ops-log", "all"})).failure.has_value());
  auto eof = page_.Await(log_stream + ":eof");
  ASSERT_TRUE(eof.has_value());
  // The end-of-log event carries no values.
  EXPECT_TRUE(eof->empty());
  // "two" was written to stderr, yet it arrives between the stdout lines in the same stream.
  EXPECT_TRUE(page_.AwaitBytes("docker:log " + log_stream, "one\ntwo\nthree\n", 1s));

  dockerd_->RunSleeper("ops-exec", /*start=*/true);
  // The arguments are the container, the shell, 80 columns, 24 rows and a key. The result is the
  // key itself.
  auto key = Call("DockerExecShell", Json::array({host_, session_, "ops-exec", "sh", 80, 24, "tab-1"}));
  ASSERT_FALSE(key.failure.has_value()) << key.failure->message;
  EXPECT_EQ(key.result, Json("tab-1"));
  // The \r ends the line. Because the shell computes 6*7, "ok-42" appears only in the output,
  // never in the echoed input "ok-$((6*7))".
  ASSERT_FALSE(Call("DockerExecWrite", Json::array({"tab-1", "echo ok-$((6*7))\r"})).failure.has_value());
  EXPECT_TRUE(page_.AwaitBytes("docker:exec docker:exec:tab-1", "ok-42"));

  // A shell and a followed log still running when the App shuts down.
  auto forever = dockerd_->Docker({"run", "-d", "--network", "none", "--name", "ops-ticker", DockerdFixture::kImage,
                                   "/bin/sh", "-c", "while true; do echo tick; sleep 0.2; done"});
  ASSERT_TRUE(forever.ok()) << forever.output;
  ASSERT_FALSE(Call("DockerStreamLogs", Json::array({host_, session_, "ops-ticker", "all"})).failure.has_value());
  ASSERT_TRUE(page_.AwaitBytes("docker:log docker:log:" + std::to_string(host_) + ":ops-ticker", "tick\n"));
  // A followed log and an exec shell are both still running at this point.
  EXPECT_GT(app_->Docker().RunningTaskCount(), 0u);
  app_->Shutdown();
  // Shutdown waits for the tasks, so the count is already zero when it returns.
  EXPECT_EQ(app_->Docker().RunningTaskCount(), 0u);
  auto closed = page_.Await("docker:exec:closed:tab-1", 1s);
  ASSERT_TRUE(closed.has_value());
  EXPECT_THAT(*closed, ElementsAre(Json(-1)));
  // Shutdown also drops every cached Docker client.
  EXPECT_EQ(app_->Docker().CachedClientCount(), 0u);
}

}  // namespace
}  // namespace korvane::app
