// Manager: one SFTP client per terminal session, carried on that session's
// pooled connection, with a short-lived listing cache and the file
// operations the file browser, viewers and editor use.
//
// Paths and names cross to the page in the text form of sftp/names.h and
// are decoded back to the server's bytes here, so a name that is not valid
// UTF-8 still works. Listings are kept 30 seconds per exact path; every
// change made through any session of the same host drops the listings it
// touches in all of them. Images read for the viewer go through the local
// file cache, which every change evicts.
//
// Thread-safe: calls for one session run side by side on its client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/error.h"
#include "sftp/archive.h"
#include "sftp/client.h"
#include "sftp/entries.h"
#include "sftp/file_cache.h"
#include "ssh/connection.h"

namespace korvane::sftp {

struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  bool is_symlink = false;
  std::string target;
  int64_t size = 0;
  std::string mod_time;
  std::string access_time;
  std::string mode;
  std::string owner;
  std::string group;
  std::string mime_hint;
  std::string ext;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct FileContent {
  std::string path;
  std::string content;
  std::string encoding;  // "utf8", "base64" or "" (no content)
  int64_t size = 0;
  bool truncated = false;
  std::string mod_time;
  std::string access_time;
  std::string mime_hint;
};

struct TailChunk {
  std::string content;
  int64_t offset = 0;
  int64_t size = 0;
  bool rotated = false;
};

// A remote file open for reading, closed when the object goes.
class RemoteFile {
 public:
  RemoteFile(std::shared_ptr<Client> client, std::string handle, uint64_t size);
  ~RemoteFile();
  RemoteFile(const RemoteFile&) = delete;
  RemoteFile& operator=(const RemoteFile&) = delete;
  uint64_t size() const { return size_; }
  core::Result<std::string> ReadAt(uint64_t offset, std::size_t max);
  core::Status Stream(uint64_t offset, uint64_t limit, const Client::Sink& sink,
                      const std::function<bool()>& cancelled = {});

 private:
  std::shared_ptr<Client> client_;
  std::string handle_;
  uint64_t size_;
};

class Manager {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kListingLife = std::chrono::seconds(30);

  // `cache` (may be null) keeps images between reads; it outlives the manager.
  explicit Manager(FileCache* cache, std::function<Clock::time_point()> now = {});
  ~Manager();

  // Starts the session's client on the first of `connections` that grants
  // a channel (the next one when a connection is at the server's session
  // limit). A second open of a live session does nothing; a session whose
  // connection died is opened afresh.
  core::AppResult<void> Open(const std::string& session_id, int64_t host_id,
                             const std::vector<std::shared_ptr<ssh::Connection>>& connections, Limits limits);
  bool Has(const std::string& session_id) const;
  void Close(const std::string& session_id);
  void CloseAll();
  // The host the session belongs to (0 when unknown).
  int64_t HostOf(const std::string& session_id) const;

  core::AppResult<std::string> ResolveHome(const std::string& id);
  core::AppResult<std::vector<FileEntry>> List(const std::string& id, const std::string& path);
  core::AppResult<FileEntry> Stat(const std::string& id, const std::string& path);
  core::AppResult<FileContent> Read(const std::string& id, const std::string& path);
  core::AppResult<FileContent> ReadImage(const std::string& id, const std::string& path);
  // Writes `bytes` at `offset`, creating the file when missing; `truncate`
  // empties it first.
  core::AppResult<void> WriteBytes(const std::string& id, const std::string& path, std::string_view bytes,
                                   uint64_t offset = 0, bool truncate = true);
  core::AppResult<void> Rename(const std::string& id, const std::string& from, const std::string& to);
  core::AppResult<void> Delete(const std::string& id, const std::string& path);
  core::AppResult<void> Mkdir(const std::string& id, const std::string& path);
  core::AppResult<TailChunk> Tail(const std::string& id, const std::string& path, int64_t from_offset,
                                  int64_t max_bytes);
  core::AppResult<std::vector<ArchiveEntry>> ListArchive(const std::string& id, const std::string& path);
  // Whether something sits at `path` (a stat of it succeeds).
  bool Exists(const std::string& id, const std::string& path);

  core::AppResult<std::unique_ptr<RemoteFile>> OpenFile(const std::string& id, const std::string& path);
  // Creates or truncates `path` and writes what `source` gives; `progress`
  // hears the bytes confirmed so far. A failed or cancelled copy removes
  // the partial file (SFTP_005 "cancelled", or SFTP_000 "write …: …").
  core::AppResult<uint64_t> WriteFrom(const std::string& id, const std::string& path, const Client::Source& source,
                                      const std::function<void(uint64_t)>& progress,
                                      const std::function<bool()>& cancelled);

  // Drops cached listings in the session `id` and, when `host_id` is not 0,
  // in every session of that host.
  void InvalidateDirs(int64_t host_id, const std::string& id, const std::vector<std::string>& dirs);
  void InvalidateTree(int64_t host_id, const std::string& id, const std::string& path);

  // Server requests made for listings so far (for tests of the cache).
  uint64_t listings_fetched() const { return listings_fetched_.load(); }

  struct Session;

 private:
  core::AppResult<std::shared_ptr<Session>> Find(const std::string& id) const;
  std::vector<std::shared_ptr<Session>> SessionsOf(int64_t host_id, const std::string& id) const;
  // Drops `path` and its parent from the listings of the sessions that
  // share it, and evicts it from the file cache.
  void Changed(const Session& s, const std::string& path);

  FileCache* cache_;
  std::function<Clock::time_point()> now_;
  mutable std::shared_mutex mu_;  // guards sessions_
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::atomic<uint64_t> listings_fetched_{0};
};

// The error of a failed server call on `path`: SFTP_001 "…: not found",
// SFTP_002 "…: permission denied", otherwise SFTP_000 "…: <error>".
core::AppError MapError(const core::Error& error, std::string_view path);

}  // namespace korvane::sftp
