/*
 * Maps descriptions of a remote system to the os/arch pair that names an embedded agent build.
 * PlatformFromScan normalises the scan's fields case-insensitively and leaves unrecognised parts
 * empty. DetectRemotePlatform runs uname with a Windows fallback echo and passes the output to
 * PlatformFromUname.
 */
#include "sysmon/platform.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "sysmon/remote_run.h"

namespace korvane::sysmon {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

Platform PlatformFromScan(std::string_view os_family, std::string_view arch) {
  Platform p;
  std::string os = Lower(core::TrimSpace(os_family));
  if (os == "linux") {
    p.os = "linux";
  } else if (os == "macos" || os == "darwin") {
    p.os = "darwin";
  } else if (os == "windows") {
    p.os = "windows";
  }
  std::string a = Lower(core::TrimSpace(arch));
  if (a == "amd64" || a == "x86_64") {
    p.arch = "amd64";
  } else if (a == "arm64" || a == "aarch64") {
    p.arch = "arm64";
  }
  return p;
}

// The OS prefix match is case-sensitive ("Linux x86_64"). Only the fallback "windows" is matched
// whole and case-insensitively. The architecture is found by substring, and anything unrecognised,
// including Windows, defaults to amd64; for example, "Darwin arm64" gives darwin/arm64.
Platform PlatformFromUname(std::string_view output) {
  std::string_view text = core::TrimSpace(output);
  Platform p;
  if (text.starts_with("Linux")) {
    p.os = "linux";
  } else if (text.starts_with("Darwin")) {
    p.os = "darwin";
  } else if (Lower(text) == "windows") {
    p.os = "windows";
  } else {
    return {};
  }
  if (text.find("x86_64") != std::string_view::npos || text.find("amd64") != std::string_view::npos) {
    p.arch = "amd64";
  } else if (text.find("aarch64") != std::string_view::npos || text.find("arm64") != std::string_view::npos) {
    p.arch = "arm64";
  } else {
    p.arch = "amd64";
  }
  return p;
}

Platform DetectRemotePlatform(ssh::Connection& connection) {
  RunLimits limits;
  limits.time = std::chrono::seconds(10);
  limits.max_output = 4096;
  // The command gets 10 seconds and 4096 bytes of output; any failure yields an empty Platform.
  auto out = RunRemote(connection, "uname -sm 2>/dev/null || echo windows", limits);
  if (!out) return {};
  return PlatformFromUname(*out);
}

}  // namespace korvane::sysmon
