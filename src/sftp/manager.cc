/*
 * Keeps one SFTP session per session ID, each holding a started Client, its host ID, size limits
 * and a per-session cache of directory listings with fetch times. Operations on a path look the
 * session up by ID under a shared lock, then talk to the client without that lock. Paths go
 * through DecodeName before reaching the server and through EncodeName on the way back. Mutations
 * call Changed or InvalidateTree, which drop the affected listings in every session of the same
 * host and evict the path from the optional FileCache that ReadImage fills. RemoteFile wraps an
 * open handle and closes it on destruction while the client is alive.
 */
#include "sftp/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "credentials/encoding.h"
#include "sftp/names.h"
#include "ssh/classify.h"

namespace korvane::sftp {

using core::codes::kSftp000;
using core::codes::kSftp004;
using core::codes::kSftp005;

// Held by shared_ptr, so an operation that found the session keeps using it even after Close
// removes it from sessions_.
struct Manager::Session {
  std::string id;
  std::shared_ptr<Client> client;
  int64_t host_id = 0;
  Limits limits;
  // A separate lock from the manager's mu_, so listing cache traffic does not block session
  // lookup.
  mutable std::shared_mutex listings_mu;  // guards listings
  std::map<std::string, std::pair<std::vector<FileEntry>, Clock::time_point>> listings;

  void Forget(const std::string& key) {
    std::unique_lock lock(listings_mu);
    listings.erase(key);
  }
};

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps bytes above 127 a valid argument for std::tolower.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One listed or stat'ed entry; `path` and `name` are the server's bytes.
FileEntry MakeEntry(const std::string& path, const std::string& name, const wire::Attrs& a) {
  FileEntry e;
  e.name = EncodeName(name);
  e.path = EncodeName(path);
  e.is_dir = a.IsDir();
  e.is_symlink = a.IsLink();
  e.size = static_cast<int64_t>(a.size);
  e.mod_time = FormatTime(a.mtime);
  // The access time is set only when the times attribute is present and nonzero; otherwise the
  // field keeps its default.
  if (a.Has(wire::kAttrTimes) && a.atime != 0) e.access_time = FormatTime(a.atime);
  e.mode = ModeText(a.permissions);
  e.mime_hint = MimeHintFor(e.path);
  // For a symlink this is recomputed by List, which clears ext when the link turns out to point to
  // a directory.
  if (!e.is_dir) e.ext = ExtOf(e.name);
  return e;
}

// Size and times of a read from the attributes of the file read.
void SetFacts(FileContent& out, const wire::Attrs& a) {
  out.size = static_cast<int64_t>(a.size);
  out.mod_time = FormatTime(a.mtime);
  out.access_time = a.Has(wire::kAttrTimes) && a.atime != 0 ? FormatTime(a.atime) : "";
}

// The whole file, but never more than `limit` even when it grew meanwhile.
core::AppResult<std::string> ReadWhole(const std::shared_ptr<Client>& client, const std::string& raw,
                                       const std::string& path, int64_t limit, std::string_view what) {
  // RemoteFile owns the handle from here and closes it when this function returns. Its size
  // argument of 0 is never used in this function.
  auto handle = client->Open(raw, wire::kOpenRead);
  if (!handle) return std::unexpected(MapError(handle.error(), path));
  RemoteFile file(client, *handle, 0);
  // A single ReadAt of at most limit bytes, so bytes appended after the caller's stat are not read
  // past the limit.
  auto bytes = file.ReadAt(0, static_cast<std::size_t>(limit));
  // Read failures are reported as kSftp000 with the caller's label, not through MapError.
  if (!bytes) return core::AppFail(kSftp000, fmt::format("{} {}: {}", what, path, bytes.error().message()));
  return std::move(*bytes);
}

}  // namespace

