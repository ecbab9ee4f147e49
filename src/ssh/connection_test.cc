// The connection layer against a real OpenSSH server on loopback.
#include "ssh/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "fixtures/fault_proxy.h"
#include "fixtures/ssh_agent_fixture.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "ssh/host_key_verifier.h"
#include "ssh/session.h"
#include "ssh/x11_forward.h"
#include "credentials/encoding.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cstring>
#include <future>
#include <thread>
#include "testing/ssh_keygen.h"
#include "testing/temp_dir.h"

namespace korvane::ssh {
namespace {

using korvane::testing::FaultProxy;
using korvane::testing::SshAgentFixture;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// One throwaway account and server per test suite: starting sshd takes time.
class ConnectionTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The account and server live behind raw pointers, so every test
  // of the fixture shares the same port, user and host key.
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    sshd_ = new SshdFixture();
  }
  // Deletes in reverse order of creation, so the server is stopped before the account it logs into
  // is removed.
  static void TearDownTestSuite() {
    delete sshd_;
    delete account_;
  }

  void SetUp() override {
    auto verifier = HostKeyVerifier::Open(tmp_ / "known_hosts");
    ASSERT_TRUE(verifier.has_value());
    verifier_ = std::move(*verifier);
    // Trust the server's key, as a user who accepted it would have.
    ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(KnownHostKey("127.0.0.1", sshd_->port()),
                                                     sshd_->host_key_fingerprints()[0]));
  }

  // Builds connect options for the shared server as its test account. Only password authentication
  // gets a secret filled in here; key and agent tests supply the key path or the agent environment
  // themselves. The 10 s limit replaces the 15 s default that a zero timeout would mean.
  ConnectOptions Options(AuthKind kind) {
    ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = sshd_->port();
    o.user = account_->name();
    o.verifier = verifier_.get();
    o.auth.kind = kind;
    if (kind == AuthKind::kPassword) o.auth.password = account_->password();
    o.timeout = 10s;
    return o;
  }

  // Uses EXPECT rather than ASSERT, so a failed command records its error and the calling test
  // goes on. The empty string returned then makes the caller's own comparison fail as well.
  std::string Run(Connection& c, const std::string& command) {
    auto out = RunCommand(c, command);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
    return out.value_or("");
  }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  TempDir tmp_;
  std::unique_ptr<HostKeyVerifier> verifier_;
};
TestAccount* ConnectionTest::account_ = nullptr;
SshdFixture* ConnectionTest::sshd_ = nullptr;

// The expected text holds the standard error line too, after the output, so RunCommand's result
// carries both streams here. The negotiated key exchange and cipher must both be reported.
TEST_F(ConnectionTest, PasswordLoginRunsCommands) {
  auto conn = Connection::Connect(Options(AuthKind::kPassword));
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  EXPECT_EQ(Run(**conn, "echo hello; echo oops >&2"), "hello\noops\n");
  EXPECT_EQ(Run(**conn, "id -un"), account_->name() + "\n");
  EXPECT_FALSE((*conn)->security().key_exchange.empty());
  EXPECT_FALSE((*conn)->security().cipher.empty());
  EXPECT_FALSE((*conn)->security().post_quantum);  // no post-quantum exchange in this libssh
}

// A reader whose stop was requested before (or while) it reads returns
// "cancelled" at once, with the channel still open and quiet.
TEST_F(ConnectionTest, AReadWhoseStopIsAlreadyRequestedReturnsAtOnce) {
  auto conn = Connection::Connect(Options(AuthKind::kPassword));
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  auto session = OpenSession(**conn);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  ASSERT_TRUE(session->channel->RequestExec("sleep 30"));
  // Even rounds request the stop before the reader thread starts. Odd rounds request it just
  // after, racing the read, so both the stopped-before and stopped-while-waiting paths run 25
  // times each.
  for (int round = 0; round < 50; ++round) {
    std::stop_source stop;
    if (round % 2 == 0) stop.request_stop();
    // The promise lives in a shared_ptr that the thread co-owns. A reader that is detached below
    // can then still set its value after this iteration's locals are gone.
    auto done = std::make_shared<std::promise<bool>>();
    auto answered = done->get_future();
    std::thread reader([channel = session->channel, token = stop.get_token(), done] {
      // The 10 s deadline lies far beyond the 5 s wait below. Only a return caused by the stop can
      // pass; a read that waits for its deadline counts as stuck.
      auto r = channel->Read(16, std::chrono::steady_clock::now() + 10s, token);
      done->set_value(!r && r.error().Is(core::ErrorKind::kCancelled));
    });
    if (round % 2 == 1) stop.request_stop();
    if (answered.wait_for(5s) != std::future_status::ready) {
      // A reader stuck for good cannot be joined: it is let go so that the
      // test fails instead of hanging.
      reader.detach();
      FAIL() << "round " << round << ": the reader never returned";
    }
    reader.join();
    EXPECT_TRUE(answered.get()) << "round " << round;
  }
  // Ends the remote "sleep 30" instead of leaving it running until the connection goes.
  session->channel->Close();
}

TEST_F(ConnectionTest, AuthenticationFailuresKeepTheirKind) {
  auto o = Options(AuthKind::kPassword);
  o.auth.password = "wrong";
  auto wrong = Connection::Connect(o);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), core::ErrorKind::kAuthFailed);
  // The message lists the methods in the order tried: the "none" probe comes before the password.
  EXPECT_THAT(wrong.error().message(), HasSubstr("handshake: unable to authenticate, attempted methods [none password]"));
}

