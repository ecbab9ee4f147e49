/*
 * Converts host lists between JSON and in-memory entries, builds an export bundle from saved hosts
 * and groups, and checks an import file before anything is applied. EntryFields is the one field
 * table that both encoding and decoding walk, so a host's JSON keys and their order are set in a
 * single place. An import runs in this order: Parse validates the file, Plan sorts its entries
 * into new and existing by the lower-cased user@address:port key, and PlanGroups orders the
 * missing groups so parents come first. Each entry then becomes a host through ToModel, or is laid
 * over a saved host through MergeInto.
 */
#include "exchange/host_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/json_codec_inl.h"
#include "core/text.h"

namespace korvane::exchange {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // Each byte is cast to unsigned char before std::tolower, because passing a negative char value
  // to it is undefined; the lowering works one byte at a time.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string Trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// kAlways keys are written even when their value is empty or zero; kWhenEmpty keys are skipped
// whenever core::IsEmptyValue holds for the value.
enum Omit { kAlways, kWhenEmpty };

// The fields of a host entry in file order; the first four are always written.
template <typename Rec, typename F>
void EntryFields(Rec& e, F&& f) {
  // The visitor receives the key, a reference to the field and the omit rule. Rec is const when
  // encoding and mutable when decoding, so a field added to this list is both written and read
  // under the same key.
  f("name", e.name, kAlways);
  f("hostName", e.host_name, kAlways);
  f("port", e.port, kAlways);
  f("username", e.username, kAlways);
  f("authMethod", e.auth_method, kWhenEmpty);
  f("group", e.group, kWhenEmpty);
  f("sort", e.sort, kWhenEmpty);
  f("color", e.color, kWhenEmpty);
  f("theme", e.theme, kWhenEmpty);
  f("themeLight", e.theme_light, kWhenEmpty);
  f("fontSize", e.font_size, kWhenEmpty);
  f("terminalBehavior", e.terminal_behavior, kWhenEmpty);
  f("x11Forwarding", e.x11_forwarding, kWhenEmpty);
  f("maxTerminals", e.max_terminals, kWhenEmpty);
  f("scrollback", e.scrollback, kWhenEmpty);
  f("sftpMaxTextKB", e.sftp_max_text_kb, kWhenEmpty);
  f("sftpMaxImageMB", e.sftp_max_image_mb, kWhenEmpty);
  f("dockerSocket", e.docker_socket, kWhenEmpty);
  f("cachedHostname", e.cached_hostname, kWhenEmpty);
  f("cachedOs", e.cached_os, kWhenEmpty);
  f("cachedOsFamily", e.cached_os_family, kWhenEmpty);
  f("cachedShell", e.cached_shell, kWhenEmpty);
  f("cachedArch", e.cached_arch, kWhenEmpty);
  f("cachedKernel", e.cached_kernel, kWhenEmpty);
  f("cachedTmux", e.cached_tmux, kWhenEmpty);
  f("cachedSftp", e.cached_sftp, kWhenEmpty);
  f("cachedMachineId", e.cached_machine_id, kWhenEmpty);
  f("hostKeyFingerprint", e.host_key_fingerprint, kWhenEmpty);
  f("sftpRoots", e.sftp_roots, kWhenEmpty);
  f("sftpShowHidden", e.sftp_show_hidden, kWhenEmpty);
  f("watchedContainers", e.watched_containers, kWhenEmpty);
}

template <typename Rec>
core::Json EncodeFields(const Rec& rec) {
  core::Json out = core::Json::object();
  // For example, a host with no group gets no "group" key, while an empty username is still
  // written as "username".
  EntryFields(rec, [&out](std::string_view key, const auto& value, Omit omit) {
    if (omit == kWhenEmpty && core::IsEmptyValue(value)) return;
    out[std::string(key)] = value;
  });
  return out;
}

void RequireObject(const core::Json& value, const char* what) {
  // The message names the actual JSON type, for example "host entry is array, not an object".
  if (!value.is_object()) throw core::DecodeError(fmt::format("{} is {}, not an object", what, value.type_name()));
}

}  // namespace

core::Json Encode(const GroupEntry& v) {
  core::Json out = core::Json::object();
  out["name"] = v.name;
  // Only a group with a parent gets a "parent" key, and a sort of 0 is left out.
  if (!v.parent.empty()) out["parent"] = v.parent;
  if (v.sort != 0) out["sort"] = v.sort;
  return out;
}

