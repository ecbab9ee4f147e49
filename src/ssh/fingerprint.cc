#include "ssh/fingerprint.h"

#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "credentials/encoding.h"

namespace korvane::ssh {
namespace {

constexpr std::string_view kSha256Prefix = "SHA256:";

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// Returns the key type name a wire encoding starts with (an SSH string:
// 32-bit big-endian length, then the name), or "" when it has none.
std::string KeyTypeName(std::string_view blob) {
  if (blob.size() < 4) return "";
  uint32_t len = 0;
  for (int i = 0; i < 4; ++i) len = len << 8 | static_cast<uint8_t>(blob[i]);
  if (len == 0 || len > blob.size() - 4) return "";
  std::string name(blob.substr(4, len));
  if (name.find('\0') != std::string::npos) return "";
  return name;
}

// Returns whether `blob` is the wire encoding of a public key libssh knows.
bool ParsesAsPublicKey(std::string_view blob) {
  // libssh takes the type from the caller and skips the one in the blob, so
  // the two are made to agree here.
  std::string type_name = KeyTypeName(blob);
  if (type_name.empty()) return false;
  enum ssh_keytypes_e type = ssh_key_type_from_name(type_name.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return false;
  std::string base64 = credentials::Base64Encode(blob);
  ssh_key raw = nullptr;
  int rc = ssh_pki_import_pubkey_base64(base64.c_str(), type, &raw);
  KeyPtr key(raw);
  return rc == SSH_OK && key != nullptr;
}

}  // namespace

std::string FingerprintOfBlob(std::string_view key_blob) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // SHA-256 over a memory buffer fails only if the crypto library is broken.
  if (EVP_Digest(key_blob.data(), key_blob.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
      1) {
    return std::string();
  }
  return std::string(kSha256Prefix) +
         credentials::Base64Encode(
             std::string_view(reinterpret_cast<const char*>(digest.data()), size),
             credentials::Base64Padding::kWithout);
}

std::string NormalizeFingerprint(std::string_view text) {
  if (!text.starts_with(kSha256Prefix)) return std::string(text);
  auto blob = credentials::Base64Decode(text.substr(kSha256Prefix.size()));
  if (!blob || !ParsesAsPublicKey(*blob)) return std::string(text);
  return FingerprintOfBlob(*blob);
}

}  // namespace korvane::ssh
