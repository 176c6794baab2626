#include "portal/slots.h"

#include <errno.h>
#include <sys/socket.h>
#include <time.h>

#include "portal/trace.h"

namespace {

struct locked {
  explicit locked(gx_slot_table *t) : m(&t->mutex) { pthread_mutex_lock(m); }
  ~locked() { pthread_mutex_unlock(m); }
  locked(const locked &) = delete;
  locked &operator=(const locked &) = delete;
  pthread_mutex_t *m;
};

bool in_use(const gx_slot_table *t, int slot) { return slot >= 0 && slot < GX_SLOTS && t->slots[slot].used; }

int64_t mono_ms(void) {
  struct timespec mono;
  clock_gettime(CLOCK_MONOTONIC, &mono);
  return static_cast<int64_t>(mono.tv_sec) * 1000 + mono.tv_nsec / 1000000;
}

// The live connection that has waited longest for its request, once it has
// had its grace, or null.
gx_slot *oldest_waiting(gx_slot_table *t, int64_t now) {
  gx_slot *oldest = nullptr;
  for (gx_slot &s : t->slots) {
    if (s.used && !s.evicted && s.waiting && now - s.since_ms >= GX_SLOT_HEAD_GRACE_MS &&
        (!oldest || s.seq < oldest->seq))
      oldest = &s;
  }
  return oldest;
}

// Bytes an answer moved in the current window; none once it has stood
// still for a whole window.
int64_t recent_moved(const gx_slot &s, int64_t now) {
  if (now - s.moved_at >= GX_SLOT_MOVE_WINDOW_MS) return 0;
  return s.sent - s.window_sent;
}

// The answer to give way: of the addresses holding more than their share
// first, the one that moved least of late, and of those the one that stood
// still longest; null when nobody is sending.
gx_slot *least_moving(gx_slot_table *t, int64_t now) {
  gx_slot *worst = nullptr;
  bool worst_over = false;
  int64_t worst_moved = 0;
  for (gx_slot &s : t->slots) {
    if (!s.used || s.evicted || !s.sending) continue;
    int held = 0;
    for (const gx_slot &o : t->slots) held += o.used && !o.evicted && o.ip == s.ip;
    const bool over = held > GX_SLOT_SENDER_SHARE;
    const int64_t moved = recent_moved(s, now);
    bool worse =
        !worst || (over && !worst_over) ||
        (over == worst_over && (moved < worst_moved || (moved == worst_moved && s.moved_at < worst->moved_at)));
    if (worse) {
      worst = &s;
      worst_over = over;
      worst_moved = moved;
    }
  }
  return worst;
}

// Joins the threads that are done, with the lock held on entry and exit
// but not while joining; their slots are free then.
void reap(gx_slot_table *t) {
  int done[GX_SLOTS], n = 0;
  for (int i = 0; i < GX_SLOTS; i++) {
    if (t->slots[i].used && t->slots[i].joinable && t->slots[i].finished) done[n++] = i;
  }
  if (n == 0) return;
  pthread_mutex_unlock(&t->mutex);
  for (int i = 0; i < n; i++) pthread_join(t->slots[done[i]].thread, nullptr);
  pthread_mutex_lock(&t->mutex);
  for (int i = 0; i < n; i++) t->slots[done[i]].used = false;
}

// The first free slot, or -1; *live counts the connections not shut down.
int free_slot_of(const gx_slot_table *t, int *live) {
  int free_slot = -1;
  for (int i = 0; i < GX_SLOTS; i++) {
    const gx_slot &s = t->slots[i];
    if (!s.used) {
      if (free_slot < 0) free_slot = i;
    } else if (!s.evicted) {
      (*live)++;
    }
  }
  return free_slot;
}

void claim(gx_slot_table *t, int slot, int fd, in_addr_t ip) {
  gx_slot &s = t->slots[slot];
  s = gx_slot();
  s.fd = fd;
  s.ip = ip;
  s.seq = t->next_seq++;
  s.since_ms = mono_ms();
  s.used = s.waiting = true;
}

}  // namespace

namespace {

// One try at a slot for the newcomer, with the lock held: the slot, -1
// when ip may not make room now, -3 when no connection may go yet. Only a
// newcomer whose request is in may stop an answer on its way.
int place(gx_slot_table *t, int fd, in_addr_t ip, bool request_in) {
  reap(t);
  int live = 0;
  int free_slot = free_slot_of(t, &live);
  if (free_slot < 0) return -3;
  if (live >= GX_MAX_CONN_THREADS) {
    const int64_t now = mono_ms();
    if (t->may_evict && !t->may_evict(ip, now)) return -1;
    gx_slot *oldest = oldest_waiting(t, now);
    // Connections come and go faster than a new thread may get to read:
    // one whose request is in already must not be taken for a slow one.
    while (oldest && t->arrived && t->arrived(oldest->fd)) {
      oldest->waiting = false;
      oldest = oldest_waiting(t, now);
    }
    if (!oldest && request_in) oldest = least_moving(t, now);
    if (!oldest) return -3;
    shutdown(oldest->fd, SHUT_RDWR);
    oldest->evicted = true;
    if (t->evicted) t->evicted(oldest->ip, now);
    trace("%s", t->evict_trace);
  }
  claim(t, free_slot, fd, ip);
  return free_slot;
}

}  // namespace

