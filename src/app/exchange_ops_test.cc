// Host-list export and import between two installations, and the connection
// log through real connections to an OpenSSH server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "core/json_codec_inl.h"
#include "exchange/host_list.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "shell/windows.h"
#include "testing/event_log.h"
#include "testing/temp_dir.h"

namespace korvane::app {
namespace {

using korvane::testing::ReadText;
using korvane::testing::TempDir;
using korvane::testing::WriteText;
using ::testing::HasSubstr;
using ::testing::Not;

// A window shell whose file dialogs answer with `chosen` ("" = cancelled).
class DialogShell : public shell::WindowShell {
 public:
  // Every override except ChooseFile is a no-op or a fixed answer, so an App can drive its windows
  // without any display.
  bool OpenOrRaise(const shell::WindowSpec&, shell::Size, shell::Rgba) override { return true; }
  void BringToFront(std::string_view) override {}
  void Close(const std::vector<std::string>&) override {}
  std::vector<std::string> WindowNames() override { return {}; }
  void SetBackground(shell::Rgba) override {}
  std::optional<bool> SystemPrefersDark() override { return false; }
  std::optional<std::string> ClipboardText() override { return ""; }
  bool SetClipboardText(std::string_view) override { return false; }
  std::optional<std::string> ClipboardImagePng() override { return ""; }
  // Each dialog request is recorded in asked, so tests can later check its title, suggested name
  // and create_folders flag. The reply is chosen as it stands: a path, "" for a cancelled dialog,
  // or nullopt for a shell with no dialogs (see ExportEdgeCases).
  std::optional<std::string> ChooseFile(const shell::FileDialog& dialog) override {
    std::lock_guard lock(mu_);
    asked.push_back(dialog);
    return chosen;
  }
  void Quit() override {}

  // mu_ guards the appends in ChooseFile. The tests set chosen and read asked without it, only
  // between calls into the App.
  std::mutex mu_;
  std::vector<shell::FileDialog> asked;
  std::optional<std::string> chosen;
};

// One installation: an App on its own data directory with dialogs.
struct Installation {
  // App events go to this installation's own EventLog, so two installations in one test keep
  // separate event streams. A failed Create throws, which ends the test at construction. Windows
  // gets two callbacks: one answers nothing and the other ignores its arguments.
  explicit Installation(const std::filesystem::path& dir) : data(dir) {
    auto made = App::Create({.data_dir = dir, .events = &events});
    if (!made) throw std::runtime_error(made.error().message());
    app = std::move(*made);
    windows = std::make_unique<shell::Windows>(
        &shell, [](const std::string&) { return std::optional<std::string>(); },
        [](const std::string&, const std::string&) {});
    app->SetWindows(windows.get());
  }
  // Windows are detached before Shutdown, so shutting down cannot reach a Windows object that is
  // about to be destroyed.
  ~Installation() {
    app->SetWindows(nullptr);
    app->Shutdown();
  }
  // Returns the raw bytes of the store file. Tests compare them before and after a refused import,
  // and search them for leaked secrets.
  std::string Store() { return ReadText(data / "korvane.json"); }

