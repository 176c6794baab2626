// The calls of edge that tests replace. Each starts as the real call; a
// test points it elsewhere and puts it back.
#ifndef OVERLAY_EDGE_SEAMS_H
#define OVERLAY_EDGE_SEAMS_H

#include <time.h>

// The monotonic clock (seconds): registration, expiry and the name
// server's timers.
extern time_t (*edge_now)(void);
// Where daemon-mode trace lines go; the real one opens the system log as
// "qiv" on first use.
extern void (*edge_syslog)(const char *text);

#endif
