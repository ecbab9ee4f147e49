#include "remote/command.h"

#include <fmt/format.h>

#include "core/text.h"
#include "ssh/channel.h"
#include "ssh/classify.h"

namespace korvane::remote {
namespace {

constexpr std::size_t kReadChunk = 64 << 10;

// Time left until `deadline`, at least 1 ms (a zero timeout means "default"
// to the channel requests).
std::chrono::milliseconds Left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

// Reads the channel to its close into `out`; fails at the deadline.
core::Status ReadToEnd(ssh::Channel& channel, std::string& out, Clock::time_point deadline) {
  for (;;) {
    auto chunk = channel.Read(kReadChunk, deadline);
    if (!chunk) return core::Fail(chunk.error());
    if (chunk->empty()) return {};
    out += *chunk;
  }
}

// The error of a command that ended on its own: a non-zero exit status, or
// a channel that closed without one.
std::optional<std::string> EndProblem(ssh::Channel& channel) {
  if (auto failure = channel.error(); !failure.empty()) return failure;
  auto status = channel.ExitStatus();
  if (!status) return std::string("the command ended without an exit status");
  if (*status != 0) return fmt::format("exit status {}", *status);
  return std::nullopt;
}

}  // namespace

core::Result<std::string> RunProbe(ssh::Connection& connection, const std::string& command,
                                   Clock::time_point deadline) {
  auto opened = connection.OpenSession(ssh::StderrMode::kSeparate, Left(deadline));
  if (!opened) return core::Fail(opened.error().Wrap("new session"));
  std::shared_ptr<ssh::Channel> channel = *opened;
  if (auto st = channel->RequestExec(command); !st) {
    channel->Close();
    return core::Fail(st.error().Wrap(fmt::format("start {}", core::Quote(command))));
  }
  std::string out;
  if (auto st = ReadToEnd(*channel, out, deadline); !st) {
    channel->Close();
    return core::Fail(st.error().Wrap(fmt::format("command {}", core::Quote(command))));
  }
  std::string err = channel->TakeStderr();
  auto problem = EndProblem(*channel);
  channel->Close();
  if (problem) {
    return core::Fail(fmt::format("run {} failed: {} (stderr: {})", core::Quote(command), *problem, core::Quote(err)));
  }
  return out;
}

SideOutcome RunSideCommand(const std::vector<std::shared_ptr<ssh::Connection>>& connections, const std::string& command,
                           Clock::time_point deadline) {
  std::optional<core::Error> last;
  bool at_limit = false;
  for (const auto& connection : connections) {
    // Standard output and error arrive in one buffer, each write whole.
    auto opened = connection->OpenSession(ssh::StderrMode::kMerge, Left(deadline));
    if (!opened) {
      last = opened.error();
      at_limit =
          opened.error().Is(core::ErrorKind::kSessionLimit) || ssh::ClassifyChannelError(opened.error()) == "SSH_007";
      if (at_limit) continue;
      break;
    }
    std::shared_ptr<ssh::Channel> channel = *opened;
    SideOutcome outcome;
    if (auto st = channel->RequestExec(command); !st) {
      channel->Close();
      outcome.error = st.error().Wrap(fmt::format("start {}", core::Quote(command)));
      return outcome;
    }
    if (auto st = ReadToEnd(*channel, outcome.output, deadline); !st) {
      channel->Close();
      outcome.error = st.error().Wrap(fmt::format("command {}", core::Quote(command)));
      return outcome;
    }
    if (auto problem = EndProblem(*channel)) {
      outcome.error = core::Error(fmt::format("run {} failed: {}", core::Quote(command), *problem));
    }
    channel->Close();
    return outcome;
  }
  SideOutcome outcome;
  if (!last) {
    outcome.error = core::Error("new session: no connection to run it on");
  } else if (at_limit) {
    outcome.error = core::Error(last->message(), core::ErrorKind::kSessionLimit);
  } else {
    outcome.error = last->Wrap("new session");
  }
  return outcome;
}

std::string ProbeSFTP(ssh::Connection& connection) {
  bool asked = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto opened = connection.OpenSession(ssh::StderrMode::kDiscard, std::chrono::seconds(10));
    if (!opened) break;
    asked = true;
    bool accepted = (*opened)->RequestSubsystem("sftp").has_value();
    (*opened)->Close();
    if (accepted) return "yes";
  }
  return asked ? "no" : "";
}

}  // namespace korvane::remote
