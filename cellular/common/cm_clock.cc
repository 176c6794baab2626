/*
 * Points the clock and poll seams at the real calls.
 */
#include "cellular/common/cm_clock.h"

#include "cellular/common/cm_log.h"
#include "cellular/common/cm_seams.h"

uint32_t (*cm_now_msec)(void) = clock_msec;
int (*cm_poll)(struct pollfd *fds, nfds_t nfds, int timeout_ms) = poll;
