/*
 * Tests KnownHostKey and HostKeyVerifier against real files in a temporary directory: the store's
 * line format, rewriting of outdated entries, file and directory modes, error kinds, messages and
 * details, refusal of entries that would not read back, and concurrent use. Each fixture test gets
 * its own TempDir with store_ inside it. Keys come from ssh-keygen through MakeKeyBlob, and files
 * written by a save are read back with ParseStoreFile, a separate parser, so that what is saved is
 * checked without going through Open.
 */
#include "ssh/host_key_verifier.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "credentials/encoding.h"
#include "ssh/fingerprint.h"
#include "testing/ssh_keygen.h"
#include "testing/temp_dir.h"

namespace korvane::ssh {
namespace {

using korvane::testing::FileMode;
using korvane::testing::GenerateKey;
using korvane::testing::ReadText;
using korvane::testing::TempDir;
using korvane::testing::WriteText;

// Reads a store file the way its format is defined, independently of the
// code under test.
std::map<std::string, std::string> ParseStoreFile(const std::filesystem::path& path) {
  // The map keeps the last value per identity, so a repeated identity behaves like the verifier's
  // "later line wins" rule.
  std::map<std::string, std::string> entries;
  std::istringstream in(ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string identity, fingerprint;
    // Only the first two white-space separated fields count; a line with fewer than two is
    // skipped. Lines starting with "#" are not skipped here, so this is only used on files written
    // by a save, which the tests show hold no comments.
    if (fields >> identity >> fingerprint) entries[identity] = fingerprint;
  }
  return entries;
}

// Returns the wire encoding of a fresh ssh-keygen public key.
std::string MakeKeyBlob(const TempDir& dir, const std::string& name) {
  auto path = dir / name;
  // Throwing makes googletest report the test as failed instead of carrying on with a key that
  // does not exist.
  if (!GenerateKey(path, "-t ed25519", "")) throw std::runtime_error("ssh-keygen failed");
  // A .pub line is "type base64 comment"; the second field is the key's wire encoding in base64.
  std::istringstream pub(ReadText(path.string() + ".pub"));
  std::string type, blob64;
  pub >> type >> blob64;
  return credentials::Base64Decode(blob64).value();
}

class HostKeyVerifierTest : public ::testing::Test {
 protected:
  std::unique_ptr<HostKeyVerifier> OpenStore() {
    auto verifier = HostKeyVerifier::Open(store_);
    // Throwing turns a failed Open into a test failure that carries the error message.
    if (!verifier) throw std::runtime_error(verifier.error().message());
    return std::move(*verifier);
  }

