// Stamps of the credentials a connection was made with. A pooled connection
// is reused only while the stamp of the requested credentials equals the
// stamp it was opened with; secrets enter a stamp only as a truncated
// SHA-256, never as text.
//
// Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace korvane::ssh {

enum class AuthKind { kNone, kPassword, kKey, kAgent };

// Returns "empty" for an empty secret, else the first 16 bytes of its
// SHA-256 as 32 lowercase hex digits ("" only if the crypto library cannot
// hash at all).
std::string SecretHash(std::string_view secret);

// Returns "none", "agent", "key:<key_path>:<SecretHash(passphrase)>" or
// "password:<SecretHash(password)>"; `secret` is the key's passphrase for
// kKey, the password for kPassword, and unused otherwise.
std::string AuthStamp(AuthKind kind, std::string_view key_path, std::string_view secret);

}  // namespace korvane::ssh
