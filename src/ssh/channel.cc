/*
 * Implements Channel as a handle over a ChannelState shared with the connection's I/O thread. Read
 * and the write calls only touch buffers and flags under state->mu, then Wake the connection so
 * the I/O thread acts on them. Every request helper copies the shared state into a lambda that the
 * I/O thread runs against the libssh channel it looks up. Step turns libssh results into the
 * 0/1/-1 (pending, done, failed) values that lambdas return. Blocking requests wait through
 * RunOnIoThread with kRequestTimeout, and WindowChangeAsync only enqueues.
 */
#include "ssh/channel.h"

#include <libssh/libssh.h>

#include <utility>

#include "ssh/connection.h"

namespace korvane::ssh {
namespace {

// Upper bound handed to RunOnIoThread for every blocking request below.
constexpr auto kRequestTimeout = std::chrono::seconds(30);

// Adapts a libssh request call to the I/O thread's step protocol.
int Step(int rc, ssh_session session, std::string& error, const char* refused) {
  // On failure with refused "exec request rejected" and libssh text "x", error becomes "exec
  // request rejected: x"; a null or empty text leaves just the refused phrase.
  if (rc == SSH_AGAIN) return 0;
  if (rc == SSH_OK) return 1;
  const char* text = ssh_get_error(session);
  error = (text && *text) ? std::string(refused) + ": " + text : refused;
  return -1;
}

}  // namespace

Channel::Channel(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}

// Destroying the handle requests a close of the channel.
Channel::~Channel() { Close(); }

core::Result<std::string> Channel::Read(std::size_t max, std::optional<std::chrono::steady_clock::time_point> deadline,
                                        std::stop_token stop) {
  // The wake-up is registered before the lock is taken and goes after it
  // is released: a stop requested already runs the callback right here, and
  // one running on another thread is waited for when `wake` goes — either
  // would wait for ever on a lock this thread held.
  std::stop_callback wake(stop, [this] {
    std::lock_guard l(state_->mu);
    state_->cv.notify_all();
  });
  std::unique_lock lock(state_->mu);
  // Re-checked under the lock on every wake-up, so spurious wake-ups go back to waiting; EOF ends
  // the wait only when read_ends_at_eof is set.
  auto ready = [&] {
    return !state_->in.empty() || state_->closed || (state_->eof && state_->read_ends_at_eof) ||
           stop.stop_requested();
  };
  if (deadline) {
    if (!state_->cv.wait_until(lock, *deadline, ready)) return core::Fail("read: i/o timeout", core::ErrorKind::kTimeout);
  } else {
    state_->cv.wait(lock, ready);
  }
  // Nothing buffered means the wait ended on close, EOF or stop. A stop counts as cancellation
  // only while the channel is still open, so a closed channel reports EOF even with a stop
  // pending.
  if (state_->in.empty()) {
    if (stop.stop_requested() && !state_->closed) return core::Fail("read: cancelled", core::ErrorKind::kCancelled);
    return std::string();
  }
  std::string out;
  if (max >= state_->in.size()) {
    // All of it: handed over without a copy.
    out.swap(state_->in);
  } else {
    // Partial take: with max 4 and 10 bytes buffered, the first 4 are returned and 6 stay for the
    // next Read.
    out = state_->in.substr(0, max);
    state_->in.erase(0, max);
  }
  // Decided under the lock. With the default 256 KiB low mark, a paused channel is resumed once a
  // read leaves fewer than 262144 bytes; Wake is called only after unlocking.
  bool resume = state_->paused && state_->in.size() < state_->low_mark;
  lock.unlock();
  if (resume) connection_->Wake();
  return out;
}

core::Status Channel::Write(std::string_view data) {
  {
    std::lock_guard lock(state_->mu);
    // All or nothing: a chunk that would take out past max_out is refused whole and nothing is
    // queued.
    if (state_->closed || state_->close_requested) return core::Fail("channel is closed");
    if (state_->out.size() + data.size() > state_->max_out) return core::Fail("too much data waiting to be sent");
    state_->out.append(data);
    // Writes to an interactive channel are reported to the connection as typing.
    if (state_->interactive) connection_->NoteTyping();
  }
  connection_->Wake();
  return {};
}

core::Result<bool> Channel::WriteAll(std::string data) {
  bool over;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed || state_->close_requested) return core::Fail("channel is closed");
    // Moving into an empty queue avoids copying a large paste.
    if (state_->out.empty()) {
      state_->out = std::move(data);
    } else {
      state_->out.append(data);
    }
    // Also counts bytes the I/O thread has already taken: with an 8 MiB max_out, 6 MiB queued and
    // 3 MiB sending, over is true.
    over = state_->out.size() + state_->sending > state_->max_out;
    if (state_->interactive) connection_->NoteTyping();
  }
  connection_->Wake();
  return over;
}

