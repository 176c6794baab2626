// The connection loop of the legacy managers and their main.
#ifndef CELLULAR_LEGACY_LEGACY_MAIN_H
#define CELLULAR_LEGACY_LEGACY_MAIN_H

#include <stdint.h>

#include <atomic>

#include "cellular/legacy/legacy.h"

namespace legacy {

// Values on main_control_fd: these managers' own, the same on every platform.
enum : uint32_t { LEGACY_MAIN_DIAL = 16, LEGACY_MAIN_CHECK = 17 };
inline bool is_stop_signal(uint32_t v) { return v == 1 || v == 2 || v == 15; }

// Set once a stop signal arrived: nothing more is sent but the stop.
extern std::atomic<int> stop_requested;

void main_signal_handler(int signo);
void install_signal_handlers(void);

// The link state the loop remembers; 0 at start (-1 for the single-call
// editions, so the first change always acts). line: the caller's, for the
// link line of the editions that print one.
void usbnet_link_change(int state, CM_PROFILE *profile, int line = __builtin_LINE());
void reset_link_state(void);

// Forgets the loop's state (call status) and takes the time of the last
// radio reset from the clock: a new process.
void reset_loop_state(void);

enum class loop_end { EXIT, REDETECT };
// The start-up requests and the event loop, once the reader is up.
loop_end run_loop(CM_PROFILE *profile);

// The whole program for the edition given.
int legacy_main(const legacy_edition *e, int argc, char **argv);

}  // namespace legacy

#endif
