// The local side of X11 forwarding: finding the user's X display, the socket
// it listens on, and the MIT-MAGIC-COOKIE-1 that admits a client to it (read
// with the local `xauth`), plus the random fake cookie shown to the server.
//
// All functions are thread-safe; DiscoverDisplay is as thread-safe as the
// probes given to it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::ssh {

// Where the X server of a display listens.
struct X11Target {
  enum Kind { kUnix, kTcp };
  Kind kind = kUnix;
  std::string path;  // kUnix: the socket, "/tmp/.X11-unix/X<N>"
  std::string host;  // kTcp
  int port = 0;      // kTcp: 6000 + N

  // Returns "unix:<path>" or "tcp:<host>:<port>" for messages.
  std::string Describe() const;
};

// Returns the server address of a DISPLAY value: ":N[.S]" and "unix:N[.S]"
// are the Unix socket of display N, "host:N[.S]" is TCP port 6000+N of host
// ("localhost" when empty). Fails with `invalid display number "N"` or
// `cannot parse DISPLAY="…"` (quoted with Go-style escapes).
core::Result<X11Target> ResolveX11Target(std::string_view display);

// Returns the cookie from `xauth list` output: the third field of the first
// line whose second field is "MIT-MAGIC-COOKIE-1". Fails with "no
// MIT-MAGIC-COOKIE-1 entry found for display <display>" when there is none.
core::Result<std::string> ParseXauthCookie(std::string_view xauth_list_output,
                                           std::string_view display);

// How DiscoverDisplay looks at the machine; tests replace these.
struct X11Probes {
  // Returns DISPLAY from the environment, "" when unset.
  std::function<std::string()> display_env;
  // Returns whether a Unix socket at `path` accepts a connection.
  std::function<bool(const std::string& path)> unix_socket_accepts;
  // Returns whether 127.0.0.1:`port` accepts a connection within `timeout`.
  std::function<bool(int port, std::chrono::milliseconds timeout)> tcp_port_accepts;
};

// Returns probes that read the real environment and really connect (to Unix
// sockets and to 127.0.0.1 only).
X11Probes DefaultX11Probes();

// Returns the display to forward: DISPLAY when set; else ":0" or ":1" when
// /tmp/.X11-unix/X0 or X1 accepts a connection; else "localhost:N.0" for the
// first of 127.0.0.1 ports 6000..6003 that does (N = port − 6000, 300 ms
// each); else nullopt.
std::optional<std::string> DiscoverDisplay(const X11Probes& probes = DefaultX11Probes());

// Returns the MIT-MAGIC-COOKIE-1 of `display` from `xauth list` (run without
// a shell, bounded to 10 s). When that finds none and the display names a
// screen (".S"), the display without it is asked too. Fails with "xauth
// list: …" when xauth cannot run or fails, or as ParseXauthCookie does.
core::Result<std::string> XauthCookie(std::string_view display);

// Returns 16 random bytes as 32 lowercase hex digits, "" when the random
// generator fails.
std::string RandomCookie();

}  // namespace korvane::ssh
