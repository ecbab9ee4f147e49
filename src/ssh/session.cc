/*
 * Gives each session a process-unique identity and opens channels in two ways: OpenSession for a
 * session that is kept, RunCommand for a command that runs to completion on its own channel, which
 * is closed afterwards.
 */
#include "ssh/session.h"

#include <atomic>
#include <chrono>

namespace korvane::ssh {

std::string NextSessionId() {
  static std::atomic<int64_t> counter{0};
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  int64_t n = counter.fetch_add(1) + 1;
  // For example, at 1000 ms with a counter that was 0 this returns "1001".
  return std::to_string(ms + n);
}

core::Result<Session> OpenSession(Connection& connection, StderrMode stderr_mode) {
  auto channel = connection.OpenSession(stderr_mode);
  if (!channel) return core::Fail(channel.error());
  return Session{NextSessionId(), std::move(*channel)};
}

core::Result<std::string> RunCommand(Connection& connection, const std::string& command,
                                     std::chrono::milliseconds timeout) {
  // One deadline covers the whole command, so timeout limits all reads together, not each read.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto channel = connection.OpenSession(StderrMode::kMerge);
  if (!channel) return core::Fail(channel.error().Wrap("open side session"));
  if (auto st = (*channel)->RequestExec(command); !st) return core::Fail(st.error());
  std::string out;
  for (;;) {
    auto chunk = (*channel)->Read(64 * 1024, deadline);
    if (!chunk) {
      (*channel)->Close();
      return core::Fail(chunk.error());
    }
    // An empty chunk ends the output; reads take at most 64 KiB each.
    if (chunk->empty()) break;
    out += *chunk;
  }
  (*channel)->Close();
  return out;
}

}  // namespace korvane::ssh
