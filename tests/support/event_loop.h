// Drives the daemon's event loop in a test: a clock the test moves by hand
// and a select() that never waits, so pump() runs what is ready and returns
// when the loop has nothing left to do.
#ifndef TESTS_SUPPORT_EVENT_LOOP_H
#define TESTS_SUPPORT_EVENT_LOOP_H

#include <errno.h>
#include <sys/select.h>
#include <sys/time.h>

#include "shell/event_loop.h"

namespace eventloop {

inline struct timeval fake_now = {1000, 0};
inline void fake_clock(struct timeval *now) { *now = fake_now; }
// Never waits: an idle loop ends the pump.
inline int quick_select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *) {
  struct timeval zero = {0, 0};
  int got = select(n, r, w, e, &zero);
  if (got == 0) {
    errno = EBADF;
    return -1;
  }
  return got;
}
// Runs ready events, at most limit of them (a loop that never idles).
inline void pump(int limit) {
  struct thread t;
  for (int i = 0; i < limit && thread_fetch(master, &t); i++) thread_call(&t);
}

}  // namespace eventloop

#endif
