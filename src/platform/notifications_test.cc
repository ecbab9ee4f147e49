#include "platform/notifications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/notifications_test_bus.h"
#include "testing/temp_dir.h"

namespace korvane::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// One reported click; the thread is kept so a test can tell it apart from the test's own thread.
struct Activation {
  int64_t host_id;
  std::string tab_id;
  std::thread::id thread;
};

// Collects the clicks a notifier reports.
class Activations {
 public:
  NotifierOptions Options() {
    NotifierOptions options;
    // Runs on the notifier's thread, so the append is made under mu_ and any WaitFor is woken.
    options.activated = [this](int64_t host_id, const std::string& tab_id) {
      std::lock_guard lock(mu_);
      seen_.push_back({host_id, tab_id, std::this_thread::get_id()});
      changed_.notify_all();
    };
    // The limit for each D-Bus call the notifier makes; the notifier clamps it to between 1 and
    // 600000 ms.
    options.call_timeout = std::chrono::seconds(5);
    return options;
  }
  std::vector<Activation> WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    // Returns whatever has arrived after at most 10 s, so a caller that asserts on the size fails
    // instead of blocking.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Activation> seen_;
};

class FreedesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = testing::PrivateBus::Start(dir_.path());
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto service = testing::NotificationServiceStandIn::Start(bus_->address());
    ASSERT_TRUE(service) << service.error();
    service_ = std::move(*service);
  }

  std::unique_ptr<Notifier> Open(NotifierOptions options) {
    auto notifier = OpenFreedesktopNotifier(bus_->address(), options);
    EXPECT_TRUE(notifier) << notifier.error().message();
    // Null on failure, so the caller's ASSERT_TRUE(notifier) stops the test.
    return notifier ? std::move(*notifier) : nullptr;
  }

  korvane::testing::TempDir dir_;
  std::unique_ptr<testing::PrivateBus> bus_;
  std::unique_ptr<testing::NotificationServiceStandIn> service_;
  Activations activations_;
};

TEST_F(FreedesktopNotifierTest, NotificationArrivesUnderTheProgramsNameWithAClickAction) {
  NotifierOptions options = activations_.Options();
  options.icon = dir_ / "appicon.png";
  auto notifier = Open(options);
  ASSERT_TRUE(notifier);

  ASSERT_TRUE(notifier->Notify({"korvane:test-notification", "Build finished", "make: done in 3 s", 0, ""}));
  auto calls = service_->WaitForCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  // Options() sets no app name, so this is NotifierOptions' own default reaching the service.
  EXPECT_EQ(calls[0].app_name, "Veyra Terminal");
  EXPECT_EQ(calls[0].summary, "Build finished");
  EXPECT_EQ(calls[0].body, "make: done in 3 s");
  EXPECT_EQ(calls[0].replaces_id, 0u);
  EXPECT_EQ(calls[0].app_icon, "file://" + (dir_ / "appicon.png").string());
  // The body-click action followed by its empty label, as Notify builds them.
  EXPECT_THAT(calls[0].actions, ElementsAre("default", ""));

  // No permission step on this platform: a service that answers may be used.
  auto allowed = notifier->Authorise();
  ASSERT_TRUE(allowed) << allowed.error().message();
  EXPECT_TRUE(*allowed);
  // Exactly one call, so Authorise makes a single GetServerInformation call and nothing more.
  EXPECT_EQ(service_->server_information_calls(), 1);
}

TEST_F(FreedesktopNotifierTest, TheSameRequestIdReplacesTheNotificationShownLast) {
  auto notifier = Open(activations_.Options());
  ASSERT_TRUE(notifier);
  ASSERT_TRUE(notifier->Notify({"build", "Build", "started", 1, "tab-a"}));
  ASSERT_TRUE(notifier->Notify({"build", "Build", "finished", 1, "tab-a"}));
  ASSERT_TRUE(notifier->Notify({"tab-b", "Tests", "failed", 2, "tab-b"}));
  auto calls = service_->WaitForCalls(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].replaces_id, 0u);
  EXPECT_EQ(calls[1].replaces_id, calls[0].id);
  EXPECT_EQ(calls[2].replaces_id, 0u) << "another request ID stands beside it";
  EXPECT_NE(calls[2].id, calls[0].id);

  // Once the user has dismissed it, the next one under that ID is new. The
  // click that follows the dismissal proves the notifier has read it.
  service_->Dismiss(calls[1].id);
  // Signals reach the notifier in the order sent and are handled on one thread. Once this click is
  // reported, the earlier NotificationClosed has already run Forget and removed "build" from
  // latest_.
  service_->Click(calls[2].id);
  ASSERT_EQ(activations_.WaitFor(1).size(), 1u);
  ASSERT_TRUE(notifier->Notify({"build", "Build", "again", 1, "tab-a"}));
  calls = service_->WaitForCalls(4);
  ASSERT_EQ(calls.size(), 4u);
  // With "build" forgotten, there is nothing to replace.
  EXPECT_EQ(calls[3].replaces_id, 0u);
}

