/*
 * Converts binary data to and from standard base64 and hex. The encoder packs three bytes into 24
 * bits and emits four 6-bit digits, with a shorter tail and optional '=' padding. The decoder
 * reverses this one quantum at a time through a 256-entry table, stopping at the first
 * non-alphabet character to decide whether the text may legally end there. Both decoders fail with
 * kind kParse, naming only an offset or a single byte.
 */
#include "credentials/encoding.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "core/files.h"

namespace korvane::credentials {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr uint8_t kInvalid = 0xff;

// Every byte outside the 64-character alphabet maps to kInvalid, including '=', line breaks, '-'
// and NUL. The decoder treats any of these as the end of the data.
constexpr std::array<uint8_t, 256> MakeBase64Table() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    table[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kBase64Table = MakeBase64Table();

std::unexpected<core::Error> IllegalBase64(std::size_t offset) {
  return core::Fail(fmt::format("illegal base64 data at input byte {}", offset),
                    core::ErrorKind::kParse);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::unexpected<core::Error> InvalidHexByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  // Printable ASCII is shown quoted; anything else only by its code.
  if (byte >= 0x20 && byte < 0x7f) {
    return core::Fail(fmt::format("invalid byte: U+{:04X} '{}'", byte, c), core::ErrorKind::kParse);
  }
  return core::Fail(fmt::format("invalid byte: U+{:04X}", byte), core::ErrorKind::kParse);
}

}  // namespace

std::string Base64Encode(std::string_view data, Base64Padding padding) {
  std::string out;
  // Four characters per started group of three bytes, which is the padded size; unpadded output is
  // never longer.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8 |
                 static_cast<uint8_t>(data[i + 2]);
    out.push_back(kBase64Alphabet[v >> 18 & 0x3f]);
    out.push_back(kBase64Alphabet[v >> 12 & 0x3f]);
    out.push_back(kBase64Alphabet[v >> 6 & 0x3f]);
    out.push_back(kBase64Alphabet[v & 0x3f]);
  }
  // rest is 0, 1 or 2 leftover bytes. One byte needs two digits (8 bits in 12), two bytes need
  // three (16 in 18). The unused low bits are zero because v starts from zeros.
  std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16;
  if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8;
  out.push_back(kBase64Alphabet[v >> 18 & 0x3f]);
  out.push_back(kBase64Alphabet[v >> 12 & 0x3f]);
  if (rest == 2) out.push_back(kBase64Alphabet[v >> 6 & 0x3f]);
  if (padding == Base64Padding::kWith) out.append(rest == 1 ? "==" : "=");
  return out;
}

core::Result<std::string> Base64Decode(std::string_view text, Base64Padding padding) {
  const bool padded = padding == Base64Padding::kWith;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    // One quantum: up to four data characters for up to three bytes.
    const std::size_t start = i;
    uint32_t acc = 0;
    std::size_t n = 0;
    for (; n < 4 && i < text.size(); ++n, ++i) {
      uint8_t v = kBase64Table[static_cast<uint8_t>(text[i])];
      // A non-alphabet character ends the quantum early, with n below 4 and i pointing at that
      // character.
      if (v == kInvalid) break;
      acc = acc << 6 | v;
    }
    if (n == 4) {
      out.push_back(static_cast<char>(acc >> 16 & 0xff));
      out.push_back(static_cast<char>(acc >> 8 & 0xff));
      out.push_back(static_cast<char>(acc & 0xff));
      continue;
    }

    // The last quantum: the text ends, or padding or a stray character does.
    if (i == text.size()) {
      // Text that ends mid-quantum is legal only unpadded, and one leftover character holds just 6
      // bits, too few for a byte. For example, padded "Zm8" fails at the quantum's start, offset
      // 0.
      if (padded || n == 1) return IllegalBase64(start);
    } else if (!padded || text[i] != '=' || n < 2) {
      return IllegalBase64(i);
    } else {
      std::size_t end = i + 1;
      // Two data characters need "==" and three need "=". The text must end right after the
      // padding, so "Zm8=Zm8=" fails at offset 4.
      if (n == 2) {
        if (end == text.size()) return IllegalBase64(end);
        if (text[end] != '=') return IllegalBase64(end);
        ++end;
      }
      if (end != text.size()) return IllegalBase64(end);
    }
    // Bits below the last whole byte must be zero, or two texts would decode
    // to the same bytes.
    const int spare_bits = n == 2 ? 4 : 2;
    // For example, "Zh" gives acc = 25·64 + 33 = 1633, whose low 4 bits are 1, so it fails at
    // offset 1. "Zg" gives 1632 with low bits 0, and 1632 >> 4 = 102, the byte 'f'.
    if ((acc & ((1u << spare_bits) - 1)) != 0) return IllegalBase64(start + n - 1);
    acc >>= spare_bits;
    if (n == 3) out.push_back(static_cast<char>(acc >> 8 & 0xff));
    out.push_back(static_cast<char>(acc & 0xff));
    // Only a final quantum reaches this point, so decoding ends here.
    break;
  }
  return out;
}

std::string HexEncode(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (char c : data) {
    auto byte = static_cast<uint8_t>(c);
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0f]);
  }
  return out;
}

core::Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // Hex often carries key material: what was decoded before a fault is wiped.
  auto fail = [&out](std::unexpected<core::Error> error) {
    core::Wipe(out);
    return error;
  };
  std::size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    int hi = HexValue(text[i]);
    if (hi < 0) return fail(InvalidHexByte(text[i]));
    int lo = HexValue(text[i + 1]);
    if (lo < 0) return fail(InvalidHexByte(text[i + 1]));
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  // A leftover digit is checked before the length is blamed, so "abz" fails on 'z' while "abc"
  // fails on its odd length.
  if (i < text.size()) {
    if (HexValue(text[i]) < 0) return fail(InvalidHexByte(text[i]));
    return fail(core::Fail("odd length hex string", core::ErrorKind::kParse));
  }
  return out;
}

}  // namespace korvane::credentials
