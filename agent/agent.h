/* korvane-agent: one reading of the host (CPU, memory, file systems,
 * physical network interfaces) printed as one JSON line on standard output.
 *
 * The shared part (main.c, json.c, rules.c) is plain C11; each platform
 * supplies the readers declared at the end of this header (linux.c,
 * darwin.c, windows.c). Nothing here keeps state between runs. */
#ifndef KORVANE_AGENT_H
#define KORVANE_AGENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AGENT_VERSION "1.0.3"

#if defined(__linux__)
#define AGENT_OS "linux"
#elif defined(__APPLE__)
#define AGENT_OS "darwin"
#elif defined(_WIN32)
#define AGENT_OS "windows"
#else
#error "unsupported operating system"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define AGENT_ARCH "amd64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define AGENT_ARCH "arm64"
#else
#error "unsupported architecture"
#endif

/* Error text of a failed step; steps prefix their own word ("cpu: ..."). */
typedef struct {
  char text[256];
} agent_error;

/* Sets err to the formatted text and returns -1, for "return agent_fail(...)". */
int agent_fail(agent_error *err, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

typedef struct {
  uint64_t total_bytes;
  uint64_t used_bytes;
  uint64_t free_bytes; /* available to new programs */
  double percent;
} mem_stats;

typedef struct {
  char *device;
  char *mount;
  char *fstype;
  uint64_t total_bytes;
  uint64_t used_bytes;
  uint64_t free_bytes;
  double used_pct;
  uint64_t read_bytes;
  uint64_t write_bytes;
} disk_stat;

typedef struct {
  disk_stat *items;
  size_t len, cap;
} disk_list;

typedef struct {
  char *name;
  const char *type; /* "Ethernet", "Wi-Fi" or "unknown" (static text) */
  uint64_t bytes_recv;
  uint64_t bytes_sent;
} net_stat;

typedef struct {
  net_stat *items;
  size_t len, cap;
} net_list;

typedef struct {
  double cpu_usage_percent;
  mem_stats memory;
  const disk_list *disks;   /* NULL or empty: printed as null */
  const net_list *network;  /* NULL or empty: printed as null */
  int64_t timestamp;
} snapshot;

/* ---- lists (rules.c) ---- */
/* Appends a copy of the entry (strings duplicated); -1 when out of memory. */
int disk_list_add(disk_list *l, const char *device, const char *mount, const char *fstype);
int net_list_add(net_list *l, const char *name, const char *type);
void disk_list_free(disk_list *l);
void net_list_free(net_list *l);
/* Whether the device was already added. */
int disk_list_has_device(const disk_list *l, const char *device);

/* ---- rules shared by the platforms (rules.c) ---- */
/* Two-decimal rounding of a figure: trunc(v * 100 + 0.5) / 100. */
double round2(double v);
/* File-system types that carry user data (ext4, xfs, apfs, nfs, ...). */
int keep_fstype(const char *fstype);
/* Scratch and container-storage mount points (/tmp/..., /run/..., ...). */
int skip_mount(const char *mount);
/* Virtual interface names on Linux (lo, docker0, veth..., br-...). */
int linux_virtual_ifname(const char *name);
/* Names from "ifconfig -l" on macOS that are not hardware (lo0, utun2, ...). */
int darwin_virtual_ifname(const char *name);
/* Type of a macOS hardware port name: "Wi-Fi", "Ethernet" or "unknown". */
const char *darwin_port_type(const char *port);
/* Interfaces of "networksetup -listallhardwareports" output, in its order
 * (bytes counters left 0). */
int darwin_parse_hardware_ports(const char *text, net_list *out);
/* Interfaces of "ifconfig -l" output, typed "unknown". */
int darwin_parse_ifconfig_list(const char *text, net_list *out);
/* Used share of a file system in percent (two decimals), 0 when empty. */
double usage_percent(uint64_t used, uint64_t free_bytes);

/* ---- JSON (json.c) ---- */
/* Writes the reading as one line plus LF into a new buffer (*out, *out_len,
 * caller frees). Returns -1 with err set for a figure JSON cannot carry
 * (NaN, infinity) or when out of memory. */
int snapshot_to_json(const snapshot *s, char **out, size_t *out_len, agent_error *err);

/* ---- platform readers ---- */
typedef struct {
  uint64_t busy; /* ticks or time units spent not idle */
  uint64_t total;
} cpu_times;

int read_cpu_times(cpu_times *t, agent_error *err);
int read_memory(mem_stats *m, agent_error *err);
int read_disks(disk_list *out, agent_error *err);
int read_network(net_list *out, agent_error *err);

#ifdef __cplusplus
}
#endif

#endif
