#include "sftp/names.h"

#include <cstdint>

namespace korvane::sftp {
namespace {

constexpr uint32_t kEscapeBase = 0x10FF00;

void AppendEscape(std::string& out, unsigned char byte) {
  uint32_t cp = kEscapeBase + byte;  // byte >= 0x80: U+10FF80..U+10FFFF
  out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// Length of the valid UTF-8 character at the front of `s` and its code
// point, or 0 when the bytes there are not one.
std::size_t Utf8Char(std::string_view s, uint32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  std::size_t n;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string EncodeName(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    uint32_t cp = 0;
    std::size_t n = Utf8Char(bytes, cp);
    if (n > 0 && !(cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF)) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else if (n > 0) {
      // A real escape character: escape each of its bytes.
      for (std::size_t i = 0; i < n; ++i) AppendEscape(out, static_cast<unsigned char>(bytes[i]));
      bytes.remove_prefix(n);
    } else {
      AppendEscape(out, static_cast<unsigned char>(bytes[0]));
      bytes.remove_prefix(1);
    }
  }
  return out;
}

std::string DecodeName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t cp = 0;
    std::size_t n = Utf8Char(text, cp);
    if (n == 4 && cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
      out.push_back(static_cast<char>(cp - kEscapeBase));
      text.remove_prefix(4);
    } else {
      // Valid characters, and (from a careless caller) invalid bytes, pass as they are.
      std::size_t take = n == 0 ? 1 : n;
      out.append(text.substr(0, take));
      text.remove_prefix(take);
    }
  }
  return out;
}

}  // namespace korvane::sftp
