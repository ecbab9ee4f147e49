/*
 * Implements the host, group, SSH key, settings and workspace repositories on top of a shared
 * Store. Every method first checks that store_ is set, then holds the store's mutex, shared for
 * reads and unique for writes, while it works on store_->data() or store_->state() and while it
 * saves. Hosts, groups, keys and settings live in Data and are written with Save; workspaces live
 * in the state and are written with SaveState or SaveStateFor. Host secrets are kept apart in
 * data.host_passwords keyed by host id: writes strip password_hash from the stored record, and
 * reads merge it into the copy they return.
 */
#include "core/repositories.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/store.h"

namespace korvane::core {
namespace {

// Returned by every method when the repository has no store.
std::unexpected<Error> NotOpen() { return Fail("store or store data is nil"); }

template <typename T>
void SortBySortOrderThenName(std::vector<T>& items) {
  // Stable, so items with equal sort_order and name keep their stored order.
  std::ranges::stable_sort(items, [](const T& a, const T& b) {
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.name < b.name;  // byte order: "Zeta" before "alpha"
  });
}

// The pointer aims into the vector and is only valid while the caller holds the lock and nothing
// is added or removed.
template <typename T>
T* FindById(std::vector<T>& items, int64_t id) {
  auto it = std::ranges::find_if(items, [id](const T& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}

// Returns a copy carrying the secret from host_passwords; with no entry the copy keeps the
// record's own password_hash, which writes leave empty.
Host WithSecret(const Host& stored, const Data& data) {
  Host copy = stored;
  if (auto it = data.host_passwords.find(stored.id); it != data.host_passwords.end()) {
    copy.password_hash = it->second;
  }
  return copy;
}

}  // namespace

// ---- hosts ----

Status HostRepository::Create(Host& host) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  Data& data = store_->data();
  // The id and both stamps are written back into the caller's host, so the caller sees what was
  // stored.
  host.id = store_->NextID("hosts");
  host.created_at = host.updated_at = store_->Now();
  // An absent or empty secret stores nothing, so a host created without one has no entry.
  if (host.password_hash && !host.password_hash->empty()) data.host_passwords[host.id] = *host.password_hash;
  Host stored = host;
  stored.password_hash.reset();
  data.hosts.push_back(std::move(stored));
  // The host is already in memory when Save runs; a failed Save returns its error without removing
  // it.
  return store_->Save();
}

Result<std::optional<Host>> HostRepository::GetByID(int64_t id) {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  Data& data = store_->data();
  // An unknown id is not an error: the result holds an empty optional.
  if (Host* h = FindById(data.hosts, id)) return WithSecret(*h, data);
  return std::optional<Host>();
}

Result<std::vector<Host>> HostRepository::GetAll() {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  const Data& data = store_->data();
  std::vector<Host> out;
  out.reserve(data.hosts.size());
  for (const Host& h : data.hosts) out.push_back(WithSecret(h, data));
  // Sorting runs on the copies after the lock is released, so other writers are not held up by it.
  lock.unlock();
  SortBySortOrderThenName(out);
  return out;
}

Result<std::vector<Host>> HostRepository::GetByGroupID(int64_t group_id) {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  const Data& data = store_->data();
  std::vector<Host> out;
  for (const Host& h : data.hosts) {
    // Hosts with no group never match, whatever group_id is asked for.
    if (h.group_id && *h.group_id == group_id) out.push_back(WithSecret(h, data));
  }
  lock.unlock();
  SortBySortOrderThenName(out);
  return out;
}

Status HostRepository::Update(const Host& host, bool drop_scan_facts) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  Data& data = store_->data();
  Host* stored = FindById(data.hosts, host.id);
  if (!stored) return Fail(fmt::format("host {} not found", host.id), ErrorKind::kNotFound);

  Host next = host;
  next.updated_at = store_->Now();
  // An empty created_at from the caller keeps the stored one; updated_at always comes from the
  // store.
  next.created_at = host.created_at.empty() ? stored->created_at : host.created_at;
  // As on create, an absent or empty secret leaves the stored one as it is; Update cannot remove a
  // secret, ClearPassword does that.
  if (next.password_hash && !next.password_hash->empty()) data.host_passwords[next.id] = *next.password_hash;
  next.password_hash.reset();

