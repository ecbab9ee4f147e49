// The registry of open SSH sessions: identity → session, its pooled
// connection and its host. Other subsystems find a session's connection and
// host here. Thread-safe (one reader-writer lock; Remove and CloseAll close
// channels after letting go of it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ssh/session.h"

namespace korvane::app {

// A registered session and, once its shell runs, the flow control of its
// output toward the page.
struct ShellSession {
  ssh::Session session;
  std::shared_ptr<ssh::Connection> connection;

  std::mutex mu;               // guards the fields below
  std::condition_variable cv;  // the reader waits for acknowledgements
  int64_t unacked = 0;         // bytes sent to the page, not yet written by it
  bool shell_started = false;

  // The page has written `bytes` of this session's output.
  void Ack(int64_t bytes);
  // Forget what is outstanding (the page that held it is gone).
  void ResetCredit();
};

class SessionManager {
 public:
  struct Entry {
    std::shared_ptr<ShellSession> session;
    std::string pool_key;
    int64_t host_id = 0;
  };

  void Add(const std::string& id, std::shared_ptr<ShellSession> session, std::string pool_key, int64_t host_id);
  std::optional<Entry> Get(const std::string& id) const;
  // Removes the entry and closes its channel; unknown ids do nothing.
  // Returns the removed entry.
  std::optional<Entry> Remove(const std::string& id);
  // Closes every channel and empties the registry.
  void CloseAll();
  std::size_t ActiveCount() const;
  std::vector<int64_t> ConnectedHostIDs() const;
  // Of the host's sessions, the identity smallest in text order; "" if none.
  std::string SessionIDForHost(int64_t host_id) const;
  std::vector<std::shared_ptr<ShellSession>> All() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry> entries_;  // guarded by mu_
};

}  // namespace korvane::app
