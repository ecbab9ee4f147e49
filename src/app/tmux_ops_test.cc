// Protected shells and shell integration through the App, against a real
// OpenSSH server on loopback with real tmux and bash on this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "testing/temp_dir.h"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Shell output as a page that keeps up would get it.
class Output : public EventSink, public ssh::StreamOutlet {
 public:
  // Events are dropped. Send appends each chunk to its session's text and wakes waiters.
  // AwaitCredit grants credit at once unless a stop is requested, so streams are never held back.
  void Emit(std::string_view, std::vector<nlohmann::ordered_json>) override {}
  void Send(std::string_view, const std::string& id, std::string bytes) override {
    std::lock_guard lock(mu_);
    text_[id] += bytes;
    cv_.notify_all();
  }
  bool AwaitCredit(std::string_view, const std::string&, std::stop_token stop) override {
    return !stop.stop_requested();
  }
  void Finished(const std::string&) override {}
  // Text accumulates, so a needle that arrived before Wait was called still counts. The result is
  // false when `timeout` (15 s by default) passes without a match.
  bool Wait(const std::string& id, const std::string& needle, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return text_[id].find(needle) != std::string::npos; });
  }
  std::string Text(const std::string& id) {
    std::lock_guard lock(mu_);
    return text_[id];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Keyed by session ID; `text_[id]` in Wait and Text creates an empty entry for an unseen ID.
  std::map<std::string, std::string> text_;
};

class TmuxOpsTest : public ::testing::Test {
 protected:
  // One account and one server serve every test of the suite; they are deleted in reverse order of
  // creation.
  static void SetUpTestSuite() {
    account_ = new TestAccount("/bin/bash");
    sshd_ = new SshdFixture();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete account_;
  }

  // Each test gets a fresh App with its cache under the temporary home. The loopback server's
  // first host key is accepted up front, so Connect gets a connected session instead of an
  // unknown_host status.
  void SetUp() override {
    AppOptions options;
    options.events = &out_;
    options.cache_dir = home_.path() / "cache";
    auto app = App::Create(std::move(options));
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
    app_->SetStreamOutlet(&out_);
    ASSERT_TRUE(app_->AcceptHostKey("127.0.0.1", sshd_->port(), sshd_->host_key_fingerprints()[0]));
  }
  void TearDown() override {
    // The account's tmux server goes with its sessions.
    (void)!std::system(("su -s /bin/sh " + account_->name() + " -c 'tmux kill-server' >/dev/null 2>&1").c_str());
    app_->Shutdown();
  }

  // On failure this records a non-fatal failure and returns "", so later calls in the test fail on
  // the empty ID.
  std::string Connect() {
    SSHConnectionParams p;
    p.host = "127.0.0.1";
    p.port = sshd_->port();
    p.username = account_->name();
    p.auth_method = "password";
    p.password = account_->password();
    auto info = app_->SSHConnect(p);
    EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().Text());
    return info ? info->id : "";
  }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  TempDir home_;
  // Declared after `home_`, so the temporary directory exists before it is used as the home.
  korvane::testing::ScopedHome scoped_{home_.path()};
  Output out_;
  std::unique_ptr<App> app_;
};
TestAccount* TmuxOpsTest::account_ = nullptr;
SshdFixture* TmuxOpsTest::sshd_ = nullptr;

