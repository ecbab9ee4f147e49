#include "openssh_client.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace korvane::bench {

std::vector<std::string> SshArgv(const OpenSshTarget& t, const std::vector<std::string>& extra,
                                 const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"ssh",
                                   "-F", "/dev/null",
                                   "-i", t.key.string(),
                                   "-o", "IdentitiesOnly=yes",
                                   "-o", "BatchMode=yes",
                                   "-o", "StrictHostKeyChecking=no",
                                   "-o", "UserKnownHostsFile=/dev/null",
                                   "-p", std::to_string(t.port)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(t.user + "@127.0.0.1");
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

TimedRun RunTimed(const OpenSshTarget& t, const std::vector<std::string>& extra, const std::string& command,
                  bool tty, bool verbose, std::chrono::seconds limit) {
  std::vector<std::string> opts = {tty ? "-tt" : "-T"};
  if (verbose) {
    opts.push_back("-v");
  } else {
    opts.insert(opts.end(), {"-o", "LogLevel=ERROR"});
  }
  opts.insert(opts.end(), extra.begin(), extra.end());
  std::filesystem::path log = t.scratch / "ssh-run.log";
  TimedRun run;
  auto start = Clock::now();
  // A tty session gets an open (silent) pipe as input: at EOF the client
  // would end the session early.
  Child child(SshArgv(t, opts, {command}), SpawnOptions{.pipe_stdin = tty, .stderr_file = log});
  if (!child.WaitExit(start + limit)) {
    child.Terminate();
    return run;
  }
  run.seconds = Seconds(Clock::now() - start);
  run.ok = child.exit_code() == 0;
  if (verbose) {
    std::ifstream in(log);
    std::string line;
    auto word_after = [&](const std::string& marker, std::string& out) {
      if (auto at = line.find(marker); at != std::string::npos && out.empty()) {
        std::istringstream rest(line.substr(at + marker.size()));
        rest >> out;
      }
    };
    while (std::getline(in, line)) {
      word_after("kex: server->client cipher: ", run.cipher);
      word_after("kex: algorithm: ", run.kex);
    }
  }
  return run;
}

ShellStart StartShell(const OpenSshTarget& t, const std::filesystem::path& control, Clock::time_point deadline,
                      const std::vector<std::string>& extra) {
  std::vector<std::string> opts = {"-tt", "-o", "LogLevel=ERROR"};
  opts.insert(opts.end(), extra.begin(), extra.end());
  if (!control.empty()) opts.insert(opts.end(), {"-o", "ControlMaster=no", "-S", control.string()});
  ShellStart s;
  auto start = Clock::now();
  s.child = Child(SshArgv(t, opts, {}), SpawnOptions{.pipe_stdin = true, .pipe_stdout = true});
  s.ok = s.child.WaitOutput(deadline);
  s.millis = Millis(Clock::now() - start);
  return s;
}

Child StartTty(const OpenSshTarget& t, const std::filesystem::path& control, const std::string& command,
               bool terminal) {
  std::vector<std::string> opts = {"-tt", "-o", "LogLevel=ERROR"};
  if (!control.empty()) opts.insert(opts.end(), {"-o", "ControlMaster=no", "-S", control.string()});
  SpawnOptions spawn;
  if (terminal) {
    spawn.pty = true;
  } else {
    spawn.pipe_stdin = true;  // at EOF the client would end the session
  }
  return Child(SshArgv(t, opts, {command}), spawn);
}

Master StartMaster(const OpenSshTarget& t, const std::filesystem::path& control, Clock::time_point deadline) {
  Master m;
  m.child = Child(SshArgv(t, {"-M", "-N", "-o", "ControlPersist=no", "-o", "LogLevel=ERROR", "-S", control.string()},
                          {}),
                  SpawnOptions{});
  while (Clock::now() < deadline) {
    std::error_code ec;
    if (std::filesystem::exists(control, ec)) {
      m.ok = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return m;
}

}  // namespace korvane::bench
