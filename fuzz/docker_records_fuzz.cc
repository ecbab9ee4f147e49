// Fuzzes the mapping of the daemon's JSON documents onto the views'
// records: the input, parsed as JSON, serves as a container summary and as
// a statistics sample.
//
// Checked beyond "no crash" (an escaping exception is a crash too): the ID
// has at most 12 bytes; every statistic is a finite, non-negative number
// already rounded to one decimal.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json_codec.h"
#include "docker/records.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::docker;
  auto json = korvane::core::ParseJson(korvane::fuzz::AsText(data, size));
  if (!json) return 0;

  Container c = ContainerFromSummary(*json);
  KORVANE_FUZZ_CHECK(c.id.size() <= 12, "id " + c.id);

  ContainerStats s = ComputeStats("c", *json);
  KORVANE_FUZZ_CHECK(s.id == "c", "id " + s.id);
  for (double v : {s.cpu_percent, s.mem_mb, s.mem_limit_mb, s.net_rx_mb, s.net_tx_mb}) {
    KORVANE_FUZZ_CHECK(std::isfinite(v) && v >= 0, std::to_string(v));
    // (Far above any real figure, doubles are too coarse for tenths.)
    KORVANE_FUZZ_CHECK(v > 1e12 || RoundToTenth(v) == v, "not rounded: " + std::to_string(v));
  }
  return 0;
}
