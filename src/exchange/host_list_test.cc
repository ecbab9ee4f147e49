// The host-list file: writing, strict reading, matching and the group plan.
#include "exchange/host_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_codec_inl.h"

namespace korvane::exchange {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fills every field a host can have, including secrets, key locations, notes, flags and
// timestamps. The export test can then check which fields reach the written file.
core::Host SecretHost() {
  core::Host h;
  h.id = 7;
  h.group_id = 3;
  h.name = "db";
  h.host_name = "db.example";
  h.port = 2222;
  h.username = "ops";
  h.auth_method = "key";
  h.password_hash = "SEALED-SECRET";
  h.key_id = 4;
  h.key_path = "/home/me/.ssh/id_private";
  h.use_agent = true;
  h.notes = "the NOTE text";
  h.auto_connect = true;
  h.monitoring_enabled = true;
  h.color = "#ff0000";
  h.sftp_roots = std::vector<std::string>{"/srv"};
  h.last_connected_at = "2026-01-01T00:00:00Z";
  return h;
}

TEST(HostList, TheFileCarriesDescriptionsAndNoCredentials) {
  // Group 3 names group 9 as its parent, and the written file is expected to replace both ids with
  // names, giving "Prod" the parent "All".
  std::vector<core::HostGroup> groups = {{.id = 3, .name = "Prod", .parent_id = 9, .sort_order = 2},
                                         {.id = 9, .name = "All"}};
  std::string text = WriteBundle(BuildBundle({SecretHost()}, groups, "2026-03-01T09:30:00Z", "1.92.83"));
  // Each string is either a stored value or the key a left-out field would be written under. The
  // quoted "id" matches only a key named exactly id, so keys such as hostName or keyId do not
  // trigger it.
  for (const char* secret : {"SEALED-SECRET", "id_private", "NOTE", "keyId", "keyPath", "useAgent", "autoConnect",
                             "monitoring", "notes", "passwordHash", "lastConnected", "\"id\""}) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(secret))) << secret;
  }
  auto doc = core::Json::parse(text);
  EXPECT_EQ(doc["format"], "korvane-hosts");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["appVersion"], "1.92.83");
  EXPECT_EQ(doc["groups"][0], core::Json::parse(R"({"name":"Prod","parent":"All","sort":2})"));
  EXPECT_EQ(doc["groups"][1], core::Json::parse(R"({"name":"All"})"));
  // The entry keeps the connection fields, its group as a name, the color and the sftp roots; both
  // sides are compared as dumped text.
  EXPECT_EQ(doc["hosts"][0].dump(), core::Json::parse(R"({"name":"db","hostName":"db.example","port":2222,
    "username":"ops","authMethod":"key","group":"Prod","color":"#ff0000","sftpRoots":["/srv"]})")
                                        .dump());
  EXPECT_NE(text.find("\n  \"version\""), std::string::npos);  // two-blank indentation
}