  // Keep-if-empty merge: these fields have operations of their own, so a
  // record from the connection editor, which does not carry them, keeps them.
  auto keep = [](std::string& incoming, const std::string& current) {
    if (incoming.empty()) incoming = current;
  };
  // With drop_scan_facts every scan-derived string, host key fingerprint included, is cleared even
  // if the incoming host had a value; otherwise an empty one keeps the stored value.
  auto scan_fact = [&](std::string& incoming, const std::string& current) {
    if (drop_scan_facts) {
      incoming.clear();
    } else {
      keep(incoming, current);
    }
  };
  // Fields not named in these merges, including docker_enabled and tmux_enabled, simply take the
  // incoming value.
  scan_fact(next.cached_hostname, stored->cached_hostname);
  scan_fact(next.cached_os, stored->cached_os);
  scan_fact(next.cached_os_family, stored->cached_os_family);
  scan_fact(next.cached_shell, stored->cached_shell);
  scan_fact(next.cached_arch, stored->cached_arch);
  scan_fact(next.cached_kernel, stored->cached_kernel);
  scan_fact(next.cached_tmux, stored->cached_tmux);
  scan_fact(next.cached_sftp, stored->cached_sftp);
  scan_fact(next.cached_machine_id, stored->cached_machine_id);
  scan_fact(next.host_key_fingerprint, stored->host_key_fingerprint);
  keep(next.notes, stored->notes);
  keep(next.last_connected_at, stored->last_connected_at);
  // A false flag keeps the stored one, so Update can set these flags but never clear them;
  // UpdateKeyInstallDeclined, UpdateScanDeclined and UpdateSftpPrefs can.
  if (!next.key_install_declined) next.key_install_declined = stored->key_install_declined;
  if (!next.scan_declined) next.scan_declined = stored->scan_declined;
  // Only a disengaged list keeps the stored one; an engaged empty list replaces it with an empty
  // list.
  if (!next.watched_containers) next.watched_containers = stored->watched_containers;
  if (!next.sftp_roots) next.sftp_roots = stored->sftp_roots;
  if (!next.sftp_show_hidden) next.sftp_show_hidden = stored->sftp_show_hidden;

  *stored = std::move(next);
  return store_->Save();
}

Status HostRepository::ImportBatch(std::vector<HostGroup>& groups, std::vector<Host>& created,
                                   const std::vector<Host>& replaced, std::vector<int64_t>* missing) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  Data& data = store_->data();
  const std::string now = store_->Now();
  // A negative reference -n names the n-th group of this batch.
  auto resolve = [&groups](std::optional<int64_t>& ref, std::size_t limit) {
    if (!ref || *ref >= 0) return;
    const auto n = static_cast<std::size_t>(-*ref);
    if (n >= 1 && n <= limit) {
      ref = groups[n - 1].id;
    } else {
      ref.reset();
    }
  };
  for (std::size_t i = 0; i < groups.size(); ++i) {
    HostGroup& g = groups[i];
    // The limit is i, so a group's parent can only be an earlier group of the batch, whose id was
    // set in an earlier pass of this loop; -1 on the first group is dropped.
    resolve(g.parent_id, i);
    g.id = store_->NextID("groups");
    g.created_at = g.updated_at = now;
    // A copy is stored while the caller's groups keep the new id, which the resolves below read.
    data.groups.push_back(g);
  }
  data.hosts.reserve(data.hosts.size() + created.size());
  for (Host& host : created) {
    // Hosts may name any group of the batch, since all of them have ids by now.
    resolve(host.group_id, groups.size());
    host.id = store_->NextID("hosts");
    host.created_at = host.updated_at = now;
    if (host.password_hash && !host.password_hash->empty()) data.host_passwords[host.id] = *host.password_hash;
    Host stored = host;
    stored.password_hash.reset();
    data.hosts.push_back(std::move(stored));
  }
  std::map<int64_t, std::size_t> index;  // many replacements: no linear search each
  if (!replaced.empty()) {
    // Built after the new hosts are appended, and nothing is added afterwards, so each position
    // stays valid for the loop below.
    for (std::size_t i = 0; i < data.hosts.size(); ++i) index.emplace(data.hosts[i].id, i);
  }
  for (const Host& host : replaced) {
    auto at = index.find(host.id);
    Host* stored = at == index.end() ? nullptr : &data.hosts[at->second];
    if (!stored) {
      // Ids not found are reported through missing when the caller passed it, and are skipped
      // either way.
      if (missing) missing->push_back(host.id);
      continue;
    }
    Host next = host;
    resolve(next.group_id, groups.size());
    // Unlike Update there is no keep-if-empty merge: the replacement overwrites every field except
    // created_at, scan facts and notes included.
    next.created_at = stored->created_at;
    next.updated_at = now;
    next.password_hash.reset();  // the stored secret stays in its map
    *stored = std::move(next);
  }
  // One Save covers the whole batch: groups, new hosts and replacements together.
  return store_->Save();
}

