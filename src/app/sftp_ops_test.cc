// The remote-file operations as the page calls them: through a real bridge
// server and socket, on a session of a real OpenSSH server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/bindings.h"
#include "bridge/http_policy.h"
#include "bridge/server.h"
#include "core/json_codec_inl.h"
#include "credentials/encoding.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "testing/asset_pack.h"
#include "testing/temp_dir.h"
#include "testing/ws_client.h"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;
using core::Json;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using korvane::testing::WsClient;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The test account and the sshd are created once for the whole suite. Each test gets a new app,
// bridge server, socket, SSH session and its own work folder inside the account's home.
class SftpOpsTest : public ::testing::Test {
 protected:
  // Allocated with new in the suite hooks so that the account and the server outlive every test,
  // and are deleted in reverse order once all tests are done.
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    sshd_ = new SshdFixture();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete account_;
  }

  // Order matters: operations are registered before the server starts. The server routes the file
  // resource to the app's OpenResource. Events go through Forward to the socket. The host key is
  // accepted before SSHConnect, so the loopback server's key is already known.
  void SetUp() override {
    AppOptions options;
    options.cache_dir = cache_.path() / "sftp";
    auto app = App::Create(std::move(options));
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
    RegisterOperations(registry_, *app_);
    pack_bytes_ = korvane::testing::BuildPack({{"/index.html", "text/html", "x"}});
    pack_ = *bridge::AssetPack::Parse(pack_bytes_);
    bridge::ServerConfig config;
    config.secret = bridge::RandomSecret();
    config.login_token = bridge::RandomSecret();
    config.assets = &pack_;
    config.registry = &registry_;
    App* raw = app_.get();
    config.resource = [raw](std::string_view path) { return raw->OpenResource(path); };
    secret_ = config.secret;
    auto server = bridge::Server::Start(config);
    ASSERT_TRUE(server.has_value());
    server_ = std::move(*server);
    forward_ = std::make_unique<Forward>(server_.get());
    app_->SetEventSink(forward_.get());
    ASSERT_TRUE(app_->AcceptHostKey("127.0.0.1", sshd_->port(), sshd_->host_key_fingerprints()[0]));

    // The pid and a counter keep the folder unique across test processes and across tests in one
    // process.
    work_ = account_->home() / ("ops" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(work_);
    // The SFTP session runs as the test account, so the folder must belong to it for writes to
    // succeed.
    Own(work_);
    Open(ws_);
    SSHConnectionParams p;
    p.host = "127.0.0.1";
    p.port = sshd_->port();
    p.username = account_->name();
    p.auth_method = "password";
    p.password = account_->password();
    auto info = app_->SSHConnect(p);
    ASSERT_TRUE(info.has_value()) << info.error().Text();
    id_ = info->id;
  }

  void TearDown() override {
    server_->Stop();
    app_->Shutdown();
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  // lchown changes the entry itself and never a symlink target. Failure stops the test.
  void Own(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), account_->uid(), account_->gid()), 0); }

  // 101 is the WebSocket upgrade. The cookie carries the server secret, and the Origin matches the
  // Host header.
  void Open(WsClient& ws) {
    ASSERT_EQ(ws.Connect("127.0.0.1", server_->port(), "/bridge", HostHeader(),
                         "Cookie: korvane_auth=" + secret_ + "\r\nOrigin: http://" + HostHeader() + "\r\n"),
              101);
  }
  std::string HostHeader() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // The whole answer frame of a call.
  Json Call(const std::string& op, const Json& args) {
    int id = ++next_id_;
    EXPECT_TRUE(ws_.Send(Json{{"id", id}, {"op", "App." + op}, {"args", args}}.dump()));
    for (;;) {
      auto text = ws_.Receive();
      if (!text) return Json();
      Json msg = Json::parse(*text);
      if (msg.contains("id") && msg["id"] == id) return msg;
      if (msg.contains("event")) events_.push_back(msg);
    }
  }
  // Records a failure if the answer holds an error, but still returns the result field.
  Json Result(const std::string& op, const Json& args) {
    Json answer = Call(op, args);
    EXPECT_FALSE(answer.contains("error")) << op << ": " << answer.dump();
    return answer["result"];
  }
  // Returns the literal "no error" when the call succeeded, so an equality check against an
  // expected message fails visibly.
  std::string ErrorText(const std::string& op, const Json& args) {
    Json answer = Call(op, args);
    if (!answer.contains("error")) return "no error";
    return answer["error"].value("message", "");
  }
  // With no name it gives the work folder itself; otherwise a path inside it.
  std::string W(const std::string& name = "") const { return name.empty() ? work_.string() : (work_ / name).string(); }

  // Passes the app's events to the bridge server, which sends them to listening sockets.
  struct Forward : EventSink {
    explicit Forward(bridge::Server* s) : server(s) {}
    void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
      server->Emit(name, std::move(values));
    }
    bridge::Server* server;
  };

  static TestAccount* account_;
  static SshdFixture* sshd_;
  static int counter_;
  korvane::testing::TempDir home_;
  korvane::testing::ScopedHome scoped_{home_.path()};
  TempDir cache_;
  std::unique_ptr<App> app_;
  bridge::Registry registry_;
  std::string pack_bytes_;
  bridge::AssetPack pack_;
  std::string secret_;
  std::unique_ptr<bridge::Server> server_;
  std::unique_ptr<Forward> forward_;
  WsClient ws_;
  int next_id_ = 0;
  std::string id_;
  fs::path work_;
  std::vector<Json> events_;
};
TestAccount* SftpOpsTest::account_ = nullptr;
SshdFixture* SftpOpsTest::sshd_ = nullptr;
int SftpOpsTest::counter_ = 0;

