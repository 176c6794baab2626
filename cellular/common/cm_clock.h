// The clock and the waits of the state machine and the modem loop. The
// product uses the monotonic clock and poll(); tests replace both so that
// back-off, alarms and pauses pass in milliseconds (the sleeps are the
// cm_sleep_* seams of the log module).
#ifndef CELLULAR_COMMON_CM_CLOCK_H
#define CELLULAR_COMMON_CM_CLOCK_H

#include <poll.h>
#include <stdint.h>

// a - b on the wrapping millisecond clock.
inline int32_t msec_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

extern uint32_t (*cm_now_msec)(void);
extern int (*cm_poll)(struct pollfd *fds, nfds_t nfds, int timeout_ms);

#endif
