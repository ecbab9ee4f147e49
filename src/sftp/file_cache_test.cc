/*
 * Tests FileCache through its public interface: key derivation, the Put/Get round trip with file
 * modes, LRU eviction past the limit, the oversize rule, a vanished entry file, Clear, the sweep
 * of an earlier run's files at construction, an unusable directory, and a multi-threaded stress
 * run. Each test builds its cache inside a fresh TempDir, so no state is shared between tests. The
 * stress test checks two properties at once: no Get returns bytes from two different Puts, and
 * after all threads join, total_bytes equals the bytes actually on disk.
 */
#include "sftp/file_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace korvane::sftp {
namespace {

namespace fs = std::filesystem;
using korvane::testing::FileMode;
using korvane::testing::TempDir;
using korvane::testing::WriteText;

TEST(FileCacheKey, Sha256OfDecimalHostZeroByteAndPath) {
  // Reference values from `printf '1\0/a' | sha256sum` and the like.
  EXPECT_EQ(FileCache::Key(1, "/a"), "88e98489f5d9986f6f421811785b14822fcc2660c8364457db0b13b637b7db65");
  EXPECT_EQ(FileCache::Key(42, "/home/u/p.png"), "f1c7f55d44421a5d4c7d2870abe42977b5fbb36a25a7337abfd31546dfb0fa67");
  // Key hashes std::to_string(host), so a negative host ID contributes its minus sign to the
  // hashed material.
  EXPECT_EQ(FileCache::Key(-7, "/x"), "8d42bff06a69105e2f421f54253d401d1ac8a65a377b2bbc0b6c3d7858c32672");
}

TEST(FileCache, PutThenGetReturnsTheBytesFromAPrivateFileNamedByTheKey) {
  TempDir tmp;
  // Two of the three directory levels are missing; the 0700 check applies to the innermost one
  // that the constructor created.
  FileCache cache(tmp / "cache" / "korvane" / "sftp");
  ASSERT_TRUE(cache.usable());
  EXPECT_EQ(FileMode(cache.dir()), 0700u);

  EXPECT_EQ(cache.Get(1, "/a"), std::nullopt);
  // The value contains a zero byte, so the explicit length 7 is needed; string_view keeps that
  // byte through Put and WriteAll.
  const std::string bytes("\x89PNG\0\1\2", 7);
  cache.Put(1, "/a", bytes);
  EXPECT_EQ(cache.Get(1, "/a"), bytes);
  EXPECT_EQ(cache.Get(2, "/a"), std::nullopt) << "another host's file of the same path";
  // A trailing slash changes the hashed material, so "/a/" is a different key; paths are not
  // normalized.
  EXPECT_EQ(cache.Get(1, "/a/"), std::nullopt);

  const fs::path file = cache.dir() / FileCache::Key(1, "/a");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(FileMode(file), 0600u);
  // total_bytes is the sum of the sizes passed to Put, 7 here.
  EXPECT_EQ(cache.total_bytes(), bytes.size());
  // Nothing but the entry is left in the directory (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.dir()), fs::directory_iterator()), 1);

  cache.Put(1, "/a", "new");
  EXPECT_EQ(cache.Get(1, "/a"), "new");
  // Put subtracts the old entry's 7 bytes before adding the new 3.
  EXPECT_EQ(cache.total_bytes(), 3u) << "the replaced entry's size is no longer counted";

  cache.Evict(1, "/a");
  EXPECT_EQ(cache.Get(1, "/a"), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(cache.total_bytes(), 0u);
  // The key is absent from the index, so nothing is unlinked or subtracted.
  cache.Evict(1, "/never-cached");  // harmless
}

TEST(FileCache, PastTheLimitTheLeastRecentlyUsedEntriesGoFirst) {
  TempDir tmp;
  // With a limit of 300, three 100-byte entries fit exactly, because eviction starts only when
  // total_ exceeds limit_.
  FileCache cache(tmp / "c", 300);
  const std::string hundred(100, 'x');
  cache.Put(1, "/a", hundred);
  cache.Put(1, "/b", hundred);
  cache.Put(1, "/c", hundred);
  // Ticks so far are /a 1, /b 2, /c 3; this Get moves /a to 4. Put /d takes tick 5, the total
  // reaches 400, and EvictLocked drops /b (tick 2), bringing the total back to 300.
  ASSERT_TRUE(cache.Get(1, "/a"));  // /b is now the least recently used
  cache.Put(1, "/d", hundred);
  EXPECT_EQ(cache.Get(1, "/b"), std::nullopt);
  EXPECT_FALSE(fs::exists(cache.dir() / FileCache::Key(1, "/b")));
  for (const char* kept : {"/a", "/c", "/d"}) EXPECT_TRUE(cache.Get(1, kept)) << kept;
  EXPECT_EQ(cache.total_bytes(), 300u);

  // One big entry pushes out as many old ones as it needs, oldest first:
  // the order of use is now /a, /c, /d.
  cache.Put(1, "/e", std::string(250, 'y'));
  // After /e the total is 550. Dropping /a gives 450, /c gives 350, and /d gives 250, which fits,
  // so eviction stops there; /e has the newest tick and sorts last.
  EXPECT_EQ(cache.Get(1, "/a"), std::nullopt);
  EXPECT_EQ(cache.Get(1, "/c"), std::nullopt);
  EXPECT_EQ(cache.Get(1, "/d"), std::nullopt);
  EXPECT_TRUE(cache.Get(1, "/e"));
  EXPECT_EQ(cache.total_bytes(), 250u);
}

TEST(FileCache, AnEntryLargerThanTheWholeLimitIsNotCachedAndLeavesTheOthers) {
  TempDir tmp;
  FileCache cache(tmp / "c", 300);
  cache.Put(1, "/small", "abc");
  cache.Put(1, "/huge", "old");
  // 301 exceeds the limit of 300, so Put calls Evict instead, which also removes the "old" bytes
  // stored just before.
  cache.Put(1, "/huge", std::string(301, 'z'));
  EXPECT_EQ(cache.Get(1, "/small"), "abc");
  EXPECT_EQ(cache.Get(1, "/huge"), std::nullopt) << "neither the new bytes nor the stale ones";
}

TEST(FileCache, AnEntryWhoseFileVanishedIsAMissAndLeavesTheIndex) {
  TempDir tmp;
  FileCache cache(tmp / "c");
  cache.Put(3, "/img.png", "12345");
  ASSERT_TRUE(fs::remove(cache.dir() / FileCache::Key(3, "/img.png")));
  // Get finds the index entry but ReadAll fails; the generation is unchanged, so DropLocked
  // removes the entry and its 5 bytes.
  EXPECT_EQ(cache.Get(3, "/img.png"), std::nullopt);
  EXPECT_EQ(cache.total_bytes(), 0u);
}

TEST(FileCache, ClearRemovesTheDirectoryAndALaterPutCreatesItAgain) {
  TempDir tmp;
  FileCache cache(tmp / "c");
  cache.Put(1, "/a", "one");
  cache.Put(2, "/b", "two");
  cache.Clear();
  EXPECT_FALSE(fs::exists(cache.dir()));
  EXPECT_EQ(cache.Get(1, "/a"), std::nullopt);
  EXPECT_EQ(cache.total_bytes(), 0u);

  // Put's EnsureDir recreates the directory before the temporary file is opened.
  cache.Put(1, "/a", "again");
  EXPECT_EQ(cache.Get(1, "/a"), "again");
  EXPECT_EQ(FileMode(cache.dir()), 0700u);
}

TEST(FileCache, ANewCacheForgetsTheFilesOfAnEarlierRunButNothingElse) {
  TempDir tmp;
  const fs::path dir = tmp / "c";
  {
    FileCache first(dir);
    first.Put(1, "/a", "from the first run");
  }
  // IsOurs rejects this name, so the sweep keeps it.
  WriteText(dir / "notes.txt", "not ours");
  // A key followed by ".tmp-" counts as a half-written entry, so the constructor unlinks it just
  // like the leftover entry.
  WriteText(dir / (FileCache::Key(5, "/z") + ".tmp-9"), "half written");
  FileCache second(dir);
  EXPECT_EQ(second.Get(1, "/a"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / FileCache::Key(1, "/a")));
  EXPECT_FALSE(fs::exists(dir / (FileCache::Key(5, "/z") + ".tmp-9")));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
}

TEST(FileCache, ADirectoryThatCannotBeCreatedMakesTheCacheUnusable) {
  TempDir tmp;
  WriteText(tmp / "file", "a file where the directory should go");
  // A regular file sits where a parent directory must go, so directory creation fails and usable_
  // is false; Put, Get and Evict then return early.
  FileCache cache(tmp / "file" / "sftp");
  EXPECT_FALSE(cache.usable());
  cache.Put(1, "/a", "bytes");
  EXPECT_EQ(cache.Get(1, "/a"), std::nullopt);
  cache.Evict(1, "/a");
  EXPECT_EQ(cache.total_bytes(), 0u);
}

TEST(FileCache, ConcurrentUseNeverReturnsMixedBytesAndKeepsTheTotalTrue) {
  TempDir tmp;
  // Values range from 4096 to 4096 + 512 * 6 = 7168 bytes over five paths, at most 35840 bytes, so
  // the 64 KiB limit is never reached.
  FileCache cache(tmp / "c", 64 * 1024);
  // Each version of a key is one repeated letter, so a torn read shows up
  // as two different letters in one value.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300 && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string path = "/img" + std::to_string(i % 5);
        // For any i, the four values of t cover all four residues, so at each step one thread gets
        // and one evicts or clears while the other two put.
        switch ((i + t) % 4) {
          case 0:
          case 1:
            // Threads writing the same path at the same i use different letters, so bytes from two
            // different writes are detectable.
            cache.Put(1, path, std::string(4096 + 512 * (i % 7), static_cast<char>('a' + (i + t) % 26)));
            break;
          case 2:
            // Put never stores an empty value, so front() is defined whenever Get returns
            // something.
            if (auto got = cache.Get(1, path);
                got && got->find_first_not_of(got->front()) != std::string::npos) {
              torn = true;
            }
            break;
          default:
            // This happens at i = 3, 53, 103 and so on, but only on the steps where this thread
            // takes this branch.
            if (i % 50 == 3) {
              cache.Clear();
            } else {
              cache.Evict(1, path);
            }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);

  // The index agrees with the files on disk.
  uint64_t on_disk = 0;
  std::error_code ec;
  // Clear may leave the directory missing; the error_code overload then yields no entries, and
  // on_disk stays 0.
  for (const auto& entry : fs::directory_iterator(cache.dir(), ec)) on_disk += entry.file_size();
  EXPECT_EQ(cache.total_bytes(), on_disk);
  EXPECT_LE(cache.total_bytes(), 64u * 1024);
}

}  // namespace
}  // namespace korvane::sftp
