#include "ssh/connection.h"

#include <fmt/format.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "core/files.h"
#include "core/log.h"
#include "credentials/encoding.h"
#include "credentials/key_files.h"
#include "credentials/secret_c_string.h"
#include "ssh/agent.h"
#include "ssh/dial.h"
#include "ssh/fingerprint.h"
#include "ssh/host_key_verifier.h"

namespace korvane::ssh {
namespace {

using Clock = std::chrono::steady_clock;
// libssh tops the channel window up after every read, whatever it still
// holds unread: a reader that takes part of its buffer and comes back for
// more lets the remote send without end. So a channel's data is taken from
// libssh only all at once, and what libssh holds stays within one window.
constexpr std::size_t kWriteChunk = 32 * 1024;

struct SessionDeleter {
  void operator()(ssh_session s) const {
    if (s) ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionDeleter>;

struct KeyDeleter {
  void operator()(ssh_key k) const {
    if (k) ssh_key_free(k);
  }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

int DeclinePassphrase(const char*, char* buf, size_t len, int, int, void*) {
  if (buf && len) buf[0] = '\0';
  return SSH_ERROR;
}

std::string LibError(ssh_session s) {
  const char* text = ssh_get_error(s);
  return (text && *text) ? text : "unknown error";
}

// Waits until the session's socket is ready for what libssh wants next, or
// the deadline passes.
core::Status WaitSocket(ssh_session s, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return core::Fail("i/o timeout", core::ErrorKind::kTimeout);
  pollfd pfd{ssh_get_fd(s), POLLIN, 0};
  if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) pfd.events |= POLLOUT;
  ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
  return {};
}

// Repeats a non-blocking libssh call while it says "again", within the deadline.
template <typename Call>
core::Result<int> UntilDone(ssh_session s, Clock::time_point deadline, int again, Call call) {
  for (;;) {
    int rc = call();
    if (rc != again) return rc;
    if (auto st = WaitSocket(s, deadline); !st) return core::Fail(st.error());
  }
}

// Loads the private key by the passphrase rules: with a passphrase first,
// then without (an unencrypted key given a passphrase still works); when both
// fail, the error of the attempt with the passphrase.
core::Result<KeyPtr> LoadKey(const AuthConfig& auth) {
  auto content = core::ReadFile(auth.key_path);
  if (!content) return core::Fail(content.error().Wrap("read private key"));
  credentials::SecretCString text(*content);
  core::Wipe(*content);
  auto import = [&](const char* passphrase) -> KeyPtr {
    ssh_key raw = nullptr;
    int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase, &DeclinePassphrase, nullptr, &raw);
    KeyPtr key(raw);
    return rc == SSH_OK ? std::move(key) : nullptr;
  };
  if (!auth.passphrase.empty()) {
    credentials::SecretCString pass(auth.passphrase);
    if (auto key = import(pass.c_str())) return key;
  }
  if (auto key = import(nullptr)) return key;
  auto encrypted = credentials::KeyContentNeedsPassphrase(text.c_str());
  if (!encrypted) return core::Fail(encrypted.error().Wrap("parse private key"));
  if (*encrypted && auth.passphrase.empty()) {
    return core::Fail("parse private key: this private key is passphrase protected", core::ErrorKind::kNeedsPassphrase);
  }
  return core::Fail("parse private key: the passphrase is incorrect", core::ErrorKind::kWrongPassphrase);
}

core::Error AuthFailed(const std::vector<std::string>& attempted, const std::string& method) {
  std::string list;
  for (const auto& m : attempted) list += (list.empty() ? "" : " ") + m;
  core::Error e(fmt::format("unable to authenticate, attempted methods [{}], no supported methods remain", list),
                core::ErrorKind::kAuthFailed);
  e.SetDetail("method", method);
  return e;
}

}  // namespace

AuthConfig::~AuthConfig() {
  core::Wipe(password);
  core::Wipe(passphrase);
}

struct Connection::Impl {
  // Our TCP socket, handed to libssh with SSH_OPTIONS_FD. libssh closes it
  // itself on socket errors (its fd then reads -1) but never on an orderly
  // disconnect, where it only forgets it; we close what it left open.
  int socket_fd = -1;
  bool socket_handed_over = false;  // ssh_connect has taken it
  bool socket_closed = false;       // by us
  SessionPtr session;
  int event_fd = -1;
  ssh_event event = nullptr;
  std::thread thread;

