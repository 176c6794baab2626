// Connection slots of one listener, shared by its accept step and its
// connection threads. At most GX_MAX_CONN_THREADS connections are served
// at once; when all are taken, the one that has waited longest for its
// request is shut down to admit the newcomer, so that slow senders cannot
// keep everyone else out. The shut-down connection's thread sees end of
// file, answers nothing and closes its own descriptor: its slot is free
// only once that thread is done, hence twice as many slots as connections.
#ifndef PORTAL_SLOTS_H
#define PORTAL_SLOTS_H

#include <pthread.h>
#include <stdint.h>

#include "portal/http.h"

#define GX_SLOTS (2 * GX_MAX_CONN_THREADS)

struct gx_slot {
  int fd;
  uint64_t seq;  // accept order
  bool used, waiting, evicted;
};

struct gx_slot_table {
  pthread_mutex_t mutex;
  const char *evict_trace;  // traced at each connection shut down
  uint64_t next_seq;
  gx_slot slots[GX_SLOTS];
};

#define GX_SLOT_TABLE(trace_line) {PTHREAD_MUTEX_INITIALIZER, trace_line, 0, {}}

// A slot for the accepted fd, shutting the longest waiting connection down
// when all are taken; false when none is waiting (nobody is closed then).
bool gx_slot_take(gx_slot_table *t, int fd);
// The request on fd has been read: it is never closed for another. False
// when it was shut down for another before, so it must not be served.
// A descriptor without a slot counts as served.
bool gx_slot_ready(gx_slot_table *t, int fd);
// Gives the slot of fd back; called before the descriptor is closed, so no
// shutdown can reach a number the system has handed out again.
void gx_slot_release(gx_slot_table *t, int fd);

#endif
