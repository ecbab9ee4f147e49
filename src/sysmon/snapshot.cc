/*
 * Turns an agent's JSON output into a Snapshot, then into a MetricsUpdate with per-second disk and
 * network rates, then into the page's JSON. ParseSnapshot applies cheap size and depth limits to
 * the raw text first, then parses it, then runs Decode. Decode reports any bad field by throwing
 * DecodeError, and ParseSnapshot turns that into a failed Result. State::Apply keeps the last
 * snapshot in previous_ and uses it for the next call's rates. Encode only formats an update and
 * reads no state.
 */
#include "sysmon/snapshot.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

namespace korvane::sysmon {
namespace {

using Json = nlohmann::json;

// A reading is two levels deep; anything much deeper is not one, and is
// refused before the parser builds it.
constexpr int kMaxDepth = 8;

// Private exception type so decode failures can be told apart from nlohmann's own exceptions. Its
// message already names the location, such as "memory" or "disks[0]".
struct DecodeError {
  std::string what;
};

// Scans the raw text for bracket depth without parsing, so the parser never builds deeply nested
// input. Brackets inside strings are skipped, and escaped quotes do not end a string, so "a[\"["
// adds no depth. Nine opening brackets in a row return true on the ninth.
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Returns a pointer into `object`, valid only while `object` lives. When the key is absent it
// returns null if `required` is false and throws if it is true. `where` only labels the error
// message.
const Json* Field(const Json& object, std::string_view key, std::string_view where, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) throw DecodeError{fmt::format("{}: missing \"{}\"", where, key)};
    return nullptr;
  }
  return &*it;
}

std::string Text(const Json& object, std::string_view key, std::string_view where) {
  const Json* v = Field(object, key, where, true);
  if (!v->is_string()) throw DecodeError{fmt::format("{}: \"{}\" is not a string", where, key)};
  return v->get<std::string>();
}

uint64_t Count(const Json& object, std::string_view key, std::string_view where) {
  const Json* v = Field(object, key, where, true);
  // A negative value is stored as a signed integer and a fraction as a float, so both fail this
  // check. A literal too large for uint64, such as 18446744073709551616, is parsed by nlohmann as
  // a float and fails too.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  throw DecodeError{fmt::format("{}: \"{}\" is not a non-negative integer", where, key)};
}

double Number(const Json& object, std::string_view key, std::string_view where) {
  const Json* v = Field(object, key, where, true);
  if (!v->is_number()) throw DecodeError{fmt::format("{}: \"{}\" is not a number", where, key)};
  // Integers are accepted as well and converted to double. The finiteness check keeps inf and NaN
  // out of the percentages.
  double d = v->get<double>();
  if (!std::isfinite(d)) throw DecodeError{fmt::format("{}: \"{}\" is not finite", where, key)};
  return d;
}

int64_t Integer(const Json& object, std::string_view key, std::string_view where) {
  const Json* v = Field(object, key, where, true);
  // The unsigned case must come first, because is_number_integer is also true for unsigned values.
  // Without this guard, 9223372036854775808 would wrap to a negative value in the signed branch.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw DecodeError{fmt::format("{}: \"{}\" is out of range", where, key)};
    }
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  throw DecodeError{fmt::format("{}: \"{}\" is not an integer", where, key)};
}

// Returns its argument so a type check can be chained into a use, as Decode does for "memory".
const Json& Object(const Json& v, std::string_view where) {
  if (!v.is_object()) throw DecodeError{fmt::format("{} is not an object", where)};
  return v;
}

// A list, or null / absent for none.
template <typename T, typename Fn>
std::vector<T> List(const Json& object, std::string_view key, Fn&& decode) {
  // The key is optional, so a missing list is not an error. Its error label is always "reading",
  // because these lists appear only at the top level.
  const Json* v = Field(object, key, "reading", false);
  std::vector<T> out;
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) throw DecodeError{fmt::format("reading: \"{}\" is neither a list nor null", key)};
  out.reserve(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    // The same "key[i]" label is used for the object check and passed to `decode`, so an error
    // inside an entry reads like "network[0]: missing \"interface\"".
    out.push_back(decode(Object((*v)[i], fmt::format("{}[{}]", key, i)), fmt::format("{}[{}]", key, i)));
  }
  return out;
}

