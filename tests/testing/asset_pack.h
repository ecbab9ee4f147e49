// Builds an asset pack in the program's format for tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvane::testing {

// One file of a pack: its path, content type and raw body, plus an optional precompressed copy.
// The etag defaults to a short quoted string.
struct PackEntry {
  std::string path;
  std::string type;
  std::string body;
  std::string gzip;  // empty: no compressed copy
  std::string etag = "\"e\"";
};

inline std::string BuildPack(const std::vector<PackEntry>& entries) {
  nlohmann::json index = nlohmann::json::array();
  std::string data;
  for (const PackEntry& e : entries) {
    // Offsets are byte positions in the data section that follows the index. gzipOffset and
    // gzipSize stay 0 when there is no compressed copy.
    nlohmann::json item = {{"path", e.path}, {"type", e.type}, {"etag", e.etag},
                           {"offset", data.size()}, {"size", e.body.size()}, {"gzipOffset", 0}, {"gzipSize", 0}};
    data += e.body;
    if (!e.gzip.empty()) {
      // The compressed copy sits right after its own body. For example, a 10-byte first body puts
      // its gzip copy at offset 10.
      item["gzipOffset"] = data.size();
      item["gzipSize"] = e.gzip.size();
      data += e.gzip;
    }
    index.push_back(item);
  }
  std::string text = index.dump();
  std::string out = "KVPACK1\n";
  uint32_t n = static_cast<uint32_t>(text.size());
  // The JSON index length is written as 4 bytes, little-endian, after the magic line. An index of
  // 300 bytes gives 0x2c 0x01 0x00 0x00, and the index text and then the data follow.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out + text + data;
}

}  // namespace korvane::testing
