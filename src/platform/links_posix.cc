// DesktopLauncher on POSIX systems: the openers are started with
// posix_spawn and reaped by a task of the launcher.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/links.h"

extern char** environ;

namespace korvane::platform {

namespace {

// The executable `name` on the search path. Only absolute entries of PATH
// count: an empty or relative entry would run whatever lies in the current
// directory.
std::optional<std::string> FindProgram(const std::string& name) {
  auto usable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (usable(name)) return name;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string full = std::string(dir) + "/" + name;
      if (usable(full)) return full;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Starts `program` with `argv`; the child's pid, or nothing when it did not
// start.
std::optional<pid_t> Spawn(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing of ours (sockets, files) is handed to the browser.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attr, flags);
  // Our threads may block or ignore signals; the opener starts clean.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

}  // namespace

struct DesktopLauncher::Impl {
  std::vector<LaunchCandidate> candidates;

  mutable std::mutex mu;  // guards pids and reaper
  std::condition_variable_any wake;
  std::vector<pid_t> pids;  // started, not yet reaped
  std::jthread reaper;      // started with the first opener; last, so it ends first

  void Watch(pid_t pid) {
    std::lock_guard lock(mu);
    pids.push_back(pid);
    if (!reaper.joinable()) {
      reaper = std::jthread([this](std::stop_token stop) { Reap(stop); });
    }
    wake.notify_all();
  }

  void Reap(std::stop_token stop) {
    std::unique_lock lock(mu);
    while (!stop.stop_requested()) {
      std::erase_if(pids, [](pid_t pid) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      });
      if (pids.empty()) {
        wake.wait(lock, stop, [this] { return !pids.empty(); });
      } else {
        wake.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
      }
    }
  }
};

DesktopLauncher::DesktopLauncher(std::vector<LaunchCandidate> candidates) : impl_(std::make_unique<Impl>()) {
  impl_->candidates = std::move(candidates);
}

DesktopLauncher::~DesktopLauncher() {
  std::jthread reaper;
  {
    std::lock_guard lock(impl_->mu);
    reaper = std::move(impl_->reaper);
  }
  // The jthread asks the task to stop and joins it.
}

core::Status DesktopLauncher::Open(const std::string& address) {
  if (address.empty() || address.front() == '-') {
    return core::Fail("refusing to open an address that begins with \"-\" or is empty");
  }
  for (const LaunchCandidate& candidate : impl_->candidates) {
    std::optional<std::string> program = FindProgram(candidate.program);
    if (!program) continue;
    std::vector<std::string> argv{candidate.program};
    argv.insert(argv.end(), candidate.args.begin(), candidate.args.end());
    argv.push_back(address);
    if (std::optional<pid_t> pid = Spawn(*program, std::move(argv))) {
      impl_->Watch(*pid);
      return {};
    }
  }
  return core::Fail(NoLauncherMessage(impl_->candidates), core::ErrorKind::kNotFound);
}

std::size_t DesktopLauncher::Running() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pids.size();
}

}  // namespace korvane::platform
