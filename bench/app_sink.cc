/*
 * Keeps, per stream id, a byte count, the first 64 KiB of text, the first-arrival time and a
 * closed flag. Get creates a stream under the map lock. Send and Emit update the stream under its
 * own mutex and then notify its condition variable, which the Wait methods block on until a
 * deadline. Any call can create a stream, so a waiter may start before the first byte.
 */
#include "app_sink.h"


namespace korvane::bench {

AppSink::Stream& AppSink::Get(const std::string& id) {
  std::lock_guard lock(map_mu_);
  // Streams are held by unique_ptr and never erased here, so the returned reference stays valid
  // after map_mu_ is released.
  auto& slot = streams_[id];
  if (!slot) slot = std::make_unique<Stream>();
  return *slot;
}

void AppSink::Send(std::string_view kind, const std::string& id, std::string data) {
  if (kind != "ssh:output") return;
  auto now = Clock::now();
  Stream& s = Get(id);
  {
    std::lock_guard lock(s.mu);
    if (!s.first) s.first = now;
    s.bytes += data.size();
    // Only the text is capped. With 60 KiB kept and 10 KiB arriving, 4 KiB is appended while bytes
    // grows by 10 KiB.
    if (s.text.size() < kKeepText) s.text.append(data, 0, std::min(data.size(), kKeepText - s.text.size()));
  }
  s.cv.notify_all();
}

void AppSink::Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) {
  if (name == "ssh:closed" && !values.empty()) {
    // The first value is the stream id; nlohmann's get throws if it is not a string.
    Stream& s = Get(values[0].get<std::string>());
    {
      std::lock_guard lock(s.mu);
      s.closed = true;
    }
    s.cv.notify_all();
  }
}

uint64_t AppSink::Bytes(const std::string& id) {
  Stream& s = Get(id);
  std::lock_guard lock(s.mu);
  return s.bytes;
}

std::optional<Clock::time_point> AppSink::FirstOutputAt(const std::string& id) {
  Stream& s = Get(id);
  std::lock_guard lock(s.mu);
  return s.first;
}

bool AppSink::WaitBytes(const std::string& id, uint64_t at_least, Clock::time_point deadline) {
  Stream& s = Get(id);
  std::unique_lock lock(s.mu);
  // wait_until with a predicate reports whether the condition holds, even when it turns true right
  // at the deadline.
  return s.cv.wait_until(lock, deadline, [&] { return s.bytes >= at_least; });
}

bool AppSink::WaitText(const std::string& id, const std::string& needle, Clock::time_point deadline) {
  Stream& s = Get(id);
  std::unique_lock lock(s.mu);
  return s.cv.wait_until(lock, deadline, [&] { return s.text.find(needle) != std::string::npos; });
}

bool AppSink::WaitClosed(const std::string& id, Clock::time_point deadline) {
  Stream& s = Get(id);
  std::unique_lock lock(s.mu);
  return s.cv.wait_until(lock, deadline, [&] { return s.closed; });
}

}  // namespace korvane::bench