core::Json Encode(const HostEntry& v) { return EncodeFields(v); }

core::Json Encode(const Bundle& v) {
  core::Json out = core::Json::object();
  out["format"] = v.format;
  out["version"] = v.version;
  out["exported"] = v.exported;
  if (!v.app_version.empty()) out["appVersion"] = v.app_version;
  // The "groups" key is absent when there are no groups, but "hosts" is always written, even as an
  // empty array.
  if (!v.groups.empty()) {
    core::Json groups = core::Json::array();
    for (const GroupEntry& g : v.groups) groups.push_back(Encode(g));
    out["groups"] = std::move(groups);
  }
  core::Json hosts = core::Json::array();
  for (const HostEntry& h : v.hosts) hosts.push_back(Encode(h));
  out["hosts"] = std::move(hosts);
  return out;
}

core::Json Encode(const ImportPlan& v) {
  core::Json out = core::Json::object();
  core::Json fresh = core::Json::array();
  for (const HostEntry& h : v.new_hosts) fresh.push_back(Encode(h));
  core::Json existing = core::Json::array();
  for (const HostEntry& h : v.existing) existing.push_back(Encode(h));
  out["new"] = std::move(fresh);
  out["existing"] = std::move(existing);
  out["newGroups"] = v.new_groups;
  return out;
}

core::Json Encode(const HostImportPreview& v) {
  core::Json out = core::Json::object();
  out["path"] = v.path;
  out["plan"] = Encode(v.plan);
  return out;
}

core::Json Encode(const HostImportFailure& v) {
  core::Json out = core::Json::object();
  out["name"] = v.name;
  // "group" appears only when the failure concerns a group, and "detail" only when one is given.
  if (v.group) out["group"] = true;
  out["code"] = v.code;
  if (!v.detail.empty()) out["detail"] = v.detail;
  return out;
}

core::Json Encode(const HostImportResult& v) {
  core::Json out = core::Json::object();
  out["added"] = v.added;
  out["updated"] = v.updated;
  out["skipped"] = v.skipped;
  out["groups"] = v.groups;
  if (!v.failed.empty()) {
    core::Json failed = core::Json::array();
    for (const HostImportFailure& f : v.failed) failed.push_back(Encode(f));
    out["failed"] = std::move(failed);
  }
  return out;
}

void Decode(const core::Json& value, GroupEntry& out) {
  // The output is reset first, so a JSON null yields a default entry and no value from an earlier
  // decode survives.
  out = {};
  if (value.is_null()) return;
  RequireObject(value, "group entry");
  core::ReadField(value, "name", out.name);
  core::ReadField(value, "parent", out.parent);
  core::ReadField(value, "sort", out.sort);
}

void Decode(const core::Json& value, HostEntry& out) {
  out = {};
  if (value.is_null()) return;
  RequireObject(value, "host entry");
  // Each listed key goes through core::ReadField; the omit rule plays no part in reading.
  EntryFields(out, [&value](std::string_view key, auto& field, Omit) { core::ReadField(value, key, field); });
}

std::string Key(std::string_view username, std::string_view host_name, int port) {
  // For example, Key("Root", "WEB", 0) yields "root@web:22", so port 0 and port 22 match the same
  // saved host.
  return fmt::format("{}@{}:{}", Lower(username), Lower(host_name), port == 0 ? 22 : port);
}
std::string Key(const HostEntry& e) { return Key(e.username, e.host_name, e.port); }
std::string Key(const core::Host& h) { return Key(h.username, h.host_name, h.port); }

