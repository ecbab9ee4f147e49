// The bridge server: the page's only channel to the backend.
//
// Serves the page files and the bridge WebSocket ("/bridge") on one loopback
// address. Every request must name our host and port and carry the
// process's secret cookie (handed out once through the login link); a
// WebSocket's Origin must be ours. Calls run on the worker pool, except
// ordered operations, which run in arrival order per window and stream.
// Events and byte streams go only to the windows that listen to their name
// (bridge/protocol.h has the frames). Stream credit is kept per window and
// stream. Each window's send queue is bounded, and a window that stops
// reading is disconnected; it re-syncs through calls when it reconnects.
//
// Thread-safe: Emit may be called from any thread. Network I/O runs on one
// thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/assets.h"
#include "bridge/credit.h"
#include "bridge/registry.h"
#include "bridge/resource.h"
#include "bridge/worker_pool.h"
#include "core/app_error.h"
#include "core/error.h"

namespace korvane::bridge {

// A file the page downloads (browser mode): served as an attachment.
struct Download {
  std::string file_name;
  std::string body;
};

// Decides whether a call may run now; a refusal is reported to the caller.
using CallGate = std::function<std::optional<core::AppError>(const OperationInfo& op, const core::Json& args)>;

struct ServerConfig {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  std::string secret;
  std::string login_token;                // one-time token of the login link
  std::vector<std::string> extra_origins;  // e.g. "korvane://app"
  // The page files served over HTTP; null in desktop mode, where the windows
  // load the page from their own scheme and only the socket is served.
  const AssetPack* assets = nullptr;
  const Registry* registry = nullptr;
  // The worker pool the server runs calls on (stopped with the server).
  std::size_t worker_threads = 19;
  // Connects and shell starts of one host use at most two of the four
  // connect workers: a dead or frozen host cannot hold up the others. The
  // same holds for remote files of one terminal session ("resource").
  // Transfers (uploads and downloads that run for minutes) have lanes of
  // their own, so they never hold up a listing or a save.
  std::map<std::string, WorkerPool::Lane> lanes = {{"call", {6, 1024}},
                                                   {"hash", {2, 64}},
                                                   {"connect", {4, 256, 2}},
                                                   {"resource", {4, 64, 2}},
                                                   {"transfer", {3, 64}}};
  // Called (on the network thread) when a window goes away.
  std::function<void()> on_window_closed;
  CallGate gate;
  // The key a call counts under for its lane's per-key cap ("" for none).
  std::function<std::string(const OperationInfo&, const core::Json& args)> fairness_key;
  // Called after an ordered call (on the network thread): true when
  // the stream it wrote to (`key`, the call's first argument) has more
  // waiting than it should, and `resume` will be called (once, from any
  // thread) when it has room. Until then the window's later ordered calls
  // for that key wait, in order; its other calls go on.
  std::function<bool(const OperationInfo&, const std::string& key, std::function<void()> resume)> ordered_hold;
  // Files for download by path ("/app-key/…"), asked on the network thread
  // for requests that carry the secret; nothing for paths it does not know.
  std::function<std::optional<Download>(std::string_view path)> download;
  // Remote files ("/sftp-resource/…", GET and HEAD, for requests that carry
  // the secret): opened and read on the "resource" lane, never on the
  // network thread, and sent in pieces as the client takes them. Unset: 404.
  ResourceOpener resource;
  std::size_t max_queued_bytes = 32u << 20;
  std::size_t max_message_bytes = 64u << 20;
  CreditLimits credit;
  // A window whose socket takes nothing for this long, while we have
  // something to send it, is disconnected.
  std::chrono::milliseconds write_stall_limit{15000};
};

class Server {
 public:
  // Binds and starts serving. Fails when the address cannot be bound.
  static core::Result<std::unique_ptr<Server>> Start(ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Closes every window and the listener, joins the network thread, then
  // lets running calls finish and drops queued ones.
  void Stop();

  uint16_t port() const;
  // "http://127.1.2.3:4567"
  std::string origin() const;
  // The one-time login link that hands the browser its cookie.
  std::string LoginURL() const;
  // A fresh one-time login link; the previous one stops working. Empty when
  // the random source fails.
  std::string NewLoginURL();

  // Sends an event to every window that listens to `name`: no data for no
  // value, the value itself for one, an array for two or more.
  void Emit(std::string_view name, std::vector<core::Json> values);

  // Sends bytes of stream `id` to every window listening to `kind`, as a
  // binary frame; each of them holds the bytes until it acknowledges them.
  // Never blocks. Bytes nobody listens to are dropped.
  void SendStream(std::string_view kind, const std::string& id, std::string_view bytes);
  // Waits while stream `id` may not send more (see CreditBook); false when
  // `stop` came first. Returns at once once the server has stopped.
  bool AwaitStreamCredit(std::string_view kind, const std::string& id, std::stop_token stop);
  // The stream ended: windows' unacknowledged bytes of it are forgotten.
  void EndStream(const std::string& id);
  // The most bytes of the stream some window holds unacknowledged.
  int64_t StreamBacklog(const std::string& id) const;

  // Windows connected right now.
  std::size_t WindowCount() const;

  // Whether any window listens to `name` right now.
  bool HasListeners(std::string_view name) const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::bridge
