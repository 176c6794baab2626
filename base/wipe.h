// Clearing secrets from memory.
#ifndef BASE_WIPE_H
#define BASE_WIPE_H

#include <stddef.h>

// Zeroes n bytes at p through a volatile pointer, so that the stores are
// kept even when the buffer is never read again (a plain memset before the
// buffer dies may be dropped by the compiler).
inline void wipe(void *p, size_t n) {
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
}

#endif
