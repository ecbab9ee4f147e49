/*
 * Keeps the open shell sessions in a map keyed by session id, each entry holding the session, its
 * connection pool key and its host id. Lookups take a shared lock and changes take an exclusive
 * one. Remove and CloseAll take entries out under the lock and close their channels only after
 * releasing it. Ack and ResetCredit lower a session's count of unacknowledged bytes and wake the
 * threads waiting on its condition variable.
 */
#include "app/session_manager.h"

#include <set>

namespace korvane::app {

// Clamps at zero, so an ack larger than the backlog cannot make it negative: unacked 100 with
// bytes 150 gives 0. Waiters are notified after the lock is released.
void ShellSession::Ack(int64_t bytes) {
  {
    std::lock_guard lock(mu);
    unacked = std::max<int64_t>(0, unacked - bytes);
  }
  cv.notify_all();
}

void ShellSession::ResetCredit() {
  {
    std::lock_guard lock(mu);
    unacked = 0;
  }
  cv.notify_all();
}

// An existing entry with the same id is replaced, not kept.
void SessionManager::Add(const std::string& id, std::shared_ptr<ShellSession> session, std::string pool_key,
                         int64_t host_id) {
  std::unique_lock lock(mu_);
  entries_[id] = Entry{std::move(session), std::move(pool_key), host_id};
}

std::optional<SessionManager::Entry> SessionManager::Get(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  // Returns a copy of the entry, so the caller keeps the session pointer after the lock is
  // released.
  return it->second;
}

std::optional<SessionManager::Entry> SessionManager::Remove(const std::string& id) {
  std::optional<Entry> removed;
  {
    std::unique_lock lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    removed = std::move(it->second);
    entries_.erase(it);
  }
  // The channel is closed outside the lock, so other lookups are not blocked while it closes.
  removed->session->session.channel->Close();
  return removed;
}

void SessionManager::CloseAll() {
  std::map<std::string, Entry> all;
  {
    std::unique_lock lock(mu_);
    all.swap(entries_);
  }
  for (auto& [id, entry] : all) entry.session->session.channel->Close();
}

std::size_t SessionManager::ActiveCount() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

std::vector<int64_t> SessionManager::ConnectedHostIDs() const {
  std::shared_lock lock(mu_);
  // A set removes duplicates from hosts with several sessions, and it returns the ids sorted
  // ascending.
  std::set<int64_t> ids;
  for (const auto& [id, entry] : entries_) ids.insert(entry.host_id);
  return {ids.begin(), ids.end()};
}

std::string SessionManager::SessionIDForHost(int64_t host_id) const {
  std::shared_lock lock(mu_);
  for (const auto& [id, entry] : entries_) {
    if (entry.host_id == host_id) return id;  // map order is text order
  }
  // An empty string means no session is open for the host.
  return "";
}

std::vector<std::shared_ptr<ShellSession>> SessionManager::All() const {
  std::shared_lock lock(mu_);
  std::vector<std::shared_ptr<ShellSession>> out;
  for (const auto& [id, entry] : entries_) out.push_back(entry.session);
  return out;
}

}  // namespace korvane::app
