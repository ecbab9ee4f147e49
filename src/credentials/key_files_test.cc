#include "credentials/key_files.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "testing/ssh_keygen.h"
#include "testing/temp_dir.h"

namespace korvane::credentials {
namespace {

using korvane::testing::GenerateKey;
using korvane::testing::ReadText;
using korvane::testing::TempDir;
using korvane::testing::WriteText;

constexpr const char* kPassphrase = "open sesame";

struct KeyKind {
  const char* name;
  const char* type_args;
  bool encrypted;
};

// Every format a user's ~/.ssh may hold, with and without a passphrase.
const KeyKind kKeyKinds[] = {
    {"ed25519_openssh", "-t ed25519", false},
    {"ed25519_openssh_enc", "-t ed25519", true},
    {"ecdsa_openssh", "-t ecdsa -b 256", false},
    {"ecdsa_openssh_enc", "-t ecdsa -b 256", true},
    {"rsa_openssh_enc", "-t rsa -b 2048", true},
    {"rsa_pem", "-t rsa -b 2048 -m PEM", false},
    {"rsa_pem_enc", "-t rsa -b 2048 -m PEM", true},
    {"ecdsa_pem_enc", "-t ecdsa -b 256 -m PEM", true},
    {"rsa_pkcs8_enc", "-t rsa -b 2048 -m PKCS8", true},
};

// The keys are generated once for the whole suite (RSA takes a while).
class KeyFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    for (const auto& kind : kKeyKinds) {
      auto path = dir_->path() / kind.name;
      ASSERT_TRUE(GenerateKey(path, kind.type_args, kind.encrypted ? kPassphrase : ""))
          << "ssh-keygen failed for " << kind.name;
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::filesystem::path KeyPath(const KeyKind& kind) { return dir_->path() / kind.name; }

  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> KeyFilesTest::dir_;

TEST_F(KeyFilesTest, TellsEncryptedKeysFromPlainOnes) {
  for (const auto& kind : kKeyKinds) {
    SCOPED_TRACE(kind.name);
    auto needs = KeyNeedsPassphrase(KeyPath(kind));
    ASSERT_TRUE(needs.has_value()) << needs.error().message();
    EXPECT_EQ(*needs, kind.encrypted);
  }
}

TEST_F(KeyFilesTest, RightPassphraseOpensEncryptedKeys) {
  for (const auto& kind : kKeyKinds) {
    if (!kind.encrypted) continue;
    SCOPED_TRACE(kind.name);
    auto held = CheckKeyPassphrase(ReadText(KeyPath(kind)), kPassphrase);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    EXPECT_TRUE(*held);
  }
}

TEST_F(KeyFilesTest, WrongPassphraseIsReportedWithoutEchoingIt) {
  const std::string wrong[] = {"open sesamE", "", "open sesame ",
                               std::string("open sesame\0x", 13)};
  for (const auto& kind : kKeyKinds) {
    if (!kind.encrypted) continue;
    for (const auto& passphrase : wrong) {
      SCOPED_TRACE(std::string(kind.name) + " / " + passphrase);
      auto held = CheckKeyPassphrase(ReadText(KeyPath(kind)), passphrase);
      ASSERT_FALSE(held.has_value());
      EXPECT_TRUE(held.error().Is(core::ErrorKind::kWrongPassphrase));
      EXPECT_EQ(held.error().message(), "wrong passphrase");
    }
  }
}

TEST_F(KeyFilesTest, PlainKeyNeedsNothingWhateverPassphraseIsGiven) {
  for (const auto& kind : kKeyKinds) {
    if (kind.encrypted) continue;
    SCOPED_TRACE(kind.name);
    for (const char* passphrase : {"", "anything"}) {
      auto held = CheckKeyPassphrase(ReadText(KeyPath(kind)), passphrase);
      ASSERT_TRUE(held.has_value()) << held.error().message();
      EXPECT_FALSE(*held);
    }
  }
}

TEST_F(KeyFilesTest, ContentThatIsNoPrivateKeyIsAParseError) {
  const KeyKind& ed25519 = kKeyKinds[0];
  std::string public_key = ReadText(KeyPath(ed25519).string() + ".pub");
  std::string truncated = ReadText(KeyPath(ed25519));
  truncated.resize(truncated.size() / 2);
  const std::map<std::string, std::string> contents = {
      {"empty", ""},
      {"garbage", "this is not a key\n"},
      {"public key", public_key},
      {"truncated private key", truncated},
      {"armour only", "-----BEGIN OPENSSH PRIVATE KEY-----\n-----END OPENSSH PRIVATE KEY-----\n"},
  };
  for (const auto& [name, content] : contents) {
    SCOPED_TRACE(name);
    auto needs = KeyContentNeedsPassphrase(content);
    ASSERT_FALSE(needs.has_value());
    EXPECT_TRUE(needs.error().Is(core::ErrorKind::kParse));
    EXPECT_TRUE(needs.error().message().starts_with("parse key: ")) << needs.error().message();
    auto held = CheckKeyPassphrase(content, kPassphrase);
    ASSERT_FALSE(held.has_value());
    EXPECT_TRUE(held.error().Is(core::ErrorKind::kParse));
  }
}

TEST_F(KeyFilesTest, FileErrorsKeepTheirKind) {
  TempDir dir;
  auto missing = KeyNeedsPassphrase(dir / "id_missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(core::ErrorKind::kNotFound));
  EXPECT_TRUE(missing.error().message().starts_with("read key: ")) << missing.error().message();

  WriteText(dir / "id_garbage", "garbage\n");
  auto garbage = KeyNeedsPassphrase(dir / "id_garbage");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().Is(core::ErrorKind::kParse));
}

}  // namespace
}  // namespace korvane::credentials
