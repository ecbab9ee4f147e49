// Fetching a web document for display inside the program (the document
// tab): http and https only, redirects followed, bounded in time and size.
#pragma once

#include <cstdint>
#include <string>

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

core::AppResult<FetchResult> FetchURL(const std::string& url, const FetchLimits& limits = {});

}  // namespace korvane::platform
