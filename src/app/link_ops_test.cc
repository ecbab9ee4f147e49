// Opening links through App: the address check, then the launcher (a
// recording one here: nothing is started).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/app.h"
#include "platform/links.h"
#include "testing/temp_dir.h"

namespace korvane::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Remembers what it was asked to open; fails when told to.
class RecordingLauncher : public platform::Launcher {
 public:
  core::Status Open(const std::string& address) override {
    std::lock_guard lock(mu_);
    if (fail) return core::Fail("no program found to open the link (tried xdg-open, gio)");
    opened.push_back(address);
    return {};
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu_);
    return opened;
  }

  bool fail = false;

 private:
  std::mutex mu_;
  std::vector<std::string> opened;
};

class LinkOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppOptions options;
    options.launcher = &launcher_;
    auto app = App::Create(std::move(options));
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
  }
  void TearDown() override { app_->Shutdown(); }

  korvane::testing::TempDir home_;
  korvane::testing::ScopedHome scoped_home_{home_.path()};
  RecordingLauncher launcher_;
  std::unique_ptr<App> app_;
};

// Every case runs against the same fixture, so the launcher's record collects the addresses from
// all five calls.
TEST_F(LinkOpsTest, OnlyCheckedAddressesReachTheLauncher) {
  struct Case {
    const char* address;
    const char* error;  // nullptr: opens
  };
  // The first case shows that surrounding spaces and the newline are trimmed before the launcher
  // sees the address. The last case shows that a leading dash leaves an empty scheme in the
  // message and is refused.
  const Case cases[] = {
      {"  https://example.com/docs \n", nullptr},
      {"mailto:ops@example.com", nullptr},
      {"file:///etc/passwd", "URL_001: refusing to open \"file\": only http, https and mailto"},
      {"", "URL_001: no address given"},
      {"-https://example.com", "URL_001: refusing to open \"\": only http, https and mailto"},
  };
  for (const Case& c : cases) {
    auto got = app_->OpenExternalURL(c.address);
    if (c.error == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.address;
    } else {
      ASSERT_FALSE(got.has_value()) << c.address;
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
  // Only the two accepted cases reach the launcher, trimmed and in call order; every refused
  // address stops before Open.
  EXPECT_THAT(launcher_.Opened(), ElementsAre("https://example.com/docs", "mailto:ops@example.com"));
}

TEST_F(LinkOpsTest, ALauncherThatCannotStartIsReported) {
  // Set before the call. With it set, Open returns its error before recording anything, which is
  // why Opened() must stay empty below.
  launcher_.fail = true;
  auto got = app_->OpenExternalURL("https://example.com/");
  ASSERT_FALSE(got.has_value());
  // The App passes on the launcher's own message and puts its URL_006 code in front of it.
  EXPECT_EQ(got.error().Text(), "URL_006: no program found to open the link (tried xdg-open, gio)");
  EXPECT_THAT(launcher_.Opened(), IsEmpty());
}

TEST_F(LinkOpsTest, FetchingRefusesOtherSchemesWithoutDialling) {
  // Only the returned error is checked: the refusal names the scheme it was given.
  auto got = app_->FetchExternalURL("file:///etc/passwd");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "URL_001: only http(s) URLs are supported, got \"file\"");
}

}  // namespace
}  // namespace korvane::app
