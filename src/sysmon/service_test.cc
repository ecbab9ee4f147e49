// The monitor against a real OpenSSH server on loopback: deployment of a
// stand-in agent (a shell script answering --version and printing
// readings), polling, stale runs, stop and restart. The test account's
// home is on this machine, so what the server did is checked on the disk.
#include "sysmon/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "sftp/client.h"
#include "ssh/host_key_verifier.h"
#include "sysmon/deploy.h"
#include "sysmon/platform.h"
#include "testing/temp_dir.h"

namespace korvane::sysmon {
namespace {

namespace fs = std::filesystem;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The only host id the fixture's host_facts accepts; Events filters status and update events by
// it, so events of other ids, such as host 7 in StartFailuresSayWhat, are left out of States and
// Updates.
constexpr int64_t kHost = 42;

// A stand-in agent: answers --version, and otherwise runs `body`.
std::string Script(std::string_view body) {
  // The version flags print 1.0.3, the version Agent() reports for every build, and exit; any
  // other first argument, or none, falls through to body, which is how a poll runs it.
  return "#!/bin/sh\ncase \"$1\" in --version|-version) echo 1.0.3; exit 0;; esac\n" + std::string(body) + "\n";
}

// Prints a reading whose counters grow at fixed rates per second of its
// own timestamp: reads 1000/s, writes 2000/s, received 3000/s, sent 4000/s.
std::string GoodAgent(std::string_view tag = "a") {
  // The tag goes only into a shell comment, so two tags give scripts that behave alike but differ
  // in bytes and hash, and a start sees another build. Each counter is its rate times the
  // reading's timestamp: readings at t=100 and t=101 give reads of 100000 and 101000, which is
  // 1000 bytes/s. The first reading has no earlier one, so its rates are 0.
  return Script(
      "# build " + std::string(tag) +
      "\nt=$(date +%s)\n"
      "printf '{\"version\":\"1.0.3\",\"os\":\"linux\",\"arch\":\"amd64\",\"cpu_usage_percent\":12.5,"
      "\"memory\":{\"total_bytes\":1000,\"used_bytes\":400,\"free_bytes\":600,\"percent\":40},"
      "\"disks\":[{\"device\":\"/dev/sda1\",\"mount\":\"/\",\"fstype\":\"ext4\",\"total_bytes\":100,"
      "\"used_bytes\":50,\"free_bytes\":50,\"used_pct\":50,\"read_bytes\":%d,\"write_bytes\":%d}],"
      "\"network\":[{\"interface\":\"eth0\",\"type\":\"Ethernet\",\"bytes_recv\":%d,\"bytes_sent\":%d}],"
      "\"reset\":false,\"timestamp\":%d}\\n' $((t*1000)) $((t*2000)) $((t*3000)) $((t*4000)) $t");
}

struct Event {
  std::string name;
  Json value;
};

// Collects the service's events; waits for them with a bound.
class Events {
 public:
  // Wakes every WaitFor so it re-checks its condition.
  void Add(std::string_view name, Json value) {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), std::move(value)});
    cv_.notify_all();
  }
  // The states of the status events so far.
  std::vector<std::string> States() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.name == "monitor:status:" + std::to_string(kHost)) out.push_back(e.value["state"].get<std::string>());
    }
    return out;
  }
  std::vector<Json> Updates() {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& e : events_) {
      if (e.name == "monitor:update:" + std::to_string(kHost)) out.push_back(e.value);
    }
    return out;
  }
  std::vector<Event> All() {
    std::lock_guard lock(mu_);
    return {events_.begin(), events_.end()};
  }
  // done runs with mu_ released because it usually calls States or Updates, which lock the same
  // non-recursive mutex. Each Add wakes the wait to re-check; at the limit done is asked once
  // more, so an event that came as time ran out still counts.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu_);
    for (;;) {
      lock.unlock();
      bool ok = done();
      lock.lock();
      if (ok) return true;
      if (cv_.wait_until(lock, until) == std::cv_status::timeout) {
        lock.unlock();
        return done();
      }
    }
  }
  // Lets a loop of cases see only its own events.
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;
};

