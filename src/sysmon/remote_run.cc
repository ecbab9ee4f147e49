/*
 * Runs one command per fresh session channel and collects its standard output under a single
 * deadline and a size cap. RunRemote opens the channel, starts the command and reads chunks until
 * end of output, then checks the channel's error and exit status. On the paths that end a run
 * early, SendTerm comes before the channel is closed. The stop token passed to Read lets a caller
 * end the run.
 */
#include "sysmon/remote_run.h"

#include <fmt/format.h>
#include <libssh/libssh.h>

#include <algorithm>

#include "core/text.h"
#include "ssh/channel.h"

namespace korvane::sysmon {
namespace {

using Clock = std::chrono::steady_clock;
// 64 KiB asked of the channel per read.
constexpr std::size_t kReadChunk = 64u << 10;

// Asks the server to send TERM to the command (OpenSSH delivers it to the
// session's process). Best effort: the channel is closed right after, which
// ends the command's output either way.
void SendTerm(ssh::Channel& channel) {
  // The signal is sent on the connection's I/O thread; the callback returns 0 on SSH_AGAIN, 1 when
  // sent or when the channel is gone, and -1 with a text; the caller ignores the outcome.
  auto state = channel.state();
  (void)channel.connection().RunOnIoThread(
      [state](std::string& error) -> int {
        auto* handle = static_cast<ssh_channel>(ssh::Connection::ChannelHandle(state));
        if (handle == nullptr) return 1;  // already gone
        int rc = ssh_channel_request_send_signal(handle, "TERM");
        if (rc == SSH_AGAIN) return 0;
        if (rc != SSH_OK) {
          error = "signal request failed";
          return -1;
        }
        return 1;
      },
      std::chrono::seconds(2));
}

}  // namespace

core::Result<std::string> RunRemote(ssh::Connection& connection, const std::string& command, const RunLimits& limits,
                                    std::stop_token stop) {
  // The deadline is fixed before the session opens and bounds every read; OpenSession gets the
  // whole limit, clamped to at least 1 ms so a zero limit is never passed.
  const auto deadline = Clock::now() + limits.time;
  auto opened = connection.OpenSession(ssh::StderrMode::kSeparate,
                                       std::max(std::chrono::milliseconds(1), limits.time));
  if (!opened) return core::Fail(opened.error().Wrap("new session"));
  std::shared_ptr<ssh::Channel> channel = *opened;
  if (auto st = channel->RequestExec(command); !st) {
    channel->Close();
    return core::Fail(st.error().Wrap("start"));
  }
  std::string out;
  for (;;) {
    auto chunk = channel->Read(kReadChunk, deadline, stop);
    if (!chunk) {
      SendTerm(*channel);
      channel->Close();
      if (chunk.error().Is(core::ErrorKind::kCancelled)) return core::Fail("cancelled", core::ErrorKind::kCancelled);
      if (chunk.error().Is(core::ErrorKind::kTimeout)) {
        return core::Fail(fmt::format("timed out after {} ms", limits.time.count()), core::ErrorKind::kTimeout);
      }
      return core::Fail(chunk.error());
    }
    if (chunk->empty()) break;
    // Checked before appending: with a 256 KiB cap, 200 KiB kept and a 64 KiB chunk, 264 > 256
    // fails.
    if (out.size() + chunk->size() > limits.max_output) {
      SendTerm(*channel);
      channel->Close();
      return core::Fail(fmt::format("output larger than {} bytes", limits.max_output));
    }
    out += *chunk;
  }
  std::string err = channel->TakeStderr();
  // Only the first max_stderr bytes go into the error text.
  if (err.size() > limits.max_stderr) err.resize(limits.max_stderr);
  std::string failure = channel->error();
  auto status = channel->ExitStatus();
  channel->Close();
  if (!failure.empty()) return core::Fail(fmt::format("{} (stderr: {})", failure, core::Quote(err)));
  if (!status) return core::Fail(fmt::format("ended without an exit status (stderr: {})", core::Quote(err)));
  if (*status != 0) return core::Fail(fmt::format("exit status {} (stderr: {})", *status, core::Quote(err)));
  return out;
}

}  // namespace korvane::sysmon