  TempDir dir_;
  // Declared after dir_, so dir_ is constructed first and store_ can be built from it.
  std::filesystem::path store_ = dir_ / "known_hosts";
};

// Ports 0 and -1 both become 22, IPv6 literals gain brackets, and the host's letter case is kept
// as typed.
TEST(KnownHostKeyTest, Identities) {
  struct Case {
    const char* host;
    int port;
    const char* want;
  };
  const Case cases[] = {
      {"srv", 2222, "srv:2222"},
      {"srv", 22, "srv:22"},
      {"srv", 0, "srv:22"},
      {"srv", -1, "srv:22"},
      {"fe80::1", 22, "[fe80::1]:22"},
      {"::1", 2200, "[::1]:2200"},
      {"Srv.Example.COM", 22, "Srv.Example.COM:22"},
      {"10.0.0.5", 22, "10.0.0.5:22"},
  };
  for (const Case& c : cases) EXPECT_EQ(KnownHostKey(c.host, c.port), c.want) << c.host;
}

// "lonely" has only one field, "#" starts a comment and "trailing" is the third word of a line, so
// none of them may become an identity.
TEST_F(HostKeyVerifierTest, FileFormat) {
  struct Case {
    const char* name;
    const char* text;
    std::map<std::string, std::string> want;
  };
  const Case cases[] = {
      {"mixed lines",
       "# comment a b\n\nlonely\nsrv:22 SHA256:abc trailing words\n",
       {{"srv:22", "SHA256:abc"}}},
      {"later line wins", "srv:22 SHA256:one\nsrv:22 SHA256:two", {{"srv:22", "SHA256:two"}}},
      {"white space runs and carriage returns",
       "  a:22 \t SHA256:a  \r\n\t\r\n   # indented comment x\r\nb:2222\tSHA256:b\r\n",
       {{"a:22", "SHA256:a"}, {"b:2222", "SHA256:b"}}},
      {"empty file", "", {}},
      {"only blank lines", "\n\n   \n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh verifier over a file holding only that case's text.
    WriteText(store_, c.text);
    auto verifier = OpenStore();
    for (const auto& [identity, fingerprint] : c.want) {
      EXPECT_TRUE(verifier->IsKnown(identity)) << identity;
      EXPECT_EQ(verifier->GetFingerprint(identity), fingerprint);
    }
    EXPECT_FALSE(verifier->IsKnown("lonely"));
    EXPECT_FALSE(verifier->IsKnown("#"));
    EXPECT_FALSE(verifier->IsKnown("trailing"));
    // What was loaded is exactly what a save writes back.
    ASSERT_TRUE(verifier->AddKnownHostByFingerprint("sentinel:22", "SHA256:sentinel"));
    auto want = c.want;
    want["sentinel:22"] = "SHA256:sentinel";
    EXPECT_EQ(ParseStoreFile(store_), want);
  }
}

// Open must not create the file or any of the missing directories; only the first successful add
// does.
TEST_F(HostKeyVerifierTest, MissingFileIsEmptyAndNotCreated) {
  std::filesystem::path nested = dir_ / "config" / "sub" / "known_hosts";
  auto verifier = HostKeyVerifier::Open(nested);
  ASSERT_TRUE(verifier) << verifier.error().message();
  EXPECT_FALSE((*verifier)->IsKnown("srv:22"));
  EXPECT_FALSE(std::filesystem::exists(nested));
  EXPECT_FALSE(std::filesystem::exists(nested.parent_path()));

  ASSERT_TRUE((*verifier)->AddKnownHostByFingerprint("srv:22", "SHA256:abc"));
  // No line feed follows the single entry.
  EXPECT_EQ(ReadText(nested), "srv:22 SHA256:abc");
  // The file is owner-only (0600) and the directory made for it is 0700.
  EXPECT_EQ(FileMode(nested), 0600u);
  EXPECT_EQ(FileMode(nested.parent_path()), 0700u);
  // The temporary file used during the save must not be left behind.
  EXPECT_FALSE(std::filesystem::exists(nested.string() + ".tmp"));
}

// The existing file is made 0644 first, so the 0600 check shows that a save tightens the mode of a
// file that already exists.
TEST_F(HostKeyVerifierTest, SavedFileHasNoTrailingNewlineAndOwnerOnlyMode) {
  WriteText(store_, "old:22 SHA256:old\n");
  ::chmod(store_.c_str(), 0644);
  auto verifier = OpenStore();
  ASSERT_TRUE(verifier->AddKnownHostByFingerprint("new:22", "SHA256:new"));
  std::string text = ReadText(store_);
  EXPECT_FALSE(text.ends_with('\n')) << text;
  EXPECT_EQ(ParseStoreFile(store_),
            (std::map<std::string, std::string>{{"old:22", "SHA256:old"}, {"new:22", "SHA256:new"}}));
  // Exactly one line feed between the two entries.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(FileMode(store_), 0600u);
}

TEST_F(HostKeyVerifierTest, VerifyUnknownKnownAndChanged) {
  std::string key = MakeKeyBlob(dir_, "a");
  std::string other = MakeKeyBlob(dir_, "b");
  std::string key_fp = FingerprintOfBlob(key);
  std::string other_fp = FingerprintOfBlob(other);
  // Two generated keys could only share a fingerprint by chance; if they did, the "changed" case
  // could not be told apart from a match.
  ASSERT_NE(key_fp, other_fp);
  auto verifier = OpenStore();

  auto unknown = verifier->Verify("srv:22", key);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), core::ErrorKind::kUnknownHost);
  // The unknown-host error reports the fingerprint of the key offered, since nothing is stored
  // yet.
  EXPECT_EQ(unknown.error().message(), "unknown host: srv:22 (fingerprint: " + key_fp + ")");
  EXPECT_EQ(unknown.error().Detail("host"), "srv:22");
  EXPECT_EQ(unknown.error().Detail("fingerprint"), key_fp);

