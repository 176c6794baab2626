// The calls of ormel that tests replace. Each starts as the real call; a
// test points it elsewhere and puts it back.
#ifndef SHELL_ORMEL_SEAMS_H
#define SHELL_ORMEL_SEAMS_H

#include <poll.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>

// The monotonic clock (the event loop's timers, the AT console's
// deadlines, the login guard) and the event loop's select().
extern void (*ormel_clock)(struct timeval *now);
extern int (*ormel_select)(int nfds, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout);

// The wall clock, for times kept across restarts (the good logins).
extern time_t (*ormel_wall_clock)(time_t *now);

// The sleep (the AT console's pause between open attempts) and the AT
// console's wait on both sides.
extern void (*ormel_sleep)(unsigned seconds);
extern int (*ormel_poll)(struct pollfd *fds, nfds_t n, int timeout_ms);

// Runs a fixed argument vector to completion with the daemon's standard
// streams and returns its wait status (127 << 8 when it could not start).
extern int (*ormel_run_blocking)(const char *const argv[]);

#endif