TEST_F(ConnectionTest, KeyLoginsFollowThePassphraseRules) {
  // Three authorized keys: an unencrypted key, a passphrase-protected OpenSSH-format key and a
  // passphrase-protected RSA key in PEM format. A fourth key is generated but never authorized.
  auto plain = tmp_ / "plain", locked = tmp_ / "locked", pem = tmp_ / "locked.pem";
  ASSERT_TRUE(korvane::testing::GenerateKey(plain, "-t ed25519", ""));
  ASSERT_TRUE(korvane::testing::GenerateKey(locked, "-t ed25519", "pass phrase"));
  ASSERT_TRUE(korvane::testing::GenerateKey(pem, "-t rsa -b 2048 -m PEM", "pass phrase"));
  for (const auto& k : {plain, locked, pem}) sshd_->AuthorizeKeyFile(account_->name(), k.string() + ".pub");
  auto unauthorized = tmp_ / "stranger";
  ASSERT_TRUE(korvane::testing::GenerateKey(unauthorized, "-t ed25519", ""));

  struct Case {
    std::filesystem::path key;
    std::string passphrase;
    std::optional<core::ErrorKind> fails;
  };
  // Traced case by case: an unencrypted key ignores any passphrase given. A locked key with no
  // passphrase fails kNeedsPassphrase, and with a wrong one kWrongPassphrase. An unauthorized key
  // reaches the server and fails kAuthFailed. A key file that does not exist fails kNotFound.
  const Case cases[] = {
      {plain, "", std::nullopt},
      {plain, "a passphrase it does not need", std::nullopt},
      {locked, "pass phrase", std::nullopt},
      {pem, "pass phrase", std::nullopt},
      {locked, "", core::ErrorKind::kNeedsPassphrase},
      {locked, "wrong", core::ErrorKind::kWrongPassphrase},
      {unauthorized, "", core::ErrorKind::kAuthFailed},
      {tmp_ / "missing", "", core::ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    auto o = Options(AuthKind::kKey);
    o.auth.key_path = c.key.string();
    o.auth.passphrase = c.passphrase;
    auto conn = Connection::Connect(o);
    if (!c.fails) {
      ASSERT_TRUE(conn.has_value()) << c.key << ": " << conn.error().message();
      EXPECT_EQ(Run(**conn, "echo ok"), "ok\n");
    } else {
      ASSERT_FALSE(conn.has_value()) << c.key;
      EXPECT_EQ(conn.error().kind(), *c.fails) << c.key << ": " << conn.error().message();
      // The passphrase must never appear in the error text. Searching for an empty string would
      // always match at position 0, so cases without a passphrase search for a control byte
      // instead.
      EXPECT_EQ(conn.error().message().find(c.passphrase.empty() ? "\x01" : c.passphrase), std::string::npos);
    }
  }
}

TEST_F(ConnectionTest, AgentLogin) {
  ::unsetenv("SSH_AUTH_SOCK");
  // With SSH_AUTH_SOCK unset there is no agent at all, which is kNoAgent. The message names the
  // auth-configuration step that failed.
  auto none = Connection::Connect(Options(AuthKind::kAgent));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), core::ErrorKind::kNoAgent);
  EXPECT_THAT(none.error().message(), HasSubstr("configure auth: get agent signers: no usable ssh agent"));

  SshAgentFixture agent;
  auto key = tmp_ / "agent_key";
  ASSERT_TRUE(korvane::testing::GenerateKey(key, "-t ed25519", ""));
  sshd_->AuthorizeKeyFile(account_->name(), key.string() + ".pub");
  ::setenv("SSH_AUTH_SOCK", agent.socket_path().c_str(), 1);
  // An agent that answers but holds no keys fails with its own message.
  auto empty = Connection::Connect(Options(AuthKind::kAgent));
  ASSERT_FALSE(empty.has_value());
  EXPECT_THAT(empty.error().message(), HasSubstr("the agent holds no keys"));

  ASSERT_TRUE(agent.AddKey(key).ok());
  // The variable is cleared right after this connect and before the assertion, so even a failed
  // login leaves no agent set for the tests that follow.
  auto conn = Connection::Connect(Options(AuthKind::kAgent));
  ::unsetenv("SSH_AUTH_SOCK");
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  EXPECT_EQ(Run(**conn, "echo agent"), "agent\n");
}