  // Declaration order matters. app is declared last, so it is destroyed first, before the windows,
  // shell and event log it holds pointers to.
  std::filesystem::path data;
  korvane::testing::EventLog events;
  DialogShell shell;
  std::unique_ptr<shell::Windows> windows;
  std::unique_ptr<App> app;
};

class ExchangeOpsTest : public ::testing::Test {
 protected:
  TempDir home_;
  // scoped_ is built from home_, so it must be declared after it. other_home_ is a second,
  // unrelated tree, so a second installation shares nothing with the first.
  korvane::testing::ScopedHome scoped_{home_.path()};
  TempDir other_home_;
};

// A failed create is recorded as a non-fatal expectation, and an empty Host is returned so the
// test keeps going. On success the returned host is the one CreateHost passed to the store, with
// its password in sealed form.
core::Host Saved(App& app, core::Host h) {
  auto made = app.CreateHost(std::move(h));
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().Text());
  return made.value_or(core::Host{});
}

TEST_F(ExchangeOpsTest, AnExportedListArrivesInAFreshInstallationWithoutSecrets) {
  Installation a(home_ / "a");
  auto prod = *a.app->CreateGroup("Prod");
  Saved(*a.app, {.group_id = prod.id, .name = "web", .host_name = "web.lab", .port = 2201, .username = "deploy",
                 .auth_method = "password", .password_hash = "hunter2-SECRET", .color = "#00ff00",
                 .notes = "private NOTE text"});
  Saved(*a.app, {.name = "db", .host_name = "db.lab", .username = "dba", .auth_method = "key",
                 .key_path = "/home/me/.ssh/id_SECRETKEY", .theme = "Nord"});
  // GetHosts returns the hosts ordered by name. sealed is the stored, encrypted form of "hunter2",
  // and the loop below also checks that it never reaches the export.
  const std::string sealed = *(*a.app->GetHosts())[1].password_hash;  // "web" sorts after "db"
  ASSERT_FALSE(sealed.empty());

  a.shell.chosen = (home_ / "shared-list").string();  // no ending: ".json" is added
  auto path = a.app->ExportHosts("  Export host list (no keys, no passwords)  ");
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(*path, (home_ / "shared-list.json").string());
  ASSERT_EQ(a.shell.asked.size(), 1u);
  EXPECT_EQ(a.shell.asked[0].title, "Export host list (no keys, no passwords)");
  EXPECT_THAT(a.shell.asked[0].suggested_name, ::testing::MatchesRegex("korvane-hosts-[0-9]{4}-[0-9]{2}-[0-9]{2}\\.json"));
  EXPECT_TRUE(a.shell.asked[0].create_folders);
  // The host list is written 0644. The connection report below is written 0600.
  EXPECT_EQ(korvane::testing::FileMode(*path), 0644u);
  const std::string bytes = ReadText(*path);
  // The list holds the secret values and also the JSON key names keyPath, passwordHash and notes,
  // so neither the values nor empty fields for them may appear in the export.
  for (const std::string& secret : {std::string("hunter2"), std::string("SECRETKEY"), std::string("NOTE"), sealed,
                                    std::string("keyPath"), std::string("passwordHash"), std::string("notes")}) {
    EXPECT_THAT(bytes, Not(HasSubstr(secret))) << secret;
  }
  EXPECT_THAT(bytes, HasSubstr("\"web.lab\""));

  // Browser mode: the same document once from a one-time address.
  auto address = a.app->PrepareHostExportDownload();
  ASSERT_TRUE(address.has_value());
  EXPECT_THAT(*address, ::testing::MatchesRegex("/download/[0-9a-f]{32}/korvane-hosts-.*\\.json"));
  // Same token but a different file name: the download is refused, so the name is part of what
  // must match.
  auto wrong_name = AppDownload(*a.app, address->substr(0, address->rfind('/')) + "/other.json");
  EXPECT_FALSE(wrong_name.has_value());
  auto download = AppDownload(*a.app, *address);
  ASSERT_TRUE(download.has_value());
  EXPECT_EQ(core::Json::parse(download->body)["hosts"], core::Json::parse(bytes)["hosts"]);
  // The first successful fetch uses up the address, so the same address fails a second time.
  EXPECT_FALSE(AppDownload(*a.app, *address).has_value());  // one fetch only
  EXPECT_FALSE(AppDownload(*a.app, "/download/0123/korvane-hosts.json").has_value());

  // b lives under other_home_, so the import reaches it only through the exported file.
  Installation b(other_home_ / "b");
  b.shell.chosen = *path;
  auto preview = b.app->PreviewHostImport("Import host list");
  ASSERT_TRUE(preview.has_value()) << preview.error().Text();
  // The outer result is success. The inner optional is empty only when the dialog was cancelled
  // (see ExportEdgeCases).
  ASSERT_TRUE(preview->has_value());
  EXPECT_EQ((*preview)->path, *path);
  EXPECT_EQ((*preview)->plan.new_hosts.size(), 2u);
  EXPECT_TRUE((*preview)->plan.existing.empty());
  EXPECT_EQ((*preview)->plan.new_groups, std::vector<std::string>{"Prod"});
  EXPECT_TRUE(b.app->GetHosts()->empty());  // a preview writes nothing

  b.events.Take();
  // false means hosts that are already stored are left alone.
  // UpdateExistingFollowsTheFileAndKeepsTheSecret shows the true case.
  auto result = b.app->ApplyHostImport(*path, false);
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(exchange::Encode(*result).dump(), R"({"added":2,"updated":0,"skipped":0,"groups":1})");
  EXPECT_THAT(b.events.Names(), ::testing::Contains("hosts:changed"));
  auto groups = *b.app->GetGroups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "Prod");
  auto hosts = *b.app->GetHosts();
  ASSERT_EQ(hosts.size(), 2u);
  // Same name order as in a: "db" comes before "web".
  const core::Host& db = hosts[0];
  const core::Host& web = hosts[1];
  EXPECT_EQ(web.host_name, "web.lab");
  EXPECT_EQ(web.port, 2201);
  EXPECT_EQ(web.group_id, groups[0].id);
  EXPECT_EQ(web.color, "#00ff00");
  // Accepts either no password field at all or an empty one.
  EXPECT_FALSE(web.password_hash.has_value() && !web.password_hash->empty());
  EXPECT_TRUE(web.notes.empty());
  EXPECT_EQ(db.auth_method, "password");  // the key did not travel
  EXPECT_TRUE(db.key_path.empty());
  // db was created without a port, and it still arrives with 22.
  EXPECT_EQ(db.port, 22);
  EXPECT_EQ(db.theme, "Nord");
  EXPECT_THAT(b.Store(), Not(HasSubstr("SECRET")));