  ASSERT_TRUE(verifier->AddKnownHost("srv:22", key));
  EXPECT_TRUE(verifier->Verify("srv:22", key));
  EXPECT_EQ(verifier->GetFingerprint("srv:22"), key_fp);

  auto changed = verifier->Verify("srv:22", other);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), core::ErrorKind::kHostKeyChanged);
  EXPECT_EQ(changed.error().message(),
            "host key changed for srv:22: stored=" + key_fp + ", current=" + other_fp);
  EXPECT_EQ(changed.error().Detail("host"), "srv:22");
  EXPECT_EQ(changed.error().Detail("stored"), key_fp);
  EXPECT_EQ(changed.error().Detail("current"), other_fp);

  // Trusting the new key replaces the old one, in memory and on disk.
  ASSERT_TRUE(verifier->AddKnownHost("srv:22", other));
  EXPECT_TRUE(verifier->Verify("srv:22", other));
  EXPECT_FALSE(verifier->Verify("srv:22", key));
  // Reopening the store proves the replacement was saved, not only kept in memory.
  auto reopened = OpenStore();
  EXPECT_TRUE(reopened->Verify("srv:22", other));
}

// Identities are compared as exact strings, so a different port or different letter case is a
// different host.
TEST_F(HostKeyVerifierTest, PortAndCaseMakeDifferentIdentities) {
  std::string key = MakeKeyBlob(dir_, "a");
  auto verifier = OpenStore();
  ASSERT_TRUE(verifier->AddKnownHost(KnownHostKey("srv", 2222), key));
  EXPECT_TRUE(verifier->Verify("srv:2222", key));
  EXPECT_FALSE(verifier->IsKnown("srv:22"));
  EXPECT_EQ(verifier->Verify(KnownHostKey("srv", 22), key).error().kind(),
            core::ErrorKind::kUnknownHost);

  ASSERT_TRUE(verifier->AddKnownHost(KnownHostKey("Srv", 22), key));
  EXPECT_TRUE(verifier->IsKnown("Srv:22"));
  EXPECT_FALSE(verifier->IsKnown("srv:22"));
  EXPECT_FALSE(verifier->IsKnown("SRV:22"));
}

TEST_F(HostKeyVerifierTest, WholeKeyEntriesAreNormalisedAndRewritten) {
  std::string key = MakeKeyBlob(dir_, "a");
  std::string fp = FingerprintOfBlob(key);
  // An outdated entry holds "SHA256:" and the padded base64 of the whole key, not its fingerprint.
  std::string stored = "SHA256:" + credentials::Base64Encode(key, credentials::Base64Padding::kWith);
  // Makes sure the outdated form really differs from the fingerprint, or the normalisation could
  // not be observed.
  ASSERT_NE(stored, fp);
  WriteText(store_, "# kept only until the rewrite\nold:22 " + stored + "\nfine:22 SHA256:abc\n");

  auto verifier = OpenStore();
  EXPECT_EQ(verifier->GetFingerprint("old:22"), fp);
  EXPECT_TRUE(verifier->Verify("old:22", key));
  EXPECT_EQ(verifier->GetFingerprint("fine:22"), "SHA256:abc");
  std::string text = ReadText(store_);
  // The comment line disappears only if Open rewrote the file.
  EXPECT_EQ(text.find("#"), std::string::npos) << "file was not rewritten: " << text;
  EXPECT_EQ(ParseStoreFile(store_),
            (std::map<std::string, std::string>{{"old:22", fp}, {"fine:22", "SHA256:abc"}}));
  EXPECT_EQ(FileMode(store_), 0600u);
}

// Without outdated entries Open must not rewrite: the comment and the trailing newline survive
// byte for byte.
TEST_F(HostKeyVerifierTest, StoreWithoutOutdatedEntriesIsLeftAlone) {
  const std::string text = "# my notes\nfine:22 SHA256:abc\n";
  WriteText(store_, text);
  auto verifier = OpenStore();
  EXPECT_EQ(verifier->GetFingerprint("fine:22"), "SHA256:abc");
  EXPECT_EQ(ReadText(store_), text);
}

