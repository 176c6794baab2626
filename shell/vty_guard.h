// What clients of the terminal listener may hold before they log in: caps
// on sessions at the password prompt, the deadline for logging in, the hold
// of a wrong password's answer, the wait a source earns by failing logins,
// and refusal log lines at most once per source and interval.
//
// When the caps are full, a newcomer from an address holding fewer than its
// share takes the oldest pre-login session of the address holding the most
// (among equals, the one whose oldest is oldest), so that a few addresses
// cannot keep every other one out: when that address holds at least two
// more than the newcomer's, or the newcomer's holds none. Not covered:
// attackers behind the operator's own address (the access class is the
// remedy there), and 32 or more attacking addresses, which can still close
// a newcomer before it logs in.
#ifndef SHELL_VTY_GUARD_H
#define SHELL_VTY_GUARD_H

#include <stdint.h>

#define VTY_AUTH_MAX 32        // sessions at the password prompt, in all
#define VTY_AUTH_PER_SOURCE 8  // the same from one address
#define VTY_SESSIONS_MAX 64    // terminal sessions of any node
#define VTY_AUTH_DEADLINE 60   // seconds from accept to a login
#define VTY_FAIL_HOLD 1        // seconds a wrong password's answer is held
#define VTY_WAIT_FIRST 3       // seconds a source waits after failing logins
#define VTY_WAIT_MAX 60
#define VTY_WAIT_SOURCES 64      // sources remembered, for waits and for logging
#define VTY_REFUSAL_INTERVAL 60  // seconds between refusal lines of one source

struct vty;

// True when a new session from this address may be greeted. *evict is then
// the pre-login session to close first to make room for it, or null.
bool vty_admit(const char *address, struct vty **evict);
// Logs "Vty connection refused from ..." unless the source was logged within
// the interval.
void vty_log_refusal(const char *address);
// Seconds before a new session from this address is greeted.
uint32_t vty_source_wait(const char *address);
// A wrong terminal password from this address. They count across its
// sessions; from the third on each one doubles its wait.
void vty_source_failed(const char *address);
// A good login from this address: its count and wait are cleared.
void vty_source_cleared(const char *address);
// Forgets every source.
void vty_guard_reset(void);

#endif
