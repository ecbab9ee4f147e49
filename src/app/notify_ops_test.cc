// The notification operations of App against a stand-in notification service
// on a private message bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/app.h"
#include "platform/notifications_test_bus.h"
#include "shell/windows.h"
#include "testing/event_log.h"
#include "testing/temp_dir.h"

namespace korvane::app {
namespace {

using korvane::testing::Event;
using korvane::testing::EventLog;
using ::testing::ElementsAre;

// Windows that only remember which were brought to the front.
class RaiseRecorder : public shell::WindowShell {
 public:
  bool OpenOrRaise(const shell::WindowSpec&, shell::Size, shell::Rgba) override { return false; }
  // Records each raised window name under the lock. Raised returns a copy.
  void BringToFront(std::string_view name) override {
    std::lock_guard lock(mu_);
    raised_.emplace_back(name);
  }
  void Close(const std::vector<std::string>&) override {}
  std::vector<std::string> WindowNames() override { return {}; }
  void SetBackground(shell::Rgba) override {}
  std::optional<bool> SystemPrefersDark() override { return std::nullopt; }
  std::optional<std::string> ClipboardText() override { return std::nullopt; }
  bool SetClipboardText(std::string_view) override { return false; }
  std::optional<std::string> ClipboardImagePng() override { return std::nullopt; }
  std::optional<std::string> ChooseFile(const shell::FileDialog&) override { return std::nullopt; }
  void Quit() override {}

  std::vector<std::string> Raised() {
    std::lock_guard lock(mu_);
    return raised_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> raised_;
};

class NotifyOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = platform::testing::PrivateBus::Start(dir_.path());
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto service = platform::testing::NotificationServiceStandIn::Start(bus_->address());
    ASSERT_TRUE(service) << service.error();
    service_ = std::move(*service);
  }
  void TearDown() override {
    // Only when StartApp made an App; the windows are detached before shutting it down.
    if (app_) {
      app_->SetWindows(nullptr);
      app_->Shutdown();
    }
  }

  // An App whose notifications go to the bus at `address`.
  void StartApp(const std::string& address) {
    AppOptions options;
    options.data_dir = dir_ / "data";
    options.events = &events_;
    // The address is captured by value. The App calls this factory during its start-up to make its
    // notifier.
    options.notifier = [address](const platform::NotifierOptions& o) {
      return platform::OpenFreedesktopNotifier(address, o);
    };
    auto app = App::Create(std::move(options));
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    app_->SetWindows(&windows_);
  }

  // The events emitted until one named `name` has come (or 10 s passed).
  std::vector<Event> EventsUntil(const std::string& name) {
    std::vector<Event> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Take drains the events logged since the last call. The loop polls every 20 ms and returns
      // everything collected, including events before the named one.
      for (Event& e : events_.Take()) seen.push_back(std::move(e));
      if (std::ranges::any_of(seen, [&](const Event& e) { return e.name == name; })) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
  }

  korvane::testing::TempDir dir_;
  std::unique_ptr<platform::testing::PrivateBus> bus_;
  std::unique_ptr<platform::testing::NotificationServiceStandIn> service_;
  EventLog events_;
  RaiseRecorder shell_;
  // Wraps shell_, which is declared earlier and so is built first. The two callbacks look nothing
  // up and do nothing.
  shell::Windows windows_{&shell_, [](const std::string&) { return std::optional<std::string>(); },
                          [](const std::string&, const std::string&) {}};
  std::unique_ptr<App> app_;
};

TEST_F(NotifyOpsTest, NotificationsReachTheServiceAndATabsNextOneReplacesItsLast) {
  StartApp(bus_->address());
  auto allowed = app_->RequestNotificationPermission();
  ASSERT_TRUE(allowed) << allowed.error().Text();
  EXPECT_TRUE(*allowed);

  // Both notifications come from tab-a with no tag, so the second must carry the first's id as
  // replaces_id.
  ASSERT_TRUE(app_->NotifyDesktop("Build finished", "in 3 s", "", 4, "tab-a"));
  ASSERT_TRUE(app_->NotifyDesktop("Tests failed", "2 of 40", "", 4, "tab-a"));
  auto calls = service_->WaitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].app_name, "Veyra Terminal");
  EXPECT_EQ(calls[0].summary, "Build finished");
  EXPECT_EQ(calls[0].body, "in 3 s");
  EXPECT_EQ(calls[1].summary, "Tests failed");
  EXPECT_EQ(calls[1].replaces_id, calls[0].id) << "no tag: the tab id names the notification";
}

TEST_F(NotifyOpsTest, AClickRaisesTheMainWindowAndNamesItsTabWhenItHasOne) {
  StartApp(bus_->address());
  // The first has a tag but no tab; the second belongs to host 9 and tab-9.
  ASSERT_TRUE(app_->NotifyDesktop("Plain", "", "korvane:test-notification", 0, ""));
  ASSERT_TRUE(app_->NotifyDesktop("Done", "", "", 9, "tab-9"));
  auto calls = service_->WaitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);

  // The click on the one without a tab goes first; the event of the second
  // click then proves the first was handled.
  service_->Click(calls[0].id);
  service_->Click(calls[1].id);
  auto seen = EventsUntil("notification:activated");
  // Exactly one event, because the tabless click emits nothing. Both clicks still raise the main
  // window, giving "main" twice.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "notification:activated");
  EXPECT_THAT(seen[0].values, ElementsAre(9, "tab-9"));
  EXPECT_THAT(shell_.Raised(), ElementsAre("main", "main"));
}

TEST_F(NotifyOpsTest, WithoutANotificationServiceBothOperationsFail) {
  korvane::testing::TempDir other;
  auto bare = platform::testing::PrivateBus::Start(other.path());
  ASSERT_TRUE(bare) << bare.error();
  // No service listens on this bus, so both operations fail with the same text.
  StartApp((*bare)->address());  // a bus where nobody shows notifications
  const std::string want = "SYS_000: no notification backend available";
  auto sent = app_->NotifyDesktop("Title", "Body", "", 1, "tab");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), want);
  auto allowed = app_->RequestNotificationPermission();
  ASSERT_FALSE(allowed);
  EXPECT_EQ(allowed.error().Text(), want);

  // A service that leaves while the program runs.
  app_->Shutdown();
  // The old App is shut down and dropped before a new one starts on the bus with the service.
  app_.reset();
  StartApp(bus_->address());
  // The service leaves after the App's notifier was made, and the same failure text is still
  // expected.
  service_.reset();
  sent = app_->NotifyDesktop("Title", "Body", "", 1, "tab");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), want);
}

}  // namespace
}  // namespace korvane::app
