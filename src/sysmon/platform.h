// Which agent build a host needs: from the system scan's cached facts, or
// asked of the host with uname.
#pragma once

#include <string>
#include <string_view>

#include "ssh/connection.h"

namespace korvane::sysmon {

struct Platform {
  std::string os;    // "linux", "darwin", "windows"; "" when unknown
  std::string arch;  // "amd64", "arm64"; "" when unknown
  bool known() const { return !os.empty() && !arch.empty(); }
  // "linux/amd64", the key of the embedded builds.
  std::string Key() const { return os + "/" + arch; }
  friend bool operator==(const Platform&, const Platform&) = default;
};

// From the scan's OS family ("linux", "macos"/"darwin", "windows") and
// architecture ("amd64"/"x86_64", "arm64"/"aarch64"); each part "" when
// not recognised.
Platform PlatformFromScan(std::string_view os_family, std::string_view arch);

// From the output of `uname -sm 2>/dev/null || echo windows`: both parts ""
// when the system is not recognised.
Platform PlatformFromUname(std::string_view output);

// Runs that command on a new session channel; unknown (both "") when no
// channel opens or the command fails.
Platform DetectRemotePlatform(ssh::Connection& connection);

}  // namespace korvane::sysmon
