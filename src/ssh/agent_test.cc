/*
 * Checks the agent queries against every way SSH_AUTH_SOCK can point: unset or empty, a missing
 * file, a socket nobody listens on, a real ssh-agent process, and a FakeAgent that serves one
 * connection on a thread with a scripted answer. ScopedEnv sets SSH_AUTH_SOCK for each case and
 * restores it afterwards, so the order of cases does not matter. The fake agents also record the
 * request bytes, and timing checks confirm that a complete answer returns at once while a silent
 * or stalled one is cut off by the two-second deadline.
 */
#include "ssh/agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "ssh/dial.h"
#include "testing/ssh_keygen.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace korvane::ssh {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvane::testing::GenerateKey;
using korvane::testing::RunCommand;
using korvane::testing::ShellQuote;
using korvane::testing::TempDir;

// Sets (or unsets, for nullopt) an environment variable for its lifetime.
class ScopedEnv {
 public:
  // The old value is saved before any change so the destructor can put it back; an empty string is
  // set, not treated as unset.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

UniqueFd ListenUnix(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must keep room for the terminating NUL; the zeroed addr supplies it after the memcpy.
  EXPECT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd.get(), 4), 0);
  return fd;
}

// Reads up to `size` bytes within `timeout`; fewer when the peer stops.
std::string ReadSome(int fd, std::size_t size, std::chrono::milliseconds timeout) {
  std::string out;
  auto deadline = Clock::now() + timeout;
  while (out.size() < size) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or a poll error ends the read with what has arrived so far.
    if (::poll(&p, 1, MillisUntil(deadline)) != 1) break;
    char buf[256];
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, size - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void WriteBytes(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a client that has already hung up from killing the test with SIGPIPE; any
    // failure just stops writing.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Big-endian, as the agent protocol frames numbers: Uint32(2) gives bytes 00 00 00 02.
std::string Uint32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string SshString(std::string_view s) { return Uint32(s.size()) + std::string(s); }
// A length-framed agent message: Message of a one-byte body is 00 00 00 01 followed by that byte.
std::string Message(std::string_view body) { return Uint32(body.size()) + std::string(body); }

// An agent played by the test: serves one connection with `serve`, which gets
// the connected socket and the request bytes it sent.
class FakeAgent {
 public:
  using Serve = std::function<void(int fd, const std::string& request)>;

  // The socket is bound and listening before the constructor returns, so a client that dials right
  // after construction finds it.
  FakeAgent(const std::string& path, Serve serve) : listener_(ListenUnix(path)) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      pollfd p{listener_.get(), POLLIN, 0};
      // Gives up after 5 s without a connection, so a client that never dials cannot hang the
      // test.
      if (::poll(&p, 1, 5000) != 1) return;
      UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) return;
      // Five bytes is exactly one framed request-identities message.
      std::string request = ReadSome(conn.get(), 5, 2000ms);
      // Written on the serving thread and read by Finish only after join, which orders the two.
      request_ = request;
      serve(conn.get(), request);
      // Hold the connection until the client lets go (bounded).
      ReadSome(conn.get(), 1, 5000ms);
    });
  }
  // Joining here keeps the thread from outliving listener_ and request_ when a case ends early.
  ~FakeAgent() { Finish(); }

  // Waits until the connection is served and returns the bytes the client
  // sent.
  std::string Finish() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  UniqueFd listener_;
  std::string request_;
  std::thread thread_;
};

TEST(AgentTest, EncodeStatus) {
  // Keys appear in the order Encode builds them, and a default status still has every key.
  AgentStatus status{true, "", 2, "/tmp/a.sock"};
  EXPECT_EQ(Encode(status).dump(), R"({"available":true,"reason":"","keys":2,"socket":"/tmp/a.sock"})");
  EXPECT_EQ(Encode(AgentStatus{}).dump(), R"({"available":false,"reason":"","keys":0,"socket":""})");
}

TEST(AgentTest, NoSocketVariableIsUnsupported) {
  // An unset variable and an empty one are both reported as unsupported with the same message.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("SSH_AUTH_SOCK", value);
    AgentStatus status = AgentAvailability();
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.reason, "unsupported");
    EXPECT_EQ(status.keys, 0);
    EXPECT_EQ(status.socket, "");
    auto count = AgentKeyCount();
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().kind(), core::ErrorKind::kNoAgent);
    EXPECT_EQ(count.error().message(), "no usable ssh agent: SSH_AUTH_SOCK is not set");
  }
}

