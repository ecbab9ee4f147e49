// The records of the SSH operations as they cross the bridge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_codec.h"
#include "ssh/connection.h"

namespace korvane::app {

// What SSHConnect is asked to do (JSON keys as named, upper case).
struct SSHConnectionParams {
  int64_t host_id = 0;
  std::string host;
  int port = 0;
  std::string username;
  std::string auth_method;  // "password", "key" or "agent"
  std::string password;     // or the key's passphrase
  std::string key_path;
  bool x11_forwarding = false;
};

// What SSHConnect answers.
struct SessionInfo {
  std::string id;
  int64_t host_id = 0;  // always 0
  std::string status;   // "connected", "unknown_host", "host_key_changed"
  std::string fingerprint;
  std::string previous_fingerprint;
  std::optional<ssh::ConnSecurity> security;
};

struct HostKeyInfo {
  std::string host;
  std::string fingerprint;
  bool is_known = false;
};

// What ScanRemoteSystem answers: with status "ok", the host's cached values
// after the merge; with "unknown_host" or "host_key_changed", only the
// fingerprints.
struct ScanResult {
  std::string status;
  std::string fingerprint;
  std::string previous_fingerprint;
  std::string hostname;
  std::string os;
  std::string os_family;
  std::string arch;
  std::string shell;
  std::string kernel;
  std::string tmux_installed;
  std::string sftp_supported;
  std::string machine_id;
};

// The application key's files and what they hold.
struct AppKeyStatus {
  bool exists = false;
  std::string fingerprint;
  std::string public_key_line;
  std::string private_path;
  std::string public_path;
};

// How installing the application key on a host went.
struct AppKeyInstallResult {
  bool key_works = false;        // a fresh login with the key succeeded
  bool switched_to_key = false;  // the host now uses the key
  std::string detail;            // why not; empty on success
};

void Decode(const core::Json& value, SSHConnectionParams& out);
core::Json Encode(const ScanResult& v);
core::Json Encode(const AppKeyStatus& v);
core::Json Encode(const AppKeyInstallResult& v);
core::Json Encode(const SessionInfo& v);
core::Json Encode(const HostKeyInfo& v);

}  // namespace korvane::app
