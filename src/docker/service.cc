/*
 * Manages per-host Docker clients reached over SSH connections, together with the background work
 * run on them: log streams, periodic statistics polling, interactive exec shells and coalesced
 * terminal resizes. Clients are cached by host in clients_ and built on demand by ClientFor. Each
 * long-running job is a Task started through TaskSet::Launch and registered in a keyed map (logs_,
 * pollers_, execs_, resizes_) under its own mutex; a newer job for the same key supersedes the
 * older one, and a runner removes only its own entry. Streamed bytes go to outlet_ after
 * AwaitCredit, while results and end notices go through Emit. Shutdown marks the service closed,
 * clears the maps, closes exec streams, and stops and joins every task before closing the clients.
 */
#include "docker/service.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <thread>

#include "core/log.h"
#include "docker/frames.h"

namespace korvane::docker {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the end of a shell waits for the daemon to record its exit code.
constexpr auto kExitCodeWait = 2s;
// A request made on behalf of a shell (create, attach, resize, inspect).
constexpr auto kExecRequestLimit = 15s;

// Strips ASCII whitespace at both ends, so a socket path returned with a trailing newline is used
// bare and an all-blank value becomes "".
std::string Trimmed(std::string s) {
  auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t first = 0;
  while (first < s.size() && space(s[first])) ++first;
  return s.substr(first);
}

// Both overloads hand the caller only the message text, wrapped as a PlainError.
std::unexpected<core::AppError> Plain(const core::Error& error) {
  return std::unexpected(core::PlainError(error.message()));
}
std::unexpected<core::AppError> Plain(std::string message) {
  return std::unexpected(core::PlainError(std::move(message)));
}

}  // namespace

// Words are split on spaces and tabs only, with no quoting: "sh -c 'ls -l'" becomes the four words
// sh, -c, 'ls and -l'.
core::Result<std::vector<std::string>> ShellCommand(std::string_view shell) {
  if (shell.size() > DockerService::kMaxShellCommand) return core::Fail("shell command too long");
  for (char c : shell) {
    auto u = static_cast<unsigned char>(c);
    // A newline (10) or DEL (127) rejects the whole command, while a tab (9) is allowed because it
    // separates words.
    if ((u < 32 && c != '\t') || u == 127) return core::Fail("shell command contains control characters");
  }
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < shell.size()) {
    // npos here means only separators remain, as with trailing spaces.
    at = shell.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    std::size_t end = shell.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = shell.size();
    words.emplace_back(shell.substr(at, end - at));
    at = end;
  }
  // An empty or all-blank input such as "  \t" yields no words and fails.
  if (words.empty()) return core::Fail("no shell given");
  return words;
}