HostEntry FromHost(const core::Host& h, const std::vector<core::HostGroup>& groups) {
  // Allow-list: each field that may travel is named here; nothing else of
  // the host is copied.
  HostEntry e;
  e.name = h.name;
  e.host_name = h.host_name;
  e.port = h.port;
  e.username = h.username;
  e.auth_method = h.auth_method;
  // The group is found by a linear search for its id; an id that matches no group leaves the
  // entry's group empty.
  if (h.group_id) {
    for (const core::HostGroup& g : groups) {
      if (g.id == *h.group_id) {
        e.group = g.name;
        break;
      }
    }
  }
  e.sort = h.sort_order;
  e.color = h.color;
  e.theme = h.theme;
  e.theme_light = h.theme_light;
  e.font_size = h.font_size;
  e.terminal_behavior = h.terminal_behavior;
  e.x11_forwarding = h.x11_forwarding;
  e.max_terminals = h.max_terminals;
  e.scrollback = h.scrollback;
  e.sftp_max_text_kb = h.sftp_max_text_kb;
  e.sftp_max_image_mb = h.sftp_max_image_mb;
  e.docker_socket = h.docker_socket;
  e.cached_hostname = h.cached_hostname;
  e.cached_os = h.cached_os;
  e.cached_os_family = h.cached_os_family;
  e.cached_shell = h.cached_shell;
  e.cached_arch = h.cached_arch;
  e.cached_kernel = h.cached_kernel;
  e.cached_tmux = h.cached_tmux;
  e.cached_sftp = h.cached_sftp;
  e.cached_machine_id = h.cached_machine_id;
  e.host_key_fingerprint = h.host_key_fingerprint;
  // An absent optional list becomes an empty vector, so absent and empty export the same way.
  e.sftp_roots = h.sftp_roots.value_or(std::vector<std::string>{});
  e.sftp_show_hidden = h.sftp_show_hidden;
  e.watched_containers = h.watched_containers.value_or(std::vector<std::string>{});
  return e;
}

Bundle BuildBundle(const std::vector<core::Host>& hosts, const std::vector<core::HostGroup>& groups,
                   std::string exported, std::string app_version) {
  Bundle b;
  b.format = std::string(kHostListFormat);
  b.version = kHostListVersion;
  b.exported = std::move(exported);
  b.app_version = std::move(app_version);
  // The map points into `groups` and is only used while this call runs; if two groups share an id,
  // emplace keeps the first.
  std::unordered_map<int64_t, const core::HostGroup*> by_id;
  for (const core::HostGroup& g : groups) by_id.emplace(g.id, &g);
  for (const core::HostGroup& g : groups) {
    GroupEntry entry{.name = g.name, .sort = g.sort_order};
    if (g.parent_id) {
      // A parent id that matches no group leaves the entry without a parent.
      if (auto it = by_id.find(*g.parent_id); it != by_id.end()) entry.parent = it->second->name;
    }
    b.groups.push_back(std::move(entry));
  }
  b.hosts.reserve(hosts.size());
  for (const core::Host& h : hosts) {
    // FromHost gets an empty group list, so its own search finds nothing; the lookup below sets
    // the group name through the id map.
    HostEntry e = FromHost(h, {});
    if (h.group_id) {
      if (auto it = by_id.find(*h.group_id); it != by_id.end()) e.group = it->second->name;
    }
    b.hosts.push_back(std::move(e));
  }
  return b;
}

std::string WriteBundle(const Bundle& bundle) { return core::DumpJson(Encode(bundle), 2); }

core::Result<Bundle> Parse(std::string_view content) {
  auto unreadable = [](std::string_view why) {
    return core::Fail(fmt::format("not a readable host list: {}", why), core::ErrorKind::kParse);
  };
  // The size is checked before parsing; the message shows the cap in megabytes (32u << 20 shifted
  // right by 20 gives 32).
  if (content.size() > kMaxHostListBytes) {
    return unreadable(fmt::format("the file is larger than {} MB", kMaxHostListBytes >> 20));
  }
  auto parsed = core::ParseJson(content);  // nesting and value count capped
  if (!parsed) return unreadable(parsed.error().message());
  const core::Json& doc = *parsed;
  Bundle b;
  // A wrong type from RequireObject or a nested Decode, and a JSON library exception, both end up
  // as the same "not a readable host list" failure.
  try {
    RequireObject(doc, "the document");
    core::ReadField(doc, "format", b.format);
    core::ReadField(doc, "version", b.version);
    core::ReadField(doc, "exported", b.exported);
    core::ReadField(doc, "appVersion", b.app_version);
    core::ReadField(doc, "groups", b.groups);
    core::ReadField(doc, "hosts", b.hosts);
  } catch (const core::DecodeError& e) {
    return unreadable(e.what());
  } catch (const nlohmann::json::exception& e) {
    return unreadable(e.what());
  }
  // The format must match exactly; control characters in the file's value are escaped before it is
  // shown.
  if (b.format != kHostListFormat) {
    return core::Fail(fmt::format("not a host list from this application (format \"{}\")",
                                  core::EscapeControls(b.format)),
                      core::ErrorKind::kParse);
  }
  // Lists of the current version or an older one are accepted.
  if (b.version > kHostListVersion) {
    return core::Fail(fmt::format("this list was written by a newer version (format {}, this app reads {})",
                                  b.version, kHostListVersion),
                      core::ErrorKind::kParse);
  }
  if (b.hosts.empty()) return core::Fail("the list holds no hosts", core::ErrorKind::kParse);
  return b;
}

