/*
 * Writes the managers' log lines and supplies the real clock and sleep behind the seams. cm_log
 * formats the text once, then gives it to cm_log_sink if one is set, or else stamps it for
 * standard output and for logfilefp. The stamp takes its time through cm_wallclock, so a replaced
 * clock shows in the log too.
 */
#include "cellular/common/cm_log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "base/fixed_path.h"
#include "cellular/common/cm_seams.h"

FILE *logfilefp = nullptr;

namespace {

void real_wallclock(struct timeval *tv) { gettimeofday(tv, nullptr); }
// Ends early on a signal, as sleep and usleep do.
void real_sleep_msecs(unsigned ms) {
  // 1500 ms becomes 1 s and 500000000 ns; tv_nsec has to stay below one second.
  struct timespec ts = {static_cast<time_t>(ms / 1000U), static_cast<long>(ms % 1000U) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Formats "[stamp] text" into one string so each stream gets one write.
std::string line_with_stamp(const char *text) {
  std::string line = "[";
  line += get_time();
  line += "] ";
  line += text;
  return line;
}

}  // namespace

void (*cm_wallclock)(struct timeval *tv) = real_wallclock;
void (*cm_sleep_msecs)(unsigned msecs) = real_sleep_msecs;
void (*cm_log_sink)(const char *text) = nullptr;

void cm_sleep_seconds(unsigned seconds) { cm_sleep_msecs(seconds * 1000U); }

const char *get_time(void) {
  static thread_local char text[64];
  struct timeval tv;
  cm_wallclock(&tv);
  time_t secs = tv.tv_sec;
  // Rounding can reach a full second: 999600 us gives 1000, which is carried into secs so that the
  // field keeps three digits.
  long msec = (tv.tv_usec + 500) / 1000;
  if (msec >= 1000) {
    secs += 1;
    msec = 0;
  }
  struct tm tm;
  localtime_r(&secs, &tm);
  snprintf(text, sizeof(text), "%02d-%02d_%02d:%02d:%02d:%03d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
           tm.tm_sec, static_cast<int>(msec));
  return text;
}

void cm_log(const char *format, ...) {
  char small[1024];
  std::string big;
  const char *text = small;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(small, sizeof(small), format, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the whole text needs, so 1024 or more means small was cut. The
  // arguments are then walked again from a new va_start, as the first pass used them up.
  if (static_cast<size_t>(n) >= sizeof(small)) {
    // One byte more for the terminator, dropped again after the formatting.
    big.resize(static_cast<size_t>(n) + 1);
    va_start(ap, format);
    vsnprintf(&big[0], big.size(), format, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    text = big.c_str();
  }
  if (cm_log_sink) {
    cm_log_sink(text);
    return;
  }
  std::string line = line_with_stamp(text);
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
  FILE *f = logfilefp;
  if (f) {
    line = line_with_stamp(text);
    fwrite(line.data(), 1, line.size(), f);
    fflush(f);
  }
}

uint32_t clock_msec(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Computed in 64 bits and then cut to 32, so the value wraps after about 49.7 days; compare two
  // readings with msec_diff.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000U + static_cast<uint64_t>(ts.tv_nsec) / 1000000U);
}

void no_trunc_strncpy(char *dest, const char *src, size_t n) {
  size_t i = 0;
  // A null src copies nothing and leaves dest as an empty string.
  for (; src && i < n && src[i]; i++) dest[i] = src[i];
  dest[i] = '\0';
}

void cm_open_log_file(const char *path, void (*install)(FILE *f)) {
  fixed_target seen;
  int fd = fixed_open_log(path, 0644, &seen);
  if (fd == FIXED_NOT_REGULAR) {
    fprintf(stderr, "%s is not a regular file, not used as the log\n", seen.path.c_str());
    return;
  }
  FILE *f = fd >= 0 ? fdopen(fd, "a+") : nullptr;
  if (!f) {
    // Saved first, since close may change errno before it is logged.
    int e = errno;
    if (fd >= 0) close(fd);
    cm_log("Fail to open %s, errno: %d(%s)\n", path, e, strerror(e));
    return;
  }
  install(f);
  std::string note = fixed_target_note(seen);
  if (!note.empty()) cm_log("%s\n", note.c_str());
}