core::AppError MapError(const core::Error& error, std::string_view path) {
  // Matching runs on the lower-cased message so that the text fallbacks catch servers that report
  // only a message. For example, "No such file" maps to kSftp001 with "path: not found"; any other
  // error maps to kSftp000 and keeps the original message.
  std::string text = Lower(error.message());
  if (error.Is(core::ErrorKind::kNotFound) || text.find("does not exist") != std::string::npos ||
      text.find("no such file") != std::string::npos) {
    return core::MakeAppError(core::codes::kSftp001, fmt::format("{}: not found", path));
  }
  if (error.Is(core::ErrorKind::kPermissionDenied) || text.find("permission denied") != std::string::npos) {
    return core::MakeAppError(core::codes::kSftp002, fmt::format("{}: permission denied", path));
  }
  return core::MakeAppError(kSftp000, fmt::format("{}: {}", path, error.message()));
}

// ---- RemoteFile ----

RemoteFile::RemoteFile(std::shared_ptr<Client> client, std::string handle, uint64_t size)
    : client_(std::move(client)), handle_(std::move(handle)), size_(size) {}

RemoteFile::~RemoteFile() {
  // A destructor cannot report failure, so the close result is discarded; a dead client is not
  // asked at all.
  if (client_->alive()) (void)client_->CloseHandle(handle_);
}

core::Result<std::string> RemoteFile::ReadAt(uint64_t offset, std::size_t max) {
  return client_->ReadAt(handle_, offset, max);
}

core::Status RemoteFile::Stream(uint64_t offset, uint64_t limit, const Client::Sink& sink,
                                const std::function<bool()>& cancelled) {
  return client_->ReadStream(handle_, offset, limit, sink, cancelled);
}

// ---- Manager ----

Manager::Manager(FileCache* cache, std::function<Clock::time_point()> now)
    : cache_(cache), now_(now ? std::move(now) : [] { return Clock::now(); }) {}

// Closes every client, including those of sessions that callers still hold.
Manager::~Manager() { CloseAll(); }

core::AppResult<void> Manager::Open(const std::string& session_id, int64_t host_id,
                                    const std::vector<std::shared_ptr<ssh::Connection>>& connections, Limits limits) {
  {
    std::shared_lock lock(mu_);
    auto it = sessions_.find(session_id);
    // An existing but dead session is not returned here; it is replaced further down.
    if (it != sessions_.end() && it->second->client->alive()) return {};
  }
  // The client starts outside the lock: it waits for the server.
  std::optional<core::Error> last;
  std::shared_ptr<Client> client;
  // Connections are tried in order. The loop moves to the next one only when the failure is a
  // session limit or classifies as "SSH_007"; any other error ends the search.
  for (const auto& connection : connections) {
    auto started = Client::Start(*connection);
    if (started) {
      client = *started;
      break;
    }
    last = started.error();
    bool at_limit = started.error().Is(core::ErrorKind::kSessionLimit) ||
                    ssh::ClassifyChannelError(started.error()) == "SSH_007";
    if (!at_limit) break;
  }
  if (!client) {
    return core::AppFail(kSftp000, fmt::format("failed to open SFTP subsystem: {}",
                                               last ? last->message() : "no connection to the host"));
  }
  auto session = std::make_shared<Session>();
  session->id = session_id;
  session->client = client;
  session->host_id = host_id;
  session->limits = limits;
  std::shared_ptr<Session> replaced;
  {
    std::unique_lock lock(mu_);
    auto& slot = sessions_[session_id];
    // The client was started without the lock held, so another Open may have installed a live
    // session meanwhile; in that case the new client is the one discarded.
    if (slot && slot->client->alive()) {
      // Another open won the race; keep its client.
      replaced = session;
    } else {
      replaced = std::exchange(slot, session);
    }
  }
  // The client is closed outside the lock. replaced is either this call's unneeded session or a
  // dead previous one.
  if (replaced) replaced->client->Close();
  return {};
}

bool Manager::Has(const std::string& session_id) const {
  std::shared_lock lock(mu_);
  // Also true for a session whose client has died.
  return sessions_.contains(session_id);
}

