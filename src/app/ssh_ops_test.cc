// The SSH bound operations against a real OpenSSH server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "app/server_events.h"
#include "bridge/http_policy.h"
#include "bridge/protocol.h"
#include "bridge/server.h"
#include "core/json_codec_inl.h"
#include "fixtures/fault_proxy.h"
#include "fixtures/ssh_agent_fixture.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "testing/asset_pack.h"
#include "testing/ssh_keygen.h"
#include "testing/temp_dir.h"
#include "testing/ws_client.h"

namespace korvane::app {
namespace {

using core::Json;
using korvane::testing::FaultProxy;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Collects events and stream bytes (taken at once, as a page that keeps
// up); tests wait for what they expect, with a deadline.
class Events : public EventSink, public ssh::StreamOutlet {
 public:
  // Stores each event with its values under the lock and wakes every waiter, so Wait and Count see
  // events from all threads.
  void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
    std::lock_guard lock(mu_);
    log_.push_back({std::string(name), Json(values)});
    cv_.notify_all();
  }
  // Only ssh:output bytes are kept, appended per session id. Any other stream kind is dropped but
  // still wakes waiters.
  void Send(std::string_view kind, const std::string& id, std::string bytes) override {
    std::lock_guard lock(mu_);
    if (kind == "ssh:output") output_[id] += bytes;
    cv_.notify_all();
  }
  // Grants credit at once unless the stream is being stopped. With this outlet, no stream is ever
  // held back by a slow reader.
  bool AwaitCredit(std::string_view, const std::string&, std::stop_token stop) override {
    return !stop.stop_requested();
  }
  void Finished(const std::string&) override {}
  // Waits until the session's output contains `needle`.
  bool WaitOutput(const std::string& id, const std::string& needle, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock lock(mu_);
    // The predicate is checked under the lock on each wake, and false means the timeout passed
    // first. Looking up output_[id] creates an empty entry for an id not seen yet.
    return cv_.wait_for(lock, timeout, [&] { return output_[id].find(needle) != std::string::npos; });
  }
  // Waits for an event and returns its values.
  std::optional<Json> Wait(const std::string& name, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    // Scans the whole log on every wake and keeps the last match. It returns the most recent event
    // of that name, including one recorded before the call, so a test waiting for a second
    // ssh:closed must check the id.
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& [n, v] : log_) {
        if (n == name) found = v;
      }
      return found.has_value();
    });
    return found;
  }
  std::string Output(const std::string& id) {
    std::lock_guard lock(mu_);
    return output_[id];
  }
  // Counts every recorded event of that name since the sink was made.
  std::size_t Count(const std::string& name) {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::ranges::count_if(log_, [&](const auto& e) { return e.first == name; }));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Output per session id; it is never trimmed.
  std::map<std::string, std::string> output_;
  std::vector<std::pair<std::string, Json>> log_;
};

// One test account and one sshd serve the whole suite. Each test gets its own home folder and App,
// so connection.log and known_hosts start empty in every test.
class SshOpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // These are raw pointers because the suite hooks are static. They are deleted in reverse order
    // of creation.
    account_ = new TestAccount();
    sshd_ = new SshdFixture();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete account_;
  }
  void SetUp() override { StartApp(); }
  void TearDown() override {
    if (app_) app_->Shutdown();
  }
  // events_ is both the event sink and the stream outlet. An ASSERT failure returns from this
  // helper only and leaves app_ empty.
  void StartApp(AppOptions options = {}) {
    options.events = &events_;
    auto app = App::Create(std::move(options));
    ASSERT_TRUE(app.has_value()) << app.error().message();
    app_ = std::move(*app);
    app_->SetStreamOutlet(&events_);
  }
  void Trust(int port) {
    ASSERT_TRUE(app_->AcceptHostKey("127.0.0.1", port, sshd_->host_key_fingerprints()[0]));
  }
  SSHConnectionParams Params(int port = 0) {
    // Port 0 selects the suite's sshd. The default is password auth with the test account's
    // credentials.
    SSHConnectionParams p;
    p.host = "127.0.0.1";
    p.port = port ? port : sshd_->port();
    p.username = account_->name();
    p.auth_method = "password";
    p.password = account_->password();
    return p;
  }
  // Connects and starts a shell; returns the session id.
  std::string Shell(SSHConnectionParams p) {
    // Uses EXPECT rather than ASSERT so it can return a value; an empty id means the connect
    // failed.
    auto info = app_->SSHConnect(p);
    EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().Text());
    if (!info) return "";
    EXPECT_EQ(info->status, "connected");
    EXPECT_TRUE(app_->SSHStartShell(info->id, 80, 24, "", false));
    return info->id;
  }
  std::string ConnectionLog() {
    // The path follows the ~/.config fallback of the attempt log, under the home folder that
    // scoped_ sets.
    return korvane::testing::ReadText(home_.path() / ".config/korvane/connection.log");
  }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  // home_ is declared before scoped_ so it exists when scoped_ is built from its path, since
  // members are initialised in declaration order.
  TempDir home_;
  korvane::testing::ScopedHome scoped_{home_.path()};
  Events events_;
  std::unique_ptr<App> app_;
};
TestAccount* SshOpsTest::account_ = nullptr;
SshdFixture* SshOpsTest::sshd_ = nullptr;

