/* Rules shared by every platform: rounding, the file-system and mount-point
 * filters, interface-name filters and the macOS hardware-port parser. */
#include <ctype.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent.h"

/* Formats into the fixed-size err->text, cutting long messages, and always returns -1 so callers
   can write "return agent_fail(...)". A null err just yields the -1. */
int agent_fail(agent_error *err, const char *fmt, ...) {
  if (err) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err->text, sizeof err->text, fmt, ap);
    va_end(ap);
  }
  return -1;
}

/* Heap copy including the terminator; NULL when malloc fails. */
static char *dup_text(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = malloc(n);
  if (p) memcpy(p, s, n);
  return p;
}

/* Capacity doubles from 8 (8, 16, 32 and so on). Each entry owns copies of its three strings. If
   any copy fails, all three are freed and len is not advanced, so the list stays consistent,
   though its grown array is kept. */
int disk_list_add(disk_list *l, const char *device, const char *mount, const char *fstype) {
  if (l->len == l->cap) {
    size_t cap = l->cap ? l->cap * 2 : 8;
    disk_stat *items = realloc(l->items, cap * sizeof *items);
    if (!items) return -1;
    l->items = items;
    l->cap = cap;
  }
  disk_stat *d = &l->items[l->len];
  memset(d, 0, sizeof *d);
  d->device = dup_text(device);
  d->mount = dup_text(mount);
  d->fstype = dup_text(fstype);
  if (!d->device || !d->mount || !d->fstype) {
    free(d->device);
    free(d->mount);
    free(d->fstype);
    return -1;
  }
  l->len++;
  return 0;
}

int net_list_add(net_list *l, const char *name, const char *type) {
  if (l->len == l->cap) {
    size_t cap = l->cap ? l->cap * 2 : 8;
    net_stat *items = realloc(l->items, cap * sizeof *items);
    if (!items) return -1;
    l->items = items;
    l->cap = cap;
  }
  net_stat *n = &l->items[l->len];
  memset(n, 0, sizeof *n);
  n->name = dup_text(name);
  /* On failure the slot stays unused and len is unchanged. */
  if (!n->name) return -1;
  /* The type pointer is stored as given, not copied, and net_list_free never frees it, so it must
     outlive the list; the callers shown pass string literals. */
  n->type = type;
  l->len++;
  return 0;
}

/* Frees every owned string and resets the list to empty, so it can be filled again or freed again. */
void disk_list_free(disk_list *l) {
  for (size_t i = 0; i < l->len; i++) {
    free(l->items[i].device);
    free(l->items[i].mount);
    free(l->items[i].fstype);
  }
  free(l->items);
  l->items = NULL;
  l->len = l->cap = 0;
}

void net_list_free(net_list *l) {
  for (size_t i = 0; i < l->len; i++) free(l->items[i].name);
  free(l->items);
  l->items = NULL;
  l->len = l->cap = 0;
}

/* Linear, exact, case-sensitive search through the devices added so far. */
int disk_list_has_device(const disk_list *l, const char *device) {
  for (size_t i = 0; i < l->len; i++)
    if (strcmp(l->items[i].device, device) == 0) return 1;
  return 0;
}

/* Rounds half up to two decimals by shifting two places: 33.333333 becomes 3333.3333, plus 0.5
   gives 3333.8333, which truncates to 3333, giving 33.33. */
double round2(double v) { return trunc(v * 100 + 0.5) / 100; }

/* Used as a share of used plus free: 250 used and 750 free give 25. A zero sum gives 0 instead of
   dividing by zero. */
double usage_percent(uint64_t used, uint64_t free_bytes) {
  uint64_t sum = used + free_bytes;
  if (sum == 0) return 0;
  return round2((double)used / (double)sum * 100.0);
}

static int in_list(const char *s, const char *const *list) {
  for (; *list; list++)
    if (strcmp(s, *list) == 0) return 1;
  return 0;
}

static int has_prefix_in(const char *s, const char *const *list) {
  /* Matches when s begins with any entry; only the first strlen(entry) bytes of s are compared. */
  for (; *list; list++)
    if (strncmp(s, *list, strlen(*list)) == 0) return 1;
  return 0;
}

/* Exact, case-sensitive match against the list, so types such as tmpfs, overlay, squashfs or
   fuse.sshfs are dropped. */
int keep_fstype(const char *fstype) {
  static const char *const kept[] = {
      "ext2", "ext3", "ext4",    "xfs",  "btrfs", "zfs", "reiserfs", "jfs", "f2fs", "vfat", "exfat",
      "ntfs", "hfs",  "hfsplus", "apfs", "ufs",   "ffs", "nfs",      "nfs4", "cifs", "smb2", NULL};
  return in_list(fstype, kept);
}

