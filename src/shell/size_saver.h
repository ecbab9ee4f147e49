// Remembers window sizes without writing a setting on every pixel of a drag:
// each kind of window (size key) has one pending save that a new resize
// restarts; closing saves at once.
//
// Thread-safe. Saves run on the saver's own thread (closing: on the
// caller's); the destructor writes what is still pending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "shell/window_rules.h"

namespace korvane::shell {

class SizeSaver {
 public:
  using Save = std::function<void(const std::string& size_key, Size size)>;

  explicit SizeSaver(Save save, std::chrono::milliseconds delay = std::chrono::milliseconds(500));
  ~SizeSaver();
  SizeSaver(const SizeSaver&) = delete;
  SizeSaver& operator=(const SizeSaver&) = delete;

  // A window of this kind now has `size`: save it after the delay unless
  // another resize comes first.
  void Resized(const std::string& size_key, Size size);
  // A window of this kind is closing at `size`: save now.
  void Closing(const std::string& size_key, Size size);

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    Size size;
  };
  void Run();
  void Write(const std::string& size_key, Size size);

  Save save_;
  std::chrono::milliseconds delay_;
  std::mutex mu_;  // guards pending_ and stop_
  std::condition_variable wake_;
  std::map<std::string, Pending> pending_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace korvane::shell