TEST_F(SftpOpsTest, FileOperationsAnswerOverTheSocketInTheirRecordShapes) {
  // Before any open, an unknown session fails in SFTPOpen, and listing fails because no client
  // exists.
  EXPECT_EQ(ErrorText("SFTPOpen", {"nope", 0}), "SFTP_004: SSH session nope not found");
  EXPECT_EQ(ErrorText("SFTPList", {"nope", "/"}), "SFTP_004: no SFTP session for nope");
  Result("SFTPOpen", {id_, 0});
  Result("SFTPOpen", {id_, 0});  // a second open does nothing
  EXPECT_EQ(Result("SFTPResolveHome", {id_}), account_->home().string());

  Result("SFTPMkdir", {id_, W("dir")});
  Result("SFTPWrite", {id_, W("dir/notes.md"), "# hello\n"});
  Json list = Result("SFTPList", {id_, W("dir")});
  ASSERT_EQ(list.size(), 1u);
  const Json& e = list[0];
  for (const char* key : {"name", "path", "isDir", "isSymlink", "size", "modTime", "accessTime", "mode", "owner",
                          "group", "mimeHint", "ext"}) {
    EXPECT_TRUE(e.contains(key)) << key;
  }
  EXPECT_FALSE(e.contains("target"));  // left out when empty
  EXPECT_EQ(e["mimeHint"], "markdown");
  EXPECT_EQ(e["ext"], ".md");
  EXPECT_EQ(e["size"], 8);
  EXPECT_EQ(e["mode"].get<std::string>().substr(0, 1), "-");
  EXPECT_THAT(e["modTime"].get<std::string>(), ::testing::EndsWith("Z"));

  Json content = Result("SFTPRead", {id_, W("dir/notes.md")});
  EXPECT_EQ(content["content"], "# hello\n");
  EXPECT_EQ(content["encoding"], "utf8");
  EXPECT_EQ(content["truncated"], false);
  // Offset -1 with at most 3 bytes returns the last 3 bytes of "# hello\n", so "lo\n". The offset
  // 8 is the file's size.
  Json tail = Result("SFTPTail", {id_, W("dir/notes.md"), -1, 3});
  EXPECT_EQ(tail["content"], "lo\n");
  EXPECT_EQ(tail["offset"], 8);
  EXPECT_EQ(tail["rotated"], false);

  Result("SFTPRename", {id_, W("dir/notes.md"), W("dir/renamed.md")});
  EXPECT_EQ(Result("SFTPStat", {id_, W("dir/renamed.md")})["name"], "renamed.md");
  // The message gives the code, then the full path and "not found".
  EXPECT_EQ(ErrorText("SFTPStat", {id_, W("dir/notes.md")}), "SFTP_001: " + W("dir/notes.md") + ": not found");
  EXPECT_EQ(ErrorText("SFTPRefreshTree", {id_, "relative"}), "SFTP_000: refresh needs an absolute path");
  Result("SFTPRefreshTree", {id_, W()});
  Result("SFTPDelete", {id_, W("dir/renamed.md")});
  Result("SFTPDelete", {id_, W("dir")});
  EXPECT_FALSE(fs::exists(work_ / "dir"));
  Result("SFTPClose", {id_});
  // After close, the client is gone and listing fails again with SFTP_004.
  EXPECT_THAT(ErrorText("SFTPList", {id_, W()}), HasSubstr("SFTP_004"));
}

