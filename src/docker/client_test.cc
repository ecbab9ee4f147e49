// The Docker client against a real, private dockerd, reached through a real
// OpenSSH server on loopback as a throwaway account.
#include "docker/client.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "docker/probe.h"
#include "fixtures/dockerd_fixture.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "ssh/connection.h"
#include "ssh/host_key_verifier.h"
#include "testing/temp_dir.h"

namespace korvane::docker {
namespace {

namespace fs = std::filesystem;
using korvane::testing::DockerdFixture;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Falls back to the numeric gid when the group has no entry, so the daemon fixture still gets a
// group to use.
std::string GroupName(gid_t gid) {
  struct group* g = ::getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

// Strips the trailing newline and spaces of the docker command's output, so it compares equal to
// the values the client reports.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class DockerClientTest : public ::testing::Test {
 protected:
  // The account and sshd are shared by every test in the suite. They are deleted in reverse order,
  // so the server goes before the account it logs into.
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    sshd_ = new SshdFixture();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete account_;
  }
  // The tests also call this between loop cases, so each case starts without a desktop socket
  // link.
  void TearDown() override {
    // A socket link left in the account's home would steer the next probe.
    std::error_code ec;
    fs::remove_all(account_->home() / ".docker", ec);
  }

  // A daemon whose socket the account may use (its group), or not.
  static std::unique_ptr<DockerdFixture> StartDaemon(bool accessible = true) {
    // Giving the socket the group "root" keeps the account out, which the refusal tests need.
    return std::make_unique<DockerdFixture>(
        DockerdFixture::Options{.socket_group = accessible ? GroupName(account_->gid()) : "root"});
  }

  std::shared_ptr<ssh::Connection> Connect(SshdFixture& sshd) {
    // There is one known_hosts file per server port, so the fixtures' differing host keys never
    // collide.
    auto verifier = ssh::HostKeyVerifier::Open(tmp_ / ("known_hosts" + std::to_string(sshd.port())));
    EXPECT_TRUE(verifier.has_value());
    // verifiers_ keeps each verifier alive, because ConnectOptions receives only a raw pointer to
    // it.
    verifiers_.push_back(std::move(*verifier));
    ssh::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = sshd.port();
    o.user = account_->name();
    o.verifier = verifiers_.back().get();
    // Each fixture's host key is new, so unknown hosts must be accepted for the connection to
    // succeed.
    o.accept_unknown_hosts = true;
    o.auth.kind = ssh::AuthKind::kPassword;
    o.auth.password = account_->password();
    o.timeout = 10s;
    auto c = ssh::Connection::Connect(o);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
    // Returns null on failure, so the caller's ASSERT_TRUE(conn) stops the test.
    return c.value_or(nullptr);
  }

  // Puts a link to `target` where the probe looks for Docker Desktop's
  // socket in the account's home; returns the link's path.
  fs::path LinkDesktopSocket(const fs::path& target) {
    fs::path dir = account_->home() / ".docker" / "run";
    fs::create_directories(dir);
    // create_symlink fails if the link already exists, which is one more reason TearDown removes
    // .docker.
    fs::create_symlink(target, dir / "docker.sock");
    return dir / "docker.sock";
  }

