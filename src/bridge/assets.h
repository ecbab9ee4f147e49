// The page's files, embedded in the program as one pack, and the handler
// that serves them to every window (over HTTP in browser mode, through the
// window's URI scheme on the desktop).
//
// Pack format: "KVPACK1\n", a little-endian uint32 N, N bytes of JSON index
// (path, type, etag, offset, size, gzipOffset, gzipSize; offsets count from
// the first byte after the index), then the data. The pack is read-only
// after Parse; the handler is thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvane::bridge {

struct AssetFile {
  std::string type;
  std::string etag;
  std::string_view body;  // points into the pack
  std::string_view gzip;  // empty when no compressed copy is stored
};

class AssetPack {
 public:
  // Reads the index of `bytes`, which must outlive the pack. A malformed
  // pack (bad magic, index out of bounds, entries out of bounds) fails.
  static core::Result<AssetPack> Parse(std::string_view bytes);

  const AssetFile* Find(std::string_view path) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string, AssetFile, std::less<>> files_;
};

struct AssetRequest {
  std::string method = "GET";
  std::string target;  // path with optional query: "/?win=settings"
  bool accepts_gzip = false;
  std::string if_none_match;
};

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;  // points into the pack (empty for errors)
  std::string owned_body;  // used when the body is generated
};

// Answers a request for a page file. "/" is the start document; a path under
// "/sftp-resource/" is the remote-file route, which answers 404 until remote
// files can be served. Only GET and HEAD are served.
AssetResponse ServeAsset(const AssetPack& pack, const AssetRequest& request);

// The Content-Security-Policy of the page. `bridge_origin` is the WebSocket
// origin the page may connect to ("ws://127.1.2.3:4567").
std::string ContentSecurityPolicy(std::string_view bridge_origin);

}  // namespace korvane::bridge
