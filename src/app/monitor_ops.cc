// The monitor's place in the App: its connections come from the session
// registry and the pool, the platform and interval from the saved host, and
// its events go where the App's go.
#include <utility>

#include "app/app.h"

namespace korvane::app {

sysmon::MonitorService& App::Monitor() {
  std::lock_guard lock(monitor_mu_);
  if (!monitor_) {
    sysmon::MonitorHooks hooks;
    hooks.connections_for_session = [this](const std::string& session_id) { return ClientsForSession(session_id); };
    hooks.host_facts = [this](int64_t host_id) -> core::Result<sysmon::HostFacts> {
      if (!Ready()) return core::Fail("the store is not open");
      auto host = repo_->host.GetByID(host_id);
      if (!host) return core::Fail(host.error());
      if (!host->has_value()) return core::Fail("no such host", core::ErrorKind::kNotFound);
      return sysmon::HostFacts{(*host)->cached_os_family, (*host)->cached_arch, (*host)->monitoring_interval_s};
    };
    hooks.emit = [this](std::string_view name, nlohmann::ordered_json value) { Emit(name, {std::move(value)}); };
    monitor_ = std::make_unique<sysmon::MonitorService>(std::move(hooks));
  }
  return *monitor_;
}

// Made here when nothing used it yet, so that a call after the shut-down
// finds it closed rather than a fresh one.
void App::StopMonitor() { Monitor().StopAll(); }

}  // namespace korvane::app
