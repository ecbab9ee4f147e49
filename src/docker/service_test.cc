// The Docker service against a real, private dockerd, reached through a
// real OpenSSH server on loopback as a throwaway account. What the page
// would see — events and stream bytes — is recorded in arrival order.
#include "docker/service.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "fixtures/dockerd_fixture.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "ssh/connection.h"
#include "ssh/host_key_verifier.h"
#include "testing/temp_dir.h"

namespace korvane::docker {
namespace {

namespace fs = std::filesystem;
using korvane::testing::DockerdFixture;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Event names carry this number as text: availability and statistics for this host go out as
// "docker:available:7" and "docker:stats:7", and log streams as "docker:log:7:<container>".
constexpr int64_t kHost = 7;
// The only session the hook knows; any other ID fails with "session <id> not found", which the
// service reports as "docker: no ssh session: session <id> not found".
constexpr const char* kSession = "session-1";

// The page's side: events and stream bytes in the order they arrive.
class Page : public ssh::StreamOutlet {
 public:
  // One record per callback the service makes; bytes is set only for "send", and data only for
  // "event".
  struct Entry {
    std::string what;  // "send", "finished", "event"
    std::string name;  // stream id or event name
    std::string bytes;
    EventData data;
  };

  // Not an outlet override: Open wires hooks.emit here, so events and stream bytes share one
  // ordered list and a test can compare their positions.
  void Emit(std::string_view name, EventData data) { Add({"event", std::string(name), "", std::move(data)}); }
  void Send(std::string_view, const std::string& id, std::string bytes) override {
    Add({"send", id, std::move(bytes), {}});
  }
  // Credit is granted at once, so streams are never held back; once stop is requested it returns
  // false, so a stopped task can leave its wait.
  bool AwaitCredit(std::string_view, const std::string&, std::stop_token stop) override {
    return !stop.stop_requested();
  }
  // Counted by the log test: the replaced ticker stream adds one, the stopped one a second.
  void Finished(const std::string& id) override { Add({"finished", id, "", {}}); }