// The whole file as bytes; a file that cannot be opened reads as an empty string.
std::string ReadLocal(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Processes of `uid` whose command line is exactly `argv` (NUL-separated).
int CountProcesses(uid_t uid, std::string_view argv) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st{};
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    std::string cmdline = ReadLocal(entry.path() / "cmdline");
    if (cmdline == argv) ++n;
  }
  return n;
}

class MonitorServiceTest : public ::testing::Test {
 protected:
  // One account and one server for the whole suite; they are deleted in reverse order of creation.
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    sshd_ = new SshdFixture();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete account_;
  }

  void SetUp() override {
    auto verifier = ssh::HostKeyVerifier::Open(tmp_ / "known_hosts");
    ASSERT_TRUE(verifier.has_value());
    verifier_ = std::move(*verifier);
    ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(ssh::KnownHostKey("127.0.0.1", sshd_->port()),
                                                     sshd_->host_key_fingerprints()[0]));
    // Each test starts without ~/.korvane and with GoodAgent as the build on offer.
    fs::remove_all(account_->home() / ".korvane");
    SetAgent(GoodAgent());
  }

  void TearDown() override {
    // The service goes first: its destructor stops and joins every poller before the agent
    // directory is removed.
    service_.reset();
    fs::remove_all(account_->home() / ".korvane");
  }

  std::shared_ptr<ssh::Connection> Connect(const TestAccount& account) {
    ssh::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = sshd_->port();
    o.user = account.name();
    o.verifier = verifier_.get();
    o.auth.kind = ssh::AuthKind::kPassword;
    o.auth.password = account.password();
    o.timeout = 10s;
    auto c = ssh::Connection::Connect(o);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
    // On failure the test records a non-fatal failure with the message and gets a null connection.
    return c ? *c : nullptr;
  }

  void SetAgent(std::string script) {
    std::lock_guard lock(agent_mu_);
    // A new string rather than an edit: spans handed out earlier point into the old string, which
    // kept_ holds.
    agent_bytes_ = std::make_shared<std::string>(std::move(script));
  }
  std::optional<AgentBinary> Agent(std::string_view key) {
    std::lock_guard lock(agent_mu_);
    // Records each platform key asked for, such as "linux/amd64", for tests to compare.
    asked_.emplace_back(key);
    kept_.push_back(agent_bytes_);  // the span must outlive the deployment
    const auto& b = *agent_bytes_;
    return AgentBinary{std::string(key),
                       {reinterpret_cast<const unsigned char*>(b.data()), b.size()},
                       Sha256Hex(b),
                       "1.0.3"};
  }

  // A service on a fresh connection of `account`.
  MonitorService& Make(const TestAccount& account, MonitorOptions options = {}, HostFacts facts = {"linux", "x86_64"}) {
    connection_ = Connect(account);
    MonitorHooks hooks;
    hooks.connections_for_session = [this](const std::string& id)
        -> core::Result<std::vector<std::shared_ptr<ssh::Connection>>> {
      // Only session "s1" resolves, to the single current connection; the failure text here
      // reaches the start's error.
      if (id != "s1") return core::Fail("no such session");
      return std::vector<std::shared_ptr<ssh::Connection>>{connection_};
    };
    hooks.host_facts = [facts](int64_t id) -> core::Result<HostFacts> {
      // The facts are copied into the hook; any host other than kHost fails as "no such host".
      if (id != kHost) return core::Fail("no such host");
      return facts;
    };
    hooks.emit = [this](std::string_view name, Json value) { events_.Add(name, std::move(value)); };
    hooks.find_agent = [this](std::string_view key) { return Agent(key); };
    // The interval is 1500 ms unless the caller set one, so two updates arrive well within
    // WaitFor's 20 s.
    if (options.interval_override.count() == 0) options.interval_override = 1500ms;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(line);
    };
    // Assigning destroys any previous service and stops its pollers; those pollers hold the
    // earlier connection through their own shared_ptr.
    service_ = std::make_unique<MonitorService>(std::move(hooks), std::move(options));
    return *service_;
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }

  // The default install path on this machine, since the account's home is local.
  fs::path AgentFile() const { return account_->home() / ".korvane" / "agent"; }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  TempDir tmp_;
  std::unique_ptr<ssh::HostKeyVerifier> verifier_;
  std::shared_ptr<ssh::Connection> connection_;
  Events events_;
  std::mutex agent_mu_;
  std::shared_ptr<std::string> agent_bytes_;
  std::vector<std::shared_ptr<std::string>> kept_;
  std::vector<std::string> asked_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
  std::unique_ptr<MonitorService> service_;
};
TestAccount* MonitorServiceTest::account_ = nullptr;
SshdFixture* MonitorServiceTest::sshd_ = nullptr;

