// Sessions: the registry of open SSH sessions — identity → its channel, its
// pooled connection and its host. Every remote view finds its host's
// connection here ("a pooled connection for this session").
//
// Thread-safe: one reader-writer lock; Remove and CloseAll close channels
// after letting go of it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ssh/channel.h"
#include "ssh/connection.h"

namespace korvane::ssh {

struct SessionEntry {
  std::string id;
  std::shared_ptr<Channel> channel;
  std::shared_ptr<Connection> connection;
  std::string pool_key;  // its lease in the ConnectionPool ("" when not pooled)
  int64_t host_id = 0;   // 0 for a connection to an unsaved host
};

class Sessions {
 public:
  void Add(SessionEntry entry);
  std::optional<SessionEntry> Get(const std::string& id) const;
  // Removes the entry and closes its channel; unknown ids: nothing.
  std::optional<SessionEntry> Remove(const std::string& id);
  // Closes every channel and empties the registry; returns what it held.
  std::vector<SessionEntry> CloseAll();
  // Marks the session's shell as started; false when it was already, or the
  // session is unknown.
  bool MarkShellStarted(const std::string& id);

  std::size_t ActiveCount() const;
  // The distinct host ids of all sessions (0 included), ascending.
  std::vector<int64_t> ConnectedHostIDs() const;
  // Of the host's sessions, the identity smallest in text order; "" if none.
  std::string SessionIDForHost(int64_t host_id) const;
  std::vector<SessionEntry> EntriesForHost(int64_t host_id) const;
  // The host registered for a session, 0 when unknown.
  int64_t HostIDFor(const std::string& id) const;

 private:
  struct Slot {
    SessionEntry entry;
    bool shell_started = false;
  };
  mutable std::shared_mutex mu_;
  std::map<std::string, Slot> slots_;  // guarded by mu_; map order is text order
};

}  // namespace korvane::ssh
