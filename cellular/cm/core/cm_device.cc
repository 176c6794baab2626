// Opening a modem's control channel: a device node (made raw at 115200
// baud when it is a tty) or a proxy's abstract socket. Every transport
// opens its channel through these.
#include "cellular/cm/core/cm_device.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "cellular/common/cm_log.h"

namespace {

// F_SETFL replaces the whole set of status flags, so the current ones are read first and
// O_NONBLOCK is added to them.
int set_flags(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return -1;
  return fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

int cm_open_dev(const char *path) {
  int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || set_flags(fd) < 0) {
    cm_log("Failed to open %s, errno: %d (%s)\n", path, errno, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  // The eight characters compared are a prefix, so /dev/ttyUSB2 gets the line settings while
  // /dev/cdc-wdm0 skips them.
  if (strncmp(path, "/dev/tty", 8) == 0) {
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0) {
      cfmakeraw(&tio);
      cfsetispeed(&tio, B115200);
      cfsetospeed(&tio, B115200);
      tcsetattr(fd, TCSANOW, &tio);
      // Flushing after the switch to raw mode drops bytes received or queued under the old
      // settings.
      tcflush(fd, TCIOFLUSH);
    }
  }
  return fd;
}

int cm_open_proxy(const char *name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    cm_log("connect %s errno: %d (%s)\n", name, errno, strerror(errno));
    return -1;
  }
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  size_t len = strnlen(name, sizeof(addr.sun_path) - 1);
  // The name starts at byte 1; the zero left in byte 0 is what marks a Linux socket address as
  // abstract.
  memcpy(addr.sun_path + 1, name, len);
  // An abstract name is as long as the address length says, so padding must not be counted. A name
  // of 10 bytes gives 2 + 1 + 10 = 13.
  socklen_t alen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + len);
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), alen) < 0) {
    cm_log("connect %s errno: %d (%s)\n", name, errno, strerror(errno));
    close(fd);
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // Non-blocking mode is set only now, so the connect above waits for its result.
  set_flags(fd);
  cm_log("connect to %s sockfd = %d\n", name, fd);
  return fd;
}
