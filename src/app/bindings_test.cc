#include "app/bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "bridge/http_policy.h"
#include "bridge/server.h"
#include "core/json_codec_inl.h"
#include "testing/asset_pack.h"
#include "testing/temp_dir.h"
#include "testing/ws_client.h"

namespace korvane::app {
namespace {

using core::Json;
using korvane::testing::WsClient;

// The App behind a real bridge server, reached through a real socket.
class BridgeAppTest : public ::testing::Test {
 protected:
  void SetUp() override { StartApp(); }

  // Called again after StopApp to model a fresh process: the home directory survives, so stored
  // hosts and settings come back while the unlock does not.
  void StartApp() {
    auto app = App::Create({});
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
    // Starts from an empty registry each time, so a restart does not register into the previous
    // one.
    registry_ = bridge::Registry();
    RegisterOperations(registry_, *app_);
    pack_bytes_ = korvane::testing::BuildPack({{"/index.html", "text/html", "x"}});
    pack_ = *bridge::AssetPack::Parse(pack_bytes_);
    bridge::ServerConfig config;
    config.address = "127.0.0.1";
    config.secret = bridge::RandomSecret();
    config.login_token = bridge::RandomSecret();
    config.assets = &pack_;
    config.registry = &registry_;
    // The gate captures the raw pointer, not app_, and reads it on each call; StopApp stops the
    // server before the App is freed.
    App* raw = app_.get();
    config.gate = [raw](const bridge::OperationInfo& op, const Json& args) { return LockGate(*raw, op, args); };
    secret_ = config.secret;
    auto server = bridge::Server::Start(config);
    ASSERT_TRUE(server.has_value());
    server_ = std::move(*server);
    // Events travel from the App through Forward to the server, which pushes them to the sockets
    // listening for that name.
    events_ = std::make_unique<Forward>(server_.get());
    app_->SetEventSink(events_.get());
  }

  // The server stops first, so no call or gate reaches the App while it shuts down.
  void StopApp() {
    server_->Stop();
    server_.reset();
    app_->Shutdown();
    app_.reset();
  }

  void Open(WsClient& ws) {
    std::string host = "127.0.0.1:" + std::to_string(server_->port());
    // The cookie carries the server secret and the Origin matches the host; 101 is the HTTP status
    // for a completed WebSocket upgrade.
    ASSERT_EQ(ws.Connect("127.0.0.1", server_->port(), "/bridge", host,
                         "Cookie: korvane_auth=" + secret_ + "\r\nOrigin: http://" + host + "\r\n"),
              101);
  }

  Json Call(WsClient& ws, const std::string& op, const std::string& args) {
    // Ids rise within each fixture so every reply can be matched to its request.
    int id = ++next_id_;
    EXPECT_TRUE(ws.Send(R"({"id":)" + std::to_string(id) + R"(,"op":")" + op + R"(","args":)" + args + "}"));
    for (;;) {
      auto text = ws.Receive();
      // A failed receive yields a null Json, so the caller's expectations fail instead of the loop
      // spinning.
      if (!text) return Json();
      Json msg = Json::parse(*text);
      // Messages without this id, such as events, are skipped.
      if (msg.contains("id") && msg["id"] == id) return msg;
    }
  }

  struct Forward : EventSink {
    explicit Forward(bridge::Server* s) : server(s) {}
    void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
      server->Emit(name, std::move(values));
    }
    bridge::Server* server;
  };

  // Declared before app_, so the temporary home is in place before the App is created and is torn
  // down only after it.
  korvane::testing::TempDir home_;
  korvane::testing::ScopedHome scoped_{home_.path()};
  std::unique_ptr<App> app_;
  bridge::Registry registry_;
  std::string pack_bytes_;
  bridge::AssetPack pack_;
  std::string secret_;
  std::unique_ptr<bridge::Server> server_;
  std::unique_ptr<Forward> events_;
  int next_id_ = 0;
};

// Reads the services and operations from the file named by KORVANE_OPERATIONS_JSON and compares
// them with the registry's names, both as sets of Service.Operation strings.
TEST_F(BridgeAppTest, EveryListedOperationIsRegisteredAndNothingElse) {
  std::ifstream in(KORVANE_OPERATIONS_JSON);
  Json spec = Json::parse(in);
  std::set<std::string> listed;
  for (const auto& service : spec["services"]) {
    for (const auto& op : service["operations"]) {
      listed.insert(service["name"].get<std::string>() + "." + op["name"].get<std::string>());
    }
  }
  auto names = registry_.Names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), listed);
  // Operations of later subsystems stay absent until they are built.
  EXPECT_EQ(registry_.Find("App.DockerListContainers"), nullptr);
}

