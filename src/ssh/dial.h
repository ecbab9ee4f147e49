// Opening TCP connections to SSH servers, with a deadline covering both the
// name lookup and the connect, and with failures sorted into error kinds the
// user-facing layer can explain (unknown name, timeout, refused, unreachable);
// likewise for Unix sockets of local services (the agent, the X server).
//
// Also UniqueFd, the owner of a file descriptor used throughout this
// directory. All functions are thread-safe; a UniqueFd object is not.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::ssh {

// Owns one file descriptor and closes it on destruction. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }

  // Returns the descriptor (-1 when empty), keeping ownership.
  int get() const { return fd_; }
  // Returns the descriptor and gives up ownership; the object becomes empty.
  int release();
  // Closes the held descriptor (if any) and takes `fd` instead.
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Returns "host:port", with an IPv6 literal (any host containing ':') in
// brackets: ("fe80::1", 2222) → "[fe80::1]:2222".
std::string JoinHostPort(std::string_view host, int port);

// Returns a connected TCP socket in blocking mode (close-on-exec, TCP_NODELAY
// set) that the caller owns. The name lookup and the connect attempts to each
// address together end at `deadline`. Failures read "dial tcp host:port: …"
// with kind kNameNotResolved (the name does not resolve), kTimeout (the
// deadline passed), kRefused, kUnreachable (no route to the network or host)
// or kIo (anything else).
core::Result<int> DialTCP(const std::string& host, int port,
                          std::chrono::steady_clock::time_point deadline);

// Returns a connected Unix stream socket in blocking mode (close-on-exec)
// that the caller owns, or fails by `deadline`. Failures read
// "dial unix <path>: …" with the same kinds as DialTCP.
core::Result<int> DialUnix(const std::string& path,
                           std::chrono::steady_clock::time_point deadline);

// Returns the milliseconds left until `deadline`, rounded up, as a poll()
// timeout: 0 once it has passed.
int MillisUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace korvane::ssh