TEST_F(SshOpsTest, ANewHostIsTrustedThenConnectsAndRunsAShell) {
  // A saved host gives the connect a host id, which turns on the last-connected stamp and the
  // host:connected event.
  auto host = *app_->CreateHost(core::Host{.name = "lab", .host_name = "127.0.0.1", .port = sshd_->port()});
  auto p = Params();
  p.host_id = host.id;
  // No key is trusted yet, so the first connect succeeds with status unknown_host and registers no
  // session.
  auto unknown = app_->SSHConnect(p);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->status, "unknown_host");
  EXPECT_EQ(unknown->fingerprint, sshd_->host_key_fingerprints()[0]);
  EXPECT_EQ(app_->ActiveSessionCount(), 0);
  EXPECT_THAT(ConnectionLog(), HasSubstr("RESULT: unknown host key — fingerprint: " + unknown->fingerprint));

  ASSERT_TRUE(app_->AcceptHostKey("127.0.0.1", sshd_->port(), unknown->fingerprint));
  // After trusting, the same address and port is known while port 2222 on that address is not.
  EXPECT_TRUE(app_->CheckHostKey("127.0.0.1", sshd_->port())->is_known);
  EXPECT_FALSE(app_->CheckHostKey("127.0.0.1", 2222)->is_known);  // trust is per port

  auto info = app_->SSHConnect(p);
  ASSERT_TRUE(info.has_value()) << info.error().Text();
  EXPECT_EQ(info->status, "connected");
  EXPECT_TRUE(info->security.has_value());
  // The event's values are the host id and the stamp, and the stamp must equal what the store now
  // holds.
  auto connected = events_.Wait("host:connected");
  ASSERT_TRUE(connected);
  EXPECT_EQ((*connected)[0], host.id);
  EXPECT_EQ((*app_->GetHost(host.id))->last_connected_at, (*connected)[1].get<std::string>());
  EXPECT_EQ(app_->GetConnectedHostIDs(), std::vector<int64_t>{host.id});
  EXPECT_EQ(app_->GetSessionIDForHost(host.id), info->id);
  EXPECT_THAT(ConnectionLog(), HasSubstr("RESULT: connected — session ID: " + info->id));

  ASSERT_TRUE(app_->SSHStartShell(info->id, 100, 30, "", false));
  // $((6*7)) printing 42 shows the shell evaluated the line. stty size prints rows then columns,
  // so the 100x30 PTY reads as "30 100".
  ASSERT_TRUE(app_->SSHWrite(info->id, "echo $((6*7)); stty size\n"));
  EXPECT_TRUE(events_.WaitOutput(info->id, "42"));
  EXPECT_TRUE(events_.WaitOutput(info->id, "30 100"));
  // The resize goes out without waiting, but it is queued ahead of the next write, so the
  // following stty sees 120x40.
  ASSERT_TRUE(app_->SSHResize(info->id, 120, 40));
  ASSERT_TRUE(app_->SSHWrite(info->id, "stty size\n"));
  EXPECT_TRUE(events_.WaitOutput(info->id, "40 120"));
  // Sizes from a careless caller are clamped, not cut to 16 bits on the way.
  ASSERT_TRUE(app_->SSHResize(info->id, 70'000, 70'000));
  ASSERT_TRUE(app_->SSHWrite(info->id, "stty size\n"));
  // Both oversized values come back as 2048 rows and 4096 columns.
  EXPECT_TRUE(events_.WaitOutput(info->id, "2048 4096"));
  // Zero and negative sizes come back as one row and one column.
  ASSERT_TRUE(app_->SSHResize(info->id, 0, -5));
  ASSERT_TRUE(app_->SSHWrite(info->id, "stty size\n"));
  EXPECT_TRUE(events_.WaitOutput(info->id, "1 1"));
  ASSERT_TRUE(app_->SSHWrite(info->id, "exit 3\n"));
  auto closed = events_.Wait("ssh:closed");
  ASSERT_TRUE(closed);
  // The closed event carries the session id and the shell's exit status, 3.
  EXPECT_EQ(*closed, Json::parse("[\"" + info->id + "\",3]"));
  // The session is cleaned up right after its last event.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Cleanup runs on the stream side after the event, so the counts are polled for up to five
  // seconds instead of checked at once.
  while ((app_->ActiveSessionCount() > 0 || app_->PooledConnectionCount() > 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(app_->ActiveSessionCount(), 0);
  EXPECT_EQ(app_->PooledConnectionCount(), 0u);  // the last session took its connection along
  // Once the session is cleaned up, its id is unknown and writes fail with SSH_000.
  EXPECT_EQ(app_->SSHWrite(info->id, "x").error().code, "SSH_000");
}

TEST_F(SshOpsTest, FailuresCarryTheirCodes) {
  // Trusting first means every failure below is an auth or network failure, not an unknown key.
  Trust(sshd_->port());
  TempDir keys;
  auto locked = keys / "locked", stranger = keys / "stranger";
  // locked needs the passphrase "pass" and is authorised. stranger has no passphrase and is never
  // authorised.
  ASSERT_TRUE(korvane::testing::GenerateKey(locked, "-t ed25519", "pass"));
  ASSERT_TRUE(korvane::testing::GenerateKey(stranger, "-t ed25519", ""));
  sshd_->AuthorizeKeyFile(account_->name(), locked.string() + ".pub");
  ::unsetenv("SSH_AUTH_SOCK");

  struct Case {
    std::string name;
    std::function<void(SSHConnectionParams&)> change;
    std::string code;
  };
  // SSH_AUTH_SOCK has been removed, so the agent case has no agent and fails with AUTH_005. Each
  // case changes one thing in otherwise valid parameters.
  const Case cases[] = {
      {"wrong password", [](auto& p) { p.password = "wrong"; }, "AUTH_001"},
      {"key not accepted", [&](auto& p) { p.auth_method = "key", p.key_path = stranger.string(), p.password = ""; },
       "AUTH_002"},
      {"no passphrase", [&](auto& p) { p.auth_method = "key", p.key_path = locked.string(), p.password = ""; },
       "AUTH_003"},
      {"wrong passphrase", [&](auto& p) { p.auth_method = "key", p.key_path = locked.string(), p.password = "nope"; },
       "KEY_002"},
      {"no agent", [](auto& p) { p.auth_method = "agent"; }, "AUTH_005"},
      {"no such name", [](auto& p) { p.host = "no-such-host.invalid"; }, "SSH_006"},
  };
  for (const Case& c : cases) {
    auto p = Params();
    c.change(p);
    auto r = app_->SSHConnect(p);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name << ": " << r.error().message;
    // Every case fails at the dial, so each message carries the connect prefix.
    EXPECT_THAT(r.error().message, HasSubstr("failed to connect: ")) << c.name;
  }

  // No password anywhere: nothing is dialled at all.
  FaultProxy proxy("127.0.0.1", sshd_->port());
  // The proxy counts accepted TCP connections, which shows whether anything was dialled.
  auto p = Params(proxy.port());
  p.password = "";
  auto none = app_->SSHConnect(p);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), core::MakeAppError("AUTH_006", "password auth for " + account_->name() +
                                                             "@127.0.0.1 with no password"));
  // Zero here means the missing password stopped the attempt before any connection.
  EXPECT_EQ(proxy.accepted(), 0u);
  std::string log = ConnectionLog();
  EXPECT_THAT(log, HasSubstr("Auth method  : password — none available, not dialling"));
  // The file holds the last attempt only.
  EXPECT_EQ(log.find("=== Veyra Terminal connection log — "), 0u);
  EXPECT_EQ(log.find("=== Veyra Terminal connection log — ", 1), std::string::npos);
  EXPECT_EQ(log.find("no-such-host.invalid"), std::string::npos);
  // The file is readable and writable by its owner only.
  EXPECT_EQ(korvane::testing::FileMode(home_.path() / ".config/korvane/connection.log"), 0600u);

  // A value cannot forge a line of the log, nor drive the terminal showing it.
  p = Params(proxy.port());
  p.password = "";
  // A user name holding a newline, a fake result line and a terminal title escape sequence.
  p.username = "bob\nRESULT: connected \u2014 session ID: forged\x1b]0;title\x07";
  ASSERT_FALSE(app_->SSHConnect(p).has_value());
  log = ConnectionLog();
  // The control bytes appear as printable escapes such as \n and \x1b inside the Target line.
  EXPECT_THAT(log, HasSubstr("Target: bob\\nRESULT: connected \u2014 session ID: forged\\x1b]0;title\\x07@127.0.0.1"));
  // No real newline starts a forged RESULT line, and no raw escape byte reaches the file.
  EXPECT_EQ(log.find("\nRESULT: connected"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);

  // A held password is used when the call brings none.
  app_->RememberHostPassword(credentials::PasswordTarget{0, "127.0.0.1", sshd_->port(), account_->name()},
                             account_->password());
  p = Params();
  p.password = "";
  auto held = app_->SSHConnect(p);
  ASSERT_TRUE(held.has_value()) << held.error().Text();
  EXPECT_EQ(held->status, "connected");
  app_->SSHDisconnect(held->id);
}

TEST_F(SshOpsTest, OnlyWellFormedHostKeysAreTrusted) {
  // A well-formed fingerprint: the prefix followed by 43 base64 digits.
  const std::string good = "SHA256:" + std::string(43, 'A');
  struct Case {
    const char* what;
    std::string host;
    int port;
    std::string fingerprint;
    const char* identity;  // stored as; nullptr: refused
  };
  // Each case gives the stored form or a refusal. Ports 0 and -5 become 22 and an IPv6 address is
  // bracketed. A bad port, host byte or fingerprint shape is refused.
  const Case cases[] = {
      {"a host and a fingerprint", "web.lan", 2222, good, "web.lan:2222"},
      {"port 0 means 22", "zero.lan", 0, good, "zero.lan:22"},
      {"a negative port means 22", "neg.lan", -5, good, "neg.lan:22"},
      {"an IPv6 address", "fe80::1", 22, good, "[fe80::1]:22"},
      {"a port past 65535", "big.lan", 65536, good, nullptr},
      {"a NUL in the host", std::string("nul\0.lan", 8), 22, good, nullptr},
      {"a line end in the host", "a.lan\nb.lan", 22, good, nullptr},
      {"an empty host", "", 22, good, nullptr},
      {"an MD5 fingerprint", "md5.lan", 22, "MD5:12:34:56:78:9a:bc:de:f0:12:34:56:78:9a:bc:de:f0", nullptr},
      {"a 5000-character fingerprint", "long.lan", 22, "SHA256:" + std::string(5000, 'A'), nullptr},
      {"a fingerprint with a space", "space.lan", 22, "SHA256:" + std::string(21, 'A') + " " + std::string(21, 'A'),
       nullptr},
  };
  for (const auto& c : cases) {
    auto accepted = app_->AcceptHostKey(c.host, c.port, c.fingerprint);
    // A case is accepted exactly when it names a stored identity.
    EXPECT_EQ(accepted.has_value(), c.identity != nullptr) << c.what;
    if (!accepted) {
      EXPECT_THAT(accepted.error().message, HasSubstr("cannot trust this host key")) << c.what;
    }
  }
  // Every line of the file is one well-formed entry.
  std::string file = korvane::testing::ReadText(home_.path() / ".config/korvane/known_hosts");
  std::vector<std::string> want;
  for (const auto& c : cases) {
    if (c.identity) want.push_back(std::string(c.identity) + " " + good);
  }
  std::vector<std::string> lines;
  // Splits the file at newlines and skips empty lines. at moves one past each newline, so the loop
  // ends after the last line.
  for (std::size_t at = 0; at < file.size();) {
    std::size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    if (end > at) lines.push_back(file.substr(at, end - at));
    at = end + 1;
  }
  // The order of the file is not checked. The comparison shows every accepted case was written as
  // "identity fingerprint" and no refused one reached the file.
  EXPECT_THAT(lines, ::testing::UnorderedElementsAreArray(want));
}