bool ValidStreamKey(std::string_view id) {
  // Keys hold 1 to 64 letters, digits or hyphens, so a key can never contain ':' when it is placed
  // inside stream ids and event names.
  if (id.empty() || id.size() > 64) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// One background task: its thread, and the stop source that cancels it.
struct DockerService::Task {
  // Every runner takes its token from this source; request_stop ends the runner's loops and
  // cancels its pending requests.
  std::stop_source stop;
  // Serialises Join against Launch assigning the thread and against other joiners, because two
  // threads may not join one std::thread.
  std::mutex join_mu;  // guards thread
  std::thread thread;
  // Set by the launch wrapper only after fn returns; TaskSet uses it to reap and to count running
  // tasks.
  std::atomic<bool> done{false};

  ~Task() { Join(); }
  // Waits for the thread to end; any thread but the task's own.
  void Join() {
    std::lock_guard lock(join_mu);
    // Joining its own thread would throw, so that case is skipped.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
};

struct DockerService::ExecSession {
  // Shared so that DockerExecWrite, DockerExecStop and the runner's reads all use the same
  // attached stream.
  std::shared_ptr<BodyStream> stream;
  std::shared_ptr<Task> task;
  // The daemon's exec id. It differs from the map key when the caller supplied a stream id.
  std::string exec_id;
};

// Every task the service started, so that none outlives it: ended ones are
// joined when the next one starts, the rest by StopAll.
class DockerService::TaskSet {
 public:
  // Runs `fn` on a new thread for `task`; false (nothing runs) once stopped.
  bool Launch(const std::shared_ptr<Task>& task, std::move_only_function<void()> fn) {
    std::vector<std::shared_ptr<Task>> finished;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return false;
      // Finished tasks are moved out under mu_ but joined after the lock is released, so a slow
      // join never blocks another Launch or StopAll.
      std::erase_if(tasks_, [&](const std::shared_ptr<Task>& t) {
        if (!t->done) return false;
        finished.push_back(t);
        return true;
      });
      // Capturing a raw pointer keeps the thread from owning its own Task.
      Task* raw = task.get();  // lives in tasks_ until the thread was joined
      // Holding join_mu while assigning means a concurrent Join sees either no thread or the
      // started one, never a half-assigned one.
      std::lock_guard join_lock(task->join_mu);
      task->thread = std::thread([raw, fn = std::move(fn)]() mutable {
        fn();
        // done is set only after the work finishes, so a task is reaped only once fn has returned;
        // the join then waits for the thread to exit.
        raw->done = true;
      });
      tasks_.push_back(task);
    }
    for (auto& t : finished) t->Join();
    return true;
  }

  void StopAll() {
    std::vector<std::shared_ptr<Task>> all;
    {
      std::lock_guard lock(mu_);
      // stopped_ is set in the same critical section as the swap, so no Launch can add a task that
      // StopAll would miss.
      stopped_ = true;
      all.swap(tasks_);
    }
    // All stops are requested before any join, so the tasks wind down in parallel instead of each
    // join waiting while the others still run.
    for (auto& t : all) t->stop.request_stop();
    for (auto& t : all) t->Join();
  }

  std::size_t Running() {
    std::lock_guard lock(mu_);
    // Tasks already reaped by an earlier Launch are not in tasks_ and are not counted.
    return static_cast<std::size_t>(std::ranges::count_if(tasks_, [](const auto& t) { return !t->done; }));
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Task>> tasks_;  // guarded by mu_
  bool stopped_ = false;                      // guarded by mu_
};

DockerService::DockerService(ServiceHooks hooks) : hooks_(std::move(hooks)), tasks_(std::make_unique<TaskSet>()) {}

// Shutdown returns at once when already called, so an explicit Shutdown followed by destruction is
// harmless.
DockerService::~DockerService() { Shutdown(); }

void DockerService::Shutdown() {
  {
    std::lock_guard lock(clients_mu_);
    // Later calls return here, and ClientFor also refuses once closed_ is set.
    if (closed_) return;
    closed_ = true;
  }
  // Streams and pollers end silently; shells still report their end.
  {
    std::lock_guard lock(logs_mu_);
    // Dropping the log and poller entries without stopping them makes their runners find their
    // entry gone, so no eof event is emitted; StopAll below then stops them.
    logs_.clear();
  }
  {
    std::lock_guard lock(stats_mu_);
    pollers_.clear();
  }
  std::map<std::string, std::shared_ptr<ExecSession>> execs;
  {
    std::lock_guard lock(execs_mu_);
    execs.swap(execs_);
  }
  // Closing the exec streams makes blocked reads return. Those runners still emit their closed
  // event, with -1 unless the exit code was read before StopAll's stop request.
  for (auto& [key, session] : execs) session->stream->Close();
  // Every task is joined before any client closes, so no runner is still issuing requests on a
  // closed client.
  tasks_->StopAll();
  std::map<int64_t, std::shared_ptr<Client>> clients;
  {
    std::lock_guard lock(clients_mu_);
    clients.swap(clients_);
  }
  // Clients are swapped out under the lock and closed outside it.
  for (auto& [host, client] : clients) client->Close();
}

void DockerService::Emit(std::string_view name, EventData data) {
  // Without an emit hook, events are dropped.
  if (hooks_.emit) hooks_.emit(name, std::move(data));
}

core::Result<std::shared_ptr<Client>> DockerService::ClientFor(int64_t host_id, const std::string& session_id) {
  {
    std::lock_guard lock(clients_mu_);
    // Checked first so that no client is built once Shutdown has begun.
    if (closed_) return core::Fail("docker: the application is shutting down", core::ErrorKind::kCancelled);
    // One client per host is reused whatever session_id is passed.
    if (auto it = clients_.find(host_id); it != clients_.end()) return it->second;
  }
  // A missing hook counts as a failure to find connections.
  auto connections = hooks_.connections_for_session
                         ? hooks_.connections_for_session(session_id)
                         : core::Result<std::vector<std::shared_ptr<ssh::Connection>>>(
                               std::unexpected(core::Error("no connections")));
  if (!connections) return core::Fail(connections.error().Wrap("docker: no ssh session"));
  // Only the first connection of the session is used.
  if (connections->empty() || !connections->front()) {
    return core::Fail("docker: no ssh session: no connection for session " + session_id);
  }
  std::string socket = hooks_.socket_for_host ? Trimmed(hooks_.socket_for_host(host_id)) : "";
  auto client = NewAt(connections->front(), socket);
  if (!client) return core::Fail(std::move(client.error()));
  // Built without the lock: a client another call stored meanwhile wins.
  std::lock_guard lock(clients_mu_);
  // Rechecked because Shutdown may have emptied clients_ while this client was being built;
  // storing it now would leave it open after Shutdown.
  if (closed_) {
    (*client)->Close();
    return core::Fail("docker: the application is shutting down", core::ErrorKind::kCancelled);
  }
  auto [it, inserted] = clients_.try_emplace(host_id, *client);
  // The client that lost the race is closed and the stored one is returned instead.
  if (!inserted) (*client)->Close();
  return it->second;
}

// Builds no cached client. Without a usable connection the default Info is both emitted as
// docker:available:<host> and returned.
Info DockerService::CheckDockerAvailable(int64_t host_id, const std::string& session_id) {
  Info info;
  auto connections = hooks_.connections_for_session
                         ? hooks_.connections_for_session(session_id)
                         : core::Result<std::vector<std::shared_ptr<ssh::Connection>>>(
                               std::unexpected(core::Error("no connections")));
  if (connections && !connections->empty() && connections->front()) {
    std::string socket = hooks_.socket_for_host ? Trimmed(hooks_.socket_for_host(host_id)) : "";
    info = CheckAvailableAt(connections->front(), socket);
  }
  Emit(fmt::format("docker:available:{}", host_id), info);
  return info;
}

core::AppResult<std::vector<Container>> DockerService::DockerListContainers(int64_t host_id,
                                                                           const std::string& session_id, bool all) {
  auto client = ClientFor(host_id, session_id);
  if (!client) return Plain(client.error());
  auto list = (*client)->ListContainers(all);
  if (!list) return Plain(list.error());
  return std::move(*list);
}

core::AppResult<void> DockerService::ContainerOp(int64_t host_id, const std::string& session_id,
                                                 const std::string& id, core::Status (Client::*op)(std::string_view)) {
  auto client = ClientFor(host_id, session_id);
  if (!client) return Plain(client.error());
  if (auto st = ((**client).*op)(id); !st) return Plain(st.error());
  return {};
}

core::AppResult<void> DockerService::DockerStartContainer(int64_t host_id, const std::string& session_id,
                                                          const std::string& id) {
  return ContainerOp(host_id, session_id, id, &Client::StartContainer);
}
core::AppResult<void> DockerService::DockerStopContainer(int64_t host_id, const std::string& session_id,
                                                         const std::string& id) {
  return ContainerOp(host_id, session_id, id, &Client::StopContainer);
}
core::AppResult<void> DockerService::DockerPauseContainer(int64_t host_id, const std::string& session_id,
                                                          const std::string& id) {
  return ContainerOp(host_id, session_id, id, &Client::PauseContainer);
}
core::AppResult<void> DockerService::DockerUnpauseContainer(int64_t host_id, const std::string& session_id,
                                                            const std::string& id) {
  return ContainerOp(host_id, session_id, id, &Client::UnpauseContainer);
}

// The client is closed outside the lock. Runners that captured it keep their shared_ptr to a
// closed client, and the next ClientFor builds a fresh one.
void DockerService::DockerDisconnect(int64_t host_id) {
  std::shared_ptr<Client> client;
  {
    std::lock_guard lock(clients_mu_);
    auto it = clients_.find(host_id);
    if (it == clients_.end()) return;
    client = std::move(it->second);
    clients_.erase(it);
  }
  client->Close();
}

// ---- logs ----

core::AppResult<void> DockerService::DockerStreamLogs(int64_t host_id, const std::string& session_id,
                                                      const std::string& container_id, const std::string& tail) {
  auto client = ClientFor(host_id, session_id);
  if (!client) return Plain(client.error());
  // Example: host 3 and container "abc" give the key "3:abc" and the stream id "docker:log:3:abc".
  std::string key = fmt::format("{}:{}", host_id, container_id);
  std::string stream_id = "docker:log:" + key;

  auto task = std::make_shared<Task>();
  std::shared_ptr<Task> previous;
  {
    std::lock_guard lock(logs_mu_);
    // The new task takes the slot before the old one is stopped, so a concurrent DockerStopLogs or
    // restart already sees the new task.
    auto& slot = logs_[key];
    previous = std::move(slot);
    slot = task;
  }
  if (previous) {
    // The old stream ends (silently) before the new one sends a byte under
    // the same stream id.
    previous->stop.request_stop();
    previous->Join();
  }

  // The request uses the new task's token, so DockerStopLogs can cancel it while it is still being
  // made.
  auto body = (*client)->StreamLogs(container_id, tail, task->stop.get_token());
  if (!body) {
    // No thread exists yet. The entry is erased only if it still holds this task, so a newer
    // request's entry is left alone.
    task->stop.request_stop();
    std::lock_guard lock(logs_mu_);
    if (auto it = logs_.find(key); it != logs_.end() && it->second == task) logs_.erase(it);
    return Plain(body.error());
  }
  std::lock_guard lock(logs_mu_);
  auto it = logs_.find(key);
  if (it == logs_.end() || it->second != task) return {};  // stopped or replaced meanwhile
  // Launching under logs_mu_ keeps a stop or replacement from landing between the ownership check
  // above and the start of the thread.
  bool launched = tasks_->Launch(task, [this, task, key, stream_id, body = std::move(*body)]() mutable {
    RunLogs(task, key, stream_id, stream_id + ":eof", std::move(body));
  });
  if (!launched) {
    logs_.erase(it);
    return Plain("docker: the application is shutting down");
  }
  return {};
}

void DockerService::RunLogs(const std::shared_ptr<Task>& task, std::string log_key, std::string stream_id,
                            std::string eof_event, std::unique_ptr<BodyStream> body) {
  std::stop_token stop = task->stop.get_token();
  // Each frame's payload is fed into one LineSplitter, so lines from all frames join in the order
  // they arrive.
  FrameReader frames(FrameReader::Mode::kMultiplexed);
  LineSplitter splitter;
  auto send = [&](std::vector<std::string> lines) {
    // Nothing is sent once a stop is requested. Each line is re-terminated with '\n' and the whole
    // batch is sent at once.
    if (lines.empty() || stop.stop_requested()) return;
    std::string bytes;
    for (const std::string& line : lines) {
      bytes += line;
      bytes += '\n';
    }
    if (ssh::StreamOutlet* outlet = outlet_.load()) outlet->Send(kLogKind, stream_id, std::move(bytes));
  };
  for (;;) {
    // Each read waits for credit first, and a false result ends the stream. Without an outlet
    // there is no waiting, and the sends are dropped.
    if (ssh::StreamOutlet* outlet = outlet_.load(); outlet && !outlet->AwaitCredit(kLogKind, stream_id, stop)) break;
    auto chunk = body->Read(kLogChunk, std::nullopt, stop);
    if (!chunk || chunk->empty()) {
      // The container's output ended (or could not be read further): the
      // unfinished last line still counts.
      send(splitter.Finish());
      break;
    }
    std::vector<std::string> lines;
    for (const FramePiece& piece : frames.Feed(*chunk)) {
      for (std::string& line : splitter.Feed(piece.bytes)) lines.push_back(std::move(line));
    }
    send(std::move(lines));
    // Broken framing or an overlong line ends the stream after sending the lines already split.
    if (frames.failed() || splitter.too_long()) break;
  }
  body->Close();
  // Finished is sent on every exit path, including a stop.
  if (ssh::StreamOutlet* outlet = outlet_.load()) outlet->Finished(stream_id);
  bool own = false;
  {
    std::lock_guard lock(logs_mu_);
    if (auto it = logs_.find(log_key); it != logs_.end() && it->second == task) {
      logs_.erase(it);
      own = true;
    }
  }
  // The eof event fires only when this task still owned its entry and no stop was requested, so
  // replaced, stopped and shut-down streams end silently.
  if (own && !stop.stop_requested()) Emit(eof_event);
}

void DockerService::DockerStopLogs(int64_t host_id, const std::string& container_id) {
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(logs_mu_);
    auto it = logs_.find(fmt::format("{}:{}", host_id, container_id));
    if (it == logs_.end()) return;
    task = std::move(it->second);
    logs_.erase(it);
  }
  // Only requests the stop without joining. The runner then finds its entry gone and emits no eof.
  task->stop.request_stop();
}

// ---- statistics ----

core::AppResult<void> DockerService::DockerStartStats(int64_t host_id, const std::string& session_id,
                                                      int interval_ms) {
  auto client = ClientFor(host_id, session_id);
  if (!client) return Plain(client.error());
  // The interval is raised to kMinStatsInterval when smaller, for example when interval_ms is 0 or
  // negative.
  auto interval = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(interval_ms), kMinStatsInterval);
  auto task = std::make_shared<Task>();
  std::shared_ptr<Task> previous;
  bool launched = false;
  {
    std::lock_guard lock(stats_mu_);
    auto& slot = pollers_[host_id];
    previous = std::move(slot);
    slot = task;
    // Launching under stats_mu_ makes the pollers_ entry and its thread appear together; on
    // failure the entry is removed in the same section.
    launched = tasks_->Launch(task, [this, task, host_id, client = *client, interval] {
      RunStats(task, host_id, client, interval);
    });
    if (!launched) pollers_.erase(host_id);
  }
  // The replaced poller is stopped outside the lock and is not joined.
  if (previous) previous->stop.request_stop();
  if (!launched) return Plain("docker: the application is shutting down");
  return {};
}