void Manager::Close(const std::string& session_id) {
  std::shared_ptr<Session> gone;
  {
    std::unique_lock lock(mu_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return;
    gone = std::move(it->second);
    sessions_.erase(it);
  }
  // The client is closed after the lock is released.
  gone->client->Close();
}

void Manager::CloseAll() {
  std::map<std::string, std::shared_ptr<Session>> all;
  {
    std::unique_lock lock(mu_);
    // The swap empties the map under the lock; the clients are closed afterwards without it.
    all.swap(sessions_);
  }
  for (auto& [id, s] : all) s->client->Close();
}

int64_t Manager::HostOf(const std::string& session_id) const {
  std::shared_lock lock(mu_);
  auto it = sessions_.find(session_id);
  // 0 for an unknown session, the same value that Changed and ReadImage treat as "no cache".
  return it == sessions_.end() ? 0 : it->second->host_id;
}

core::AppResult<std::shared_ptr<Manager::Session>> Manager::Find(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return core::AppFail(kSftp004, fmt::format("no SFTP session for {}", id));
  return it->second;
}

std::vector<std::shared_ptr<Manager::Session>> Manager::SessionsOf(int64_t host_id, const std::string& id) const {
  std::vector<std::shared_ptr<Session>> out;
  std::shared_lock lock(mu_);
  for (const auto& [sid, s] : sessions_) {
    // host_id 0 never groups sessions, so only the session with this exact ID matches.
    if (sid == id || (host_id != 0 && s->host_id == host_id)) out.push_back(s);
  }
  return out;
}

void Manager::Changed(const Session& s, const std::string& path) {
  // The path itself, in case it names a directory whose own listing was cached.
  InvalidateDirs(s.host_id, s.id, {path});
  // The parent's listing as well (a new or removed entry shows there).
  InvalidateDirs(s.host_id, s.id, {EncodeName(DirOf(DecodeName(path)))});
  // The condition matches ReadImage's, so only entries that could have been cached are evicted.
  // The cache key is built from the decoded path.
  if (cache_ != nullptr && s.host_id > 0) cache_->Evict(s.host_id, DecodeName(path));
}

void Manager::InvalidateDirs(int64_t host_id, const std::string& id, const std::vector<std::string>& dirs) {
  for (const auto& s : SessionsOf(host_id, id)) {
    for (std::string dir : dirs) {
      // "/a/b/" becomes "/a/b", and both forms are erased; the root "/" is left as is, so "/" and
      // "//" are erased.
      if (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
      std::unique_lock lock(s->listings_mu);
      // Listings may have been cached under either form.
      s->listings.erase(dir);
      s->listings.erase(dir + "/");
    }
  }
}

void Manager::InvalidateTree(int64_t host_id, const std::string& id, const std::string& path) {
  std::string root = path;
  // With path "/a", this drops "/a", "/a/x" and "/a/x/y" but not "/ab". With path "/", root
  // becomes empty and every key that starts with '/' is dropped.
  if (root.ends_with('/')) root.pop_back();
  for (const auto& s : SessionsOf(host_id, id)) {
    std::unique_lock lock(s->listings_mu);
    std::erase_if(s->listings, [&](const auto& kv) {
      const std::string& key = kv.first;
      return key == root || (key.size() > root.size() && key.starts_with(root) && key[root.size()] == '/');
    });
  }
}

core::AppResult<std::string> Manager::ResolveHome(const std::string& id) {
  auto s = Find(id);
  if (!s) return std::unexpected(s.error());
  auto home = (*s)->client->RealPath(".");
  // A failed or empty RealPath yields "~" rather than an error.
  if (!home || home->empty()) return std::string("~");
  return EncodeName(*home);
}

core::AppResult<std::vector<FileEntry>> Manager::List(const std::string& id, const std::string& path) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  {
    std::shared_lock lock(s.listings_mu);
    auto it = s.listings.find(path);
    // A cached listing is served while it is younger than kListingLife, measured with the
    // injectable now_ clock.
    if (it != s.listings.end() && now_() - it->second.second < kListingLife) return it->second.first;
  }
  const std::string dir = DecodeName(path);
  // Counts server fetches only; hits return above without reaching this line.
  listings_fetched_++;
  auto names = s.client->ReadDir(dir);
  if (!names) return std::unexpected(MapError(names.error(), path));
  std::vector<FileEntry> entries;
  entries.reserve(names->size());
  for (const auto& n : *names) {
    std::string full = JoinPath(dir, n.name);
    FileEntry e = MakeEntry(full, n.name, n.attrs);
    // Each symlink costs up to two extra round trips. If Stat fails, is_dir keeps the value
    // derived from the link's own attributes.
    if (e.is_symlink) {
      if (auto target = s.client->ReadLink(full)) e.target = EncodeName(*target);
      if (auto followed = s.client->Stat(full)) e.is_dir = followed->IsDir();
      if (e.is_dir) e.ext.clear();
    }
    entries.push_back(std::move(e));
  }
  {
    std::unique_lock lock(s.listings_mu);
    // Two concurrent misses both fetch; the later store wins. The timestamp is taken after the
    // fetch.
    s.listings[path] = {entries, now_()};
  }
  return entries;
}

core::AppResult<FileEntry> Manager::Stat(const std::string& id, const std::string& path) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  const std::string raw = DecodeName(path);
  auto attrs = s.client->Lstat(raw);
  if (!attrs) return std::unexpected(MapError(attrs.error(), path));
  // Built from Lstat, so unlike List a link to a directory is reported with the link's own is_dir.
  FileEntry e = MakeEntry(raw, BaseOf(raw), *attrs);
  if (e.is_symlink) {
    if (auto target = s.client->ReadLink(raw)) e.target = EncodeName(*target);
  }
  return e;
}

