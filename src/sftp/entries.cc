/*
 * Implements the helpers declared in entries.h without any shared state. MimeHintFor classifies a
 * path by its lowered extension from ExtOf and, when no table matches, by its lowered BaseOf.
 * IsText checks a byte sample with a strict UTF-8 decoder, and ResolveLimits layers default,
 * setting and host value through ResolveOne. JoinPath and DirOf both return their results through
 * CleanPath.
 */
#include "sftp/entries.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace korvane::sftp {
namespace {

// The st_mode numbering every Unix sftp-server sends (the SFTP v3 draft
// copies it); fixed here rather than taken from <sys/stat.h>, because it
// describes the remote host, not this one.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kSocket = 0140000;
constexpr uint32_t kSymlink = 0120000;
constexpr uint32_t kRegular = 0100000;
constexpr uint32_t kBlockDevice = 0060000;
constexpr uint32_t kDirectory = 0040000;
constexpr uint32_t kCharDevice = 0020000;
constexpr uint32_t kFifo = 0010000;
constexpr uint32_t kSetUid = 04000;
constexpr uint32_t kSetGid = 02000;
constexpr uint32_t kSticky = 01000;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// Extensions the viewers open as source text. Kept sorted by length only for
// reading; the lookup is linear and the table short.
constexpr std::array kCodeExtensions = {
    ".c",      ".h",      ".r",         ".cc",         ".cs",     ".ex",     ".go",     ".hs",    ".jl",
    ".js",     ".kt",     ".mk",        ".py",         ".rb",     ".rs",     ".sh",     ".tf",    ".ts",
    ".cfg",    ".cjs",    ".clj",       ".cpp",        ".csv",    ".cxx",    ".env",    ".exs",   ".gql",
    ".hpp",    ".ini",    ".jsx",       ".kts",        ".log",    ".lua",    ".mjs",    ".php",   ".ps1",
    ".pyw",    ".rst",    ".sql",       ".tsv",        ".tsx",    ".txt",    ".xml",    ".yml",   ".zig",
    ".zsh",    ".adoc",   ".bash",      ".cljs",       ".conf",   ".dart",   ".diff",   ".fish",  ".java",
    ".json",   ".psm1",   ".text",      ".toml",       ".yaml",   ".jsonc",  ".patch",  ".proto", ".scala",
    ".swift",  ".tfvars", ".graphql",   ".makefile",   ".dockerfile",
};

constexpr std::array kImageExtensions = {".png", ".jpg", ".jpeg", ".gif", ".webp",
                                         ".svg", ".bmp", ".ico",  ".avif", ".tiff"};

// Names without a telling extension that are nevertheless text to edit.
constexpr std::array kCodeNames = {".env",     ".zshrc",     ".bashrc",      "readme",        ".profile",
                                   "license",  "makefile",   "changelog",    ".gitignore",    "dockerfile",
                                   "jenkinsfile", "vagrantfile", ".bash_profile", ".editorconfig", ".gitattributes"};

template <std::size_t N>
bool Contains(const std::array<const char*, N>& table, std::string_view s) {
  return std::any_of(table.begin(), table.end(), [&](const char* e) { return s == e; });
}

// Strict UTF-8 as Go's utf8.Valid reads it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    // The lead byte sets how many continuation bytes follow and narrows the range of the second
    // one. With 0xe0 it must be at least 0xa0, and with 0xf0 at least 0x90, which rejects overlong
    // forms. With 0xed it stops at 0x9f, which rejects surrogates, and with 0xf4 it stops at 0x8f,
    // which keeps code points at or below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
    if (b >= 0xc2 && b <= 0xdf) {
      need = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
      need = 2;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    // A sequence needs need + 1 bytes from i. For "abc\xe2\x82", i is 3, only two bytes remain and
    // need is 2, so the data is rejected.
    if (s.size() - i <= need) return false;
    auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return false;
    for (std::size_t k = 2; k <= need; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if (c < 0x80 || c > 0xbf) return false;
    }
    i += need + 1;
  }
  return true;
}

// A whole decimal integer with an optional sign; nothing else around it.
bool ParseWhole(std::string_view s, int64_t& out) {
  // std::from_chars accepts a leading minus but no plus, so one plus is stripped here. Blanks, a
  // unit suffix or a value outside int64 leave bytes unread or set an error, and the parse fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// `units` × `unit`, capped: the multiplication of a huge setting must not
// wrap into a small or negative limit.
int64_t Scaled(int64_t units, int64_t unit) {
  // Compares before multiplying so the product cannot overflow: with unit 1024 any count above
  // 32768 returns the cap directly, and with unit 1 MiB any count above 32 does.
  if (units > kLimitCap / unit) return kLimitCap;
  return std::min(units * unit, kLimitCap);
}

// Later sources win: the fallback, then a setting of 1 or more, then a host value of 1 or more.
// The fallback is already in bytes and is not scaled; setting "64" with host 1024 and unit 1024
// gives 1048576.
int64_t ResolveOne(std::string_view setting, int host_value, int64_t unit, int64_t fallback) {
  int64_t value = fallback;
  int64_t parsed = 0;
  if (ParseWhole(setting, parsed) && parsed >= 1) value = Scaled(parsed, unit);
  if (host_value >= 1) value = Scaled(host_value, unit);
  return std::min(value, kLimitCap);
}

}  // namespace

