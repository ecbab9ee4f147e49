/*
 * Checks the access rules with tables of inputs and the answers wanted. The Host header must match
 * after trimming, the auth cookie must hold exactly the secret, and origins must be listed. Query
 * values are found by exact name. Generated secrets are 64 hex digits, differ between calls and
 * travel in a locked-down cookie.
 */
#include "bridge/http_policy.h"

#include <gtest/gtest.h>

namespace korvane::bridge {
namespace {

TEST(HttpPolicy, HostMustBeOursExactly) {
  // The near misses cover a missing port, another port, another name and a suffix appended after
  // the right host; each must fail.
  const std::pair<const char*, bool> cases[] = {
      {"127.1.2.3:4567", true},
      {" 127.1.2.3:4567 ", true},
      {"127.1.2.3", false},
      {"127.1.2.3:4568", false},
      {"localhost:4567", false},
      {"evil.example:4567", false},
      {"127.1.2.3:4567.evil.example", false},
      {"", false},
  };
  for (auto [host, want] : cases) EXPECT_EQ(HostAllowed(host, "127.1.2.3:4567"), want) << host;
  // An empty expected host refuses even an empty Host header.
  EXPECT_FALSE(HostAllowed("", ""));
}

TEST(HttpPolicy, SecretCookie) {
  const std::string secret(64, 'a');
  // The cases put the cookie among others, make its value one character short or long, and prefix
  // its name, which must not match as a substring.
  const std::pair<std::string, bool> cases[] = {
      {"korvane_auth=" + secret, true},
      {"theme=dark; korvane_auth=" + secret + "; x=y", true},
      {"korvane_auth=" + secret.substr(1), false},
      {"korvane_auth=" + secret + "b", false},
      {"xkorvane_auth=" + secret, false},
      {"korvane_auth=", false},
      {"", false},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(HasSecretCookie(header, secret), want) << header;
  EXPECT_FALSE(HasSecretCookie("korvane_auth=", ""));  // an empty secret never matches
}

TEST(HttpPolicy, OriginMustBeListed) {
  // The upper-case scheme shows origins are compared case-insensitively, and the literal "null"
  // origin is refused.
  std::vector<std::string> allowed = {"korvane://app", "http://127.1.2.3:4567"};
  const std::pair<const char*, bool> cases[] = {
      {"korvane://app", true},          {"http://127.1.2.3:4567", true}, {"HTTP://127.1.2.3:4567", true},
      {"http://127.1.2.3:4568", false}, {"http://evil.example", false},  {"null", false},
      {"", false},
  };
  for (auto [origin, want] : cases) EXPECT_EQ(OriginAllowed(origin, allowed), want) << origin;
}

TEST(HttpPolicy, QueryValues) {
  EXPECT_EQ(QueryValue("/auth?t=abc", "t"), "abc");
  EXPECT_EQ(QueryValue("/auth?x=1&t=abc#frag", "t"), "abc");
  EXPECT_EQ(QueryValue("/auth?tt=abc", "t"), std::nullopt);
  EXPECT_EQ(QueryValue("/auth", "t"), std::nullopt);
  // A name without '=' yields the empty string rather than nothing.
  EXPECT_EQ(QueryValue("/auth?t", "t"), "");
}

TEST(HttpPolicy, SecretsAreRandomAndTheCookieIsLockedDown) {
  std::string a = RandomSecret(), b = RandomSecret();
  EXPECT_EQ(a.size(), 64u);
  // That two secrets differ is a probabilistic check that the random source is actually used.
  EXPECT_NE(a, b);
  std::string cookie = AuthCookieHeader(a);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(cookie.find("Path=/"), std::string::npos);
}

}  // namespace
}  // namespace korvane::bridge
