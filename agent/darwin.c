/* macOS readers: Mach host statistics for CPU and memory, getfsstat and
 * statvfs for file systems, the hardware-port list of networksetup (or
 * "ifconfig -l") for interfaces and the routing socket's 64-bit interface
 * counters. Per-disk I/O counters would need IOKit, which this build does
 * not link: they are reported as 0. */
#define _DARWIN_C_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <mach/mach.h>
#include <net/if.h>
#include <net/if_dl.h>
#include <net/route.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/sysctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent.h"

/* Declared so run_program can copy the agent's own environment into the child's. */
extern char **environ;

/* Reads cumulative ticks for all CPUs since boot: busy is user, system and nice; total adds idle. */
int read_cpu_times(cpu_times *t, agent_error *err) {
  host_cpu_load_info_data_t info;
  mach_msg_type_number_t count = HOST_CPU_LOAD_INFO_COUNT;
  mach_port_t host = mach_host_self();
  kern_return_t kr = host_statistics(host, HOST_CPU_LOAD_INFO, (host_info_t)&info, &count);
  /* The host port right is released before the result is checked, so a failed call does not leak
     it. */
  mach_port_deallocate(mach_task_self(), host);
  if (kr != KERN_SUCCESS) return agent_fail(err, "host_statistics: error %d", kr);
  /* Each tick count is widened to 64 bits before adding, so a sum such as 3,000,000,000 +
     2,000,000,000 does not wrap at 32 bits. */
  uint64_t user = info.cpu_ticks[CPU_STATE_USER], sys = info.cpu_ticks[CPU_STATE_SYSTEM];
  uint64_t nice = info.cpu_ticks[CPU_STATE_NICE], idle = info.cpu_ticks[CPU_STATE_IDLE];
  t->busy = user + sys + nice;
  t->total = t->busy + idle;
  return 0;
}

/* Total comes from hw.memsize; available is (free + inactive pages) times the page size. Example:
   16 GiB total and 4 GiB available give 12 GiB used and 75 percent, not rounded here. */
int read_memory(mem_stats *m, agent_error *err) {
  uint64_t total = 0;
  size_t len = sizeof total;
  if (sysctlbyname("hw.memsize", &total, &len, NULL, 0) != 0) return agent_fail(err, "sysctl hw.memsize: %s", strerror(errno));
  vm_statistics64_data_t vm;
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  mach_port_t host = mach_host_self();
  vm_size_t page = 0;
  kern_return_t kr = host_page_size(host, &page);
  /* Statistics are fetched only when the page size was read, so one kr check covers both calls. */
  if (kr == KERN_SUCCESS) kr = host_statistics64(host, HOST_VM_INFO64, (host_info64_t)&vm, &count);
  mach_port_deallocate(mach_task_self(), host);
  if (kr != KERN_SUCCESS) return agent_fail(err, "host_statistics64: error %d", kr);
  /* Available: free pages plus inactive ones the system can reclaim. */
  uint64_t avail = ((uint64_t)vm.free_count + (uint64_t)vm.inactive_count) * (uint64_t)page;
  /* Clamping keeps used_bytes from wrapping below zero. */
  if (avail > total) avail = total;
  m->total_bytes = total;
  m->free_bytes = avail;
  m->used_bytes = total - avail;
  m->percent = total ? (double)m->used_bytes / (double)total * 100.0 : 0;
  return 0;
}

/* Calls getfsstat twice: once for the count, then to fill a buffer with room for one more entry
   than that count. */
