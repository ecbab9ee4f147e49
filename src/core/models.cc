/*
 * Defines the JSON Encode and Decode pair for every saved record from one field list per record.
 * Each *Fields template calls its visitor with key, field reference and Omit flag in declared
 * order. EncodeWith turns those calls into object entries, skipping kWhenEmpty fields that are
 * empty, and DecodeWith resets the record and reads each listed key through ReadField. One
 * template serves both directions because Rec is deduced as const for encoding and non-const for
 * decoding.
 */
#include "core/models.h"

#include "core/json_codec_inl.h"

namespace korvane::core {
namespace {

// Each record lists its fields once, in declared order; the same list drives
// encoding and decoding so keys cannot drift apart.
enum Omit { kAlways, kWhenEmpty };

template <typename Rec, typename F>
void HostFields(Rec& h, F&& f) {
  // These keys are the stored and bridge names; changing one renames it for both Encode and
  // Decode, and the order of calls is the order of keys in the output, which the tests check.
  f("id", h.id, kAlways);
  f("groupId", h.group_id, kWhenEmpty);
  f("name", h.name, kAlways);
  f("hostName", h.host_name, kAlways);
  f("port", h.port, kAlways);
  f("username", h.username, kAlways);
  f("authMethod", h.auth_method, kAlways);
  // kWhenEmpty, so a host without a secret carries no passwordHash key at all.
  f("passwordHash", h.password_hash, kWhenEmpty);
  f("keyId", h.key_id, kWhenEmpty);
  f("keyPath", h.key_path, kWhenEmpty);
  f("useAgent", h.use_agent, kAlways);
  f("x11Forwarding", h.x11_forwarding, kAlways);
  f("sortOrder", h.sort_order, kAlways);
  f("theme", h.theme, kWhenEmpty);
  f("themeLight", h.theme_light, kWhenEmpty);
  f("fontSize", h.font_size, kWhenEmpty);
  f("dockerSocket", h.docker_socket, kWhenEmpty);
  f("restoreTunnels", h.restore_tunnels, kWhenEmpty);
  f("imagePasteAuto", h.image_paste_auto, kWhenEmpty);
  f("terminalBehavior", h.terminal_behavior, kWhenEmpty);
  f("color", h.color, kWhenEmpty);
  f("sftpMaxTextKB", h.sftp_max_text_kb, kWhenEmpty);
  f("sftpMaxImageMB", h.sftp_max_image_mb, kWhenEmpty);
  f("cachedHostname", h.cached_hostname, kWhenEmpty);
  f("cachedOs", h.cached_os, kWhenEmpty);
  f("cachedOsFamily", h.cached_os_family, kWhenEmpty);
  f("cachedShell", h.cached_shell, kWhenEmpty);
  f("cachedArch", h.cached_arch, kWhenEmpty);
  f("cachedKernel", h.cached_kernel, kWhenEmpty);
  f("cachedTmux", h.cached_tmux, kWhenEmpty);
  f("cachedSftp", h.cached_sftp, kWhenEmpty);
  f("cachedMachineId", h.cached_machine_id, kWhenEmpty);
  f("hostKeyFingerprint", h.host_key_fingerprint, kWhenEmpty);
  f("monitoringEnabled", h.monitoring_enabled, kWhenEmpty);
  f("monitoringIntervalS", h.monitoring_interval_s, kWhenEmpty);
  f("maxTerminals", h.max_terminals, kWhenEmpty);
  f("scrollback", h.scrollback, kWhenEmpty);
  f("restoreWorkspaceOnConnect", h.restore_workspace_on_connect, kWhenEmpty);
  f("autoRestoreMode", h.auto_restore_mode, kWhenEmpty);
  f("autoConnect", h.auto_connect, kWhenEmpty);
  // An engaged but empty list is left out here too, so the absent-versus-empty difference survives
  // only on read.
  f("sftpRoots", h.sftp_roots, kWhenEmpty);
  f("sftpShowHidden", h.sftp_show_hidden, kWhenEmpty);
  f("notes", h.notes, kWhenEmpty);
  f("keyInstallDeclined", h.key_install_declined, kWhenEmpty);
  f("scanDeclined", h.scan_declined, kWhenEmpty);
  f("watchedContainers", h.watched_containers, kWhenEmpty);
  f("dockerEnabled", h.docker_enabled, kWhenEmpty);
  f("tmuxEnabled", h.tmux_enabled, kWhenEmpty);
  f("lastConnectedAt", h.last_connected_at, kWhenEmpty);
  f("createdAt", h.created_at, kAlways);
  f("updatedAt", h.updated_at, kAlways);
}

template <typename Rec, typename F>
void GroupFields(Rec& g, F&& f) {
  f("id", g.id, kAlways);
  f("name", g.name, kAlways);
  f("parentId", g.parent_id, kWhenEmpty);
  f("sortOrder", g.sort_order, kAlways);
  f("createdAt", g.created_at, kAlways);
  f("updatedAt", g.updated_at, kAlways);
}

template <typename Rec, typename F>
void KeyFields(Rec& k, F&& f) {
  f("id", k.id, kAlways);
  f("name", k.name, kAlways);
  f("privatePath", k.private_path, kAlways);
  f("publicPath", k.public_path, kWhenEmpty);
  f("fingerprint", k.fingerprint, kAlways);
  f("hasPassphrase", k.has_passphrase, kAlways);
  f("sortOrder", k.sort_order, kAlways);
  f("createdAt", k.created_at, kAlways);
  f("updatedAt", k.updated_at, kAlways);
}

template <typename Rec, typename F>
void PreviewFields(Rec& p, F&& f) {
  // Both kAlways, so a default FilePreviewState still writes "path" and "mode" as empty strings.
  f("path", p.path, kAlways);
  f("mode", p.mode, kAlways);
}

template <typename Rec, typename F>
void TabFields(Rec& t, F&& f) {
  // Only kind is always written; every other field is omitted when empty, so a tab writes just the
  // keys it has values for.
  f("kind", t.kind, kAlways);
  f("label", t.label, kWhenEmpty);
  f("cwd", t.cwd, kWhenEmpty);
  f("startupCmd", t.startup_cmd, kWhenEmpty);
  f("persistent", t.persistent, kWhenEmpty);
  f("tabUUID", t.tab_uuid, kWhenEmpty);
  f("root", t.root, kWhenEmpty);
  f("expanded", t.expanded, kWhenEmpty);
  f("selected", t.selected, kWhenEmpty);
  f("openFiles", t.open_files, kWhenEmpty);
  f("activeFile", t.active_file, kWhenEmpty);
  f("openFile", t.open_file, kWhenEmpty);
  f("path", t.path, kWhenEmpty);
  f("mode", t.mode, kWhenEmpty);
  f("containerId", t.container_id, kWhenEmpty);
  f("containerName", t.container_name, kWhenEmpty);
  f("shell", t.shell, kWhenEmpty);
  f("url", t.url, kWhenEmpty);
  f("fontSize", t.font_size, kWhenEmpty);
}

template <typename Rec, typename F>
void PaneFields(Rec& p, F&& f) {
  f("kind", p.kind, kAlways);
  f("direction", p.direction, kWhenEmpty);
  f("ratio", p.ratio, kWhenEmpty);
  // children holds PaneNode values, so encoding and decoding recurse through this same list for
  // each level of the tree.
  f("children", p.children, kWhenEmpty);
  f("tabs", p.tabs, kWhenEmpty);
  f("activeIndex", p.active_index, kWhenEmpty);
}

template <typename Rec, typename F>
void WorkspaceFields(Rec& w, F&& f) {
  f("id", w.id, kAlways);
  f("hostId", w.host_id, kAlways);
  f("name", w.name, kAlways);
  f("isDefault", w.is_default, kWhenEmpty);
  f("isLastSession", w.is_last_session, kWhenEmpty);
  // kAlways, so even a default layout writes a paneTree object.
  f("paneTree", w.pane_tree, kAlways);
  f("createdAt", w.created_at, kAlways);
  f("updatedAt", w.updated_at, kAlways);
}

// Plain values become JSON directly; records through their Encode.
template <typename T>
Json ToJson(const T& v);
// All three overloads are declared before any body so the optional and vector versions can call
// each other for nested types such as an optional list of strings.
template <typename T>
Json ToJson(const std::optional<T>& v);
template <typename T>
Json ToJson(const std::vector<T>& v);

template <typename T>
Json ToJson(const T& v) {
  // Strings, bools and numbers become JSON directly; any other type needs an Encode overload, such
  // as the record ones this file defines.
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                std::is_arithmetic_v<T>) {
    return Json(v);
  } else {
    return Encode(v);
  }
}
template <typename T>
Json ToJson(const std::optional<T>& v) {
  // A disengaged optional becomes null, which Decode of an optional reads back as disengaged.
  return v ? ToJson(*v) : Json(nullptr);
}
template <typename T>
Json ToJson(const std::vector<T>& v) {
  // Starts from an explicit array so an empty list encodes as [] rather than null.
  Json out = Json::array();
  for (const T& item : v) out.push_back(ToJson(item));
  return out;
}

// A PaneNode field is never treated as empty and IsEmptyValue is not called for it; as a
// non-template it is preferred over the template below for a PaneNode argument.
bool IsEmptyField(const PaneNode&) { return false; }
template <typename T>
bool IsEmptyField(const T& v) {
  return IsEmptyValue(v);
}

template <typename Rec, typename Visit>
Json EncodeWith(const Rec& rec, Visit visit) {
  // Entries are added in visit order, and the tests expect that order in the output.
  Json out = Json::object();
  visit(rec, [&](const char* key, const auto& value, Omit omit) {
    // kAlways fields are written even when zero or empty, such as port 0 or an empty name.
    if (omit == kWhenEmpty && IsEmptyField(value)) return;
    out[key] = ToJson(value);
  });
  return out;
}

template <typename Rec, typename Visit>
void DecodeWith(const Json& value, Rec& rec, Visit visit) {
  // Resetting first makes every missing key take its default value and drops whatever the record
  // held before.
  rec = Rec{};
  if (value.is_null()) return;
  if (!value.is_object()) {
    // An array or scalar where a record is expected is an error, which DecodeJson reports as
    // kParse; null gives a default record.
    throw DecodeError(std::string("cannot decode ") + value.type_name() + " into a record");
  }
  // The Omit flag is ignored on read: any listed key is read if present, and unknown keys are
  // never looked at.
  visit(rec, [&](const char* key, auto& field, Omit) { ReadField(value, key, field); });
}

}  // namespace

// Expands to the Encode and Decode definitions declared in models.h for Type, both driven by
// Visitor; the lambdas wrap Visitor because a function template name cannot be passed as a value.
#define KORVANE_RECORD_CODEC(Type, Visitor)                                       \
  Json Encode(const Type& v) {                                                    \
    return EncodeWith(v, [](const Type& r, auto&& f) { Visitor(r, f); });        \
  }                                                                               \
  void Decode(const Json& value, Type& out) {                                     \
    DecodeWith(value, out, [](Type& r, auto&& f) { Visitor(r, f); });            \
  }

// PaneNode gets its codec here too, which the children list relies on for recursion.
KORVANE_RECORD_CODEC(Host, HostFields)
KORVANE_RECORD_CODEC(HostGroup, GroupFields)
KORVANE_RECORD_CODEC(SSHKey, KeyFields)
KORVANE_RECORD_CODEC(FilePreviewState, PreviewFields)
KORVANE_RECORD_CODEC(TabState, TabFields)
KORVANE_RECORD_CODEC(PaneNode, PaneFields)
KORVANE_RECORD_CODEC(Workspace, WorkspaceFields)

#undef KORVANE_RECORD_CODEC

}  // namespace korvane::core
