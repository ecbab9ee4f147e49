/* The reading as one JSON line: keys in a fixed order, strings escaped
 * (invalid UTF-8 replaced by U+FFFD; <, > and & left as they are), numbers
 * in their shortest exact decimal form. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent.h"

/* Growing text buffer kept NUL-terminated; oom is sticky, so after one failed allocation every
   later write is a no-op and the caller checks once at the end. */
typedef struct {
  char *buf;
  size_t len, cap;
  int oom;
} sbuf;

static void put(sbuf *b, const char *s, size_t n) {
  if (b->oom) return;
  /* Capacity starts at 1024 and doubles until the text plus terminator fits. Example: len 1000, n
     100, cap 1024 grows to 2048. On failure the old buffer stays owned by b. */
  if (b->len + n + 1 > b->cap) {
    size_t cap = b->cap ? b->cap : 1024;
    while (b->len + n + 1 > cap) cap *= 2;
    char *p = realloc(b->buf, cap);
    if (!p) {
      b->oom = 1;
      return;
    }
    b->buf = p;
    b->cap = cap;
  }
  memcpy(b->buf + b->len, s, n);
  b->len += n;
  b->buf[b->len] = 0;
}

static void puts_(sbuf *b, const char *s) { put(b, s, strlen(s)); }

