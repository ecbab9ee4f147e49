// The rules both servers of remote files follow: the type by extension, how
// a request target becomes the opener's path, and which bytes a Range header
// asks for.
#include "bridge/resource.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace korvane::bridge {
namespace {

// Lowers ASCII letters only, independent of the C locale, so every other byte passes through
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Gives the value of one hex digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decodes one piece of a path ("+" stays "+": this is no query).
// Nothing for a malformed escape or a NUL byte.
std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape needs two characters after '%', so a trailing "%4" or a "%zz" makes the whole
      // piece fail.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // NUL is refused whether written literally or as "%00", so no decoded path can hold it.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// A decimal number; saturates at the largest value (a position that far is
// past the end of any file). Nothing unless it is all digits.
std::optional<uint64_t> ParsePosition(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    // Tests whether n*10+digit would exceed the maximum before computing it.
    // "99999999999999999999" therefore ends at the largest uint64_t instead of wrapping.
    n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
  }
  return n;
}

// One byte range as written: "a-b", "a-" (no last) or "-n" (no first: the
// last n bytes).
struct RangeSpec {
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;
};

// The one range of a Range header; nothing when the header is not a single
// well-formed byte range.
std::optional<RangeSpec> SingleByteRange(std::string_view header) {
  auto eq = header.find('=');
  // The unit name is case-insensitive and may be padded; any unit other than bytes means no range.
  if (eq == std::string_view::npos || !EqualsIgnoreCase(TrimSpace(header.substr(0, eq)), "bytes")) {
    return std::nullopt;
  }
  std::string_view set = TrimSpace(header.substr(eq + 1));
  if (set.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: the whole file
  auto dash = set.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // Spaces inside the range are not trimmed, so "bytes=0 - 9" fails to parse and the whole file is
  // sent.
  std::string_view first = set.substr(0, dash);
  std::string_view last = set.substr(dash + 1);
  RangeSpec spec;
  if (!first.empty() && !(spec.first = ParsePosition(first))) return std::nullopt;
  if (!last.empty() && !(spec.last = ParsePosition(last))) return std::nullopt;
  // A lone "-" names nothing and "9-3" runs backwards; either makes the header ignored.
  if (!spec.first && !spec.last) return std::nullopt;
  if (spec.first && spec.last && *spec.last < *spec.first) return std::nullopt;
  return spec;
}

}  // namespace

