/*
 * Turns the probe script's text output into ranked socket candidates, then uses them to order the
 * socket paths to try and to explain why the daemon could not be reached. ParseProbe's result
 * feeds both PathsToTry and UnreachableError, which falls back on DescribeUnreachable for the
 * permission case. No state is shared between calls.
 */
#include "docker/probe.h"

#include <algorithm>

#include "core/text.h"

namespace korvane::docker {
namespace {

constexpr std::string_view kDockerHostScheme = "unix://";

constexpr std::string_view kForwardingHint =
    " — either Docker is not running there, or the server refuses socket forwarding: check AllowTcpForwarding in "
    "its sshd_config (Alpine sets it to no by default, which blocks this even with AllowStreamLocalForwarding yes)";

// Maps the script's kind tokens to display kinds; any other token, including an empty one, becomes
// "system".
std::string KindOfProbe(std::string_view kind) {
  if (kind == "desktop") return "Docker Desktop";
  if (kind == "rootless") return "rootless";
  return "system";
}

// A candidate added only from DOCKER_HOST is marked writable, so it ranks 0 even though it was
// never seen.
int Rank(const SocketCandidate& c) {
  if (c.writable && c.origin == "DOCKER_HOST") return 0;
  if (c.writable) return 1;
  return 2;
}

}  // namespace

// The /run/user/ prefix is tested first, so "/run/user/1000/.docker/docker.sock" is rootless.
std::string KindOf(std::string_view path) {
  if (path.starts_with("/run/user/")) return "rootless";
  if (path.find("/.docker/") != std::string_view::npos) return "Docker Desktop";
  return "system";
}

std::vector<SocketCandidate> ParseProbe(std::string_view output) {
  std::vector<SocketCandidate> out;
  std::string docker_host;
  auto find = [&out](std::string_view path) {
    return std::find_if(out.begin(), out.end(), [&](const SocketCandidate& c) { return c.path == path; });
  };

  while (!output.empty()) {
    std::size_t nl = output.find('\n');
    std::string_view line = core::TrimSpace(output.substr(0, nl));
    // The last line may lack a newline; find then gives npos and the rest of the output is
    // consumed.
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);

    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    // Keys must match exactly after trimming, so "sock =..." has the key "sock " and is skipped.
    std::string_view value = line.substr(eq + 1);
    if (key == "sock") {
      // mode:kind:path, the path taking every further ":".
      std::size_t c1 = value.find(':');
      if (c1 == std::string_view::npos) continue;
      std::size_t c2 = value.find(':', c1 + 1);
      if (c2 == std::string_view::npos) continue;
      std::string_view mode = value.substr(0, c1);
      std::string_view kind = value.substr(c1 + 1, c2 - c1 - 1);
      std::string_view path = value.substr(c2 + 1);
      if (path.empty() || find(path) != out.end()) continue;
      // Each reported line means the socket exists; only the exact mode "rw" counts as writable,
      // so "RW" does not.
      out.push_back({std::string(path), "probe", KindOfProbe(kind), true, mode == "rw"});
    } else if (key == "dockerhost") {
      if (value.starts_with(kDockerHostScheme)) docker_host = value.substr(kDockerHostScheme.size());
    }
  }

  if (!docker_host.empty()) {
    if (auto it = find(docker_host); it != out.end()) {
      // Only the origin changes; the probed kind, existence and writability are kept, so a
      // read-only DOCKER_HOST socket still ranks last.
      it->origin = "DOCKER_HOST";
    } else {
      out.push_back({docker_host, "DOCKER_HOST", KindOf(docker_host), false, true});
    }
  }
  // The stable sort keeps first-seen order within each rank.
  std::stable_sort(out.begin(), out.end(),
                   [](const SocketCandidate& a, const SocketCandidate& b) { return Rank(a) < Rank(b); });
  return out;
}

std::vector<std::string> PathsToTry(std::string_view configured, const std::vector<SocketCandidate>& candidates) {
  std::vector<std::string> paths;
  if (!configured.empty()) paths.emplace_back(configured);
  for (const SocketCandidate& c : candidates) {
    if (c.path != configured) paths.push_back(c.path);
  }
  // Defaults are used only when nothing is configured and nothing was probed.
  if (paths.empty()) paths.assign(kDefaultSocketPaths.begin(), kDefaultSocketPaths.end());
  return paths;
}

std::string DescribeUnreachable(const std::vector<SocketCandidate>& candidates) {
  for (const SocketCandidate& c : candidates) {
    if (c.exists && !c.writable) {
      return "the Docker socket " + c.path +
             " exists but this user may not use it — on Linux that normally means the account is not in the "
             "`docker` group (`sudo usermod -aG docker $USER`, then log in again), or the daemon is running "
             "rootless under a different user";
    }
  }
  return "";
}

core::Error UnreachableError(const std::vector<SocketCandidate>& candidates, const core::Error& last_error) {
  // Candidates from DOCKER_HOST alone have exists false, so they neither count as usable nor
  // trigger the permission text.
  bool usable = std::any_of(candidates.begin(), candidates.end(),
                            [](const SocketCandidate& c) { return c.exists && c.writable; });
  if (!usable) {
    if (std::string why = DescribeUnreachable(candidates); !why.empty()) {
      return core::Error(std::move(why), core::ErrorKind::kPermissionDenied);
    }
  }
  std::string message = "docker daemon not reachable: " + last_error.message();
  // The hint depends on the message text, not on the error kind.
  if (last_error.message().find("ssh: rejected") != std::string::npos) message += kForwardingHint;
  return core::Error(std::move(message), last_error.kind());
}

}  // namespace korvane::docker