TEST_F(BridgeAppTest, OperationsAnswerOverTheSocket) {
  WsClient ws;
  Open(ws);
  EXPECT_EQ(Call(ws, "App.GetHosts", "[]")["result"], Json::array());
  EXPECT_EQ(Call(ws, "App.GetVersion", "[]")["result"], "1.92.83");
  // CreateHost replies with the stored host and its id; GetHost then returns a passwordHash that
  // DecryptPassword turns back into "pw".
  Json created = Call(ws, "App.CreateHost", R"([{"name":"db","hostName":"srv","port":22,"username":"root",
                                                "authMethod":"password","passwordHash":"pw"}])");
  ASSERT_TRUE(created.contains("result")) << created.dump();
  int64_t id = created["result"]["id"];
  Json host = Call(ws, "App.GetHost", "[" + std::to_string(id) + "]")["result"];
  EXPECT_EQ(Call(ws, "App.DecryptPassword", "[" + host["passwordHash"].dump() + "]")["result"], "pw");
  // An unknown id answers with a null result, not an error.
  EXPECT_TRUE(Call(ws, "App.GetHost", "[999]")["result"].is_null());

  // A whitespace-only name is refused; the error's message joins code and text, and its cause
  // carries them as separate fields.
  Json group = Call(ws, "App.CreateGroup", R"(["  "])");
  EXPECT_EQ(group["error"]["message"], "DB_001: a group needs a name");
  EXPECT_EQ(group["error"]["cause"], Json::parse(R"({"code":"DB_001","message":"a group needs a name"})"));

  // A null argument counts as not held; after RememberHostPassword for HostID 7, a query carrying
  // only that HostID finds it.
  EXPECT_EQ(Call(ws, "App.HostPasswordHeld", "[null]")["result"], false);
  Call(ws, "App.RememberHostPassword", R"([{"HostID":7,"Host":"x","Port":22,"Username":"u"},"typed"])");
  EXPECT_EQ(Call(ws, "App.HostPasswordHeld", R"([{"HostID":7}])")["result"], true);
  EXPECT_EQ(Call(ws, "App.KeyPassphraseState", R"([""])")["result"], Json::parse(R"({"needed":false,"unlocked":false})"));
  EXPECT_EQ(Call(ws, "App.GetStartupProblem", "[]")["result"], Json::parse(R"({"kind":"","path":""})"));
}

// main listens for host events; other makes every call but listens only for settings:changed, so
// it must receive nothing.
TEST_F(BridgeAppTest, EventsFromOperationsAndRelaysReachListeningWindows) {
  WsClient main, other;
  Open(main);
  Open(other);
  main.Send(R"({"listen":["hosts:changed","host:created","docker:watched-changed"]})");
  other.Send(R"({"listen":["settings:changed"]})");
  // Makes one round trip on each socket after its listen message, before any event is raised.
  Call(main, "App.GetVersion", "[]");
  Call(other, "App.GetVersion", "[]");

  Call(other, "App.NotifyHostCreated", "[5]");
  Call(other, "App.NotifyHostsChanged", "[]");
  Call(other, "App.SaveHostWatchedContainers", R"([1,["db"]])");  // fails: no host 1, no event
  Json host = Call(other, "App.CreateHost", R"([{"name":"a","hostName":"a.lan"}])")["result"];
  Call(other, "App.SaveHostWatchedContainers", "[" + host["id"].dump() + R"(,["db","web"]])");

  // Events arrive in the order the calls raised them; the failed save raised none, so the third
  // event carries the new host's id and both names.
  EXPECT_EQ(Json::parse(*main.Receive()), Json::parse(R"({"event":"host:created","data":5})"));
  EXPECT_EQ(Json::parse(*main.Receive()), Json::parse(R"({"event":"hosts:changed"})"));
  EXPECT_EQ(Json::parse(*main.Receive()),
            Json::parse(R"({"event":"docker:watched-changed","data":[)" + host["id"].dump() + R"(,["db","web"]]})"));
  // Nothing arrives within 200 ms, which shows that events go only to listeners, not to the window
  // whose call caused them.
  EXPECT_EQ(other.Receive(std::chrono::milliseconds(200)), std::nullopt);
}

TEST_F(BridgeAppTest, ConnectsCountPerHostAndShellStartsPerConnection) {
  const bridge::OperationInfo* connect = registry_.Find("App.SSHConnect");
  const bridge::OperationInfo* shell = registry_.Find("App.SSHStartShell");
  const bridge::OperationInfo* version = registry_.Find("App.GetVersion");
  ASSERT_TRUE(connect && shell && version);
  // The host name is lowercased and port 0 becomes 22.
  EXPECT_EQ(FairnessKey(*app_, *connect, Json::parse(R"([{"Host":"Web.LAN","Port":0}])")), "host:web.lan:22");
  EXPECT_EQ(FairnessKey(*app_, *connect, Json::parse(R"([{"Host":"web.lan","Port":2222}])")), "host:web.lan:2222");
  // Without a Host there is no key.
  EXPECT_EQ(FairnessKey(*app_, *connect, Json::parse(R"([{"Port":22}])")), "");
  // An unknown session yields "" from the App.
  EXPECT_EQ(FairnessKey(*app_, *shell, Json::parse(R"(["no-such-session",80,24,"",false])")), "");
  EXPECT_EQ(FairnessKey(*app_, *version, Json::array()), "");
  // A scan counts under its host's address, like a connect to it.
  const bridge::OperationInfo* scan = registry_.Find("App.ScanRemoteSystem");
  ASSERT_TRUE(scan);
  // The host is stored with port 0, yet its key reads 22, the same as for a connect.
  auto host = app_->CreateHost({.name = "nas", .host_name = "NAS.lan", .port = 0});
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(FairnessKey(*app_, *scan, Json::array({host->id})), "host:nas.lan:22");
  EXPECT_EQ(FairnessKey(*app_, *scan, Json::array({999})), "");
}

