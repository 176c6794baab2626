// What clients of the terminal listener may hold before they log in: caps
// on sessions at the password prompt, the deadline for logging in, the hold
// of a wrong password's answer, the wait a source earns by failing logins,
// the penalty a source earns by leaving without logging in, the standing
// of sources, and refusal log lines at most once per source and interval
// and once a second per kind.
//
// A source is judged by what it did, never by what the daemon did to it: a
// refusal, a reset, a close for a newcomer or a connection never greeted
// count for nothing. A session at the prompt that its client left, or that
// reached the deadline, counts: a mark for the address and its /24, and a
// penalty that adds up, refusing the source only while the sum is over
// VTY_PENALTY_REFUSE. A client that leaves within VTY_PROBE_MS of the
// greeting without a byte (a port check, an aborted try) earns no penalty,
// only a mark. Each wrong terminal password is a mark. Marks live in a
// sketch of fixed size that aggregates rather than forgets, halved every
// VTY_MARK_HALVING seconds, so a /24 used once every few minutes reads
// marked.
//
// Standing, in order: a good login in the last VTY_GOOD_DAYS (a table of
// the latest good logins, kept in a file across restarts; such a source is
// never penalised); then, between different /24s, fewer places at the
// prompt held by the /24 now, a newcomer counting itself; then fewer marks
// of the /24; then fewer marks of the address.
//
// When the caps are full, a newcomer may have a session at the prompt
// closed for it only when it stands better than that session's source, or
// as well and the session has sat there VTY_TIE_AGE seconds; the worst
// standing goes first, then the oldest. Else it is refused. So churners
// cannot push each other out without end, nor push out someone who stands
// better.
//
// Not covered: a never-seen source against places held each from a /24
// unseen within the marks' fade (it waits until a holder has sat its time
// or a /24 comes round again), attackers inside its own /24 (the access
// class is the remedy there), and past the sketch's capacity a new address
// reads marked too, so that only a past login protects.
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
#define VTY_MARK_WIDTH_BITS 18   // counters per row of the mark sketch: 2^18
#define VTY_MARK_DEPTH 5         // rows: 5 x 256 KiB of 8-bit counters
#define VTY_MARK_HALVING 1800    // seconds between halvings of every mark
#define VTY_PENALTY_FIRST 1      // seconds added to a source's sum for leaving without a login
#define VTY_PENALTY_MAX 60       // the most one session adds, doubling while the sum has not drained
#define VTY_PENALTY_REFUSE 15    // seconds of the sum over which the source is refused
#define VTY_PROBE_MS 1000        // a client leaving this soon after the greeting, silent, is a check
#define VTY_LOGINS_SAVE 30       // seconds from a good login to its reaching the file

// How a session at the password prompt ended.
#define VTY_END_CLOSED 0    // by the daemon: failures, caps
#define VTY_END_PEER 1      // the client left after sitting at the prompt
#define VTY_END_DEADLINE 2  // the login deadline, or the idle time-out
#define VTY_END_NEWCOMER 3  // to make room for a newcomer
#define VTY_END_NONE 4      // before its greeting, or no password set
#define VTY_END_PROBE 5     // the client left silent within VTY_PROBE_MS of the greeting

struct vty;

// True when a new session from this address may be greeted. *evict is then
// the pre-login session to close first to make room for it, or null.
bool vty_admit(const char *address, struct vty **evict);
// Logs "Vty connection refused from ..." unless the source was logged within
// the interval.
void vty_log_refusal(const char *address);
// True while the source's new connections are to be closed unseen; logs
// the refusal, at most once an interval.
bool vty_source_penalised(const char *address);
// A session from this address ended at the password prompt (VTY_END_*).
void vty_source_ended(const char *address, int how);
// The marks of the address, and of its /24, as the sketch reads them (at
// least their own, 255 at most).
uint32_t vty_source_marks(const char *address);
uint32_t vty_prefix_marks(const char *address);
// True when the source logged in within VTY_GOOD_DAYS and is still among
// the latest VTY_GOOD_SOURCES.
bool vty_source_known(const char *address);
// Milliseconds left of the source's penalties' sum.
uint32_t vty_source_penalty_left(const char *address);
// Seconds before a new session from this address is greeted.
uint32_t vty_source_wait(const char *address);
// A wrong terminal password from this address, which marks it. They count
// across its sessions; from the third on each one doubles its wait.
void vty_source_failed(const char *address);
// A good login from this address: its failures, wait and penalty are
// cleared and it joins the latest good logins, which reach the file within
// VTY_LOGINS_SAVE seconds. Its marks fade as others do.
void vty_source_cleared(const char *address);
// The file of the good logins: beside the configuration store (in the
// folder of NVRAM_FILE, or the store's default folder). Reading replaces
// the table; a missing or damaged file reads as empty, with a log line.
// Logins kept are wall-clock seconds: entries older than VTY_GOOD_DAYS are
// dropped, and while the clock reads earlier than the file's last write
// (not set yet) every entry counts as recent. A failed write keeps the
// table in memory, with a log line. The save is done at exit too.
void vty_logins_load(void);
bool vty_logins_save(void);
// Seeds the mark sketch's hashes (random at the first mark otherwise).
void vty_guard_seed(uint64_t seed);
// The guard's clock, monotonic milliseconds: a session's creation time.
int64_t vty_guard_now_ms(void);
// Forgets every source.
void vty_guard_reset(void);

#endif