TEST_F(ConnectionTest, AnUnknownKeyStopsBeforeAnySecretIsSent) {
  auto fresh = HostKeyVerifier::Open(tmp_ / "empty_known_hosts");
  ASSERT_TRUE(fresh);
  auto o = Options(AuthKind::kPassword);
  o.verifier = fresh->get();
  // Only log text written after this offset belongs to this attempt, since the suite shares the
  // server and its log.
  std::size_t log_before = sshd_->LogText().size();
  auto conn = Connection::Connect(o);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().kind(), core::ErrorKind::kUnknownHost);
  // The unknown-host error carries the offered key's fingerprint in the detail "fingerprint", and
  // it must be one of the server's own.
  EXPECT_THAT(sshd_->host_key_fingerprints(), ::testing::Contains(conn.error().Detail("fingerprint")));
  std::this_thread::sleep_for(300ms);  // let sshd log the disconnect
  std::string log = sshd_->LogText().substr(log_before);
  // None of these markers may appear: no password was tried, no login was accepted and no
  // user-authentication request reached the server. This shows the host key check ran before any
  // secret went out.
  EXPECT_EQ(log.find("Failed password"), std::string::npos) << log;
  EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
  EXPECT_EQ(log.find("userauth"), std::string::npos) << log;

  // A different key on file for this host and port is a changed key.
  ASSERT_TRUE(fresh->get()->AddKnownHostByFingerprint(KnownHostKey("127.0.0.1", sshd_->port()),
                                                      "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  auto changed = Connection::Connect(o);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().kind(), core::ErrorKind::kHostKeyChanged);
  EXPECT_EQ(changed.error().Detail("stored"), "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");

  // Accepting unknown hosts never accepts a changed one.
  o.accept_unknown_hosts = true;
  // o still points at the verifier that holds the differing entry.
  EXPECT_EQ(Connection::Connect(o).error().kind(), core::ErrorKind::kHostKeyChanged);
}

TEST_F(ConnectionTest, EveryWayOutClosesTheSocket) {
  // libssh never closes a socket handed to it; a failed attempt or a closed
  // connection must not leave the server's side open.
  FaultProxy proxy("127.0.0.1", sshd_->port());
  // The proxy listens on a port of its own, and known_hosts entries are keyed by host and port.
  // The server's key must therefore be trusted again under the proxy's port.
  ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(KnownHostKey("127.0.0.1", proxy.port()),
                                                   sshd_->host_key_fingerprints()[0]));
  auto through_proxy = [&] {
    auto o = Options(AuthKind::kPassword);
    o.port = proxy.port();
    return o;
  };
  // Polls every 20 ms for up to 5 s until the proxy reports no live connections, since the proxy
  // notices a closed socket only after a moment.
  auto all_closed = [&] {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      if (proxy.connections() == 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };

  auto fresh = HostKeyVerifier::Open(tmp_ / "nothing_known");
  ASSERT_TRUE(fresh);
  auto unknown = through_proxy();
  unknown.verifier = fresh->get();
  // First way out: the host key check fails before authentication.
  EXPECT_EQ(Connection::Connect(unknown).error().kind(), core::ErrorKind::kUnknownHost);
  EXPECT_TRUE(all_closed()) << "after an unknown host key";

  auto wrong = through_proxy();
  wrong.auth.password = "wrong";
  // Second way out: the host key is trusted but the password is refused.
  EXPECT_FALSE(Connection::Connect(wrong).has_value());
  EXPECT_TRUE(all_closed()) << "after a refused password";

  auto conn = Connection::Connect(through_proxy());
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  // Exactly one proxied connection is open while this connection lives.
  EXPECT_EQ(proxy.connections(), 1);
  (*conn)->Close();  // still held by someone
  // Close alone must shut the socket, even though the shared_ptr still holds the object.
  EXPECT_TRUE(all_closed()) << "after Close";
  conn->reset();

  auto dropped = Connection::Connect(through_proxy());
  ASSERT_TRUE(dropped.has_value());
  // Fourth way out: there is no Close call at all. Releasing the only reference runs the
  // destructor, which closes the connection.
  dropped->reset();
  EXPECT_TRUE(all_closed()) << "after the last holder let go";
  // The proxy accepted exactly one TCP connection for each of the four Connect calls above, so no
  // attempt was retried.
  EXPECT_EQ(proxy.accepted(), 4u);
}

TEST_F(ConnectionTest, NetworkFailuresAreTyped) {
  auto o = Options(AuthKind::kPassword);
  // The .invalid top-level domain is reserved and never resolves, so this fails at name lookup.
  o.host = "no-such-host.invalid";
  EXPECT_EQ(Connection::Connect(o).error().kind(), core::ErrorKind::kNameNotResolved);

  int closed_port = 0;
  {
    // A server that accepts TCP and never speaks: the limit covers the
    // handshake, not only the TCP connect.
    FaultProxy silent("127.0.0.1", sshd_->port());
    // The proxy now accepts TCP but passes nothing on. The TCP connect succeeds, and the handshake
    // is left waiting for a server that never speaks.
    silent.SetAcceptOnlyNoForward(true);
    o = Options(AuthKind::kPassword);
    // closed_port keeps this port for the attempt made after the proxy is destroyed. That attempt
    // still uses the 1500 ms limit.
    o.port = closed_port = silent.port();
    o.timeout = 1500ms;
    auto start = std::chrono::steady_clock::now();
    auto timed_out = Connection::Connect(o);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().kind(), core::ErrorKind::kTimeout) << timed_out.error().message();
    // A wait of about 1.4 s or more shows that Connect waited out its own 1500 ms limit instead of
    // failing early. Staying under 5 s shows that the limit bounded the stalled handshake.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 5s);
  }
  // The relay is gone: nothing listens on its port any more.
  EXPECT_EQ(Connection::Connect(o).error().kind(), core::ErrorKind::kRefused);
}

