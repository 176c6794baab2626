// The managers have one sleep seam, in milliseconds. Their whole-second
// sleeps are the only sleeps of whole seconds (the others are waits of
// 100 ms), so a test that acts on those takes them through
// sleepseam::seconds<handler>, and the short waits stay real.
#ifndef TESTS_CELLULAR_SLEEP_SEAM_H
#define TESTS_CELLULAR_SLEEP_SEAM_H

#include <unistd.h>

namespace sleepseam {

template <void (*handler)(unsigned seconds)>
void seconds(unsigned ms) {
  if (ms % 1000 == 0)
    handler(ms / 1000);
  else
    usleep(ms * 1000);
}

inline void none(unsigned) {}

}  // namespace sleepseam

#endif
