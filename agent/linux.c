/* Linux readers: /proc/stat, /proc/meminfo, /proc/self/mountinfo with
 * statvfs and /proc/diskstats, and /sys/class/net. */
#define _GNU_SOURCE
#include "linux.h"

#include <dirent.h>
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

/* Reads until a short read rather than trusting a file size, since /proc files report size 0.
   Example: a 10000-byte file fills 8191 bytes, the buffer doubles to 16384, the next read gets
   1809 and ends the loop. NULL on open failure, read error or out of memory. */
char *linux_read_file(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  size_t cap = 8192, len = 0;
  char *buf = malloc(cap);
  while (buf) {
    size_t n = fread(buf + len, 1, cap - len - 1, f);
    len += n;
    if (len + 1 < cap) {
      if (ferror(f)) {
        free(buf);
        buf = NULL;
      }
      break;
    }
    char *bigger = realloc(buf, cap * 2);
    if (!bigger) {
      free(buf);
      buf = NULL;
      break;
    }
    buf = bigger;
    cap *= 2;
  }
  /* errno is kept across fclose so the caller's strerror names the read's failure. */
  int saved = errno;
  fclose(f);
  if (buf) buf[len] = 0;
  errno = saved;
  return buf;
}

/* Only the aggregate line counts, so the text must start with it. Fields not present stay 0; at
   least four are needed. Example: 100 5 50 800 20 0 5 0 gives total 980, idle 820 and busy 160. */
