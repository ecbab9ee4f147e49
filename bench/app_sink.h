// The benchmarks' stand-in for the page: receives the App's events and
// stream bytes, counts them as they come (so flow control never holds a
// stream back), and
// lets the measuring thread wait for a byte count, a text or the end of a
// stream. Each stream has its own condition variable, so a fast stream does
// not wake the waiters of another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/event_sink.h"
#include "bench_util.h"
#include "ssh/stream.h"

namespace korvane::bench {

class AppSink : public app::EventSink, public ssh::StreamOutlet {
 public:
  void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) override;
  void Send(std::string_view kind, const std::string& id, std::string bytes) override;
  bool AwaitCredit(std::string_view, const std::string&, std::stop_token stop) override {
    return !stop.stop_requested();
  }
  void Finished(const std::string&) override {}

  // Decoded bytes received so far on the stream.
  uint64_t Bytes(const std::string& id);
  // When the stream's first byte arrived, if it has.
  std::optional<Clock::time_point> FirstOutputAt(const std::string& id);
  // Wait until the stream has `at_least` bytes / shows `needle` in its first
  // 64 KiB / has closed; false at the deadline.
  bool WaitBytes(const std::string& id, uint64_t at_least, Clock::time_point deadline);
  bool WaitText(const std::string& id, const std::string& needle, Clock::time_point deadline);
  bool WaitClosed(const std::string& id, Clock::time_point deadline);

 private:
  struct Stream {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t bytes = 0;
    std::string text;  // the first kKeepText bytes
    std::optional<Clock::time_point> first;
    bool closed = false;
  };
  static constexpr std::size_t kKeepText = 64 << 10;
  Stream& Get(const std::string& id);

  std::mutex map_mu_;
  std::map<std::string, std::unique_ptr<Stream>> streams_;
};

}  // namespace korvane::bench
