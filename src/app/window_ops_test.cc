// The window operations and the quit flow of App, on a recording platform
// shell (the real GTK windows are tested in src/shell on Xvfb).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/app.h"
#include "app/bindings.h"
#include "app/sftp_json.h"
#include "bridge/registry.h"
#include "shell/windows.h"
#include "testing/event_log.h"
#include "testing/temp_dir.h"

namespace korvane::app {
namespace {

using korvane::testing::EventLog;
using ::testing::ElementsAre;

// Remembers what was asked of the windows.
class RecordingShell : public shell::WindowShell {
 public:
  // Records every request with its name and size, then reports whether a new window opened: true
  // the first time a name is seen, false when that name is already open.
  bool OpenOrRaise(const shell::WindowSpec& spec, shell::Size size, shell::Rgba bg) override {
    std::lock_guard lock(mu_);
    calls.push_back("open " + spec.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
    backgrounds.push_back(bg);
    if (std::find(open.begin(), open.end(), spec.name) != open.end()) return false;
    open.push_back(spec.name);
    return true;
  }
  void BringToFront(std::string_view name) override {
    std::lock_guard lock(mu_);
    calls.push_back("front " + std::string(name));
  }
  // Each name is recorded and dropped from open, so a later open of the same name counts as new
  // again.
  void Close(const std::vector<std::string>& names) override {
    std::lock_guard lock(mu_);
    for (const auto& n : names) {
      calls.push_back("close " + n);
      std::erase(open, n);
    }
  }
  std::vector<std::string> WindowNames() override {
    std::lock_guard lock(mu_);
    return open;
  }
  void SetBackground(shell::Rgba colour) override {
    std::lock_guard lock(mu_);
    backgrounds.push_back(colour);
  }
  std::optional<bool> SystemPrefersDark() override { return system_dark; }
  std::optional<std::string> ClipboardText() override {
    std::lock_guard lock(mu_);
    return clipboard;
  }
  bool SetClipboardText(std::string_view text) override {
    std::lock_guard lock(mu_);
    if (!clipboard_writable) return false;
    clipboard = std::string(text);
    return true;
  }
  std::optional<std::string> ClipboardImagePng() override {
    std::lock_guard lock(mu_);
    return clipboard_png;
  }
  std::optional<std::string> ChooseFile(const shell::FileDialog& dialog) override {
    std::lock_guard lock(mu_);
    calls.push_back("choose " + dialog.title);
    return chosen_file;
  }
  void Quit() override {
    std::lock_guard lock(mu_);
    calls.push_back("quit");
  }
  // Returns the recorded calls and clears them, so each check sees only what happened since the
  // last one.
  std::vector<std::string> TakeCalls() {
    std::lock_guard lock(mu_);
    return std::exchange(calls, {});
  }

  std::mutex mu_;
  std::vector<std::string> calls, open;
  std::vector<shell::Rgba> backgrounds;
  // Defaults: a light system, and clipboards that are readable but empty. For chosen_file, nullopt
  // stands for a shell without dialogs and an empty string for a cancelled dialog.
  std::optional<bool> system_dark = false;
  std::optional<std::string> clipboard = "";
  std::optional<std::string> clipboard_png = "";
  bool clipboard_writable = true;
  std::optional<std::string> chosen_file;
};

class WindowOpsTest : public ::testing::Test {
 protected:
  // The App starts without windows; tests opt in with SetWindows. Windows reads settings through
  // the App and treats an empty value as absent so its defaults apply, and it ignores the result
  // of a write.
  void SetUp() override {
    auto app = App::Create({.events = &events_});
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
    windows_ = std::make_unique<shell::Windows>(
        &shell_,
        [this](const std::string& key) -> std::optional<std::string> {
          auto v = app_->GetSetting(key);
          return v && !v->empty() ? std::optional(*v) : std::nullopt;
        },
        [this](const std::string& key, const std::string& value) { (void)app_->SetSetting(key, value); });
  }
  // Windows are detached from the App before they are destroyed, so the App never holds a pointer
  // to freed windows during Shutdown.
  void TearDown() override {
    app_->SetWindows(nullptr);
    windows_.reset();
    app_->Shutdown();
  }

