// MonitorService: turns monitoring of a host on and off for the page. A
// start finds the host's platform, makes sure the current agent is
// installed (deploy.h) and registers a poller (poller.h) on the session's
// first pooled connection; updates and state changes go to the page as
// "monitor:update:<host>" and "monitor:status:<host>" events.
//
// Thread-safe. The mutex guards only the map of pollers: a poller is
// stopped (and joined) outside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/error.h"
#include "ssh/connection.h"
#include "sysmon/deploy.h"
#include "sysmon/poller.h"

namespace korvane::sysmon {

// What a start needs to know of the host.
struct HostFacts {
  std::string os_family;  // the scan's cached OS family; may be ""
  std::string arch;       // the scan's cached architecture; may be ""
  int interval_s = 0;     // 0 or less: the default
};

struct MonitorHooks {
  // The connections of a terminal session, its own first.
  std::function<core::Result<std::vector<std::shared_ptr<ssh::Connection>>>(const std::string& session_id)>
      connections_for_session;
  // The saved host's facts; fails when it is not in the store.
  std::function<core::Result<HostFacts>(int64_t host_id)> host_facts;
  // Emits an event with one value; may be empty.
  std::function<void(std::string_view name, nlohmann::ordered_json value)> emit;
  // The agent build for "os/arch"; empty: the embedded builds.
  std::function<std::optional<AgentBinary>(std::string_view key)> find_agent;
};

struct MonitorOptions {
  std::chrono::milliseconds default_interval{15000};
  // Replaces every host's interval (tests); 0: the host's own.
  std::chrono::milliseconds interval_override{0};
  std::chrono::milliseconds exec_limit{10000};
  std::size_t max_output = kMaxReadingBytes;
  // Install locations; empty: the platform's own.
  std::vector<std::string> locations;
  std::function<void(std::string_view)> log;
};

class MonitorService {
 public:
  static constexpr std::string_view kStaleMessage = "poll produced no output";

  explicit MonitorService(MonitorHooks hooks, MonitorOptions options = {});
  // Stops every poller.
  ~MonitorService();
  MonitorService(const MonitorService&) = delete;
  MonitorService& operator=(const MonitorService&) = delete;

  // ---- bound ----
  core::AppResult<void> MonitorStart(int64_t host_id, const std::string& session_id);
  void MonitorStop(int64_t host_id);
  bool MonitorIsActive(int64_t host_id);

  // Stops every registered poller (shut-down). Later starts fail.
  void StopAll();

  // The result of the last deployment per host (tests, diagnostics).
  std::optional<DeployResult> LastDeploy(int64_t host_id);

 private:
  core::Result<void> Start(int64_t host_id, const std::string& session_id);
  void EmitStatus(int64_t host_id, std::string_view state, std::string_view message = {});
  void Log(std::string_view line);

  MonitorHooks hooks_;
  MonitorOptions options_;
  std::mutex mu_;  // guards pollers_, deploys_, closed_
  std::map<int64_t, std::shared_ptr<Poller>> pollers_;
  std::map<int64_t, DeployResult> deploys_;
  bool closed_ = false;
  // One start or stop per host at a time, so a host never ends up with two
  // pollers; starts of different hosts run side by side.
  std::map<int64_t, std::shared_ptr<std::mutex>> host_locks_;  // guarded by mu_
  std::shared_ptr<std::mutex> HostLock(int64_t host_id);
  void StopPoller(int64_t host_id);
};

// {"hostId","state","message" (left out when empty)}
nlohmann::ordered_json StatusValue(int64_t host_id, std::string_view state, std::string_view message);

}  // namespace korvane::sysmon
