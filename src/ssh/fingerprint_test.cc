/*
 * Checks FingerprintOfBlob against the fingerprints ssh-keygen itself prints for freshly generated
 * keys, and checks that NormalizeFingerprint rewrites only "SHA256:" followed by the padded base64
 * of a whole key that parses, leaving every other text unchanged. MakePublicKey runs ssh-keygen in
 * the fixture's temporary directory and throws when it fails, which gtest reports as a failure of
 * that test.
 */
#include "ssh/fingerprint.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "credentials/encoding.h"
#include "testing/ssh_keygen.h"
#include "testing/temp_dir.h"

namespace korvane::ssh {
namespace {

using credentials::Base64Decode;
using credentials::Base64Encode;
using korvane::testing::GenerateKey;
using korvane::testing::ReadText;
using korvane::testing::RunCommand;
using korvane::testing::ShellQuote;
using korvane::testing::TempDir;

struct PublicKey {
  std::string blob;         // SSH wire encoding
  std::string fingerprint;  // as ssh-keygen -l prints it
};

// Makes a key with ssh-keygen and reads back its public half and the
// fingerprint OpenSSH itself computes for it.
PublicKey MakePublicKey(const TempDir& dir, const std::string& name, const std::string& type_args) {
  auto path = dir / name;
  if (!GenerateKey(path, type_args, "")) throw std::runtime_error("ssh-keygen failed");
  std::istringstream pub(ReadText(path.string() + ".pub"));
  std::string type, blob64;
  // A .pub line reads "type base64 comment"; only the first two fields are taken.
  pub >> type >> blob64;
  auto listed = RunCommand("ssh-keygen -l -E sha256 -f " + ShellQuote(path.string() + ".pub"));
  if (!listed.ok) throw std::runtime_error("ssh-keygen -l failed");
  std::istringstream line(listed.output);
  std::string bits, fingerprint;
  // ssh-keygen -l prints the key size first, then the fingerprint.
  line >> bits >> fingerprint;
  // value() throws if the public half is not valid base64.
  return {Base64Decode(blob64).value(), fingerprint};
}

class FingerprintTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory, so key file names can repeat across tests.
  TempDir dir_;
};

TEST_F(FingerprintTest, MatchesOpenSsh) {
  const std::pair<const char*, const char*> kinds[] = {
      {"ed25519", "-t ed25519"},
      {"ecdsa", "-t ecdsa -b 384"},
      {"rsa", "-t rsa -b 2048"},
  };
  for (const auto& [name, args] : kinds) {
    SCOPED_TRACE(name);
    PublicKey key = MakePublicKey(dir_, name, args);
    ASSERT_TRUE(key.fingerprint.starts_with("SHA256:")) << key.fingerprint;
    EXPECT_EQ(FingerprintOfBlob(key.blob), key.fingerprint);
    // SHA-256 gives 32 bytes, and unpadded base64 of 32 bytes is ceil(32 × 4 / 3) = 43 characters,
    // after the 7 of "SHA256:".
    EXPECT_EQ(key.fingerprint.size(), 7u + 43u);
  }
}

TEST_F(FingerprintTest, NormalizesWholeKeyTextToItsFingerprint) {
  for (const auto& [name, args] :
       {std::pair{"ed25519", "-t ed25519"}, std::pair{"ecdsa", "-t ecdsa -b 256"}}) {
    SCOPED_TRACE(name);
    PublicKey key = MakePublicKey(dir_, name, args);
    // Base64Encode pads by default, which is the stored form NormalizeFingerprint recognises.
    EXPECT_EQ(NormalizeFingerprint("SHA256:" + Base64Encode(key.blob)), key.fingerprint);
    // Already normal: unchanged, so normalising twice is harmless.
    EXPECT_EQ(NormalizeFingerprint(key.fingerprint), key.fingerprint);
  }
}

TEST_F(FingerprintTest, LeavesEverythingElseUnchanged) {
  PublicKey key = MakePublicKey(dir_, "ecdsa", "-t ecdsa -b 256");
  // When the blob length is a multiple of 3, padded and unpadded base64 are identical, and the
  // unpadded case would then normalise.
  ASSERT_NE(key.blob.size() % 3, 0u) << "the unpadded case below needs a padded blob";
  PublicKey ed25519 = MakePublicKey(dir_, "ed25519", "-t ed25519");
  std::string unknown_type = ed25519.blob;
  // 11 is the length of "ssh-ed25519"; the blob keeps its shape, but its type name is one libssh
  // does not know.
  unknown_type.replace(unknown_type.find("ssh-ed25519"), 11, "ssh-ed25518");
  // Each text fails a different check: prefix, strict decoding, key type or key parsing.
  const std::string texts[] = {
      "",
      "SHA256:",
      "SHA256:!!!",
      "MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48",
      "sha256:" + Base64Encode(key.blob),  // prefix is case-sensitive
      "SHA256:" + Base64Encode(key.blob, credentials::Base64Padding::kWithout),
      "SHA256:" + Base64Encode("hello, not a key"),
      "SHA256:" + Base64Encode(key.blob.substr(0, key.blob.size() - 5)),  // cut short
      "SHA256:" + Base64Encode(unknown_type),
      Base64Encode(key.blob),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NormalizeFingerprint(text), text);
  }
}

TEST(FingerprintOfBlobTest, HashesTheBytesGiven) {
  // SHA-256 of the empty string, unpadded base64.
  EXPECT_EQ(FingerprintOfBlob(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

}  // namespace
}  // namespace korvane::ssh
