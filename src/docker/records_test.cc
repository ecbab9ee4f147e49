// The Engine API's documents mapped onto the views' records: container
// summaries and the statistics arithmetic, and documents of any shape that
// must map to zero values rather than throw.
#include "docker/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvane::docker {
namespace {

// A malformed literal fails the test through EXPECT_TRUE but still returns a null Json, so the
// remaining checks run against that null.
core::Json Parse(std::string_view text) {
  auto json = core::ParseJson(text);
  EXPECT_TRUE(json.has_value()) << text;
  return json.value_or(core::Json());
}

// The full summary includes fields the mapper ignores (ImageID, Labels, HostConfig). Its second
// port lacks IP and PublicPort, so they read as "" and 0. Its third port uses 65535, the largest
// value kept.
TEST(DockerRecords, ContainerFromSummary) {
  core::Json full = Parse(R"({
    "Id": "8dfafdbc3a40b2c1e6f8f0d0c1b2a3948576e5f4d3c2b1a0f9e8d7c6b5a49382",
    "Names": ["/web", "/other/alias"], "Image": "nginx:1.25", "ImageID": "sha256:…",
    "Command": "nginx -g 'daemon off;'", "Created": 1700000000,
    "Ports": [{"IP": "0.0.0.0", "PrivatePort": 80, "PublicPort": 8080, "Type": "tcp"},
              {"PrivatePort": 53, "Type": "udp"}, {"IP": "::", "PrivatePort": 443, "PublicPort": 65535, "Type": "tcp"}],
    "Labels": {}, "State": "running", "Status": "Up 2 hours", "HostConfig": {"NetworkMode": "none"}})");
  // Ports must come out in the document's order, and the 64-character Id must be cut to its first
  // 12 characters.
  EXPECT_EQ(ContainerFromSummary(full),
            (Container{
                .id = "8dfafdbc3a40",
                .name = "web",
                .image = "nginx:1.25",
                .state = "running",
                .status = "Up 2 hours",
                .ports = {{"0.0.0.0", 80, 8080, "tcp"}, {"", 53, 0, "udp"}, {"::", 443, 65535, "tcp"}},
                .created_at = 1700000000,
                .command = "nginx -g 'daemon off;'",
            }));

  struct Case {
    const char* json;
    std::string id;
    std::string name;
  };
  // Traced: "abc" is shorter than 12 and is kept whole; a null or empty Names gives ""; "//web"
  // loses one slash and becomes "/web"; "/" becomes ""; [7, "/second"] gives "" because the first
  // name is not a string and the second is never read.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"Id": "abc", "Names": []})", "abc", ""},
           {R"({"Id": "0123456789ab", "Names": null})", "0123456789ab", ""},
           {R"({"Names": ["web"]})", "", "web"},
           {R"({"Names": ["//web"]})", "", "/web"},
           {R"({"Names": ["/"]})", "", ""},
           {R"({"Names": [7, "/second"]})", "", ""},
       }) {
    Container got = ContainerFromSummary(Parse(c.json));
    EXPECT_EQ(got.id, c.id) << c.json;
    EXPECT_EQ(got.name, c.name) << c.json;
  }
}

// A statistics sample with the fields ComputeStats reads.
struct Sample {
  // total and pre_total become cpu_usage.total_usage under cpu_stats and precpu_stats, and system
  // and pre_system become their system_cpu_usage.
  uint64_t total = 0, pre_total = 0, system = 0, pre_system = 0;
  uint64_t online_cpus = 0;
  int percpu = 0;  // entries in percpu_usage
  uint64_t usage = 0, limit = 0;
  // When cache is empty the key is left out, while "stats" is always an object, so the no-cache
  // path is exercised with a present stats object.
  std::optional<uint64_t> cache;
  std::vector<std::pair<uint64_t, uint64_t>> networks;  // rx, tx

