// StreamPump: one task per stream that reads a channel and hands its bytes
// to the page through a StreamOutlet, waiting for credit in between.
//
// Each task has a stop token and is joined: by StopAll (shut-down), or by a
// later Start once it has ended by itself. No task is ever detached.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ssh/channel.h"
#include "ssh/stream.h"

namespace korvane::ssh {

class StreamPump {
 public:
  // The stream ended (EOF, a closed channel, a read error, or a stop): the
  // channel's exit status if it reported one, and the read error ("" for a
  // plain end). Runs on the stream's task, after its last bytes were sent.
  using EndFn = std::function<void(std::optional<int> exit_status, const std::string& read_error)>;

  // The most bytes one read hands on: under a flood, few big frames leave
  // the page fewer frames to draw; an echo still goes out at once.
  static constexpr std::size_t kReadChunk = 256 << 10;
  // While the page still has this much of a stream to take in, a small read
  // waits a moment (kGatherWait) for more, up to kGather bytes: the page is
  // busy for longer than that anyway, and each frame costs it a message.
  // An echo, with nothing outstanding, is never held.
  static constexpr int64_t kBusyBacklog = 256 << 10;
  static constexpr std::size_t kGather = 128 << 10;
  static constexpr std::chrono::milliseconds kGatherWait{3};

  StreamPump() = default;
  ~StreamPump();
  StreamPump(const StreamPump&) = delete;
  StreamPump& operator=(const StreamPump&) = delete;

  // Where the bytes go; null (the default) reads and drops them.
  void SetOutlet(StreamOutlet* outlet) { outlet_.store(outlet); }

  // Starts streaming `channel` as stream `id` of `kind`. A second Start for
  // a running id does nothing and returns false.
  bool Start(const std::string& id, std::string kind, std::shared_ptr<Channel> channel, EndFn on_end);

  // Stops every task and joins them all; later Starts are refused.
  void StopAll();

  // Tasks not yet ended.
  std::size_t Running() const;

 private:
  struct Task {
    std::jthread thread;
    std::atomic<bool> done{false};
  };
  void Run(std::stop_token stop, const std::string& id, const std::string& kind, const std::shared_ptr<Channel>& channel,
           const EndFn& on_end, Task* task);
  // Joins tasks that have ended. Called with mu_ held.
  std::vector<std::unique_ptr<Task>> TakeFinishedLocked();

  std::atomic<StreamOutlet*> outlet_{nullptr};
  mutable std::mutex mu_;  // guards tasks_ and stopped_
  std::map<std::string, std::unique_ptr<Task>> tasks_;
  bool stopped_ = false;
};

}  // namespace korvane::ssh
