// Connection slots of one listener, shared by its accept step and its
// connection threads. At most GX_MAX_CONN_THREADS connections are served
// at once; when all are taken, the one that has waited longest for its
// request (at least GX_SLOT_HEAD_GRACE_MS) is shut down to admit the
// newcomer, else the answer that has moved least of late (of an address
// holding more than GX_SLOT_SENDER_SHARE slots first), so that neither
// slow senders nor slow readers can keep everyone else out; an address may
// be held back from making room for a while (see limits.h). The shut-down connection's thread sees end of
// file, answers nothing and closes its own descriptor: its slot is free
// only once that thread is gone, hence twice as many slots as connections,
// and never more connection threads than slots.
#ifndef PORTAL_SLOTS_H
#define PORTAL_SLOTS_H

#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>

#include "portal/http.h"

#define GX_SLOTS (2 * GX_MAX_CONN_THREADS)
// Of the connections served at once, these are kept for requests that
// change no client: a crowd of logins and logouts, each waiting for its
// firewall commands, cannot take the last of them.
#define GX_SLOTS_KEPT 8
#define GX_CHANGE_SLOTS (GX_MAX_CONN_THREADS - GX_SLOTS_KEPT)
// How long a newcomer waits for a connection shut down for another to close.
#define GX_SLOT_WAIT_MS 1000
// A head is given this long before its connection may go for a newcomer:
// a phone's request a few milliseconds behind its connect is no slow sender.
#define GX_SLOT_HEAD_GRACE_MS 500
// An answer's movement is judged over this window.
#define GX_SLOT_MOVE_WINDOW_MS 2000
// An address holding more slots than this gives up its senders first.
#define GX_SLOT_SENDER_SHARE 2

struct gx_slot {
  int fd;
  in_addr_t ip;
  uint64_t seq;      // accept order
  int64_t since_ms;  // accepted, monotonic
  // An answer on its way: bytes moved in all, and at the start of the
  // current window; when they last moved.
  int64_t sent, window_sent, window_at, moved_at;
  bool sending;
  pthread_t thread;
  bool used, waiting, evicted;
  bool threaded, joinable, finished;  // a thread started, its id known, its work done
  bool change;                        // a login or logout
};

struct gx_slot_table {
  pthread_mutex_t mutex;
  const char *evict_trace;  // traced at each connection shut down
  // Whether the whole request already waits in the socket, unread: such a
  // connection is not waiting any more, however late its thread runs.
  bool (*arrived)(int fd);
  // Pacing by address, or null: whether a newcomer from ip may make room
  // at now_ms (monotonic), and the note that a connection from ip was shut
  // down for another.
  bool (*may_evict)(in_addr_t ip, int64_t now_ms);
  void (*evicted)(in_addr_t ip, int64_t now_ms);
  uint64_t next_seq;
  int changes;  // connections with a login or logout
  gx_slot slots[GX_SLOTS];
};

#define GX_SLOT_TABLE(trace_line, arrived, may_evict, evicted)                   \
  {                                                                              \
    PTHREAD_MUTEX_INITIALIZER, trace_line, arrived, may_evict, evicted, 0, 0, {} \
  }

// The accept step's calls, from one thread.
// The slot for the accepted fd from ip, shutting the longest waiting
// connection down when all are taken; when none is waiting, the newcomer
// waits (at most GX_SLOT_WAIT_MS) for a connection to end. -1 when none
// ended by then or ip may not make room now (nobody is closed then).
int gx_slot_take(gx_slot_table *t, int fd, in_addr_t ip);
// One try, without waiting: the slot (having shut a connection down when
// all were taken), -1 when ip may not make room now, -3 when no connection
// may give way yet (heads within their grace, and answers, which give way
// only to a newcomer whose whole request is in).
int gx_slot_place(gx_slot_table *t, int fd, in_addr_t ip);
// A free slot now, or -1: nobody waited for, nobody closed.
int gx_slot_take_now(gx_slot_table *t, int fd, in_addr_t ip);
// Joins the threads that are done (their memory goes with them).
void gx_slot_reap(gx_slot_table *t);
// Runs fn(arg) in the slot's own thread; the error number when it cannot
// start, the slot then being free again (the caller closes the fd).
int gx_slot_start(gx_slot_table *t, int slot, void *(*fn)(void *), void *arg);

// The accept number of the slot's connection.
uint64_t gx_slot_seq(gx_slot_table *t, int slot);

// The connection threads' calls.
// The answer has moved `sent` bytes in all so far: it may be shut down for
// a newcomer when it moves least.
void gx_slot_sending(gx_slot_table *t, int slot, int64_t sent);
// The connection has its request, or is done: it is never closed for
// another from now on. False when it was shut down for another before, so
// it must not be served. Called before its descriptor is closed, so that
// no shutdown can reach a number the system has handed out again.
bool gx_slot_done(gx_slot_table *t, int slot);
// The thread's last act, once the descriptor is closed.
void gx_slot_release(gx_slot_table *t, int slot);
// The connection is to log a client in or out: false when the share of
// such connections (GX_CHANGE_SLOTS) is taken. The end is also noted by
// the release.
bool gx_slot_change_begin(gx_slot_table *t, int slot);
// Whether the share has room for one more now.
bool gx_slot_change_room(gx_slot_table *t);
void gx_slot_change_end(gx_slot_table *t, int slot);

#endif
