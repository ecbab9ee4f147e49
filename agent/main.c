/* korvane-agent: command line, the collection under its deadline, output.
 *
 *   korvane-agent [-version] [-timeout 2s] [-cpu-interval 200ms]
 *
 * Options take one or two leading dashes and "-name value" or "-name=value".
 * Exit status 0 after printing a reading or the version, 1 when the CPU or
 * memory reading failed or the reading could not be written, 2 for a bad
 * command line. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L
#endif
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "agent.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#define NS_PER_MS INT64_C(1000000)
#define NS_PER_S INT64_C(1000000000)

/* Returns monotonic nanoseconds, so changes to the wall clock cannot move the deadline. On Windows
   the performance counter is scaled through a double: a count of 30 at 10 Hz gives 3e9 ns. */
static int64_t now_ns(void) {
#ifdef _WIN32
  LARGE_INTEGER freq, count;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&count);
  return (int64_t)((double)count.QuadPart * 1e9 / (double)freq.QuadPart);
#else
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * NS_PER_S + ts.tv_nsec;
#endif
}

/* A zero or negative request returns at once. Each sleep is measured against an absolute end time,
   so a nanosleep cut short by a signal (EINTR) resumes with only what is left; any other failure
   returns early. Windows rounds up to whole milliseconds, so 1.2 ms sleeps 2 ms. */
static void sleep_ns(int64_t ns) {
  if (ns <= 0) return;
#ifdef _WIN32
  Sleep((DWORD)((ns + NS_PER_MS - 1) / NS_PER_MS));
#else
  int64_t end = now_ns() + ns;
  for (;;) {
    int64_t left = end - now_ns();
    if (left <= 0) return;
    struct timespec ts = {(time_t)(left / NS_PER_S), (long)(left % NS_PER_S)};
    if (nanosleep(&ts, NULL) == 0) return;
    if (errno != EINTR) return;
  }
#endif
}

/* Durations as "300ms", "2s", "1.5s", "1m30s" (units ns, us, µs, ms, s, m,
 * h; an optional sign; a bare "0"). Returns -1 for anything else. */
static int parse_duration(const char *s, int64_t *out) {
  /* Each unit with the nanoseconds it is worth; units are matched as byte prefixes of the
     remaining text. */
  static const struct {
    const char *unit;
    double ns;
  } units[] = {{"ns", 1},         {"us", 1e3},  {"\xC2\xB5s", 1e3}, {"\xCE\xBCs", 1e3},
               {"ms", 1e6},       {"s", 1e9},   {"m", 60e9},         {"h", 3600e9}};
  int neg = 0;
  /* A leading sign is consumed once and only "-" negates, so "+2s" equals "2s". */
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  /* The bare "0" (also "-0" or "+0") is the only number accepted without a unit. */
  if (strcmp(s, "0") == 0) {
    *out = 0;
    return 0;
  }
  /* An empty string or a lone sign is refused. */
  if (!*s) return -1;
  double total = 0;
  while (*s) {
    const char *start = s;
    double v = 0, scale = 1;
    int digits = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0'), digits++;
    if (*s == '.') {
      s++;
      while (*s >= '0' && *s <= '9') scale /= 10, v += (*s++ - '0') * scale, digits++;
    }
    /* Each component needs a digit on at least one side of the point: "1.s" and ".5s" pass, while
       ".s" and "s" fail. */
    if (!digits || s == start) return -1;
    size_t best = 0;
    double mult = 0;
    for (size_t i = 0; i < sizeof units / sizeof units[0]; i++) {
      size_t n = strlen(units[i].unit);
      if (strncmp(s, units[i].unit, n) == 0) {
        /* "ms" before "m": take the longest unit that matches */
        const char *after = s + n;
        /* The longest unit wins, and a unit only counts if the text after it ends or starts
           another number. In "5ms" both "m" and "ms" match the bytes, but only "ms" is followed by
           the end, giving 5e6. In "1m30s" only "m" fits, giving 60e9 plus 30e9, which is 90e9 in
           all. */
        if ((*after == 0 || (*after >= '0' && *after <= '9') || *after == '.') && n > best) best = n, mult = units[i].ns;
      }
    }
    /* A number with no recognised unit after it, such as "200", fails here. */
    if (!best) return -1;
    s += best;
    total += v * mult;
    /* Refuses sums near the int64_t limit before the final cast to an integer. */
    if (total > 9.2e18) return -1;
  }
  *out = (int64_t)(neg ? -total : total);
  return 0;
}

