#include "credentials/attempt_throttle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvane::credentials {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// The waits the throttle asked for, rounded to whole tens of milliseconds
// (the throttle measures them against the real clock; nothing sleeps here).
struct Waits {
  std::vector<int> tens;
  AttemptThrottle::Sleep sleep() {
    return [this](AttemptThrottle::Clock::duration d) {
      tens.push_back(static_cast<int>((std::chrono::duration_cast<Ms>(d).count() + 5) / 10));
    };
  }
};

TEST(AttemptThrottleTest, WaitsGrowAfterTheFreeFailuresUpToTheCeilingAndARightAnswerStartsOver) {
  Waits waits;
  AttemptThrottle throttle({.free_failures = 3, .first_delay = 100ms, .max_delay = 700ms}, waits.sleep());
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(throttle.Attempt([] { return false; }));
  // Attempts 4 to 7 waited 100, 200, 400 and then the ceiling of 700 ms.
  EXPECT_THAT(waits.tens, ::testing::ElementsAre(10, 20, 40, 70));
  EXPECT_TRUE(throttle.Attempt([] { return true; }));  // waited the ceiling once more
  EXPECT_EQ(waits.tens.size(), 5u);
  EXPECT_EQ(throttle.PendingDelay(), AttemptThrottle::Clock::duration::zero());
  EXPECT_FALSE(throttle.Attempt([] { return false; }));
  EXPECT_EQ(waits.tens.size(), 5u) << "a right answer did not reset the count";
}

TEST(AttemptThrottleTest, GuessesSentSideBySideAreCheckedOneAtATime) {
  AttemptThrottle throttle({.free_failures = 1, .first_delay = 20ms, .max_delay = 20ms});
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto started = AttemptThrottle::Clock::now();
  {
    std::vector<std::jthread> guessers;
    for (int i = 0; i < 6; ++i) {
      guessers.emplace_back([&] {
        throttle.Attempt([&] {
          int now = ++inside;
          most = std::max(most.load(), now);
          std::this_thread::sleep_for(2ms);
          --inside;
          return false;
        });
      });
    }
  }
  EXPECT_EQ(most.load(), 1);
  // Five of the six waited 20 ms each, one after another.
  EXPECT_GE(AttemptThrottle::Clock::now() - started, 100ms);
}

}  // namespace
}  // namespace korvane::credentials