std::string ResourceContentType(std::string_view path) {
  // Only a dot inside the last path segment counts. "dir.v1/readme" has no extension, and
  // "a.tar.gz" is looked up as ".gz".
  std::size_t name = path.find_last_of("/\\");
  name = name == std::string_view::npos ? 0 : name + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < name) return "application/octet-stream";
  std::string ext;
  // Lowered so that ".PNG" matches ".png".
  for (char c : path.substr(dot)) ext.push_back(Lower(c));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".css", "text/css"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<std::string> DecodeResourceTarget(std::string_view target) {
  // The query and fragment are cut before decoding, so an escaped "%3F" stays part of the path.
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (!path.starts_with(kResourcePrefix)) return std::nullopt;
  std::string_view rest = path.substr(kResourcePrefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The id and the remote path are decoded separately. An id holding "%2F" decodes to a '/' and is
  // refused, which keeps the first slash of the result as the boundary SplitResourcePath relies
  // on.
  auto id = PercentDecode(rest.substr(0, slash));
  // The remote part keeps its leading slash.
  auto remote = PercentDecode(rest.substr(slash));
  if (!id || id->empty() || id->find('/') != std::string::npos || !remote) return std::nullopt;
  return std::string(kResourcePrefix) + *id + *remote;
}

std::optional<std::pair<std::string, std::string>> SplitResourcePath(std::string_view path) {
  if (!path.starts_with(kResourcePrefix)) return std::nullopt;
  std::string_view rest = path.substr(kResourcePrefix.size());
  auto slash = rest.find('/');
  // Takes a path as DecodeResourceTarget returns it. An empty id is refused, and the remote part,
  // with its leading slash, may be just "/".
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::pair(std::string(rest.substr(0, slash)), std::string(rest.substr(slash)));
}

ResourceHeaders ResourceSafetyHeaders() {
  // Added to every response, file or error. The sandbox policy stops served content from running
  // as an ordinary page, nosniff holds the browser to the stated type, and no-store keeps remote
  // files out of the cache.
  return {{"Content-Security-Policy", "sandbox"}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
}

ResourceHeaders ResourceErrorHeaders(std::size_t body_size) {
  ResourceHeaders headers = {{"Content-Type", "text/plain; charset=utf-8"},
                             {"Content-Length", std::to_string(body_size)}};
  for (auto& h : ResourceSafetyHeaders()) headers.push_back(std::move(h));
  return headers;
}

// The status is changed only for a single well-formed byte range. Several ranges, another unit or
// a malformed header leave it as ResourcePlan sets it, with the whole size as length.
ResourcePlan PlanResource(uint64_t size, std::string_view range, std::string_view content_type) {
  ResourcePlan plan;
  plan.length = size;
  if (auto spec = SingleByteRange(range)) {
    if (!spec->first) {
      // The last n bytes; all of them when the file is shorter. An empty
      // file has no range to send, so it is sent whole (nothing).
      uint64_t n = *spec->last;
      // "bytes=-0" asks for nothing and is unsatisfiable. For size 1000, "bytes=-300" gives offset
      // 700 and length 300, and "bytes=-5000" gives all 1000 bytes as a 206.
      if (n == 0) {
        plan.status = 416;
      } else if (size > 0) {
        plan.status = 206;
        plan.length = std::min(n, size);
        plan.offset = size - plan.length;
      }
    } else if (*spec->first >= size) {
      plan.status = 416;
    } else {
      plan.status = 206;
      plan.offset = *spec->first;
      // An open or overlong end is clamped to the last byte. For size 1000, "bytes=990-2000" gives
      // offset 990, length 10 and Content-Range "bytes 990-999/1000".
      uint64_t last = spec->last ? std::min(*spec->last, size - 1) : size - 1;
      plan.length = last - plan.offset + 1;
    }
  }
  if (plan.status == 416) {
    plan.offset = 0;
    plan.length = 0;
  } else {
    plan.headers.emplace_back("Content-Type", std::string(content_type));
  }
  plan.headers.emplace_back("Content-Length", std::to_string(plan.length));
  plan.headers.emplace_back("Accept-Ranges", "bytes");
  if (plan.status == 206) {
    plan.headers.emplace_back("Content-Range", "bytes " + std::to_string(plan.offset) + "-" +
                                                   std::to_string(plan.offset + plan.length - 1) + "/" +
                                                   std::to_string(size));
  } else if (plan.status == 416) {
    plan.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
  }
  for (auto& h : ResourceSafetyHeaders()) plan.headers.push_back(std::move(h));
  return plan;
}

bool WantsDownload(std::string_view raw_target) {
  // Only an exact "download=1" parameter counts; "download=true" or an escaped form does not.
  auto q = raw_target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = raw_target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    std::string_view part = query.substr(0, query.find('&'));
    if (part == "download=1") return true;
    // No '&' was left, so this was the last parameter.
    if (part.size() == query.size()) break;
    query.remove_prefix(part.size() + 1);
  }
  return false;
}

std::string AttachmentDisposition(std::string_view path) {
  // The name is the last segment after '/'. A path ending in '/', or naming "." or "..", falls
  // back to "download".
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  // RFC 6266/5987: an ASCII fallback and the exact name, percent-encoded.
  std::string ascii, encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    // Each byte is judged alone, so a two-byte UTF-8 letter becomes "__" in the fallback and two
    // %XX escapes in filename*. For example, "a b.txt" gives "a_b.txt" and "a%20b.txt".
    bool plain = std::isalnum(c) || c == '.' || c == '-' || c == '_';
    ascii.push_back(plain ? static_cast<char>(c) : '_');
    if (plain) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  // The quoted fallback cannot contain a quote or backslash, because both are replaced by '_'.
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace korvane::bridge