TEST_F(ConnectionTest, ChannelsCarryExitStatusAndStreamInOrder) {
  auto conn = Connection::Connect(Options(AuthKind::kPassword));
  ASSERT_TRUE(conn.has_value());
  auto session = OpenSession(**conn);
  ASSERT_TRUE(session.has_value());
  // The remote pipeline writes 3,000,000 'x' bytes and then exits with status 3. tr turns the zero
  // bytes into letters, so any byte from elsewhere would show in the check below.
  ASSERT_TRUE(session->channel->RequestExec("head -c 3000000 /dev/zero | tr '\\0' 'x'; exit 3"));
  std::size_t total = 0;
  for (;;) {
    // Reads up to 64 KiB at a time. An empty chunk marks the end of the stream, after which the
    // exit status is known.
    auto chunk = session->channel->Read(64 * 1024, std::chrono::steady_clock::now() + 20s);
    ASSERT_TRUE(chunk.has_value());
    if (chunk->empty()) break;
    EXPECT_EQ(chunk->find_first_not_of('x'), std::string::npos);
    total += chunk->size();
  }
  EXPECT_EQ(total, 3000000u);
  EXPECT_EQ(session->channel->ExitStatus(), 3);

  auto cat = OpenSession(**conn);
  ASSERT_TRUE(cat.has_value());
  ASSERT_TRUE(cat->channel->RequestExec("cat"));
  std::string sent;
  // All 500 numbered lines are written before any is read back. The comparison below therefore
  // checks that writes reach cat in the order they were made.
  for (int i = 0; i < 500; ++i) {
    std::string line = std::to_string(i) + "\n";
    sent += line;
    ASSERT_TRUE(cat->channel->Write(line));
  }
  // Sending EOF lets cat finish after echoing. The read loop stops once as many bytes have come
  // back as were sent, or at end of stream.
  cat->channel->SendEof();
  std::string echoed;
  while (echoed.size() < sent.size()) {
    auto chunk = cat->channel->Read(65536, std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(chunk.has_value());
    if (chunk->empty()) break;
    echoed += *chunk;
  }
  EXPECT_EQ(echoed, sent);
}

// A reader slower than the link: what waits for it is bounded (the remote
// program is held back by the channel window), however long the stream.
// Measured with the sanitizer's count of live heap bytes, which sees
// libssh's buffers as well as ours.
#if defined(__SANITIZE_ADDRESS__)
TEST_F(ConnectionTest, ASlowReaderHoldsBackTheRemoteInsteadOfBuffering) {
  auto conn = Connection::Connect(Options(AuthKind::kPassword));
  ASSERT_TRUE(conn.has_value());
  auto session = OpenSession(**conn);
  ASSERT_TRUE(session.has_value());
  // 32 MiB is four times the 8 MiB bound checked at the end, so unbounded buffering would
  // overshoot it.
  constexpr std::size_t kStream = 32u << 20;
  ASSERT_TRUE(session->channel->RequestExec("head -c " + std::to_string(kStream) + " /dev/zero"));
  // The baseline is taken after the command starts. Growth above it is what waits for the reader.
  const std::size_t base = __sanitizer_get_current_allocated_bytes();
  std::size_t most = 0, total = 0;
  const auto give_up = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < give_up) {
    auto chunk = session->channel->Read(8 * 1024, std::chrono::steady_clock::now() + 20s);
    ASSERT_TRUE(chunk.has_value());
    if (chunk->empty()) break;
    total += chunk->size();
    // Tracks the peak of live heap bytes seen across the whole read.
    most = std::max(most, __sanitizer_get_current_allocated_bytes());
    std::this_thread::sleep_for(1ms);  // at most 8 MB/s: slower than the link
  }
  EXPECT_EQ(total, kStream);
  // std::min keeps the subtraction from wrapping when the peak never rose above the baseline.
  EXPECT_LT(most - std::min(most, base), 8u << 20) << "bytes waiting for the reader";
}
#endif

TEST_F(ConnectionTest, SessionIdentitiesAreUnique) {
  std::set<std::string> ids;
  // Calls NextSessionId 1000 times. The set keeps each distinct value once, so any repeat would
  // shrink its size below 1000.
  for (int i = 0; i < 1000; ++i) ids.insert(NextSessionId());
  EXPECT_EQ(ids.size(), 1000u);
}

TEST_F(ConnectionTest, AStalledLinkFailsTheProbeAndIsClosed) {
  FaultProxy proxy("127.0.0.1", sshd_->port());
  auto o = Options(AuthKind::kPassword);
  o.port = proxy.port();
  ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(KnownHostKey("127.0.0.1", proxy.port()),
                                                   sshd_->host_key_fingerprints()[0]));
  auto conn = Connection::Connect(o);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  EXPECT_TRUE((*conn)->Probe(2s));
  (*conn)->SetLivenessTimes(300ms, 2s);
  auto session = OpenSession(**conn);
  ASSERT_TRUE(session.has_value());
  // The long sleep keeps the channel open and silent, so only the liveness rule can end it.
  ASSERT_TRUE(session->channel->RequestExec("sleep 60"));
  proxy.Stall();
  auto start = std::chrono::steady_clock::now();
  // After the stall, the probe gets no answer within its 2 s.
  EXPECT_FALSE((*conn)->Probe(2s));
  // The read ends with an empty chunk rather than an error. Closing the connection ended the
  // channel, which the reader sees as end of stream, and no exit status ever arrived.
  auto chunk = session->channel->Read(1024, std::chrono::steady_clock::now() + 15s);
  ASSERT_TRUE(chunk.has_value()) << chunk.error().message();
  EXPECT_TRUE(chunk->empty());
  EXPECT_TRUE(session->channel->closed());
  EXPECT_EQ(session->channel->ExitStatus(), std::nullopt);
  EXPECT_FALSE((*conn)->alive());
  // The whole detection, probe included, stays under 12 s, inside the read's 15 s deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
}

}  // namespace
}  // namespace korvane::ssh

namespace korvane::ssh {
namespace {

// X11 connection-setup message (little-endian) with a cookie.
std::string X11Setup(const std::string& cookie) {
  // A twelve-byte fixed header whose length fields give 18 for the authorization name appended
  // below and the cookie's size for its data. The name is padded to a multiple of four, and the
  // cookie follows.
  std::string m = {'l', 0, 11, 0, 0, 0, 18, 0, static_cast<char>(cookie.size()), 0, 0, 0};
  m += "MIT-MAGIC-COOKIE-1";
  m += std::string(2, '\0');  // pad 18 → 20
  m += cookie;
  return m;
}

TEST_F(ConnectionTest, X11ForwardingRelaysWithTheRealCookieSwappedIn) {
  TestAccount user;
  SshdFixture sshd({.x11_forwarding = true});
  ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(KnownHostKey("127.0.0.1", sshd.port()),
                                                   sshd.host_key_fingerprints()[0]));
  // A local "X server" on a display of our own, and an xauth that knows its
  // cookie.
  int display = 40 + static_cast<int>(getpid() % 50);
  // The socket follows the path convention /tmp/.X11-unix/X<display>. A stale socket from an
  // earlier run is removed before binding.
  std::filesystem::create_directories("/tmp/.X11-unix");
  std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(display);
  std::filesystem::remove(socket_path);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // This is the cookie the local X server expects. The fake xauth below prints it for this
  // display, and the forwarding request reads it from there.
  const std::string real_hex = "00112233445566778899aabbccddeeff";
  korvane::testing::WriteText(tmp_ / "bin/xauth", "#!/bin/sh\necho \"host/unix:" + std::to_string(display) +
                                                      "  MIT-MAGIC-COOKIE-1  " + real_hex + "\"\n");
  std::filesystem::permissions(tmp_ / "bin/xauth", std::filesystem::perms::owner_all);
  // PATH is prefixed so the fake xauth is found first. It is restored as soon as the forwarding
  // request returns.
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ((tmp_ / "bin").string() + ":" + old_path).c_str(), 1);