TEST_F(HostKeyVerifierTest, UnreadableStoreFailsToLoad) {
  // The path exists but cannot be read as a file, which must fail the load instead of counting as
  // an empty store.
  std::filesystem::create_directories(store_);  // a directory where the file should be
  auto verifier = HostKeyVerifier::Open(store_);
  ASSERT_FALSE(verifier);
  EXPECT_TRUE(verifier.error().message().starts_with("load known hosts: "))
      << verifier.error().message();
}

TEST_F(HostKeyVerifierTest, FailedSaveKeepsTrustInMemory) {
  // Open succeeds because the file is missing and nothing is created yet.
  auto verifier = HostKeyVerifier::Open(dir_ / "config" / "known_hosts");
  ASSERT_TRUE(verifier) << verifier.error().message();
  // The directory cannot be made: a file took its name meanwhile.
  WriteText(dir_ / "config", "a file, not a directory");
  auto st = (*verifier)->AddKnownHostByFingerprint("srv:22", "SHA256:abc");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("create dir: ")) << st.error().message();
  EXPECT_TRUE((*verifier)->IsKnown("srv:22"));
  EXPECT_EQ((*verifier)->GetFingerprint("srv:22"), "SHA256:abc");
}

TEST_F(HostKeyVerifierTest, EntriesThatWouldNotReadBackAreRefused) {
  auto verifier = OpenStore();
  struct Case {
    const char* identity;
    const char* fingerprint;
  };
  // An empty identity, a space inside it, a leading "#", an empty fingerprint, and a fingerprint
  // whose line feed would put a second entry "x:22" into the file.
  const Case cases[] = {
      {"", "SHA256:abc"},          {"two words:22", "SHA256:abc"}, {"#srv:22", "SHA256:abc"},
      {"srv:22", ""},              {"srv:22", "SHA256:a\nx:22 SHA256:b"},
  };
  for (const Case& c : cases) {
    auto st = verifier->AddKnownHostByFingerprint(c.identity, c.fingerprint);
    ASSERT_FALSE(st) << c.identity << " " << c.fingerprint;
    EXPECT_EQ(st.error().kind(), core::ErrorKind::kParse);
  }
  EXPECT_FALSE(verifier->IsKnown("srv:22"));
  EXPECT_FALSE(verifier->IsKnown("x:22"));
  // No file appears, so a refused entry never reaches a save.
  EXPECT_FALSE(std::filesystem::exists(store_));
}

// Four threads each trust eight identities of their own, with a verify before and after each add,
// while also reading another thread's entries.
TEST_F(HostKeyVerifierTest, ConcurrentVerifyAndTrust) {
  std::string key = MakeKeyBlob(dir_, "a");
  auto verifier = OpenStore();
  constexpr int kThreads = 4;
  constexpr int kHostsPerThread = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kHostsPerThread; ++i) {
        std::string identity = KnownHostKey("h" + std::to_string(t) + "-" + std::to_string(i), 22);
        auto before = verifier->Verify(identity, key);
        // Identities are unique to their thread, so before the add each must be unknown; a success
        // or any other error kind counts as a failure.
        if (before || !before.error().Is(core::ErrorKind::kUnknownHost)) ++failures;
        if (!verifier->AddKnownHost(identity, key)) ++failures;
        if (!verifier->Verify(identity, key)) ++failures;
        // Read what the other threads are writing meanwhile.
        (void)verifier->IsKnown(KnownHostKey("h" + std::to_string((t + 1) % kThreads) + "-0", 22));
        (void)verifier->GetFingerprint(identity);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto on_disk = ParseStoreFile(store_);
  // 4 threads × 8 hosts = 32 entries, so the save that finished last held every entry added by any
  // thread.
  EXPECT_EQ(on_disk.size(), static_cast<std::size_t>(kThreads * kHostsPerThread));
  for (const auto& [identity, fingerprint] : on_disk) EXPECT_EQ(fingerprint, FingerprintOfBlob(key));
  EXPECT_FALSE(std::filesystem::exists(store_.string() + ".tmp"));
}

}  // namespace
}  // namespace korvane::ssh
