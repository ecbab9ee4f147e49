/*
 * Tests SizeSaver with a recorder that collects saves under a mutex, since they arrive on the
 * saver's thread. It checks that repeated resizes save once with the last size, that keys time out
 * separately, that closing saves immediately, and that empty sizes are skipped while shutdown
 * writes pending ones.
 */
#include "shell/size_saver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace korvane::shell {
namespace {

using namespace std::chrono_literals;

struct Saved {
  std::string key;
  Size size;
};

class Recorder {
 public:
  SizeSaver::Save Sink() {
    return [this](const std::string& key, Size size) {
      std::lock_guard lock(mu_);
      saved_.push_back({key, size});
    };
  }
  std::vector<Saved> Get() {
    std::lock_guard lock(mu_);
    return saved_;
  }

 private:
  std::mutex mu_;
  std::vector<Saved> saved_;
};

TEST(SizeSaverTest, ResizesWithinTheDelaySaveOnceWithTheLastSize) {
  Recorder rec;
  SizeSaver saver(rec.Sink(), 500ms);
  for (int i = 1; i <= 5; ++i) {
    saver.Resized("main", {1000 + i, 700 + i});
    // Five resizes 50 ms apart span about 250 ms, under the 500 ms delay, so each restarts the
    // timer and nothing is saved yet.
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(rec.Get().empty()) << "saved before the delay had passed";
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (rec.Get().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // A further 700 ms, longer than the delay, shows that no second save follows.
  std::this_thread::sleep_for(700ms);  // nothing more follows
  auto saved = rec.Get();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].key, "main");
  EXPECT_EQ(saved[0].size, (Size{1005, 705}));
}

TEST(SizeSaverTest, KindsOfWindowHaveTheirOwnTimers) {
  Recorder rec;
  SizeSaver saver(rec.Sink(), 200ms);
  saver.Resized("main", {1200, 800});
  saver.Resized("settings", {900, 600});
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (rec.Get().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  auto saved = rec.Get();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_NE(saved[0].key, saved[1].key);
}

TEST(SizeSaverTest, ClosingSavesAtOnceAndDropsThePendingSave) {
  Recorder rec;
  SizeSaver saver(rec.Sink(), 300ms);
  saver.Resized("settings", {950, 650});
  saver.Closing("settings", {960, 660});
  // Read with no wait: Closing saves on the calling thread before it returns.
  auto saved = rec.Get();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].size, (Size{960, 660}));
  // Twice the 300 ms delay, so the dropped Resized entry would have fired by now.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(rec.Get().size(), 1u);
}

TEST(SizeSaverTest, NothingIsSavedForAnEmptySizeAndShutdownKeepsPendingSaves) {
  Recorder rec;
  {
    SizeSaver saver(rec.Sink(), 10s);
    saver.Closing("a", {0, 500});
    saver.Closing("b", {500, 0});
    saver.Resized("c", {640, 480});
  }  // destroyed long before its delay
  auto saved = rec.Get();
  // Only "c" is saved: "a" and "b" each have a zero dimension, and the destructor writes "c" 10 s
  // before it was due.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].key, "c");
}

}  // namespace
}  // namespace korvane::shell