  auto o = Options(AuthKind::kPassword);
  o.port = sshd.port();
  o.user = user.name();
  o.auth.password = user.password();
  auto conn = Connection::Connect(o);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  auto session = OpenSession(**conn);
  ASSERT_TRUE(session.has_value());
  X11Probes probes = DefaultX11Probes();
  probes.display_env = [display] { return ":" + std::to_string(display); };
  std::vector<std::string> lines;
  // The report lines written during the request are collected, and one of them must show that the
  // cookie was found through xauth.
  auto st = RequestX11Forwarding(*session->channel, **conn, [&](std::string_view l) { lines.emplace_back(l); },
                                 probes);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_THAT(lines, ::testing::Contains("  xauth        : MIT-MAGIC-COOKIE-1 found"));
  // The remote side learns its display and the cookie it was given.
  ASSERT_TRUE(session->channel->RequestExec("echo $DISPLAY; xauth list $DISPLAY; sleep 20"));
  std::string out;
  // Reads until both lines are in: the display, then the xauth entry the server stored for it.
  while (std::count(out.begin(), out.end(), '\n') < 2) {
    auto chunk = session->channel->Read(4096, std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(chunk.has_value() && !chunk->empty()) << out;
    out += *chunk;
  }
  std::string remote_display = out.substr(0, out.find('\n'));
  ASSERT_THAT(remote_display, ::testing::StartsWith("localhost:"));
  // "localhost:" is ten characters long. stoi stops at the dot, so "localhost:10.0" gives display
  // 10.
  int number = std::stoi(remote_display.substr(10));
  // The last space-separated field is the cookie the server was given; the trailing newline is cut
  // off next.
  std::string fake_hex = out.substr(out.rfind(' ') + 1);
  fake_hex = fake_hex.substr(0, fake_hex.find('\n'));
  // 32 hex digits make a 16-byte cookie, the same length as the real one.
  ASSERT_EQ(fake_hex.size(), 32u) << out;
  EXPECT_NE(fake_hex, real_hex);  // the server never saw the real cookie

  auto connect_x = [&]() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    // The server listens for display N on TCP port 6000 + N on loopback, so display 10 is port
    // 6010.
    in.sin_port = htons(static_cast<uint16_t>(6000 + number));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    return fd;
  };
  // A remote X client with the cookie it was given reaches our X server,
  // which sees the real cookie.
  int client = connect_x();
  // The client presents the fake cookie, as an X program running on the server would.
  std::string setup = X11Setup(*credentials::HexDecode(fake_hex));
  ASSERT_EQ(::send(client, setup.data(), setup.size(), 0), static_cast<ssize_t>(setup.size()));
  pollfd pfd{listener, POLLIN, 0};
  // The relay must reach the local X server's socket within 10 s.
  ASSERT_EQ(::poll(&pfd, 1, 10000), 1);
  int server = ::accept(listener, nullptr, nullptr);
  std::string got(setup.size(), '\0');
  std::size_t have = 0;
  // Reads exactly the setup's length. The real cookie is as long as the fake one, so the rewritten
  // message has the same size.
  while (have < got.size()) {
    pollfd p{server, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ssize_t n = ::recv(server, got.data() + have, got.size() - have, 0);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(got, X11Setup(*credentials::HexDecode(real_hex)));
  // Five bytes sent back by the X server must come out at the remote client, so the relay carries
  // both directions.
  ASSERT_EQ(::send(server, "reply", 5, 0), 5);
  char buf[5];
  pollfd pc{client, POLLIN, 0};
  ASSERT_EQ(::poll(&pc, 1, 10000), 1);
  EXPECT_EQ(::recv(client, buf, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(buf, 5), "reply");
  ::close(client);
  ::close(server);

  // A client with another cookie is turned away before our X server.
  int stranger = connect_x();
  // 16 bytes of 'x': the right length, but not the cookie the server was given.
  std::string bad = X11Setup(std::string(16, 'x'));
  ::send(stranger, bad.data(), bad.size(), 0);
  pollfd ps{listener, POLLIN, 0};
  // No connection reaches the local socket within 1 s, because the relay turns the setup away
  // before dialing.
  EXPECT_EQ(::poll(&ps, 1, 1000), 0);
  ::close(stranger);
  ::close(listener);
  std::filesystem::remove(socket_path);
  // Ends the remote sleep.
  session->channel->Close();
}

TEST(X11Setup, RewritesOnlyOurOwnCookie) {
  std::string fake(16, 'f'), real(16, 'r');
  auto whole = X11Setup(fake);
  // A successful outer result holding nullopt means more bytes are needed. Ten bytes do not even
  // fill the twelve-byte header.
  EXPECT_EQ(*RewriteX11Setup(whole.substr(0, 10), fake, real), std::nullopt);  // incomplete
  // One byte short of the full cookie is still incomplete.
  EXPECT_EQ(*RewriteX11Setup(whole.substr(0, whole.size() - 1), fake, real), std::nullopt);
  EXPECT_EQ(**RewriteX11Setup(whole, fake, real), X11Setup(real));
  // Bytes after the setup pass through behind the rewritten setup.
  EXPECT_EQ(**RewriteX11Setup(whole + "more", fake, real), X11Setup(real) + "more");
  EXPECT_EQ(**RewriteX11Setup(whole, fake, ""), whole);  // no real cookie known: unchanged
  // A failed outer result is a rejection. A setup carrying the real cookie instead of the fake one
  // is turned away.
  EXPECT_FALSE(RewriteX11Setup(X11Setup(real), fake, real).has_value());
  // A malformed setup with an unknown first byte fails outright.
  EXPECT_FALSE(RewriteX11Setup("Zxxxxxxxxxxxxxxx", fake, real).has_value());
}

}  // namespace
}  // namespace korvane::ssh

namespace korvane::ssh {
namespace {

TEST_F(ConnectionTest, KeyboardInteractivePasswordPrompt) {
  TestAccount user;
  // Password authentication is off, so the password can only go in as the answer to PAM's single
  // keyboard-interactive prompt.
  SshdFixture sshd({.password_auth = false, .kbd_interactive = true, .use_pam = true});
  ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(KnownHostKey("127.0.0.1", sshd.port()),
                                                   sshd.host_key_fingerprints()[0]));
  auto o = Options(AuthKind::kPassword);
  o.port = sshd.port();
  o.user = user.name();
  o.auth.password = user.password();
  auto conn = Connection::Connect(o);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  EXPECT_EQ(Run(**conn, "echo kbd"), "kbd\n");

