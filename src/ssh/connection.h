// Connection: one authenticated SSH connection, owned by an I/O thread of
// its own.
//
// Connect() dials with our own resolver and a deadline, runs the handshake,
// checks the server's host key BEFORE any authentication data is sent, then
// authenticates — all within one time limit. Afterwards a dedicated thread
// alone touches the libssh session (libssh sessions are not thread-safe):
// other threads hand it work through a command queue woken by an eventfd.
// Channel opens are serialised so that each failure reads its own text.
//
// Every thread a connection starts is its own and is joined: the I/O thread
// and one relay thread per incoming X11 channel (finished relays are joined
// as the connection goes along). Neither holds an owning reference to the
// connection, so the last one is always released by an outside thread,
// which can join them all.
//
// Thread-safe. Close() ends the threads and fails every open channel; the
// destructor closes too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "ssh/auth_stamp.h"
#include "ssh/channel.h"

namespace korvane::ssh {

class HostKeyVerifier;

// How to authenticate. Secrets are wiped when the object goes.
struct AuthConfig {
  AuthKind kind = AuthKind::kNone;
  std::string password;    // password authentication
  std::string key_path;    // key authentication
  std::string passphrase;  // of the key; may be empty
  AuthConfig() = default;
  AuthConfig(const AuthConfig&) = default;
  AuthConfig& operator=(const AuthConfig&) = default;
  ~AuthConfig();
};

struct ConnectOptions {
  std::string host;  // as the user typed it
  int port = 22;
  std::string user;
  AuthConfig auth;
  HostKeyVerifier* verifier = nullptr;
  bool accept_unknown_hosts = false;
  std::chrono::milliseconds timeout{0};  // 0 or less: 15 s
};

// The negotiated transport algorithms.
struct ConnSecurity {
  std::string key_exchange;
  std::string cipher;
  std::string host_key_algo;
  bool post_quantum = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Dials, verifies the host key and authenticates. Errors keep their kind:
  // kNameNotResolved, kTimeout, kRefused, kUnreachable ("dial: …"),
  // kUnknownHost / kHostKeyChanged with the fingerprints as details,
  // kAuthFailed, kNeedsPassphrase, kWrongPassphrase, kNoAgent
  // ("handshake: …").
  static core::Result<std::shared_ptr<Connection>> Connect(const ConnectOptions& options);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens a "session" channel. A refusal carries the server's reason in the
  // detail "open_reason" and its text in the message; reasons 1
  // (administratively prohibited) and 2 (connect failed — OpenSSH's answer
  // at MaxSessions) fail with kSessionLimit. Fails at once on a closed
  // connection.
  core::Result<std::shared_ptr<Channel>> OpenSession(StderrMode stderr_mode = StderrMode::kDiscard,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Opens a "direct-tcpip" channel: a TCP connection the server makes to
  // host:port, for a tunnel. A refusal keeps the server's reason (detail
  // "open_reason") and its own text (detail "reason_text"); reason 1
  // (administratively prohibited: forwarding is off) fails with
  // kForwardingProhibited.
  core::Result<std::shared_ptr<Channel>> OpenDirectTcpip(const std::string& host, int port,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Opens a "direct-streamlocal@openssh.com" channel: a connection the
  // server makes to the Unix socket at `socket_path` on its side. A refusal
  // reads "ssh: rejected: channel open refused (reason N): text", keeping
  // the reason (detail "open_reason") and the server's text (detail
  // "reason_text"); reason 1 fails with kForwardingProhibited.
  core::Result<std::shared_ptr<Channel>> OpenDirectStreamlocal(
      const std::string& socket_path, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Whether the server answers a keep-alive within `timeout` (false too when
  // the queue stays full for that long).
  bool Probe(std::chrono::milliseconds timeout = std::chrono::seconds(2));

  // Closes every channel and the connection. From any other thread it
  // returns once the I/O thread and the X11 relays have ended (a relay
  // thread waits for the I/O thread only, the I/O thread for nothing: the
  // rest is joined by the next Close from outside, or the destructor). Any
  // number of times, from any thread.
  void Close();
  bool alive() const { return !closed_.load(); }

  // Whether the user typed into a terminal of this connection within
  // `window`: bulk transfers (SFTP) then keep fewer bytes in flight, so a
  // keystroke's echo does not queue behind megabytes of file data.
  bool Typing(std::chrono::milliseconds window = std::chrono::seconds(2)) const;
  // Called for every write to a terminal channel.
  void NoteTyping();

  const ConnSecurity& security() const { return security_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  // Accepts the server's "x11" channels from now on and hands each to
  // `handler` on a relay thread of its own (never the I/O thread). Only the
  // first call installs a handler: one acceptor serves every session of the
  // connection.
  //
  // The relay thread belongs to the connection, which joins it when it
  // closes: `handler` must return once its channel has closed. The channel
  // it gets does not keep the connection alive and must not be kept after
  // the handler returns; neither may the handler own the connection.
  void AcceptX11(std::function<void(std::shared_ptr<Channel>)> handler);

  // Dead-link detection for connections with open channels: after `idle`
  // without a packet from the server, keep-alives go out; when nothing at
  // all arrives for `dead_after`, the connection is closed, which ends its
  // channels. Defaults: 15 s and 30 s.
  void SetLivenessTimes(std::chrono::milliseconds idle, std::chrono::milliseconds dead_after);

  // Requests (the steps below and probes) waiting for the I/O thread or for
  // the server's answer, at most.
  static constexpr std::size_t kMaxQueuedRequests = 256;

  // ---- used by Channel ----
  // Steps run in the order they were queued. A step must not own the
  // connection (it is released on the I/O thread, which cannot join
  // itself).
  //
  // Runs `step` on the I/O thread until it reports done (it is called again
  // on later passes while the server has not answered), waiting at most
  // `timeout`. `step` returns 1 done, 0 again, -1 failed (with `error`).
  // With kMaxQueuedRequests already waiting it fails at once ("connection
  // busy: …") instead of queueing.
  core::Status RunOnIoThread(std::function<int(std::string& error)> step, std::chrono::milliseconds timeout);
  // Like RunOnIoThread, without waiting for the outcome. The step is never
  // dropped for lack of room (it may be an ordered write, such as a window
  // change): with kMaxQueuedRequests waiting, the caller waits until one is
  // answered or the connection closes.
  void Enqueue(std::function<int(std::string& error)> step);
  // Wakes the I/O thread (queued writes, a reader below the low mark).
  void Wake();
  // The libssh channel behind a state, or null once it is gone. Only valid
  // on the I/O thread (inside a step).
  static void* ChannelHandle(const std::shared_ptr<ChannelState>& state);

  struct Impl;

 private:
  // Runs `open` (given the libssh channel; SSH_AGAIN until answered) on the
  // I/O thread and registers the channel once it is open.
  core::Result<std::shared_ptr<Channel>> OpenChannel(std::function<int(void* channel)> open, StderrMode stderr_mode,
                                                     std::chrono::milliseconds timeout,
                                                     std::shared_ptr<ChannelState> state);
  Connection();
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> last_typing_ns_{0};  // steady clock; 0: never
  ConnSecurity security_;
  std::string host_;
  int port_ = 0;
};

}  // namespace korvane::ssh