bool Channel::WhenRoom(std::function<void()> fn) {
  std::lock_guard lock(state_->mu);
  // The check and the store share one lock hold, so the room condition cannot change through mu
  // between them. Storing replaces any earlier on_room that has not fired.
  if (state_->closed || state_->out.size() + state_->sending <= state_->max_out) return false;
  state_->on_room = std::move(fn);
  return true;
}

void Channel::SendEof() {
  {
    std::lock_guard lock(state_->mu);
    // Only sets the flag; the closed state is not checked here.
    state_->send_eof = true;
  }
  connection_->Wake();
}

// The request helpers run on the I/O thread, where the libssh channel is.
// ChannelState does not hold the ssh_channel, so the connection looks it up.
core::Status Channel::RequestPty(const std::string& term, int cols, int rows) {
  // The shared_ptr copy in the lambda keeps ChannelState alive for the I/O thread even if this
  // Channel is destroyed first. Strings are captured by value, so the lambda does not refer to the
  // caller's frame.
  auto state = state_;
  // Clamped before capture: 0 columns become 1 and 5000 become 4096.
  const PtySize size = ClampPtySize(cols, rows);
  cols = size.cols;
  rows = size.rows;
  auto granted = connection_->RunOnIoThread(
      [state, term, cols, rows](std::string& error) {
        ssh_channel ch = static_cast<ssh_channel>(Connection::ChannelHandle(state));
        // Comma expression: it stores the message and yields -1 as the lambda's int result.
        if (!ch) return (error = "channel is closed", -1);
        return Step(ssh_channel_request_pty_size(ch, term.c_str(), cols, rows), ssh_channel_get_session(ch), error,
                    "pty request rejected");
      },
      kRequestTimeout);
  // interactive is set only once the server grants the pty.
  if (granted) {
    std::lock_guard lock(state_->mu);
    state_->interactive = true;
  }
  return granted;
}

core::Status Channel::RequestEnv(const std::string& name, const std::string& value) {
  auto state = state_;
  return connection_->RunOnIoThread(
      [state, name, value](std::string& error) {
        ssh_channel ch = static_cast<ssh_channel>(Connection::ChannelHandle(state));
        if (!ch) return (error = "channel is closed", -1);
        return Step(ssh_channel_request_env(ch, name.c_str(), value.c_str()), ssh_channel_get_session(ch), error,
                    ("env request rejected: " + name).c_str());
      },
      kRequestTimeout);
}

core::Status Channel::RequestShell() {
  auto state = state_;
  return connection_->RunOnIoThread(
      [state](std::string& error) {
        ssh_channel ch = static_cast<ssh_channel>(Connection::ChannelHandle(state));
        if (!ch) return (error = "channel is closed", -1);
        return Step(ssh_channel_request_shell(ch), ssh_channel_get_session(ch), error, "shell request rejected");
      },
      kRequestTimeout);
}