TEST_F(FreedesktopNotifierTest, ClickReportsHostAndTabOnTheNotifiersThread) {
  auto notifier = Open(activations_.Options());
  ASSERT_TRUE(notifier);
  ASSERT_TRUE(notifier->Notify({"tab-7", "Done", "", 7, "tab-7"}));
  ASSERT_TRUE(notifier->Notify({"korvane:ad-hoc", "Plain", "", 0, ""}));
  auto calls = service_->WaitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);

  // Neither of the first two produces a callback: only the "default" action counts, and id + 1000
  // is not in shown_. That is why seen[0] belongs to calls[0].
  service_->Click(calls[0].id, "other-action");  // not a click on the body
  service_->Click(calls[0].id + 1000);           // not one of ours
  service_->Click(calls[0].id);
  service_->Click(calls[1].id);
  auto seen = activations_.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].host_id, 7);
  EXPECT_EQ(seen[0].tab_id, "tab-7");
  // OnSignal is dispatched on the notifier's own main-context thread.
  EXPECT_NE(seen[0].thread, std::this_thread::get_id());
  // An ad-hoc notification with host 0 and an empty tab is still in shown_, so its click is
  // reported too.
  EXPECT_EQ(seen[1].host_id, 0);
  EXPECT_EQ(seen[1].tab_id, "");
}

TEST_F(FreedesktopNotifierTest, WithoutTheServiceEverythingFailsAsNoBackend) {
  auto notifier = Open(activations_.Options());
  ASSERT_TRUE(notifier);

  // No service can be found: no bus address, nothing listening, a bus where
  // nobody owns the name.
  korvane::testing::TempDir other;
  auto bare = testing::PrivateBus::Start(other.path());
  ASSERT_TRUE(bare) << bare.error();
  // The empty address fails before any connection is tried. The second fails to connect because no
  // socket exists there. On the bare bus nobody owns the name and no service can be activated.
  const std::string addresses[] = {"", "unix:path=" + (dir_ / "nobody-listens").string(), (*bare)->address()};
  for (const std::string& address : addresses) {
    auto opened = OpenFreedesktopNotifier(address, activations_.Options());
    ASSERT_FALSE(opened) << address;
    EXPECT_EQ(opened.error().message(), kNoNotificationBackend) << address;
  }

  // The service leaves after the notifier was made.
  service_.reset();
  auto sent = notifier->Notify({"x", "Title", "Body", 0, ""});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), kNoNotificationBackend);
  auto allowed = notifier->Authorise();
  ASSERT_FALSE(allowed);
  EXPECT_EQ(allowed.error().message(), kNoNotificationBackend);
}

TEST_F(FreedesktopNotifierTest, SystemNotifierUsesTheSessionBusAddress) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  // The variable is restored before anything is asserted, so a failed check cannot leave it
  // changed for later tests.
  auto notifier = OpenSystemNotifier(activations_.Options());
  if (old) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_TRUE(notifier) << notifier.error().message();
  ASSERT_TRUE((*notifier)->Notify({"n", "Title", "Body", 0, ""}));
  EXPECT_THAT(service_->WaitForCalls(1), ElementsAre(Field(&testing::NotifyCall::summary, "Title")));
}

// The tag wins, then the tab; with neither, every such notification shares one ad-hoc ID.
TEST(Notifications, RequestIdIsTheTagElseTheTabElseAdHoc) {
  EXPECT_EQ(NotificationID("build", "tab-1"), "build");
  EXPECT_EQ(NotificationID("", "tab-1"), "tab-1");
  EXPECT_EQ(NotificationID("", ""), "korvane:ad-hoc");
}

TEST(Notifications, IconFileIsWrittenWhenMissingOrOfAnotherSize) {
  korvane::testing::TempDir dir;
  const auto folder = dir / "cache" / "korvane";
  const auto icon = folder / "appicon.png";

  // Empty content yields no path and creates nothing, not even the folder.
  EXPECT_EQ(EnsureIconFile(folder, ""), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(folder));

  EXPECT_EQ(EnsureIconFile(folder, "PNG-one"), icon);
  EXPECT_EQ(korvane::testing::ReadText(icon), "PNG-one");
  EXPECT_EQ(korvane::testing::FileMode(icon), 0644u);
  EXPECT_EQ(korvane::testing::FileMode(folder), 0755u);

  // Same size: left alone; another size: written again.
  EXPECT_EQ(EnsureIconFile(folder, "PNG-two"), icon);
  // "PNG-two" has the same 7 bytes as "PNG-one", so the file is kept; "PNG-three" has 9 bytes and
  // is rewritten.
  EXPECT_EQ(korvane::testing::ReadText(icon), "PNG-one");
  EXPECT_EQ(EnsureIconFile(folder, "PNG-three"), icon);
  EXPECT_EQ(korvane::testing::ReadText(icon), "PNG-three");

  korvane::testing::WriteText(dir / "file", "x");
  // A regular file stands where a folder is needed, so the folder cannot be made.
  EXPECT_EQ(EnsureIconFile(dir / "file" / "korvane", "PNG"), std::nullopt);
}

}  // namespace
}  // namespace korvane::platform