int linux_cpu_times_from(const char *text, cpu_times *t, agent_error *err) {
  /* "cpu  user nice system idle iowait irq softirq steal guest guest_nice";
   * guest time is already counted in user and nice. */
  if (strncmp(text, "cpu ", 4) != 0) return agent_fail(err, "no cpu line in /proc/stat");
  uint64_t v[8] = {0};
  int n = sscanf(text + 4, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                           " %" SCNu64,
                 &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
  if (n < 4) return agent_fail(err, "malformed cpu line in /proc/stat");
  uint64_t total = 0;
  for (int i = 0; i < 8; i++) total += v[i];
  uint64_t idle = v[3] + v[4]; /* idle + iowait */
  t->total = total;
  t->busy = total - idle;
  return 0;
}

/* Value in kB of a "Key:   123 kB" line; -1 when absent. */
static int meminfo_value(const char *text, const char *key, uint64_t *out) {
  /* Matches the first line whose key is followed directly by ':', so "MemTotal" does not match a
     longer key. Example: "MemTotal:  16384 kB" gives 16777216 bytes. */
  size_t klen = strlen(key);
  /* Steps line by line; the last line needs no newline. */
  for (const char *line = text; line && *line; line = strchr(line, '\n'), line = line ? line + 1 : NULL) {
    if (strncmp(line, key, klen) == 0 && line[klen] == ':') {
      unsigned long long v;
      if (sscanf(line + klen + 1, "%llu", &v) != 1) return -1;
      *out = (uint64_t)v * 1024;
      return 0;
    }
  }
  return -1;
}

/* Fallback keys that are absent count as 0. Example: MemTotal 8000000 kB and MemAvailable 2000000
   kB give 75 percent used. */
int linux_memory_from(const char *text, mem_stats *m, agent_error *err) {
  uint64_t total, avail, freeb = 0, buffers = 0, cached = 0;
  if (meminfo_value(text, "MemTotal", &total) != 0) return agent_fail(err, "no MemTotal in /proc/meminfo");
  if (meminfo_value(text, "MemAvailable", &avail) != 0) {
    /* Kernels before 3.14: estimate from free memory and caches. */
    meminfo_value(text, "MemFree", &freeb);
    meminfo_value(text, "Buffers", &buffers);
    meminfo_value(text, "Cached", &cached);
    avail = freeb + buffers + cached;
  }
  if (avail > total) avail = total;
  m->total_bytes = total;
  m->free_bytes = avail;
  m->used_bytes = total - avail;
  m->percent = total ? (double)m->used_bytes / (double)total * 100.0 : 0;
  return 0;
}

/* Undoes the octal escapes (\040 for a space) of mount tables, in place. */
static void unescape_octal(char *s) {
  /* Writing in place works because each four-byte escape becomes one byte, so the writer never
     passes the reader. A first digit of 0-3 keeps the value at most 255; "\040" becomes 32, a
     space. */
  char *w = s;
  for (char *r = s; *r;) {
    if (r[0] == '\\' && r[1] >= '0' && r[1] <= '3' && r[2] >= '0' && r[2] <= '7' && r[3] >= '0' && r[3] <= '7') {
      *w++ = (char)((r[1] - '0') * 64 + (r[2] - '0') * 8 + (r[3] - '0'));
      r += 4;
    } else {
      *w++ = *r++;
    }
  }
  *w = 0;
}

/* Read and written bytes of a block device named in /proc/diskstats. */
static void diskstats_counters(const char *text, const char *name, uint64_t *rd, uint64_t *wr) {
  *rd = *wr = 0;
  /* Counters start at 0, so a missing file or device leaves them 0. Sector counts are in 512-byte
     units: 2048 sectors read give 1048576 bytes. */
  if (!text || !*name) return;
  for (const char *line = text; line && *line; line = strchr(line, '\n'), line = line ? line + 1 : NULL) {
    unsigned major, minor;
    char dev[128];
    unsigned long long v[7];
    /* major minor name reads merged sectors_read ms writes merged sectors_written */
    if (sscanf(line, "%u %u %127s %llu %llu %llu %llu %llu %llu %llu", &major, &minor, dev, &v[0], &v[1], &v[2],
               &v[3], &v[4], &v[5], &v[6]) == 10 &&
        strcmp(dev, name) == 0) {
      *rd = (uint64_t)v[2] * 512;
      *wr = (uint64_t)v[6] * 512;
      return;
    }
  }
}

/* "/dev/root" names the root device only by its numbers: find its name. */
static void resolve_dev_root(const char *sys_root, const char *majmin, char *dev, size_t cap) {
  /* The sysfs entry for major:minor is a symlink whose last component is the device name, giving
     "/dev/<name>". On any failure dev is left as "/dev/root". majmin is NULL for /proc/mounts
     input, so only mountinfo lines are resolved. */
  if (!sys_root || !majmin) return;
  char path[4096], target[4096];
  snprintf(path, sizeof path, "%s/dev/block/%s", sys_root, majmin);
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0) return;
  target[n] = 0;
  const char *base = strrchr(target, '/');
  base = base ? base + 1 : target;
  if (*base) snprintf(dev, cap, "/dev/%s", base);
}

/* Works on a copy because strtok_r and unescape_octal write into the text. Lines are split on
   spaces and tabs into at most 64 fields. Usage comes from the usage callback with ctx; I/O
   counters come from diskstats by device base name. */