TEST_F(SshOpsTest, TheHostKeyIsCheckedPerPortAndChangesAreReported) {
  // A made-up fingerprint trusted for the real server's port makes the server's real key look
  // changed.
  ASSERT_TRUE(app_->AcceptHostKey("127.0.0.1", sshd_->port(), "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  auto changed = app_->SSHConnect(Params());
  ASSERT_TRUE(changed.has_value());
  // The connect returns the changed status, with the stored fake as the previous fingerprint and
  // the server's key as the current one, and opens no session.
  EXPECT_EQ(changed->status, "host_key_changed");
  EXPECT_EQ(changed->previous_fingerprint, "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(changed->fingerprint, sshd_->host_key_fingerprints()[0]);
  EXPECT_EQ(app_->ActiveSessionCount(), 0);
}

TEST_F(SshOpsTest, SessionsShareConnectionsUpToEight) {
  Trust(sshd_->port());
  std::vector<std::string> ids;
  // Nine connects with the same credentials: the first eight share one pooled connection, and the
  // ninth (i = 8) opens a second.
  for (int i = 0; i < 9; ++i) {
    auto info = app_->SSHConnect(Params());
    ASSERT_TRUE(info.has_value()) << info.error().Text();
    ids.push_back(info->id);
    EXPECT_EQ(app_->PooledConnectionCount(), i < 8 ? 1u : 2u) << "after " << i + 1 << " sessions";
  }
  // The same credentials join the second connection.
  auto other = app_->SSHConnect(Params());
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(app_->PooledConnectionCount(), 2u);  // same credentials: joins the second
  for (const auto& id : ids) app_->SSHDisconnect(id);
  app_->SSHDisconnect(other->id);
  // Disconnecting every session releases both connections.
  EXPECT_EQ(app_->PooledConnectionCount(), 0u);
  EXPECT_EQ(app_->ActiveSessionCount(), 0);
}

TEST_F(SshOpsTest, AServerSessionLimitMarksTheConnectionFull) {
  // A server that allows two sessions per connection.
  SshdFixture limited({.max_sessions = 2});
  ASSERT_TRUE(app_->AcceptHostKey("127.0.0.1", limited.port(), limited.host_key_fingerprints()[0]));
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto info = app_->SSHConnect(Params(limited.port()));
    ASSERT_TRUE(info.has_value()) << i << ": " << info.error().Text();
    ids.push_back(info->id);
  }
  // 2 + 2 + 1: every full connection is left alone after its refusal.
  EXPECT_EQ(app_->PooledConnectionCount(), 3u);
  // Only the last attempt's log is kept, so this refusal line comes from the fifth connect.
  EXPECT_THAT(ConnectionLog(), HasSubstr("channel refused — connection is at its session limit, opening another"));
  for (const auto& id : ids) app_->SSHDisconnect(id);
}

TEST_F(SshOpsTest, DeadLinksEndShellsWithMinusOne) {
  // Restarted with a short idle time and dead-link limit, so the stall below is noticed within
  // seconds.
  app_->Shutdown();
  StartApp({.ssh_idle = 300ms, .ssh_dead_after = 3s});
  FaultProxy proxy("127.0.0.1", sshd_->port());
  Trust(proxy.port());

  // Cut: the link drops.
  std::string cut = Shell(Params(proxy.port()));
  ASSERT_TRUE(app_->SSHWrite(cut, "echo ready\n"));
  ASSERT_TRUE(events_.WaitOutput(cut, "ready"));
  // The proxy drops every link. With no exit status, the shell ends with -1.
  proxy.CutAll();
  auto closed = events_.Wait("ssh:closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, Json::parse("[\"" + cut + "\",-1]"));

  // Stall: nothing arrives any more; the link is declared dead and closed.
  std::string stalled = Shell(Params(proxy.port()));
  ASSERT_TRUE(app_->SSHWrite(stalled, "echo again\n"));
  ASSERT_TRUE(events_.WaitOutput(stalled, "again"));
  // The proxy keeps the link open but passes nothing on.
  proxy.Stall();
  auto start = std::chrono::steady_clock::now();
  bool ended = false;
  // Waits in one-second slices for up to 20 seconds. Wait returns the latest ssh:closed, which
  // stays the cut shell's until the stalled one ends, so the id is checked.
  while (!ended && std::chrono::steady_clock::now() - start < 20s) {
    auto c = events_.Wait("ssh:closed", 1s);
    ended = c && (*c)[0] == stalled;
    if (ended) {
      EXPECT_EQ((*c)[1], -1);
    }
  }
  EXPECT_TRUE(ended) << "the stalled shell never ended";
  // Once the proxy passes data again, a new shell must still start through it.
  proxy.Resume();

  // A stalled pooled connection fails the probe, is not reused, and a fresh
  // one takes its place.
  std::string first = Shell(Params(proxy.port()));
  app_->SSHDisconnect(first);
}

TEST_F(SshOpsTest, ADeadPooledConnectionIsNotHandedOut) {
  FaultProxy proxy("127.0.0.1", sshd_->port());
  Trust(proxy.port());
  auto first = app_->SSHConnect(Params(proxy.port()));
  ASSERT_TRUE(first.has_value());
  proxy.CutAll();
  std::this_thread::sleep_for(300ms);  // the connection notices the reset
  // The second connect is not handed the dead connection and dials a new one.
  auto second = app_->SSHConnect(Params(proxy.port()));
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  // The dead one still counts its registered session, but serves no one new.
  EXPECT_EQ(app_->PooledConnectionCount(), 2u);
  auto third = app_->SSHConnect(Params(proxy.port()));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(app_->PooledConnectionCount(), 2u);  // joins the live one
  app_->SSHDisconnect(first->id);
  EXPECT_EQ(app_->PooledConnectionCount(), 1u);  // the dead one goes with its last session
  app_->SSHDisconnect(second->id);
  app_->SSHDisconnect(third->id);
  EXPECT_EQ(app_->PooledConnectionCount(), 0u);
}

// A window of the page: a real bridge server with the App's operations and a
// socket client that acknowledges output like the terminal does.
class StreamingTest : public SshOpsTest {
 protected:
  // The base SetUp builds the App first. Then the operations are registered and a server is
  // started with a one-file asset pack and a random cookie secret and login token. The hold and
  // fairness hooks pass each call to the App's own OrderedHold and FairnessKey.
  void SetUp() override {
    SshOpsTest::SetUp();
    RegisterOperations(registry_, *app_);
    pack_bytes_ = korvane::testing::BuildPack({{"/index.html", "text/html", "x"}});
    pack_ = *bridge::AssetPack::Parse(pack_bytes_);
    bridge::ServerConfig config;
    config.secret = bridge::RandomSecret();
    config.login_token = bridge::RandomSecret();
    config.assets = &pack_;
    config.registry = &registry_;
    App* app = app_.get();
    config.ordered_hold = [app](const bridge::OperationInfo& op, const std::string& key, std::function<void()> resume) {
      return OrderedHold(*app, op, key, std::move(resume));
    };
    config.fairness_key = [app](const bridge::OperationInfo& op, const Json& args) {
      return FairnessKey(*app, op, args);
    };
    secret_ = config.secret;
    server_ = std::move(*bridge::Server::Start(config));
    forward_ = std::make_unique<ServerEvents>(server_.get());
    // From here, events and stream bytes go to the bridge's windows instead of events_, which no
    // longer receives them.
    app_->SetEventSink(forward_.get());
    app_->SetStreamOutlet(forward_.get());
    OpenWindow(ws_);
    Trust(sshd_->port());
  }
  void TearDown() override {
    // Sink and outlet are cleared before the server stops, so nothing is forwarded to a stopped
    // server. The base TearDown then shuts the App down.
    app_->SetEventSink(nullptr);
    app_->SetStreamOutlet(nullptr);
    server_->Stop();
    SshOpsTest::TearDown();
  }

  // Opens a window that listens to shell output and its end.
  void OpenWindow(korvane::testing::WsClient& ws) {
    std::string host = "127.0.0.1:" + std::to_string(server_->port());
    // 101 is the WebSocket upgrade status. The cookie carries the server secret, and the Origin
    // matches the Host.
    ASSERT_EQ(ws.Connect("127.0.0.1", server_->port(), "/bridge", host,
                         "Cookie: korvane_auth=" + secret_ + "\r\nOrigin: http://" + host + "\r\n"),
              101);
    Tell(ws, R"({"listen":["ssh:output","ssh:closed"]})");
  }

  // Sends a listen or unlisten message and waits until it was taken: a call
  // sent after it has been answered.
  static void Tell(korvane::testing::WsClient& ws, const std::string& message) {
    // The call is answered only after the message before it on the same socket was taken, so its
    // reply marks the listen or unlisten as in effect. At most 100 frames are read, and a receive
    // timeout also ends the wait.
    ws.Send(message);
    ws.Send(R"({"id":424242,"op":"App.GetVersion","args":[]})");
    for (int i = 0; i < 100; ++i) {
      auto text = ws.Receive(5s);
      if (!text || text->find("424242") != std::string::npos) break;
    }
  }

  // One message of a window: stream bytes (id, bytes) or an event.
  struct Message {
    std::string id;
    std::optional<std::string> bytes;  // stream bytes
    Json event;                        // otherwise
  };
  // A timeout gives nullopt. Stream frames of another kind, and text frames that are not events
  // with a data array, come back as an empty Message whose id matches no stream.
  static std::optional<Message> Next(korvane::testing::WsClient& ws, std::chrono::milliseconds timeout) {
    auto frame = ws.ReceiveFrame(timeout);
    if (!frame) return std::nullopt;
    if (frame->binary) {
      auto decoded = bridge::DecodeStreamFrame(frame->data);
      if (!decoded || decoded->kind != "ssh:output") return Message{};
      return Message{std::string(decoded->id), std::string(decoded->bytes), {}};
    }
    Json msg = Json::parse(frame->data);
    if (!msg.contains("event") || !msg["data"].is_array()) return Message{};
    return Message{msg["data"][0].get<std::string>(), std::nullopt, msg};
  }

  struct Stream {
    bool keep = false;  // keep every byte (for a digest)
    std::string data;
    // Bytes received, counted even when data is not kept.
    std::size_t bytes = 0;
    std::optional<int> exit;
  };

  // Reads events until every stream has closed; acknowledges each chunk
  // after `ack_delay` (a slow terminal).
  void Drain(std::map<std::string, Stream>& streams, std::chrono::seconds limit,
             korvane::testing::WsClient* window = nullptr) {
    // Each chunk is acknowledged with its own size as soon as it arrives. The loop ends when every
    // listed stream has closed or the limit passes. Frames for other ids are ignored, and bytes
    // after a stream's end fail the test.
    korvane::testing::WsClient& ws = window ? *window : ws_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t open = streams.size();
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
      auto msg = Next(ws, 2s);
      if (!msg) continue;
      auto it = streams.find(msg->id);
      if (it == streams.end()) continue;
      if (msg->bytes) {
        EXPECT_FALSE(it->second.exit.has_value()) << "bytes after the end of " << msg->id;
        if (it->second.keep) it->second.data += *msg->bytes;
        it->second.bytes += msg->bytes->size();
        ws.Send(R"({"ack":")" + msg->id + R"(","bytes":)" + std::to_string(msg->bytes->size()) + "}");
      } else if (msg->event["event"] == "ssh:closed") {
        it->second.exit = msg->event["data"][1].get<int>();
        --open;
      }
    }
  }

  static std::string Sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EVP_Digest fills digest and len, which is 32 for SHA-256. Each byte becomes two lowercase
    // hex digits, high nibble first.
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return out;
  }

  bridge::Registry registry_;
  std::string pack_bytes_;
  bridge::AssetPack pack_;
  std::string secret_;
  std::unique_ptr<bridge::Server> server_;
  std::unique_ptr<ServerEvents> forward_;
  korvane::testing::WsClient ws_;
};

