// The reference runs: OpenSSH's own clients (/usr/bin/ssh, /usr/bin/sftp)
// against the same sshd and account, with key authentication and no
// configuration files.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"

namespace korvane::bench {

struct OpenSshTarget {
  std::string user;
  int port = 0;
  std::filesystem::path key;       // private key, authorized for `user`
  std::filesystem::path scratch;   // where logs and control sockets go
};

// ssh with the options every reference run shares, then `extra`, then the
// destination and `command` (empty: a login shell).
std::vector<std::string> SshArgv(const OpenSshTarget& t, const std::vector<std::string>& extra,
                                 const std::vector<std::string>& command);

// sftp with the same options as SshArgv (`-P` for the port), then `extra`,
// running the commands in the file `batch` (`-b`: it stops at the first
// command that fails, and exits non-zero).
std::vector<std::string> SftpArgv(const OpenSshTarget& t, const std::filesystem::path& batch,
                                  const std::vector<std::string>& extra);

struct TimedRun {
  bool ok = false;     // exited 0 within the limit
  double seconds = 0;  // from fork to exit
  std::string cipher;  // server->client cipher, when `verbose`
  std::string kex;     // key exchange, when `verbose`
};
// Runs `ssh -T … command` (with `tty`: `ssh -tt`, its standard input an
// open pipe) with its output to /dev/null and times it. With `verbose`,
// ssh's debug log is read for the negotiated cipher and key exchange.
TimedRun RunTimed(const OpenSshTarget& t, const std::vector<std::string>& extra, const std::string& command,
                  bool tty, bool verbose, std::chrono::seconds limit);

struct SftpRun {
  bool ok = false;       // exited 0 within the limit
  double seconds = 0;    // from fork to exit
  std::string cipher;    // server->client cipher, when `verbose`
  std::string kex;       // key exchange, when `verbose`
  // With `memory_every`: the highest sampled sum over sftp and its children
  // (the ssh it starts) of VmRSS and of PSS.
  int64_t peak_rss_kib = 0;
  int64_t peak_pss_kib = 0;
  int memory_samples = 0;
};
// Writes `commands` (one a line) to a batch file, runs `sftp -b` on it with
// its output to /dev/null, and times it. With `verbose`, ssh's debug log is
// read for the negotiated cipher and key exchange; with `memory_every`
// above zero, the memory of sftp and ssh is sampled that often.
SftpRun RunSftp(const OpenSshTarget& t, const std::string& commands, bool verbose, std::chrono::seconds limit,
                std::chrono::milliseconds memory_every = {});

struct ShellStart {
  Child child;          // the running `ssh -tt` (ended by its destructor)
  bool ok = false;      // a byte arrived before the deadline
  double millis = 0;    // from fork to the shell's first byte
};
// Starts an interactive shell with `ssh -tt` (through the control master at
// `control`, when not empty; `extra` options before the destination) and
// waits for its first output byte.
ShellStart StartShell(const OpenSshTarget& t, const std::filesystem::path& control, Clock::time_point deadline,
                      const std::vector<std::string>& extra = {});

// Starts `ssh -tt … command` (through the control master at `control`, when
// not empty): in a terminal of its own as a person would (SpawnOptions::pty;
// the child's pty_fd() is the terminal window's side), or with `terminal`
// false with an open silent pipe as input and its output to /dev/null.
Child StartTty(const OpenSshTarget& t, const std::filesystem::path& control, const std::string& command, bool terminal);

// Starts a control master (`ssh -M -N`) on `control`; ok once the socket
// exists.
struct Master {
  Child child;
  bool ok = false;
};
Master StartMaster(const OpenSshTarget& t, const std::filesystem::path& control, Clock::time_point deadline);

}  // namespace korvane::bench