TEST(HostList, TheMatchingKeyIgnoresCaseAndTreatsPortZeroAs22) {
  struct Case {
    HostEntry a, b;
    bool same;
  } cases[] = {
      {{.host_name = "Web.Example", .port = 0, .username = "Root"},
       {.host_name = "web.example", .port = 22, .username = "root"},
       true},
      {{.host_name = "web", .port = 22, .username = "a"}, {.host_name = "web", .port = 2222, .username = "a"}, false},
      {{.host_name = "web", .port = 22, .username = "a"}, {.host_name = "web", .port = 22, .username = "b"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Key(c.a) == Key(c.b), c.same) << Key(c.a) << " / " << Key(c.b);
  // The arguments are user, host and port, and the key has the form user@host:port.
  EXPECT_EQ(Key("Root", "Web", 0), "root@web:22");
}

TEST(HostList, MalformedFilesAreRefusedWithTheirMessage) {
  // One hundred thousand unmatched brackets must be refused as unreadable text, however deep the
  // parser would have to go.
  std::string deep(100000, '[');
  // 50 MiB of text and, below, one byte past kMaxHostListBytes are both expected to fail with the
  // size message, while the 1 MiB of control bytes fails as ordinary unreadable text.
  std::string garbage(50u << 20, 'x');
  std::string some_garbage(1u << 20, '\x01');
  std::string huge(kMaxHostListBytes + 1, ' ');
  struct Case {
    std::string name, content, message;
  } cases[] = {
      {"not json", "hello", "not a readable host list: "},
      {"an array", "[1,2]", "not a readable host list: "},
      {"hosts not a list", R"({"format":"korvane-hosts","version":1,"hosts":{}})", "not a readable host list: "},
      {"port as text", R"({"format":"korvane-hosts","version":1,"hosts":[{"hostName":"a","port":"22"}]})",
       "not a readable host list: "},
      {"other format", R"({"format":"other","version":1,"hosts":[{"hostName":"a"}]})",
       "not a host list from this application (format \"other\")"},
      {"newer version", R"({"format":"korvane-hosts","version":2,"hosts":[{"hostName":"a"}]})",
       "this list was written by a newer version (format 2, this app reads 1)"},
      {"no hosts", R"({"format":"korvane-hosts","version":1,"hosts":[]})", "the list holds no hosts"},
      {"hosts missing", R"({"format":"korvane-hosts","version":1})", "the list holds no hosts"},
      {"deep nesting", deep, "not a readable host list: "},
      {"50 MB of garbage", garbage, "not a readable host list: the file is larger than 32 MB"},
      {"a megabyte of garbage", some_garbage, "not a readable host list: "},
      {"too big", huge, "not a readable host list: the file is larger than 32 MB"},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.content);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    // Only the start of the message is checked, so the parser's own detail after "not a readable
    // host list: " may vary.
    EXPECT_THAT(parsed.error().message(), ::testing::StartsWith(c.message)) << c.name;
    // Every refusal, including a wrong format, a newer version and an empty list, must be of kind
    // kParse.
    EXPECT_TRUE(parsed.error().Is(core::ErrorKind::kParse)) << c.name;
  }
}

TEST(HostList, AWrittenFileReadsBackEqual) {
  std::vector<core::HostGroup> groups = {{.id = 3, .name = "Prod"}};
  // Built from the secret-carrying host, so equality after the round trip covers only what the
  // file keeps, plus the export time.
  Bundle b = BuildBundle({SecretHost()}, groups, "2026-03-01T09:30:00Z", "1.92.83");
  auto back = Parse(WriteBundle(b));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->hosts, b.hosts);
  EXPECT_EQ(back->groups, b.groups);
  EXPECT_EQ(back->exported, "2026-03-01T09:30:00Z");
}

// Group entries are given as name then parent. One host is added per string, named h0, h1 and so
// on, and placed in that group; an empty string gives the host no group name.
Bundle WithGroups(std::vector<GroupEntry> groups, std::vector<std::string> host_groups) {
  Bundle b{.format = "korvane-hosts", .version = 1, .groups = std::move(groups)};
  for (auto& g : host_groups) b.hosts.push_back({.host_name = "h" + std::to_string(b.hosts.size()), .group = g});
  return b;
}

TEST(HostList, TheGroupPlanCreatesParentsFirstAndBreaksCycles) {
  struct Case {
    std::string name;
    Bundle bundle;
    std::vector<core::HostGroup> saved;
    std::vector<std::string> want;
  } cases[] = {
      {"parent before child", WithGroups({{"Web", "Prod"}, {"Prod", ""}}, {"Web"}), {}, {"Prod", "Web"}},
      {"a cycle: the first named keeps its parent",
       WithGroups({{"A", "B"}, {"B", "A"}}, {"A"}),
       {},
       {"B", "A"}},
      {"a name saved in other case is not created", WithGroups({}, {"Prod"}), {{.id = 1, .name = "prod"}}, {}},
      {"a group no host uses is not created", WithGroups({{"Unused", ""}}, {""}), {}, {}},
      {"a bare name as the host wrote it, trimmed", WithGroups({}, {"  Lab  ", "lab"}), {}, {"Lab"}},
      {"a parent that is saved already", WithGroups({{"Web", "prod"}}, {"Web"}), {{.id = 1, .name = "Prod"}}, {"Web"}},
  };
  // Worked cases: a child is listed after its parent; a name saved as "prod" already satisfies
  // "Prod"; a group no host uses is skipped; "  Lab  " and "lab" yield the single trimmed "Lab";
  // and a parent saved as "Prod" is not created again when written "prod".
  for (const Case& c : cases) {
    EXPECT_EQ(GroupsToCreate(c.bundle, c.saved), c.want) << c.name;
  }
  // With A under B, B under A and the host in A, the plan lists B first with its parent cleared,
  // then A under B.
  auto planned = PlanGroups(WithGroups({{"A", "B"}, {"B", "A"}}, {"A"}), {});
  ASSERT_EQ(planned.size(), 2u);
  EXPECT_EQ(planned[0].name, "B");
  EXPECT_EQ(planned[0].parent, "");  // its parent A was being ensured: dropped
  EXPECT_EQ(planned[1].name, "A");
  EXPECT_EQ(planned[1].parent, "B");
}

