/*
 * Implements the key file and AES-256-GCM sealing. Open reads the hex key file, or creates it from
 * fresh random bytes when it is missing, and copies the bytes into a heap Key that cleanses itself
 * when destroyed. Encrypt and Decrypt each build their own OpenSSL cipher context, set a 12-byte
 * IV length, and lay out or split nonce, ciphertext and 16-byte tag in one buffer that is
 * base64-encoded. OpenSSL failures become kCrypto errors carrying the library's message text.
 */
#include "credentials/encryptor.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "core/files.h"
#include "core/text.h"
#include "credentials/encoding.h"

namespace korvane::credentials {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// OpenSSL counts in int; secrets are nowhere near this.
constexpr std::size_t kMaxPlainSize = 1u << 30;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The newest OpenSSL error of this thread, as text; the queue is emptied so a
// later failure does not report a stale cause.
std::string TakeOpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  // With an empty queue the message says the error is unknown, instead of formatting code 0.
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  // Writes at most sizeof buf bytes including the terminating NUL, cutting longer texts short.
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::unexpected<core::Error> CryptoFail(std::string_view what) {
  return core::Fail(fmt::format("{}: {}", what, TakeOpenSslError()), core::ErrorKind::kCrypto);
}

std::unexpected<core::Error> AuthenticationFailed() {
  // Clears the queue so that a tag mismatch leaves nothing behind for a later CryptoFail to
  // report.
  ERR_clear_error();
  return core::Fail("decrypt: message authentication failed", core::ErrorKind::kCrypto);
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// The key bytes, wiped on destruction. Held behind a pointer so that moving
// an Encryptor never leaves a copy of the key behind.
struct Encryptor::Key {
  std::array<unsigned char, kEncryptionKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // OPENSSL_cleanse keeps the wipe from being removed as a dead store, which a plain fill cannot
  // promise.
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Encryptor::Encryptor(std::unique_ptr<Key> key) : key_(std::move(key)) {}
Encryptor::Encryptor(Encryptor&&) noexcept = default;
Encryptor& Encryptor::operator=(Encryptor&&) noexcept = default;
Encryptor::~Encryptor() = default;

core::Result<Encryptor> Encryptor::Open(const std::filesystem::path& path) {
  // The lambda returns its own specific errors; Open then wraps every one of them with the same
  // prefix.
  auto load = [&path]() -> core::Result<std::unique_ptr<Key>> {
    auto key = std::make_unique<Key>();
    auto content = core::ReadFile(path);
    // Only a missing file starts generation. Any other read error returns below with the path, so
    // an existing but unreadable key is never overwritten.
    if (!content && content.error().Is(core::ErrorKind::kNotFound)) {
      if (auto st = core::EnsureDir(path.parent_path()); !st) {
        return core::Fail(st.error().Wrap("create key dir"));
      }
      if (RAND_bytes(key->bytes.data(), static_cast<int>(key->bytes.size())) != 1) {
        return CryptoFail("generate key");
      }
      std::string hex = HexEncode(
          std::string_view(reinterpret_cast<const char*>(key->bytes.data()), key->bytes.size()));
      auto written = core::WriteFileAtomic(path, hex, core::kOwnerOnlyFile);
      // The hex copy is wiped before the write result is checked, so it is cleared on both
      // outcomes.
      core::Wipe(hex);
      if (!written) return core::Fail(written.error().Wrap("write key"));
      return key;
    }
    if (!content) return core::Fail(content.error().Wrap("read key " + path.string()));

    // Trimming lets the file end in a newline or carry surrounding blanks. The raw file text is
    // wiped right after, whether or not it decoded.
    auto decoded = HexDecode(core::TrimSpace(*content));
    core::Wipe(*content);
    if (!decoded) return core::Fail(decoded.error().Wrap("decode key " + path.string()));
    // 64 digits give 32 bytes. For example, 62 digits decode to 31 bytes and fail here with kind
    // kParse, after the decoded bytes are wiped.
    if (decoded->size() != kEncryptionKeySize) {
      std::size_t size = decoded->size();
      core::Wipe(*decoded);
      return core::Fail(
          fmt::format("key {} is {} bytes, want {}", path.string(), size, kEncryptionKeySize),
          core::ErrorKind::kParse);
    }
    std::copy(decoded->begin(), decoded->end(), key->bytes.begin());
    core::Wipe(*decoded);
    return key;
  };
  auto key = load();
  if (!key) return core::Fail(std::move(key.error()).Wrap("load or generate key"));
  return Encryptor(std::move(*key));
}

core::Result<std::string> Encryptor::Encrypt(std::string_view plain) const {
  // Empty input returns before the key is consulted, so even a moved-from Encryptor gives "" here.
  if (plain.empty()) return std::string();
  if (!key_) return core::Fail("encryptor has no key", core::ErrorKind::kCrypto);
  if (plain.size() > kMaxPlainSize) {
    return core::Fail("encrypt: text too long", core::ErrorKind::kCrypto);
  }

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The cipher is chosen first without key or IV, so the IV length can be set to 12 before the
  // second init supplies the key and nonce.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    return CryptoFail("create cipher");
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1) {
    return CryptoFail("create gcm");
  }

  // One buffer holds the whole sealed layout. For example, a 5-byte secret needs 12 + 5 + 16 = 33
  // bytes, which base64 turns into 44 characters.
  std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // The nonce is drawn straight into the first 12 bytes, and those same bytes are then passed as
  // the IV, so the stored nonce is the one used.
  if (RAND_bytes(out, static_cast<int>(kNonceSize)) != 1) return CryptoFail("generate nonce");
  if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_->bytes.data(), out) != 1) {
    return CryptoFail("create gcm");
  }
  int len = 0;
  if (EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len, Bytes(plain),
                        static_cast<int>(plain.size())) != 1) {
    return CryptoFail("encrypt");
  }
  int final_len = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + len, &final_len) != 1) {
    return CryptoFail("encrypt");
  }
  // GCM output matches the input length; any other total is treated as a failure.
  if (static_cast<std::size_t>(len + final_len) != plain.size()) {
    return core::Fail("encrypt: short output", core::ErrorKind::kCrypto);
  }
  // The tag is available only after the final call, and it fills the last 16 bytes.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out + kNonceSize + plain.size()) != 1) {
    return CryptoFail("encrypt");
  }
  return Base64Encode(sealed);
}

