// Commands of the monitor on a host: each on a session channel of its own,
// with a time limit, a cap on what is collected, and an end on request. A
// command still running at its limit is sent TERM and its channel closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error.h"
#include "ssh/connection.h"

namespace korvane::sysmon {

struct RunLimits {
  std::chrono::milliseconds time{10000};
  std::size_t max_output = 256u << 10;  // standard output; more fails the run
  std::size_t max_stderr = 4u << 10;    // kept for the error text
};

// Runs `command` and returns its standard output. Fails with "new session:
// …", "timed out after N ms" (after TERM), "cancelled", "output larger than
// N bytes" (after TERM), or "exit status N (stderr: "…")". The channel is
// closed on every path.
core::Result<std::string> RunRemote(ssh::Connection& connection, const std::string& command, const RunLimits& limits,
                                    std::stop_token stop = {});

}  // namespace korvane::sysmon
