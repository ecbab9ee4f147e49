#include "bridge/protocol.h"

#include <nlohmann/json.hpp>
#include <type_traits>

#include <algorithm>

namespace korvane::bridge {

namespace {

// Finds the top-level "id" with the parser's event interface, which keeps
// no tree and no recursion, and stops as soon as the id is known.
class IdFinder : public nlohmann::json_sax<core::Json> {
 public:
  std::optional<core::Json> id;

  bool null() override { return Scalar(nullptr); }
  bool boolean(bool) override { return Scalar(nullptr); }
  bool number_integer(number_integer_t v) override { return Scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return Scalar(v); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(nullptr); }
  bool string(string_t& v) override { return Scalar(v); }
  bool binary(binary_t&) override { return Scalar(nullptr); }
  bool start_object(std::size_t) override { return Open(); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) want_ = k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  template <typename T>
  bool Scalar(T value) {
    if (depth_ != 1 || !want_) return true;
    if constexpr (!std::is_same_v<T, std::nullptr_t>) id = core::Json(std::move(value));
    return false;  // the id's value was the one wanted: done either way
  }
  bool Open() {
    if (depth_ == 1 && want_) return false;  // an id that is not a number or a string
    if (depth_ == 0 && top_seen_) return false;
    top_seen_ = true;
    ++depth_;  // however deep: the event parser keeps its own stack
    return true;
  }
  bool Close() {
    --depth_;
    return depth_ > 0;
  }

  int depth_ = 0;
  bool want_ = false;
  bool top_seen_ = false;
};

}  // namespace

std::optional<core::Json> ReadableCallId(std::string_view text) {
  IdFinder finder;
  core::Json::sax_parse(text, &finder, nlohmann::json::input_format_t::json, /*strict=*/false);
  return finder.id;
}

std::string EncodeStreamFrame(std::string_view kind, std::string_view id, std::string_view bytes) {
  kind = kind.substr(0, 255);
  id = id.substr(0, 255);
  std::string frame;
  frame.reserve(3 + kind.size() + id.size() + bytes.size());
  frame.push_back(static_cast<char>(kStreamFrame));
  frame.push_back(static_cast<char>(kind.size()));
  frame.append(kind);
  frame.push_back(static_cast<char>(id.size()));
  frame.append(id);
  frame.append(bytes);
  return frame;
}

std::optional<StreamFrame> DecodeStreamFrame(std::string_view frame) {
  if (frame.size() < 2 || static_cast<uint8_t>(frame[0]) != kStreamFrame) return std::nullopt;
  std::size_t kind_len = static_cast<uint8_t>(frame[1]);
  if (kind_len == 0 || frame.size() < 2 + kind_len + 1) return std::nullopt;
  std::size_t id_at = 2 + kind_len;
  std::size_t id_len = static_cast<uint8_t>(frame[id_at]);
  if (id_len == 0 || frame.size() < id_at + 1 + id_len) return std::nullopt;
  return StreamFrame{frame.substr(2, kind_len), frame.substr(id_at + 1, id_len), frame.substr(id_at + 1 + id_len)};
}

}  // namespace korvane::bridge