TEST_F(TmuxOpsTest, AProtectedShellIsCreatedStampedListedLabelledAndKilledAndHostileTextStaysData) {
  // The PID makes the path unique to this run. Removing it first means that, if it exists at the
  // end, a label or UUID was executed.
  const std::string marker = "/tmp/korvane-tmux-marker-" + std::to_string(::getpid());
  fs::remove(marker);
  const std::string own = app_->InstallID();
  ASSERT_EQ(own.size(), 16u);
  EXPECT_EQ(app_->InstallID(), own);  // kept

  // Attach-only on a missing session says so and creates nothing.
  std::string gone = Connect();
  // Attach-only on a tab that has no tmux session ends the shell; its stream shows the exit=1
  // marker and the message checked below.
  ASSERT_TRUE(app_->SSHStartShell(gone, 80, 24, "tab-gone", true));
  ASSERT_TRUE(out_.Wait(gone, "\x1b_korvane;exit=1\x1b\\"));
  EXPECT_THAT(out_.Text(gone), HasSubstr("tmux session korvane-tab-gone no longer exists on this host"));

  // Create-or-attach: a fresh session, stamped with our identity.
  std::string id = Connect();
  ASSERT_TRUE(app_->SSHStartShell(id, 80, 24, "tab-1", false));
  ASSERT_TRUE(out_.Wait(id, "\x1b_korvane;session=fresh\x1b\\"));
  ASSERT_TRUE(app_->SSHWrite(id, "echo inside-$((6*7))\r"));
  ASSERT_TRUE(out_.Wait(id, "inside-42"));

  // The tmux operations run on a second connection while `id` keeps the pane attached, which is
  // why `attached` is expected to be true.
  std::string side = Connect();  // the panel's session beside the tab
  // Quote, `$()`, backticks and a semicolon each try to break out of shell quoting.
  const std::string hostile = "it's $(touch " + marker + ") `touch " + marker + "`; x";
  ASSERT_TRUE(app_->TmuxSetSessionLabel(side, "tab-1", hostile));
  auto listed = app_->TmuxListSessions(side);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].tab_uuid, "tab-1");
  EXPECT_EQ((*listed)[0].owner, own);
  EXPECT_FALSE((*listed)[0].foreign);
  EXPECT_TRUE((*listed)[0].attached);
  EXPECT_EQ((*listed)[0].label, hostile);
  EXPECT_EQ(app_->TmuxPaneCurrentPath(side, "tab-1").value_or("?"), account_->home().string());
  ASSERT_TRUE(app_->TmuxPaste(side, "tab-1", "echo pasted-$((1+1))\r\n"));
  // Only the echoed text is awaited; because the paste is bracketed, "pasted-2" never appears.
  ASSERT_TRUE(out_.Wait(id, "echo pasted-"));  // arrived at the pane (bracketed: not run)

  // Tab UUIDs that are not plain names never reach the host.
  for (const char* bad : {"x'; touch /tmp/y; '", "$(id)", "a\nb"}) {
    // Each UUID is rejected by SessionName locally, giving SSH_000.
    EXPECT_EQ(app_->TmuxKillSession(side, bad).error().code, "SSH_000") << bad;
  }
  EXPECT_EQ(app_->TmuxKillSession(side, "").error().message, "empty tab UUID");
  EXPECT_EQ(app_->TmuxListSessions("nope").error().message, "session not found");

  ASSERT_TRUE(app_->TmuxKillSession(side, "tab-1"));
  // Killing the session ends the shell attached through `id`, so its stream gets an exit marker.
  ASSERT_TRUE(out_.Wait(id, "\x1b_korvane;exit="));
  EXPECT_TRUE(app_->TmuxListSessions(side)->empty());
  // A second kill of the same tab still reports success.
  EXPECT_TRUE(app_->TmuxKillSession(side, "tab-1"));  // already gone: fine
  EXPECT_TRUE(app_->TmuxApplyMouse(true));
  // Checked last, after every operation that sent the hostile text.
  EXPECT_FALSE(fs::exists(marker)) << "a label was run as a command";
}

TEST_F(TmuxOpsTest, ShellIntegrationInstallsOnceAndRemovesWithoutATrace) {
  const fs::path rc = account_->home() / ".bashrc";
  {
    std::ofstream(rc) << "# the user's own\nalias ll='ls -l'\n";
  }
  // The file is handed to the account so that the remote install, running as that user, can
  // rewrite it.
  ASSERT_EQ(::chown(rc.c_str(), account_->uid(), account_->gid()), 0);
  const std::string before = korvane::testing::ReadText(rc);
  std::string id = Connect();
  auto status = app_->ShellIntegrationStatus(id);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->shell, "bash");
  EXPECT_TRUE(status->supported);
  EXPECT_FALSE(status->installed);
  // Installing twice checks that a second install adds nothing.
  for (int i = 0; i < 2; ++i) {
    auto installed = app_->ShellIntegrationInstall(id);
    ASSERT_TRUE(installed) << installed.error().Text();
    EXPECT_TRUE(installed->installed);
  }
  const std::string after = korvane::testing::ReadText(rc);
  // The user's lines must stay as an untouched prefix, with exactly three new lines after them.
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n') - std::count(before.begin(), before.end(), '\n'), 3)
      << "one fence of three lines, however often installed:\n"
      << after;
  // The backup holds the contents from before the first install.
  EXPECT_EQ(korvane::testing::ReadText(account_->home() / (".bashrc" + std::string(remote::kBackupSuffix))), before);
  auto removed = app_->ShellIntegrationRemove(id);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_FALSE(removed->installed);
  // Removal must restore the file byte for byte.
  EXPECT_EQ(korvane::testing::ReadText(rc), before);
  EXPECT_THAT(app_->ShellIntegrationSnippet("zsh").value_or(""), HasSubstr("133;A"));
  EXPECT_EQ(app_->ShellIntegrationSnippet("fish").error().code, "SSH_009");
  EXPECT_EQ(app_->ShellIntegrationStatus("nope").error().code, "SSH_000");
  // The error_code overloads keep cleanup from throwing when a path is already gone.
  std::error_code ec;
  fs::remove_all(account_->home() / ".config" / "korvane", ec);
  fs::remove(account_->home() / (".bashrc" + std::string(remote::kBackupSuffix)), ec);
}

}  // namespace
}  // namespace korvane::app
