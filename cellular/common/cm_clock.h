// The wrapping millisecond clock's arithmetic; the clock itself and the
// waits on it are seams (cm_seams.h).
#ifndef CELLULAR_COMMON_CM_CLOCK_H
#define CELLULAR_COMMON_CM_CLOCK_H

#include <stdint.h>

// a - b on the wrapping millisecond clock.
inline int32_t msec_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

#endif
