/*
 * Tests App end to end on a temporary HOME. The fixture points HOME at a fresh directory, creates
 * an App whose events go into an EventLog, and can restart the App so that state written by one
 * instance is read back by the next. Tests call App's public operations on hosts, groups,
 * settings, sealed secrets, the master password, key passphrases and key scanning. They check the
 * results against the files in the data dir, emitted event names and payloads, captured log text
 * and exact error codes. Restart calls Shutdown before dropping the App, and the persistence
 * checks depend on that order.
 */
#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "core/json_codec_inl.h"
#include "core/log.h"
#include "credentials/encoding.h"
#include "ssh/fingerprint.h"
#include "testing/ssh_keygen.h"
#include "testing/event_log.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korvane::app {
namespace {

using korvane::testing::LogCapture;
using core::Host;
using core::Json;
using korvane::testing::FileMode;
using korvane::testing::ReadText;
using korvane::testing::ScopedHome;
using korvane::testing::TempDir;
using korvane::testing::WriteText;
using ::testing::HasSubstr;

using korvane::testing::Event;
using korvane::testing::EventLog;

// An App on a fresh HOME.
class AppTest : public ::testing::Test {
 protected:
  // Every test begins with a live app_. Tests that need prepared files reset app_, write the
  // files, then call Start again.
  void SetUp() override { Start(); }

  // Create returns the App inside an expected. On failure the ASSERT records a fatal failure and
  // returns from Start only, leaving app_ unset.
  void Start() {
    auto app = App::Create({.events = &events_});
    ASSERT_TRUE(app.has_value()) << (app ? "" : app.error().message());
    app_ = std::move(*app);
  }
  // Shutdown runs before the App is dropped so the config is written. The new App then reads the
  // same data dir, which is how tests observe persistence.
  void Restart() {
    app_->Shutdown();
    app_.reset();
    Start();
  }
  // The data dir the App is expected to use under the scoped HOME. Tests compare data_dir()
  // against it and read its files directly.
  std::filesystem::path DataDir() const { return home_.path() / ".config/korvane"; }

  // Builds a minimal password host and stores it through CreateHost. The password goes in as plain
  // text in password_hash, and the returned host carries the sealed form. On failure it records a
  // non-fatal failure and returns an empty Host so the test keeps running.
  Host MakeHost(std::string name, std::optional<std::string> password = std::nullopt) {
    Host h;
    h.name = std::move(name);
    h.host_name = "srv.example";
    h.port = 22;
    h.username = "root";
    h.auth_method = "password";
    h.password_hash = std::move(password);
    auto created = app_->CreateHost(h);
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().Text());
    return created.value_or(Host{});
  }

  // Declared before scoped_home_ so the directory exists before HOME is pointed at it. Members are
  // destroyed in reverse order, so HOME is restored before the directory goes.
  TempDir home_;
  ScopedHome scoped_home_{home_.path()};
  // Declared before app_ so it is destroyed after it, since the App was given a pointer to it.
  EventLog events_;
  std::unique_ptr<App> app_;
};

// A first start creates the data dir with mode 0700 and a hex key file with mode 0600, but writes
// no config until something changes. After a change and a restart, the same key still decrypts the
// stored password.
TEST_F(AppTest, FreshHomeGetsAPrivateDataDirAndKeyButNoConfigUntilAChange) {
  EXPECT_EQ(app_->data_dir(), DataDir());
  EXPECT_EQ(FileMode(DataDir()), 0700u);
  std::string key = ReadText(DataDir() / "encryption.key");
  // 64 hex characters encode 32 bytes, the size the key loader requires; a 62-character file is
  // refused as 31 bytes below.
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(FileMode(DataDir() / "encryption.key"), 0600u);
  // The config is written only by a change or by shutdown, not by startup.
  EXPECT_FALSE(std::filesystem::exists(DataDir() / "korvane.json"));
  EXPECT_EQ(app_->GetStartupProblem(), StartupProblem{});
  EXPECT_EQ(app_->GetVersion(), "1.92.83");

  Host h = MakeHost("db", "hunter2");
  ASSERT_TRUE(app_->SetSetting("theme", "dark"));
  ASSERT_TRUE(app_->CreateGroup("Servers"));
  EXPECT_EQ(FileMode(DataDir() / "korvane.json"), 0600u);

  // The new App must reuse the same key file; a regenerated key would make the stored password
  // undecryptable.
  Restart();
  EXPECT_EQ(ReadText(DataDir() / "encryption.key"), key);
  auto hosts = app_->GetHosts();
  ASSERT_TRUE(hosts && hosts->size() == 1);
  EXPECT_EQ((*hosts)[0].name, "db");
  EXPECT_EQ(*app_->DecryptPassword(*(*hosts)[0].password_hash), "hunter2");
  EXPECT_EQ(*app_->GetSetting("theme"), "dark");
  EXPECT_EQ(app_->GetGroups()->size(), 1u);
}

