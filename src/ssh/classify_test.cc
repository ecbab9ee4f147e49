/*
 * Table-driven tests fix how the ssh classifier turns hosts and errors into outcomes.
 * IsLocalNetworkTarget decides whether a host string names a local-network target.
 * ClassifyConnectError maps a connect failure, its host and a local-switch flag to a code string.
 * ClassifyChannelError maps a channel failure through the open_reason detail that
 * ChannelOpenRefused sets. ParseChannelOpenFailure pulls the reason number and text out of a
 * refusal message, and the tests check that kinds and codes survive Wrap prefixes.
 */
#include "ssh/classify.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::ssh {
namespace {

using core::Error;
using core::ErrorKind;

TEST(IsLocalNetworkTargetTest, Table) {
  struct Case {
    const char* host;
    bool want;
  };
  // Each range is tested on both sides of its edges: 172.16 through 172.31, 192.168 and 169.254
  // are local, while 172.15, 172.32, 192.169 and 169.253 are not. fc00::/7 and fe80 through febf
  // are local. Loopback, unspecified and public addresses are not. Brackets, zone suffixes and
  // surrounding whitespace are stripped first, and ::ffff: addresses follow their embedded IPv4. A
  // .local suffix counts in any case, but bare "local", ".localdomain" and an IP-like prefix
  // inside a domain do not.
  const Case cases[] = {
      {"10.0.0.5", true},
      {"10.255.255.255", true},
      {"172.16.0.1", true},
      {"172.31.255.254", true},
      {"172.15.255.255", false},
      {"172.32.0.1", false},
      {"192.168.1.20", true},
      {"192.169.0.1", false},
      {"169.254.10.1", true},
      {"169.253.0.1", false},
      {"127.0.0.1", false},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"fc00::1", true},
      {"fd12:3456::1", true},
      {"fe00::1", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"::1", false},
      {"2001:db8::1", false},
      {"[fe80::1]", true},
      {"[fe80::1%eth0]", true},
      {"fe80::1%eth0", true},
      {"  192.168.0.2 \t", true},
      {"[::1]", false},
      {"::ffff:192.168.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"printer.local", true},
      {"Printer.LOCAL", true},
      {" nas.local ", true},
      {"local", false},
      {"example.localdomain", false},
      {"example.com", false},
      {"10.0.0.5.example.com", false},
      {"", false},
      {"[]", false},
  };
  // The host is quoted in the failure output so that the whitespace cases stay visible.
  for (const Case& c : cases) EXPECT_EQ(IsLocalNetworkTarget(c.host), c.want) << '"' << c.host << '"';
}

// The default message is used where the text must not change the code; only the authentication
// cases pass real text.
Error Make(ErrorKind kind, std::string message = "failed") { return Error(std::move(message), kind); }

TEST(ClassifyConnectErrorTest, Table) {
  // The "method" detail splits an auth failure: publickey gives AUTH_002, and password or no
  // detail at all gives AUTH_001.
  Error auth_key = Make(ErrorKind::kAuthFailed, "authentication failed");
  auth_key.SetDetail("method", "publickey");
  Error auth_password = Make(ErrorKind::kAuthFailed, "authentication failed");
  auth_password.SetDetail("method", "password");
  Error auth_no_method = Make(ErrorKind::kAuthFailed, "authentication failed");

  struct Case {
    const char* name;
    Error error;
    const char* host;
    bool local_switch;
    std::string_view want;
  };
  // Precedence fixed here: the specific kinds (host key, passphrase, agent) win over the message
  // text. "unable to authenticate" text wins over other kinds such as timeout, and yields AUTH_002
  // when it names publickey. Timeout and unreachable become SSH_011 only with the switch set and a
  // local host; otherwise they give SSH_003 or SSH_004. Refused stays SSH_004 even then, and
  // unknown host, io and other fall to SSH_000.
  const Case cases[] = {
      {"host key changed", Make(ErrorKind::kHostKeyChanged), "srv", false, "SSH_010"},
      {"wrong passphrase", Make(ErrorKind::kWrongPassphrase), "srv", false, "KEY_002"},
      {"needs passphrase", Make(ErrorKind::kNeedsPassphrase), "srv", false, "AUTH_003"},
      {"no agent", Make(ErrorKind::kNoAgent), "srv", false, "AUTH_005"},
      {"kind beats text",
       Make(ErrorKind::kNoAgent, "ssh: unable to authenticate, attempted methods [publickey]"),
       "srv", false, "AUTH_005"},
      {"text names publickey",
       Make(ErrorKind::kOther,
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none "
            "publickey], no supported methods remain"),
       "srv", false, "AUTH_002"},
      {"text without publickey",
       Make(ErrorKind::kOther,
            "ssh: unable to authenticate, attempted methods [none password]"),
       "srv", false, "AUTH_001"},
      {"text beats a later kind",
       Make(ErrorKind::kTimeout, "unable to authenticate: publickey"), "srv", false, "AUTH_002"},
      {"auth failed publickey", auth_key, "srv", false, "AUTH_002"},
      {"auth failed password", auth_password, "srv", false, "AUTH_001"},
      {"auth failed no method", auth_no_method, "srv", false, "AUTH_001"},
      {"name", Make(ErrorKind::kNameNotResolved), "nope.invalid", false, "SSH_006"},
      {"timeout", Make(ErrorKind::kTimeout), "10.0.0.5", false, "SSH_003"},
      {"timeout public with switch", Make(ErrorKind::kTimeout), "example.com", true, "SSH_003"},
      {"timeout local with switch", Make(ErrorKind::kTimeout), "10.0.0.5", true, "SSH_011"},
      {"timeout .local with switch", Make(ErrorKind::kTimeout), "nas.local", true, "SSH_011"},
      {"refused", Make(ErrorKind::kRefused), "10.0.0.5", true, "SSH_004"},
      {"unreachable", Make(ErrorKind::kUnreachable), "fe80::1", false, "SSH_004"},
      {"unreachable local with switch", Make(ErrorKind::kUnreachable), "fe80::1", true, "SSH_011"},
      {"unreachable public with switch", Make(ErrorKind::kUnreachable), "2001:db8::1", true,
       "SSH_004"},
      {"unknown host is not classified here", Make(ErrorKind::kUnknownHost), "srv", false,
       "SSH_000"},
      {"io", Make(ErrorKind::kIo, "connection reset by peer"), "srv", false, "SSH_000"},
      {"other", Make(ErrorKind::kOther), "srv", true, "SSH_000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyConnectError(c.error, c.host, c.local_switch), c.want) << c.name;
  }
}

TEST(ClassifyConnectErrorTest, WrappedErrorsKeepTheirCode) {
  // Two Wrap prefixes sit on top of a kRefused error; the code still comes from the innermost
  // kind.
  Error e = Make(ErrorKind::kRefused, "connection refused").Wrap("dial tcp 10.0.0.5:22").Wrap("connect");
  EXPECT_EQ(ClassifyConnectError(e, "10.0.0.5", kLocalNetworkPermissionPlatform), "SSH_004");
  // The test builds only where this constant is false, so the call above passes a false switch.
  static_assert(!kLocalNetworkPermissionPlatform);
}

TEST(ChannelOpenRefusedTest, CarriesTheReason) {
  Error e = ChannelOpenRefused(2, "open failed");
  // The reason goes into the message as "(reason N)" and is kept as the string detail open_reason;
  // the kind defaults to kOther.
  EXPECT_EQ(e.message(), "channel open refused (reason 2): open failed");
  EXPECT_EQ(e.Detail("open_reason"), "2");
  EXPECT_EQ(e.kind(), ErrorKind::kOther);

  // A session refused at the server's limit: the kind and the code survive
  // the callers' prefixes.
  Error limit = ChannelOpenRefused(2, "open failed", ErrorKind::kSessionLimit).Wrap("open channel");
  EXPECT_EQ(limit.kind(), ErrorKind::kSessionLimit);
  EXPECT_EQ(ClassifyChannelError(limit), "SSH_007");
}

TEST(ClassifyChannelErrorTest, Table) {
  Error wrapped = ChannelOpenRefused(1, "administratively prohibited").Wrap("forward 8080");
  // An error carrying nothing but an open_reason detail of 12, a number outside the reasons that
  // map to a code.
  Error odd_reason;
  odd_reason.SetDetail("open_reason", "12");
  struct Case {
    const char* name;
    Error error;
    std::string_view want;
  };
  // Only reasons 1 and 2 give SSH_007, and 3 and 4 give SSH_000. Kinds without an open_reason
  // detail give SSH_000, even kSessionLimit, which gives SSH_007 above only because it carries
  // reason 2.
  const Case cases[] = {
      {"prohibited", ChannelOpenRefused(1, "administratively prohibited"), "SSH_007"},
      {"connect failed", ChannelOpenRefused(2, "Connection refused"), "SSH_007"},
      {"unknown type", ChannelOpenRefused(3, "unknown channel type"), "SSH_000"},
      {"resource shortage", ChannelOpenRefused(4, "resource shortage"), "SSH_000"},
      {"wrapped", wrapped, "SSH_007"},
      {"reason prefix only", odd_reason, "SSH_000"},
      {"no reason", Make(ErrorKind::kForwardingProhibited), "SSH_000"},
      {"session limit", Make(ErrorKind::kSessionLimit), "SSH_000"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyChannelError(c.error), c.want) << c.name;
}

TEST(ParseChannelOpenFailureTest, Table) {
  using Parsed = std::optional<std::pair<int, std::string>>;
  struct Case {
    const char* text;
    Parsed want;
  };
  // The pattern may follow a prefix. A single space before the text is dropped, so "(4) " and
  // "(3)" both yield empty text. A non-numeric channel, empty or unclosed parentheses, a reason
  // beyond int range (99999999999) and unrelated or empty text all give nullopt.
  const Case cases[] = {
      {"Channel opening failure: channel 5 error (2) open failed", Parsed({2, "open failed"})},
      {"Channel opening failure: channel 43 error (1) administratively prohibited",
       Parsed({1, "administratively prohibited"})},
      {"Channel opening failure: channel 0 error (2) Connection refused",
       Parsed({2, "Connection refused"})},
      {"Channel opening failure: channel 7 error (2) Name or service not known",
       Parsed({2, "Name or service not known"})},
      {"Channel opening failure: channel 1 error (4) ", Parsed({4, ""})},
      {"Channel opening failure: channel 1 error (3)", Parsed({3, ""})},
      {"open forward: Channel opening failure: channel 9 error (1) open failed",
       Parsed({1, "open failed"})},
      {"Channel opening failure: channel x error (2) open failed", std::nullopt},
      {"Channel opening failure: channel 5 error () open failed", std::nullopt},
      {"Channel opening failure: channel 5 error (2 open failed", std::nullopt},
      {"Channel opening failure: channel 5 error (99999999999) open failed", std::nullopt},
      {"Socket error: disconnected", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseChannelOpenFailure(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace korvane::ssh
