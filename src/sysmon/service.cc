/*
 * Starts and stops pollers per host for the page and reports each step as a status event. A start
 * resolves the session's first connection, the host's facts and platform, deploys the agent over
 * SFTP, then registers and starts a Poller whose callbacks emit updates and stale states. The
 * pollers' callbacks use this object, and the destructor's StopAll joins them. Starts and stops of
 * one host are serialized by a per-host mutex, while mu_ is held only for short map changes.
 */
#include "sysmon/service.h"

#include <fmt/format.h>

#include "core/log.h"
#include "sftp/client.h"
#include "sysmon/platform.h"

namespace korvane::sysmon {

nlohmann::ordered_json StatusValue(int64_t host_id, std::string_view state, std::string_view message) {
  nlohmann::ordered_json v = {{"hostId", host_id}, {"state", state}};
  if (!message.empty()) v["message"] = message;
  return v;
}

MonitorService::MonitorService(MonitorHooks hooks, MonitorOptions options)
    : hooks_(std::move(hooks)), options_(std::move(options)) {
  if (!hooks_.find_agent) hooks_.find_agent = [](std::string_view key) { return EmbeddedAgentFor(key); };
}

MonitorService::~MonitorService() { StopAll(); }

void MonitorService::Log(std::string_view line) {
  if (options_.log) {
    options_.log(line);
  } else {
    core::LogLine(line);
  }
}

void MonitorService::EmitStatus(int64_t host_id, std::string_view state, std::string_view message) {
  if (hooks_.emit) hooks_.emit(fmt::format("monitor:status:{}", host_id), StatusValue(host_id, state, message));
}

// Creates the host's mutex on first use and never removes it; the returned shared_ptr keeps it
// alive after mu_ is released.
std::shared_ptr<std::mutex> MonitorService::HostLock(int64_t host_id) {
  std::lock_guard lock(mu_);
  auto& slot = host_locks_[host_id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void MonitorService::StopPoller(int64_t host_id) {
  std::shared_ptr<Poller> poller;
  {
    std::lock_guard lock(mu_);
    if (auto it = pollers_.find(host_id); it != pollers_.end()) {
      poller = std::move(it->second);
      pollers_.erase(it);
    }
  }
  if (poller) poller->Stop();  // joined, outside the map's lock
  // Emitted even when no poller was registered, so every start and stop reports "stopped".
  EmitStatus(host_id, "stopped");
}

core::AppResult<void> MonitorService::MonitorStart(int64_t host_id, const std::string& session_id) {
  auto host_lock = HostLock(host_id);
  std::lock_guard serial(*host_lock);
  // The old poller has ended before the new one is made, all under the host's mutex.
  StopPoller(host_id);
  auto started = Start(host_id, session_id);
  // Only the message is carried into the AppResult.
  if (!started) return std::unexpected(core::PlainError(started.error().message()));
  return {};
}

core::Result<void> MonitorService::Start(int64_t host_id, const std::string& session_id) {
  {
    std::lock_guard lock(mu_);
    // Checked first so a shut-down service fails before touching the connection; checked again at
    // registration below.
    if (closed_) return core::Fail("monitor: the application is shutting down");
  }
  std::shared_ptr<ssh::Connection> connection;
  {
    auto connections = hooks_.connections_for_session ? hooks_.connections_for_session(session_id)
                                                      : core::Result<std::vector<std::shared_ptr<ssh::Connection>>>(
                                                            core::Fail("no connections"));
    // An empty list or a null first entry also counts as a failure; all these failures return
    // before any status is emitted.
    if (connections && (connections->empty() || !connections->front())) {
      connections = core::Fail("the session has no connection");
    }
    if (!connections) {
      return core::Fail(
          connections.error().Wrap(fmt::format("monitor: no SSH client for session {}", session_id)));
    }
    connection = connections->front();
  }
  EmitStatus(host_id, "deploying");
  // From here on the page shows a state; a failure must replace it.
  auto fail = [&](core::Error error) -> core::Result<void> {
    EmitStatus(host_id, "error", error.message());
    return core::Fail(std::move(error));
  };

  auto facts = hooks_.host_facts ? hooks_.host_facts(host_id) : core::Result<HostFacts>(HostFacts{});
  if (!facts) return fail(facts.error().Wrap(fmt::format("monitor: host {} not found", host_id)));

  Platform platform = PlatformFromScan(facts->os_family, facts->arch);
  // When the scan's cached OS and arch give no known platform, the host is asked; if that is
  // unknown too, no build is looked up and Deploy gets nullopt.
  if (!platform.known()) platform = DetectRemotePlatform(*connection);
  std::optional<AgentBinary> agent;
  if (platform.known()) agent = hooks_.find_agent(platform.Key());

  auto sftp = sftp::Client::Start(*connection);
  if (!sftp) return fail(sftp.error().Wrap("monitor: SFTP open failed"));
  DeployOptions deploy_options;
  deploy_options.locations = options_.locations;
  deploy_options.log = options_.log;
  auto deployed = Deploy(*connection, **sftp, agent, platform.os, deploy_options);
  (*sftp)->Close();
  if (!deployed) return fail(deployed.error());

  PollConfig config;
  config.host_id = host_id;
  config.agent_path = deployed->installed_path.empty() ? "~/.korvane/agent" : deployed->installed_path;
  config.windows = platform.os == "windows";
  // Precedence is the override, then the host's own seconds, then the default; with override 0 and
  // interval_s 30, the interval is 30 s.
  if (options_.interval_override.count() > 0) {
    config.interval = options_.interval_override;
  } else if (facts->interval_s > 0) {
    config.interval = std::chrono::seconds(facts->interval_s);
  } else {
    config.interval = options_.default_interval;
  }
  config.exec_limit = options_.exec_limit;
  config.max_output = options_.max_output;

  // Both callbacks capture this and run on the poller's thread.
  auto poller = std::make_shared<Poller>(
      config, connection,
      [this, host_id](const MetricsUpdate& update) {
        if (hooks_.emit) hooks_.emit(fmt::format("monitor:update:{}", host_id), Encode(update));
      },
      [this, host_id](const std::string& reason) {
        Log(fmt::format("monitor: host {}: poll failed: {}", host_id, reason));
        EmitStatus(host_id, "stale", kStaleMessage);
      });
  {
    std::lock_guard lock(mu_);
    // closed_ is read again because StopAll may have run during the deploy; starting under mu_
    // keeps StopAll from swapping the map between registration and start. reset() marks success,
    // so a poller still held below was never registered or started.
    if (!closed_) {
      pollers_[host_id] = poller;
      deploys_[host_id] = *deployed;
      poller->Start();
      poller.reset();
    }
  }
  if (poller) return fail(core::Error("monitor: the application is shutting down"));
  EmitStatus(host_id, "polling");
  return {};
}

void MonitorService::MonitorStop(int64_t host_id) {
  auto host_lock = HostLock(host_id);
  std::lock_guard serial(*host_lock);
  StopPoller(host_id);
}

bool MonitorService::MonitorIsActive(int64_t host_id) {
  std::lock_guard lock(mu_);
  return pollers_.contains(host_id);
}

void MonitorService::StopAll() {
  std::map<int64_t, std::shared_ptr<Poller>> pollers;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    pollers.swap(pollers_);
  }
  // Joined outside mu_, which MonitorIsActive and LastDeploy need meanwhile.
  for (auto& [id, poller] : pollers) poller->Stop();
}

// deploys_ is not cleared by a stop or by StopAll, so the last result stays readable.
std::optional<DeployResult> MonitorService::LastDeploy(int64_t host_id) {
  std::lock_guard lock(mu_);
  auto it = deploys_.find(host_id);
  if (it == deploys_.end()) return std::nullopt;
  return it->second;
}

}  // namespace korvane::sysmon
