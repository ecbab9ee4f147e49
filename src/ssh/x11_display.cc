/*
 * Resolves an X11 DISPLAY value to a Unix socket path or a TCP port. When DISPLAY is unset, it
 * finds a display by probing local sockets and ports. It also reads the display's
 * MIT-MAGIC-COOKIE-1 by spawning `xauth list` and parsing the output. XauthCookie calls CookieFor,
 * which calls RunXauthList and hands the text to ParseXauthCookie; RunXauthList uses Child so a
 * stuck or failed xauth is killed and reaped. Error messages quote user text with GoQuote, which
 * relies on DecodeRune to tell valid UTF-8 from raw bytes.
 */
#include "ssh/x11_display.h"

#include "core/text.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "credentials/encoding.h"
#include "ssh/dial.h"

extern char** environ;

namespace korvane::ssh {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Display number N is appended, so display 12 maps to "/tmp/.X11-unix/X12".
constexpr std::string_view kUnixSocketDir = "/tmp/.X11-unix/X";
constexpr int kX11BasePort = 6000;
// One deadline covers spawning xauth, reading all of its output and reaping it.
constexpr auto kXauthTimeout = 10s;
// Appending stops once the buffer reaches 1 MiB, but reading goes on to end of file, so xauth is
// never left blocked on a full pipe. One read of up to 4096 bytes can push the size slightly past
// the limit.
constexpr std::size_t kMaxXauthOutput = 1 << 20;

// Decodes one UTF-8 sequence at the front of `s`; returns its length, or 0
// when the bytes there are not valid UTF-8.
std::size_t DecodeRune(std::string_view s, uint32_t& rune) {
  // Precondition: `s` is non-empty, since byte 0 is read unchecked. Example: "é" is C3 A9. C3
  // matches 110xxxxx, which gives length 2 and rune 0x03; then 0x03 << 6 | 0x29 = 0xE9, which is
  // at least min 0x80, so 2 is returned.
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t b0 = byte(0);
  std::size_t length = 0;
  uint32_t min = 0;
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    rune = rune << 6 | (byte(i) & 0x3F);
  }
  // Rejects overlong forms (C0 80 would encode 0, below min 0x80), values past U+10FFFF and UTF-16
  // surrogates.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return length;
}

// Returns `s` double-quoted with Go's escapes (as fmt's %q does): control
// characters and bytes that are not UTF-8 are written as escapes.
std::string GoQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  while (!s.empty()) {
    uint32_t rune = 0;
    std::size_t length = DecodeRune(s, rune);
    // Each invalid byte is escaped on its own and decoding resumes at the next byte. So "\xff\x01"
    // gives \xff, and then \x01 through the control-character branch.
    if (length == 0) {
      auto b = static_cast<uint8_t>(s[0]);
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      s.remove_prefix(1);
      continue;
    }
    std::string_view bytes = s.substr(0, length);
    s.remove_prefix(length);
    switch (rune) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (rune < 0x20 || rune == 0x7F) {
      out.append("\\x").push_back(kHex[rune >> 4]);
      out.push_back(kHex[rune & 0xF]);
      continue;
    }
    // Invisible or line-breaking code points outside ASCII.
    bool invisible = (rune >= 0x80 && rune <= 0x9F) || rune == 0xAD || rune == 0x2028 ||
                     rune == 0x2029 || rune == 0xFEFF;
    if (invisible) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(rune >> shift) & 0xF]);
      continue;
    }
    out.append(bytes);
  }
  out.push_back('"');
  return out;
}

// Returns display number N of "N" or "N.S", or nullopt when N is not a
// decimal number of at most `max`.
std::optional<int> DisplayNumber(std::string_view number_and_screen, int max) {
  // Drops the screen after the first '.', so "12.3" yields "12". With no '.', find returns npos
  // and the whole string is kept.
  std::string_view number = number_and_screen.substr(0, number_and_screen.find('.'));
  if (number.empty()) return std::nullopt;
  // The digit scan rejects signs and spaces before parsing; from_chars alone would accept a
  // leading '-'.
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  // A value beyond int range, such as "99999999999", makes from_chars report out-of-range; any n
  // above `max` fails too.
  if (ec != std::errc() || end != number.data() + number.size() || n > max) return std::nullopt;
  return n;
}

core::Error InvalidDisplayNumber(std::string_view number_and_screen) {
  return core::Error(
      "invalid display number " + GoQuote(number_and_screen.substr(0, number_and_screen.find('.'))),
      core::ErrorKind::kParse);
}

