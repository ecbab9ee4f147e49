/*
 * Loads and saves the application's records as JSON files beside the config path: the config file
 * holding Data, a state file holding only the layout sequences, and one layout file per host under
 * the layouts directory. Store::Open runs EnsureDir, LoadConfig and LoadState in that order.
 * LoadState first migrates workspaces out of the two older shapes (inside the state file, then
 * inside the config file) into layout files, and only then reads the layout directory into state_.
 * The anonymous helpers decode the file shapes, stamp backup names, and merge or filter workspace
 * lists for those steps. Save functions write whole files and expect the caller to hold mutex()
 * exclusively.
 */
#include "core/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>

#include "core/files.h"
#include "core/json_codec_inl.h"
#include "core/log.h"

namespace korvane::core {
namespace {

// Both names are resolved against the config file's parent directory in Open, so the three kinds
// of file always sit together.
constexpr const char* kStateFileName = "korvane-state.json";
constexpr const char* kLayoutDirName = "layouts";

template <typename T>
Json EncodeList(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(Encode(item));
  return out;
}

// Each value is assigned through Json's conversion, so V must convert to Json; keys keep
// std::map's text order, which is why saved maps come out sorted.
template <typename V>
Json EncodeMap(const std::map<std::string, V>& m) {
  Json out = Json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

// A null value yields an empty map rather than an error, and any other non-object throws
// DecodeError, which makes the whole surrounding file count as unreadable. out is cleared first so
// no stale keys survive.
void DecodeStringMap(const Json& value, std::map<std::string, std::string>& out) {
  out.clear();
  if (value.is_null()) return;
  if (!value.is_object()) throw DecodeError("cannot decode " + std::string(value.type_name()) + " into a map");
  for (const auto& [k, v] : value.items()) Decode(v, out[k]);
}

void DecodeSequenceMap(const Json& value, std::map<std::string, int64_t>& out) {
  out.clear();
  if (value.is_null()) return;
  if (!value.is_object()) throw DecodeError("cannot decode " + std::string(value.type_name()) + " into a map");
  for (const auto& [k, v] : value.items()) Decode(v, out[k]);
}

// Accepts only text that from_chars consumes completely: "12" gives 12, while "", "12a" or a value
// beyond int64_t gives nullopt.
std::optional<int64_t> ParseDecimalId(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// "host-<n>.json" with n a decimal of 1 or more → n.
std::optional<int64_t> LayoutFileHostId(std::string_view name) {
  constexpr std::string_view kPrefix = "host-", kSuffix = ".json";
  // Requires at least one character between prefix and suffix, so "host-.json" is rejected here
  // before any parsing.
  if (name.size() <= kPrefix.size() + kSuffix.size()) return std::nullopt;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // The digit check rejects a minus sign that from_chars would accept; ParseDecimalId then rejects
  // overflow.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  auto n = ParseDecimalId(digits);
  // Zero is refused to match DropHostless, which treats any host below 1 as no host, so
  // "host-0.json" is ignored when loading.
  if (!n || *n < 1) return std::nullopt;
  return n;
}

// The workspaces of a layout file; null entries are skipped.
struct LayoutFile {
  int64_t host_id = 0;
  std::vector<Workspace> workspaces;
};

void Decode(const Json& value, LayoutFile& out) {
  // A missing hostId leaves 0, and a missing or null workspaces list leaves the list empty; a
  // non-array list or a bad entry throws.
  out = LayoutFile{};
  if (value.is_null()) return;
  if (!value.is_object()) throw DecodeError("cannot decode " + std::string(value.type_name()) + " into a layout");
  ReadField(value, "hostId", out.host_id);
  auto it = value.find("workspaces");
  if (it == value.end() || it->is_null()) return;
  if (!it->is_array()) throw DecodeError("workspaces: not a list");
  for (const Json& item : *it) {
    if (item.is_null()) continue;
    Workspace ws;
    Decode(item, ws);
    out.workspaces.push_back(std::move(ws));
  }
}

// Only sequences is current; a non-empty workspaces list marks the older shape that LoadState
// migrates and WriteStateFile never writes back.
struct StateFile {
  std::map<std::string, int64_t> sequences;
  std::vector<Workspace> workspaces;  // older shape
};

void Decode(const Json& value, StateFile& out) {
  out = StateFile{};
  if (value.is_null()) return;
  if (!value.is_object()) throw DecodeError("cannot decode " + std::string(value.type_name()) + " into the state");
  if (auto it = value.find("sequences"); it != value.end()) DecodeSequenceMap(*it, out.sequences);
  ReadField(value, "workspaces", out.workspaces);
}

// Local time is used only for backup file names; the compact format has no separators and sorts in
// time order, and localtime_r avoids the shared static result of localtime.
std::string LocalStamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Returns the workspaces of the list whose host is 1 or more, reporting the
// hostless ones.
std::vector<Workspace> DropHostless(std::vector<Workspace> list) {
  // Counts before erasing so the log line can report the number dropped; for hosts 3, 5, 0 and 3
  // it drops one and keeps three.
  auto hostless = std::ranges::count_if(list, [](const Workspace& w) { return w.host_id < 1; });
  if (hostless > 0) {
    LogLine(fmt::format("store: dropped {} layout(s) that name no host", hostless));
    std::erase_if(list, [](const Workspace& w) { return w.host_id < 1; });
  }
  return list;
}

// A migration must not overwrite layouts a newer run already wrote for the
// same host: keep the existing file's workspaces beside the migrated ones.
std::vector<Workspace> WithExistingLayout(const std::filesystem::path& path, int64_t host_id,
                                          const std::vector<Workspace>& migrating) {
  // Migrated entries for this host go first and their identifiers are remembered; an existing
  // entry with the same identifier is then skipped, so the migrated copy wins.
  std::vector<Workspace> merged;
  std::set<int64_t> ids;
  for (const Workspace& w : migrating) {
    if (w.host_id != host_id) continue;
    merged.push_back(w);
    ids.insert(w.id);
  }
  auto text = ReadFile(path);
  // A missing, unreadable or undecodable existing file is not an error; the migrated entries are
  // then written alone.
  if (!text) return merged;
  auto existing = DecodeJson<LayoutFile>(*text);
  if (!existing) return merged;
  for (Workspace& w : existing->workspaces) {
    if (ids.contains(w.id)) continue;
    // Matches LoadLayoutDir, where the file's host decides over the hostId stored in each entry.
    w.host_id = host_id;
    merged.push_back(std::move(w));
  }
  return merged;
}

// Deduplicated and ascending, so each host's layout file is written once and in a stable order.
std::set<int64_t> HostsOf(const std::vector<Workspace>& list) {
  std::set<int64_t> hosts;
  for (const Workspace& w : list) hosts.insert(w.host_id);
  return hosts;
}

}  // namespace

Json EncodeData(const Data& data) {
  Json out = Json::object();
  out["groups"] = EncodeList(data.groups);
  out["hosts"] = EncodeList(data.hosts);
  out["sshKeys"] = EncodeList(data.ssh_keys);
  // The workspaces key is written only while the older shape still holds entries, so a migrated
  // config omits it; every other key is always present, even when empty.
  if (!data.workspaces.empty()) out["workspaces"] = EncodeList(data.workspaces);
  out["settings"] = EncodeMap(data.settings);
  out["sequences"] = EncodeMap(data.sequences);
  // Object keys are the decimal identifiers, in text order like every map.
  std::map<std::string, std::string> passwords;
  // For identifiers 2 and 10 the keys come out as "10" then "2", since strings compare character
  // by character.
  for (const auto& [id, secret] : data.host_passwords) passwords[std::to_string(id)] = secret;
  out["hostPasswords"] = EncodeMap(passwords);
  return out;
}

void Decode(const Json& value, Data& out) {
  // Starting from an empty Data keeps absent fields empty; a DecodeError from any field
  // propagates, and LoadConfig then sets the whole file aside.
  out = Data{};
  if (value.is_null()) return;
  if (!value.is_object()) throw DecodeError("cannot decode " + std::string(value.type_name()) + " into the store");
  ReadField(value, "groups", out.groups);
  ReadField(value, "hosts", out.hosts);
  ReadField(value, "sshKeys", out.ssh_keys);
  ReadField(value, "workspaces", out.workspaces);
  if (auto it = value.find("settings"); it != value.end()) DecodeStringMap(*it, out.settings);
  if (auto it = value.find("sequences"); it != value.end()) DecodeSequenceMap(*it, out.sequences);
  // Each key must parse as a decimal identifier; a key such as "x" throws, so the whole config is
  // treated as broken rather than one entry being dropped.
  if (auto it = value.find("hostPasswords"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) throw DecodeError("hostPasswords: not a map");
    for (const auto& [k, v] : it->items()) {
      auto id = ParseDecimalId(k);
      if (!id) throw DecodeError("hostPasswords: key " + k + " is not an identifier");
      Decode(v, out.host_passwords[*id]);
    }
  }
}

// Truncates to whole seconds through time_t and formats in UTC with gmtime_r; a time 999
// milliseconds past 09:30:00 still prints 09:30:00Z.
std::string FormatStamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Result<std::unique_ptr<Store>> Store::Open(const std::filesystem::path& config_path, Clock clock) {
  // Built with new because the constructor is private and std::make_unique cannot reach it.
  std::unique_ptr<Store> store(new Store());
  store->config_path_ = config_path;
  std::filesystem::path dir = config_path.parent_path();
  store->state_path_ = dir / kStateFileName;
  store->layout_dir_ = dir / kLayoutDirName;
  // A null clock falls back to the system clock; a fixed clock makes backup names and Now()
  // predictable.
  store->clock_ = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });

