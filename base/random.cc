/*
 * Asks getrandom first and falls back to reading /dev/urandom when that call is absent or stops
 * short.
 */
#include "base/random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/io.h"

bool random_fill(uint8_t *buf, size_t n) {
#ifdef SYS_getrandom
  size_t got = 0;
  while (got < n) {
    long r = syscall(SYS_getrandom, buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  // After a partial fill the fallback starts again at buf, overwriting what came.
  if (got == n) return true;
#endif
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = io_read_full(fd, buf, n) == static_cast<ssize_t>(n);
  close(fd);
  return ok;
}