  core::Json ToJson() const {
    // The "read" timestamp is not read by ComputeStats. precpu_stats carries no CPU count, so only
    // cpu_stats decides the count.
    core::Json j = {
        {"read", "2024-01-01T00:00:00Z"},
        {"cpu_stats",
         {{"cpu_usage", {{"total_usage", total}, {"percpu_usage", std::vector<uint64_t>(percpu, 1)}}},
          {"system_cpu_usage", system},
          {"online_cpus", online_cpus}}},
        {"precpu_stats", {{"cpu_usage", {{"total_usage", pre_total}}}, {"system_cpu_usage", pre_system}}},
        {"memory_stats", {{"usage", usage}, {"limit", limit}, {"stats", core::Json::object()}}},
    };
    if (cache) j["memory_stats"]["stats"]["cache"] = *cache;
    // Interfaces are named eth0, eth1 and so on in order. With no networks the "networks" key is
    // absent altogether.
    if (!networks.empty()) {
      for (std::size_t i = 0; i < networks.size(); ++i) {
        j["networks"]["eth" + std::to_string(i)] = {{"rx_bytes", networks[i].first}, {"tx_bytes", networks[i].second}};
      }
    }
    return j;
  }
};

// Bytes in one MiB, so 300 * kMiB in a case means 300 MiB.
constexpr uint64_t kMiB = 1 << 20;