  static std::optional<Container> Find(const std::vector<Container>& list, const std::string& name) {
    for (const auto& c : list) {
      if (c.name == name) return c;
    }
    return std::nullopt;
  }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  TempDir tmp_;
  std::vector<std::unique_ptr<ssh::HostKeyVerifier>> verifiers_;
};
TestAccount* DockerClientTest::account_ = nullptr;
SshdFixture* DockerClientTest::sshd_ = nullptr;

// Every way to the daemon's socket: the host's setting, DOCKER_HOST in the
// account's environment, the probe's look into the home directory; and a
// DOCKER_HOST that is not a Unix socket is never followed.
TEST_F(DockerClientTest, FindsTheDaemonAndNegotiatesItsApiVersion) {
  auto dockerd = StartDaemon();
  // The fixture's own docker command line gives the expected values independently of the client.
  std::string daemon_api = Trimmed(dockerd->Docker({"version", "--format", "{{.Server.APIVersion}}"}).output);
  std::string daemon_version = Trimmed(dockerd->Docker({"version", "--format", "{{.Server.Version}}"}).output);
  const std::string sock = dockerd->socket_path().string();
  // Ours, lowered to the daemon's when that is older.
  auto minor = [](const std::string& v) { return std::stoi(v.substr(v.find('.') + 1)); };
  ASSERT_THAT(daemon_api, ::testing::StartsWith("1."));
  // A daemon at 1.41, were ours 1.45, would give 1.41; a newer daemon gives ours.
  std::string want_api =
      minor(daemon_api) < minor(std::string(Client::kApiVersion)) ? daemon_api : std::string(Client::kApiVersion);

  struct Case {
    std::string name;
    std::string docker_host;  // set for the account by sshd ("" : none)
    std::string configured;
    bool desktop_link = false;
    std::string want_path;  // "" : the link's path
  };
  const std::vector<Case> cases = {
      {"configured path", "", sock, false, sock},
      {"DOCKER_HOST unix://", "unix://" + sock, "", false, sock},
      {"configured before DOCKER_HOST", "unix:///nowhere/docker.sock", sock, false, sock},
      {"probed in the home directory", "", "", true, ""},
      {"configured path, DOCKER_HOST tcp:// ignored", "tcp://127.0.0.1:2375", sock, false, sock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetEnv is server configuration, so a case with DOCKER_HOST needs its own sshd; the other
    // cases share the suite's server.
    std::optional<SshdFixture> own;
    if (!c.docker_host.empty())
      own.emplace(SshdFixture::Options{.extra_lines = {"SetEnv DOCKER_HOST=" + c.docker_host}});
    auto conn = Connect(own ? *own : *sshd_);
    ASSERT_TRUE(conn);
    std::string want = c.want_path;
    // For the probed case, the expected path is the link's own path, not the socket it points to.
    if (c.desktop_link) want = LinkDesktopSocket(sock).string();

    auto client = NewAt(conn, c.configured);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    EXPECT_EQ((*client)->socket_path(), want);
    EXPECT_EQ((*client)->api_version(), want_api);

    // CheckAvailableAt, given the same inputs, must find the same daemon and report its version
    // and platform.
    Info info = CheckAvailableAt(conn, c.configured);
    EXPECT_TRUE(info.available) << info.error;
    EXPECT_EQ(info.server_version, daemon_version);
    EXPECT_EQ(info.os, "linux");
    EXPECT_FALSE(info.arch.empty());
    TearDown();
  }
}

TEST_F(DockerClientTest, ExplainsWhyNoSocketAnswers) {
  auto dockerd = StartDaemon(/*accessible=*/false);
  const std::string sock = dockerd->socket_path().string();

  {
    SCOPED_TRACE("a socket the account may not use");
    auto conn = Connect(*sshd_);
    ASSERT_TRUE(conn);
    // The probe reaches the inaccessible socket through the link, so the message names the link's
    // path.
    fs::path link = LinkDesktopSocket(sock);
    auto client = NewAt(conn, "");
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message(),
              "the Docker socket " + link.string() +
                  " exists but this user may not use it — on Linux that normally means the account is not in the "
                  "`docker` group (`sudo usermod -aG docker $USER`, then log in again), or the daemon is running "
                  "rootless under a different user");
    Info info = CheckAvailableAt(conn, "");
    EXPECT_FALSE(info.available);
    // Info carries exactly the message that NewAt failed with.
    EXPECT_EQ(info.error, client.error().message());
    TearDown();
  }
  {
    // OpenSSH answers "open failed" (reason 2), as for a missing socket.
    SCOPED_TRACE("a server that refuses socket forwarding");
    // With stream-local forwarding off, the server refuses the channel even though the socket
    // exists.
    SshdFixture sshd(SshdFixture::Options{.extra_lines = {"AllowStreamLocalForwarding no"}});
    auto conn = Connect(sshd);
    ASSERT_TRUE(conn);
    auto client = NewAt(conn, sock);
    ASSERT_FALSE(client.has_value());
    // The message names the socket and points to the server's forwarding setting.
    EXPECT_THAT(client.error().message(), HasSubstr("docker daemon not reachable: " + sock + ": ssh: rejected"));
    EXPECT_THAT(client.error().message(), HasSubstr("check AllowTcpForwarding"));
  }
  {
    SCOPED_TRACE("DOCKER_HOST tcp:// and no socket anywhere");
    SshdFixture sshd(SshdFixture::Options{.extra_lines = {"SetEnv DOCKER_HOST=tcp://127.0.0.1:2375"}});
    auto conn = Connect(sshd);
    ASSERT_TRUE(conn);
    auto client = NewAt(conn, "");
    ASSERT_FALSE(client.has_value());
    const std::string& text = client.error().message();
    EXPECT_THAT(text, HasSubstr("docker daemon not reachable: "));
    // The tcp address must not appear anywhere, which shows it was never tried.
    EXPECT_THAT(text, Not(HasSubstr("tcp")));
    // The last default is checked only when the host has no Docker socket of its own, since a real
    // one would answer instead.
    if (!fs::exists("/var/run/docker.sock") && !fs::exists("/run/docker.sock")) {
      // The last default was tried; sshd could not connect it.
      EXPECT_THAT(text, HasSubstr("/run/docker.sock: ssh: rejected"));
      EXPECT_THAT(text, HasSubstr("check AllowTcpForwarding"));
    }
  }
}

// A container of the fixture through its whole life, each step seen both
// by the client and by the daemon's own command line.
TEST_F(DockerClientTest, ListsStartsPausesUnpausesAndStopsAContainer) {
  auto dockerd = StartDaemon();
  // The container is created but not started, so the first listing shows "created".
  std::string id = dockerd->RunSleeper("kv-life", /*start=*/false);
  auto conn = Connect(*sshd_);
  ASSERT_TRUE(conn);
  auto client = NewAt(conn, dockerd->socket_path().string());
  ASSERT_TRUE(client.has_value()) << client.error().message();
  Client& docker = **client;

  auto all = docker.ListContainers(true);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  auto listed = Find(*all, "kv-life");
  ASSERT_TRUE(listed.has_value());
  // The listing gives the 12-character short form of the full ID returned by the fixture.
  EXPECT_EQ(listed->id, id.substr(0, 12));
  EXPECT_EQ(listed->image, DockerdFixture::kImage);
  EXPECT_EQ(listed->state, "created");
  EXPECT_EQ(listed->command, "/bin/sleep 3600");
  auto running_only = docker.ListContainers(false);
  ASSERT_TRUE(running_only.has_value());
  EXPECT_FALSE(Find(*running_only, "kv-life").has_value());

  struct Step {
    const char* name;
    core::Status (Client::*op)(std::string_view);
    std::string ref;  // by name or by ID
    const char* want;
  };
  // The refs mix name, full ID and short ID. The last step stops an already-stopped container and
  // must still succeed.
  const std::vector<Step> steps = {
      {"start", &Client::StartContainer, "kv-life", "running"},
      {"pause", &Client::PauseContainer, id, "paused"},
      {"unpause", &Client::UnpauseContainer, "kv-life", "running"},
      {"stop", &Client::StopContainer, id.substr(0, 12), "exited"},
      {"stop again (not modified)", &Client::StopContainer, "kv-life", "exited"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    auto st = (docker.*s.op)(s.ref);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    // Each step is checked both through the daemon's command line and through the client's own
    // listing.
    EXPECT_EQ(dockerd->StateOf("kv-life"), s.want);
    auto list = docker.ListContainers(true);
    ASSERT_TRUE(list.has_value()) << list.error().message();
    auto c = Find(*list, "kv-life");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->state, s.want);
  }
  // Close does not end the client; the next request has to connect again.
  docker.Close();
  // Usable after Close: a new connection is opened.
  EXPECT_TRUE(docker.ListContainers(false).has_value());
}

// Names with shell syntax in them reach the daemon as data: it answers
// that there is no such container, and nothing runs.
TEST_F(DockerClientTest, HostileContainerNamesAreOnlyData) {
  auto dockerd = StartDaemon();
  auto conn = Connect(*sshd_);
  ASSERT_TRUE(conn);
  auto client = NewAt(conn, dockerd->socket_path().string());
  ASSERT_TRUE(client.has_value()) << client.error().message();
  fs::path marker = account_->home() / "marker";
  // Each name carries shell syntax that would create the marker if run. The last name holds
  // URL-reserved characters that must be escaped to reach the daemon whole.
  const std::vector<std::string> names = {
      "$(touch " + marker.string() + ")",
      "x\"; touch " + marker.string() + "; echo \"",
      "'; touch " + marker.string() + " #",
      "`touch " + marker.string() + "`",
      "a b?c=d&e#f%41",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (auto op : {&Client::StartContainer, &Client::StopContainer, &Client::PauseContainer}) {
      auto st = ((**client).*op)(name);
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(st.error().Is(core::ErrorKind::kNotFound)) << st.error().message();
      // The daemon quotes the name back unchanged, which shows it arrived as one intact path
      // segment.
      EXPECT_THAT(st.error().message(), HasSubstr("Error response from daemon: No such container: " + name));
    }
  }
  // The marker's absence shows that no name was ever run as a command.
  EXPECT_FALSE(fs::exists(marker));
}

// The daemon dies while a stop request waits for the container: the
// request fails at once with a clear error instead of running into its
// time limit, and the next request reports the daemon gone.
TEST_F(DockerClientTest, ADaemonKilledMidRequestFailsTheRequest) {
  auto dockerd = StartDaemon();
  // A 120-second stop timeout keeps the stop request waiting long enough for the daemon to be
  // killed mid-request.
  dockerd->RunSleeper("kv-slow", /*start=*/true, /*stop_timeout_s=*/120);
  auto conn = Connect(*sshd_);
  ASSERT_TRUE(conn);
  auto client = NewAt(conn, dockerd->socket_path().string());
  ASSERT_TRUE(client.has_value()) << client.error().message();

  auto stop = std::async(std::launch::async, [&] { return (*client)->StopContainer("kv-slow"); });
  ASSERT_EQ(stop.wait_for(1s), std::future_status::timeout);  // the daemon waits for the grace period
  dockerd->Kill();
  // Thirty seconds is far below the 120-second grace period, so finishing in time shows the dead
  // connection was noticed rather than waited out.
  ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
  core::Status st = stop.get();
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(st.error().Is(core::ErrorKind::kTimeout)) << st.error().message();
  EXPECT_THAT(st.error().message(), HasSubstr("the daemon closed the connection"));

  auto list = (*client)->ListContainers(true);
  ASSERT_FALSE(list.has_value());
  // With the daemon gone, the socket no longer accepts, so opening a new forwarding channel is
  // rejected.
  EXPECT_THAT(list.error().message(), HasSubstr("docker list: ssh: rejected"));
}

// Connections are kept and reused: many requests, from several threads at
// once, open no more forwarding channels than the pool holds.
TEST_F(DockerClientTest, ReusesKeepAliveConnections) {
  auto dockerd = StartDaemon();
  // At DEBUG1 sshd logs each direct-streamlocal channel request, which opens() counts.
  SshdFixture sshd(SshdFixture::Options{.log_level = "DEBUG1"});
  auto conn = Connect(sshd);
  ASSERT_TRUE(conn);
  auto client = NewAt(conn, dockerd->socket_path().string());
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto opens = [&] {
    std::string log = sshd.LogText();
    int n = 0;
    // Counts every occurrence of the marker; the increment of at moves the search past each match.
    for (std::size_t at = 0; (at = log.find("server_request_direct_streamlocal", at)) != std::string::npos; ++at) ++n;
    return n;
  };

  for (int i = 0; i < 10; ++i) ASSERT_TRUE((*client)->ListContainers(true).has_value());
  // Ten requests in a row on a kept-alive connection open only one channel.
  EXPECT_EQ(opens(), 1);

  constexpr int kThreads = 4;
  std::vector<std::future<int>> workers;
  for (int t = 0; t < kThreads; ++t) {
    // Four threads send ten requests each, alternating between listing all containers and only
    // running ones.
    workers.push_back(std::async(std::launch::async, [&] {
      int ok = 0;
      for (int i = 0; i < 10; ++i) ok += (*client)->ListContainers(i % 2 == 0).has_value() ? 1 : 0;
      return ok;
    }));
  }
  for (auto& w : workers) {
    ASSERT_EQ(w.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(w.get(), 10);
  }
  EXPECT_GE(opens(), 1);
  // Concurrent requests may each need a connection, but no more than kMaxIdle are expected to be
  // opened.
  EXPECT_LE(opens(), static_cast<int>(Client::kMaxIdle));
}

// A followed log arrives as it is written (chunked body read piece by
// piece); an exec started with an upgrade becomes a byte stream both ways.
TEST_F(DockerClientTest, StreamsAFollowedLogAndAnUpgradedExec) {
  auto dockerd = StartDaemon();
  // The container writes a numbered line every 0.2 s with no network, and --stop-timeout 1 keeps
  // its stop short.
  auto run = dockerd->Docker({"run", "-d", "--network", "none", "--stop-timeout", "1", "--name", "kv-ticker",
                              DockerdFixture::kImage, "/bin/sh", "-c",
                              "i=0; while true; do i=$((i+1)); echo tick$i; sleep 0.2; done"});
  ASSERT_TRUE(run.ok()) << run.output;
  auto conn = Connect(*sshd_);
  ASSERT_TRUE(conn);
  auto client = NewAt(conn, dockerd->socket_path().string());
  ASSERT_TRUE(client.has_value()) << client.error().message();
  Client& docker = **client;
  auto deadline = [] { return std::chrono::steady_clock::now() + 20s; };

  {
    SCOPED_TRACE("followed log");
    auto opened = docker.OpenStream(
        {.method = "GET", .target = "/containers/kv-ticker/logs?follow=1&stdout=1&stderr=1&tail=all"}, deadline());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ASSERT_TRUE(opened->stream);
    EXPECT_FALSE(opened->stream->upgraded());
    std::string got;
    auto until = deadline();
    // Reads until the eighth tick arrives or the deadline passes; an empty chunk would mean the
    // body ended.
    while (got.find("tick8\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
      auto chunk = opened->stream->Read(4096, until);
      ASSERT_TRUE(chunk.has_value()) << chunk.error().message();
      ASSERT_FALSE(chunk->empty()) << "the followed log ended";
      got += *chunk;
    }
    EXPECT_THAT(got, HasSubstr("tick1\n"));
    EXPECT_THAT(got, HasSubstr("tick8\n"));
    opened->stream->Close();
  }
  {
    SCOPED_TRACE("exec attach");
    auto created = docker.Do({.method = "POST",
                              .target = "/containers/kv-ticker/exec",
                              .body = R"({"AttachStdin":true,"AttachStdout":true,"AttachStderr":true,"Tty":false,)"
                                      R"("Cmd":["/bin/sh","-c","read line; echo got:$line"]})",
                              .content_type = "application/json"},
                             deadline());
    ASSERT_TRUE(created.has_value()) << created.error().message();
    ASSERT_EQ(created->status, 201) << created->body;
    // Takes the 64 characters after the "Id" key in the raw body, without parsing the JSON.
    std::string exec_id = created->body.substr(created->body.find("\"Id\":\"") + 6, 64);
    auto opened = docker.OpenStream({.method = "POST",
                                     .target = "/exec/" + Client::PathEscape(exec_id) + "/start",
                                     .body = R"({"Detach":false,"Tty":false})",
                                     .content_type = "application/json",
                                     .upgrade = true},
                                    deadline());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ASSERT_TRUE(opened->stream) << opened->response.status << " " << opened->response.body;
    // 101 is the switch to the upgraded connection; from here the stream carries bytes both ways.
    EXPECT_EQ(opened->response.status, 101);
    EXPECT_TRUE(opened->stream->upgraded());
    // The shell's read consumes this line and echoes it back with the "got:" prefix, then exits.
    ASSERT_TRUE(opened->stream->Write("hello\n").has_value());
    std::string got;
    auto until = deadline();
    for (;;) {
      auto chunk = opened->stream->Read(4096, until);
      ASSERT_TRUE(chunk.has_value()) << chunk.error().message();
      if (chunk->empty()) break;  // the exec ended
      got += *chunk;
    }
    EXPECT_THAT(got, HasSubstr("got:hello\n"));
  }
  {
    SCOPED_TRACE("a refused stream brings the daemon's answer");
    auto opened =
        docker.OpenStream({.method = "GET", .target = "/containers/kv-none/logs?follow=1&stdout=1"}, deadline());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_FALSE(opened->stream);
    auto st = Client::CheckStatus(opened->response);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), "Error response from daemon: No such container: kv-none");
  }
}

TEST(PathEscapeTest, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string in, want;
  };
  // Unreserved characters pass through. "." and ".." are escaped so they cannot act as path
  // segments, and each UTF-8 byte becomes its own uppercase %XX.
  const std::vector<Case> cases = {
      {"web-1_a.b~c", "web-1_a.b~c"}, {"$(id)", "%24%28id%29"}, {"a\"b'c d", "a%22b%27c%20d"},
      {"../x?y#z", "..%2Fx%3Fy%23z"}, {"..", "%2E%2E"},         {".", "%2E"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(Client::PathEscape(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace korvane::docker
