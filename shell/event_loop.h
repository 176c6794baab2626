// The daemon's single select() event loop. A registration ("thread") is a
// handler plus an argument, called once when a descriptor turns readable or
// writable or when a timer expires; a handler that wants more registers
// again. Records are recycled, never freed.
#ifndef SHELL_EVENT_LOOP_H
#define SHELL_EVENT_LOOP_H

#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>

#define EVENT_TYPE_READ 0
#define EVENT_TYPE_WRITE 1
#define EVENT_TYPE_TIMER 2
#define EVENT_TYPE_READY 4
#define EVENT_TYPE_UNUSED 5

struct thread;
struct thread_master;

struct thread_list {
  struct thread *head;
  struct thread *tail;
  int32_t count;
};

struct thread {
  uint8_t type;
  struct thread *next;
  struct thread *prev;
  struct thread_master *master;
  int (*func)(struct thread *);
  void *arg;
  union {
    uint32_t fd;
    struct timeval expiry;  // monotonic clock
  } u;
};

struct thread_master {
  struct thread_list read;
  struct thread_list write;
  struct thread_list timer;
  struct thread_list ready;
  struct thread_list unuse;
  fd_set readfd;
  fd_set writefd;
  fd_set exceptfd;
};

extern struct thread_master *master;

#define THREAD_ARG(t) ((t)->arg)
#define THREAD_FD(t) ((int)(t)->u.fd)

struct thread_master *thread_master_create(void);
// Null when the descriptor already has a registration of that kind or is
// outside 0-1023 (the caller then closes a descriptor it opened).
struct thread *thread_add_read(struct thread_master *m, int (*func)(struct thread *), void *arg, int fd);
struct thread *thread_add_write(struct thread_master *m, int (*func)(struct thread *), void *arg, int fd);
struct thread *thread_add_timer(struct thread_master *m, int (*func)(struct thread *), void *arg, int32_t seconds);
void thread_cancel(struct thread *thread);
struct thread *thread_fetch(struct thread_master *m, struct thread *fetch);
void thread_call(struct thread *thread);

// Time until the first timer into *wait, or null when no timer is pending.
struct timeval *thread_timer_wait(struct thread_master *m, struct timeval *wait);
struct timeval timeval_adjust(struct timeval a);
struct timeval timeval_subtract(struct timeval a, struct timeval b);
long timeval_compare(struct timeval a, struct timeval b);

void thread_monotonic_clock(struct timeval *now);

#endif