TEST(DockerRecords, StatisticsArithmetic) {
  struct Case {
    const char* name;
    Sample sample;
    ContainerStats want;  // id filled in below
  };
  // Traces: 500 / 4000 × 2 × 100 = 25; with online_cpus 0, the four per-CPU entries give 100 /
  // 1000 × 4 × 100 = 40; 1/16 of a CPU is 6.25, which rounds up to 6.3. kMiB / 4 is 0.25 MiB,
  // giving 2.5 tenths and hence 0.3, while one byte less gives 0.2. Transmitted bytes sum to 2.25
  // MiB, which rounds to 2.3.
  const std::vector<Case> cases = {
      {"a quarter of one of two CPUs",
       {.total = 1'500, .pre_total = 1'000, .system = 5'000, .pre_system = 1'000, .online_cpus = 2},
       {.cpu_percent = 25}},
      {"online_cpus 0: four per-CPU counters count",
       {.total = 200, .pre_total = 100, .system = 1'100, .pre_system = 100, .percpu = 4},
       {.cpu_percent = 40}},
      {"above 100 on several CPUs",
       {.total = 3'000, .pre_total = 0, .system = 1'000, .pre_system = 0, .online_cpus = 8},
       {.cpu_percent = 2400}},
      {"system counter did not move",
       {.total = 900, .pre_total = 100, .system = 50, .pre_system = 50, .online_cpus = 4},
       {.cpu_percent = 0}},
      {"system counter went back",
       {.total = 900, .pre_total = 100, .system = 40, .pre_system = 50, .online_cpus = 4},
       {.cpu_percent = 0}},
      {"container counter went back",
       {.total = 100, .pre_total = 900, .system = 90, .pre_system = 50, .online_cpus = 4},
       {.cpu_percent = 0}},
      {"no CPU count at all", {.total = 200, .pre_total = 100, .system = 1'100, .pre_system = 100}, {.cpu_percent = 0}},
      {"rounding: 1/3 of a CPU", {.total = 1, .system = 3, .online_cpus = 1}, {.cpu_percent = 33.3}},
      {"rounding: 2/3 of a CPU", {.total = 2, .system = 3, .online_cpus = 1}, {.cpu_percent = 66.7}},
      {"rounding: a half rounds away from zero", {.total = 1, .system = 16, .online_cpus = 1}, {.cpu_percent = 6.3}},
      {"cache taken off the usage",
       {.usage = 300 * kMiB, .limit = 1024 * kMiB, .cache = 100 * kMiB},
       {.mem_mb = 200, .mem_limit_mb = 1024}},
      {"cache equal to the usage", {.usage = 100 * kMiB, .cache = 100 * kMiB}, {.mem_mb = 0}},
      {"cache above the usage: raw usage", {.usage = 100 * kMiB, .cache = 101 * kMiB}, {.mem_mb = 100}},
      {"no cache entry", {.usage = 3 * kMiB / 2}, {.mem_mb = 1.5}},
      {"MiB rounded half away from zero",
       {.usage = kMiB / 4, .limit = kMiB / 4 - 1},
       {.mem_mb = 0.3, .mem_limit_mb = 0.2}},
      {"networks summed",
       {.networks = {{kMiB, 2 * kMiB}, {kMiB / 2, kMiB / 4}, {0, 0}}},
       {.net_rx_mb = 1.5, .net_tx_mb = 2.3}},
  };
  // Each expected record sets only its listed fields. The rest stay 0, so the memory cases also
  // check that all-zero CPU counters give cpu_percent 0.
  for (const Case& c : cases) {
    ContainerStats want = c.want;
    want.id = "8dfafdbc3a40";
    EXPECT_EQ(ComputeStats("8dfafdbc3a40", c.sample.ToJson()), want) << c.name;
  }
  // 0.05 and 1.25 sit on halves and round away from zero, -1.25 rounds to -1.3, and 0.04999 and
  // 2.349 round down.
  for (auto [in, out] : std::initializer_list<std::pair<double, double>>{
           {0.05, 0.1}, {0.04999, 0}, {1.25, 1.3}, {-1.25, -1.3}, {2.349, 2.3}, {0, 0}}) {
    EXPECT_EQ(RoundToTenth(in), out) << in;
  }
}

// What a daemon on another host could send instead: the mappers take every
// field they cannot use as its zero value and never throw.
TEST(DockerRecords, GarbageShapesMapToZeroValues) {
  // The inputs cover top-level non-objects, fields of the wrong JSON type, and numbers that are
  // negative, fractional, written as floats, or too large for their field.
  for (const char* text : {
           "null",
           "[]",
           "42",
           "\"text\"",
           "{}",
           "[{\"Id\": \"x\"}]",
           R"({"Id": 5, "Names": "web", "Image": [], "State": {}, "Ports": {"a": 1}, "Created": "yesterday"})",
           R"({"Ports": [null, 1, "x", {"PrivatePort": -1, "PublicPort": 70000, "IP": 3, "Type": null},
                        {"PrivatePort": 8.5, "PublicPort": 1e3}], "Created": 1.5e300, "Names": [null]})",
           R"({"Created": 18446744073709551615})",
           R"({"cpu_stats": 1, "precpu_stats": [], "memory_stats": "x", "networks": [1, 2]})",
           R"({"cpu_stats": {"cpu_usage": {"total_usage": -5, "percpu_usage": {"a": 1}}, "online_cpus": -1,
                             "system_cpu_usage": "7"},
               "memory_stats": {"usage": 1.5, "limit": -3, "stats": {"cache": "big"}},
               "networks": {"eth0": null, "eth1": {"rx_bytes": "1", "tx_bytes": -1}, "eth2": 7}})",
           R"({"cpu_stats": {"cpu_usage": {"total_usage": 18446744073709551615}, "online_cpus": 4294967296,
                             "system_cpu_usage": 1},
               "memory_stats": {"usage": 18446744073709551615, "limit": 18446744073709551615,
                                "stats": null},
               "networks": {"a": {"rx_bytes": 18446744073709551615}, "b": {"rx_bytes": 2}}})",
       }) {
    // Every text here is valid JSON, so any failure comes from the mappers rather than from
    // parsing.
    core::Json json = Parse(text);
    Container c;
    ContainerStats s;
    ASSERT_NO_THROW(c = ContainerFromSummary(json)) << text;
    ASSERT_NO_THROW(s = ComputeStats("x", json)) << text;
    // The id argument is carried through even when nothing else in the document is usable.
    EXPECT_EQ(s.id, "x");
    // Entries such as null, 1 and "x" still produce ports, and so do PrivatePort -1, PublicPort
    // 70000, IP 3, 8.5 and 1e3. Each of these must equal the default Port.
    for (const Port& p : c.ports) EXPECT_EQ(p, (Port{})) << text;
  }
  // Out-of-range numbers are zero; an unknown sort of number is not taken.
  Container c = ContainerFromSummary(Parse(R"({"Ports": [{"PrivatePort": 65536, "PublicPort": 65535}],
                                               "Created": -86400})"));
  // 65536 is one above the port range and reads 0 rather than being clamped, while 65535 is kept.
  EXPECT_EQ(c.ports, (std::vector<Port>{{"", 0, 65535, ""}}));
  // Signed keeps negative creation times.
  EXPECT_EQ(c.created_at, -86400);
  // A huge counter is a number like any other: no CPU delta below zero.
  ContainerStats s = ComputeStats("x", Parse(R"({"cpu_stats": {"cpu_usage": {"total_usage": 18446744073709551615},
                                                 "online_cpus": 4294967296, "system_cpu_usage": 1}})"));
  // Traced: the system delta is 1 and the container delta is about 1.8e19, both positive, but the
  // CPU count reads 0, so the result is 0.
  EXPECT_EQ(s.cpu_percent, 0);  // CPU count out of range: 0, and no per-CPU list
}

}  // namespace
}  // namespace korvane::docker
