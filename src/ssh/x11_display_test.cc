/*
 * Checks display parsing, cookie parsing, display discovery, the default probes, and XauthCookie
 * end to end. Discovery runs against FakeMachine, whose probes answer from fixed lists and log
 * every question, so the probing order can be asserted. The XauthCookie tests put a shell script
 * named xauth alone on PATH. That script logs its arguments to a file that Calls() reads back, and
 * answers per display. ScopedEnv sets and restores environment variables around these tests, which
 * changes process-wide state.
 */
#include "ssh/x11_display.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ssh/dial.h"
#include "testing/temp_dir.h"

namespace korvane::ssh {
namespace {

using namespace std::chrono_literals;
using korvane::testing::ReadText;
using korvane::testing::TempDir;
using korvane::testing::WriteText;

class ScopedEnv {
 public:
  // Sets the variable, or unsets it for nullopt, and on destruction restores the earlier value or
  // unsets it again. `name` is kept only as a pointer, so it must outlive the object; every use
  // here passes a literal.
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
  // nullopt records that the variable was unset.
  std::optional<std::string> old_;
};

TEST(ResolveX11TargetTest, Table) {
  struct Case {
    const char* display;
    std::string want;  // Describe() of the target, or the error text
    bool ok;
  };
  // The error cases also pin GoQuote: a tab becomes \t, 0xff becomes \xff, é stays raw, and a
  // newline becomes \n. "host:59536" is one past 59535, the largest N that keeps 6000 + N within
  // 65535.
  const Case cases[] = {
      {":0", "unix:/tmp/.X11-unix/X0", true},
      {":1.0", "unix:/tmp/.X11-unix/X1", true},
      {":12.3", "unix:/tmp/.X11-unix/X12", true},
      {"unix:0", "unix:/tmp/.X11-unix/X0", true},
      {"unix:2.1", "unix:/tmp/.X11-unix/X2", true},
      {"localhost:10.0", "tcp:localhost:6010", true},
      {"myhost:0", "tcp:myhost:6000", true},
      {":10", "unix:/tmp/.X11-unix/X10", true},
      {"127.0.0.1:3", "tcp:127.0.0.1:6003", true},
      {"myhost:x", "invalid display number \"x\"", false},
      {":x.0", "invalid display number \"x\"", false},
      {":", "invalid display number \"\"", false},
      {":.0", "invalid display number \"\"", false},
      {"unix:", "invalid display number \"\"", false},
      {"host:-1", "invalid display number \"-1\"", false},
      {"host:+1", "invalid display number \"+1\"", false},
      {"host:59536", "invalid display number \"59536\"", false},
      {":99999999999", "invalid display number \"99999999999\"", false},
      {"host:\t1", "invalid display number \"\\t1\"", false},
      {"a:b:c", "cannot parse DISPLAY=\"a:b:c\"", false},
      {"::1:0", "invalid display number \":1:0\"", false},
      {"host", "cannot parse DISPLAY=\"host\"", false},
      {"", "cannot parse DISPLAY=\"\"", false},
      {"say \"hi\"\\", "cannot parse DISPLAY=\"say \\\"hi\\\"\\\\\"", false},
      {"bad\xff\x01", "cannot parse DISPLAY=\"bad\\xff\\x01\"", false},
      {"caf\xc3\xa9\n", "cannot parse DISPLAY=\"caf\xc3\xa9\\n\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    auto target = ResolveX11Target(c.display);
    if (c.ok) {
      ASSERT_TRUE(target) << target.error().message();
      EXPECT_EQ(target->Describe(), c.want);
    } else {
      // The streamed Describe() is evaluated only on an unexpected success, when a target exists.
      ASSERT_FALSE(target) << target->Describe();
      EXPECT_EQ(target.error().message(), c.want);
    }
  }
}

TEST(ResolveX11TargetTest, Fields) {
  auto unix_target = ResolveX11Target(":1.0");
  ASSERT_TRUE(unix_target);
  EXPECT_EQ(unix_target->kind, X11Target::kUnix);
  EXPECT_EQ(unix_target->path, "/tmp/.X11-unix/X1");

  // A Unix target leaves port at its default 0, even for display 10.
  auto ten = ResolveX11Target(":10.0");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->kind, X11Target::kUnix);
  EXPECT_EQ(ten->port, 0);

  auto named = ResolveX11Target("localhost:10.0");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->kind, X11Target::kTcp);
  EXPECT_EQ(named->host, "localhost");
  EXPECT_EQ(named->port, 6010);
  EXPECT_EQ(named->Describe(), "tcp:localhost:6010");