  o.auth.password = "wrong";
  auto wrong = Connection::Connect(o);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), core::ErrorKind::kAuthFailed);
  // The failure names keyboard-interactive as the method that was tried.
  EXPECT_THAT(wrong.error().message(), HasSubstr("keyboard-interactive"));
}

}  // namespace
}  // namespace korvane::ssh

#include <libssh/server.h>

namespace korvane::ssh {
namespace {

// A scripted SSH server (libssh's server side) that asks two questions in
// one keyboard-interactive round — something OpenSSH with PAM won't do on
// demand.
class TwoQuestionServer {
 public:
  // Binding to port 0 lets the system pick a free port, which getsockname then reads back. A
  // failed listen throws before the serving thread exists.
  explicit TwoQuestionServer(const std::filesystem::path& host_key) {
    bind_ = ssh_bind_new();
    int port = 0;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &port);
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, host_key.c_str());
    if (ssh_bind_listen(bind_) != SSH_OK) throw std::runtime_error(ssh_get_error(bind_));
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Joins first: Serve ends once its one client disconnects or its 10 s run out, and only then is
  // the bind released.
  ~TwoQuestionServer() {
    thread_.join();
    ssh_bind_free(bind_);
  }
  int port() const { return port_; }

 private:
  // Serves exactly one client. Every request except a first keyboard-interactive attempt gets the
  // default reply, which refuses it and advertises keyboard-interactive again.
  void Serve() {
    ssh_session s = ssh_new();
    if (ssh_bind_accept(bind_, s) == SSH_OK && ssh_handle_key_exchange(s) == SSH_OK) {
      ssh_set_auth_methods(s, SSH_AUTH_METHOD_INTERACTIVE);
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < deadline) {
        ssh_message m = ssh_message_get(s);
        // Null once the client hangs up or the session fails.
        if (!m) break;
        if (ssh_message_type(m) == SSH_REQUEST_AUTH && ssh_message_subtype(m) == SSH_AUTH_METHOD_INTERACTIVE &&
            !ssh_message_auth_kbdint_is_response(m)) {
          // One round with two prompts; the echo flags hide the first answer and show the second.
          const char* prompts[] = {"Password: ", "Verification code: "};
          char echo[] = {0, 1};
          ssh_message_auth_interactive_request(m, "login", "", 2, prompts, echo);
        } else {
          ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_INTERACTIVE);
          ssh_message_reply_default(m);
        }
        ssh_message_free(m);
      }
    }
    ssh_disconnect(s);
    ssh_free(s);
  }

  ssh_bind bind_ = nullptr;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(ConnectionTest, TwoInteractiveQuestionsAreNotAnsweredBlindly) {
  auto host_key = tmp_ / "scripted_host_key";
  ASSERT_TRUE(korvane::testing::GenerateKey(host_key, "-t ed25519", ""));
  TwoQuestionServer server(host_key);
  auto o = Options(AuthKind::kPassword);
  o.port = server.port();
  // This server's key was never recorded, so it has to be accepted as unknown.
  o.accept_unknown_hosts = true;
  auto conn = Connection::Connect(o);
  ASSERT_FALSE(conn.has_value());
  // The error explains the refusal: two prompts cannot be answered with the one password.
  EXPECT_THAT(conn.error().message(),
              HasSubstr("server asked 2 interactive questions; only a single password prompt can be answered "
                        "automatically"));
  // Options filled in the shared account's password, and it must not appear in the error.
  EXPECT_EQ(conn.error().message().find(account_->password()), std::string::npos);
}

}  // namespace
}  // namespace korvane::ssh

namespace korvane::ssh {
namespace {

TEST_F(ConnectionTest, ASessionRefusedAtTheServersLimitSaysSo) {
  // MaxSessions 1 allows one session channel per connection.
  SshdFixture limited({.max_sessions = 1});
  ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(KnownHostKey("127.0.0.1", limited.port()),
                                                   limited.host_key_fingerprints()[0]));
  auto o = Options(AuthKind::kPassword);
  o.port = limited.port();
  auto conn = Connection::Connect(o);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  auto first = OpenSession(**conn);
  ASSERT_TRUE(first.has_value()) << first.error().message();

