// The portal's trace lines.
#ifndef PORTAL_TRACE_H
#define PORTAL_TRACE_H

#include <stdint.h>

// With -d the line goes to standard output; otherwise to the system log at
// priority error, while `gatrix_debug` reads "1".
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
