// Bound operations on the master password, stored secrets and the
// password and passphrase caches.
#include <fmt/format.h>

#include <cctype>

#include "app/app.h"
#include "core/text.h"
#include "core/files.h"
#include "credentials/key_files.h"
#include "credentials/master_password.h"

namespace korvane::app {
namespace {

namespace codes = core::codes;
using core::AppFail;

}  // namespace

// A master password exists exactly when the stored hash is non-empty. SetMasterPassword stores ""
// to remove one.
core::AppResult<bool> App::HasMasterPassword() {
  if (!Ready()) return AppFail(codes::kSys000, "app not initialized");
  auto hash = repo_->settings.Get(std::string(kMasterPasswordSetting));
  if (!hash) return AppFail(codes::kDb002, hash.error().message());
  return !hash->empty();
}

core::AppResult<bool> App::VerifyMasterPassword(const std::string& password) {
  if (!Ready()) return AppFail(codes::kSys000, "app not initialized");
  auto hash = repo_->settings.Get(std::string(kMasterPasswordSetting));
  if (!hash) return AppFail(codes::kDb002, hash.error().message());
  // With no password set, any input verifies. unlocked_ is left unchanged here, because Locked()
  // already reports open when the hash is empty.
  if (hash->empty()) return true;
  // Wrong guesses in a row make the next ones wait (up to 30 s each).
  bool ok = unlock_throttle_.Attempt([&] { return credentials::VerifyMasterPasswordHash(*hash, password); });
  // Only a success sets unlocked_. A wrong guess never sets it back to false.
  if (ok) unlocked_ = true;
  return ok;
}

// Reports open once this App has been unlocked, or while it is not Ready. Otherwise it is locked
// when a hash is stored.
bool App::Locked() {
  if (unlocked_ || !Ready()) return false;
  auto hash = repo_->settings.Get(std::string(kMasterPasswordSetting));
  // A store that cannot be read keeps the lock closed.
  return !hash || !hash->empty();
}

core::AppResult<void> App::SetMasterPassword(const std::string& current, const std::string& next) {
  if (!Ready()) return AppFail(codes::kSys000, "app not initialized");
  auto hash = repo_->settings.Get(std::string(kMasterPasswordSetting));
  if (!hash) return AppFail(codes::kDb002, hash.error().message());
  // Replacing or removing an existing password needs the current one. That check goes through the
  // same throttle object as VerifyMasterPassword.
  if (!hash->empty() &&
      !unlock_throttle_.Attempt([&] { return credentials::VerifyMasterPasswordHash(*hash, current); })) {
    return AppFail(codes::kSys000, "current password is incorrect");
  }
  std::string stored;
  // An empty next keeps stored as "". Writing that removes the password, and HasMasterPassword
  // then returns false.
  if (!next.empty()) {
    auto hashed = credentials::HashMasterPassword(next);
    if (!hashed) return AppFail(codes::kSys000, hashed.error().message());
    stored = std::move(*hashed);
  }
  if (auto st = repo_->settings.Set(std::string(kMasterPasswordSetting), stored); !st) {
    // A failed write comes back as a plain error with no code, unlike the read failures above.
    return std::unexpected(core::PlainError(st.error().message()));
  }
  // Whoever just set the password knows it: do not lock them out.
  unlocked_ = true;
  return {};
}

core::AppResult<void> App::ClearHostPassword(int64_t host_id) {
  if (!Ready()) return AppFail(codes::kSys000, "app not initialized");
  if (auto st = repo_->host.ClearPassword(host_id); !st) return AppFail(codes::kDb001, st.error().message());
  // The cache is given a target that has only host_id set; its other fields keep their defaults.
  pw_cache_.Forget(credentials::PasswordTarget{.host_id = host_id});
  return {};
}

bool App::HostPasswordHeld(const std::optional<credentials::PasswordTarget>& target) {
  return target && pw_cache_.Has(*target);
}

void App::RememberHostPassword(const std::optional<credentials::PasswordTarget>& target,
                               const std::string& password) {
  // An empty password is never cached, and a missing target makes this call do nothing.
  if (!target || password.empty()) return;
  pw_cache_.Set(*target, password);
}

void App::ForgetHostPassword(const std::optional<credentials::PasswordTarget>& target) {
  if (target) pw_cache_.Forget(*target);
}

core::AppResult<KeyPassphraseInfo> App::KeyPassphraseState(const std::string& raw_path) {
  // The trimmed path is the key for both the file and the cache, so " id_rsa " and "id_rsa" share
  // one entry.
  std::string path = std::string(core::TrimSpace(raw_path));
  if (path.empty()) return KeyPassphraseInfo{};
  auto needed = credentials::KeyNeedsPassphrase(path);
  if (!needed) {
    // A missing file reports kKey000, and any other failure to inspect the key reports kKey001.
    if (needed.error().Is(core::ErrorKind::kNotFound)) return AppFail(codes::kKey000, "key not found: " + path);
    return AppFail(codes::kKey001, needed.error().message());
  }
  return KeyPassphraseInfo{.needed = *needed, .unlocked = key_cache_.Has(path)};
}

core::AppResult<void> App::UnlockKey(const std::string& raw_path, const std::string& passphrase) {
  std::string path = std::string(core::TrimSpace(raw_path));
  if (path.empty()) return AppFail(codes::kKey000, "no key path given");
  auto content = core::ReadFile(path);
  if (!content) return AppFail(codes::kKey000, "read key: " + content.error().message());
  auto st = key_cache_.Unlock(path, passphrase, *content);
  // The key bytes are wiped before the unlock result is checked, so they are cleared on failure
  // too.
  core::Wipe(*content);
  if (!st) return AppFail(codes::kKey002, "unlock key: " + st.error().message());
  return {};
}

void App::ForgetKeyPassphrase(const std::string& path) { key_cache_.Forget(path); }

std::string App::HeldPassword(const credentials::PasswordTarget& target) { return pw_cache_.Get(target); }

std::string App::HeldPassphrase(const std::string& key_path) { return key_cache_.Get(key_path); }

}  // namespace korvane::app