  // Asked directly, the refusal shows its details: the server's reason 2 and the server's own
  // text.
  auto refused = (*conn)->OpenSession();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::kSessionLimit) << refused.error().message();
  EXPECT_EQ(refused.error().Detail("open_reason"), "2");
  EXPECT_THAT(refused.error().message(), HasSubstr("open failed"));  // the server's own words
  auto session = OpenSession(**conn);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().kind(), core::ErrorKind::kSessionLimit);

  // The refusal is about the limit, not the connection: with the first
  // session gone there is room again.
  first->channel->Close();
  // The server frees the first session's slot only a moment after its close. The loop therefore
  // retries every 50 ms for up to 10 s, and any error other than the limit fails at once.
  std::optional<Session> again;
  for (auto end = std::chrono::steady_clock::now() + 10s; !again && std::chrono::steady_clock::now() < end;) {
    auto next = OpenSession(**conn);
    if (next) {
      again = std::move(*next);
    } else {
      ASSERT_EQ(next.error().kind(), core::ErrorKind::kSessionLimit) << next.error().message();
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(again->channel->RequestExec("echo room"));
  auto out = again->channel->Read(64, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(out.has_value());
  // The new session runs a command normally.
  EXPECT_EQ(*out, "room\n");
}

TEST_F(ConnectionTest, ABackedUpConnectionTurnsRequestsAwayInsteadOfQueueingThemAll) {
  auto conn = Connection::Connect(Options(AuthKind::kPassword));
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  Connection& c = **conn;
  constexpr std::size_t kBound = Connection::kMaxQueuedRequests;
  // The I/O thread appends to ran while this thread reads it.
  std::mutex mu;
  std::vector<std::size_t> ran;  // guarded by mu
  // Each recorded step appends its index and reports done on its first pass.
  auto record = [&](std::size_t i) {
    return [&mu, &ran, i](std::string&) {
      std::lock_guard lock(mu);
      ran.push_back(i);
      return 1;
    };
  };
  auto ran_count = [&] {
    std::lock_guard lock(mu);
    return ran.size();
  };
  // Polls every 10 ms and checks once more after the deadline, so a condition met right at the end
  // still counts.
  auto eventually = [](auto done, std::chrono::milliseconds within) {
    for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  };

  // A request whose answer does not come holds up every one behind it.
  std::atomic<bool> answered{false};
  // This step returns 0 ("again") until answered is set, so it stays at the head of the queue.
  // Steps run in queue order, so everything behind it waits.
  c.Enqueue([&answered](std::string&) { return answered.load() ? 1 : 0; });
  // Together with the blocking step, this brings the queue to exactly kMaxQueuedRequests.
  for (std::size_t i = 0; i + 1 < kBound; ++i) c.Enqueue(record(i));

  // Full. A caller that waits for its answer is turned away at once...
  auto start = std::chrono::steady_clock::now();
  // A channel open waits for its answer. With the queue full it is refused within the 2 s checked
  // below, not after its 10 s timeout.
  auto busy = c.OpenSession(StderrMode::kDiscard, 10s);
  ASSERT_FALSE(busy.has_value());
  EXPECT_THAT(busy.error().message(), HasSubstr("connection busy"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(c.Probe(200ms));
  // ...while a step nobody waits for (a window change, say) waits for room
  // rather than being lost or overtaken.
  std::atomic<bool> posted{false};
  std::thread late([&] {
    // The kBound-th recorded step. It blocks inside Enqueue until room frees up.
    c.Enqueue(record(kBound - 1));
    posted = true;
  });
  std::this_thread::sleep_for(300ms);
  // After 300 ms the poster is still blocked, and no recorded step has run, since all of them sit
  // behind the blocked head.
  EXPECT_FALSE(posted.load());
  EXPECT_EQ(ran_count(), 0u);

  // Releasing the head lets the queue drain, which frees room for the late step.
  answered = true;
  EXPECT_TRUE(eventually([&] { return posted.load(); }, 10s));
  late.join();
  ASSERT_TRUE(eventually([&] { return ran_count() == kBound; }, 10s)) << ran_count();
  {
    std::lock_guard lock(mu);
    // Indices 0 to kBound-1 in order: the late step ran last, after every step queued before it.
    for (std::size_t i = 0; i < kBound; ++i) ASSERT_EQ(ran[i], i);
  }
  EXPECT_EQ(Run(c, "echo unblocked"), "unblocked\n");

  // Full again; closing the connection lets a waiting poster go.
  c.Enqueue([](std::string&) { return 0; });
  // Full again, behind a head that never reports done.
  for (std::size_t i = 0; i + 1 < kBound; ++i) c.Enqueue([](std::string&) { return 1; });
  std::atomic<bool> returned{false};
  std::thread waiting([&] {
    c.Enqueue([](std::string&) { return 1; });
    returned = true;
  });
  // Gives the thread time to reach Enqueue and block there, so the close below is what releases
  // it.
  std::this_thread::sleep_for(100ms);
  c.Close();
  EXPECT_TRUE(eventually([&] { return returned.load(); }, 5s));
  waiting.join();
}

// Counts the entries of /proc/self/task, one per thread of this process, skipping "." and "..".
std::size_t ThreadCount() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// A local "X server" on a display of our own (a Unix socket that accepts
// and never reads), and an `xauth` in `bin` that knows its cookie.
class LocalXServer {
 public:
  // The display is 100 to 149, taken from the process id, apart from the 40 to 89 range of the
  // earlier test. Accepted connections are never read, so a relay writing to one stalls once the
  // socket buffers fill.
  explicit LocalXServer(const std::filesystem::path& bin) : bin_(bin) {
    display_ = 100 + static_cast<int>(getpid() % 50);
    std::filesystem::create_directories("/tmp/.X11-unix");
    socket_path_ = "/tmp/.X11-unix/X" + std::to_string(display_);
    std::filesystem::remove(socket_path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof addr.sun_path - 1);
    // Throws in the constructor, so a test cannot go on without its X server.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0) {
      throw std::runtime_error("cannot listen on " + socket_path_);
    }
    korvane::testing::WriteText(bin_ / "xauth", "#!/bin/sh\necho \"host/unix:" + std::to_string(display_) +
                                                    "  MIT-MAGIC-COOKIE-1  " + kRealCookie + "\"\n");
    std::filesystem::permissions(bin_ / "xauth", std::filesystem::perms::owner_all);
  }
  ~LocalXServer() {
    ::close(listener_);
    std::filesystem::remove(socket_path_);
  }

  // PATH is prefixed only for the forwarding request, which runs the fake xauth, and is restored
  // before returning. The report lines are discarded.
  core::Status Forward(Channel& session, Connection& connection) {
    X11Probes probes = DefaultX11Probes();
    probes.display_env = [this] { return ":" + std::to_string(display_); };
    std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin_.string() + ":" + old_path).c_str(), 1);
    auto st = RequestX11Forwarding(session, connection, [](std::string_view) {}, probes);
    ::setenv("PATH", old_path.c_str(), 1);
    return st;
  }

  // The next connection the relay makes to us, or -1.
  int Accept() {
    pollfd pfd{listener_, POLLIN, 0};
    // Returns -1 when no connection arrives within 10 s.
    if (::poll(&pfd, 1, 10000) != 1) return -1;
    return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  static constexpr const char* kRealCookie = "00112233445566778899aabbccddeeff";

 private:
  std::filesystem::path bin_;
  int display_ = 0;
  std::string socket_path_;
  int listener_ = -1;
};

TEST_F(ConnectionTest, EveryThreadOfAConnectionEndsWithIt) {
  TestAccount user;
  SshdFixture sshd({.x11_forwarding = true});
  ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(KnownHostKey("127.0.0.1", sshd.port()),
                                                   sshd.host_key_fingerprints()[0]));
  LocalXServer x(tmp_ / "bin");
  auto o = Options(AuthKind::kPassword);
  o.port = sshd.port();
  o.user = user.name();
  o.auth.password = user.password();
  // The threads already running before any connection exists. Each pass of the loop below must
  // come back to this count.
  const std::size_t before = ThreadCount();
  // Waits up to 500 ms for the count to fall back to the starting one, then returns whatever it
  // is.
  auto settled = [&] {
    // A joined thread leaves /proc a moment after the join returns.
    for (auto end = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < end;) {
      if (ThreadCount() == before) break;
      std::this_thread::sleep_for(5ms);
    }
    return ThreadCount();
  };

  // Closed, then merely let go of: either way, with channels open and an X11
  // relay stuck writing to an X server that does not read.
  for (bool close_it : {true, false}) {
    SCOPED_TRACE(close_it ? "Close" : "last reference dropped");
    auto conn = Connection::Connect(o);
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    auto session = OpenSession(**conn);
    ASSERT_TRUE(session.has_value());
    auto st = x.Forward(*session->channel, **conn);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    ASSERT_TRUE(session->channel->RequestExec("echo $DISPLAY; xauth list $DISPLAY; sleep 30"));
    std::string out;
    while (std::count(out.begin(), out.end(), '\n') < 2) {
      auto chunk = session->channel->Read(4096, std::chrono::steady_clock::now() + 10s);
      ASSERT_TRUE(chunk.has_value() && !chunk->empty()) << out;
      out += *chunk;
    }
    ASSERT_THAT(out, ::testing::StartsWith("localhost:"));
    // Parses the display from "localhost:N..."; the last field of the second line is the cookie,
    // as in the forwarding test above.
    int number = std::stoi(out.substr(10));
    std::string fake_hex = out.substr(out.rfind(' ') + 1);
    fake_hex = fake_hex.substr(0, fake_hex.find('\n'));
    // A second session on the same connection checks that other channels still move while the
    // relay is stuck.
    auto cat = OpenSession(**conn);
    ASSERT_TRUE(cat.has_value());
    ASSERT_TRUE(cat->channel->RequestExec("cat"));
    ASSERT_TRUE(cat->channel->Write("still here\n"));

    // A remote X client that sends far more than the X server takes.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(6000 + number));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    std::string setup = X11Setup(*credentials::HexDecode(fake_hex));
    ASSERT_EQ(::send(client, setup.data(), setup.size(), 0), static_cast<ssize_t>(setup.size()));
    int server = x.Accept();
    ASSERT_GE(server, 0) << "the relay never reached the X server";
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    const std::string block(64 * 1024, 'x');
    std::size_t flooded = 0;
    // Sends 64 KiB blocks until 64 MiB have gone out, 15 s have passed, or a whole second goes by
    // without room to write.
    for (auto end = std::chrono::steady_clock::now() + 15s;
         flooded < (64u << 20) && std::chrono::steady_clock::now() < end;) {
      ssize_t n = ::send(client, block.data(), block.size(), MSG_NOSIGNAL);
      if (n > 0) {
        flooded += static_cast<std::size_t>(n);
        continue;
      }
      pollfd p{client, POLLOUT, 0};
      if (::poll(&p, 1, 1000) == 0) break;  // everything on the way is full
    }
    // More than 1 MiB went out, so the relay holds data it cannot hand to the X server.
    EXPECT_GT(flooded, 1u << 20);
    // The echo still arrives. The relay runs on its own thread, so its stuck write does not hold
    // up the I/O thread.
    auto echoed = cat->channel->Read(64, std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(*echoed, "still here\n");
    // At least two threads above the starting count: the I/O thread and one relay.
    EXPECT_GE(ThreadCount(), before + 2) << "the I/O thread and the relay";

    // In the first pass, Close is called from outside and must have joined both threads, so the
    // count settles back. Both channels report closed.
    if (close_it) {
      (*conn)->Close();
      EXPECT_EQ(settled(), before);
      EXPECT_TRUE(session->channel->closed());
      EXPECT_TRUE(cat->channel->closed());
      conn->reset();
    } else {
      // In the second pass nothing is closed explicitly. The channels are dropped first, then the
      // last reference to the connection, whose destructor on this thread ends and joins the
      // threads.
      session->channel.reset();
      cat->channel.reset();
      conn->reset();
      EXPECT_EQ(settled(), before);
    }
    ::close(client);
    ::close(server);
  }
}

}  // namespace
}  // namespace korvane::ssh
