// Private key files as OpenSSH and PEM write them: whether one is protected
// by a passphrase, and whether a given passphrase opens it.
//
// Keys are parsed with libssh and never through a path that could prompt on
// the terminal. Key contents and passphrases are copied only into buffers
// that are wiped after use; neither ever appears in an error text.
// All functions are thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace korvane::credentials {

// Returns whether the private key in `content` is encrypted. Content that is
// no private key libssh can read fails with kind kParse ("parse key: …").
core::Result<bool> KeyContentNeedsPassphrase(std::string_view content);

// Returns whether the private key file at `path` is encrypted. An unreadable
// file fails with "read key: …" (kind kNotFound when it is missing), content
// that does not parse with kind kParse.
core::Result<bool> KeyNeedsPassphrase(const std::filesystem::path& path);

// Checks `passphrase` against a private key. Returns true when the key is
// encrypted and the passphrase opens it (worth holding on to), false when the
// key is not encrypted at all (the passphrase is not needed). A passphrase
// that does not open the key fails with kind kWrongPassphrase ("wrong
// passphrase"); content that is no key fails with kind kParse.
core::Result<bool> CheckKeyPassphrase(std::string_view key_content, std::string_view passphrase);

}  // namespace korvane::credentials
