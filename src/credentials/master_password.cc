#include "credentials/master_password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <array>
#include <memory>

#include "core/files.h"
#include "credentials/secret_c_string.h"

namespace korvane::credentials {
namespace {

// crypt_r's working state (32 KiB) with the password-derived data in it,
// wiped when the owner goes.
struct CryptState {
  std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
  CryptState() = default;
  CryptState(const CryptState&) = delete;
  CryptState& operator=(const CryptState&) = delete;
  ~CryptState() { OPENSSL_cleanse(data.get(), sizeof(crypt_data)); }
};

bool IsBcryptHash(std::string_view hash) {
  return hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$");
}

}  // namespace

core::Result<std::string> HashMasterPassword(std::string_view password) {
  if (password.size() > kMaxMasterPasswordBytes) {
    return core::Fail("password longer than 72 bytes");
  }
  if (password.find('\0') != std::string_view::npos) {
    return core::Fail("password contains a NUL byte");
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // No entropy passed: libxcrypt draws the salt from the system's source.
  if (crypt_gensalt_rn("$2b$", kMasterPasswordCost, nullptr, 0, setting.data(),
                       static_cast<int>(setting.size())) == nullptr ||
      setting[0] == '*') {
    return core::Fail("generate salt: crypt_gensalt failed", core::ErrorKind::kCrypto);
  }
  SecretCString secret(password);
  CryptState state;
  const char* hash = crypt_r(secret.c_str(), setting.data(), state.data.get());
  if (hash == nullptr || hash[0] == '*') {
    return core::Fail("hash password: crypt failed", core::ErrorKind::kCrypto);
  }
  return std::string(hash);
}

bool VerifyMasterPasswordHash(std::string_view hash, std::string_view password) {
  // Only bcrypt: crypt() would happily check a password against, say, a
  // two-character DES salt as well.
  if (!IsBcryptHash(hash)) return false;
  if (password.find('\0') != std::string_view::npos) return false;
  std::string setting(hash);
  SecretCString secret(password);
  CryptState state;
  const char* computed = crypt_r(secret.c_str(), setting.c_str(), state.data.get());
  if (computed == nullptr || computed[0] == '*') return false;
  std::string_view got(computed);
  return got.size() == hash.size() && CRYPTO_memcmp(got.data(), hash.data(), hash.size()) == 0;
}

}  // namespace korvane::credentials