/* Accepts only these exact spellings of true and false; anything else returns -1 and leaves *out
   untouched. */
static int parse_bool(const char *s, int *out) {
  static const char *const yes[] = {"1", "t", "T", "true", "TRUE", "True", NULL};
  static const char *const no[] = {"0", "f", "F", "false", "FALSE", "False", NULL};
  for (int i = 0; yes[i]; i++)
    if (strcmp(s, yes[i]) == 0) return *out = 1, 0;
  for (int i = 0; no[i]; i++)
    if (strcmp(s, no[i]) == 0) return *out = 0, 0;
  return -1;
}

static void usage(void) {
  fputs("Usage of korvane-agent:\n"
        "  -cpu-interval duration\n"
        "    \tpause between the two CPU samples (default 200ms)\n"
        "  -timeout duration\n"
        "    \thard deadline for the whole collection (default 2s)\n"
        "  -version\n"
        "    \tprint the version and exit\n",
        stderr);
}

typedef struct {
  int version;
  int64_t timeout_ns;
  int64_t cpu_interval_ns;
} options;

/* Returns -1 to go on, or the exit status. */
static int parse_args(int argc, char **argv, options *o) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    /* Parsing stops at the first argument that does not start with "-" or that is "-" alone; every
       argument after it is ignored. */
    if (a[0] != '-' || a[1] == 0) break; /* first operand ends the options */
    a++;
    if (*a == '-') {
      a++;
      if (*a == 0) break; /* "--" */
    }
    /* After one or two dashes the name may not start with another dash or with "=", so "---x" and
       "-=1" are refused. */
    if (*a == '-' || *a == '=') {
      fprintf(stderr, "agent: bad flag syntax: %s\n", argv[i]);
      usage();
      return 2;
    }
    char name[64];
    const char *eq = strchr(a, '=');
    size_t n = eq ? (size_t)(eq - a) : strlen(a);
    /* A name longer than 63 bytes is cut to fit; the cut name then matches no flag and is reported
       as undefined. */
    if (n >= sizeof name) n = sizeof name - 1;
    memcpy(name, a, n);
    name[n] = 0;
    const char *value = eq ? eq + 1 : NULL;

    /* Help is printed to stderr, and the exit status is 0. */
    if (strcmp(name, "h") == 0 || strcmp(name, "help") == 0) {
      usage();
      return 0;
    }
    if (strcmp(name, "version") == 0) {
      /* -version takes a value only in the "-version=value" form. A separate next argument is
         never consumed, so "-version false" sets the flag and parsing then stops at "false". */
      if (value && parse_bool(value, &o->version) != 0) {
        fprintf(stderr, "agent: invalid boolean value \"%s\" for -version\n", value);
        usage();
        return 2;
      }
      if (!value) o->version = 1;
      continue;
    }
    /* Both duration flags are parsed the same way; a later occurrence overwrites an earlier one. */
    int64_t *target = strcmp(name, "timeout") == 0        ? &o->timeout_ns
                      : strcmp(name, "cpu-interval") == 0 ? &o->cpu_interval_ns
                                                          : NULL;
    if (!target) {
      fprintf(stderr, "agent: flag provided but not defined: -%s\n", name);
      usage();
      return 2;
    }
    /* Without "=", the next argument is taken as the value whatever it looks like, so "-timeout
       -x" tries to parse "-x" as a duration. */
    if (!value) {
      if (i + 1 >= argc) {
        fprintf(stderr, "agent: flag needs an argument: -%s\n", name);
        usage();
        return 2;
      }
      value = argv[++i];
    }
    if (parse_duration(value, target) != 0) {
      fprintf(stderr, "agent: invalid value \"%s\" for flag -%s: parse error\n", value, name);
      usage();
      return 2;
    }
  }
  /* -1 tells main to carry on; 0 and 2 are exit statuses. */
  return -1;
}

/* Busy share between two samples in percent, 0 when no time passed. */
static double busy_percent(const cpu_times *a, const cpu_times *b) {
  /* Counters that stand still or run backwards give 0 instead of a negative share or a division by
     zero. */
  if (b->total <= a->total || b->busy < a->busy) return 0;
  /* Busy going from 150 to 250 while total goes from 1000 to 1200 gives 100/200*100 = 50. */
  double pct = (double)(b->busy - a->busy) / (double)(b->total - a->total) * 100.0;
  if (pct > 100) pct = 100;
  return pct;
}

