/*
 * Waits for descriptors and timers and hands out the registrations that are due, one at a time.
 * The add functions queue a record by kind; thread_fetch picks one, copies it into the caller's
 * buffer and recycles the original, and the caller then passes the copy to thread_call. A
 * descriptor's bit in the master's set and its record in the matching list must change together,
 * because the set is what select() watches and the list is what gets searched afterwards. The
 * timer list stays sorted by expiry, so its head alone decides how long to wait.
 */
#include "shell/event_loop.h"

#include <assert.h>
#include <errno.h>
#include <string.h>
#include <time.h>

#include <limits>

#include "shell/log.h"
#include "shell/memory.h"
#include "shell/ormel_seams.h"

struct thread_master *master = nullptr;

// The monotonic clock doesn't jump when the wall clock is set, so pending timers keep their
// distance.
void thread_monotonic_clock(struct timeval *now) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  now->tv_sec = ts.tv_sec;
  now->tv_usec = ts.tv_nsec / 1000;
}

// The loop reaches the clock and select() through these pointers so they can be replaced. A
// replacement clock has to advance with the waits of the replacement select, or thread_fetch spins
// on a timer that never falls due.
void (*ormel_clock)(struct timeval *) = thread_monotonic_clock;
int (*ormel_select)(int, fd_set *, fd_set *, fd_set *, struct timeval *) = select;

struct timeval timeval_adjust(struct timeval a) {
  while (a.tv_usec >= 1000000) {
    a.tv_usec -= 1000000;
    a.tv_sec++;
  }
  while (a.tv_usec < 0) {
    a.tv_usec += 1000000;
    a.tv_sec--;
  }
  // A time already past becomes 10 microseconds, so an overdue timer gives select() a very short
  // wait and not an invalid negative one.
  if (a.tv_sec < 0) {
    a.tv_sec = 0;
    a.tv_usec = 10;
  }
  // Shortening a long wait does no harm: select() times out early and thread_fetch goes round
  // again.
  if (a.tv_sec > 1000000) a.tv_sec = 1000000;
  return a;
}

// Borrowing is left to timeval_adjust: 5 s 100000 us minus 3 s 900000 us is first 2 s -800000 us,
// then 1 s 200000 us. Its limits apply too, so the result is never negative.
struct timeval timeval_subtract(struct timeval a, struct timeval b) {
  struct timeval r;
  r.tv_sec = a.tv_sec - b.tv_sec;
  r.tv_usec = a.tv_usec - b.tv_usec;
  return timeval_adjust(r);
}

// The sign only: a difference of seconds overflows a 32-bit long.
long timeval_compare(struct timeval a, struct timeval b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec ? -1 : 1;
  if (a.tv_usec != b.tv_usec) return a.tv_usec < b.tv_usec ? -1 : 1;
  return 0;
}

static void thread_list_add(struct thread_list *list, struct thread *t) {
  t->next = nullptr;
  t->prev = list->tail;
  if (list->tail)
    list->tail->next = t;
  else
    list->head = t;
  list->tail = t;
  list->count++;
}

// The point must already be in this list. The tail needs no update because the new record never
// goes last.
static void thread_list_insert_before(struct thread_list *list, struct thread *point, struct thread *t) {
  t->next = point;
  t->prev = point->prev;
  if (point->prev)
    point->prev->next = t;
  else
    list->head = t;
  point->prev = t;
  list->count++;
}

// The record must be in the list given, since the head, tail and count of that list are changed.
// Clearing the links is what lets thread_add_unuse accept the record afterwards.
static struct thread *thread_list_delete(struct thread_list *list, struct thread *t) {
  if (t->next)
    t->next->prev = t->prev;
  else
    list->tail = t->prev;
  if (t->prev)
    t->prev->next = t->next;
  else
    list->head = t->next;
  t->next = t->prev = nullptr;
  list->count--;
  return t;
}