// An unreadable config does not stop startup. The file is moved aside under a name beginning with
// korvane.json.broken-, its content is kept as written, the problem kind is store-recovered, and
// the store starts empty.
TEST_F(AppTest, BrokenConfigIsReportedAsAStartupProblem) {
  // The App is dropped first so nothing it saves can replace the broken file written next.
  app_.reset();
  WriteText(DataDir() / "korvane.json", "{");
  Start();
  StartupProblem problem = app_->GetStartupProblem();
  EXPECT_EQ(problem.kind, "store-recovered");
  EXPECT_THAT(problem.path, HasSubstr((DataDir() / "korvane.json.broken-").string()));
  EXPECT_EQ(ReadText(problem.path), "{");
  EXPECT_TRUE(app_->GetHosts()->empty());
}

// Both errors abort Create, and the message carries each nesting step. A 62-character key decodes
// to 31 bytes. A directory where the config file belongs makes reading the store fail rather than
// being recovered.
TEST_F(AppTest, FatalStartupErrorsStopTheStart) {
  app_.reset();
  WriteText(DataDir() / "encryption.key", std::string(62, 'a'));
  auto bad_key = App::Create({});
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_EQ(bad_key.error().message(),
            "create encryptor: load or generate key: key " + (DataDir() / "encryption.key").string() +
                " is 31 bytes, want 32");

  std::filesystem::remove(DataDir() / "encryption.key");
  std::filesystem::remove(DataDir() / "korvane.json");  // written by the first App's shut-down
  // Unlike a file with bad content, a directory in the config's place is an error Create returns.
  std::filesystem::create_directories(DataDir() / "korvane.json");
  auto bad_store = App::Create({});
  ASSERT_FALSE(bad_store.has_value());
  EXPECT_THAT(bad_store.error().message(), HasSubstr("open store: read store: "));
}

// Only the exact text "1" turns the setting on; "true", "yes", "01" and empty do not. The variable
// is read at creation, so each value needs a Restart. The final unset keeps later tests in the
// same process unaffected.
TEST_F(AppTest, AcceptUnknownHostsOnlyForExactlyOne) {
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"true", false}, {"yes", false}, {"01", false}, {"", false}};
  for (auto [value, want] : cases) {
    ::setenv("VEYRA_ACCEPT_UNKNOWN_HOSTS", value, 1);
    Restart();
    EXPECT_EQ(app_->accept_unknown_hosts(), want) << value;
  }
  ::unsetenv("VEYRA_ACCEPT_UNKNOWN_HOSTS");
  Restart();
  EXPECT_FALSE(app_->accept_unknown_hosts());
}

// The first host gets the old form, "SHA256:" followed by the base64 key blob; the second gets the
// proper fingerprint. After startup both must equal the blob's fingerprint.
TEST_F(AppTest, StartupNormalisesStoredFingerprints) {
  // A whole public key stored behind "SHA256:" by an older build.
  ASSERT_TRUE(korvane::testing::GenerateKey(home_.path() / "hostkey", "-t ed25519", ""));
  std::string pub = ReadText(home_.path() / "hostkey.pub");
  // A .pub line is "type base64 comment"; these two steps keep the middle field. If there is no
  // comment, find returns npos and the whole rest is kept.
  std::string blob_b64 = pub.substr(pub.find(' ') + 1);
  blob_b64 = blob_b64.substr(0, blob_b64.find(' '));
  std::string blob = *credentials::Base64Decode(blob_b64);
  std::string want = ssh::FingerprintOfBlob(blob);

  Host a = MakeHost("a");
  Host b = MakeHost("b");
  // The App is dropped so the hand-edited file is the one the next start reads.
  app_.reset();
  Json config = Json::parse(ReadText(DataDir() / "korvane.json"));
  config["hosts"][0]["hostKeyFingerprint"] = "SHA256:" + blob_b64;
  config["hosts"][1]["hostKeyFingerprint"] = want;
  WriteText(DataDir() / "korvane.json", config.dump(2));

  Start();
  EXPECT_EQ((*app_->GetHost(a.id))->host_key_fingerprint, want);
  EXPECT_EQ((*app_->GetHost(b.id))->host_key_fingerprint, want);
  // Saved at once, not only at shut-down.
  Json saved = Json::parse(ReadText(DataDir() / "korvane.json"));
  EXPECT_EQ(saved["hosts"][0]["hostKeyFingerprint"], want);
}

// Even with no changes Shutdown writes the config. Removing the file then shows whether a second
// call writes again.
TEST_F(AppTest, ShutdownSavesTheConfigOnce) {
  app_->Shutdown();
  EXPECT_TRUE(std::filesystem::exists(DataDir() / "korvane.json"));
  std::filesystem::remove(DataDir() / "korvane.json");
  app_->Shutdown();  // second call does nothing
  EXPECT_FALSE(std::filesystem::exists(DataDir() / "korvane.json"));
}