  std::mutex mu;                               // guards commands
  std::deque<std::function<void()>> commands;  // run on the I/O thread
  std::atomic<bool> stop{false};               // read by commands without mu
  std::mutex join_mu;                          // serialises joining `thread`

  // ---- I/O thread only ----
  struct Op {
    std::function<int(std::string&)> step;
    std::shared_ptr<std::promise<core::Status>> done;
    Clock::time_point deadline;
  };
  std::deque<Op> ops;
  struct Chan {
    ssh_channel ch = nullptr;
    std::shared_ptr<ChannelState> state;
    std::string sending;
    bool eof_sent = false;
  };
  std::vector<Chan> channels;
  std::vector<char> read_buf;  // the I/O thread's
  // Channels the server opened (X11) while libssh ran our callbacks; they join
  // `channels` at the next pass, never while it is being walked.
  std::vector<Chan> arrived;
  struct ProbeWaiter {
    uint64_t packets_at_start;
    Clock::time_point deadline;
    std::shared_ptr<std::promise<bool>> answer;
  };
  std::vector<ProbeWaiter> probes;
  ssh_counter_struct sent{};
  ssh_counter_struct received{};
  uint64_t last_packets = 0;
  Clock::time_point last_packet_time = Clock::now();
  Clock::time_point last_keepalive = Clock::now();
  std::atomic<int64_t> idle_ms{15000};
  std::atomic<int64_t> dead_ms{30000};
  ssh_callbacks_struct callbacks{};
  std::mutex x11_mu;  // guards x11_handler
  std::function<void(std::shared_ptr<Channel>)> x11_handler;
  std::weak_ptr<Connection> self_weak;

  ~Impl() {
    if (event) {
      // ssh_event_free does not release what ssh_event_add_fd allocated.
      if (event_fd >= 0) ssh_event_remove_fd(event, event_fd);
      if (session) ssh_event_remove_session(event, session.get());
      ssh_event_free(event);
    }
    if (event_fd >= 0) ::close(event_fd);
    bool still_ours = SocketStillOurs();
    session.reset();
    // Closing a number libssh already closed could close someone else's new socket.
    if (still_ours) ::close(socket_fd);
  }

  // Whether our socket is open and ours to close: not closed by us, not
  // closed (or forgotten) by libssh.
  bool SocketStillOurs() const {
    if (socket_fd < 0 || socket_closed) return false;
    if (!socket_handed_over || !session) return true;
    return ssh_get_fd(session.get()) == socket_fd;
  }

  // Ends the SSH session and closes our socket unless libssh already did.
  void DisconnectAndClose() {
    bool ours = SocketStillOurs();  // asked before libssh forgets the socket
    if (session) ssh_disconnect(session.get());
    if (ours) {
      ::close(socket_fd);
      socket_closed = true;
    }
  }

  void Post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      commands.push_back(std::move(fn));
    }
    Wake();
  }
  void Wake() const {
    uint64_t one = 1;
    (void)!::write(event_fd, &one, sizeof one);
  }

  void Loop(Connection* self);
  void SendKeepalive();
  void PumpChannels();
  void RunOps();
  void CheckLiveness(Connection* self);
  void FinishChannel(Chan& c, const std::string& error);
  void Shutdown(const std::string& why);
};

namespace {
thread_local Connection::Impl* tls_io_impl = nullptr;  // set on each I/O thread
}

Connection::Connection() : impl_(std::make_unique<Impl>()) {}

Connection::~Connection() {
  Close();
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      impl_->thread.join();
    }
  }
}

