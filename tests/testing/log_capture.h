// Collects every diagnostic line (core::LogLine) written while it lives.
// Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/log.h"

namespace korvane::testing {

class LogCapture {
 public:
  LogCapture() {
    old_ = core::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += line;
    });
  }
  ~LogCapture() { core::SetLogSink(std::move(old_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far, lines ending in "\n".
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  core::LogSink old_;
  std::mutex mu_;
  std::string text_;
};

}  // namespace korvane::testing
