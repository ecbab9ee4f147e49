/*
 * Tracks how many bytes each window still holds, not yet acknowledged, per stream and in total,
 * and lets producers wait until those counts drop. Sent adds to both the per-stream and per-window
 * counts; Ack and the Drop calls remove them and wake waiters. Await blocks a producer while any
 * window holds too much of its stream, or while no one listens for the stream's kind; Close
 * releases every waiter. All state is guarded by one mutex, and notifications go out after it is
 * released.
 */
#include "bridge/credit.h"

#include <algorithm>
#include <vector>

namespace korvane::bridge {

void CreditBook::Sent(std::string_view kind, const std::string& stream, uint64_t window, int64_t bytes) {
  // Zero or negative counts are ignored; the kind is recorded only when the stream's entry is
  // first created.
  if (bytes <= 0) return;
  std::lock_guard lock(mu_);
  auto it = streams_.find(stream);
  if (it == streams_.end()) it = streams_.emplace(stream, Stream{std::string(kind), {}}).first;
  it->second.held[window] += bytes;
  windows_[window] += bytes;
}

// Subtracts the window's share from its total, dropping the total once it is zero or less, and
// erases the stream entry when its last window goes. That can invalidate `it`, so callers must not
// use it afterwards. The caller holds mu_.
void CreditBook::EraseLocked(std::map<std::string, Stream, std::less<>>::iterator it, uint64_t window) {
  auto held = it->second.held.find(window);
  if (held == it->second.held.end()) return;
  auto total = windows_.find(window);
  if (total != windows_.end()) {
    total->second -= held->second;
    if (total->second <= 0) windows_.erase(total);
  }
  it->second.held.erase(held);
  if (it->second.held.empty()) streams_.erase(it);
}

int64_t CreditBook::Ack(const std::string& stream, uint64_t window, int64_t bytes) {
  if (bytes <= 0) return 0;
  int64_t believed = 0;
  {
    std::lock_guard lock(mu_);
    auto it = streams_.find(stream);
    if (it == streams_.end()) return 0;
    auto held = it->second.held.find(window);
    if (held == it->second.held.end()) return 0;
    // An ack beyond what is held is capped: with 300 held, acking 500 removes 300 and returns 300.
    believed = std::min(bytes, held->second);
    held->second -= believed;
    windows_[window] -= believed;
    if (windows_[window] <= 0) windows_.erase(window);
    if (held->second == 0) {
      it->second.held.erase(held);
      if (it->second.held.empty()) streams_.erase(it);
    }
  }
  // Notified outside the lock so woken waiters do not block at once on mu_.
  cv_.notify_all();
  return believed;
}

void CreditBook::DropWindow(uint64_t window) {
  {
    std::lock_guard lock(mu_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      // The next iterator is taken before EraseLocked, which may erase the current stream entry.
      auto next = std::next(it);
      EraseLocked(it, window);
      it = next;
    }
    // Removes any total left for the window after the per-stream subtractions.
    windows_.erase(window);
  }
  cv_.notify_all();
}

void CreditBook::DropWindowKind(uint64_t window, std::string_view kind) {
  {
    std::lock_guard lock(mu_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      auto next = std::next(it);
      if (it->second.kind == kind) EraseLocked(it, window);
      it = next;
    }
  }
  cv_.notify_all();
}

void CreditBook::DropWindowStream(const std::string& stream, uint64_t window) {
  {
    std::lock_guard lock(mu_);
    if (auto it = streams_.find(stream); it != streams_.end()) EraseLocked(it, window);
  }
  cv_.notify_all();
}

void CreditBook::DropStream(const std::string& stream) {
  {
    std::lock_guard lock(mu_);
    auto it = streams_.find(stream);
    if (it == streams_.end()) return;
    std::vector<uint64_t> windows;
    for (const auto& [w, n] : it->second.held) windows.push_back(w);
    for (uint64_t w : windows) {
      // Looked up again on each pass, because erasing the stream's last window removes its entry
      // and invalidates the iterator.
      it = streams_.find(stream);
      if (it == streams_.end()) break;
      EraseLocked(it, w);
    }
  }
  cv_.notify_all();
}

bool CreditBook::BlockedLocked(std::string_view kind, const std::string& stream, bool resuming) const {
  // A closed book never blocks, which is what lets Close release every waiter.
  if (closed_) return false;
  // A kind no one listens for blocks even when nothing is held.
  if (!listened_.contains(kind)) return true;
  auto it = streams_.find(stream);
  if (it == streams_.end()) return false;
  // The thresholds differ for blocking and resuming: a producer stops at the high mark and resumes
  // only below the low mark. A window cap of 1000 gives a resume cap of 1000 / 4 * 3 = 750.
  int64_t mark = resuming ? limits_.low : limits_.high;
  int64_t cap = resuming ? limits_.window_cap / 4 * 3 : limits_.window_cap;
  for (const auto& [window, held] : it->second.held) {
    if (held >= mark) return true;
    // A window's total is counted against the cap only when it holds at least the allowance of
    // this stream, so a window that holds little of it does not stall it.
    if (held >= limits_.allowance) {
      auto total = windows_.find(window);
      if (total != windows_.end() && total->second >= cap) return true;
    }
  }
  return false;
}

void CreditBook::SetListened(std::string_view kind, bool listened) {
  {
    std::lock_guard lock(mu_);
    if (listened) {
      listened_.emplace(kind);
    } else if (auto it = listened_.find(kind); it != listened_.end()) {
      listened_.erase(it);
    }
  }
  cv_.notify_all();
}

bool CreditBook::Await(std::string_view kind, const std::string& stream, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The first check uses the high mark; if it passes, the result still reports a stop that was
  // already requested.
  if (!BlockedLocked(kind, stream, false)) return !stop.stop_requested();
  // The wait returns the predicate's final value, so true means the stream may proceed and false
  // means the stop token fired while it was still blocked.
  return cv_.wait(lock, stop, [&] { return !BlockedLocked(kind, stream, true); });
}

void CreditBook::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

int64_t CreditBook::Held(const std::string& stream, uint64_t window) const {
  std::lock_guard lock(mu_);
  auto it = streams_.find(stream);
  if (it == streams_.end()) return 0;
  auto held = it->second.held.find(window);
  return held == it->second.held.end() ? 0 : held->second;
}

int64_t CreditBook::MostHeld(const std::string& stream) const {
  std::lock_guard lock(mu_);
  auto it = streams_.find(stream);
  if (it == streams_.end()) return 0;
  int64_t most = 0;
  // Starts from 0, so a stream with no holders reports 0.
  for (const auto& [window, held] : it->second.held) most = std::max(most, held);
  return most;
}

int64_t CreditBook::WindowHeld(uint64_t window) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second;
}

}  // namespace korvane::bridge