TEST_F(MonitorServiceTest, DeploysOnceAndReadingsArriveWithRatesFromTheSecond) {
  auto& m = Make(*account_);
  ASSERT_TRUE(m.MonitorStart(kHost, "s1"));
  EXPECT_TRUE(m.MonitorIsActive(kHost));
  EXPECT_THAT(asked_, ElementsAre("linux/amd64"));  // from the scan, without uname
  auto deployed = m.LastDeploy(kHost);
  ASSERT_TRUE(deployed);
  EXPECT_TRUE(deployed->uploaded);
  EXPECT_EQ(deployed->installed_path, AgentFile().string());

  struct stat st{};
  ASSERT_EQ(::lstat(AgentFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Owner-only mode and owned by the account.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, account_->uid());
  EXPECT_EQ(ReadLocal(AgentFile()), *agent_bytes_);
  // No leftovers of the rename path.
  for (const auto& e : fs::directory_iterator(AgentFile().parent_path())) {
    EXPECT_EQ(e.path().filename(), "agent");
  }

  // Two updates are needed because a rate comes from the difference of two readings.
  ASSERT_TRUE(events_.WaitFor([&] { return events_.Updates().size() >= 2; }));
  auto updates = events_.Updates();
  const Json& first = updates[0];
  EXPECT_EQ(first["hostId"], kHost);
  EXPECT_EQ(first["version"], "1.0.3");
  EXPECT_EQ(first["memory"]["free_bytes"], 600);
  EXPECT_EQ(first["disks"][0]["readBytesS"], 0.0);
  EXPECT_EQ(first["network"][0]["sentBytesS"], 0.0);
  const Json& second = updates[1];
  // Equal timestamps would leave no span to divide by, so the test stops here rather than check
  // rates.
  ASSERT_GT(second["timestamp"].get<int64_t>(), first["timestamp"].get<int64_t>());
  // Each counter grew by exactly its rate per second of timestamp, so every rate is exact whatever
  // the span.
  EXPECT_EQ(second["disks"][0]["readBytesS"], 1000.0);
  EXPECT_EQ(second["disks"][0]["writeBytesS"], 2000.0);
  EXPECT_EQ(second["network"][0]["recvBytesS"], 3000.0);
  EXPECT_EQ(second["network"][0]["sentBytesS"], 4000.0);

  // A second start finds the same build and uploads nothing.
  ASSERT_TRUE(m.MonitorStart(kHost, "s1"));
  deployed = m.LastDeploy(kHost);
  ASSERT_TRUE(deployed);
  EXPECT_FALSE(deployed->uploaded);
  struct stat again{};
  ASSERT_EQ(::lstat(AgentFile().c_str(), &again), 0);
  // The same inode and modification time show the installed file was neither replaced nor
  // rewritten.
  EXPECT_EQ(again.st_ino, st.st_ino);
  EXPECT_EQ(again.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(again.st_mtim.tv_sec, st.st_mtim.tv_sec);
}

TEST_F(MonitorServiceTest, AnotherBuildIsReplacedThroughTheRenamePath) {
  SetAgent(GoodAgent("old"));
  auto& m = Make(*account_);
  ASSERT_TRUE(m.MonitorStart(kHost, "s1"));
  struct stat old{};
  ASSERT_EQ(::lstat(AgentFile().c_str(), &old), 0);
  m.MonitorStop(kHost);

  SetAgent(GoodAgent("new"));
  ASSERT_TRUE(m.MonitorStart(kHost, "s1"));
  auto deployed = m.LastDeploy(kHost);
  ASSERT_TRUE(deployed);
  // The new tag changes the bytes, so the installed build no longer matches and is uploaded again.
  EXPECT_TRUE(deployed->uploaded);
  EXPECT_EQ(ReadLocal(AgentFile()), GoodAgent("new"));
  struct stat fresh{};
  ASSERT_EQ(::lstat(AgentFile().c_str(), &fresh), 0);
  EXPECT_NE(fresh.st_ino, old.st_ino);  // a new file renamed in, not rewritten in place
}

// The agent is moved over the old one in one step: OpenSSH's server refuses
// a plain rename onto an existing name, so without posix-rename there would
// be a moment with no agent at all.
TEST_F(MonitorServiceTest, TheServerRenamesOverAnExistingFileInOneStep) {
  auto connection = Connect(*account_);
  ASSERT_TRUE(connection);
  auto client = sftp::Client::Start(*connection);
  ASSERT_TRUE(client) << client.error().message();
  ASSERT_TRUE((*client)->offers_posix_rename());
  fs::path dir = account_->home() / ".korvane";
  fs::create_directories(dir);
  // The directory and the files are handed to the account, since the server acts as that account
  // when renaming.
  ASSERT_EQ(::chown(dir.c_str(), account_->uid(), account_->gid()), 0);
  for (auto [name, text] : {std::pair{"a", "first"}, std::pair{"b", "second"}}) {
    std::ofstream(dir / name) << text;
    ASSERT_EQ(::chown((dir / name).c_str(), account_->uid(), account_->gid()), 0);
  }
  std::string a = (dir / "a").string(), b = (dir / "b").string();
  EXPECT_FALSE((*client)->Rename(a, b));  // the plain rename refuses
  auto moved = (*client)->PosixRename(a, b);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(ReadLocal(dir / "b"), "first");
  (*client)->Close();
}

// Four planted states at the agent path. Each must end as a regular file of the account holding
// the current build, with the marker absent and evil.sh unchanged. The planted script touches the
// marker when run, so the marker tells whether the service ever executed it.
TEST_F(MonitorServiceTest, AFileThatIsNotSafelyOursIsReplacedNotRun) {
  // Each is planted at the agent's path; running any of them would leave
  // the marker.
  fs::path marker = account_->home() / "marker";
  fs::path evil = account_->home() / "evil.sh";
  std::string evil_script = "#!/bin/sh\ntouch " + marker.string() + "\necho 1.0.3\n";
  std::ofstream(evil) << evil_script;
  fs::permissions(evil, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  auto korvane_dir = AgentFile().parent_path();
  // lchown changes the link itself, not its target.
  auto own = [&](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), account_->uid(), account_->gid()), 0); };
  const Case cases[] = {
      {"a symbolic link to a script",
       [&] {
         fs::create_directories(korvane_dir);
         own(korvane_dir);
         fs::create_symlink(evil, AgentFile());
         ASSERT_EQ(::lchown(AgentFile().c_str(), account_->uid(), account_->gid()), 0);
       }},
      {"a link to the right build elsewhere",
       [&] {
         fs::create_directories(korvane_dir);
         own(korvane_dir);
         fs::path copy = account_->home() / "copy";
         std::ofstream(copy) << *agent_bytes_;
         // Correct bytes and owner-only mode, yet reached through a link; it is still replaced, as
         // deployed->uploaded shows below.
         fs::permissions(copy, fs::perms::owner_all);
         own(copy);
         fs::create_symlink(copy, AgentFile());
       }},
      {"a file of another user",
       [&] {
         fs::create_directories(korvane_dir);
         own(korvane_dir);
         // Not chowned, so this file keeps the test process's owner rather than the account.
         std::ofstream(AgentFile()) << evil_script;
         fs::permissions(AgentFile(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                          fs::perms::group_read | fs::perms::others_read);
       }},
      {"a world-writable file of the user",
       [&] {
         fs::create_directories(korvane_dir);
         own(korvane_dir);
         std::ofstream(AgentFile()) << evil_script;
         // Owned by the account but writable by all.
         fs::permissions(AgentFile(), fs::perms::all);
         own(AgentFile());
       }},
  };
  auto& m = Make(*account_);
  for (const auto& c : cases) {
    // Each case starts from its own plant alone, with no marker.
    fs::remove_all(korvane_dir);
    fs::remove(marker);
    c.plant();
    // Counted before the start, so the wait below needs an update from this case.
    size_t updates = events_.Updates().size();
    ASSERT_TRUE(m.MonitorStart(kHost, "s1")) << c.name;
    // The first poll's agent has run and ended before the next case plants
    // its file at the same path (a poll cut short by the stop could still be
    // starting on the host, and would run what is planted next).
    ASSERT_TRUE(events_.WaitFor([&] { return events_.Updates().size() > updates; })) << c.name;
    m.MonitorStop(kHost);
    EXPECT_FALSE(fs::exists(marker)) << c.name << ": the planted file was run";
    struct stat st{};
    // lstat, not stat: the path itself must now be a regular file, not a link to one.
    ASSERT_EQ(::lstat(AgentFile().c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_uid, account_->uid()) << c.name;
    EXPECT_EQ(ReadLocal(AgentFile()), *agent_bytes_) << c.name;
    // The link's target kept its text, so nothing was written through the link.
    EXPECT_EQ(ReadLocal(evil), evil_script) << c.name << ": the link's target was written";
    auto deployed = m.LastDeploy(kHost);
    ASSERT_TRUE(deployed) << c.name;
    EXPECT_TRUE(deployed->uploaded) << c.name;
  }
}

// With the home at 0555 the account cannot create ~/.korvane, so deployment moves to
// /var/tmp/korvane_agent and the first log line says why.
TEST_F(MonitorServiceTest, AnUnwritableHomeFallsBackToVarTmp) {
  TestAccount locked;
  // Removed first, so this start must upload there.
  fs::remove("/var/tmp/korvane_agent");
  ASSERT_EQ(::chmod(locked.home().c_str(), 0555), 0);
  auto& m = Make(locked);
  auto started = m.MonitorStart(kHost, "s1");
  ASSERT_TRUE(started) << started.error().message;
  auto deployed = m.LastDeploy(kHost);
  ASSERT_TRUE(deployed);
  EXPECT_EQ(deployed->installed_path, "/var/tmp/korvane_agent");
  EXPECT_TRUE(deployed->uploaded);
  auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_THAT(log[0], HasSubstr("agent deploy: ~/.korvane/agent not usable ("));
  EXPECT_THAT(log[0], HasSubstr("installed at /var/tmp/korvane_agent instead"));
  ASSERT_TRUE(events_.WaitFor([&] { return !events_.Updates().empty(); }));
  m.MonitorStop(kHost);
  struct stat st{};
  ASSERT_EQ(::lstat("/var/tmp/korvane_agent", &st), 0);
  // Installed as the locked account, not as the test process.
  EXPECT_EQ(st.st_uid, locked.uid());
  fs::remove("/var/tmp/korvane_agent");
  // Permissions are restored and the service and connection dropped while the account still
  // exists; locked is destroyed only at the end of the test.
  ASSERT_EQ(::chmod(locked.home().c_str(), 0755), 0);
  service_.reset();
  connection_.reset();
}

// Both listed locations fail: the home is not writable and /proc takes no new files. The error
// names each one as a bullet with no trailing newline. The states are the stop that begins a
// start, then deploying, then error, and no poller is registered.
TEST_F(MonitorServiceTest, NoUsableLocationIsAnErrorNamingEachOne) {
  MonitorOptions o;
  o.locations = {"~/.korvane/agent", "/proc/korvane_agent"};
  TestAccount locked;
  ASSERT_EQ(::chmod(locked.home().c_str(), 0555), 0);
  auto& m = Make(locked, o);
  auto started = m.MonitorStart(kHost, "s1");
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().message, HasSubstr("agent deployment failed — no usable path found:\n  • ~/.korvane/agent: "));
  EXPECT_THAT(started.error().message, HasSubstr("\n  • /proc/korvane_agent: "));
  EXPECT_FALSE(started.error().message.ends_with("\n"));
  EXPECT_FALSE(m.MonitorIsActive(kHost));
  EXPECT_THAT(events_.States(), ElementsAre("stopped", "deploying", "error"));
  ASSERT_EQ(::chmod(locked.home().c_str(), 0755), 0);
  service_.reset();
  connection_.reset();
}

// The script execs sleep, so the process on the host is "sleep 37" itself. A 1 s limit ends the
// run by timeout and TERM, and a 60 s interval leaves one poll in the test's window.
TEST_F(MonitorServiceTest, AStuckAgentIsStaleAndItsProcessIsEnded) {
  SetAgent(Script("exec sleep 37"));
  MonitorOptions o;
  o.exec_limit = 1s;
  o.interval_override = 60s;  // one poll
  auto& m = Make(*account_, o);
  ASSERT_TRUE(m.MonitorStart(kHost, "s1"));
  ASSERT_TRUE(events_.WaitFor([&] {
    auto s = events_.States();
    return std::ranges::find(s, "stale") != s.end();
  }));
  // The run was sent TERM at its limit.
  std::string argv = std::string("sleep") + '\0' + "37" + '\0';
  auto until = std::chrono::steady_clock::now() + 5s;
  // The process may take a moment to end after TERM, so it gets up to 5 s, checked every 50 ms.
  while (CountProcesses(account_->uid(), argv) > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(CountProcesses(account_->uid(), argv), 0);
  auto all = events_.All();
  auto stale = std::ranges::find_if(all, [](const Event& e) { return e.value.value("state", "") == "stale"; });
  ASSERT_NE(stale, all.end());
  // The page sees kStaleMessage, not the timeout reason, which goes only to the log.
  EXPECT_EQ(stale->value["message"], "poll produced no output");
  EXPECT_TRUE(m.MonitorIsActive(kHost));  // polling goes on
}

// Each body fails a poll somewhere in RunRemote, in PollOnce's empty-output check or in
// ParseSnapshot, and none may produce an update; "nothing" and "white space only" take the
// empty-output path.
TEST_F(MonitorServiceTest, HostileOutputIsStaleWithoutAnUpdate) {
  struct Case {
    std::string name;
    std::string body;
  };
  const Case cases[] = {
      {"100 MB of output", "exec head -c 100000000 /dev/zero"},
      {"broken JSON", "echo '{\"version\": \"1.0.3\", \"os\":'"},
      {"a reading of the wrong shape", "echo '{\"version\":1}'"},
      {"nothing", "exit 0"},
      {"white space only", "printf '  \\n\\n'"},
      {"a failed run", "echo 'agent: collection failed: cpu: boom' >&2; exit 1"},
      {"deep nesting", "head -c 200000 /dev/zero | tr '\\0' '['"},
  };
  for (const auto& c : cases) {
    // Fresh events and a fresh service for each case, so neither events nor a poller's state carry
    // over.
    events_.Clear();
    SetAgent(Script(c.body));
    auto& m = Make(*account_);
    ASSERT_TRUE(m.MonitorStart(kHost, "s1")) << c.name;
    EXPECT_TRUE(events_.WaitFor([&] {
      auto s = events_.States();
      return std::ranges::find(s, "stale") != s.end();
    })) << c.name;
    // After the stop no poll can emit, so the check that follows is final.
    m.MonitorStop(kHost);
    EXPECT_TRUE(events_.Updates().empty()) << c.name;
  }
}

// Every MonitorStart begins with a stop, so "stopped" comes before each "deploying", even the
// first, with nothing to stop.
TEST_F(MonitorServiceTest, StopEndsThePollerAndStartTwiceRestartsIt) {
  auto& m = Make(*account_);
  ASSERT_TRUE(m.MonitorStart(kHost, "s1"));
  ASSERT_TRUE(m.MonitorStart(kHost, "s1"));
  EXPECT_THAT(events_.States(), ElementsAre("stopped", "deploying", "polling", "stopped", "deploying", "polling"));
  ASSERT_TRUE(events_.WaitFor([&] { return !events_.Updates().empty(); }));

  m.MonitorStop(kHost);  // returns once the loop has ended
  EXPECT_FALSE(m.MonitorIsActive(kHost));
  EXPECT_EQ(events_.States().back(), "stopped");
  auto count = events_.Updates().size();
  std::this_thread::sleep_for(2s);  // more than an interval: nothing more comes
  EXPECT_EQ(events_.Updates().size(), count);

  m.MonitorStop(kHost);  // without a poller: still "stopped"
  EXPECT_EQ(events_.States().back(), "stopped");

  // Shut-down stops what runs; later starts fail.
  ASSERT_TRUE(m.MonitorStart(kHost, "s1"));
  // StopAll sets closed_, so the start after it fails.
  m.StopAll();
  EXPECT_FALSE(m.MonitorIsActive(kHost));
  EXPECT_FALSE(m.MonitorStart(kHost, "s1"));
}

// A missing session fails before "deploying"; the error keeps the hook's own text after the
// service's and carries no code.
TEST_F(MonitorServiceTest, StartFailuresSayWhat) {
  auto& m = Make(*account_);
  auto no_session = m.MonitorStart(kHost, "nope");
  ASSERT_FALSE(no_session);
  EXPECT_THAT(no_session.error().message, HasSubstr("monitor: no SSH client for session nope: no such session"));
  EXPECT_TRUE(no_session.error().code.empty());

  events_.Clear();
  auto no_host = m.MonitorStart(7, "s1");
  ASSERT_FALSE(no_host);
  EXPECT_THAT(no_host.error().message, HasSubstr("monitor: host 7 not found: no such host"));
  auto all = events_.All();
  // After Clear come "stopped", "deploying", then "error" for host 7, read through All because
  // States counts only kHost.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].value["state"], "deploying");
  EXPECT_EQ(all[2].value["state"], "error");
}

// Empty facts leave the scan's platform unknown, so the service asks the host. The host is this
// machine, so the local uname gives the expected key, with aarch64 mapped to arm64 and anything
// else to amd64.
TEST_F(MonitorServiceTest, AnUnknownPlatformIsAskedOfTheHost) {
  auto& m = Make(*account_, {}, HostFacts{"", "", 0});
  ASSERT_TRUE(m.MonitorStart(kHost, "s1"));
  struct utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  std::string machine = u.machine;
  std::string want = std::string("linux/") + (machine == "aarch64" ? "arm64" : "amd64");
  EXPECT_THAT(asked_, ElementsAre(want));
  EXPECT_EQ(DetectRemotePlatform(*connection_), PlatformFromUname(std::string("Linux ") + machine));
}

}  // namespace
}  // namespace korvane::sysmon