int linux_disks_from(const char *mounts, int is_mountinfo, const char *diskstats, const char *sys_root,
                     usage_fn usage, void *ctx, disk_list *out, agent_error *err) {
  char *copy = strdup(mounts);
  if (!copy) return agent_fail(err, "out of memory");
  /* Devices seen so far, measured or not: a device counts once. */
  disk_list seen = {0};
  char *save = NULL;
  for (char *line = strtok_r(copy, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
    char *fields[64];
    int nf = 0;
    char *fsave = NULL;
    for (char *f = strtok_r(line, " \t", &fsave); f && nf < 64; f = strtok_r(NULL, " \t", &fsave)) fields[nf++] = f;
    char *device, *mount, *fstype, *majmin = NULL;
    if (is_mountinfo) {
      /* id parent major:minor root mount options [optional...] - fstype source superoptions */
      int sep = -1;
      /* Fields 0 to 5 are fixed, so the separator search starts at 6; fstype and source must both
         follow it. */
      for (int i = 6; i < nf; i++)
        if (strcmp(fields[i], "-") == 0) {
          sep = i;
          break;
        }
      if (sep < 0 || sep + 2 >= nf) continue;
      majmin = fields[2];
      mount = fields[4];
      fstype = fields[sep + 1];
      device = fields[sep + 2];
    } else {
      /* source mount fstype options dump pass */
      if (nf < 3) continue;
      device = fields[0];
      mount = fields[1];
      fstype = fields[2];
    }
    unescape_octal(mount);
    unescape_octal(device);
    char devbuf[512];
    /* The copy gives resolve_dev_root room to write a longer name; devices over 511 bytes are cut
       short. */
    snprintf(devbuf, sizeof devbuf, "%s", device);
    if (strcmp(devbuf, "/dev/root") == 0) resolve_dev_root(sys_root, majmin, devbuf, sizeof devbuf);

    /* Pseudo file systems have no device. */
    if (!devbuf[0] || strcmp(devbuf, "none") == 0) continue;
    if (disk_list_has_device(&seen, devbuf)) continue;
    if (!keep_fstype(fstype)) continue;
    if (skip_mount(mount)) continue;
    if (disk_list_add(&seen, devbuf, mount, fstype) != 0) goto oom;

    disk_stat d;
    memset(&d, 0, sizeof d);
    /* A device that cannot be measured stays in seen, so its later mounts are not tried. */
    if (usage(mount, &d, ctx) != 0) continue; /* cannot be measured: left out */
    if (disk_list_add(out, devbuf, mount, fstype) != 0) goto oom;
    disk_stat *added = &out->items[out->len - 1];
    added->total_bytes = d.total_bytes;
    added->used_bytes = d.used_bytes;
    added->free_bytes = d.free_bytes;
    added->used_pct = d.used_pct;
    const char *base = strrchr(devbuf, '/');
    /* Looked up by the last path component: /dev/sda1 becomes sda1. */
    diskstats_counters(diskstats, base ? base + 1 : devbuf, &added->read_bytes, &added->write_bytes);
  }
  disk_list_free(&seen);
  free(copy);
  return 0;
oom:
  disk_list_free(&seen);
  free(copy);
  return agent_fail(err, "out of memory");
}

/* Matches usage_fn; ctx is unused. Used and free are computed as in the macOS reader, so reserved
   blocks make used + free fall short of total. */
int linux_statvfs_usage(const char *mount, disk_stat *d, void *ctx) {
  (void)ctx;
  struct statvfs st;
  if (statvfs(mount, &st) != 0) return -1;
  uint64_t frsize = st.f_frsize ? st.f_frsize : st.f_bsize;
  d->total_bytes = (uint64_t)st.f_blocks * frsize;
  d->free_bytes = (uint64_t)st.f_bavail * frsize;
  d->used_bytes = ((uint64_t)st.f_blocks - (uint64_t)st.f_bfree) * frsize;
  d->used_pct = usage_percent(d->used_bytes, d->free_bytes);
  return 0;
}

/* Takes the first number in the file; -1 when it is unreadable or not numeric. */
static int read_counter(const char *path, uint64_t *out) {
  char *text = linux_read_file(path);
  if (!text) return -1;
  unsigned long long v;
  int ok = sscanf(text, "%llu", &v) == 1;
  free(text);
  if (!ok) return -1;
  *out = v;
  return 0;
}

static int exists(const char *path) {
  struct stat st;
  /* lstat checks the entry itself, so a symlink counts even if its target is gone. */
  return lstat(path, &st) == 0;
}

static int compare_names(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

/* Gathers entry names (skipping dot names), sorts them with strcmp for a stable order, then keeps
   non-virtual interfaces that have a device entry, typing them Wi-Fi when a wireless entry exists. */
int linux_network_from(const char *dir_path, net_list *out, agent_error *err) {
  DIR *dir = opendir(dir_path);
  if (!dir) return agent_fail(err, "open %s: %s", dir_path, strerror(errno));
  char **names = NULL;
  size_t n = 0, cap = 0;
  struct dirent *e;
  int failed = 0;
  while ((e = readdir(dir)) != NULL) {
    if (e->d_name[0] == '.') continue;
    if (n == cap) {
      cap = cap ? cap * 2 : 16;
      char **bigger = realloc(names, cap * sizeof *names);
      if (!bigger) {
        failed = 1;
        break;
      }
      names = bigger;
    }
    if (!(names[n] = strdup(e->d_name))) {
      failed = 1;
      break;
    }
    n++;
  }
  closedir(dir);
  /* After an allocation failure neither sorting nor the second loop runs; the names collected so
     far are still freed below. */
  if (!failed && n) qsort(names, n, sizeof *names, compare_names);
  char path[4096];
  for (size_t i = 0; i < n && !failed; i++) {
    const char *name = names[i];
    if (linux_virtual_ifname(name)) continue;
    snprintf(path, sizeof path, "%s/%s/device", dir_path, name);
    if (!exists(path)) continue; /* no backing hardware */
    snprintf(path, sizeof path, "%s/%s/wireless", dir_path, name);
    const char *type = exists(path) ? "Wi-Fi" : "Ethernet";
    uint64_t rx, tx;
    snprintf(path, sizeof path, "%s/%s/statistics/rx_bytes", dir_path, name);
    /* An interface whose counters cannot be read is left out, not treated as an error. */
    if (read_counter(path, &rx) != 0) continue;
    snprintf(path, sizeof path, "%s/%s/statistics/tx_bytes", dir_path, name);
    if (read_counter(path, &tx) != 0) continue;
    /* Interfaces with no traffic either way are left out. */
    if (rx == 0 && tx == 0) continue;
    if (net_list_add(out, name, type) != 0) {
      failed = 1;
      break;
    }
    out->items[out->len - 1].bytes_recv = rx;
    out->items[out->len - 1].bytes_sent = tx;
  }
  for (size_t i = 0; i < n; i++) free(names[i]);
  free(names);
  return failed ? agent_fail(err, "out of memory") : 0;
}

/* ---- the platform readers ---- */

int read_cpu_times(cpu_times *t, agent_error *err) {
  char *text = linux_read_file("/proc/stat");
  /* errno is still the one linux_read_file kept from the failed open or read. */
  if (!text) return agent_fail(err, "open /proc/stat: %s", strerror(errno));
  int rc = linux_cpu_times_from(text, t, err);
  free(text);
  return rc;
}

int read_memory(mem_stats *m, agent_error *err) {
  char *text = linux_read_file("/proc/meminfo");
  if (!text) return agent_fail(err, "open /proc/meminfo: %s", strerror(errno));
  int rc = linux_memory_from(text, m, err);
  free(text);
  return rc;
}

int read_disks(disk_list *out, agent_error *err) {
  /* mountinfo is preferred because it carries major:minor, which /dev/root needs to be resolved;
     /proc/mounts is the fallback. */
  int is_mountinfo = 1;
  char *mounts = linux_read_file("/proc/self/mountinfo");
  if (!mounts) {
    is_mountinfo = 0;
    mounts = linux_read_file("/proc/mounts");
  }
  if (!mounts) return agent_fail(err, "open /proc/mounts: %s", strerror(errno));
  char *diskstats = linux_read_file("/proc/diskstats"); /* counters 0 without it */
  /* "/sys" is the root under which /dev/root is resolved; a NULL diskstats leaves all I/O counters
     0. */
  int rc = linux_disks_from(mounts, is_mountinfo, diskstats, "/sys", linux_statvfs_usage, NULL, out, err);
  free(diskstats);
  free(mounts);
  return rc;
}

int read_network(net_list *out, agent_error *err) { return linux_network_from("/sys/class/net", out, err); }
