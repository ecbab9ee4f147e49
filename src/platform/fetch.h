// Fetching a web document for display inside the program (the document
// tab): http and https only, redirects followed, bounded in time and size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace korvane::platform {

struct FetchResult {
  std::string content_type;  // lower case, no parameters
  std::string body;          // text, or Base64 when is_binary
  bool is_binary = false;
  int64_t size = 0;          // body bytes
  std::string title;
  std::string final_url;
};

struct FetchLimits {
  int64_t max_bytes = 20ll * 1024 * 1024;
  long timeout_ms = 30000;
  long max_redirects = 10;
};

// Fetches `url` with GET. Thread-safe; each call has its own transfer.
// Fails with URL_001 (not an http(s) address), URL_002 (the request could
// not be made or sent: no route, timeout, too many redirects, TLS, a redirect
// to another scheme), URL_003 (a status of 400 or above), URL_004 (the body
// could not be read) or URL_005 (more than `limits.max_bytes` of body).
core::AppResult<FetchResult> FetchURL(const std::string& url, const FetchLimits& limits = {});

// The media type of a Content-Type value: lower case, without parameters;
// "application/octet-stream" when empty or not "type/subtype". Pure.
std::string MediaTypeOf(std::string_view content_type);

// Whether a body of this media type (as MediaTypeOf gives it) is shown as
// text rather than carried as Base64. Pure.
bool IsTextualMediaType(std::string_view media_type);

// The title of a fetched document: the "filename" of a Content-Disposition
// value when it names one, else the last segment of the requested address's
// path, else its host name, else "document". Pure.
std::string PickDisplayTitle(std::string_view content_disposition, const std::string& requested_url);

}  // namespace korvane::platform
