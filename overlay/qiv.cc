/*
 * Formats and writes the client's log output, converts addresses to and from text, and supplies
 * random bytes. Trace lines pass a level check, are formatted and cut in traceEvent, and then go
 * to syslog through the edge_syslog pointer or to standard output with a time stamp. Plain lines
 * take a shorter path through one shared buffer and are skipped while log_lines_discarded is set.
 * Random bytes are served from a static pool that is refilled from the kernel. The log buffer and
 * the pool are used without a lock, so calls that share them must not overlap.
 */
#include "overlay/qiv.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "overlay/edge_seams.h"

#ifndef QIV_OS_NAME
#define QIV_OS_NAME "unknown"
#endif
#ifndef QIV_BUILD_DATE
#define QIV_BUILD_DATE "unknown"
#endif

int traceLevel = TRACE_NORMAL;
int useSyslog = 0;

const char qiv_sw_version[] = "2.1.0";
const char qiv_sw_osName[] = QIV_OS_NAME;
const char qiv_sw_buildDate[] = QIV_BUILD_DATE;

namespace {

constexpr size_t kMessageMax = 2047;   // 2046 characters and the NUL
constexpr size_t kTraceLineMax = 640;  // 639 characters and the NUL
constexpr size_t kLogLineMax = 1024;

bool syslog_open = false;
char line_buffer[kLogLineMax];

void write_syslog(const char *text) {
  if (!syslog_open) {
    openlog("qiv", LOG_PID, LOG_DAEMON);
    syslog_open = true;
  }
  // The text is passed as an argument, not as the format, so a percent sign in a message is
  // printed as it stands.
  syslog(LOG_INFO, "%s", text);
}

}  // namespace

// traceEvent reaches syslog only through this pointer, so another function can be put in its
// place.
void (*edge_syslog)(const char *text) = write_syslog;

// Trace lines are cut to their length on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
void traceEvent(int level, const char *file, int line, const char *format, ...) {
  // QIV_TRACE has already tested the level; this covers direct calls.
  if (level > traceLevel) return;
  char message[kMessageMax];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Trailing line ends are removed because puts and syslog end the line themselves.
  size_t n = strlen(message);
  while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r')) message[--n] = '\0';

  const char *prefix = level == TRACE_ERROR ? "ERROR: " : level == TRACE_WARNING ? "WARNING: " : "";
  char out[kTraceLineMax];
  if (useSyslog) {
    snprintf(out, sizeof out, "%s%s", prefix, message);
    edge_syslog(out);
    return;
  }
  char stamp[64];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%d/%b/%Y %H:%M:%S", &tm);
  snprintf(out, sizeof out, "%s [%11s:%4d] %s%s", stamp, file, line, prefix, message);
  puts(out);
  fflush(stdout);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

int log_lines_discarded = 0;

// Compares st_rdev, the device a node stands for, so any node of the null device matches, whatever
// its path. If either stat fails the result is 0 and lines are written. Call it again after
// standard output is redirected.
void log_lines_check_stdout(void) {
  struct stat out, null_dev;
  log_lines_discarded = fstat(STDOUT_FILENO, &out) == 0 && stat("/dev/null", &null_dev) == 0 && S_ISCHR(out.st_mode) &&
                        S_ISCHR(null_dev.st_mode) && out.st_rdev == null_dev.st_rdev;
}

void log_line_write(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(line_buffer, sizeof line_buffer, format, args);
  va_end(args);
  puts(line_buffer);
}

char *intoa(uint32_t addr, char *buf, size_t size) {
  // The longest text, its NUL and the "." written before the first octet.
  if (size < 17) {
    if (size > 0) buf[0] = '\0';
    return buf;
  }
  char *cp = buf + size - 1;
  *cp = '\0';
  for (int n = 0; n < 4; n++) {
    unsigned byte = addr & 0xff;
    // The do loop runs at least once, so a zero octet still gives "0".
    do {
      *--cp = static_cast<char>('0' + byte % 10);
      byte /= 10;
    } while (byte > 0);
    *--cp = '.';
    addr >>= 8;
  }
  return cp + 1;
}

// buf must hold MACSTR_SIZE bytes, as no size is passed. Returning buf lets the call stand
// directly among log arguments.
char *macaddr_str(char *buf, const uint8_t mac[6]) {
  snprintf(buf, MACSTR_SIZE, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Group i starts at offset 3 * i, and any character that is not a hexadecimal digit serves as
// separator. "5e" becomes 5 << 4 | 14 = 94. The bytes collect in out, so a bad later group leaves
// mac untouched.
int str2mac(uint8_t mac[6], const char *text) {
  if (!text || strlen(text) != 17) return -1;
  uint8_t out[6];
  for (int i = 0; i < 6; i++) {
    const char *g = text + 3 * i;
    int hi = hex_value(g[0]), lo = hex_value(g[1]);
    if (hi < 0 || lo < 0) return -1;
    if (i < 5 && hex_value(g[2]) >= 0) return -1;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  memcpy(mac, out, 6);
  return 0;
}

// kept: nothing calls it. It takes the whole 01:00:5E range, unlike the
// TAP multicast filter, which stops at the IPv4 group range; the two stay
// apart.
int is_multi_broadcast(const uint8_t mac[6]) {
  if (memcmp(mac, kMacBroadcast, sizeof kMacBroadcast) == 0) return 1;
  if (memcmp(mac, kMacIp4MulticastPrefix, sizeof kMacIp4MulticastPrefix) == 0) return 1;
  return memcmp(mac, kMacIp6MulticastPrefix, sizeof kMacIp6MulticastPrefix) == 0;
}

// kept: nothing calls it; it stays for debugging by hand.
void hexdump(const uint8_t *buf, size_t len) {
  for (size_t i = 0; i < len; i++) {
    if (i > 0 && i % 16 == 0) printf("\n");
    printf("%02X ", buf[i]);
  }
  printf("\n");
}

void print_qiv_version(void) {
  printf("Welcome to qiv v.%s for %s\nBuilt on %s\n", qiv_sw_version, qiv_sw_osName, qiv_sw_buildDate);
  printf("\n");
}

// Old kernels (the router's 3.4) lack getrandom(): /dev/urandom then.
static int fetch_random(uint8_t *buf, size_t len) {
  size_t got = 0;
#ifdef SYS_getrandom
  while (got < len) {
    long n = syscall(SYS_getrandom, buf + got, len - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got == len) return 0;
#endif
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (got < len) {
    ssize_t n = read(fd, buf + got, len - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  return got == len ? 0 : -1;
}

// Nonces are drawn per frame: a pool keeps that to one system call per 64.
int qiv_random_bytes(void *buf, size_t len) {
  static uint8_t pool[256];
  static size_t avail = 0;
  uint8_t *out = static_cast<uint8_t *>(buf);
  if (len > sizeof pool) return fetch_random(out, len);
  // Too few bytes left means a full refill, and the remainder is overwritten. avail is raised only
  // after success, so a failed refill is tried again on the next call.
  if (avail < len) {
    if (fetch_random(pool, sizeof pool) != 0) return -1;
    avail = sizeof pool;
  }
  // Unused bytes lie at the end of the pool: with avail 256 a 4-byte request reads offset 0, the
  // next one offset 4. Bytes handed out are zeroed, so no copy stays behind.
  memcpy(out, pool + sizeof pool - avail, len);
  memset(pool + sizeof pool - avail, 0, len);
  avail -= len;
  return 0;
}
