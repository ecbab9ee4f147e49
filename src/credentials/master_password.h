// The master password's stored form: a bcrypt hash (cost 10).
//
// Pure functions, thread-safe (each call uses its own crypt state). The
// password is never part of an error text.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::credentials {

inline constexpr int kMasterPasswordCost = 10;
// bcrypt only looks at this many bytes of a password.
inline constexpr std::size_t kMaxMasterPasswordBytes = 72;

// Returns a "$2b$10$…" hash of `password` under a fresh random salt. A
// password over 72 bytes or with a NUL byte fails with kind kOther (bcrypt
// would silently ignore the rest); a failing crypt library fails with kCrypto.
core::Result<std::string> HashMasterPassword(std::string_view password);

// Returns whether `password` matches a bcrypt hash of the $2a$, $2b$ or $2y$
// form; false for an empty, malformed or non-bcrypt hash.
bool VerifyMasterPasswordHash(std::string_view hash, std::string_view password);

}  // namespace korvane::credentials