namespace korvane::sysmon {
namespace {

// Process CPU time (user + system) so far, in clock ticks.
long CpuTicks() {
  // The command name in parentheses may hold spaces or ')', so parsing starts after the last ')';
  // the +2 skips it and the following space.
  std::string stat = ReadLocal("/proc/self/stat");
  auto close = stat.rfind(')');
  std::istringstream in(stat.substr(close + 2));
  // fields[0] is field 3, so fields 14 and 15 are at indexes 11 and 12.
  std::string field;
  std::vector<std::string> fields;
  while (in >> field) fields.push_back(field);
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  return std::stol(fields[11]) + std::stol(fields[12]);
}

// A measurement, not a check: run by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*CpuPerPolledHost*'.
// MONITOR_BENCH_HOSTS, MONITOR_BENCH_SECONDS and MONITOR_BENCH_INTERVAL_MS
// change its size (20 hosts, 120 s, 15000 ms).
TEST_F(MonitorServiceTest, DISABLED_CpuPerPolledHost) {
  // An unset variable takes the fallback; a set value that is not a number makes std::stol throw.
  auto env = [](const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v ? std::stol(v) : fallback;
  };
  const long hosts = env("MONITOR_BENCH_HOSTS", 20);
  const long seconds = env("MONITOR_BENCH_SECONDS", 120);
  const auto interval = std::chrono::milliseconds(env("MONITOR_BENCH_INTERVAL_MS", 15000));
  std::vector<std::shared_ptr<ssh::Connection>> connections;
  // One connection per host. A host's session id is its index in decimal, turned back by stoul,
  // and at() throws for an id out of range.
  for (long i = 0; i < hosts; ++i) connections.push_back(Connect(*account_));
  MonitorHooks hooks;
  hooks.connections_for_session = [&](const std::string& id)
      -> core::Result<std::vector<std::shared_ptr<ssh::Connection>>> {
    return std::vector<std::shared_ptr<ssh::Connection>>{connections.at(std::stoul(id))};
  };
  // Every host is linux/amd64, so all get the same build.
  hooks.host_facts = [](int64_t) -> core::Result<HostFacts> { return HostFacts{"linux", "amd64"}; };
  std::atomic<int> updates{0};
  hooks.emit = [&](std::string_view name, Json) {
    // Atomic because poller threads emit concurrently.
    if (name.starts_with("monitor:update:")) ++updates;
  };
  hooks.find_agent = [this](std::string_view key) { return Agent(key); };
  MonitorOptions o;
  o.interval_override = interval;
  MonitorService m(std::move(hooks), o);
  // The starts (one upload, then checks of the installed file) are not
  // counted: the measurement is of the polling.
  for (long i = 0; i < hosts; ++i) ASSERT_TRUE(m.MonitorStart(i, std::to_string(i)));
  // Clock ticks per second, to turn the tick difference into seconds.
  const long ticks_per_s = ::sysconf(_SC_CLK_TCK);
  const long before = CpuTicks();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long after = CpuTicks();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  m.StopAll();
  const double cpu_s = static_cast<double>(after - before) / static_cast<double>(ticks_per_s);
  // Per host per minute: 0.6 s of CPU over 20 hosts and 120 s of wall time gives 600 ms / 20 / 2 =
  // 15 ms.
  std::printf("monitor bench: %ld hosts, interval %lld ms, %.1f s wall, %d updates, %.3f s CPU in this process: "
              "%.2f ms CPU per host per minute\n",
              hosts, static_cast<long long>(interval.count()), wall, updates.load(), cpu_s,
              cpu_s * 1000.0 / static_cast<double>(hosts) / (wall / 60.0));
  // Only checks that polling happened; the printed numbers are for reading.
  EXPECT_GT(updates.load(), 0);
}

}  // namespace
}  // namespace korvane::sysmon