TEST(HostList, ALongParentChainIsPlannedWithoutDeepRecursion) {
  std::vector<GroupEntry> chain;
  // Entry i names g(i+1) as its parent, so g50000 appears only as a parent. All 50001 names are
  // expected, the chain's top first and g0 last, at a depth where one recursive call per link
  // could exhaust the stack.
  for (int i = 0; i < 50000; ++i) chain.push_back({"g" + std::to_string(i), "g" + std::to_string(i + 1)});
  auto names = GroupsToCreate(WithGroups(chain, {"g0"}), {});
  ASSERT_EQ(names.size(), 50001u);
  EXPECT_EQ(names.front(), "g50000");
  EXPECT_EQ(names.back(), "g0");
}

TEST(HostList, ThePlanSplitsNewFromExistingInFileOrder) {
  Bundle b{.format = "korvane-hosts", .version = 1};
  b.hosts = {{.name = "one", .host_name = "A", .port = 0, .username = "U"},
             {.name = "two", .host_name = "b", .port = 22, .username = "u"}};
  std::vector<core::Host> saved = {{.host_name = "a", .port = 22, .username = "u"}};
  // "one" (A, port 0, U) has the same key as the saved (a, 22, u) and becomes existing; "two" has
  // no match and becomes new. File order is kept within each list.
  ImportPlan plan = Plan(b, saved, {});
  ASSERT_EQ(plan.existing.size(), 1u);
  EXPECT_EQ(plan.existing[0].name, "one");
  ASSERT_EQ(plan.new_hosts.size(), 1u);
  EXPECT_EQ(plan.new_hosts[0].name, "two");
  EXPECT_THAT(plan.new_groups, IsEmpty());
  // In the preview's JSON, the new hosts are listed under plan.new.
  EXPECT_EQ(Encode(HostImportPreview{.path = "/x.json", .plan = plan})["plan"]["new"][0]["name"], "two");
}

TEST(HostList, ConversionAndMerge) {
  HostEntry e{.name = "n", .host_name = "h", .port = 0, .username = "u", .auth_method = "key", .color = "blue",
              .theme = "Dracula", .host_key_fingerprint = "fp"};
  auto upper = [](const std::string& s) { return s.empty() ? s : "SHA256:" + s; };
  // The lambda prefixes any non-empty fingerprint, so "fp" becomes "SHA256:fp". The fresh host is
  // expected to get port 22 for port 0, "password" as its auth method and created_at from the
  // given time.
  core::Host fresh = ToModel(e, "2026-01-01T00:00:00Z", upper);
  EXPECT_EQ(fresh.port, 22);
  EXPECT_EQ(fresh.auth_method, "password");
  EXPECT_FALSE(fresh.auto_connect);
  EXPECT_EQ(fresh.host_key_fingerprint, "SHA256:fp");
  EXPECT_EQ(fresh.created_at, "2026-01-01T00:00:00Z");

  core::Host saved = SecretHost();
  saved.cached_os = "Debian";
  // No fingerprint function is passed here. The saved host's id, key reference, notes, flags and
  // sftp roots must survive, while color and theme come from the entry and updated_at from the
  // given time.
  core::Host merged = MergeInto(saved, e, "2026-02-02T00:00:00Z", nullptr);
  EXPECT_EQ(merged.id, saved.id);
  EXPECT_EQ(merged.auth_method, "key");
  EXPECT_EQ(merged.key_path, saved.key_path);
  EXPECT_EQ(merged.key_id, saved.key_id);
  EXPECT_EQ(merged.notes, saved.notes);
  EXPECT_TRUE(merged.use_agent);
  EXPECT_TRUE(merged.auto_connect);
  EXPECT_TRUE(merged.monitoring_enabled);
  EXPECT_EQ(merged.color, "blue");
  EXPECT_EQ(merged.theme, "Dracula");
  EXPECT_EQ(merged.cached_os, "Debian");  // the entry knew none
  EXPECT_EQ(merged.sftp_roots, saved.sftp_roots);
  EXPECT_FALSE(merged.password_hash.has_value());  // the stored secret is not touched
  EXPECT_EQ(merged.updated_at, "2026-02-02T00:00:00Z");
}

}  // namespace
}  // namespace korvane::exchange
