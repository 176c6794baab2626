#include "portal/trace.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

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
  const char *dbg = nvram_get("gatrix_debug");
  if (dbg && strcmp(dbg, "1") == 0) syslog(LOG_ERR, "%s", line);
}