static struct thread *thread_list_pop(struct thread_list *list) {
  return list->head ? thread_list_delete(list, list->head) : nullptr;
}

static void thread_add_unuse(struct thread_master *m, struct thread *t) {
  assert(m != nullptr && t != nullptr);
  assert(t->next == nullptr && t->prev == nullptr);
  assert(t->type == EVENT_TYPE_UNUSED);
  thread_list_add(&m->unuse, t);
}

// A recycled record still holds its old descriptor or expiry in the union, so the caller must set
// that field.
static struct thread *thread_get(struct thread_master *m, uint8_t type, int (*func)(struct thread *), void *arg) {
  struct thread *t = thread_list_pop(&m->unuse);
  if (!t) t = static_cast<struct thread *>(ocalloc(MEM_THREAD, sizeof(struct thread)));
  t->type = type;
  t->master = m;
  t->func = func;
  t->arg = arg;
  return t;
}

// Zeroed memory is already a valid empty loop, with null list ends and no descriptors set.
struct thread_master *thread_master_create(void) {
  return static_cast<struct thread_master *>(ocalloc(MEM_THREAD_MASTER, sizeof(struct thread_master)));
}

static struct thread *add_fd(struct thread_master *m, uint8_t type, fd_set *set, struct thread_list *list,
                             const char *kind, int (*func)(struct thread *), void *arg, int fd) {
  assert(m != nullptr);
  // FD_SET beyond FD_SETSIZE would write outside the set. Both refusals come before thread_get, so
  // they take no record.
  if (fd < 0 || fd >= FD_SETSIZE) {
    olog_warn("Descriptor [%d] is outside the select() range", fd);
    return nullptr;
  }
  if (FD_ISSET(fd, set)) {
    olog_warn("There is already %s fd [%d]", kind, fd);
    return nullptr;
  }
  struct thread *t = thread_get(m, type, func, arg);
  FD_SET(fd, set);
  t->u.fd = static_cast<uint32_t>(fd);
  thread_list_add(list, t);
  return t;
}

struct thread *thread_add_read(struct thread_master *m, int (*func)(struct thread *), void *arg, int fd) {
  return add_fd(m, EVENT_TYPE_READ, &m->readfd, &m->read, "read", func, arg, fd);
}

struct thread *thread_add_write(struct thread_master *m, int (*func)(struct thread *), void *arg, int fd) {
  return add_fd(m, EVENT_TYPE_WRITE, &m->writefd, &m->write, "write", func, arg, fd);
}

struct thread *thread_add_timer(struct thread_master *m, int (*func)(struct thread *), void *arg, int32_t seconds) {
  assert(m != nullptr);
  struct thread *t = thread_get(m, EVENT_TYPE_TIMER, func, arg);
  struct timeval now;
  ormel_clock(&now);
  // With a 32-bit time_t (the router) a far timer would wrap into the past.
  using seconds_t = decltype(now.tv_sec);
  constexpr seconds_t latest = std::numeric_limits<seconds_t>::max();
  // The limit is subtracted from, not added to, so the test itself can't overflow. With a 32-bit
  // maximum of 2147483647, a clock at 2147483000 plus 1000 seconds becomes the maximum. A negative
  // delay gives an expiry in the past, which is due at once.
  now.tv_sec = seconds > 0 && now.tv_sec > latest - seconds ? latest : now.tv_sec + seconds;
  t->u.expiry = now;
  // A new timer goes before older timers with the same expiry.
  struct thread *p = m->timer.head;
  while (p && timeval_compare(p->u.expiry, t->u.expiry) < 0) p = p->next;
  if (p)
    thread_list_insert_before(&m->timer, p, t);
  else
    thread_list_add(&m->timer, t);
  return t;
}

