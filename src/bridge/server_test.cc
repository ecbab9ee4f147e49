#include "bridge/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <tuple>
#include <thread>

#include "bridge/binding.h"
#include "bridge/http_policy.h"
#include "bridge/protocol.h"
#include "bridge/resource.h"
#include "core/json_codec_inl.h"
#include "core/log.h"
#include "testing/asset_pack.h"
#include "testing/log_capture.h"
#include "testing/ws_client.h"

namespace korvane::bridge {
namespace {

using korvane::testing::LogCapture;
using core::Json;
using korvane::testing::HttpGet;
using korvane::testing::WsClient;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A server on a random 127.x.y.z address with a few test operations.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pack_bytes_ = korvane::testing::BuildPack({{"/index.html", "text/html; charset=utf-8", "<p>page</p>"}});
    pack_ = *AssetPack::Parse(pack_bytes_);
    registry_.Add({"App", "GetVersion", 0}, Bind<>([] { return std::string("1.92.83"); }));
    registry_.Add({"App", "Fail", 0}, Bind<>([]() -> core::AppResult<void> {
                    return core::AppFail(core::codes::kSsh006, "lookup nas: no such host");
                  }));
    registry_.Add({"App", "GetHost", 1}, Bind<int64_t>([](int64_t id) { return id; }));
    registry_.Add({"App", "Write", 2, "call", /*ordered=*/true},
                  Bind<std::string, std::string>([this](std::string /*session*/, std::string data) {
                    std::lock_guard lock(mu_);
                    writes_.push_back(data);
                    return core::AppResult<void>{};
                  }));
    registry_.Add({"App", "Secret", 0}, Bind<>([] { return std::string("classified"); }));

    StartServer(ServerConfig{}.max_queued_bytes);
  }

  void StartServer(std::size_t max_queued_bytes, std::function<void(ServerConfig&)> tweak = {}) {
    if (server_) server_->Stop();
    ServerConfig config;
    config.max_queued_bytes = max_queued_bytes;
    if (tweak) tweak(config);
    config.address = "127.23.45.67";
    config.secret = RandomSecret();
    config.login_token = RandomSecret();
    config.extra_origins = {"korvane://app"};
    config.assets = &pack_;
    config.registry = &registry_;
    config.gate = [this](const OperationInfo& op, const Json&) -> std::optional<core::AppError> {
      if (locked_ && op.name == "Secret") return core::MakeAppError(core::codes::kSys000, "locked");
      return std::nullopt;
    };
    secret_ = config.secret;
    token_ = config.login_token;
    auto server = Server::Start(std::move(config));
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    host_ = "127.23.45.67:" + std::to_string(server_->port());
  }

  std::string Cookie() const { return "Cookie: korvane_auth=" + secret_ + "\r\n"; }
  std::string Origin() const { return "Origin: http://" + host_ + "\r\n"; }

  // Opens a window's socket the way the page does.
  void Open(WsClient& ws) { ASSERT_EQ(ws.Connect(ip_, server_->port(), "/bridge", host_, Cookie() + Origin()), 101); }

  Json Call(WsClient& ws, int id, const std::string& op, const std::string& args) {
    EXPECT_TRUE(ws.Send(R"({"id":)" + std::to_string(id) + R"(,"op":")" + op + R"(","args":)" + args + "}"));
    for (;;) {
      auto text = ws.Receive();
      if (!text) return Json();
      Json msg = Json::parse(*text);
      if (msg.contains("id") && msg["id"] == id) return msg;
    }
  }

  // Whether a stream's task would have to wait now (given 200 ms).
  bool Held(const std::string& id, std::string_view kind = "ssh:output") {
    std::stop_source stop;
    std::atomic<bool> returned{false};
    std::jthread waiter([&] {
      server_->AwaitStreamCredit(kind, id, stop.get_token());
      returned = true;
    });
    std::this_thread::sleep_for(200ms);
    bool held = !returned;
    stop.request_stop();
    return held;
  }

  // The next stream frame a window receives, decoded; events in between are
  // skipped.
  std::optional<std::tuple<std::string, std::string, std::string>> NextStream(WsClient& ws,
                                                                               std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = ws.ReceiveFrame(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!frame) return std::nullopt;
      if (!frame->binary) continue;
      auto decoded = DecodeStreamFrame(frame->data);
      if (!decoded) return std::nullopt;
      return std::tuple{std::string(decoded->kind), std::string(decoded->id), std::string(decoded->bytes)};
    }
    return std::nullopt;
  }

  void Ack(WsClient& ws, const std::string& id, int64_t bytes) {
    ws.Send(R"({"ack":")" + id + R"(","bytes":)" + std::to_string(bytes) + "}");
  }

  // Waits (bounded) until the server has taken a listen message: a call
  // sent after it on the same socket is answered after it was handled.
  void Sync(WsClient& ws) { Call(ws, 999999, "App.GetVersion", "[]"); }

  const std::string ip_ = "127.23.45.67";
  std::string pack_bytes_;
  AssetPack pack_;
  Registry registry_;
  std::string secret_, token_, host_;
  std::atomic<bool> locked_{false};
  std::mutex mu_;
  std::vector<std::string> writes_;
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, PlainRequestsNeedOurHostAndTheSecret) {
  int refused = 0;
  auto expect_refused = [&](const korvane::testing::HttpReply& r, const char* what) {
    EXPECT_EQ(r.status, 403) << what;
    EXPECT_EQ(r.body.find("page"), std::string::npos) << what;
    ++refused;
  };
  expect_refused(HttpGet(ip_, server_->port(), "/", host_), "no cookie");
  expect_refused(HttpGet(ip_, server_->port(), "/", host_, "Cookie: korvane_auth=" + secret_.substr(1) + "x\r\n"),
                 "wrong secret");
  expect_refused(HttpGet(ip_, server_->port(), "/", "evil.example:" + std::to_string(server_->port()), Cookie()),
                 "foreign host with cookie");
  expect_refused(HttpGet(ip_, server_->port(), "/", "localhost:" + std::to_string(server_->port()), Cookie()),
                 "localhost alias");
  expect_refused(HttpGet(ip_, server_->port(), "/auth?t=" + secret_, host_), "secret as login token");
  expect_refused(HttpGet(ip_, server_->port(), "/sftp-resource/1/etc/passwd", host_), "remote files without cookie");

  auto page = HttpGet(ip_, server_->port(), "/?win=settings", host_, Cookie() + Origin());
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>page</p>");
  EXPECT_THAT(page.Header("content-security-policy"), HasSubstr("script-src 'self'"));
  EXPECT_THAT(page.Header("content-security-policy"), HasSubstr("ws://" + host_));
  EXPECT_EQ(page.Header("x-content-type-options"), "nosniff");
  EXPECT_EQ(page.Header("access-control-allow-origin"), "");  // no CORS, ever
  EXPECT_EQ(HttpGet(ip_, server_->port(), "/sftp-resource/1/etc/hosts", host_, Cookie()).status, 404);
  RecordProperty("refused_http", refused);
}