  // Importing again: both are already here.
  auto again = b.app->ApplyHostImport(*path, false);
  ASSERT_TRUE(again.has_value());
  // Both hosts match stored ones and are skipped. "Prod" already exists, so no group is created.
  EXPECT_EQ(again->skipped, 2);
  EXPECT_EQ(again->added, 0);
  EXPECT_EQ(again->groups, 0);
}

// Matching against stored hosts ignores letter case. "box.lab"/"admin" and port 0 (read as 22)
// match the stored "Box.Lab"/"Admin" on 22, and "NEW.lab"/"U" matches "new.lab"/"u". With updates
// off this gives 1 added and 2 skipped. With updates on, all 3 entries update: mine once and the
// added host twice.
TEST_F(ExchangeOpsTest, UpdateExistingFollowsTheFileAndKeepsTheSecret) {
  Installation b(home_ / "b");
  auto mine = Saved(*b.app, {.name = "mine", .host_name = "Box.Lab", .port = 22, .username = "Admin",
                             .auth_method = "key", .password_hash = "my-passphrase", .key_path = "/k/id_mine",
                             .theme = "Light", .color = "red", .auto_connect = true, .notes = "my notes"});
  exchange::Bundle file{.format = "korvane-hosts", .version = 1};
  file.hosts = {{.name = "shared name", .host_name = "box.lab", .port = 0, .username = "admin",
                 .auth_method = "password", .color = "blue", .theme = "Dark"},
                {.name = "twice", .host_name = "new.lab", .username = "u"},
                {.name = "twice again", .host_name = "NEW.lab", .username = "U", .color = "green"}};
  const std::string path = (home_ / "list.json").string();
  WriteText(path, exchange::WriteBundle(file));

  auto off = b.app->ApplyHostImport(path, false);
  ASSERT_TRUE(off.has_value()) << off.error().Text();
  EXPECT_EQ(off->added, 1);
  EXPECT_EQ(off->skipped, 2);  // the saved one and the second "twice"
  EXPECT_EQ((*b.app->GetHost(mine.id))->color, "red");

  auto on = b.app->ApplyHostImport(path, true);
  ASSERT_TRUE(on.has_value()) << on.error().Text();
  EXPECT_EQ(on->updated, 3);
  // The file supplies the name, color and theme. The authentication method, key path, notes,
  // auto_connect, creation time and sealed password stay as they were stored.
  auto after = **b.app->GetHost(mine.id);
  EXPECT_EQ(after.name, "shared name");
  EXPECT_EQ(after.color, "blue");
  EXPECT_EQ(after.theme, "Dark");
  EXPECT_EQ(after.auth_method, "key");
  EXPECT_EQ(after.key_path, "/k/id_mine");
  EXPECT_EQ(after.notes, "my notes");
  EXPECT_TRUE(after.auto_connect);
  EXPECT_EQ(after.created_at, mine.created_at);
  ASSERT_TRUE(after.password_hash.has_value());
  // The stored secret is decrypted to show it survived the update.
  EXPECT_EQ(b.app->DecryptPassword(*after.password_hash).value_or("?"), "my-passphrase");
  EXPECT_EQ(b.app->GetHosts()->size(), 2u);
}

