// Shell integration: a small script (the snippet) that makes a remote bash
// or zsh mark its prompts, commands and outputs with OSC 133 semantic zones
// and report its directory with OSC 7, and the remote commands that report,
// install and remove it.
//
// On the host: the snippet lives in "$HOME/.config/korvane/
// shell-integration.sh" (mode 600); the login shell's rc file (~/.bashrc, or
// ${ZDOTDIR:-$HOME}/.zshrc) sources it from a three-line fence; the rc file
// as it was before the first change is kept once as "<rc>.korvane-backup".
//
// Each command is one "/bin/sh -c '…'" line, so it runs the same whatever
// the login shell is (a fish or csh user gets a "not supported" answer
// instead of a syntax error). Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::remote {

inline constexpr std::string_view kFenceBegin = "# >>> korvane shell integration >>>";
inline constexpr std::string_view kFenceEnd = "# <<< korvane shell integration <<<";
// The fence's middle line: sources the snippet file when it exists.
inline constexpr std::string_view kFenceSource =
    R"([ -f "$HOME/.config/korvane/shell-integration.sh" ] && . "$HOME/.config/korvane/shell-integration.sh")";
inline constexpr std::string_view kBackupSuffix = ".korvane-backup";
inline constexpr std::string_view kSnippetDelimiter = "KORVANE_SNIPPET_EOF";

// What the host reported about its login shell and the integration.
struct IntegrationStatus {
  std::string shell;       // the login shell's base name as the host reports it
  std::string rc_path;     // the rc file that would be edited; "" when unsupported
  bool installed = false;  // the fence is in the rc file (the snippet file may be gone)
  bool supported = false;  // installing is possible here
  std::string reason;      // why not, for the user; "" when supported
  friend bool operator==(const IntegrationStatus&, const IntegrationStatus&) = default;
};

// The snippet for "bash" or "zsh"; any other shell fails with "no snippet
// for shell "…"".
core::Result<std::string> SnippetFor(std::string_view shell);

// Prints "shell=…", "rc=…" and "installed=1" or "installed=0"; parse with
// ParseStatus.
std::string StatusCommand();

// Installs the snippet of `shell` (which the caller learned from the status,
// so that bash syntax never lands in a .zshrc): writes the snippet file,
// backs up the rc file once, and appends the fence unless it is there (after
// a line feed only when the file does not end with one, so that removing
// gives the file back byte for byte). Exits 2 with "unsupported shell: …"
// on standard error when the host's shell has no rc file. Fails like
// SnippetFor for another shell.
core::Result<std::string> InstallCommand(std::string_view shell);

// InstallCommand with the given snippet text; fails when a line of it,
// without trailing blanks and tabs, is the here-document delimiter
// kSnippetDelimiter ("snippet contains the heredoc delimiter "…"").
core::Result<std::string> InstallCommandFor(std::string_view snippet);

// Drops every complete fence (a line exactly kFenceBegin through a line
// exactly kFenceEnd) from the rc file and leaves every other byte as it was
// (the file's mode, and a symbolic link as a link to the changed file). A
// missing rc file is success. An opening line without a closing one
// changes nothing and exits 3, since dropping to the end of the file would
// lose the user's lines. The unsupported shell as for InstallCommand. The
// snippet file and the backup stay.
std::string RemoveCommand();

// The status from StatusCommand's output: for each line (trimmed, cut at
// the first "=") the keys "shell", "rc" and "installed" (true only for
// "1"); supported for "bash" and "zsh", otherwise a reason naming the
// shell, or saying that none was reported.
IntegrationStatus ParseStatus(std::string_view output);

// The status when the status command itself failed: not supported, with the
// reason "the host could not be asked: …" and the last non-empty line of
// `output`, or `error_text` when there is none.
IntegrationStatus UnaskedStatus(std::string_view output, std::string_view error_text);

// The last line of `output` that is not empty once trimmed, trimmed; "" if
// none (the message of a failed install or remove).
std::string LastNonEmptyLine(std::string_view output);

}  // namespace korvane::remote
