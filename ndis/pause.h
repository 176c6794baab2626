// Short pauses of the NDIS library and tools. They go through nanosleep so
// that a test can stand in for the clock.
#ifndef NDIS_PAUSE_H
#define NDIS_PAUSE_H

#include <errno.h>
#include <time.h>

inline void ndis_pause_us(long us) {
  struct timespec ts;
  ts.tv_sec = us / 1000000;
  ts.tv_nsec = (us % 1000000) * 1000;
  while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

#endif