core::Result<std::shared_ptr<Connection>> Connection::Connect(const ConnectOptions& options) {
  auto timeout = options.timeout.count() > 0 ? options.timeout : std::chrono::milliseconds(15000);
  auto deadline = Clock::now() + timeout;
  std::string identity = KnownHostKey(options.host, options.port);

  if (!options.verifier && !options.accept_unknown_hosts) {
    return core::Fail(fmt::format(
        "no host key verifier configured for {} — refusing to connect without host key verification", options.host));
  }

  // Everything that can fail without the network fails before dialling.
  KeyPtr key;
  if (options.auth.kind == AuthKind::kKey) {
    auto loaded = LoadKey(options.auth);
    if (!loaded) return core::Fail(loaded.error().Wrap("configure auth"));
    key = std::move(*loaded);
  } else if (options.auth.kind == AuthKind::kAgent) {
    auto count = AgentKeyCount();
    if (!count) return core::Fail(count.error().Wrap("get agent signers").Wrap("configure auth"));
    if (*count == 0) {
      return core::Fail(core::Error("no usable ssh agent: the agent holds no keys", core::ErrorKind::kNoAgent)
                            .Wrap("configure auth"));
    }
  }

  auto fd = DialTCP(options.host, options.port, deadline);
  if (!fd) return core::Fail(fd.error().Wrap("dial"));
  int sock = *fd;

  std::shared_ptr<Connection> conn(new Connection());
  Impl& impl = *conn->impl_;
  impl.socket_fd = sock;  // every way out of here closes it with the connection
  impl.session.reset(ssh_new());
  ssh_session s = impl.session.get();
  if (!s) return core::Fail("handshake: cannot create an SSH session");
  int no = 0, yes = 1;
  bool process_config = false;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  ssh_options_set(s, SSH_OPTIONS_HOST, options.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &options.port);
  ssh_options_set(s, SSH_OPTIONS_USER, options.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &no);
  ssh_set_blocking(s, 0);
  auto fail = [&](core::Error e) -> core::Result<std::shared_ptr<Connection>> {
    impl.DisconnectAndClose();
    return core::Fail(std::move(e).Wrap("handshake"));
  };

  impl.socket_handed_over = true;
  auto connected = UntilDone(s, deadline, SSH_AGAIN, [&] { return ssh_connect(s); });
  if (!connected) return fail(connected.error());
  if (*connected != SSH_OK) return fail(core::Error(LibError(s)));

  // The host key is checked before any authentication data leaves.
  ssh_key server_key = nullptr;
  if (ssh_get_server_publickey(s, &server_key) != SSH_OK) return fail(core::Error("no server host key"));
  KeyPtr server_key_owner(server_key);
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(server_key, &b64) != SSH_OK || !b64) return fail(core::Error("cannot read host key"));
  auto blob = credentials::Base64Decode(b64);
  ssh_string_free_char(b64);
  if (!blob) return fail(core::Error("cannot read host key"));
  std::string blob_bytes = std::move(*blob);
  if (options.verifier) {
    if (auto st = options.verifier->Verify(identity, blob_bytes); !st) {
      if (!(st.error().Is(core::ErrorKind::kUnknownHost) && options.accept_unknown_hosts)) return fail(st.error());
    }
  }

  // Authentication.
  std::vector<std::string> attempted = {"none"};
  auto none = UntilDone(s, deadline, SSH_AUTH_AGAIN, [&] { return ssh_userauth_none(s, nullptr); });
  if (!none) return fail(none.error());
  int rc = *none;
  if (rc == SSH_AUTH_ERROR) return fail(core::Error(LibError(s)));
  int methods = ssh_userauth_list(s, nullptr);
  std::string last_method = "none";

  if (rc != SSH_AUTH_SUCCESS && options.auth.kind == AuthKind::kPassword) {
    credentials::SecretCString password(options.auth.password);
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
      attempted.push_back("password");
      last_method = "password";
      auto r = UntilDone(s, deadline, SSH_AUTH_AGAIN, [&] { return ssh_userauth_password(s, nullptr, password.c_str()); });
      if (!r) return fail(r.error());
      rc = *r;
      if (rc == SSH_AUTH_ERROR) return fail(core::Error(LibError(s)));
    }
    if (rc != SSH_AUTH_SUCCESS && (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
      attempted.push_back("keyboard-interactive");
      last_method = "keyboard-interactive";
      auto r = UntilDone(s, deadline, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
      if (!r) return fail(r.error());
      rc = *r;
      for (int round = 0; rc == SSH_AUTH_INFO && round < 16; ++round) {
        int prompts = ssh_userauth_kbdint_getnprompts(s);
        if (prompts == 1) {
          char echo = 0;
          ssh_userauth_kbdint_getprompt(s, 0, &echo);
          if (echo) prompts = -1;  // a visible question is not a password prompt
        }
        if (prompts == -1 || prompts > 1) {
          return fail(core::Error(fmt::format(
              "server asked {} interactive questions; only a single password prompt can be answered automatically",
              prompts == -1 ? 1 : prompts)));
        }
        if (prompts == 1 && ssh_userauth_kbdint_setanswer(s, 0, password.c_str()) < 0) {
          return fail(core::Error(LibError(s)));
        }
        r = UntilDone(s, deadline, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
        if (!r) return fail(r.error());
        rc = *r;
      }
      if (rc == SSH_AUTH_ERROR) return fail(core::Error(LibError(s)));
    }
  } else if (rc != SSH_AUTH_SUCCESS && options.auth.kind == AuthKind::kKey) {
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
      attempted.push_back("publickey");
      last_method = "publickey";
      auto r = UntilDone(s, deadline, SSH_AUTH_AGAIN, [&] { return ssh_userauth_publickey(s, nullptr, key.get()); });
      if (!r) return fail(r.error());
      rc = *r;
      if (rc == SSH_AUTH_ERROR) return fail(core::Error(LibError(s)));
    }
  } else if (rc != SSH_AUTH_SUCCESS && options.auth.kind == AuthKind::kAgent) {
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
      attempted.push_back("publickey");
      last_method = "publickey";
      auto r = UntilDone(s, deadline, SSH_AUTH_AGAIN, [&] { return ssh_userauth_agent(s, nullptr); });
      if (!r) return fail(r.error());
      rc = *r;
      if (rc == SSH_AUTH_ERROR) return fail(core::Error(LibError(s)));
    }
  }
  if (rc != SSH_AUTH_SUCCESS) return fail(AuthFailed(attempted, last_method));

  // Transport facts.
  auto text = [](const char* p) { return p ? std::string(p) : std::string(); };
  conn->security_.key_exchange = text(ssh_get_kex_algo(s));
  conn->security_.cipher = text(ssh_get_cipher_in(s));
  conn->security_.host_key_algo = text(ssh_key_type_to_char(ssh_key_type(server_key)));
  conn->security_.post_quantum = conn->security_.key_exchange.find("mlkem") != std::string::npos ||
                                 conn->security_.key_exchange.find("sntrup") != std::string::npos;
  conn->host_ = options.host;
  conn->port_ = options.port;

  // Hand the session to its I/O thread.
  impl.event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  impl.event = ssh_event_new();
  if (impl.event_fd < 0 || !impl.event) return fail(core::Error("cannot create the I/O loop"));
  ssh_set_counters(s, &impl.sent, &impl.received);
  ssh_event_add_session(impl.event, s);
  ssh_event_add_fd(
      impl.event, impl.event_fd, POLLIN,
      [](socket_t fd, int, void*) {
        uint64_t n;
        while (::read(fd, &n, sizeof n) > 0) {
        }
        return 0;
      },
      nullptr);
  impl.self_weak = conn;
  impl.callbacks.userdata = &impl;
  impl.callbacks.channel_open_request_x11_function = [](ssh_session session, const char*, int,
                                                        void* userdata) -> ssh_channel {
    // Runs on the I/O thread, inside the poll: only accept and hand over.
    auto* self = static_cast<Connection::Impl*>(userdata);
    std::function<void(std::shared_ptr<Channel>)> handler;
    {
      std::lock_guard lock(self->x11_mu);
      handler = self->x11_handler;
    }
    auto conn = self->self_weak.lock();
    if (!handler || !conn) return nullptr;  // refused: nobody asked for X11
    ssh_channel ch = ssh_channel_new(session);
    if (!ch) return nullptr;
    auto state = std::make_shared<ChannelState>();
    state->handle = ch;
    self->arrived.push_back({ch, state, {}, false});
    auto channel = std::make_shared<Channel>(conn, state);
    std::thread([handler, channel] { handler(channel); }).detach();
    return ch;
  };
  ssh_callbacks_init(&impl.callbacks);
  ssh_set_callbacks(s, &impl.callbacks);
  Connection* raw = conn.get();
  impl.thread = std::thread([raw] { raw->impl_->Loop(raw); });
  return conn;
}

