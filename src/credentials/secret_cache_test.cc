/*
 * Tests the secret caches: the key format of PasswordTargetKey; SecretCache's set, replace, forget
 * and clear, and its copy semantics; a multi-threaded run checking that no read sees a mixed
 * value; PasswordCache keying; and KeyPassphraseCache::Unlock. The Unlock tests use two real
 * ed25519 keys generated into a temporary directory, one protected by "right" and one plain.
 */
#include "credentials/secret_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/ssh_keygen.h"
#include "testing/temp_dir.h"

namespace korvane::credentials {
namespace {

using korvane::testing::ReadText;
using korvane::testing::TempDir;

TEST(PasswordTargetKeyTest, NamesTheTarget) {
  struct Case {
    PasswordTarget target;
    std::string key;
  };
  // The cases cover a positive id ignoring even empty fields, an id beyond 32 bits printed whole,
  // a negative id treated as ad hoc, a username kept as typed, and non-ASCII letters left
  // unfolded.
  const Case cases[] = {
      {{7, "srv.example", 22, "alice"}, "host:7"},
      {{7, "", 0, ""}, "host:7"},
      {{1234567890123, "x", 1, "y"}, "host:1234567890123"},
      {{0, "SRV.Example", 22, "alice"}, "adhoc:alice@srv.example:22"},
      {{0, "srv.example", 2222, "Alice"}, "adhoc:Alice@srv.example:2222"},
      {{-1, "10.0.0.1", 22, "root"}, "adhoc:root@10.0.0.1:22"},
      {{0, "ÄBC", 22, "u"}, "adhoc:u@Äbc:22"},  // only ASCII is folded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PasswordTargetKey(c.target), c.key);
  }
}

TEST(PasswordTargetKeyTest, SavedHostsAreKeyedByIdAloneAndAdHocByAddress) {
  // The same id with a different address shares a key, and host case is folded, but port and
  // username case still separate ad hoc targets.
  EXPECT_EQ(PasswordTargetKey({7, "a", 22, "u"}), PasswordTargetKey({7, "b", 2222, "v"}));
  EXPECT_NE(PasswordTargetKey({7, "a", 22, "u"}), PasswordTargetKey({8, "a", 22, "u"}));
  EXPECT_EQ(PasswordTargetKey({0, "SRV", 22, "u"}), PasswordTargetKey({0, "srv", 22, "u"}));
  EXPECT_NE(PasswordTargetKey({0, "srv", 22, "u"}), PasswordTargetKey({0, "srv", 2222, "u"}));
  EXPECT_NE(PasswordTargetKey({0, "srv", 22, "u"}), PasswordTargetKey({0, "srv", 22, "U"}));
}

TEST(SecretCacheTest, HoldsReplacesAndForgets) {
  SecretCache cache;
  EXPECT_FALSE(cache.Has("a"));
  EXPECT_EQ(cache.Get("a"), "");

  cache.Set("a", "first");
  cache.Set("b", "other");
  EXPECT_TRUE(cache.Has("a"));
  EXPECT_EQ(cache.Get("a"), "first");

  // A longer then a shorter replacement makes the held string grow and then shrink through Wipe
  // followed by assign.
  cache.Set("a", "a much longer second secret than the first");
  EXPECT_EQ(cache.Get("a"), "a much longer second secret than the first");
  cache.Set("a", "3rd");
  EXPECT_EQ(cache.Get("a"), "3rd");

  cache.Forget("a");
  EXPECT_FALSE(cache.Has("a"));
  EXPECT_EQ(cache.Get("a"), "");
  EXPECT_EQ(cache.Get("b"), "other");
  // Forgetting an absent key is only called, not checked: it must return quietly and leave other
  // entries alone.
  cache.Forget("never set");

  cache.Clear();
  EXPECT_FALSE(cache.Has("b"));
}

TEST(SecretCacheTest, EmptySecretForgets) {
  SecretCache cache;
  cache.Set("a", "secret");
  cache.Set("a", "");
  EXPECT_FALSE(cache.Has("a"));
  EXPECT_EQ(cache.Get("a"), "");
}

TEST(SecretCacheTest, KeepsItsOwnCopy) {
  SecretCache cache;
  std::string secret = "mutable";
  cache.Set("a", secret);
  // Both the caller's source and the returned copy are changed afterwards; the held value must
  // show neither change.
  secret[0] = 'X';
  std::string got = cache.Get("a");
  got[0] = 'Y';
  EXPECT_EQ(cache.Get("a"), "mutable");
}

TEST(SecretCacheTest, SurvivesConcurrentUse) {
  SecretCache cache;
  // Four threads make 2000 calls each over eight keys, "k0" to "k7".
  constexpr int kThreads = 4;
  constexpr int kOps = 2000;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache, &torn, t] {
      for (int i = 0; i < kOps; ++i) {
        std::string key = "k" + std::to_string(i % 8);
        // Offsetting by t makes threads do different operations at the same i: at i = 0, thread 0
        // sets, 1 gets, 2 checks and 3 forgets.
        switch ((i + t) % 4) {
          case 0:
            // Every value of a key has the key's own length pattern, so a
            // torn read would show up as a wrong value.
            cache.Set(key, std::string(8 + i % 8, static_cast<char>('a' + i % 8)));
            break;
          case 1: {
            std::string v = cache.Get(key);
            // The key and the pattern both come from i % 8, so each key has one possible value.
            // For i = 3 that is "k3" with eleven 'd's. An empty read is allowed because Forget or
            // Clear may have removed it.
            if (!v.empty() && v != std::string(8 + i % 8, static_cast<char>('a' + i % 8))) ++torn;
            break;
          }
          case 2:
            cache.Has(key);
            break;
          default:
            // Only calls with (i + t) % 4 == 3 reach here, and one in fifty of them clears the
            // whole map instead of one key.
            if (i % 50 == 0) {
              cache.Clear();
            } else {
              cache.Forget(key);
            }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // The threads are joined first, so every mismatch has been counted before the check.
  EXPECT_EQ(torn.load(), 0);
}

TEST(PasswordCacheTest, KeysBySavedHostOrAddress) {
  PasswordCache cache;
  cache.Set({7, "srv", 22, "alice"}, "pw7");
  // A saved host is found by id even with a changed address and user, and neither another id nor
  // the same address ad hoc reaches its entry.
  EXPECT_EQ(cache.Get({7, "renamed", 2200, "bob"}), "pw7");
  EXPECT_FALSE(cache.Has({8, "srv", 22, "alice"}));
  EXPECT_FALSE(cache.Has({0, "srv", 22, "alice"}));

  cache.Set({0, "SRV", 22, "alice"}, "adhoc");
  EXPECT_EQ(cache.Get({0, "srv", 22, "alice"}), "adhoc");
  EXPECT_FALSE(cache.Has({0, "srv", 2222, "alice"}));

  // Forgetting by id alone, with empty address fields, removes the saved-host entry and leaves the
  // ad hoc one.
  cache.Forget({7, "", 0, ""});
  EXPECT_FALSE(cache.Has({7, "srv", 22, "alice"}));
  EXPECT_TRUE(cache.Has({0, "srv", 22, "alice"}));
  cache.Clear();
  EXPECT_FALSE(cache.Has({0, "srv", 22, "alice"}));
}

// Provides a temporary directory holding an ed25519 key protected by the passphrase "right" and a
// plain one, plus a fresh cache for each test.
class KeyPassphraseCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(korvane::testing::GenerateKey(encrypted_, "-t ed25519", "right"));
    ASSERT_TRUE(korvane::testing::GenerateKey(plain_, "-t ed25519", ""));
  }
  // dir_ must be declared before the two paths, since members initialise in declaration order and
  // the paths are built from it.
  TempDir dir_;
  std::filesystem::path encrypted_ = dir_ / "id_enc";
  std::filesystem::path plain_ = dir_ / "id_plain";
  KeyPassphraseCache cache_;
};

TEST_F(KeyPassphraseCacheTest, HoldsAPassphraseThatOpensTheKey) {
  auto st = cache_.Unlock(encrypted_, "right", ReadText(encrypted_));
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_TRUE(cache_.Has(encrypted_));
  EXPECT_EQ(cache_.Get(encrypted_), "right");
  EXPECT_FALSE(cache_.Has(plain_));
  cache_.Forget(encrypted_);
  EXPECT_FALSE(cache_.Has(encrypted_));
}

TEST_F(KeyPassphraseCacheTest, WrongPassphraseFailsAndKeepsWhatWasHeld) {
  // A wrong passphrase on a fresh cache stores nothing, and after a successful unlock a wrong one
  // leaves "right" in place.
  auto wrong = cache_.Unlock(encrypted_, "wrong", ReadText(encrypted_));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().Is(core::ErrorKind::kWrongPassphrase));
  EXPECT_FALSE(cache_.Has(encrypted_));

  ASSERT_TRUE(cache_.Unlock(encrypted_, "right", ReadText(encrypted_)).has_value());
  EXPECT_FALSE(cache_.Unlock(encrypted_, "wrong", ReadText(encrypted_)).has_value());
  EXPECT_EQ(cache_.Get(encrypted_), "right");
}

TEST_F(KeyPassphraseCacheTest, PlainKeySucceedsHoldingNothing) {
  // Something held earlier for the path (the file was since re-saved plain).
  ASSERT_TRUE(cache_.Unlock(plain_, "right", ReadText(encrypted_)).has_value());
  ASSERT_TRUE(cache_.Has(plain_));

  // Plain content succeeds with any passphrase and drops the earlier entry.
  auto st = cache_.Unlock(plain_, "anything", ReadText(plain_));
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_FALSE(cache_.Has(plain_));
}

TEST_F(KeyPassphraseCacheTest, UnparsableContentIsAParseError) {
  // Text that is no key fails with kParse and stores nothing.
  auto st = cache_.Unlock(encrypted_, "right", "not a key");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(core::ErrorKind::kParse));
  EXPECT_FALSE(cache_.Has(encrypted_));
}

}  // namespace
}  // namespace korvane::credentials
