// Probe and side commands, and the scan, against a real OpenSSH server on
// loopback (this machine, so the scan's findings can be checked locally).
#include "remote/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

#include "core/text.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "remote/appkey.h"
#include "remote/sysidentify.h"
#include "ssh/host_key_verifier.h"
#include "testing/temp_dir.h"

namespace korvane::remote {
namespace {

using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Each test gets a fresh temporary directory and host-key verifier, while the account and the sshd
// (static members) are made once for the whole suite and shared by every test.
class RemoteCommandTest : public ::testing::Test {
 protected:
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
  }

  // Logs in by password to the shared server, or to `server` after also trusting that server's
  // key. A failed connection records a non-fatal failure and returns null, so callers must
  // ASSERT_TRUE the result.
  std::shared_ptr<ssh::Connection> Connect(SshdFixture* server = nullptr) {
    SshdFixture& sshd = server ? *server : *sshd_;
    if (server) {
      EXPECT_TRUE(verifier_->AddKnownHostByFingerprint(ssh::KnownHostKey("127.0.0.1", sshd.port()),
                                                       sshd.host_key_fingerprints()[0]));
    }
    ssh::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = sshd.port();
    o.user = account_->name();
    o.verifier = verifier_.get();
    o.auth.kind = ssh::AuthKind::kPassword;
    o.auth.password = account_->password();
    o.timeout = 10s;
    auto c = ssh::Connection::Connect(o);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
    return c ? *c : nullptr;
  }

  // A deadline `d` from now: In(500ms) is half a second after the call.
  static Clock::time_point In(std::chrono::milliseconds d) { return Clock::now() + d; }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  TempDir tmp_;
  std::unique_ptr<ssh::HostKeyVerifier> verifier_;
};
TestAccount* RemoteCommandTest::account_ = nullptr;
SshdFixture* RemoteCommandTest::sshd_ = nullptr;

TEST_F(RemoteCommandTest, ProbesReturnTheirOutputOrSayWhyTheyFailed) {
  auto c = Connect();
  ASSERT_TRUE(c);
  // The leading blank and both line feeds come back, so the output is exactly " a\n\n".
  EXPECT_EQ(RunProbe(*c, "printf ' a\\n\\n'", In(10s)).value_or("?"), " a\n\n");  // untrimmed

  // The "out" on standard output is not part of the message. The command and standard error are
  // quoted, with their inner double quotes escaped as \".
  auto failed = RunProbe(*c, "echo out; echo 'no \"such\" thing' >&2; exit 3", In(10s));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            "run \"echo out; echo 'no \\\"such\\\" thing' >&2; exit 3\" failed: exit status 3 "
            "(stderr: \"no \\\"such\\\" thing\\n\")");

