// The monitoring agent: its reading rules on fixture mount tables and a
// fixture /sys/class/net tree, its JSON text, the real executables (native,
// arm64 under qemu-user, Windows under wine when they start) and the
// embedded copies with their hashes.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent.h"
#include "agent/embed/agents.h"
#include "gtest/gtest.h"
#include "linux.h"
#include "tests/run_program.h"

namespace fs = std::filesystem;
using korvane::agent_testing::RunProgram;
using namespace std::chrono_literals;

namespace {

// A temporary directory removed at the end of the test.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX in place. If it fails, path_ stays empty and the destructor
  // removes nothing.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "korvane-agent-test-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Errors go into ec, so a failed cleanup cannot throw from the destructor.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& p, const std::string& text) {
  // Parent directories are created first, so a nested file such as statistics/rx_bytes can be
  // written in one call.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Reads the whole file as bytes; a missing file yields an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct DiskRow {
  std::string device, mount, fstype;
  uint64_t read_bytes, write_bytes;
};

// Usage stand-in: every mount 1000 bytes, 250 used, 750 free; mounts named
// in `unreadable` fail as statvfs would.
struct FakeUsage {
  std::set<std::string> unreadable;
  // Matches usage_fn; ctx carries the FakeUsage instance, whose unreadable set decides which
  // mounts fail.
  static int Call(const char* mount, disk_stat* d, void* ctx) {
    auto* self = static_cast<FakeUsage*>(ctx);
    if (self->unreadable.count(mount)) return -1;
    d->total_bytes = 1000;
    d->used_bytes = 250;
    d->free_bytes = 750;
    d->used_pct = usage_percent(250, 750);
    return 0;
  }
};

// Runs linux_disks_from with FakeUsage and copies each entry into owned strings before the C list
// is freed. The FakeUsage is taken by value, and its address is what reaches Call.
std::vector<DiskRow> Disks(const std::string& mounts, bool is_mountinfo = true, const std::string& diskstats = "",
                           const char* sys_root = nullptr, FakeUsage usage = {}) {
  disk_list list{};
  agent_error err{};
  EXPECT_EQ(linux_disks_from(mounts.c_str(), is_mountinfo ? 1 : 0, diskstats.c_str(), sys_root, FakeUsage::Call,
                             &usage, &list, &err),
            0)
      << err.text;
  std::vector<DiskRow> rows;
  for (size_t i = 0; i < list.len; ++i) {
    const disk_stat& d = list.items[i];
    rows.push_back({d.device, d.mount, d.fstype, d.read_bytes, d.write_bytes});
  }
  disk_list_free(&list);
  return rows;
}

// Builds one mountinfo line. Mountinfo(1, "/", "ext4", "/dev/sda1") gives "1 1 8:1 / / rw,relatime
// shared:1 - ext4 /dev/sda1 rw\n"; after the "-" come the type, the source and the super options.
std::string Mountinfo(int id, const std::string& mount, const std::string& fstype, const std::string& source,
                      const std::string& majmin = "8:1") {
  return std::to_string(id) + " 1 " + majmin + " / " + mount + " rw,relatime shared:1 - " + fstype + " " + source +
         " rw\n";
}

// Returns the encoded text including its trailing LF, or "" after a reported failure.
std::string Json(const snapshot& s) {
  char* out = nullptr;
  size_t len = 0;
  agent_error err{};
  EXPECT_EQ(snapshot_to_json(&s, &out, &len, &err), 0) << err.text;
  std::string text(out ? out : "", len);
  free(out);
  return text;
}

// Lower-case hex of the SHA-256 digest, high nibble first.
std::string Sha256Hex(std::span<const unsigned char> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += hex[digest[i] >> 4];
    s += hex[digest[i] & 15];
  }
  return s;
}

