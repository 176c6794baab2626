/*
 * Loops around read, write and send that carry on after a signal or a partial transfer; the full
 * reader and io_read_to_end share io_read_retry, the two writers share put_full.
 */
#include "base/io.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The loop of io_write_full and io_send_full; put is one write or send.
template <typename Put>
ssize_t put_full(const void *buf, size_t n, Put put) {
  const char *p = static_cast<const char *>(buf);
  size_t done = 0;
  while (done < n) {
    // A call may take only part: if 4 of 10 bytes go out, the next one starts at p + 4 with 6
    // left.
    ssize_t r = put(p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // Without this a put that keeps returning 0 would loop for ever.
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t io_read_retry(int fd, void *buf, size_t n) {
  ssize_t r;
  do {
    r = read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t io_read_full(int fd, void *buf, size_t n) {
  char *p = static_cast<char *>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = io_read_retry(fd, p + done, n - done);
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

ssize_t io_write_full(int fd, const void *buf, size_t n) {
  return put_full(buf, n, [fd](const char *p, size_t left) { return write(fd, p, left); });
}

ssize_t io_send_full(int fd, const void *buf, size_t n) {
  return put_full(buf, n, [fd](const char *p, size_t left) { return send(fd, p, left, MSG_NOSIGNAL); });
}

bool io_read_to_end(int fd, std::string &out, size_t cap) {
  out.clear();
  char buf[8192];
  for (;;) {
    ssize_t r = io_read_retry(fd, buf, sizeof buf);
    if (r < 0) return false;
    if (r == 0) return true;
    // out never grows past cap, so this cannot wrap. With cap 10000, a full first read leaves room
    // for 1808; at 0 nothing is appended.
    size_t room = cap - out.size();
    size_t n = static_cast<size_t>(r);
    out.append(buf, n < room ? n : room);
  }
}