int gx_slot_place(gx_slot_table *t, int fd, in_addr_t ip) {
  const bool request_in = t->arrived && t->arrived(fd);
  locked lock(t);
  return place(t, fd, ip, request_in);
}

int gx_slot_take(gx_slot_table *t, int fd, in_addr_t ip) {
  locked lock(t);
  // Every slot is taken only while connections shut down for others are
  // still closing: their threads are about done, so the newcomer waits for
  // one (this also paces those who reconnect the moment they are cut).
  // When all connections served at once have their requests, it waits for
  // one to end: the queue of newcomers is then served in turn.
  for (int tries = 0;; tries++) {
    int slot = place(t, fd, ip, true);
    if (slot != -3) return slot;
    if (tries == GX_SLOT_WAIT_MS) return -1;
    pthread_mutex_unlock(&t->mutex);
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
    pthread_mutex_lock(&t->mutex);
  }
}

int gx_slot_take_now(gx_slot_table *t, int fd, in_addr_t ip) {
  locked lock(t);
  reap(t);
  int live = 0;
  int free_slot = free_slot_of(t, &live);
  if (free_slot < 0 || live >= GX_MAX_CONN_THREADS) return -1;
  claim(t, free_slot, fd, ip);
  return free_slot;
}

void gx_slot_reap(gx_slot_table *t) {
  locked lock(t);
  reap(t);
}

int gx_slot_start(gx_slot_table *t, int slot, void *(*fn)(void *), void *arg) {
  if (!in_use(t, slot)) return EINVAL;
  // Marked first: the thread may be done before its id is known here.
  pthread_mutex_lock(&t->mutex);
  t->slots[slot].threaded = true;
  pthread_mutex_unlock(&t->mutex);
  pthread_t thread;
  int rc = pthread_create(&thread, nullptr, fn, arg);
  locked lock(t);
  if (rc != 0) {
    if (t->slots[slot].change) t->changes--;
    t->slots[slot].used = false;
  } else {
    t->slots[slot].thread = thread;
    t->slots[slot].joinable = true;
  }
  return rc;
}

uint64_t gx_slot_seq(gx_slot_table *t, int slot) {
  locked lock(t);
  return in_use(t, slot) ? t->slots[slot].seq : 0;
}

void gx_slot_sending(gx_slot_table *t, int slot, int64_t sent) {
  const int64_t now = mono_ms();
  locked lock(t);
  if (!in_use(t, slot)) return;
  gx_slot &s = t->slots[slot];
  if (!s.sending) {
    s.sending = true;
    s.window_at = s.moved_at = now;
  }
  if (now - s.window_at >= GX_SLOT_MOVE_WINDOW_MS) {
    s.window_sent = s.sent;
    s.window_at = now;
  }
  if (sent > s.sent) s.moved_at = now;
  s.sent = sent;
}

bool gx_slot_done(gx_slot_table *t, int slot) {
  locked lock(t);
  if (!in_use(t, slot)) return true;
  t->slots[slot].waiting = false;
  return !t->slots[slot].evicted;
}

bool gx_slot_change_room(gx_slot_table *t) {
  locked lock(t);
  return t->changes < GX_CHANGE_SLOTS;
}

bool gx_slot_change_begin(gx_slot_table *t, int slot) {
  locked lock(t);
  if (!in_use(t, slot) || t->slots[slot].change) return true;
  if (t->changes >= GX_CHANGE_SLOTS) return false;
  t->changes++;
  t->slots[slot].change = true;
  return true;
}

void gx_slot_change_end(gx_slot_table *t, int slot) {
  locked lock(t);
  if (!in_use(t, slot) || !t->slots[slot].change) return;
  t->changes--;
  t->slots[slot].change = false;
}

void gx_slot_release(gx_slot_table *t, int slot) {
  locked lock(t);
  if (!in_use(t, slot)) return;
  // A slot without a thread of its own (tests) is free at once.
  gx_slot &s = t->slots[slot];
  if (s.change) t->changes--;
  s.change = false;
  s.waiting = false;
  s.finished = true;
  if (!s.threaded) s.used = false;
}