  korvane::testing::TempDir home_;
  korvane::testing::ScopedHome scoped_home_{home_.path()};
  EventLog events_;
  RecordingShell shell_;
  std::unique_ptr<App> app_;
  std::unique_ptr<shell::Windows> windows_;
};

// The key dialogs: a save writes both halves where the user chose, a
// cancel writes nothing, a picked file is imported as it is.
TEST_F(WindowOpsTest, TheAppKeyDialogsSaveBothHalvesAndPickAFile) {
  app_->SetWindows(windows_.get());
  // Saving fails until a key has been generated.
  EXPECT_EQ(app_->SaveAppKeyToFile().error().Text(), "no app key exists");
  auto key = app_->GenerateAppKey();
  ASSERT_TRUE(key.has_value());

  // A cancelled dialog counts as success and writes no file.
  shell_.chosen_file = "";  // cancelled
  EXPECT_TRUE(app_->SaveAppKeyToFile());
  shell_.chosen_file = (home_.path() / "backup-key").string();
  ASSERT_TRUE(app_->SaveAppKeyToFile());
  EXPECT_EQ(korvane::testing::ReadText(home_.path() / "backup-key"), korvane::testing::ReadText(key->private_path));
  // The private half is written 0600 and the public half 0644, with a trailing newline after the
  // key line.
  EXPECT_EQ(korvane::testing::FileMode(home_.path() / "backup-key"), 0600u);
  EXPECT_EQ(korvane::testing::ReadText(home_.path() / "backup-key.pub"), key->public_key_line + "\n");
  EXPECT_EQ(korvane::testing::FileMode(home_.path() / "backup-key.pub"), 0644u);

  shell_.chosen_file = "/picked/id_ed25519";
  EXPECT_EQ(app_->PickImportKeyFile().value_or("?"), "/picked/id_ed25519");
  // Each dialog is recorded with its title: two for the saves (the cancelled one included) and one
  // for the pick.
  EXPECT_THAT(shell_.TakeCalls(), ElementsAre("choose Save Veyra Terminal key pair (private key and .pub)",
                                              "choose Save Veyra Terminal key pair (private key and .pub)",
                                              "choose Select SSH private key file"));
  shell_.chosen_file = std::nullopt;  // a shell without dialogs
  EXPECT_FALSE(app_->PickImportKeyFile().has_value());
}

// Without windows, even ConfirmClose reaches no shell call.
TEST_F(WindowOpsTest, NothingHappensBeforeTheWindowsExist) {
  app_->OpenSettingsWindow();
  app_->OpenHostAreaWindow(1, "files");
  app_->ConfirmClose();
  app_->ApplyWindowChrome();
  EXPECT_TRUE(shell_.TakeCalls().empty());
}

TEST_F(WindowOpsTest, OperationsOpenTheRightWindowsAtTheirRememberedSizes) {
  app_->SetWindows(windows_.get());
  ASSERT_TRUE(app_->SetSetting("win.host-settings.w", "1000"));
  ASSERT_TRUE(app_->SetSetting("win.host-settings.h", "120"));
  app_->OpenSettingsWindow();
  app_->OpenMonitorWindow();
  app_->OpenNewConnectionWindow();
  app_->OpenHostSettingsWindow(4, "tunnels");
  app_->OpenHostAreaWindow(4, "docker");  // never a window of its own
  app_->OpenHostAreaWindow(4, "notes");
  app_->OpenHostInMain(4);
  // The stored width 1000 applies to both host-settings windows, but the stored height 120 does
  // not: 820 appears instead. The docker area produces no call, and host:open is followed by
  // bringing the main window to the front.
  EXPECT_THAT(shell_.TakeCalls(),
              ElementsAre("open settings 900x680", "open monitor 1100x760", "open host-settings-new 1000x820",
                          "open host-settings-4 1000x820", "open host-area-4-notes 920x660", "front main"));
  auto events = events_.Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "host:open");
  EXPECT_THAT(events.back().values, ElementsAre(4));

