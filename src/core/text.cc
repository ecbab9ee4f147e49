/*
 * Trims and splits text on the six ASCII white-space characters, and rewrites text for logs,
 * messages and shell commands. Quote is built on EscapeControls: it escapes its own special
 * characters and passes each run between them through EscapeControls.
 */
#include "core/text.h"

namespace korvane::core {
namespace {
constexpr std::string_view kSpace = " \t\r\n\v\f";
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = s.find_first_not_of(kSpace);
  // Empty or all-white input gives the empty view. The result points into the caller's storage and
  // is valid only while that storage is.
  if (start == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(kSpace);
  return s.substr(start, end - start + 1);
}

std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  for (;;) {
    std::size_t start = s.find_first_not_of(kSpace, pos);
    if (start == std::string_view::npos) break;
    std::size_t end = s.find_first_of(kSpace, start);
    if (end == std::string_view::npos) end = s.size();
    fields.push_back(s.substr(start, end - start));
    // Each search resumes at the end of the last field, which is white space or s.size(). For
    // example, "  a  bc " gives "a" and "bc".
    pos = end;
  }
  return fields;
}

std::string EscapeControls(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass through unchanged, so UTF-8 stays intact. Only C0 controls and DEL
    // are rewritten.
    if (byte >= 0x20 && byte != 0x7f) {
      out.push_back(c);
    } else if (c == '\t') {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  std::size_t from = 0;
  // i runs one past the end, so the run after the last special character is flushed too. For
  // example, a"b flushes "a", adds \", then flushes "b".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '"' && s[i] != '\\' && s[i] != '\t') continue;
    out += EscapeControls(s.substr(from, i - from));
    if (i < s.size()) out += s[i] == '\t' ? std::string("\\t") : std::string("\\") + s[i];
    from = i + 1;
  }
  return out + "\"";
}

std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace korvane::core
