/*
 * Reads fields out of parsed Engine API JSON into Container and ContainerStats records, turning
 * every absent, mistyped or out-of-range field into a zero value instead of failing. Member and
 * Path return a pointer or nullptr. A broken path therefore flows on as nullptr into the
 * converters Text, Unsigned and Signed, each of which maps nullptr or a wrong type to its zero.
 * ContainerFromSummary and ComputeStats compose these helpers field by field. ComputeStats also
 * derives a CPU percentage from two counter snapshots, takes the page cache off memory use, sums
 * the network interfaces, and converts bytes to MiB rounded by RoundToTenth.
 */
#include "docker/records.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace korvane::docker {
namespace {

using core::Json;

// 2^-20: bytes to MiB.
constexpr double kMiB = 9.5367431640625e-7;

// The member `key` of `object`, or nullptr when `object` is not an object
// or has no such member.
const Json* Member(const Json* object, std::string_view key) {
  // Accepting nullptr lets Path and callers chain lookups without checking each step. An array or
  // scalar also yields nullptr, so only object members are ever found.
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// Follows `keys` from `root`; nullptr where the path breaks off.
const Json* Path(const Json& root, std::initializer_list<std::string_view> keys) {
  const Json* at = &root;
  // Once `at` is nullptr, Member keeps returning nullptr for the remaining keys. With "cpu_stats":
  // 1, the path cpu_stats/cpu_usage/total_usage ends as nullptr.
  for (std::string_view key : keys) at = Member(at, key);
  return at;
}

// Only a JSON string yields its contents. Numbers, null, arrays and objects give "" with no
// conversion, so "Id": 5 reads as "".
std::string Text(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A whole number from 0 to `max`; anything else (negative, fractional,
// not a number, too large) is 0.
uint64_t Unsigned(const Json* value, uint64_t max = std::numeric_limits<uint64_t>::max()) {
  if (value == nullptr) return 0;
  uint64_t n = 0;
  // Unsigned is tested first so values above the int64 maximum are taken whole. Floating-point
  // numbers match neither branch and leave n at 0, so 1.5 and 1e3 (which JSON parses as a float)
  // both read 0.
  if (value->is_number_unsigned()) {
    n = value->get<uint64_t>();
  } else if (value->is_number_integer()) {
    int64_t s = value->get<int64_t>();
    n = s < 0 ? 0 : static_cast<uint64_t>(s);
  }
  // A value above `max` becomes 0 rather than being clamped: a port of 70000 reads 0, not 65535.
  return n <= max ? n : 0;
}

// Like Unsigned but keeps negatives, so "Created": -86400 stays -86400. An unsigned value above
// the int64 maximum reads 0, and floats read 0.
int64_t Signed(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    uint64_t n = value->get<uint64_t>();
    return n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(n) : 0;
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return 0;
}

Port PortFrom(const Json& p) {
  // Unsigned already zeroes anything above 65535, so the casts to uint16_t below never truncate.
  constexpr uint64_t kMaxPort = std::numeric_limits<uint16_t>::max();
  return Port{
      .ip = Text(Member(&p, "IP")),
      .private_port = static_cast<uint16_t>(Unsigned(Member(&p, "PrivatePort"), kMaxPort)),
      .public_port = static_cast<uint16_t>(Unsigned(Member(&p, "PublicPort"), kMaxPort)),
      .type = Text(Member(&p, "Type")),
  };
}

}  // namespace

// Scaling before rounding decides borderline inputs: 0.04999 gives 0.4999, which rounds to 0;
// 2.349 gives 23.49, which rounds to 23, so the result is 2.3.
double RoundToTenth(double value) { return std::round(value * 10) / 10; }

Container ContainerFromSummary(const Json& summary) {
  Container c;
  // substr keeps a shorter id whole and turns a missing id ("") into "" without throwing, since
  // position 0 is never past the end.
  c.id = Text(Member(&summary, "Id")).substr(0, 12);
  // Only the first name is used. If it is not a string the name stays "" and later names are not
  // consulted.
  if (const Json* names = Member(&summary, "Names"); names != nullptr && names->is_array() && !names->empty()) {
    c.name = Text(&names->front());
    // Only one leading slash goes: "//web" becomes "/web" and "/" becomes "".
    if (c.name.starts_with('/')) c.name.erase(0, 1);
  }
  c.image = Text(Member(&summary, "Image"));
  c.state = Text(Member(&summary, "State"));
  c.status = Text(Member(&summary, "Status"));
  if (const Json* ports = Member(&summary, "Ports"); ports != nullptr && ports->is_array()) {
    // Every element becomes a port in its original order, even a non-object, which maps to an
    // all-zero Port.
    c.ports.reserve(ports->size());
    for (const Json& p : *ports) c.ports.push_back(PortFrom(p));
  }
  c.created_at = Signed(Member(&summary, "Created"));
  c.command = Text(Member(&summary, "Command"));
  return c;
}

ContainerStats ComputeStats(std::string_view id, const Json& sample) {
  // Both counters are converted to double before subtracting, so a counter that went backwards
  // gives a negative delta rather than wrapping around as a uint64_t difference would.
  double cpu_delta = static_cast<double>(Unsigned(Path(sample, {"cpu_stats", "cpu_usage", "total_usage"}))) -
                     static_cast<double>(Unsigned(Path(sample, {"precpu_stats", "cpu_usage", "total_usage"})));
  double system_delta = static_cast<double>(Unsigned(Path(sample, {"cpu_stats", "system_cpu_usage"}))) -
                        static_cast<double>(Unsigned(Path(sample, {"precpu_stats", "system_cpu_usage"})));
  // The count is capped at the uint32 maximum, so 4294967296 reads 0 and falls back to the length
  // of percpu_usage.
  double cpus =
      static_cast<double>(Unsigned(Path(sample, {"cpu_stats", "online_cpus"}), std::numeric_limits<uint32_t>::max()));
  if (cpus == 0) {
    const Json* percpu = Path(sample, {"cpu_stats", "cpu_usage", "percpu_usage"});
    if (percpu != nullptr && percpu->is_array()) cpus = static_cast<double>(percpu->size());
  }
  double cpu_percent = 0;
  // Example: container delta 500 and system delta 4000 on 2 CPUs give 500 / 4000 × 2 × 100 = 25.
  if (system_delta > 0 && cpu_delta > 0 && cpus != 0) cpu_percent = cpu_delta / system_delta * cpus * 100;

  const Json* memory = Member(&sample, "memory_stats");
  uint64_t usage = Unsigned(Member(memory, "usage"));
  uint64_t mem = usage;
  // A cache that is larger than the usage, or not a whole number (which Unsigned reads as 0),
  // leaves mem at the raw usage. Example: 300 MiB of usage less 100 MiB of cache is 200 MiB.
  if (const Json* cache = Path(sample, {"memory_stats", "stats", "cache"}); cache != nullptr) {
    if (uint64_t c = Unsigned(cache); c <= usage) mem = usage - c;
  }
  uint64_t limit = Unsigned(Member(memory, "limit"));

  uint64_t rx = 0;
  uint64_t tx = 0;
  // Iterating an object visits its values, one per interface. An interface that is not an object
  // contributes 0 to both sums.
  if (const Json* networks = Member(&sample, "networks"); networks != nullptr && networks->is_object()) {
    for (const Json& n : *networks) {
      rx += Unsigned(Member(&n, "rx_bytes"));
      tx += Unsigned(Member(&n, "tx_bytes"));
    }
  }

  // The id is copied into an owned string because the string_view need not outlive the call.
  return ContainerStats{
      .id = std::string(id),
      .cpu_percent = RoundToTenth(cpu_percent),
      .mem_mb = RoundToTenth(static_cast<double>(mem) * kMiB),
      .mem_limit_mb = RoundToTenth(static_cast<double>(limit) * kMiB),
      .net_rx_mb = RoundToTenth(static_cast<double>(rx) * kMiB),
      .net_tx_mb = RoundToTenth(static_cast<double>(tx) * kMiB),
  };
}

}  // namespace korvane::docker
