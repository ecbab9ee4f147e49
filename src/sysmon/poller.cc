/*
 * Runs a host's agent over a shared SSH connection on its own thread, one poll after another,
 * feeding each parsed reading through state_ to on_update_ and each failure to on_stale_. The
 * jthread's stop token both ends the wait between polls and is passed to RunRemote, so Stop also
 * cuts short a run in flight before it joins. A Start after Stop begins a new thread that keeps
 * the same state_.
 */
#include "sysmon/poller.h"

#include <condition_variable>

#include "core/text.h"
#include "sysmon/remote_run.h"

namespace korvane::sysmon {

Poller::Poller(PollConfig config, std::shared_ptr<ssh::Connection> connection, UpdateFn on_update, StaleFn on_stale)
    : config_(std::move(config)),
      connection_(std::move(connection)),
      on_update_(std::move(on_update)),
      on_stale_(std::move(on_stale)),
      state_(config_.host_id) {}

Poller::~Poller() { Stop(); }

void Poller::Start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

void Poller::Stop() {
  std::lock_guard lock(mu_);
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

bool Poller::running() const {
  std::lock_guard lock(mu_);
  return thread_.joinable();
}

std::string Poller::Command() const {
  const std::string& path = config_.agent_path;
  if (config_.windows) {
    if (path.starts_with("~/")) return "\"%USERPROFILE%/" + path.substr(2) + "\"";
    return "\"" + path + "\"";
  }
  // exec: the agent itself is the session's process, so a TERM reaches it.
  if (path.starts_with("~/")) return "exec \"$HOME\"/" + core::ShellQuote(path.substr(2));
  return "exec " + core::ShellQuote(path);
}

void Poller::Loop(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::condition_variable_any cv;
  auto next = Clock::now();
  while (!stop.stop_requested()) {
    PollOnce(stop);
    // Advancing from the last target keeps a fixed rhythm; a 20 s poll at a 15 s interval moves
    // next from start+15 to start+35.
    next += config_.interval;
    // A poll that overran its tick does not make the next ones bunch up.
    if (auto now = Clock::now(); next < now) next = now + config_.interval;
    std::unique_lock lock(mu);
    // The predicate is never true, so this returns only at next or when a stop is requested.
    cv.wait_until(lock, stop, next, [] { return false; });
  }
}

void Poller::PollOnce(std::stop_token stop) {
  RunLimits limits;
  limits.time = config_.exec_limit;
  limits.max_output = config_.max_output;
  auto out = RunRemote(*connection_, Command(), limits, stop);
  // A stop during the run reports nothing, not stale.
  if (stop.stop_requested()) return;
  if (!out) {
    if (on_stale_) on_stale_(out.error().message());
    return;
  }
  if (core::TrimSpace(*out).empty()) {
    if (on_stale_) on_stale_("the agent printed nothing");
    return;
  }
  auto snapshot = ParseSnapshot(*out);
  if (!snapshot) {
    if (on_stale_) on_stale_(snapshot.error().message());
    return;
  }
  MetricsUpdate update = state_.Apply(*snapshot);
  if (on_update_) on_update_(update);
}

}  // namespace korvane::sysmon
