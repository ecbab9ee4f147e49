// ConnectionPool: authenticated connections shared by the sessions of one
// host, user and set of credentials.
//
// A connection serves at most `max_sessions` sessions and is handed out
// only while it has room, is not marked full (the server refused a session
// on it) and answers a liveness probe. A connection is closed when its last
// user releases it, and dead idle ones of the same endpoint are swept when a
// new one is stored. Probes and closes run outside the lock.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "ssh/connection.h"
#include "ssh/session.h"

namespace korvane::ssh {

// The endpoint part of a pool key: "host:port|user", exactly as given.
std::string PoolBase(const std::string& host, int port, const std::string& user);

class ConnectionPool {
 public:
  struct Options {
    int max_sessions = 8;
    std::chrono::milliseconds probe_timeout{2000};
    // Dead-link detection of the connections it makes.
    std::chrono::milliseconds idle{15000};
    std::chrono::milliseconds dead_after{45000};
  };
  using Dialer = std::function<core::Result<std::shared_ptr<Connection>>(const ConnectOptions&)>;

  struct Lease {
    std::shared_ptr<Connection> connection;
    std::string key;  // hand back to Release
  };

  ConnectionPool();
  explicit ConnectionPool(Options options, Dialer dial = {});
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Dead-link detection of the connections made from now on.
  void SetLivenessTimes(std::chrono::milliseconds idle, std::chrono::milliseconds dead_after);

  // A connection for one more session: a pooled one of the same base and
  // credential stamp with room that answers, else a new one (whose errors
  // are returned as they are).
  core::Result<Lease> Acquire(const std::string& base, const std::string& stamp, const ConnectOptions& options);

  // One user fewer; the last one closes the connection. Empty or unknown
  // keys do nothing.
  void Release(const std::string& key);

  // The server refused a session on this connection: it keeps serving the
  // sessions it has and is never handed out again.
  void MarkFull(const std::string& key);

  // The connections that may carry side channels (commands, SFTP, …) of a
  // session leased under `key`: that connection first, then every other
  // pooled connection to the same endpoint (opened when one was full), in
  // no particular order. Empty when `key` is not pooled. Takes no lease.
  std::vector<std::shared_ptr<Connection>> SideConnections(const std::string& key) const;

  // Closes every connection and empties the pool.
  void CloseAll();

  std::size_t Count() const;

 private:
  struct Pooled {
    std::shared_ptr<Connection> connection;
    std::string base;
    std::string stamp;
    int users = 0;
    bool full = false;
  };
  // Probes the pooled connections with room for (base, stamp) outside the
  // lock and claims the first that answers and still has room.
  std::optional<Lease> ClaimPooled(const std::string& base, const std::string& stamp);
  bool Usable(const Pooled& p, const std::string& base, const std::string& stamp) const;

  Options options_;  // liveness times guarded by mu_
  Dialer dial_;
  mutable std::shared_mutex mu_;          // guards pool_ and the liveness times
  std::map<std::string, Pooled> pool_;
};

}  // namespace korvane::ssh

namespace korvane::ssh {

// A session channel on a pooled connection, and the lease to release.
struct PooledSession {
  Session session;
  ConnectionPool::Lease lease;
};

// Where opening a pooled session failed: making the connection, making a
// second one after the first refused the session at its limit, or opening
// the channel (the lease is released then).
enum class OpenStep { kConnect, kSecondConnect, kChannel };
struct OpenFailure {
  OpenStep step;
  core::Error error;
};

// Acquires a connection from `pool` and opens a session on it. When the
// server refuses the session at its per-connection limit, that connection
// is marked full and the session is tried once more on another. `note`
// receives the diagnostics lines of the steps that succeed and of the retry.
std::expected<PooledSession, OpenFailure> OpenPooledSession(ConnectionPool& pool, const std::string& base,
                                                            const std::string& stamp, const ConnectOptions& options,
                                                            const std::function<void(std::string_view)>& note);

}  // namespace korvane::ssh