void DockerService::RunStats(const std::shared_ptr<Task>& task, int64_t host_id, std::shared_ptr<Client> client,
                             std::chrono::milliseconds interval) {
  std::stop_token stop = task->stop.get_token();
  std::mutex mu;
  // Nothing ever notifies this variable. The wait ends at `next` or on a stop request, and the
  // always-false predicate rules out spurious returns.
  std::condition_variable_any wake;  // only the stop request wakes it
  auto next = Clock::now() + interval;
  for (;;) {
    {
      std::unique_lock lock(mu);
      wake.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) break;
    PollStats(host_id, *client, stop);
    // A tick that took longer than the interval drops the ticks it missed.
    auto now = Clock::now();
    next += interval;
    while (next <= now) next += interval;
  }
  std::lock_guard lock(stats_mu_);
  // The entry is removed only if it still holds this task, so a poller that has been replaced
  // leaves its successor registered.
  if (auto it = pollers_.find(host_id); it != pollers_.end() && it->second == task) pollers_.erase(it);
}

void DockerService::PollStats(int64_t host_id, Client& client, std::stop_token stop) {
  // Only running containers are polled, since `all` is false.
  auto running = client.ListContainers(false, stop);
  if (!running || running->empty()) return;
  // One slot per container, so the workers write disjoint elements without a lock.
  std::vector<std::optional<ContainerStats>> samples(running->size());
  {
    std::vector<std::jthread> workers;
    workers.reserve(running->size());
    auto deadline = Clock::now() + kStatsSampleLimit;
    for (std::size_t i = 0; i < running->size(); ++i) {
      // Workers capture by reference, which is sound only because the jthreads join at the end of
      // this scope, before samples is read.
      workers.emplace_back([&, i] {
        auto sample = client.GetStats((*running)[i].id, deadline, stop);
        if (sample) samples[i] = std::move(*sample);
      });
    }
  }  // all joined: each is bounded by the deadline
  auto stats = std::make_shared<StatsMap>();
  for (std::size_t i = 0; i < running->size(); ++i) {
    // Failed samples are dropped, and the map is keyed by container id.
    if (samples[i]) (*stats)[(*running)[i].id] = std::move(*samples[i]);
  }
  // When every sample failed or a stop was requested, last_stats_ keeps its previous map and
  // nothing is emitted.
  if (stats->empty() || stop.stop_requested()) return;
  {
    std::unique_lock lock(last_stats_mu_);
    // The map is replaced whole under an exclusive lock, while DockerGetLastStats reads it under a
    // shared lock and returns a copy.
    last_stats_[host_id] = stats;
  }
  Emit(fmt::format("docker:stats:{}", host_id), *stats);
}

