#include "openssh_client.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace korvane::bench {
namespace {

// What every reference run passes after the program's name: no
// configuration files, only the bench's key, never a question.
std::vector<std::string> SharedOptions(const OpenSshTarget& t) {
  // The host key is accepted without checking and no known_hosts file is read or written, so every
  // run starts with no host key on record.
  return {"-F", "/dev/null",
          "-i", t.key.string(),
          "-o", "IdentitiesOnly=yes",
          "-o", "BatchMode=yes",
          "-o", "StrictHostKeyChecking=no",
          "-o", "UserKnownHostsFile=/dev/null"};
}

// The cipher and key exchange that ssh's debug log (`-v`) says it chose.
void ReadNegotiated(const std::filesystem::path& log, std::string& cipher, std::string& kex) {
  std::ifstream in(log);
  std::string line;
  auto word_after = [&](const std::string& marker, std::string& out) {
    // Only the first match is kept, because `out.empty()` stops later lines from replacing it. For
    // example, "…server->client cipher: aes128-ctr MAC: …" yields "aes128-ctr", since `>>` stops
    // at the first space.
    if (auto at = line.find(marker); at != std::string::npos && out.empty()) {
      std::istringstream rest(line.substr(at + marker.size()));
      rest >> out;
    }
  };
  while (std::getline(in, line)) {
    word_after("kex: server->client cipher: ", cipher);
    word_after("kex: algorithm: ", kex);
  }
}

}  // namespace

std::vector<std::string> SshArgv(const OpenSshTarget& t, const std::vector<std::string>& extra,
                                 const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"ssh"};
  for (auto& o : SharedOptions(t)) argv.push_back(std::move(o));
  // Options must come before the destination: ssh reads everything after it as the remote command.
  argv.insert(argv.end(), {"-p", std::to_string(t.port)});
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(t.user + "@127.0.0.1");
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

std::vector<std::string> SftpArgv(const OpenSshTarget& t, const std::filesystem::path& batch,
                                  const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"sftp"};
  for (auto& o : SharedOptions(t)) argv.push_back(std::move(o));
  argv.insert(argv.end(), {"-P", std::to_string(t.port), "-b", batch.string()});
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(t.user + "@127.0.0.1");
  return argv;
}

TimedRun RunTimed(const OpenSshTarget& t, const std::vector<std::string>& extra, const std::string& command,
                  bool tty, bool verbose, std::chrono::seconds limit) {
  // `-T` asks for no terminal; `-tt` forces one even though standard input is not a terminal.
  std::vector<std::string> opts = {tty ? "-tt" : "-T"};
  if (verbose) {
    opts.push_back("-v");
  } else {
    opts.insert(opts.end(), {"-o", "LogLevel=ERROR"});
  }
  opts.insert(opts.end(), extra.begin(), extra.end());
  // The log is the client's stderr. With `-v` it holds the debug lines ReadNegotiated looks for;
  // otherwise only errors are written.
  std::filesystem::path log = t.scratch / "ssh-run.log";
  TimedRun run;
  auto start = Clock::now();
  // A tty session gets an open (silent) pipe as input: at EOF the client
  // would end the session early.
  Child child(SshArgv(t, opts, {command}), SpawnOptions{.pipe_stdin = tty, .stderr_file = log});
  // On timeout the client is terminated and `run` is returned with `ok` false and `seconds` still
  // 0.
  if (!child.WaitExit(start + limit)) {
    child.Terminate();
    return run;
  }
  run.seconds = Seconds(Clock::now() - start);
  run.ok = child.exit_code() == 0;
  if (verbose) ReadNegotiated(log, run.cipher, run.kex);
  return run;
}

SftpRun RunSftp(const OpenSshTarget& t, const std::string& commands, bool verbose, std::chrono::seconds limit,
                std::chrono::milliseconds memory_every) {
  // Opened with trunc and closed at the end of the inner scope, so sftp finds only these commands,
  // already flushed, when it starts.
  std::filesystem::path batch = t.scratch / "sftp-batch";
  {
    std::ofstream out(batch, std::ios::trunc);
    out << commands << "\n";
  }
  std::filesystem::path log = t.scratch / "sftp-run.log";
  std::vector<std::string> opts = verbose ? std::vector<std::string>{"-v"}
                                          : std::vector<std::string>{"-o", "LogLevel=ERROR"};
  SftpRun run;
  auto start = Clock::now();
  Child child(SftpArgv(t, batch, opts), SpawnOptions{.stderr_file = log});
  std::optional<PeakSampler> rss, pss;
  if (memory_every.count() > 0) {
    // sftp and the ssh it talks through, whichever of them exist right now.
    auto sum = [pid = child.pid()](int64_t Memory::*field) {
      return [pid, field] {
        int64_t total = ReadMemory(pid).*field;
        for (pid_t c : ChildrenOf(pid)) total += ReadMemory(c).*field;
        return total;
      };
    };
    rss.emplace(sum(&Memory::vm_rss_kib), memory_every);
    pss.emplace(sum(&Memory::pss_kib), memory_every);
  }
  // `seconds` is recorded even on timeout, in which case it is about `limit`.
  bool exited = child.WaitExit(start + limit);
  run.seconds = Seconds(Clock::now() - start);
  // Sampling stops before the peaks are read, on timeout too, so the peaks cover the whole wait.
  // The sample count is taken from the RSS sampler only.
  if (rss) {
    rss->Stop();
    pss->Stop();
    run.peak_rss_kib = rss->peak_kib();
    run.peak_pss_kib = pss->peak_kib();
    run.memory_samples = rss->samples();
  }
  if (!exited) {
    child.Terminate();
    return run;
  }
  run.ok = child.exit_code() == 0;
  if (verbose) ReadNegotiated(log, run.cipher, run.kex);
  return run;
}

ShellStart StartShell(const OpenSshTarget& t, const std::filesystem::path& control, Clock::time_point deadline,
                      const std::vector<std::string>& extra) {
  std::vector<std::string> opts = {"-tt", "-o", "LogLevel=ERROR"};
  opts.insert(opts.end(), extra.begin(), extra.end());
  // ControlMaster=no keeps this client from becoming a master itself; `-S` names the socket whose
  // existing master it may use.
  if (!control.empty()) opts.insert(opts.end(), {"-o", "ControlMaster=no", "-S", control.string()});
  ShellStart s;
  auto start = Clock::now();
  s.child = Child(SshArgv(t, opts, {}), SpawnOptions{.pipe_stdin = true, .pipe_stdout = true});
  // `millis` is measured even when no output came before the deadline; then `ok` is false.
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
  // `-N` runs no remote command, and ControlPersist=no ties the master's lifetime to this child
  // process.
  m.child = Child(SshArgv(t, {"-M", "-N", "-o", "ControlPersist=no", "-o", "LogLevel=ERROR", "-S", control.string()},
                          {}),
                  SpawnOptions{});
  while (Clock::now() < deadline) {
    std::error_code ec;
    // The error_code overload makes a failed check count as "not yet" instead of throwing. The
    // socket is polled every 5 ms, and if it has not appeared by the deadline `ok` stays false
    // while the child is still returned.
    if (std::filesystem::exists(control, ec)) {
      m.ok = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return m;
}

}  // namespace korvane::bench
