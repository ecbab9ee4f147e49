/*
 * Exercises Store against real files in a fresh temporary directory per test: first start, setting
 * aside unparsable configs, save format and file modes, both layout migrations, filtering of the
 * layout directory, sequences and the time stamp. Tests open through OpenOrDie and inspect written
 * files with ParseFile or ReadText. LogCapture records the store's log lines so migration and
 * error reports can be checked by substring.
 */
#include "core/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "core/json_codec_inl.h"
#include "core/log.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korvane::core {
namespace {

using korvane::testing::LogCapture;
using korvane::testing::FileMode;
using korvane::testing::ReadText;
using korvane::testing::TempDir;
using korvane::testing::WriteText;
using ::testing::HasSubstr;

// Records an open failure with its message but does not abort, returning null so the caller's
// ASSERT_TRUE(store) stops the test.
std::unique_ptr<Store> OpenOrDie(const std::filesystem::path& config, Clock clock = nullptr) {
  auto store = Store::Open(config, std::move(clock));
  EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message());
  return store ? std::move(*store) : nullptr;
}

// Yields a null Json when the file does not parse, after the EXPECT has already marked the test
// failed.
Json ParseFile(const std::filesystem::path& path) {
  auto j = ParseJson(ReadText(path));
  EXPECT_TRUE(j.has_value()) << path;
  return j.value_or(Json());
}

// Builds one minimal workspace object with the given identifier and host, enough for Workspace
// decoding.
std::string WorkspaceJson(int64_t id, int64_t host) {
  return R"({"id":)" + std::to_string(id) + R"(,"hostId":)" + std::to_string(host) +
         R"(,"name":"w","paneTree":{"kind":"leaf"},"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"})";
}

TEST(StoreOpen, FirstStartCreatesTheDirectoryButNoFiles) {
  TempDir tmp;
  auto dir = tmp / "home/.config/korvane";
  auto store = OpenOrDie(dir / "korvane.json");
  ASSERT_TRUE(store);
  // The store directory gets owner-only permissions even on a first start that writes no file.
  EXPECT_EQ(FileMode(dir), 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir / "korvane.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "korvane-state.json"));
  EXPECT_TRUE(store->data().hosts.empty());
  EXPECT_EQ(store->broken_backup(), "");
}

TEST(StoreOpen, UnparsableConfigIsSetAsideAndTheStoreOpensEmpty) {
  // Each content fails to decode as Data in a different way: truncated JSON, a wrong field type, a
  // host password key that is not a decimal identifier, and bytes that are not JSON text.
  const char* cases[] = {"{", R"({"hosts":"not a list"})", R"({"hostPasswords":{"x":"y"}})", "\xFF\xFE"};
  for (const char* content : cases) {
    TempDir tmp;
    WriteText(tmp / "korvane.json", content);
    auto fixed = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9} +
                 std::chrono::minutes{30};
    auto store = OpenOrDie(tmp / "korvane.json", [&] { return fixed; });
    ASSERT_TRUE(store) << content;
    EXPECT_TRUE(store->data().hosts.empty());
    EXPECT_FALSE(std::filesystem::exists(tmp / "korvane.json"));
    std::string backup = store->broken_backup();
    // The backup name carries LocalStamp's local-time stamp, so only its leading digits are
    // matched.
    EXPECT_THAT(backup, HasSubstr("korvane.json.broken-2026030"));  // local time of the stamp
    // The rename keeps the broken content byte for byte.
    EXPECT_EQ(ReadText(backup), content);
  }
}

TEST(StoreOpen, ASecondBreakageInTheSameSecondDoesNotOverwriteTheFirst) {
  TempDir tmp;
  auto fixed = std::chrono::system_clock::now();
  WriteText(tmp / "korvane.json", "{ first");
  auto first = OpenOrDie(tmp / "korvane.json", [&] { return fixed; });
  WriteText(tmp / "korvane.json", "{ second");
  // Both opens see the same instant, so the second finds the first backup name taken and appends
  // -2.
  auto second = OpenOrDie(tmp / "korvane.json", [&] { return fixed; });
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->broken_backup(), second->broken_backup());
  EXPECT_EQ(ReadText(first->broken_backup()), "{ first");
  EXPECT_EQ(ReadText(second->broken_backup()), "{ second");
}

