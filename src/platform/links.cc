/*
 * Decides whether an address from outside may be opened, and words the error when no opener
 * starts. SafeExternalURL trims the text, takes its scheme from AddressScheme, compares it
 * lower-cased with http, https and mailto, and for the two web schemes also requires libcurl's URL
 * parser to accept the whole address; mailto addresses are not parsed further. NoLauncherMessage
 * joins the candidates' program names.
 */
#include "platform/links.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "core/text.h"

namespace korvane::platform {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Why libcurl's URL parser rejects `address`, or "" when it takes it.
std::string WebAddressProblem(const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return "out of memory";
  // The flags let libcurl accept spaces and schemes it cannot fetch, so a refusal comes from the
  // address's shape, such as a port that is not a number.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  return rc == CURLUE_OK ? std::string() : std::string(curl_url_strerror(rc));
}

}  // namespace

core::Result<std::string> AddressScheme(std::string_view address) {
  for (char c : address) {
    // Control bytes, DEL included, fail anywhere in the text, even after the scheme.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return core::Fail("invalid control character in URL", core::ErrorKind::kParse);
    }
  }
  // scheme = letter *( letter / digit / "+" / "-" / "." ) ":"
  for (std::size_t i = 0; i < address.size(); ++i) {
    char c = address[i];
    if (IsAsciiLetter(c)) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must start with a letter, so "3d:x" has no scheme and gives "".
      if (i == 0) return std::string();
      continue;
    }
    if (c == ':') {
      if (i == 0) return core::Fail("missing protocol scheme", core::ErrorKind::kParse);
      return std::string(address.substr(0, i));
    }
    // Any other character first, such as "/" in "example.com/page", means no scheme;
    // SafeExternalURL refuses that as scheme "".
    return std::string();
  }
  return std::string();
}

core::Result<std::string> SafeExternalURL(std::string_view address) {
  std::string trimmed(core::TrimSpace(address));
  if (trimmed.empty()) return core::Fail("no address given", core::ErrorKind::kParse);
  auto scheme = AddressScheme(trimmed);
  if (!scheme) return core::Fail("not a usable address: " + scheme.error().message(), core::ErrorKind::kParse);
  std::string lower = Lower(*scheme);
  if (lower != "http" && lower != "https" && lower != "mailto") {
    return core::Fail("refusing to open " + core::Quote(*scheme) + ": only http, https and mailto",
                      core::ErrorKind::kParse);
  }
  if (lower != "mailto") {
    if (std::string why = WebAddressProblem(trimmed); !why.empty()) {
      return core::Fail("not a usable address: " + why, core::ErrorKind::kParse);
    }
  }
  return trimmed;
}

std::string NoLauncherMessage(const std::vector<LaunchCandidate>& candidates) {
  std::string tried;
  for (const LaunchCandidate& c : candidates) {
    if (!tried.empty()) tried += ", ";
    tried += c.program;
  }
  return "no program found to open the link (tried " + tried + ")";
}

}  // namespace korvane::platform