  // Only the exact prefix "unix:" selects a socket, so this host name gives TCP.
  auto no_host = ResolveX11Target("unix.example:2");
  ASSERT_TRUE(no_host);
  EXPECT_EQ(no_host->Describe(), "tcp:unix.example:6002");

  // The expected text shows the IPv6 literal wrapped in brackets, keeping its colons apart from
  // the port separator.
  X11Target v6{X11Target::kTcp, "", "::1", 6001};
  EXPECT_EQ(v6.Describe(), "tcp:[::1]:6001");
}

TEST(ParseXauthCookieTest, Table) {
  struct Case {
    const char* name;
    const char* output;
    const char* want;  // nullptr: no cookie
  };
  // Every case uses display ":0", which appears only in the error text; the parser never matches
  // it against the first field.
  const Case cases[] = {
      {"one entry", "myhost/unix:0  MIT-MAGIC-COOKIE-1  0123456789abcdef0123456789abcdef\n",
       "0123456789abcdef0123456789abcdef"},
      {"first matching line wins",
       "h/unix:0  XDM-AUTHORIZATION-1  1111\n"
       "h/unix:0  MIT-MAGIC-COOKIE-1  aaaa\n"
       "h:0  MIT-MAGIC-COOKIE-1  bbbb\n",
       "aaaa"},
      {"surrounding blank lines and tabs", "\n\n  h/unix:0\tMIT-MAGIC-COOKIE-1\tcafe extra\r\n\n", "cafe"},
      {"two fields only", "h/unix:0 MIT-MAGIC-COOKIE-1\n", nullptr},
      {"method in the wrong column", "MIT-MAGIC-COOKIE-1 h/unix:0 abcd\n", nullptr},
      {"other method", "h/unix:0  XDM-AUTHORIZATION-1  abcd\n", nullptr},
      {"empty", "", nullptr},
      {"warnings only", "xauth:  file /home/u/.Xauthority does not exist\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cookie = ParseXauthCookie(c.output, ":0");
    if (c.want != nullptr) {
      ASSERT_TRUE(cookie) << cookie.error().message();
      EXPECT_EQ(*cookie, c.want);
    } else {
      ASSERT_FALSE(cookie);
      EXPECT_EQ(cookie.error().message(), "no MIT-MAGIC-COOKIE-1 entry found for display :0");
    }
  }
}

// Probes that answer from fixed sets and record what was asked.
struct FakeMachine {
  std::string display;
  std::vector<std::string> accepting_sockets;
  std::vector<int> accepting_ports;
  // Each probe call appends here: a socket as its path, a port as "port/timeout-in-ms" such as
  // "6000/300". This lets tests check both the order and the timeout.
  std::vector<std::string> asked;

  // The lambdas capture this, so the probes must not outlive the machine or be used after it
  // moves. The loop below binds each case by reference, so the answers land in that case's
  // `asked`.
  X11Probes Probes() {
    X11Probes probes;
    probes.display_env = [this] { return display; };
    probes.unix_socket_accepts = [this](const std::string& path) {
      asked.push_back(path);
      for (const auto& s : accepting_sockets) {
        if (s == path) return true;
      }
      return false;
    };
    probes.tcp_port_accepts = [this](int port, std::chrono::milliseconds timeout) {
      asked.push_back(std::to_string(port) + "/" + std::to_string(timeout.count()));
      for (int p : accepting_ports) {
        if (p == port) return true;
      }
      return false;
    };
    return probes;
  }
};

TEST(DiscoverDisplayTest, Order) {
  const std::vector<std::string> all_probes = {
      "/tmp/.X11-unix/X0", "/tmp/.X11-unix/X1", "6000/300", "6001/300", "6002/300", "6003/300"};
  struct Case {
    const char* name;
    FakeMachine machine;
    std::optional<std::string> want;
    std::vector<std::string> asked;
  };
  // "environment first" expects no probing at all, "port beyond the range" shows that 6004 is
  // never asked, and "nothing" shows that X2 is never asked.
  Case cases[] = {
      {"environment first",
       {"remote:3.0", {"/tmp/.X11-unix/X0"}, {6000}, {}},
       "remote:3.0",
       {}},
      {"socket X0", {"", {"/tmp/.X11-unix/X0", "/tmp/.X11-unix/X1"}, {6000}, {}}, ":0",
       {"/tmp/.X11-unix/X0"}},
      {"socket X1", {"", {"/tmp/.X11-unix/X1"}, {6000}, {}}, ":1",
       {"/tmp/.X11-unix/X0", "/tmp/.X11-unix/X1"}},
      {"first tcp port", {"", {}, {6000, 6001}, {}}, "localhost:0.0",
       {"/tmp/.X11-unix/X0", "/tmp/.X11-unix/X1", "6000/300"}},
      {"last tcp port", {"", {}, {6003}, {}}, "localhost:3.0", all_probes},
      {"port beyond the range", {"", {}, {6004}, {}}, std::nullopt, all_probes},
      {"nothing", {"", {"/tmp/.X11-unix/X2"}, {}, {}}, std::nullopt, all_probes},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DiscoverDisplay(c.machine.Probes()), c.want);
    EXPECT_EQ(c.machine.asked, c.asked);
  }
}

TEST(DiscoverDisplayTest, MissingProbesAreSkipped) {
  // A default X11Probes holds empty functions, each of which is skipped, so nothing is found.
  EXPECT_EQ(DiscoverDisplay(X11Probes{}), std::nullopt);
  X11Probes only_env;
  only_env.display_env = [] { return std::string(":7"); };
  EXPECT_EQ(DiscoverDisplay(only_env), ":7");
}

TEST(DefaultX11ProbesTest, ReadTheEnvironmentAndReallyConnect) {
  X11Probes probes = DefaultX11Probes();
  {
    ScopedEnv env("DISPLAY", ":42");
    EXPECT_EQ(probes.display_env(), ":42");
    // With its default argument, DiscoverDisplay reads the real DISPLAY.
    EXPECT_EQ(DiscoverDisplay(), ":42");
  }
  {
    ScopedEnv env("DISPLAY", std::nullopt);
    EXPECT_EQ(probes.display_env(), "");
  }

  TempDir dir;
  // bind creates the socket file at this path. X8 below is never created, so connecting to it
  // fails.
  std::string path = (dir / "X9").string();
  UniqueFd unix_listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  // `un` was zero-filled, so copying the path without its terminator still leaves sun_path
  // terminated, as long as the path is shorter than sun_path.
  std::memcpy(un.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(unix_listener.get(), reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
  ASSERT_EQ(::listen(unix_listener.get(), 4), 0);
  EXPECT_TRUE(probes.unix_socket_accepts(path));
  EXPECT_FALSE(probes.unix_socket_accepts((dir / "X8").string()));

  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back.
  auto bind_loopback = [](bool listen) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    socklen_t len = sizeof in;
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&in), &len), 0);
    if (listen) {
      EXPECT_EQ(::listen(fd.get(), 4), 0);
    }
    return std::make_pair(std::move(fd), static_cast<int>(ntohs(in.sin_port)));
  };
  auto [listening, open_port] = bind_loopback(true);
  // The bound but non-listening socket keeps its port reserved, so a connect there is refused
  // instead of reaching another program.
  auto [bound, closed_port] = bind_loopback(false);
  EXPECT_TRUE(probes.tcp_port_accepts(open_port, 300ms));
  EXPECT_FALSE(probes.tcp_port_accepts(closed_port, 300ms));
}

