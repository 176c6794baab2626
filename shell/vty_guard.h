// What clients of the terminal listener may hold before they log in: caps
// on sessions at the password prompt, the deadline for logging in, the hold
// of a wrong password's answer, the wait a source earns by failing logins,
// the penalty a source earns by leaving without logging in, and refusal log
// lines at most once per source and interval.
//
// When the caps are full, a newcomer from an address holding fewer than its
// share is let in when some address holds at least two more than the
// newcomer's, or the newcomer's holds none. Of those addresses, the one
// whose sessions most often ended without a login lately gives up its
// oldest (among equals, the one holding the most, then the oldest), so that
// churning addresses close each other's sessions rather than an operator's.
// Not covered: attackers behind the operator's own address (the access
// class is the remedy there).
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
#define VTY_WAIT_SOURCES 1024    // sources remembered, the least recently seen going first
#define VTY_REFUSAL_INTERVAL 60  // seconds between log lines of one kind for one source
#define VTY_RECORD_MINUTES 10    // how far back ends without a login count
#define VTY_PENALTY_FIRST 1      // seconds a source is refused after leaving without a login
#define VTY_PENALTY_MAX 60

// How a session at the password prompt ended.
#define VTY_END_CLOSED 0    // by the daemon: failures, caps
#define VTY_END_PEER 1      // the client left
#define VTY_END_DEADLINE 2  // the login deadline, or the idle time-out
#define VTY_END_NEWCOMER 3  // to make room for a newcomer
#define VTY_END_NONE 4      // not the client's doing: not recorded

struct vty;

// True when a new session from this address may be greeted. *evict is then
// the pre-login session to close first to make room for it, or null.
bool vty_admit(const char *address, struct vty **evict);
// Logs "Vty connection refused from ..." unless the source was logged within
// the interval.
void vty_log_refusal(const char *address);
// True while the source's new connections are to be closed unseen; logs the
// refusal, at most once an interval.
bool vty_source_penalised(const char *address);
// A session from this address ended at the password prompt (VTY_END_*).
void vty_source_ended(const char *address, int how);
// Ends without a login in the last VTY_RECORD_MINUTES.
uint32_t vty_source_record(const char *address);
// Milliseconds left of the source's penalty.
uint32_t vty_source_penalty_left(const char *address);
// Seconds before a new session from this address is greeted.
uint32_t vty_source_wait(const char *address);
// A wrong terminal password from this address. They count across its
// sessions; from the third on each one doubles its wait.
void vty_source_failed(const char *address);
// A good login from this address: its failures, wait, record and penalty
// are cleared.
void vty_source_cleared(const char *address);
// Forgets every source.
void vty_guard_reset(void);

#endif
