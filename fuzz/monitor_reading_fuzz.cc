// Fuzzes the decoder of the monitoring agent's readings (what a monitored
// host prints) and the rates computed between two readings.
//
// Checked beyond "no crash" (an escaping exception is a crash too): a
// decoded reading turns into updates whose rates are finite and never
// negative, the same reading twice gives zero rates, and every update
// encodes to JSON.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "sysmon/snapshot.h"

namespace {

void CheckRates(const korvane::sysmon::MetricsUpdate& u, bool zero) {
  for (const auto& d : u.disks) {
    for (double v : {d.read_bytes_s, d.write_bytes_s}) {
      KORVANE_FUZZ_CHECK(std::isfinite(v) && v >= 0, "disk rate " + std::to_string(v));
      KORVANE_FUZZ_CHECK(!zero || v == 0, "rate without elapsed time " + std::to_string(v));
    }
  }
  for (const auto& n : u.network) {
    for (double v : {n.recv_bytes_s, n.sent_bytes_s}) {
      KORVANE_FUZZ_CHECK(std::isfinite(v) && v >= 0, "network rate " + std::to_string(v));
      KORVANE_FUZZ_CHECK(!zero || v == 0, "rate without elapsed time " + std::to_string(v));
    }
  }
  (void)korvane::sysmon::Encode(u).dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::sysmon;
  auto snapshot = ParseSnapshot(korvane::fuzz::AsText(data, size));
  if (!snapshot) {
    KORVANE_FUZZ_CHECK(snapshot.error().message().starts_with("sysmon: JSON decode: "), snapshot.error().message());
    return 0;
  }
  State state(1);
  CheckRates(state.Apply(*snapshot), /*zero=*/true);
  CheckRates(state.Apply(*snapshot), /*zero=*/true);
  // A later reading whose counters are the first one's halved and doubled.
  Snapshot later = *snapshot;
  later.timestamp = snapshot->timestamp < INT64_MAX ? snapshot->timestamp + 1 : snapshot->timestamp;
  for (auto& d : later.disks) {
    d.read_bytes /= 2;
    d.write_bytes = d.write_bytes > UINT64_MAX / 2 ? UINT64_MAX : d.write_bytes * 2;
  }
  for (auto& n : later.network) {
    n.bytes_recv /= 2;
    n.bytes_sent = n.bytes_sent > UINT64_MAX / 2 ? UINT64_MAX : n.bytes_sent * 2;
  }
  CheckRates(state.Apply(later), /*zero=*/false);
  return 0;
}
