#include "portal/trace.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/nvram/nvram.h"
#include "portal/conf.h"
#include "portal/gatrix_seams.h"

namespace {

int64_t real_uptime(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

void real_sleep(unsigned seconds) {
  struct timespec ts = {static_cast<time_t>(seconds), 0};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The setting is read at most once a second: a crowd refused by the
// thousand would otherwise read the whole store for each line.
bool debug_on(void) {
  // Seconds, not milliseconds: a 32-bit word is atomic on the router's
  // processor without a library, a 64-bit one is not.
  static std::atomic<int32_t> read_in{-1};
  static std::atomic<bool> on{false};
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int32_t second = static_cast<int32_t>(ts.tv_sec);
  int32_t at = read_in.load();
  if (at != second && read_in.compare_exchange_strong(at, second)) {
    const char *dbg = nvram_get("gatrix_debug");
    on = dbg && strcmp(dbg, "1") == 0;
  }
  return on;
}

}  // namespace

int64_t (*gx_uptime)(void) = real_uptime;
void (*gx_sleep)(unsigned) = real_sleep;

void trace(const char *format, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (g_gatrix.debug) {
    fputs(line, stdout);
    fflush(stdout);
    return;
  }
  if (debug_on()) syslog(LOG_ERR, "%s", line);
}
