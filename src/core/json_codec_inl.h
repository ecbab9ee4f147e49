// Template parts of json_codec.h; needs the full nlohmann header.
#pragma once

#include <nlohmann/json.hpp>

#include "core/json_codec.h"

namespace korvane::core {

template <typename T>
void Decode(const Json& value, std::optional<T>& out) {
  // A JSON null leaves the optional disengaged; any other value is decoded into a fresh T and
  // moved in, so a throw from the inner Decode leaves out unchanged.
  if (value.is_null()) {
    out.reset();
    return;
  }
  T inner{};
  Decode(value, inner);
  out = std::move(inner);
}

template <typename T>
void Decode(const Json& value, std::vector<T>& out) {
  // Cleared first, so null gives an empty list, and a throw partway leaves out holding the
  // elements decoded before the bad one.
  out.clear();
  if (value.is_null()) return;
  if (!value.is_array()) throw DecodeError("cannot decode " + std::string(value.type_name()) + " into a list");
  out.reserve(value.size());
  for (const Json& item : value) {
    T element{};
    Decode(item, element);
    out.push_back(std::move(element));
  }
}

template <typename T>
void ReadField(const Json& object, std::string_view key, T& out) {
  if (object.is_null()) return;
  auto it = object.find(key);
  if (it == object.end()) return;
  try {
    Decode(*it, out);
  } catch (const DecodeError& e) {
    // Each level prepends its key, so a failure deep in a workspace reads like "paneTree:
    // children: tabs: kind: ...".
    throw DecodeError(std::string(key) + ": " + e.what());
  }
}

template <typename T>
Result<T> DecodeJson(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed) return std::unexpected(parsed.error());
  T out{};
  // Parse failures pass through as ParseJson reported them; decoding errors and library exceptions
  // both become kParse errors carrying their message.
  try {
    Decode(*parsed, out);
  } catch (const DecodeError& e) {
    return Fail(e.what(), ErrorKind::kParse);
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what(), ErrorKind::kParse);
  }
  return out;
}

}  // namespace korvane::core