int read_disks(disk_list *out, agent_error *err) {
  int n = getfsstat(NULL, 0, MNT_NOWAIT);
  if (n < 0) return agent_fail(err, "getfsstat: %s", strerror(errno));
  struct statfs *fs = calloc((size_t)n + 1, sizeof *fs);
  if (!fs) return agent_fail(err, "out of memory");
  n = getfsstat(fs, (int)(((size_t)n + 1) * sizeof *fs), MNT_NOWAIT);
  if (n < 0) {
    free(fs);
    return agent_fail(err, "getfsstat: %s", strerror(errno));
  }
  /* seen records every device that passed the filters, measured or not, so a device counts once
     even if its first mount could not be measured. */
  disk_list seen = {0};
  int rc = 0;
  for (int i = 0; i < n; i++) {
    const char *device = fs[i].f_mntfromname, *mount = fs[i].f_mntonname, *fstype = fs[i].f_fstypename;
    /* The first listed mount of a device wins; later mounts of it are skipped. */
    if (!device[0] || disk_list_has_device(&seen, device)) continue;
    if (!keep_fstype(fstype) || skip_mount(mount)) continue;
    if (disk_list_add(&seen, device, mount, fstype) != 0) {
      rc = agent_fail(err, "out of memory");
      break;
    }
    struct statvfs st;
    /* A mount that statvfs cannot read is left out without failing the whole reading. */
    if (statvfs(mount, &st) != 0) continue;
    uint64_t frsize = st.f_frsize ? st.f_frsize : st.f_bsize;
    if (disk_list_add(out, device, mount, fstype) != 0) {
      rc = agent_fail(err, "out of memory");
      break;
    }
    disk_stat *d = &out->items[out->len - 1];
    d->total_bytes = (uint64_t)st.f_blocks * frsize;
    d->free_bytes = (uint64_t)st.f_bavail * frsize;
    /* Used counts blocks not free to anyone (f_blocks - f_bfree); free counts only those available
       to unprivileged users (f_bavail). Example: 100 blocks, f_bfree 10, f_bavail 5 give used 90
       and free 5, so used + free can be less than total. */
    d->used_bytes = ((uint64_t)st.f_blocks - (uint64_t)st.f_bfree) * frsize;
    d->used_pct = usage_percent(d->used_bytes, d->free_bytes);
  }
  disk_list_free(&seen);
  free(fs);
  return rc;
}

/* Standard output of a program run with LANG and LC_ALL set to en_US.UTF-8
 * (caller frees); NULL when it cannot be run or exits unsuccessfully. */
static char *run_program(const char *path, char *const argv[]) {
  /* Counts the environment to size a copy with room for the two locale entries and the terminating
     NULL. */
  size_t nenv = 0;
  while (environ && environ[nenv]) nenv++;
  char **env = calloc(nenv + 3, sizeof *env);
  if (!env) return NULL;
  size_t k = 0;
  /* Existing LANG and LC_ALL entries are dropped so the child sees exactly one of each; the copy
     holds pointers into environ, so only the array is freed later. */
  for (size_t i = 0; i < nenv; i++)
    if (strncmp(environ[i], "LANG=", 5) != 0 && strncmp(environ[i], "LC_ALL=", 7) != 0) env[k++] = environ[i];
  env[k++] = "LANG=en_US.UTF-8";
  env[k++] = "LC_ALL=en_US.UTF-8";
  env[k] = NULL;

  int fds[2];
  if (pipe(fds) != 0) {
    free(env);
    return NULL;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  /* In the child: the read end is closed, the write end becomes standard output, and standard
     input and error go to /dev/null, so the child cannot wait on input or write into the agent's
     own error stream. */
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, path, &actions, NULL, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  free(env);
  /* The parent must close its write end, or read would never see end of file while this process
     still holds a writer. */
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return NULL;
  }
  /* Keeps one byte free for the terminator and doubles the buffer when full. If growing fails, the
     rest of the output is still read into sink so the child is not left blocked on a full pipe
     before waitpid. */
  size_t cap = 4096, len = 0;
  char *buf = malloc(cap);
  for (;;) {
    if (buf && len + 1 == cap) {
      char *bigger = realloc(buf, cap * 2);
      if (!bigger) {
        free(buf);
        buf = NULL;
      } else {
        buf = bigger;
        cap *= 2;
      }
    }
    char sink[4096];
    ssize_t r = buf ? read(fds[0], buf + len, cap - len - 1) : read(fds[0], sink, sizeof sink);
    if (r < 0 && errno == EINTR) continue;
    /* Zero is end of file; any error other than EINTR also ends reading. */
    if (r <= 0) break;
    if (buf) len += (size_t)r;
  }
  close(fds[0]);
  int status = 0;
  /* Reaps the child, retrying when interrupted by a signal. */
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!buf) return NULL;
  buf[len] = 0;
  /* A child killed by a signal or exiting non-zero gives NULL even when it printed output. */
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    free(buf);
    return NULL;
  }
  return buf;
}

/* 64-bit received and sent byte counters of every interface, by name. */
typedef struct {
  /* One byte beyond IFNAMSIZ keeps a terminator for a name exactly IFNAMSIZ bytes long; the slot
     is zeroed before the name is copied. */
  char name[IFNAMSIZ + 1];
  uint64_t rx, tx;
} if_counter;

/* Fetches the NET_RT_IFLIST2 table (one sizing call, one fill call) and walks its messages by
   ifm_msglen, keeping only RTM_IFINFO2 ones, whose counters are 64-bit. */
