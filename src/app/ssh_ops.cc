// Bound SSH operations: host keys, connecting through the pool, shells and
// their output stream, and the per-attempt diagnostics file.
#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <cstdlib>
#include <ctime>

#include "app/app.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/paths.h"
#include "ssh/classify.h"
#include "ssh/dial.h"
#include "ssh/fingerprint.h"
#include "ssh/session.h"
#include "ssh/x11_forward.h"

namespace korvane::app {
namespace {

namespace codes = core::codes;
using core::AppFail;

// The stream kind of shell output: the name a window listens to.
constexpr std::string_view kShellOutput = "ssh:output";

// The diagnostics file of the last connection attempt: "connection.log" in
// the user's configuration folder, truncated at each attempt.
class AttemptLog {
 public:
  AttemptLog(const std::string& user, const std::string& host) {
    std::filesystem::path dir;
    // Only an absolute XDG_CONFIG_HOME is used. An unset, empty or relative value falls through to
    // ~/.config, and a missing home folder falls through to the system temp folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
      dir = std::filesystem::path(xdg) / "korvane";
    } else if (auto home = platform::HomeDir()) {
      dir = *home / ".config" / "korvane";
    } else {
      dir = std::filesystem::temp_directory_path() / "korvane";
    }
    // If the folder cannot be made or the file cannot be opened, fd_ stays -1 and every later Line
    // call returns at once, so a log failure never stops the connection attempt that owns this
    // object.
    if (!core::EnsureDir(dir)) return;
    // O_TRUNC empties the file so it holds only this attempt. O_CLOEXEC keeps the descriptor out
    // of child processes. The 0600 mode here applies only when the file is created.
    fd_ = ::open((dir / "connection.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    ::fchmod(fd_, 0600);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string s = stamp;  // RFC 3339 wants a colon in the offset
    // The guard skips the insert for a stamp too short to end in an offset. For a stamp ending in
    // +0200 the colon goes two characters from the end, giving +02:00.
    if (s.size() > 2) s.insert(s.size() - 2, ":");
    Line(fmt::format("=== Veyra Terminal connection log — {} ===", s));
    Line(fmt::format("Target: {}@{}", user, host));
    Line("");
  }
  ~AttemptLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is removed because each copy's destructor would close the same descriptor.
  AttemptLog(const AttemptLog&) = delete;
  AttemptLog& operator=(const AttemptLog&) = delete;
  // Does nothing when the file never opened. The write's result is discarded, so a failed log
  // write never surfaces as an error of the attempt.
  void Line(const std::string& text) {
    if (fd_ < 0) return;
    // Values (a user name, a server's message) cannot forge a line.
    std::string line = core::EscapeControls(text) + "\n";
    (void)!::write(fd_, line.data(), line.size());
  }

 private:
  // Stays -1 while no file is open; every early return in the constructor leaves it at this value.
  int fd_ = -1;
};

}  // namespace

// ---- host keys ----

core::AppResult<HostKeyInfo> App::CheckHostKey(const std::string& host, int port) {
  // Fails with SYS_000 when no verifier exists. The identity is built from host and port together,
  // so a key trusted for one port is unknown on another; the tests show this for port 2222.
  if (!host_key_verifier_) return AppFail(codes::kSys000, "host key verifier not initialized");
  std::string identity = ssh::KnownHostKey(host, port);
  return HostKeyInfo{host, host_key_verifier_->GetFingerprint(identity), host_key_verifier_->IsKnown(identity)};
}

namespace {

// What a known-hosts entry may hold: a host name or address of up to 255
// bytes without blanks or control characters, a port up to 65535 (0 or
// below means 22), and a SHA-256 fingerprint as OpenSSH writes it.
std::optional<std::string> KnownHostProblem(std::string_view host, int port, std::string_view fingerprint) {
  // The checks run in order: host length 1..255, then each host byte, then the port, then the
  // fingerprint. The first failure's message is returned, and nullopt means the entry may be
  // stored.
  if (host.empty() || host.size() > 255) return "invalid host name";
  for (char c : host) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes up to 0x20 cover control characters and the space, and 0x7f is DEL. The known-hosts
    // format uses brackets around a host with a port and '#' to start a comment, so these are
    // refused. Colons pass, so an IPv6 address such as fe80::1 is accepted.
    if (byte <= 0x20 || byte == 0x7f || c == '[' || c == ']' || c == '#') return "invalid host name";
  }
  // Only the upper bound is checked. Ports of 0 and below pass here and are stored as port 22, so
  // zero.lan with port 0 becomes zero.lan:22.
  if (port > 65535) return fmt::format("port {} out of range", port);
  constexpr std::string_view kPrefix = "SHA256:";
  constexpr std::size_t kDigits = 43;  // 32 bytes in unpadded base64
  // The length must be exactly 7 + 43 = 50 characters. A 5000-character value fails here without
  // entering the loop. A value of the right length with a space after 21 digits (21 + 1 + 21)
  // passes this test and fails in the loop.
  bool well_formed = fingerprint.size() == kPrefix.size() + kDigits && fingerprint.starts_with(kPrefix);
  for (std::size_t i = kPrefix.size(); well_formed && i < fingerprint.size(); ++i) {
    char c = fingerprint[i];
    // The cast keeps isalnum defined for bytes above 0x7f. '=' is not allowed, which matches
    // unpadded base64. The loop ends at the first byte outside the set because well_formed is part
    // of its condition.
    well_formed = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
  }
  if (!well_formed) return "invalid host key fingerprint (want SHA256: and 43 base64 digits)";
  return std::nullopt;
}

}  // namespace

// The steps run in this order: normalise the fingerprint, validate host, port and the normalised
// form, then store it under the host:port identity. Validation and store failures both come back
// as plain errors without an app code, and validation messages all start with "cannot trust this
// host key: ".
core::AppResult<void> App::AcceptHostKey(const std::string& host, int port, const std::string& fingerprint) {
  if (!host_key_verifier_) return AppFail(codes::kSys000, "host key verifier not initialized");
  // Older builds handed over whole encoded keys behind "SHA256:".
  std::string normalised = ssh::NormalizeFingerprint(fingerprint);
  // The check runs on the normalised value, so the value that is validated is the same one the
  // verifier is given.
  if (auto problem = KnownHostProblem(host, port, normalised)) {
    return std::unexpected(core::PlainError("cannot trust this host key: " + *problem));
  }
  if (auto st = host_key_verifier_->AddKnownHostByFingerprint(ssh::KnownHostKey(host, port), normalised); !st) {
    return std::unexpected(core::PlainError(st.error().message()));
  }
  return {};
}

void App::ConfirmHostKey(const std::string&) {}
void App::RejectHostKey(const std::string&) {}

// Availability is asked for afresh on each call; nothing is cached here.
ssh::AgentStatus App::SSHAgentStatus() { return ssh::AgentAvailability(); }

// ---- connecting ----

core::AppResult<SessionInfo> App::SSHConnect(SSHConnectionParams params) {
  // Created first, so every return below leaves a file that holds only this attempt, including the
  // early return for a missing password. The file closes when the function returns.
  AttemptLog log(params.username, params.host);
  ssh::ConnectOptions options;
  options.host = params.host;
  options.port = params.port;
  options.user = params.username;
  options.verifier = host_key_verifier_.get();
  options.accept_unknown_hosts = accept_unknown_hosts_;

  // The key for a stored password: host id, host name, port and user name together.
  credentials::PasswordTarget target{params.host_id, params.host, params.port, params.username};
  // Any auth_method other than "key" or "agent" is treated as password auth.
  if (params.auth_method == "key") {
    log.Line(fmt::format("Auth method  : key ({})", params.key_path));
    options.auth.kind = ssh::AuthKind::kKey;
    options.auth.key_path = params.key_path;
    // A passphrase held in the key cache wins over the call's password. The local copy is wiped
    // once it has been copied into the options.
    std::string held = key_cache_.Get(params.key_path);
    options.auth.passphrase = held.empty() ? params.password : held;
    core::Wipe(held);
  } else if (params.auth_method == "agent") {
    // The agent's state is only written to the log. Agent auth is attempted whether or not the
    // agent looks usable, and a failure comes from the connect itself; in the tests this is
    // AUTH_005 with SSH_AUTH_SOCK unset.
    ssh::AgentStatus agent = ssh::AgentAvailability();
    log.Line("Auth method  : ssh-agent — " +
             (agent.available ? fmt::format("ssh-agent OK ({} keys, {})", agent.keys, agent.socket)
                              : fmt::format("ssh-agent unusable ({})", agent.reason)));
    options.auth.kind = ssh::AuthKind::kAgent;
  } else {
    // The call's password wins; an empty one falls back to the cached password for this target.
    std::string password = params.password.empty() ? pw_cache_.Get(target) : params.password;
    // With no password at all the attempt stops here with AUTH_006, before anything is dialled.
    // The tests confirm that a proxy in front of the server sees no connection.
    if (password.empty()) {
      log.Line("Auth method  : password — none available, not dialling");
      return AppFail(codes::kAuth006,
                     fmt::format("password auth for {}@{} with no password", params.username, params.host));
    }
    log.Line("Auth method  : password");
    options.auth.kind = ssh::AuthKind::kPassword;
    options.auth.password = std::move(password);
  }
  // The caller's copy is wiped on every path past this point; the options hold the copy used for
  // dialling.
  core::Wipe(params.password);
  log.Line(fmt::format("X11 forwarding requested: {}", params.x11_forwarding));
  log.Line("");
  log.Line(fmt::format("--- Connecting to {}:{} ---", params.host, params.port));

  // The pool is looked up by the host, port and user base together with a stamp. The stamp is
  // computed from the auth kind, the key path and the secret of that kind: the passphrase for
  // keys, the password otherwise. The temporary secret copy is wiped right after.
  std::string base = ssh::PoolBase(params.host, params.port, params.username);
  std::string secret = options.auth.kind == ssh::AuthKind::kKey ? options.auth.passphrase : options.auth.password;
  std::string stamp = ssh::AuthStamp(options.auth.kind, options.auth.key_path, secret);
  core::Wipe(secret);

  // A failed dial is classified from its error, the host and the local-network platform constant.
  // Both call sites pass "failed to connect", which gives the message prefix the tests check.
  auto connect_failure = [&](const core::Error& e, const char* what) {
    return AppFail(ssh::ClassifyConnectError(e, params.host, ssh::kLocalNetworkPermissionPlatform),
                   fmt::format("{}: {}", what, e.message()));
  };
  // The pool's progress lines go into the same attempt log, including the line for a refusal at a
  // session limit.
  auto opened = ssh::OpenPooledSession(pool_, base, stamp, options,
                                      [&log](std::string_view line) { log.Line(std::string(line)); });
  if (!opened) {
    const core::Error& e = opened.error().error;
    switch (opened.error().step) {
      case ssh::OpenStep::kConnect:
        // An unknown or changed host key is not an error. It returns a SessionInfo with a status
        // and fingerprints, so the caller can call AcceptHostKey and connect again. No session is
        // registered on these paths.
        if (e.Is(core::ErrorKind::kUnknownHost)) {
          log.Line(fmt::format("RESULT: unknown host key — fingerprint: {}", e.Detail("fingerprint")));
          return SessionInfo{.status = "unknown_host", .fingerprint = e.Detail("fingerprint")};
        }
        if (e.Is(core::ErrorKind::kHostKeyChanged)) {
          log.Line(fmt::format("RESULT: host key CHANGED — stored: {}, current: {}", e.Detail("stored"),
                               e.Detail("current")));
          return SessionInfo{.status = "host_key_changed",
                             .fingerprint = e.Detail("current"),
                             .previous_fingerprint = e.Detail("stored")};
        }
        log.Line(fmt::format("RESULT: TCP/SSH handshake failed: {}", e.message()));
        return connect_failure(e, "failed to connect");
      // A failure while dialling a further connection is reported the same way as a failure on the
      // first dial.
      case ssh::OpenStep::kSecondConnect:
        log.Line(fmt::format("RESULT: second connection failed: {}", e.message()));
        return connect_failure(e, "failed to connect");
      // Channel failures have their own classifier and the message prefix "failed to open session:
      // ".
      case ssh::OpenStep::kChannel:
        log.Line(fmt::format("RESULT: open channel failed: {}", e.message()));
        return AppFail(ssh::ClassifyChannelError(e), fmt::format("failed to open session: {}", e.message()));
    }
  }
  // Both of these refer into opened, which lives until the function returns. The connection is
  // also held by shared pointer, so the session entry below keeps it alive.
  ssh::Session* session = &opened->session;
  std::shared_ptr<ssh::Connection> client = opened->lease.connection;
  const std::string pool_key = opened->lease.key;

  // X11 trouble never fails the connect. It is logged and sent to the page as an ssh:warning event
  // that carries the session id.
  if (params.x11_forwarding) {
    log.Line("--- X11 forwarding ---");
    auto x11 = ssh::RequestX11Forwarding(*session->channel, *client,
                                         [&log](std::string_view line) { log.Line(std::string(line)); });
    if (x11) {
      log.Line("OK: x11-req accepted by sshd, forwarding active");
    } else {
      log.Line(fmt::format("FAIL: {}", x11.error().message()));
      Emit("ssh:warning", {session->id, fmt::format("X11 forwarding unavailable: {}", x11.error().message())});
    }
  } else {
    log.Line("X11 forwarding: not requested");
  }

  log.Line("");
  log.Line(fmt::format("RESULT: connected — session ID: {}", session->id));
  // Other operations can see the session only from here, after every step that could fail. The
  // pool key stored with it is what CleanupSession later releases.
  sessions_.Add({session->id, session->channel, client, pool_key, params.host_id});

  // Only saved hosts (a positive id) are stamped, and only when the store is ready. The
  // host:connected event carries the same stamp that was written; a failed update is only noted in
  // the log.
  if (params.host_id > 0 && Ready()) {
    std::string stamp_now = store_->Now();
    if (auto st = repo_->host.UpdateLastConnected(params.host_id, stamp_now); st) {
      Emit("host:connected", {params.host_id, stamp_now});
    } else {
      log.Line(fmt::format("note: could not stamp last-connected: {}", st.error().message()));
    }
  }
  // Tunnel restore and the connection record follow registration, since both refer to the session
  // id.
  StartTunnelRestore(session->id, params.host_id);
  RecordConnectionOpen(session->id, params.host_id, params.host, params.port, params.username);
  // The negotiated algorithms are logged and also returned to the caller with the session id.
  const ssh::ConnSecurity& sec = client->security();
  log.Line(fmt::format("Transport: KEX={} cipher={} hostkey={} (post-quantum={})", sec.key_exchange, sec.cipher,
                       sec.host_key_algo, sec.post_quantum));
  return SessionInfo{.id = session->id, .status = "connected", .security = sec};
}

// ---- shells ----

core::AppResult<void> App::SSHStartShell(const std::string& id, int cols, int rows, const std::string& tmux_uuid,
                                         bool attach_only) {
  // The channel requests run in a fixed order: a PTY of cols by rows, the COLORTERM variable, then
  // either an exec of the protected-shell command or a login shell. A failure in any required
  // request ends the call before the output stream starts.
  auto entry = sessions_.Get(id);
  if (!entry) return AppFail(codes::kSsh000, "session not found");
  ssh::Channel& channel = *entry->channel;
  // PTY failures carry PTY_000; the other failures in this method carry SSH_000.
  if (auto st = channel.RequestPty("xterm-256color", cols, rows); !st) {
    return AppFail(codes::kPty000, "pty request failed: " + st.error().message());
  }
  (void)channel.RequestEnv("COLORTERM", "truecolor");  // a refusal is fine
  if (!tmux_uuid.empty()) {
    // A protected shell: the channel runs the attach wrapper instead of a
    // login shell.
    auto command = ProtectedShellCommand(tmux_uuid, attach_only);
    // A non-empty tmux_uuid selects the protected shell, and attach_only is passed on to build its
    // command.
    if (!command) return AppFail(codes::kSsh000, "protected shell: " + command.error().message());
    if (auto st = channel.RequestExec(*command); !st) {
      return AppFail(codes::kSsh000, "tmux attach request failed: " + st.error().message());
    }
  } else if (auto st = channel.RequestShell(); !st) {
    return AppFail(codes::kSsh000, "shell request failed: " + st.error().message());
  }
  // When MarkShellStarted returns false, the call still succeeds but starts no pump. Otherwise the
  // end callback logs any read error, then emits ssh:closed. That event carries the exit status,
  // or -1 when the channel gave none, as when the link is cut.
  if (!sessions_.MarkShellStarted(id)) return {};
  // The output stream; its end event follows its last bytes on the same
  // path, and the session is cleaned up after it.
  pump_.Start(id, std::string(kShellOutput), entry->channel,
              [this, id](std::optional<int> exit_status, const std::string& read_error) {
                if (!read_error.empty()) core::LogLine(fmt::format("SSH read error for {}: {}", id, read_error));
                Emit("ssh:closed", {id, exit_status.value_or(-1)});
                CleanupSession(id);
              });
  return {};
}

// Removal decides who does the work. Both the pump's end callback and SSHDisconnect land here, and
// only the call that removes the entry closes the record, the tunnels and the pool lease.
// Releasing the lease lets the pool drop a connection when its last session goes.
void App::CleanupSession(const std::string& id) {
  auto removed = sessions_.Remove(id);
  if (!removed) return;
  RecordConnectionClose(id);
  CloseSessionTunnels(id);
  pool_.Release(removed->pool_key);
}

// An unknown or already cleaned-up id gives SSH_000.
core::AppResult<void> App::SSHWrite(const std::string& id, const std::string& text) {
  auto entry = sessions_.Get(id);
  if (!entry) return AppFail(codes::kSsh000, "session not found");
  if (auto st = entry->channel->WriteAll(text); !st) {
    return AppFail(codes::kSsh000, "write failed: " + st.error().message());
  }
  return {};
}

// Returns false for an unknown session. Otherwise the result is whatever the channel's WhenRoom
// returns for resume.
bool App::WhenShellHasRoom(const std::string& id, std::function<void()> resume) {
  auto entry = sessions_.Get(id);
  return entry && entry->channel->WhenRoom(std::move(resume));
}

// An unknown session fails with SSH_000 and a refused size change with PTY_001.
core::AppResult<void> App::SSHResize(const std::string& id, int cols, int rows) {
  auto entry = sessions_.Get(id);
  if (!entry) return AppFail(codes::kSsh000, "session not found");
  // Sent in order behind the keystrokes already queued; the bridge runs this
  // on the caller's socket, so it must not wait for the network.
  if (auto st = entry->channel->WindowChangeAsync(cols, rows); !st) {
    return AppFail(codes::kPty001, "resize failed: " + st.error().message());
  }
  return {};
}

// Takes the same path as the end of a shell, so disconnecting an id that has already closed does
// nothing.
void App::SSHDisconnect(const std::string& id) { CleanupSession(id); }

int64_t App::ActiveSessionCount() { return static_cast<int64_t>(sessions_.ActiveCount()); }

std::vector<int64_t> App::GetConnectedHostIDs() { return sessions_.ConnectedHostIDs(); }

std::string App::GetSessionIDForHost(int64_t host_id) { return sessions_.SessionIDForHost(host_id); }

// An unknown session, or one whose pool key is empty, gives an empty string.
std::string App::SessionConnectionKey(const std::string& id) {
  auto entry = sessions_.Get(id);
  return entry && !entry->pool_key.empty() ? "connection:" + entry->pool_key : std::string();
}

}  // namespace korvane::app
