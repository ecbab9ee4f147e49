/*
 * Runs an SFTP version 3 client over one SSH session channel. Start opens the channel, enlarges
 * its buffering, requests the subsystem and has Init exchange versions synchronously; only then
 * does a reader thread run ReadLoop, which splits incoming frames and hands each reply, by request
 * id, to the Inbox that Send registered in pending_. Calls wait in Take on their own Inbox, while
 * ReadStream and WriteStream keep many requests in flight within a window. Fail marks the client
 * dead once, records the first error and wakes every waiting Inbox, after which Send refuses new
 * requests.
 */
#include "sftp/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>

namespace korvane::sftp {
namespace {

// Bounds the whole wait for the server's version reply in Init, not each read.
constexpr auto kInitTimeout = std::chrono::seconds(15);
// Everything that waits is taken at once (the channel then hands its buffer
// over instead of copying a piece and moving the rest).
constexpr std::size_t kReadPiece = SIZE_MAX;
// Serves both as the version sent in INIT and as the lowest version accepted back.
constexpr uint32_t kVersion3 = 3;

core::Error Protocol(std::string_view what) { return core::Error(fmt::format("protocol error: {}", what), core::ErrorKind::kParse); }

}  // namespace

// The replies of one caller (one call, or one transfer's pipeline).
struct Client::Inbox {
  // mu guards the other fields. replies can hold several packets at once for a pipeline; failed
  // and error are set at most once, by Fail.
  std::mutex mu;
  std::condition_variable cv;
  std::map<uint32_t, std::string> replies;  // whole packets, by request id
  bool failed = false;
  core::Error error;
};

namespace {

// Waits for the reply to `id`.
core::Result<std::string> Take(Client::Inbox& inbox, uint32_t id) {
  // A reply that has already arrived is returned even after the client failed, because the map is
  // searched before the failure is consulted; the packet is removed, so each id is taken once.
  std::unique_lock lock(inbox.mu);
  inbox.cv.wait(lock, [&] { return inbox.replies.contains(id) || inbox.failed; });
  auto it = inbox.replies.find(id);
  if (it == inbox.replies.end()) return core::Fail(inbox.error);
  std::string packet = std::move(it->second);
  inbox.replies.erase(it);
  return packet;
}

core::Result<wire::Reply> Parse(const std::string& packet) { return wire::ParseReply(packet); }

}  // namespace

// With an empty message the text is just the status name; otherwise it is "message (name)". Only
// no-such-file and permission-denied get their own error kinds.
core::Error StatusError(uint32_t code, std::string_view message) {
  auto kind = code == wire::kNoSuchFile         ? core::ErrorKind::kNotFound
              : code == wire::kPermissionDenied ? core::ErrorKind::kPermissionDenied
                                                : core::ErrorKind::kOther;
  std::string text = message.empty() ? std::string(wire::StatusName(code))
                                     : fmt::format("{} ({})", message, wire::StatusName(code));
  return core::Error(std::move(text), kind);
}

// `channel` must be non-null, since the connection pointer is taken from it here.
Client::Client(std::shared_ptr<ssh::Channel> channel, WindowSizes window)
    : channel_(std::move(channel)), connection_(&channel_->connection()), window_(window) {}

// Closing comes before the join; reader_ is not joinable when Init failed and the thread was never
// launched.
Client::~Client() {
  Close();
  if (reader_.joinable()) reader_.join();
}

core::Result<std::shared_ptr<Client>> Client::Start(ssh::Connection& connection, WindowSizes window) {
  auto opened = connection.OpenSession(ssh::StderrMode::kDiscard);
  if (!opened) return core::Fail(opened.error().Wrap("new session"));
  std::shared_ptr<ssh::Channel> channel = *opened;
  {
    // Room for a whole window of replies, so the pipeline never waits on
    // the channel's own flow control.
    auto& st = *channel->state();
    std::lock_guard lock(st.mu);
    st.high_mark = window.idle * 2;
    st.low_mark = window.idle;
    // std::max only raises max_out and never lowers a larger value the channel already has.
    st.max_out = std::max<std::size_t>(st.max_out, window.idle * 2);
  }
  if (auto st = channel->RequestSubsystem("sftp"); !st) {
    channel->Close();
    return core::Fail(st.error().Wrap("subsystem"));
  }
  std::shared_ptr<Client> client(new Client(channel, window));
  // Init runs before the reader thread exists because both read from the channel, and Init's bytes
  // must not be taken by ReadLoop.
  if (auto st = client->Init(); !st) {
    channel->Close();
    return core::Fail(st.error().Wrap("init"));
  }
  // The thread holds a raw pointer; this is workable because the destructor joins the thread
  // before the Client goes away.
  client->reader_ = std::thread([c = client.get()] { c->ReadLoop(); });
  // Asked only after the reader starts, since Call depends on ReadLoop to deliver the reply.
  if (client->offers_limits_) client->AskLimits();
  return client;
}

core::Status Client::Init() {
  // The writer's id slot carries the version here, as INIT has no request id.
  if (auto st = channel_->Write(wire::Writer(wire::kInit, kVersion3).Finish()); !st) return st;
  auto deadline = std::chrono::steady_clock::now() + kInitTimeout;
  std::string buf;
  for (;;) {
    // A length of 0 means the frame is not complete yet, so more bytes are read.
    auto len = wire::FrameLength(buf);
    if (!len) return core::Fail(len.error());
    if (*len > 0) {
      auto version = wire::ParseVersion(std::string_view(buf).substr(0, *len));
      if (!version) return core::Fail(version.error());
      if (version->version < kVersion3) {
        return core::Fail(fmt::format("the server speaks SFTP version {} only", version->version));
      }
      // Leftover bytes would be lost, since ReadLoop starts with its own empty buffer.
      if (*len != buf.size()) return core::Fail(Protocol("bytes after the version"));
      for (const auto& [name, data] : version->extensions) {
        if (name == "limits@openssh.com") offers_limits_ = true;
        if (name == "posix-rename@openssh.com" && data == "1") offers_posix_rename_ = true;
      }
      return {};
    }
    // An empty chunk means the channel closed; its stored error, if any, is reported instead.
    auto chunk = channel_->Read(4096, deadline);
    if (!chunk) return core::Fail(chunk.error());
    if (chunk->empty()) {
      std::string why = channel_->error();
      return core::Fail(why.empty() ? "the server closed the channel" : why);
    }
    buf += *chunk;
  }
}

// If the client already failed, the earlier error stays recorded, and waiters still get that first
// error.
void Client::Close() {
  channel_->Close();
  Fail(core::Error("the SFTP session was closed"));
}

// Inboxes are gathered under mu_ and woken after it is released, so mu_ and an Inbox mutex are
// never held together, matching ReadLoop. Expired entries are skipped. Each Inbox receives error_,
// the first error ever recorded, which may differ from `error`.
void Client::Fail(const core::Error& error) {
  std::vector<std::shared_ptr<Inbox>> waiting;
  {
    std::lock_guard lock(mu_);
    if (!dead_.exchange(true)) error_ = error;
    for (auto& [id, weak] : pending_) {
      if (auto inbox = weak.lock()) waiting.push_back(std::move(inbox));
    }
    pending_.clear();
  }
  for (auto& inbox : waiting) {
    std::lock_guard lock(inbox->mu);
    if (!inbox->failed) {
      inbox->failed = true;
      inbox->error = error_;
    }
    inbox->cv.notify_all();
  }
}

// Runs on reader_ until a read fails or the channel closes, then fails the whole client.
void Client::ReadLoop() {
  std::string buf;
  std::size_t pos = 0;
  for (;;) {
    auto chunk = channel_->Read(kReadPiece);
    if (!chunk) return Fail(chunk.error().Wrap("connection lost"));
    if (chunk->empty()) {
      std::string why = channel_->error();
      return Fail(core::Error(why.empty() ? "connection lost: the SFTP channel closed" : "connection lost: " + why));
    }
    // When everything buffered has been consumed, the new chunk replaces the buffer instead of
    // being appended.
    if (pos == buf.size()) {
      buf = std::move(*chunk);
      pos = 0;
    } else {
      buf += *chunk;
    }
    for (;;) {
      std::string_view rest = std::string_view(buf).substr(pos);
      auto len = wire::FrameLength(rest);
      // A frame needs at least 9 bytes: the 4-byte length, the type byte and the 4-byte id.
      // Anything shorter, or an unparsable length, closes the channel.
      if (!len || (*len > 0 && *len < 9)) {
        channel_->Close();
        return Fail(len ? Protocol("a reply too short to carry an id") : len.error());
      }
      if (*len == 0) break;
      // The id sits big-endian just after the length and type bytes.
      auto p = reinterpret_cast<const unsigned char*>(rest.data()) + 5;
      uint32_t id = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
      std::shared_ptr<Inbox> inbox;
      {
        std::lock_guard lock(mu_);
        // The entry is erased as it is found, so each id is delivered at most once.
        if (auto it = pending_.find(id); it != pending_.end()) {
          inbox = it->second.lock();
          pending_.erase(it);
        }
      }
      if (inbox) {
        std::lock_guard lock(inbox->mu);
        inbox->replies.emplace(id, std::string(rest.substr(0, *len)));
        inbox->cv.notify_all();
      }
      // A reply nobody waits for any more (an abandoned read-ahead) is dropped.
      pos += *len;
    }
    // The consumed prefix is dropped only once it passes half the buffer, so bytes are not moved
    // after every chunk.
    if (pos == buf.size()) {
      buf.clear();
      pos = 0;
    } else if (pos > buf.size() / 2) {
      buf.erase(0, pos);
      pos = 0;
    }
  }
}

// Any failure here quietly keeps the default chunk limits.
void Client::AskLimits() {
  auto packet = Call(wire::kExtended, [](wire::Writer& w) { w.String("limits@openssh.com"); });
  if (!packet) return;
  auto reply = Parse(*packet);
  if (!reply || reply->type != wire::kExtendedReply) return;
  wire::Reader r(reply->bytes);
  uint64_t max_packet = 0, max_read = 0, max_write = 0, max_handles = 0;
  if (!r.U64(max_packet) || !r.U64(max_read) || !r.U64(max_write) || !r.U64(max_handles)) return;
  // 0 means "no limit stated"; a limit below ours is taken as it is, within
  // a sane floor.
  auto pick = [](uint64_t stated) {
    // Examples: 0 keeps kChunk, 512 is raised to the floor of 1024, and a huge value is capped at
    // kMaxChunk.
    if (stated == 0) return kChunk;
    return static_cast<uint32_t>(std::clamp<uint64_t>(stated, 1024, kMaxChunk));
  };
  read_limit_ = pick(max_read);
  // A write request also carries the handle and offset within the packet.
  write_limit_ = pick(max_write);
  // Example: max_packet 33000 with a write limit of 32768 is below 33792, so writes shrink to
  // 31976 bytes. A max_packet under 2048 leaves the 1024 floor.
  if (max_packet > 0 && max_packet < uint64_t{write_limit_} + 1024) {
    write_limit_ = static_cast<uint32_t>(std::max<uint64_t>(1024, max_packet - 1024));
  }
}

// The window, and in the next two functions the chunk cap, shrink while the connection reports
// typing.
std::size_t Client::Window() const { return connection_->Typing() ? window_.typing : window_.idle; }

uint32_t Client::ReadChunk() const { return connection_->Typing() ? std::min(kChunk, read_limit_) : read_limit_; }
uint32_t Client::WriteChunk() const { return connection_->Typing() ? std::min(kChunk, write_limit_) : write_limit_; }

// The id is taken under mu_ and wraps past 0 back to 1. The Inbox is registered before the packet
// is written, so a quick reply always finds its owner. pending_ keeps only weak references, so an
// Inbox whose owner has returned makes ReadLoop drop its reply.
core::Result<uint32_t> Client::Send(const std::shared_ptr<Inbox>& inbox, uint8_t type,
                                    const std::function<void(wire::Writer&)>& build) {
  uint32_t id;
  {
    std::lock_guard lock(mu_);
    if (dead_) return core::Fail(error_);
    id = next_id_++;
    if (next_id_ == 0) next_id_ = 1;
    pending_[id] = inbox;
  }
  wire::Writer w(type, id);
  build(w);
  // A failed write unregisters the id, so nothing waits on it.
  if (auto sent = channel_->WriteAll(w.Finish()); !sent) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
    return core::Fail(sent.error().Wrap("connection lost"));
  }
  return id;
}

