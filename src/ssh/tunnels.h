// Tunnels: local forwards. Each binds a port on 127.0.0.1 and relays every
// connection made to it through a direct-tcpip channel of a session's SSH
// connection to a host and port as the server sees them.
//
// The registry maps session → local port → tunnel under one mutex, which is
// never held while dialling, probing or calling the health handler. The
// listeners live on one Asio thread; each accepted connection gets a relay
// thread (and a second one for the other direction) that ends when its
// connections end; a tunnel whose target does not answer gets one recovery
// thread that probes it until it answers again.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvane::ssh {

class Connection;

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

// The same target: equal ports and equal host keys (one pair of brackets
// dropped, lower case, and 127.0.0.1, ::1 and localhost all "localhost").
std::string TargetHostKey(std::string_view host);
bool SameTarget(std::string_view host_a, int port_a, std::string_view host_b, int port_b);

class Tunnels {
 public:
  // Called, without any lock held, whenever a tunnel's down flag changes.
  using HealthHandler = std::function<void(const std::string& session_id, int local_port, const std::string& host,
                                           int port, bool down, const std::string& reason)>;
  struct Options {
    std::chrono::milliseconds recovery_interval{30000};
    std::chrono::milliseconds dial_timeout{30000};  // one channel to the target
  };

  explicit Tunnels(Options options);
  Tunnels() : Tunnels(Options{}) {}
  ~Tunnels();
  Tunnels(const Tunnels&) = delete;
  Tunnels& operator=(const Tunnels&) = delete;

  void SetHealthHandler(HealthHandler handler);

  // Probes the target, then listens on 127.0.0.1 at local_port, local_port +
  // 1, … (`tries` ports; 0 lets the system choose) and returns the port
  // bound. A server that forbids forwarding fails with kForwardingProhibited
  // and nothing is bound; a target that does not answer still gets its
  // tunnel, marked down with the reason.
  core::Result<int> Open(const std::string& session_id, std::shared_ptr<Connection> connection, int local_port,
                         const std::string& host, int port, int tries);
  // Closes the listener ("no tunnel on port %d" when there is none).
  // Connections already relayed go on until they end.
  core::Status Close(const std::string& session_id, int local_port);
  // Ordered by local port.
  std::vector<TunnelInfo> List(const std::string& session_id) const;
  // Closes every listener of the session; returns how many there were.
  std::size_t CloseAll(const std::string& session_id);
  // Closes everything, relays included, and joins every thread.
  void Shutdown();

  // Relays running now (for tests).
  std::size_t RelayCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::ssh
