// The modem AT console.
#include "shell/at_console.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "base/io.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"

// sleep returns the unslept seconds, so this wrapper drops the result to fit the void pointer
// below.
static void sleep_seconds(unsigned seconds) { sleep(seconds); }
void (*ormel_sleep)(unsigned) = sleep_seconds;
// relay and vty_write_all wait through this pointer, so whatever is assigned here replaces both
// waits.
int (*ormel_poll)(struct pollfd *, nfds_t, int) = poll;

ssize_t safe_read(int fd, void *buf, size_t len) { return io_read_retry(fd, buf, len); }

// Only an interrupted write is retried. A short count or EAGAIN goes back to the caller, which
// must check for it.
ssize_t safe_write(int fd, const void *buf, size_t len) {
  ssize_t n;
  do n = write(fd, buf, len);
  while (n < 0 && errno == EINTR);
  return n;
}

// Scans the whole block because one read can bring several keys, with the stop key anywhere among
// them.
int find_end_operation(const unsigned char *buf, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (buf[i] == 0x02 || buf[i] == 0x03) return 1;
  return 0;
}

int modem_tty_set_raw(int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return -1;
  // Assigned outright rather than masked, which also clears software flow control and CR/NL
  // translation, so input bytes arrive unaltered.
  t.c_iflag = IGNBRK | IGNPAR;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // With HUPCL cleared, closing the descriptor does not drop the modem control lines.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE);
  // A read returns as soon as one byte is there and otherwise blocks with no timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  if (tcsetattr(fd, TCSAFLUSH, &t) != 0) return -1;
  return 0;
}

// Opening without O_NONBLOCK could hang on a FIFO or a modem line; what is
// not a terminal is closed again untouched.
static int open_terminal(const char *dev) {
  // O_NOCTTY keeps the device from becoming the daemon's controlling terminal, and O_CLOEXEC keeps
  // the descriptor out of programs it executes.
  int fd = open(dev, O_RDWR | O_NOCTTY | O_SYNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

int open_dev(const char *dev) {
  int fd = -1;
  // Sleeps after each failed try, the last included, so a missing device costs about four seconds
  // before -1.
  for (int i = 0; i < AT_OPEN_TRIES && fd < 0; i++) {
    fd = open_terminal(dev);
    if (fd < 0) ormel_sleep(1);
  }
  if (fd < 0) return -1;
  modem_tty_set_raw(fd);
  // O_NONBLOCK was needed only for the open. From here reads and writes on the device block.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  olog(nullptr, LOG_NOTICE, "open the device(%s:%d) succeed", dev, fd);
  tcflush(fd, TCIOFLUSH);
  return fd;
}

// The session socket is non-blocking: wait for room rather than drop a
// modem answer.
static bool vty_write_all(int fd, const unsigned char *buf, size_t len) {
  size_t off = 0;
  while (off < len) {
    ssize_t n = safe_write(fd, buf + off, len - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      // Each wait gets its own 5 seconds, so a slow reader is fine as long as it keeps taking
      // bytes.
      if (ormel_poll(&p, 1, 5000) > 0) continue;
    }
    return false;
  }
  return true;
}

static long now_ms(void) {
  struct timeval tv;
  ormel_clock(&tv);
  return static_cast<long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

static int relay(struct vty *vty, int dev) {
  unsigned char to_modem[AT_BUFSIZ];
  unsigned char to_vty[AT_BUFSIZ];
  long idle_since = now_ms();
  for (;;) {
    // A negative wait makes poll block without limit, which is what a zero session timeout means.
    int wait = -1;
    if (vty->timeout) {
      // Recomputed on each pass: with a timeout of 600 and 10 seconds idle, 590000 ms are left.
      // Only session input moves idle_since, so modem output does not keep the session alive.
      long left = static_cast<long>(vty->timeout) * 1000 - (now_ms() - idle_since);
      if (left <= 0) return olog_info("Vty connection is timed out"), 0;
      wait = left > 0x7fffffffL ? 0x7fffffff : static_cast<int>(left);
    }
    struct pollfd p[2] = {{vty->fd, POLLIN, 0}, {dev, POLLIN, 0}};
    int r = ormel_poll(p, 2, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return olog_info("Read vty error"), 0;
    }
    if (r == 0) {
      if (vty->timeout) return olog_info("Vty connection is timed out"), 0;
      continue;
    }
    // Tests for any event, not just POLLIN, so that a hang-up or error also leads to the read that
    // reports it.
    if (p[0].revents) {
      ssize_t n = safe_read(vty->fd, to_modem, sizeof to_modem);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return olog_info("Read vty error"), 0;
      idle_since = now_ms();
      // Checked before the write, so a block with a stop key is dropped whole: keys typed ahead of
      // it in the same read do not reach the modem.
      if (find_end_operation(to_modem, static_cast<size_t>(n))) {
        olog_info("Stop at process");
        return 1;
      }
      if (safe_write(dev, to_modem, static_cast<size_t>(n)) != n) return olog_info("Write modem error"), 0;
    }
    if (p[1].revents) {
      ssize_t n = safe_read(dev, to_vty, sizeof to_vty);
      if (n <= 0) return olog_info("Read modem error"), 0;
      if (!vty_write_all(vty->fd, to_vty, static_cast<size_t>(n))) return olog_info("Write vty error"), 0;
    }
  }
}

int at_command_process(struct vty *vty, const char *dev) {
  int fd = open_dev(dev);
  if (fd < 0) {
    olog_info("open dev %s error", dev);
    return 0;
  }
  static const char hello[] = "\r\nConnected.Please hit enter key to continue...\r\n";
  int result = 0;
  // The length leaves out the literal's closing NUL. From here on each return path must close fd.
  if (!vty_write_all(vty->fd, reinterpret_cast<const unsigned char *>(hello), sizeof hello - 1)) {
    close(fd);
    return 0;
  }
  if (safe_write(fd, "ATE\r", 4) != 4)
    olog_info("Write modem ATE error");
  else
    result = relay(vty, fd);
  close(fd);
  return result;
}
