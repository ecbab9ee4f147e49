// Fuzzes the sorting of connection and channel failures into error codes:
// the texts come from the server and from libssh. Each input is split at its
// first line break into the error's text and the target host (the whole
// input serves as both when there is none).
//
// Checked beyond "no crash": every classification is one of the codes the
// interface explains; a parsed channel-open refusal, written again in
// libssh's words, parses to the same reason and text; a refusal is
// "SSH_007" exactly for reasons 1 and 2; and the local-network test ignores
// surrounding white space.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"
#include "fuzz_support.h"
#include "ssh/classify.h"

namespace {

using korvane::core::Error;
using korvane::core::ErrorKind;

constexpr ErrorKind kKinds[] = {
    ErrorKind::kOther,       ErrorKind::kNotFound,        ErrorKind::kPermissionDenied,
    ErrorKind::kParse,       ErrorKind::kIo,              ErrorKind::kCrypto,
    ErrorKind::kUnknownHost, ErrorKind::kHostKeyChanged,  ErrorKind::kAuthFailed,
    ErrorKind::kNeedsPassphrase, ErrorKind::kWrongPassphrase, ErrorKind::kNoAgent,
    ErrorKind::kNameNotResolved, ErrorKind::kTimeout,     ErrorKind::kRefused,
    ErrorKind::kUnreachable, ErrorKind::kSessionLimit,    ErrorKind::kForwardingProhibited,
    ErrorKind::kCancelled,
};

const std::set<std::string_view> kConnectCodes = {"SSH_000", "SSH_003", "SSH_004", "SSH_006", "SSH_010",
                                                  "SSH_011", "AUTH_001", "AUTH_002", "AUTH_003", "AUTH_005",
                                                  "KEY_002"};

void CheckChannelOpenFailure(std::string_view text) {
  auto parsed = korvane::ssh::ParseChannelOpenFailure(text);
  if (!parsed) return;
  auto [reason, server_text] = *parsed;
  KORVANE_FUZZ_CHECK(reason >= 0, "a reason is a decimal number");
  std::string again = "Channel opening failure: channel 0 error (" + std::to_string(reason) + ") " + server_text;
  auto reparsed = korvane::ssh::ParseChannelOpenFailure(again);
  KORVANE_FUZZ_CHECK(reparsed && *reparsed == *parsed, "a refusal must parse back the same: " + again);

  Error refused = korvane::ssh::ChannelOpenRefused(reason, server_text);
  std::string_view code = korvane::ssh::ClassifyChannelError(refused);
  KORVANE_FUZZ_CHECK(code == ((reason == 1 || reason == 2) ? "SSH_007" : "SSH_000"),
                     "channel code " + std::string(code) + " for reason " + std::to_string(reason));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = korvane::fuzz::AsText(data, size);
  std::size_t split = input.find('\n');
  std::string_view message = split == std::string_view::npos ? input : input.substr(0, split);
  std::string_view host = split == std::string_view::npos ? input : input.substr(split + 1);

  bool local = korvane::ssh::IsLocalNetworkTarget(host);
  KORVANE_FUZZ_CHECK(korvane::ssh::IsLocalNetworkTarget(" \t" + std::string(host) + "\r\n") == local,
                     "white space around a host must not matter");

  CheckChannelOpenFailure(input);
  CheckChannelOpenFailure(message);

  for (ErrorKind kind : kKinds) {
    Error error{std::string(message), kind};
    error.SetDetail("method", std::string(host));
    error.SetDetail("open_reason", std::string(host));
    for (bool local_switch : {false, true}) {
      std::string_view code = korvane::ssh::ClassifyConnectError(error, host, local_switch);
      KORVANE_FUZZ_CHECK(kConnectCodes.contains(code), "unexpected connect code " + std::string(code));
      if (code == "SSH_011") KORVANE_FUZZ_CHECK(local_switch && local, "SSH_011 needs a local target");
    }
    std::string_view channel = korvane::ssh::ClassifyChannelError(error);
    KORVANE_FUZZ_CHECK(channel == "SSH_007" || channel == "SSH_000", "unexpected channel code");
  }
  return 0;
}