void DockerService::DockerStopStats(int64_t host_id) {
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(stats_mu_);
    auto it = pollers_.find(host_id);
    if (it == pollers_.end()) return;
    task = std::move(it->second);
    pollers_.erase(it);
  }
  task->stop.request_stop();
}

std::optional<StatsMap> DockerService::DockerGetLastStats(int64_t host_id) {
  std::shared_lock lock(last_stats_mu_);
  auto it = last_stats_.find(host_id);
  if (it == last_stats_.end()) return std::nullopt;
  return *it->second;
}

// ---- exec shells ----

core::AppResult<std::string> DockerService::DockerExecShell(int64_t host_id, const std::string& session_id,
                                                            const std::string& container_id,
                                                            const std::string& shell, int cols, int rows,
                                                            const std::string& stream_id) {
  auto command = ShellCommand(shell);
  if (!command) return Plain(command.error());
  // An empty stream_id is allowed; the daemon's exec id then becomes the key.
  if (!stream_id.empty() && !ValidStreamKey(stream_id)) return Plain("invalid stream id");
  auto in_use = [&](const std::string& key) {
    std::lock_guard lock(execs_mu_);
    return execs_.contains(key);
  };
  // This early check avoids creating an exec on the daemon for a key that is already taken. It is
  // repeated under the lock below because another call may take the key in the meantime.
  if (!stream_id.empty() && in_use(stream_id)) return Plain("stream id already in use");
  auto client = ClientFor(host_id, session_id);
  if (!client) return Plain(client.error());

  auto task = std::make_shared<Task>();
  std::stop_token stop = task->stop.get_token();
  auto exec_id = (*client)->ExecCreate(container_id, *command, Clock::now() + kExecRequestLimit, stop);
  if (!exec_id) return Plain(exec_id.error());
  auto attached = (*client)->ExecAttach(*exec_id, Clock::now() + kExecRequestLimit, stop);
  if (!attached) return Plain(attached.error().Wrap("exec attach"));
  (void)(*client)->ExecResize(*exec_id, cols, rows, Clock::now() + kExecRequestLimit, stop);

  std::string key = stream_id.empty() ? *exec_id : stream_id;
  auto session = std::make_shared<ExecSession>(
      ExecSession{.stream = std::shared_ptr<BodyStream>(std::move(*attached)), .task = task, .exec_id = *exec_id});
  bool launched = false;
  {
    std::lock_guard lock(execs_mu_);
    if (execs_.contains(key)) {
      session->stream->Close();
      return Plain("stream id already in use");
    }
    // The entry is stored and the task launched in one critical section, so a concurrent call with
    // the same key sees it.
    execs_[key] = session;
    launched = tasks_->Launch(task, [this, task, key, session, client = *client] {
      RunExec(task, key, session, client);
    });
    if (!launched) execs_.erase(key);
  }
  if (!launched) {
    session->stream->Close();
    return Plain("docker: the application is shutting down");
  }
  // Returns the key, which is either the caller's stream id or the exec id; the write, resize and
  // stop calls take it.
  return key;
}

