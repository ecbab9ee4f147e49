// The host-list file: sharing hosts and groups between installations.
//
// Export builds the file from an allow-list of host fields, so that no
// secret, key, key path, note or per-installation switch can leave.
// Parse reads a file strictly (size cap, nesting cap, format, version, at
// least one host). Plan and Apply match file entries against the saved hosts
// by user, address and port and create the groups the entries need.
//
// Everything here is pure or works on copies; Apply writes through the
// Sink it is handed. Thread-safe as far as its arguments are.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_codec.h"
#include "core/models.h"

namespace korvane::exchange {

inline constexpr std::string_view kHostListFormat = "korvane-hosts";
inline constexpr int kHostListVersion = 1;
// The largest host-list file read (10 000 hosts take about 5 MB).
inline constexpr std::size_t kMaxHostListBytes = 32u << 20;

// One group of the file.
struct GroupEntry {
  std::string name;
  std::string parent;  // the parent's name, empty for none
  int sort = 0;
  friend bool operator==(const GroupEntry&, const GroupEntry&) = default;
};

// One host of the file: only fields that describe the host, never its
// credentials.
struct HostEntry {
  std::string name;
  std::string host_name;
  int port = 0;
  std::string username;
  std::string auth_method;
  std::string group;
  int sort = 0;
  std::string color;
  std::string theme;
  std::string theme_light;
  int font_size = 0;
  std::string terminal_behavior;
  bool x11_forwarding = false;
  int max_terminals = 0;
  int scrollback = 0;
  int sftp_max_text_kb = 0;
  int sftp_max_image_mb = 0;
  std::string docker_socket;
  std::string cached_hostname;
  std::string cached_os;
  std::string cached_os_family;
  std::string cached_shell;
  std::string cached_arch;
  std::string cached_kernel;
  std::string cached_tmux;
  std::string cached_sftp;
  std::string cached_machine_id;
  std::string host_key_fingerprint;
  std::vector<std::string> sftp_roots;
  bool sftp_show_hidden = false;
  std::vector<std::string> watched_containers;
  friend bool operator==(const HostEntry&, const HostEntry&) = default;
};

// The whole file.
struct Bundle {
  std::string format;
  int version = 0;
  std::string exported;
  std::string app_version;
  std::vector<GroupEntry> groups;
  std::vector<HostEntry> hosts;
};

// What an import would do: entries new to this installation, entries that
// match a saved host, and the groups it would create in creation order.
struct ImportPlan {
  std::vector<HostEntry> new_hosts;
  std::vector<HostEntry> existing;
  std::vector<std::string> new_groups;
};

struct HostImportPreview {
  std::string path;
  ImportPlan plan;
};

struct HostImportFailure {
  std::string name;
  bool group = false;
  std::string code;
  std::string detail;
};

struct HostImportResult {
  int added = 0;
  int updated = 0;
  int skipped = 0;
  int groups = 0;
  std::vector<HostImportFailure> failed;
};

core::Json Encode(const GroupEntry& v);
core::Json Encode(const HostEntry& v);
core::Json Encode(const Bundle& v);
core::Json Encode(const ImportPlan& v);
core::Json Encode(const HostImportPreview& v);
core::Json Encode(const HostImportFailure& v);
core::Json Encode(const HostImportResult& v);
void Decode(const core::Json& value, GroupEntry& out);
void Decode(const core::Json& value, HostEntry& out);

// The matching key: lower-case user "@" lower-case address ":" port (0 → 22).
std::string Key(std::string_view username, std::string_view host_name, int port);
std::string Key(const HostEntry& e);
std::string Key(const core::Host& h);

// The entry of a saved host (allow-listed fields; `group` is the name of its
// group, looked up in `groups`).
HostEntry FromHost(const core::Host& host, const std::vector<core::HostGroup>& groups);

// The file of every host and group, two-blank indented. `exported` is the
// time stamp to write.
Bundle BuildBundle(const std::vector<core::Host>& hosts, const std::vector<core::HostGroup>& groups,
                   std::string exported, std::string app_version);
std::string WriteBundle(const Bundle& bundle);

// Reads a host-list file. Fails (kind kParse) with the messages people see:
// "not a readable host list: …", "not a host list from this application
// (format "…")", "this list was written by a newer version (format N, this
// app reads 1)", "the list holds no hosts".
core::Result<Bundle> Parse(std::string_view content);

// The groups an import creates, in creation order (parents first), given
// the names already saved.
std::vector<std::string> GroupsToCreate(const Bundle& bundle, const std::vector<core::HostGroup>& saved);
// The group entry (name and parent as the file spells them) to create for
// each planned name.
struct PlannedGroup {
  std::string name;
  std::string parent;  // empty: none
  int sort = 0;
};
std::vector<PlannedGroup> PlanGroups(const Bundle& bundle, const std::vector<core::HostGroup>& saved);

ImportPlan Plan(const Bundle& bundle, const std::vector<core::Host>& saved_hosts,
                const std::vector<core::HostGroup>& saved_groups);

// The host an entry becomes: port 0 → 22, "key" → "password", auto-connect
// off, stamps `now`. `normalise_fingerprint` brings the fingerprint into the
// stored form (may be null).
core::Host ToModel(const HostEntry& e, const std::string& now,
                   const std::function<std::string(const std::string&)>& normalise_fingerprint);

// `saved` brought in line with `e`: the entry's descriptive fields replace
// the saved ones; identity, credentials, notes, agent flag, auto-connect and
// the per-installation switches stay.
core::Host MergeInto(const core::Host& saved, const HostEntry& e, const std::string& now,
                     const std::function<std::string(const std::string&)>& normalise_fingerprint);

}  // namespace korvane::exchange
