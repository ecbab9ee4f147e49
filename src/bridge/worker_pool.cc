/*
 * Runs jobs on a fixed set of threads that share one mutex and one condition variable across all
 * lanes. Submit appends a job to its lane's bounded deque and wakes one worker. Each worker waits
 * until TakeNext finds a lane below its cap holding a job whose key is below the per-key cap, runs
 * that job outside the lock, then lowers the counts and wakes all workers. Stop sets stopping_,
 * empties the queues and joins the threads.
 */
#include "bridge/worker_pool.h"

#include <algorithm>

namespace korvane::bridge {

WorkerPool::WorkerPool(std::size_t threads, std::map<std::string, Lane> lanes) {
  for (auto& [name, config] : lanes) lanes_[name].config = config;
  // The "call" lane is added with default settings when it is absent, so the fallback in Submit
  // always finds a lane.
  if (!lanes_.contains("call")) lanes_["call"].config = Lane{};
  threads_.reserve(threads);
  // Threads start only after lanes_ is filled, so Work never sees a partial map.
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mu_);
    // A second Stop, such as the destructor after an explicit Stop, returns here once the threads
    // are joined and cleared.
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    for (auto& [name, lane] : lanes_) lane.queue.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

bool WorkerPool::Submit(const std::string& lane_name, std::function<void()> job, std::string key) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    auto it = lanes_.find(lane_name);
    if (it == lanes_.end()) it = lanes_.find("call");
    LaneState& lane = it->second;
    if (lane.queue.size() >= lane.config.max_queued) return false;
    lane.queue.push_back(Job{std::move(job), std::move(key)});
  }
  cv_.notify_one();
  return true;
}

bool WorkerPool::TakeNext(Job& job, std::string& lane_name) {
  // Round robin: start after the lane served last.
  auto start = lanes_.upper_bound(last_lane_);
  for (std::size_t n = 0; n < lanes_.size(); ++n, ++start) {
    if (start == lanes_.end()) start = lanes_.begin();
    LaneState& lane = start->second;
    if (lane.queue.empty() || lane.running >= lane.config.cap) continue;
    // The oldest job whose key is below the lane's per-key cap.
    auto pick = lane.queue.begin();
    if (lane.config.per_key > 0) {
      pick = std::find_if(lane.queue.begin(), lane.queue.end(), [&](const Job& j) {
        if (j.key.empty()) return true;
        auto running = lane.running_by_key.find(j.key);
        return running == lane.running_by_key.end() || running->second < lane.config.per_key;
      });
      // Every queued key is at its cap, so this lane is skipped even though it is below its lane
      // cap.
      if (pick == lane.queue.end()) continue;
    }
    job = std::move(*pick);
    lane.queue.erase(pick);
    ++lane.running;
    if (!job.key.empty()) ++lane.running_by_key[job.key];
    lane_name = start->first;
    last_lane_ = start->first;
    return true;
  }
  return false;
}

void WorkerPool::Work() {
  for (;;) {
    Job job;
    std::string lane;
    {
      std::unique_lock lock(mu_);
      // stopping_ is checked first, so no job is taken once Stop has begun.
      cv_.wait(lock, [&] { return stopping_ || TakeNext(job, lane); });
      if (!job.run) return;  // stopping with nothing taken
    }
    try {
      job.run();
    } catch (...) {
      // A job reports its own failures; nothing may take the worker down.
    }
    {
      std::lock_guard lock(mu_);
      LaneState& state = lanes_[lane];
      --state.running;
      if (!job.key.empty()) {
        auto it = state.running_by_key.find(job.key);
        if (it != state.running_by_key.end() && --it->second == 0) state.running_by_key.erase(it);
      }
    }
    // A lane below its cap again may have work another worker skipped.
    cv_.notify_all();
  }
}

}  // namespace korvane::bridge
