/*
 * Tests WorkerPool, which runs jobs submitted to named lanes, optionally with a key, on a fixed
 * number of threads. Gate blocks a job until the test opens it, and WaitFor polls a condition, so
 * each test can hold some jobs running while it checks what else still runs. The tests check that
 * a blocked lane leaves the other lanes running, that hanging jobs under one key stay at a small
 * limit, that full queues and stopped pools refuse work, and that a throwing job leaves its worker
 * alive.
 */
#include "bridge/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace korvane::bridge {
namespace {

using namespace std::chrono_literals;

// A gate the test opens by hand.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    // The 10 s bound makes a test that never opens the gate time out instead of hanging, and the
    // predicate covers spurious wakeups and an Open that came before Wait.
    cv_.wait_for(lock, 10s, [&] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      // Setting the flag under the lock means a waiter between its predicate check and its sleep
      // cannot miss it.
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls every 1 ms for up to 10 s and returns false on timeout, so an EXPECT reports the failure
// instead of blocking forever.
bool WaitFor(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerPool, ASaturatedLaneNeverStarvesTheOthers) {
  WorkerPool pool(4, {{"call", {3, 100}}, {"connect", {2, 100}}});
  Gate gate;
  std::atomic<int> running_connects{0}, peak_connects{0}, calls_done{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.Submit("connect", [&] {
      int now = ++running_connects;
      int peak = peak_connects.load();
      // On failure compare_exchange_weak reloads peak, so the loop ends once peak is at least now;
      // this keeps the highest concurrency any job saw.
      while (now > peak && !peak_connects.compare_exchange_weak(peak, now)) {
      }
      gate.Wait();
      --running_connects;
    }));
  }
  // Slow connects hold at most their cap; quick calls still run meanwhile.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.Submit("call", [&] { ++calls_done; }));
  // All 20 calls finish while the connects are still blocked, so the saturated lane did not take
  // every worker.
  EXPECT_TRUE(WaitFor([&] { return calls_done == 20; }));
  // With 10 connects submitted, the test expects only 2 ran at once, the first number given for
  // "connect".
  EXPECT_EQ(peak_connects, 2);
  // The jobs hold references to gate and the counters on this stack, so they are let go and
  // awaited before the test returns.
  gate.Open();
  EXPECT_TRUE(WaitFor([&] { return running_connects == 0; }));
}

TEST(WorkerPool, ADeadHostCannotHoldTheWholeLane) {
  // Here the test expects a peak of 2 for one key, the third number, although the lane's first
  // number is 4.
  WorkerPool pool(6, {{"call", {2, 100}}, {"connect", {4, 100, 2}}});
  Gate dead;  // connects to a dead host hang until the test lets them go
  std::atomic<int> dead_running{0}, dead_peak{0}, healthy_done{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.Submit(
        "connect",
        [&] {
          int now = ++dead_running;
          int peak = dead_peak.load();
          while (now > peak && !dead_peak.compare_exchange_weak(peak, now)) {
          }
          dead.Wait();
          --dead_running;
        },
        "host:dead:22"));
  }
  // Queued behind all six, a healthy host's connects and keyless work run.
  ASSERT_TRUE(pool.Submit("connect", [&] { ++healthy_done; }, "host:up:22"));
  ASSERT_TRUE(pool.Submit("connect", [&] { ++healthy_done; }, "host:up:2222"));
  ASSERT_TRUE(pool.Submit("connect", [&] { ++healthy_done; }));
  EXPECT_TRUE(WaitFor([&] { return healthy_done == 3; }));
  // Only two of the six dead-host jobs ran at once, which left room for the three healthy jobs
  // queued behind them.
  EXPECT_EQ(dead_peak, 2);
  dead.Open();
  EXPECT_TRUE(WaitFor([&] { return dead_running == 0; }));
}

TEST(WorkerPool, FullQueuesAndStoppedPoolsRefuseWork) {
  WorkerPool pool(1, {{"call", {1, 2}}});
  Gate gate;
  ASSERT_TRUE(pool.Submit("call", [&] { gate.Wait(); }));
  // Without this pause the blocking job could still be queued and take one of the two queue
  // places.
  std::this_thread::sleep_for(50ms);  // let the worker take the blocking job
  EXPECT_TRUE(pool.Submit("call", [] {}));
  EXPECT_TRUE(pool.Submit("unknown-lane", [] {}));  // falls back to "call"
  // The worker is busy and two jobs already wait, so with a second number of 2 this third job is
  // refused.
  EXPECT_FALSE(pool.Submit("call", [] {}));
  gate.Open();
  pool.Stop();
  EXPECT_FALSE(pool.Submit("call", [] {}));
}

TEST(WorkerPool, AThrowingJobDoesNotTakeAWorkerDown) {
  WorkerPool pool(1, {{"call", {1, 10}}});
  std::promise<void> done;
  ASSERT_TRUE(pool.Submit("call", [] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.Submit("call", [&] { done.set_value(); }));
  // The promise can only become ready if the single worker survived the throw and ran the next
  // job.
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace korvane::bridge