// Each call gets a fresh Inbox.
core::Result<std::string> Client::Call(uint8_t type, const std::function<void(wire::Writer&)>& build) {
  auto inbox = std::make_shared<Inbox>();
  auto id = Send(inbox, type, build);
  if (!id) return core::Fail(id.error());
  return Take(*inbox, *id);
}

core::Status Client::CallStatus(uint8_t type, const std::function<void(wire::Writer&)>& build) {
  auto packet = Call(type, build);
  if (!packet) return core::Fail(packet.error());
  auto reply = Parse(*packet);
  if (!reply) return core::Fail(reply.error());
  if (reply->type != wire::kStatus) return core::Fail(Protocol("expected a status"));
  if (reply->code != wire::kOk) return core::Fail(StatusError(reply->code, reply->message));
  return {};
}

core::Result<wire::Attrs> Client::CallAttrs(uint8_t type, std::string_view arg) {
  auto packet = Call(type, [&](wire::Writer& w) { w.String(arg); });
  if (!packet) return core::Fail(packet.error());
  auto reply = Parse(*packet);
  if (!reply) return core::Fail(reply.error());
  if (reply->type == wire::kStatus) return core::Fail(StatusError(reply->code, reply->message));
  if (reply->type != wire::kAttrs) return core::Fail(Protocol("expected attributes"));
  return reply->attrs;
}

