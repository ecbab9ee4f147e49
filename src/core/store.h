// The JSON file store of every saved record.
//
// Keeps all records in memory and in the data directory: the config file
// (hosts, groups, keys, settings, sequences, encrypted host secrets), the
// state file (the layout sequence) and one layout file per host. Opening
// migrates layouts out of older file shapes and sets aside a config file that
// no longer parses so that the application still starts.
//
// Thread safety: the store takes no lock itself. mutex() guards data() and
// the workspace state; the repositories take it shared for reads and
// exclusive for the whole of a change including the file write, so saves
// are serialised. Save functions expect the caller to hold it exclusively.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/models.h"

namespace korvane::core {

// The config file's content.
struct Data {
  std::vector<HostGroup> groups;
  std::vector<Host> hosts;  // never carry password_hash
  std::vector<SSHKey> ssh_keys;
  std::vector<Workspace> workspaces;  // older shape only; emptied on open
  std::map<std::string, std::string> settings;
  std::map<std::string, int64_t> sequences;
  std::map<int64_t, std::string> host_passwords;  // encrypted secret per host id
};

Json EncodeData(const Data& data);
void Decode(const Json& value, Data& out);

// Workspaces of all hosts and the layout sequences ("workspaces").
struct WorkspaceState {
  std::vector<Workspace> workspaces;
  std::map<std::string, int64_t> sequences;
};

// Returns the current UTC time as "2026-03-01T09:30:00Z".
using Clock = std::function<std::chrono::system_clock::time_point()>;
std::string FormatStamp(std::chrono::system_clock::time_point t);

class Store {
 public:
  // Opens the store on `config_path` ("korvane.json"); the state file and
  // the layout directory sit beside it. Fails with "create store dir: …",
  // "read store: …", a parse error that could not be set aside, or a
  // state/layout error; a config file that does not parse is renamed to
  // "<path>.broken-<stamp>" and the store opens empty (broken_backup()).
  static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& config_path,
                                             Clock clock = nullptr);

  std::shared_mutex& mutex() { return mu_; }

  // Caller holds mutex(): shared to read, exclusive to change.
  Data& data() { return data_; }
  WorkspaceState& state() { return state_; }

  // The path the unparsable config file was moved to, or empty.
  const std::string& broken_backup() const { return broken_backup_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& state_path() const { return state_path_; }
  const std::filesystem::path& layout_dir() const { return layout_dir_; }
  std::filesystem::path LayoutPath(int64_t host_id) const;

  // Writes the config file. Caller holds mutex() exclusively.
  Status Save();
  // Writes the layout file of every host with workspaces, then the state file.
  Status SaveState();
  // Rewrites one host's layout file (deleting it when the host has none).
  Status SaveStateFor(int64_t host_id);

  // Increments and returns a config / state sequence. Caller holds mutex().
  int64_t NextID(const std::string& name);
  int64_t NextStateID(const std::string& name);

  // The current time stamp (UTC, whole seconds, "Z").
  std::string Now() const;

 private:
  Store() = default;
  Status LoadConfig();
  Status LoadState();
  Status MigrateLayouts(const char* what_write, const char* what_rewrite);
  Status LoadLayoutDir();
  Status WriteStateFile();
  // Writes host `host_id`'s layout file from `workspaces` (the in-memory
  // list by default).
  Status WriteLayout(int64_t host_id, const std::vector<Workspace>& workspaces);

  std::shared_mutex mu_;
  std::filesystem::path config_path_;
  std::filesystem::path state_path_;
  std::filesystem::path layout_dir_;
  Data data_;             // guarded by mu_
  WorkspaceState state_;  // guarded by mu_
  std::string broken_backup_;
  Clock clock_;
};

}  // namespace korvane::core
