/*
 * ConnectionPool keeps its connections in a map from pool key ("base#n") to a Pooled record, under
 * a shared mutex. Acquire first calls ClaimPooled, which collects usable candidates under the
 * shared lock, probes them unlocked, then rechecks and counts one more user under the exclusive
 * lock; failing that it dials, tries ClaimPooled again, and stores the new connection under the
 * first free "#n" suffix. Release counts a user down and closes the connection at zero, and
 * MarkFull keeps a connection out of ClaimPooled. OpenPooledSession combines these steps with one
 * retry when a session is refused.
 */
#include "ssh/pool.h"

#include <fmt/format.h>

#include <optional>

namespace korvane::ssh {

std::string PoolBase(const std::string& host, int port, const std::string& user) {
  // For example ("srv", 22, "me") gives "srv:22|me".
  return fmt::format("{}:{}|{}", host, port, user);
}

ConnectionPool::ConnectionPool() : ConnectionPool(Options{}) {}

ConnectionPool::ConnectionPool(Options options, Dialer dial) : options_(options), dial_(std::move(dial)) {
  // Without a dialer, connections are made by Connection::Connect.
  if (!dial_) dial_ = [](const ConnectOptions& o) { return Connection::Connect(o); };
}

ConnectionPool::~ConnectionPool() { CloseAll(); }

std::vector<std::shared_ptr<Connection>> ConnectionPool::SideConnections(const std::string& key) const {
  std::shared_lock lock(mu_);
  std::vector<std::shared_ptr<Connection>> out;
  auto own = pool_.find(key);
  if (own == pool_.end() || !own->second.connection) return out;
  out.push_back(own->second.connection);
  for (const auto& [other_key, pooled] : pool_) {
    // The session's own connection comes first; the others follow in key order, sharing its base
    // whatever their stamp.
    if (other_key != key && pooled.base == own->second.base && pooled.connection) out.push_back(pooled.connection);
  }
  return out;
}

bool ConnectionPool::Usable(const Pooled& p, const std::string& base, const std::string& stamp) const {
  // With the default max_sessions of 8, a connection is handed out while it has 0 to 7 users.
  return p.base == base && p.stamp == stamp && !p.full && p.users < options_.max_sessions && p.connection->alive();
}

std::optional<ConnectionPool::Lease> ConnectionPool::ClaimPooled(const std::string& base, const std::string& stamp) {
  std::vector<std::pair<std::string, std::shared_ptr<Connection>>> candidates;
  {
    std::shared_lock lock(mu_);
    for (const auto& [key, pooled] : pool_) {
      if (Usable(pooled, base, stamp)) candidates.emplace_back(key, pooled.connection);
    }
  }
  for (const auto& [key, connection] : candidates) {
    // Probing can block up to probe_timeout, so it runs without the lock.
    if (!connection->Probe(options_.probe_timeout)) continue;
    std::unique_lock lock(mu_);
    auto it = pool_.find(key);
    // The entry is checked again under the exclusive lock: meanwhile it may have been released,
    // filled, marked full, or its key reused by another connection.
    if (it != pool_.end() && it->second.connection == connection && Usable(it->second, base, stamp)) {
      ++it->second.users;
      return Lease{connection, key};
    }
  }
  return std::nullopt;
}

core::Result<ConnectionPool::Lease> ConnectionPool::Acquire(const std::string& base, const std::string& stamp,
                                                            const ConnectOptions& options) {
  if (auto pooled = ClaimPooled(base, stamp)) return *pooled;

  // Dialing runs outside the lock; a failure is returned with its error as it is.
  auto fresh = dial_(options);
  if (!fresh) return core::Fail(fresh.error());
  {
    // The liveness times are read under the lock because SetLivenessTimes may change them at the
    // same moment.
    std::shared_lock lock(mu_);
    (*fresh)->SetLivenessTimes(options_.idle, options_.dead_after);
  }

  // Another connection with room may have turned up while this one was made:
  // it wins, and the new one is closed.
  if (auto pooled = ClaimPooled(base, stamp)) {
    (*fresh)->Close();
    return *pooled;
  }
  std::vector<std::shared_ptr<Connection>> dead;
  std::string key;
  {
    std::unique_lock lock(mu_);
    for (auto it = pool_.begin(); it != pool_.end();) {
      // Only dead connections of this base that no one uses are swept; they are closed after the
      // lock is released.
      if (it->second.base == base && it->second.users == 0 && !it->second.connection->alive()) {
        dead.push_back(std::move(it->second.connection));
        it = pool_.erase(it);
      } else {
        ++it;
      }
    }
    // Takes the smallest free suffix: with "#0" and "#2" in use, the new key ends in "#1".
    for (int n = 0;; ++n) {
      key = fmt::format("{}#{}", base, n);
      if (!pool_.contains(key)) break;
    }
    // The caller holds the first lease, so users starts at 1.
    pool_[key] = Pooled{*fresh, base, stamp, 1, false};
  }
  for (auto& d : dead) d->Close();
  return Lease{*fresh, key};
}

void ConnectionPool::SetLivenessTimes(std::chrono::milliseconds idle, std::chrono::milliseconds dead_after) {
  std::unique_lock lock(mu_);
  options_.idle = idle;
  options_.dead_after = dead_after;
}

void ConnectionPool::Release(const std::string& key) {
  if (key.empty()) return;
  std::shared_ptr<Connection> to_close;
  {
    std::unique_lock lock(mu_);
    auto it = pool_.find(key);
    if (it == pool_.end()) return;
    // The entry is erased as soon as its users reach zero, so a later Release with the same key
    // finds nothing and does nothing.
    if (--it->second.users <= 0) {
      to_close = std::move(it->second.connection);
      pool_.erase(it);
    }
  }
  if (to_close) to_close->Close();  // joins the connection's thread: never under the lock
}

void ConnectionPool::MarkFull(const std::string& key) {
  std::unique_lock lock(mu_);
  if (auto it = pool_.find(key); it != pool_.end()) it->second.full = true;
}

void ConnectionPool::CloseAll() {
  std::map<std::string, Pooled> all;
  {
    std::unique_lock lock(mu_);
    // The map is taken out under the lock and the connections closed after it, so no close runs
    // while the lock is held.
    all.swap(pool_);
  }
  for (auto& [key, pooled] : all) pooled.connection->Close();
}

std::size_t ConnectionPool::Count() const {
  std::shared_lock lock(mu_);
  return pool_.size();
}

std::expected<PooledSession, OpenFailure> OpenPooledSession(ConnectionPool& pool, const std::string& base,
                                                            const std::string& stamp, const ConnectOptions& options,
                                                            const std::function<void(std::string_view)>& note) {
  auto lease = pool.Acquire(base, stamp, options);
  if (!lease) return std::unexpected(OpenFailure{OpenStep::kConnect, lease.error()});
  note(fmt::format("TCP+SSH handshake OK (pooled={})", !lease->key.empty()));
  auto session = OpenSession(*lease->connection);
  // A refused session on a connection at its limit leads to one retry; any other failure, or a
  // second failure, ends in kChannel.
  if (!session && session.error().Is(core::ErrorKind::kSessionLimit)) {
    note("channel refused — connection is at its session limit, opening another");
    // Marking full before releasing keeps the connection alive for its other users while Acquire
    // skips it; if the caller was its only user, Release closes it.
    pool.MarkFull(lease->key);
    pool.Release(lease->key);
    lease = pool.Acquire(base, stamp, options);
    if (!lease) return std::unexpected(OpenFailure{OpenStep::kSecondConnect, lease.error()});
    session = OpenSession(*lease->connection);
  }
  if (!session) {
    pool.Release(lease->key);
    return std::unexpected(OpenFailure{OpenStep::kChannel, session.error()});
  }
  note("Session channel opened OK");
  return PooledSession{std::move(*session), std::move(*lease)};
}

}  // namespace korvane::ssh