TEST(StoreOpen, UnreadableConfigIsFatal) {
  TempDir tmp;
  // ReadFile then fails with an error other than not-found, which LoadConfig does not recover
  // from.
  std::filesystem::create_directories(tmp / "korvane.json");  // a directory cannot be read as a file
  auto store = Store::Open(tmp / "korvane.json");
  ASSERT_FALSE(store.has_value());
  EXPECT_THAT(store.error().message(), HasSubstr("read store: "));
}

TEST(StoreOpen, NullListsAndMissingMapsBecomeEmpty) {
  TempDir tmp;
  WriteText(tmp / "korvane.json", R"({"groups":null,"hosts":null})");
  auto store = OpenOrDie(tmp / "korvane.json");
  ASSERT_TRUE(store);
  // Save expects the mutex held exclusively.
  std::unique_lock lock(store->mutex());
  ASSERT_TRUE(store->Save());
  // Null lists come back as empty arrays, workspaces is omitted because it is empty, and the text
  // ends without a newline.
  EXPECT_EQ(ReadText(tmp / "korvane.json"),
            "{\n  \"groups\": [],\n  \"hosts\": [],\n  \"sshKeys\": [],\n  \"settings\": {},\n"
            "  \"sequences\": {},\n  \"hostPasswords\": {}\n}");
}

TEST(StoreSave, WritesSortedMapsWithOwnerOnlyModeAndNoLeftovers) {
  TempDir tmp;
  auto store = OpenOrDie(tmp / "korvane.json");
  ASSERT_TRUE(store);
  std::unique_lock lock(store->mutex());
  store->data().settings = {{"theme", "dark"}, {"locale", "de"}};
  store->data().host_passwords = {{2, "b"}, {10, "a"}};
  ASSERT_TRUE(store->Save());
  // Saving twice checks that the atomic write replaces an existing file and leaves no temporary
  // file behind.
  ASSERT_TRUE(store->Save());
  std::string text = ReadText(tmp / "korvane.json");
  EXPECT_LT(text.find("\"locale\""), text.find("\"theme\""));
  EXPECT_LT(text.find("\"10\""), text.find("\"2\""));  // text order of the identifiers
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(FileMode(tmp / "korvane.json"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "korvane.json.tmp"));
}

TEST(StoreState, OldStateShapeMovesIntoPerHostLayoutFiles) {
  TempDir tmp;
  // Four workspaces on hosts 3, 5, 0 and 3: one is hostless, and three remain across two hosts.
  WriteText(tmp / "korvane-state.json", R"({"sequences":{"workspaces":9},"workspaces":[)" + WorkspaceJson(1, 3) +
                                            "," + WorkspaceJson(2, 5) + "," + WorkspaceJson(3, 0) + "," +
                                            WorkspaceJson(4, 3) + "]}");
  LogCapture log;
  auto store = OpenOrDie(tmp / "korvane.json");
  ASSERT_TRUE(store);
  EXPECT_THAT(log.Text(), HasSubstr("store: dropped 1 layout(s) that name no host\n"));
  EXPECT_THAT(log.Text(), HasSubstr("store: moved 3 layout(s) across 2 host(s) into "));

  Json state = ParseFile(tmp / "korvane-state.json");
  // The rewritten state file keeps only the sequences.
  EXPECT_EQ(state, Json::parse(R"({"sequences":{"workspaces":9}})"));
  EXPECT_EQ(ParseFile(tmp / "layouts/host-3.json")["workspaces"].size(), 2u);
  EXPECT_EQ(ParseFile(tmp / "layouts/host-5.json")["hostId"], 5);
  EXPECT_FALSE(std::filesystem::exists(tmp / "layouts/host-0.json"));
  EXPECT_EQ(store->state().workspaces.size(), 3u);
  // The stored counter 9 survives the migration, so the next identifier is 10.
  EXPECT_EQ(store->NextStateID("workspaces"), 10);
}

TEST(StoreState, ConfigWorkspacesMoveOutWithTheirSequence) {
  TempDir tmp;
  // Workspace 7 on host 2 sits in the config together with its counter; the hosts counter must
  // stay behind in the config.
  WriteText(tmp / "korvane.json", R"({"hosts":[],"workspaces":[)" + WorkspaceJson(7, 2) +
                                      R"(],"sequences":{"hosts":2,"workspaces":7}})");
  LogCapture log;
  auto store = OpenOrDie(tmp / "korvane.json");
  ASSERT_TRUE(store);
  EXPECT_THAT(log.Text(), HasSubstr("store: moved 1 workspace(s) out of the config file\n"));
  Json config = ParseFile(tmp / "korvane.json");
  EXPECT_FALSE(config.contains("workspaces"));
  EXPECT_EQ(config["sequences"], Json::parse(R"({"hosts":2})"));
  EXPECT_EQ(ParseFile(tmp / "korvane-state.json"), Json::parse(R"({"sequences":{"workspaces":7}})"));
  ASSERT_EQ(store->state().workspaces.size(), 1u);
  EXPECT_EQ(store->state().workspaces[0].host_id, 2);
}