void Connection::Impl::Loop(Connection* self) {
  tls_io_impl = this;
  for (;;) {
    ssh_event_dopoll(event, 20);
    std::deque<std::function<void()>> work;
    bool stopping;
    {
      std::lock_guard lock(mu);
      work.swap(commands);
      stopping = stop;
    }
    for (auto& fn : work) fn();
    if (stopping) {
      Shutdown("connection closed");
      break;
    }
    for (Chan& c : arrived) channels.push_back(std::move(c));
    arrived.clear();
    RunOps();
    PumpChannels();
    CheckLiveness(self);
    if (!ssh_is_connected(session.get()) || self->closed_) {
      Shutdown(ssh_is_connected(session.get()) ? "connection closed" : "connection lost: " + LibError(session.get()));
      break;
    }
  }
  self->closed_ = true;
  tls_io_impl = nullptr;
}

void Connection::Impl::RunOps() {
  while (!ops.empty()) {
    Op& op = ops.front();
    if (Clock::now() > op.deadline) {
      op.done->set_value(core::Fail("request timed out", core::ErrorKind::kTimeout));
      ops.pop_front();
      continue;
    }
    std::string error;
    int r = op.step(error);
    if (r == 0) break;  // the server has not answered yet: keep order
    op.done->set_value(r > 0 ? core::Status{} : core::Status(core::Fail(error)));
    ops.pop_front();
  }
}