void DockerService::RunExec(const std::shared_ptr<Task>& task, std::string key, std::shared_ptr<ExecSession> session,
                            std::shared_ptr<Client> client) {
  std::stop_token stop = task->stop.get_token();
  const std::string stream_id = "docker:exec:" + key;
  for (;;) {
    if (ssh::StreamOutlet* outlet = outlet_.load(); outlet && !outlet->AwaitCredit(kExecKind, stream_id, stop)) break;
    auto chunk = session->stream->Read(kExecChunk, std::nullopt, stop);
    // Raw chunks are forwarded as read, with no frame decoding or line splitting.
    if (!chunk || chunk->empty()) break;
    if (ssh::StreamOutlet* outlet = outlet_.load()) outlet->Send(kExecKind, stream_id, std::move(*chunk));
  }
  if (ssh::StreamOutlet* outlet = outlet_.load()) outlet->Finished(stream_id);
  {
    std::lock_guard lock(execs_mu_);
    // The entry is removed before the exit-code wait, so a write after the output ends gets "exec
    // session not found".
    if (auto it = execs_.find(key); it != execs_.end() && it->second == session) execs_.erase(it);
  }
  // The daemon records the exit code as the process ends, which may be a
  // moment after its output did.
  int exit_code = -1;
  // ExecInspect is polled every 50 ms for up to 2 s. exit_code stays -1 if the process is still
  // running, inspect fails, or a stop was requested, as after DockerExecStop or Shutdown.
  auto until = Clock::now() + kExitCodeWait;
  while (!stop.stop_requested()) {
    auto state = client->ExecInspect(session->exec_id, Clock::now() + kExecRequestLimit, stop);
    if (!state) break;
    if (!state->running) {
      exit_code = state->exit_code;
      break;
    }
    if (Clock::now() >= until) break;
    std::mutex mu;
    std::condition_variable_any wake;
    std::unique_lock lock(mu);
    // The stop token cuts the 50 ms pause short; nothing ever notifies the variable.
    wake.wait_for(lock, stop, 50ms, [] { return false; });
  }
  session->stream->Close();
  // Emitted on every path, including after DockerExecStop.
  Emit("docker:exec:closed:" + key, exit_code);
}

