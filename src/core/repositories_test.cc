/*
 * Runs the repositories against a real store in a temporary directory and checks both the records
 * they return and the JSON files the store writes. The fixture gives the store a clock that moves
 * only when a test calls Tick, so created_at and updated_at can be compared as exact texts. Tests
 * read the config file back from disk, set fields no repository operation sets by writing store
 * data directly under the store's mutex, and reopen the store to check that the file matches
 * memory. The last test runs creates, updates and reads from several threads at once.
 */
#include "core/repositories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/json_codec_inl.h"
#include "core/store.h"
#include "testing/temp_dir.h"

namespace korvane::core {
namespace {

using korvane::testing::ReadText;
using korvane::testing::TempDir;
using ::testing::HasSubstr;

// A store in a temporary directory with a clock the test moves by hand.
class RepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock lambda captures this, so each later Tick reaches every stamp the store makes.
    // repo_ is declared after store_, so it is destroyed first and never holds a pointer to a
    // destroyed store.
    auto store = Store::Open(tmp_ / "korvane.json", [this] { return now_; });
    ASSERT_TRUE(store.has_value());
    store_ = std::move(*store);
    repo_ = std::make_unique<Repositories>(store_.get());
  }
  // Moves the clock one second, so a stamp made after the call ends in 00:01Z where the one before
  // ended in 00:00Z.
  void Tick() { now_ += std::chrono::seconds(1); }
  // Parses the file on disk rather than store memory, so checks see what was actually written.
  Json Config() const { return Json::parse(ReadText(tmp_ / "korvane.json")); }
  // Creates the host through the repository, so the returned copy carries its assigned id and
  // stamps. EXPECT is used because gtest's ASSERT works only in functions that return void.
  Host NewHost(std::string name, int sort = 0) {
    Host h;
    h.name = std::move(name);
    h.host_name = "srv";
    h.port = 22;
    h.username = "root";
    h.auth_method = "password";
    h.sort_order = sort;
    EXPECT_TRUE(repo_->host.Create(h));
    return h;
  }

  TempDir tmp_;
  // This fixed starting instant is the one that the created_at texts in the tests spell out.
  std::chrono::system_clock::time_point now_ = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
  std::unique_ptr<Store> store_;
  std::unique_ptr<Repositories> repo_;
};

// Sort order comes first, so "first" (0) leads. Among the two hosts with sort order 1, byte order
// puts uppercase 'Z' (0x5A) before lowercase 'a' (0x61), so "Zeta" precedes "alpha".
TEST_F(RepoTest, HostsListBySortOrderThenNameInByteOrder) {
  NewHost("alpha", 1);
  NewHost("Zeta", 1);
  NewHost("first", 0);
  auto all = repo_->host.GetAll();
  ASSERT_TRUE(all);
  std::vector<std::string> names;
  for (const Host& h : *all) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "Zeta", "alpha"}));
}

// The secret is written under hostPasswords, keyed by the id as text ("1"), not into hosts[0].
// GetByID fills it back in, while the record in store memory keeps it as nullopt.
TEST_F(RepoTest, SecretLivesBesideTheHostRecordNotInIt) {
  Host h;
  h.name = "db";
  h.password_hash = "ENCRYPTED";
  ASSERT_TRUE(repo_->host.Create(h));
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(h.created_at, "2026-01-01T00:00:00Z");

  Json config = Config();
  EXPECT_FALSE(config["hosts"][0].contains("passwordHash"));
  EXPECT_EQ(config["hostPasswords"]["1"], "ENCRYPTED");
  auto back = repo_->host.GetByID(1);
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ((*back)->password_hash, "ENCRYPTED");
  EXPECT_EQ(store_->data().hosts[0].password_hash, std::nullopt);
}