core::Result<std::vector<wire::NameEntry>> Client::CallName(uint8_t type, std::string_view arg) {
  auto packet = Call(type, [&](wire::Writer& w) { w.String(arg); });
  if (!packet) return core::Fail(packet.error());
  auto reply = Parse(*packet);
  if (!reply) return core::Fail(reply.error());
  if (reply->type == wire::kStatus) return core::Fail(StatusError(reply->code, reply->message));
  if (reply->type != wire::kName) return core::Fail(Protocol("expected names"));
  return std::move(reply->names);
}

// Exactly one name is accepted; any other count is a protocol error.
core::Result<std::string> Client::RealPath(std::string_view path) {
  auto names = CallName(wire::kRealpath, path);
  if (!names) return core::Fail(names.error());
  if (names->size() != 1) return core::Fail(Protocol("realpath answered with more or less than one name"));
  return std::move(names->front().name);
}

core::Result<std::string> Client::ReadLink(std::string_view path) {
  auto names = CallName(wire::kReadlink, path);
  if (!names) return core::Fail(names.error());
  if (names->size() != 1) return core::Fail(Protocol("readlink answered with more or less than one name"));
  return std::move(names->front().name);
}

core::Result<wire::Attrs> Client::Stat(std::string_view path) { return CallAttrs(wire::kStat, path); }
core::Result<wire::Attrs> Client::Lstat(std::string_view path) { return CallAttrs(wire::kLstat, path); }
core::Result<wire::Attrs> Client::Fstat(std::string_view handle) { return CallAttrs(wire::kFstat, handle); }

