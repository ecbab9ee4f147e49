// Channel: one SSH channel (a shell, a side command, later SFTP, Docker or a
// tunnel relay) as a thread-safe byte stream.
//
// The connection's I/O thread alone touches the libssh channel; a Channel is
// the handle other threads use. Received bytes wait in a bounded buffer:
// when it passes its high mark the I/O thread stops reading the channel, so
// the SSH window closes and the remote side waits instead of memory growing;
// reading below the low mark resumes it. Writes are queued and sent by the
// I/O thread in order. Requests (pty, env, shell, exec, x11) block the
// caller until the server answers or the connection ends.
//
// Thread-safe. Close() may be called any number of times from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error.h"

namespace korvane::ssh {

class Connection;

// What happens to the channel's error stream: dropped, mixed into the
// output as it arrives, or kept apart (up to kMaxSeparateStderr bytes; see
// Channel::TakeStderr).
enum class StderrMode { kDiscard, kMerge, kSeparate };
inline constexpr std::size_t kMaxSeparateStderr = 256u << 10;

// The part of a channel shared between its handle and the I/O thread.
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;  // readers wait for data, EOF or close
  std::string in;              // received, not yet read
  std::string err;             // the error stream, with StderrMode::kSeparate
  std::string out;             // queued for sending
  std::size_t sending = 0;     // taken from `out` by the I/O thread, not yet sent
  bool eof = false;            // the remote sent EOF (or the channel closed)
  bool closed = false;         // no more data either way
  bool send_eof = false;       // the consumer asked to send EOF
  bool close_requested = false;
  bool paused = false;         // the I/O thread stopped reading (buffer full)
  std::optional<int> exit_status;
  std::string error;           // why the channel ended, when it failed
  std::size_t high_mark = 1u << 20;
  std::size_t low_mark = 256u << 10;
  std::size_t max_out = 8u << 20;
  // Called once, without the lock, when out + sending is back at or below
  // max_out or the channel has closed (see Channel::WhenRoom).
  std::function<void()> on_room;
  StderrMode stderr_mode = StderrMode::kDiscard;
  // A terminal (its pty was granted): what is written to it is typing, and
  // bulk channels of the connection make room for it (Connection::Typing).
  bool interactive = false;
  // Readers wake at the remote's EOF instead of waiting for the close (a
  // tunnel passes the EOF on while the other direction goes on). Shells and
  // commands wait for the close, which brings the exit status.
  bool read_ends_at_eof = false;
  void* handle = nullptr;  // the libssh channel; touched only on the I/O thread
};

// Terminal sizes as the server gets them: 1 to kMaxPtyColumns columns and
// 1 to kMaxPtyRows rows. Zero, negative or absurd sizes from a careless
// caller would otherwise reach the server cut to 16 bits.
inline constexpr int kMaxPtyColumns = 4096;
inline constexpr int kMaxPtyRows = 2048;
struct PtySize {
  int cols;
  int rows;
};
inline PtySize ClampPtySize(int cols, int rows) {
  auto clamp = [](int v, int max) { return v < 1 ? 1 : v > max ? max : v; };
  return {clamp(cols, kMaxPtyColumns), clamp(rows, kMaxPtyRows)};
}

class Channel {
 public:
  Channel(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits for received bytes (at most `max`), EOF, close, `deadline` or a
  // stop request. Returns the bytes; an empty string means EOF or close
  // (see eof()). Fails with kTimeout at the deadline, kCancelled on stop.
  core::Result<std::string> Read(std::size_t max, std::optional<std::chrono::steady_clock::time_point> deadline = {},
                                 std::stop_token stop = {});

  // Queues bytes for sending, in order. Fails when the channel is closed or
  // more than its limit is already waiting.
  core::Status Write(std::string_view data);

  // Queues all of `data` whatever is already waiting, for a caller that
  // bounds its own backlog: it returns true when the queue is now over the
  // limit, and the caller should hold its next bytes until WhenRoom fires
  // (a paste is never cut in half). Fails only when the channel is closed.
  core::Result<bool> WriteAll(std::string data);

  // Calls `fn` once (on the connection's I/O thread) when what waits to be
  // sent is back within the limit or the channel has closed. Returns false,
  // and keeps nothing, when there is room already. A later registration
  // replaces an earlier one that has not fired.
  bool WhenRoom(std::function<void()> fn);

  // Sends EOF after the queued bytes.
  void SendEof();

  // "pty-req" with the terminal type and size (pixel sizes 0: libssh sends
  // no pixel sizes or terminal modes of our choosing). Sizes here and in
  // the window changes are clamped by ClampPtySize.
  core::Status RequestPty(const std::string& term, int cols, int rows);
  core::Status RequestEnv(const std::string& name, const std::string& value);
  core::Status RequestShell();
  core::Status RequestExec(const std::string& command);
  core::Status RequestSubsystem(const std::string& name);
  // "window-change"; only a transport failure is an error.
  core::Status WindowChange(int cols, int rows);
  // The same without waiting: queued behind earlier requests. Fails only
  // when the channel is already closed.
  core::Status WindowChangeAsync(int cols, int rows);
  core::Status RequestX11(bool single_connection, const std::string& protocol, const std::string& cookie,
                          int screen);

  // What arrived on the error stream so far (StderrMode::kSeparate), taken.
  std::string TakeStderr();

  // The status the server reported, if any.
  std::optional<int> ExitStatus() const;
  bool eof() const;
  bool closed() const;
  // Why the channel ended when it failed ("" otherwise).
  std::string error() const;

  // Closes the channel; readers wake up with EOF.
  void Close();

  Connection& connection() { return *connection_; }
  const std::shared_ptr<ChannelState>& state() const { return state_; }

 private:
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<ChannelState> state_;
};

}  // namespace korvane::ssh
