// The local file cache of remote images: bytes read for the image viewer
// stay on the local disk for the rest of the run, so reopening an image does
// not transfer it again. Writes, renames, deletes and uploads through the
// SFTP manager evict the affected entry.
//
// Each entry is a file in the cache directory named by its key, the
// lower-case hexadecimal SHA-256 of the decimal host ID, a zero byte and the
// remote path, written with mode 0600. The index (key, size, last use) lives
// in memory only: the cache starts empty on every run and forgets files a
// previous run left behind. Past the size limit the least recently used
// entries are removed first.
//
// Thread-safe. One mutex guards the index; it is never held while the bytes
// of an entry are read or written — only for the index and for the rename
// and unlink calls that keep the files in step with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::sftp {

class FileCache {
 public:
  static constexpr uint64_t kDefaultLimit = 100u << 20;

  // Uses `dir` (created with mode 0700 and missing parents) and keeps at most
  // `limit` bytes there. When the directory cannot be created the cache is
  // not usable: every Get misses and Put does nothing.
  explicit FileCache(std::filesystem::path dir, uint64_t limit = kDefaultLimit);
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  bool usable() const { return usable_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The cached bytes of (host, path), marking the entry as just used; nullopt
  // when there is none or its file can no longer be read (the entry is then
  // dropped).
  std::optional<std::string> Get(int64_t host, std::string_view path);

  // Caches `bytes` under (host, path), replacing an earlier entry, then
  // evicts least recently used entries until the total fits the limit. A
  // file that cannot be written is silently not cached, and neither is one
  // larger than the whole limit (it would only push everything else out).
  void Put(int64_t host, std::string_view path, std::string_view bytes);

  // Removes the entry of (host, path), if any.
  void Evict(int64_t host, std::string_view path);

  // Removes the cache directory with everything in it and empties the
  // index. A later Put creates the directory again.
  void Clear();

  // The cache key of (host, path): lower-case hex SHA-256 of the decimal
  // host ID, a zero byte and the path. Also the entry's file name.
  static std::string Key(int64_t host, std::string_view path);

  // Bytes currently accounted to the entries.
  uint64_t total_bytes() const;

 private:
  struct Entry {
    uint64_t size = 0;
    uint64_t last_use = 0;    // tick of the logical clock, see tick_
    uint64_t generation = 0;  // tells a replaced entry from its successor
  };

  void EvictLocked();
  void DropLocked(std::map<std::string, Entry>::iterator it);

  const std::filesystem::path dir_;
  const uint64_t limit_;
  const bool usable_;

  mutable std::mutex mu_;
  std::map<std::string, Entry> index_;  // guarded by mu_
  uint64_t total_ = 0;                  // guarded by mu_
  // A logical clock for "last use": strictly increasing, so the order of
  // uses is exact even when they fall within one tick of the wall clock.
  uint64_t tick_ = 0;  // guarded by mu_
  uint64_t next_generation_ = 0;  // guarded by mu_
};

}  // namespace korvane::sftp