core::Status Client::Mkdir(std::string_view path) {
  // The directory is created with empty attributes.
  return CallStatus(wire::kMkdir, [&](wire::Writer& w) { w.String(path).Attributes({}); });
}
core::Status Client::Rmdir(std::string_view path) {
  return CallStatus(wire::kRmdir, [&](wire::Writer& w) { w.String(path); });
}
core::Status Client::Remove(std::string_view path) {
  return CallStatus(wire::kRemove, [&](wire::Writer& w) { w.String(path); });
}
core::Status Client::Rename(std::string_view from, std::string_view to) {
  return CallStatus(wire::kRename, [&](wire::Writer& w) { w.String(from).String(to); });
}
core::Status Client::PosixRename(std::string_view from, std::string_view to) {
  // Refused locally unless Init saw the extension advertised with data "1".
  if (!offers_posix_rename_) return core::Fail("the server offers no posix-rename");
  return CallStatus(wire::kExtended,
                    [&](wire::Writer& w) { w.String("posix-rename@openssh.com").String(from).String(to); });
}
core::Status Client::CloseHandle(std::string_view handle) {
  return CallStatus(wire::kClose, [&](wire::Writer& w) { w.String(handle); });
}

core::Result<std::string> Client::Open(std::string_view path, uint32_t flags, const wire::Attrs& attrs) {
  auto packet = Call(wire::kOpen, [&](wire::Writer& w) { w.String(path).U32(flags).Attributes(attrs); });
  if (!packet) return core::Fail(packet.error());
  auto reply = Parse(*packet);
  if (!reply) return core::Fail(reply.error());
  if (reply->type == wire::kStatus) return core::Fail(StatusError(reply->code, reply->message));
  if (reply->type != wire::kHandle) return core::Fail(Protocol("expected a handle"));
  return std::string(reply->bytes);
}

