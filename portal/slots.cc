#include "portal/slots.h"

#include <sys/socket.h>

#include "portal/trace.h"

namespace {

struct locked {
  explicit locked(gx_slot_table *t) : m(&t->mutex) { pthread_mutex_lock(m); }
  ~locked() { pthread_mutex_unlock(m); }
  locked(const locked &) = delete;
  locked &operator=(const locked &) = delete;
  pthread_mutex_t *m;
};

gx_slot *find(gx_slot_table *t, int fd) {
  for (gx_slot &s : t->slots) {
    if (s.used && s.fd == fd) return &s;
  }
  return nullptr;
}

}  // namespace

bool gx_slot_take(gx_slot_table *t, int fd) {
  locked lock(t);
  int live = 0;
  gx_slot *free_slot = nullptr, *oldest = nullptr;
  for (gx_slot &s : t->slots) {
    if (!s.used) {
      if (!free_slot) free_slot = &s;
      continue;
    }
    if (s.evicted) continue;
    live++;
    if (s.waiting && (!oldest || s.seq < oldest->seq)) oldest = &s;
  }
  if (!free_slot) return false;
  if (live >= GX_MAX_CONN_THREADS) {
    if (!oldest) return false;
    shutdown(oldest->fd, SHUT_RDWR);
    oldest->evicted = true;
    trace("%s", t->evict_trace);
  }
  *free_slot = {fd, t->next_seq++, true, true, false};
  return true;
}

bool gx_slot_ready(gx_slot_table *t, int fd) {
  locked lock(t);
  gx_slot *s = find(t, fd);
  if (!s) return true;
  s->waiting = false;
  return !s->evicted;
}

void gx_slot_release(gx_slot_table *t, int fd) {
  locked lock(t);
  gx_slot *s = find(t, fd);
  if (s) s->used = false;
}
