// The Docker service's place in the App: its connections come from the
// session registry and the pool, its socket setting from the host, and its
// events and streams go where the App's go.
#include <utility>

#include "app/app.h"
#include "app/docker_json.h"

namespace korvane::app {

void App::StartDocker() {
  docker::ServiceHooks hooks;
  hooks.connections_for_session = [this](const std::string& session_id) { return ClientsForSession(session_id); };
  hooks.socket_for_host = [this](int64_t host_id) -> std::string {
    if (!Ready()) return "";
    auto host = repo_->host.GetByID(host_id);
    if (!host || !host->has_value()) return "";
    return (*host)->docker_socket;
  };
  hooks.emit = [this](std::string_view name, docker::EventData data) { Emit(name, docker::EventValues(data)); };
  docker_ = std::make_unique<docker::DockerService>(std::move(hooks));
}

}  // namespace korvane::app
