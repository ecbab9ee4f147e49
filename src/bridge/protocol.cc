#include "bridge/protocol.h"

#include <algorithm>

namespace korvane::bridge {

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
