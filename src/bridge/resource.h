// Remote files served to the page by URL ("/sftp-resource/<session>/<path>"):
// PDFs in the PDF viewer, HTML pages and their relative files in a frame,
// images inside rendered Markdown.
//
// The bridge knows nothing of SFTP: it is handed an opener that turns a
// request path into a reader. Both the HTTP server (browser mode) and the
// window's URI scheme (desktop) answer such requests with the same rules
// (PlanResource): streamed in pieces, single byte ranges, and headers that
// make the bytes inert. A remote file is hostile content on our own origin:
// every answer carries "Content-Security-Policy: sandbox" (no scripts, a
// unique origin, so it can never reach the bridge socket) and "nosniff",
// and an unknown type is sent as application/octet-stream.
//
// The rules below are pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace korvane::bridge {

inline constexpr std::string_view kResourcePrefix = "/sftp-resource/";

// The size of the pieces a file is read and sent in: a piece is read only
// once the previous one has been handed to the client.
inline constexpr std::size_t kResourcePiece = 256u << 10;

// One opened file. ReadAt blocks (it may wait on the network) and is only
// called from worker threads, one call at a time. The destructor closes the
// file and may block too; the servers drop readers on worker threads.
class ResourceReader {
 public:
  virtual ~ResourceReader() = default;
  virtual uint64_t size() const = 0;
  // Up to `max` bytes from `offset`; fewer only at the end of the file.
  virtual core::Result<std::string> ReadAt(uint64_t offset, std::size_t max) = 0;
};

// Opens the file a request path names (the whole path, prefix included,
// percent-decoded, without the query; SplitResourcePath takes it apart).
// Blocks; called on a worker thread. A failure is answered 404 with the
// error's message.
using ResourceOpener = std::function<core::Result<std::unique_ptr<ResourceReader>>(std::string_view path)>;

using ResourceHeaders = std::vector<std::pair<std::string, std::string>>;

// The Content-Type of a remote file by the extension of its name (the text
// after the last "." that follows the last "/" or "\", in any letter case);
// "application/octet-stream" for any other.
std::string ResourceContentType(std::string_view path);

// The path the opener is given for a request target as received
// ("/sftp-resource/<id>/<path>?query", still percent-encoded): the session
// ID and the remote path are split on the raw "/" and decoded each on its
// own, so an escaped "/" can never move the split. Nothing when the target
// names no file: outside the prefix, no "/" after the session ID, an empty
// session ID or one that decodes to contain "/", a malformed escape, or a
// NUL byte (which would cut the name short further down). ".." segments are
// left alone: the remote side resolves them, and the route was chosen on
// the raw target.
std::optional<std::string> DecodeResourceTarget(std::string_view target);

// The session ID and the remote path ("/" + the rest) of a decoded resource
// path; nothing when there is no "/" after a non-empty session ID.
std::optional<std::pair<std::string, std::string>> SplitResourcePath(std::string_view path);

// How to answer a request for a file of `size` bytes with the given Range
// header ("" when none).
struct ResourcePlan {
  int status = 200;     // 200 (the whole file), 206 (one range) or 416
  uint64_t offset = 0;  // first byte to send
  uint64_t length = 0;  // bytes to send; what Content-Length says
  ResourceHeaders headers;
};

// One range "bytes=a-b", "bytes=a-" or "bytes=-n" is served as 206 (clamped
// to the file); one that starts past the end, or asks for the last 0 bytes,
// is 416 with "Content-Range: bytes */size"; anything else (another unit,
// several ranges, a malformed or reversed range) gets the whole file.
// Headers: Content-Type (not on a 416), Content-Length, Accept-Ranges,
// Content-Range (206 and 416) and ResourceSafetyHeaders.
ResourcePlan PlanResource(uint64_t size, std::string_view range, std::string_view content_type);

// The headers every answer on the route carries, errors included:
// "Content-Security-Policy: sandbox", "X-Content-Type-Options: nosniff",
// "Cache-Control: no-store" (the file may change on the host at any time).
ResourceHeaders ResourceSafetyHeaders();

// A plain-text error answer on the route ("404 page not found", an opener's
// failure): its headers, with the safety headers; the body is `message`.
ResourceHeaders ResourceErrorHeaders(std::size_t body_size);

// Browser mode has no save dialog: a target whose query holds "download=1"
// is answered as an attachment, saved by the browser's own download under
// the remote file's last name (never a path: "/" cannot occur in it, and
// the browser strips anything else it does not like). The header value for
// `path` (the decoded route path).
bool WantsDownload(std::string_view raw_target);
std::string AttachmentDisposition(std::string_view path);

// The message of a request that names no file.
inline constexpr std::string_view kResourceNotFound = "404 page not found";

}  // namespace korvane::bridge