// Reads pages until an EOF status or an empty page, skipping "." and "..". The handle is closed on
// every path after it was opened, and a failed close is ignored.
core::Result<std::vector<wire::NameEntry>> Client::ReadDir(std::string_view path) {
  auto packet = Call(wire::kOpendir, [&](wire::Writer& w) { w.String(path); });
  if (!packet) return core::Fail(packet.error());
  auto reply = Parse(*packet);
  if (!reply) return core::Fail(reply.error());
  if (reply->type == wire::kStatus) return core::Fail(StatusError(reply->code, reply->message));
  if (reply->type != wire::kHandle) return core::Fail(Protocol("expected a handle"));
  std::string handle(reply->bytes);
  std::vector<wire::NameEntry> entries;
  core::Status outcome;
  for (;;) {
    auto next = Call(wire::kReaddir, [&](wire::Writer& w) { w.String(handle); });
    if (!next) {
      outcome = core::Fail(next.error());
      break;
    }
    auto page = Parse(*next);
    if (!page) {
      outcome = core::Fail(page.error());
      break;
    }
    if (page->type == wire::kStatus) {
      if (page->code != wire::kEof) outcome = core::Fail(StatusError(page->code, page->message));
      break;
    }
    if (page->type != wire::kName) {
      outcome = core::Fail(Protocol("expected names"));
      break;
    }
    if (page->names.empty()) break;
    for (auto& e : page->names) {
      if (e.name == "." || e.name == "..") continue;
      entries.push_back(std::move(e));
    }
  }
  (void)CloseHandle(handle);
  if (!outcome) return core::Fail(outcome.error());
  return entries;
}

// `max` is the byte limit, so the result may be shorter when the file ends first.
core::Result<std::string> Client::ReadAt(std::string_view handle, uint64_t offset, std::size_t max) {
  std::string out;
  auto st = ReadStream(handle, offset, max, [&](std::string_view bytes) -> core::Status {
    out.append(bytes);
    return {};
  });
  if (!st) return core::Fail(st.error());
  return out;
}

// Keeps sending reads while the bytes in flight plus one more chunk fit the window, with at least
// one always in flight. It then takes the oldest reply, so the sink sees bytes in offset order.
// Window and chunk are reread each round so a change in typing applies at once.
core::Status Client::ReadStream(std::string_view handle, uint64_t offset, uint64_t limit, const Sink& sink,
                                const std::function<bool()>& cancelled) {
  struct Req {
    uint32_t id;
    uint64_t offset;
    uint32_t len;
  };
  auto inbox = std::make_shared<Inbox>();
  std::deque<Req> queue;
  std::size_t in_flight = 0;
  uint64_t next = offset;
  // Saturates instead of wrapping when offset + limit would overflow.
  const uint64_t end = limit > UINT64_MAX - offset ? UINT64_MAX : offset + limit;
  bool eof = false;
  auto send = [&](uint64_t at, uint32_t len) -> core::Status {
    auto id = Send(inbox, wire::kRead, [&](wire::Writer& w) { w.String(handle).U64(at).U32(len); });
    if (!id) return core::Fail(id.error());
    queue.push_back({*id, at, len});
    in_flight += len;
    return {};
  };
  for (;;) {
    const std::size_t window = Window();
    const uint32_t chunk = ReadChunk();
    while (!eof && next < end && (queue.empty() || in_flight + chunk <= window)) {
      if (cancelled && cancelled()) return core::Fail("cancelled", core::ErrorKind::kCancelled);
      uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(chunk, end - next));
      if (auto st = send(next, len); !st) return st;
      next += len;
    }
    // An empty queue means every requested byte has been answered.
    if (queue.empty()) return {};
    Req req = queue.front();
    queue.pop_front();
    in_flight -= req.len;
    auto packet = Take(*inbox, req.id);
    if (!packet) return core::Fail(packet.error());
    auto reply = Parse(*packet);
    if (!reply) return core::Fail(reply.error());
    if (reply->type == wire::kStatus) {
      // Replies to reads still queued are dropped by ReadLoop once this function's Inbox is gone.
      if (reply->code == wire::kEof) return {};  // the read-ahead beyond the end is dropped
      return core::Fail(StatusError(reply->code, reply->message));
    }
    if (reply->type != wire::kData || reply->bytes.size() > req.len) return core::Fail(Protocol("bad read reply"));
    if (auto st = sink(reply->bytes); !st) return st;
    if (reply->bytes.size() < req.len) {
      // A short read before the end: ask for the rest of this piece at once,
      // so the bytes still leave in order.
      uint64_t at = req.offset + reply->bytes.size();
      uint32_t len = req.len - static_cast<uint32_t>(reply->bytes.size());
      auto gap = std::make_shared<Inbox>();
      while (len > 0) {
        auto id = Send(gap, wire::kRead, [&](wire::Writer& w) { w.String(handle).U64(at).U32(len); });
        if (!id) return core::Fail(id.error());
        auto more = Take(*gap, *id);
        if (!more) return core::Fail(more.error());
        auto part = Parse(*more);
        if (!part) return core::Fail(part.error());
        if (part->type == wire::kStatus) {
          if (part->code == wire::kEof) return {};
          return core::Fail(StatusError(part->code, part->message));
        }
        // Empty data is refused here, since it would leave len unchanged and loop forever.
        if (part->type != wire::kData || part->bytes.empty() || part->bytes.size() > len) {
          return core::Fail(Protocol("bad read reply"));
        }
        if (auto st = sink(part->bytes); !st) return st;
        at += part->bytes.size();
        len -= static_cast<uint32_t>(part->bytes.size());
      }
    }
  }
}

