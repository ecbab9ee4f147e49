#include "remote/shell_integration.h"

#include <fmt/format.h>

#include "core/text.h"

namespace korvane::remote {
namespace {

using core::ShellQuote;
using core::TrimSpace;

// The bash snippet. The prompt markers are written with the prompt's own
// escapes (\e, and \134 for the backslash of ST): a raw backslash in PS1
// would be read as the start of an escape, and "\\" decodes differently
// with promptvars on and off; the octal form does not. Output from PS0 and
// PROMPT_COMMAND is printed, so those use the raw bytes.
constexpr std::string_view kBashSnippet = R"SH(# ── korvane shell integration (OSC 7 CWD + OSC 133 semantic zones) ──
# Can be pasted into ~/.bashrc as it is. Terminals that do not know these
# escape sequences ignore them. Inside tmux every sequence is wrapped in
# tmux's passthrough envelope, which needs tmux 3.3 or later with
# allow-passthrough on.
if [ -n "${BASH_VERSION:-}" ]; then
  if [ -n "${TMUX:-}" ]; then
    __korvane_osc_start=$'\ePtmux;\e\e]'
    __korvane_osc_end=$'\e\e\\\e\\'
    __korvane_ps1_start='\ePtmux;\e\e]'
    __korvane_ps1_end='\e\e\134\e\134'
  else
    __korvane_osc_start=$'\e]'
    __korvane_osc_end=$'\e\\'
    __korvane_ps1_start='\e]'
    __korvane_ps1_end='\e\134'
  fi
  __korvane_pre_exec() {
    printf '%s133;C%s' "$__korvane_osc_start" "$__korvane_osc_end"
  }
  __korvane_pre_prompt() {
    local __korvane_status=$?
    printf '%s133;D;%s%s' "$__korvane_osc_start" "$__korvane_status" "$__korvane_osc_end"
    printf '%s7;file://%s%s%s' "$__korvane_osc_start" "${HOSTNAME:-$(hostname)}" "$PWD" "$__korvane_osc_end"
  }
  case "${PS0:-}" in
    *__korvane_pre_exec*) ;;
    *) PS0="${PS0:-}"'$(__korvane_pre_exec)' ;;
  esac
  case "${PROMPT_COMMAND:-}" in
    *__korvane_pre_prompt*) ;;
    '') PROMPT_COMMAND='__korvane_pre_prompt' ;;
    *) PROMPT_COMMAND="__korvane_pre_prompt; ${PROMPT_COMMAND}" ;;
  esac
  case "${PS1:-}" in
    *'133;A'*) ;;
    *) PS1="\[${__korvane_ps1_start}133;A${__korvane_ps1_end}\]${PS1:-}\[${__korvane_ps1_start}133;B${__korvane_ps1_end}\]" ;;
  esac
fi
)SH";

constexpr std::string_view kZshSnippet = R"SH(# ── korvane shell integration (OSC 7 CWD + OSC 133 semantic zones) ──
# Can be pasted into ~/.zshrc as it is. Terminals that do not know these
# escape sequences ignore them. Inside tmux every sequence is wrapped in
# tmux's passthrough envelope, which needs tmux 3.3 or later with
# allow-passthrough on.
if [ -n "${ZSH_VERSION:-}" ]; then
  autoload -Uz add-zsh-hook
  if [ -n "${TMUX:-}" ]; then
    __korvane_osc_s=$'\ePtmux;\e\e]'
    __korvane_osc_e=$'\e\e\\\e\\'
  else
    __korvane_osc_s=$'\e]'
    __korvane_osc_e=$'\e\\'
  fi
  __korvane_preexec() {
    printf '%s133;C%s' "$__korvane_osc_s" "$__korvane_osc_e"
  }
  __korvane_precmd() {
    local __korvane_status=$?
    printf '%s133;D;%s%s' "$__korvane_osc_s" "$__korvane_status" "$__korvane_osc_e"
    printf '%s7;file://%s%s%s' "$__korvane_osc_s" "${HOST}" "${PWD}" "$__korvane_osc_e"
  }
  add-zsh-hook preexec __korvane_preexec
  add-zsh-hook precmd __korvane_precmd
  case "${PROMPT:-}" in
    *'133;A'*) ;;
    *) PROMPT="%{${__korvane_osc_s}133;A${__korvane_osc_e}%}${PROMPT:-}%{${__korvane_osc_s}133;B${__korvane_osc_e}%}" ;;
  esac
fi
)SH";

// Shared start of the three scripts: the login shell ($SHELL, else the
// passwd entry), by its base name, and the rc file it reads.
constexpr std::string_view kDetect = R"SH(shell="${SHELL:-}"
if [ -z "$shell" ]; then shell=$(getent passwd "$(id -un)" 2>/dev/null | cut -d: -f7); fi
shell="${shell##*/}"
case "$shell" in
  bash) rc="$HOME/.bashrc" ;;
  zsh) rc="${ZDOTDIR:-$HOME}/.zshrc" ;;
  *) rc="" ;;
esac
)SH";

constexpr std::string_view kRefuseUnsupported =
    R"SH(if [ -z "$rc" ]; then echo "unsupported shell: $shell" >&2; exit 2; fi
)SH";

std::string ShCommand(std::string_view script) { return "/bin/sh -c " + ShellQuote(script); }

}  // namespace

core::Result<std::string> SnippetFor(std::string_view shell) {
  if (shell == "bash") return std::string(kBashSnippet);
  if (shell == "zsh") return std::string(kZshSnippet);
  return core::Fail("no snippet for shell " + core::Quote(shell));
}

