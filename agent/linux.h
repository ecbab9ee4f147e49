/* The Linux readers split from their sources, so that the selection rules
 * can be checked on fixture text and a fixture /sys/class/net tree. */
#ifndef KORVANE_AGENT_LINUX_H
#define KORVANE_AGENT_LINUX_H

#include "agent.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size and use of the file system mounted at a path; -1 when unreadable. */
typedef int (*usage_fn)(const char *mount, disk_stat *d, void *ctx);

/* CPU counters of the "cpu" line of /proc/stat text. */
int linux_cpu_times_from(const char *proc_stat, cpu_times *t, agent_error *err);

/* Memory figures of /proc/meminfo text (kB values turned into bytes). */
int linux_memory_from(const char *meminfo, mem_stats *m, agent_error *err);

/* The kept file systems of /proc/self/mountinfo text (or /proc/mounts text
 * when is_mountinfo is 0), one entry per device, with their usage from
 * usage() and read/write byte counters from /proc/diskstats text.
 * sys_root (or NULL) is where "dev/block/M:m" resolves "/dev/root". */
int linux_disks_from(const char *mounts, int is_mountinfo, const char *diskstats, const char *sys_root,
                     usage_fn usage, void *ctx, disk_list *out, agent_error *err);

/* The physical interfaces under a /sys/class/net directory, in name order,
 * with their traffic counters; interfaces without traffic are left out. */
int linux_network_from(const char *class_net_dir, net_list *out, agent_error *err);

/* Usage through statvfs(3). */
int linux_statvfs_usage(const char *mount, disk_stat *d, void *ctx);

/* Whole contents of a file (also of /proc files, which report size 0);
 * caller frees. NULL with errno set on failure. */
char *linux_read_file(const char *path);

#ifdef __cplusplus
}
#endif

#endif
