// DockerService: the Docker view's backend. It keeps one Client per host,
// runs the container operations, and owns the long-running activity the
// view watches:
//
// - followed logs, one per (host, container): the lines travel on the
//   stream path as stream "docker:log:<host>:<container>" of kind
//   "docker:log", each ending with "\n"; when the container's output ends
//   by itself the event "docker:log:<host>:<container>:eof" follows. A
//   stream that is stopped or replaced ends silently.
// - a statistics poller per host: every interval (at least kMinStatsInterval,
//   the first one interval after the start) the running containers are
//   sampled in parallel, each within kStatsSampleLimit, and a non-empty
//   result is kept as the host's last statistics and emitted as
//   "docker:stats:<host>".
// - exec shells: the terminal's bytes travel as stream "docker:exec:<key>"
//   of kind "docker:exec"; when the shell ends, "docker:exec:closed:<key>"
//   with its exit code (-1 when unknown) follows, exactly once per shell.
//
// Streams wait for the page's credit (StreamOutlet::AwaitCredit), so a page
// that falls behind holds the daemon back instead of growing memory.
//
// Every background task runs on a thread of its own with a stop token and
// is joined: by the operation that replaces it, or by Shutdown. Locks guard
// only the registries and are never held across network traffic or while
// events go out.
//
// Errors are plain texts (AppError without a code); the view shows them.
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_error.h"
#include "core/error.h"
#include "docker/client.h"
#include "docker/models.h"
#include "ssh/connection.h"
#include "ssh/stream.h"

namespace korvane::docker {

using StatsMap = std::map<std::string, ContainerStats>;

// What an event carries: nothing, an exit code, a daemon's Info, or a
// host's statistics.
using EventData = std::variant<std::monostate, int, Info, StatsMap>;

struct ServiceHooks {
  // The connections of a terminal session, its own first.
  std::function<core::Result<std::vector<std::shared_ptr<ssh::Connection>>>(const std::string& session_id)>
      connections_for_session;
  // The host's configured daemon socket ("" when none or unknown).
  std::function<std::string(int64_t host_id)> socket_for_host;
  // Emits an event to the page; may be empty.
  std::function<void(std::string_view name, EventData data)> emit;
};

// Splits a shell command line on spaces and tabs. Refuses one longer than
// kMaxShellCommand bytes ("shell command too long"), one with control
// characters other than tab ("shell command contains control characters")
// and an empty one ("no shell given").
core::Result<std::vector<std::string>> ShellCommand(std::string_view shell);
// Whether `id` may name an exec stream: 1 to 64 ASCII letters, digits, "-".
bool ValidStreamKey(std::string_view id);

class DockerService {
 public:
  static constexpr std::size_t kMaxShellCommand = 256;
  static constexpr std::chrono::milliseconds kMinStatsInterval{2000};
  static constexpr std::chrono::milliseconds kStatsSampleLimit{5000};
  static constexpr std::size_t kExecChunk = 32 << 10;
  static constexpr std::size_t kLogChunk = 32 << 10;
  static constexpr std::string_view kLogKind = "docker:log";
  static constexpr std::string_view kExecKind = "docker:exec";

  explicit DockerService(ServiceHooks hooks);
  // Runs Shutdown.
  ~DockerService();
  DockerService(const DockerService&) = delete;
  DockerService& operator=(const DockerService&) = delete;

  // Where log lines and exec output go; null reads and drops them.
  void SetOutlet(ssh::StreamOutlet* outlet) { outlet_.store(outlet); }

  // Stops every log stream, poller and exec shell and joins their tasks
  // (shells still report their end), then closes every cached client.
  // Later operations fail. Safe to repeat.
  void Shutdown();

  // Whether the host's daemon answers through the session's connection;
  // also emitted as "docker:available:<host>". Without a connection for the
  // session: not available, no error text. Does not fill the client cache.
  Info CheckDockerAvailable(int64_t host_id, const std::string& session_id);
  core::AppResult<std::vector<Container>> DockerListContainers(int64_t host_id, const std::string& session_id,
                                                               bool all);
  core::AppResult<void> DockerStartContainer(int64_t host_id, const std::string& session_id, const std::string& id);
  core::AppResult<void> DockerStopContainer(int64_t host_id, const std::string& session_id, const std::string& id);
  core::AppResult<void> DockerPauseContainer(int64_t host_id, const std::string& session_id, const std::string& id);
  core::AppResult<void> DockerUnpauseContainer(int64_t host_id, const std::string& session_id,
                                               const std::string& id);
  // Forgets the host's client (its idle connections are dropped).
  void DockerDisconnect(int64_t host_id);

