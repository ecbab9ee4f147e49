// The application's own SSH key pair (Ed25519), kept in the data directory:
// "korvane-ed25519" (an unencrypted OpenSSH private key, mode 600, comment
// "korvane") and "korvane-ed25519.pub" (one authorized-keys line, mode 644).
// Generating, importing, reading its status, and the commands that install
// its public half on a POSIX or Windows host.
//
// Thread-safe as far as the files allow: callers serialise changes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::remote::appkey {

inline constexpr std::string_view kPrivateName = "korvane-ed25519";
inline constexpr std::string_view kPublicName = "korvane-ed25519.pub";
inline constexpr std::string_view kComment = "korvane";

struct Status {
  bool exists = false;  // both files there and the private key parses
  std::string fingerprint;
  std::string public_key_line;  // derived from the private key
  std::string private_path;
  std::string public_path;
};

// What the key files in `dir` hold.
Status GetStatus(const std::filesystem::path& dir);

// Makes a new key pair in `dir`; fails when a private key is already there.
core::Result<Status> Generate(const std::filesystem::path& dir);

// Takes an existing unencrypted private key (its bytes unchanged) as the
// application key; fails when one is already there, and writes nothing
// when the key does not parse or needs a passphrase.
core::Result<Status> ImportKey(const std::filesystem::path& dir, const std::filesystem::path& source);
core::Result<Status> ImportKeyContent(const std::filesystem::path& dir, std::string_view content);

// The authorized-keys line ("type base64 korvane") of an unencrypted
// private key; "parse private key: …" when it is none.
core::Result<std::string> PublicLineOf(std::string_view private_key);

// The text of an OpenSSH private key for a raw Ed25519 key (32-byte seed
// and 32-byte public key), with `check` as its check word.
std::string EncodeOpenSshEd25519(std::string_view seed, std::string_view public_key, std::string_view comment,
                                 uint32_t check);

// The one-line command that adds `public_line` to ~/.ssh/authorized_keys
// once (matched by its key blob), after a line feed when the last line has
// none. The line is written with printf, not echo: some shells' echo would
// turn a backslash in a key comment into something else.
std::string PosixInstallCommand(std::string_view public_line);

// The same for Windows OpenSSH: an encoded PowerShell script that writes
// the user's file and, for administrators, the shared administrators' file.
std::string WindowsInstallCommand(std::string_view public_line);

// The PowerShell script WindowsInstallCommand encodes.
std::string WindowsInstallScript(std::string_view public_line);

}  // namespace korvane::remote::appkey
