/*
 * Implements the wiping secret store and its two keyed front ends. Each SecretCache method takes
 * mu_, shared for reads and exclusive for writes, and overwrites a value with core::Wipe before it
 * is replaced or erased. PasswordTargetKey turns a target into the map key, and Unlock lets
 * CheckKeyPassphrase decide whether the path's entry is set or forgotten.
 */
#include "credentials/secret_cache.h"

#include <fmt/format.h>

#include <mutex>

#include "core/files.h"
#include "credentials/key_files.h"

namespace korvane::credentials {

SecretCache::~SecretCache() { Clear(); }

// The copy is made under the shared lock, so it stays valid after the lock drops; the cache does
// not wipe the caller's copy.
std::string SecretCache::Get(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto it = secrets_.find(key);
  return it == secrets_.end() ? std::string() : it->second;
}

bool SecretCache::Has(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto it = secrets_.find(key);
  return it != secrets_.end() && !it->second.empty();
}

void SecretCache::Set(std::string_view key, std::string_view secret) {
  // Storing an empty value is never done, so Has and Get agree that an empty secret means no
  // entry.
  if (secret.empty()) {
    Forget(key);
    return;
  }
  std::unique_lock lock(mu_);
  auto it = secrets_.find(key);
  if (it == secrets_.end()) {
    secrets_.emplace(std::string(key), std::string(secret));
    return;
  }
  // Wiped before the new bytes go in, so a reallocation leaves nothing behind.
  core::Wipe(it->second);
  it->second.assign(secret);
}

void SecretCache::Forget(std::string_view key) {
  std::unique_lock lock(mu_);
  auto it = secrets_.find(key);
  if (it == secrets_.end()) return;
  core::Wipe(it->second);
  secrets_.erase(it);
}

void SecretCache::Clear() {
  std::unique_lock lock(mu_);
  for (auto& [key, secret] : secrets_) core::Wipe(secret);
  secrets_.clear();
}

std::string PasswordTargetKey(const PasswordTarget& target) {
  // Any id above zero wins: {7, "a", 22, "u"} and {7, "b", 2222, "v"} both give "host:7"; zero or
  // negative ids fall through to the ad hoc form.
  if (target.host_id > 0) return fmt::format("host:{}", target.host_id);
  std::string host = target.host;
  for (char& c : host) {
    // Only ASCII capitals change; UTF-8 bytes are all 0x80 or above and pass through, so "ÄBC"
    // becomes "Äbc".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return fmt::format("adhoc:{}@{}:{}", target.username, host, target.port);
}

core::Status KeyPassphraseCache::Unlock(const std::filesystem::path& key_path,
                                        std::string_view passphrase, std::string_view key_content) {
  // An error here leaves the cache untouched; true means the key is encrypted and the passphrase
  // opened it, false means the key is plain.
  auto encrypted = CheckKeyPassphrase(key_content, passphrase);
  if (!encrypted) return core::Fail(encrypted.error());
  if (*encrypted) {
    cache_.Set(key_path.native(), passphrase);
  } else {
    cache_.Forget(key_path.native());
  }
  return {};
}

}  // namespace korvane::credentials