// Finds the MemTotal token and converts its kB value to bytes; every other line is skipped whole,
// and 0 means the key was absent.
uint64_t MemTotalBytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  while (in >> key) {
    if (key == "MemTotal:") {
      in >> kb;
      return kb * 1024;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

// Checks what every reading holds; returns the parsed document.
nlohmann::ordered_json CheckReading(const std::string& out, const std::string& os, const std::string& arch) {
  EXPECT_FALSE(out.empty());
  // Exactly one LF, and it is the last byte.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line ending in LF: " << out;
  // ordered_json keeps the document's key order, which the key-list check below compares. Parsing
  // without exceptions marks invalid text as discarded.
  auto doc = nlohmann::ordered_json::parse(out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << out;
  if (doc.is_discarded()) return doc;
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "os", "arch", "cpu_usage_percent", "memory", "disks",
                                            "network", "reset", "timestamp"}));
  EXPECT_EQ(doc["version"], "1.0.3");
  EXPECT_EQ(doc["os"], os);
  EXPECT_EQ(doc["arch"], arch);
  double cpu = doc["cpu_usage_percent"].get<double>();
  EXPECT_GE(cpu, 0);
  EXPECT_LE(cpu, 100);
  EXPECT_EQ(doc["reset"], false);
  auto now = static_cast<int64_t>(time(nullptr));
  // Allows a minute between the agent's clock reading and this check.
  EXPECT_NEAR(static_cast<double>(doc["timestamp"].get<int64_t>()), static_cast<double>(now), 60);
  const auto& mem = doc["memory"];
  std::vector<std::string> mem_keys;
  for (auto& [k, v] : mem.items()) mem_keys.push_back(k);
  EXPECT_EQ(mem_keys, (std::vector<std::string>{"total_bytes", "used_bytes", "free_bytes", "percent"}));
  EXPECT_GT(mem["total_bytes"].get<uint64_t>(), 0u);
  // The memory figures must add up exactly: used plus free equals total.
  EXPECT_EQ(mem["used_bytes"].get<uint64_t>() + mem["free_bytes"].get<uint64_t>(), mem["total_bytes"].get<uint64_t>());
  // Empty lists are printed as null, so an empty array would break the encoding rule.
  EXPECT_TRUE(doc["disks"].is_null() || (doc["disks"].is_array() && !doc["disks"].empty()));
  EXPECT_TRUE(doc["network"].is_null() || (doc["network"].is_array() && !doc["network"].empty()));
  return doc;
}

// Device and file-system type of "/" from this machine's mount table (the
// last mount of "/" is the visible one).
std::pair<std::string, std::string> RootMount() {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::pair<std::string, std::string> root;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> fields;
    for (std::string w; f >> w;) fields.push_back(w);
    // Field 4 is the mount point; lines with fewer than ten fields are skipped.
    if (fields.size() < 10 || fields[4] != "/") continue;
    // After the "-" separator come the type and then the source. Later lines overwrite earlier
    // ones, so the last mount of "/" wins.
    for (size_t i = 6; i + 2 < fields.size(); ++i)
      if (fields[i] == "-") root = {fields[i + 2], fields[i + 1]};
  }
  return root;
}

const char* kAgentPath = KORVANE_AGENT_LINUX_AMD64;

}  // namespace

// ---- numbers and text ----