// Shared shape of the single-field updates: find the host under the unique lock, apply change to
// the stored record, then save; an unknown id is kNotFound.
template <typename Change>
Status HostRepository::Modify(int64_t id, Change change) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  Host* stored = FindById(store_->data().hosts, id);
  if (!stored) return Fail(fmt::format("host {} not found", id), ErrorKind::kNotFound);
  change(*stored);
  return store_->Save();
}

Status HostRepository::UpdateNotes(int64_t id, const std::string& notes) {
  return Modify(id, [&](Host& h) {
    h.notes = notes;
    h.updated_at = store_->Now();
  });
}

Status HostRepository::UpdateLastConnected(int64_t id, const std::string& stamp) {
  // Only the stamp changes; updated_at is left alone here, unlike the other single-field updates.
  return Modify(id, [&](Host& h) { h.last_connected_at = stamp; });
}

Status HostRepository::ClearPassword(int64_t id) {
  return Modify(id, [&](Host& h) {
    // Only the map entry is erased; the stored host record carries no secret to clear.
    store_->data().host_passwords.erase(h.id);
    h.updated_at = store_->Now();
  });
}

Status HostRepository::UpdateSftpPrefs(int64_t id, const std::vector<std::string>& roots, bool show_hidden) {
  return Modify(id, [&](Host& h) {
    // Stores an engaged list even when roots is empty, so a later Update without roots keeps it.
    h.sftp_roots = roots;
    h.sftp_show_hidden = show_hidden;
    h.updated_at = store_->Now();
  });
}

Status HostRepository::UpdateWatchedContainers(int64_t id, const std::vector<std::string>& names) {
  return Modify(id, [&](Host& h) {
    h.watched_containers = names;
    h.updated_at = store_->Now();
  });
}

Status HostRepository::UpdateScanDeclined(int64_t id, bool declined) {
  return Modify(id, [&](Host& h) {
    h.scan_declined = declined;
    h.updated_at = store_->Now();
  });
}

Status HostRepository::UpdateImagePasteAuto(int64_t id, bool on) {
  return Modify(id, [&](Host& h) {
    h.image_paste_auto = on;
    h.updated_at = store_->Now();
  });
}

Status HostRepository::UpdateScanFacts(int64_t id, const Host& facts) {
  return Modify(id, [&](Host& h) {
    h.cached_hostname = facts.cached_hostname;
    h.cached_os = facts.cached_os;
    h.cached_os_family = facts.cached_os_family;
    h.cached_shell = facts.cached_shell;
    h.cached_arch = facts.cached_arch;
    h.cached_kernel = facts.cached_kernel;
    h.cached_tmux = facts.cached_tmux;
    h.cached_sftp = facts.cached_sftp;
    h.cached_machine_id = facts.cached_machine_id;
    // The nine cached fields are overwritten even with empty values, while an empty fingerprint
    // keeps the stored one.
    if (!facts.host_key_fingerprint.empty()) h.host_key_fingerprint = facts.host_key_fingerprint;
    h.updated_at = store_->Now();
  });
}

Status HostRepository::UpdateKeyInstallDeclined(int64_t id, bool declined) {
  return Modify(id, [&](Host& h) {
    h.key_install_declined = declined;
    h.updated_at = store_->Now();
  });
}

Status HostRepository::Delete(int64_t id) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  Data& data = store_->data();
  auto removed = std::erase_if(data.hosts, [id](const Host& h) { return h.id == id; });
  // Deleting an unknown id succeeds without saving.
  if (removed == 0) return {};
  data.host_passwords.erase(id);
  // The host's workspaces go too, and its state is saved before Data; if that save fails Save is
  // not reached, though both removals have already happened in memory.
  std::erase_if(store_->state().workspaces, [id](const Workspace& w) { return w.host_id == id; });
  if (auto st = store_->SaveStateFor(id); !st) return st;
  return store_->Save();
}

// ---- groups ----

Status GroupRepository::Create(HostGroup& group) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  group.id = store_->NextID("groups");
  group.created_at = group.updated_at = store_->Now();
  store_->data().groups.push_back(group);
  return store_->Save();
}