// Downloads are attachments behind the same guards as the page: never
// shown, run or cached by the browser.
TEST_F(ServerTest, DownloadsAreGuardedAttachments) {
  StartServer(ServerConfig{}.max_queued_bytes, [](ServerConfig& config) {
    config.download = [](std::string_view path) -> std::optional<Download> {
      if (path == "/app-key/key") return Download{"key\"\r\nX-Evil: 1", "<script>secret</script>"};
      return std::nullopt;
    };
  });
  EXPECT_EQ(HttpGet(ip_, server_->port(), "/app-key/key", host_).status, 403);
  auto got = HttpGet(ip_, server_->port(), "/app-key/key?x=1", host_, Cookie());
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "<script>secret</script>");
  EXPECT_EQ(got.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(got.Header("content-disposition"), "attachment; filename=\"keyX-Evil: 1\"");
  EXPECT_EQ(got.Header("x-evil"), "");
  EXPECT_EQ(got.Header("content-security-policy"), "sandbox");
  EXPECT_EQ(got.Header("cache-control"), "no-store");
  EXPECT_EQ(got.Header("x-content-type-options"), "nosniff");
  // Paths it does not know go on to the page files.
  EXPECT_EQ(HttpGet(ip_, server_->port(), "/app-key/other", host_, Cookie()).status, 404);
}

TEST_F(ServerTest, TheLoginLinkWorksOnceAndTheSecretNeverReachesTheLog) {
  LogCapture log;
  std::string url = server_->LoginURL();
  EXPECT_EQ(url, "http://" + host_ + "/auth?t=" + token_);
  EXPECT_EQ(url.find(secret_), std::string::npos);

  auto first = HttpGet(ip_, server_->port(), "/auth?t=" + token_, host_);
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(first.Header("location"), "/");
  EXPECT_EQ(first.Header("set-cookie"), AuthCookieHeader(secret_));
  auto again = HttpGet(ip_, server_->port(), "/auth?t=" + token_, host_);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.Header("set-cookie"), "");
  // A browser that already holds the cookie may follow the link again.
  EXPECT_EQ(HttpGet(ip_, server_->port(), "/auth?t=" + token_, host_, Cookie()).status, 303);

  WsClient ws;
  Open(ws);
  Call(ws, 1, "App.GetVersion", "[]");
  Call(ws, 2, "App.Fail", "[]");
  HttpGet(ip_, server_->port(), "/", "evil.example", Cookie());
  EXPECT_EQ(log.Text().find(secret_), std::string::npos) << log.Text();
}

TEST_F(ServerTest, SocketUpgradesNeedTheSecretAndOurOrigin) {
  struct Case {
    std::string headers;
    std::string host;
    std::string target;
    const char* what;
  };
  const Case cases[] = {
      {Origin(), host_, "/bridge", "no cookie"},
      {Cookie() + "Origin: http://evil.example\r\n", host_, "/bridge", "foreign origin"},
      {Cookie() + "Origin: http://127.23.45.67:1\r\n", host_, "/bridge", "other port"},
      {Cookie(), host_, "/bridge", "no origin"},
      {Cookie() + "Origin: null\r\n", host_, "/bridge", "opaque origin"},
      {Cookie() + Origin(), "evil.example", "/bridge", "foreign host"},
      {Cookie() + Origin(), host_, "/other", "other path"},
  };
  for (const Case& c : cases) {
    WsClient ws;
    EXPECT_EQ(ws.Connect(ip_, server_->port(), c.target, c.host, c.headers), 403) << c.what;
  }
  RecordProperty("refused_upgrades", static_cast<int>(std::size(cases)));
  WsClient desktop;
  EXPECT_EQ(desktop.Connect(ip_, server_->port(), "/bridge", host_, Cookie() + "Origin: korvane://app\r\n"), 101);
}

TEST_F(ServerTest, DesktopWindowsProveThemselvesWithTheSecretSubprotocol) {
  const std::string desktop_origin = "Origin: korvane://app\r\n";
  auto offer = [](const std::string& protocols) { return "Sec-WebSocket-Protocol: " + protocols + "\r\n"; };
  struct Case {
    std::string headers;
    int want;
    const char* what;
  };
  const Case cases[] = {
      {desktop_origin + offer("korvane.bridge, korvane.secret." + secret_), 101, "the injected secret"},
      {desktop_origin + offer("korvane.secret." + secret_ + ",korvane.bridge"), 101, "in any order"},
      {desktop_origin + offer("korvane.bridge, korvane.secret." + secret_.substr(1) + "0"), 403, "wrong secret"},
      {desktop_origin + offer("korvane.bridge, korvane.secret."), 403, "empty secret"},
      {desktop_origin + offer("korvane.bridge, " + secret_), 403, "secret without its prefix"},
      {desktop_origin + offer("korvane.bridge"), 403, "no secret"},
      {"Origin: http://evil.example\r\n" + offer("korvane.bridge, korvane.secret." + secret_), 403,
       "the secret from a foreign page"},
  };
  for (const Case& c : cases) {
    WsClient ws;
    ASSERT_EQ(ws.Connect(ip_, server_->port(), "/bridge", host_, c.headers), c.want) << c.what;
    if (c.want == 101) {
      EXPECT_EQ(Call(ws, 1, "App.GetVersion", "[]")["result"], "1.92.83") << c.what;
    }
  }
  // The subprotocol opens the socket only: the page itself is not served on it.
  EXPECT_EQ(korvane::testing::HttpGet(ip_, server_->port(), "/", host_,
                                      offer("korvane.bridge, korvane.secret." + secret_)).status,
            403);
}

TEST_F(ServerTest, CallsAnswerWithResultsOrFailureRecords) {
  WsClient ws;
  Open(ws);
  EXPECT_EQ(Call(ws, 1, "App.GetVersion", "[]"), Json::parse(R"({"id":1,"result":"1.92.83"})"));
  EXPECT_EQ(Call(ws, 2, "App.GetHost", "[]"),
            Json::parse(R"({"id":2,"error":{"message":"App.GetHost expects 1 arguments, got 0","kind":"TypeError"}})"));
  Json bad = Call(ws, 3, "App.GetHost", R"(["seven"])");
  EXPECT_EQ(bad["error"]["kind"], "TypeError");
  EXPECT_THAT(bad["error"]["message"].get<std::string>(), HasSubstr("could not parse argument #0: "));
  Json failed = Call(ws, 4, "App.Fail", "[]");
  EXPECT_EQ(failed["error"]["message"], "SSH_006: lookup nas: no such host");
  EXPECT_EQ(failed["error"]["cause"]["code"], "SSH_006");
  EXPECT_EQ(failed["error"]["cause"]["message"], "lookup nas: no such host");
  EXPECT_EQ(failed["error"]["kind"], "RuntimeError");
  EXPECT_EQ(Call(ws, 5, "App.Unknown", "[]")["error"]["kind"], "TypeError");
}

