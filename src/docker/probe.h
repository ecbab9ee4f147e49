// Finding the Docker daemon's Unix socket on a remote host: the probe
// script run over SSH, the parser of its output into ranked candidates, the
// order in which socket paths are tried, and the texts that explain why no
// path answered.
//
// Pure functions, thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "docker/models.h"

namespace korvane::docker {

// Run with /bin/sh on the host (standard output and standard error read
// together). Prints "uid=<n>", "dockerhost=<$DOCKER_HOST>" and one line
// "sock=<rw|ro>:<system|rootless|desktop>:<path>" for every well-known
// place that holds a socket.
inline constexpr std::string_view kProbeScript =
    "\n"
    "emit() {\n"
    "  p=\"$1\"; kind=\"$2\"\n"
    "  [ -n \"$p\" ] || return 0\n"
    "  [ -S \"$p\" ] || return 0\n"
    "  if [ -w \"$p\" ]; then echo \"sock=rw:$kind:$p\"; else echo \"sock=ro:$kind:$p\"; fi\n"
    "}\n"
    "echo \"uid=$(id -u 2>/dev/null)\"\n"
    "echo \"dockerhost=$DOCKER_HOST\"\n"
    "emit /var/run/docker.sock system\n"
    "emit /run/docker.sock system\n"
    "emit \"$XDG_RUNTIME_DIR/docker.sock\" rootless\n"
    "emit \"/run/user/$(id -u 2>/dev/null)/docker.sock\" rootless\n"
    "emit \"$HOME/.docker/run/docker.sock\" desktop\n"
    "emit \"$HOME/.docker/desktop/docker.sock\" desktop\n";

// Where a client looks when neither the host's setting nor the probe names
// a socket.
inline constexpr std::array<std::string_view, 2> kDefaultSocketPaths = {"/var/run/docker.sock", "/run/docker.sock"};

// "rootless" for a path under /run/user/, else "Docker Desktop" for one
// containing "/.docker/", else "system".
std::string KindOf(std::string_view path);

// The candidates in the probe's `output`, best first. Every socket line
// gives one candidate (origin "probe", exists), a path reported twice only
// once, at its first place; the path keeps any ":" it contains. A
// DOCKER_HOST of the form unix://<path> marks the candidate with that path
// as origin "DOCKER_HOST", or adds one (not seen, assumed writable) when the
// probe did not report it; other schemes are ignored. The order is stable
// within three ranks: writable DOCKER_HOST sockets, other writable sockets,
// the rest. Lines it does not know are skipped; never fails.
std::vector<SocketCandidate> ParseProbe(std::string_view output);

// The socket paths to try in order: `configured` (the host's own setting)
// when not empty, then every candidate's path except `configured`; when
// that leaves nothing, kDefaultSocketPaths.
std::vector<std::string> PathsToTry(std::string_view configured, const std::vector<SocketCandidate>& candidates);

// Why this user cannot use the daemon, naming the first candidate that
// exists but is not writable; "" when there is no such candidate.
std::string DescribeUnreachable(const std::vector<SocketCandidate>& candidates);

// The error after every path failed, `last_error` being the last path's
// ("<path>: <reason>"). When no candidate the probe saw is writable but one
// it saw is not, DescribeUnreachable's text (kind kPermissionDenied).
// Otherwise "docker daemon not reachable: <last error>", followed by a hint
// at the server's forwarding settings when the last error is a refused SSH
// channel ("ssh: rejected"); the kind is the last error's.
core::Error UnreachableError(const std::vector<SocketCandidate>& candidates, const core::Error& last_error);

}  // namespace korvane::docker