void Connection::Impl::FinishChannel(Chan& c, const std::string& error) {
  if (c.ch) {
    int status = ssh_channel_get_exit_status(c.ch);
    std::lock_guard lock(c.state->mu);
    if (status >= 0 && !c.state->exit_status) c.state->exit_status = status;
  }
  {
    std::lock_guard lock(c.state->mu);
    c.state->closed = true;
    c.state->eof = true;
    c.state->handle = nullptr;
    if (!error.empty() && c.state->error.empty()) c.state->error = error;
  }
  c.state->cv.notify_all();
  if (c.ch) {
    ssh_channel_close(c.ch);
    ssh_channel_free(c.ch);
    c.ch = nullptr;
  }
}

void Connection::Impl::PumpChannels() {
  for (Chan& c : channels) {
    ChannelState& st = *c.state;
    bool close_now;
    {
      std::lock_guard lock(st.mu);
      if (c.sending.empty() && !st.out.empty()) c.sending.swap(st.out);
      close_now = st.close_requested;
    }
    if (close_now) {
      FinishChannel(c, "");
      continue;
    }
    // Send: one send point per pass; a short write keeps the rest.
    while (!c.sending.empty()) {
      int n = ssh_channel_write(c.ch, c.sending.data(), static_cast<uint32_t>(std::min(c.sending.size(), kWriteChunk)));
      if (n == SSH_ERROR) {
        FinishChannel(c, "write: " + LibError(session.get()));
        break;
      }
      if (n <= 0) break;
      c.sending.erase(0, static_cast<std::size_t>(n));
    }
    if (!c.ch) continue;
    bool want_eof;
    {
      std::lock_guard lock(st.mu);
      want_eof = st.send_eof && st.out.empty();
    }
    if (want_eof && c.sending.empty() && !c.eof_sent) {
      ssh_channel_send_eof(c.ch);
      c.eof_sent = true;
    }
    // Receive what libssh holds when it fits below the high mark (or the
    // buffer is empty), all of it at once; otherwise leave it there so the
    // window closes.
    bool held = false;
    for (int is_stderr = 0; is_stderr <= 1 && c.ch; ++is_stderr) {
      for (;;) {
        int avail = ssh_channel_poll(c.ch, is_stderr);
        if (avail == SSH_ERROR) {
          FinishChannel(c, "read: " + LibError(session.get()));
          break;
        }
        if (avail <= 0) break;  // nothing now, or EOF
        {
          std::lock_guard lock(st.mu);
          std::size_t room = st.in.size() < st.high_mark ? st.high_mark - st.in.size() : 0;
          bool kept = !(is_stderr && st.stderr_mode == StderrMode::kDiscard);
          if (kept && static_cast<std::size_t>(avail) > room && !st.in.empty()) {
            held = true;
            st.paused = true;  // the reader wakes us below the low mark
            break;
          }
        }
        if (read_buf.size() < static_cast<std::size_t>(avail)) read_buf.resize(static_cast<std::size_t>(avail));
        int n = ssh_channel_read_nonblocking(c.ch, read_buf.data(), static_cast<uint32_t>(avail), is_stderr);
        if (n == SSH_ERROR) {
          FinishChannel(c, "read: " + LibError(session.get()));
          break;
        }
        if (n <= 0) break;
        if (is_stderr && st.stderr_mode == StderrMode::kDiscard) continue;
        {
          std::lock_guard lock(st.mu);
          st.in.append(read_buf.data(), static_cast<std::size_t>(n));
        }
        st.cv.notify_all();
      }
    }
    {
      std::lock_guard lock(st.mu);
      st.paused = held;
    }
    if (!c.ch) continue;
    if (ssh_channel_is_eof(c.ch)) {
      std::lock_guard lock(st.mu);
      st.eof = true;
    }
    bool drained;
    {
      std::lock_guard lock(st.mu);
      drained = !st.paused;
    }
    if (ssh_channel_is_closed(c.ch) && drained && ssh_channel_poll(c.ch, 0) <= 0) FinishChannel(c, "");
  }
  std::erase_if(channels, [](const Chan& c) { return c.ch == nullptr; });
}

