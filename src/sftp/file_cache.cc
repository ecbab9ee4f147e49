#include "sftp/file_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"

namespace korvane::sftp {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyLength = 64;
constexpr std::string_view kTempMarker = ".tmp-";

bool IsKeyName(std::string_view name) {
  return name.size() == kKeyLength &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Files of this cache: entries (a key) and half-written ones (key + marker).
bool IsOurs(std::string_view name) {
  if (IsKeyName(name)) return true;
  return name.size() > kKeyLength && IsKeyName(name.substr(0, kKeyLength)) &&
         name.substr(kKeyLength, kTempMarker.size()) == kTempMarker;
}

// Creates the directory and removes what an earlier run left there: the index
// starts empty, and files it does not know would sit outside the limit.
bool Prepare(const fs::path& dir) {
  if (!core::EnsureDir(dir)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (IsOurs(it->path().filename().native())) ::unlink(it->path().c_str());
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> ReadAll(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  bool ok = S_ISREG(st.st_mode);
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

FileCache::FileCache(fs::path dir, uint64_t limit) : dir_(std::move(dir)), limit_(limit), usable_(Prepare(dir_)) {}

std::string FileCache::Key(int64_t host, std::string_view path) {
  std::string material = std::to_string(host);
  material.push_back('\0');
  material.append(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(material.data(), material.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    // SHA-256 of a memory buffer cannot fail short of a broken library; an
    // empty key is never a valid file name, so Get and Put simply miss.
    return "";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    key.push_back(kHex[digest[i] >> 4]);
    key.push_back(kHex[digest[i] & 0xf]);
  }
  return key;
}

uint64_t FileCache::total_bytes() const {
  std::lock_guard lock(mu_);
  return total_;
}

std::optional<std::string> FileCache::Get(int64_t host, std::string_view path) {
  if (!usable_) return std::nullopt;
  const std::string key = Key(host, path);
  if (key.empty()) return std::nullopt;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    it->second.last_use = ++tick_;
    generation = it->second.generation;
  }
  // Read without the lock: an eviction or Clear meanwhile makes the read
  // fail (a miss), and a Put meanwhile renames a whole new file into place,
  // so the read sees either the old bytes or the new, never a mix.
  auto bytes = ReadAll(dir_ / key);
  if (bytes) return bytes;
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it != index_.end() && it->second.generation == generation) DropLocked(it);
  return std::nullopt;
}

void FileCache::Put(int64_t host, std::string_view path, std::string_view bytes) {
  if (!usable_) return;
  if (bytes.size() > limit_) {
    // Older bytes of the same file would be stale now.
    Evict(host, path);
    return;
  }
  const std::string key = Key(host, path);
  if (key.empty()) return;
  // The bytes go to a private temporary file first and are renamed into
  // place under the lock, so concurrent writers of one key never interleave
  // and the index always describes the file that is on disk.
  static std::atomic<uint64_t> temp_counter{0};
  const fs::path temp = dir_ / fmt::format("{}{}{}", key, kTempMarker, temp_counter.fetch_add(1));
  if (!core::EnsureDir(dir_)) return;  // after Clear
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, core::kOwnerOnlyFile);
  if (fd < 0) return;
  bool ok = ::fchmod(fd, core::kOwnerOnlyFile) == 0 && WriteAll(fd, bytes);
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return;
  }

  std::lock_guard lock(mu_);
  if (::rename(temp.c_str(), (dir_ / key).c_str()) != 0) {
    // Typically a Clear removed the directory meanwhile.
    ::unlink(temp.c_str());
    return;
  }
  Entry& entry = index_[key];
  total_ -= entry.size;  // 0 for a new entry
  entry = Entry{.size = bytes.size(), .last_use = ++tick_, .generation = ++next_generation_};
  total_ += entry.size;
  EvictLocked();
}

void FileCache::Evict(int64_t host, std::string_view path) {
  if (!usable_) return;
  const std::string key = Key(host, path);
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it != index_.end()) DropLocked(it);
}

void FileCache::Clear() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
  index_.clear();
  total_ = 0;
}

void FileCache::DropLocked(std::map<std::string, Entry>::iterator it) {
  ::unlink((dir_ / it->first).c_str());
  total_ -= it->second.size;
  index_.erase(it);
}

void FileCache::EvictLocked() {
  if (total_ <= limit_) return;
  std::vector<std::map<std::string, Entry>::iterator> order;
  order.reserve(index_.size());
  for (auto it = index_.begin(); it != index_.end(); ++it) order.push_back(it);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a->second.last_use < b->second.last_use; });
  for (auto it : order) {
    if (total_ <= limit_) break;
    DropLocked(it);
  }
}

}  // namespace korvane::sftp
