/*
 * Maps connect and channel errors to fixed code strings and tests hosts for private or link-local
 * addresses. ClassifyConnectError checks a few error kinds first, then the message text, then the
 * remaining kinds. It consults IsLocalNetworkTarget only for timeouts and unreachable hosts, and
 * only when the switch is on. ChannelOpenRefused stores the reason as a decimal detail that
 * ClassifyChannelError reads back, and ParseChannelOpenFailure pulls that reason out of libssh's
 * error text.
 */
#include "ssh/classify.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <charconv>
#include <cstdint>

namespace korvane::ssh {
namespace {

using core::ErrorKind;

constexpr std::string_view kSpace = " \t\r\n\v\f";

// Whitespace-only or empty input gives an empty view.
std::string_view Trim(std::string_view s) {
  std::size_t start = s.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(kSpace);
  return s.substr(start, end - start + 1);
}

bool EndsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Casting to unsigned char keeps tolower defined for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

bool IsLocalIpv4(const in_addr& addr) {
  // ntohl gives host order so the shifts read the leading octets. For example, 172.31.x.x has top
  // 12 bits 0xAC1 and matches, while 172.32.x.x gives 0xAC2 and does not.
  uint32_t a = ntohl(addr.s_addr);
  return (a >> 24) == 10 ||             // 10.0.0.0/8
         (a >> 20) == 0xAC1 ||          // 172.16.0.0/12
         (a >> 16) == 0xC0A8 ||         // 192.168.0.0/16
         (a >> 16) == 0xA9FE;           // 169.254.0.0/16
}

bool IsLocalIpv6(const in6_addr& addr) {
  const uint8_t* b = addr.s6_addr;
  // Masking the low bit accepts both fc and fd as the first byte. The fe80::/10 test needs the top
  // two bits of the second byte to be 10.
  if ((b[0] & 0xFE) == 0xFC) return true;                   // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;   // fe80::/10
  // An IPv4 address written as ::ffff:a.b.c.d is that IPv4 address.
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  bool mapped = true;
  for (int i = 0; i < 12; ++i) mapped = mapped && b[i] == kMappedPrefix[i];
  if (mapped) {
    in_addr v4{};
    static_assert(sizeof v4.s_addr == 4);
    // Bytes 12 to 15 are rebuilt as a host-order value and converted back to network order for
    // IsLocalIpv4.
    v4.s_addr = htonl(uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 | b[15]);
    return IsLocalIpv4(v4);
  }
  return false;
}

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

}  // namespace

bool IsLocalNetworkTarget(std::string_view host) {
  host = Trim(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Copied into a std::string to give inet_pton a NUL-terminated input. The zone after '%' is
  // dropped, so "fe80::1%eth0" parses as fe80::1.
  std::string address(host.substr(0, host.find('%')));
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return IsLocalIpv4(v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IsLocalIpv6(v6);
  // Names are matched on the trimmed, unbracketed host, so "printer.LOCAL" counts; loopback
  // literals parse above and return false.
  return EndsWithIgnoringCase(host, ".local");
}

std::string_view ClassifyConnectError(const core::Error& e, std::string_view host,
                                      bool local_network_switch) {
  const std::string& message = e.message();
  switch (e.kind()) {
    case ErrorKind::kHostKeyChanged:
      return "SSH_010";
    case ErrorKind::kWrongPassphrase:
      return "KEY_002";
    case ErrorKind::kNeedsPassphrase:
      return "AUTH_003";
    case ErrorKind::kNoAgent:
      return "AUTH_005";
    default:
      break;
  }
  // A case-sensitive message check that applies to every remaining kind. Any message containing
  // "unable to authenticate" gets an AUTH code, and AUTH_002 when it also mentions publickey.
  if (Contains(message, "unable to authenticate")) {
    return Contains(message, "publickey") ? "AUTH_002" : "AUTH_001";
  }
  switch (e.kind()) {
    case ErrorKind::kAuthFailed:
      return e.Detail("method") == "publickey" ? "AUTH_002" : "AUTH_001";
    case ErrorKind::kNameNotResolved:
      return "SSH_006";
    case ErrorKind::kTimeout:
      return local_network_switch && IsLocalNetworkTarget(host) ? "SSH_011" : "SSH_003";
    case ErrorKind::kRefused:
      return "SSH_004";
    case ErrorKind::kUnreachable:
      return local_network_switch && IsLocalNetworkTarget(host) ? "SSH_011" : "SSH_004";
    default:
      return "SSH_000";
  }
}

std::string_view ClassifyChannelError(const core::Error& e) {
  const std::string& reason = e.Detail("open_reason");
  // Compared as strings, matching the decimal form ChannelOpenRefused writes.
  if (reason == "1" || reason == "2") return "SSH_007";
  return "SSH_000";
}

core::Error ChannelOpenRefused(int reason, std::string text, ErrorKind kind) {
  core::Error error(
      "channel open refused (reason " + std::to_string(reason) + "): " + std::move(text), kind);
  error.SetDetail("open_reason", std::to_string(reason));
  return error;
}

std::optional<std::pair<int, std::string>> ParseChannelOpenFailure(
    std::string_view libssh_error_text) {
  // libssh: "Channel opening failure: channel %u error (%u) %s".
  static constexpr std::string_view kPrefix = "Channel opening failure: channel ";
  // The prefix may appear anywhere in the text.
  std::size_t at = libssh_error_text.find(kPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = libssh_error_text.substr(at + kPrefix.size());

  auto digits = [](std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return n;
  };
  std::size_t channel_digits = digits(rest);
  if (channel_digits == 0) return std::nullopt;
  // The channel number must be present but is discarded.
  rest.remove_prefix(channel_digits);

  static constexpr std::string_view kError = " error (";
  if (!rest.starts_with(kError)) return std::nullopt;
  rest.remove_prefix(kError.size());
  std::size_t reason_digits = digits(rest);
  if (reason_digits == 0) return std::nullopt;
  int reason = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + reason_digits, reason);
  // from_chars fails on a reason too large for int, such as "(99999999999)", giving nullopt.
  if (ec != std::errc() || end != rest.data() + reason_digits) return std::nullopt;
  rest.remove_prefix(reason_digits);
  if (!rest.starts_with(')')) return std::nullopt;
  rest.remove_prefix(1);
  // One space after ')' is dropped, and the rest, possibly empty, is the server's text;
  // "...channel 0 error (1)" gives {1, ""}.
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  return std::make_pair(reason, std::string(rest));
}

}  // namespace korvane::ssh
