/*
 * Debounces window-size saves per size key. Resized keeps one pending entry per key, due one delay
 * from now, and replaces any earlier entry. The saver's thread sleeps until the earliest due time,
 * takes due entries out under the mutex and writes them unlocked. Closing drops the entry and
 * writes on the caller's thread, and the destructor joins the thread, then writes what is still
 * pending.
 */
#include "shell/size_saver.h"

#include <vector>

namespace korvane::shell {

SizeSaver::SizeSaver(Save save, std::chrono::milliseconds delay)
    : save_(std::move(save)), delay_(delay), thread_([this] { Run(); }) {}

SizeSaver::~SizeSaver() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Nothing a user did is lost to shutting down.
  for (const auto& [key, pending] : pending_) Write(key, pending.size);
}

void SizeSaver::Resized(const std::string& size_key, Size size) {
  {
    std::lock_guard lock(mu_);
    pending_[size_key] = {std::chrono::steady_clock::now() + delay_, size};
  }
  wake_.notify_all();
}

void SizeSaver::Closing(const std::string& size_key, Size size) {
  {
    std::lock_guard lock(mu_);
    pending_.erase(size_key);
  }
  Write(size_key, size);
}

void SizeSaver::Write(const std::string& size_key, Size size) {
  // A width or height below 1 is never saved, on any of the three paths.
  if (size.width >= 1 && size.height >= 1) save_(size_key, size);
}

void SizeSaver::Run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, Size>> due;
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.due <= now) {
        due.emplace_back(it->first, it->second.size);
        it = pending_.erase(it);
      } else {
        next = std::min(next, it->second.due);
        ++it;
      }
    }
    if (!due.empty()) {
      // Unlocked while saving, so Resized and Closing are not blocked by a slow save.
      lock.unlock();
      for (const auto& [key, size] : due) Write(key, size);
      lock.lock();
      continue;
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
}

}  // namespace korvane::shell
