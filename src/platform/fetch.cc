/*
 * Fetches one web document over http or https with a single libcurl easy transfer. The address is
 * checked first, then parsed into a libcurl URL handle. A Transfer record is filled by OnHeader
 * and OnBody as the response streams in, and FetchURL reads it once the transfer returns. Error
 * statuses and oversized bodies abort the transfer from inside those callbacks and are then
 * reported ahead of transport errors. A successful body is classified with MediaTypeOf and
 * IsTextualMediaType: text is passed through, anything else is Base64-encoded. PickDisplayTitle
 * names the result. The only process-wide state is libcurl's global init, done once before the
 * first easy handle.
 */
#include "platform/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "core/text.h"
#include "credentials/encoding.h"
#include "platform/links.h"

namespace korvane::platform {

namespace {

// Sent as the User-Agent on every request, each redirect hop included.
constexpr const char* kUserAgent = "VeyraTerm/1.92.83 (+https://veyraterminal.app)";
// A complete header line for the custom header list: the listed document types are preferred, PDF
// is slightly lower and anything else is accepted at q=0.5.
constexpr const char* kAccept =
    "Accept: text/html,application/xhtml+xml,text/markdown,text/plain,application/json,application/pdf;q=0.9,*/*;q=0.5";
// Used only to report the body limit in whole MiB; 20 MiB gives "20".
constexpr int64_t kMiB = 1024 * 1024;

std::string Lower(std::string_view s) {
  std::string out(s);
  // Goes through unsigned char because std::tolower on a negative char value is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// substr clamps to the string's length, so a string shorter than the prefix compares unequal
// rather than throwing.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// RFC 7230 token characters.
bool IsTokenChar(char c) {
  // Control characters, space, DEL and every byte above 0x7f are refused; the remaining printable
  // separators are refused by the list below.
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}
bool IsToken(std::string_view s) {
  // An empty side is not a token, so "text/" or "/json" fails in MediaTypeOf and becomes
  // application/octet-stream.
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

void CurlGlobalInit() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, and FetchURL may be called from several threads, so
  // call_once runs it exactly once before any easy handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Returns "" both when the part is absent and when libcurl fails to produce it; libcurl allocates
// the returned text, so it is copied and released with curl_free.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// Percent-decodes `s`; nothing when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must be present after '%'.
    if (i + 2 >= s.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The "filename" of a Content-Disposition value; an RFC 5987 "filename*"
// in UTF-8 wins over a plain one. "" when there is none.
std::string DispositionFilename(std::string_view value) {
  // The disposition type before the first ';' is skipped, and each later name=value parameter is
  // read in turn. A repeated parameter overwrites the earlier one. Example: attachment;
  // filename="plain.txt"; filename*=UTF-8''a%20b.txt gives "a b.txt". Spaces inside a quoted value
  // are kept here; PickDisplayTitle trims them.
  std::string plain, extended;
  std::size_t semi = value.find(';');
  if (semi == std::string_view::npos) return {};
  std::string_view rest = value.substr(semi + 1);
  while (!rest.empty()) {
    rest = core::TrimSpace(rest);
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    std::string name = Lower(core::TrimSpace(rest.substr(0, eq)));
    rest = core::TrimSpace(rest.substr(eq + 1));
    std::string v;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash takes the following character literally, so \" does not end the value.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        v += rest[i];
      }
      // Drops the closing quote; the min keeps an unterminated quote from running past the end.
      rest.remove_prefix(std::min(i + 1, rest.size()));
      // Anything between the closing quote and the next ';' is ignored.
      std::size_t next = rest.find(';');
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    } else {
      std::size_t next = rest.find(';');
      v = std::string(core::TrimSpace(rest.substr(0, next)));
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    if (name == "filename") {
      plain = v;
    } else if (name == "filename*") {
      // charset'language'percent-encoded
      std::size_t q1 = v.find('\'');
      std::size_t q2 = q1 == std::string::npos ? std::string::npos : v.find('\'', q1 + 1);
      // A filename* without both quote marks is ignored, leaving any plain filename in force.
      if (q2 == std::string::npos) continue;
      std::string charset = Lower(v.substr(0, q1));
      // Other charsets are ignored. A malformed escape leaves extended empty, and the plain name
      // is used.
      if (charset != "utf-8" && charset != "us-ascii") continue;
      if (auto decoded = PercentDecode(std::string_view(v).substr(q2 + 1))) extended = *decoded;
    }
  }
  return extended.empty() ? plain : extended;
}

// What one transfer gathers from libcurl's callbacks.
struct Transfer {
  int64_t max_bytes = 0;
  std::string body;
  bool too_large = false;

  // The response whose headers are arriving (redirects and interim
  // responses come first and are dropped).
  long status = 0;
  bool has_location = false;
  std::string content_type;
  std::string content_disposition;
  // The final response's headers have all arrived.
  bool final_headers = false;
  // It has a status of 400 or above; the transfer was stopped there.
  bool http_error = false;
};

// Only these statuses lead libcurl to follow a Location; a 300 or 304 that carries one is treated
// as the final response.
bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl calls this once per header line of every response it sees, including the status line,
// the blank line that closes the block, and each followed redirect. Per-response fields are
// therefore reset at each status line, so only the last response's values remain.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (StartsWith(line, "HTTP/")) {
    t->status = 0;
    t->has_location = false;
    t->content_type.clear();
    t->content_disposition.clear();
    std::size_t sp = line.find(' ');
    // Reads the three digits after the first space: "HTTP/1.1 404 Not Found" and "HTTP/2 404" both
    // give 404.
    if (sp != std::string_view::npos) t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return n;
  }
  std::string_view trimmed = core::TrimSpace(line);
  // A blank line closes one response's headers. The response counts as final unless it is an
  // interim 1xx or a redirect that libcurl will follow.
  if (trimmed.empty()) {
    if (t->status >= 200 && !(IsFollowedRedirect(t->status) && t->has_location)) {
      t->final_headers = true;
      if (t->status >= 400) {
        // The error page is not wanted: stop here.
        t->http_error = true;
        // Returning fewer bytes than given makes libcurl abort with a write error, so the error
        // page's body is not downloaded. FetchURL sees http_error and reports the status instead
        // of that write error.
        return 0;
      }
    }
    return n;
  }
  std::size_t colon = trimmed.find(':');
  // Lines without a colon are skipped.
  if (colon == std::string_view::npos) return n;
  std::string name = Lower(core::TrimSpace(trimmed.substr(0, colon)));
  std::string_view value = core::TrimSpace(trimmed.substr(colon + 1));
  if (name == "location") {
    t->has_location = true;
  } else if (name == "content-type") {
    t->content_type = std::string(value);
  } else if (name == "content-disposition") {
    t->content_disposition = std::string(value);
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The check runs before appending, and the limit is inclusive. With a 20 MiB limit, exactly 20
  // MiB is kept, and the first chunk that would pass it sets too_large and aborts. Because
  // CURLOPT_ACCEPT_ENCODING is set, the bytes counted are decoded bytes.
  if (static_cast<int64_t>(t->body.size() + n) > t->max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

// Hosts that are never reached through a proxy: the environment's list plus
// the loopback addresses (a proxy could not reach our own machine).
std::string NoProxyList() {
  std::string loopback = "localhost,127.0.0.0/8,::1";
  // The first of the two variables that is set and non-empty is used.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    // "*" already exempts every host, so nothing is appended to it.
    if (std::string_view(v) == "*") return "*";
    return std::string(v) + "," + loopback;
  }
  return loopback;
}

}  // namespace

std::string MediaTypeOf(std::string_view content_type) {
  // Parameters after ';' are cut and the rest is lowered: "Text/HTML; charset=UTF-8" gives
  // "text/html". With no ';', find returns npos and the whole value is kept.
  std::string base = Lower(core::TrimSpace(content_type.substr(0, content_type.find(';'))));
  std::size_t slash = base.find('/');
  if (slash == std::string::npos || !IsToken(std::string_view(base).substr(0, slash)) ||
      !IsToken(std::string_view(base).substr(slash + 1))) {
    return "application/octet-stream";
  }
  return base;
}

bool IsTextualMediaType(std::string_view media_type) {
  static constexpr std::array<std::string_view, 10> kTextual = {
      "application/sql",         "application/xml",        "application/json",    "application/toml",
      "application/yaml",        "application/x-yaml",     "application/ld+json", "application/xhtml+xml",
      "application/javascript", "application/x-javascript",
  };
  // The structured-syntax suffixes catch types such as application/problem+json and image/svg+xml.
  // Suffixes only match at the end, so application/jsonl stays binary.
  if (StartsWith(media_type, "text/") || EndsWith(media_type, "+json") || EndsWith(media_type, "+xml")) return true;
  for (std::string_view t : kTextual) {
    if (media_type == t) return true;
  }
  return false;
}

std::string PickDisplayTitle(std::string_view content_disposition, const std::string& requested_url) {
  // A filename that is only spaces trims to empty and falls through to the address.
  if (std::string name(core::TrimSpace(DispositionFilename(content_disposition))); !name.empty()) return name;
  CurlUrl url(curl_url(), &curl_url_cleanup);
  // The address is parsed leniently here: any scheme and spaces are accepted, because this only
  // names a document.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, requested_url.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return "document";
  }
  std::string path = UrlPart(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
  // Falls back to the raw path when libcurl will not give a decoded one. Example:
  // "/guides/setup%20notes.md" gives "setup notes.md".
  if (path.empty()) path = UrlPart(url.get(), CURLUPART_PATH);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Takes the text after the last '/'. Trailing slashes were stripped above, so "/docs/" gives
  // "docs" while "/" gives "" and falls through to the host.
  std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (!last.empty() && last != ".") return last;
  std::string host = UrlPart(url.get(), CURLUPART_HOST);
  // An IPv6 literal is shown without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host.empty() ? "document" : host;
}

core::AppResult<FetchResult> FetchURL(const std::string& url, const FetchLimits& limits) {
  namespace codes = core::codes;
  const std::string address(core::TrimSpace(url));
  if (address.empty()) return core::AppFail(codes::kUrl001, "empty URL");
  auto scheme = AddressScheme(address);
  if (!scheme) return core::AppFail(codes::kUrl001, "invalid URL: " + scheme.error().message());
  // The scheme is lowered so "FILE:" is reported as "file".
  const std::string lower_scheme = Lower(*scheme);
  if (lower_scheme != "http" && lower_scheme != "https") {
    return core::AppFail(codes::kUrl001, "only http(s) URLs are supported, got " + core::Quote(lower_scheme));
  }
  CurlUrl parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return core::AppFail(codes::kUrl002, "out of memory");
  // CURLU_URLENCODE percent-encodes characters such as spaces that the address kept.
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
      rc != CURLUE_OK) {
    return core::AppFail(codes::kUrl001, std::string("invalid URL: ") + curl_url_strerror(rc));
  }

  CurlGlobalInit();
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return core::AppFail(codes::kUrl002, "could not create the request");
  curl_slist* raw_headers = curl_slist_append(nullptr, kAccept);
  CurlList headers(raw_headers, &curl_slist_free_all);
  if (!headers) return core::AppFail(codes::kUrl002, "could not create the request");

  Transfer t;
  t.max_bytes = limits.max_bytes;
  std::array<char, CURL_ERROR_SIZE> error{};
  const std::string no_proxy = NoProxyList();
  CURL* h = curl.get();
  // libcurl reads the parsed handle during the transfer, so `parsed` (like `headers` and `error`)
  // must stay alive until curl_easy_perform returns; all are declared before it.
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which matters when several threads fetch at
  // once.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // Going past this count fails with libcurl's too-many-redirects error, reported as URL_002.
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.max_redirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.timeout_ms);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // An empty string asks for every encoding this libcurl build can decode, and the body arrives
  // decoded.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // whatever this libcurl can decode
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(h);
  long status = t.status;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The HTTP error is checked first because its abort also makes rc non-OK. The message names
  // `url` as the caller gave it, even after redirects. When the callback stopped the transfer, its
  // own status is used, since that is the status of the response that was refused.
  if (t.http_error || (rc == CURLE_OK && status >= 400)) {
    return core::AppFail(codes::kUrl003, "HTTP " + std::to_string(t.http_error ? t.status : status) + " from " + url);
  }
  // Also checked before rc, whose value here is only the write error caused by the abort.
  if (t.too_large) {
    return core::AppFail(codes::kUrl005, "response exceeds " + std::to_string(limits.max_bytes / kMiB) +
                                             " MiB — open in browser instead");
  }
  if (rc != CURLE_OK) {
    std::string reason = error[0] != '\0' ? std::string(error.data()) : std::string(curl_easy_strerror(rc));
    // final_headers tells the two failures apart: failing after the final headers (for example a
    // timeout mid-body) gives URL_004, and failing before them (no connection, silent server,
    // redirect limit) gives URL_002.
    return core::AppFail(t.final_headers ? codes::kUrl004 : codes::kUrl002, reason);
  }

  FetchResult result;
  result.content_type = MediaTypeOf(t.content_type);
  // The byte count is taken before any Base64 encoding.
  result.size = static_cast<int64_t>(t.body.size());
  result.is_binary = !IsTextualMediaType(result.content_type);
  result.body = result.is_binary ? credentials::Base64Encode(t.body) : std::move(t.body);
  // Named after the requested address, not the final one, so a redirect from /start to
  // /moved/here.md still gives "start".
  result.title = PickDisplayTitle(t.content_disposition, address);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  // The address after redirects; the trimmed request address is used if libcurl gives none.
  result.final_url = effective != nullptr ? effective : address;
  return result;
}

}  // namespace korvane::platform
