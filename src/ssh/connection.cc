#include "ssh/connection.h"

#include <fmt/format.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <list>
#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "credentials/encoding.h"
#include "credentials/key_files.h"
#include "credentials/secret_c_string.h"
#include "ssh/agent.h"
#include "ssh/classify.h"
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

// The methods tried on one session, in order, and where they got: "none"
// first (which also tells what the server offers), then each method through
// Try.
class Authenticator {
 public:
  Authenticator(ssh_session s, Clock::time_point deadline) : s_(s), deadline_(deadline) {}

  core::Status Begin() {
    auto none = Again([&] { return ssh_userauth_none(s_, nullptr); });
    if (!none) return core::Fail(none.error());
    rc_ = *none;
    if (rc_ == SSH_AUTH_ERROR) return core::Fail(LibError(s_));
    offered_ = ssh_userauth_list(s_, nullptr);
    return {};
  }

  // Runs `attempt` as method `name` unless a method already succeeded or the
  // server does not offer `flag`. `attempt` returns libssh's SSH_AUTH_*
  // outcome; errors end the authentication.
  core::Status Try(const char* name, int flag, const std::function<core::Result<int>()>& attempt) {
    if (rc_ == SSH_AUTH_SUCCESS || !(offered_ & flag)) return {};
    attempted_.emplace_back(name);
    last_ = name;
    auto r = attempt();
    if (!r) return core::Fail(r.error());
    rc_ = *r;
    if (rc_ == SSH_AUTH_ERROR) return core::Fail(LibError(s_));
    return {};
  }

  // Repeats a libssh authentication call while it says "again".
  template <typename Call>
  core::Result<int> Again(Call call) {
    return UntilDone(s_, deadline_, SSH_AUTH_AGAIN, call);
  }

  core::Status Outcome() const {
    if (rc_ != SSH_AUTH_SUCCESS) return core::Fail(AuthFailed(attempted_, last_));
    return {};
  }

 private:
  ssh_session s_;
  Clock::time_point deadline_;
  int rc_ = SSH_AUTH_DENIED;
  int offered_ = 0;
  std::vector<std::string> attempted_ = {"none"};
  std::string last_ = "none";
};

