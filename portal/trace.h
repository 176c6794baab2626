// The portal's trace lines and its clock and sleep seams.
#ifndef PORTAL_TRACE_H
#define PORTAL_TRACE_H

#include <stdint.h>

// With -d the line goes to standard output; otherwise to the system log at
// priority error, while `gatrix_debug` reads "1".
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// System uptime in whole seconds (monotonic clock).
int64_t gx_uptime(void);
// Sleeps the given seconds.
void gx_sleep(unsigned seconds);

// Tests drive time through these; they start as the real clock and sleep.
extern int64_t (*gx_uptime_hook)(void);
extern void (*gx_sleep_hook)(unsigned seconds);

#endif