  app_->CloseHostWindows(4);
  // Closing a host's windows asks for every area name, including ones that were never opened, in
  // this fixed order.
  EXPECT_THAT(shell_.TakeCalls(), ElementsAre("close host-settings-4", "close host-area-4-files",
                                              "close host-area-4-docker", "close host-area-4-notes",
                                              "close host-area-4-monitor"));
}

// An explicit light or dark theme wins over the system preference; auto follows it. The last
// recorded background is the colour the chrome ended up with.
TEST_F(WindowOpsTest, ChromeFollowsTheThemeSetting) {
  app_->SetWindows(windows_.get());
  struct Case {
    const char* theme;
    bool system_dark;
    shell::Rgba want;
  };
  const Case cases[] = {{"light", true, shell::kLightChrome},
                        {"dark", false, shell::kDarkChrome},
                        {"auto", true, shell::kDarkChrome},
                        {"auto", false, shell::kLightChrome}};
  for (const auto& c : cases) {
    ASSERT_TRUE(app_->SetSetting("theme", c.theme));
    shell_.system_dark = c.system_dark;
    app_->ApplyWindowChrome();
    ASSERT_FALSE(shell_.backgrounds.empty());
    EXPECT_EQ(shell_.backgrounds.back(), c.want) << c.theme;
  }
}

TEST_F(WindowOpsTest, ClosingAsksThePageUntilTheUserConfirms) {
  app_->SetWindows(windows_.get());
  app_->OpenSettingsWindow();
  app_->OpenHostAreaWindow(2, "files");
  shell_.TakeCalls();
  events_.Take();

  // Closing the main window, or asking to quit, asks the page first.
  EXPECT_FALSE(app_->InterceptMainClose());
  app_->RequestQuit();
  app_->CancelClose();
  auto asked = events_.Take();
  // Two requests: one from the main-window close and one from RequestQuit; CancelClose emits
  // nothing.
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& e : asked) {
    EXPECT_EQ(e.name, "close:request");
    EXPECT_THAT(e.values, ElementsAre(0));  // no active sessions
  }
  EXPECT_TRUE(shell_.TakeCalls().empty()) << "cancel changes nothing";

