// Tunnels: local forwards. Each binds a port on 127.0.0.1 and relays every
// connection made to it through a direct-tcpip channel of a session's SSH
// connection to a host and port as the server sees them.
#pragma once

#include <string>

namespace korvane::ssh {

struct TunnelInfo {
  int local_port = 0;
  std::string remote_host;
  int remote_port = 0;
  bool target_down = false;  // the last attempt to reach the target failed
  std::string target_error;  // the server's reason; "" when up
  friend bool operator==(const TunnelInfo&, const TunnelInfo&) = default;
};

struct HostTunnelInfo {
  std::string session_id;
  TunnelInfo tunnel;
  friend bool operator==(const HostTunnelInfo&, const HostTunnelInfo&) = default;
};

}  // namespace korvane::ssh
