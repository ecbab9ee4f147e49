#include "credentials/master_password.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvane::credentials {
namespace {

// Hashes made by libxcrypt directly, independent of the code under test.
std::string CryptWithSetting(const char* setting, const std::string& password) {
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), setting, data.get());
  return hash == nullptr || hash[0] == '*' ? "" : hash;
}

std::string CryptDirectly(const char* prefix, unsigned long cost, const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting) == nullptr) return "";
  return CryptWithSetting(setting, password);
}

// A different password of the same length (or "x" for the empty one).
std::string Altered(std::string password) {
  if (password.empty()) return "x";
  password[0] = static_cast<char>(password[0] ^ 0x01);
  return password;
}

TEST(MasterPasswordTest, HashIsBcryptCost10AndVerifies) {
  auto hash = HashMasterPassword("correct horse");
  ASSERT_TRUE(hash.has_value()) << hash.error().message();
  EXPECT_TRUE(hash->starts_with("$2b$10$")) << *hash;
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(VerifyMasterPasswordHash(*hash, "correct horse"));
  EXPECT_FALSE(VerifyMasterPasswordHash(*hash, "correct horsE"));
  EXPECT_FALSE(VerifyMasterPasswordHash(*hash, "correct hors"));
  EXPECT_FALSE(VerifyMasterPasswordHash(*hash, ""));
}

TEST(MasterPasswordTest, SaltIsFreshEachTime) {
  auto a = HashMasterPassword("same");
  auto b = HashMasterPassword("same");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(VerifyMasterPasswordHash(*b, "same"));
}

TEST(MasterPasswordTest, HashesEmptyAndUnicodeAndLongestPasswords) {
  const std::string passwords[] = {"", "пароль 密码 🔑", std::string(72, 'p')};
  for (const auto& password : passwords) {
    auto hash = HashMasterPassword(password);
    ASSERT_TRUE(hash.has_value()) << hash.error().message();
    EXPECT_TRUE(VerifyMasterPasswordHash(*hash, password));
    EXPECT_FALSE(VerifyMasterPasswordHash(*hash, Altered(password)));
  }
}

// Verification keeps bcrypt's own rule, so hashes made before long passwords
// were refused still open: beyond 72 bytes nothing counts.
TEST(MasterPasswordTest, VerificationIgnoresBytesPast72) {
  const std::string password(72, 'p');
  auto hash = HashMasterPassword(password);
  ASSERT_TRUE(hash.has_value());
  EXPECT_TRUE(VerifyMasterPasswordHash(*hash, password + "anything"));
}

TEST(MasterPasswordTest, RefusesPasswordsBcryptWouldTruncate) {
  const std::string too_long(73, 'p');
  auto hash = HashMasterPassword(too_long);
  ASSERT_FALSE(hash.has_value());
  EXPECT_EQ(hash.error().message(), "password longer than 72 bytes");

  auto with_nul = HashMasterPassword(std::string("abc\0def", 7));
  ASSERT_FALSE(with_nul.has_value());
  EXPECT_EQ(with_nul.error().message().find("def"), std::string::npos);
}

TEST(MasterPasswordTest, VerifiesEveryBcryptVariant) {
  struct Case {
    const char* name;
    std::string hash;
    std::string password;
  };
  const std::string b_hash = HashMasterPassword("variant").value_or("");
  ASSERT_FALSE(b_hash.empty());
  const Case cases[] = {
      // Published crypt_blowfish vectors.
      {"2a vector", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
      {"2a vector, empty password", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy",
       ""},
      {"2y vector", "$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
      // Hashes made before long passwords were refused: only 72 bytes count.
      {"2a vector, over 72 bytes", "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui",
       "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are "
       "ignored"},
      {"2a from libxcrypt", CryptDirectly("$2a$", 10, "pass a"), "pass a"},
      {"2y from libxcrypt", CryptDirectly("$2y$", 10, "pass y"), "pass y"},
      {"2y spelling of a 2b hash", "$2y$" + b_hash.substr(4), "variant"},
      {"2a spelling of a 2b hash", "$2a$" + b_hash.substr(4), "variant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.hash.empty());
    EXPECT_TRUE(VerifyMasterPasswordHash(c.hash, c.password));
    EXPECT_FALSE(VerifyMasterPasswordHash(c.hash, Altered(c.password)));
  }
}

TEST(MasterPasswordTest, RejectsMalformedAndForeignHashes) {
  std::string good = HashMasterPassword("pw").value_or("");
  ASSERT_FALSE(good.empty());
  std::string last_changed = good;
  last_changed.back() = last_changed.back() == 'a' ? 'b' : 'a';
  // crypt() itself accepts these, so only the bcrypt check keeps them out.
  std::string des = CryptWithSetting("ab", "pw");
  std::string sha512 = CryptDirectly("$6$", 0, "pw");
  ASSERT_FALSE(sha512.empty());
  const std::string hashes[] = {
      "",
      "garbage",
      "*0",
      "$2b$10$short",
      good.substr(0, 59),
      last_changed,
      "$2x$" + good.substr(4),
      des,
      sha512,
  };
  for (const auto& hash : hashes) {
    SCOPED_TRACE(hash);
    EXPECT_FALSE(VerifyMasterPasswordHash(hash, "pw"));
  }
}

}  // namespace
}  // namespace korvane::credentials