// Counts the replacements of one file in a directory (each atomic write
// renames a new file over it).
class WriteCounter {
 public:
  // IN_NONBLOCK makes read return at once when the queue is empty, which ends the loop in Count.
  // IN_MOVED_TO catches a rename over the file and IN_CLOSE_WRITE catches a write in place. A
  // temporary file written and then renamed counts once, because only events carrying name_ count.
  WriteCounter(const std::filesystem::path& dir, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_NONBLOCK);
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~WriteCounter() { close(fd_); }
  // Reads every queued event and returns the running total. The count accumulates across calls and
  // is never reset.
  int Count() {
    // alignas lets the buffer be cast to inotify_event headers.
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // An event with len 0 concerns the watched directory itself and carries no file name.
        if (ev->len > 0 && name_ == ev->name) count_++;
        // Each record is a fixed header followed by len bytes of padded name, so the pointer
        // advances by both.
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return count_;
  }

 private:
  int fd_ = -1;
  std::string name_;
  int count_ = 0;
};

TEST_F(ExchangeOpsTest, TenThousandHostsArriveInOneWriteOfTheStore) {
  Installation b(home_ / "b");
  exchange::Bundle file{.format = "korvane-hosts", .version = 1};
  // "Web" is listed before its parent "Fleet", so the import must resolve parents regardless of
  // list order. "Db" is used by hosts but never listed, which makes 3 groups in all.
  file.groups = {{.name = "Web", .parent = "Fleet"}, {.name = "Fleet"}};
  for (int i = 0; i < 10000; ++i) {
    // Odd i goes into "Web" and even i into "Db", so 5000 hosts land in each.
    file.hosts.push_back({.name = "host " + std::to_string(i), .host_name = "10k-" + std::to_string(i) + ".lab",
                          .port = 22, .username = "ops", .group = i % 2 ? "Web" : "Db"});
  }
  const std::string content = exchange::WriteBundle(file);
  // The watcher starts after the App is created, so writes made at startup are not counted.
  WriteCounter writes(b.data, "korvane.json");
  const auto start = std::chrono::steady_clock::now();
  // The contents are passed directly, so no dialog is involved.
  auto result = b.app->ApplyHostImportData(content, false);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  // The elapsed time is only printed, never asserted.
  std::printf("[ figure ] 10000 hosts (%zu bytes) imported in %.2f s\n", content.size(),
              std::chrono::duration<double>(took).count());
  EXPECT_EQ(result->added, 10000);
  EXPECT_EQ(result->groups, 3);  // Db, Fleet, Web
  // All 10000 hosts and 3 groups reach the disk in one replacement of the store file.
  EXPECT_EQ(writes.Count(), 1);
  EXPECT_EQ(b.app->GetHosts()->size(), 10000u);
  auto groups = *b.app->GetGroups();
  std::map<std::string, core::HostGroup> by_name;
  for (auto& g : groups) by_name[g.name] = g;
  EXPECT_EQ(by_name["Web"].parent_id, by_name["Fleet"].id);
  EXPECT_FALSE(by_name["Fleet"].parent_id.has_value());
  const auto all = *b.app->GetHosts();
  for (const core::Host& h : all) {
    ASSERT_TRUE(h.group_id.has_value()) << h.name;
    EXPECT_TRUE(*h.group_id == by_name["Web"].id || *h.group_id == by_name["Db"].id);
  }
  // And what reached the disk reads back the same after a restart.
  b.app->Shutdown();
  auto reopened = App::Create({.data_dir = b.data});
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ((*reopened)->GetHosts()->size(), 10000u);
  (*reopened)->Shutdown();
}

