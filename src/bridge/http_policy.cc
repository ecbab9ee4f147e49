/*
 * Implements the bridge's access checks as stateless helpers over string views. Headers are split
 * on their separators, trimmed of spaces and tabs, then compared: host and origin without regard
 * to ASCII letter case, secrets in constant time through OpenSSL. HasSecretCookie builds on
 * CookieValue and SecretEquals, and HasSecretProtocol walks every offered subprotocol.
 * RandomSecret makes the secret that AuthCookieHeader puts into a cookie, and later the cookie and
 * protocol checks compare against that same secret.
 */
#include "bridge/http_policy.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>

namespace korvane::bridge {
namespace {

// Casts to unsigned char before tolower, since a negative char argument is undefined. Strings of
// different lengths fail before any character is looked at.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Strips only spaces and tabs, the optional whitespace around HTTP field values. Any other
// character at the ends is kept and takes part in the comparison.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool HostAllowed(std::string_view host_header, std::string_view expected) {
  // An empty expected host refuses every request, so an unset host can never match a blank Host
  // header.
  return !expected.empty() && EqualsIgnoreCase(Trim(host_header), expected);
}

// Splits on ';', trims each pair and matches the name exactly and case-sensitively. Pairs without
// '=' are skipped and the first matching pair wins. For example, "a=1; korvane_auth = x" yields
// "x".
std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view pair = Trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (Trim(pair.substr(0, eq)) == name) return std::string(Trim(pair.substr(eq + 1)));
  }
  return std::nullopt;
}

bool SecretEquals(std::string_view a, std::string_view b) {
  // An empty secret never matches, not even an empty candidate. CRYPTO_memcmp needs equal lengths,
  // so only the length check runs in ordinary time.
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool HasSecretCookie(std::string_view cookie_header, std::string_view secret) {
  auto value = CookieValue(cookie_header, kAuthCookie);
  return value && SecretEquals(*value, secret);
}

bool HasSecretProtocol(std::string_view protocols_header, std::string_view secret) {
  if (secret.empty()) return false;
  bool found = false;
  // Each comma-separated token is trimmed and checked for the prefix, and what follows the prefix
  // must equal the secret. "korvane.bridge, korvane.secret.<secret>" matches on its second token.
  for (std::string_view rest = protocols_header; !rest.empty();) {
    std::size_t comma = rest.find(',');
    std::string_view token = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    // Every token is compared, so the time taken does not tell where a match was.
    if (token.starts_with(kSecretProtocolPrefix) && SecretEquals(token.substr(kSecretProtocolPrefix.size()), secret)) {
      found = true;
    }
  }
  return found;
}

bool OriginAllowed(std::string_view origin, const std::vector<std::string>& allowed) {
  origin = Trim(origin);
  // A missing or blank Origin is refused even if the allowed list held an empty entry.
  if (origin.empty()) return false;
  for (const std::string& a : allowed) {
    if (EqualsIgnoreCase(origin, a)) return true;
  }
  return false;
}

// Only the text after the first '?' and before any '#' is searched. Values come back raw, not
// percent-decoded, and the first matching name wins.
std::optional<std::string> QueryValue(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string AuthCookieHeader(std::string_view secret) {
  return std::string(kAuthCookie) + "=" + std::string(secret) + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string RandomSecret() {
  std::array<unsigned char, 32> bytes{};
  // Returns empty rather than a partly random secret. Because SecretEquals refuses empty strings,
  // an empty secret matches nothing.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  // Wipes the raw random bytes once they are hex-encoded.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

}  // namespace korvane::bridge
