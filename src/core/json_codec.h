// The one JSON codec of the program's records and messages.
//
// Records are written with nlohmann::ordered_json so that keys come out in
// their declared order; "left out when empty" is explicit at each key
// (PutIfNotEmpty). Dumping never throws on invalid UTF-8 (it is replaced with
// U+FFFD), and parsing replaces invalid UTF-8 in the input first, so that a
// stray byte in a remote file name never fails a call.
//
// Decoding follows the rules of the stored files: unknown keys are ignored,
// missing keys and null take the zero value, and a value of the wrong type is
// an error (the decoders throw DecodeError internally; DecodeJson turns it
// into a Result at the boundary).
//
// Headers include only this file (it pulls json_fwd.hpp); sources that encode
// or decode include core/json_codec_inl.h for the templates and the full
// nlohmann header.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvane::core {

using Json = nlohmann::ordered_json;

// Serialises with `indent` spaces (-1: compact), invalid UTF-8 replaced.
std::string DumpJson(const Json& value, int indent = 2);

// The deepest nesting of arrays and objects ParseJson accepts. What the
// program reads (bridge messages, its own files) stays far above it.
inline constexpr int kMaxJsonDepth = 256;
// The most values (numbers, strings, arrays, … at any depth) it accepts.
inline constexpr std::size_t kMaxJsonValues = 2'000'000;

// Parses text; fails with kind kParse and the parser's message, or when
// arrays and objects nest deeper than kMaxJsonDepth or it holds more than
// kMaxJsonValues values.
Result<Json> ParseJson(std::string_view text);

// Returns JSON `text` with every lone surrogate escape in its strings
// ("\ud800" without its pair) replaced by "\ufffd".
std::string ReplaceLoneSurrogates(std::string text);

// Returns `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// Thrown by the Decode functions for a value of the wrong type.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Field decoders: `value` may be null (zero value). Records add their own
// Decode overloads next to their definition.
void Decode(const Json& value, std::string& out);
void Decode(const Json& value, bool& out);
void Decode(const Json& value, int& out);
void Decode(const Json& value, int64_t& out);
void Decode(const Json& value, double& out);

template <typename T>
void Decode(const Json& value, std::optional<T>& out);
template <typename T>
void Decode(const Json& value, std::vector<T>& out);

// Reads `key` of `object` into `out`; a missing key leaves the zero value.
// `object` must be an object (or null).
template <typename T>
void ReadField(const Json& object, std::string_view key, T& out);

// Decodes a whole text into a record, catching decoder and parser errors.
template <typename T>
Result<T> DecodeJson(std::string_view text);

// Writers.
void Put(Json& object, std::string_view key, Json value);
bool IsEmptyValue(const std::string& v);
bool IsEmptyValue(bool v);
bool IsEmptyValue(int v);
bool IsEmptyValue(int64_t v);
bool IsEmptyValue(double v);
template <typename T>
bool IsEmptyValue(const std::optional<T>& v) {
  return !v.has_value();
}
template <typename T>
bool IsEmptyValue(const std::vector<T>& v) {
  return v.empty();
}
// A list that may be absent is left out when absent or empty alike.
template <typename T>
bool IsEmptyValue(const std::optional<std::vector<T>>& v) {
  return !v || v->empty();
}

}  // namespace korvane::core
