// CreditBook: how many bytes of each stream each window holds without
// having acknowledged them, and whether a stream may send more.
//
// A stream waits while some window holds `high` or more of it, until every
// window holds less than `low`; or while a window's bytes in flight across
// all its streams reach `window_cap` and the stream holds at least
// `allowance` there (until the window is under three quarters of its cap).
// Acknowledgements are checked: not positive, unknown, or more than the
// window holds of the stream are not believed beyond what it holds. A
// stream also waits while no window listens to its kind: what it would read
// would be thrown away, so the remote program is held back instead.
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace korvane::bridge {

struct CreditLimits {
  int64_t high = 1 << 20;
  int64_t low = 512 << 10;
  int64_t window_cap = 2 << 20;
  int64_t allowance = 64 << 10;
};

class CreditBook {
 public:
  explicit CreditBook(CreditLimits limits = {}) : limits_(limits) {}
  // Before any use only.
  void SetLimits(CreditLimits limits) { limits_ = limits; }

  void Sent(std::string_view kind, const std::string& stream, uint64_t window, int64_t bytes);
  // Returns the bytes believed (0 when none).
  int64_t Ack(const std::string& stream, uint64_t window, int64_t bytes);
  // The window went away, or stopped listening to a kind, or one frame of
  // a stream never reached it.
  void DropWindow(uint64_t window);
  void DropWindowKind(uint64_t window, std::string_view kind);
  void DropWindowStream(const std::string& stream, uint64_t window);
  // The stream ended.
  void DropStream(const std::string& stream);

  // Whether some window listens to streams of `kind`.
  void SetListened(std::string_view kind, bool listened);
  // Waits while `stream` (of `kind`) may not send; false when `stop` came first.
  bool Await(std::string_view kind, const std::string& stream, std::stop_token stop);
  // Releases every waiter; nothing waits from now on.
  void Close();

  int64_t Held(const std::string& stream, uint64_t window) const;
  int64_t WindowHeld(uint64_t window) const;
  // The most any window holds of the stream.
  int64_t MostHeld(const std::string& stream) const;

 private:
  struct Stream {
    std::string kind;
    std::map<uint64_t, int64_t> held;  // per window
  };
  bool BlockedLocked(std::string_view kind, const std::string& stream, bool resuming) const;
  void EraseLocked(std::map<std::string, Stream, std::less<>>::iterator it, uint64_t window);

  CreditLimits limits_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable_any cv_;
  std::map<std::string, Stream, std::less<>> streams_;
  std::map<uint64_t, int64_t> windows_;  // bytes in flight per window
  std::set<std::string, std::less<>> listened_;  // kinds some window listens to
  bool closed_ = false;
};

}  // namespace korvane::bridge
