// Text encodings of binary data: standard base64 (RFC 4648, with or without
// '=' padding) and lowercase hex.
//
// Decoding is strict: characters outside the alphabet, line breaks, missing
// or extra padding and non-zero trailing bits are all rejected, so every
// accepted text has exactly one encoding. All functions are pure and
// thread-safe. Error texts name a byte position, never the input itself.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::credentials {

enum class Base64Padding { kWith, kWithout };

// Returns the standard base64 text of `data`.
std::string Base64Encode(std::string_view data, Base64Padding padding = Base64Padding::kWith);

// Returns the bytes of a standard base64 text; a malformed text fails with
// kind kParse ("illegal base64 data at input byte N").
core::Result<std::string> Base64Decode(std::string_view text,
                                       Base64Padding padding = Base64Padding::kWith);

// Returns `data` as lowercase hex digits, two per byte.
std::string HexEncode(std::string_view data);

// Returns the bytes of a hex text (either case); an odd length or a non-hex
// character fails with kind kParse.
core::Result<std::string> HexDecode(std::string_view text);

}  // namespace korvane::credentials
