/*
 * AuthStamp picks one form per AuthKind and, for a password or a key passphrase, appends
 * SecretHash. SecretHash digests the secret with OpenSSL's EVP_Digest and hex-encodes only the
 * first 16 bytes of the SHA-256.
 */
#include "ssh/auth_stamp.h"

#include <openssl/evp.h>

#include <array>

#include "core/files.h"
#include "credentials/encoding.h"

namespace korvane::ssh {

std::string SecretHash(std::string_view secret) {
  if (secret.empty()) return "empty";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // A size below 16 would not fill the 16-byte truncation below, so any digest failure yields ""
  // rather than a partial stamp.
  if (EVP_Digest(secret.data(), secret.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size < 16) {
    return std::string();
  }
  std::string hex = credentials::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
  // Only the raw digest buffer is wiped; the returned hex remains.
  core::Wipe(digest.data(), digest.size());
  return hex;
}

std::string AuthStamp(AuthKind kind, std::string_view key_path, std::string_view secret) {
  switch (kind) {
    case AuthKind::kNone:
      return "none";
    case AuthKind::kAgent:
      return "agent";
    case AuthKind::kKey:
      return std::string("key:").append(key_path).append(":").append(SecretHash(secret));
    case AuthKind::kPassword:
      return "password:" + SecretHash(secret);
  }
  // Reached only for a value outside the four enumerators.
  return "none";
}

}  // namespace korvane::ssh