// Pipelines writes the same way ReadStream pipelines reads. The source fills up to one chunk, and
// 0 means done. acked receives the running total of confirmed bytes in order and stops growing
// after the first failure. Success returns the number of bytes sent.
core::Result<uint64_t> Client::WriteStream(std::string_view handle, uint64_t offset, const Source& source,
                                           const std::function<void(uint64_t)>& acked,
                                           const std::function<bool()>& cancelled) {
  struct Req {
    uint32_t id;
    uint32_t len;
  };
  auto inbox = std::make_shared<Inbox>();
  std::deque<Req> queue;
  std::size_t in_flight = 0;
  uint64_t at = offset;
  uint64_t confirmed = 0;
  bool source_done = false;
  std::optional<core::Error> failure;
  // One buffer is reused for every piece; the next source call comes only after Send has returned.
  std::string piece(kMaxChunk, '\0');
  // Takes the oldest reply; the first failure is kept.
  auto settle = [&]() {
    Req req = queue.front();
    queue.pop_front();
    in_flight -= req.len;
    auto packet = Take(*inbox, req.id);
    if (!packet) {
      if (!failure) failure = packet.error();
      return;
    }
    auto reply = Parse(*packet);
    if (!reply || reply->type != wire::kStatus) {
      if (!failure) failure = reply ? Protocol("expected a status") : reply.error();
      return;
    }
    if (reply->code != wire::kOk) {
      if (!failure) failure = StatusError(reply->code, reply->message);
      return;
    }
    if (!failure) {
      confirmed += req.len;
      if (acked) acked(confirmed);
    }
  };
  while (!failure) {
    const std::size_t window = Window();
    const uint32_t chunk = WriteChunk();
    while (!failure && !source_done && (queue.empty() || in_flight + chunk <= window)) {
      if (cancelled && cancelled()) {
        failure = core::Error("cancelled", core::ErrorKind::kCancelled);
        break;
      }
      auto n = source(piece.data(), chunk);
      if (!n) {
        failure = n.error();
        break;
      }
      if (*n == 0) {
        source_done = true;
        break;
      }
      auto id = Send(inbox, wire::kWrite,
                     [&](wire::Writer& w) { w.String(handle).U64(at).String(std::string_view(piece.data(), *n)); });
      if (!id) {
        failure = id.error();
        break;
      }
      queue.push_back({*id, static_cast<uint32_t>(*n)});
      in_flight += *n;
      at += *n;
    }
    // Nothing outstanding and nothing more to send ends the loop.
    if (queue.empty()) break;
    settle();
  }
  // Every write sent is answered before returning, so nothing lands after
  // the caller closes or removes the file.
  while (!queue.empty() && alive()) settle();
  if (failure) return core::Fail(*failure);
  return at - offset;
}

// The source hands out successive slices of `bytes`. Once they run out it returns 0, which ends
// the stream, so empty `bytes` sends no request.
core::Status Client::WriteAt(std::string_view handle, uint64_t offset, std::string_view bytes) {
  std::size_t pos = 0;
  auto written = WriteStream(handle, offset, [&](char* buf, std::size_t n) -> core::Result<std::size_t> {
    std::size_t take = std::min(n, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, take);
    pos += take;
    return take;
  });
  if (!written) return core::Fail(written.error());
  return {};
}

}  // namespace korvane::sftp
