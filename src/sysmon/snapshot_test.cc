// The reading decoder, the rates between readings, the platform names and
// the page's JSON form: pure, as tables.
#include "sysmon/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sysmon/platform.h"

namespace korvane::sysmon {
namespace {

using ::testing::HasSubstr;

// A reading that uses every field, read_bytes at the largest uint64 value, an unknown "extra" key
// and a trailing newline. The refusal cases below are built from it by text substitution.
constexpr std::string_view kGood =
    R"({"version":"1.0.3","os":"linux","arch":"amd64","cpu_usage_percent":12.35,)"
    R"("memory":{"total_bytes":8000,"used_bytes":3000,"free_bytes":5000,"percent":37.5},)"
    R"("disks":[{"device":"/dev/sda1","mount":"/","fstype":"ext4","total_bytes":100,"used_bytes":40,)"
    R"("free_bytes":60,"used_pct":40,"read_bytes":18446744073709551615,"write_bytes":7}],)"
    R"("network":[{"interface":"eth0","type":"Ethernet","bytes_recv":10,"bytes_sent":20}],)"
    R"("reset":false,"timestamp":1700000000,"extra":{"ignored":[1,2]}})"
    "\n";

// Checks that the largest uint64 survives decoding unchanged and that the unknown "extra" key does
// not cause a failure.
TEST(ParseSnapshotTest, DecodesAFullReading) {
  auto s = ParseSnapshot(kGood);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->version, "1.0.3");
  EXPECT_EQ(s->os, "linux");
  EXPECT_EQ(s->arch, "amd64");
  EXPECT_DOUBLE_EQ(s->cpu_usage_percent, 12.35);
  EXPECT_EQ(s->memory, (MemStats{8000, 3000, 5000, 37.5}));
  ASSERT_EQ(s->disks.size(), 1u);
  EXPECT_EQ(s->disks[0].device, "/dev/sda1");
  EXPECT_EQ(s->disks[0].read_bytes, 18446744073709551615ull);
  EXPECT_EQ(s->disks[0].write_bytes, 7u);
  ASSERT_EQ(s->network.size(), 1u);
  EXPECT_EQ(s->network[0], (NetStat{"eth0", "Ethernet", 10, 20}));
  EXPECT_FALSE(s->reset);
  EXPECT_EQ(s->timestamp, 1700000000);
}

// Null lists decode as empty, and a true "reset" is read.
TEST(ParseSnapshotTest, NullListsReadAsEmpty) {
  auto s = ParseSnapshot(
      R"({"version":"1.0.3","os":"darwin","arch":"arm64","cpu_usage_percent":0,)"
      R"("memory":{"total_bytes":1,"used_bytes":0,"free_bytes":1,"percent":0},"disks":null,"network":null,)"
      R"("reset":true,"timestamp":5})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->disks.empty());
  EXPECT_TRUE(s->network.empty());
  EXPECT_TRUE(s->reset);
}

// Replaces only the first occurrence of `from`. The EXPECT_NE makes a case fail loudly if its
// pattern no longer matches, instead of quietly testing kGood unchanged.
std::string Replace(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// Every case must fail, carry the "sysmon: JSON decode: " prefix and contain `says`. Several
// substitutions deliberately leave unbalanced brackets, such as "memory a list" and "disks an
// object", so the parser rejects them before Decode runs. The case named "disks a string" replaces
// the network list.
TEST(ParseSnapshotTest, RefusesWhatIsNotAReading) {
  struct Case {
    std::string name;
    std::string input;
    std::string says;
  };
  // 100000 opening brackets are stopped by the depth scan before the parser sees them.
  std::string deep(100000, '[');
  // The string alone is kMaxReadingBytes bytes, and the wrapper pushes the total over the limit,
  // so the size check is what refuses it.
  std::string huge = std::string(R"({"version":")") + std::string(kMaxReadingBytes, 'a') + "\"}";
  const Case cases[] = {
      {"empty", "", "not a JSON document"},
      {"truncated", std::string(kGood.substr(0, kGood.size() / 2)), "not a JSON document"},
      {"not an object", "[1,2,3]", "reading is not an object"},
      {"a bare number", "42", "reading is not an object"},
      {"trailing garbage", std::string(kGood) + "{}", "not a JSON document"},
      {"two readings", std::string(kGood) + std::string(kGood), "not a JSON document"},
      {"missing version", Replace(kGood, R"("version":"1.0.3",)", ""), "missing \"version\""},
      {"missing memory", Replace(kGood, R"("memory":{"total_bytes":8000,"used_bytes":3000,"free_bytes":5000,"percent":37.5},)", ""),
       "missing \"memory\""},
      {"missing timestamp", Replace(kGood, R"(,"timestamp":1700000000)", ""), "missing \"timestamp\""},
      {"version a number", Replace(kGood, R"("version":"1.0.3")", R"("version":103)"), "\"version\" is not a string"},
      {"cpu a string", Replace(kGood, R"("cpu_usage_percent":12.35)", R"("cpu_usage_percent":"12")"),
       "\"cpu_usage_percent\" is not a number"},
      {"memory a list", Replace(kGood, R"("memory":{)", R"("memory":[{)"), "not a JSON document"},
      {"negative byte count", Replace(kGood, R"("total_bytes":8000)", R"("total_bytes":-1)"),
       "\"total_bytes\" is not a non-negative integer"},
      {"fractional byte count", Replace(kGood, R"("write_bytes":7)", R"("write_bytes":7.5)"),
       "\"write_bytes\" is not a non-negative integer"},
      {"byte count too large", Replace(kGood, R"("write_bytes":7)", R"("write_bytes":18446744073709551616)"),
       "\"write_bytes\" is not a non-negative integer"},
      {"disks an object", Replace(kGood, R"("disks":[)", R"("disks":{"x":[)"), "not a JSON document"},
      {"disks a string", Replace(kGood, R"("network":[{"interface":"eth0","type":"Ethernet","bytes_recv":10,"bytes_sent":20}])",
                                 R"("network":"eth0")"),
       "\"network\" is neither a list nor null"},
      {"disk entry not an object", Replace(kGood, R"("disks":[{)", R"("disks":[1,{)"), "disks[0] is not an object"},
      {"interface name missing", Replace(kGood, R"("interface":"eth0",)", ""), "network[0]: missing \"interface\""},
      {"reset a number", Replace(kGood, R"("reset":false)", R"("reset":0)"), "\"reset\" is not a boolean"},
      {"timestamp a float", Replace(kGood, R"("timestamp":1700000000)", R"("timestamp":1.5)"),
       "\"timestamp\" is not an integer"},
      {"timestamp too large", Replace(kGood, R"("timestamp":1700000000)", R"("timestamp":9223372036854775808)"),
       "\"timestamp\" is out of range"},
      {"invalid UTF-8", Replace(kGood, R"("os":"linux")", "\"os\":\"li\xff\xfenux\""), "not a JSON document"},
      {"deeply nested", deep, "nested deeper than"},
      {"oversized", huge, "larger than"},
      {"NUL bytes", std::string(64, '\0'), "not a JSON document"},
  };
  // Only substrings are compared, so the cases stay valid if the location wording around them
  // changes.
  for (const auto& c : cases) {
    auto s = ParseSnapshot(c.input);
    ASSERT_FALSE(s) << c.name;
    EXPECT_THAT(s.error().message(), HasSubstr("sysmon: JSON decode: ")) << c.name;
    EXPECT_THAT(s.error().message(), HasSubstr(c.says)) << c.name;
  }
}

// Every field except the timestamp, the lists and the reset mark is fixed, so a rate test varies
// only what Apply reads for rates.
Snapshot Reading(int64_t ts, std::vector<DiskStat> disks, std::vector<NetStat> nets, bool reset = false) {
  Snapshot s;
  s.version = "1.0.3";
  s.os = "linux";
  s.arch = "amd64";
  s.cpu_usage_percent = 1.5;
  s.memory = {10, 4, 6, 40};
  s.disks = std::move(disks);
  s.network = std::move(nets);
  s.reset = reset;
  s.timestamp = ts;
  return s;
}

// Only the device name and the cumulative counters vary; the capacity fields are always 100, 40,
// 60 and 40.
DiskStat Disk(std::string device, uint64_t read, uint64_t write) {
  return DiskStat{std::move(device), "/m", "ext4", 100, 40, 60, 40, read, write};
}
NetStat Net(std::string name, uint64_t recv, uint64_t sent) { return NetStat{std::move(name), "Ethernet", recv, sent}; }

// Each case applies `first` and then `second` to a new State. For the first case, the read rate is
// (6000 - 1000) / (110 - 100) = 500, receive is 100 / 10 = 10 and send is 1000 / 10 = 100.
TEST(StateTest, RatesComeFromThePreviousReading) {
  struct Rates {
    double read, write;
  };
  struct Case {
    std::string name;
    Snapshot first;
    Snapshot second;
    std::vector<Rates> disks;     // of the second update, in its order
    std::vector<Rates> networks;  // recv, sent
  };
  // In the counter-down case, only read drops and gives 0, while write gives (300 - 100) / 2 =
  // 100. In the matching case, sdb gives (300 - 100) / 1 = 200, the new sdc gives 0 and sda gives
  // 7. Likewise wlan0 gives 10 and the new eth1 gives 0.
  const Case cases[] = {
      {"counters grow over 10 s", Reading(100, {Disk("sda", 1000, 2000)}, {Net("eth0", 0, 500)}),
       Reading(110, {Disk("sda", 6000, 2000)}, {Net("eth0", 100, 1500)}), {{500, 0}}, {{10, 100}}},
      {"equal timestamps give zero", Reading(100, {Disk("sda", 0, 0)}, {Net("eth0", 0, 0)}),
       Reading(100, {Disk("sda", 50, 50)}, {Net("eth0", 50, 50)}), {{0, 0}}, {{0, 0}}},
      {"an earlier timestamp gives zero", Reading(100, {Disk("sda", 0, 0)}, {}), Reading(90, {Disk("sda", 50, 50)}, {}),
       {{0, 0}}, {}},
      {"a counter that went down gives zero for it", Reading(100, {Disk("sda", 900, 100)}, {Net("eth0", 900, 100)}),
       Reading(102, {Disk("sda", 100, 300)}, {Net("eth0", 100, 300)}), {{0, 100}}, {{0, 100}}},
      {"a reset reading gives zero", Reading(100, {Disk("sda", 0, 0)}, {Net("eth0", 0, 0)}),
       Reading(101, {Disk("sda", 50, 50)}, {Net("eth0", 50, 50)}, /*reset=*/true), {{0, 0}}, {{0, 0}}},
      {"matched by device and name, not position",
       Reading(100, {Disk("sda", 0, 0), Disk("sdb", 100, 100)}, {Net("eth0", 0, 0), Net("wlan0", 10, 10)}),
       Reading(101, {Disk("sdb", 300, 100), Disk("sdc", 999, 999), Disk("sda", 7, 0)},
               {Net("wlan0", 20, 10), Net("eth1", 5, 5)}),
       {{200, 0}, {0, 0}, {7, 0}}, {{10, 0}, {0, 0}}},
  };
  // The first update of any State has no previous reading, so all its rates must be 0.
  for (const auto& c : cases) {
    State state(7);
    auto first = state.Apply(c.first);
    for (const auto& d : first.disks) EXPECT_EQ(d.read_bytes_s + d.write_bytes_s, 0) << c.name << ": first has rates";
    for (const auto& n : first.network) EXPECT_EQ(n.recv_bytes_s + n.sent_bytes_s, 0) << c.name;
    auto second = state.Apply(c.second);
    EXPECT_EQ(second.host_id, 7) << c.name;
    EXPECT_EQ(second.timestamp, c.second.timestamp) << c.name;
    ASSERT_EQ(second.disks.size(), c.disks.size()) << c.name;
    for (std::size_t i = 0; i < c.disks.size(); ++i) {
      EXPECT_DOUBLE_EQ(second.disks[i].read_bytes_s, c.disks[i].read) << c.name << " disk " << i;
      EXPECT_DOUBLE_EQ(second.disks[i].write_bytes_s, c.disks[i].write) << c.name << " disk " << i;
      // Confirms that the output order follows `second`, not the previous reading.
      EXPECT_EQ(second.disks[i].device, c.second.disks[i].device) << c.name;
    }
    ASSERT_EQ(second.network.size(), c.networks.size()) << c.name;
    for (std::size_t i = 0; i < c.networks.size(); ++i) {
      EXPECT_DOUBLE_EQ(second.network[i].recv_bytes_s, c.networks[i].read) << c.name << " net " << i;
      EXPECT_DOUBLE_EQ(second.network[i].sent_bytes_s, c.networks[i].write) << c.name << " net " << i;
    }
  }
}

// The reset reading at 101 gets zero rates but becomes the previous one. The third reading
// therefore gives (10100 - 10000) / (103 - 101) = 50. After Reset() the next reading has nothing
// to compare with and gives 0.
TEST(StateTest, TheReadingAfterAResetMeasuresFromIt) {
  State state(1);
  state.Apply(Reading(100, {Disk("sda", 0, 0)}, {}));
  state.Apply(Reading(101, {Disk("sda", 10000, 0)}, {}, /*reset=*/true));
  auto third = state.Apply(Reading(103, {Disk("sda", 10100, 0)}, {}));
  ASSERT_EQ(third.disks.size(), 1u);
  EXPECT_DOUBLE_EQ(third.disks[0].read_bytes_s, 50);
  state.Reset();
  auto fresh = state.Apply(Reading(104, {Disk("sda", 20000, 0)}, {}));
  EXPECT_DOUBLE_EQ(fresh.disks[0].read_bytes_s, 0);
}

// Compares the exact dump, so both key order and key names are fixed. Doubles such as 40 print as
// 40.0, while uint64 fields print without a fraction.
TEST(EncodeTest, UsesThePagesKeysAndKeepsTheAgentsMemoryKeys) {
  State state(3);
  auto u = state.Apply(Reading(100, {Disk("sda", 0, 0)}, {Net("eth0", 1, 2)}));
  auto j = Encode(u);
  EXPECT_EQ(j.dump(),
            R"({"hostId":3,"version":"1.0.3","os":"linux","arch":"amd64","cpuUsagePercent":1.5,)"
            R"("memory":{"total_bytes":10,"used_bytes":4,"free_bytes":6,"percent":40.0},)"
            R"("disks":[{"device":"sda","mount":"/m","fstype":"ext4","totalBytes":100,"usedBytes":40,"freeBytes":60,)"
            R"("usedPct":40.0,"readBytesS":0.0,"writeBytesS":0.0}],)"
            R"("network":[{"interface":"eth0","type":"Ethernet","recvBytesS":0.0,"sentBytesS":0.0}],"timestamp":100})");
  // With no disks or interfaces, both lists must still encode as arrays.
  auto empty = Encode(State(4).Apply(Reading(1, {}, {})));
  EXPECT_TRUE(empty["disks"].is_array());
  EXPECT_TRUE(empty["network"].is_array());
}

// The expected table maps x86_64 to amd64, macos to darwin and aarch64 to arm64. An unrecognised
// OS or architecture becomes an empty field, and a Platform with an empty architecture is not
// known().
TEST(PlatformTest, FromTheScan) {
  struct Case {
    std::string os, arch;
    Platform want;
  };
  const Case cases[] = {
      {"linux", "x86_64", {"linux", "amd64"}},  {"linux", "amd64", {"linux", "amd64"}},
      {"macos", "arm64", {"darwin", "arm64"}},  {"darwin", "aarch64", {"darwin", "arm64"}},
      {"windows", "amd64", {"windows", "amd64"}}, {"freebsd", "amd64", {"", "amd64"}},
      {"linux", "riscv64", {"linux", ""}},      {"", "", {"", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlatformFromScan(c.os, c.arch), c.want) << c.os << "/" << c.arch;
  }
  EXPECT_EQ((Platform{"linux", "arm64"}).Key(), "linux/arm64");
  EXPECT_FALSE((Platform{"linux", ""}).known());
}

// The table expects "Linux" and "Darwin" to be matched only in that capitalisation, so "linux
// x86_64" gives empty fields. Any capitalisation of "windows", with or without a line ending,
// gives windows/amd64.
TEST(PlatformTest, FromUname) {
  struct Case {
    std::string out;
    Platform want;
  };
  const Case cases[] = {
      {"Linux x86_64\n", {"linux", "amd64"}}, {"Linux aarch64", {"linux", "arm64"}},
      {"Darwin arm64\n", {"darwin", "arm64"}}, {"Darwin x86_64", {"darwin", "amd64"}},
      {"windows\r\n", {"windows", "amd64"}},   {"WINDOWS", {"windows", "amd64"}},
      {"Linux armv7l", {"linux", "amd64"}},    {"FreeBSD amd64", {"", ""}},
      {"", {"", ""}},                           {"linux x86_64", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlatformFromUname(c.out), c.want) << c.out;
}

}  // namespace
}  // namespace korvane::sysmon
