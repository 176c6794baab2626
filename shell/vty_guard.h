// What clients of the terminal listener may hold before they log in: caps
// on sessions at the password prompt, the deadline for logging in, the hold
// of a wrong password's answer, the wait a source earns by failing logins,
// the penalty a source earns by leaving without logging in, the standing
// of sources, and refusal log lines at most once per source and interval
// and once a second per kind.
//
// A source stands better when it logged in lately (a table of the latest
// good logins), then when it has fewer marks: dials that did not end in a
// login and wrong terminal passwords, kept in a sketch of fixed size that
// aggregates rather than forgets, halved every minute. The sessions a
// source holds now carry no mark until they end, so a squatter reads as
// one dial and a redialler as many.
//
// When the caps are full, a newcomer may have a session at the prompt
// closed for it only when it stands better than that session's source, or
// as well and the session has sat there VTY_TIE_AGE seconds; the worst
// standing goes first, then the oldest. Else it is refused. So churners
// cannot push each other out without end, nor push out someone who stands
// better. Past the sketch's capacity (far more marked sources than its
// width) a new address reads marked too, and only a past login protects.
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
#define VTY_LINE_GAP_MS 1000     // between log lines of one kind from any source
#define VTY_TIE_AGE 10           // seconds at the prompt before a session gives way to an equal
#define VTY_GOOD_SOURCES 256     // latest good logins kept, the oldest going first
#define VTY_GOOD_DAYS 30         // how long a good login makes a source stand better
#define VTY_MARK_WIDTH_BITS 17   // counters per row of the mark sketch: 2^17
#define VTY_MARK_DEPTH 5         // rows: 5 x 128 KiB of 8-bit counters
#define VTY_MARK_HALVING 60      // seconds between halvings of every mark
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
// the pre-login session to close first to make room for it, or null. A
// refusal marks the source.
bool vty_admit(const char *address, struct vty **evict);
// Logs "Vty connection refused from ..." unless the source was logged within
// the interval.
void vty_log_refusal(const char *address);
// True while the source's new connections are to be closed unseen; marks
// the source and logs the refusal, at most once an interval.
bool vty_source_penalised(const char *address);
// A session from this address ended at the password prompt (VTY_END_*):
// one mark for its dial, whatever ended it.
void vty_source_ended(const char *address, int how);
// The source's marks as the sketch reads them (at least its own, 255 at
// most).
uint32_t vty_source_marks(const char *address);
// True when the source logged in within VTY_GOOD_DAYS and is still among
// the latest VTY_GOOD_SOURCES.
bool vty_source_known(const char *address);
// Milliseconds left of the source's penalty.
uint32_t vty_source_penalty_left(const char *address);
// Seconds before a new session from this address is greeted.
uint32_t vty_source_wait(const char *address);
// A wrong terminal password from this address, which marks it. They count
// across its sessions; from the third on each one doubles its wait.
void vty_source_failed(const char *address);
// A good login from this address: its failures, wait and penalty are
// cleared and it joins the latest good logins. Its marks fade as others do.
void vty_source_cleared(const char *address);
// The guard's clock, monotonic milliseconds: a session's creation time.
int64_t vty_guard_now_ms(void);
// Forgets every source.
void vty_guard_reset(void);

#endif
