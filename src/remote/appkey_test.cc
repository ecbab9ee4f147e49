#include "remote/appkey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "credentials/encoding.h"
#include "testing/ssh_keygen.h"
#include "testing/temp_dir.h"

namespace korvane::remote::appkey {
namespace {

using korvane::testing::FileMode;
using korvane::testing::GenerateKey;
using korvane::testing::ReadText;
using korvane::testing::RunCommand;
using korvane::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(AppKey, AGeneratedKeyIsARealOpenSshKeyWithItsCommentAndModes) {
  TempDir tmp;
  auto dir = tmp / "data";
  EXPECT_FALSE(GetStatus(dir).exists);
  EXPECT_EQ(GetStatus(dir).private_path, (dir / "korvane-ed25519").string());

  auto made = Generate(dir);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_TRUE(made->exists);
  EXPECT_THAT(made->public_key_line, StartsWith("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5"));
  EXPECT_THAT(made->fingerprint, StartsWith("SHA256:"));
  EXPECT_EQ(FileMode(dir), 0700u);
  EXPECT_EQ(FileMode(made->private_path), 0600u);
  EXPECT_EQ(FileMode(made->public_path), 0644u);
  EXPECT_EQ(ReadText(made->public_path), made->public_key_line + "\n");

  // OpenSSH's own tool reads it: same public key, same fingerprint, our comment.
  auto derived = RunCommand("ssh-keygen -y -f " + korvane::testing::ShellQuote(made->private_path));
  ASSERT_TRUE(derived.ok);
  auto fields = [](const std::string& line) {
    std::istringstream in(line);
    std::string type, blob;
    in >> type >> blob;
    return type + " " + blob;
  };
  EXPECT_EQ(fields(derived.output), fields(made->public_key_line));
  auto listed = RunCommand("ssh-keygen -l -E sha256 -f " + korvane::testing::ShellQuote(made->private_path));
  EXPECT_THAT(listed.output, HasSubstr(made->fingerprint));
  EXPECT_THAT(listed.output, HasSubstr(" korvane (ED25519)"));

  auto again = Generate(dir);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(),
            "key already exists at " + made->private_path + " — import or use the existing key");
  EXPECT_EQ(GetStatus(dir).fingerprint, made->fingerprint);
}

TEST(AppKey, ImportTakesTheBytesOfAnUnencryptedKeyAndNothingElse) {
  TempDir tmp;
  ASSERT_TRUE(GenerateKey(tmp / "plain", "-t ed25519", ""));
  ASSERT_TRUE(GenerateKey(tmp / "rsa", "-t rsa -b 2048 -m PEM", ""));
  ASSERT_TRUE(GenerateKey(tmp / "locked", "-t ed25519", "secret words"));
  korvane::testing::WriteText(tmp / "junk", "not a key at all\n");

  struct Case {
    const char* what;
    const char* source;
    const char* error;  // "" when the import works
  };
  for (const Case& c : std::initializer_list<Case>{
           {"passphrase-protected", "locked", "parse key: parse private key: the key is protected by a passphrase"},
           {"not a key", "junk", "parse key: parse private key"},
           {"missing", "nope", "read source key: "},
           {"unencrypted ed25519", "plain", ""},
       }) {
    auto dir = tmp / (std::string("data-") + c.source);
    auto imported = ImportKey(dir, tmp / c.source);
    if (*c.error) {
      ASSERT_FALSE(imported.has_value()) << c.what;
      EXPECT_THAT(imported.error().message(), StartsWith(c.error)) << c.what;
      EXPECT_FALSE(std::filesystem::exists(dir / "korvane-ed25519")) << c.what << ": something was written";
      continue;
    }
    ASSERT_TRUE(imported.has_value()) << c.what << ": " << imported.error().message();
    EXPECT_EQ(ReadText(imported->private_path), ReadText(tmp / c.source)) << "the bytes changed";
    EXPECT_EQ(FileMode(imported->private_path), 0600u);
    EXPECT_THAT(ReadText(tmp / "plain.pub"), HasSubstr(imported->public_key_line.substr(0, 60)));
  }
  // An RSA key in PEM form is a key too; a second import is refused.
  auto dir = tmp / "data-rsa";
  auto rsa = ImportKey(dir, tmp / "rsa");
  ASSERT_TRUE(rsa.has_value()) << rsa.error().message();
  EXPECT_THAT(rsa->public_key_line, StartsWith("ssh-rsa AAAA"));
  auto twice = ImportKey(dir, tmp / "plain");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(),
            "key already exists at " + rsa->private_path + " — remove it first to import a new key");
}

// PowerShell's -EncodedCommand: base64 of UTF-16LE.
std::string DecodeUtf16Le(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    EXPECT_LT(unit, 0x80u) << "this test's lines are ASCII";
    out.push_back(static_cast<char>(unit));
  }
  return out;
}

TEST(AppKey, InstallCommandsQuoteTheLineAsData) {
  const std::string hostile = "ssh-ed25519 AAAAkey it's $(touch /tmp/x) `id` \"q\"";
  std::string posix = PosixInstallCommand(hostile);
  EXPECT_THAT(posix, HasSubstr("grep -qF 'AAAAkey' ~/.ssh/authorized_keys"));
  EXPECT_THAT(posix, HasSubstr("printf '%s\\n' 'ssh-ed25519 AAAAkey it'\\''s $(touch /tmp/x) `id` \"q\"' >> "));
  EXPECT_THAT(PosixInstallCommand("onefield"), HasSubstr("grep -qF 'onefield' "));

  std::string windows = WindowsInstallCommand(hostile);
  const std::string prefix = "powershell -NoProfile -NonInteractive -EncodedCommand ";
  ASSERT_THAT(windows, StartsWith(prefix));
  auto bytes = credentials::Base64Decode(windows.substr(prefix.size()));
  ASSERT_TRUE(bytes.has_value());
  std::string script = DecodeUtf16Le(*bytes);
  EXPECT_EQ(script, WindowsInstallScript(hostile));
  EXPECT_THAT(script, HasSubstr("$key = 'ssh-ed25519 AAAAkey it''s $(touch /tmp/x) `id` \"q\"'\n"));
  EXPECT_THAT(script, HasSubstr("$body = 'AAAAkey'\n"));
  EXPECT_THAT(script, HasSubstr("administrators_authorized_keys"));
  EXPECT_THAT(script, HasSubstr("S-1-5-32-544"));
}

}  // namespace
}  // namespace korvane::remote::appkey