TEST(AgentRounding, TwoDecimalsHalfUp) {
  const struct {
    double in, out;
  } cases[] = {{12.345, 12.35}, {99.999, 100}, {0, 0}, {0.004, 0}, {0.005, 0.01}, {50, 50}, {33.333333, 33.33}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(round2(c.in), c.out) << c.in;
}

TEST(AgentJson, RoundedFiguresPrintShortest) {
  snapshot s{};
  s.cpu_usage_percent = round2(12.345);
  s.memory = {100, 99, 1, round2(99.999)};
  s.timestamp = 1700000000;
  // 99.999 rounded to 100 prints as "100" without decimals. Null list pointers print as null, and
  // the line ends in LF.
  EXPECT_EQ(Json(s),
            "{\"version\":\"1.0.3\",\"os\":\"" AGENT_OS "\",\"arch\":\"" AGENT_ARCH
            "\",\"cpu_usage_percent\":12.35,\"memory\":{\"total_bytes\":100,\"used_bytes\":99,\"free_bytes\":1,"
            "\"percent\":100},\"disks\":null,\"network\":null,\"reset\":false,\"timestamp\":1700000000}\n");
}

TEST(AgentJson, EmptyListsPrintNullAndEntriesKeepKeyOrder) {
  disk_list disks{};
  net_list net{};
  snapshot s{};
  s.disks = &disks;
  s.network = &net;
  // A list with no entries is printed as null, the same as a missing one.
  EXPECT_NE(Json(s).find("\"disks\":null,\"network\":null"), std::string::npos);

  ASSERT_EQ(disk_list_add(&disks, "/dev/sda1", "/", "ext4"), 0);
  disks.items[0].total_bytes = 10;
  disks.items[0].used_bytes = 4;
  disks.items[0].free_bytes = 6;
  disks.items[0].used_pct = 40;
  disks.items[0].read_bytes = 512;
  disks.items[0].write_bytes = 1024;
  ASSERT_EQ(net_list_add(&net, "wlan0", "Wi-Fi"), 0);
  net.items[0].bytes_recv = 7;
  net.items[0].bytes_sent = 8;
  std::string text = Json(s);
  // Both the key order inside each entry and the JSON name "interface" for the name field are
  // fixed.
  EXPECT_NE(text.find("\"disks\":[{\"device\":\"/dev/sda1\",\"mount\":\"/\",\"fstype\":\"ext4\",\"total_bytes\":10,"
                      "\"used_bytes\":4,\"free_bytes\":6,\"used_pct\":40,\"read_bytes\":512,\"write_bytes\":1024}],"
                      "\"network\":[{\"interface\":\"wlan0\",\"type\":\"Wi-Fi\",\"bytes_recv\":7,\"bytes_sent\":8}]"),
            std::string::npos)
      << text;
  disk_list_free(&disks);
  net_list_free(&net);
}

TEST(AgentJson, StringsAreEscapedButAngleBracketsAndAmpersandStay) {
  const struct {
    std::string raw, printed;
  } cases[] = {
      {"/mnt/a<b>&c", "\"/mnt/a<b>&c\""},
      {"quote\"back\\slash", "\"quote\\\"back\\\\slash\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("ctl\x01", 4), "\"ctl\\u0001\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"sep\xe2\x80\xa8", "\"sep\\u2028\""},
  };
  for (const auto& c : cases) {
    disk_list disks{};
    ASSERT_EQ(disk_list_add(&disks, "/dev/x", c.raw.c_str(), "ext4"), 0);
    snapshot s{};
    s.disks = &disks;
    std::string text = Json(s);
    EXPECT_NE(text.find("\"mount\":" + c.printed + ","), std::string::npos) << text;
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
    disk_list_free(&disks);
  }
}

TEST(AgentJson, NonFiniteFigureFailsTheEncoding) {
  snapshot s{};
  // NaN has no JSON form, so encoding fails, leaves out null and reports "unsupported value".
  s.cpu_usage_percent = std::nan("");
  char* out = nullptr;
  size_t len = 0;
  agent_error err{};
  EXPECT_NE(snapshot_to_json(&s, &out, &len, &err), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(std::string(err.text).find("unsupported value"), std::string::npos);
}

// ---- Linux sources ----

TEST(AgentLinux, CpuAndMemoryFromProcText) {
  cpu_times t{};
  agent_error err{};
  // The total of 1000 is the sum of the "cpu" fields; busy is 150, which is 1000 less idle 800 and
  // iowait 50. Text without a "cpu" line fails.
  ASSERT_EQ(linux_cpu_times_from("cpu  100 20 30 800 50 0 0 0 0 0\ncpu0 1 2 3 4\n", &t, &err), 0);
  EXPECT_EQ(t.total, 1000u);
  EXPECT_EQ(t.busy, 150u);
  EXPECT_NE(linux_cpu_times_from("intr 1 2 3\n", &t, &err), 0);

  mem_stats m{};
  // MemAvailable is taken as free: 400 kB is 409600 bytes, used is 600 kB or 614400 bytes, and the
  // percent is 60.
  ASSERT_EQ(linux_memory_from("MemTotal:       1000 kB\nMemFree:         100 kB\nMemAvailable:    400 kB\n", &m, &err),
            0);
  EXPECT_EQ(m.total_bytes, 1024000u);
  EXPECT_EQ(m.free_bytes, 409600u);
  EXPECT_EQ(m.used_bytes, 614400u);
  EXPECT_DOUBLE_EQ(m.percent, 60);
  // Without MemAvailable: free memory plus buffers and page cache.
  ASSERT_EQ(linux_memory_from("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 150 kB\n", &m, &err), 0);
  EXPECT_EQ(m.free_bytes, 300u * 1024);
  // MemTotal is required; without it the read fails.
  EXPECT_NE(linux_memory_from("MemFree: 1 kB\n", &m, &err), 0);
}

TEST(AgentLinuxDisks, OnlyTmpfsAndOverlayGivesNoDisks) {
  // overlay, tmpfs and proc are not kept types, and /run is also a scratch prefix.
  std::string mounts = Mountinfo(1, "/", "overlay", "overlay", "0:50") + Mountinfo(2, "/dev", "tmpfs", "tmpfs", "0:51") +
                       Mountinfo(3, "/proc", "proc", "proc", "0:52") + Mountinfo(4, "/run", "tmpfs", "tmpfs", "0:53");
  EXPECT_TRUE(Disks(mounts).empty());
  disk_list none{};
  snapshot s{};
  s.disks = &none;
  EXPECT_NE(Json(s).find("\"disks\":null"), std::string::npos);
}

TEST(AgentLinuxDisks, BindMountOfOneDeviceIsReportedOnceUnderTheFirstMount) {
  // Each source is mounted twice; only its first mount is reported, in table order.
  std::string mounts = Mountinfo(1, "/", "ext4", "/dev/sda1") + Mountinfo(2, "/srv/data", "ext4", "/dev/sda1") +
                       Mountinfo(3, "/home", "xfs", "/dev/sdb1", "8:17") +
                       Mountinfo(4, "/var/lib/containers", "xfs", "/dev/sdb1", "8:17");
  auto rows = Disks(mounts);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].device, "/dev/sda1");
  EXPECT_EQ(rows[0].mount, "/");
  EXPECT_EQ(rows[1].device, "/dev/sdb1");
  EXPECT_EQ(rows[1].mount, "/home");
}

