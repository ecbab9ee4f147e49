// A fixed set of worker threads shared by lanes with caps.
//
// Each bound call runs on a lane ("call", "hash", later "connect", "scan",
// …). A lane never occupies more than its cap of workers at once, so a burst
// of slow calls of one kind cannot starve the others; lanes take turns.
// Each lane's queue is bounded: Submit refuses work beyond it. A lane may
// also cap the workers per key (a host, say): jobs of a key at its cap wait
// while later jobs of other keys run, so one dead host cannot hold a lane.
// Thread-safe. The destructor (or Stop) lets running jobs finish, drops the
// queued ones and joins the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::bridge {

class WorkerPool {
 public:
  struct Lane {
    std::size_t cap = 1;             // most workers at once
    std::size_t max_queued = 1024;   // Submit fails beyond this
    std::size_t per_key = 0;         // most workers per non-empty key (0: no limit)
  };

  // `lanes` must include "call", the lane of unknown lane names.
  WorkerPool(std::size_t threads, std::map<std::string, Lane> lanes);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` on `lane`; false when the lane's queue is full or the pool
  // has stopped (the job is then not run).
  // `key` groups jobs for the lane's per-key cap ("" for none).
  bool Submit(const std::string& lane, std::function<void()> job, std::string key = {});

  void Stop();

 private:
  struct Job {
    std::function<void()> run;
    std::string key;
  };
  struct LaneState {
    Lane config;
    std::size_t running = 0;
    std::map<std::string, std::size_t> running_by_key;
    std::deque<Job> queue;
  };
  void Work();
  // Picks the next runnable job, taking lanes in turn. Caller holds mu_.
  bool TakeNext(Job& job, std::string& lane);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, LaneState> lanes_;  // guarded by mu_
  std::string last_lane_;                   // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
  std::vector<std::thread> threads_;
};

}  // namespace korvane::bridge
