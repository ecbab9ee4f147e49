// Session: one SSH "session" channel — the unit behind a terminal tab or a
// side command — with its process-unique identity.
//
// Thread-safe as its Channel is.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "ssh/channel.h"
#include "ssh/connection.h"

namespace korvane::ssh {

// A new identity: the decimal text of (Unix milliseconds + a process-wide
// counter + 1). Two sessions opened in the same millisecond still differ.
std::string NextSessionId();

struct Session {
  std::string id;
  std::shared_ptr<Channel> channel;
};

// Opens a session channel on `connection` and gives it an identity.
// Failure: "open channel: …" with the server's refusal reason kept (detail
// "open_reason"); kSessionLimit when the server turned it away at its
// session limit (reason 1 or 2), so that the caller can open another
// connection.
core::Result<Session> OpenSession(Connection& connection, StderrMode stderr_mode = StderrMode::kDiscard);

// Runs `command` on a separate session of the same connection and returns
// its standard output and standard error together. Fails with "open side
// session: …", a refused exec, or kTimeout when it outlives `timeout`.
core::Result<std::string> RunCommand(Connection& connection, const std::string& command,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace korvane::ssh