TEST(AgentLinuxDisks, MountPointAndTypeFilters) {
  const struct {
    std::string mount, fstype;
    bool kept;
  } cases[] = {
      {"/tmp/x", "ext4", false},         {"/tmpdata", "ext4", true},          {"/run/media/usb", "vfat", false},
      {"/var/lib/docker/overlay", "xfs", false}, {"/var/snap/core", "ext4", false}, {"/private/tmp/a", "apfs", false},
      {"/data", "btrfs", true},          {"/mnt/share", "nfs4", true},        {"/mnt/win", "ntfs", true},
      {"/boot/efi", "vfat", true},       {"/snap/core/1", "squashfs", false}, {"/sys/fs/cgroup", "cgroup2", false},
      {"/mnt/fuse", "fuse.sshfs", false},
  };
  // Every case gets its own id and device name, so no case can be taken for a duplicate of
  // another. "/run/media/usb" is dropped for its mount point even though vfat is a kept type.
  int id = 1;
  for (const auto& c : cases) {
    auto rows = Disks(Mountinfo(id, c.mount, c.fstype, "/dev/sdz" + std::to_string(id)));
    ++id;
    EXPECT_EQ(rows.size(), c.kept ? 1u : 0u) << c.mount << " " << c.fstype;
    if (c.kept && rows.size() == 1) {
      EXPECT_EQ(rows[0].mount, c.mount);
      EXPECT_EQ(rows[0].fstype, c.fstype);
    }
  }
}

TEST(AgentLinuxDisks, CountersComeFromTheDeviceNameAndEscapesAreUndone) {
  // "\\040" is the mountinfo escape for a space, so this mount must come out as "/mnt/my disk".
  std::string mounts = Mountinfo(1, "/", "ext4", "/dev/sda1") + Mountinfo(2, "/mnt/my\\040disk", "ext4", "/dev/nvme0n1p2") +
                       Mountinfo(3, "/mnt/lvm", "ext4", "/dev/mapper/vg-data");
  // Counters are matched by the device's base name. The sda1 row gives 100 sectors read and 200
  // written; times 512 that is 51200 and 102400 bytes. The whole-disk sda row is not used for
  // sda1.
  std::string diskstats =
      "   8       0 sda 10 0 4000 0 20 0 8000 0 0 0 0 0 0 0 0\n"
      "   8       1 sda1 5 0 100 0 6 0 200 0 0 0 0 0 0 0 0\n"
      " 259       2 nvme0n1p2 1 0 3 0 1 0 5 0 0 0 0 0 0 0 0\n";
  auto rows = Disks(mounts, true, diskstats);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].read_bytes, 100u * 512);
  EXPECT_EQ(rows[0].write_bytes, 200u * 512);
  EXPECT_EQ(rows[1].mount, "/mnt/my disk");
  EXPECT_EQ(rows[1].read_bytes, 3u * 512);
  EXPECT_EQ(rows[1].write_bytes, 5u * 512);
  EXPECT_EQ(rows[2].read_bytes, 0u);  // no block device named "vg-data"
  EXPECT_EQ(rows[2].write_bytes, 0u);
}

TEST(AgentLinuxDisks, UnmeasurablePartitionIsLeftOutAndItsDeviceStaysCounted) {
  // Both nfs mounts share the source "server:/export". The first fails its usage read and is
  // dropped, yet its source stays recorded, so the second is treated as a duplicate and dropped
  // too.
  std::string mounts = Mountinfo(1, "/mnt/stale", "nfs", "server:/export", "0:60") +
                       Mountinfo(2, "/mnt/again", "nfs", "server:/export", "0:60") + Mountinfo(3, "/", "ext4", "/dev/sda1");
  FakeUsage usage;
  usage.unreadable = {"/mnt/stale"};
  auto rows = Disks(mounts, true, "", nullptr, usage);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mount, "/");
}