std::vector<PlannedGroup> PlanGroups(const Bundle& bundle, const std::vector<core::HostGroup>& saved) {
  // This set grows as groups are planned, so a group that several hosts name is planned only once.
  std::unordered_set<std::string> known;  // lower-case names saved or planned
  for (const core::HostGroup& g : saved) known.insert(Lower(g.name));
  std::unordered_map<std::string, GroupEntry> in_file;  // by trimmed lower-case name
  for (const GroupEntry& g : bundle.groups) {
    GroupEntry entry{.name = Trimmed(g.name), .parent = Trimmed(g.parent), .sort = g.sort};
    if (entry.name.empty()) continue;
    // After trimming, an empty name is dropped; if the file repeats a name, emplace keeps its
    // first entry.
    in_file.emplace(Lower(entry.name), std::move(entry));
  }
  std::vector<PlannedGroup> planned;
  // These are the names on the current walk's stack; meeting one of them again means the parent
  // chain loops.
  std::unordered_set<std::string> ensuring;
  // Iterative depth-first walk up the parent chain, so that a long chain in
  // the file cannot exhaust the stack. Returns whether `name` is (or now
  // will be) known.
  auto ensure = [&](const std::string& start) -> bool {
    struct Frame {
      std::string key;
      GroupEntry entry;
      bool parent_done = false;
    };
    std::vector<Frame> stack;
    // A name that no file group defines becomes a group with no parent.
    auto push = [&](const std::string& name) -> int {  // 1 known, 0 refused, 2 pushed
      std::string key = Lower(name);
      if (known.contains(key)) return 1;
      if (ensuring.contains(key)) return 0;
      ensuring.insert(key);
      auto it = in_file.find(key);
      GroupEntry entry = it != in_file.end() ? it->second : GroupEntry{.name = name};
      stack.push_back(Frame{key, std::move(entry)});
      return 2;
    };
    int first = push(start);
    if (first != 2) return first == 1;
    int last = 1;
    while (!stack.empty()) {
      Frame& top = stack.back();
      // On a frame's first visit its parent is pushed and the loop continues, so the parent is
      // planned before the child.
      if (!top.parent_done && !top.entry.parent.empty()) {
        top.parent_done = true;
        int r = push(top.entry.parent);
        if (r == 2) continue;
        // `last` carries the parent's outcome down to the child frame that is handled next.
        last = r;
      }
      Frame& frame = stack.back();
      // Example: A's parent is B and B's parent is A. ensure("A") pushes A, then B; B's parent A
      // is already on the stack, so push returns 0. B is planned with no parent, then A is planned
      // with parent B, giving [B, A].
      if (last == 0) frame.entry.parent.clear();  // refused parent: dropped
      planned.push_back(PlannedGroup{frame.entry.name, frame.entry.parent, frame.entry.sort});
      known.insert(frame.key);
      ensuring.erase(frame.key);
      stack.pop_back();
      // After the pop, the next frame already has parent_done set, and the parent it named is now
      // known.
      last = 1;
    }
    return true;
  };
  // Only groups that some host names are planned, along with their ancestors; a group in the file
  // that no host uses is not created.
  for (const HostEntry& h : bundle.hosts) {
    std::string group = Trimmed(h.group);
    if (!group.empty()) ensure(group);
  }
  return planned;
}

std::vector<std::string> GroupsToCreate(const Bundle& bundle, const std::vector<core::HostGroup>& saved) {
  std::vector<std::string> names;
  for (PlannedGroup& g : PlanGroups(bundle, saved)) names.push_back(std::move(g.name));
  return names;
}

