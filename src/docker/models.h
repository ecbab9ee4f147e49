// The Docker records as the views use them: socket candidates found on a
// host, daemon reachability, flattened containers, their resource use, and
// the end of an exec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::docker {

// One place the daemon's socket may be.
struct SocketCandidate {
  std::string path;    // absolute, on the remote host
  std::string origin;  // "probe" or "DOCKER_HOST"
  std::string kind;    // "system", "rootless" or "Docker Desktop"
  bool exists = false;
  bool writable = false;
  friend bool operator==(const SocketCandidate&, const SocketCandidate&) = default;
};

struct Info {
  bool available = false;
  std::string server_version;
  std::string os;
  std::string arch;
  std::string error;  // when not available
  friend bool operator==(const Info&, const Info&) = default;
};

struct Port {
  std::string ip;
  uint16_t private_port = 0;
  uint16_t public_port = 0;  // 0: not published
  std::string type;          // "tcp" or "udp"
  friend bool operator==(const Port&, const Port&) = default;
};

struct Container {
  std::string id;  // the first 12 characters of the daemon's
  std::string name;
  std::string image;
  std::string state;
  std::string status;
  std::vector<Port> ports;
  int64_t created_at = 0;  // Unix seconds
  std::string command;
  friend bool operator==(const Container&, const Container&) = default;
};

// Rounded to one decimal.
struct ContainerStats {
  std::string id;
  double cpu_percent = 0;
  double mem_mb = 0;
  double mem_limit_mb = 0;
  double net_rx_mb = 0;
  double net_tx_mb = 0;
  friend bool operator==(const ContainerStats&, const ContainerStats&) = default;
};

struct ExecExit {
  bool running = false;
  int exit_code = 0;
  friend bool operator==(const ExecExit&, const ExecExit&) = default;
};

}  // namespace korvane::docker
