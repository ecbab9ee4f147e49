// Small text helpers shared by the parsers of files and command output.
// Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::core {

// `s` without white space (blank, tab, CR, LF, VT, FF) at either end.
std::string_view TrimSpace(std::string_view s);

// The fields of `s` split on runs of white space; no empty fields.
std::vector<std::string_view> SplitFields(std::string_view s);

// `s` for a log line: control characters (CR, LF, ESC, …; not tab) written
// as \n, \r or \xNN, so a value cannot start a line of its own or
// drive the terminal that shows the log.
std::string EscapeControls(std::string_view s);

// `s` in double quotes for a message: quotes and backslashes escaped, tab
// as \t, other control characters as for EscapeControls.
std::string Quote(std::string_view s);

// `s` as one POSIX shell word, never more than data: in single quotes, a
// quote inside as '\''.
std::string ShellQuote(std::string_view s);

}  // namespace korvane::core