TEST(AgentLinuxDisks, DevRootIsNamedThroughSysDevBlock) {
  TempDir dir;
  // In this sys_root, dev/block/254:0 links into devices/virtual/block/vda, so the 254:0 of the
  // "/dev/root" line resolves to "vda" and the device is named "/dev/vda".
  fs::create_directories(dir.path() / "devices/virtual/block/vda");
  fs::create_directories(dir.path() / "dev/block");
  fs::create_symlink("../../devices/virtual/block/vda", dir.path() / "dev/block/254:0");
  auto rows = Disks(Mountinfo(1, "/", "ext4", "/dev/root", "254:0"), true, "", dir.path().c_str());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].device, "/dev/vda");
}

TEST(AgentLinuxDisks, ProcMountsFormatIsReadToo) {
  // /proc/mounts columns are source, mount point, type, options and two numbers. tmpfs is dropped
  // by type, /home as a second mount of sda1, and /tmpdata is kept.
  std::string mounts =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n"
      "/dev/sda1 /home ext4 rw 0 0\n"
      "/dev/sdb1 /tmpdata xfs rw 0 0\n";
  auto rows = Disks(mounts, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].mount, "/");
  EXPECT_EQ(rows[1].mount, "/tmpdata");
}

TEST(AgentLinuxNetwork, PhysicalInterfacesWithTrafficInNameOrder) {
  TempDir dir;
  struct Iface {
    std::string name;
    bool device, wireless, counters;
    uint64_t rx, tx;
  };
  // Expected outcome: eth0 has no traffic; docker0 through bond0 have virtual names; enp0s3 has no
  // device directory; enp1s0 has no counters; wlan0 has a wireless directory and so is Wi-Fi; the
  // rest are Ethernet.
  const Iface ifaces[] = {
      {"wlan0", true, true, true, 10, 0},     {"eth1", true, false, true, 0, 5},
      {"eth0", true, false, true, 0, 0},      {"docker0", true, false, true, 100, 100},
      {"veth1a2b", true, false, true, 9, 9},  {"br-0f3a", true, false, true, 9, 9},
      {"lo", true, false, true, 9, 9},        {"virbr0", true, false, true, 9, 9},
      {"tun0", true, false, true, 9, 9},      {"bond0", true, false, true, 9, 9},
      {"enp0s3", false, false, true, 9, 9},   {"enp1s0", true, false, false, 0, 0},
      {"enx001122", true, false, true, 1, 1},
  };
  for (const auto& i : ifaces) {
    fs::path d = dir.path() / i.name;
    fs::create_directories(d);
    if (i.device) fs::create_directories(d / "device");
    if (i.wireless) fs::create_directories(d / "wireless");
    if (i.counters) {
      WriteFile(d / "statistics/rx_bytes", std::to_string(i.rx) + "\n");
      WriteFile(d / "statistics/tx_bytes", std::to_string(i.tx) + "\n");
    }
  }
  net_list list{};
  agent_error err{};
  ASSERT_EQ(linux_network_from(dir.path().c_str(), &list, &err), 0) << err.text;
  std::vector<std::tuple<std::string, std::string, uint64_t, uint64_t>> got;
  for (size_t i = 0; i < list.len; ++i)
    got.emplace_back(list.items[i].name, list.items[i].type, list.items[i].bytes_recv, list.items[i].bytes_sent);
  net_list_free(&list);
  using Row = std::tuple<std::string, std::string, uint64_t, uint64_t>;
  // The rows are in byte order of the names: "enx001122" sorts before "eth1" because 'n' comes
  // before 't'.
  EXPECT_EQ(got, (std::vector<Row>{{"enx001122", "Ethernet", 1, 1}, {"eth1", "Ethernet", 0, 5}, {"wlan0", "Wi-Fi", 10, 0}}));
}

TEST(AgentLinuxNetwork, MissingDirectoryFails) {
  net_list list{};
  agent_error err{};
  EXPECT_NE(linux_network_from("/nonexistent/class/net", &list, &err), 0);
  // A failed read leaves the list empty.
  EXPECT_EQ(list.len, 0u);
}

// ---- macOS interface list (parsed here, run on macOS) ----

