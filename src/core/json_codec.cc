#include "core/json_codec_inl.h"

#include <cmath>
#include <limits>

namespace korvane::core {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t ValidSequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

std::string ParserMessage(const std::exception& e) {
  // "[json.exception.parse_error.101] parse error at …" → "parse error at …"
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

[[noreturn]] void WrongType(const Json& value, const char* want) {
  throw DecodeError(std::string("cannot decode ") + value.type_name() + " into " + want);
}

}  // namespace

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = ValidSequenceLength(text, i);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string DumpJson(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

namespace {

// What makes `text` too costly to build as a value: arrays and objects
// nested deeper than kMaxJsonDepth, or more than kMaxJsonValues values
// (counted by their separators and brackets outside strings). It does not
// check the text otherwise: the parser does that after.
std::optional<std::string> CostProblem(std::string_view text) {
  int depth = 0;
  std::size_t values = 1;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        [[fallthrough]];
      case ',':
        if (++values > kMaxJsonValues) return "JSON with more than " + std::to_string(kMaxJsonValues) + " values";
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\\uXXXX" escape whose "u" is at text[i], or -1.
int EscapedUnit(std::string_view text, std::size_t i) {
  if (i + 4 >= text.size()) return -1;
  int unit = 0;
  for (std::size_t k = 1; k <= 4; ++k) {
    int v = HexValue(text[i + k]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

bool IsHigh(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string ReplaceLoneSurrogates(std::string text) {
  // Browsers' JSON.stringify writes a lone surrogate of a string as its
  // escape; the parser refuses those. A replacement character takes its place.
  if (text.find("\\u") == std::string::npos) return text;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\' && i + 1 < text.size()) {
      ++i;
      if (text[i] != 'u') continue;
      int unit = EscapedUnit(text, i);
      if (unit < 0) continue;
      bool paired = false;
      if (IsHigh(unit) && i + 6 < text.size() && text[i + 5] == '\\' && text[i + 6] == 'u') {
        paired = IsLow(EscapedUnit(text, i + 6));
      }
      if (paired) {
        i += 10;  // the pair's second escape too
      } else if (IsHigh(unit) || IsLow(unit)) {
        text.replace(i + 1, 4, "fffd");
        i += 4;
      } else {
        i += 4;
      }
    }
  }
  return text;
}

Result<Json> ParseJson(std::string_view text) {
  // Copies, comparisons and output of a value recurse once per level, so a
  // few hundred kilobytes of brackets would overflow the stack of whoever
  // touched the value next; and every value costs tens of bytes once built,
  // so 64 MiB of tiny ones would take gigabytes. Refuse both before
  // building anything.
  if (auto problem = CostProblem(text)) return Fail(*problem, ErrorKind::kParse);
  try {
    return Json::parse(ReplaceLoneSurrogates(SanitizeUtf8(text)));
  } catch (const nlohmann::json::exception& e) {
    return Fail(ParserMessage(e), ErrorKind::kParse);
  }
}

void Decode(const Json& value, std::string& out) {
  if (value.is_null()) {
    out.clear();
    return;
  }
  if (!value.is_string()) WrongType(value, "text");
  out = value.get_ref<const std::string&>();
}

void Decode(const Json& value, bool& out) {
  if (value.is_null()) {
    out = false;
    return;
  }
  if (!value.is_boolean()) WrongType(value, "flag");
  out = value.get<bool>();
}

void Decode(const Json& value, int64_t& out) {
  if (value.is_null()) {
    out = 0;
    return;
  }
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return;
  }
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw DecodeError("number out of range");
    }
    out = static_cast<int64_t>(u);
    return;
  }
  WrongType(value, "integer");
}

void Decode(const Json& value, int& out) {
  int64_t wide = 0;
  Decode(value, wide);
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    throw DecodeError("number out of range");
  }
  out = static_cast<int>(wide);
}

void Decode(const Json& value, double& out) {
  if (value.is_null()) {
    out = 0;
    return;
  }
  if (!value.is_number()) WrongType(value, "number");
  out = value.get<double>();
}

void Put(Json& object, std::string_view key, Json value) { object[std::string(key)] = std::move(value); }

bool IsEmptyValue(const std::string& v) { return v.empty(); }
bool IsEmptyValue(bool v) { return !v; }
bool IsEmptyValue(int v) { return v == 0; }
bool IsEmptyValue(int64_t v) { return v == 0; }
bool IsEmptyValue(double v) { return v == 0; }

}  // namespace korvane::core
