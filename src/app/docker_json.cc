/*
 * Encodes Docker records for the bridge and turns an event's payload into the list of values sent
 * with it. Info, and Port for ip and publicPort, leave out empty texts and a zero public port.
 * Container encodes each of its ports through the Port encoder and nests them as an array.
 * EventValues picks its output from the payload's variant alternative.
 */
#include "app/docker_json.h"

#include <nlohmann/json.hpp>
#include <type_traits>

namespace korvane::docker {

core::Json Encode(const Info& v) {
  core::Json out{{"available", v.available}};
  if (!v.server_version.empty()) out["serverVersion"] = v.server_version;
  if (!v.os.empty()) out["os"] = v.os;
  if (!v.arch.empty()) out["arch"] = v.arch;
  if (!v.error.empty()) out["error"] = v.error;
  return out;
}

core::Json Encode(const Port& v) {
  core::Json out = core::Json::object();
  if (!v.ip.empty()) out["ip"] = v.ip;
  out["privatePort"] = v.private_port;
  // A public port of 0 is left out instead of being sent as 0.
  if (v.public_port != 0) out["publicPort"] = v.public_port;
  out["type"] = v.type;
  return out;
}

core::Json Encode(const Container& v) {
  core::Json ports = core::Json::array();
  for (const Port& p : v.ports) ports.push_back(Encode(p));
  return core::Json{{"id", v.id},         {"name", v.name},           {"image", v.image},
                    {"state", v.state},   {"status", v.status},       {"ports", std::move(ports)},
                    {"createdAt", v.created_at}, {"command", v.command}};
}

core::Json Encode(const ContainerStats& v) {
  return core::Json{{"id", v.id},
                    {"cpu", v.cpu_percent},
                    {"memMB", v.mem_mb},
                    {"memLimitMB", v.mem_limit_mb},
                    {"netRxMB", v.net_rx_mb},
                    {"netTxMB", v.net_tx_mb}};
}

// No payload gives no values, and an int gives one number. Info gives its encoded object. Any
// other alternative is iterated as id/stats pairs and sent as one object keyed by id.
std::vector<nlohmann::ordered_json> EventValues(const EventData& data) {
  return std::visit(
      [](const auto& value) -> std::vector<nlohmann::ordered_json> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, int>) {
          return {value};
        } else if constexpr (std::is_same_v<T, Info>) {
          return {Encode(value)};
        } else {
          core::Json map = core::Json::object();
          for (const auto& [id, stats] : value) map[id] = Encode(stats);
          return {std::move(map)};
        }
      },
      data);
}

}  // namespace korvane::docker