  if (auto st = EnsureDir(dir); !st) return Fail(st.error().Wrap("create store dir"));
  // LoadConfig must run before LoadState, which migrates data_.workspaces out of the loaded config
  // and rewrites it with Save.
  if (auto st = store->LoadConfig(); !st) return Fail(st.error());
  if (auto st = store->LoadState(); !st) return Fail(st.error());
  return store;
}

Status Store::LoadConfig() {
  auto text = ReadFile(config_path_);
  if (!text) {
    // A missing config means a first start: the store stays empty and no file is written until
    // Save.
    if (text.error().Is(ErrorKind::kNotFound)) return {};
    return Fail(text.error().Wrap("read store"));
  }
  auto decoded = DecodeJson<Data>(*text);
  if (decoded) {
    data_ = std::move(*decoded);
    return {};
  }
  // Only parse failures are recovered from here; read errors above are fatal.
  Error parse_error = decoded.error().Wrap("parse store");
  // Set the broken file aside under a name that no earlier set-aside file
  // holds, so a second breakage in the same second cannot overwrite the first.
  std::string base = fmt::format("{}.broken-{}", config_path_.string(), LocalStamp(clock_()));
  std::string target = base;
  // Probes base, then base-2, base-3 and onward up to base-999, stopping at the first free name;
  // two opens at the same instant get base and base-2.
  for (int n = 2; std::filesystem::exists(target) && n < 1000; ++n) target = fmt::format("{}-{}", base, n);
  std::error_code ec;
  std::filesystem::rename(config_path_, target, ec);
  // If the broken file cannot be moved, opening fails instead of starting empty, so a later Save
  // cannot overwrite the only copy.
  if (ec) {
    return Fail(Error(fmt::format("{} (and it could not be set aside: {})", parse_error.message(), ec.message()),
                      ErrorKind::kParse));
  }
  broken_backup_ = target;
  // broken_backup() now tells where the old content went; in memory the store starts with no
  // records.
  data_ = Data{};
  return {};
}

Status Store::LoadState() {
  // Reset first so a state file that does not decode leaves nothing partial behind.
  state_ = WorkspaceState{};
  auto text = ReadFile(state_path_);
  if (!text && !text.error().Is(ErrorKind::kNotFound)) return Fail(text.error().Wrap("read state"));
  if (text) {
    auto decoded = DecodeJson<StateFile>(*text);
    // An undecodable state file is only logged: the store continues with empty sequences and
    // nothing to migrate from it.
    if (!decoded) {
      LogLine(fmt::format("store: {} is unreadable ({}) — starting with no saved layouts", state_path_.string(),
                          decoded.error().message()));
    } else {
      state_.sequences = std::move(decoded->sequences);
      state_.workspaces = std::move(decoded->workspaces);
    }
  }

  // Older shape: layouts inside the state file.
  if (!state_.workspaces.empty()) {
    // Hostless entries are dropped before grouping, so no host-0 layout file is ever written.
    state_.workspaces = DropHostless(std::move(state_.workspaces));
    auto hosts = HostsOf(state_.workspaces);
    for (int64_t host : hosts) {
      // WithExistingLayout merges with any layout file already on disk, and WriteLayout keeps only
      // this host's entries from the merged list.
      if (auto st = WriteLayout(host, WithExistingLayout(LayoutPath(host), host, state_.workspaces)); !st) {
        return Fail(st.error().Wrap(fmt::format("migrate layouts for host {}", host)));
      }
    }
    // The state file is rewritten only after every layout file was written, so a failed migration
    // leaves the old shape in place for the next open.
    if (auto st = WriteStateFile(); !st) return Fail(st.error().Wrap("rewrite state without layouts"));
    LogLine(fmt::format("store: moved {} layout(s) across {} host(s) into {}", state_.workspaces.size(),
                        hosts.size(), layout_dir_.string()));
    // Cleared because LoadLayoutDir reads the just-written files back; keeping these entries would
    // duplicate them.
    state_.workspaces.clear();
  }

  // Older shape: layouts inside the config file.
  if (!data_.workspaces.empty()) {
    state_.workspaces = std::move(data_.workspaces);
    if (auto it = data_.sequences.find("workspaces"); it != data_.sequences.end()) {
      // Never move the counter backwards: identifiers must stay unique.
      int64_t& seq = state_.sequences["workspaces"];
      // With a state counter of 5 and a config counter of 7 the result is 7; with 9 and 7 it stays
      // 9.
      seq = std::max(seq, it->second);
    }
    state_.workspaces = DropHostless(std::move(state_.workspaces));
    for (int64_t host : HostsOf(state_.workspaces)) {
      if (auto st = WriteLayout(host, WithExistingLayout(LayoutPath(host), host, state_.workspaces)); !st) {
        return Fail(st.error().Wrap("migrate workspaces to layout files"));
      }
    }
    // Layouts first, then the state file with the merged counter, then the config rewrite; the
    // config keeps its workspaces until the rest is written, so an interrupted migration can run
    // again.
    if (auto st = WriteStateFile(); !st) return Fail(st.error().Wrap("write sequences"));
    data_.workspaces.clear();
    // The counter now lives only in the state file; leaving it here would keep a stale second
    // copy.
    data_.sequences.erase("workspaces");
    if (auto st = Save(); !st) return Fail(st.error().Wrap("rewrite config without workspaces"));
    LogLine(fmt::format("store: moved {} workspace(s) out of the config file", state_.workspaces.size()));
    state_.workspaces.clear();
  }

  return LoadLayoutDir();
}

Status Store::LoadLayoutDir() {
  std::error_code ec;
  // The error_code overloads turn filesystem failures into Status values instead of exceptions; a
  // missing directory simply means no layouts yet.
  std::filesystem::directory_iterator it(layout_dir_, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return Fail(Error(ec.message()).Wrap("read layout dir"));
  }
  std::vector<std::pair<std::string, int64_t>> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(Error(ec.message()).Wrap("read layout dir"));
    std::error_code dir_ec;
    // is_directory with an error code returns false on failure, so only entries known to be
    // directories are skipped, such as a directory named host-8.json.
    if (it->is_directory(dir_ec)) continue;
    std::string name = it->path().filename().string();
    if (auto host = LayoutFileHostId(name)) files.emplace_back(name, *host);
  }
  // Sorting by name gives a load order independent of directory iteration; text order puts
  // host-12.json before host-3.json.
  std::ranges::sort(files);
  for (const auto& [name, host] : files) {
    auto text = ReadFile(layout_dir_ / name);
    // One bad layout file is logged and skipped so the other hosts still load.
    if (!text) {
      LogLine(fmt::format("store: {} is unreadable ({}) — that host starts with no saved layouts", name,
                          text.error().message()));
      continue;
    }
    auto layout = DecodeJson<LayoutFile>(*text);
    if (!layout) {
      LogLine(fmt::format("store: {} is not valid JSON ({}) — that host starts with no saved layouts", name,
                          layout.error().message()));
      continue;
    }
    for (Workspace& ws : layout->workspaces) {
      ws.host_id = host;  // the file name decides, not what the file says
      state_.workspaces.push_back(std::move(ws));
    }
  }
  return {};
}