TEST_F(SftpOpsTest, APlannedUploadNeverWritesOutsideItsDestination) {
  TempDir local;
  fs::create_directories(local / "top" / "sub");
  // The name contains backslashes and ".." but no slash, so it must arrive as one name inside the
  // destination.
  std::ofstream(local / "top" / "..\\..\\.ssh\\authorized_keys") << "ssh-ed25519 AAAA evil";
  std::ofstream(local / "top" / "sub" / "b.txt") << "bb";
  fs::create_symlink("/etc/passwd", local / "top" / "escape");
  fs::create_directories(work_ / "dest");
  Own(work_ / "dest");
  // Without this subscription the server would not forward these events to this socket.
  ws_.Send(R"({"listen":["sftp:upload:progress","sftp:dir:changed"]})");

  // The destination is given with a trailing slash, and the planned directories come back without
  // it.
  Json plan = Result("SFTPPlanUpload", {id_, W("dest") + "/", (local / "top").string()});
  EXPECT_EQ(plan["dirs"], Json({W("dest/top"), W("dest/top/sub")}));
  ASSERT_EQ(plan["files"].size(), 2u);
  EXPECT_EQ(plan["files"][0]["remotePath"], W("dest/top/..\\..\\.ssh\\authorized_keys"));
  ASSERT_EQ(plan["skipped"].size(), 1u);
  EXPECT_EQ(plan["skipped"][0]["reason"], "symlink");
  EXPECT_EQ(plan["conflicts"], 0);

  Json result = Result("SFTPRunUpload", {id_, plan["dirs"], plan["files"]});
  EXPECT_EQ(result["uploaded"], 2);
  EXPECT_EQ(result["cancelled"], false);
  EXPECT_TRUE(fs::exists(work_ / "dest" / "top" / "..\\..\\.ssh\\authorized_keys"));
  // Nothing was written in the account's .ssh folder or next to the work folder.
  EXPECT_FALSE(fs::exists(account_->home() / ".ssh" / "authorized_keys"));
  EXPECT_FALSE(fs::exists(work_ / ".ssh"));

  // Events reach the window that listens; wait for the announcement.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  auto seen = [&](const std::string& name) {
    return std::ranges::any_of(events_, [&](const Json& m) { return m["event"] == name; });
  };
  while (!seen("sftp:dir:changed") && std::chrono::steady_clock::now() < deadline) {
    if (auto text = ws_.Receive(); text) events_.push_back(Json::parse(*text));
  }
  ASSERT_TRUE(seen("sftp:dir:changed"));
  ASSERT_TRUE(seen("sftp:upload:progress"));
  for (const auto& m : events_) {
    if (m["event"] == "sftp:dir:changed") {
      // Every changed directory is listed, from the destination down to the deepest subfolder.
      EXPECT_EQ(m["data"]["dirs"], Json({W("dest"), W("dest/top"), W("dest/top/sub")}));
    }
  }
}