TEST_F(ExchangeOpsTest, MalformedFilesAreRefusedAndNothingIsWritten) {
  Installation b(home_ / "b");
  Saved(*b.app, {.name = "keep", .host_name = "keep.lab"});
  const std::string before = b.Store();
  // 200000 unclosed '[' after a valid header. This case expects the ordinary parse error, not a
  // crash.
  std::string deep = "{\"format\":\"korvane-hosts\",\"version\":1,\"hosts\":[" + std::string(200000, '[');
  // 50 << 20 bytes is 50 MiB, beyond the 32 MB limit named in the expected message.
  std::string garbage(50u << 20, '\x07');
  struct Case {
    std::string name, content, code, message;
  } cases[] = {
      {"wrong format", R"({"format":"other","version":1,"hosts":[{"hostName":"x"}]})", "DB_004",
       "not a host list from this application (format \"other\")"},
      {"version 2", R"({"format":"korvane-hosts","version":2,"hosts":[{"hostName":"x"}]})", "DB_004",
       "this list was written by a newer version (format 2, this app reads 1)"},
      {"no hosts", R"({"format":"korvane-hosts","version":1,"hosts":[]})", "DB_004", "the list holds no hosts"},
      {"not JSON", "{{{{", "DB_004", "not a readable host list: "},
      {"deeply nested", deep, "DB_004", "not a readable host list: "},
      {"50 MB of garbage", garbage, "DB_004", "not a readable host list: the file is larger than 32 MB"},
  };
  const std::string path = (home_ / "bad.json").string();
  for (const Case& c : cases) {
    WriteText(path, c.content);
    b.shell.chosen = path;
    // The four ways in are: apply from a path, preview through the dialog, apply from data, and
    // preview from data. Each must give the same code and the same message start.
    for (int form = 0; form < 4; ++form) {
      core::AppError error;
      if (form == 0) {
        auto r = b.app->ApplyHostImport(path, true);
        ASSERT_FALSE(r.has_value()) << c.name;
        error = r.error();
      } else if (form == 1) {
        // The path comes from b.shell.chosen, which was set just above.
        auto r = b.app->PreviewHostImport("");
        ASSERT_FALSE(r.has_value()) << c.name;
        error = r.error();
      } else if (form == 2) {
        auto r = b.app->ApplyHostImportData(c.content, true);
        ASSERT_FALSE(r.has_value()) << c.name;
        error = r.error();
      } else {
        auto r = b.app->PreviewHostImportData("bad.json", c.content);
        ASSERT_FALSE(r.has_value()) << c.name;
        error = r.error();
      }
      EXPECT_EQ(error.code, c.code) << c.name << " form " << form;
      // StartsWith is used because parse failures append the parser's own detail after the colon.
      EXPECT_THAT(error.message, ::testing::StartsWith(c.message)) << c.name << " form " << form;
    }
  }
  // The store must be byte for byte the same after all 24 refusals.
  EXPECT_EQ(b.Store(), before);
  auto missing = b.app->ApplyHostImport((home_ / "nowhere.json").string(), false);
  ASSERT_FALSE(missing.has_value());
  // A file that cannot be read is a system error (SYS_000), not a refused list (DB_004).
  EXPECT_EQ(missing.error().code, "SYS_000");
  EXPECT_THAT(missing.error().message, HasSubstr("cannot read " + (home_ / "nowhere.json").string()));
  EXPECT_EQ(b.Store(), before);
}