/* Length of the valid UTF-8 sequence at s (at most n bytes), 0 if invalid. */
static size_t utf8_len(const unsigned char *s, size_t n, unsigned *cp) {
  /* Decodes the lead byte to a sequence length and payload bits, then folds in six bits from each
     continuation byte. */
  unsigned c = s[0];
  size_t len;
  unsigned v, min;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  /* A sequence cut short by the end of the string is invalid. */
  if (n < len) return 0;
  for (size_t i = 1; i < len; i++) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  /* Rejects overlong forms, values past U+10FFFF and surrogates. Example: C0 80 decodes to 0,
     below the minimum 0x80, so it returns 0. */
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

static void put_string(sbuf *b, const char *str) {
  static const char hex[] = "0123456789abcdef";
  const unsigned char *s = (const unsigned char *)str;
  size_t n = strlen(str);
  put(b, "\"", 1);
  size_t i = 0;
  while (i < n) {
    unsigned cp;
    size_t len = utf8_len(s + i, n - i, &cp);
    if (len == 0) {
      puts_(b, "\\ufffd");
      i++;
      continue;
    }
    if (cp == '"') {
      puts_(b, "\\\"");
    } else if (cp == '\\') {
      puts_(b, "\\\\");
    } else if (cp == '\n') {
      puts_(b, "\\n");
    } else if (cp == '\r') {
      puts_(b, "\\r");
    } else if (cp == '\t') {
      puts_(b, "\\t");
    } else if (cp < 0x20) {
      char esc[7] = {'\\', 'u', '0', '0', hex[cp >> 4], hex[cp & 15], 0};
      puts_(b, esc);
    } else if (cp == 0x2028 || cp == 0x2029) {
      /* Line and paragraph separators break JavaScript string literals. */
      puts_(b, cp == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      /* Valid characters needing no escape are copied byte for byte. */
      put(b, (const char *)s + i, len);
    }
    i += len;
  }
  put(b, "\"", 1);
}

static void put_u64(sbuf *b, uint64_t v) {
  char tmp[32];
  snprintf(tmp, sizeof tmp, "%llu", (unsigned long long)v);
  puts_(b, tmp);
}

static void put_i64(sbuf *b, int64_t v) {
  char tmp[32];
  snprintf(tmp, sizeof tmp, "%lld", (long long)v);
  puts_(b, tmp);
}

/* Shortest decimal text that reads back as exactly v; plain notation for
 * ordinary magnitudes, exponent notation for the very small and large. */
static int put_double(sbuf *b, double v, agent_error *err) {
  /* Tries precisions 0 to 17 until strtod reads the text back as v. Example: 12.5 fails at
     precision 0 and stops at 1 with "12.5". */
  char tmp[64];
  if (!isfinite(v)) return agent_fail(err, "json: unsupported value: %s", isnan(v) ? "NaN" : "Inf");
  if (v == 0) {
    /* Negative zero keeps its sign as "-0". */
    puts_(b, signbit(v) ? "-0" : "0");
    return 0;
  }
  double a = fabs(v);
  if (a >= 1e-6 && a < 1e21) {
    for (int p = 0; p <= 17; p++) {
      snprintf(tmp, sizeof tmp, "%.*f", p, v);
      if (strtod(tmp, NULL) == v) break;
    }
  } else {
    for (int p = 0; p <= 17; p++) {
      snprintf(tmp, sizeof tmp, "%.*e", p, v);
      if (strtod(tmp, NULL) == v) break;
    }
    /* "1e-07" -> "1e-7", "1e+21" -> "1e+21" */
    char *e = strchr(tmp, 'e');
    /* Only one leading exponent zero is dropped; a three-digit exponent such as e-300 is left as
       it is. */
    if (e && (e[1] == '-' || e[1] == '+') && e[2] == '0' && e[3]) memmove(e + 2, e + 3, strlen(e + 3) + 1);
  }
  puts_(b, tmp);
  return 0;
}

static void put_key(sbuf *b, const char *key) {
  put_string(b, key);
  put(b, ":", 1);
}

/* Builds the line in order with a fixed "reset": false. On a non-finite double, the partial buffer
   is freed and *out stays NULL with *out_len 0. */
int snapshot_to_json(const snapshot *s, char **out, size_t *out_len, agent_error *err) {
  sbuf b = {0};
  *out = NULL;
  *out_len = 0;
  puts_(&b, "{");
  put_key(&b, "version");
  put_string(&b, AGENT_VERSION);
  puts_(&b, ",");
  put_key(&b, "os");
  put_string(&b, AGENT_OS);
  puts_(&b, ",");
  put_key(&b, "arch");
  put_string(&b, AGENT_ARCH);
  puts_(&b, ",");
  put_key(&b, "cpu_usage_percent");
  if (put_double(&b, s->cpu_usage_percent, err) != 0) goto fail;
  puts_(&b, ",");

  put_key(&b, "memory");
  puts_(&b, "{");
  put_key(&b, "total_bytes");
  put_u64(&b, s->memory.total_bytes);
  puts_(&b, ",");
  put_key(&b, "used_bytes");
  put_u64(&b, s->memory.used_bytes);
  puts_(&b, ",");
  put_key(&b, "free_bytes");
  put_u64(&b, s->memory.free_bytes);
  puts_(&b, ",");
  put_key(&b, "percent");
  if (put_double(&b, s->memory.percent, err) != 0) goto fail;
  puts_(&b, "},");

  put_key(&b, "disks");
  /* A missing list and an empty one are written the same way. */
  if (!s->disks || s->disks->len == 0) {
    puts_(&b, "null");
  } else {
    puts_(&b, "[");
    for (size_t i = 0; i < s->disks->len; i++) {
      const disk_stat *d = &s->disks->items[i];
      /* A comma goes before every element but the first. */
      if (i) puts_(&b, ",");
      puts_(&b, "{");
      put_key(&b, "device");
      put_string(&b, d->device);
      puts_(&b, ",");
      put_key(&b, "mount");
      put_string(&b, d->mount);
      puts_(&b, ",");
      put_key(&b, "fstype");
      put_string(&b, d->fstype);
      puts_(&b, ",");
      put_key(&b, "total_bytes");
      put_u64(&b, d->total_bytes);
      puts_(&b, ",");
      put_key(&b, "used_bytes");
      put_u64(&b, d->used_bytes);
      puts_(&b, ",");
      put_key(&b, "free_bytes");
      put_u64(&b, d->free_bytes);
      puts_(&b, ",");
      put_key(&b, "used_pct");
      if (put_double(&b, d->used_pct, err) != 0) goto fail;
      puts_(&b, ",");
      put_key(&b, "read_bytes");
      put_u64(&b, d->read_bytes);
      puts_(&b, ",");
      put_key(&b, "write_bytes");
      put_u64(&b, d->write_bytes);
      puts_(&b, "}");
    }
    puts_(&b, "]");
  }
  puts_(&b, ",");

  put_key(&b, "network");
  if (!s->network || s->network->len == 0) {
    puts_(&b, "null");
  } else {
    puts_(&b, "[");
    for (size_t i = 0; i < s->network->len; i++) {
      const net_stat *n = &s->network->items[i];
      if (i) puts_(&b, ",");
      puts_(&b, "{");
      put_key(&b, "interface");
      put_string(&b, n->name);
      puts_(&b, ",");
      put_key(&b, "type");
      put_string(&b, n->type);
      puts_(&b, ",");
      put_key(&b, "bytes_recv");
      put_u64(&b, n->bytes_recv);
      puts_(&b, ",");
      put_key(&b, "bytes_sent");
      put_u64(&b, n->bytes_sent);
      puts_(&b, "}");
    }
    puts_(&b, "]");
  }
  puts_(&b, ",");
  put_key(&b, "reset");
  puts_(&b, "false,");
  put_key(&b, "timestamp");
  put_i64(&b, s->timestamp);
  puts_(&b, "}\n");
  /* One check covers every write, since oom made later writes no-ops. */
  if (b.oom) {
    agent_fail(err, "out of memory");
    goto fail;
  }
  *out = b.buf;
  *out_len = b.len;
  return 0;
fail:
  free(b.buf);
  return -1;
}