// Fields are checked in this order, and the first bad one is the only one reported. "reset" is
// optional and stays false when absent. Every other scalar field is required.
Snapshot Decode(const Json& root) {
  Object(root, "reading");
  Snapshot s;
  s.version = Text(root, "version", "reading");
  s.os = Text(root, "os", "reading");
  s.arch = Text(root, "arch", "reading");
  s.cpu_usage_percent = Number(root, "cpu_usage_percent", "reading");
  // Field throws when "memory" is missing, so the dereference only ever sees a real value.
  const Json& mem = Object(*Field(root, "memory", "reading", true), "memory");
  s.memory.total_bytes = Count(mem, "total_bytes", "memory");
  s.memory.used_bytes = Count(mem, "used_bytes", "memory");
  s.memory.free_bytes = Count(mem, "free_bytes", "memory");
  s.memory.percent = Number(mem, "percent", "memory");
  s.disks = List<DiskStat>(root, "disks", [](const Json& d, const std::string& where) {
    DiskStat out;
    out.device = Text(d, "device", where);
    out.mount = Text(d, "mount", where);
    out.fstype = Text(d, "fstype", where);
    out.total_bytes = Count(d, "total_bytes", where);
    out.used_bytes = Count(d, "used_bytes", where);
    out.free_bytes = Count(d, "free_bytes", where);
    out.used_pct = Number(d, "used_pct", where);
    out.read_bytes = Count(d, "read_bytes", where);
    out.write_bytes = Count(d, "write_bytes", where);
    return out;
  });
  s.network = List<NetStat>(root, "network", [](const Json& n, const std::string& where) {
    NetStat out;
    out.interface = Text(n, "interface", where);
    out.type = Text(n, "type", where);
    out.bytes_recv = Count(n, "bytes_recv", where);
    out.bytes_sent = Count(n, "bytes_sent", where);
    return out;
  });
  if (const Json* reset = Field(root, "reset", "reading", false); reset != nullptr) {
    if (!reset->is_boolean()) throw DecodeError{"reading: \"reset\" is not a boolean"};
    s.reset = reset->get<bool>();
  }
  s.timestamp = Integer(root, "timestamp", "reading");
  return s;
}

// (new - old) / elapsed, or 0 when the counter went down.
double Rate(uint64_t now, uint64_t before, double elapsed) {
  // A counter that dropped gives 0 rather than a wrapped huge value. A zero or negative `elapsed`
  // also gives 0, which covers the all-zero elapsed used when rates are off. For example, 6000
  // now, 1000 before and 10 s elapsed give 500.
  if (now < before || elapsed <= 0) return 0;
  return static_cast<double>(now - before) / elapsed;
}

}  // namespace