// CreateHost seals the password, so both the returned and the saved values differ from the plain
// text. The config file never contains it.
TEST_F(AppTest, CreatedSecretsAreStoredEncrypted) {
  Host h = MakeHost("db", "correct horse");
  ASSERT_TRUE(h.password_hash.has_value());
  EXPECT_NE(*h.password_hash, "correct horse");
  EXPECT_EQ(*app_->DecryptPassword(*h.password_hash), "correct horse");
  std::string config = ReadText(DataDir() / "korvane.json");
  EXPECT_EQ(config.find("correct horse"), std::string::npos);

  // Update: empty keeps, new replaces, ClearHostPassword removes.
  Host edit = *app_->GetHost(h.id).value();
  // On update, an empty string keeps the sealed value already stored.
  edit.password_hash = "";
  ASSERT_TRUE(app_->UpdateHost(edit));
  EXPECT_EQ(*app_->DecryptPassword(*(*app_->GetHost(h.id))->password_hash), "correct horse");
  edit.password_hash = "battery staple";
  ASSERT_TRUE(app_->UpdateHost(edit));
  EXPECT_EQ(*app_->DecryptPassword(*(*app_->GetHost(h.id))->password_hash), "battery staple");
  // Clearing leaves password_hash empty as an optional, not as a sealed empty string.
  ASSERT_TRUE(app_->ClearHostPassword(h.id));
  EXPECT_FALSE((*app_->GetHost(h.id))->password_hash.has_value());
}

// Changing one character of the sealed text must make decryption fail with SYS_000. An empty
// sealed text decrypts to empty with no error.
TEST_F(AppTest, DecryptingATamperedTextFailsWithSys000) {
  Host h = MakeHost("db", "s3cret");
  std::string sealed = *h.password_hash;
  // Swapping to 'B' when the character is already 'A' guarantees the text really changes.
  sealed[sealed.size() / 2] = sealed[sealed.size() / 2] == 'A' ? 'B' : 'A';
  auto plain = app_->DecryptPassword(sealed);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().code, "SYS_000");
  EXPECT_EQ(app_->DecryptPassword("").value(), "");
}

// The stored host name is "NAS01". The first step changes only letter case and must not count as a
// new endpoint. The second changes the port, which must clear the cached facts, emit exactly one
// hosts:changed and log one line. Each step refills the cache first so the clearing can be seen.
TEST_F(AppTest, EndpointChangeDropsCachedFactsAndAnnouncesIt) {
  Host h = MakeHost("nas");
  h.host_name = "NAS01";
  ASSERT_TRUE(app_->UpdateHost(h));
  ASSERT_TRUE(app_->UpdateHostCache(h.id, "nas01", "Debian", "/bin/bash"));
  // Drains events from setup so they do not reach the per-step checks.
  events_.Take();

  struct Step {
    std::string host_name;
    int port;
    bool cleared;
  };
  const Step steps[] = {
      {"nas01", 22, false},  // letter case only
      {"nas01", 2222, true},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(app_->UpdateHostCache(h.id, "nas01", "Debian", "/bin/bash"));
    Host edit = *app_->GetHost(h.id).value();
    edit.host_name = s.host_name;
    edit.port = s.port;
    // An unset password keeps the stored secret, so only the endpoint differs.
    edit.password_hash.reset();
    // A fresh capture per step, so each step's log text is checked on its own.
    LogCapture log;
    // Drops anything the cache refill emitted, so only UpdateHost's events are counted.
    events_.Take();
    ASSERT_TRUE(app_->UpdateHost(edit));
    Host got = *app_->GetHost(h.id).value();
    EXPECT_EQ(got.cached_os.empty(), s.cleared) << s.host_name << ":" << s.port;
    EXPECT_EQ(got.cached_hostname.empty(), s.cleared);
    if (s.cleared) {
      EXPECT_EQ(events_.Names(), std::vector<std::string>{"hosts:changed"});
      EXPECT_THAT(log.Text(), HasSubstr("[host] nas now points at nas01:2222 — cached system info dropped\n"));
    } else {
      EXPECT_TRUE(events_.Names().empty());
      EXPECT_EQ(log.Text(), "");
    }
  }
}

