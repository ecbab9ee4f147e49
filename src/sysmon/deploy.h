// Installing the agent on a host.
//
// An agent file already at an install location is used only when it is
// the embedded build: a regular file (looked at without following links)
// owned by the login user, writable by nobody else, whose SHA-256 equals
// the embedded build's. Anything else there — another build, a link, a
// file of another user — is never run: a fresh copy is written beside it
// (mode 0700), checked with --version, and renamed over it, which replaces
// a link itself rather than what it points to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sftp/client.h"
#include "ssh/connection.h"

namespace korvane::sysmon {

// The version the agent answers to --version.
inline constexpr std::string_view kCurrentAgentVersion = "1.0.3";

// An agent build: its bytes, their SHA-256 (lower-case hex) and the version
// it answers.
struct AgentBinary {
  std::string key;  // "linux/amd64", ...
  std::span<const unsigned char> bytes;
  std::string sha256_hex;
  std::string version{kCurrentAgentVersion};
};

// The build carried in the program for `key`, when there is one.
std::optional<AgentBinary> EmbeddedAgentFor(std::string_view key);
// Lower-case hex SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

struct DeployResult {
  std::string installed_path;  // as the agent is run (may start with "$HOME/")
  bool uploaded = false;
};

struct DeployOptions {
  // The locations tried, in order; empty: the platform's defaults.
  std::vector<std::string> locations;
  // Limit of each remote command.
  std::chrono::milliseconds command_limit{15000};
  // Where the "not usable … installed at … instead" lines go; empty:
  // core::LogLine.
  std::function<void(std::string_view)> log;
};

// The install locations of an operating system ("windows" or else).
std::vector<std::string> InstallLocations(std::string_view os);

// Makes sure `agent` (or, without one, any agent already answering) is at
// the first usable location. Fails with "agent deployment failed — no
// usable path found:" and one "  • location: reason" line per location.
core::Result<DeployResult> Deploy(ssh::Connection& connection, sftp::Client& sftp,
                                  const std::optional<AgentBinary>& agent, std::string_view os,
                                  const DeployOptions& options = {});

}  // namespace korvane::sysmon