void Connection::Impl::SendKeepalive() {
  // The first call clears stale state; the second really sends.
  ssh_send_keepalive(session.get());
  ssh_send_keepalive(session.get());
  last_keepalive = Clock::now();
}

void Connection::Impl::CheckLiveness(Connection* self) {
  auto now = Clock::now();
  if (received.in_packets != last_packets) {
    last_packets = received.in_packets;
    last_packet_time = now;
  }
  for (auto& p : probes) {
    if (received.in_packets > p.packets_at_start) {
      p.answer->set_value(true);
      p.answer.reset();
    } else if (now > p.deadline) {
      p.answer->set_value(false);
      p.answer.reset();
    }
  }
  std::erase_if(probes, [](const ProbeWaiter& p) { return !p.answer; });

  if (channels.empty()) return;
  auto silent = now - last_packet_time;
  if (silent > std::chrono::milliseconds(dead_ms.load())) {
    core::LogLine(fmt::format("[ssh] {}:{} sent nothing for {} s; closing the dead link", self->host_, self->port_,
                              std::chrono::duration_cast<std::chrono::seconds>(silent).count()));
    self->closed_ = true;
    return;
  }
  if (silent > std::chrono::milliseconds(idle_ms.load()) &&
      now - last_keepalive > std::chrono::milliseconds(idle_ms.load()) / 3) {
    SendKeepalive();
  }
}

void Connection::Impl::Shutdown(const std::string& why) {
  for (Chan& c : arrived) channels.push_back(std::move(c));
  arrived.clear();
  for (Chan& c : channels) FinishChannel(c, why);
  channels.clear();
  for (Op& op : ops) op.done->set_value(core::Fail(why));
  ops.clear();
  for (auto& p : probes) p.answer->set_value(false);
  probes.clear();
  std::deque<std::function<void()>> late;
  {
    std::lock_guard lock(mu);
    stop = true;
    late.swap(commands);
  }
  for (auto& fn : late) fn();  // they see the stopped state and fail
  for (Op& op : ops) op.done->set_value(core::Fail(why));
  ops.clear();
  // The server learns at once that we are gone, even while someone still
  // holds this connection object.
  DisconnectAndClose();
}