  // Waits (bounded) until `pred` holds over the entries.
  bool WaitFor(const std::function<bool(const std::vector<Entry>&)>& pred, std::chrono::milliseconds limit = 30s) {
    // The predicate runs with mu_ held, so it must read entries_ directly and never call the
    // locking accessors below.
    std::unique_lock lock(mu_);
    // Re-evaluated after each Add's notify_all; returns the predicate's last value, so false means
    // the limit passed first.
    return cv_.wait_for(lock, limit, [&] { return pred(entries_); });
  }
  std::optional<Entry> WaitEvent(const std::string& name, std::chrono::milliseconds limit = 30s) {
    std::optional<Entry> found;
    WaitFor(
        [&](const std::vector<Entry>& all) {
          for (const Entry& e : all) {
            if (e.what == "event" && e.name == name) {
              // Copied under the lock; only the first matching event is returned, even when later
              // ones share the name.
              found = e;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
  bool WaitBytes(const std::string& id, const std::string& needle, std::chrono::milliseconds limit = 30s) {
    // Uses BytesLocked rather than Bytes because mu_ is already held inside WaitFor, and
    // std::mutex is not recursive.
    return WaitFor([&](const std::vector<Entry>&) { return BytesLocked(id).find(needle) != std::string::npos; },
                   limit);
  }
  std::string Bytes(const std::string& id) {
    std::lock_guard lock(mu_);
    return BytesLocked(id);
  }
  int Count(const std::string& what, const std::string& name) {
    std::lock_guard lock(mu_);
    return CountIn(entries_, what, name);
  }
  // Static and lock-free so WaitFor predicates, which already hold mu_, can count over the entries
  // they are given.
  static int CountIn(const std::vector<Entry>& all, const std::string& what, const std::string& name) {
    return static_cast<int>(
        std::ranges::count_if(all, [&](const Entry& e) { return e.what == what && e.name == name; }));
  }
  // Where the first entry of that kind and name is (-1: none), and the last.
  int First(const std::string& what, const std::string& name) {
    std::lock_guard lock(mu_);
    // Positions are arrival indexes; paired with Last they check, for example, that a stream's
    // last bytes arrived before its end event.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].what == what && entries_[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }
  int Last(const std::string& what, const std::string& name) {
    std::lock_guard lock(mu_);
    // The test-then-decrement form visits size-1 down to 0 and stops before the unsigned index
    // would wrap.
    for (std::size_t i = entries_.size(); i-- > 0;) {
      if (entries_[i].what == what && entries_[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  void Add(Entry e) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(e));
    // Wakes every waiter so each re-checks its own predicate.
    cv_.notify_all();
  }
  std::string BytesLocked(const std::string& id) {
    std::string out;
    for (const Entry& e : entries_) {
      // Chunks are joined so assertions do not depend on how the service split the output.
      if (e.what == "send" && e.name == id) out += e.bytes;
    }
    return out;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
};

// Polls `cond` until it holds or `limit` passes.
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
  // Polling every 20 ms suits conditions with no notification, such as RunningTaskCount.
  auto until = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string GroupName(gid_t gid) {
  // getgrgid may return shared static storage, so the name is copied into a string at once;
  // without a group entry the numeric gid is used.
  struct group* g = ::getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

class DockerServiceTest : public ::testing::Test {
 protected:
  // Built once for the whole suite; the account comes first because the daemon's socket is given
  // the account's group, so that user can reach it over SSH.
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    sshd_ = new SshdFixture();
    dockerd_ = new DockerdFixture(DockerdFixture::Options{.socket_group = GroupName(account_->gid())});
  }
  static void TearDownTestSuite() {
    // Torn down in reverse order of creation.
    delete dockerd_;
    delete sshd_;
    delete account_;
  }

  void SetUp() override { Open(*dockerd_); }
  void TearDown() override {
    // Shutdown joins every stream and poller before their containers are removed.
    if (service_) service_->Shutdown();
    // The next test sees only its own containers.
    auto all = dockerd_->Docker({"ps", "-aq"});
    // `docker ps -aq` prints one container ID per line; reading with >> splits on any whitespace.
    std::istringstream ids(all.output);
    std::vector<std::string> rm = {"rm", "-f"};
    for (std::string id; ids >> id;) rm.push_back(id);
    // More than the two fixed arguments means at least one ID, so rm is never run with none.
    if (rm.size() > 2) dockerd_->Docker(rm);
  }

  // A service whose session kSession runs on a fresh connection to sshd
  // and whose host kHost names `daemon`'s socket.
  void Open(DockerdFixture& daemon) {
    // Open can run again within a test, so the old service is shut down and its tasks joined
    // before the connection and hooks are replaced.
    if (service_) service_->Shutdown();
    auto verifier = ssh::HostKeyVerifier::Open(tmp_.path() / "known_hosts");
    ASSERT_TRUE(verifier.has_value());
    verifier_ = std::move(*verifier);
    ssh::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = sshd_->port();
    o.user = account_->name();
    o.verifier = verifier_.get();
    // The loopback server's host key is accepted into the temporary known_hosts without prompting.
    o.accept_unknown_hosts = true;
    o.auth.kind = ssh::AuthKind::kPassword;
    o.auth.password = account_->password();
    o.timeout = 10s;
    auto c = ssh::Connection::Connect(o);
    ASSERT_TRUE(c.has_value()) << c.error().message();
    connection_ = std::move(*c);
    std::string socket = daemon.socket_path().string();
    ServiceHooks hooks;
    hooks.connections_for_session =
        [this](const std::string& id) -> core::Result<std::vector<std::shared_ptr<ssh::Connection>>> {
      // Any session but kSession fails; the service's error wraps this text.
      if (id != kSession) return core::Fail("session " + id + " not found");
      return std::vector<std::shared_ptr<ssh::Connection>>{connection_};
    };
    // The socket path comes back padded with spaces and a newline; every host but kHost gets the
    // empty string.
    hooks.socket_for_host = [socket](int64_t host) { return host == kHost ? "  " + socket + "\n" : ""; };
    // Routing events into page_ puts them in the same ordered log as the stream bytes.
    hooks.emit = [this](std::string_view name, EventData data) { page_.Emit(name, std::move(data)); };
    service_ = std::make_unique<DockerService>(std::move(hooks));
    // page_ is a member declared before service_, so it is destroyed after the service and stays
    // valid for its whole life.
    service_->SetOutlet(&page_);
  }

  // A busybox container running `script` under sh; its 12-character ID.
  static std::string RunScript(DockerdFixture& daemon, const std::string& name, const std::string& script,
                               bool tty = false) {
    // No network and a one-second stop timeout keep `docker stop` in the tests short.
    std::vector<std::string> args = {"run", "-d", "--network", "none", "--stop-timeout", "1", "--name", name};
    // A terminal container's log is not multiplexed; the log test relies on that.
    if (tty) args.push_back("-t");
    args.insert(args.end(), {DockerdFixture::kImage, "/bin/sh", "-c", script});
    auto run = daemon.Docker(args);
    if (!run.ok()) throw std::runtime_error(run.output);
    std::string id = run.output;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (auto nl = id.rfind('\n'); nl != std::string::npos) id = id.substr(nl + 1);
    return id.substr(0, 12);
  }

  // For example LogStream("svc-ticker") is "docker:log:7:svc-ticker".
  static std::string LogStream(const std::string& container) {
    return "docker:log:" + std::to_string(kHost) + ":" + container;
  }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  static DockerdFixture* dockerd_;
  TempDir tmp_;
  std::unique_ptr<ssh::HostKeyVerifier> verifier_;
  std::shared_ptr<ssh::Connection> connection_;
  Page page_;
  // Declared last so it is destroyed first, while connection_, verifier_ and page_ still exist.
  std::unique_ptr<DockerService> service_;
};
// Null until SetUpTestSuite creates them.
TestAccount* DockerServiceTest::account_ = nullptr;
SshdFixture* DockerServiceTest::sshd_ = nullptr;
DockerdFixture* DockerServiceTest::dockerd_ = nullptr;

TEST_F(DockerServiceTest, RunsContainerOperationsOnTheHostsCachedClient) {
  // Created without being started, so the first step has real work to do.
  dockerd_->RunSleeper("svc-life", /*start=*/false);
  {
    SCOPED_TRACE("availability");
    Info info = service_->CheckDockerAvailable(kHost, kSession);
    EXPECT_TRUE(info.available) << info.error;
    EXPECT_FALSE(info.server_version.empty());
    auto event = page_.WaitEvent("docker:available:7", 1s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(std::get<Info>(event->data), info);
    // The availability check does not add to the client cache.
    EXPECT_EQ(service_->CachedClientCount(), 0u) << "the check keeps no client";

    // No connection for the session: a default Info, yet the event is still emitted.
    Info none = service_->CheckDockerAvailable(8, "no-such-session");
    EXPECT_EQ(none, Info{});
    ASSERT_TRUE(page_.WaitEvent("docker:available:8", 1s).has_value());
  }

  struct Step {
    const char* name;
    core::AppResult<void> (DockerService::*op)(int64_t, const std::string&, const std::string&);
    const char* want;
  };
  const std::vector<Step> steps = {
      {"start", &DockerService::DockerStartContainer, "running"},
      {"pause", &DockerService::DockerPauseContainer, "paused"},
      {"unpause", &DockerService::DockerUnpauseContainer, "running"},
      {"stop", &DockerService::DockerStopContainer, "exited"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Calls through a member pointer; the steps run in order because each needs the state the one
    // before left.
    auto done = ((*service_).*s.op)(kHost, kSession, "svc-life");
    ASSERT_TRUE(done.has_value()) << done.error().message;
    auto list = service_->DockerListContainers(kHost, kSession, true);
    ASSERT_TRUE(list.has_value()) << list.error().message;
    auto it = std::ranges::find(*list, std::string("svc-life"), &Container::name);
    ASSERT_NE(it, list->end());
    EXPECT_EQ(it->state, s.want);
  }
  // Every operation and listing above shared one cached client for kHost.
  EXPECT_EQ(service_->CachedClientCount(), 1u);

  {
    SCOPED_TRACE("errors are plain texts");
    auto unknown = service_->DockerListContainers(9, "no-such-session", true);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().code, "");
    EXPECT_EQ(unknown.error().message, "docker: no ssh session: session no-such-session not found");
    // Shell metacharacters in an ID; the exact daemon error below shows the text reached the
    // daemon unchanged.
    const std::string hostile = "x\"; $(touch /tmp/svc-marker) '";
    auto refused = service_->DockerStartContainer(kHost, kSession, hostile);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "");
    EXPECT_EQ(refused.error().message, "Error response from daemon: No such container: " + hostile);
  }

  service_->DockerDisconnect(kHost);
  EXPECT_EQ(service_->CachedClientCount(), 0u);
  // After DockerDisconnect the next call builds a fresh client.
  EXPECT_TRUE(service_->DockerListContainers(kHost, kSession, false).has_value()) << "a new client is made";
}

// A container that prints a line a second for longer than a request's time
// limit, on stdout and stderr, is followed to its end; a second container
// that keeps printing has its stream replaced and stopped without an end.
TEST_F(DockerServiceTest, FollowsLogsToTheirEndAndStopsOthersSilently) {
  // Eighteen one-second rounds, about 18 s: odd rounds write "lineN\r\n" to stdout, even rounds
  // write "lineN\n" to stderr, and both must arrive as "lineN\n".
  std::string finite = RunScript(*dockerd_, "svc-finite",
                                 "i=0; while [ $i -lt 18 ]; do i=$((i+1)); "
                                 "if [ $((i%2)) -eq 0 ]; then echo line$i >&2; else printf 'line%s\\r\\n' $i; fi; "
                                 "sleep 1; done");
  // Keeps printing every 0.2 s, so its stream never ends by itself.
  std::string ticker = RunScript(*dockerd_, "svc-ticker", "while true; do echo tick; sleep 0.2; done");
  std::string tty = RunScript(*dockerd_, "svc-tty", "echo hello from a terminal; sleep 3600", /*tty=*/true);

  auto started = Clock::now();
  // Followed by ID while the ticker is followed by name; the stream key uses whichever was given.
  ASSERT_TRUE(service_->DockerStreamLogs(kHost, kSession, finite, "all").has_value());
  ASSERT_TRUE(service_->DockerStreamLogs(kHost, kSession, "svc-ticker", "all").has_value());
  ASSERT_TRUE(page_.WaitBytes(LogStream("svc-ticker"), "tick\n"));
  // The replaced stream's Finished already counts once when this returns, so the replacement ended
  // the old stream before returning.
  ASSERT_TRUE(service_->DockerStreamLogs(kHost, kSession, "svc-ticker", "1").has_value()) << "replaces";
  EXPECT_EQ(page_.Count("finished", LogStream("svc-ticker")), 1) << "the first stream ended before the second";

  auto eof = page_.WaitEvent(LogStream(finite) + ":eof", 60s);
  ASSERT_TRUE(eof.has_value());
  // The end came from the container finishing after about 18 s, not from a request limit.
  EXPECT_GE(Clock::now() - started, 15s);
  std::string want;
  for (int i = 1; i <= 18; ++i) want += "line" + std::to_string(i) + "\n";
  EXPECT_EQ(page_.Bytes(LogStream(finite)), want);
  // Every byte was sent before the end event went out.
  EXPECT_LT(page_.Last("send", LogStream(finite)), page_.First("event", LogStream(finite) + ":eof"));

  // A terminal container's output is not multiplexed: it ends at once.
  ASSERT_TRUE(service_->DockerStreamLogs(kHost, kSession, tty, "all").has_value());
  ASSERT_TRUE(page_.WaitEvent(LogStream(tty) + ":eof").has_value());

  // Stopping sends no end event; the ticker's second Finished comes from this stream.
  service_->DockerStopLogs(kHost, "svc-ticker");
  // Proof that the page is live after the stop: a later stream's end.
  ASSERT_TRUE(service_->DockerStreamLogs(kHost, kSession, finite, "3").has_value());
  ASSERT_TRUE(
      page_.WaitFor([&](const auto& all) { return Page::CountIn(all, "event", LogStream(finite) + ":eof") == 2; }));
  // With the ticker stopped and the other two streams ended, no task is left.
  EXPECT_TRUE(Eventually([&] { return service_->RunningTaskCount() == 0; }));
  EXPECT_EQ(page_.Count("event", LogStream("svc-ticker") + ":eof"), 0);
  EXPECT_EQ(page_.Count("finished", LogStream("svc-ticker")), 2);

  // An unknown container fails with the daemon's own text, without a prefix.
  auto missing = service_->DockerStreamLogs(kHost, kSession, "svc-none", "all");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Error response from daemon: No such container: svc-none");
}

TEST_F(DockerServiceTest, PollsStatisticsEveryTwoSecondsAtMost) {
  // A busy loop so its CPU share is above zero.
  std::string a = RunScript(*dockerd_, "svc-busy", "while true; do :; done");
  std::string b = RunScript(*dockerd_, "svc-idle", "sleep 3600");
  EXPECT_FALSE(service_->DockerGetLastStats(kHost).has_value());

  auto started = Clock::now();
  // 500 ms is raised to kMinStatsInterval, 2000 ms, so the first event comes about 2 s later; the
  // check allows 100 ms of slack.
  ASSERT_TRUE(service_->DockerStartStats(kHost, kSession, 500).has_value());
  auto first = page_.WaitEvent("docker:stats:7", 30s);
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(Clock::now() - started, 1900ms) << "the first sample comes one interval after the start";
  const auto& stats = std::get<StatsMap>(first->data);
  // Keys are the 12-character short IDs that RunScript returns.
  ASSERT_TRUE(stats.contains(a) && stats.contains(b));
  EXPECT_EQ(stats.at(a).id, a);
  EXPECT_GT(stats.at(a).mem_limit_mb, 0);
  EXPECT_GT(stats.at(a).cpu_percent, 0) << "a container spinning in a loop";
  auto last = service_->DockerGetLastStats(kHost);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->contains(a));

  // A restart leaves one poller, and a stop none.
  ASSERT_TRUE(service_->DockerStartStats(kHost, kSession, 500).has_value());
  EXPECT_TRUE(Eventually([&] { return service_->RunningTaskCount() == 1; }));
  int before = page_.Count("event", "docker:stats:7");
  // Two more events show the restarted poller is ticking.
  ASSERT_TRUE(
      page_.WaitFor([&](const auto& all) { return Page::CountIn(all, "event", "docker:stats:7") >= before + 2; }));
  service_->DockerStopStats(kHost);
  EXPECT_TRUE(Eventually([&] { return service_->RunningTaskCount() == 0; }));
  int after_stop = page_.Count("event", "docker:stats:7");
  EXPECT_TRUE(service_->DockerGetLastStats(kHost).has_value()) << "the last statistics outlive the poller";

  // No running container: no event, the last statistics stay.
  dockerd_->Docker({"stop", "-t", "0", "svc-busy", "svc-idle"});
  dockerd_->Docker({"rm", "-f", "svc-busy", "svc-idle"});
  ASSERT_TRUE(service_->DockerStartStats(kHost, kSession, 2000).has_value());
  // At a 2000 ms interval, 4500 ms spans the ticks at 2 s and 4 s.
  std::this_thread::sleep_for(4500ms);  // two ticks
  EXPECT_EQ(page_.Count("event", "docker:stats:7"), after_stop);
  EXPECT_TRUE(service_->DockerGetLastStats(kHost)->contains(a));
  // The poller was live all along: a container started now is sampled.
  std::string c = RunScript(*dockerd_, "svc-late", "sleep 3600");
  // Exactly one more event: the late container's first sample.
  ASSERT_TRUE(page_.WaitFor(
      [&](const auto& all) { return Page::CountIn(all, "event", "docker:stats:7") == after_stop + 1; }));
  EXPECT_TRUE(service_->DockerGetLastStats(kHost)->contains(c));
  // The stored statistics are replaced as a whole, not merged, so the removed container is gone.
  EXPECT_FALSE(service_->DockerGetLastStats(kHost)->contains(a));
}

TEST_F(DockerServiceTest, ExecShellsStreamTheTerminalAndReportTheirEnd) {
  RunScript(*dockerd_, "svc-exec", "sleep 3600");
  // Checks that a shell's last bytes and its stream's Finished come before its closed event, and
  // that the event comes exactly once.
  auto closed_after_output = [&](const std::string& key) {
    std::string stream = "docker:exec:" + key, closed = "docker:exec:closed:" + key;
    EXPECT_LT(page_.Last("send", stream), page_.First("event", closed));
    EXPECT_LT(page_.Last("finished", stream), page_.First("event", closed));
    EXPECT_EQ(page_.Count("event", closed), 1);
  };
  {
    SCOPED_TRACE("no bash in busybox");
    // Busybox has no bash, so the exec fails and the error text naming bash comes through the
    // terminal stream.
    auto key = service_->DockerExecShell(kHost, kSession, "svc-exec", "bash", 80, 24, "tab-bash");
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(*key, "tab-bash");
    auto closed = page_.WaitEvent("docker:exec:closed:tab-bash");
    ASSERT_TRUE(closed.has_value());
    EXPECT_NE(std::get<int>(closed->data), 0);
    EXPECT_THAT(page_.Bytes("docker:exec:tab-bash"), HasSubstr("bash"));
    closed_after_output("tab-bash");
  }
  {
    SCOPED_TRACE("sh, resized, exit 7");
    // Runs of spaces are dropped by ShellCommand, giving the two words "/bin/busybox" and "sh".
    auto key = service_->DockerExecShell(kHost, kSession, "svc-exec", "/bin/busybox   sh", 80, 24, "tab-sh");
    ASSERT_TRUE(key.has_value()) << key.error().message;
    // "\r" is Enter on the terminal; `stty size` prints "rows cols", so the opening 80 × 24 shows
    // as "24 80".
    ASSERT_TRUE(service_->DockerExecWrite("tab-sh", "stty size\r").has_value());
    EXPECT_TRUE(page_.WaitBytes("docker:exec:tab-sh", "24 80"));
    // Sizes sent in a burst end at the last one; the resize goes out in the
    // background, so ask until the terminal has it.
    for (int cols : {100, 120, 132}) {
      ASSERT_TRUE(service_->DockerExecResize(kHost, kSession, "tab-sh", cols, 40).has_value());
    }
    bool resized = false;
    // Up to 20 tries of 500 ms each, about 10 s, for the background resize to reach the terminal.
    for (int i = 0; i < 20 && !resized; ++i) {
      ASSERT_TRUE(service_->DockerExecWrite("tab-sh", "stty size\r").has_value());
      resized = page_.WaitBytes("docker:exec:tab-sh", "40 132", 500ms);
    }
    EXPECT_TRUE(resized);
    ASSERT_TRUE(service_->DockerExecWrite("tab-sh", "exit 7\r").has_value());
    auto closed = page_.WaitEvent("docker:exec:closed:tab-sh");
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(std::get<int>(closed->data), 7);
    closed_after_output("tab-sh");
    // Once closed, the key is gone from the registry.
    auto gone = service_->DockerExecWrite("tab-sh", "x");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "exec session not found: tab-sh");
  }
  {
    SCOPED_TRACE("the command line is data");
    // With no stream ID the key is the daemon's 64-character exec ID; the line splits into echo,
    // "$(id)", "'q\"" and "`x`", and echo rejoining them unchanged shows nothing was expanded.
    auto key = service_->DockerExecShell(kHost, kSession, "svc-exec", "echo $(id) 'q\" `x`", 80, 24, "");
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(key->size(), 64u) << "the daemon's exec ID";
    auto closed = page_.WaitEvent("docker:exec:closed:" + *key);
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(std::get<int>(closed->data), 0);
    EXPECT_THAT(page_.Bytes("docker:exec:" + *key), HasSubstr("$(id) 'q\" `x`"));
  }
  {
    SCOPED_TRACE("stopped by the page");
    auto key = service_->DockerExecShell(kHost, kSession, "svc-exec", "sh", 80, 24, "tab-stop");
    ASSERT_TRUE(key.has_value()) << key.error().message;
    // A shell stopped by the page reports -1 as its exit code.
    service_->DockerExecStop("tab-stop");
    auto closed = page_.WaitEvent("docker:exec:closed:tab-stop");
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(std::get<int>(closed->data), -1);
    // A second stop and an unknown key add no closed event.
    service_->DockerExecStop("tab-stop");  // unknown now: nothing
    service_->DockerExecStop("never-was");
    EXPECT_EQ(page_.Count("event", "docker:exec:closed:tab-stop"), 1);
  }
  {
    SCOPED_TRACE("refused before the daemon is asked");
    struct Case {
      std::string shell, stream, container, want;
    };
    // 65 characters is over the 64 limit; "_" and spaces are not letters, digits or "-"; 257 bytes
    // is over kMaxShellCommand; newline and DEL 0x7f count as control characters; blanks alone
    // leave no word; a bad container fails at the daemon with an "exec create: " prefix.
    const std::vector<Case> cases = {
        {"sh", std::string(65, 'a'), "svc-exec", "invalid stream id"},
        {"sh", "tab_1", "svc-exec", "invalid stream id"},
        {"sh", "tab 1", "svc-exec", "invalid stream id"},
        {std::string(257, 'a'), "t", "svc-exec", "shell command too long"},
        {"sh\n", "t", "svc-exec", "shell command contains control characters"},
        {"sh\x7f", "t", "svc-exec", "shell command contains control characters"},
        {" \t ", "t", "svc-exec", "no shell given"},
        {"sh", "t", "svc-\"$(id)'", "exec create: Error response from daemon: No such container: svc-\"$(id)'"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.want);
      auto key = service_->DockerExecShell(kHost, kSession, c.container, c.shell, 80, 24, c.stream);
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error().code, "");
      EXPECT_EQ(key.error().message, c.want);
    }
    // 64 characters is the longest key accepted; it is stopped so no shell is left running.
    EXPECT_TRUE(service_->DockerExecShell(kHost, kSession, "svc-exec", "sh", 80, 24, std::string(64, 'a')));
    service_->DockerExecStop(std::string(64, 'a'));
  }
}

// The daemon dies while a log is followed and a shell runs: both end with
// their end events, and the next call fails with a clear error.
TEST_F(DockerServiceTest, ADaemonKilledMidStreamEndsEveryStream) {
  // A daemon of this test's own, so killing it leaves the suite's shared daemon intact; Open
  // points kHost at its socket.
  DockerdFixture daemon(DockerdFixture::Options{.socket_group = GroupName(account_->gid())});
  Open(daemon);
  RunScript(daemon, "svc-doomed", "while true; do echo tick; sleep 0.2; done");
  ASSERT_TRUE(service_->DockerStreamLogs(kHost, kSession, "svc-doomed", "all").has_value());
  auto key = service_->DockerExecShell(kHost, kSession, "svc-doomed", "sh", 80, 24, "doomed");
  ASSERT_TRUE(key.has_value()) << key.error().message;
  ASSERT_TRUE(page_.WaitBytes(LogStream("svc-doomed"), "tick\n"));

  daemon.Kill();
  EXPECT_TRUE(page_.WaitEvent(LogStream("svc-doomed") + ":eof").has_value());
  auto closed = page_.WaitEvent("docker:exec:closed:doomed");
  ASSERT_TRUE(closed.has_value());
  // A shell cut off by the dead daemon has no known exit code.
  EXPECT_EQ(std::get<int>(closed->data), -1);

  // Run on another thread with a 30 s bound so a hung call fails the test instead of blocking it.
  auto list = std::async(std::launch::async, [&] { return service_->DockerListContainers(kHost, kSession, true); });
  ASSERT_EQ(list.wait_for(30s), std::future_status::ready);
  auto got = list.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message, HasSubstr("docker list: "));
  // TearDown calls Shutdown again, which the service allows.
  service_->Shutdown();
  EXPECT_EQ(service_->RunningTaskCount(), 0u);
}

TEST(ShellCommandTest, SplitsOnSpacesAndTabs) {
  EXPECT_EQ(ShellCommand("/bin/busybox sh"), (std::vector<std::string>{"/bin/busybox", "sh"}));
  // Leading, trailing and repeated spaces and tabs yield no empty words.
  EXPECT_EQ(ShellCommand("\t bash  -l\t"), (std::vector<std::string>{"bash", "-l"}));
  // Exactly kMaxShellCommand bytes is accepted; 257 is refused in the exec test.
  EXPECT_TRUE(ShellCommand(std::string(256, 'a')).has_value());
}

}  // namespace
}  // namespace korvane::docker