Result<std::optional<HostGroup>> GroupRepository::GetByID(int64_t id) {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  if (HostGroup* g = FindById(store_->data().groups, id)) return std::optional<HostGroup>(*g);
  return std::optional<HostGroup>();
}

Result<std::vector<HostGroup>> GroupRepository::GetAll() {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  std::vector<HostGroup> out = store_->data().groups;
  lock.unlock();
  SortBySortOrderThenName(out);
  return out;
}

Status GroupRepository::Update(const HostGroup& group) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  HostGroup* stored = FindById(store_->data().groups, group.id);
  if (!stored) return Fail(fmt::format("group {} not found", group.id), ErrorKind::kNotFound);
  *stored = group;
  stored->updated_at = store_->Now();
  return store_->Save();
}

Status GroupRepository::Delete(int64_t id) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  // Only the group is removed; hosts and child groups that hold its id are not changed here.
  if (std::erase_if(store_->data().groups, [id](const HostGroup& g) { return g.id == id; }) == 0) return {};
  return store_->Save();
}

// ---- keys ----

Status SSHKeyRepository::Create(SSHKey& key) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  key.id = store_->NextID("ssh_keys");
  key.created_at = key.updated_at = store_->Now();
  store_->data().ssh_keys.push_back(key);
  return store_->Save();
}

Result<std::optional<SSHKey>> SSHKeyRepository::GetByID(int64_t id) {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  if (SSHKey* k = FindById(store_->data().ssh_keys, id)) return std::optional<SSHKey>(*k);
  return std::optional<SSHKey>();
}

Result<std::vector<SSHKey>> SSHKeyRepository::GetAll() {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  std::vector<SSHKey> out = store_->data().ssh_keys;
  lock.unlock();
  SortBySortOrderThenName(out);
  return out;
}

// Matches the exact path string and returns the first key in stored order.
Result<std::optional<SSHKey>> SSHKeyRepository::GetByPath(const std::string& private_path) {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  for (const SSHKey& k : store_->data().ssh_keys) {
    if (k.private_path == private_path) return std::optional<SSHKey>(k);
  }
  return std::optional<SSHKey>();
}

Status SSHKeyRepository::Update(const SSHKey& key) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  SSHKey* stored = FindById(store_->data().ssh_keys, key.id);
  if (!stored) return Fail(fmt::format("ssh key {} not found", key.id), ErrorKind::kNotFound);
  *stored = key;
  stored->updated_at = store_->Now();
  return store_->Save();
}

Status SSHKeyRepository::Delete(int64_t id) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  if (std::erase_if(store_->data().ssh_keys, [id](const SSHKey& k) { return k.id == id; }) == 0) return {};
  return store_->Save();
}

// ---- settings ----

Result<std::string> SettingsRepository::Get(const std::string& key) {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  const auto& settings = store_->data().settings;
  auto it = settings.find(key);
  // A missing key reads as an empty string, the same as one stored empty.
  return it == settings.end() ? std::string() : it->second;
}

Status SettingsRepository::Set(const std::string& key, const std::string& value) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  store_->data().settings[key] = value;
  return store_->Save();
}

Status SettingsRepository::Delete(const std::string& key) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  // Saves even when the key was not there.
  store_->data().settings.erase(key);
  return store_->Save();
}

// ---- workspaces ----

Status WorkspaceRepository::Create(Workspace& ws) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  auto& list = store_->state().workspaces;
  ws.id = store_->NextStateID("workspaces");
  ws.created_at = ws.updated_at = store_->Now();
  // A new default takes the flag from every other workspace of the same host, so the new one is
  // that host's only default.
  if (ws.is_default) {
    for (Workspace& other : list) {
      if (other.host_id == ws.host_id) other.is_default = false;
    }
  }
  list.push_back(ws);
  return store_->SaveState();
}

Result<std::optional<Workspace>> WorkspaceRepository::GetByID(int64_t id) {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  if (Workspace* w = FindById(store_->state().workspaces, id)) return std::optional<Workspace>(*w);
  return std::optional<Workspace>();
}

Result<std::vector<Workspace>> WorkspaceRepository::ListByHost(int64_t host_id) {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  // Returns copies, newest updated_at first; the sort is stable, so equal stamps keep their stored
  // order.
  std::vector<Workspace> out;
  for (const Workspace& w : store_->state().workspaces) {
    if (w.host_id == host_id) out.push_back(w);
  }
  lock.unlock();
  // Stamps have a fixed form, so text order is time order.
  std::ranges::stable_sort(out, [](const Workspace& a, const Workspace& b) { return a.updated_at > b.updated_at; });
  return out;
}

