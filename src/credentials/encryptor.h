// Encryptor: seals the secrets kept in the store (saved passwords and
// passphrases) with AES-256-GCM under a per-installation key.
//
// The key lives in a file of its own ("encryption.key": 64 lowercase hex
// digits, mode 0600) that is generated on first use. A sealed text is the
// standard padded base64 of nonce (12 bytes) ‖ ciphertext ‖ tag (16 bytes);
// every call draws a fresh random nonce. The empty string seals to, and opens
// from, the empty string.
//
// Thread-safe: an Encryptor is read-only after Open and every call builds its
// own cipher context. Movable, not copyable; the key bytes are wiped when the
// owner is destroyed. A moved-from Encryptor fails every call.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::credentials {

inline constexpr std::size_t kEncryptionKeySize = 32;

class Encryptor {
 public:
  // Loads the key at `path`, or generates and writes it (creating the
  // directory) when the file is missing. Failures read "load or generate
  // key: …"; a file that is not 32 bytes of hex fails with kind kParse.
  static core::Result<Encryptor> Open(const std::filesystem::path& path);

  Encryptor(Encryptor&&) noexcept;
  Encryptor& operator=(Encryptor&&) noexcept;
  Encryptor(const Encryptor&) = delete;
  Encryptor& operator=(const Encryptor&) = delete;
  ~Encryptor();

  // Returns the sealed base64 text of `plain` ("" for ""); fails with kind
  // kCrypto only when the crypto library or the random source does.
  core::Result<std::string> Encrypt(std::string_view plain) const;

  // Returns the plain text of a sealed text ("" for ""); fails with kind
  // kCrypto when the text is not base64, too short, tampered with, or was
  // sealed under another key.
  core::Result<std::string> Decrypt(std::string_view encrypted) const;

 private:
  struct Key;
  explicit Encryptor(std::unique_ptr<Key> key);

  std::unique_ptr<Key> key_;
};

}  // namespace korvane::credentials
