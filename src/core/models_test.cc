/*
 * Tests the record JSON form: which keys Encode writes and in what order, and that every Host
 * field round-trips through text. They also cover how optional flags and lists behave when absent,
 * null or empty, and that wrong-typed values fail as kParse errors. Invalid UTF-8 must be replaced
 * on read and write. Pane tests cover zero-valued fields, a nested split tree inside a workspace,
 * unknown tab kinds and the fixed FilePreviewState keys.
 */
#include "core/models.h"

#include <gtest/gtest.h>

#include "core/json_codec_inl.h"

namespace korvane::core {
namespace {

// Returns keys in the object's iteration order, which is how the tests compare Encode's order with
// the declared field order.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// A decode failure is recorded as a non-fatal expectation with its message, and a default T is
// returned so the test can go on to its own checks.
template <typename T>
T DecodeText(std::string_view text) {
  auto result = DecodeJson<T>(text);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
  return result.value_or(T{});
}

TEST(HostJson, EmptyOptionalsLeaveOnlyTheAlwaysWrittenKeys) {
  Host h;
  // A default host keeps the eleven kAlways keys despite their zero and empty values, and drops
  // every kWhenEmpty one.
  EXPECT_EQ(Keys(Encode(h)),
            (std::vector<std::string>{"id", "name", "hostName", "port", "username", "authMethod", "useAgent",
                                      "x11Forwarding", "sortOrder", "createdAt", "updatedAt"}));
}

TEST(HostJson, EveryFieldRoundTripsInDeclaredOrder) {
  Host h;
  h.id = 42;
  h.group_id = 3;
  h.name = "web";
  h.host_name = "srv.example";
  h.port = 2222;
  h.username = "ann";
  h.auth_method = "key";
  h.password_hash = "c2VhbGVk";
  h.key_id = 9;
  h.key_path = "/home/ann/.ssh/id";
  h.use_agent = true;
  h.x11_forwarding = true;
  h.sort_order = 5;
  h.theme = "Dracula";
  h.theme_light = "Solarized Light";
  h.font_size = 13;
  h.docker_socket = "/run/docker.sock";
  h.restore_tunnels = true;
  h.image_paste_auto = true;
  h.terminal_behavior = "windows";
  h.color = "#ff0000";
  h.sftp_max_text_kb = 100;
  h.sftp_max_image_mb = 5;
  h.cached_hostname = "web1";
  h.cached_os = "Debian";
  h.cached_os_family = "linux";
  h.cached_shell = "/bin/bash";
  h.cached_arch = "x86_64";
  h.cached_kernel = "6.1";
  h.cached_tmux = "yes";
  h.cached_sftp = "no";
  h.cached_machine_id = "abc";
  h.host_key_fingerprint = "SHA256:x";
  h.monitoring_enabled = true;
  h.monitoring_interval_s = 30;
  h.max_terminals = 4;
  h.scrollback = 5000;
  // Engaged false still counts as set, so restoreWorkspaceOnConnect is expected in the key list.
  h.restore_workspace_on_connect = false;
  h.auto_restore_mode = "default";
  h.auto_connect = true;
  h.sftp_roots = std::vector<std::string>{"/srv", "/etc"};
  h.sftp_show_hidden = true;
  h.notes = "# notes";
  h.key_install_declined = true;
  h.scan_declined = true;
  h.watched_containers = std::vector<std::string>{"db"};
  h.docker_enabled = false;
  h.tmux_enabled = false;
  h.last_connected_at = "2026-03-01T09:30:00Z";
  h.created_at = "2026-01-01T00:00:00Z";
  h.updated_at = "2026-02-01T00:00:00Z";

  Json j = Encode(h);
  // Every field holds a non-empty value, so no key is omitted and the list matches HostFields call
  // for call.
  EXPECT_EQ(Keys(j),
            (std::vector<std::string>{
                "id", "groupId", "name", "hostName", "port", "username", "authMethod", "passwordHash", "keyId",
                "keyPath", "useAgent", "x11Forwarding", "sortOrder", "theme", "themeLight", "fontSize",
                "dockerSocket", "restoreTunnels", "imagePasteAuto", "terminalBehavior", "color", "sftpMaxTextKB",
                "sftpMaxImageMB", "cachedHostname", "cachedOs", "cachedOsFamily", "cachedShell", "cachedArch",
                "cachedKernel", "cachedTmux", "cachedSftp", "cachedMachineId", "hostKeyFingerprint",
                "monitoringEnabled", "monitoringIntervalS", "maxTerminals", "scrollback",
                "restoreWorkspaceOnConnect", "autoRestoreMode", "autoConnect", "sftpRoots", "sftpShowHidden",
                "notes", "keyInstallDeclined", "scanDeclined", "watchedContainers", "dockerEnabled", "tmuxEnabled",
                "lastConnectedAt", "createdAt", "updatedAt"}));
  // Going through DumpJson and back checks the text form too, not only the Json value.
  EXPECT_EQ(DecodeText<Host>(DumpJson(j)), h);
}

TEST(HostJson, OptionalFlagsDefaultToEnabled) {
  struct Case {
    const char* json;
    bool tmux;
    bool docker;
  };
  // null is read as absent, so it falls back to enabled like a missing key.
  const Case cases[] = {
      {R"({"id":1})", true, true},
      {R"({"id":1,"tmuxEnabled":false})", false, true},
      {R"({"id":1,"tmuxEnabled":null,"dockerEnabled":false})", true, false},
      {R"({"id":1,"tmuxEnabled":true,"dockerEnabled":true})", true, true},
  };
  for (const Case& c : cases) {
    Host h = DecodeText<Host>(c.json);
    EXPECT_EQ(h.IsTmuxEnabled(), c.tmux) << c.json;
    EXPECT_EQ(h.IsDockerEnabled(), c.docker) << c.json;
  }
}

TEST(HostJson, ExplicitFalseOptionalIsWrittenAbsentIsNot) {
  Host h;
  // An engaged false is written; only a disengaged optional bool is left out.
  h.docker_enabled = false;
  Json j = Encode(h);
  ASSERT_TRUE(j.contains("dockerEnabled"));
  EXPECT_EQ(j["dockerEnabled"], false);
  EXPECT_FALSE(j.contains("tmuxEnabled"));
}

TEST(HostJson, AbsentListDiffersFromEmptyListOnRead) {
  // A missing key leaves the list disengaged, while [] gives an engaged empty list.
  EXPECT_FALSE(DecodeText<Host>(R"({"id":1})").sftp_roots.has_value());
  auto h = DecodeText<Host>(R"({"id":1,"sftpRoots":[]})");
  ASSERT_TRUE(h.sftp_roots.has_value());
  EXPECT_TRUE(h.sftp_roots->empty());
  // Written out, both are left out.
  EXPECT_FALSE(Encode(h).contains("sftpRoots"));
}

TEST(RecordJson, UnknownKeysAreIgnoredAndNullsTakeZeroValues) {
  // futureField is skipped whatever its shape, and null for a string or bool field gives the zero
  // value rather than an error.
  Host h = DecodeText<Host>(R"({"id":7,"futureField":{"a":[1,2]},"name":null,"port":22,"useAgent":null})");
  EXPECT_EQ(h.id, 7);
  EXPECT_EQ(h.name, "");
  EXPECT_EQ(h.port, 22);
  EXPECT_FALSE(h.use_agent);
}

TEST(RecordJson, ValuesOfTheWrongTypeAreErrors) {
  // Each text breaks one type rule: a quoted number, a number for a string, a fraction or
  // out-of-range value for an int, a quoted bool, list mismatches, a string group id, and an array
  // where a record belongs.
  const char* cases[] = {
      R"({"id":"7"})",          R"({"name":5})",         R"({"port":22.5})",       R"({"useAgent":"true"})",
      R"({"sftpRoots":"/srv"})", R"({"sftpRoots":[1]})", R"({"groupId":"x"})",     R"({"port":99999999999})",
      R"([])",
  };
  for (const char* text : cases) {
    auto result = DecodeJson<Host>(text);
    EXPECT_FALSE(result.has_value()) << text;
    if (!result) {
      // Wrong types surface from Decode as DecodeError, which DecodeJson reports as kParse like a
      // syntax error.
      EXPECT_EQ(result.error().kind(), ErrorKind::kParse) << text;
    }
  }
}

TEST(RecordJson, InvalidUtf8IsReplacedNotRejected) {
  // A lone \xE9 is not valid UTF-8 and becomes U+FFFD on read, while the well-formed four-byte
  // emoji passes through unchanged.
  std::string text = "{\"id\":1,\"name\":\"caf\xE9\",\"notes\":\"ok \xF0\x9F\x98\x80\"}";
  Host h = DecodeText<Host>(text);
  EXPECT_EQ(h.name, "caf\xEF\xBF\xBD");
  EXPECT_EQ(h.notes, "ok \xF0\x9F\x98\x80");

  Host raw;
  // Invalid bytes placed directly in a record, not via parsing, must also be replaced when dumping
  // rather than throw.
  raw.name = "bad\xFF\xFEname";
  std::string dumped;
  EXPECT_NO_THROW(dumped = DumpJson(Encode(raw)));
  EXPECT_NE(dumped.find("bad\xEF\xBF\xBD"), std::string::npos);
}

TEST(SanitizeUtf8, ReplacesEachInvalidByte) {
  struct Case {
    std::string in, want;
  };
  const std::string r = "\xEF\xBF\xBD";
  // Each byte of a rejected sequence becomes its own U+FFFD, so the overlong pair gives two and
  // the encoded surrogate three, while a cut-short sequence gives one.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},          // é
      {"\xC3", r},                       // truncated
      {"\xC0\xAF", r + r},               // overlong
      {"\xED\xA0\x80", r + r + r},       // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"a\x80" "b", "a" + r + "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.want);
}

TEST(PaneJson, LeafWithActiveIndexZeroOmitsItAndReadsBackZero) {
  PaneNode leaf;
  leaf.kind = "leaf";
  leaf.tabs.push_back(TabState{.kind = "shell"});
  Json j = Encode(leaf);
  // Zero activeIndex and ratio are omitted, and decoding the missing keys gives zero back.
  EXPECT_FALSE(j.contains("activeIndex"));
  EXPECT_FALSE(j.contains("ratio"));
  EXPECT_EQ(DecodeText<PaneNode>(DumpJson(j)).active_index, 0);
}

TEST(PaneJson, NestedTreeRoundTrips) {
  PaneNode left{.kind = "leaf"};
  left.tabs.push_back(TabState{.kind = "shell", .label = "a", .persistent = true, .tab_uuid = "u-1"});
  TabState files{.kind = "files", .root = "/srv"};
  // Aggregate initialization fills path, then mode, for each open file.
  files.open_files = {{"/srv/a.txt", "-rw-r--r--"}, {"/srv/b.md", "preview"}};
  files.active_file = 1;
  files.open_file = FilePreviewState{"/srv/b.md", "preview"};
  PaneNode right{.kind = "leaf", .active_index = 1};
  right.tabs = {TabState{.kind = "overview"}, files};
  // A fractional ratio checks that the double compares equal after the text round trip.
  PaneNode root{.kind = "split", .direction = "h", .ratio = 37.5};
  root.children = {left, right};

  // The fields left out of the initializer, such as is_last_session and the stamps, must also read
  // back the same.
  Workspace ws{.id = 3, .host_id = 4, .name = "main", .is_default = true, .pane_tree = root};
  Workspace back = DecodeText<Workspace>(DumpJson(Encode(ws)));
  EXPECT_EQ(back, ws);
}

TEST(PaneJson, UnknownTabKindSurvivesARead) {
  // The unknown key "beam" is dropped, while kind and label survive as plain fields.
  auto node = DecodeText<PaneNode>(R"({"kind":"leaf","tabs":[{"kind":"hologram","label":"x","beam":1}]})");
  ASSERT_EQ(node.tabs.size(), 1u);
  EXPECT_EQ(node.tabs[0].kind, "hologram");
  EXPECT_EQ(node.tabs[0].label, "x");
}

TEST(PaneJson, FilePreviewAlwaysWritesBothKeys) {
  // With -1 the dump is compact, as the expected text shows, so the string pins both keys and
  // their order exactly.
  EXPECT_EQ(DumpJson(Encode(FilePreviewState{}), -1), R"({"path":"","mode":""})");
}

}  // namespace
}  // namespace korvane::core
