// Fuzzes what the Docker view reads from a host before it reaches the
// daemon: the socket probe's output, and the paths and explanations made
// from it. The input is split at its first NUL into the host's configured
// socket path and the probe output (without a NUL the whole input is the
// output and no path is configured).
//
// Checked beyond "no crash": candidates have unique non-empty paths on one
// line, known origins and kinds, and come in rank order; only a DOCKER_HOST
// candidate may be unseen, and then it is assumed writable; at most one
// candidate comes from DOCKER_HOST. The paths to try start with the
// configured one, hold no duplicate and are never empty. The final error
// is the permission explanation exactly when no seen socket is writable
// but one is seen, and it names the first seen read-only socket.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "docker/probe.h"
#include "fuzz_support.h"

namespace {

using namespace korvane::docker;

int Rank(const SocketCandidate& c) {
  if (c.writable && c.origin == "DOCKER_HOST") return 0;
  return c.writable ? 1 : 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = korvane::fuzz::AsText(data, size);
  std::string_view configured;
  std::string_view output = input;
  if (auto nul = input.find('\0'); nul != std::string_view::npos) {
    configured = input.substr(0, nul);
    output = input.substr(nul + 1);
  }

  std::vector<SocketCandidate> candidates = ParseProbe(output);
  std::set<std::string> paths;
  int from_docker_host = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const SocketCandidate& c = candidates[i];
    KORVANE_FUZZ_CHECK(!c.path.empty() && c.path.find('\n') == std::string::npos, "path " + c.path);
    KORVANE_FUZZ_CHECK(paths.insert(c.path).second, "path twice: " + c.path);
    KORVANE_FUZZ_CHECK(c.origin == "probe" || c.origin == "DOCKER_HOST", "origin " + c.origin);
    KORVANE_FUZZ_CHECK(c.kind == "system" || c.kind == "rootless" || c.kind == "Docker Desktop", "kind " + c.kind);
    KORVANE_FUZZ_CHECK(c.exists || (c.origin == "DOCKER_HOST" && c.writable && c.kind == KindOf(c.path)),
                       "an unseen candidate not from DOCKER_HOST");
    KORVANE_FUZZ_CHECK(output.find(c.path) != std::string_view::npos, "a path not in the output: " + c.path);
    KORVANE_FUZZ_CHECK(i == 0 || Rank(candidates[i - 1]) <= Rank(c), "candidates out of rank order");
    from_docker_host += c.origin == "DOCKER_HOST";
  }
  KORVANE_FUZZ_CHECK(from_docker_host <= 1, "several DOCKER_HOST candidates");

  std::vector<std::string> tries = PathsToTry(configured, candidates);
  KORVANE_FUZZ_CHECK(!tries.empty(), "nothing to try");
  KORVANE_FUZZ_CHECK(configured.empty() || tries.front() == configured, "the configured path is not first");
  KORVANE_FUZZ_CHECK(std::set<std::string>(tries.begin(), tries.end()).size() == tries.size(), "a path tried twice");

  auto seen_writable = std::any_of(candidates.begin(), candidates.end(),
                                   [](const SocketCandidate& c) { return c.exists && c.writable; });
  auto read_only = std::find_if(candidates.begin(), candidates.end(),
                                [](const SocketCandidate& c) { return c.exists && !c.writable; });
  std::string why = DescribeUnreachable(candidates);
  KORVANE_FUZZ_CHECK(why.empty() == (read_only == candidates.end()), "explanation without a read-only socket");
  korvane::core::Error last(std::string(configured) + ": ssh: rejected: channel open refused");
  korvane::core::Error error = UnreachableError(candidates, last);
  if (!seen_writable && read_only != candidates.end()) {
    KORVANE_FUZZ_CHECK(error.message() == why, "not the permission explanation");
    KORVANE_FUZZ_CHECK(why.starts_with("the Docker socket " + read_only->path + " exists"), "names another socket");
  } else {
    KORVANE_FUZZ_CHECK(error.message().starts_with("docker daemon not reachable: " + last.message() + " — "),
                       "no forwarding hint: " + error.message());
  }
  return 0;
}