// Takes the queued record that an add function returned, and only while it is still waiting. The
// copy handed to a handler keeps its old type but has null links, so cancelling it would wipe the
// head and tail of a live list.
void thread_cancel(struct thread *t) {
  struct thread_master *m = t->master;
  switch (t->type) {
    case EVENT_TYPE_READ:
      assert(FD_ISSET(t->u.fd, &m->readfd));
      FD_CLR(t->u.fd, &m->readfd);
      thread_list_delete(&m->read, t);
      break;
    case EVENT_TYPE_WRITE:
      assert(FD_ISSET(t->u.fd, &m->writefd));
      FD_CLR(t->u.fd, &m->writefd);
      thread_list_delete(&m->write, t);
      break;
    case EVENT_TYPE_TIMER: thread_list_delete(&m->timer, t); break;
    // The descriptor's bit was already cleared when the record moved to the ready list, so only
    // the list changes.
    case EVENT_TYPE_READY: thread_list_delete(&m->ready, t); break;
    default: return;
  }
  t->type = EVENT_TYPE_UNUSED;
  thread_add_unuse(m, t);
}

// The copy must be made first: the handler may add a registration that reuses this very record.
static struct thread *thread_run(struct thread_master *m, struct thread *t, struct thread *fetch) {
  *fetch = *t;
  t->type = EVENT_TYPE_UNUSED;
  thread_add_unuse(m, t);
  return fetch;
}

struct timeval *thread_timer_wait(struct thread_master *m, struct timeval *wait) {
  if (!m->timer.head) return nullptr;
  struct timeval now;
  ormel_clock(&now);
  *wait = timeval_subtract(m->timer.head->u.expiry, now);
  return wait;
}

static void thread_process_fd(struct thread_master *m, struct thread_list *list, fd_set *work, fd_set *mine) {
  struct thread *t = list->head;
  while (t) {
    // Read ahead of time, because thread_list_delete clears the links.
    struct thread *next = t->next;
    if (FD_ISSET(t->u.fd, work)) {
      assert(FD_ISSET(t->u.fd, mine));
      // Clearing the master's bit makes the registration fire once and lets the handler register
      // the same descriptor again.
      FD_CLR(t->u.fd, mine);
      thread_list_delete(list, t);
      thread_list_add(&m->ready, t);
      t->type = EVENT_TYPE_READY;
    }
    t = next;
  }
}

// Each call returns one registration: an expired timer first, then a ready descriptor, and only
// then does it wait. Null is returned only when select() fails for a reason other than an
// interrupting signal.
struct thread *thread_fetch(struct thread_master *m, struct thread *fetch) {
  for (;;) {
    struct timeval now;
    ormel_clock(&now);
    struct thread *t = m->timer.head;
    if (t && timeval_compare(t->u.expiry, now) <= 0) {
      thread_list_delete(&m->timer, t);
      return thread_run(m, t, fetch);
    }
    if ((t = thread_list_pop(&m->ready)) != nullptr) return thread_run(m, t, fetch);

    // select() overwrites the sets it is given, so it gets copies and the registrations stay
    // intact.
    fd_set readfd = m->readfd, writefd = m->writefd, exceptfd = m->exceptfd;
    struct timeval wait;
    struct timeval *limit = thread_timer_wait(m, &wait);
    int n = ormel_select(FD_SETSIZE, &readfd, &writefd, &exceptfd, limit);
    // A timeout selects nothing by itself; the next pass reads the clock again and finds any timer
    // now due.
    if (n == 0) continue;
    if (n < 0) {
      if (errno == EINTR) continue;
      olog_warn("select() error: %s", strerror(errno));
      return nullptr;
    }
    // Reads are queued before writes, so they are also handed out first.
    thread_process_fd(m, &m->read, &readfd, &m->readfd);
    thread_process_fd(m, &m->write, &writefd, &m->writefd);
    if ((t = thread_list_pop(&m->ready)) != nullptr) return thread_run(m, t, fetch);
  }
}

void thread_call(struct thread *thread) { thread->func(thread); }
