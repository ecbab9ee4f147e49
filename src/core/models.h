// The saved records: hosts, groups, key files and pane layouts.
//
// Plain values. Their JSON form is both the stored file format and the
// bridge format, down to which keys are left out when empty, so Encode writes
// keys in declared order and omits exactly the optional-when-empty ones.
// Decode ignores unknown keys and takes the zero value for missing ones.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.h"

namespace korvane::core {

// One saved SSH connection.
struct Host {
  int64_t id = 0;
  std::optional<int64_t> group_id;
  std::string name;
  std::string host_name;
  int port = 0;
  std::string username;
  std::string auth_method;  // "password", "key" or "agent"
  // Toward the page: the stored encrypted secret. From the page: the plain
  // secret just typed, or absent/empty for "unchanged". Never stored inside
  // the host record of the config file.
  std::optional<std::string> password_hash;
  std::optional<int64_t> key_id;
  std::string key_path;
  bool use_agent = false;
  bool x11_forwarding = false;
  int sort_order = 0;
  std::string theme;
  std::string theme_light;
  int font_size = 0;
  std::string docker_socket;
  bool restore_tunnels = false;
  bool image_paste_auto = false;
  std::string terminal_behavior;
  std::string color;
  int sftp_max_text_kb = 0;
  int sftp_max_image_mb = 0;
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
  bool monitoring_enabled = false;
  int monitoring_interval_s = 0;
  int max_terminals = 0;
  int scrollback = 0;
  std::optional<bool> restore_workspace_on_connect;
  std::string auto_restore_mode;
  bool auto_connect = false;
  std::optional<std::vector<std::string>> sftp_roots;  // absent ≠ empty on update
  bool sftp_show_hidden = false;
  std::string notes;
  bool key_install_declined = false;
  bool scan_declined = false;
  std::optional<std::vector<std::string>> watched_containers;
  std::optional<bool> docker_enabled;
  std::optional<bool> tmux_enabled;
  std::string last_connected_at;
  std::string created_at;
  std::string updated_at;

  // Absent means enabled.
  bool IsTmuxEnabled() const { return tmux_enabled.value_or(true); }
  bool IsDockerEnabled() const { return docker_enabled.value_or(true); }

  friend bool operator==(const Host&, const Host&) = default;
};

// A folder of hosts in the sidebar.
struct HostGroup {
  int64_t id = 0;
  std::string name;
  std::optional<int64_t> parent_id;
  int sort_order = 0;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const HostGroup&, const HostGroup&) = default;
};

// A private key file known to the application.
struct SSHKey {
  int64_t id = 0;
  std::string name;
  std::string private_path;
  std::string public_path;
  std::string fingerprint;
  bool has_passphrase = false;
  int sort_order = 0;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const SSHKey&, const SSHKey&) = default;
};

// An open file inside a files tab. Both keys are always written.
struct FilePreviewState {
  std::string path;
  std::string mode;
  friend bool operator==(const FilePreviewState&, const FilePreviewState&) = default;
};

// One tab of a leaf. Tabs of kinds this build does not know survive a
// read unchanged in kind and common fields.
struct TabState {
  std::string kind;
  std::string label;
  std::string cwd;
  std::string startup_cmd;
  bool persistent = false;
  std::string tab_uuid;
  std::string root;
  std::vector<std::string> expanded;
  std::string selected;
  std::vector<FilePreviewState> open_files;
  int active_file = 0;
  std::optional<FilePreviewState> open_file;
  std::string path;
  std::string mode;
  std::string container_id;
  std::string container_name;
  std::string shell;
  std::string url;
  int font_size = 0;
  friend bool operator==(const TabState&, const TabState&) = default;
};

// A node of a layout tree: "split" (two children) or "leaf" (tabs).
struct PaneNode {
  std::string kind;
  std::string direction;
  double ratio = 0;
  std::vector<PaneNode> children;
  std::vector<TabState> tabs;
  int active_index = 0;
  friend bool operator==(const PaneNode&, const PaneNode&) = default;
};

// A saved pane layout of one host: a named workspace or the last-session
// snapshot.
struct Workspace {
  int64_t id = 0;
  int64_t host_id = 0;
  std::string name;
  bool is_default = false;
  bool is_last_session = false;
  PaneNode pane_tree;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

Json Encode(const Host& v);
Json Encode(const HostGroup& v);
Json Encode(const SSHKey& v);
Json Encode(const FilePreviewState& v);
Json Encode(const TabState& v);
Json Encode(const PaneNode& v);
Json Encode(const Workspace& v);

// Decoders; throw DecodeError on a value of the wrong type (see json_codec.h).
void Decode(const Json& value, Host& out);
void Decode(const Json& value, HostGroup& out);
void Decode(const Json& value, SSHKey& out);
void Decode(const Json& value, FilePreviewState& out);
void Decode(const Json& value, TabState& out);
void Decode(const Json& value, PaneNode& out);
void Decode(const Json& value, Workspace& out);

}  // namespace korvane::core