// A spawned child that is killed and reaped unless it was reaped already.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // SIGKILL followed by a blocking waitpid, retried on EINTR, so an early return never leaves a
  // zombie.
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // Returns the wait status once the child exited; fails when it still
  // runs at `deadline` (it is then killed by the destructor).
  core::Result<int> Wait(Clock::time_point deadline) {
    // Polls with WNOHANG every 5 ms instead of blocking, so the deadline is honored; r of 0 means
    // the child still runs. After a successful reap, pid_ is -1, so the destructor never signals a
    // pid that may have been reused.
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      if (r < 0 && errno != EINTR) {
        int err = errno;
        pid_ = -1;  // nothing left to reap
        return core::Fail(core::Error::FromErrno(err).Wrap("wait"));
      }
      if (Clock::now() >= deadline) return core::Fail("timed out", core::ErrorKind::kTimeout);
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  pid_t pid_;
};

// Runs `xauth list <display>` and returns its standard output.
core::Result<std::string> RunXauthList(const std::string& display) {
  Clock::time_point deadline = Clock::now() + kXauthTimeout;
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The dup2 onto fd 1 below creates a descriptor
  // without that flag, so only stdout stays open in xauth.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return core::Fail(core::Error::FromErrno(errno).Wrap("pipe"));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    return core::Fail("cannot prepare to run xauth", core::ErrorKind::kIo);
  }
  // stdin and stderr go to /dev/null, so xauth cannot wait on input and its warnings never mix
  // into the parsed output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xauth";
  std::string list = "list";
  std::string display_arg = display;
  // argv needs mutable char*, hence the local copies. The display is passed as one argument, with
  // no shell involved.
  char* argv[] = {program.data(), list.data(), display_arg.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp looks "xauth" up in PATH. A lookup or exec failure comes back as the error number
  // in rc, wrapped as `exec: "xauth"`.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading; otherwise read never sees end of file
  // and the loop runs until the deadline.
  write_end.reset();
  if (rc != 0) {
    return core::Fail(core::Error::FromErrno(rc).Wrap("exec: \"xauth\""));
  }
  // Created only after a successful spawn, so every later early return kills and reaps xauth.
  Child child(pid);

  std::string output;
  for (;;) {
    int ms = MillisUntil(deadline);
    pollfd p{read_end.get(), POLLIN, 0};
    int n = ::poll(&p, 1, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::Error::FromErrno(errno).Wrap("poll"));
    }
    if (n == 0) {
      // A poll timeout counts as the deadline only when ms was already 0. Otherwise the loop
      // recomputes the wait and polls again.
      if (ms == 0) return core::Fail("timed out", core::ErrorKind::kTimeout);
      continue;
    }
    char buf[4096];
    ssize_t got = ::read(read_end.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::Error::FromErrno(errno).Wrap("read"));
    }
    if (got == 0) break;
    if (output.size() < kMaxXauthOutput) output.append(buf, static_cast<std::size_t>(got));
  }
  // Reaping shares the same deadline, so an xauth that closed stdout but keeps running fails as
  // timed out.
  auto status = child.Wait(deadline);
  if (!status) return core::Fail(std::move(status.error()));
  // Only exit status 0 returns the text. Any other exit gives e.g. "exit status 1", and a fatal
  // signal gives "signal: " followed by its description.
  if (WIFEXITED(*status)) {
    if (WEXITSTATUS(*status) == 0) return output;
    return core::Fail("exit status " + std::to_string(WEXITSTATUS(*status)), core::ErrorKind::kIo);
  }
  if (WIFSIGNALED(*status)) {
    return core::Fail("signal: " + std::string(::strsignal(WTERMSIG(*status))), core::ErrorKind::kIo);
  }
  return core::Fail("abnormal exit", core::ErrorKind::kIo);
}

// Run failures get the "xauth list" prefix, e.g. "xauth list: exit status 1"; parse failures pass
// through without it.
core::Result<std::string> CookieFor(std::string_view display) {
  auto output = RunXauthList(std::string(display));
  if (!output) return core::Fail(std::move(output.error()).Wrap("xauth list"));
  return ParseXauthCookie(*output, display);
}

// Only whether connect succeeds within 300 ms matters; the descriptor is closed at once.
bool UnixSocketAccepts(const std::string& path) {
  auto fd = DialUnix(path, Clock::now() + 300ms);
  if (!fd) return false;
  UniqueFd close_it(*fd);
  return true;
}

bool TcpPortAccepts(int port, std::chrono::milliseconds timeout) {
  auto fd = DialTCP("127.0.0.1", port, Clock::now() + timeout);
  if (!fd) return false;
  UniqueFd close_it(*fd);
  return true;
}

}  // namespace

std::string X11Target::Describe() const {
  if (kind == kUnix) return "unix:" + path;
  return "tcp:" + JoinHostPort(host, port);
}