core::Status Channel::RequestExec(const std::string& command) {
  auto state = state_;
  return connection_->RunOnIoThread(
      [state, command](std::string& error) {
        ssh_channel ch = static_cast<ssh_channel>(Connection::ChannelHandle(state));
        if (!ch) return (error = "channel is closed", -1);
        return Step(ssh_channel_request_exec(ch, command.c_str()), ssh_channel_get_session(ch), error,
                    "exec request rejected");
      },
      kRequestTimeout);
}

core::Status Channel::RequestSubsystem(const std::string& name) {
  auto state = state_;
  return connection_->RunOnIoThread(
      [state, name](std::string& error) {
        ssh_channel ch = static_cast<ssh_channel>(Connection::ChannelHandle(state));
        if (!ch) return (error = "channel is closed", -1);
        return Step(ssh_channel_request_subsystem(ch, name.c_str()), ssh_channel_get_session(ch), error,
                    "subsystem request rejected");
      },
      kRequestTimeout);
}

std::string Channel::TakeStderr() {
  std::lock_guard lock(state_->mu);
  // exchange leaves err empty, so each byte is returned once.
  return std::exchange(state_->err, std::string());
}

core::Status Channel::WindowChange(int cols, int rows) {
  auto state = state_;
  const PtySize size = ClampPtySize(cols, rows);
  cols = size.cols;
  rows = size.rows;
  return connection_->RunOnIoThread(
      [state, cols, rows](std::string& error) {
        ssh_channel ch = static_cast<ssh_channel>(Connection::ChannelHandle(state));
        if (!ch) return (error = "channel is closed", -1);
        return Step(ssh_channel_change_pty_size(ch, cols, rows), ssh_channel_get_session(ch), error,
                    "window change failed");
      },
      kRequestTimeout);
}

core::Status Channel::WindowChangeAsync(int cols, int rows) {
  // Only this check can fail; the outcome of the queued request is not reported to the caller.
  if (closed()) return core::Fail("channel is closed");
  auto state = state_;
  const PtySize size = ClampPtySize(cols, rows);
  cols = size.cols;
  rows = size.rows;
  connection_->Enqueue([state, cols, rows](std::string& error) {
    ssh_channel ch = static_cast<ssh_channel>(Connection::ChannelHandle(state));
    if (!ch) return (error = "channel is closed", -1);
    return Step(ssh_channel_change_pty_size(ch, cols, rows), ssh_channel_get_session(ch), error,
                "window change failed");
  });
  return {};
}

core::Status Channel::RequestX11(bool single_connection, const std::string& protocol, const std::string& cookie,
                                 int screen) {
  auto state = state_;
  return connection_->RunOnIoThread(
      [state, single_connection, protocol, cookie, screen](std::string& error) {
        ssh_channel ch = static_cast<ssh_channel>(Connection::ChannelHandle(state));
        if (!ch) return (error = "channel is closed", -1);
        return Step(ssh_channel_request_x11(ch, single_connection ? 1 : 0, protocol.c_str(), cookie.c_str(), screen),
                    ssh_channel_get_session(ch), error, "x11-req rejected by sshd");
      },
      kRequestTimeout);
}

std::optional<int> Channel::ExitStatus() const {
  // These accessors lock mu because the I/O thread updates the same fields.
  std::lock_guard lock(state_->mu);
  return state_->exit_status;
}

bool Channel::eof() const {
  std::lock_guard lock(state_->mu);
  return state_->eof;
}

bool Channel::closed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

std::string Channel::error() const {
  std::lock_guard lock(state_->mu);
  return state_->error;
}

void Channel::Close() {
  {
    std::lock_guard lock(state_->mu);
    // Only the first call sets close_requested and wakes the I/O thread; later calls return at
    // once.
    if (state_->closed || state_->close_requested) return;
    state_->close_requested = true;
  }
  connection_->Wake();
}

}  // namespace korvane::ssh