  // A 500 ms deadline on a 20-second sleep: the 5 s bound shows that RunProbe gives up at the
  // deadline rather than waiting for the command to end.
  auto started = Clock::now();
  auto slow = RunProbe(*c, "sleep 20", In(500ms));
  ASSERT_FALSE(slow.has_value());
  EXPECT_THAT(slow.error().message(), HasSubstr("command \"sleep 20\": "));
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST_F(RemoteCommandTest, SideCommandsMoveOnFromAConnectionAtItsSessionLimit) {
  // This server allows one session per connection. Three connections are made to it: busy gets
  // blocked, free takes over the command, and spare is kept for the failure case.
  SshdFixture one_each(SshdFixture::Options{.max_sessions = 1});
  auto busy = Connect(&one_each);
  auto free = Connect(&one_each);
  auto spare = Connect(&one_each);
  ASSERT_TRUE(busy && free && spare);
  // While this session is held, busy refuses any other session, so RunSideCommand has to pass the
  // command on to free.
  auto held = busy->OpenSession();  // the server allows one session per connection
  ASSERT_TRUE(held.has_value());

  // The output is checked only by substring, because the order in which the standard output and
  // standard error lines arrive is not fixed.
  SideOutcome ran = RunSideCommand({busy, free}, "echo one; echo two >&2; echo three", In(10s));
  EXPECT_FALSE(ran.error.has_value()) << ran.error->message();
  EXPECT_THAT(ran.output, HasSubstr("one\n"));
  EXPECT_THAT(ran.output, HasSubstr("two\n"));
  EXPECT_THAT(ran.output, HasSubstr("three\n"));

  // With only busy in the list, the walk ends on a session-limit refusal, so the error has kind
  // kSessionLimit and nothing runs.
  SideOutcome full = RunSideCommand({busy}, "echo never", In(10s));
  ASSERT_TRUE(full.error.has_value());
  EXPECT_TRUE(full.error->Is(core::ErrorKind::kSessionLimit)) << full.error->message();
  EXPECT_EQ(full.output, "");

  // A failing command keeps what it printed.
  SideOutcome bad = RunSideCommand({spare}, "echo partial; exit 2", In(10s));
  // spare has never had a session open, so the command starts and exits with status 2, and its
  // output is still returned.
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_EQ(bad.output, "partial\n");
  EXPECT_THAT(bad.error->message(), HasSubstr("exit status 2"));
}

// Runs `command` through the local shell with popen, reads its standard output in 512-byte pieces
// and trims it; returns "" when popen fails. Because the server is on loopback, this gives the
// values the scan should find.
std::string Local(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return std::string(core::TrimSpace(out));
}

// Scan gets two callbacks: one runs each probe on the connection, each with a new 10 s deadline,
// and the other checks for SFTP.
TEST_F(RemoteCommandTest, TheScanOfThisMachineMatchesWhatItSaysOfItself) {
  auto c = Connect();
  ASSERT_TRUE(c);
  SysInfo info =
      Scan([&](const std::string& command) { return RunProbe(*c, command, In(10s)); }, [&] { return ProbeSFTP(*c); });
  std::ifstream release("/etc/os-release");
  std::string release_text((std::istreambuf_iterator<char>(release)), std::istreambuf_iterator<char>());
  std::string pretty = ParseOsRelease(release_text).pretty_name;
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(info.os_family, "linux");
  // The expected name is PRETTY_NAME from /etc/os-release, or "Linux" when that is empty.
  EXPECT_EQ(info.os, pretty.empty() ? "Linux" : pretty);
  EXPECT_EQ(info.kernel, u.release);
  EXPECT_EQ(info.arch, u.machine);
  EXPECT_EQ(info.hostname, Local("hostname"));
  // The login shell is the seventh field of the account's passwd entry, passed through the same
  // ParseShell that the scan uses.
  EXPECT_EQ(info.shell, ParseShell(Local("getent passwd " + account_->name() + " | cut -d: -f7")));
  EXPECT_EQ(info.tmux_installed, Local("command -v tmux").empty() ? "no" : "yes");
  EXPECT_EQ(info.sftp_supported, "yes");
  std::string id = Local("cat /etc/machine-id 2>/dev/null || cat /var/lib/dbus/machine-id 2>/dev/null");
  // A machine id is kept only up to 64 characters; a longer one must come back as "".
  EXPECT_EQ(info.machine_id, id.size() <= 64 ? id : "");
}

// The key install command in the account's real login shell: once per key
// blob, after a line feed the last line lacked, and the line kept as data.
TEST_F(RemoteCommandTest, TheInstallCommandAddsAKeyOnceAndRunsNothingFromIt) {
  auto c = Connect();
  ASSERT_TRUE(c);
  auto run = [&](const std::string& command) {
    auto out = RunProbe(*c, command, In(10s));
    EXPECT_TRUE(out.has_value()) << command << ": " << (out ? "" : out.error().message());
    return out.value_or("");
  };
  // Starts from a fresh ~/.ssh whose authorized_keys file holds one key line with no final line
  // feed.
  run("rm -rf ~/.ssh ~/marker ~/marker2; mkdir -p ~/.ssh; printf 'ssh-rsa AAAAother x' > ~/.ssh/authorized_keys");
  const std::string line = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIfakeblob korvane";
  // The first install prints nothing and appends the key on a new line, after adding the line feed
  // that was missing.
  EXPECT_EQ(run(appkey::PosixInstallCommand(line)), "");
  const std::string after_one = "ssh-rsa AAAAother x\n" + line + "\n";
  EXPECT_EQ(run("cat ~/.ssh/authorized_keys"), after_one);
  // The same key blob counts as present whatever its comment: a repeat with the same comment, or
  // with a different one, leaves the file as it was.
  EXPECT_EQ(run(appkey::PosixInstallCommand(line)), "key already present\n");
  EXPECT_EQ(run(appkey::PosixInstallCommand("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIfakeblob laptop")),
            "key already present\n");
  EXPECT_EQ(run("cat ~/.ssh/authorized_keys"), after_one);
  EXPECT_EQ(run("stat -c %a ~/.ssh ~/.ssh/authorized_keys"), "700\n600\n");

  // This key line holds $(…), backticks, quotes and a backslash. It must be stored verbatim, and
  // neither marker file may appear.
  const std::string hostile = "ssh-ed25519 AAAAhostile $(touch ~/marker) `touch ~/marker2`; it's \"q\" \\n";
  run(appkey::PosixInstallCommand(hostile));
  EXPECT_EQ(run("cat ~/.ssh/authorized_keys"), after_one + hostile + "\n");
  EXPECT_EQ(run("ls ~/marker ~/marker2 2>/dev/null; true"), "") << "text from the key line was run";
  run("rm -rf ~/.ssh");
}

}  // namespace
}  // namespace korvane::remote
