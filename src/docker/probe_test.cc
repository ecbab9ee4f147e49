// Socket discovery: the probe script run by a real /bin/sh against sockets
// of the test's own, the parser's ranking and edge cases, the order of the
// paths tried, and the texts that explain a daemon out of reach.
#include "docker/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "fixtures/process.h"
#include "testing/temp_dir.h"

namespace korvane::docker {
namespace {

using korvane::testing::ProcessOptions;
using korvane::testing::RunProcess;
using korvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::StartsWith;

using C = SocketCandidate;

// Table-driven: each case's name is attached to its failure message.
TEST(DockerProbe, ParsesRanksAndDeduplicatesCandidates) {
  struct Case {
    const char* name;
    const char* output;
    std::vector<C> want;
  };
  // The malformed lines cover a missing second colon, an empty path, no "=", an empty key and a
  // key with a trailing space; the last line has no newline and an empty kind, which becomes
  // "system".
  const std::vector<Case> cases = {
      {"nothing found", "uid=1000\ndockerhost=\n", {}},
      {"empty output", "", {}},
      {"one read-only system socket",
       "uid=1000\ndockerhost=\nsock=ro:system:/var/run/docker.sock\n",
       {{"/var/run/docker.sock", "probe", "system", true, false}}},
      {"writable before read-only, order kept within a rank",
       "sock=ro:system:/var/run/docker.sock\nsock=rw:rootless:/run/user/1000/docker.sock\n"
       "sock=ro:system:/run/docker.sock\nsock=rw:desktop:/home/u/.docker/run/docker.sock\n",
       {{"/run/user/1000/docker.sock", "probe", "rootless", true, true},
        {"/home/u/.docker/run/docker.sock", "probe", "Docker Desktop", true, true},
        {"/var/run/docker.sock", "probe", "system", true, false},
        {"/run/docker.sock", "probe", "system", true, false}}},
      {"a path reported twice appears once, at its first place",
       "sock=rw:rootless:/run/user/1000/docker.sock\nsock=rw:system:/var/run/docker.sock\n"
       "sock=ro:rootless:/run/user/1000/docker.sock\n",
       {{"/run/user/1000/docker.sock", "probe", "rootless", true, true},
        {"/var/run/docker.sock", "probe", "system", true, true}}},
      {"DOCKER_HOST under ~/.docker not probed: Docker Desktop, assumed writable, first",
       "uid=501\ndockerhost=unix:///Users/u/.docker/run/docker.sock\nsock=rw:system:/var/run/docker.sock\n",
       {{"/Users/u/.docker/run/docker.sock", "DOCKER_HOST", "Docker Desktop", false, true},
        {"/var/run/docker.sock", "probe", "system", true, true}}},
      {"DOCKER_HOST naming a probed socket takes it over",
       "dockerhost=unix:///run/docker.sock\nsock=rw:system:/var/run/docker.sock\nsock=rw:system:/run/docker.sock\n",
       {{"/run/docker.sock", "DOCKER_HOST", "system", true, true},
        {"/var/run/docker.sock", "probe", "system", true, true}}},
      {"a read-only DOCKER_HOST socket ranks with the rest",
       "dockerhost=unix:///run/docker.sock\nsock=ro:system:/run/docker.sock\nsock=rw:system:/var/run/docker.sock\n",
       {{"/var/run/docker.sock", "probe", "system", true, true},
        {"/run/docker.sock", "DOCKER_HOST", "system", true, false}}},
      {"DOCKER_HOST kinds",
       "dockerhost=unix:///run/user/7/d.sock\n",
       {{"/run/user/7/d.sock", "DOCKER_HOST", "rootless", false, true}}},
      {"other DOCKER_HOST schemes are ignored",
       "dockerhost=tcp://10.0.0.1:2375\nsock=ro:system:/var/run/docker.sock\n",
       {{"/var/run/docker.sock", "probe", "system", true, false}}},
      {"ssh DOCKER_HOST ignored too", "dockerhost=ssh://u@h\n", {}},
      {"empty unix path ignored", "dockerhost=unix://\n", {}},
      {"a path with ':' is kept whole, CRLF and blanks trimmed",
       "  sock=rw:system:/srv/a:b:c.sock \r\n",
       {{"/srv/a:b:c.sock", "probe", "system", true, true}}},
      {"unknown kind is system, only exactly rw is writable",
       "sock=RW:podman:/run/podman.sock\n",
       {{"/run/podman.sock", "probe", "system", true, false}}},
      {"malformed and foreign lines are skipped",
       "sock=rw:system\nsock=rw:system:\nsock\nnot a line\nuid=0\n=x\nsock =rw:system:/x\n"
       "shell: id: not found\nsock=rw::/ok.sock",
       {{"/ok.sock", "probe", "system", true, true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseProbe(c.output), c.want) << c.name;
  }
}

TEST(DockerProbe, KindOfPath) {
  // "/.dockerx/" does not contain "/.docker/", and a relative "run/user/" path lacks the leading
  // slash, so both fall through to "system".
  for (auto [path, kind] : std::initializer_list<std::pair<const char*, const char*>>{
           {"/run/user/1000/docker.sock", "rootless"},
           {"/run/user/1000/.docker/docker.sock", "rootless"},
           {"/home/u/.docker/desktop/docker.sock", "Docker Desktop"},
           {"/home/u/.dockerx/docker.sock", "system"},
           {"/var/run/docker.sock", "system"},
           {"run/user/1/docker.sock", "system"},
           {"", "system"},
       }) {
    EXPECT_EQ(KindOf(path), kind) << path;
  }
}

TEST(DockerProbe, PathsToTryPutTheConfiguredSocketFirst) {
  // After parsing, the order is the DOCKER_HOST path (rank 0, not seen but writable), then
  // /var/run/docker.sock (rw), then /srv/docker.sock (ro, rank 2).
  std::vector<C> probed = ParseProbe(
      "dockerhost=unix:///home/u/.docker/run/docker.sock\nsock=rw:system:/var/run/docker.sock\n"
      "sock=ro:system:/srv/docker.sock\n");
  // A configured path that is also a candidate moves to the front and is not repeated later.
  EXPECT_THAT(PathsToTry("/srv/docker.sock", probed),
              ElementsAre("/srv/docker.sock", "/home/u/.docker/run/docker.sock", "/var/run/docker.sock"));
  EXPECT_THAT(PathsToTry("/opt/d.sock", probed), ElementsAre("/opt/d.sock", "/home/u/.docker/run/docker.sock",
                                                             "/var/run/docker.sock", "/srv/docker.sock"));
  EXPECT_THAT(PathsToTry("", probed),
              ElementsAre("/home/u/.docker/run/docker.sock", "/var/run/docker.sock", "/srv/docker.sock"));
  EXPECT_THAT(PathsToTry("/opt/d.sock", {}), ElementsAre("/opt/d.sock"));
  // Only with neither a configured path nor candidates do the defaults appear.
  EXPECT_THAT(PathsToTry("", {}), ElementsAre("/var/run/docker.sock", "/run/docker.sock"));
}

TEST(DockerProbe, UnreachableErrorsExplainPermissionOrForwarding) {
  const std::string permission_on_var_run =
      "the Docker socket /var/run/docker.sock exists but this user may not use it — on Linux that normally means "
      "the account is not in the `docker` group (`sudo usermod -aG docker $USER`, then log in again), or the "
      "daemon is running rootless under a different user";
  const std::string hint =
      " — either Docker is not running there, or the server refuses socket forwarding: check AllowTcpForwarding "
      "in its sshd_config (Alpine sets it to no by default, which blocks this even with AllowStreamLocalForwarding "
      "yes)";
  // Its message contains "ssh: rejected", so any generic error built from it gets the forwarding
  // hint.
  const core::Error refused("/var/run/docker.sock: ssh: rejected: channel open refused (reason 1): denied",
                            core::ErrorKind::kForwardingProhibited);
  const core::Error timeout("/run/docker.sock: version: timed out", core::ErrorKind::kTimeout);

  struct Case {
    const char* name;
    const char* probe;
    core::Error last;
    std::string want;
    core::ErrorKind kind;
  };
  // In "names the first read-only one", the DOCKER_HOST-only candidate is ranked first but skipped
  // because it was not seen. The permission text then replaces the refused error, hint included.
  // "nothing probed" has no candidates, so the generic message with the hint is used.
  const std::vector<Case> cases = {
      {"read-only socket only", "sock=ro:system:/var/run/docker.sock\n", timeout, permission_on_var_run,
       core::ErrorKind::kPermissionDenied},
      {"names the first read-only one",
       "dockerhost=unix:///x/d.sock\nsock=ro:system:/var/run/docker.sock\nsock=ro:rootless:/run/user/1/docker.sock\n",
       refused, permission_on_var_run, core::ErrorKind::kPermissionDenied},
      {"a writable socket was there: the daemon is the problem",
       "sock=ro:system:/var/run/docker.sock\nsock=rw:rootless:/run/user/1/docker.sock\n", timeout,
       "docker daemon not reachable: " + timeout.message(), core::ErrorKind::kTimeout},
      {"refused channel gets the forwarding hint", "sock=rw:system:/var/run/docker.sock\n", refused,
       "docker daemon not reachable: " + refused.message() + hint, core::ErrorKind::kForwardingProhibited},
      {"nothing probed, refused", "", refused, "docker daemon not reachable: " + refused.message() + hint,
       core::ErrorKind::kForwardingProhibited},
      {"DOCKER_HOST-only candidate does not count as seen", "dockerhost=unix:///x/d.sock\n", timeout,
       "docker daemon not reachable: " + timeout.message(), core::ErrorKind::kTimeout},
  };
  for (const Case& c : cases) {
    std::vector<C> candidates = ParseProbe(c.probe);
    core::Error e = UnreachableError(candidates, c.last);
    EXPECT_EQ(e.message(), c.want) << c.name;
    EXPECT_EQ(e.kind(), c.kind) << c.name;
  }
  // DescribeUnreachable alone: a writable socket gives "", and a read-only one gives the
  // permission text.
  EXPECT_EQ(DescribeUnreachable(ParseProbe("sock=rw:system:/var/run/docker.sock\n")), "");
  EXPECT_EQ(DescribeUnreachable(ParseProbe("sock=ro:system:/var/run/docker.sock\n")), permission_on_var_run);
}

// Binds a Unix socket at `path` (the file stays after the descriptor is
// closed) and gives it `mode`.
void MakeSocket(const std::filesystem::path& path, mode_t mode) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // An ASSERT in a void helper returns only from the helper; the calling test goes on after the
  // failure is recorded.
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = path.string();
  // Strictly less, so the zero-initialised address keeps a terminating NUL after the copy.
  ASSERT_LT(p.size(), sizeof(addr.sun_path));
  std::copy(p.begin(), p.end(), addr.sun_path);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::close(fd);
  ASSERT_EQ(rc, 0) << p;
  // chmod runs after bind because bind creates the socket file with a mode that depends on the
  // umask.
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// The script itself under /bin/sh, with HOME, XDG_RUNTIME_DIR and
// DOCKER_HOST pointing into a directory of the test's own, and its output
// through the parser. Run as nobody when the test runs as root, for whom
// every socket is writable. The fixed system paths (/var/run, /run/user/…)
// are whatever this machine has, so only the test's own sockets are
// checked.
TEST(DockerProbe, ScriptReportsSocketsTheParserReads) {
  TempDir dir;
  // Execute permission for group and others lets the lowered user reach the sockets inside when
  // the test runs as root.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path xdg = dir.path() / "xdg";
  std::filesystem::create_directories(home / ".docker" / "run");
  std::filesystem::create_directories(home / ".docker" / "desktop");
  std::filesystem::create_directories(xdg);
  // The 0666 socket is writable by the running user and is reported as rw; the 0444 one is
  // reported as ro.
  MakeSocket(home / ".docker" / "run" / "docker.sock", 0666);
  MakeSocket(xdg / "docker.sock", 0444);
  // Not a socket: never reported.
  korvane::testing::WriteText(home / ".docker" / "desktop" / "docker.sock", "x");

  std::vector<std::string> argv = {"/bin/sh", "-c", std::string(kProbeScript)};
  std::string uid = std::to_string(::getuid());
  if (::getuid() == 0) {
    // setpriv runs the shell under another uid and gid with no extra groups, so the write checks
    // behind rw and ro apply; root would otherwise pass them.
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    uid = "65534";
  }
  ProcessOptions opts;
  opts.env = {{"HOME", home.string()},
              {"XDG_RUNTIME_DIR", xdg.string()},
              {"DOCKER_HOST", "unix://" + (home / ".docker" / "run" / "docker.sock").string()}};
  // The script must finish within 30 seconds, or the run counts as failed.
  auto result = RunProcess(argv, "", opts, std::chrono::seconds(30));
  ASSERT_TRUE(result.ok()) << result.output;
  EXPECT_THAT(result.output, StartsWith("uid=" + uid + "\n"));

  std::vector<C> mine;
  // Only paths under the test's directory are kept, since whatever sockets this machine has in the
  // fixed locations would vary from one run to the next.
  for (const C& c : ParseProbe(result.output)) {
    if (c.path.starts_with(dir.path().string())) mine.push_back(c);
  }
  // The DOCKER_HOST socket was also probed, so it keeps exists true and the desktop kind and ranks
  // first. The read-only XDG socket ranks last, and the regular file at the desktop path is
  // absent.
  EXPECT_THAT(mine,
              ElementsAre(C{(home / ".docker/run/docker.sock").string(), "DOCKER_HOST", "Docker Desktop", true, true},
                          C{(xdg / "docker.sock").string(), "probe", "rootless", true, false}))
      << result.output;
}

}  // namespace
}  // namespace korvane::docker