std::string ModeText(uint32_t permissions) {
  std::string out;
  const uint32_t type = permissions & kTypeMask;
  // Letters in the fixed order "dalTLDpSugct?"; "a", "l" and "T" have no
  // counterpart in st_mode.
  if (type == kDirectory) out += 'd';
  if (type == kSymlink) out += 'L';
  if (type == kBlockDevice || type == kCharDevice) out += 'D';
  if (type == kFifo) out += 'p';
  if (type == kSocket) out += 'S';
  if (permissions & kSetUid) out += 'u';
  if (permissions & kSetGid) out += 'g';
  // The "D" was added above, so a character device with set-group-ID reads "D", "g", "c": 0022666
  // gives "Dgcrw-rw-rw-".
  if (type == kCharDevice) out += 'c';
  if (permissions & kSticky) out += 't';
  const bool known = type == kRegular || type == kDirectory || type == kSymlink || type == kBlockDevice ||
                     type == kCharDevice || type == kFifo || type == kSocket;
  if (!known) out += '?';
  if (out.empty()) out += '-';
  static constexpr char kRwx[] = "rwxrwxrwx";
  // Bit 0 tests 0400 and bit 8 tests 01; for 0644 the set bits 0400, 0200, 040 and 04 give
  // "rw-r--r--".
  for (int bit = 0; bit < 9; ++bit) out += (permissions & (1u << (8 - bit))) ? kRwx[bit] : '-';
  return out;
}

std::string ExtOf(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a directory, so "dir.d/file" gives "". A trailing slash
  // also puts the last slash after every dot, so "/home/u/.zshrc/" gives "" as well.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return Lowered(name.substr(dot));
}

std::string MimeHintFor(std::string_view path) {
  const std::string ext = ExtOf(path);
  // Extensions are checked first, so "README.md" is markdown. Only when no table matches is the
  // lowered base name looked up, which is how "LICENSE" and "/home/u/.zshrc/" become code.
  if (Contains(kImageExtensions, ext)) return "image";
  if (ext == ".pdf") return "pdf";
  if (ext == ".md" || ext == ".mdx" || ext == ".markdown") return "markdown";
  if (ext == ".html" || ext == ".htm") return "html";
  if (Contains(kCodeExtensions, ext)) return "code";
  if (Contains(kCodeNames, Lowered(BaseOf(path)))) return "code";
  return "binary";
}

bool IsText(std::string_view data) {
  constexpr std::size_t kSample = 512;
  if (data.empty()) return true;
  std::string_view sample = data.substr(0, kSample);
  if (sample.find('\0') != std::string_view::npos) return false;
  if (data.size() > sample.size()) {
    // The sample may end inside a character; a UTF-8 sequence is at most
    // four bytes, so at most three belong to a cut one.
    for (int dropped = 0; dropped < 3 && !ValidUtf8(sample); ++dropped) sample.remove_suffix(1);
  }
  // Trimming cannot repair a bad byte earlier in the sample, so "\xff" followed by 600 letters is
  // still rejected. With 511 letters and a euro sign, the sample ends after 0xe2, and dropping
  // that one byte leaves valid text.
  return ValidUtf8(sample);
}

std::string FormatTime(int64_t unix_seconds) {
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm),
  // valid for every int64 day count this can produce.
  int64_t days = unix_seconds / 86400;
  // C++ division truncates toward zero, so -1 gives days 0 and secs -1. The adjustment turns that
  // into day -1 at 86399 seconds, which prints 1969-12-31T23:59:59Z.
  int64_t secs = unix_seconds % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Days are counted from 0000-03-01, 719468 days before the epoch, so a leap day falls at the end
  // of its computed year. era is floored so that negative counts land in the preceding 146097-day
  // cycle.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, which belong to the next
  // civil year; hence the added year below.
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, secs / 3600, secs / 60 % 60,
                     secs % 60);
}

Limits ResolveLimits(std::string_view text_kb_setting, std::string_view image_mb_setting, int host_text_kb,
                     int host_image_mb) {
  return Limits{
      .text_bytes = ResolveOne(text_kb_setting, host_text_kb, 1024, kDefaultTextLimit),
      .image_bytes = ResolveOne(image_mb_setting, host_image_mb, 1024 * 1024, kDefaultImageLimit),
  };
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  std::size_t dotdot = 0;  // where a ".." may no longer be backed over
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Backs out the last written element and its slash: for "/a/b/../c", "/a/b" becomes "/a"
      // before "c" is added, giving "/a/c".
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  // Only two empty inputs give "". With one empty side, the other side is returned cleaned. A
  // backslash is ordinary here, so "..\\..\\evil" stays a single element.
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

std::string DirOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // Keeps everything through the last slash and lets CleanPath trim it: "/a" keeps "/", and
  // "/a/b/" cleans to "/a/b". Without a slash, the empty view cleans to ".".
  return CleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string BaseOf(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

}  // namespace korvane::sftp