std::string StatusCommand() {
  std::string script(kDetect);
  script += R"SH(printf 'shell=%s\nrc=%s\n' "$shell" "$rc"
)SH";
  script += fmt::format(
      "if [ -n \"$rc\" ] && grep -qxF {} \"$rc\" 2>/dev/null; then echo installed=1; else echo installed=0; fi\n",
      ShellQuote(kFenceBegin));
  return ShCommand(script);
}

core::Result<std::string> InstallCommand(std::string_view shell) {
  auto snippet = SnippetFor(shell);
  if (!snippet) return core::Fail(snippet.error());
  return InstallCommandFor(*snippet);
}

core::Result<std::string> InstallCommandFor(std::string_view snippet) {
  for (std::string_view rest = snippet; !rest.empty();) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    std::size_t end = line.find_last_not_of(" \t");
    line = end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
    if (line == kSnippetDelimiter) {
      return core::Fail("snippet contains the heredoc delimiter " + core::Quote(kSnippetDelimiter));
    }
  }
  std::string body(snippet);
  if (body.empty() || body.back() != '\n') body += '\n';

  std::string script = "set -e\n";
  script += kDetect;
  script += kRefuseUnsupported;
  script += "mkdir -p \"$HOME/.config/korvane\"\n";
  // A quoted delimiter: nothing in the snippet is expanded.
  script += fmt::format("cat > \"$HOME/.config/korvane/shell-integration.sh\" <<'{}'\n{}{}\n", kSnippetDelimiter, body,
                        kSnippetDelimiter);
  script += "chmod 600 \"$HOME/.config/korvane/shell-integration.sh\"\n";
  // A ZDOTDIR may name a directory that does not exist yet.
  script += "mkdir -p \"$(dirname \"$rc\")\"\n";
  script += "[ -e \"$rc\" ] || : > \"$rc\"\n";
  script += fmt::format("[ -e \"$rc{0}\" ] || cp -p \"$rc\" \"$rc{0}\"\n", kBackupSuffix);
  script += fmt::format("if ! grep -qxF {} \"$rc\"; then\n", ShellQuote(kFenceBegin));
  // The fence starts on a line of its own; a line feed is added only where
  // the file lacks its last one, so that nothing but the fence is added.
  script += "  if [ -s \"$rc\" ] && [ -n \"$(tail -c 1 \"$rc\")\" ]; then printf '\\n' >> \"$rc\"; fi\n";
  script += fmt::format("  printf '%s\\n' {} {} {} >> \"$rc\"\n", ShellQuote(kFenceBegin), ShellQuote(kFenceSource),
                        ShellQuote(kFenceEnd));
  script += "fi\n";
  return ShCommand(script);
}

std::string RemoveCommand() {
  std::string script = "set -e\n";
  script += kDetect;
  script += kRefuseUnsupported;
  script += "[ -f \"$rc\" ] || exit 0\n";
  // awk ends every line it prints with a line feed: remember whether the
  // file's last line had one.
  script += "nonl=0\n";
  script += "if [ -s \"$rc\" ] && [ -n \"$(tail -c 1 \"$rc\")\" ]; then nonl=1; fi\n";
  script += "new=\"$rc.korvane-new\"\n";
  // Copied first so that the new file keeps the rc file's mode.
  script += "cp -p \"$rc\" \"$new\"\n";
  script += fmt::format(
      "if ! awk -v nonl=\"$nonl\" -v fb={} -v fe={} '\n"
      "  inside {{ if ($0 == fe) inside = 0; next }}\n"
      "  $0 == fb {{ inside = 1; next }}\n"
      "  {{ if (have) print last; last = $0; have = 1; lastnr = NR }}\n"
      "  END {{\n"
      "    if (inside) exit 3\n"
      "    if (have) {{ if (nonl == 1 && lastnr == NR) printf \"%s\", last; else print last }}\n"
      "  }}' \"$rc\" > \"$new\"; then\n",
      ShellQuote(kFenceBegin), ShellQuote(kFenceEnd));
  script += "  rm -f \"$new\"\n";
  script += "  echo \"the korvane block in $rc has no closing line; the file was left as it was\" >&2\n";
  script += "  exit 3\n";
  script += "fi\n";
  // A symbolic link (a dotfiles checkout) stays a link: write through it.
  script += "if [ -L \"$rc\" ]; then cat \"$new\" > \"$rc\"; rm -f \"$new\"; else mv -f \"$new\" \"$rc\"; fi\n";
  return ShCommand(script);
}

IntegrationStatus ParseStatus(std::string_view output) {
  IntegrationStatus status;
  while (!output.empty()) {
    std::size_t nl = output.find('\n');
    std::string_view line = TrimSpace(output.substr(0, nl));
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    if (key == "shell") status.shell = value;
    if (key == "rc") status.rc_path = value;
    if (key == "installed") status.installed = value == "1";
  }
  status.supported = status.shell == "bash" || status.shell == "zsh";
  if (status.shell.empty()) {
    status.reason = "the host did not report a login shell";
  } else if (!status.supported) {
    status.reason = fmt::format("{} is not supported — the snippet is bash and zsh only", status.shell);
  }
  return status;
}

IntegrationStatus UnaskedStatus(std::string_view output, std::string_view error_text) {
  std::string why = LastNonEmptyLine(output);
  if (why.empty()) why = error_text;
  IntegrationStatus status;
  status.reason = "the host could not be asked: " + why;
  return status;
}

std::string LastNonEmptyLine(std::string_view output) {
  std::string_view last;
  while (!output.empty()) {
    std::size_t nl = output.find('\n');
    std::string_view line = TrimSpace(output.substr(0, nl));
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (!line.empty()) last = line;
  }
  return std::string(last);
}

}  // namespace korvane::remote
