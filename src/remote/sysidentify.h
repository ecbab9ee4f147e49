// What a remote host is: operating system, family, architecture, login
// shell, kernel, tmux, SFTP and machine identity, learned by a fixed series
// of probe commands; the parsers of their outputs (pure functions); and the
// merge of a scan into the host record.
//
// Pure functions of their inputs (the probes run through a ProbeRunner),
// thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/models.h"

namespace korvane::remote {

// What one scan found; an empty field was not learned.
struct SysInfo {
  std::string hostname;
  std::string os;
  std::string os_family;  // "linux", "macos", "windows" or "unknown"
  std::string arch;
  std::string shell;
  std::string kernel;
  std::string tmux_installed;  // "yes", "no" or ""
  std::string sftp_supported;  // "yes", "no" or ""
  std::string machine_id;
  friend bool operator==(const SysInfo&, const SysInfo&) = default;
};

// ---- parsers ----

// `output` cut into sections at lines whose trimmed text is `separator`;
// lines kept as they are, joined with "\n"; at least `min_sections`.
std::vector<std::string> SplitSections(std::string_view output, std::string_view separator,
                                       std::size_t min_sections = 3);

struct UnameFacts {
  std::string family;  // "linux", "macos" or "unknown"
  std::string kernel;
  std::string arch;
  friend bool operator==(const UnameFacts&, const UnameFacts&) = default;
};
// The first line of `uname -s -r -m`.
UnameFacts ParseUname(std::string_view text);

struct OsRelease {
  std::string pretty_name;
  std::string id;
  std::string version_id;
  friend bool operator==(const OsRelease&, const OsRelease&) = default;
};
// /etc/os-release: KEY=value lines, quotes at either end of a value dropped.
OsRelease ParseOsRelease(std::string_view text);

struct SwVers {
  std::string product_name;
  std::string product_version;
  friend bool operator==(const SwVers&, const SwVers&) = default;
};
// macOS `sw_vers`: "Key:<tab>value" lines.
SwVers ParseSwVers(std::string_view text);

struct WinVer {
  std::string caption;
  std::string version;
  std::string arch;  // normalised
  friend bool operator==(const WinVer&, const WinVer&) = default;
};
// Windows "Key=value" lines (wmic /value, or the PowerShell equivalent).
WinVer ParseWinVer(std::string_view text);

// "ARM…" → "arm64", "…64…" → "x86_64", anything else unchanged.
std::string NormaliseWinArch(std::string_view arch);

// The base name of a login shell path ("/usr/bin/zsh" → "zsh",
// "C:\…\pwsh.exe" → "pwsh").
std::string ParseShell(std::string_view text);

// ---- the probe sequence ----

// Runs one probe command and returns its standard output (a failed or
// timed-out command is an error).
using ProbeRunner = std::function<core::Result<std::string>(const std::string& command)>;

// The whole probe sequence over `run`; `probe_sftp` answers the SFTP
// question ("yes", "no" or "") for POSIX hosts.
SysInfo Scan(const ProbeRunner& run, const std::function<std::string()>& probe_sftp);

// ---- the host record ----

// Merges a scan into the host's cached fields: a found value replaces the
// cached one; an empty finding keeps it, unless the family changed, which
// clears it. True when cached tmux, SFTP or family changed (other features
// switch on those three).
bool ApplyScanToHost(core::Host& host, const SysInfo& found);

// The log line for a capability's change (old → new), if it is worth one.
std::optional<std::string> CapabilityChangeLine(std::string_view host_name, std::string_view capability,
                                                std::string_view old_value, std::string_view new_value);

}  // namespace korvane::remote
