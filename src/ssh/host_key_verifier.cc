/*
 * Keeps a map from host identity, built by KnownHostKey as host:port, to key fingerprint, backed
 * by a text file of "identity fingerprint" lines. Open reads the file, normalises stored
 * fingerprints and rewrites the file if any changed; Verify compares a presented key's fingerprint
 * with the stored one; adding a host updates the map and then rewrites the whole file through
 * Save. mu_ guards the map, read under shared locks and changed under an exclusive one, while
 * save_mu_ serialises rewrites; Save takes save_mu_ before mu_, so it must never be called while
 * mu_ is held.
 */
#include "ssh/host_key_verifier.h"

#include <utility>
#include <vector>

#include "core/text.h"
#include "core/files.h"
#include "core/log.h"
#include "ssh/fingerprint.h"

namespace korvane::ssh {
namespace {

// A stored field holding any of these characters could not be read back as one field.
constexpr std::string_view kSpace = " \t\r\n\v\f";

// Reads the store's lines; a later line for an identity replaces an earlier.
std::map<std::string, std::string> ParseStore(std::string_view text) {
  std::map<std::string, std::string> entries;
  std::size_t pos = 0;
  // The <= also reads a final line with no trailing newline; for "a b" (size 3) the line ends at
  // 3, pos becomes 4, and the loop stops.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = core::TrimSpace(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string_view> fields = core::SplitFields(line);
    // A line with one field is ignored, and fields after the second are dropped.
    if (fields.size() < 2) continue;
    entries[std::string(fields[0])] = std::string(fields[1]);
  }
  return entries;
}

bool StorableField(std::string_view s) {
  return !s.empty() && s.find_first_of(kSpace) == std::string_view::npos;
}

}  // namespace

std::string KnownHostKey(std::string_view host, int port) {
  // A port of zero or below falls back to 22: ("fe80::1", 0) gives "[fe80::1]:22".
  if (port <= 0) port = 22;
  std::string key;
  if (host.find(':') != std::string_view::npos) {
    key.append("[").append(host).append("]");
  } else {
    key.append(host);
  }
  return key.append(":").append(std::to_string(port));
}

core::Result<std::unique_ptr<HostKeyVerifier>> HostKeyVerifier::Open(
    const std::filesystem::path& path) {
  auto verifier = std::make_unique<HostKeyVerifier>(OpenKey(), path);
  auto text = core::ReadFile(path);
  if (!text) {
    // A missing file is an empty store, not an error; the file is created by the first Save.
    if (text.error().Is(core::ErrorKind::kNotFound)) return verifier;
    return core::Fail(std::move(text.error()).Wrap("load known hosts"));
  }
  bool changed = false;
  std::map<std::string, std::string> entries = ParseStore(*text);
  for (auto& [identity, fingerprint] : entries) {
    std::string normalized = NormalizeFingerprint(fingerprint);
    // Only fingerprints whose text actually changes mark the store for a rewrite.
    if (normalized != fingerprint) {
      fingerprint = std::move(normalized);
      changed = true;
    }
  }
  {
    std::unique_lock lock(verifier->mu_);
    verifier->fingerprints_ = std::move(entries);
  }
  if (changed) {
    // The entries are right in memory either way; a store that cannot be
    // rewritten now is rewritten with the next trusted key.
    if (auto st = verifier->Save(); !st) {
      core::LogLine("known hosts: rewrite normalised fingerprints: " + st.error().message());
    }
  }
  return verifier;
}

core::Status HostKeyVerifier::Verify(const std::string& identity, std::string_view key_blob) const {
  // The hash is computed before the lock is taken, keeping the shared section short.
  std::string current = FingerprintOfBlob(key_blob);
  std::shared_lock lock(mu_);
  auto it = fingerprints_.find(identity);
  if (it == fingerprints_.end()) {
    // The details carry the host and fingerprint separately from the message, for callers that
    // show them to the user.
    core::Error error("unknown host: " + identity + " (fingerprint: " + current + ")",
                      core::ErrorKind::kUnknownHost);
    error.SetDetail("host", identity);
    error.SetDetail("fingerprint", current);
    return core::Fail(std::move(error));
  }
  // A plain string comparison; Open's normalisation makes a stored whole-key text compare equal to
  // its fingerprint.
  if (it->second == current) return {};
  core::Error error(
      "host key changed for " + identity + ": stored=" + it->second + ", current=" + current,
      core::ErrorKind::kHostKeyChanged);
  error.SetDetail("host", identity);
  error.SetDetail("stored", it->second);
  error.SetDetail("current", current);
  return core::Fail(std::move(error));
}

bool HostKeyVerifier::IsKnown(const std::string& identity) const {
  std::shared_lock lock(mu_);
  return fingerprints_.contains(identity);
}

std::string HostKeyVerifier::GetFingerprint(const std::string& identity) const {
  std::shared_lock lock(mu_);
  auto it = fingerprints_.find(identity);
  return it == fingerprints_.end() ? std::string() : it->second;
}

core::Status HostKeyVerifier::AddKnownHost(const std::string& identity, std::string_view key_blob) {
  return AddKnownHostByFingerprint(identity, FingerprintOfBlob(key_blob));
}

core::Status HostKeyVerifier::AddKnownHostByFingerprint(const std::string& identity,
                                                        const std::string& fingerprint) {
  // Anything else would not read back as the same single entry.
  if (!StorableField(identity) || identity.starts_with('#') || !StorableField(fingerprint)) {
    return core::Fail("cannot store known host \"" + identity + "\": invalid identity or fingerprint",
                      core::ErrorKind::kParse);
  }
  {
    // The map changes before Save; if Save fails, the entry stays in memory and is written by the
    // next successful Save.
    std::unique_lock lock(mu_);
    fingerprints_[identity] = fingerprint;
  }
  return Save();
}

core::Status HostKeyVerifier::Save() const {
  // Serialises whole rewrites, so two additions cannot interleave their writes to the file.
  std::lock_guard save_lock(save_mu_);
  if (auto st = core::EnsureDir(path_.parent_path()); !st) {
    return core::Fail(std::move(st.error()).Wrap("create dir"));
  }
  // Held until the write finishes, so the file matches one state of the map; std::map order sorts
  // the lines by identity, with no trailing newline.
  std::shared_lock lock(mu_);
  std::string content;
  bool first = true;
  for (const auto& [identity, fingerprint] : fingerprints_) {
    if (!first) content.push_back('\n');
    first = false;
    content.append(identity).append(" ").append(fingerprint);
  }
  // The file is replaced as a whole, so comments and duplicate lines in the old file are not kept.
  return core::WriteFileAtomic(path_, content, core::kOwnerOnlyFile);
}

}  // namespace korvane::ssh
