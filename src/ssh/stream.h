// Byte streams from remote channels to the page, and the contract every one
// of them keeps (shell output now; container exec and logs, file tails and
// transfer data use the same path):
//
// - A stream has a kind (the name a window subscribes to, "ssh:output") and
//   an id unique among all streams of the process (for shells the session
//   id). Its bytes go only to windows subscribed to its kind, in order.
// - Credit is kept per (window, stream): a window acknowledges the bytes it
//   has consumed (a terminal: parsed them). A stream stops reading its
//   channel while some window holds too much of it unacknowledged, so the
//   SSH window closes and the remote program waits; nothing is dropped or
//   reordered. A window also has a cap on bytes in flight across all its
//   streams; a stream with little in flight (an echo) is never held by it.
// - A stream's end event ("ssh:closed" with its status) is emitted by the
//   same task, after its last bytes, on the same path: it arrives after them.
//
// The bridge carries the bytes (see bridge/protocol.h for the frames); the
// program's glue adapts it to StreamOutlet.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace korvane::ssh {

class StreamOutlet {
 public:
  virtual ~StreamOutlet() = default;
  // Hands `bytes` of stream `id` to every window subscribed to `kind`.
  // Never blocks; the bytes count as in flight for each of those windows
  // until it acknowledges them.
  virtual void Send(std::string_view kind, const std::string& id, std::string bytes) = 0;
  // Waits while stream `id` of `kind` may not send more (windows hold too
  // much of it, or no window listens to `kind`: its bytes would be thrown
  // away). Returns false when `stop` was requested first.
  virtual bool AwaitCredit(std::string_view kind, const std::string& id, std::stop_token stop) = 0;
  // The stream ended after its last Send; what windows still hold of it is
  // forgotten.
  virtual void Finished(const std::string& id) = 0;
  // The most bytes of the stream some window holds unacknowledged now.
  virtual int64_t Backlog(const std::string& /*id*/) { return 0; }
};

}  // namespace korvane::ssh
