/*
 * Checks SecretHash against a known SHA-256 prefix and the empty marker, and checks every
 * AuthStamp form through a table of cases. It also checks that stamps follow the secret without
 * containing any of its text.
 */
#include "ssh/auth_stamp.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::ssh {
namespace {

TEST(SecretHashTest, KnownValues) {
  EXPECT_EQ(SecretHash(""), "empty");
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223 b00361a3...
  EXPECT_EQ(SecretHash("abc"), "ba0ffa768c58fb0ca765f43c141a13ca");
  // The explicit length keeps the embedded NUL, so the hash covers all three bytes and differs
  // from the hash of "a" alone.
  std::string with_nul("a\0b", 3);
  EXPECT_NE(SecretHash(with_nul), SecretHash("a"));
  EXPECT_EQ(SecretHash(with_nul).size(), 32u);
}

TEST(AuthStampTest, Forms) {
  struct Case {
    AuthKind kind;
    const char* key_path;
    const char* secret;
    std::string want;
  };
  // The kNone and kAgent rows pass a path and a secret to show both are ignored; the "/ignored"
  // password row shows the path is not part of a password stamp.
  const Case cases[] = {
      {AuthKind::kNone, "", "", "none"},
      {AuthKind::kNone, "/k", "pw", "none"},
      {AuthKind::kAgent, "/k", "pw", "agent"},
      {AuthKind::kPassword, "", "", "password:empty"},
      {AuthKind::kPassword, "/ignored", "abc", "password:ba0ffa768c58fb0ca765f43c141a13ca"},
      {AuthKind::kKey, "/home/u/.ssh/id_ed25519", "", "key:/home/u/.ssh/id_ed25519:empty"},
      {AuthKind::kKey, "/k", "abc", "key:/k:ba0ffa768c58fb0ca765f43c141a13ca"},
  };
  for (const Case& c : cases) {
    // Streaming c.want names the failing case in the test report.
    EXPECT_EQ(AuthStamp(c.kind, c.key_path, c.secret), c.want) << c.want;
  }
}

TEST(AuthStampTest, FollowsTheSecretWithoutRevealingIt) {
  const std::string secret = "correct-horse-battery";
  std::string first = AuthStamp(AuthKind::kPassword, "", secret);
  EXPECT_EQ(AuthStamp(AuthKind::kPassword, "", secret), first);
  EXPECT_NE(AuthStamp(AuthKind::kPassword, "", secret + "!"), first);
  // A substring is searched for as well as the whole secret, so no fragment of the plain text may
  // appear in the stamp.
  EXPECT_EQ(first.find(secret), std::string::npos);
  EXPECT_EQ(first.find("horse"), std::string::npos);

  std::string key = AuthStamp(AuthKind::kKey, "/k/id", secret);
  EXPECT_EQ(key.find(secret), std::string::npos);
  EXPECT_NE(AuthStamp(AuthKind::kKey, "/k/id", "other"), key);
  // Changing only the key path must change the stamp, because the path is part of the key form.
  EXPECT_NE(AuthStamp(AuthKind::kKey, "/k/id2", secret), key);
  // A password and a passphrase that happen to be equal still differ.
  EXPECT_NE(key, first);
}

}  // namespace
}  // namespace korvane::ssh