core::Result<X11Target> ResolveX11Target(std::string_view display) {
  std::string_view rest;
  bool unix_socket = false;
  // A leading ':' is checked first, so "::1:0" takes the Unix path with rest ":1:0" and fails as
  // an invalid display number.
  if (display.starts_with(':')) {
    rest = display.substr(1);
    unix_socket = true;
  } else if (display.starts_with("unix:")) {
    rest = display.substr(5);
    unix_socket = true;
  }
  if (unix_socket) {
    auto number = DisplayNumber(rest, INT32_MAX);
    if (!number) return core::Fail(InvalidDisplayNumber(rest));
    X11Target target;
    target.kind = X11Target::kUnix;
    target.path = std::string(kUnixSocketDir) + std::to_string(*number);
    return target;
  }
  // Any other value needs exactly one ':', so "host" and "a:b:c" fail as unparsable.
  std::size_t colon = display.find(':');
  if (colon == std::string_view::npos || display.find(':', colon + 1) != std::string_view::npos) {
    return core::Fail("cannot parse DISPLAY=" + GoQuote(display), core::ErrorKind::kParse);
  }
  std::string_view host = display.substr(0, colon);
  rest = display.substr(colon + 1);
  // Capping N at 65535 − 6000 = 59535 keeps the port valid: "host:59535" gives port 65535, and
  // "host:59536" fails.
  auto number = DisplayNumber(rest, 65535 - kX11BasePort);
  if (!number) return core::Fail(InvalidDisplayNumber(rest));
  X11Target target;
  target.kind = X11Target::kTcp;
  target.host = host.empty() ? "localhost" : std::string(host);
  // Example: "localhost:10.0" gives host "localhost" and port 6000 + 10 = 6010.
  target.port = kX11BasePort + *number;
  return target;
}

core::Result<std::string> ParseXauthCookie(std::string_view xauth_list_output,
                                           std::string_view display) {
  // Trimming drops leading and trailing blank lines, so empty or whitespace-only output skips the
  // loop and returns not-found.
  std::string_view text = core::TrimSpace(xauth_list_output);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<std::string_view> fields = core::SplitFields(line);
    // The first field is never compared with `display`, which only appears in the error text. The
    // first line with this method wins.
    if (fields.size() >= 3 && fields[1] == "MIT-MAGIC-COOKIE-1") return std::string(fields[2]);
  }
  return core::Fail("no MIT-MAGIC-COOKIE-1 entry found for display " + std::string(display),
                    core::ErrorKind::kNotFound);
}

X11Probes DefaultX11Probes() {
  X11Probes probes;
  probes.display_env = [] {
    // getenv runs at each call, not when the probes are built, so later changes to DISPLAY are
    // seen. An unset variable yields "".
    const char* display = std::getenv("DISPLAY");
    return display == nullptr ? std::string() : std::string(display);
  };
  probes.unix_socket_accepts = UnixSocketAccepts;
  probes.tcp_port_accepts = TcpPortAccepts;
  return probes;
}

std::optional<std::string> DiscoverDisplay(const X11Probes& probes) {
  // Each step runs only when its probe is set. An empty DISPLAY counts as unset.
  if (probes.display_env) {
    std::string display = probes.display_env();
    if (!display.empty()) return display;
  }
  if (probes.unix_socket_accepts) {
    for (int n : {0, 1}) {
      if (probes.unix_socket_accepts(std::string(kUnixSocketDir) + std::to_string(n))) {
        return ":" + std::to_string(n);
      }
    }
  }
  if (probes.tcp_port_accepts) {
    for (int port = kX11BasePort; port <= kX11BasePort + 3; ++port) {
      if (probes.tcp_port_accepts(port, 300ms)) {
        // N is the port minus 6000, so port 6002 answering gives "localhost:2.0".
        return "localhost:" + std::to_string(port - kX11BasePort) + ".0";
      }
    }
  }
  return std::nullopt;
}

core::Result<std::string> XauthCookie(std::string_view display) {
  auto cookie = CookieFor(display);
  if (cookie) return cookie;
  // Some xauth builds know the display only without its screen number.
  std::size_t dot = display.rfind('.');
  // The retry follows any failure of the first run, not only a missing entry. "host:0.0" exiting
  // with status 1 is still retried as "host:0".
  if (dot != std::string_view::npos) {
    if (auto retry = CookieFor(display.substr(0, dot))) return retry;
  }
  // When the retry fails too, the error from the full display is returned, not the retry's.
  return cookie;
}

std::string RandomCookie() {
  unsigned char bytes[16];
  // An empty string signals a generator failure, so callers have to check for it.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
  return credentials::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace korvane::ssh
