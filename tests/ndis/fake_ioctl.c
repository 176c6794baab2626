/* Interposes ioctl and nanosleep: SIOCDEVPRIVATE on "usb0" reaches the
 * fake driver, pauses are recorded; everything else goes to the kernel.
 * Linked into unit tests, or preloaded (LD_PRELOAD) into the real tools. */
#include <errno.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "tests/ndis/fake_driver.h"

/* Declared here rather than through <sys/ioctl.h>, whose prototype differs
 * between C libraries. */
int ioctl(int fd, unsigned long request, ...);

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (request == SIOCDEVPRIVATE && arg != NULL) {
    const struct ifreq *ifr = (const struct ifreq *)arg;
    int r = fakedrv_request(fd, ifr->ifr_name, ifr->ifr_data);
    if (r <= 0) {
      if (r == 0) return 0;
      errno = -r;
      return -1;
    }
  }
  return (int)syscall(SYS_ioctl, fd, request, arg);
}

int nanosleep(const struct timespec *req, struct timespec *rem) {
  if (fakedrv_sleep(req) == 0) return 0;
  int r = clock_nanosleep(CLOCK_MONOTONIC, 0, req, rem);
  if (r != 0) {
    errno = r;
    return -1;
  }
  return 0;
}