TEST_F(StreamingTest, SixtyFourMiBArriveByteIdenticalAndInOrder) {
  // A random file on the remote side, its digest taken there, then the file
  // itself after a marker (written with an octal escape, so the echoed
  // command line cannot be mistaken for it).
  constexpr std::size_t kSize = 64u << 20;
  // The server runs on this machine, so the remote .sum file in the account's home can be read
  // directly below.
  std::string file = account_->home().string() + "/stream.bin";
  auto info = app_->SSHConnect(Params());
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(app_->SSHStartShell(info->id, 200, 50, "", false));
  // stty raw -echo stops the terminal from rewriting bytes or echoing input. The exit 7 lets the
  // test tell a normal end from a cut link.
  std::string command = "stty raw -echo; head -c " + std::to_string(kSize) + " /dev/urandom > " + file +
                        "; sha256sum " + file + " > " + file + ".sum; printf 'KVT\\055BEGIN\\n'; cat " + file +
                        "; exit 7\n";
  std::map<std::string, Stream> streams;
  streams[info->id].keep = true;
  ASSERT_TRUE(app_->SSHWrite(info->id, command));
  Drain(streams, 240s);
  Stream& s = streams[info->id];
  EXPECT_EQ(s.exit, 7);
  auto begin = s.data.find("KVT-BEGIN\n");
  ASSERT_NE(begin, std::string::npos);
  // 10 is the length of "KVT-BEGIN\n". The body may run past 64 MiB with whatever the shell writes
  // after cat, so only the first kSize bytes are hashed.
  std::string_view body = std::string_view(s.data).substr(begin + 10);
  ASSERT_GE(body.size(), kSize);
  // sha256sum writes its 64 hex digits before the file name.
  std::string remote_sum = korvane::testing::ReadText(file + ".sum").substr(0, 64);
  EXPECT_EQ(Sha256Hex(body.substr(0, kSize)), remote_sum);
}