TEST(AgentDarwinNetwork, HardwarePortsAreTypedByPortName) {
  // The sample includes a leading blank line, a padded Device value, an empty Device value and a
  // trailer with no keys.
  const char* text =
      "\nHardware Port: Ethernet Adapter (en4)\nDevice: en4\nEthernet Address: 12:34\n\n"
      "Hardware Port: Wi-Fi\nDevice: en0\nEthernet Address: aa:bb\n\n"
      "Hardware Port: Thunderbolt Bridge\nDevice: bridge0\n\n"
      "Hardware Port: Thunderbolt 1\nDevice: en1\n\n"
      "Hardware Port: AirPort\nDevice:   en5  \n\n"
      "Hardware Port: iPhone USB\nDevice: en6\n\n"
      "Hardware Port: VPN (L2TP)\nDevice:\n\n"
      "VLAN Configurations\n===================\n";
  net_list list{};
  ASSERT_EQ(darwin_parse_hardware_ports(text, &list), 0);
  std::vector<std::pair<std::string, std::string>> got;
  for (size_t i = 0; i < list.len; ++i) got.emplace_back(list.items[i].name, list.items[i].type);
  net_list_free(&list);
  // bridge0 is kept because this parser filters no names, and it is typed Ethernet through
  // "Thunderbolt Bridge". AirPort gives Wi-Fi, iPhone USB gives unknown, and the empty Device adds
  // nothing.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"en4", "Ethernet"},
                                                                    {"en0", "Wi-Fi"},
                                                                    {"bridge0", "Ethernet"},
                                                                    {"en1", "Ethernet"},
                                                                    {"en5", "Wi-Fi"},
                                                                    {"en6", "unknown"}}));
}

TEST(AgentDarwinNetwork, IfconfigListLeavesOutVirtualNames) {
  net_list list{};
  ASSERT_EQ(darwin_parse_ifconfig_list("lo0 gif0 stf0 en0 en1 utun0 utun1 bridge0 awdl0 llw0 p2p0 ap1\n", &list), 0);
  std::vector<std::string> got;
  for (size_t i = 0; i < list.len; ++i) {
    got.push_back(list.items[i].name);
    EXPECT_STREQ(list.items[i].type, "unknown");
  }
  net_list_free(&list);
  // Only names with no virtual prefix remain; ap1 matches none of them.
  EXPECT_EQ(got, (std::vector<std::string>{"en0", "en1", "ap1"}));
}

// ---- the executables ----

TEST(AgentProgram, VersionWithOneOrTwoDashes) {
  // Every spelling must print only the version, with exit 0 and nothing on stderr.
  for (const char* flag : {"-version", "--version", "-version=true"}) {
    auto r = RunProgram({kAgentPath, flag}, 20s);
    ASSERT_TRUE(r.started) << r.err;
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, "1.0.3\n") << flag;
    EXPECT_EQ(r.err, "");
  }
}

TEST(AgentProgram, ReadingOfThisMachine) {
  auto r = RunProgram({kAgentPath}, 20s);
  ASSERT_TRUE(r.started) << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = CheckReading(r.out, "linux", "amd64");
  ASSERT_FALSE(doc.is_discarded());
  // The reported memory total must equal this machine's MemTotal.
  EXPECT_EQ(doc["memory"]["total_bytes"].get<uint64_t>(), MemTotalBytes());

  for (const auto& n : doc["network"].is_array() ? doc["network"] : nlohmann::ordered_json::array()) {
    std::string name = n["interface"];
    // rfind(prefix, 0) == 0 would mean the name starts with prefix.
    for (const char* prefix : {"lo", "docker", "veth", "br-"}) EXPECT_NE(name.rfind(prefix, 0), 0u) << name;
    EXPECT_TRUE(n["type"] == "Ethernet" || n["type"] == "Wi-Fi") << n;
    EXPECT_GT(n["bytes_recv"].get<uint64_t>() + n["bytes_sent"].get<uint64_t>(), 0u);
  }

  auto [root_device, root_type] = RootMount();
  // Root file systems of other types, such as overlay, are never reported, so the device check is
  // skipped for them.
  if (!keep_fstype(root_type.c_str())) {
    GTEST_SKIP() << "/ is " << root_type << " here (not a kept type); the disk rules are covered by the fixtures";
  }
  bool found = false;
  for (const auto& d : doc["disks"].is_array() ? doc["disks"] : nlohmann::ordered_json::array())
    found |= d["device"] == root_device;
  EXPECT_TRUE(found) << "root device " << root_device << " (" << root_type << ") missing: " << r.out;
}

TEST(AgentProgram, DeadlineShorterThanTheCpuPauseFails) {
  // The same values are given in the spaced form and in the "=" form with two dashes.
  for (std::vector<std::string> args : {std::vector<std::string>{"-timeout", "50ms", "-cpu-interval", "200ms"},
                                        std::vector<std::string>{"--timeout=50ms", "--cpu-interval=200ms"}}) {
    args.insert(args.begin(), kAgentPath);
    auto r = RunProgram(args, 20s);
    ASSERT_TRUE(r.started) << r.err;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // Exit 1 with nothing on stdout and exactly this line on stderr.
    EXPECT_EQ(r.err, "agent: collection failed: cpu: context deadline exceeded\n");
  }
}