TEST_F(ServerTest, EventsReachOnlyTheWindowsThatListenInTheirShape) {
  WsClient listener, other;
  Open(listener);
  Open(other);
  listener.Send(R"({"listen":["none","one","two"]})");
  other.Send(R"({"listen":["unrelated"]})");
  Sync(listener);
  Sync(other);

  server_->Emit("none", {});
  server_->Emit("one", {Json(7)});
  server_->Emit("two", {Json(7), Json::array({"a", "b"})});
  server_->Emit("nobody", {Json(1)});
  EXPECT_EQ(Json::parse(*listener.Receive()), Json::parse(R"({"event":"none"})"));
  EXPECT_EQ(Json::parse(*listener.Receive()), Json::parse(R"({"event":"one","data":7})"));
  EXPECT_EQ(Json::parse(*listener.Receive()), Json::parse(R"({"event":"two","data":[7,["a","b"]]})"));
  EXPECT_EQ(other.Receive(300ms), std::nullopt);

  listener.Send(R"({"unlisten":["one"]})");
  Sync(listener);
  server_->Emit("one", {Json(8)});
  server_->Emit("none", {});
  EXPECT_EQ(Json::parse(*listener.Receive()), Json::parse(R"({"event":"none"})"));
}

TEST_F(ServerTest, EveryMessageWithAnIdIsAnswered) {
  WsClient ws;
  Open(ws);
  struct Case {
    const char* what;
    std::string message;
    Json id;
    const char* error;  // in the failure's message; nullptr: a result
  };
  const std::string deep = std::string(90'000, '[') + std::string(90'000, ']');
  const Case cases[] = {
      {"no operation", R"({"id":1,"args":[]})", 1, "name of an operation"},
      {"an operation that is not a string", R"({"id":"two","op":7})", "two", "name of an operation"},
      {"arguments that are not an array", R"({"id":3,"op":"App.GetHost","args":{"id":4}})", 3,
       "App.GetHost: the arguments (\"args\") must be an array"},
      {"not JSON after a readable id", R"({"id":4,"op":"App.GetVersion","args":[)", 4, "not valid JSON"},
      {"nested too deep after a readable id", R"({"id":"five","op":"App.GetHost","args":)" + deep + "}", "five",
       "not valid JSON: JSON nested deeper than"},
      {"the id after deep arguments", R"({"op":"App.GetHost","args":)" + deep + R"(,"id":6})", 6,
       "not valid JSON"},
      {"a lone surrogate in a string (JSON.stringify writes one)",
       R"({"id":7,"op":"App.GetVersion","args":[],"note":"\ud800 and \udfff"})", 7, nullptr},
  };
  for (const auto& c : cases) {
    ws.Send(c.message);
    auto text = ws.Receive(5s);
    ASSERT_TRUE(text.has_value()) << c.what << ": no answer";
    Json answer = Json::parse(*text);
    EXPECT_EQ(answer["id"], c.id) << c.what;
    if (c.error) {
      EXPECT_EQ(answer["error"]["kind"], "TypeError") << c.what;
      EXPECT_THAT(answer["error"]["message"].get<std::string>(), HasSubstr(c.error)) << c.what;
    } else {
      EXPECT_EQ(answer["result"], "1.92.83") << c.what << ": " << *text;
    }
  }
  // Messages without a readable id are ignored, not answered.
  ws.Send(R"({"op":"App.GetVersion"})");
  ws.Send(R"({"id":[1],"op":"App.GetVersion","args":[)");
  EXPECT_EQ(Call(ws, 8, "App.GetVersion", "[]")["result"], "1.92.83");
}

TEST_F(ServerTest, AHugeMessageDoesNotHoldUpOtherWindows) {
  WsClient big, other;
  Open(big);
  Open(other);
  // 60 MiB of tiny values: tens of millions of them.
  std::string values;
  values.reserve(60u << 20);
  while (values.size() < (60u << 20)) values += "0,";
  values += "0";
  std::jthread sender([&] { big.Send(R"({"id":9,"op":"App.GetHost","args":[[)" + values + "]]}"); });
  // Meanwhile the other window's calls are answered promptly.
  auto worst = std::chrono::steady_clock::duration::zero();
  auto until = std::chrono::steady_clock::now() + 3s;
  for (int id = 100; std::chrono::steady_clock::now() < until; ++id) {
    auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(Call(other, id, "App.GetVersion", "[]")["result"], "1.92.83");
    worst = std::max(worst, std::chrono::steady_clock::now() - asked);
  }
  sender.join();
  EXPECT_LT(worst, 1s) << "another window waited "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms";
  // The huge call is answered, not built.
  auto answer = big.Receive(30s);
  ASSERT_TRUE(answer.has_value());
  Json reply = Json::parse(*answer);
  EXPECT_EQ(reply["id"], 9);
  EXPECT_THAT(reply["error"]["message"].get<std::string>(), HasSubstr("more than 2000000 values"));
}

TEST_F(ServerTest, OrderedCallsRunInArrivalOrder) {
  WsClient ws;
  Open(ws);
  constexpr int kWrites = 200;
  for (int i = 0; i < kWrites; ++i) {
    ws.Send(R"({"id":)" + std::to_string(i) + R"(,"op":"App.Write","args":["s1",")" + std::to_string(i) + R"("]})");
  }
  for (int i = 0; i < kWrites; ++i) ASSERT_TRUE(ws.Receive().has_value());
  std::lock_guard lock(mu_);
  ASSERT_EQ(writes_.size(), static_cast<size_t>(kWrites));
  for (int i = 0; i < kWrites; ++i) EXPECT_EQ(writes_[i], std::to_string(i));
}

// A write to a full stream (a shell whose program does not read) is taken
// whole and answered; that stream's later writes wait for room, in order,
// while the window's other calls and other streams go on. Past a backlog
// the window's socket is not read until the stream drains.
TEST_F(ServerTest, AFullStreamHoldsItsLaterWritesButNothingElse) {
  std::mutex hold_mu;
  bool full = true;
  std::vector<std::function<void()>> resumes;
  StartServer(ServerConfig{}.max_queued_bytes, [&](ServerConfig& config) {
    config.ordered_hold = [&](const OperationInfo& op, const std::string& key, std::function<void()> resume) {
      std::lock_guard lock(hold_mu);
      if (op.name != "Write" || key != "full" || !full) return false;
      resumes.push_back(std::move(resume));
      return true;
    };
  });
  auto resume_all = [&](bool still_full) {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(hold_mu);
      full = still_full;
      now.swap(resumes);
    }
    for (auto& r : now) std::thread(r).join();  // from another thread, as the connection does
  };
  auto write = [](WsClient& ws, int id, const std::string& stream, const std::string& data) {
    ws.Send(R"({"id":)" + std::to_string(id) + R"(,"op":"App.Write","args":[")" + stream + R"(",")" + data + R"("]})");
  };
  // The ids answered within the time given, sorted (calls on the pool may
  // answer in any order; the order of the writes is checked on writes_).
  auto answered = [](WsClient& ws, std::chrono::milliseconds within) {
    std::vector<int> ids;
    while (auto text = ws.Receive(within)) ids.push_back(Json::parse(*text)["id"].get<int>());
    std::ranges::sort(ids);
    return ids;
  };
  WsClient ws, other;
  Open(ws);
  Open(other);
  const std::string big(300u << 10, 'b');  // copied into its stream on a worker

  write(ws, 1, "full", "1");
  write(ws, 2, "full", "2");
  write(ws, 3, "free", "3");
  ws.Send(R"({"id":4,"op":"App.GetVersion","args":[]})");
  write(ws, 5, "free", big);
  write(ws, 6, "free", "6");
  EXPECT_EQ(answered(ws, 300ms), (std::vector<int>{1, 3, 4, 5, 6}));
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(writes_, (std::vector<std::string>{"1", "3", big, "6"}));
  }
  resume_all(true);  // room for one more write, then full again
  EXPECT_EQ(answered(ws, 300ms), (std::vector<int>{2}));

  // 20 MiB of writes behind the full stream: the window stops being read,
  // so even its plain calls wait; the other window does not.
  const std::string chunk(4u << 20, 'c');
  for (int id = 10; id < 15; ++id) write(ws, id, "full", chunk);
  ws.Send(R"({"id":20,"op":"App.GetVersion","args":[]})");
  EXPECT_EQ(answered(ws, 500ms), std::vector<int>{});
  EXPECT_EQ(Call(other, 30, "App.GetVersion", "[]")["result"], "1.92.83");
  resume_all(false);
  EXPECT_EQ(answered(ws, 3000ms), (std::vector<int>{10, 11, 12, 13, 14, 20}));
  std::lock_guard lock(mu_);
  ASSERT_EQ(writes_.size(), 10u);
  EXPECT_EQ(writes_[4], "2");
  for (std::size_t i = 5; i < 10; ++i) EXPECT_EQ(writes_[i].size(), chunk.size());
}