// Each case starts from a valid password host, applies one change, and expects CreateHost either
// to store it or to refuse it with DB_001 and the exact message. Stored hosts are normalised: port
// 0 or below becomes 22, an empty method becomes password, negative sizes become 0.
TEST_F(AppTest, HostRecordsAreCheckedAtTheEdgeOfTheStore) {
  auto group = app_->CreateGroup("Servers");
  ASSERT_TRUE(group);
  struct Case {
    const char* what;
    std::function<void(Host&)> change;
    const char* refused;  // DB_001 message; nullptr: stored
    // Runs on the host read back after a successful create; left empty when there is nothing
    // beyond success to check.
    std::function<void(const Host&)> check = {};
  };
  const Case cases[] = {
      {"a plain host", [](Host&) {}, nullptr},
      {"port 0 means 22", [](Host& h) { h.port = 0; }, nullptr, [](const Host& h) { EXPECT_EQ(h.port, 22); }},
      {"port -1 means 22", [](Host& h) { h.port = -1; }, nullptr, [](const Host& h) { EXPECT_EQ(h.port, 22); }},
      {"port 65536", [](Host& h) { h.port = 65536; }, "port 65536 is out of range (1-65535)"},
      {"no method means a password", [](Host& h) { h.auth_method = ""; }, nullptr,
       [](const Host& h) { EXPECT_EQ(h.auth_method, "password"); }},
      {"an unknown method", [](Host& h) { h.auth_method = "kerberos"; }, "unknown authentication method \"kerberos\""},
      {"negative sizes mean the defaults",
       [](Host& h) { h.font_size = -3, h.scrollback = -1, h.max_terminals = -8, h.sftp_max_text_kb = -1; }, nullptr,
       [](const Host& h) {
         EXPECT_EQ(h.font_size, 0);
         EXPECT_EQ(h.scrollback, 0);
         EXPECT_EQ(h.max_terminals, 0);
         EXPECT_EQ(h.sftp_max_text_kb, 0);
       }},
      {"an existing group", [&](Host& h) { h.group_id = group->id; }, nullptr},
      {"a group that does not exist", [](Host& h) { h.group_id = 4242; }, "group 4242 does not exist"},
      {"a key that does not exist", [](Host& h) { h.key_id = 77; }, "SSH key 77 does not exist"},
      {"no host name (a null record)", [](Host& h) { h = Host{}; }, "a host needs a host name"},
  };
  for (const auto& c : cases) {
    Host h;
    h.name = c.what;
    h.host_name = "srv.example";
    h.port = 22;
    h.username = "root";
    h.auth_method = "password";
    c.change(h);
    auto created = app_->CreateHost(h);
    EXPECT_EQ(created.has_value(), c.refused == nullptr) << c.what;
    if (!created) {
      EXPECT_EQ(created.error(), core::MakeAppError("DB_001", c.refused)) << c.what;
      continue;
    }
    // Reads back through GetHost so the check sees the stored record, not the one sent.
    if (c.check) c.check(*(*app_->GetHost(created->id)));
    // An update is held to the same rules.
    Host edit = *(*app_->GetHost(created->id));
    // 70000 exceeds 65535, so every stored host must also be refused on update.
    edit.port = 70000;
    EXPECT_EQ(app_->UpdateHost(edit).error(), core::MakeAppError("DB_001", "port 70000 is out of range (1-65535)"))
        << c.what;
  }
}

// Empty keys, keys with a newline or NUL, and a 201-character key are each refused with the same
// DB_001 error and emit no event. A dotted name is accepted and read back.
TEST_F(AppTest, SettingKeysAreNamesNotArbitraryBytes) {
  // Passing the length keeps the embedded NUL, which a plain literal would cut off.
  for (const std::string& bad : {std::string(), std::string("a\nb"), std::string("nul\0", 4), std::string(201, 'k')}) {
    EXPECT_EQ(app_->SetSetting(bad, "v").error(), core::MakeAppError("DB_001", "invalid setting key"));
  }
  EXPECT_TRUE(events_.Names().empty());
  ASSERT_TRUE(app_->SetSetting("win.main.w", "1280"));
  EXPECT_EQ(*app_->GetSetting("win.main.w"), "1280");
}

// Names are trimmed of surrounding whitespace. A name equal to an existing group apart from case
// returns that group and emits nothing. Sort order counts up from 1 in creation order. Blank names
// are refused on both create and rename. Renaming an unknown id gives DB_002.
TEST_F(AppTest, GroupRules) {
  auto servers = app_->CreateGroup("  Servers \t");
  ASSERT_TRUE(servers);
  EXPECT_EQ(servers->name, "Servers");
  EXPECT_EQ(servers->sort_order, 1);
  EXPECT_EQ(events_.Names(), std::vector<std::string>{"hosts:changed"});

  auto again = app_->CreateGroup("servers");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, servers->id);
  EXPECT_TRUE(events_.Names().empty());
  EXPECT_EQ(app_->GetGroups()->size(), 1u);

  for (const char* blank : {"", "   ", "\t\n"}) {
    auto err = app_->CreateGroup(blank);
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error(), core::MakeAppError("DB_001", "a group needs a name"));
    auto rename = app_->RenameGroup(servers->id, blank);
    EXPECT_EQ(rename.error(), core::MakeAppError("DB_001", "a group needs a name"));
  }
  EXPECT_EQ(app_->RenameGroup(999, "x").error(), core::MakeAppError("DB_002", "group not found"));
  ASSERT_TRUE(app_->RenameGroup(servers->id, " Prod "));
  EXPECT_EQ((*app_->GetGroups())[0].name, "Prod");
  // The second group created gets order 2; the earlier rename did not change the count.
  EXPECT_EQ(app_->CreateGroup("Dev")->sort_order, 2);
}