Status WorkspaceRepository::Update(Workspace& ws) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  auto& list = store_->state().workspaces;
  Workspace* stored = FindById(list, ws.id);
  if (!stored) return Fail(fmt::format("workspace {} not found", ws.id), ErrorKind::kNotFound);
  // Other workspaces lose the flag only when the updated one is default, and the workspace itself
  // is skipped by id.
  if (ws.is_default) {
    for (Workspace& other : list) {
      if (other.host_id == ws.host_id && other.id != ws.id) other.is_default = false;
    }
  }
  int64_t old_host = stored->host_id;
  // Stamps come from the store, not the caller, and are written back into ws before it replaces
  // the stored copy.
  ws.created_at = stored->created_at;
  ws.updated_at = store_->Now();
  *stored = ws;
  // A workspace moved to another host leaves the old host's file too.
  if (old_host != ws.host_id) {
    // An error from the old host's save returns before the new host's state is written.
    if (auto st = store_->SaveStateFor(old_host); !st) return st;
  }
  return store_->SaveStateFor(ws.host_id);
}

Status WorkspaceRepository::Delete(int64_t id) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  auto& list = store_->state().workspaces;
  Workspace* stored = FindById(list, id);
  // An unknown id is not an error.
  if (!stored) return {};
  // The host id is read before erase_if, since stored no longer points at this workspace
  // afterwards.
  int64_t host = stored->host_id;
  std::erase_if(list, [id](const Workspace& w) { return w.id == id; });
  return store_->SaveStateFor(host);
}

Status WorkspaceRepository::SaveLastSession(int64_t host_id, const PaneNode& tree) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  auto& list = store_->state().workspaces;
  auto it = std::ranges::find_if(list, [host_id](const Workspace& w) { return w.host_id == host_id && w.is_last_session; });
  // An empty tree kind means there is no session to keep: the snapshot is removed if present, and
  // nothing is saved if not.
  if (tree.kind.empty()) {
    if (it == list.end()) return {};
    list.erase(it);
    return store_->SaveStateFor(host_id);
  }
  if (it != list.end()) {
    // An existing snapshot keeps its id, name and created_at; only its tree and updated stamp
    // change.
    it->pane_tree = tree;
    it->updated_at = store_->Now();
    return store_->SaveStateFor(host_id);
  }
  // A new snapshot has no name and is_default false; it is found later by host_id and
  // is_last_session alone.
  Workspace snapshot;
  snapshot.id = store_->NextStateID("workspaces");
  snapshot.host_id = host_id;
  snapshot.is_last_session = true;
  snapshot.pane_tree = tree;
  snapshot.created_at = snapshot.updated_at = store_->Now();
  list.push_back(std::move(snapshot));
  return store_->SaveState();
}

Result<std::optional<Workspace>> WorkspaceRepository::GetLastSession(int64_t host_id) {
  if (!store_) return NotOpen();
  std::shared_lock lock(store_->mutex());
  // Returns the first snapshot in stored order.
  for (const Workspace& w : store_->state().workspaces) {
    if (w.host_id == host_id && w.is_last_session) return std::optional<Workspace>(w);
  }
  return std::optional<Workspace>();
}

Status WorkspaceRepository::SetDefault(int64_t host_id, int64_t ws_id) {
  if (!store_) return NotOpen();
  std::unique_lock lock(store_->mutex());
  auto& list = store_->state().workspaces;
  // ws_id 0 skips this check and, in the loop below, clears the default of every workspace of the
  // host; any other id must be one of this host's workspaces.
  if (ws_id != 0 && std::ranges::none_of(list, [&](const Workspace& w) { return w.host_id == host_id && w.id == ws_id; })) {
    return Fail(fmt::format("workspace {} not found for host {}", ws_id, host_id), ErrorKind::kNotFound);
  }
  std::string now = store_->Now();
  for (Workspace& w : list) {
    if (w.host_id != host_id) continue;
    bool want = w.id == ws_id;
    // Only workspaces whose flag actually changes get a new updated_at, so ListByHost's order
    // moves just for them.
    if (w.is_default != want) {
      w.is_default = want;
      w.updated_at = now;
    }
  }
  return store_->SaveStateFor(host_id);
}

}  // namespace korvane::core