// h is a copy taken right after creation, so it lacks every value set afterwards. Update must keep
// those values while still changing the name and updated_at.
TEST_F(RepoTest, UpdateKeepsFieldsThatHaveOperationsOfTheirOwn) {
  Host h = NewHost("web");
  ASSERT_TRUE(repo_->host.UpdateNotes(h.id, "remember the milk"));
  ASSERT_TRUE(repo_->host.UpdateSftpPrefs(h.id, {"/srv"}, true));
  ASSERT_TRUE(repo_->host.UpdateWatchedContainers(h.id, {"db"}));
  ASSERT_TRUE(repo_->host.UpdateScanDeclined(h.id, true));
  ASSERT_TRUE(repo_->host.UpdateKeyInstallDeclined(h.id, true));
  ASSERT_TRUE(repo_->host.UpdateLastConnected(h.id, "2026-02-02T00:00:00Z"));
  {
    // Cached facts and the fingerprint are set directly under the exclusive lock, standing in for
    // earlier scan results.
    std::unique_lock lock(store_->mutex());
    store_->data().hosts[0].cached_os = "Debian";
    store_->data().hosts[0].host_key_fingerprint = "SHA256:abc";
  }

  // What the connection editor sends: none of those fields.
  Host edited = h;
  edited.name = "web-renamed";
  // Tick makes updated_at advance by one second while created_at keeps the creation stamp.
  Tick();
  ASSERT_TRUE(repo_->host.Update(edited));
  Host got = **repo_->host.GetByID(h.id);
  EXPECT_EQ(got.name, "web-renamed");
  EXPECT_EQ(got.notes, "remember the milk");
  EXPECT_EQ(got.sftp_roots, std::vector<std::string>{"/srv"});
  EXPECT_TRUE(got.sftp_show_hidden);
  EXPECT_EQ(got.watched_containers, std::vector<std::string>{"db"});
  EXPECT_TRUE(got.scan_declined);
  EXPECT_TRUE(got.key_install_declined);
  EXPECT_EQ(got.last_connected_at, "2026-02-02T00:00:00Z");
  EXPECT_EQ(got.cached_os, "Debian");
  EXPECT_EQ(got.host_key_fingerprint, "SHA256:abc");
  EXPECT_EQ(got.updated_at, "2026-01-01T00:00:01Z");
  EXPECT_EQ(got.created_at, "2026-01-01T00:00:00Z");

  // An explicit empty list is a value; dropping scan facts clears them.
  edited.sftp_roots = std::vector<std::string>{};
  // The explicit empty sftp_roots replaces the stored list, and drop_scan_facts empties the cached
  // OS and fingerprint. Notes are untouched by either.
  ASSERT_TRUE(repo_->host.Update(edited, /*drop_scan_facts=*/true));
  got = **repo_->host.GetByID(h.id);
  EXPECT_EQ(got.sftp_roots, std::vector<std::string>{});
  EXPECT_EQ(got.cached_os, "");
  EXPECT_EQ(got.host_key_fingerprint, "");
  EXPECT_EQ(got.notes, "remember the milk");

  ASSERT_TRUE(repo_->host.UpdateSftpPrefs(h.id, {}, false));
  got = **repo_->host.GetByID(h.id);
  // An empty roots list sent through UpdateSftpPrefs may come back absent or empty; the check
  // accepts both.
  EXPECT_FALSE(got.sftp_roots.has_value() && !got.sftp_roots->empty());
  EXPECT_FALSE(got.sftp_show_hidden);
}

// A scan's facts are written as they are (an empty one clears: the host
// runs another system now); the rest of the record, edited meanwhile, stays.
TEST_F(RepoTest, ScanFactsAreWrittenExactlyAndNothingElse) {
  Host h = NewHost("web");
  {
    std::unique_lock lock(store_->mutex());
    // Sets scan facts and a fingerprint directly, as a previous scan would have left them.
    Host& stored = store_->data().hosts[0];
    stored.cached_os_family = "linux";
    stored.cached_tmux = "yes";
    stored.cached_kernel = "6.1";
    stored.host_key_fingerprint = "SHA256:abc";
  }
  Host renamed = **repo_->host.GetByID(h.id);
  renamed.name = "renamed while scanning";
  // The rename lands between the scan's read (h) and its write, so UpdateScanFacts must not carry
  // the stale name back.
  ASSERT_TRUE(repo_->host.Update(renamed));

  Host facts = h;  // as read before the scan, with the merge applied
  facts.name = "stale name";
  facts.cached_os_family = "windows";
  facts.cached_os = "Windows";
  facts.cached_tmux = "";
  facts.cached_kernel = "";
  // An empty fingerprint means "keep the stored one", unlike the cached facts, which are written
  // empty.
  facts.host_key_fingerprint = "";
  Tick();
  ASSERT_TRUE(repo_->host.UpdateScanFacts(h.id, facts));
  Host got = **repo_->host.GetByID(h.id);
  EXPECT_EQ(got.name, "renamed while scanning");
  EXPECT_EQ(got.cached_os_family, "windows");
  EXPECT_EQ(got.cached_os, "Windows");
  EXPECT_EQ(got.cached_tmux, "");
  EXPECT_EQ(got.cached_kernel, "");
  // The stored fingerprint survives because the incoming one was empty, and the name stays as
  // renamed because only facts are written.
  EXPECT_EQ(got.host_key_fingerprint, "SHA256:abc");
  EXPECT_EQ(repo_->host.UpdateScanFacts(99, facts).error().message(), "host 99 not found");
}