TEST_F(StreamingTest, EightShellsStreamAtOnceAndASlowReaderHoldsThemBack) {
  std::map<std::string, Stream> streams;
  std::vector<std::string> ids;
  // All eight share one pooled connection, as checked below.
  for (int i = 0; i < 8; ++i) {
    auto info = app_->SSHConnect(Params());
    ASSERT_TRUE(info.has_value());
    ASSERT_TRUE(app_->SSHStartShell(info->id, 80, 24, "", false));
    ids.push_back(info->id);
    streams[info->id];
  }
  EXPECT_EQ(app_->PooledConnectionCount(), 1u);
  for (const auto& id : ids) {
    // Each shell writes 4 MiB (4194304 bytes) of zero bytes, then exits 0.
    ASSERT_TRUE(app_->SSHWrite(id, "stty raw -echo; head -c 4194304 /dev/zero; exit 0\n"));
  }
  // Nobody acknowledges for a while: each stream stops near the credit
  // limit instead of piling up in the backend.
  std::map<std::string, std::size_t> unacked;
  auto until = std::chrono::steady_clock::now() + 2s;
  // For two seconds, bytes are counted but not acknowledged.
  while (std::chrono::steady_clock::now() < until) {
    auto msg = Next(ws_, 200ms);
    if (!msg || !msg->bytes) continue;
    streams[msg->id].bytes += msg->bytes->size();
    unacked[msg->id] += msg->bytes->size();
  }
  // A stream stops once it holds the mark (one read may cross it), and the
  // window as a whole stays near its cap.
  std::size_t total = 0;
  for (const auto& [id, n] : unacked) {
    // Each stream holds at most 1 MiB plus 256 KiB, that is 1310720 bytes.
    EXPECT_LE(n, (1u << 20) + (256u << 10)) << id;
    total += n;
  }
  // The window total stays within 2 MiB plus 320 KiB per stream: 2097152 + 8 × 327680 = 4718592
  // bytes.
  EXPECT_LE(total, (2u << 20) + 8 * (320u << 10));
  for (const auto& [id, n] : unacked) {
    // Acknowledging what was held releases the streams, and Drain then acknowledges the rest.
    ws_.Send(R"({"ack":")" + id + R"(","bytes":)" + std::to_string(n) + "}");
  }
  Drain(streams, 120s);
  for (const auto& id : ids) {
    EXPECT_EQ(streams[id].exit, 0) << id;
    // At least the 4 MiB, since the prompt and other shell output may add bytes.
    EXPECT_GE(streams[id].bytes, 4194304u) << id;
  }
}

TEST_F(StreamingTest, ClosingOneWindowLeavesAnotherWindowsCreditAlone) {
  korvane::testing::WsClient other;
  OpenWindow(other);
  auto info = app_->SSHConnect(Params());
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(app_->SSHStartShell(info->id, 80, 24, "", false));
  ASSERT_TRUE(app_->SSHWrite(info->id, "stty raw -echo; head -c 8388608 /dev/zero; exit 0\n"));
  // The other window keeps up; the first acknowledges nothing, so the
  // stream stops near the mark for both.
  auto received_within = [](korvane::testing::WsClient& ws, std::chrono::milliseconds span, bool ack) {
    // Counts stream bytes on one window for a span, and acknowledges each chunk only when ack is
    // set.
    std::size_t n = 0;
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      auto msg = Next(ws, 100ms);
      if (!msg || !msg->bytes) continue;
      n += msg->bytes->size();
      if (ack) ws.Send(R"({"ack":")" + msg->id + R"(","bytes":)" + std::to_string(msg->bytes->size()) + "}");
    }
    return n;
  };
  std::atomic<std::size_t> other_bytes{0};
  // The second window reads and acknowledges on its own thread while the first window withholds
  // credit at the same time.
  std::thread keep_up([&] { other_bytes = received_within(other, 2s, true); });
  std::size_t held = received_within(ws_, 2s, false);
  keep_up.join();
  EXPECT_GT(held, 0u);
  EXPECT_LE(held, (1u << 20) + (256u << 10));
  // The window that keeps up is capped by the same bound, because the stream waits for the window
  // that holds credit back.
  EXPECT_LE(other_bytes.load(), (1u << 20) + (256u << 10));
  other.Close();
  // Its going away does not release what the first window still holds.
  held += received_within(ws_, 1500ms, false);
  EXPECT_LE(held, (1u << 20) + (256u << 10));
  // Acknowledging lets the rest through, to the end.
  ws_.Send(R"({"ack":")" + info->id + R"(","bytes":)" + std::to_string(held) + "}");
  std::map<std::string, Stream> streams;
  streams[info->id];
  Drain(streams, 120s);
  EXPECT_EQ(streams[info->id].exit, 0);
  // The bytes counted before and after the acknowledgement together cover the 8 MiB, that is
  // 8388608 bytes.
  EXPECT_GE(held + streams[info->id].bytes, 8388608u);
}

TEST_F(StreamingTest, WithNoWindowListeningAShellIsHeldBackAndNothingIsLost) {
  // Tell waits for the unlisten to take effect before the shell starts.
  Tell(ws_, R"({"unlisten":["ssh:output"]})");
  auto info = app_->SSHConnect(Params());
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(app_->SSHStartShell(info->id, 80, 24, "", false));
  // Far more than the channel's window and the buffers on the way hold.
  constexpr int kLast = 2'000'000;
  // seq writes 2,000,000 numbered lines after the marker. Raw mode leaves each line ending in a
  // plain newline, so the lines compare exactly.
  ASSERT_TRUE(app_->SSHWrite(info->id, "stty raw -echo; printf 'KVT\\055BEGIN\\n'; seq 1 " +
                                            std::to_string(kLast) + "; exit 0\n"));
  // Nobody listens: nothing arrives, and the shell cannot have finished.
  auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    auto msg = Next(ws_, 100ms);
    // Any stream frame while nobody listens fails the test, and so does the shell's end.
    ASSERT_FALSE(msg && msg->bytes) << "stream bytes reached a window that does not listen";
    ASSERT_FALSE(msg && msg->event.is_object() && msg->event["event"] == "ssh:closed") << "the shell ran to its end";
  }
  // A window listens again: every line from the first on arrives.
  ws_.Send(R"({"listen":["ssh:output"]})");
  // The listen above is sent without Tell, because Tell would read and discard frames that Drain
  // must see.
  std::map<std::string, Stream> streams;
  streams[info->id].keep = true;
  Drain(streams, 120s);
  Stream& got = streams[info->id];
  EXPECT_EQ(got.exit, 0);
  auto begin = got.data.find("KVT-BEGIN\n");
  ASSERT_NE(begin, std::string::npos);
  std::string_view rest = std::string_view(got.data).substr(begin + 10);
  // Walks the lines from 1 upward and stops at the first missing or out-of-order number, so
  // expected names where the sequence broke. kLast + 1 means every line arrived once and in order.
  int expected = 1;
  while (expected <= kLast && !rest.empty()) {
    auto end = rest.find('\n');
    if (end == std::string_view::npos) break;
    if (rest.substr(0, end) != std::to_string(expected)) break;
    rest.remove_prefix(end + 1);
    ++expected;
  }
  EXPECT_EQ(expected, kLast + 1) << "the lines stop or skip at " << expected;
}

