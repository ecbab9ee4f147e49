/*
 * Sessions is a registry of SessionEntry values by id, each with a shell_started flag, under a
 * shared mutex. Lookups take the shared lock and return copies of entries. Remove and CloseAll
 * take entries out under the exclusive lock and close their channels only after releasing it.
 */
#include "ssh/sessions.h"

#include <set>

namespace korvane::ssh {

void Sessions::Add(SessionEntry entry) {
  std::unique_lock lock(mu_);
  // The id is copied first because the entry is moved in the same statement, and in an assignment
  // the moved right-hand side is evaluated before the map index. An existing id is replaced and
  // its flag reset.
  std::string id = entry.id;
  slots_[id] = Slot{std::move(entry), false};
}

std::optional<SessionEntry> Sessions::Get(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return std::nullopt;
  return it->second.entry;
}

std::optional<SessionEntry> Sessions::Remove(const std::string& id) {
  std::optional<SessionEntry> removed;
  {
    std::unique_lock lock(mu_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return std::nullopt;
    removed = std::move(it->second.entry);
    slots_.erase(it);
  }
  // The channel is closed outside the lock, on the entry already taken out of the map.
  if (removed->channel) removed->channel->Close();
  return removed;
}

std::vector<SessionEntry> Sessions::CloseAll() {
  std::map<std::string, Slot> all;
  {
    std::unique_lock lock(mu_);
    all.swap(slots_);
  }
  std::vector<SessionEntry> out;
  for (auto& [id, slot] : all) {
    if (slot.entry.channel) slot.entry.channel->Close();
    out.push_back(std::move(slot.entry));
  }
  return out;
}

bool Sessions::MarkShellStarted(const std::string& id) {
  std::unique_lock lock(mu_);
  auto it = slots_.find(id);
  // Returns true only on the first call for an id, so the shell is started at most once per
  // session.
  if (it == slots_.end() || it->second.shell_started) return false;
  it->second.shell_started = true;
  return true;
}

std::size_t Sessions::ActiveCount() const {
  std::shared_lock lock(mu_);
  return slots_.size();
}

std::vector<int64_t> Sessions::ConnectedHostIDs() const {
  std::shared_lock lock(mu_);
  std::set<int64_t> ids;
  // The set removes duplicates and returns the ids in ascending order.
  for (const auto& [id, slot] : slots_) ids.insert(slot.entry.host_id);
  return {ids.begin(), ids.end()};
}

std::string Sessions::SessionIDForHost(int64_t host_id) const {
  std::shared_lock lock(mu_);
  for (const auto& [id, slot] : slots_) {
    // Among several sessions of the host, the id first in string order is returned, so "100" comes
    // before "99".
    if (slot.entry.host_id == host_id) return id;
  }
  return "";
}

std::vector<SessionEntry> Sessions::EntriesForHost(int64_t host_id) const {
  std::shared_lock lock(mu_);
  std::vector<SessionEntry> out;
  for (const auto& [id, slot] : slots_) {
    if (slot.entry.host_id == host_id) out.push_back(slot.entry);
  }
  return out;
}

int64_t Sessions::HostIDFor(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = slots_.find(id);
  // An unknown id gives 0, which cannot be told apart from an entry whose host id is 0.
  return it == slots_.end() ? 0 : it->second.entry.host_id;
}

}  // namespace korvane::ssh
