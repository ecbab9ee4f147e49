// Host key fingerprints in OpenSSH's form: "SHA256:" followed by the
// unpadded standard base64 of the SHA-256 of the key's wire encoding.
//
// Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace korvane::ssh {

// Returns the fingerprint of a public key given in its SSH wire encoding
// ("" only if the crypto library cannot hash at all).
std::string FingerprintOfBlob(std::string_view key_blob);

// Returns the fingerprint a stored text stands for. Some stored texts are
// "SHA256:" followed by the padded base64 of a whole public key rather than
// of its hash; when the rest decodes strictly to bytes that parse as a public
// key, that key's fingerprint is returned. Any other text, including a proper
// fingerprint, is returned unchanged.
std::string NormalizeFingerprint(std::string_view text);

}  // namespace korvane::ssh