// Three hosts in the group and one outside. Deleting the group keeps all four hosts, clears
// group_id on the three, leaves their passwords decryptable and emits one hosts:changed.
TEST_F(AppTest, DeletingAGroupUngroupsItsHostsAndKeepsTheirSecrets) {
  auto group = *app_->CreateGroup("Lab");
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    Host h;
    h.name = "h" + std::to_string(i);
    h.host_name = "h" + std::to_string(i) + ".lab";
    h.group_id = group.id;
    h.password_hash = "pw" + std::to_string(i);
    ids.push_back(app_->CreateHost(h)->id);
  }
  MakeHost("outside");
  // Drains the creation events so only the deletion's event is checked.
  events_.Take();

  ASSERT_TRUE(app_->DeleteGroup(group.id));
  EXPECT_EQ(events_.Names(), std::vector<std::string>{"hosts:changed"});
  EXPECT_TRUE(app_->GetGroups()->empty());
  auto hosts = *app_->GetHosts();
  EXPECT_EQ(hosts.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    Host h = *app_->GetHost(ids[i]).value();
    EXPECT_FALSE(h.group_id.has_value());
    EXPECT_EQ(*app_->DecryptPassword(*h.password_hash), "pw" + std::to_string(i));
  }
}

// Each successful save emits one event whose payload starts with the host id, followed by the
// saved values. settings:changed carries only the key, not the value.
TEST_F(AppTest, OperationsEmitTheirEventsWithPayloads) {
  Host h = MakeHost("web");
  events_.Take();
  ASSERT_TRUE(app_->SaveHostNotes(h.id, "# todo"));
  ASSERT_TRUE(app_->SaveHostWatchedContainers(h.id, {"db", "cache"}));
  ASSERT_TRUE(app_->SaveHostSftpPrefs(h.id, {"/srv"}, true));
  ASSERT_TRUE(app_->SetSetting("locale", "de"));
  auto events = events_.Take();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "notes:changed");
  EXPECT_EQ(Json(events[0].values), Json::parse("[" + std::to_string(h.id) + "]"));
  EXPECT_EQ(events[1].name, "docker:watched-changed");
  EXPECT_EQ(Json(events[1].values), Json::parse("[" + std::to_string(h.id) + R"(,["db","cache"]])"));
  EXPECT_EQ(events[2].name, "sftp:prefs-changed");
  EXPECT_EQ(Json(events[2].values), Json::parse("[" + std::to_string(h.id) + R"(,["/srv"],true])"));
  EXPECT_EQ(events[3].name, "settings:changed");
  EXPECT_EQ(Json(events[3].values), Json::parse(R"(["locale"])"));

  EXPECT_EQ(*app_->GetHostNotes(h.id), "# todo");
  // Reading notes of an unknown host gives an empty text, while saving them fails.
  EXPECT_EQ(*app_->GetHostNotes(999), "");

  // Failures carry their codes and emit nothing.
  EXPECT_EQ(app_->SaveHostNotes(999, "x").error(), core::MakeAppError("DB_001", "host 999 not found"));
  // This call fails with a plain error carrying no code, unlike its neighbours.
  EXPECT_EQ(app_->SetHostScanDeclined(999, true).error(), core::PlainError("host 999 not found"));
  EXPECT_EQ(app_->UpdateHostCache(999, "", "", "").error(), core::MakeAppError("DB_002", "host not found"));
  EXPECT_TRUE(events_.Take().empty());
}

// Empty texts leave the stored cache values as they were. The sealed password is untouched by a
// cache update.
TEST_F(AppTest, UpdateHostCacheKeepsStoredValuesForEmptyTexts) {
  Host h = MakeHost("web", "pw");
  ASSERT_TRUE(app_->UpdateHostCache(h.id, "web1", "Ubuntu", "/bin/zsh"));
  ASSERT_TRUE(app_->UpdateHostCache(h.id, "", "Debian", ""));
  Host got = *app_->GetHost(h.id).value();
  EXPECT_EQ(got.cached_hostname, "web1");
  EXPECT_EQ(got.cached_os, "Debian");
  EXPECT_EQ(got.cached_shell, "/bin/zsh");
  EXPECT_EQ(*app_->DecryptPassword(*got.password_hash), "pw");
}

