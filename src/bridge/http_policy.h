// Who may use the bridge: the checks every HTTP request and WebSocket
// upgrade passes before anything is served. Pure functions, thread-safe.
//
// Only our own windows may talk to the backend. Each process has a 256-bit
// secret; browser mode hands it to the browser once, through a one-time login
// link, as an HttpOnly, SameSite=Strict cookie on the random loopback host.
// The Host header must name our own host and port (DNS-rebinding guard) and
// a WebSocket's Origin must be one of ours.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::bridge {

inline constexpr std::string_view kAuthCookie = "korvane_auth";

// Whether the Host header names exactly `expected` ("127.1.2.3:4567");
// letter case of the name is ignored.
bool HostAllowed(std::string_view host_header, std::string_view expected);

// The value of cookie `name` in a Cookie header, if present.
std::optional<std::string> CookieValue(std::string_view cookie_header, std::string_view name);

// Constant-time comparison of two secrets.
bool SecretEquals(std::string_view a, std::string_view b);

// Whether the request carries the secret in its cookie.
bool HasSecretCookie(std::string_view cookie_header, std::string_view secret);

// The WebSocket subprotocol our pages speak, and the prefix of the one that
// carries the secret in desktop windows (which have no cookie: the shell
// injects the secret into the page instead).
inline constexpr std::string_view kBridgeProtocol = "korvane.bridge";
inline constexpr std::string_view kSecretProtocolPrefix = "korvane.secret.";

// Whether a Sec-WebSocket-Protocol header offers the secret.
bool HasSecretProtocol(std::string_view protocols_header, std::string_view secret);

// Whether a WebSocket Origin is one of `allowed` (exact, case-insensitive).
bool OriginAllowed(std::string_view origin, const std::vector<std::string>& allowed);

// The value of query parameter `name` in a request target, if present.
std::optional<std::string> QueryValue(std::string_view target, std::string_view name);

// The Set-Cookie value that hands the secret to the browser.
std::string AuthCookieHeader(std::string_view secret);

// 32 random bytes as 64 lowercase hex digits, from the system's secure
// random source. Empty when the source fails.
std::string RandomSecret();

}  // namespace korvane::bridge