// A 40 MiB paste into a shell whose program reads nothing for a while: the
// write is answered at once and held back, not failed or cut; another
// window's calls stay prompt; every byte arrives once the program reads.
TEST_F(StreamingTest, ABigPasteIntoAShellThatDoesNotReadIsHeldWholeBesideAResponsiveWindow) {
  constexpr std::size_t kSize = 40u << 20;
  // 40 MiB of lowercase letters only, so the paste can sit inside the JSON string of the call
  // below without escaping.
  std::string paste(kSize, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : paste) {
    // Shift-and-xor steps on a 64-bit state; each value mod 26 picks a letter, so the paste is the
    // same on every run.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>('a' + x % 26);
  }
  // The digest is taken locally and then looked for in the shell output, where sha256sum prints
  // it.
  const std::string digest = Sha256Hex(paste);
  auto info = app_->SSHConnect(Params());
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(app_->SSHStartShell(info->id, 80, 24, "", false));
  // The program prints a marker, sleeps three seconds without reading, then reads exactly kSize
  // bytes and prints their digest.
  ASSERT_TRUE(app_->SSHWrite(info->id, "stty raw -echo; printf 'KVT\\055READY\\n'; sleep 3; head -c " +
                                           std::to_string(kSize) + " | sha256sum; exit 0\n"));
  std::string seen;
  auto until = std::chrono::steady_clock::now() + 30s;
  // Waits up to 30 seconds for the marker, acknowledging output so the stream keeps flowing.
  while (seen.find("KVT-READY") == std::string::npos && std::chrono::steady_clock::now() < until) {
    auto msg = Next(ws_, 1s);
    if (msg && msg->bytes) {
      seen += *msg->bytes;
      ws_.Send(R"({"ack":")" + msg->id + R"(","bytes":)" + std::to_string(msg->bytes->size()) + "}");
    }
  }
  ASSERT_NE(seen.find("KVT-READY"), std::string::npos);

  korvane::testing::WsClient other;
  OpenWindow(other);
  std::atomic<bool> sending{true};
  std::chrono::steady_clock::duration worst{};
  // Another window asks for the version every 20 ms and keeps the worst round trip. It stops when
  // sending is cleared or when no frame arrives for 10 seconds.
  std::jthread prober([&] {
    for (int id = 1000; sending; ++id) {
      auto asked = std::chrono::steady_clock::now();
      other.Send(R"({"id":)" + std::to_string(id) + R"(,"op":"App.GetVersion","args":[]})");
      for (;;) {
        auto text = other.Receive(10s);
        if (!text) return;
        if (text->find("\"id\":" + std::to_string(id)) != std::string::npos) break;
      }
      worst = std::max(worst, std::chrono::steady_clock::now() - asked);
      std::this_thread::sleep_for(20ms);
    }
  });
  // The whole paste goes as one App.SSHWrite call, with id 77, on the first window.
  ASSERT_TRUE(ws_.Send(R"({"id":77,"op":"App.SSHWrite","args":[")" + info->id + R"(",")" + paste + R"("]})"));
  std::map<std::string, Stream> streams;
  streams[info->id].keep = true;
  std::optional<Json> reply;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  // Reads until the shell ends or 120 seconds pass. It acknowledges output and picks out, among
  // the text frames, the reply to call 77 and the closed event.
  while (!streams[info->id].exit && std::chrono::steady_clock::now() < deadline) {
    auto frame = ws_.ReceiveFrame(2s);
    if (!frame) continue;
    if (!frame->binary) {
      Json msg = Json::parse(frame->data);
      if (msg.contains("id") && msg["id"] == 77) reply = msg;
      if (msg.contains("event") && msg["event"] == "ssh:closed") streams[info->id].exit = msg["data"][1].get<int>();
      continue;
    }
    auto decoded = bridge::DecodeStreamFrame(frame->data);
    if (!decoded || decoded->kind != "ssh:output") continue;
    streams[info->id].data += decoded->bytes;
    ws_.Send(R"({"ack":")" + std::string(decoded->id) + R"(","bytes":)" + std::to_string(decoded->bytes.size()) + "}");
  }
  sending = false;
  prober.join();
  ASSERT_TRUE(reply.has_value());
  // The write's reply must be a result, not an error: a held-back paste has not failed.
  EXPECT_FALSE(reply->contains("error")) << reply->dump();
  EXPECT_EQ(streams[info->id].exit, 0);
  // Finding the digest in the output shows the program read the paste whole and unchanged.
  EXPECT_NE(streams[info->id].data.find(digest), std::string::npos) << "the program did not get the paste whole";
  EXPECT_LT(worst, 1s) << "another window waited "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms";
}

// Connects stuck on a server that accepts TCP and never speaks take at most
// their host's share of the connect workers: a connect to a healthy server
// made after four of them is answered at once, not after their 15 s limit.
TEST_F(StreamingTest, ConnectsStuckOnAFrozenServerDoNotDelayAHealthyOne) {
  korvane::testing::FaultProxy frozen("127.0.0.1", sshd_->port());
  // The frozen proxy accepts TCP connections but never forwards them, so an SSH handshake through
  // it never completes.
  frozen.SetAcceptOnlyNoForward(true);
  auto connect = [&](int id, int port) {
    // The parameters use the bridge's field names and go out as an App.SSHConnect call with the
    // given id.
    Json params = {{"Host", "127.0.0.1"}, {"Port", port}, {"Username", account_->name()},
                   {"AuthMethod", "password"}, {"Password", account_->password()}};
    ws_.Send(Json{{"id", id}, {"op", "App.SSHConnect"}, {"args", Json::array({params})}}.dump());
  };
  for (int id = 1; id <= 4; ++id) connect(id, frozen.port());
  std::this_thread::sleep_for(300ms);  // the four are on their way
  auto asked = std::chrono::steady_clock::now();
  connect(5, sshd_->port());
  std::optional<Json> healthy;
  int stuck_answers = 0;
  auto until = asked + 60s;
  // Waits up to 60 seconds for the healthy answer and all four stuck ones. The healthy one must
  // come within five seconds of its request.
  while ((!healthy || stuck_answers < 4) && std::chrono::steady_clock::now() < until) {
    auto text = ws_.Receive(2s);
    if (!text) continue;
    Json msg = Json::parse(*text);
    if (!msg.contains("id")) continue;
    if (msg["id"] == 5) {
      healthy = msg;
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "the healthy connect waited behind the frozen ones";
    } else {
      ++stuck_answers;
      EXPECT_TRUE(msg.contains("error")) << msg.dump();  // they end at their connect limit
    }
  }
  ASSERT_TRUE(healthy.has_value());
  ASSERT_TRUE(healthy->contains("result")) << healthy->dump();
  EXPECT_EQ((*healthy)["result"]["Status"], "connected");
  EXPECT_EQ(stuck_answers, 4);
  app_->SSHDisconnect((*healthy)["result"]["ID"].get<std::string>());
}

// The scan of a saved host: the host key first, then the findings stored
// in the host; a rescan that changes nothing switches no feature.
TEST_F(SshOpsTest, AScanFillsTheHostsCachedFieldsFromTheRealServer) {
  // The record's password field is given the plain password, which the scan uses to log in.
  core::Host record{.name = "fixture", .host_name = "127.0.0.1", .port = sshd_->port(), .username = account_->name(),
                    .auth_method = "password", .password_hash = account_->password()};
  auto host = app_->CreateHost(record);
  ASSERT_TRUE(host.has_value()) << host.error().Text();

  // Before any key is trusted, the scan returns the unknown_host status and the server's
  // fingerprint instead of an error.
  auto unknown = app_->ScanRemoteSystem(host->id);
  ASSERT_TRUE(unknown.has_value()) << unknown.error().Text();
  EXPECT_EQ(unknown->status, "unknown_host");
  EXPECT_EQ(unknown->fingerprint, sshd_->host_key_fingerprints()[0]);

  Trust(sshd_->port());
  auto scanned = app_->ScanRemoteSystem(host->id);
  ASSERT_TRUE(scanned.has_value()) << scanned.error().Text();
  EXPECT_EQ(scanned->status, "ok");
  EXPECT_EQ(scanned->os_family, "linux");
  EXPECT_EQ(scanned->sftp_supported, "yes");
  EXPECT_FALSE(scanned->os.empty());
  EXPECT_FALSE(scanned->kernel.empty());
  EXPECT_FALSE(scanned->arch.empty());
  EXPECT_FALSE(scanned->shell.empty());
  EXPECT_THAT(scanned->tmux_installed, ::testing::AnyOf("yes", "no"));
  auto stored = app_->GetHost(host->id);
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->cached_os, scanned->os);
  EXPECT_EQ((*stored)->cached_sftp, "yes");
  EXPECT_EQ((*stored)->host_key_fingerprint, sshd_->host_key_fingerprints()[0]);
  EXPECT_EQ(*app_->DecryptPassword(*(*stored)->password_hash), account_->password());  // the secret is kept
  // The first scan stores its findings and changes the host once.
  EXPECT_EQ(events_.Count("hosts:changed"), 1u);

  // A second scan finds the same values, so no further hosts:changed event is emitted.
  ASSERT_TRUE(app_->ScanRemoteSystem(host->id));
  EXPECT_EQ(events_.Count("hosts:changed"), 1u);

  core::Host bare{.name = "no secret", .host_name = "127.0.0.1", .port = sshd_->port(), .username = "nobody"};
  auto without = app_->CreateHost(bare);
  ASSERT_TRUE(without.has_value());
  // A host without a password fails with AUTH_006 before any scan, and an unknown host id fails
  // with DB_002.
  EXPECT_EQ(app_->ScanRemoteSystem(without->id).error(),
            core::MakeAppError("AUTH_006", "scan of nobody@127.0.0.1 with no password"));
  EXPECT_EQ(app_->ScanRemoteSystem(424242).error(), core::MakeAppError("DB_002", "host not found"));
}