// Both an empty and an absent password_hash leave the stored secret. A non-empty one replaces it,
// and only ClearPassword removes it, after which GetByID reports nullopt.
TEST_F(RepoTest, EmptyIncomingSecretLeavesTheStoredOne) {
  Host h;
  h.password_hash = "OLD";
  ASSERT_TRUE(repo_->host.Create(h));
  h.password_hash = "";
  ASSERT_TRUE(repo_->host.Update(h));
  EXPECT_EQ((**repo_->host.GetByID(h.id)).password_hash, "OLD");
  h.password_hash = "NEW";
  ASSERT_TRUE(repo_->host.Update(h));
  EXPECT_EQ((**repo_->host.GetByID(h.id)).password_hash, "NEW");
  ASSERT_TRUE(repo_->host.ClearPassword(h.id));
  EXPECT_EQ((**repo_->host.GetByID(h.id)).password_hash, std::nullopt);
}

// No record exists with id 9, and no workspace 9 exists for host 3, so every case fails. Because
// nothing was created earlier, the missing config file afterwards shows that no failure wrote
// anything.
TEST_F(RepoTest, UnknownIdentifiersFailWithTheirOwnTexts) {
  struct Case {
    std::function<Status()> op;
    const char* want;
  };
  const Case cases[] = {
      {[&] { return repo_->host.Update(Host{.id = 9}); }, "host 9 not found"},
      {[&] { return repo_->host.UpdateNotes(9, "x"); }, "host 9 not found"},
      {[&] { return repo_->host.UpdateLastConnected(9, "x"); }, "host 9 not found"},
      {[&] { return repo_->host.ClearPassword(9); }, "host 9 not found"},
      {[&] { return repo_->host.UpdateSftpPrefs(9, {}, false); }, "host 9 not found"},
      {[&] { return repo_->host.UpdateWatchedContainers(9, {}); }, "host 9 not found"},
      {[&] { return repo_->host.UpdateScanDeclined(9, true); }, "host 9 not found"},
      {[&] { return repo_->host.UpdateKeyInstallDeclined(9, true); }, "host 9 not found"},
      {[&] { return repo_->group.Update(HostGroup{.id = 9}); }, "group 9 not found"},
      {[&] { return repo_->ssh_key.Update(SSHKey{.id = 9}); }, "ssh key 9 not found"},
      {[&] {
         Workspace w{.id = 9};
         return repo_->workspace.Update(w);
       },
       "workspace 9 not found"},
      {[&] { return repo_->workspace.SetDefault(3, 9); }, "workspace 9 not found for host 3"},
  };
  for (const Case& c : cases) {
    auto st = c.op();
    // The expected text is streamed into the failure message, so a failing case names itself.
    ASSERT_FALSE(st.has_value()) << c.want;
    EXPECT_EQ(st.error().message(), c.want);
  }
  // None of them wrote anything.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "korvane.json"));
}

// The store is fresh, so neither the config file nor the state file existed before. Each Delete
// succeeds, and none of them writes.
TEST_F(RepoTest, DeletingAnUnknownIdentifierWritesNothing) {
  ASSERT_TRUE(repo_->host.Delete(5));
  ASSERT_TRUE(repo_->group.Delete(5));
  ASSERT_TRUE(repo_->ssh_key.Delete(5));
  ASSERT_TRUE(repo_->workspace.Delete(5));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "korvane.json"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "korvane-state.json"));
}

TEST_F(RepoTest, DeletingAHostRemovesItsSecretAndLayoutFile) {
  Host h;
  h.password_hash = "S";
  ASSERT_TRUE(repo_->host.Create(h));
  // Creating the host's first workspace writes its layout file at LayoutPath.
  Workspace ws{.host_id = h.id, .name = "main", .pane_tree = PaneNode{.kind = "leaf"}};
  ASSERT_TRUE(repo_->workspace.Create(ws));
  ASSERT_TRUE(std::filesystem::exists(store_->LayoutPath(h.id)));

  // One Delete removes the record, its hostPasswords entry and the layout file.
  ASSERT_TRUE(repo_->host.Delete(h.id));
  EXPECT_FALSE(std::filesystem::exists(store_->LayoutPath(h.id)));
  Json config = Config();
  EXPECT_TRUE(config["hosts"].empty());
  EXPECT_TRUE(config["hostPasswords"].empty());
  EXPECT_TRUE((*repo_->workspace.ListByHost(h.id)).empty());
}