// DeleteHost forgets the held password for its id, empties that host's tunnels setting and removes
// its layout file. Settings of other ids stay, and deleting an id that no longer exists still
// succeeds.
TEST_F(AppTest, DeletingAHostForgetsItsPasswordTunnelsAndLayouts) {
  Host h = MakeHost("web", "pw");
  credentials::PasswordTarget target{.host_id = h.id};
  app_->RememberHostPassword(target, "typed");
  std::string tunnels_key = "tunnels.host." + std::to_string(h.id);
  ASSERT_TRUE(app_->SetSetting(tunnels_key, R"([{"localPort":8080}])"));
  ASSERT_TRUE(app_->SetSetting("tunnels.host.999", "[]"));
  auto store_dir = DataDir();
  // Layouts live in the data dir as layouts/host-<id>.json.
  WriteText(store_dir / "layouts" / ("host-" + std::to_string(h.id) + ".json"), "{}");

  ASSERT_TRUE(app_->DeleteHost(h.id));
  EXPECT_FALSE(app_->HostPasswordHeld(target));
  EXPECT_EQ(*app_->GetSetting(tunnels_key), "");
  EXPECT_EQ(*app_->GetSetting("tunnels.host.999"), "[]");
  EXPECT_FALSE(std::filesystem::exists(store_dir / "layouts" / ("host-" + std::to_string(h.id) + ".json")));
  EXPECT_FALSE(app_->GetHost(h.id)->has_value());
  EXPECT_TRUE(app_->DeleteHost(h.id));  // unknown is fine
}

// Restart keeps the stored hash but starts locked. Six wrong guesses must take at least the sum of
// the waits; the correct password still succeeds and unlocks.
TEST_F(AppTest, MasterPasswordGuessesSlowDownButTheOwnerGetsIn) {
  ASSERT_TRUE(app_->SetMasterPassword("", "open sesame"));
  Restart();  // locked again
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(*app_->VerifyMasterPassword("guess " + std::to_string(i)));
  // Three free wrong answers, then waits of 250, 500 and 1000 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1700));
  // The owner still gets in, after the next wait (2 s), and the count starts over.
  EXPECT_TRUE(*app_->VerifyMasterPassword("open sesame"));
  EXPECT_FALSE(app_->Locked());
  auto after = std::chrono::steady_clock::now();
  EXPECT_FALSE(*app_->VerifyMasterPassword("guess again"));
  // The count starts over after a success, so this wrong guess is one of the free ones and returns
  // well under a second.
  EXPECT_LT(std::chrono::steady_clock::now() - after, std::chrono::milliseconds(1000));
}

// With no master password set, every input verifies and the current-password argument is ignored.
// Once set, only an exact match verifies, and a trailing space fails.
TEST_F(AppTest, MasterPasswordLifecycle) {
  EXPECT_FALSE(*app_->HasMasterPassword());
  for (const char* any : {"", "x", "anything at all"}) EXPECT_TRUE(*app_->VerifyMasterPassword(any));

  ASSERT_TRUE(app_->SetMasterPassword("ignored when none is set", "open sesame"));
  EXPECT_TRUE(*app_->HasMasterPassword());
  EXPECT_TRUE(*app_->VerifyMasterPassword("open sesame"));
  EXPECT_FALSE(*app_->VerifyMasterPassword("open sesame "));
  EXPECT_FALSE(*app_->VerifyMasterPassword(""));

  std::string config_before = ReadText(DataDir() / "korvane.json");
  auto wrong = app_->SetMasterPassword("guess", "new");
  // A wrong current password fails with SYS_000 and must leave the config file byte for byte
  // unchanged.
  EXPECT_EQ(wrong.error(), core::MakeAppError("SYS_000", "current password is incorrect"));
  EXPECT_EQ(ReadText(DataDir() / "korvane.json"), config_before);

  Restart();  // survives a restart as a bcrypt hash
  EXPECT_TRUE(*app_->VerifyMasterPassword("open sesame"));
  EXPECT_EQ(config_before.find("open sesame"), std::string::npos);
  // The stored value uses the standard bcrypt prefix for variant 2b with cost 10, not the plain
  // text.
  EXPECT_NE(config_before.find("$2b$10$"), std::string::npos);

  // An empty new password removes the master password, and every input verifies again.
  ASSERT_TRUE(app_->SetMasterPassword("open sesame", ""));
  EXPECT_FALSE(*app_->HasMasterPassword());
  EXPECT_TRUE(*app_->VerifyMasterPassword("whatever"));
}

// The hash's setting key is refused both by GetSetting, with SYS_000, and by SetSetting. The
// generic settings path can therefore neither read the hash nor clear the lock.
TEST_F(AppTest, TheMasterPasswordHashIsNotReachableThroughGenericSettings) {
  ASSERT_TRUE(app_->SetMasterPassword("", "lock"));
  auto read = app_->GetSetting(std::string(kMasterPasswordSetting));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, "SYS_000");
  auto clear = app_->SetSetting(std::string(kMasterPasswordSetting), "");
  ASSERT_FALSE(clear.has_value());
  EXPECT_TRUE(*app_->HasMasterPassword());
}