TEST_F(ServerTest, TheGateRefusesCalls) {
  WsClient ws;
  Open(ws);
  locked_ = true;
  Json refused = Call(ws, 1, "App.Secret", "[]");
  EXPECT_EQ(refused["error"]["cause"]["code"], "SYS_000");
  EXPECT_FALSE(refused.contains("result"));
  locked_ = false;
  EXPECT_EQ(Call(ws, 2, "App.Secret", "[]")["result"], "classified");
}

TEST_F(ServerTest, StreamBytesGoAsBinaryFramesToListeningWindowsOnly) {
  WsClient a, b, other;
  Open(a);
  Open(b);
  Open(other);
  a.Send(R"({"listen":["ssh:output","ssh:closed"]})");
  b.Send(R"({"listen":["ssh:output"]})");
  other.Send(R"({"listen":["ssh:closed"]})");
  Sync(a);
  Sync(b);
  Sync(other);
  std::string bytes("\x00\xff\x1b[0mhello", 11);
  server_->SendStream("ssh:output", "1712-3", bytes);
  server_->Emit("ssh:closed", {Json("1712-3"), Json(0)});
  for (WsClient* ws : {&a, &b}) {
    auto frame = NextStream(*ws);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, std::tuple(std::string("ssh:output"), std::string("1712-3"), bytes));
  }
  // The end event comes after the bytes; the window that only listens to it
  // gets no bytes at all.
  auto end = a.Receive();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(Json::parse(*end)["event"], "ssh:closed");
  auto first = other.ReceiveFrame();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->binary);
  EXPECT_EQ(Json::parse(first->data)["event"], "ssh:closed");
}

TEST_F(ServerTest, CreditIsKeptPerWindowAndStream) {
  WsClient a, b;
  Open(a);
  Open(b);
  a.Send(R"({"listen":["ssh:output"]})");
  b.Send(R"({"listen":["ssh:output"]})");
  Sync(a);
  Sync(b);
  const std::string quarter(256 << 10, 'q');
  for (int i = 0; i < 4; ++i) server_->SendStream("ssh:output", "s1", quarter);
  EXPECT_TRUE(Held("s1"));
  EXPECT_FALSE(Held("s2")) << "another stream is not held by s1's bytes";
  // One window catching up is not enough while the other still holds 1 MiB.
  Ack(a, "s1", 1 << 20);
  Sync(a);
  EXPECT_TRUE(Held("s1"));
  // Closing a window forgets only what that window held: s1 goes on, while
  // a stream the remaining window holds stays held.
  for (int i = 0; i < 4; ++i) server_->SendStream("ssh:output", "s3", quarter);
  Ack(b, "s3", 1 << 20);
  Sync(b);
  EXPECT_TRUE(Held("s3"));  // window a holds it
  b.Close();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (server_->WindowCount() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Held("s1"));
  EXPECT_TRUE(Held("s3"));
  // Down to the low mark resumes it.
  Ack(a, "s3", (1 << 20) - (512 << 10) + 1);
  Sync(a);
  EXPECT_FALSE(Held("s3"));
}

TEST_F(ServerTest, WrongCreditAndBinaryFramesFromAWindowAreHarmless) {
  WsClient ws;
  Open(ws);
  ws.Send(R"({"listen":["ssh:output"]})");
  Sync(ws);
  const std::string mib(1 << 20, 'm');
  server_->SendStream("ssh:output", "s1", mib);
  ASSERT_TRUE(NextStream(ws).has_value());
  for (const char* bad : {R"({"ack":"s1","bytes":-5000000})", R"({"ack":"s1","bytes":"x"})", R"({"ack":5,"bytes":1})",
                          R"({"ack":"nobody","bytes":1000})", R"({"ack":"s1"})"}) {
    ws.Send(bad);
  }
  ws.SendBinary(std::string("\x01\x00", 2));
  ws.SendBinary(EncodeStreamFrame("ssh:output", "s1", "typed"));
  EXPECT_EQ(Call(ws, 5, "App.GetVersion", "[]")["result"], "1.92.83");
  EXPECT_EQ(server_->WindowCount(), 1u);
  EXPECT_TRUE(Held("s1")) << "a negative or malformed acknowledgement freed the stream";
  // More than was sent counts as what was sent: the next MiB holds it again.
  Ack(ws, "s1", 50 << 20);
  Sync(ws);
  EXPECT_FALSE(Held("s1"));
  server_->SendStream("ssh:output", "s1", mib);
  EXPECT_TRUE(Held("s1"));
}