core::Result<Snapshot> ParseSnapshot(std::string_view output) {
  auto fail = [](std::string_view why) { return core::Fail(fmt::format("sysmon: JSON decode: {}", why)); };
  // The size check runs before the depth scan, so neither the scan nor the parser reads more than
  // kMaxReadingBytes.
  if (output.size() > kMaxReadingBytes) {
    return fail(fmt::format("output of {} bytes is larger than {} bytes", output.size(), kMaxReadingBytes));
  }
  if (TooDeep(output)) return fail(fmt::format("nested deeper than {} levels", kMaxDepth));
  // With exceptions off, any syntax error, trailing data after the object or invalid UTF-8 yields
  // a discarded value instead of a throw.
  Json root = Json::parse(output.begin(), output.end(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail("not a JSON document");
  try {
    return Decode(root);
  } catch (const DecodeError& e) {
    return fail(e.what);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

MetricsUpdate State::Apply(const Snapshot& snapshot) {
  MetricsUpdate u;
  u.host_id = host_id_;
  u.version = snapshot.version;
  u.os = snapshot.os;
  u.arch = snapshot.arch;
  u.cpu_usage_percent = snapshot.cpu_usage_percent;
  u.memory = snapshot.memory;
  u.timestamp = snapshot.timestamp;

  // Rates need a previous reading, a new reading without the reset mark and a strictly later
  // timestamp. When any of these is false, the maps below stay empty and every rate stays 0.
  const bool rates = previous_ && !snapshot.reset && snapshot.timestamp > previous_->timestamp;
  const double elapsed = rates ? static_cast<double>(snapshot.timestamp - previous_->timestamp) : 0;
  // The keys are views into previous_'s strings. previous_ must not be reassigned until every
  // lookup is done, which is why that reassignment is the last step.
  std::map<std::string_view, const DiskStat*> old_disks;
  std::map<std::string_view, const NetStat*> old_nets;
  if (rates) {
    // try_emplace keeps the first entry when a device or interface name repeats.
    for (const auto& d : previous_->disks) old_disks.try_emplace(d.device, &d);
    for (const auto& n : previous_->network) old_nets.try_emplace(n.interface, &n);
  }
  u.disks.reserve(snapshot.disks.size());
  for (const auto& d : snapshot.disks) {
    // The output keeps the new snapshot's order. A device that is not in the previous reading
    // keeps rates of 0.
    DiskRateStat r{d.device, d.mount, d.fstype, d.total_bytes, d.used_bytes, d.free_bytes, d.used_pct, 0, 0};
    if (auto it = old_disks.find(d.device); it != old_disks.end()) {
      r.read_bytes_s = Rate(d.read_bytes, it->second->read_bytes, elapsed);
      r.write_bytes_s = Rate(d.write_bytes, it->second->write_bytes, elapsed);
    }
    u.disks.push_back(std::move(r));
  }
  u.network.reserve(snapshot.network.size());
  for (const auto& n : snapshot.network) {
    NetRateStat r{n.interface, n.type, 0, 0};
    if (auto it = old_nets.find(n.interface); it != old_nets.end()) {
      r.recv_bytes_s = Rate(n.bytes_recv, it->second->bytes_recv, elapsed);
      r.sent_bytes_s = Rate(n.bytes_sent, it->second->bytes_sent, elapsed);
    }
    u.network.push_back(std::move(r));
  }
  // The reading is stored even when it carried a reset mark or an earlier timestamp, so the next
  // call measures from it.
  previous_ = snapshot;
  return u;
}

// ordered_json keeps keys in insertion order, so the dump matches the order shown here. The memory
// object keeps the agent's snake_case keys, while every other key is camelCase.
nlohmann::ordered_json Encode(const MetricsUpdate& u) {
  // Starting from an explicit array makes an update with no disks encode as [] and not as null.
  nlohmann::ordered_json disks = nlohmann::ordered_json::array();
  for (const auto& d : u.disks) {
    disks.push_back({{"device", d.device},
                     {"mount", d.mount},
                     {"fstype", d.fstype},
                     {"totalBytes", d.total_bytes},
                     {"usedBytes", d.used_bytes},
                     {"freeBytes", d.free_bytes},
                     {"usedPct", d.used_pct},
                     {"readBytesS", d.read_bytes_s},
                     {"writeBytesS", d.write_bytes_s}});
  }
  nlohmann::ordered_json network = nlohmann::ordered_json::array();
  for (const auto& n : u.network) {
    network.push_back(
        {{"interface", n.interface}, {"type", n.type}, {"recvBytesS", n.recv_bytes_s}, {"sentBytesS", n.sent_bytes_s}});
  }
  return {{"hostId", u.host_id},
          {"version", u.version},
          {"os", u.os},
          {"arch", u.arch},
          {"cpuUsagePercent", u.cpu_usage_percent},
          {"memory",
           {{"total_bytes", u.memory.total_bytes},
            {"used_bytes", u.memory.used_bytes},
            {"free_bytes", u.memory.free_bytes},
            {"percent", u.memory.percent}}},
          {"disks", std::move(disks)},
          {"network", std::move(network)},
          {"timestamp", u.timestamp}};
}

}  // namespace korvane::sysmon