TEST(AgentTest, NothingListeningIsUnreachable) {
  TempDir dir;
  std::string missing = (dir / "missing.sock").string();
  // A socket file left behind by an agent that is gone.
  std::string stale = (dir / "stale.sock").string();
  { UniqueFd gone = ListenUnix(stale); }
  const std::pair<std::string, std::string> cases[] = {
      {missing, "No such file or directory"},
      {stale, "connection refused"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    ScopedEnv env("SSH_AUTH_SOCK", path);
    AgentStatus status = AgentAvailability();
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.reason, "unreachable");
    EXPECT_EQ(status.keys, 0);
    EXPECT_EQ(status.socket, path);
    auto count = AgentKeyCount();
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().kind(), core::ErrorKind::kNoAgent);
    // The "dial unix <path>: " prefix from DialUnix is stripped and replaced by "dial <path>: ",
    // so the socket appears only once.
    EXPECT_EQ(count.error().message(), "no usable ssh agent: dial " + path + ": " + reason);
  }
}

// Runs `ssh-agent -D -a <socket>` and stops it by its process id.
class AgentProcess {
 public:
  // -D keeps ssh-agent in the foreground so pid_ is the agent itself, and -a sets its socket; the
  // three standard streams go to /dev/null so it cannot write into test output.
  explicit AgentProcess(const std::string& socket) {
    std::string program = "ssh-agent";
    std::string d = "-D", a = "-a";
    std::string sock = socket;
    char* argv[] = {program.data(), d.data(), a.data(), sock.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "ssh-agent", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // SIGTERM first, checking every 10 ms for up to 5 s, then SIGKILL and a blocking wait so no
  // zombie is left.
  ~AgentProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + 5s;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// ssh-agent creates its socket after it starts, so dial until a connection succeeds and close it
// at once.
bool WaitForSocket(const std::string& path, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (auto fd = DialUnix(path, Clock::now() + 1s)) {
      UniqueFd close_it(*fd);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(AgentTest, RealAgentWithoutAndWithKeys) {
  TempDir dir;
  std::string socket = (dir / "agent.sock").string();
  AgentProcess agent(socket);
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(WaitForSocket(socket, 10s));
  ScopedEnv env("SSH_AUTH_SOCK", socket);

  // An empty agent is "no_keys" for AgentAvailability but a successful count of 0 for
  // AgentKeyCount.
  AgentStatus empty = AgentAvailability();
  EXPECT_FALSE(empty.available);
  EXPECT_EQ(empty.reason, "no_keys");
  EXPECT_EQ(empty.keys, 0);
  EXPECT_EQ(empty.socket, socket);
  auto none = AgentKeyCount();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, 0);

  ASSERT_TRUE(GenerateKey(dir / "id_a", "-t ed25519", ""));
  // ssh-add is given the socket explicitly through env, so it reaches this agent whatever the test
  // process's environment holds.
  ASSERT_TRUE(RunCommand("env SSH_AUTH_SOCK=" + ShellQuote(socket) + " ssh-add " +
                         ShellQuote((dir / "id_a").string()))
                  .ok);
  AgentStatus one = AgentAvailability();
  EXPECT_TRUE(one.available);
  EXPECT_EQ(one.reason, "");
  EXPECT_EQ(one.keys, 1);
  EXPECT_EQ(one.socket, socket);

  ASSERT_TRUE(GenerateKey(dir / "id_b", "-t ecdsa", ""));
  ASSERT_TRUE(RunCommand("env SSH_AUTH_SOCK=" + ShellQuote(socket) + " ssh-add " +
                         ShellQuote((dir / "id_b").string()))
                  .ok);
  auto two = AgentKeyCount();
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(*two, 2);
}

TEST(AgentTest, FakeAgentAnswers) {
  // Type 12, count 2, then two blob and comment pairs; an empty comment is still a complete
  // string.
  const std::string two_keys = std::string(1, 12) + Uint32(2) + SshString("blob-a") +
                               SshString("comment a") + SshString("blob-b") + SshString("");
  struct Case {
    const char* name;
    std::string answer;  // written whole, then the connection is held open
    int want_keys;       // -1: unreachable
  };
  // "plain text" fails on its first four bytes, read as a length far above the 256 KiB cap; "count
  // beyond the keys" announces 3 keys but carries one pair; "zero length" and "oversized length"
  // fail before any body is read.
  const Case cases[] = {
      {"two keys", Message(two_keys), 2},
      {"no keys", Message(std::string(1, 12) + Uint32(0)), 0},
      {"plain text", "hello, this is not an agent\n", -1},
      {"agent failure", Message(std::string(1, 5)), -1},
      {"wrong type", Message(std::string(1, 99) + Uint32(0)), -1},
      {"count beyond the keys", Message(std::string(1, 12) + Uint32(3) + SshString("k") + SshString("c")), -1},
      {"huge count", Message(std::string(1, 12) + Uint32(0xFFFFFFFF)), -1},
      {"key string past the end", Message(std::string(1, 12) + Uint32(1) + Uint32(1000) + "x"), -1},
      {"missing count", Message(std::string(1, 12)), -1},
      {"zero length", Uint32(0), -1},
      {"oversized length", Uint32(0x7FFFFFFF) + "x", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string socket = (dir / "fake.sock").string();
    FakeAgent fake(socket, [&](int fd, const std::string&) { WriteBytes(fd, c.answer); });
    ScopedEnv env("SSH_AUTH_SOCK", socket);
    auto start = Clock::now();
    AgentStatus status = AgentAvailability();
    // The client reads exactly the announced length, so a correct answer must not depend on the
    // fake closing the connection.
    EXPECT_LT(Clock::now() - start, 1500ms) << "a complete answer must not wait for the timeout";
    // Every case must have sent the same five-byte request-identities message.
    EXPECT_EQ(fake.Finish(), std::string("\0\0\0\1\x0b", 5));
    EXPECT_EQ(status.socket, socket);
    if (c.want_keys < 0) {
      EXPECT_EQ(status.reason, "unreachable");
      EXPECT_FALSE(status.available);
    } else if (c.want_keys == 0) {
      EXPECT_EQ(status.reason, "no_keys");
    } else {
      EXPECT_TRUE(status.available);
      EXPECT_EQ(status.keys, c.want_keys);
    }
  }
}

TEST(AgentTest, FakeAgentThatClosesOrStalls) {
  // Bytes 0 to 3 are the length, byte 4 the type, and the count starts at byte 5.
  const std::string answer = Message(std::string(1, 12) + Uint32(1) + SshString("blob") + SshString("c"));
  struct Case {
    const char* name;
    FakeAgent::Serve serve;
    int want_keys;  // -1: unreachable
  };
  // Seven bytes then shutdown ends the read with a closed connection; six bytes with no close ends
  // at the deadline. "says nothing" also runs to the deadline, and byte by byte checks that
  // partial reads are joined.
  const Case cases[] = {
      {"closes at once", [](int fd, const std::string&) { ::shutdown(fd, SHUT_RDWR); }, -1},
      {"closes mid answer",
       [&](int fd, const std::string&) {
         WriteBytes(fd, answer.substr(0, 7));
         ::shutdown(fd, SHUT_RDWR);
       },
       -1},
      {"says nothing", [](int, const std::string&) {}, -1},
      {"stalls mid answer", [&](int fd, const std::string&) { WriteBytes(fd, answer.substr(0, 6)); }, -1},
      {"answers byte by byte",
       [&](int fd, const std::string&) {
         for (char ch : answer) {
           WriteBytes(fd, std::string_view(&ch, 1));
           std::this_thread::sleep_for(1ms);
         }
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string socket = (dir / "fake.sock").string();
    FakeAgent fake(socket, c.serve);
    ScopedEnv env("SSH_AUTH_SOCK", socket);
    auto start = Clock::now();
    AgentStatus status = AgentAvailability();
    // The limit is the 2 s deadline plus margin, so a stalled agent must be cut off by it.
    EXPECT_LT(Clock::now() - start, 3500ms) << "the exchange is bounded to 2 s";
    if (c.want_keys < 0) {
      EXPECT_EQ(status.reason, "unreachable");
    } else {
      EXPECT_TRUE(status.available);
      EXPECT_EQ(status.keys, c.want_keys);
    }
  }
}

TEST(AgentTest, KeyCountNamesTheSocketOnABadAnswer) {
  TempDir dir;
  std::string socket = (dir / "fake.sock").string();
  FakeAgent fake(socket, [](int fd, const std::string&) { WriteBytes(fd, Message(std::string(1, 5))); });
  ScopedEnv env("SSH_AUTH_SOCK", socket);
  auto count = AgentKeyCount();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind(), core::ErrorKind::kNoAgent);
  // A protocol failure names the step as "list keys from" followed by the socket and the parser's
  // reason.
  EXPECT_EQ(count.error().message(),
            "no usable ssh agent: list keys from " + socket + ": agent refused to list keys");
}

}  // namespace
}  // namespace korvane::ssh