ImportPlan Plan(const Bundle& bundle, const std::vector<core::Host>& saved_hosts,
                const std::vector<core::HostGroup>& saved_groups) {
  std::unordered_set<std::string> keys;
  for (const core::Host& h : saved_hosts) keys.insert(Key(h));
  ImportPlan plan;
  for (const HostEntry& e : bundle.hosts) {
    (keys.contains(Key(e)) ? plan.existing : plan.new_hosts).push_back(e);
  }
  plan.new_groups = GroupsToCreate(bundle, saved_groups);
  return plan;
}

namespace {

// The descriptive fields every import carries over.
void CopyDescription(core::Host& h, const HostEntry& e,
                     const std::function<std::string(const std::string&)>& normalise_fingerprint) {
  h.name = e.name;
  h.host_name = e.host_name;
  // Port 0 becomes 22, as in Key; the std::max calls below turn negative numbers from the file
  // into 0.
  h.port = e.port == 0 ? 22 : e.port;
  h.username = e.username;
  h.sort_order = e.sort;
  h.color = e.color;
  h.theme = e.theme;
  h.theme_light = e.theme_light;
  h.font_size = std::max(e.font_size, 0);
  h.terminal_behavior = e.terminal_behavior;
  h.x11_forwarding = e.x11_forwarding;
  h.max_terminals = std::max(e.max_terminals, 0);
  h.scrollback = std::max(e.scrollback, 0);
  h.sftp_max_text_kb = std::max(e.sftp_max_text_kb, 0);
  h.sftp_max_image_mb = std::max(e.sftp_max_image_mb, 0);
  h.docker_socket = e.docker_socket;
  h.sftp_show_hidden = e.sftp_show_hidden;
  // Empty lists in the entry leave the host's current lists unchanged.
  if (!e.sftp_roots.empty()) h.sftp_roots = e.sftp_roots;
  if (!e.watched_containers.empty()) h.watched_containers = e.watched_containers;
  // Facts learned by a scan: an entry without them keeps what is known here.
  auto fact = [](std::string& field, const std::string& incoming) {
    // An empty incoming value never erases a value the host already holds.
    if (!incoming.empty()) field = incoming;
  };
  fact(h.cached_hostname, e.cached_hostname);
  fact(h.cached_os, e.cached_os);
  fact(h.cached_os_family, e.cached_os_family);
  fact(h.cached_shell, e.cached_shell);
  fact(h.cached_arch, e.cached_arch);
  fact(h.cached_kernel, e.cached_kernel);
  fact(h.cached_tmux, e.cached_tmux);
  fact(h.cached_sftp, e.cached_sftp);
  fact(h.cached_machine_id, e.cached_machine_id);
  // A null normaliser passes the fingerprint through unchanged; if the normalised result is empty,
  // the current fingerprint is kept.
  std::string fp = normalise_fingerprint ? normalise_fingerprint(e.host_key_fingerprint) : e.host_key_fingerprint;
  fact(h.host_key_fingerprint, fp);
}

}  // namespace

core::Host ToModel(const HostEntry& e, const std::string& now,
                   const std::function<std::string(const std::string&)>& normalise_fingerprint) {
  core::Host h;
  CopyDescription(h, e, normalise_fingerprint);
  // The key does not travel: such a host asks for a password until the user
  // sets its key here.
  h.auth_method = e.auth_method == "key" ? "password" : e.auth_method;
  if (h.auth_method.empty()) h.auth_method = "password";
  h.auto_connect = false;
  h.created_at = h.updated_at = now;
  return h;
}

core::Host MergeInto(const core::Host& saved, const HostEntry& e, const std::string& now,
                     const std::function<std::string(const std::string&)>& normalise_fingerprint) {
  // Fields that CopyDescription does not touch stay as they were saved, including auth_method,
  // auto_connect and created_at.
  core::Host h = saved;  // identity, credentials, notes, switches of this installation
  CopyDescription(h, e, normalise_fingerprint);
  // A non-empty list from the entry replaces the saved one, and an empty one keeps it.
  h.sftp_roots = e.sftp_roots.empty() ? saved.sftp_roots : std::optional(e.sftp_roots);
  h.watched_containers = e.watched_containers.empty() ? saved.watched_containers : std::optional(e.watched_containers);
  // The password hash is cleared on every merge.
  h.password_hash.reset();
  h.updated_at = now;
  return h;
}

}  // namespace korvane::exchange