TEST(AgentProgram, DurationsWithOtherUnitsAreAccepted) {
  // "0.05s" is a 50 ms pause and "1m" a 60 s deadline.
  auto r = RunProgram({kAgentPath, "-cpu-interval", "0.05s", "-timeout", "1m"}, 20s);
  ASSERT_TRUE(r.started) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  CheckReading(r.out, "linux", "amd64");
}

TEST(AgentProgram, BadCommandLineIsRefused) {
  // "soon" has no digits, "-timeout" has no value, "-nonsense" is undefined and "200" has no unit.
  // Each must exit 2 with a message starting "agent: ".
  const std::vector<std::string> cases[] = {{"-timeout", "soon"}, {"-timeout"}, {"-nonsense"}, {"-cpu-interval", "200"}};
  for (auto args : cases) {
    args.insert(args.begin(), kAgentPath);
    auto r = RunProgram(args, 20s);
    ASSERT_TRUE(r.started) << r.err;
    EXPECT_EQ(r.exit_code, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("agent: ", 0), 0u) << r.err;
  }
}

TEST(AgentProgram, Arm64UnderQemu) {
  // Skipped where qemu-user static is not installed.
  const char* qemu = "/usr/bin/qemu-aarch64-static";
  if (access(qemu, X_OK) != 0) GTEST_SKIP() << "qemu-aarch64-static is not installed; arm64 agent not run";
  auto v = RunProgram({qemu, KORVANE_AGENT_LINUX_ARM64, "--version"}, 60s);
  ASSERT_TRUE(v.started) << v.err;
  EXPECT_EQ(v.exit_code, 0) << v.err;
  EXPECT_EQ(v.out, "1.0.3\n");
  auto r = RunProgram({qemu, KORVANE_AGENT_LINUX_ARM64}, 60s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = CheckReading(r.out, "linux", "arm64");
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["memory"]["total_bytes"].get<uint64_t>(), MemTotalBytes());
}

