// Tunnels. (being built)
#include "app/app.h"

namespace korvane::app {

core::AppResult<int> App::SSHOpenTunnel(const std::string&, int, const std::string&, int) {
  return std::unexpected(core::MakeAppError(core::codes::kSys000, "not built yet"));
}
core::AppResult<void> App::SSHCloseTunnel(const std::string&, int) {
  return std::unexpected(core::MakeAppError(core::codes::kSys000, "not built yet"));
}
core::AppResult<std::vector<ssh::TunnelInfo>> App::SSHListTunnels(const std::string&) {
  return std::unexpected(core::MakeAppError(core::codes::kSys000, "not built yet"));
}
core::AppResult<std::vector<ssh::HostTunnelInfo>> App::SSHListHostTunnels(int64_t) {
  return std::unexpected(core::MakeAppError(core::codes::kSys000, "not built yet"));
}
std::map<std::string, int> App::TunnelCountsByHost() { return {}; }
std::map<std::string, int> App::TunnelDownByHost() { return {}; }

}  // namespace korvane::app