  // Follows the container's log (see the top); replaces a stream already
  // following it, silently.
  core::AppResult<void> DockerStreamLogs(int64_t host_id, const std::string& session_id,
                                         const std::string& container_id, const std::string& tail);
  // Ends the stream silently; nothing when there is none.
  void DockerStopLogs(int64_t host_id, const std::string& container_id);

  // Starts (or restarts) the host's statistics poller.
  core::AppResult<void> DockerStartStats(int64_t host_id, const std::string& session_id, int interval_ms);
  void DockerStopStats(int64_t host_id);
  // The host's last non-empty statistics, or nothing before the first.
  std::optional<StatsMap> DockerGetLastStats(int64_t host_id);

  // Starts `shell` in the container with a terminal of cols × rows; its
  // output and end go out under the key: `stream_id`, or the daemon's exec
  // ID when that is empty. Returns the key. A key in use is refused.
  core::AppResult<std::string> DockerExecShell(int64_t host_id, const std::string& session_id,
                                               const std::string& container_id, const std::string& shell, int cols,
                                               int rows, const std::string& stream_id);
  // Writes to the shell's terminal ("exec session not found: <key>").
  core::AppResult<void> DockerExecWrite(const std::string& key, const std::string& data);
  // Resizes the shell's terminal in the background and returns at once: it
  // is called in order with the shell's writes, on the page's socket, which
  // a request to the daemon must not hold up. Sizes that arrive while one is
  // being sent are coalesced into the latest. An unknown key is taken as the
  // daemon's exec ID. A failed resize is logged.
  core::AppResult<void> DockerExecResize(int64_t host_id, const std::string& session_id, const std::string& key,
                                         int cols, int rows);
  // Ends the shell; its closed event still follows. Nothing for an unknown key.
  void DockerExecStop(const std::string& key);

  // For tests and diagnostics.
  std::size_t CachedClientCount();
  std::size_t RunningTaskCount();

 private:
  struct Task;
  struct ExecSession;
  class TaskSet;

  core::Result<std::shared_ptr<Client>> ClientFor(int64_t host_id, const std::string& session_id);
  core::AppResult<void> ContainerOp(int64_t host_id, const std::string& session_id, const std::string& id,
                                    core::Status (Client::*op)(std::string_view));
  void Emit(std::string_view name, EventData data = {});
  void RunLogs(const std::shared_ptr<Task>& task, std::string log_key, std::string stream_id, std::string eof_event,
               std::unique_ptr<BodyStream> body);
  void RunStats(const std::shared_ptr<Task>& task, int64_t host_id, std::shared_ptr<Client> client,
                std::chrono::milliseconds interval);
  void PollStats(int64_t host_id, Client& client, std::stop_token stop);
  void RunResizes(const std::shared_ptr<Task>& task, std::string key);
  void RunExec(const std::shared_ptr<Task>& task, std::string key, std::shared_ptr<ExecSession> session,
               std::shared_ptr<Client> client);

  ServiceHooks hooks_;
  std::atomic<ssh::StreamOutlet*> outlet_{nullptr};
  std::unique_ptr<TaskSet> tasks_;

  std::mutex clients_mu_;
  std::map<int64_t, std::shared_ptr<Client>> clients_;  // guarded by clients_mu_
  bool closed_ = false;                                  // guarded by clients_mu_

  std::mutex logs_mu_;
  std::map<std::string, std::shared_ptr<Task>> logs_;  // "<host>:<container>", guarded by logs_mu_

  std::mutex stats_mu_;
  std::map<int64_t, std::shared_ptr<Task>> pollers_;  // guarded by stats_mu_

  std::shared_mutex last_stats_mu_;
  std::map<int64_t, std::shared_ptr<const StatsMap>> last_stats_;  // guarded by last_stats_mu_

  struct PendingResize {
    int64_t host_id = 0;
    std::string session_id;
    int cols = 0;
    int rows = 0;
    bool dirty = false;  // not sent yet
  };
  std::mutex resize_mu_;
  // Present while a task sends the key's sizes; guarded by resize_mu_.
  std::map<std::string, PendingResize> resizes_;

  std::mutex execs_mu_;
  std::map<std::string, std::shared_ptr<ExecSession>> execs_;  // guarded by execs_mu_
};

}  // namespace korvane::docker
