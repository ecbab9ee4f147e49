/* Windows readers: GetSystemTimes, GlobalMemoryStatusEx, the logical drives
 * with GetDiskFreeSpaceEx and the volume's disk-performance counters, and the
 * IP helper's interface table (GetIfTable2) for the physical adapters: a
 * hardware interface that is not a filter layer, has a connection name
 * (its alias, e.g. "Ethernet" or "Wi-Fi") and an NDIS physical medium. */
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601 /* Windows 7: GetIfTable2 */
#endif
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <winioctl.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent.h"

/* Joins the two 32-bit halves into one count of 100-ns ticks. */
static uint64_t filetime64(FILETIME ft) { return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }

/* Fills cumulative CPU times since boot: total is kernel plus user time, and busy is total minus
   idle. */
int read_cpu_times(cpu_times *t, agent_error *err) {
  FILETIME idle, kernel, user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return agent_fail(err, "GetSystemTimes: error %lu", GetLastError());
  /* Kernel time includes the idle time. */
  t->total = filetime64(kernel) + filetime64(user);
  uint64_t idle_time = filetime64(idle);
  /* The clamp leaves busy at 0 instead of wrapping if idle ever exceeds the sum. */
  t->busy = t->total > idle_time ? t->total - idle_time : 0;
  return 0;
}

int read_memory(mem_stats *m, agent_error *err) {
  MEMORYSTATUSEX st;
  st.dwLength = sizeof st;
  if (!GlobalMemoryStatusEx(&st)) return agent_fail(err, "GlobalMemoryStatusEx: error %lu", GetLastError());
  uint64_t total = st.ullTotalPhys, avail = st.ullAvailPhys;
  /* Clamping keeps used_bytes from wrapping. For 8 GiB total and 2 GiB available, used is 6 GiB
     and percent is 75. */
  if (avail > total) avail = total;
  m->total_bytes = total;
  m->free_bytes = avail;
  m->used_bytes = total - avail;
  m->percent = total ? (double)m->used_bytes / (double)total * 100.0 : 0;
  return 0;
}

/* UTF-8 copy of a wide text into buf. */
static void to_utf8(const WCHAR *w, char *buf, int cap) {
  /* cap is the buffer size in bytes, and the -1 length converts up to and including the
     terminator. When the text does not fit or conversion fails, the result is an empty string. */
  if (WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, cap, NULL, NULL) <= 0) buf[0] = 0;
}

/* Opens the volume with no access rights, which is enough for the performance query. Both counters
   stay 0 if the open or the query fails. */
static void drive_counters(WCHAR letter, uint64_t *rd, uint64_t *wr) {
  *rd = *wr = 0;
  WCHAR path[] = L"\\\\.\\?:";
  /* Index 4 is the placeholder between the prefix and the colon, so drive C gives the volume path
     ending in "C:". */
  path[4] = letter;
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  DISK_PERFORMANCE perf;
  DWORD got = 0;
  if (DeviceIoControl(h, IOCTL_DISK_PERFORMANCE, NULL, 0, &perf, sizeof perf, &got, NULL)) {
    *rd = (uint64_t)perf.BytesRead.QuadPart;
    *wr = (uint64_t)perf.BytesWritten.QuadPart;
  }
  CloseHandle(h);
}

int read_disks(disk_list *out, agent_error *err) {
  WCHAR drives[512];
  /* The call gets one slot less than the array holds. A result of 0, or one at least the array
     length, means failure or a list that did not fit. */
  DWORD n = GetLogicalDriveStringsW(sizeof drives / sizeof drives[0] - 1, drives);
  if (n == 0 || n >= sizeof drives / sizeof drives[0]) return agent_fail(err, "GetLogicalDriveStrings: error %lu", GetLastError());
  /* No "insert a disk" dialog for empty card readers and optical drives. */
  UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  /* The buffer holds root paths such as "C:\", each ended by a null, with an empty entry closing
     the list. */
  for (const WCHAR *root = drives; *root; root += wcslen(root) + 1) {
    UINT type = GetDriveTypeW(root);
    if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) continue;
    WCHAR fsname[MAX_PATH + 1] = {0};
    /* Drives without a readable volume, such as an empty reader, are skipped rather than failing
       the whole read. */
    if (!GetVolumeInformationW(root, NULL, 0, NULL, NULL, NULL, fsname, MAX_PATH + 1)) continue;
    ULARGE_INTEGER avail, total, total_free;
    if (!GetDiskFreeSpaceExW(root, &avail, &total, &total_free)) continue;
    /* Three bytes per UTF-16 unit is enough for any UTF-8 result. */
    char device[8] = {0}, fstype[MAX_PATH * 3 + 1];
    to_utf8(fsname, fstype, sizeof fstype);
    device[0] = (char)root[0];
    device[1] = ':';
    /* device is the letter plus a colon, e.g. "D:"; a device already in the list is not added
       again. */
    if (disk_list_has_device(out, device)) continue;
    if (disk_list_add(out, device, device, fstype) != 0) {
      /* The error mode is restored on this early return as well as at the end. */
      SetErrorMode(old_mode);
      return agent_fail(err, "out of memory");
    }
    disk_stat *d = &out->items[out->len - 1];
    d->total_bytes = total.QuadPart;
    d->free_bytes = avail.QuadPart;
    /* used counts all free space on the volume, while free_bytes is the caller-available part that
       usage_percent receives. */
    d->used_bytes = total.QuadPart > total_free.QuadPart ? total.QuadPart - total_free.QuadPart : 0;
    d->used_pct = usage_percent(d->used_bytes, d->free_bytes);
    drive_counters(root[0], &d->read_bytes, &d->write_bytes);
  }
  SetErrorMode(old_mode);
  return 0;
}

int read_network(net_list *out, agent_error *err) {
  MIB_IF_TABLE2 *table = NULL;
  /* On success the call allocates the table, and FreeMibTable releases it after the loop on every
     path. */
  DWORD rc = GetIfTable2(&table);
  if (rc != NO_ERROR) return agent_fail(err, "WMI query failed: GetIfTable2: error %lu", rc);
  int result = 0;
  for (ULONG i = 0; i < table->NumEntries; i++) {
    const MIB_IF_ROW2 *row = &table->Table[i];
    /* Only hardware interfaces that are not filter layers are kept. */
    if (!row->InterfaceAndOperStatusFlags.HardwareInterface || row->InterfaceAndOperStatusFlags.FilterInterface)
      continue;
    char name[IF_MAX_STRING_SIZE * 3 + 1];
    to_utf8(row->Alias, name, sizeof name);
    if (!name[0]) continue; /* no connection name */
    /* Two physical medium values get labels; any other value is reported as unknown. */
    const char *type = row->PhysicalMediumType == 9 ? "Wi-Fi" : row->PhysicalMediumType == 14 ? "Ethernet" : "unknown";
    uint64_t rx = row->InOctets, tx = row->OutOctets;
    /* Interfaces with no traffic in either direction are left out. */
    if (rx == 0 && tx == 0) continue;
    int dup = 0;
    /* If a name is already listed, even from another row, the first entry is kept. */
    for (size_t j = 0; j < out->len; j++) dup |= strcmp(out->items[j].name, name) == 0;
    if (dup) continue;
    /* On allocation failure the loop stops with the error, but the table is still freed. */
    if (net_list_add(out, name, type) != 0) {
      result = agent_fail(err, "out of memory");
      break;
    }
    out->items[out->len - 1].bytes_recv = rx;
    out->items[out->len - 1].bytes_sent = tx;
  }
  FreeMibTable(table);
  return result;
}