bool Manager::Exists(const std::string& id, const std::string& path) {
  auto found = Find(id);
  // Lstat, so a dangling symlink still counts as existing.
  return found && (*found)->client->Lstat(DecodeName(path)).has_value();
}

core::AppResult<FileContent> Manager::Read(const std::string& id, const std::string& path) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  const std::string raw = DecodeName(path);
  auto attrs = s.client->Lstat(raw);
  if (!attrs) return std::unexpected(MapError(attrs.error(), path));
  if (attrs->IsLink()) {
    // The size that counts is the one of the file that will be read.
    auto followed = s.client->Stat(raw);
    if (!followed) return std::unexpected(MapError(followed.error(), path));
    // Only the size is taken from the target; the other attributes still come from Lstat.
    attrs->size = followed->size;
  }
  FileContent out;
  out.path = path;
  SetFacts(out, *attrs);
  out.mime_hint = MimeHintFor(path);
  // Returned without content or encoding.
  if (out.mime_hint == "pdf") return out;  // the viewer fetches the bytes by URL
  if (out.size > s.limits.text_bytes) {
    // An oversized file yields metadata only: no content, no encoding.
    out.truncated = true;
    return out;
  }
  // The limit is passed again, so growth between the Lstat and the read stays capped.
  auto bytes = ReadWhole(s.client, raw, path, s.limits.text_bytes, "read");
  if (!bytes) return std::unexpected(bytes.error());
  if (IsText(*bytes)) {
    out.encoding = "utf8";
    out.content = std::move(*bytes);
  } else {
    out.encoding = "base64";
    out.content = credentials::Base64Encode(*bytes);
  }
  return out;
}

core::AppResult<FileContent> Manager::ReadImage(const std::string& id, const std::string& path) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  const std::string raw = DecodeName(path);
  FileContent out;
  out.path = path;
  out.mime_hint = "image";
  const bool cached = cache_ != nullptr && s.host_id > 0;
  if (cached) {
    if (auto hit = cache_->Get(s.host_id, raw)) {
      // A hit still costs one Stat for size and times. When that Stat fails, the size comes from
      // the cached bytes and the times stay empty.
      if (auto attrs = s.client->Stat(raw)) {
        SetFacts(out, *attrs);
      } else {
        out.size = static_cast<int64_t>(hit->size());
      }
      out.encoding = "base64";
      out.content = credentials::Base64Encode(*hit);
      return out;
    }
  }
  // Stat follows links, unlike the Lstat in Read.
  auto attrs = s.client->Stat(raw);
  if (!attrs) return std::unexpected(MapError(attrs.error(), path));
  SetFacts(out, *attrs);
  if (out.size > s.limits.image_bytes) {
    out.truncated = true;
    return out;
  }
  auto bytes = ReadWhole(s.client, raw, path, s.limits.image_bytes, "read image");
  if (!bytes) return std::unexpected(bytes.error());
  // Stored only after a complete, successful read; FileCache::Put itself skips values larger than
  // its whole limit.
  if (cached) cache_->Put(s.host_id, raw, *bytes);
  out.encoding = "base64";
  out.content = credentials::Base64Encode(*bytes);
  return out;
}

