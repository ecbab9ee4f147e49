// Commands run on a remote host outside the user's terminal, each on a
// session channel of its own: the probes of the system scan, and side
// commands on the connection of an open terminal session.
//
// Thread-safe (each call uses its own channel).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "ssh/connection.h"

namespace korvane::remote {

using Clock = std::chrono::steady_clock;

// Runs `command` on a new session channel of `connection` and returns its
// standard output, untrimmed. Fails with "new session: …" when no channel
// opens, "start "cmd": …" when the command cannot be started, "command
// "cmd": timed out" at `deadline` (the channel is closed), and "run "cmd"
// failed: exit status N (stderr: "…")" when it ends badly.
core::Result<std::string> RunProbe(ssh::Connection& connection, const std::string& command, Clock::time_point deadline);

// What a side command printed (standard output and error in arrival
// order), and why it failed, if it did: the output is kept either way.
struct SideOutcome {
  std::string output;
  std::optional<core::Error> error;
};

// Runs `command` on the first of `connections` that will open a session
// channel: one at the server's per-connection session limit passes the
// command to the next; any other failure ends the walk. With none left,
// the error is of kind kSessionLimit when the last refusal was the limit,
// else "new session: …". The command gets until `deadline`.
SideOutcome RunSideCommand(const std::vector<std::shared_ptr<ssh::Connection>>& connections, const std::string& command,
                           Clock::time_point deadline);

// Whether the server offers the "sftp" subsystem: "yes" at the first
// accepted request of at most two, "no" when every request that could be
// made was refused, "" when not even a channel opened.
std::string ProbeSFTP(ssh::Connection& connection);

}  // namespace korvane::remote
