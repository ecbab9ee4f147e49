#include "credentials/key_files.h"

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <type_traits>

#include "core/files.h"
#include "credentials/secret_c_string.h"

namespace korvane::credentials {
namespace {

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// Stands in for the user when libssh asks for a passphrase: it only counts
// the question and declines. Without a callback, OpenSSL would prompt on the
// controlling terminal and block.
int DeclinePassphrase(const char* /*prompt*/, char* buf, size_t len, int /*echo*/, int /*verify*/,
                      void* userdata) {
  ++*static_cast<int*>(userdata);
  if (buf != nullptr && len > 0) buf[0] = '\0';
  return SSH_ERROR;
}

std::unexpected<core::Error> ParseFail() {
  return core::Fail("parse key: not a private key in a format libssh reads",
                    core::ErrorKind::kParse);
}

// Imports `content` without a passphrase. Returns whether a passphrase was
// asked for; parse failures of unencrypted content are errors.
core::Result<bool> ProbeEncryption(const SecretCString& content) {
  int asked = 0;
  ssh_key raw = nullptr;
  int rc =
      ssh_pki_import_privkey_base64(content.c_str(), nullptr, &DeclinePassphrase, &asked, &raw);
  KeyPtr key(raw);
  if (rc == SSH_OK && key) return false;
  if (asked > 0) return true;
  return ParseFail();
}

}  // namespace

core::Result<bool> KeyContentNeedsPassphrase(std::string_view content) {
  SecretCString copy(content);
  return ProbeEncryption(copy);
}

core::Result<bool> KeyNeedsPassphrase(const std::filesystem::path& path) {
  auto content = core::ReadFile(path);
  if (!content) return core::Fail(content.error().Wrap("read key"));
  auto needs = KeyContentNeedsPassphrase(*content);
  core::Wipe(*content);
  return needs;
}

core::Result<bool> CheckKeyPassphrase(std::string_view key_content, std::string_view passphrase) {
  SecretCString content(key_content);
  auto encrypted = ProbeEncryption(content);
  if (!encrypted) return encrypted;
  if (!*encrypted) return false;

  SecretCString secret(passphrase);
  // libssh would stop at an inner NUL and try a different passphrase.
  if (secret.HasInnerNul()) {
    return core::Fail("wrong passphrase", core::ErrorKind::kWrongPassphrase);
  }
  int asked = 0;
  ssh_key raw = nullptr;
  int rc = ssh_pki_import_privkey_base64(content.c_str(), secret.c_str(), &DeclinePassphrase,
                                         &asked, &raw);
  KeyPtr key(raw);
  if (rc != SSH_OK || !key) {
    return core::Fail("wrong passphrase", core::ErrorKind::kWrongPassphrase);
  }
  return true;
}

}  // namespace korvane::credentials