core::AppResult<void> DockerService::DockerExecWrite(const std::string& key, const std::string& data) {
  std::shared_ptr<ExecSession> session;
  {
    std::lock_guard lock(execs_mu_);
    // The session is copied out under the lock and written outside it, so a slow write does not
    // hold execs_mu_.
    if (auto it = execs_.find(key); it != execs_.end()) session = it->second;
  }
  if (!session) return Plain("exec session not found: " + key);
  if (auto st = session->stream->Write(data); !st) return Plain(st.error());
  return {};
}

core::AppResult<void> DockerService::DockerExecResize(int64_t host_id, const std::string& session_id,
                                                      const std::string& key, int cols, int rows) {
  std::lock_guard lock(resize_mu_);
  // The latest size overwrites any pending one. Three resizes arriving while one request is in
  // flight collapse into a single request with the last size.
  auto [it, fresh] = resizes_.try_emplace(key);
  it->second = PendingResize{host_id, session_id, cols, rows, true};
  // An existing entry means a runner is already looping and will see dirty set.
  if (!fresh) return {};  // the running task sends it next
  auto task = std::make_shared<Task>();
  // Launching under resize_mu_ ensures that a runner started here finds its entry.
  if (!tasks_->Launch(task, [this, task, key] { RunResizes(task, key); })) {
    resizes_.erase(it);
    return Plain("docker: the application is shutting down");
  }
  return {};
}

