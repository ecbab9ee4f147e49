// The benchmarks' window of the page as the bridge sees it: a WebSocket on
// "/bridge" (bridge/protocol.h) that listens to shell output and its end,
// and acknowledges every stream frame as soon as it has read it, as a
// terminal that keeps up would. Lean on purpose, so that it is never what a
// measurement measures: frames are parsed in place in one large buffer, and
// one receive takes up to a few MiB.
//
//   WindowSink window(server.port(), secret);
//   window.Call("App.SSHWrite", {id, "x"});
//   window.WaitBytes(id, n, deadline);
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_util.h"

namespace korvane::bench {

// One WebSocket client connection. Send is thread-safe; Next is for one
// reading thread only.
class BridgeWindow {
 public:
  BridgeWindow() = default;
  ~BridgeWindow();
  BridgeWindow(const BridgeWindow&) = delete;
  BridgeWindow& operator=(const BridgeWindow&) = delete;

  // Upgrades a connection to 127.0.0.1:port/bridge with the secret cookie
  // and our Origin. Throws std::runtime_error when that fails.
  void Connect(uint16_t port, const std::string& secret);
  // One masked text frame; false once the socket failed.
  bool Send(std::string_view text);
  // Appends `text` as a masked text frame to `out`, for SendFrames.
  static void AppendFrame(std::string& out, std::string_view text);
  // Sends frames made by AppendFrame with one write.
  bool SendFrames(std::string_view frames);

  struct Message {
    bool binary = false;
    std::string_view data;  // valid until the next call of Next
  };
  // The next whole message (fragments joined; pings and pongs skipped), or
  // nothing at the deadline or when the connection ended (see closed()).
  std::optional<Message> Next(Clock::time_point deadline);
  // Whether a whole frame is already buffered (Next would not wait).
  bool Buffered() const;
  bool closed() const { return closed_.load(); }
  void Close();

 private:
  int fd_ = -1;
  std::atomic<bool> closed_{false};
  std::mutex send_mu_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  std::string joined_;  // a fragmented message so far
  bool joined_binary_ = false;
  bool joined_done_ = false;  // joined_ was handed out: clear it first
};

// A window read on a thread of its own: counts and acknowledges the bytes of
// every stream, keeps the start of each as text, notes the end events, and
// lets other threads wait for a count, a text or an end.
class WindowSink {
 public:
  // Connects, listens to "ssh:output" and "ssh:closed", and returns once the
  // server has taken the listen. Throws std::runtime_error on failure.
  WindowSink(uint16_t port, const std::string& secret);
  ~WindowSink();
  WindowSink(const WindowSink&) = delete;
  WindowSink& operator=(const WindowSink&) = delete;

  // Sends a call; does not wait for its answer (an error answer is kept,
  // see error()). False when the socket has failed.
  bool Call(std::string_view op, const nlohmann::json& args);

  uint64_t Bytes(const std::string& id);
  // Waits until stream `id` has `at_least` bytes; returns when the frame
  // that brought it there was read off the socket (nothing at the deadline).
  std::optional<Clock::time_point> WaitBytes(const std::string& id, uint64_t at_least, Clock::time_point deadline);
  // Waits until the first 64 KiB of stream `id` show `needle`.
  bool WaitText(const std::string& id, const std::string& needle, Clock::time_point deadline);
  // Waits for the stream's "ssh:closed"; returns when it was read.
  std::optional<Clock::time_point> WaitClosed(const std::string& id, Clock::time_point deadline);

  // Stream frames read so far, of all streams.
  uint64_t frames() const { return frames_.load(); }
  // CPU time the reading thread has used so far.
  double ReaderCpuSeconds();
  // The first error a call answered with, or why the socket ended early.
  std::string error();

 private:
  struct Stream {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t bytes = 0;
    std::string text;
    Clock::time_point last;  // when the latest frame was read
    std::optional<Clock::time_point> closed;
  };
  static constexpr std::size_t kKeepText = 64 << 10;
  Stream& Get(std::string_view id);
  void Read(std::stop_token stop);
  void OnText(std::string_view text, Clock::time_point at);

  BridgeWindow window_;
  std::atomic<uint64_t> next_call_{1};
  std::atomic<uint64_t> frames_{0};
  std::mutex mu_;  // guards streams_ and error_
  std::map<std::string, std::unique_ptr<Stream>, std::less<>> streams_;
  std::string error_;
  std::jthread reader_;
};

}  // namespace korvane::bench