// A target with host_id matches on the id alone, ignoring host and port. Without an id, it matches
// on host ignoring case, plus port and username. A nullopt target is never held.
TEST_F(AppTest, PasswordCacheFollowsTheTarget) {
  using credentials::PasswordTarget;
  app_->RememberHostPassword(PasswordTarget{.host_id = 7, .host = "a", .port = 22}, "pw");
  EXPECT_TRUE(app_->HostPasswordHeld(PasswordTarget{.host_id = 7, .host = "renamed", .port = 2200}));
  EXPECT_FALSE(app_->HostPasswordHeld(std::nullopt));

  app_->RememberHostPassword(PasswordTarget{.host = "SRV", .port = 22, .username = "root"}, "pw2");
  EXPECT_TRUE(app_->HostPasswordHeld(PasswordTarget{.host = "srv", .port = 22, .username = "root"}));
  EXPECT_FALSE(app_->HostPasswordHeld(PasswordTarget{.host = "srv", .port = 2222, .username = "root"}));
  EXPECT_EQ(app_->HeldPassword(PasswordTarget{.host = "srv", .port = 22, .username = "root"}), "pw2");

  // An empty password is not remembered.
  app_->RememberHostPassword(PasswordTarget{.host_id = 8}, "");
  EXPECT_FALSE(app_->HostPasswordHeld(PasswordTarget{.host_id = 8}));
  app_->ForgetHostPassword(PasswordTarget{.host_id = 7});
  EXPECT_FALSE(app_->HostPasswordHeld(PasswordTarget{.host_id = 7}));
}

// Uses three real keys: a plain ed25519 key, a passphrase-protected ed25519 key, and a protected
// RSA key in PEM format. Both protected formats must report needing a passphrase, refuse a wrong
// one with KEY_002, and hold the right one until it is forgotten.
TEST_F(AppTest, KeyPassphraseStateAndUnlockOnRealKeys) {
  auto plain = home_.path() / "plain";
  auto locked = home_.path() / "locked";
  auto pem = home_.path() / "locked.pem";
  ASSERT_TRUE(korvane::testing::GenerateKey(plain, "-t ed25519", ""));
  ASSERT_TRUE(korvane::testing::GenerateKey(locked, "-t ed25519", "pass phrase"));
  ASSERT_TRUE(korvane::testing::GenerateKey(pem, "-t rsa -b 2048 -m PEM", "pass phrase"));

  // A blank path gives default info rather than an error.
  EXPECT_EQ(*app_->KeyPassphraseState("  "), KeyPassphraseInfo{});
  EXPECT_EQ(*app_->KeyPassphraseState(plain.string()), (KeyPassphraseInfo{.needed = false, .unlocked = false}));
  auto missing = app_->KeyPassphraseState((home_.path() / "nope").string());
  EXPECT_EQ(missing.error(), core::MakeAppError("KEY_000", "key not found: " + (home_.path() / "nope").string()));
  WriteText(home_.path() / "garbage", "not a key");
  // A file that exists but is not a key is KEY_001, distinct from the KEY_000 of a missing file.
  EXPECT_EQ(app_->KeyPassphraseState((home_.path() / "garbage").string()).error().code, "KEY_001");

  for (const auto& key : {locked, pem}) {
    EXPECT_EQ(*app_->KeyPassphraseState(key.string()), (KeyPassphraseInfo{.needed = true, .unlocked = false}));
    auto wrong = app_->UnlockKey(key.string(), "wrong");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().code, "KEY_002");
    EXPECT_THAT(wrong.error().message, HasSubstr("unlock key: "));
    EXPECT_FALSE(app_->KeyPassphraseState(key.string())->unlocked);

    // The path is trimmed before use, since later lookups with the bare path see the key unlocked.
    ASSERT_TRUE(app_->UnlockKey(" " + key.string() + " ", "pass phrase"));
    EXPECT_TRUE(app_->KeyPassphraseState(key.string())->unlocked);
    EXPECT_EQ(app_->HeldPassphrase(key.string()), "pass phrase");
    app_->ForgetKeyPassphrase(key.string());
    EXPECT_FALSE(app_->KeyPassphraseState(key.string())->unlocked);
  }

  // A key without a passphrase given one: success, nothing held.
  ASSERT_TRUE(app_->UnlockKey(plain.string(), "anything"));
  EXPECT_FALSE(app_->KeyPassphraseState(plain.string())->unlocked);
  // An empty path is refused with KEY_000 before any file is read.
  EXPECT_EQ(app_->UnlockKey("", "x").error(), core::MakeAppError("KEY_000", "no key path given"));
  // A missing file on unlock reports a read failure rather than the KEY_000 message
  // KeyPassphraseState gives.
  EXPECT_THAT(app_->UnlockKey((home_.path() / "nope").string(), "x").error().message, HasSubstr("read key: "));
}