TEST_F(RepoTest, RemovingTheLastWorkspaceOfAHostDeletesItsFile) {
  // Host 4 has no host record; creating a workspace does not require one.
  Workspace ws{.host_id = 4, .name = "a", .pane_tree = PaneNode{.kind = "leaf"}};
  ASSERT_TRUE(repo_->workspace.Create(ws));
  ASSERT_TRUE(std::filesystem::exists(store_->LayoutPath(4)));
  ASSERT_TRUE(repo_->workspace.Delete(ws.id));
  EXPECT_FALSE(std::filesystem::exists(store_->LayoutPath(4)));
}

TEST_F(RepoTest, LastSessionSnapshotLifecycle) {
  // An empty tree with no snapshot: nothing at all is written.
  ASSERT_TRUE(repo_->workspace.SaveLastSession(2, PaneNode{}));
  EXPECT_FALSE(std::filesystem::exists(store_->LayoutPath(2)));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "korvane-state.json"));

  // A non-empty kind stores the snapshot as a workspace with is_last_session set and an empty
  // name. Its id comes from the workspaces sequence in the state file, so the sequence equals that
  // id.
  ASSERT_TRUE(repo_->workspace.SaveLastSession(2, PaneNode{.kind = "leaf"}));
  auto snap = *repo_->workspace.GetLastSession(2);
  ASSERT_TRUE(snap.has_value());
  EXPECT_TRUE(snap->is_last_session);
  EXPECT_EQ(snap->name, "");
  Json state = Json::parse(ReadText(tmp_ / "korvane-state.json"));
  EXPECT_EQ(state["sequences"]["workspaces"], snap->id);

  Tick();
  // A second save reuses the same record and id, replacing only the tree.
  ASSERT_TRUE(repo_->workspace.SaveLastSession(2, PaneNode{.kind = "split", .direction = "v"}));
  auto again = *repo_->workspace.GetLastSession(2);
  EXPECT_EQ(again->id, snap->id);
  EXPECT_EQ(again->pane_tree.kind, "split");
  // ListByHost includes the snapshot, and it is the host's only workspace.
  EXPECT_EQ((*repo_->workspace.ListByHost(2)).size(), 1u);

  // An empty kind removes the snapshot. Since it was the host's last workspace, the layout file
  // goes with it.
  ASSERT_TRUE(repo_->workspace.SaveLastSession(2, PaneNode{}));
  EXPECT_FALSE((*repo_->workspace.GetLastSession(2)).has_value());
  EXPECT_FALSE(std::filesystem::exists(store_->LayoutPath(2)));
}

TEST_F(RepoTest, DefaultWorkspaceIsUniquePerHost) {
  Workspace a{.host_id = 1, .name = "a", .is_default = true, .pane_tree = PaneNode{.kind = "leaf"}};
  Workspace b{.host_id = 1, .name = "b", .pane_tree = PaneNode{.kind = "leaf"}};
  Workspace other{.host_id = 2, .name = "c", .is_default = true, .pane_tree = PaneNode{.kind = "leaf"}};
  ASSERT_TRUE(repo_->workspace.Create(a));
  ASSERT_TRUE(repo_->workspace.Create(b));
  ASSERT_TRUE(repo_->workspace.Create(other));

  auto is_default = [&](int64_t id) { return (*repo_->workspace.GetByID(id))->is_default; };
  b.is_default = true;
  // Saving b as default clears a on the same host, while host 2's default is untouched.
  ASSERT_TRUE(repo_->workspace.Update(b));
  EXPECT_FALSE(is_default(a.id));
  EXPECT_TRUE(is_default(b.id));
  EXPECT_TRUE(is_default(other.id));

  ASSERT_TRUE(repo_->workspace.SetDefault(1, a.id));
  EXPECT_TRUE(is_default(a.id));
  EXPECT_FALSE(is_default(b.id));

  // Id 0 clears the default for host 1 only.
  ASSERT_TRUE(repo_->workspace.SetDefault(1, 0));
  EXPECT_FALSE(is_default(a.id));
  EXPECT_FALSE(is_default(b.id));
  EXPECT_TRUE(is_default(other.id));

  // A workspace of another host is not found for this one, and nothing changes.
  auto st = repo_->workspace.SetDefault(1, other.id);
  // other belongs to host 2, so host 1 cannot claim it, and the failed call leaves other's flag
  // set.
  EXPECT_FALSE(st.has_value());
  EXPECT_TRUE(is_default(other.id));
}