core::Status Connection::RunOnIoThread(std::function<int(std::string&)> step, std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<core::Status>>();
  auto future = done->get_future();
  auto deadline = Clock::now() + timeout;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stop || closed_) return core::Fail("connection closed");
    Impl* impl = impl_.get();
    impl_->commands.push_back([impl, step = std::move(step), done, deadline]() mutable {
      if (impl->stop) {
        done->set_value(core::Fail("connection closed"));
        return;
      }
      impl->ops.push_back({std::move(step), done, deadline});
    });
  }
  impl_->Wake();
  if (future.wait_for(timeout + std::chrono::seconds(2)) != std::future_status::ready) {
    return core::Fail("request timed out", core::ErrorKind::kTimeout);
  }
  return future.get();
}

void Connection::Enqueue(std::function<int(std::string&)> step) {
  auto done = std::make_shared<std::promise<core::Status>>();  // nobody waits
  auto deadline = Clock::now() + std::chrono::seconds(30);
  Impl* impl = impl_.get();
  impl->Post([impl, step = std::move(step), done, deadline]() mutable {
    if (impl->stop) {
      done->set_value(core::Fail("connection closed"));
      return;
    }
    impl->ops.push_back({std::move(step), done, deadline});
  });
}

void Connection::Wake() { impl_->Wake(); }

void* Connection::ChannelHandle(const std::shared_ptr<ChannelState>& state) { return state->handle; }

core::Result<std::shared_ptr<Channel>> Connection::OpenSession(StderrMode stderr_mode,
                                                               std::chrono::milliseconds timeout) {
  auto state = std::make_shared<ChannelState>();
  state->stderr_mode = stderr_mode;
  Impl* impl = impl_.get();
  // One open in flight per connection (the ops run in order), so that a
  // failure's text is this open's own.
  auto holder = std::make_shared<ssh_channel>(nullptr);
  auto st = RunOnIoThread(
      [impl, state, holder](std::string& error) {
        ssh_channel& ch = *holder;
        if (!ch) {
          ch = ssh_channel_new(impl->session.get());
          if (!ch) return (error = "cannot create a channel", -1);
        }
        int rc = ssh_channel_open_session(ch);
        if (rc == SSH_AGAIN) return 0;
        if (rc != SSH_OK) {
          error = LibError(impl->session.get());
          ssh_channel_free(ch);
          ch = nullptr;
          return -1;
        }
        state->handle = ch;
        impl->channels.push_back({ch, state, {}, false});
        return 1;
      },
      timeout);
  if (!st) return core::Fail(st.error().Wrap("open channel"));
  return std::make_shared<Channel>(shared_from_this(), state);
}

bool Connection::Probe(std::chrono::milliseconds timeout) {
  if (closed_) return false;
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  Impl* impl = impl_.get();
  auto deadline = Clock::now() + timeout;
  impl->Post([impl, answer, deadline] {
    if (impl->stop) {
      answer->set_value(false);
      return;
    }
    impl->probes.push_back({impl->received.in_packets, deadline, answer});
    impl->SendKeepalive();
  });
  if (future.wait_for(timeout + std::chrono::milliseconds(500)) != std::future_status::ready) return false;
  return future.get();
}

void Connection::AcceptX11(std::function<void(std::shared_ptr<Channel>)> handler) {
  std::lock_guard lock(impl_->x11_mu);
  if (!impl_->x11_handler) impl_->x11_handler = std::move(handler);
}

void Connection::SetLivenessTimes(std::chrono::milliseconds idle, std::chrono::milliseconds dead_after) {
  impl_->idle_ms = idle.count();
  impl_->dead_ms = dead_after.count();
}

void Connection::Close() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stop = true;
  }
  if (impl_->event_fd >= 0) impl_->Wake();
  {
    // Several threads may close at once; only one may join.
    std::lock_guard join(impl_->join_mu);
    if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) impl_->thread.join();
  }
  closed_ = true;
}

}  // namespace korvane::ssh
