// A driven clock for whole runs of the connection manager: virtual time
// passes only while the manager waits with nothing to read (its poll) or
// sleeps, so back-off, the 15-s check and the pause after a reset take
// milliseconds. Each sleep is kept with its virtual time. A test acts at
// the moments the manager goes idle (on_idle) or sleeps (on_sleep); after
// on_idle has set something in motion the wait is real, so the answer it
// causes arrives before time moves on.
#ifndef TESTS_CELLULAR_DRIVEN_CLOCK_H
#define TESTS_CELLULAR_DRIVEN_CLOCK_H

#include <poll.h>
#include <signal.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <vector>

#include "cellular/common/cm_clock.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/cm_seams.h"

namespace drivenclock {

struct Sleep {
  uint32_t at;  // virtual time the sleep began
  uint32_t ms;
};

// Read by the simulator's thread too.
inline std::atomic<uint32_t> now{0};
inline uint32_t start;
inline std::vector<Sleep> sleeps;
// true: it set something in motion (an event, a signal).
inline std::function<bool(int timeout_ms)> on_idle;
inline std::function<void(uint32_t ms)> on_sleep;
// Past this much virtual time SIGTERM ends the run, so that a manager
// that never reaches the state a test waits for fails instead of spinning.
inline uint32_t limit_ms = 3600U * 1000U;
inline bool limit_hit;
// The real wait after on_idle acted.
constexpr int ACT_WAIT_MS = 5000;

inline uint32_t elapsed() { return now.load() - start; }
inline uint32_t fake_now() { return now.load(); }

inline int fake_poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
  int r = ::poll(fds, n, 0);
  if (r != 0 || timeout_ms == 0) return r;
  if (on_idle && on_idle(timeout_ms)) {
    r = ::poll(fds, n, ACT_WAIT_MS);
    if (r != 0) return r;
  }
  if (timeout_ms < 0) return ::poll(fds, n, ACT_WAIT_MS);
  now += static_cast<uint32_t>(timeout_ms);
  if (!limit_hit && elapsed() > limit_ms) {
    limit_hit = true;
    raise(SIGTERM);
    return ::poll(fds, n, ACT_WAIT_MS);
  }
  return 0;
}

inline void sleep_ms(uint32_t ms) {
  sleeps.push_back(Sleep{now.load(), ms});
  now += ms;
  if (on_sleep) on_sleep(ms);
}
inline void fake_sleep_msecs(unsigned ms) { sleep_ms(ms); }

// Puts the driven clock behind the seams for its lifetime.
class Install {
 public:
  explicit Install(uint32_t at = 1000000) {
    now = start = at;
    sleeps.clear();
    on_idle = nullptr;
    on_sleep = nullptr;
    limit_ms = 3600U * 1000U;
    limit_hit = false;
    cm_now_msec = fake_now;
    cm_poll = fake_poll;
    cm_sleep_msecs = fake_sleep_msecs;
  }
  ~Install() {
    cm_now_msec = now_;
    cm_poll = poll_;
    cm_sleep_msecs = msecs_;
    on_idle = nullptr;
    on_sleep = nullptr;
  }
  Install(const Install &) = delete;
  Install &operator=(const Install &) = delete;

 private:
  uint32_t (*now_)(void) = cm_now_msec;
  int (*poll_)(struct pollfd *, nfds_t, int) = cm_poll;
  void (*msecs_)(unsigned) = cm_sleep_msecs;
};

}  // namespace drivenclock

#endif
