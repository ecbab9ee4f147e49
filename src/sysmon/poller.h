// Poller: runs a host's agent once at start and then once per interval on
// a thread of its own, turning each reading into an update. Polls of one
// poller never overlap; a run that fails, passes the execution limit, says
// nothing or says something that is not a reading is reported as stale and
// polling goes on.
//
// Thread-safe. Stop() ends the loop (an agent run in flight is abandoned
// and sent TERM) and joins the thread; the destructor stops too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ssh/connection.h"
#include "sysmon/snapshot.h"

namespace korvane::sysmon {

struct PollConfig {
  int64_t host_id = 0;
  std::string agent_path;  // a leading "~/" is run as "$HOME/"
  std::chrono::milliseconds interval{15000};
  std::chrono::milliseconds exec_limit{10000};
  std::size_t max_output = kMaxReadingBytes;
  bool windows = false;  // the agent is run by cmd.exe, not a POSIX shell
};

class Poller {
 public:
  using UpdateFn = std::function<void(const MetricsUpdate&)>;
  // Why the poll failed (for the log; the page gets a fixed text).
  using StaleFn = std::function<void(const std::string& reason)>;

  Poller(PollConfig config, std::shared_ptr<ssh::Connection> connection, UpdateFn on_update, StaleFn on_stale);
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Starts the loop; a second call does nothing.
  void Start();
  // Ends the loop and waits for it. Any number of times.
  void Stop();
  bool running() const;

  const PollConfig& config() const { return config_; }
  // The command one poll runs.
  std::string Command() const;

 private:
  void Loop(std::stop_token stop);
  void PollOnce(std::stop_token stop);

  PollConfig config_;
  std::shared_ptr<ssh::Connection> connection_;
  UpdateFn on_update_;
  StaleFn on_stale_;
  State state_;  // touched only by the loop
  // Guards thread_; held by Stop until the loop has been joined (the loop
  // never takes it), so every Stop returns only after the loop has ended.
  mutable std::mutex mu_;
  std::jthread thread_;
};

}  // namespace korvane::sysmon
