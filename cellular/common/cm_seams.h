// The calls of the cellular managers' shared code that tests replace. Each
// starts as the real call; a test points it elsewhere and puts it back.
// Each manager declares its own beside these, in a header that includes
// this one.
#ifndef CELLULAR_COMMON_CM_SEAMS_H
#define CELLULAR_COMMON_CM_SEAMS_H

#include <poll.h>
#include <stdint.h>
#include <sys/time.h>

// The monotonic clock (milliseconds, wrapping) and the waits on it, so
// that back-off, alarms and pauses pass in milliseconds under test.
extern uint32_t (*cm_now_msec)(void);
extern int (*cm_poll)(struct pollfd *fds, nfds_t nfds, int timeout_ms);
// The wall clock (the log's stamp): gettimeofday.
extern void (*cm_wallclock)(struct timeval *tv);
// The sleep (the retry loops): nanosleep.
extern void (*cm_sleep_msecs)(unsigned msecs);

#endif