TEST_F(ExchangeOpsTest, ExportEdgeCases) {
  Installation a(home_ / "a");
  auto none = a.app->ExportHosts("");
  ASSERT_FALSE(none.has_value());
  // With no hosts, the export fails before any dialog opens.
  EXPECT_EQ(none.error().Text(), "DB_002: there are no hosts to export");
  Saved(*a.app, {.name = "x", .host_name = "x.lab"});
  a.shell.chosen = "";  // cancelled
  // A cancelled export is a success with an empty path, not an error.
  EXPECT_EQ(a.app->ExportHosts("").value_or("?"), "");
  // An empty title falls back to a default title.
  EXPECT_EQ(a.shell.asked.back().title, "Export host list");
  a.shell.chosen = (home_ / "LIST.JSON").string();
  // ".JSON" in capitals counts as the ending, so no ".json" is added.
  EXPECT_EQ(a.app->ExportHosts("").value_or("?"), (home_ / "LIST.JSON").string());
  a.shell.chosen = "";
  auto cancelled = a.app->PreviewHostImport("");
  ASSERT_TRUE(cancelled.has_value());
  // A cancelled import preview succeeds and carries nothing.
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_EQ(a.shell.asked.back().title, "Import host list");
  a.shell.chosen = std::nullopt;  // a shell without dialogs (browser mode)
  // With no dialog answer at all, the export fails.
  EXPECT_FALSE(a.app->ExportHosts("").has_value());
}

TEST_F(ExchangeOpsTest, TheStartOfTheNextRunMarksEntriesAKilledRunLeftOpen) {
  const auto dir = home_ / "data";
  std::filesystem::create_directories(dir);
  // Entry 1 has a start but no end, as a killed run would leave it. Entry 2 is closed after 60
  // seconds.
  WriteText(dir / "korvane-connections.json",
            R"([{"sessionId":"1","host":"a","address":"u@a:22","started":"2026-01-01T00:00:00Z"},
                {"sessionId":"2","host":"a","address":"u@a:22","started":"2026-01-01T00:00:00Z",
                 "ended":"2026-01-01T00:01:00Z","seconds":60}])");
  // Creating the App on this directory is enough to rewrite the log.
  Installation a(dir);
  auto stored = core::Json::parse(ReadText(dir / "korvane-connections.json"));
  // The mark is written back to the file, not just held in memory.
  EXPECT_EQ(stored[0]["incomplete"], true);
  EXPECT_FALSE(stored[1].contains("incomplete"));
  auto state = a.app->GetConnectionLogState();
  ASSERT_TRUE(state.has_value());
  // The file has entries while logging is off, so the enabled setting is separate from the file's
  // existence.
  EXPECT_FALSE(state->enabled);
  EXPECT_EQ(state->entries, 2);
  auto report = *a.app->GetConnectionReport();
  // The open entry counts as incomplete. Only the closed entry adds to total_seconds, which gives
  // 60.
  EXPECT_EQ(report.hosts[0].incomplete, 1);
  EXPECT_EQ(report.hosts[0].total_seconds, 60);
}

// ---- the connection log over real connections ----

class ConnectionLogOpsTest : public ::testing::Test {
 protected:
  // One test account and one sshd serve the whole suite. They are freed in reverse order of
  // creation.
  static void SetUpTestSuite() {
    account_ = new korvane::testing::TestAccount();
    sshd_ = new korvane::testing::SshdFixture();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete account_;
  }
  SSHConnectionParams Params(int64_t host_id) {
    return {.host_id = host_id, .host = "127.0.0.1", .port = sshd_->port(), .username = account_->name(),
            .auth_method = "password", .password = account_->password()};
  }
  // Returns the session id, or "" after recording the failure, so callers can still pass the
  // result to SSHDisconnect.
  std::string Connect(App& app, int64_t host_id) {
    auto info = app.SSHConnect(Params(host_id));
    EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().Text());
    if (!info) return "";
    EXPECT_EQ(info->status, "connected");
    return info->id;
  }

  static korvane::testing::TestAccount* account_;
  static korvane::testing::SshdFixture* sshd_;
  TempDir home_;
  korvane::testing::ScopedHome scoped_{home_.path()};
};
korvane::testing::TestAccount* ConnectionLogOpsTest::account_ = nullptr;
korvane::testing::SshdFixture* ConnectionLogOpsTest::sshd_ = nullptr;

