/*
 * Attempt lets one caller in at a time, sleeps for whatever delay earlier failures left, and runs
 * the check. Under a second mutex it then resets or raises the failure count and sets the earliest
 * time the next attempt may start without waiting.
 */
#include "credentials/attempt_throttle.h"

#include <algorithm>
#include <thread>

namespace korvane::credentials {

AttemptThrottle::AttemptThrottle(ThrottleLimits limits, Sleep sleep)
    : limits_(limits), sleep_(sleep ? std::move(sleep) : Sleep([](Clock::duration d) { std::this_thread::sleep_for(d); })) {}

AttemptThrottle::Clock::duration AttemptThrottle::DelayAfter(int failures) const {
  int over = failures - limits_.free_failures;
  if (over < 0) return Clock::duration::zero();
  Clock::duration delay = limits_.first_delay;
  // Doubling stops at the ceiling, so large counts cannot overflow. With 3 free failures, 100 ms
  // and 700 ms, the 3rd to 6th failures give 100, 200, 400, then 800 clipped to 700 ms.
  for (int i = 0; i < over && delay < limits_.max_delay; ++i) delay *= 2;
  return std::min<Clock::duration>(delay, limits_.max_delay);
}

AttemptThrottle::Clock::duration AttemptThrottle::PendingDelay() const {
  std::lock_guard lock(mu_);
  return std::max(Clock::duration::zero(), next_allowed_ - Clock::now());
}

bool AttemptThrottle::Attempt(const std::function<bool()>& check) {
  std::lock_guard one_at_a_time(attempt_mu_);
  if (auto wait = PendingDelay(); wait > Clock::duration::zero()) sleep_(wait);
  bool ok = check();
  std::lock_guard lock(mu_);
  if (ok) {
    failures_ = 0;
    next_allowed_ = {};
  } else {
    ++failures_;
    next_allowed_ = Clock::now() + DelayAfter(failures_);
  }
  return ok;
}

}  // namespace korvane::credentials
