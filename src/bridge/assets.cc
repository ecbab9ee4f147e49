/*
 * Turns an embedded asset pack into a path-keyed table of views into the pack bytes, and answers
 * page requests from that table. Parse checks the magic, reads the little-endian index length,
 * decodes the JSON index and bounds-checks each entry's plain and compressed slices before storing
 * it. ServeAsset strips the query, maps "/" to the start document, refuses other methods and the
 * remote-file route, then picks headers, a 304 or the body. The pack bytes must outlive the
 * AssetPack, because every AssetFile body and gzip view points into them.
 */
#include "bridge/assets.h"

#include <cstring>

#include "core/json_codec_inl.h"

namespace korvane::bridge {
namespace {

constexpr std::string_view kMagic = "KVPACK1\n";

std::string_view PathOf(std::string_view target) {
  // A fragment or query ends the path, so "/?win=settings" and "/#x" both look up "/".
  auto q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

// Error responses carry their text in owned_body and leave the body view empty.
AssetResponse Plain(int status, std::string text) {
  AssetResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.owned_body = std::move(text);
  return r;
}

}  // namespace

core::Result<AssetPack> AssetPack::Parse(std::string_view bytes) {
  // The check needs the magic plus four length bytes; anything shorter, such as the bare magic,
  // fails before any byte is read.
  if (bytes.size() < kMagic.size() + 4 || bytes.substr(0, kMagic.size()) != kMagic) {
    return core::Fail("asset pack: bad header", core::ErrorKind::kParse);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + kMagic.size();
  uint32_t index_len = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  std::size_t index_start = kMagic.size() + 4;
  // Written as a subtraction from the remaining size so a length near the uint32 limit cannot
  // overflow the sum; the size check above keeps that subtraction from wrapping.
  if (index_len > bytes.size() - index_start) return core::Fail("asset pack: index out of bounds", core::ErrorKind::kParse);
  // Entry offsets count from here, the first byte after the index.
  std::string_view data = bytes.substr(index_start + index_len);
  auto index = core::ParseJson(bytes.substr(index_start, index_len));
  if (!index) return core::Fail(index.error().Wrap("asset pack"));
  if (!index->is_array()) return core::Fail("asset pack: index is not a list", core::ErrorKind::kParse);

  AssetPack pack;
  // A missing key leaves offset and size at 0, which gives an empty view; that is how an entry
  // without a compressed copy gets an empty gzip.
  auto slice = [&](const core::Json& e, const char* off_key, const char* size_key) -> std::optional<std::string_view> {
    int64_t off = 0, size = 0;
    core::ReadField(e, off_key, off);
    core::ReadField(e, size_key, size);
    // Compares offset first, then size against what is left, so neither test adds two values. With
    // 10 data bytes, offset 8 and size 3 fail because 3 is more than 10 - 8.
    if (off < 0 || size < 0 || static_cast<uint64_t>(off) > data.size() ||
        static_cast<uint64_t>(size) > data.size() - static_cast<uint64_t>(off)) {
      return std::nullopt;
    }
    return data.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(size));
  };
  try {
    for (const core::Json& e : *index) {
      std::string path;
      AssetFile file;
      core::ReadField(e, "path", path);
      core::ReadField(e, "type", file.type);
      core::ReadField(e, "etag", file.etag);
      auto body = slice(e, "offset", "size");
      auto gzip = slice(e, "gzipOffset", "gzipSize");
      // Paths must start with '/' because requests are looked up by their literal path; a later
      // entry with the same path replaces an earlier one.
      if (path.empty() || path[0] != '/' || !body || !gzip) {
        return core::Fail("asset pack: bad entry " + path, core::ErrorKind::kParse);
      }
      file.body = *body;
      file.gzip = *gzip;
      pack.files_[path] = file;
    }
  } catch (const core::DecodeError& e) {
    return core::Fail(std::string("asset pack: ") + e.what(), core::ErrorKind::kParse);
  }
  return pack;
}

// The transparent comparator lets a string_view find a std::string key without building a copy.
const AssetFile* AssetPack::Find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

AssetResponse ServeAsset(const AssetPack& pack, const AssetRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    AssetResponse r = Plain(405, "method not allowed");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  std::string_view path = PathOf(request.target);
  constexpr std::string_view kRemoteFiles = "/sftp-resource/";
  // "/sftp-resource/" is 15 characters, so the bare prefix also passes the length test and gets
  // 404.
  if (path.size() > 14 && path.starts_with(kRemoteFiles)) return Plain(404, "not found");
  if (path == "/") path = "/index.html";
  const AssetFile* file = pack.Find(path);
  // Lookup is by exact key with no path normalization, so "/../index.html" is simply not found.
  if (file == nullptr) return Plain(404, "not found");

  AssetResponse r;
  r.headers.emplace_back("Content-Type", file->type);
  r.headers.emplace_back("ETag", file->etag);
  // Hashed build files never change under their name; the start document
  // must be revalidated so a new build is picked up.
  r.headers.emplace_back("Cache-Control", path.starts_with("/assets/") ? "public, max-age=31536000, immutable"
                                                                       : "no-cache");
  // Vary goes on every response for a file that has a compressed copy, including 304s and plain
  // bodies, since the body depends on the request's encoding.
  if (!file->gzip.empty()) r.headers.emplace_back("Vary", "Accept-Encoding");
  // An empty If-None-Match never matches; a 304 keeps the headers set above but has no body.
  if (!request.if_none_match.empty() && request.if_none_match == file->etag) {
    r.status = 304;
    return r;
  }
  // The compressed copy is sent only if the client accepts gzip and the pack holds one; otherwise
  // the plain body goes out.
  if (request.accepts_gzip && !file->gzip.empty()) {
    r.headers.emplace_back("Content-Encoding", "gzip");
    r.body = file->gzip;
  } else {
    r.body = file->body;
  }
  return r;
}

std::string ContentSecurityPolicy(std::string_view bridge_origin) {
  std::string csp =
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self'";
  // The bridge origin becomes an extra connect-src source; with an empty origin the page may
  // connect only to 'self'.
  if (!bridge_origin.empty()) csp.append(" ").append(bridge_origin);
  csp += "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
  return csp;
}

}  // namespace korvane::bridge