// A fake `xauth` on PATH that logs its arguments and answers per display.
class FakeXauth : public ::testing::Test {
 protected:
  // The script logs "$*", its arguments joined by spaces such as "list host:0.0", and exits 2 for
  // anything but list. "host:0.0" fails with status 1 and "quiet:0.0" succeeds with no output;
  // these are the two ways XauthCookie is led to retry without the screen. "dead:0" kills itself
  // with SIGKILL.
  void SetUp() override {
    std::filesystem::create_directories(bin_);
    WriteText(bin_ / "xauth",
              "#!/bin/sh\n"
              "echo \"$*\" >> '" + log_.string() + "'\n"
              "[ \"$1\" = list ] || exit 2\n"
              "case \"$2\" in\n"
              "  host:0) echo 'host/unix:0  MIT-MAGIC-COOKIE-1  00112233445566778899aabbccddeeff' ;;\n"
              "  host:0.0) echo 'xauth: bad display' ; exit 1 ;;\n"
              "  quiet:0) echo 'quiet/unix:0  MIT-MAGIC-COOKIE-1  ffeeddccbbaa99887766554433221100' ;;\n"
              "  quiet:0.0) ;;\n"
              "  direct:1.0) echo 'direct/unix:1  MIT-MAGIC-COOKIE-1  abcdef' ;;\n"
              "  other:5) echo 'other/unix:5  XDM-AUTHORIZATION-1  abcd' ;;\n"
              "  dead:0) kill -9 $$ ;;\n"
              "  *) exit 1 ;;\n"
              "esac\n");
    // posix_spawnp can run the script only if it is executable.
    ASSERT_EQ(::chmod((bin_ / "xauth").c_str(), 0755), 0);
  }