TEST(StoreState, MigrationKeepsLayoutsANewerRunAlreadyWrote) {
  TempDir tmp;
  // Layout 20 already exists for host 3; migrating layout 1 for the same host must keep both.
  WriteText(tmp / "layouts/host-3.json", R"({"hostId":3,"workspaces":[)" + WorkspaceJson(20, 3) + "]}");
  WriteText(tmp / "korvane-state.json", R"({"sequences":{"workspaces":20},"workspaces":[)" + WorkspaceJson(1, 3) + "]}");
  auto store = OpenOrDie(tmp / "korvane.json");
  ASSERT_TRUE(store);
  std::vector<int64_t> ids;
  for (const auto& w : store->state().workspaces) ids.push_back(w.id);
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(1, 20));
}

TEST(StoreState, LayoutDirectoryKeepsOnlyWellNamedFilesAndTrustsTheName) {
  TempDir tmp;
  // Only host-12.json survives: host-abc has non-digits, host-0 names host 0, host-.json has no
  // digits, host-8.json is a directory and host-13.json is not JSON.
  WriteText(tmp / "layouts/host-abc.json", R"({"hostId":1,"workspaces":[)" + WorkspaceJson(1, 1) + "]}");
  WriteText(tmp / "layouts/host-0.json", R"({"hostId":0,"workspaces":[)" + WorkspaceJson(2, 0) + "]}");
  WriteText(tmp / "layouts/host-.json", R"({"hostId":0,"workspaces":[)" + WorkspaceJson(3, 0) + "]}");
  std::filesystem::create_directories(tmp / "layouts/host-8.json");
  // The null entry is skipped, and the stored hostId 4 is replaced by 12 from the file name.
  WriteText(tmp / "layouts/host-12.json", R"({"hostId":4,"workspaces":[null,)" + WorkspaceJson(5, 4) + "]}");
  WriteText(tmp / "layouts/host-13.json", "{oops");
  LogCapture log;
  auto store = OpenOrDie(tmp / "korvane.json");
  ASSERT_TRUE(store);
  ASSERT_EQ(store->state().workspaces.size(), 1u);
  EXPECT_EQ(store->state().workspaces[0].id, 5);
  EXPECT_EQ(store->state().workspaces[0].host_id, 12);
  EXPECT_THAT(log.Text(), HasSubstr("store: host-13.json is not valid JSON ("));
  EXPECT_THAT(log.Text(), HasSubstr(") — that host starts with no saved layouts\n"));
}

TEST(StoreState, UnparsableStateFileIsReportedAndIgnored) {
  TempDir tmp;
  // "[[[" is not valid JSON, so the open still succeeds with only a log line.
  WriteText(tmp / "korvane-state.json", "[[[");
  LogCapture log;
  auto store = OpenOrDie(tmp / "korvane.json");
  ASSERT_TRUE(store);
  EXPECT_THAT(log.Text(), HasSubstr("is unreadable ("));
  EXPECT_THAT(log.Text(), HasSubstr(") — starting with no saved layouts\n"));
}

TEST(StoreSequences, NextIdCountsFromTheStoredValue) {
  TempDir tmp;
  WriteText(tmp / "korvane.json", R"({"sequences":{"hosts":41}})");
  auto store = OpenOrDie(tmp / "korvane.json");
  ASSERT_TRUE(store);
  // 41 increments to 42; absent counters start at zero and yield 1.
  EXPECT_EQ(store->NextID("hosts"), 42);
  EXPECT_EQ(store->NextID("groups"), 1);
  EXPECT_EQ(store->NextStateID("workspaces"), 1);
}

TEST(StoreNow, StampIsUtcWholeSecondsWithZ) {
  auto t = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9} +
           std::chrono::minutes{30} + std::chrono::milliseconds{999};
  // The 999 milliseconds are cut off, not rounded.
  EXPECT_EQ(FormatStamp(t), "2026-03-01T09:30:00Z");
}

}  // namespace
}  // namespace korvane::core