TEST_F(BridgeAppTest, TheAppKeyCanBeDownloadedOnlyByItsExactNames) {
  // Before GenerateAppKey, nothing is served.
  EXPECT_FALSE(AppDownload(*app_, "/app-key/korvane-ed25519").has_value());  // no key yet
  auto key = app_->GenerateAppKey();
  ASSERT_TRUE(key.has_value());
  auto priv = AppDownload(*app_, "/app-key/korvane-ed25519");
  ASSERT_TRUE(priv.has_value());
  EXPECT_EQ(priv->file_name, "korvane-ed25519");
  // The private half matches the file on disk; the public half is the key line plus a newline.
  EXPECT_EQ(priv->body, korvane::testing::ReadText(key->private_path));
  auto pub = AppDownload(*app_, "/app-key/korvane-ed25519.pub");
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ(pub->body, key->public_key_line + "\n");
  // Traversal, the bare prefix, a trailing slash, a path outside the prefix and another file name
  // are all refused.
  for (const char* path : {"/app-key/../korvane.json", "/app-key/", "/app-key/korvane-ed25519/", "/korvane-ed25519",
                           "/app-key/master.key"}) {
    EXPECT_FALSE(AppDownload(*app_, path).has_value()) << path;
  }
  // In browser mode there are no native dialogs.
  EXPECT_EQ(app_->PickImportKeyFile().error().Text(), "file dialogs are only available in the desktop window");
}

TEST_F(BridgeAppTest, TheMasterPasswordLockIsEnforcedByTheBackend) {
  // Sets the password, then stores a host and a theme while this process is still unlocked.
  ASSERT_TRUE(app_->SetMasterPassword("", "open sesame"));
  auto created = app_->CreateHost(core::Host{.name = "db", .host_name = "db.lan", .password_hash = "pw"});
  ASSERT_TRUE(created.has_value());
  Json host = *created->password_hash;
  ASSERT_TRUE(app_->SetSetting("theme", "dark"));
  StopApp();
  StartApp();  // a new process: nobody has given the password yet

  WsClient ws;
  Open(ws);
  auto refused = [&](const std::string& op, const std::string& args) {
    Json reply = Call(ws, op, args);
    return reply.contains("error") && reply["error"]["cause"]["code"] == "SYS_000";
  };
  int refusals = 0;
  // Each of these must come back with cause code SYS_000: reads, writes and relays alike,
  // including GetSetting for any key but theme or locale.
  for (auto [op, args] : std::vector<std::pair<std::string, std::string>>{
           {"App.GetHosts", "[]"},
           {"App.DecryptPassword", "[" + host.dump() + "]"},
           {"App.GetSetting", R"(["security.masterPasswordHash"])"},
           {"App.GetSetting", R"(["install.id"])"},
           {"App.SetMasterPassword", R"(["", ""])"},
           {"App.SetSetting", R"(["theme", "light"])"},
           {"App.NotifyHostsChanged", "[]"},
       }) {
    EXPECT_TRUE(refused(op, args)) << op << args;
    ++refusals;
  }
  // Records the number of refused calls in the test report.
  RecordProperty("refused_while_locked", refusals);
  EXPECT_EQ(Call(ws, "App.GetVersion", "[]")["result"], "1.92.83");
  EXPECT_EQ(Call(ws, "App.HasMasterPassword", "[]")["result"], true);
  // theme is an open setting and still reads the value saved before the restart.
  EXPECT_EQ(Call(ws, "App.GetSetting", R"(["theme"])")["result"], "dark");
  // A wrong password answers false and leaves the lock on.
  EXPECT_EQ(Call(ws, "App.VerifyMasterPassword", R"(["wrong"])")["result"], false);
  EXPECT_TRUE(refused("App.GetHosts", "[]"));

  // The right password unlocks this process, and hosts and decryption work again.
  EXPECT_EQ(Call(ws, "App.VerifyMasterPassword", R"(["open sesame"])")["result"], true);
  EXPECT_EQ(Call(ws, "App.GetHosts", "[]")["result"].size(), 1u);
  EXPECT_EQ(Call(ws, "App.DecryptPassword", "[" + host.dump() + "]")["result"], "pw");
}

}  // namespace
}  // namespace korvane::app
