// In-memory caches of secrets the user typed during this run: connection
// passwords and private key passphrases. Nothing here is ever written to disk.
//
// SecretCache is the common store: text key → secret bytes. Every secret it
// drops (replaced, forgotten, cleared, or at destruction) is overwritten
// first. PasswordCache keys it by connection target, KeyPassphraseCache by
// key file and only accepts passphrases that open the key.
// All classes are thread-safe (readers share a lock, writers exclude).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::credentials {

class SecretCache {
 public:
  SecretCache() = default;
  SecretCache(const SecretCache&) = delete;
  SecretCache& operator=(const SecretCache&) = delete;
  ~SecretCache();

  // Returns a copy of the secret held under `key`, or "" when none is.
  std::string Get(std::string_view key) const;
  // Returns whether a non-empty secret is held under `key`.
  bool Has(std::string_view key) const;
  // Holds a copy of `secret` under `key`, wiping any earlier one; an empty
  // secret forgets the key instead.
  void Set(std::string_view key, std::string_view secret);
  // Wipes and drops the secret under `key`; a missing key is fine.
  void Forget(std::string_view key);
  // Wipes and drops every secret.
  void Clear();

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string, std::less<>> secrets_;
};

// Whom a password is for: a saved host (by id) or an ad-hoc connection.
struct PasswordTarget {
  int64_t host_id = 0;
  std::string host;
  int port = 0;
  std::string username;
};

// Returns the cache key of a target: "host:<id>" for a saved host (id > 0),
// whatever its address; otherwise "adhoc:<user>@<host>:<port>" with the host
// name lower-cased (ASCII).
std::string PasswordTargetKey(const PasswordTarget& target);

// Connection passwords by target.
class PasswordCache {
 public:
  // Returns the password held for `target`, or "".
  std::string Get(const PasswordTarget& target) const {
    return cache_.Get(PasswordTargetKey(target));
  }
  // Returns whether a password is held for `target`.
  bool Has(const PasswordTarget& target) const { return cache_.Has(PasswordTargetKey(target)); }
  // Holds `password` for `target` (an empty one forgets it).
  void Set(const PasswordTarget& target, std::string_view password) {
    cache_.Set(PasswordTargetKey(target), password);
  }
  // Forgets the password of `target`.
  void Forget(const PasswordTarget& target) { cache_.Forget(PasswordTargetKey(target)); }
  // Forgets every password.
  void Clear() { cache_.Clear(); }

 private:
  SecretCache cache_;
};

// Private key passphrases by key file path (as given; callers pass the same
// expanded path each time).
class KeyPassphraseCache {
 public:
  // Checks `passphrase` against `key_content` (the file's content) and holds
  // it on success. A key that is not encrypted succeeds and holds nothing
  // (any earlier passphrase for the path is dropped). A passphrase that does
  // not open the key fails with kind kWrongPassphrase and leaves what was
  // held untouched; content that is no key fails with kind kParse.
  core::Status Unlock(const std::filesystem::path& key_path, std::string_view passphrase,
                      std::string_view key_content);
  // Returns the passphrase held for `key_path`, or "".
  std::string Get(const std::filesystem::path& key_path) const {
    return cache_.Get(key_path.native());
  }
  // Returns whether a passphrase is held for `key_path`.
  bool Has(const std::filesystem::path& key_path) const { return cache_.Has(key_path.native()); }
  // Forgets the passphrase of `key_path`.
  void Forget(const std::filesystem::path& key_path) { cache_.Forget(key_path.native()); }
  // Forgets every passphrase.
  void Clear() { cache_.Clear(); }

 private:
  SecretCache cache_;
};

}  // namespace korvane::credentials
