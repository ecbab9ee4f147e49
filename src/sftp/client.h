// Client: an SFTP version 3 client on one "sftp" subsystem channel.
//
// Requests are sent as soon as they are made and matched to their callers
// by request id, so any number of threads can use one client at once: a
// listing is answered while an upload streams. Replies are read by one
// thread of the client's own, which only sorts them into the callers'
// inboxes; callers parse their replies themselves.
//
// Transfers keep several requests in flight (pipelining). How many bytes
// may be in flight depends on the connection: while the user is typing
// into a terminal on the same connection the window is small, so that the
// echo of a key does not wait behind megabytes of file data; otherwise it
// is large enough to fill a fast link.
//
// Names and paths are bytes, exactly as the server uses them.
//
// Thread-safe. When the channel ends, every waiting call fails and every
// later call fails at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "sftp/wire.h"
#include "ssh/channel.h"
#include "ssh/connection.h"

namespace korvane::sftp {

// Data bytes per read or write request: 32 KiB, which every server takes,
// or, when the server states larger limits (OpenSSH's "limits@openssh.com")
// and nobody is typing on the connection, up to kMaxChunk: fewer, larger
// requests cost both sides less per byte.
inline constexpr uint32_t kChunk = 32768;
inline constexpr uint32_t kMaxChunk = 255u << 10;

struct WindowSizes {
  std::size_t idle = 4u << 20;      // nobody types: fill the link
  std::size_t typing = 256u << 10;  // a terminal of this connection is in use
};

class Client {
 public:
  // Opens a session channel on `connection`, starts the "sftp" subsystem and
  // exchanges versions. Fails with "new session: …", "subsystem: …" or
  // "init: …".
  static core::Result<std::shared_ptr<Client>> Start(ssh::Connection& connection, WindowSizes window = {});

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Closes the channel; waiting calls fail.
  void Close();
  bool alive() const { return !dead_.load(); }

  // ---- metadata ----
  core::Result<std::string> RealPath(std::string_view path);
  core::Result<wire::Attrs> Stat(std::string_view path);   // follows links
  core::Result<wire::Attrs> Lstat(std::string_view path);  // does not
  core::Result<std::string> ReadLink(std::string_view path);
  core::Result<std::vector<wire::NameEntry>> ReadDir(std::string_view path);  // without "." and ".."
  core::Status Mkdir(std::string_view path);
  core::Status Rmdir(std::string_view path);
  core::Status Remove(std::string_view path);
  core::Status Rename(std::string_view from, std::string_view to);
  // Rename that replaces an existing `to` in one step (OpenSSH's
  // posix-rename extension); fails without a request when not offered.
  core::Status PosixRename(std::string_view from, std::string_view to);
  bool offers_posix_rename() const { return offers_posix_rename_; }

  // ---- files ----
  // An open file's handle; closed by Close(handle).
  core::Result<std::string> Open(std::string_view path, uint32_t flags, const wire::Attrs& attrs = {});
  core::Status CloseHandle(std::string_view handle);
  core::Result<wire::Attrs> Fstat(std::string_view handle);

  // Reads from `offset` until the end of the file or `limit` bytes, in
  // order, handing each piece to `sink` (which may fail to stop the read).
  // `cancelled` is asked before each request goes out.
  using Sink = std::function<core::Status(std::string_view bytes)>;
  core::Status ReadStream(std::string_view handle, uint64_t offset, uint64_t limit, const Sink& sink,
                          const std::function<bool()>& cancelled = {});
  // Up to `max` bytes at `offset` (fewer at the end of the file).
  core::Result<std::string> ReadAt(std::string_view handle, uint64_t offset, std::size_t max);

  // Writes what `source` gives, from `offset` on, until it gives 0 bytes.
  // `acked` is told the bytes the server has confirmed so far; `cancelled`
  // is asked before each request goes out (kCancelled then). Returns the
  // bytes written.
  using Source = std::function<core::Result<std::size_t>(char* buf, std::size_t n)>;
  core::Result<uint64_t> WriteStream(std::string_view handle, uint64_t offset, const Source& source,
                                     const std::function<void(uint64_t acked)>& acked = {},
                                     const std::function<bool()>& cancelled = {});
  core::Status WriteAt(std::string_view handle, uint64_t offset, std::string_view bytes);

  // The bytes a transfer may have in flight right now.
  std::size_t Window() const;
  // The data bytes of one read or write request right now.
  uint32_t ReadChunk() const;
  uint32_t WriteChunk() const;

  struct Inbox;

 private:
  Client(std::shared_ptr<ssh::Channel> channel, WindowSizes window);
  core::Status Init();
  // Asks for the server's stated limits, when it offers to state them.
  void AskLimits();
  void ReadLoop();
  void Fail(const core::Error& error);

  // Sends a request built by `build` with a fresh id, delivering its reply
  // to `inbox`. Returns the id.
  core::Result<uint32_t> Send(const std::shared_ptr<Inbox>& inbox, uint8_t type,
                              const std::function<void(wire::Writer&)>& build);
  // One request, one reply.
  core::Result<std::string> Call(uint8_t type, const std::function<void(wire::Writer&)>& build);
  core::Status CallStatus(uint8_t type, const std::function<void(wire::Writer&)>& build);
  core::Result<wire::Attrs> CallAttrs(uint8_t type, std::string_view path);
  core::Result<std::vector<wire::NameEntry>> CallName(uint8_t type, std::string_view arg);

  std::shared_ptr<ssh::Channel> channel_;
  ssh::Connection* connection_;  // lives as long as the channel
  WindowSizes window_;
  bool offers_limits_ = false;
  bool offers_posix_rename_ = false;
  uint32_t read_limit_ = kChunk;   // the largest read the server takes
  uint32_t write_limit_ = kChunk;  // the largest write
  std::atomic<bool> dead_{false};
  std::mutex mu_;  // guards next_id_, pending_, error_
  uint32_t next_id_ = 1;
  std::map<uint32_t, std::weak_ptr<Inbox>> pending_;
  core::Error error_;  // why the client died
  std::thread reader_;
};

// The error a STATUS reply stands for: its message and the code's name;
// kind kNotFound or kPermissionDenied where they apply.
core::Error StatusError(uint32_t code, std::string_view message);

}  // namespace korvane::sftp