void DockerService::RunResizes(const std::shared_ptr<Task>& task, std::string key) {
  std::stop_token stop = task->stop.get_token();
  for (;;) {
    PendingResize next;
    {
      std::lock_guard lock(resize_mu_);
      auto it = resizes_.find(key);
      if (it == resizes_.end()) return;
      // The runner erases its entry under the same lock DockerExecResize takes, so each new size
      // either finds a live runner that will see dirty or starts a new one.
      if (!it->second.dirty || stop.stop_requested()) {
        resizes_.erase(it);
        return;
      }
      next = it->second;
      // Cleared before sending, so a resize arriving during the request sets it again and triggers
      // one more pass.
      it->second.dirty = false;
    }
    auto client = ClientFor(next.host_id, next.session_id);
    if (!client) {
      core::LogLine("docker: resize " + key + ": " + client.error().message());
      // dirty is already false, so the next pass ends the runner unless a newer size has arrived.
      continue;
    }
    // Falls back to the key itself, which equals the exec id when no stream id was given.
    std::string exec_id = key;
    {
      std::lock_guard lock(execs_mu_);
      if (auto it = execs_.find(key); it != execs_.end()) exec_id = it->second->exec_id;
    }
    if (auto st = (*client)->ExecResize(exec_id, next.cols, next.rows, Clock::now() + kExecRequestLimit, stop); !st) {
      core::LogLine("docker: resize " + key + ": " + st.error().message());
    }
  }
}

void DockerService::DockerExecStop(const std::string& key) {
  std::shared_ptr<ExecSession> session;
  {
    std::lock_guard lock(execs_mu_);
    auto it = execs_.find(key);
    if (it == execs_.end()) return;
    session = std::move(it->second);
    execs_.erase(it);
  }
  // Closing the stream first makes the runner's blocked Read return; the stop request then skips
  // its exit-code wait, so the closed event carries -1.
  session->stream->Close();
  session->task->stop.request_stop();
}

std::size_t DockerService::CachedClientCount() {
  std::lock_guard lock(clients_mu_);
  // Counts hosts with a cached client.
  return clients_.size();
}

// Counts tasks still registered and not yet done.
std::size_t DockerService::RunningTaskCount() { return tasks_->Running(); }

}  // namespace korvane::docker