TEST_F(ServerTest, AWindowCapHoldsBulkStreamsButNeverAnEcho) {
  WsClient ws;
  Open(ws);
  ws.Send(R"({"listen":["ssh:output"]})");
  Sync(ws);
  const std::string chunk((1 << 20) - 1, 'b');  // just under the per-stream mark
  server_->SendStream("ssh:output", "bulk1", chunk);
  server_->SendStream("ssh:output", "bulk2", chunk);
  server_->SendStream("ssh:output", "busy", std::string(100 << 10, 'c'));
  server_->SendStream("ssh:output", "echo", "x");
  EXPECT_TRUE(Held("bulk1"));
  EXPECT_TRUE(Held("busy"));
  EXPECT_FALSE(Held("echo"));
  EXPECT_FALSE(Held("fresh"));
}

TEST_F(ServerTest, AnEchoGoesAheadOfAnotherStreamsBulkButNotAheadOfEvents) {
  WsClient ws;
  Open(ws);
  ws.Send(R"({"listen":["ssh:output","ssh:closed"]})");
  Sync(ws);
  // The window reads nothing while 16 MiB of one stream queue up, numbered,
  // with an event in the middle; then two keystrokes' echoes.
  constexpr int kBulk = 64;
  for (int i = 0; i < kBulk; ++i) {
    if (i == kBulk / 2) server_->Emit("ssh:closed", {Json("earlier"), Json(0)});
    std::string chunk(256 << 10, ' ');
    std::string n = std::to_string(i);
    chunk.replace(0, n.size(), n);
    server_->SendStream("ssh:output", "bulk", chunk);
  }
  server_->SendStream("ssh:output", "echo", "e1");
  server_->SendStream("ssh:output", "echo", "e2");
  std::vector<std::string> order;  // "bulk:<n>", "echo:<bytes>", "event"
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && order.size() < kBulk + 3u) {
    auto frame = ws.ReceiveFrame(5s);
    ASSERT_TRUE(frame.has_value());
    if (!frame->binary) {
      if (Json::parse(frame->data).value("event", "") == "ssh:closed") order.push_back("event");
      continue;
    }
    auto decoded = DecodeStreamFrame(frame->data);
    ASSERT_TRUE(decoded.has_value());
    if (decoded->id == "bulk") {
      order.push_back("bulk:" + std::to_string(std::stoi(std::string(decoded->bytes.substr(0, 3)))));
    } else {
      order.push_back("echo:" + std::string(decoded->bytes));
    }
  }
  ASSERT_EQ(order.size(), kBulk + 3u);
  auto pos = [&](const std::string& what) { return std::find(order.begin(), order.end(), what) - order.begin(); };
  // Each stream keeps its order and the event its place among the bulk; the
  // echoes go ahead of the bulk queued after the event, right behind it.
  for (int i = 1; i < kBulk; ++i) EXPECT_LT(pos("bulk:" + std::to_string(i - 1)), pos("bulk:" + std::to_string(i)));
  EXPECT_LT(pos("bulk:" + std::to_string(kBulk / 2 - 1)), pos("event"));
  EXPECT_GT(pos("bulk:" + std::to_string(kBulk / 2)), pos("event"));
  EXPECT_EQ(pos("echo:e1"), pos("event") + 1);
  EXPECT_EQ(pos("echo:e2"), pos("echo:e1") + 1);
}

TEST_F(ServerTest, AWindowThatStopsTakingBytesIsDisconnectedAndTheOthersGoOn) {
  // A queue bound far above what is sent: only the stalled socket can tell.
  StartServer(256u << 20, [](ServerConfig& c) { c.write_stall_limit = 500ms; });
  WsClient stuck, healthy;
  Open(stuck);
  Open(healthy);
  stuck.Send(R"({"listen":["flood"]})");
  Sync(stuck);
  const std::string chunk(256 * 1024, 'x');
  for (int i = 0; i < 160 && server_->WindowCount() > 1; ++i) server_->Emit("flood", {Json(chunk)});
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server_->WindowCount() > 1 && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(Call(healthy, 8, "App.GetVersion", "[]")["result"], "1.92.83");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(server_->WindowCount(), 1u);
  EXPECT_EQ(Call(healthy, 9, "App.GetVersion", "[]")["result"], "1.92.83");
}