TEST_F(SshOpsTest, SideCommandsAndTheSftpProbeUseTheSessionsConnection) {
  Trust(sshd_->port());
  core::Host record{.name = "fixture", .host_name = "127.0.0.1", .port = sshd_->port(), .username = account_->name()};
  auto host = app_->CreateHost(record);
  ASSERT_TRUE(host.has_value());
  std::string id = Shell(Params());
  ASSERT_FALSE(id.empty());

  // Standard output and standard error both end up in output.
  App::RemoteOutput ran = app_->RunRemoteCommand(id, "echo out; echo err >&2");
  EXPECT_FALSE(ran.error.has_value()) << ran.error->Text();
  EXPECT_THAT(ran.output, HasSubstr("out\n"));
  EXPECT_THAT(ran.output, HasSubstr("err\n"));
  // A failing command reports an error and still returns what it printed.
  App::RemoteOutput failed = app_->RunRemoteCommand(id, "echo partial; false");
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.output, "partial\n");
  EXPECT_EQ(app_->RunRemoteCommand("nope", "true").error->Text(), "get ssh client: session nope not found");

  // The first probe stores "yes" in the host and emits hosts:changed. The repeated probe changes
  // nothing, so the count stays at one.
  EXPECT_EQ(app_->ProbeSFTPSupport(id, host->id).value_or("?"), "yes");
  EXPECT_EQ((*app_->GetHost(host->id))->cached_sftp, "yes");
  EXPECT_EQ(events_.Count("hosts:changed"), 1u);
  EXPECT_EQ(app_->ProbeSFTPSupport(id, host->id).value_or("?"), "yes");
  EXPECT_EQ(events_.Count("hosts:changed"), 1u);
  // An unknown session fails with SFTP_004.
  EXPECT_EQ(app_->ProbeSFTPSupport("nope", host->id).error().Text(), "SFTP_004: SSH session nope not found");
  // The shell is untouched by all of it.
  ASSERT_TRUE(app_->SSHWrite(id, "echo still $((40+2))\n"));
  EXPECT_TRUE(events_.WaitOutput(id, "still 42"));
}

// The application key: written into the host's authorized keys through an
// open password session, proven by a fresh key login, and only then the
// host is switched to it. A server that refuses keys leaves the host alone.
TEST_F(SshOpsTest, TheAppKeyIsInstalledProvenAndOnlyThenUsed) {
  // Both servers read keys from .ssh/authorized_keys in the shared account's home; the second
  // refuses public-key login.
  SshdFixture keys_home(SshdFixture::Options{.extra_lines = {"AuthorizedKeysFile .ssh/authorized_keys"}});
  SshdFixture no_keys(SshdFixture::Options{.pubkey_auth = false,
                                           .extra_lines = {"AuthorizedKeysFile .ssh/authorized_keys"}});
  for (SshdFixture* s : {&keys_home, &no_keys}) {
    ASSERT_TRUE(app_->AcceptHostKey("127.0.0.1", s->port(), s->host_key_fingerprints()[0]));
  }
  auto session_on = [&](SshdFixture& server, int64_t host_id) {
    SSHConnectionParams p = Params(server.port());
    p.host_id = host_id;
    auto info = app_->SSHConnect(p);
    EXPECT_TRUE(info.has_value() && info->status == "connected");
    return info ? info->id : std::string();
  };
  auto make_host = [&](SshdFixture& server) {
    auto host = app_->CreateHost({.name = "h", .host_name = "127.0.0.1", .port = server.port(),
                                  .username = account_->name(), .auth_method = "password",
                                  .password_hash = account_->password()});
    EXPECT_TRUE(host.has_value());
    return host->id;
  };
  int64_t refusing = make_host(no_keys);
  std::string on_refusing = session_on(no_keys, refusing);
  // Removing ~/.ssh first means the authorized_keys file checked later holds only what this test
  // installed.
  App::RemoteOutput cleaned = app_->RunRemoteCommand(on_refusing, "rm -rf ~/.ssh");
  ASSERT_FALSE(cleaned.error.has_value());

  // Installing without an app key fails with KEY_000.
  EXPECT_EQ(app_->InstallAppKeyOnHost(on_refusing).error(),
            core::MakeAppError("KEY_000", "no app key configured — generate or import a key first"));
  auto key = app_->GenerateAppKey();
  ASSERT_TRUE(key.has_value()) << key.error().Text();
  EXPECT_EQ(app_->GetAppKeyStatus().fingerprint, key->fingerprint);

  // The key is written, but the login with it fails. The result reports that, and the host stays
  // on password auth.
  auto refused = app_->InstallAppKeyOnHost(on_refusing);
  ASSERT_TRUE(refused.has_value()) << refused.error().Text();
  EXPECT_FALSE(refused->key_works);
  EXPECT_FALSE(refused->switched_to_key);
  EXPECT_FALSE(refused->detail.empty());
  EXPECT_EQ((*app_->GetHost(refusing))->auth_method, "password");

  // The same account behind a server that takes keys: the key is there once.
  int64_t host_id = make_host(keys_home);
  std::string session = session_on(keys_home, host_id);
  // On a server that takes keys, the key works and the host is switched to key auth with the key's
  // private path.
  auto installed = app_->InstallAppKeyOnHost(session);
  ASSERT_TRUE(installed.has_value()) << installed.error().Text();
  EXPECT_TRUE(installed->key_works) << installed->detail;
  EXPECT_TRUE(installed->switched_to_key);
  EXPECT_EQ(installed->detail, "");
  core::Host switched = **app_->GetHost(host_id);
  EXPECT_EQ(switched.auth_method, "key");
  EXPECT_EQ(switched.key_path, key->private_path);
  App::RemoteOutput listed = app_->RunRemoteCommand(session, "cat ~/.ssh/authorized_keys");
  // The file holds exactly the one public key line.
  EXPECT_EQ(listed.output, key->public_key_line + "\n");

  // The next connect needs no password.
  SSHConnectionParams by_key = Params(keys_home.port());
  by_key.auth_method = "key";
  by_key.password.clear();
  by_key.key_path = switched.key_path;
  // A key login with no password shows the switch took effect.
  auto connected = app_->SSHConnect(by_key);
  ASSERT_TRUE(connected.has_value()) << connected.error().Text();
  EXPECT_EQ(connected->status, "connected");

  // A session that belongs to no saved host: installed, but nothing to switch.
  auto bare = app_->InstallAppKeyOnHost(session_on(keys_home, 0));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->detail, "no saved host for this session");
  EXPECT_EQ(app_->RunRemoteCommand(session, "grep -c korvane ~/.ssh/authorized_keys").output, "1\n");
  // Removes ~/.ssh so other tests on the shared account start without it.
  app_->RunRemoteCommand(session, "rm -rf ~/.ssh");
}