// Keyboard-interactive with the password as the answer to a single hidden
// prompt, round after round (OpenSSH with PAM sends a last round with no
// prompts at all).
core::Result<int> KeyboardInteractive(Authenticator& auth, ssh_session s, const char* password) {
  auto r = auth.Again([&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
  if (!r) return r;
  int rc = *r;
  for (int round = 0; rc == SSH_AUTH_INFO && round < 16; ++round) {
    int prompts = ssh_userauth_kbdint_getnprompts(s);
    if (prompts == 1) {
      char echo = 0;
      ssh_userauth_kbdint_getprompt(s, 0, &echo);
      if (echo) prompts = -1;  // a visible question is not a password prompt
    }
    if (prompts == -1 || prompts > 1) {
      return core::Fail(fmt::format(
          "server asked {} interactive questions; only a single password prompt can be answered automatically",
          prompts == -1 ? 1 : prompts));
    }
    if (prompts == 1 && ssh_userauth_kbdint_setanswer(s, 0, password) < 0) return core::Fail(LibError(s));
    r = auth.Again([&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
    if (!r) return r;
    rc = *r;
  }
  return rc;
}

// Authenticates by `config`, within `deadline`. `key` is the loaded private
// key for AuthKind::kKey.
core::Status Authenticate(ssh_session s, const AuthConfig& config, ssh_key key, Clock::time_point deadline) {
  Authenticator auth(s, deadline);
  if (auto st = auth.Begin(); !st) return st;
  switch (config.kind) {
    case AuthKind::kPassword: {
      credentials::SecretCString password(config.password);
      auto by_password = [&] {
        return auth.Again([&] { return ssh_userauth_password(s, nullptr, password.c_str()); });
      };
      auto by_prompt = [&] { return KeyboardInteractive(auth, s, password.c_str()); };
      if (auto st = auth.Try("password", SSH_AUTH_METHOD_PASSWORD, by_password); !st) return st;
      if (auto st = auth.Try("keyboard-interactive", SSH_AUTH_METHOD_INTERACTIVE, by_prompt); !st) return st;
      break;
    }
    case AuthKind::kKey: {
      auto by_key = [&] { return auth.Again([&] { return ssh_userauth_publickey(s, nullptr, key); }); };
      if (auto st = auth.Try("publickey", SSH_AUTH_METHOD_PUBLICKEY, by_key); !st) return st;
      break;
    }
    case AuthKind::kAgent: {
      auto by_agent = [&] { return auth.Again([&] { return ssh_userauth_agent(s, nullptr); }); };
      if (auto st = auth.Try("publickey", SSH_AUTH_METHOD_PUBLICKEY, by_agent); !st) return st;
      break;
    }
    case AuthKind::kNone:
      break;
  }
  return auth.Outcome();
}

// What can fail without the network, checked before dialling: the private
// key (returned) or the agent.
core::Result<KeyPtr> PrepareAuth(const AuthConfig& auth) {
  if (auth.kind == AuthKind::kKey) {
    auto loaded = LoadKey(auth);
    if (!loaded) return core::Fail(loaded.error().Wrap("configure auth"));
    return std::move(*loaded);
  }
  if (auth.kind == AuthKind::kAgent) {
    auto count = AgentKeyCount();
    if (!count) return core::Fail(count.error().Wrap("get agent signers").Wrap("configure auth"));
    if (*count == 0) {
      return core::Fail(core::Error("no usable ssh agent: the agent holds no keys", core::ErrorKind::kNoAgent)
                            .Wrap("configure auth"));
    }
  }
  return KeyPtr();
}

// Checks the server's host key against the verifier (an unknown host passes
// when `accept_unknown_hosts`); returns the key.
core::Result<KeyPtr> VerifyHostKey(ssh_session s, const ConnectOptions& options) {
  ssh_key server_key = nullptr;
  if (ssh_get_server_publickey(s, &server_key) != SSH_OK) return core::Fail("no server host key");
  KeyPtr owner(server_key);
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(server_key, &b64) != SSH_OK || !b64) return core::Fail("cannot read host key");
  auto blob = credentials::Base64Decode(b64);
  ssh_string_free_char(b64);
  if (!blob) return core::Fail("cannot read host key");
  if (options.verifier) {
    if (auto st = options.verifier->Verify(KnownHostKey(options.host, options.port), *blob); !st) {
      bool accepted = st.error().Is(core::ErrorKind::kUnknownHost) && options.accept_unknown_hosts;
      if (!accepted) return core::Fail(st.error());
    }
  }
  return owner;
}

ConnSecurity ReadSecurity(ssh_session s, ssh_key server_key) {
  auto text = [](const char* p) { return p ? std::string(p) : std::string(); };
  ConnSecurity security;
  security.key_exchange = text(ssh_get_kex_algo(s));
  security.cipher = text(ssh_get_cipher_in(s));
  security.host_key_algo = text(ssh_key_type_to_char(ssh_key_type(server_key)));
  security.post_quantum = security.key_exchange.find("mlkem") != std::string::npos ||
                          security.key_exchange.find("sntrup") != std::string::npos;
  return security;
}

// Channel-open refusal reasons (RFC 4254) that a "session" channel meets at
// the server's session limit.
constexpr int kOpenAdministrativelyProhibited = 1;
constexpr int kOpenConnectFailed = 2;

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
  Connection* owner = nullptr;  // not owned: nothing on our threads holds the connection
  std::thread thread;
  std::mutex io_join_mu;  // serialises joining `thread`

  std::mutex mu;                               // guards commands, in_flight
  std::deque<std::function<void()>> commands;  // run on the I/O thread
  // Requests posted and not yet answered: queued commands, `ops`, `probes`.
  std::size_t in_flight = 0;
  std::condition_variable room;   // in_flight went down, or stop
  std::atomic<bool> stop{false};  // set under mu; read by commands without it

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
    std::size_t sent = 0;  // of `sending`; the rest goes next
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

  // One thread per incoming X11 channel. Started on the I/O thread; a
  // finished one is joined on the next pass, the rest by Close.
  struct RelayTask {
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  std::mutex relay_mu;          // guards relays (not their threads' work)
  std::list<RelayTask> relays;  // nodes stay put while their thread runs
  std::atomic<int> relays_finished{0};
  std::mutex relay_join_mu;  // held by Close while it joins them all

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

  enum class Posted { kYes, kClosed, kBusy };
  // Queues a command that makes one request. With kMaxQueuedRequests in
  // flight it waits for room until `room_until` (for ever when unset; never
  // on the I/O thread, which alone makes room).
  Posted Post(std::function<void()> fn, std::optional<Clock::time_point> room_until);
  // One request posted earlier has been answered. I/O thread.
  void Answered();
  void Wake() const {
    uint64_t one = 1;
    (void)!::write(event_fd, &one, sizeof one);
  }

  core::Status ConfigureSession(const ConnectOptions& options, int sock);
  core::Status StartIoThread();
  void Loop();
  void RunOps();
  void AnswerFrontOp(core::Status status);
  void SendKeepalive();
  void PumpChannels();
  void CheckLiveness();
  void FinishChannel(Chan& c, const std::string& error);
  void Shutdown(const std::string& why);
  ssh_channel AcceptX11Channel(ssh_session s);
  bool StartRelay(std::function<void(std::shared_ptr<Channel>)> handler, std::shared_ptr<Channel> channel);
  // Joins the relays that have finished, or all of them.
  void JoinRelays(bool all);
};

namespace {
// Set on a connection's I/O thread and on its relay threads: the thread's
// connection, which such a thread cannot join (or release) itself.
thread_local const Connection::Impl* tls_io_impl = nullptr;
thread_local const Connection::Impl* tls_relay_impl = nullptr;
}  // namespace

Connection::Connection() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

Connection::~Connection() {
  if (tls_io_impl == impl_.get() || tls_relay_impl == impl_.get()) {
    // Its own thread would go on running in a freed object. Nothing of ours
    // holds the connection there; a step or an X11 handler that owned it would.
    core::LogLine(fmt::format("[ssh] {}:{}: the connection was released on a thread of its own", host_, port_));
    std::abort();
  }
  Close();
}

core::Result<std::shared_ptr<Connection>> Connection::Connect(const ConnectOptions& options) {
  auto timeout = options.timeout.count() > 0 ? options.timeout : std::chrono::milliseconds(15000);
  auto deadline = Clock::now() + timeout;

  if (!options.verifier && !options.accept_unknown_hosts) {
    return core::Fail(fmt::format(
        "no host key verifier configured for {} — refusing to connect without host key verification", options.host));
  }
  // Everything that can fail without the network fails before dialling.
  auto key = PrepareAuth(options.auth);
  if (!key) return core::Fail(key.error());

  auto fd = DialTCP(options.host, options.port, deadline);
  if (!fd) return core::Fail(fd.error().Wrap("dial"));

  std::shared_ptr<Connection> conn(new Connection());
  Impl& impl = *conn->impl_;
  impl.socket_fd = *fd;  // every way out of here closes it with the connection
  if (auto st = impl.ConfigureSession(options, *fd); !st) return core::Fail(st.error().Wrap("handshake"));
  ssh_session s = impl.session.get();
  auto fail = [&](core::Error e) -> core::Result<std::shared_ptr<Connection>> {
    impl.DisconnectAndClose();
    return core::Fail(std::move(e).Wrap("handshake"));
  };

  impl.socket_handed_over = true;
  auto connected = UntilDone(s, deadline, SSH_AGAIN, [&] { return ssh_connect(s); });
  if (!connected) return fail(connected.error());
  if (*connected != SSH_OK) return fail(core::Error(LibError(s)));

  // The host key is checked before any authentication data leaves.
  auto server_key = VerifyHostKey(s, options);
  if (!server_key) return fail(server_key.error());
  if (auto st = Authenticate(s, options.auth, key->get(), deadline); !st) return fail(st.error());

  conn->security_ = ReadSecurity(s, server_key->get());
  conn->host_ = options.host;
  conn->port_ = options.port;
  if (auto st = impl.StartIoThread(); !st) return fail(st.error());
  return conn;
}

core::Status Connection::Impl::ConfigureSession(const ConnectOptions& options, int sock) {
  session.reset(ssh_new());
  ssh_session s = session.get();
  if (!s) return core::Fail("cannot create an SSH session");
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
  return {};
}

// Hands the authenticated session to its I/O thread.
core::Status Connection::Impl::StartIoThread() {
  ssh_session s = session.get();
  event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  event = ssh_event_new();
  if (event_fd < 0 || !event) return core::Fail("cannot create the I/O loop");
  ssh_set_counters(s, &sent, &received);
  ssh_event_add_session(event, s);
  ssh_event_add_fd(
      event, event_fd, POLLIN,
      [](socket_t fd, int, void*) {
        uint64_t n;
        while (::read(fd, &n, sizeof n) > 0) {
        }
        return 0;
      },
      nullptr);
  callbacks.userdata = this;
  callbacks.channel_open_request_x11_function = [](ssh_session session, const char*, int,
                                                   void* userdata) -> ssh_channel {
    return static_cast<Connection::Impl*>(userdata)->AcceptX11Channel(session);
  };
  ssh_callbacks_init(&callbacks);
  ssh_set_callbacks(s, &callbacks);
  try {
    thread = std::thread([this] { Loop(); });
  } catch (const std::system_error& e) {
    return core::Fail(fmt::format("cannot start the I/O thread: {}", e.what()));
  }
  return {};
}

// Runs on the I/O thread, inside the poll: only accept and hand over.
ssh_channel Connection::Impl::AcceptX11Channel(ssh_session s) {
  std::function<void(std::shared_ptr<Channel>)> handler;
  {
    std::lock_guard lock(x11_mu);
    handler = x11_handler;
  }
  if (!handler || stop) return nullptr;  // refused: nobody asked for X11
  ssh_channel ch = ssh_channel_new(s);
  if (!ch) return nullptr;
  auto state = std::make_shared<ChannelState>();
  state->handle = ch;
  // A handle that does not own the connection: the connection joins the
  // relay before it goes, and a relay must never be the one to release it.
  std::shared_ptr<Connection> unowned(std::shared_ptr<Connection>(), owner);
  if (!StartRelay(std::move(handler), std::make_shared<Channel>(std::move(unowned), state))) {
    ssh_channel_free(ch);
    return nullptr;
  }
  arrived.push_back({ch, state, {}, false});
  return ch;
}

bool Connection::Impl::StartRelay(std::function<void(std::shared_ptr<Channel>)> handler,
                                  std::shared_ptr<Channel> channel) {
  std::lock_guard lock(relay_mu);
  RelayTask& task = relays.emplace_back();
  try {
    task.thread = std::thread([this, &task, handler = std::move(handler), channel = std::move(channel)]() mutable {
      tls_relay_impl = this;
      handler(channel);
      // Everything the relay held goes before it counts as finished, so that
      // joining it never waits for more than the thread's exit.
      channel.reset();
      handler = nullptr;
      tls_relay_impl = nullptr;
      task.finished = true;
      relays_finished.fetch_add(1);
    });
  } catch (const std::system_error& e) {
    relays.pop_back();
    core::LogLine(fmt::format("[ssh] {}:{}: X11 channel refused: cannot start its relay: {}", owner->host_,
                              owner->port_, e.what()));
    return false;
  }
  return true;
}

void Connection::Impl::JoinRelays(bool all) {
  // A second Close returns only once the first one's joins are done too.
  std::unique_lock<std::mutex> serial;
  if (all) serial = std::unique_lock(relay_join_mu);
  std::list<RelayTask> done;
  {
    std::lock_guard lock(relay_mu);
    for (auto it = relays.begin(); it != relays.end();) {
      auto next = std::next(it);
      if (all || it->finished) done.splice(done.end(), relays, it);
      it = next;
    }
  }
  // Outside the lock: a relay may be starting or finishing meanwhile.
  for (RelayTask& task : done) {
    if (task.thread.joinable()) task.thread.join();
  }
}

Connection::Impl::Posted Connection::Impl::Post(std::function<void()> fn, std::optional<Clock::time_point> room_until) {
  {
    std::unique_lock lock(mu);
    auto has_room = [&] { return stop || in_flight < kMaxQueuedRequests; };
    if (tls_io_impl == this) {
      // Only this thread makes room: waiting here would wait for ever.
    } else if (!room_until) {
      room.wait(lock, has_room);
    } else {
      room.wait_until(lock, *room_until, has_room);
    }
    if (stop) return Posted::kClosed;
    if (in_flight >= kMaxQueuedRequests) return Posted::kBusy;
    ++in_flight;
    commands.push_back(std::move(fn));
  }
  Wake();
  return Posted::kYes;
}

void Connection::Impl::Answered() {
  {
    std::lock_guard lock(mu);
    --in_flight;
  }
  room.notify_all();
}

void Connection::Impl::Loop() {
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
    work.clear();
    if (stopping) {
      Shutdown("connection closed");
      break;
    }
    for (Chan& c : arrived) channels.push_back(std::move(c));
    arrived.clear();
    if (relays_finished.exchange(0) > 0) JoinRelays(false);
    RunOps();
    PumpChannels();
    CheckLiveness();
    if (!ssh_is_connected(session.get()) || owner->closed_) {
      Shutdown(ssh_is_connected(session.get()) ? "connection closed" : "connection lost: " + LibError(session.get()));
      break;
    }
  }
  owner->closed_ = true;
  tls_io_impl = nullptr;
}

void Connection::Impl::AnswerFrontOp(core::Status status) {
  auto done = std::move(ops.front().done);
  // The step goes before its caller hears back: while the caller waits, it
  // still holds whatever the step held.
  ops.pop_front();
  done->set_value(std::move(status));
  Answered();
}

void Connection::Impl::RunOps() {
  while (!ops.empty()) {
    Op& op = ops.front();
    if (Clock::now() > op.deadline) {
      AnswerFrontOp(core::Fail("request timed out", core::ErrorKind::kTimeout));
      continue;
    }
    std::string error;
    int r = op.step(error);
    if (r == 0) break;  // the server has not answered yet: keep order
    AnswerFrontOp(r > 0 ? core::Status{} : core::Status(core::Fail(error)));
  }
}

void Connection::Impl::FinishChannel(Chan& c, const std::string& error) {
  if (c.ch) {
    int status = ssh_channel_get_exit_status(c.ch);
    std::lock_guard lock(c.state->mu);
    if (status >= 0 && !c.state->exit_status) c.state->exit_status = status;
  }
  std::function<void()> on_room;
  {
    std::lock_guard lock(c.state->mu);
    c.state->closed = true;
    c.state->eof = true;
    c.state->handle = nullptr;
    c.state->sending = 0;
    on_room = std::move(c.state->on_room);
    c.state->on_room = nullptr;
    if (!error.empty() && c.state->error.empty()) c.state->error = error;
  }
  c.state->cv.notify_all();
  if (on_room) on_room();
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
      if (c.sent == c.sending.size() && !st.out.empty()) {
        c.sending.clear();
        c.sending.swap(st.out);
        c.sent = 0;
        st.sending = c.sending.size();
      }
      close_now = st.close_requested;
    }
    if (close_now) {
      FinishChannel(c, "");
      continue;
    }
    // Send: one send point per pass; a short write keeps the rest.
    while (c.sent < c.sending.size()) {
      int n = ssh_channel_write(c.ch, c.sending.data() + c.sent,
                                static_cast<uint32_t>(std::min(c.sending.size() - c.sent, kWriteChunk)));
      if (n == SSH_ERROR) {
        FinishChannel(c, "write: " + LibError(session.get()));
        break;
      }
      if (n <= 0) break;
      c.sent += static_cast<std::size_t>(n);
    }
    if (!c.ch) continue;
    if (c.sent == c.sending.size() && c.sending.capacity() > kWriteChunk * 4) {
      std::string().swap(c.sending);  // a big paste's buffer is not kept
      c.sent = 0;
    }
    bool want_eof;
    std::function<void()> on_room;
    {
      std::lock_guard lock(st.mu);
      st.sending = c.sending.size() - c.sent;
      want_eof = st.send_eof && st.out.empty();
      if (st.on_room && st.out.size() + st.sending <= st.max_out) {
        on_room = std::move(st.on_room);
        st.on_room = nullptr;
      }
    }
    if (on_room) on_room();
    if (want_eof && c.sent == c.sending.size() && !c.eof_sent) {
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
          bool kept = !(is_stderr && st.stderr_mode != StderrMode::kMerge);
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
          if (is_stderr && st.stderr_mode == StderrMode::kSeparate) {
            std::size_t room = kMaxSeparateStderr - std::min(kMaxSeparateStderr, st.err.size());
            st.err.append(read_buf.data(), std::min(room, static_cast<std::size_t>(n)));
            continue;
          }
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
      bool first;
      {
        std::lock_guard lock(st.mu);
        first = !st.eof;
        st.eof = true;
      }
      if (first && st.read_ends_at_eof) st.cv.notify_all();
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

void Connection::Impl::CheckLiveness() {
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
  std::size_t answered = std::erase_if(probes, [](const ProbeWaiter& p) { return !p.answer; });
  for (std::size_t i = 0; i < answered; ++i) Answered();

  if (channels.empty()) return;
  auto silent = now - last_packet_time;
  if (silent > std::chrono::milliseconds(dead_ms.load())) {
    core::LogLine(fmt::format("[ssh] {}:{} sent nothing for {} s; closing the dead link", owner->host_, owner->port_,
                              std::chrono::duration_cast<std::chrono::seconds>(silent).count()));
    owner->closed_ = true;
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
  while (!ops.empty()) AnswerFrontOp(core::Fail(why));
  for (auto& p : probes) {
    p.answer->set_value(false);
    Answered();
  }
  probes.clear();
  std::deque<std::function<void()>> late;
  {
    std::lock_guard lock(mu);
    stop = true;
    late.swap(commands);
  }
  room.notify_all();           // posters waiting for room learn that it is closed
  for (auto& fn : late) fn();  // they see the stopped state and fail
  late.clear();
  while (!ops.empty()) AnswerFrontOp(core::Fail(why));
  // The server learns at once that we are gone, even while someone still
  // holds this connection object.
  DisconnectAndClose();
}

namespace {

// The command that hands a step to the I/O thread's list of pending
// requests, or fails it when the connection is stopping.
std::function<void()> AddOp(Connection::Impl* impl, std::function<int(std::string&)> step,
                            std::shared_ptr<std::promise<core::Status>> done, Clock::time_point deadline) {
  return [impl, step = std::move(step), done = std::move(done), deadline]() mutable {
    if (impl->stop) {
      step = nullptr;
      done->set_value(core::Fail("connection closed"));
      impl->Answered();
      return;
    }
    impl->ops.push_back({std::move(step), done, deadline});
  };
}

}  // namespace

core::Status Connection::RunOnIoThread(std::function<int(std::string&)> step, std::chrono::milliseconds timeout) {
  if (closed_) return core::Fail("connection closed");
  auto done = std::make_shared<std::promise<core::Status>>();
  auto future = done->get_future();
  auto deadline = Clock::now() + timeout;
  Impl* impl = impl_.get();
  auto posted = impl->Post(AddOp(impl, std::move(step), done, deadline), Clock::now());
  if (posted == Impl::Posted::kClosed) return core::Fail("connection closed");
  if (posted == Impl::Posted::kBusy) {
    return core::Fail(fmt::format("connection busy: {} requests are already waiting", kMaxQueuedRequests));
  }
  if (future.wait_for(timeout + std::chrono::seconds(2)) != std::future_status::ready) {
    return core::Fail("request timed out", core::ErrorKind::kTimeout);
  }
  return future.get();
}

void Connection::Enqueue(std::function<int(std::string&)> step) {
  auto done = std::make_shared<std::promise<core::Status>>();  // nobody waits
  auto deadline = Clock::now() + std::chrono::seconds(30);
  Impl* impl = impl_.get();
  // Waits for room rather than dropping the step: it may be an ordered write.
  (void)impl->Post(AddOp(impl, std::move(step), done, deadline), std::nullopt);
}

void Connection::Wake() { impl_->Wake(); }

void* Connection::ChannelHandle(const std::shared_ptr<ChannelState>& state) { return state->handle; }

core::Result<std::shared_ptr<Channel>> Connection::OpenChannel(
    std::function<int(void* channel)> open, StderrMode stderr_mode, std::chrono::milliseconds timeout,
    std::shared_ptr<ChannelState> state) {
  state->stderr_mode = stderr_mode;
  Impl* impl = impl_.get();
  // One open in flight per connection (the ops run in order), so that a
  // failure's text is this open's own.
  auto holder = std::make_shared<ssh_channel>(nullptr);
  auto st = RunOnIoThread(
      [impl, state, holder, open = std::move(open)](std::string& error) {
        ssh_channel& ch = *holder;
        if (!ch) {
          ch = ssh_channel_new(impl->session.get());
          if (!ch) return (error = "cannot create a channel", -1);
        }
        int rc = open(ch);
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
  if (!st) return core::Fail(std::move(st.error()));
  return std::make_shared<Channel>(shared_from_this(), state);
}

core::Result<std::shared_ptr<Channel>> Connection::OpenSession(StderrMode stderr_mode,
                                                               std::chrono::milliseconds timeout) {
  auto opened = OpenChannel([](void* ch) { return ssh_channel_open_session(static_cast<ssh_channel>(ch)); },
                            stderr_mode, timeout, std::make_shared<ChannelState>());
  if (!opened) {
    core::Error e = std::move(opened.error());
    if (auto refusal = ParseChannelOpenFailure(e.message())) {
      auto& [reason, text] = *refusal;
      bool limit = reason == kOpenAdministrativelyProhibited || reason == kOpenConnectFailed;
      e = ChannelOpenRefused(reason, std::move(text), limit ? core::ErrorKind::kSessionLimit : e.kind());
    }
    return core::Fail(std::move(e).Wrap("open channel"));
  }
  return opened;
}

core::Result<std::shared_ptr<Channel>> Connection::OpenDirectTcpip(const std::string& host, int port,
                                                                   std::chrono::milliseconds timeout) {
  // The originator is reported as loopback: the connection came from a
  // program on this machine.
  auto opened = OpenChannel(
      [host, port](void* ch) {
        return ssh_channel_open_forward(static_cast<ssh_channel>(ch), host.c_str(), port, "127.0.0.1", 0);
      },
      StderrMode::kDiscard, timeout, [] {
        auto state = std::make_shared<ChannelState>();
        state->read_ends_at_eof = true;  // a byte stream: its EOF is the end
        return state;
      }());
  if (!opened) {
    core::Error e = std::move(opened.error());
    if (auto refusal = ParseChannelOpenFailure(e.message())) {
      auto& [reason, text] = *refusal;
      e = ChannelOpenRefused(reason, text,
                             reason == kOpenAdministrativelyProhibited ? core::ErrorKind::kForwardingProhibited
                                                                       : e.kind());
      e.SetDetail("reason_text", text);
    }
    return core::Fail(std::move(e));
  }
  return opened;
}

core::Result<std::shared_ptr<Channel>> Connection::OpenDirectStreamlocal(const std::string& socket_path,
                                                                         std::chrono::milliseconds timeout) {
  auto opened = OpenChannel(
      [socket_path](void* ch) {
        return ssh_channel_open_forward_unix(static_cast<ssh_channel>(ch), socket_path.c_str(), "127.0.0.1", 0);
      },
      StderrMode::kDiscard, timeout, [] {
        auto state = std::make_shared<ChannelState>();
        state->read_ends_at_eof = true;  // a byte stream: its EOF is the end
        return state;
      }());
  if (!opened) {
    core::Error e = std::move(opened.error());
    if (auto refusal = ParseChannelOpenFailure(e.message())) {
      auto& [reason, text] = *refusal;
      e = ChannelOpenRefused(reason, text,
                             reason == kOpenAdministrativelyProhibited ? core::ErrorKind::kForwardingProhibited
                                                                       : e.kind())
              .Wrap("ssh: rejected");
      e.SetDetail("reason_text", text);
    }
    return core::Fail(std::move(e));
  }
  return opened;
}

void Connection::NoteTyping() {
  last_typing_ns_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

bool Connection::Typing(std::chrono::milliseconds window) const {
  int64_t last = last_typing_ns_.load(std::memory_order_relaxed);
  if (last == 0) return false;
  auto at = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last));
  return std::chrono::steady_clock::now() - at < window;
}

bool Connection::Probe(std::chrono::milliseconds timeout) {
  if (closed_) return false;
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  Impl* impl = impl_.get();
  auto deadline = Clock::now() + timeout;
  auto posted = impl->Post(
      [impl, answer, deadline] {
        if (impl->stop) {
          answer->set_value(false);
          impl->Answered();
          return;
        }
        impl->probes.push_back({impl->received.in_packets, deadline, answer});
        impl->SendKeepalive();
      },
      deadline);
  if (posted != Impl::Posted::kYes) return false;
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
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mu);
    impl.stop = true;
  }
  impl.room.notify_all();
  if (impl.event_fd >= 0) impl.Wake();
  const bool on_io_thread = tls_io_impl == &impl;
  const bool on_relay_thread = tls_relay_impl == &impl;
  if (!on_io_thread) {
    // Several threads may close at once; only one may join.
    std::lock_guard join(impl.io_join_mu);
    if (impl.thread.joinable()) impl.thread.join();
  }
  // The I/O thread has ended (it alone starts relays), so this is all of
  // them; their channels are closed, so they are ending too. A relay thread
  // leaves the joining to the next Close from outside: two relays closing
  // at once would wait for each other.
  if (!on_io_thread && !on_relay_thread) impl.JoinRelays(true);
  closed_ = true;
}

}  // namespace korvane::ssh