// A file is listed when a sibling with ".pub" appended exists. config and known_hosts are skipped
// even with such a sibling, and so is a directory. Results are unsaved keys with id 0 and full
// paths under ~/.ssh. Once ~/.ssh is gone, scanning is a plain error.
TEST_F(AppTest, ScanSSHKeysListsPrivateKeysThatHaveAPublicHalf) {
  auto ssh = home_.path() / ".ssh";
  for (const char* name : {"id_ed25519", "id_ed25519.pub", "id_rsa", "config", "known_hosts", "authorized_keys",
                           "work.key", "work.key.pub", "config.pub", "known_hosts.pub"}) {
    WriteText(ssh / name, "x");
  }
  std::filesystem::create_directories(ssh / "sub");
  WriteText(ssh / "sub.pub", "x");
  auto keys = app_->ScanSSHKeys();
  ASSERT_TRUE(keys);
  std::vector<std::string> names;
  for (const auto& k : *keys) {
    names.push_back(k.name);
    EXPECT_EQ(k.id, 0);
    EXPECT_EQ(k.private_path, (ssh / k.name).string());
    EXPECT_EQ(k.public_path, (ssh / k.name).string() + ".pub");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"id_ed25519", "work.key"}));

  std::filesystem::remove_all(ssh);
  auto none = app_->ScanSSHKeys();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().IsPlain());
}

// One marker string is fed through every path that handles a secret: host passwords, a tampered
// decrypt, master password set and verify with wrong and over-long values, key unlock, and the
// password cache. No error text, captured log line or file under the data dir may contain it.
// Searching for its middle also catches partial copies.
TEST_F(AppTest, NoSecretReachesALogLineAnErrorOrAFile) {
  const std::string secret = "Zebra-s3cr3t-4711";
  LogCapture log;
  std::vector<std::string> errors;
  auto note = [&](const auto& result) {
    if (!result) errors.push_back(result.error().Text());
  };

  Host h = MakeHost("web", secret);
  Host edit = *app_->GetHost(h.id).value();
  edit.port = 2222;  // logs the endpoint change
  edit.password_hash = secret + "-new";
  note(app_->UpdateHost(edit));
  std::string sealed = *app_->GetHost(h.id).value()->password_hash;
  // Tampering with an early character makes decryption fail, producing an error whose text is
  // checked.
  sealed[4] = sealed[4] == 'A' ? 'B' : 'A';
  note(app_->DecryptPassword(sealed));
  note(app_->SetMasterPassword("", secret));
  note(app_->SetMasterPassword(secret + "-wrong", "x"));
  note(app_->VerifyMasterPassword(secret + "-wrong"));
  // The current password is wrong here, and the marker sits at the end of an 80-byte prefix.
  note(app_->SetMasterPassword(std::string(80, 'k') + secret, std::string(80, 'k') + secret));

  auto key = home_.path() / "k";
  ASSERT_TRUE(korvane::testing::GenerateKey(key, "-t ed25519", secret));
  note(app_->UnlockKey(key.string(), secret + "-wrong"));
  note(app_->UnlockKey(key.string() + "-missing", secret));
  app_->RememberHostPassword(credentials::PasswordTarget{.host = "srv", .port = 22}, secret);
  // Shutdown writes the config, so the file scan covers everything saved.
  app_->Shutdown();

  // The tampered decrypt, the wrong current passwords, the wrong passphrase and the missing key
  // all fail, so the error list cannot be empty by accident.
  EXPECT_GE(errors.size(), 4u);
  for (const std::string& e : errors) EXPECT_EQ(e.find("s3cr3t"), std::string::npos) << e;
  EXPECT_EQ(log.Text().find("s3cr3t"), std::string::npos) << log.Text();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(DataDir())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadText(entry.path()).find("s3cr3t"), std::string::npos) << entry.path();
  }
}

// Six threads each create and update ten hosts on one App. All 60 ids must be distinct, and after
// a restart the hosts read from disk must equal the in-memory list. Each host keeps its first
// password, because the update leaves it unset, and gets its notes.
TEST_F(AppTest, ConcurrentCreatesAndUpdatesMatchTheFile) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 10;
  std::vector<std::thread> threads;
  std::mutex ids_mu;
  std::set<int64_t> ids;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Host h;
        h.name = "t" + std::to_string(t) + "-" + std::to_string(i);
        h.host_name = "h";
        h.password_hash = "pw-" + h.name;
        auto created = app_->CreateHost(h);
        // An ASSERT inside the thread body returns from the lambda only, not from the test.
        ASSERT_TRUE(created);
        {
          std::lock_guard lock(ids_mu);
          ids.insert(created->id);
        }
        Host edit = *created;
        edit.password_hash.reset();
        edit.notes = "n-" + h.name;
        edit.port = 2000 + i;
        ASSERT_TRUE(app_->UpdateHost(edit));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));

  // Snapshot taken before Restart, so a write lost under concurrency shows up as a mismatch with
  // the file.
  auto in_memory = *app_->GetHosts();
  Restart();
  auto from_disk = *app_->GetHosts();
  EXPECT_EQ(from_disk, in_memory);
  for (const Host& h : from_disk) {
    EXPECT_EQ(*app_->DecryptPassword(*h.password_hash), "pw-" + h.name);
    EXPECT_EQ(h.notes, "n-" + h.name);
  }
}

}  // namespace
}  // namespace korvane::app
