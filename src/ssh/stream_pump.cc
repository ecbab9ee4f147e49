/*
 * Runs one thread per stream id. Each thread waits for outlet credit, reads up to kReadChunk bytes
 * from the channel, may gather more while the page is busy, and sends the chunk. At the end it
 * calls Finished, then the end callback, then sets its done flag. Start and StopAll share tasks_
 * and stopped_ under mu_. The next Start joins ended tasks; StopAll joins the rest.
 */
#include "ssh/stream_pump.h"

#include "core/log.h"

namespace korvane::ssh {

StreamPump::~StreamPump() { StopAll(); }

bool StreamPump::Start(const std::string& id, std::string kind, std::shared_ptr<Channel> channel, EndFn on_end) {
  std::vector<std::unique_ptr<Task>> finished;
  {
    std::lock_guard lock(mu_);
    finished = TakeFinishedLocked();
    // Ended tasks were taken out just above, so an id whose task has ended can start again; only a
    // still-running id is refused.
    if (stopped_ || tasks_.contains(id)) return false;
    auto task = std::make_unique<Task>();
    Task* raw = task.get();
    // The thread reads only its own copies and `raw`, which outlives it: a
    // task is destroyed only after it was joined.
    raw->thread = std::jthread([this, id, kind = std::move(kind), channel = std::move(channel),
                                on_end = std::move(on_end), raw](std::stop_token stop) {
      Run(stop, id, kind, channel, on_end, raw);
    });
    tasks_.emplace(id, std::move(task));
  }
  finished.clear();  // joins outside the lock
  return true;
}

void StreamPump::Run(std::stop_token stop, const std::string& id, const std::string& kind,
                     const std::shared_ptr<Channel>& channel, const EndFn& on_end, Task* task) {
  std::string read_error;
  for (;;) {
    // With no outlet set, nothing waits for credit, and the chunk read below is dropped because
    // Send is skipped.
    if (StreamOutlet* outlet = outlet_.load(); outlet && !outlet->AwaitCredit(kind, id, stop)) break;
    auto chunk = channel->Read(kReadChunk, std::nullopt, stop);
    if (!chunk) {
      if (!chunk.error().Is(core::ErrorKind::kCancelled)) read_error = chunk.error().message();
      break;
    }
    // An empty read is taken as the channel's end, the same as EOF.
    if (chunk->empty()) break;
    StreamOutlet* outlet = outlet_.load();
    // Example: a 2 KiB read while some window holds 300 KiB unacknowledged (at least kBusyBacklog)
    // waits up to 3 ms, appending reads of at most kReadChunk minus what it holds, until it
    // reaches 128 KiB.
    if (outlet && chunk->size() < kGather && outlet->Backlog(id) >= kBusyBacklog) {
      // A timeout, the end or a stop ends the gathering; the next read
      // sees the end or the stop.
      auto until = std::chrono::steady_clock::now() + kGatherWait;
      while (chunk->size() < kGather) {
        auto more = channel->Read(kReadChunk - chunk->size(), until, stop);
        if (!more || more->empty()) break;
        chunk->append(*more);
      }
    }
    if (outlet) outlet->Send(kind, id, std::move(*chunk));
  }
  // Finished and on_end run on this thread after the last Send, so the end event arrives after the
  // stream's bytes.
  if (StreamOutlet* outlet = outlet_.load()) outlet->Finished(id);
  if (on_end) on_end(channel->ExitStatus(), read_error);
  // done is set last, so Running still counts the task while on_end runs.
  task->done = true;
}

std::vector<std::unique_ptr<StreamPump::Task>> StreamPump::TakeFinishedLocked() {
  std::vector<std::unique_ptr<Task>> out;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->second->done) {
      out.push_back(std::move(it->second));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void StreamPump::StopAll() {
  std::map<std::string, std::unique_ptr<Task>> all;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    all.swap(tasks_);
  }
  for (auto& [id, task] : all) task->thread.request_stop();
  all.clear();  // each jthread joins as it goes
}

std::size_t StreamPump::Running() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [id, task] : tasks_) n += task->done ? 0 : 1;
  return n;
}

}  // namespace korvane::ssh