  app_->ConfirmClose();
  // Confirming closes the other open windows first and then quits the shell.
  EXPECT_THAT(shell_.TakeCalls(), ElementsAre("close settings", "close host-area-2-files", "quit"));
  // From now on the close goes through without asking again.
  EXPECT_TRUE(app_->InterceptMainClose());
  EXPECT_TRUE(app_->ShouldQuit());
  EXPECT_TRUE(events_.Take().empty());
}

TEST_F(WindowOpsTest, QuittingWorksBehindTheLockScreen) {
  // After a master password is set, the recreated App starts locked.
  ASSERT_TRUE(app_->SetMasterPassword("", "correct horse"));
  app_->Shutdown();
  auto app = App::Create({.events = &events_});
  ASSERT_TRUE(app.has_value());
  app_ = std::move(*app);
  ASSERT_TRUE(app_->Locked());
  bridge::Registry registry;
  RegisterOperations(registry, *app_);
  for (const char* name : {"ConfirmClose", "CancelClose", "RequestQuit", "ApplyWindowChrome"}) {
    const auto* op = registry.Find(std::string("App.") + name);
    ASSERT_NE(op, nullptr) << name;
    // LockGate returns nothing for these four, which lets them pass while locked.
    EXPECT_FALSE(LockGate(*app_, *op, core::Json::array()).has_value()) << name;
  }
  for (const char* name : {"OpenSettingsWindow", "OpenHostAreaWindow", "CloseHostWindows", "ClipboardGetText",
                           "ClipboardSetText"}) {
    const auto* op = registry.Find(std::string("App.") + name);
    ASSERT_NE(op, nullptr) << name;
    // For these, LockGate returns a value, which means they are refused while locked.
    EXPECT_TRUE(LockGate(*app_, *op, core::Json::array()).has_value()) << name;
  }
}

TEST_F(WindowOpsTest, ClipboardTellsAFailedReadFromAnEmptyOne) {
  // Before the windows exist there is no clipboard to reach.
  EXPECT_EQ(app_->ClipboardGetText().error().code, "SYS_000");
  EXPECT_FALSE(app_->ClipboardSetText("x"));

  app_->SetWindows(windows_.get());
  // An empty clipboard reads as success with an empty string.
  EXPECT_EQ(*app_->ClipboardGetText(), "") << "an empty clipboard is not a failure";
  EXPECT_TRUE(app_->ClipboardSetText("ls -la\n"));
  EXPECT_EQ(*app_->ClipboardGetText(), "ls -la\n");

  // Only nullopt from the shell turns into a read failure.
  shell_.clipboard = std::nullopt;  // the platform could not read it
  EXPECT_EQ(app_->ClipboardGetText().error(), core::MakeAppError("SYS_000", "clipboard could not be read"));
  shell_.clipboard_writable = false;
  EXPECT_FALSE(app_->ClipboardSetText("y"));
}

TEST_F(WindowOpsTest, AClipboardPictureComesAsPngAndNoPictureIsNoError) {
  // Without windows, asking for a picture fails.
  EXPECT_EQ(app_->ClipboardImage().error().code, "SYS_000");  // no windows: no clipboard
  app_->SetWindows(windows_.get());
  auto none = app_->ClipboardImage();
  ASSERT_TRUE(none.has_value());
  // An empty PNG answer is success with no picture.
  EXPECT_FALSE(none->has_value());
  shell_.clipboard_png = std::string("\x89PNG\r\n\x1a\n", 8);
  auto picture = app_->ClipboardImage();
  ASSERT_TRUE(picture && picture->has_value());
  // The eight bytes come back base64-encoded with ext png, an empty name and a byte count of 8.
  EXPECT_EQ(Encode(**picture).dump(), R"({"base64":"iVBORw0KGgo=","ext":"png","name":"","bytes":8})");
  shell_.clipboard_png = std::nullopt;
  // No answer at all from the shell is an error, not an empty picture.
  EXPECT_EQ(app_->ClipboardImage().error().Text(), "SYS_000: clipboard could not be read: no answer from the clipboard");
}

TEST_F(WindowOpsTest, DroppedFilesBecomeOneEventInTheirShape) {
  shell::DroppedFiles files;
  files.paths = {"/home/u/a.txt", "/home/u/b c.log", "/tmp/x"};
  files.target_id = "sftp-pane";
  files.target_class = {"file-list", "drop-target"};
  files.attributes = {{"data-path", "/srv"}, {"id", "sftp-pane"}};
  app_->ReportDroppedFiles(files);
  // An empty drop adds no event, so exactly one is expected.
  app_->ReportDroppedFiles({});  // nothing dropped: nothing said
  auto events = events_.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "files:dropped");
  ASSERT_EQ(events[0].values.size(), 1u);
  // The values keep the order in which ReportDroppedFiles set them, and the attributes appear in
  // the order of the input list.
  EXPECT_EQ(events[0].values[0].dump(),
            R"({"paths":["/home/u/a.txt","/home/u/b c.log","/tmp/x"],"targetId":"sftp-pane",)"
            R"("targetClass":["file-list","drop-target"],"attributes":{"data-path":"/srv","id":"sftp-pane"}})");
}

}  // namespace
}  // namespace korvane::app