static int collect_cpu(const options *o, int64_t deadline, double *out, agent_error *err) {
  cpu_times first, second;
  agent_error cause;
  if (read_cpu_times(&first, &cause) != 0) return agent_fail(err, "cpu: %s", cause.text);
  /* With a zero or negative interval, the two samples are taken back to back with no pause. */
  if (o->cpu_interval_ns > 0) {
    int64_t left = deadline - now_ns();
    /* When the pause would overrun the deadline, the agent still sleeps out what remains before
       failing. With -timeout 50ms and -cpu-interval 200ms it fails after about 50 ms. */
    if (o->cpu_interval_ns > left) {
      sleep_ns(left);
      return agent_fail(err, "cpu: context deadline exceeded");
    }
    sleep_ns(o->cpu_interval_ns);
  }
  if (read_cpu_times(&second, &cause) != 0) return agent_fail(err, "cpu: %s", cause.text);
  *out = round2(busy_percent(&first, &second));
  return 0;
}

static int write_all(const char *p, size_t n, agent_error *err) {
  /* Flushing here makes a full or closed stdout show up as an error instead of going unnoticed at
     exit. */
  if (fwrite(p, 1, n, stdout) != n || fflush(stdout) != 0)
    return agent_fail(err, "write /dev/stdout: %s", strerror(errno));
  return 0;
}

int main(int argc, char **argv) {
#ifdef _WIN32
  /* Binary mode stops the C runtime turning "\n" into CRLF. */
  _setmode(_fileno(stdout), _O_BINARY); /* a bare LF ends the line */
#endif
  /* Defaults: version off, 2 s deadline, 200 ms CPU pause. */
  options o = {0, 2 * NS_PER_S, 200 * NS_PER_MS};
  int rc = parse_args(argc, argv, &o);
  /* A non-negative value is an exit status from parsing: help, or a bad command line. */
  if (rc >= 0) return rc;
  agent_error err = {{0}};
  if (o.version) {
    /* sizeof AGENT_VERSION counts the terminating NUL, which is the same length as the added LF,
       so for "1.0.3" exactly the six bytes "1.0.3\n" are written. */
    if (write_all(AGENT_VERSION "\n", sizeof AGENT_VERSION, &err) != 0) return 1;
    return 0;
  }

  /* The deadline starts after argument parsing and covers every reading below. */
  int64_t deadline = now_ns() + o.timeout_ns;
  snapshot s;
  /* Zeroing leaves disks and network as null pointers, which are printed as null unless a read
     succeeds. */
  memset(&s, 0, sizeof s);
  if (collect_cpu(&o, deadline, &s.cpu_usage_percent, &err) != 0) {
    fprintf(stderr, "agent: collection failed: %s\n", err.text);
    return 1;
  }
  agent_error cause;
  if (read_memory(&s.memory, &cause) != 0) {
    fprintf(stderr, "agent: collection failed: memory: %s\n", cause.text);
    return 1;
  }
  s.memory.percent = round2(s.memory.percent);

  /* Disks and network are optional: a failure or the deadline leaves null. */
  disk_list disks = {0};
  net_list net = {0};
  /* The lists live in main and s only points at them, so they must stay alive through the encoding
     below. A read is not started at all once the deadline has passed. */
  if (now_ns() < deadline && read_disks(&disks, &cause) == 0) s.disks = &disks;
  if (now_ns() < deadline && read_network(&net, &cause) == 0) s.network = &net;
  /* The timestamp is wall-clock seconds, taken after collection. */
  s.timestamp = (int64_t)time(NULL);

  char *json;
  size_t len;
  rc = 0;
  if (snapshot_to_json(&s, &json, &len, &err) != 0) {
    fprintf(stderr, "agent: JSON encode failed: %s\n", err.text);
    rc = 1;
  } else {
    if (write_all(json, len, &err) != 0) {
      fprintf(stderr, "agent: JSON encode failed: %s\n", err.text);
      rc = 1;
    }
    free(json);
  }
  /* Both lists are freed on every path; freeing a list that was never filled only frees a null
     array. */
  disk_list_free(&disks);
  net_list_free(&net);
  return rc;
}
