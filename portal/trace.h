// The portal's trace lines.
#ifndef PORTAL_TRACE_H
#define PORTAL_TRACE_H

#include <stdint.h>

// With -d the line goes to standard output; otherwise to the system log at
// priority error, while `gatrix_debug` reads "1".
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// While one lives, the calling thread's trace lines are dropped: a request
// looked at before its thread reads it is traced once, by that thread.
struct trace_hush {
  trace_hush();
  ~trace_hush();
  trace_hush(const trace_hush &) = delete;
  trace_hush &operator=(const trace_hush &) = delete;
};

#endif
