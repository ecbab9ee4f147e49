// Slows down guessing: after a few wrong answers in a row, each further
// attempt waits before it is checked, twice as long as the one before, up
// to a ceiling; a right answer starts over. Nobody is locked out for good:
// the owner waits at most the ceiling per attempt.
//
// Attempts are checked one at a time (Attempt holds a lock while it waits
// and checks), so guesses sent side by side queue up instead of sharing a
// delay. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace korvane::credentials {

struct ThrottleLimits {
  int free_failures = 3;                           // wrong answers before any wait
  std::chrono::milliseconds first_delay{250};      // the wait after them
  std::chrono::milliseconds max_delay{30'000};     // the ceiling
};

class AttemptThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Sleep = std::function<void(Clock::duration)>;

  explicit AttemptThrottle(ThrottleLimits limits = {}, Sleep sleep = {});

  // Waits as long as earlier failures require, then runs `check`; a false
  // result counts as a failure.
  bool Attempt(const std::function<bool()>& check);

  // The wait the next attempt would start with (for tests and messages).
  Clock::duration PendingDelay() const;

 private:
  Clock::duration DelayAfter(int failures) const;

  ThrottleLimits limits_;
  Sleep sleep_;
  std::mutex attempt_mu_;      // one attempt at a time
  mutable std::mutex mu_;      // guards the fields below
  int failures_ = 0;
  Clock::time_point next_allowed_{};
};

}  // namespace korvane::credentials
