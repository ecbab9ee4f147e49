// The program's own store of trusted SSH host keys: one fingerprint per
// host identity ("host:port"), kept in a "known_hosts" file of lines
// "identity fingerprint" (not OpenSSH's format).
//
// A HostKeyVerifier is thread-safe: lookups share a lock, changes take it
// alone, and saves are serialised among themselves.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::ssh {

// Returns the identity a host key is stored under: the host exactly as typed
// (an IPv6 literal in brackets), ":" and the port, where a port ≤ 0 means 22.
std::string KnownHostKey(std::string_view host, int port);

class HostKeyVerifier {
 public:
  // Returns a verifier over the store at `path`. A missing file is an empty
  // store (not created until something is trusted); fingerprints stored in
  // an outdated form are normalised and the file rewritten. Fails with
  // "load known hosts: …" when the file exists but cannot be read.
  static core::Result<std::unique_ptr<HostKeyVerifier>> Open(const std::filesystem::path& path);

  // Succeeds when `identity` is trusted with exactly this key (given in its
  // SSH wire encoding). Fails with kind kHostKeyChanged (details "host",
  // "stored", "current") when another key is trusted for it, and with kind
  // kUnknownHost (details "host", "fingerprint") when nothing is.
  core::Status Verify(const std::string& identity, std::string_view key_blob) const;

  // Returns whether any key is trusted for `identity`.
  bool IsKnown(const std::string& identity) const;

  // Returns the trusted fingerprint of `identity`, "" when there is none.
  std::string GetFingerprint(const std::string& identity) const;

  // Trusts `key_blob` for `identity` (replacing what was trusted) and saves
  // the store. A failed save is returned, but the key stays trusted for the
  // life of this object. An identity that is empty, holds white space or
  // starts with "#" cannot be stored and fails with kind kParse.
  core::Status AddKnownHost(const std::string& identity, std::string_view key_blob);

  // Like AddKnownHost, with the key given by its fingerprint (which must not
  // be empty or hold white space either).
  core::Status AddKnownHostByFingerprint(const std::string& identity,
                                         const std::string& fingerprint);

  // Returns the path of the store file.
  const std::filesystem::path& path() const { return path_; }

  // Only Open makes verifiers; the key keeps the constructor usable by
  // std::make_unique and nobody else.
  class OpenKey {
    friend class HostKeyVerifier;
    OpenKey() = default;
  };
  HostKeyVerifier(OpenKey, std::filesystem::path path) : path_(std::move(path)) {}

 private:
  // Writes the whole store to path_; fails with "create dir: …" when the
  // directory cannot be made, or with the write's error.
  core::Status Save() const;

  const std::filesystem::path path_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string> fingerprints_;  // identity → fingerprint; guarded by mu_
  // Held for a whole save, so that two saves never share the temporary file
  // and the last one to finish writes the newest entries.
  mutable std::mutex save_mu_;
};

}  // namespace korvane::ssh