  // A missing log means xauth never ran. The final newline adds no empty entry, because the loop
  // stops once pos reaches the size: "a\nb\n" gives {"a", "b"}.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    if (!std::filesystem::exists(log_)) return calls;
    std::string text = ReadText(log_);
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      calls.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return calls;
  }

  TempDir dir_;
  std::filesystem::path bin_ = dir_ / "bin";
  std::filesystem::path log_ = dir_ / "calls.log";
};

TEST_F(FakeXauth, Cookies) {
  // PATH holds only the fake's directory, so a real xauth is never reached; the script's shebang
  // names /bin/sh by absolute path.
  ScopedEnv path("PATH", bin_.string());
  struct Case {
    const char* display;
    std::string want;  // the cookie, or the error text
    bool ok;
    std::vector<std::string> calls;
  };
  // "gone:0.0" tries both names and reports the first run's error. "direct:1.0" succeeds at once,
  // so it is never retried. "other:5" shows that a parse failure carries no "xauth list" prefix.
  const Case cases[] = {
      {"host:0.0", "00112233445566778899aabbccddeeff", true, {"list host:0.0", "list host:0"}},
      {"quiet:0.0", "ffeeddccbbaa99887766554433221100", true, {"list quiet:0.0", "list quiet:0"}},
      {"host:0", "00112233445566778899aabbccddeeff", true, {"list host:0"}},
      {"direct:1.0", "abcdef", true, {"list direct:1.0"}},
      {"gone:0", "xauth list: exit status 1", false, {"list gone:0"}},
      {"gone:0.0", "xauth list: exit status 1", false, {"list gone:0.0", "list gone:0"}},
      {"other:5", "no MIT-MAGIC-COOKIE-1 entry found for display other:5", false, {"list other:5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    // The log is removed before each case, so Calls() shows only that case's runs.
    std::filesystem::remove(log_);
    auto cookie = XauthCookie(c.display);
    if (c.ok) {
      ASSERT_TRUE(cookie) << cookie.error().message();
      EXPECT_EQ(*cookie, c.want);
    } else {
      ASSERT_FALSE(cookie) << *cookie;
      EXPECT_EQ(cookie.error().message(), c.want);
    }
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(FakeXauth, KilledXauthFails) {
  ScopedEnv path("PATH", bin_.string());
  // The script dies by SIGKILL, so the message is "signal: " followed by the platform's
  // description of that signal.
  auto cookie = XauthCookie("dead:0");
  ASSERT_FALSE(cookie);
  EXPECT_TRUE(cookie.error().message().starts_with("xauth list: signal: ")) << cookie.error().message();
}

TEST_F(FakeXauth, MissingXauthFails) {
  // The directory "empty" is never created, so the PATH lookup fails and the spawn error comes
  // back under the exec prefix.
  ScopedEnv path("PATH", (dir_ / "empty").string());
  auto cookie = XauthCookie(":0");
  ASSERT_FALSE(cookie);
  EXPECT_TRUE(cookie.error().message().starts_with("xauth list: exec: \"xauth\": "))
      << cookie.error().message();
}

TEST(RandomCookieTest, SixteenBytesOfLowercaseHex) {
  std::string a = RandomCookie();
  std::string b = RandomCookie();
  for (const std::string& cookie : {a, b}) {
    ASSERT_EQ(cookie.size(), 32u) << cookie;
    for (char c : cookie) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << cookie;
  }
  // Two draws of 128 random bits match only with negligible chance, so equal results mean the
  // generator repeated itself.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace korvane::ssh