TEST_F(ServerTest, GarbageDoesNotHurtTheServer) {
  WsClient ws;
  Open(ws);
  ws.Send("not json");
  ws.Send("[1,2,3]");
  ws.Send(R"({"id":1})");
  // Nesting deep enough to overflow the stack of whatever copies the value,
  // in a call's arguments, its id and an acknowledgement.
  const std::string deep = std::string(90'000, '[') + std::string(90'000, ']');
  ws.Send(R"({"id":2,"op":"App.GetHost","args":)" + deep + "}");
  ws.Send(R"({"id":)" + deep + R"(,"op":"App.GetVersion","args":[]})");
  ws.Send(R"({"ack":)" + deep + R"(,"bytes":1})");
  EXPECT_EQ(Call(ws, 3, "App.GetVersion", "[]")["result"], "1.92.83");
  EXPECT_EQ(server_->WindowCount(), 1u);
}

TEST_F(ServerTest, AWindowThatStopsReadingIsDisconnectedNotBuffered) {
  // The bound leaves the reading window room to fall behind for a while on
  // a loaded machine (sanitizer builds, two cores shared with other tests).
  StartServer(4u << 20);
  WsClient slow, healthy;
  Open(slow);
  Open(healthy);
  slow.Send(R"({"listen":["flood"]})");
  healthy.Send(R"({"listen":["flood"]})");
  Sync(slow);
  Sync(healthy);
  // The slow window reads nothing while ~40 MB of events go out; the socket
  // buffers fill, its queue passes the bound and it is dropped.
  const std::string chunk(100 * 1024, 'x');
  std::atomic<bool> reading{true};
  std::thread drain([&] {
    while (reading) healthy.Receive(50ms);
  });
  for (int i = 0; i < 400 && server_->WindowCount() > 1; ++i) {
    server_->Emit("flood", {Json(chunk)});
    std::this_thread::sleep_for(3ms);  // a pace the reading window keeps up with
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server_->WindowCount() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  reading = false;
  drain.join();
  EXPECT_EQ(server_->WindowCount(), 1u);
  // The one left is the window that kept reading.
  EXPECT_EQ(Call(healthy, 7, "App.GetVersion", "[]")["result"], "1.92.83");
}

// Opens `count` TCP connections to ip:port from a child process (its own
// descriptors) and keeps them open, idle, until killed. Returns the child's
// pid once all connects returned, or -1.
pid_t FloodWithIdleConnections(const std::string& ip, uint16_t port, int count) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
  pid_t child = fork();
  if (child == 0) {
    // Only system calls from here on: the parent has threads. The flood
    // ends with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(0);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    for (int i = 0; i < count; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      (void)!connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  bool done = child > 0 && poll(&p, 1, 30'000) == 1;
  close(ready[0]);
  if (!done && child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

// The process's own descriptors in use.
int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST_F(ServerTest, IdleConnectionsCannotTakeTheDescriptorsRealWindowsNeed) {
  // A desktop's usual limit for this process, where the server lives.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit lim;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &lim); }
  } restore{old};

  WsClient window;
  Open(window);
  pid_t flood = FloodWithIdleConnections(ip_, server_->port(), 1500);
  ASSERT_GT(flood, 0) << "the flood did not start";
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{flood};
  // Let the server work through the backlog of connections.
  std::this_thread::sleep_for(1500ms);

  // The open window goes on, a new one connects, and the server holds a
  // bounded number of the idle connections.
  EXPECT_EQ(Call(window, 1, "App.GetVersion", "[]")["result"], "1.92.83");
  WsClient late;
  Open(late);
  EXPECT_EQ(Call(late, 2, "App.GetVersion", "[]")["result"], "1.92.83");
  EXPECT_LT(OpenDescriptors(), 300);
}

TEST_F(ServerTest, StopClosesWindowsAndReturns) {
  WsClient ws;
  Open(ws);
  Sync(ws);
  auto start = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_EQ(ws.Receive(5s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "the window was not closed";
}

// ---- remote files ----

// Byte `pos` of every test file: made on the fly, so a 64 MiB file is never
// stored, and a byte out of place shows.
char FileByte(uint64_t pos) { return static_cast<char>((pos * 7 + (pos >> 12)) & 0xff); }

std::string FileBytes(uint64_t offset, uint64_t length) {
  std::string out(length, '\0');
  for (uint64_t i = 0; i < length; ++i) out[i] = FileByte(offset + i);
  return out;
}

// What the test's files report: bytes produced, readers opened and closed,
// and a gate that holds back the readers of session "slow".
struct FileStats {
  std::atomic<uint64_t> produced{0};
  std::atomic<int> opens{0};
  std::atomic<int> closed{0};
  std::atomic<int> waiting{0};  // reads held at the gate right now
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;           // guarded by mu
  std::vector<std::string> paths;  // what the opener was asked, guarded by mu

  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  // Waits at the gate (20 s at most: a test that forgets to open it still ends).
  void Wait() {
    ++waiting;
    std::unique_lock lock(mu);
    cv.wait_for(lock, 20s, [&] { return released; });
    --waiting;
  }
};

// A remote file as the opener hands it out.
struct FakeFile {
  uint64_t size = 0;
  std::optional<uint64_t> fails_at;  // reads from here on fail
  std::optional<uint64_t> ends_at;   // reads from here on return nothing
  bool gated = false;                // each read waits at the gate first
};

class FakeReader : public ResourceReader {
 public:
  FakeReader(FakeFile file, FileStats* stats) : file_(file), stats_(stats) {}
  ~FakeReader() override { ++stats_->closed; }
  uint64_t size() const override { return file_.size; }
  core::Result<std::string> ReadAt(uint64_t offset, std::size_t max) override {
    if (file_.gated) stats_->Wait();
    if (file_.fails_at && offset >= *file_.fails_at) return core::Fail("read: the connection to the host was lost");
    if (file_.ends_at && offset >= *file_.ends_at) return std::string();
    uint64_t n = std::min<uint64_t>(max, file_.size - std::min(offset, file_.size));
    if (file_.ends_at) n = std::min(n, *file_.ends_at - offset);
    std::string out = FileBytes(offset, n);
    stats_->produced += n;
    return out;
  }

 private:
  FakeFile file_;
  FileStats* stats_;
};

// One client connection, read at the pace the test chooses.
class RawConn {
 public:
  // `receive_buffer` > 0 keeps the kernel's buffer for this end small, so
  // what the client has not read cannot hide there.
  RawConn(const std::string& ip, uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool Send(const std::string& text) {
    return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // The next answer's head (its body is left to ReadBody); status 0 when
  // none came in time.
  korvane::testing::HttpReply ReadHead(std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(deadline, 4096)) return {};
    }
    korvane::testing::HttpReply reply;
    std::string head = buffered_.substr(0, end);
    buffered_.erase(0, end + 4);
    reply.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    for (std::size_t pos = head.find("\r\n"); pos != std::string::npos;) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      pos = next;
    }
    return reply;
  }

  // Up to `max` body bytes, taking at most `chunk` from the socket; "" at
  // the end of the connection or when nothing came in time.
  std::string ReadBody(std::size_t max, std::size_t chunk = 64 << 10, std::chrono::milliseconds timeout = 5s) {
    if (buffered_.empty() && !Fill(std::chrono::steady_clock::now() + timeout, std::min(max, chunk))) return {};
    std::string out = buffered_.substr(0, max);
    buffered_.erase(0, out.size());
    return out;
  }

  // Exactly `n` body bytes, or fewer when the connection ends first.
  std::string ReadBodyAll(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      std::string more = ReadBody(n - out.size());
      if (more.empty()) break;
      out += more;
    }
    return out;
  }

  // Whether the server closed the connection (within `timeout`) with
  // nothing more to read.
  bool Closed(std::chrono::milliseconds timeout = 5s) {
    return buffered_.empty() && !Fill(std::chrono::steady_clock::now() + timeout, 1) && eof_;
  }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline, std::size_t max) {
    if (fd_ < 0 || eof_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    std::string buf(max, '\0');
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffered_.append(buf.data(), static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool eof_ = false;
  std::string buffered_;
};

// The server of ServerTest with remote files: session "s1" has a few files,
// session "slow" has files whose reads wait at the gate, and "stuck" an
// opener that does.
class ResourceTest : public ServerTest {
 protected:
  static constexpr uint64_t kDocSize = 1000;
  static constexpr uint64_t kBigSize = 64u << 20;

  void SetUp() override {
    ServerTest::SetUp();
    StartServer(ServerConfig{}.max_queued_bytes, [this](ServerConfig& config) {
      config.resource = [this](std::string_view path) { return OpenFile(path); };
      config.download = [this](std::string_view) -> std::optional<Download> {
        ++downloads_asked_;
        return std::nullopt;
      };
    });
  }

  // The server goes before the files' counters: readers it still holds
  // report to them as they are let go.
  void TearDown() override {
    stats_.Release();  // nothing stays held at the gate past the test
    server_.reset();
  }

  core::Result<std::unique_ptr<ResourceReader>> OpenFile(std::string_view path) {
    ++stats_.opens;
    {
      std::lock_guard lock(stats_.mu);
      stats_.paths.emplace_back(path);
    }
    auto split = SplitResourcePath(path);
    if (!split) return core::Fail("bad path");
    auto [session, remote] = *split;
    if (session == "stuck") stats_.Wait();
    const std::map<std::string, FakeFile> files = {
        {"/docs/manual.pdf", {kDocSize}},
        {"/blob.bin", {kDocSize}},
        {"/empty.txt", {0}},
        {"/big.bin", {kBigSize}},
        {"/broken.bin", {1u << 20, 512u << 10}},
        {"/shrunk.bin", {1u << 20, std::nullopt, 300u << 10}},
    };
    auto it = files.find(remote);
    if (session != "s1" && session != "slow" && session != "stuck") {
      return core::Fail("no SFTP session for terminal " + session);
    }
    if (it == files.end()) return core::Fail("open " + remote + ": no such file", core::ErrorKind::kNotFound);
    FakeFile file = it->second;
    file.gated = session == "slow";
    return std::make_unique<FakeReader>(file, &stats_);
  }

  std::string Request(const std::string& method, const std::string& target, const std::string& extra = "",
                      bool close = true) const {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + Cookie() + extra +
           (close ? "Connection: close\r\n" : "") + "\r\n";
  }

  korvane::testing::HttpReply Fetch(const std::string& method, const std::string& target,
                                    const std::string& extra = "") {
    return korvane::testing::RawHttp(ip_, server_->port(), Request(method, target, extra));
  }

  // Whether every reader opened has been let go (given 5 s).
  bool AllClosed() {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (stats_.closed.load() != stats_.opens.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return stats_.closed.load() == stats_.opens.load();
  }

  FileStats stats_;
  std::atomic<int> downloads_asked_{0};
};

// What every answer on the route carries, success or failure.
void ExpectInert(const korvane::testing::HttpReply& r, const std::string& what) {
  EXPECT_EQ(r.Header("content-security-policy"), "sandbox") << what;
  EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(r.Header("cache-control"), "no-store") << what;
  EXPECT_EQ(r.Header("access-control-allow-origin"), "") << what;
}

TEST_F(ResourceTest, RangesHeadAndWholeFilesAreServedByteExact) {
  struct Case {
    const char* method;
    const char* target;
    const char* range;  // "" for none
    int status;
    uint64_t offset, length;  // of the bytes that must arrive (HEAD: announced)
    const char* content_range;
    const char* type;
  };
  const Case cases[] = {
      {"GET", "/sftp-resource/s1/docs/manual.pdf", "", 200, 0, kDocSize, "", "application/pdf"},
      {"GET", "/sftp-resource/s1/docs/manual.pdf", "bytes=0-15", 206, 0, 16, "bytes 0-15/1000", "application/pdf"},
      {"GET", "/sftp-resource/s1/docs/manual.pdf", "bytes=500-531", 206, 500, 32, "bytes 500-531/1000",
       "application/pdf"},
      {"GET", "/sftp-resource/s1/docs/manual.pdf", "bytes=-24", 206, 976, 24, "bytes 976-999/1000", "application/pdf"},
      {"GET", "/sftp-resource/s1/docs/manual.pdf", "bytes=990-5000", 206, 990, 10, "bytes 990-999/1000",
       "application/pdf"},
      {"GET", "/sftp-resource/s1/docs/manual.pdf", "bytes=0-1,5-6", 200, 0, kDocSize, "", "application/pdf"},
      {"GET", "/sftp-resource/s1/docs/manual.pdf", "bytes=1000-", 416, 0, 0, "bytes */1000", ""},
      {"GET", "/sftp-resource/s1/empty.txt", "", 200, 0, 0, "", "text/plain; charset=utf-8"},
      {"GET", "/sftp-resource/s1/blob.bin?v=2", "bytes=1-2", 206, 1, 2, "bytes 1-2/1000", "application/octet-stream"},
      {"HEAD", "/sftp-resource/s1/docs/manual.pdf", "", 200, 0, kDocSize, "", "application/pdf"},
      {"HEAD", "/sftp-resource/s1/docs/manual.pdf", "bytes=100-199", 206, 100, 100, "bytes 100-199/1000",
       "application/pdf"},
  };
  for (const Case& c : cases) {
    std::string what = std::string(c.method) + " " + c.target + " " + c.range;
    std::string range = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";
    auto r = Fetch(c.method, c.target, range);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.Header("content-length"), std::to_string(c.length)) << what;
    EXPECT_EQ(r.Header("content-range"), c.content_range) << what;
    EXPECT_EQ(r.Header("content-type"), c.type) << what;
    EXPECT_EQ(r.Header("accept-ranges"), "bytes") << what;
    // A remote HTML page is shown in a frame of the page.
    EXPECT_EQ(r.Header("x-frame-options"), "") << what;
    ExpectInert(r, what);
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_EQ(r.body, "") << what;
    } else {
      EXPECT_TRUE(r.body == FileBytes(c.offset, c.length)) << what << ": the bytes differ";
    }
  }
  EXPECT_TRUE(AllClosed()) << "a reader was never let go";
}

TEST_F(ResourceTest, OneConnectionServesRequestAfterRequest) {
  // The way a PDF viewer asks: the head, then ranges, on one connection.
  RawConn conn(ip_, server_->port());
  const std::string target = "/sftp-resource/s1/docs/manual.pdf";
  ASSERT_TRUE(conn.Send(Request("HEAD", target, "", false)));
  EXPECT_EQ(conn.ReadHead().Header("content-length"), "1000");
  for (auto [range, offset, length] : {std::tuple{"bytes=-100", 900, 100}, std::tuple{"bytes=0-99", 0, 100}}) {
    ASSERT_TRUE(conn.Send(Request("GET", target, std::string("Range: ") + range + "\r\n", false)));
    auto head = conn.ReadHead();
    EXPECT_EQ(head.status, 206) << range;
    EXPECT_TRUE(conn.ReadBodyAll(length) == FileBytes(offset, length)) << range;
  }
  ASSERT_TRUE(conn.Send(Request("GET", "/sftp-resource/nobody/x", "", false)));
  auto missing = conn.ReadHead();
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(conn.ReadBodyAll(std::stoul(missing.Header("content-length"))), "no SFTP session for terminal nobody");
}

TEST_F(ResourceTest, FailuresAreInertAndNothingIsOpenedWithoutTheSecret) {
  struct Case {
    std::string request;
    int status;
    std::string body;  // "" when not checked
    bool opens;        // whether the opener is asked
    const char* what;
  };
  auto bare = [&](const std::string& target, const std::string& extra) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra + "Connection: close\r\n\r\n";
  };
  const Case cases[] = {
      {bare("/sftp-resource/s1/docs/manual.pdf", ""), 403, "", false, "no cookie"},
      {bare("/sftp-resource/s1/docs/manual.pdf", "Cookie: korvane_auth=" + secret_.substr(1) + "x\r\n"), 403, "", false,
       "wrong secret"},
      {"GET /sftp-resource/s1/docs/manual.pdf HTTP/1.1\r\nHost: evil.example\r\n" + Cookie() +
           "Connection: close\r\n\r\n",
       403, "", false, "foreign host"},
      {Request("GET", "/sftp-resource/nobody/docs/manual.pdf"), 404, "no SFTP session for terminal nobody", true,
       "unknown session: the opener's message"},
      {Request("GET", "/sftp-resource/s1/missing.pdf"), 404, "open /missing.pdf: no such file", true, "missing file"},
      {Request("GET", "/sftp-resource/s1"), 404, "404 page not found", false, "no remote path"},
      {Request("GET", "/sftp-resource/s1%2Fdocs/manual.pdf"), 404, "404 page not found", false,
       "an escaped slash in the session ID"},
      {Request("GET", "/sftp-resource/s1/a%zz"), 404, "404 page not found", false, "a malformed escape"},
      {Request("POST", "/sftp-resource/s1/docs/manual.pdf", "Content-Length: 0\r\n"), 405, "method not allowed", false,
       "POST"},
  };
  for (const Case& c : cases) {
    int opens = stats_.opens.load();
    auto r = korvane::testing::RawHttp(ip_, server_->port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.what;
    }
    if (c.status == 404) {
      EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8") << c.what;
    }
    ExpectInert(r, c.what);
    EXPECT_EQ(stats_.opens.load() - opens, c.opens ? 1 : 0) << c.what;
  }
}

TEST_F(ResourceTest, DotSegmentsStayOnTheRouteAndReachTheOpenerAsWritten) {
  auto r = Fetch("GET", "/sftp-resource/s1/../../app-key/key");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(downloads_asked_.load(), 0) << "the download route was reached";
  std::lock_guard lock(stats_.mu);
  EXPECT_THAT(stats_.paths, ::testing::ElementsAre("/sftp-resource/s1/../../app-key/key"));
}

TEST_F(ResourceTest, AFileThatBreaksOffEndsTheConnectionShortOfItsLength) {
  for (const char* target : {"/sftp-resource/s1/broken.bin", "/sftp-resource/s1/shrunk.bin"}) {
    RawConn conn(ip_, server_->port());
    ASSERT_TRUE(conn.Send(Request("GET", target, "", false)));  // keep-alive asked: closed all the same
    auto head = conn.ReadHead();
    EXPECT_EQ(head.status, 200) << target;
    EXPECT_EQ(head.Header("content-length"), std::to_string(1u << 20)) << target;
    std::string body = conn.ReadBodyAll(1u << 20);
    uint64_t cut = std::string_view(target).ends_with("broken.bin") ? (512u << 10) : (300u << 10);
    EXPECT_EQ(body.size(), cut) << target;
    EXPECT_TRUE(body == FileBytes(0, body.size())) << target;
    EXPECT_TRUE(conn.Closed()) << target;
  }
  EXPECT_TRUE(AllClosed());
}

TEST_F(ResourceTest, ABlockedReadHoldsUpNeitherCallsNorOtherFiles) {
  WsClient ws;
  Open(ws);
  // One read waits at the gate, one open does too.
  RawConn slow(ip_, server_->port()), stuck(ip_, server_->port());
  ASSERT_TRUE(slow.Send(Request("GET", "/sftp-resource/slow/docs/manual.pdf")));
  ASSERT_TRUE(stuck.Send(Request("GET", "/sftp-resource/stuck/docs/manual.pdf")));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (stats_.waiting.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(stats_.waiting.load(), 2) << "the held requests did not reach the gate";

  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(ws, 1, "App.GetVersion", "[]")["result"], "1.92.83");
  auto other = Fetch("GET", "/sftp-resource/s1/docs/manual.pdf", "Range: bytes=10-19\r\n");
  EXPECT_EQ(other.status, 206);
  EXPECT_TRUE(other.body == FileBytes(10, 10));
  EXPECT_EQ(HttpGet(ip_, server_->port(), "/", host_, Cookie()).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
  EXPECT_EQ(stats_.waiting.load(), 2) << "still held while the others were served";

  stats_.Release();
  for (RawConn* conn : {&slow, &stuck}) {
    auto head = conn->ReadHead();
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(conn->ReadBodyAll(kDocSize) == FileBytes(0, kDocSize));
  }
  EXPECT_TRUE(AllClosed());
}

TEST_F(ResourceTest, ABigFileGoesAtTheClientsPaceWithAFewPiecesInFlight) {
  // The client's receive buffer is small, so bytes it has not read are in
  // the server (or in flight), where the count below sees them.
  RawConn conn(ip_, server_->port(), 64 << 10);
  ASSERT_TRUE(conn.Send(Request("GET", "/sftp-resource/s1/big.bin")));
  auto head = conn.ReadHead();
  ASSERT_EQ(head.status, 200);
  ASSERT_EQ(head.Header("content-length"), std::to_string(kBigSize));

  uint64_t got = 0;
  uint64_t most_ahead = 0;
  bool bytes_right = true;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (got < kBigSize && std::chrono::steady_clock::now() < deadline) {
    // The first 4 MiB slowly (about 3 MB/s); the rest as fast as it comes.
    bool slow = got < (4u << 20);
    std::string piece = conn.ReadBody(kBigSize - got, slow ? (16 << 10) : (256 << 10));
    if (piece.empty()) break;
    if (bytes_right && piece != FileBytes(got, piece.size())) bytes_right = false;
    got += piece.size();
    most_ahead = std::max(most_ahead, stats_.produced.load() - got);
    if (slow) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(got, kBigSize);
  EXPECT_TRUE(bytes_right);
  // The piece on the socket, the kernel's buffers and the next piece: never
  // the file, nor anything near it.
  EXPECT_LE(most_ahead, 8 * kResourcePiece) << "the server read " << most_ahead << " bytes ahead of the client";
  RecordProperty("most_bytes_ahead", std::to_string(most_ahead));
  EXPECT_TRUE(AllClosed());
}

}  // namespace
}  // namespace korvane::bridge