TEST(AgentProgram, WindowsUnderWine) {
  const char* wine = "/usr/lib/wine/wine64";
  if (access(wine, X_OK) != 0) GTEST_SKIP() << "wine64 is not installed; Windows agent not run";
  TempDir prefix;
  // Each run gets a fresh prefix. The environment silences debug output, turns off mscoree and
  // mshtml, and clears DISPLAY.
  std::vector<std::string> env = {"WINEPREFIX=" + prefix.path().string(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
                                  "DISPLAY="};
  auto v = RunProgram({wine, KORVANE_AGENT_WINDOWS_AMD64, "--version"}, 180s, env);
  // If wine does not start the agent, the test is skipped rather than failed; the wineserver is
  // stopped first so it does not linger on the temporary prefix.
  if (!v.started || v.timed_out || v.out.empty()) {
    RunProgram({"/usr/lib/wine/wineserver", "-k"}, 30s, env);
    GTEST_SKIP() << "wine64 did not start the agent here (exit " << v.exit_code << "): " << v.err.substr(0, 500);
  }
  EXPECT_EQ(v.exit_code, 0) << v.err;
  EXPECT_EQ(v.out, "1.0.3\n");
  auto r = RunProgram({wine, KORVANE_AGENT_WINDOWS_AMD64}, 120s, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto doc = CheckReading(r.out, "windows", "amd64");
  // The server is stopped before the final assertion, because a failing ASSERT returns early.
  RunProgram({"/usr/lib/wine/wineserver", "-k"}, 30s, env);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_GT(doc["memory"]["total_bytes"].get<uint64_t>(), 0u);
}

TEST(AgentBinaries, FormatsAndArchitectures) {
  // ELF: 64-bit, e_machine at 18 (62 x86-64, 183 AArch64), no interpreter
  // (static). Mach-O: 64-bit magic, cputype (x86-64 0x01000007, arm64
  // 0x0100000c), executable. PE: "MZ", "PE\0\0", machine 0x8664.
  auto u16 = [](const std::string& b, size_t o) { return uint16_t(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8); };
  // Little-endian readers: u32 joins two u16 halves, low half first.
  auto u32 = [&](const std::string& b, size_t o) { return uint32_t(u16(b, o)) | uint32_t(u16(b, o + 2)) << 16; };
  const struct {
    const char* path;
    char kind;
    uint32_t machine;
  } cases[] = {{KORVANE_AGENT_LINUX_AMD64, 'E', 62},         {KORVANE_AGENT_LINUX_ARM64, 'E', 183},
               {KORVANE_AGENT_DARWIN_AMD64, 'M', 0x01000007}, {KORVANE_AGENT_DARWIN_ARM64, 'M', 0x0100000c},
               {KORVANE_AGENT_WINDOWS_AMD64, 'P', 0x8664}};
  for (const auto& c : cases) {
    std::string b = ReadFile(c.path);
    ASSERT_GT(b.size(), 1024u) << c.path;
    if (c.kind == 'E') {
      EXPECT_EQ(b.substr(0, 4), "\x7f" "ELF") << c.path;
      EXPECT_EQ(b[4], 2) << c.path;  // 64-bit
      EXPECT_EQ(u16(b, 18), c.machine) << c.path;
      // The program header table is found through the offset at 32, with its entry size at 54 and
      // entry count at 56. No entry may have type 3 (PT_INTERP).
      uint64_t phoff = u32(b, 32);
      uint16_t phentsize = u16(b, 54), phnum = u16(b, 56);
      for (uint16_t i = 0; i < phnum; ++i) EXPECT_NE(u32(b, phoff + i * phentsize), 3u) << c.path << ": PT_INTERP";
    } else if (c.kind == 'M') {
      // 0xfeedfacf is the 64-bit Mach-O magic; the cputype follows at 4 and the file type at 12.
      EXPECT_EQ(u32(b, 0), 0xfeedfacfu) << c.path;
      EXPECT_EQ(u32(b, 4), c.machine) << c.path;
      EXPECT_EQ(u32(b, 12), 2u) << c.path;  // MH_EXECUTE
    } else {
      EXPECT_EQ(b.substr(0, 2), "MZ") << c.path;
      // The word at 0x3c gives where the "PE\0\0" signature starts; the bound check keeps the
      // reads inside the file.
      uint32_t pe = u32(b, 0x3c);
      ASSERT_LT(pe + 6, b.size());
      EXPECT_EQ(b.substr(pe, 4), std::string("PE\0\0", 4)) << c.path;
      EXPECT_EQ(u16(b, pe + 4), c.machine) << c.path;
    }
  }
}

// ---- the embedded copies ----

TEST(EmbeddedAgents, FiveEntriesWithMatchingHashes) {
  const std::pair<const char*, const char*> cases[] = {{"linux/amd64", KORVANE_AGENT_LINUX_AMD64},
                                                       {"linux/arm64", KORVANE_AGENT_LINUX_ARM64},
                                                       {"darwin/amd64", KORVANE_AGENT_DARWIN_AMD64},
                                                       {"darwin/arm64", KORVANE_AGENT_DARWIN_ARM64},
                                                       {"windows/amd64", KORVANE_AGENT_WINDOWS_AMD64}};
  for (const auto& [key, path] : cases) {
    auto agent = korvane::sysmon::FindEmbeddedAgent(key);
    ASSERT_TRUE(agent.has_value()) << key;
    EXPECT_EQ(agent->key, key);
    // The stored hash must be the SHA-256 of the stored bytes, written as 64 hex characters, and
    // those bytes must equal the built file.
    EXPECT_EQ(agent->sha256_hex, Sha256Hex(agent->bytes)) << key;
    EXPECT_EQ(agent->sha256_hex.size(), 64u);
    std::string file = ReadFile(path);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(agent->bytes.data()), agent->bytes.size()), file) << key;
  }
  // Lookup is exact: an empty key, a partial key, an unknown platform, the wrong case or a
  // trailing space all miss.
  for (const char* key : {"", "linux", "linux/386", "freebsd/amd64", "windows/arm64", "Linux/amd64", "linux/amd64 "})
    EXPECT_FALSE(korvane::sysmon::FindEmbeddedAgent(key).has_value()) << key;
  EXPECT_EQ(korvane::sysmon::kAgentVersion, AGENT_VERSION);
}

TEST(EmbeddedAgents, LinuxAmd64CopyRuns) {
  auto agent = korvane::sysmon::FindEmbeddedAgent("linux/amd64");
  ASSERT_TRUE(agent.has_value());
  TempDir dir;
  fs::path exe = dir.path() / "agent";
  {
    // The stream closes at the end of this block, so the bytes are flushed before chmod and exec.
    std::ofstream out(exe, std::ios::binary);
    out.write(reinterpret_cast<const char*>(agent->bytes.data()), static_cast<std::streamsize>(agent->bytes.size()));
  }
  // Mode 0755 makes the copy executable before it is run.
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  auto r = RunProgram({exe.string(), "--version"}, 20s);
  ASSERT_TRUE(r.started) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "1.0.3\n");
}