TEST_F(SftpOpsTest, PastedImagesLandInThePasteFolderUnderTheirOwnNameOnly) {
  struct Case {
    std::string name;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"../evil.png", "SFTP_005: file name must not contain a path: ../evil.png"},
           {"a\\b.png", "SFTP_005: file name must not contain a path: a\\b.png"},
           {".hidden.png", "SFTP_005: file name must not start with a dot: .hidden.png"},
           {"  ", "SFTP_005: no file name given"},
       }) {
    // The name is checked before the data, so the same short data gives each name's own error.
    EXPECT_EQ(ErrorText("SFTPPasteImage", {id_, c.name, "iVBORw0K"}), c.error) << c.name;
  }
  EXPECT_EQ(ErrorText("SFTPPasteImage", {id_, "x.png", ""}), "SFTP_005: image is empty");
  EXPECT_THAT(ErrorText("SFTPPasteImage", {id_, "x.png", "%%%"}), HasSubstr("SFTP_005: image could not be decoded"));
  // A name with a space is accepted and lands in .korvane/pastes under the home.
  Json path = Result("SFTPPasteImage", {id_, "shot 1.png", "iVBORw0KGgo="});
  const fs::path expected = account_->home() / ".korvane" / "pastes" / "shot 1.png";
  EXPECT_EQ(path, expected.string());
  std::ifstream in(expected, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The file holds exactly the bytes decoded from the data sent above.
  EXPECT_EQ(bytes, "\x89PNG\r\n\x1a\n");
  std::error_code ec;
  fs::remove_all(account_->home() / ".korvane", ec);
}

TEST_F(SftpOpsTest, BytesSentInPiecesBecomeTheFileOnlyWhenFinishedWhole) {
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  std::string data;
  // The 200000 bytes follow the pattern i*7 mod 256, so they cover all byte values and any text
  // conversion would change them.
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>(i * 7 % 256));
  const std::string target = W("up.bin");
  {
    std::ofstream(work_ / "up.bin") << "the old file";
  }
  // Three pieces, the last one first: offsets, not arrival order, place them.
  const std::vector<std::pair<std::size_t, std::size_t>> pieces = {{150000, 50000}, {0, 70000}, {70000, 80000}};
  for (auto [at, n] : pieces) {
    Result("SFTPUploadChunk", {id_, target, at, credentials::Base64Encode(std::string_view(data).substr(at, n))});
  }
  // Until finished, the old file stays as it was.
  EXPECT_EQ(slurp(work_ / "up.bin"), "the old file");
  EXPECT_TRUE(fs::exists(work_ / "up.bin.korvane-part"));
  Result("SFTPUploadFinish", {id_, target, data.size()});
  EXPECT_TRUE(slurp(work_ / "up.bin") == data) << "the file differs from what was sent";
  EXPECT_FALSE(fs::exists(work_ / "up.bin.korvane-part"));

  // A finish that does not match what arrived keeps the old file and drops the piece.
  Result("SFTPUploadAbort", {id_, target});
  Result("SFTPUploadChunk", {id_, target, 0, credentials::Base64Encode("short")});
  EXPECT_THAT(ErrorText("SFTPUploadFinish", {id_, target, 6}), HasSubstr("SFTP_005: upload of"));
  EXPECT_TRUE(slurp(work_ / "up.bin") == data) << "the finished file was touched";
  EXPECT_FALSE(fs::exists(work_ / "up.bin.korvane-part"));

  // Abort removes the piece; aborting twice is fine.
  Result("SFTPUploadChunk", {id_, W("new.txt"), 0, credentials::Base64Encode("x")});
  Result("SFTPUploadAbort", {id_, W("new.txt")});
  Result("SFTPUploadAbort", {id_, W("new.txt")});
  EXPECT_FALSE(fs::exists(work_ / "new.txt.korvane-part"));
  EXPECT_FALSE(fs::exists(work_ / "new.txt"));

  // Never over a directory; no relative or directory paths; no bad data.
  fs::create_directories(work_ / "adir");
  Own(work_ / "adir");
  // A chunk aimed at a directory path is accepted. Only the finish refuses it and removes the
  // part.
  Result("SFTPUploadChunk", {id_, W("adir"), 0, credentials::Base64Encode("x")});
  EXPECT_THAT(ErrorText("SFTPUploadFinish", {id_, W("adir"), 1}), HasSubstr("SFTP_001"));
  EXPECT_TRUE(fs::is_directory(work_ / "adir"));
  // A relative path and a path ending in a slash fail the path check with SFTP_001.
  for (const std::string& bad : {std::string("relative.txt"), W("adir") + "/"}) {
    EXPECT_THAT(ErrorText("SFTPUploadChunk", {id_, bad, 0, "eA=="}), HasSubstr("SFTP_001")) << bad;
  }
  // Undecodable data and a negative offset fail with SFTP_005.
  EXPECT_THAT(ErrorText("SFTPUploadChunk", {id_, W("x"), 0, "%%%"}), HasSubstr("SFTP_005"));
  EXPECT_THAT(ErrorText("SFTPUploadChunk", {id_, W("x"), -1, "eA=="}), HasSubstr("SFTP_005"));
}