core::AppResult<void> Manager::WriteBytes(const std::string& id, const std::string& path, std::string_view bytes,
                                          uint64_t offset, bool truncate) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  const std::string raw = DecodeName(path);
  const uint32_t flags = wire::kOpenWrite | wire::kOpenCreate | (truncate ? wire::kOpenTruncate : 0u);
  auto handle = s.client->Open(raw, flags);
  if (!handle) return std::unexpected(MapError(handle.error(), path));
  auto written = s.client->WriteAt(*handle, offset, bytes);
  // The handle is closed whatever the write returned. Changed runs even on failure, since a
  // partial write or the truncate may already have changed the file.
  auto closed = s.client->CloseHandle(*handle);
  Changed(s, path);
  // A write error takes precedence over a close error.
  if (!written) return core::AppFail(kSftp000, fmt::format("write {}: {}", path, written.error().message()));
  if (!closed) return core::AppFail(kSftp000, fmt::format("write {}: {}", path, closed.error().message()));
  return {};
}

core::AppResult<uint64_t> Manager::WriteFrom(const std::string& id, const std::string& path,
                                             const Client::Source& source,
                                             const std::function<void(uint64_t)>& progress,
                                             const std::function<bool()>& cancelled) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  const std::string raw = DecodeName(path);
  auto handle = s.client->Open(raw, wire::kOpenWrite | wire::kOpenCreate | wire::kOpenTruncate);
  if (!handle) return std::unexpected(MapError(handle.error(), path));
  auto written = s.client->WriteStream(*handle, 0, source, progress, cancelled);
  auto closed = s.client->CloseHandle(*handle);
  // The file was truncated at open, so a failed stream leaves only a partial file; removal is best
  // effort and its result is ignored.
  if (!written) {
    // Half a file under the right name looks finished to everything
    // downstream.
    (void)s.client->Remove(raw);
  }
  Changed(s, path);
  if (!written) {
    // Cancellation gets its own code, kSftp005, so callers can tell it from a failure.
    if (written.error().Is(core::ErrorKind::kCancelled)) return core::AppFail(kSftp005, "cancelled");
    return core::AppFail(kSftp000, fmt::format("write {}: {}", path, written.error().message()));
  }
  if (!closed) return core::AppFail(kSftp000, fmt::format("write {}: {}", path, closed.error().message()));
  // The byte count reported by WriteStream.
  return *written;
}

core::AppResult<void> Manager::Rename(const std::string& id, const std::string& from, const std::string& to) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  if (auto st = s.client->Rename(DecodeName(from), DecodeName(to)); !st) {
    // Errors are reported against the source path.
    return std::unexpected(MapError(st.error(), from));
  }
  Changed(s, from);
  // Covers the destination's parent listing and any cached image under the new name.
  Changed(s, to);
  // A moved directory takes its cached subtree with it.
  InvalidateTree(s.host_id, s.id, from);
  return {};
}

core::AppResult<void> Manager::Delete(const std::string& id, const std::string& path) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  const std::string raw = DecodeName(path);
  auto attrs = s.client->Lstat(raw);
  if (!attrs) return std::unexpected(MapError(attrs.error(), path));
  // Lstat is used so that a symlink to a directory is removed with Remove, not Rmdir.
  auto st = attrs->IsDir() ? s.client->Rmdir(raw) : s.client->Remove(raw);
  if (!st) return std::unexpected(MapError(st.error(), path));
  Changed(s, path);
  // Only a directory can have cached listings below it.
  if (attrs->IsDir()) InvalidateTree(s.host_id, s.id, path);
  return {};
}

