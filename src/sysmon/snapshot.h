// One reading of a monitored host as its agent prints it, the strict
// decoder of that JSON, and the per-host state that turns two consecutive
// readings into per-second disk and network rates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvane::sysmon {

// The most output one agent run may produce; a reading is a few KiB, so
// anything near this is not a reading.
inline constexpr std::size_t kMaxReadingBytes = 1u << 20;

struct MemStats {
  uint64_t total_bytes = 0;
  uint64_t used_bytes = 0;
  uint64_t free_bytes = 0;  // available to new programs
  double percent = 0;
  friend bool operator==(const MemStats&, const MemStats&) = default;
};

struct DiskStat {
  std::string device;
  std::string mount;
  std::string fstype;
  uint64_t total_bytes = 0;
  uint64_t used_bytes = 0;
  uint64_t free_bytes = 0;
  double used_pct = 0;
  uint64_t read_bytes = 0;   // cumulative
  uint64_t write_bytes = 0;  // cumulative
  friend bool operator==(const DiskStat&, const DiskStat&) = default;
};

struct NetStat {
  std::string interface;
  std::string type;  // "Ethernet", "Wi-Fi", "unknown"
  uint64_t bytes_recv = 0;  // cumulative
  uint64_t bytes_sent = 0;
  friend bool operator==(const NetStat&, const NetStat&) = default;
};

struct Snapshot {
  std::string version;
  std::string os;
  std::string arch;
  double cpu_usage_percent = 0;
  MemStats memory;
  std::vector<DiskStat> disks;   // null in the JSON reads as empty
  std::vector<NetStat> network;  // likewise
  bool reset = false;
  int64_t timestamp = 0;  // Unix seconds
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct DiskRateStat {
  std::string device;
  std::string mount;
  std::string fstype;
  uint64_t total_bytes = 0;
  uint64_t used_bytes = 0;
  uint64_t free_bytes = 0;
  double used_pct = 0;
  double read_bytes_s = 0;
  double write_bytes_s = 0;
  friend bool operator==(const DiskRateStat&, const DiskRateStat&) = default;
};

struct NetRateStat {
  std::string interface;
  std::string type;
  double recv_bytes_s = 0;
  double sent_bytes_s = 0;
  friend bool operator==(const NetRateStat&, const NetRateStat&) = default;
};

// What the page gets for one reading.
struct MetricsUpdate {
  int64_t host_id = 0;
  std::string version;
  std::string os;
  std::string arch;
  double cpu_usage_percent = 0;
  MemStats memory;
  std::vector<DiskRateStat> disks;
  std::vector<NetRateStat> network;
  int64_t timestamp = 0;
  friend bool operator==(const MetricsUpdate&, const MetricsUpdate&) = default;
};

// Decodes one reading. Strict: the output must be one JSON object of at
// most kMaxReadingBytes; "version", "os", "arch", "cpu_usage_percent",
// "memory" and "timestamp" must be present with their types; "disks" and
// "network" are lists or null; numbers must fit their fields (byte counts
// non-negative integers, percentages finite). Unknown keys are ignored.
// Fails with "sysmon: JSON decode: …" naming what was wrong.
core::Result<Snapshot> ParseSnapshot(std::string_view output);

// Per poller: the previous reading, from which the next one's rates come.
class State {
 public:
  explicit State(int64_t host_id) : host_id_(host_id) {}
  // The update for `snapshot`: rates against the previous reading when
  // there is one, `snapshot` has no reset mark and is later; 0 otherwise,
  // and 0 for a counter that went down. `snapshot` becomes the previous one.
  MetricsUpdate Apply(const Snapshot& snapshot);
  // Forgets the previous reading.
  void Reset() { previous_.reset(); }

 private:
  int64_t host_id_;
  std::optional<Snapshot> previous_;
};

// The page's forms: {"hostId","version","os","arch","cpuUsagePercent",
// "memory":{"total_bytes","used_bytes","free_bytes","percent"},
// "disks":[{"device","mount","fstype","totalBytes","usedBytes","freeBytes",
// "usedPct","readBytesS","writeBytesS"}],"network":[{"interface","type",
// "recvBytesS","sentBytesS"}],"timestamp"}.
nlohmann::ordered_json Encode(const MetricsUpdate& update);

}  // namespace korvane::sysmon