std::filesystem::path Store::LayoutPath(int64_t host_id) const {
  return layout_dir_ / fmt::format("host-{}.json", host_id);
}

Status Store::WriteLayout(int64_t host_id, const std::vector<Workspace>& workspaces) {
  Json list = Json::array();
  // Filters by host, so callers may pass the workspace list of every host.
  for (const Workspace& ws : workspaces) {
    if (ws.host_id == host_id) list.push_back(Encode(ws));
  }
  std::filesystem::path path = LayoutPath(host_id);
  // A host left with no workspaces has its file removed instead of getting an empty list.
  if (list.empty()) {
    if (auto st = RemoveFile(path); !st) return Fail(st.error().Wrap(fmt::format("remove layout {}", path.string())));
    return {};
  }
  if (auto st = EnsureDir(layout_dir_); !st) return Fail(st.error().Wrap("create layout dir"));
  Json file = Json::object();
  // hostId is written for readers of the file, although loading takes the host from the file name.
  file["hostId"] = host_id;
  file["workspaces"] = std::move(list);
  if (auto st = WriteFileAtomic(path, DumpJson(file)); !st) return Fail(st.error().Wrap("write layout"));
  return {};
}

Status Store::WriteStateFile() {
  Json file = Json::object();
  // Only sequences are written, which is what drops the older-shape workspaces list from the state
  // file during migration.
  file["sequences"] = EncodeMap(state_.sequences);
  if (auto st = WriteFileAtomic(state_path_, DumpJson(file)); !st) return Fail(st.error().Wrap("write state"));
  return {};
}

Status Store::Save() {
  if (auto st = WriteFileAtomic(config_path_, DumpJson(EncodeData(data_))); !st) {
    return Fail(st.error().Wrap("write store"));
  }
  return {};
}

Status Store::SaveState() {
  // Only hosts that still have workspaces are rewritten; a host whose last workspace went away
  // keeps its file until SaveStateFor is called for it. The first failure returns before the state
  // file is written.
  for (int64_t host : HostsOf(state_.workspaces)) {
    if (auto st = WriteLayout(host, state_.workspaces); !st) return st;
  }
  return WriteStateFile();
}

Status Store::SaveStateFor(int64_t host_id) { return WriteLayout(host_id, state_.workspaces); }

// operator[] creates an absent counter at zero, so the first call for a new name returns 1; the
// new value reaches disk only with Save.
int64_t Store::NextID(const std::string& name) { return ++data_.sequences[name]; }

// Same as NextID but on the state counters, which reach disk through SaveState.
int64_t Store::NextStateID(const std::string& name) { return ++state_.sequences[name]; }

std::string Store::Now() const { return FormatStamp(clock_()); }

}  // namespace korvane::core