static int read_counters(if_counter **out, size_t *count, agent_error *err) {
  int mib[6] = {CTL_NET, PF_ROUTE, 0, 0, NET_RT_IFLIST2, 0};
  size_t len = 0;
  if (sysctl(mib, 6, NULL, &len, NULL, 0) != 0) return agent_fail(err, "sysctl iflist2: %s", strerror(errno));
  char *buf = malloc(len);
  if (!buf) return agent_fail(err, "out of memory");
  if (sysctl(mib, 6, buf, &len, NULL, 0) != 0) {
    free(buf);
    return agent_fail(err, "sysctl iflist2: %s", strerror(errno));
  }
  size_t n = 0, cap = 0;
  if_counter *list = NULL;
  for (char *p = buf; p + sizeof(struct if_msghdr) <= buf + len;) {
    struct if_msghdr *ifm = (struct if_msghdr *)p;
    /* A zero length would never advance p, so the walk stops there. */
    if (ifm->ifm_msglen == 0) break;
    if (ifm->ifm_type == RTM_IFINFO2 && p + sizeof(struct if_msghdr2) <= buf + len) {
      struct if_msghdr2 *m2 = (struct if_msghdr2 *)p;
      /* The link-level address follows the interface header directly. */
      struct sockaddr_dl *sdl = (struct sockaddr_dl *)(m2 + 1);
      if (n == cap) {
        cap = cap ? cap * 2 : 16;
        if_counter *bigger = realloc(list, cap * sizeof *list);
        if (!bigger) {
          free(list);
          free(buf);
          return agent_fail(err, "out of memory");
        }
        list = bigger;
      }
      if_counter *c = &list[n];
      memset(c, 0, sizeof *c);
      /* The name comes from the link address when it fits and lies inside the buffer, otherwise
         from the interface index. */
      if ((char *)sdl + sizeof *sdl <= buf + len && sdl->sdl_family == AF_LINK && sdl->sdl_nlen > 0 &&
          sdl->sdl_nlen <= IFNAMSIZ) {
        memcpy(c->name, sdl->sdl_data, sdl->sdl_nlen);
      } else if (!if_indextoname(m2->ifm_index, c->name)) {
        c->name[0] = 0;
      }
      c->rx = m2->ifm_data.ifi_ibytes;
      c->tx = m2->ifm_data.ifi_obytes;
      /* A slot whose name stayed empty is not counted and is reused by the next message. */
      if (c->name[0]) n++;
    }
    p += ifm->ifm_msglen;
  }
  free(buf);
  *out = list;
  *count = n;
  return 0;
}

/* Lists interfaces from networksetup's hardware ports, which carry types, or, if that program
   cannot run, exits non-zero or its output cannot be parsed, from "ifconfig -l" typed "unknown".
   Then joins them by name with the routing counters; output follows the listing's order. */
int read_network(net_list *out, agent_error *err) {
  net_list ifs = {0};
  char *const ports_argv[] = {"networksetup", "-listallhardwareports", NULL};
  char *text = run_program("/usr/sbin/networksetup", ports_argv);
  int rc = text ? darwin_parse_hardware_ports(text, &ifs) : -1;
  free(text);
  if (rc != 0) {
    net_list_free(&ifs);
    char *const ifconfig_argv[] = {"ifconfig", "-l", NULL};
    text = run_program("/sbin/ifconfig", ifconfig_argv);
    if (!text) return agent_fail(err, "list interfaces: networksetup and ifconfig failed");
    rc = darwin_parse_ifconfig_list(text, &ifs);
    free(text);
    if (rc != 0) {
      net_list_free(&ifs);
      return agent_fail(err, "out of memory");
    }
  }
  if_counter *counters = NULL;
  size_t ncounters = 0;
  /* read_counters has already set err. */
  if (read_counters(&counters, &ncounters, err) != 0) {
    net_list_free(&ifs);
    return -1;
  }
  rc = 0;
  for (size_t i = 0; i < ifs.len && rc == 0; i++) {
    const if_counter *c = NULL;
    for (size_t j = 0; j < ncounters; j++)
      if (strcmp(counters[j].name, ifs.items[i].name) == 0) {
        c = &counters[j];
        break;
      }
    /* Interfaces with no counters, or with zero bytes both ways, are left out. */
    if (!c || (c->rx == 0 && c->tx == 0)) continue;
    if (net_list_add(out, ifs.items[i].name, ifs.items[i].type) != 0) {
      rc = agent_fail(err, "out of memory");
      break;
    }
    out->items[out->len - 1].bytes_recv = c->rx;
    out->items[out->len - 1].bytes_sent = c->tx;
  }
  free(counters);
  net_list_free(&ifs);
  return rc;
}