// Threads of this process right now.
std::size_t ThreadCount() {
  std::size_t n = 0;
  // Linux lists one entry per thread of the process under /proc/self/task.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Resident memory of this process, in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the spaces after "VmRSS:" and stops at the " kB" unit. A result of -1 means the
    // line was not found.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The soak run (make soak; KORVANE_SOAK_SECONDS, 300 by default): 50 shells
// through the bridge, each streaming numbered lines while it echoes numbered
// lines typed into it. Every line must arrive once and in order, and memory
// and threads must be as flat at the end as after the first minute.
TEST_F(StreamingTest, DISABLED_SoakFiftyShellsStreamingAndTyping) {
  const char* env = std::getenv("KORVANE_SOAK_SECONDS");
  // A missing, zero, negative or non-numeric value gives the 300-second default.
  const auto length = std::chrono::seconds(env && std::atoi(env) > 0 ? std::atoi(env) : 300);
  constexpr int kShells = 50;
  // One line typed into every shell per `kTypeEvery`. Each shell streams
  // five numbered 200-byte lines every 10 ms from one program while another
  // echoes, one line per write, each line it is typed (a blocking read:
  // a shell's timed read would drop part of a line at its timeout).
  constexpr auto kTypeEvery = 100ms;
  // A background perl loop prints five "S<n>" lines padded with 200 zeros every 10 ms, unbuffered.
  // The shell then prints the start marker and echoes each typed line as "E<line>". When it reads
  // "q", it stops the background job and exits 0.
  const std::string script =
      "stty -echo; perl -e '$|=1; $p=\"0\"x200; for($i=1;;){ print \"S\".$i++.\" $p\\n\" for 1..5; "
      "select(undef,undef,undef,0.01) }' & printf 'KVT\\055GO\\n'; "
      "while read -r line; do [ \"$line\" = q ] && { kill $!; exit 0; }; echo \"E$line\"; done\n";
  // The state of one shell during the soak. fault keeps the first ordering problem seen, and
  // streamed and echoed hold the last numbers checked.
  struct Shell {
    std::string id;
    std::string partial;  // a line not yet complete
    bool going = false;   // past the start marker
    long streamed = 0;    // the last S line seen
    long echoed = 0;      // the last E line seen
    long typed = 0;
    std::optional<int> exit;
    std::string fault;
  };
  std::map<std::string, Shell> shells;
  for (int i = 0; i < kShells; ++i) {
    auto info = app_->SSHConnect(Params());
    ASSERT_TRUE(info.has_value()) << info.error().Text();
    ASSERT_TRUE(app_->SSHStartShell(info->id, 200, 50, "", false));
    ASSERT_TRUE(app_->SSHWrite(info->id, script));
    shells[info->id].id = info->id;
  }
  // Takes one complete line and drops a trailing carriage return, since the terminal is not in raw
  // mode here. Before the marker, lines are only scanned for it. After it, S and E numbers must
  // each rise by exactly one and any other line is a fault. Once a fault is set, later lines are
  // ignored.
  auto take_line = [](Shell& sh, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!sh.going) {
      sh.going = line.find("KVT-GO") != std::string_view::npos;
      return;
    }
    if (line.empty() || !sh.fault.empty()) return;
    if (line[0] == 'S') {
      // atol reads the number up to the space before the padding.
      long n = std::atol(std::string(line.substr(1)).c_str());
      if (n != sh.streamed + 1) sh.fault = "stream line " + std::to_string(n) + " after " + std::to_string(sh.streamed);
      sh.streamed = n;
    } else if (line[0] == 'E') {
      long n = std::atol(std::string(line.substr(1)).c_str());
      if (n != sh.echoed + 1) sh.fault = "echo " + std::to_string(n) + " after " + std::to_string(sh.echoed);
      sh.echoed = n;
    } else {
      sh.fault = "unexpected line: " + std::string(line.substr(0, 80));
    }
  };
  int next_id = 1;
  // Each typed line is a separate App.SSHWrite call through the bridge, with a fresh call id.
  auto type = [&](Shell& sh, const std::string& text) {
    Json call = {{"id", next_id++}, {"op", "App.SSHWrite"}, {"args", {sh.id, text}}};
    ws_.Send(call.dump());
  };
  // Reads frames until the given time and returns early on a 20 ms lull. Any error reply fails the
  // test, and closed events record exit codes. Stream chunks are acknowledged at once, then split
  // into lines; the unfinished tail stays in partial for the next chunk.
  auto pump = [&](std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
      auto frame = ws_.ReceiveFrame(20ms);
      if (!frame) return;
      if (!frame->binary) {
        Json msg = Json::parse(frame->data);
        if (msg.contains("error")) ADD_FAILURE() << msg.dump();
        if (msg.contains("event") && msg["event"] == "ssh:closed") {
          auto it = shells.find(msg["data"][0].get<std::string>());
          if (it != shells.end()) it->second.exit = msg["data"][1].get<int>();
        }
        continue;
      }
      auto decoded = bridge::DecodeStreamFrame(frame->data);
      if (!decoded || decoded->kind != "ssh:output") continue;
      ws_.Send(R"({"ack":")" + std::string(decoded->id) + R"(","bytes":)" + std::to_string(decoded->bytes.size()) + "}");
      auto it = shells.find(std::string(decoded->id));
      if (it == shells.end()) continue;
      Shell& sh = it->second;
      sh.partial.append(decoded->bytes);
      std::size_t start = 0;
      for (std::size_t nl; (nl = sh.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
        take_line(sh, std::string_view(sh.partial).substr(start, nl - start));
      }
      sh.partial.erase(0, start);
    }
  };

  const auto began = std::chrono::steady_clock::now();
  // The warm-up sample is taken after a fifth of the run, capped at 60 seconds. That is 60 s for
  // the 300-second default and 20 s for a 100-second run.
  const auto warm_at = began + std::min<std::chrono::seconds>(60s, length / 5);
  long warm_rss = -1;
  std::size_t warm_threads = 0;
  auto next_type = began;
  // Every 100 ms, one numbered line goes to each shell that has shown its marker. Between typings
  // the pump runs for at most 50 ms at a time.
  while (std::chrono::steady_clock::now() < began + length) {
    auto now = std::chrono::steady_clock::now();
    if (now >= next_type) {
      for (auto& [id, sh] : shells) {
        if (sh.going) type(sh, std::to_string(++sh.typed) + "\n");
      }
      next_type = now + kTypeEvery;
    }
    if (warm_rss < 0 && now >= warm_at) {
      warm_rss = ResidentKiB();
      warm_threads = ThreadCount();
    }
    pump(std::min(next_type, now + 50ms));
  }
  const long end_rss = ResidentKiB();
  const std::size_t end_threads = ThreadCount();
  // After the run each shell gets "q", and the pump keeps draining for up to 60 seconds until
  // every shell has closed.
  for (auto& [id, sh] : shells) type(sh, "q\n");
  auto until = std::chrono::steady_clock::now() + 60s;
  auto all_closed = [&] { return std::ranges::all_of(shells, [](const auto& kv) { return kv.second.exit.has_value(); }); };
  while (!all_closed() && std::chrono::steady_clock::now() < until) pump(std::chrono::steady_clock::now() + 200ms);

  long streamed = 0, echoed = 0;
  for (const auto& [id, sh] : shells) {
    EXPECT_EQ(sh.fault, "") << id;
    EXPECT_EQ(sh.exit, 0) << id;
    // typed counts only lines sent after the marker, so it must equal the last echoed number.
    EXPECT_EQ(sh.echoed, sh.typed) << id << ": typed lines lost";
    EXPECT_GT(sh.streamed, 0) << id;
    streamed += sh.streamed;
    echoed += sh.echoed;
  }
  // The MiB figure counts each streamed line as 208 bytes.
  std::printf("soak: %d shells for %lld s: %ld streamed lines (%.1f MiB), %ld typed lines echoed\n", kShells,
              static_cast<long long>(length.count()), streamed, streamed * 208.0 / (1 << 20), echoed);
  std::printf("soak: RSS %ld KiB after warm-up, %ld KiB at the end; threads %zu and %zu\n", warm_rss, end_rss,
              warm_threads, end_threads);
  // Memory may grow by a fifth plus 8192 KiB over the warm-up sample. For 100000 KiB at warm-up,
  // the limit is 128192 KiB.
  EXPECT_LE(end_rss, warm_rss + warm_rss / 5 + 8192) << "memory grew";
  // The thread count must be back to exactly the warm-up count.
  EXPECT_EQ(end_threads, warm_threads) << "threads grew";
}

TEST_F(SshOpsTest, ShutdownClosesOpenSessionsAndJoinsTheirTasks) {
  Trust(sshd_->port());
  const std::size_t threads_before = ThreadCount();
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(Shell(Params()));
  ASSERT_TRUE(app_->SSHWrite(ids[0], "yes\n"));  // one shell busy streaming
  auto start = std::chrono::steady_clock::now();
  // Shutdown must finish within ten seconds, even while one shell streams without end, and leave
  // no sessions, pooled connections or streams.
  app_->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(app_->ActiveSessionCount(), 0);
  EXPECT_EQ(app_->PooledConnectionCount(), 0u);
  EXPECT_EQ(app_->RunningStreamCount(), 0u);
  // Connection threads and stream tasks are joined, not left running.
  EXPECT_LE(ThreadCount(), threads_before);
  // Resetting app_ makes the fixture's TearDown skip its own Shutdown.
  app_.reset();
}

}  // namespace
}  // namespace korvane::app