TEST_F(SftpOpsTest, TheFileRouteServesRangesOnlyWithTheSecretAndInert) {
  std::string data;
  // 300000 bytes cycling through 23 letters, so every range has content that is easy to check.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>('A' + i % 23));
  {
    std::ofstream(work_ / "doc.pdf", std::ios::binary) << data;
    std::ofstream(work_ / "page.html") << "<script>new WebSocket('ws://x/bridge')</script>";
  }
  Own(work_ / "doc.pdf");
  Own(work_ / "page.html");
  Result("SFTPOpen", {id_, 0});
  const std::string cookie = "Cookie: korvane_auth=" + secret_ + "\r\n";
  auto get = [&](const std::string& target, const std::string& headers) {
    return korvane::testing::HttpGet("127.0.0.1", server_->port(), target, HostHeader(), headers);
  };
  const std::string base = "/sftp-resource/" + id_;
  struct Case {
    std::string range;
    int status;
    std::string body;
  };
  // No Range header gives 200 with the whole file. A byte range gives 206 with exactly those
  // bytes. "-7" is a suffix range: the last 7 bytes.
  for (const Case& c : std::vector<Case>{
           {"", 200, data},
           {"Range: bytes=0-99\r\n", 206, data.substr(0, 100)},
           {"Range: bytes=150000-150009\r\n", 206, data.substr(150000, 10)},
           {"Range: bytes=-7\r\n", 206, data.substr(data.size() - 7)},
       }) {
    auto reply = get(base + W("doc.pdf"), cookie + c.range);
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_TRUE(reply.body == c.body) << c.range;
    EXPECT_EQ(reply.Header("content-type"), "application/pdf") << c.range;
  }
  auto html = get(base + W("page.html"), cookie);
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.Header("content-type"), "text/html; charset=utf-8");
  // HTML from the remote host is served sandboxed and without type sniffing, so its script does
  // not run as part of the app.
  EXPECT_EQ(html.Header("content-security-policy"), "sandbox");
  EXPECT_EQ(html.Header("x-content-type-options"), "nosniff");
  // The download query turns the reply into an attachment named after the file.
  auto saved = get(base + W("doc.pdf") + "?download=1", cookie);
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.Header("content-disposition"), "attachment; filename=\"doc.pdf\"; filename*=UTF-8''doc.pdf");
  // Without the secret cookie the request never gets a 200.
  EXPECT_NE(get(base + W("doc.pdf"), "").status, 200);  // no secret: never reaches the file
  // An unknown session gives 404, and the body carries the manager's message.
  auto unknown = get("/sftp-resource/nope" + W("doc.pdf"), cookie);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_THAT(unknown.body, HasSubstr("no SFTP session for nope"));
}

}  // namespace
}  // namespace korvane::app
