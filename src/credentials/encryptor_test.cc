#include "credentials/encryptor.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "credentials/encoding.h"
#include "testing/temp_dir.h"

namespace korvane::credentials {
namespace {

using korvane::testing::FileMode;
using korvane::testing::ReadText;
using korvane::testing::TempDir;
using korvane::testing::WriteText;

constexpr std::string_view kSecret = "hunter2-correct-horse";
const std::string kZeroKeyHex(64, '0');

Encryptor OpenOrDie(const std::filesystem::path& path) {
  auto enc = Encryptor::Open(path);
  if (!enc) throw std::runtime_error(enc.error().message());
  return std::move(*enc);
}

std::string Unhex(std::string_view hex) { return HexDecode(hex).value(); }

TEST(EncryptorKeyFileTest, GeneratesOwnerOnlyHexKeyInNewDirectory) {
  TempDir dir;
  auto path = dir / "config/korvane/encryption.key";
  auto enc = Encryptor::Open(path);
  ASSERT_TRUE(enc.has_value()) << enc.error().message();

  std::string content = ReadText(path);
  EXPECT_TRUE(std::regex_match(content, std::regex("[0-9a-f]{64}"))) << content;
  EXPECT_EQ(FileMode(path), 0600u);
  EXPECT_EQ(FileMode(path.parent_path()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(EncryptorKeyFileTest, SecondOpenReusesTheKey) {
  TempDir dir;
  auto path = dir / "encryption.key";
  Encryptor first = OpenOrDie(path);
  std::string key = ReadText(path);
  auto sealed = first.Encrypt(kSecret);
  ASSERT_TRUE(sealed.has_value());

  Encryptor second = OpenOrDie(path);
  EXPECT_EQ(ReadText(path), key);
  auto opened = second.Decrypt(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, kSecret);
}

TEST(EncryptorKeyFileTest, DifferentInstallationsHaveDifferentKeys) {
  TempDir dir;
  EXPECT_TRUE(Encryptor::Open(dir / "a.key").has_value());
  EXPECT_TRUE(Encryptor::Open(dir / "b.key").has_value());
  EXPECT_NE(ReadText(dir / "a.key"), ReadText(dir / "b.key"));
}

TEST(EncryptorKeyFileTest, AcceptsWhitespaceAroundTheDigitsAndUppercase) {
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string variants[] = {hex + "\n", hex + "\r\n", "  \t" + hex + " \n\n", upper};
  for (const auto& content : variants) {
    TempDir dir;
    auto path = dir / "encryption.key";
    WriteText(path, content);
    auto enc = Encryptor::Open(path);
    ASSERT_TRUE(enc.has_value()) << enc.error().message();
    // Same key whatever the spelling: what one seals the canonical one opens.
    WriteText(dir / "canonical.key", hex);
    Encryptor canonical = OpenOrDie(dir / "canonical.key");
    auto sealed = enc->Encrypt(kSecret);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(canonical.Decrypt(*sealed).value_or("<failed>"), kSecret);
    EXPECT_EQ(ReadText(path), content) << "an existing key file is never rewritten";
  }
}

TEST(EncryptorKeyFileTest, RejectsMalformedKeyFiles) {
  struct Case {
    const char* name;
    std::string content;
    std::string message_tail;  // after "load or generate key: "
  };
  const Case cases[] = {
      {"31 bytes", std::string(62, 'a'), "key {path} is 31 bytes, want 32"},
      {"33 bytes", std::string(66, 'a'), "key {path} is 33 bytes, want 32"},
      {"empty", "", "key {path} is 0 bytes, want 32"},
      {"only whitespace", " \n", "key {path} is 0 bytes, want 32"},
      {"odd length", std::string(63, 'a'), "decode key {path}: odd length hex string"},
      {"non-hex", std::string(62, 'a') + "ag", "decode key {path}: invalid byte: U+0067 'g'"},
      {"inner space", std::string(32, 'a') + " " + std::string(32, 'a'),
       "decode key {path}: invalid byte: U+0020 ' '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "encryption.key";
    WriteText(path, c.content);
    auto enc = Encryptor::Open(path);
    ASSERT_FALSE(enc.has_value());
    std::string expected = "load or generate key: " + c.message_tail;
    expected.replace(expected.find("{path}"), 6, path.string());
    EXPECT_EQ(enc.error().message(), expected);
    EXPECT_TRUE(enc.error().Is(core::ErrorKind::kParse));
    // A broken key file is reported, never replaced by a fresh key.
    EXPECT_EQ(ReadText(path), c.content);
  }
}

TEST(EncryptorKeyFileTest, KeyDigitsNeverAppearInErrors) {
  TempDir dir;
  auto path = dir / "encryption.key";
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";
  WriteText(path, digits + "z");
  auto enc = Encryptor::Open(path);
  ASSERT_FALSE(enc.has_value());
  EXPECT_EQ(enc.error().message().find(digits.substr(0, 16)), std::string::npos)
      << enc.error().message();
}

TEST(EncryptorKeyFileTest, OnlyAMissingFileIsReplacedByANewKey) {
  TempDir dir;
  // A directory where the key file should be: it exists but cannot be read.
  auto as_dir = dir / "encryption.key";
  std::filesystem::create_directory(as_dir);
  auto unreadable = Encryptor::Open(as_dir);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().message().starts_with("load or generate key: read key " +
                                                       as_dir.string() + ": "))
      << unreadable.error().message();

  // A regular file where a directory on the way should be.
  WriteText(dir / "blocker", "x");
  auto through_file = dir / "blocker/encryption.key";
  auto not_dir = Encryptor::Open(through_file);
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_TRUE(not_dir.error().message().starts_with("load or generate key: read key " +
                                                    through_file.string() + ": "))
      << not_dir.error().message();
  EXPECT_EQ(ReadText(dir / "blocker"), "x");
}

TEST(EncryptorKeyFileTest, ReportsAKeyDirectoryThatCannotBeCreated) {
  TempDir dir;
  // A dangling link as the key's directory: the file is missing, and the
  // directory can be neither found nor made.
  std::filesystem::create_directory_symlink(dir / "nowhere", dir / "link");
  auto enc = Encryptor::Open(dir / "link/encryption.key");
  ASSERT_FALSE(enc.has_value());
  EXPECT_TRUE(enc.error().message().starts_with("load or generate key: ")) << enc.error().message();
  const std::string& message = enc.error().message();
  EXPECT_NE(message.find("create key dir: "), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

class EncryptorTest : public ::testing::Test {
 protected:
  void SetUp() override { enc_.emplace(OpenOrDie(dir_ / "encryption.key")); }

  std::string Seal(std::string_view plain) {
    auto sealed = enc_->Encrypt(plain);
    EXPECT_TRUE(sealed.has_value()) << sealed.error().message();
    return sealed.value_or("");
  }

  TempDir dir_;
  std::optional<Encryptor> enc_;
};

TEST_F(EncryptorTest, SealedTextIsPaddedBase64OfNonceCiphertextTag) {
  for (std::string_view plain : {std::string_view("a"), std::string_view("ab"), kSecret}) {
    std::string sealed = Seal(plain);
    auto raw = Base64Decode(sealed);
    ASSERT_TRUE(raw.has_value()) << "not strict padded base64: " << sealed;
    EXPECT_EQ(raw->size(), 12 + plain.size() + 16);
    // One or two bytes turn up in 28 random ones by chance (about one run in
    // nine for "a"): only a longer text can show that nothing is in the clear.
    if (plain.size() >= 8) {
      EXPECT_EQ(raw->find(plain), std::string::npos) << "plain text visible in the sealed bytes";
    }
  }
}

TEST_F(EncryptorTest, RoundTripsTextIncludingUnicodeAndBinary) {
  const std::string plains[] = {
      "x",
      std::string(kSecret),
      "пароль ✓ 密码 🔑",
      std::string("nul\0inside", 10),
      std::string(10000, 'q'),
  };
  for (const auto& plain : plains) {
    auto opened = enc_->Decrypt(Seal(plain));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(EncryptorTest, EmptyTextStaysEmpty) {
  EXPECT_EQ(enc_->Encrypt("").value_or("<failed>"), "");
  EXPECT_EQ(enc_->Decrypt("").value_or("<failed>"), "");
}

TEST_F(EncryptorTest, SameSecretSealsDifferentlyEachTime) {
  std::string a = Seal(kSecret);
  std::string b = Seal(kSecret);
  EXPECT_NE(a, b);
  EXPECT_NE(Base64Decode(a)->substr(0, 12), Base64Decode(b)->substr(0, 12)) << "nonce reused";
  EXPECT_EQ(enc_->Decrypt(a).value_or(""), kSecret);
  EXPECT_EQ(enc_->Decrypt(b).value_or(""), kSecret);
}

TEST_F(EncryptorTest, RejectsTamperedText) {
  std::string raw = *Base64Decode(Seal(kSecret));
  const std::size_t body = 12;
  const std::size_t tag = raw.size() - 16;
  const struct {
    const char* where;
    std::size_t offset;
  } flips[] = {
      {"nonce start", 0},    {"nonce end", body - 1}, {"body start", body},
      {"body end", tag - 1}, {"tag start", tag},      {"tag end", raw.size() - 1},
  };
  for (const auto& flip : flips) {
    SCOPED_TRACE(flip.where);
    std::string tampered = raw;
    tampered[flip.offset] = static_cast<char>(tampered[flip.offset] ^ 0x01);
    auto opened = enc_->Decrypt(Base64Encode(tampered));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "decrypt: message authentication failed");
    EXPECT_TRUE(opened.error().Is(core::ErrorKind::kCrypto));
  }
  // Cut or lengthened texts fail the same way.
  for (std::string changed : {raw.substr(0, raw.size() - 1), raw + "x"}) {
    auto opened = enc_->Decrypt(Base64Encode(changed));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "decrypt: message authentication failed");
  }
}

TEST_F(EncryptorTest, RejectsTextSealedUnderAnotherKey) {
  Encryptor other = OpenOrDie(dir_ / "other.key");
  auto sealed = other.Encrypt(kSecret);
  ASSERT_TRUE(sealed.has_value());
  auto opened = enc_->Decrypt(*sealed);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "decrypt: message authentication failed");
}

TEST_F(EncryptorTest, RejectsShortAndMalformedText) {
  struct Case {
    std::string sealed;
    std::string message;
  };
  const Case cases[] = {
      {Base64Encode(std::string(1, 'n')), "ciphertext too short"},
      {Base64Encode(std::string(11, 'n')), "ciphertext too short"},
      {Base64Encode(std::string(12, 'n')), "decrypt: message authentication failed"},
      {Base64Encode(std::string(27, 'n')), "decrypt: message authentication failed"},
      {Base64Encode(std::string(28, 'n')), "decrypt: message authentication failed"},
      {"not base64!", "decode base64: illegal base64 data at input byte 3"},
      {"AAAAAAAAAAAAAAAA\n", "decode base64: illegal base64 data at input byte 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sealed);
    auto opened = enc_->Decrypt(c.sealed);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), c.message);
    EXPECT_TRUE(opened.error().Is(core::ErrorKind::kCrypto));
  }
  // Strict: the same text without its padding is refused (29 bytes need one
  // '=').
  std::string sealed = Seal("a");
  ASSERT_EQ(sealed.back(), '=');
  sealed.pop_back();
  auto unpadded = enc_->Decrypt(sealed);
  ASSERT_FALSE(unpadded.has_value());
  EXPECT_TRUE(unpadded.error().message().starts_with("decode base64: "));
}

TEST_F(EncryptorTest, ErrorsNeverContainTheSecret) {
  std::string raw = *Base64Decode(Seal(kSecret));
  raw[20] = static_cast<char>(raw[20] ^ 0x80);
  Encryptor other = OpenOrDie(dir_ / "other.key");
  std::vector<std::string> messages;
  if (auto r = enc_->Decrypt(Base64Encode(raw)); !r) messages.push_back(r.error().message());
  if (auto r = other.Decrypt(Seal(kSecret)); !r) messages.push_back(r.error().message());
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) EXPECT_EQ(m.find(kSecret), std::string::npos) << m;
}

TEST_F(EncryptorTest, MovedFromEncryptorFailsAndMovedToWorks) {
  Encryptor moved = std::move(*enc_);
  auto sealed = moved.Encrypt(kSecret);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(moved.Decrypt(*sealed).value_or(""), kSecret);
  // NOLINTNEXTLINE(bugprone-use-after-move): checking the moved-from state.
  EXPECT_FALSE(enc_->Encrypt(kSecret).has_value());
  EXPECT_FALSE(enc_->Decrypt(*sealed).has_value());
}

TEST_F(EncryptorTest, IsSafeToShareBetweenThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        std::string plain = "secret-" + std::to_string(t) + "-" + std::to_string(i);
        auto sealed = enc_->Encrypt(plain);
        if (!sealed || enc_->Decrypt(*sealed).value_or("") != plain) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// NIST GCM test cases 13 and 14 (AES-256, zero key, zero nonce): texts sealed
// by any correct AES-256-GCM in the nonce ‖ ciphertext ‖ tag layout open here.
TEST(EncryptorFormatTest, OpensIndependentlySealedVectors) {
  TempDir dir;
  WriteText(dir / "encryption.key", kZeroKeyHex);
  Encryptor enc = OpenOrDie(dir / "encryption.key");
  std::string nonce(12, '\0');

  std::string sealed16 = Base64Encode(nonce + Unhex("cea7403d4d606b6e074ec5d3baf39d18") +
                                      Unhex("d0d1c8a799996bf0265b98b5d48ab919"));
  auto opened = enc.Decrypt(sealed16);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, std::string(16, '\0'));

  // An empty message with a valid tag opens to the empty string.
  std::string sealed0 = Base64Encode(nonce + Unhex("530f8afbc74536b9a963b4f1c4cb738b"));
  auto empty = enc.Decrypt(sealed0);
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(*empty, "");
}

}  // namespace
}  // namespace korvane::credentials