/* Each prefix ends in "/", so only paths below these directories are skipped: "/tmp/x" is dropped,
   while "/tmp" itself and "/tmpdata" are kept. */
int skip_mount(const char *mount) {
  static const char *const scratch[] = {"/private/var/folders/", "/var/folders/", "/private/tmp/", "/tmp/",
                                        "/run/", "/var/lib/docker/", "/var/snap/", NULL};
  return has_prefix_in(mount, scratch);
}

/* A name is virtual when it begins with any listed string, so "veth1a2b", "br-0f3a" and "bond0"
   all match. */
int linux_virtual_ifname(const char *name) {
  static const char *const virt[] = {"lo",   "docker", "veth", "br-",  "virbr",   "tun",    "tap",
                                     "dummy", "bond",  "team", "macvlan", "ipvlan", "vlan", NULL};
  return has_prefix_in(name, virt);
}

int darwin_virtual_ifname(const char *name) {
  static const char *const virt[] = {"lo", "utun", "bridge", "gif", "stf", "llw", "awdl", "p2p", NULL};
  return has_prefix_in(name, virt);
}

/* Case-insensitive substring test on a copy cut at 255 bytes. Wi-Fi words are tried before wired
   ones, so "Thunderbolt Bridge" counts as Ethernet and "AirPort" as Wi-Fi. */
const char *darwin_port_type(const char *port) {
  char lower[256];
  size_t i = 0;
  for (; port[i] && i + 1 < sizeof lower; i++) lower[i] = (char)tolower((unsigned char)port[i]);
  lower[i] = 0;
  if (strstr(lower, "wi-fi") || strstr(lower, "wifi") || strstr(lower, "airport")) return "Wi-Fi";
  if (strstr(lower, "ethernet") || strstr(lower, "thunderbolt")) return "Ethernet";
  return "unknown";
}

/* Copies s[0..n) without surrounding white space into buf. */
static void trimmed(const char *s, size_t n, char *buf, size_t cap) {
  while (n && isspace((unsigned char)*s)) s++, n--;
  while (n && isspace((unsigned char)s[n - 1])) n--;
  /* Values too long for buf are cut to cap-1 bytes. */
  if (n >= cap) n = cap - 1;
  memcpy(buf, s, n);
  buf[n] = 0;
}

/* Scans line by line and remembers the most recent "Hardware Port:" name. Each "Device:" line adds
   its device, typed by that remembered port; before any port line the type is "unknown". Keys must
   start the line, other lines are ignored, and an empty Device value adds nothing. The first
   allocation failure returns -1, and the entries already added are kept. */
int darwin_parse_hardware_ports(const char *text, net_list *out) {
  char port[256] = "";
  const char *line = text;
  while (*line) {
    const char *end = strchr(line, '\n');
    size_t n = end ? (size_t)(end - line) : strlen(line);
    static const char kPort[] = "Hardware Port:", kDevice[] = "Device:";
    if (n >= sizeof kPort - 1 && strncmp(line, kPort, sizeof kPort - 1) == 0) {
      trimmed(line + sizeof kPort - 1, n - (sizeof kPort - 1), port, sizeof port);
    } else if (n >= sizeof kDevice - 1 && strncmp(line, kDevice, sizeof kDevice - 1) == 0) {
      char dev[256];
      trimmed(line + sizeof kDevice - 1, n - (sizeof kDevice - 1), dev, sizeof dev);
      if (dev[0] && net_list_add(out, dev, darwin_port_type(port)) != 0) return -1;
    }
    /* Steps past the line and its LF; the last line may have no LF. */
    line += n;
    if (*line == '\n') line++;
  }
  return 0;
}

/* Splits the text on white space and adds every name that darwin_virtual_ifname does not reject,
   each with type "unknown". */
int darwin_parse_ifconfig_list(const char *text, net_list *out) {
  const char *p = text;
  for (;;) {
    while (*p && isspace((unsigned char)*p)) p++;
    if (!*p) return 0;
    const char *start = p;
    while (*p && !isspace((unsigned char)*p)) p++;
    char name[256];
    size_t n = (size_t)(p - start);
    /* A name of 256 bytes or more is skipped; p already points past it, so the loop simply moves
       on. */
    if (n >= sizeof name) continue;
    memcpy(name, start, n);
    name[n] = 0;
    if (!darwin_virtual_ifname(name) && net_list_add(out, name, "unknown") != 0) return -1;
  }
}