core::AppResult<void> Manager::Mkdir(const std::string& id, const std::string& path) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  if (auto st = s.client->Mkdir(DecodeName(path)); !st) return std::unexpected(MapError(st.error(), path));
  Changed(s, path);
  return {};
}

core::AppResult<TailChunk> Manager::Tail(const std::string& id, const std::string& path, int64_t from_offset,
                                         int64_t max_bytes) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  const std::string raw = DecodeName(path);
  auto attrs = s.client->Lstat(raw);
  if (!attrs) return std::unexpected(MapError(attrs.error(), path));
  const int64_t size = static_cast<int64_t>(attrs->size);
  // A non-positive max_bytes means 256 KiB, i.e. 262144 bytes.
  if (max_bytes <= 0) max_bytes = 256 << 10;
  TailChunk out;
  out.size = size;
  int64_t start = from_offset;
  // Size 1000 with max 256: an offset of -1 starts at 744 with rotated false, while an offset of
  // 1200 starts at 744 with rotated true. An offset equal to the size is kept and returns nothing.
  if (from_offset < 0 || from_offset > size) {
    start = max_bytes >= size ? 0 : size - max_bytes;
    out.rotated = from_offset >= 0;  // the file shrank under the reader
  }
  // Also covers an empty file: nothing is read, and offset stays at the size.
  if (start >= size) {
    out.offset = size;
    return out;
  }
  auto handle = s.client->Open(raw, wire::kOpenRead);
  if (!handle) return std::unexpected(MapError(handle.error(), path));
  RemoteFile file(s.client, *handle, attrs->size);
  // Reads at most up to the size seen by Lstat, never beyond it.
  auto bytes = file.ReadAt(static_cast<uint64_t>(start), static_cast<std::size_t>(std::min(max_bytes, size - start)));
  if (!bytes) return std::unexpected(MapError(bytes.error(), path));
  // The caller passes this back as from_offset on its next call.
  out.offset = start + static_cast<int64_t>(bytes->size());
  out.content = std::move(*bytes);
  return out;
}

core::AppResult<std::vector<ArchiveEntry>> Manager::ListArchive(const std::string& id, const std::string& path) {
  auto opened = OpenFile(id, path);
  if (!opened) return std::unexpected(opened.error());
  RemoteFile& file = **opened;
  ArchiveSource source;
  source.size = file.size();
  // Captures file by reference, which is valid because opened lives until this function returns.
  // The copy takes only as many bytes as ReadAt returned, which may be fewer than n.
  source.read_at = [&file](uint64_t offset, char* buf, std::size_t n) -> core::Result<std::size_t> {
    auto bytes = file.ReadAt(offset, n);
    if (!bytes) return core::Fail(bytes.error());
    std::memcpy(buf, bytes->data(), bytes->size());
    return bytes->size();
  };
  // The qualified call reaches the namespace function, not this member.
  auto entries = sftp::ListArchive(DecodeName(path), source);
  if (!entries) return core::AppFail(kSftp000, entries.error().message());
  for (auto& e : *entries) {
    e.name = EncodeName(e.name);
    // Names and link targets are encoded only after listing, since the archive was read with raw
    // paths.
    e.link = EncodeName(e.link);
  }
  return std::move(*entries);
}

core::AppResult<std::unique_ptr<RemoteFile>> Manager::OpenFile(const std::string& id, const std::string& path) {
  auto found = Find(id);
  if (!found) return std::unexpected(found.error());
  Session& s = **found;
  const std::string raw = DecodeName(path);
  auto handle = s.client->Open(raw, wire::kOpenRead);
  if (!handle) return std::unexpected(MapError(handle.error(), path));
  // Fstat on the handle gives the size of the file actually opened.
  auto attrs = s.client->Fstat(*handle);
  if (!attrs) {
    (void)s.client->CloseHandle(*handle);
    return std::unexpected(MapError(attrs.error(), path));
  }
  // From here the RemoteFile owns the handle and closes it when destroyed.
  return std::make_unique<RemoteFile>(s.client, *handle, attrs->size);
}

}  // namespace korvane::sftp
