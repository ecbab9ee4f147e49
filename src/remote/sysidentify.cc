/*
 * Learns what a remote host is by running shell probes through a caller-supplied runner and
 * parsing their text output. Scan sends the combined uname/hostname/$SHELL probe first. If that
 * command fails, the host is treated as Windows and ScanWindows tries wmic, then PowerShell, then
 * an environment variable. Otherwise the output is split at "---" lines into three sections, and
 * family-specific probes fill the OS name and shell, followed by tmux, machine id and the caller's
 * SFTP callback. ApplyScanToHost merges a result into the host's cached fields, and
 * CapabilityChangeLine words the log line for a changed capability.
 */
#include "remote/sysidentify.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace korvane::remote {
namespace {

using core::TrimSpace;

// The probe commands, exactly as sent.
constexpr const char* kUnameProbe = "uname -s -r -m; echo \"---\"; hostname; echo \"---\"; echo $SHELL";
constexpr const char* kOsReleaseProbe = "cat /etc/os-release";
constexpr const char* kSwVersProbe = "sw_vers";
// Run only when the $SHELL section of the first probe parses to nothing; the seventh
// colon-separated field of a passwd entry is the login shell.
constexpr const char* kShellProbe = "getent passwd \"$(whoami)\" 2>/dev/null | cut -d: -f7 || echo $SHELL";
// Looks on PATH and at three fixed install paths; whatever the command prints is stored, trimmed,
// as the tmux answer.
constexpr const char* kTmuxProbe =
    "if command -v tmux >/dev/null 2>&1 || [ -x /opt/homebrew/bin/tmux ] || [ -x /usr/local/bin/tmux ] || "
    "[ -x /opt/local/bin/tmux ]; then echo yes; else echo no; fi";
// The trailing "|| true" makes the command succeed with empty output when no source exists, so a
// missing id usually arrives as empty text rather than a failed run.
constexpr const char* kMachineIdProbe =
    "cat /etc/machine-id 2>/dev/null || cat /var/lib/dbus/machine-id 2>/dev/null || (sysctl -n kern.uuid "
    "2>/dev/null) || true";
// The "ver" banner line has no '=', so ParseWinVer skips it and reads only the Key=value lines
// that /value prints.
constexpr const char* kWinVerProbe = "cmd /c \"ver & wmic os get Caption,Version,OSArchitecture /value\"";
// Prints the same three Key=value lines as the wmic probe, so one parser serves both.
constexpr const char* kWinPowerShellProbe =
    "powershell -NoProfile -Command \"$o = Get-CimInstance Win32_OperatingSystem; 'Caption=' + $o.Caption; "
    "'Version=' + $o.Version; 'OSArchitecture=' + $o.OSArchitecture\"";
constexpr const char* kWinArchProbe = "cmd /c \"echo %PROCESSOR_ARCHITECTURE%\"";
constexpr const char* kWinHostnameProbe = "cmd /c hostname";
// Only success matters here: the shell is "pwsh" when this runs, "cmd" otherwise.
constexpr const char* kPwshProbe = "pwsh -Command \"exit 0\"";

// Scan drops longer ids, so a 65-character id leaves machine_id empty.
constexpr std::size_t kMaxMachineId = 64;

std::string Upper(std::string_view s) {
  std::string out(s);
  // Each char goes through unsigned char so that toupper never receives a negative value.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Calls `each(line)` for every line of `text` (cut at "\n").
template <typename F>
void ForEachLine(std::string_view text, F each) {
  // Yields a trailing empty line after a final "\n", and one empty line for empty text: "a\nb\n"
  // gives "a", "b", "". A "\r" stays in the line.
  while (true) {
    auto nl = text.find('\n');
    each(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// With no newline, npos makes substr take the whole text.
std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

// Shell as the login shell variable gives it, else as the passwd entry does.
std::string ProbedShell(const ProbeRunner& run, std::string_view from_variable) {
  // The $SHELL section wins; the passwd probe runs only when it is blank, and a failed probe gives
  // an empty shell.
  std::string shell = ParseShell(TrimSpace(from_variable));
  if (!shell.empty()) return shell;
  auto out = run(kShellProbe);
  return out ? ParseShell(TrimSpace(*out)) : std::string();
}

void FillWindowsFrom(const core::Result<std::string>& out, SysInfo& info) {
  if (!out) return;
  WinVer ver = ParseWinVer(*out);
  // An output without a Caption is ignored whole, Version and arch included, so the next probe can
  // supply all three.
  if (ver.caption.empty()) return;
  info.os = ver.caption;
  info.kernel = ver.version;
  info.arch = ver.arch;
}

SysInfo ScanWindows(const ProbeRunner& run) {
  SysInfo info;
  info.os_family = "windows";
  FillWindowsFrom(run(kWinVerProbe), info);
  // PowerShell is tried only when wmic gave no caption.
  if (info.os.empty()) FillWindowsFrom(run(kWinPowerShellProbe), info);
  if (info.os.empty()) info.os = "Windows";
  // Last resort for arch: "AMD64" becomes "x86_64" and "ARM64" becomes "arm64", compared
  // case-insensitively. Anything else, such as "x86", is kept as printed.
  if (info.arch.empty()) {
    if (auto out = run(kWinArchProbe)) {
      std::string arch(TrimSpace(*out));
      std::string upper = Upper(arch);
      info.arch = upper == "AMD64" ? "x86_64" : upper == "ARM64" ? "arm64" : arch;
    }
  }
  // Trimming removes the "\r\n" that cmd prints.
  if (auto out = run(kWinHostnameProbe)) info.hostname = std::string(TrimSpace(*out));
  info.shell = run(kPwshProbe) ? "pwsh" : "cmd";
  return info;
}

}  // namespace

std::vector<std::string> SplitSections(std::string_view output, std::string_view separator, std::size_t min_sections) {
  std::vector<std::string> sections;
  std::string current;
  // Tells "no line yet" from "an empty first line", so a newline is only ever added between two
  // lines of a section.
  bool has_line = false;
  ForEachLine(output, [&](std::string_view line) {
    if (TrimSpace(line) == separator) {
      sections.push_back(std::move(current));
      // A moved-from string is valid but unspecified; clearing gives the next section a known
      // empty start.
      current.clear();
      has_line = false;
      return;
    }
    if (has_line) current += '\n';
    current += line;
    has_line = true;
  });
  // The last section is pushed even when empty. Padding to min_sections lets Scan index
  // sections[1] and [2] without a size check.
  sections.push_back(std::move(current));
  while (sections.size() < min_sections) sections.emplace_back();
  return sections;
}

UnameFacts ParseUname(std::string_view text) {
  auto words = core::SplitFields(TrimSpace(FirstLine(text)));
  // "Linux 6.1" has only two words, so the family is unknown and kernel and arch stay empty.
  if (words.size() < 3) return {"unknown", "", ""};
  std::string system = Upper(words[0]);
  // An unrecognised system such as FreeBSD still keeps its kernel and arch words.
  std::string family = system == "LINUX" ? "linux" : system == "DARWIN" ? "macos" : "unknown";
  return {family, std::string(words[1]), std::string(words[2])};
}

OsRelease ParseOsRelease(std::string_view text) {
  OsRelease out;
  ForEachLine(text, [&](std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    // Keys are uppercased but not trimmed, so "pretty_name=" matches while "PRETTY_NAME = x" (key
    // ends in a space) does not.
    std::string key = Upper(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    // Every quote character at either end is stripped, in any mix: "'First'" in double quotes
    // becomes First. A later line with the same key overwrites an earlier one.
    auto quote = [](char c) { return c == '"' || c == '\''; };
    while (!value.empty() && quote(value.front())) value.remove_prefix(1);
    while (!value.empty() && quote(value.back())) value.remove_suffix(1);
    if (key == "PRETTY_NAME") out.pretty_name = value;
    if (key == "ID") out.id = value;
    if (key == "VERSION_ID") out.version_id = value;
  });
  return out;
}

SwVers ParseSwVers(std::string_view text) {
  SwVers out;
  ForEachLine(text, [&](std::string_view line) {
    // Splits at the first colon and trims both sides. Keys are case-sensitive, so "productversion"
    // is ignored.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = TrimSpace(line.substr(0, colon));
    std::string_view value = TrimSpace(line.substr(colon + 1));
    if (key == "ProductName") out.product_name = value;
    if (key == "ProductVersion") out.product_version = value;
  });
  return out;
}

WinVer ParseWinVer(std::string_view text) {
  WinVer out;
  ForEachLine(text, [&](std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = TrimSpace(line.substr(0, eq));
    std::string_view value = TrimSpace(line.substr(eq + 1));
    // A "Caption=" line with no value is skipped rather than clearing an earlier one. Trimming
    // also removes the "\r" of CRLF output.
    if (value.empty()) return;
    if (key == "Caption") out.caption = value;
    if (key == "Version") out.version = value;
    if (key == "OSArchitecture") out.arch = NormaliseWinArch(value);
  });
  return out;
}

std::string NormaliseWinArch(std::string_view arch) {
  // ARM is tested first because "ARM 64-bit Processor" also contains "64". Both tests are
  // case-sensitive, and "32-bit" or "" pass through unchanged.
  if (arch.find("ARM") != std::string_view::npos) return "arm64";
  if (arch.find("64") != std::string_view::npos) return "x86_64";
  return std::string(arch);
}

std::string ParseShell(std::string_view text) {
  std::string path(TrimSpace(text));
  if (path.empty()) return path;
  // Backslashes become slashes so Windows paths share the base-name logic. Trailing slashes are
  // dropped, so "/usr/local/bin/" gives "bin"; a lone "/" is kept.
  std::ranges::replace(path, '\\', '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // With no slash, rfind's npos plus one wraps to 0 and the whole string is the name.
  std::string name = path == "/" ? path : path.substr(path.rfind('/') + 1);
  // Only a lowercase ".exe" is removed: ".exe" gives "", "fish.EXE" is unchanged.
  if (name.size() >= 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

SysInfo Scan(const ProbeRunner& run, const std::function<std::string()>& probe_sftp) {
  auto first = run(kUnameProbe);
  // Any failure of the POSIX probe, whatever its cause, sends the scan down the Windows path.
  if (!first) return ScanWindows(run);
  SysInfo info;
  auto sections = SplitSections(*first, "---");
  UnameFacts uname = ParseUname(sections[0]);
  info.os_family = uname.family;
  info.kernel = uname.kernel;
  info.arch = uname.arch;
  info.hostname = std::string(TrimSpace(sections[1]));
  if (uname.family == "linux") {
    auto release = run(kOsReleaseProbe);
    std::string pretty = release ? ParseOsRelease(*release).pretty_name : std::string();
    info.os = pretty.empty() ? "Linux" : pretty;
    info.shell = ProbedShell(run, sections[2]);
  } else if (uname.family == "macos") {
    info.os = "macOS";
    if (auto out = run(kSwVersProbe)) {
      SwVers vers = ParseSwVers(*out);
      if (!vers.product_name.empty()) {
        info.os = vers.product_version.empty() ? vers.product_name : vers.product_name + " " + vers.product_version;
      }
    }
    info.shell = ProbedShell(run, sections[2]);
  } else {
    // For an unrecognised family, the OS is the whole trimmed uname line, e.g. "FreeBSD
    // 14.0-RELEASE amd64". The shell comes only from $SHELL, with no passwd fallback.
    info.os = std::string(TrimSpace(FirstLine(*first)));
    info.shell = ParseShell(TrimSpace(sections[2]));
  }
  // The output is stored trimmed and unvalidated; a failed run leaves the field empty.
  if (auto out = run(kTmuxProbe)) info.tmux_installed = std::string(TrimSpace(*out));
  if (uname.family == "linux" || uname.family == "macos") {
    if (auto out = run(kMachineIdProbe)) {
      std::string_view id = TrimSpace(*out);
      // Kept only when at most 64 bytes with no space, tab or newline; otherwise machine_id stays
      // empty.
      if (id.size() <= kMaxMachineId && id.find_first_of(" \t\n") == std::string_view::npos) info.machine_id = id;
    }
  }
  // Reached only on the POSIX path, so a Windows scan never has an SFTP answer. An empty callback
  // is skipped.
  if (probe_sftp) info.sftp_supported = probe_sftp();
  return info;
}

bool ApplyScanToHost(core::Host& host, const SysInfo& found) {
  // Old values are captured before merging so the return can compare them.
  const std::string old_tmux = host.cached_tmux;
  const std::string old_sftp = host.cached_sftp;
  const std::string old_family = host.cached_os_family;
  // A blank scanned family never counts as a change.
  const bool family_changed = !TrimSpace(found.os_family).empty() && found.os_family != host.cached_os_family;
  auto merge = [&](std::string& cached, const std::string& value) {
    // Whitespace-only findings count as not found. A real finding is stored untrimmed.
    if (!TrimSpace(value).empty()) {
      cached = value;
    } else if (family_changed) {
      cached.clear();
    }
  };
  merge(host.cached_hostname, found.hostname);
  merge(host.cached_os, found.os);
  merge(host.cached_shell, found.shell);
  merge(host.cached_arch, found.arch);
  merge(host.cached_kernel, found.kernel);
  merge(host.cached_tmux, found.tmux_installed);
  merge(host.cached_sftp, found.sftp_supported);
  merge(host.cached_machine_id, found.machine_id);
  if (!TrimSpace(found.os_family).empty()) host.cached_os_family = found.os_family;
  // Only tmux, SFTP and family decide the result; a new OS name or hostname alone returns false.
  return host.cached_tmux != old_tmux || host.cached_sftp != old_sftp || host.cached_os_family != old_family;
}

std::optional<std::string> CapabilityChangeLine(std::string_view host_name, std::string_view capability,
                                                std::string_view old_value, std::string_view new_value) {
  // Equal values, both empty included, need no line.
  if (old_value == new_value) return std::nullopt;
  if (!new_value.empty()) {
    if (old_value == "yes" && new_value == "no") {
      return fmt::format("[scan] {}: {} went yes -> NO — features depending on it are now disabled", host_name,
                         capability);
    }
    return fmt::format("[scan] {}: {} {} -> {}", host_name, capability, core::Quote(old_value), core::Quote(new_value));
  }
  // An empty new value reports the old value as kept, in quotes.
  return fmt::format("[scan] {}: {} could not be probed — keeping the previous {}", host_name, capability,
                     core::Quote(old_value));
}

}  // namespace korvane::remote
