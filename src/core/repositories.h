// The repositories: the only code that changes saved records.
//
// Each operation takes the store's lock (shared to read, exclusive for a
// change including its file write), works on the in-memory records, writes
// the affected file before it returns, and hands out copies. A read that
// finds nothing returns an empty optional, not an error. Errors are the
// not-found texts below, "store or store data is nil", or the store's save
// errors passed through. All repositories are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/models.h"

namespace korvane::core {

class Store;

class HostRepository {
 public:
  explicit HostRepository(Store* store) : store_(store) {}

  // Assigns id and stamps (written back into `host`); a non-empty
  // password_hash is kept in the store's secret map, not in the record.
  Status Create(Host& host);
  Result<std::optional<Host>> GetByID(int64_t id);
  // Ordered by sort_order, then name in byte order; secrets filled in.
  Result<std::vector<Host>> GetAll();
  Result<std::vector<Host>> GetByGroupID(int64_t group_id);
  // Replaces the stored host; empty scan facts, notes, declined flags,
  // absent lists and an empty last-connected stamp keep their stored
  // values (they have operations of their own). With `drop_scan_facts` the
  // cached system facts and host-key fingerprint are stored empty instead
  // (the host now points somewhere else). "host %d not found".
  Status Update(const Host& host, bool drop_scan_facts = false);
  Status UpdateNotes(int64_t id, const std::string& notes);
  Status UpdateLastConnected(int64_t id, const std::string& stamp);
  Status ClearPassword(int64_t id);
  Status UpdateSftpPrefs(int64_t id, const std::vector<std::string>& roots, bool show_hidden);
  Status UpdateWatchedContainers(int64_t id, const std::vector<std::string>& names);
  Status UpdateScanDeclined(int64_t id, bool declined);
  Status UpdateImagePasteAuto(int64_t id, bool on);
  // Writes a scan's merged facts exactly as given (an empty one clears the
  // stored one), and the host-key fingerprint when it is not empty; the
  // rest of the record stays as stored, so an edit made meanwhile is kept.
  Status UpdateScanFacts(int64_t id, const Host& facts);
  Status UpdateKeyInstallDeclined(int64_t id, bool declined);
  // Removes the host, its secret and its layouts. Unknown id: success,
  // nothing written.
  Status Delete(int64_t id);
  // Many hosts and groups under one lock and ONE write of the config file
  // (imports). In order: each of `groups` is created (id and stamps written
  // back); a negative parent_id -n names groups[n-1] of this batch. Each of
  // `created` is created like Create (a negative group_id -n names
  // groups[n-1]). Each of `replaced` overwrites the stored host of its id
  // whole, keeping its creation time and stored secret; an id not found is
  // skipped and listed in `missing`. Fails only when the write fails.
  Status ImportBatch(std::vector<HostGroup>& groups, std::vector<Host>& created, const std::vector<Host>& replaced,
                     std::vector<int64_t>* missing = nullptr);

 private:
  template <typename Change>
  Status Modify(int64_t id, Change change);
  Store* store_;
};

class GroupRepository {
 public:
  explicit GroupRepository(Store* store) : store_(store) {}
  Status Create(HostGroup& group);
  Result<std::optional<HostGroup>> GetByID(int64_t id);
  Result<std::vector<HostGroup>> GetAll();
  Status Update(const HostGroup& group);  // "group %d not found"
  Status Delete(int64_t id);              // unknown: success

 private:
  Store* store_;
};

class SSHKeyRepository {
 public:
  explicit SSHKeyRepository(Store* store) : store_(store) {}
  Status Create(SSHKey& key);
  Result<std::optional<SSHKey>> GetByID(int64_t id);
  Result<std::vector<SSHKey>> GetAll();
  Result<std::optional<SSHKey>> GetByPath(const std::string& private_path);  // exact match
  Status Update(const SSHKey& key);  // "ssh key %d not found"
  Status Delete(int64_t id);

 private:
  Store* store_;
};

class SettingsRepository {
 public:
  explicit SettingsRepository(Store* store) : store_(store) {}
  // The value, or the empty text when the key was never set.
  Result<std::string> Get(const std::string& key);
  // Stores the value (an empty value is stored, not deleted) and saves.
  Status Set(const std::string& key, const std::string& value);
  Status Delete(const std::string& key);

 private:
  Store* store_;
};

class WorkspaceRepository {
 public:
  explicit WorkspaceRepository(Store* store) : store_(store) {}
  Status Create(Workspace& ws);
  Result<std::optional<Workspace>> GetByID(int64_t id);
  // The host's workspaces, snapshot included, newest updated_at first.
  Result<std::vector<Workspace>> ListByHost(int64_t host_id);
  Status Update(Workspace& ws);  // "workspace %d not found"
  Status Delete(int64_t id);
  // Stores (non-empty kind) or removes (empty kind) the host's snapshot.
  Status SaveLastSession(int64_t host_id, const PaneNode& tree);
  Result<std::optional<Workspace>> GetLastSession(int64_t host_id);
  // Marks exactly ws_id as the host's default (0 clears);
  // "workspace %d not found for host %d".
  Status SetDefault(int64_t host_id, int64_t ws_id);

 private:
  Store* store_;
};

// The five repositories over one store.
struct Repositories {
  explicit Repositories(Store* store)
      : host(store), group(store), ssh_key(store), settings(store), workspace(store) {}
  HostRepository host;
  GroupRepository group;
  SSHKeyRepository ssh_key;
  SettingsRepository settings;
  WorkspaceRepository workspace;
};

}  // namespace korvane::core
