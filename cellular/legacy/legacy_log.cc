/*
 * Writes log lines to standard output and, when one is set, to the log file. dbg_time and the
 * shared core's sink both end in write_line, whose mutex keeps lines whole and stops set_log_file
 * from closing a file in use.
 */
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "cellular/common/cm_log.h"
#include "cellular/legacy/legacy.h"

namespace legacy {

namespace {

pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
constexpr size_t LINE_MAX_BYTES = 1024;

void write_line(const char *message) {
  pthread_mutex_lock(&log_mutex);
  char line[LINE_MAX_BYTES];
  int at = 0;
  // The stamp shares the 1024 bytes with the message, so a very long message loses its tail.
  if (edition->log_stamp) at = snprintf(line, sizeof(line), "[%s] ", get_time());
  if (at < 0) at = 0;
  snprintf(line + at, sizeof(line) - static_cast<size_t>(at), "%s", message);
  fprintf(stdout, "%s\n", line);
  fflush(stdout);
  if (FILE *f = logfilefp) {
    fprintf(f, "%s\n", line);
    fflush(f);
  }
  pthread_mutex_unlock(&log_mutex);
}

// The shared core's lines end with their own line end.
void core_sink(const char *text) {
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n') n--;
  char buf[LINE_MAX_BYTES];
  if (n >= sizeof(buf)) n = sizeof(buf) - 1;
  memcpy(buf, text, n);
  buf[n] = '\0';
  write_line(buf);
}

}  // namespace

void dbg_time(const char *format, ...) {
  char message[LINE_MAX_BYTES];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof(message), format, ap);
  va_end(ap);
  write_line(message);
}

// Takes ownership of f and closes the file before it, unless both are the same; null leaves
// standard output alone.
void set_log_file(FILE *f) {
  pthread_mutex_lock(&log_mutex);
  FILE *old = logfilefp;
  logfilefp = f;
  if (old && old != f) fclose(old);
  pthread_mutex_unlock(&log_mutex);
}

void install_log_sink(void) { cm_log_sink = core_sink; }

const char *masked(const char *secret) {
  if (!secret) return "(null)";
  return *secret ? "******" : "";
}

}  // namespace legacy