core::Result<std::string> Encryptor::Decrypt(std::string_view encrypted) const {
  if (encrypted.empty()) return std::string();
  if (!key_) return core::Fail("encryptor has no key", core::ErrorKind::kCrypto);

  // A base64 failure is reported with the decoder's message but kind kCrypto, so every Decrypt
  // failure has the same kind.
  auto sealed = Base64Decode(encrypted);
  if (!sealed) {
    return core::Fail(
        core::Error("decode base64: " + sealed.error().message(), core::ErrorKind::kCrypto));
  }
  // The order of checks gives three outcomes: under 12 bytes is too short, 12 to 27 bytes fails as
  // unauthentic, and more than nonce + 2^30 + tag is too long.
  if (sealed->size() < kNonceSize) {
    return core::Fail("ciphertext too short", core::ErrorKind::kCrypto);
  }
  // A nonce without a whole tag cannot be authentic.
  if (sealed->size() < kNonceSize + kTagSize) return AuthenticationFailed();
  if (sealed->size() > kNonceSize + kMaxPlainSize + kTagSize) {
    return core::Fail("ciphertext too long", core::ErrorKind::kCrypto);
  }

  std::string_view nonce = std::string_view(*sealed).substr(0, kNonceSize);
  std::string_view body =
      std::string_view(*sealed).substr(kNonceSize, sealed->size() - kNonceSize - kTagSize);
  // The tag is copied into its own string because the set-tag control takes a non-const pointer.
  std::string tag(std::string_view(*sealed).substr(sealed->size() - kTagSize));

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    return CryptoFail("create cipher");
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_->bytes.data(), Bytes(nonce)) != 1) {
    return CryptoFail("create gcm");
  }

  std::string plain(body.size(), '\0');
  // Every failure after allocation wipes the buffer, so unauthenticated plaintext does not stay in
  // memory.
  auto fail = [&plain](std::unexpected<core::Error> error) {
    core::Wipe(plain);
    return error;
  };
  int len = 0;
  // With an empty body no update runs and len stays 0, so only the tag check below decides the
  // result.
  if (!body.empty() && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()),
                                         &len, Bytes(body), static_cast<int>(body.size())) != 1) {
    return fail(AuthenticationFailed());
  }
  // The expected tag must be set before the final call, which compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1) {
    return fail(CryptoFail("decrypt"));
  }
  int final_len = 0;
  // The tag is checked here; nothing decrypted is handed out unless it holds.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                          &final_len) != 1 ||
      static_cast<std::size_t>(len + final_len) != plain.size()) {
    return fail(AuthenticationFailed());
  }
  return plain;
}

}  // namespace korvane::credentials