TEST_F(ConnectionLogOpsTest, OffByDefaultThenOneEntryPerConnection) {
  Installation a(home_ / "data");
  // The server key is accepted up front, so connecting does not stop at an unknown host key.
  ASSERT_TRUE(a.app->AcceptHostKey("127.0.0.1", sshd_->port(), sshd_->host_key_fingerprints()[0]));
  auto host = Saved(*a.app, {.name = "lab, \"east\"\nrack", .host_name = "127.0.0.1", .port = sshd_->port(),
                             .username = account_->name()});
  const auto file = home_ / "data" / "korvane-connections.json";

  // Logging is off by default, so a full connect and disconnect creates no log file.
  a.app->SSHDisconnect(Connect(*a.app, host.id));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(a.app->GetConnectionLogState()->entries, 0);
  EXPECT_FALSE(a.app->GetConnectionLogState()->enabled);

  ASSERT_TRUE(a.app->SetConnectionLogEnabled(true));
  EXPECT_TRUE(a.app->GetConnectionLogState()->enabled);
  std::string id = Connect(*a.app, host.id);
  auto open = *a.app->GetConnectionReport();
  // The entry is written when the connection opens, with ended still empty.
  ASSERT_EQ(open.entries.size(), 1u);
  EXPECT_EQ(open.entries[0].session_id, id);
  EXPECT_EQ(open.entries[0].host, host.name);
  EXPECT_EQ(open.entries[0].address, fmt::format("{}@127.0.0.1:{}", account_->name(), sshd_->port()));
  EXPECT_EQ(open.entries[0].user, account_->name());
  EXPECT_FALSE(open.entries[0].local_user.empty());
  EXPECT_TRUE(open.entries[0].ended.empty());
  EXPECT_EQ(korvane::testing::FileMode(file), 0600u);

  std::string unsaved = a.app->SSHConnect(Params(0))->id;  // a connection not saved as a host
  a.app->SSHDisconnect(id);
  a.app->SSHDisconnect(id);  // a second close changes nothing
  ASSERT_TRUE(a.app->SetConnectionLogEnabled(false));  // entries already open still get their end
  a.app->SSHDisconnect(unsaved);
  auto report = *a.app->GetConnectionReport();
  ASSERT_EQ(report.entries.size(), 2u);
  // entries[0] is the connection made with host id 0, recorded under its address.
  EXPECT_EQ(report.entries[0].host, "127.0.0.1");
  EXPECT_EQ(report.entries[0].host_id, 0);
  for (const auto& e : report.entries) EXPECT_FALSE(e.ended.empty()) << e.session_id;
  ASSERT_EQ(report.hosts.size(), 1u);
  // The two sessions are summed into a single row of the per-host report.
  EXPECT_EQ(report.hosts[0].sessions, 2);

  // Off again: a new connection adds nothing.
  a.app->SSHDisconnect(Connect(*a.app, host.id));
  EXPECT_EQ(a.app->GetConnectionLogState()->entries, 2);

  a.shell.chosen = (home_ / "report.csv").string();
  auto csv_path = a.app->ExportConnectionReport();
  ASSERT_TRUE(csv_path.has_value()) << csv_path.error().Text();
  EXPECT_EQ(a.shell.asked.back().title, "Export connection report");
  EXPECT_EQ(korvane::testing::FileMode(*csv_path), 0600u);
  const std::string csv = ReadText(*csv_path);
  // The field is quoted and its inner quotes are doubled. The newline stays inside the quotes.
  EXPECT_THAT(csv, HasSubstr("\"lab, \"\"east\"\"\nrack\","));
  auto download = a.app->PrepareConnectionReportDownload();
  ASSERT_TRUE(download.has_value());
  // The download serves exactly the bytes written to the CSV file.
  EXPECT_EQ(AppDownload(*a.app, *download)->body, csv);

  // Clearing the log removes the file itself.
  ASSERT_TRUE(a.app->ClearConnectionLog());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(a.app->GetConnectionLogState()->entries, 0);

  // Quitting with a session still connected ends its entry.
  ASSERT_TRUE(a.app->SetConnectionLogEnabled(true));
  Connect(*a.app, host.id);
  // Shutdown closes the open entry with an end time, so the next start has nothing to mark
  // incomplete.
  a.app->Shutdown();
  auto stored = core::Json::parse(ReadText(file));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].contains("ended"));
  EXPECT_FALSE(stored[0].contains("incomplete"));
}

}  // namespace
}  // namespace korvane::app