TEST_F(RepoTest, WorkspacesListNewestFirstAndSurviveAReopen) {
  for (const char* name : {"old", "mid", "new"}) {
    Workspace w{.host_id = 3, .name = name, .pane_tree = PaneNode{.kind = "leaf"}};
    ASSERT_TRUE(repo_->workspace.Create(w));
    // Each Tick spaces the updated_at stamps one second apart, which fixes the newest-first order
    // as new, mid, old.
    Tick();
  }
  auto names = [](const std::vector<Workspace>& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w.name);
    return out;
  };
  EXPECT_EQ(names(*repo_->workspace.ListByHost(3)), (std::vector<std::string>{"new", "mid", "old"}));

  // The store is reopened without a clock, and it reads the same files back from disk.
  auto reopened = Store::Open(tmp_ / "korvane.json");
  ASSERT_TRUE(reopened);
  Repositories again((*reopened).get());
  EXPECT_EQ(names(*again.workspace.ListByHost(3)), (std::vector<std::string>{"new", "mid", "old"}));
  Workspace next{.host_id = 3, .name = "x", .pane_tree = PaneNode{.kind = "leaf"}};
  ASSERT_TRUE(again.workspace.Create(next));
  // Three workspaces were created before the reopen, so the persisted sequence continues at 4
  // instead of restarting at 1.
  EXPECT_EQ(next.id, 4);
}

TEST_F(RepoTest, SettingsAndKeys) {
  // A key that was never set reads as the empty text. An empty value is still stored as a key, and
  // Delete removes it.
  EXPECT_EQ(*repo_->settings.Get("never.set"), "");
  ASSERT_TRUE(repo_->settings.Set("empty", ""));
  EXPECT_TRUE(Config()["settings"].contains("empty"));
  ASSERT_TRUE(repo_->settings.Delete("empty"));
  EXPECT_FALSE(Config()["settings"].contains("empty"));

  SSHKey k{.name = "id", .private_path = "/home/a/.ssh/id"};
  ASSERT_TRUE(repo_->ssh_key.Create(k));
  EXPECT_TRUE((*repo_->ssh_key.GetByPath("/home/a/.ssh/id")).has_value());
  // GetByPath matches exactly, so a path that differs only in the case of "ID" finds nothing.
  EXPECT_FALSE((*repo_->ssh_key.GetByPath("/home/a/.ssh/ID")).has_value());
}

TEST(RepoWithoutStore, ReadsFailWithStoreNil) {
  // Each repository holds a null store, so reads return this error instead of touching store data.
  Repositories repo(nullptr);
  EXPECT_EQ(repo.host.GetAll().error().message(), "store or store data is nil");
  EXPECT_EQ(repo.ssh_key.GetAll().error().message(), "store or store data is nil");
}

// 8 threads each create 15 hosts, 120 in all, and update and list between creates, so shared and
// exclusive locking interleave.
TEST_F(RepoTest, ConcurrentCreatesAndUpdatesGiveUniqueIdsAndAMatchingFile) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 15;
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Host h;
        h.name = "t" + std::to_string(t) + "-" + std::to_string(i);
        h.password_hash = "secret-" + h.name;
        ASSERT_TRUE(repo_->host.Create(h));
        ids[t].push_back(h.id);
        h.port = 1000 + i;
        // Sending the update with no password_hash keeps the stored secret, which the disk check
        // below depends on.
        h.password_hash.reset();
        ASSERT_TRUE(repo_->host.Update(h));
        ASSERT_TRUE(repo_->host.GetAll());
      }
    });
  }
  for (auto& th : threads) th.join();

  std::set<int64_t> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  // 120 distinct ids show that no two concurrent creates received the same id.
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));

  auto reopened = Store::Open(tmp_ / "korvane.json");
  ASSERT_TRUE(reopened);
  Repositories again((*reopened).get());
  auto from_disk = *again.host.GetAll();
  auto in_memory = *repo_->host.GetAll();
  // Comparing a freshly reopened store with memory shows that the final file write holds every
  // create and update.
  EXPECT_EQ(from_disk, in_memory);
  ASSERT_EQ(from_disk.size(), unique.size());
  for (const Host& h : from_disk) {
    EXPECT_EQ(h.password_hash, "secret-" + h.name);
    EXPECT_GE(h.port, 1000);
  }
  // The hosts sequence reaches 120, one step per create.
  EXPECT_EQ(Config()["sequences"]["hosts"], kThreads * kPerThread);
}

}  // namespace
}  // namespace korvane::core
