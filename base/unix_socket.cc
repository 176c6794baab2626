/*
 * Puts a listening unix socket at a fixed path without a client ever finding it half made. The
 * socket is created, bound to a random name beside the path and set listening, and only then does
 * fixed_take_name move it over the path. A step that fails goes through fail, which undoes what
 * was done so far.
 */
#include "base/unix_socket.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/random.h"

namespace {

constexpr int ATTEMPTS = 4;

// The error comes in as e because unlink and close may overwrite errno; an empty bound means there
// is no name to remove.
int fail(int fd, const std::string &bound, const char *step, int e, unix_listen_report *report) {
  if (!bound.empty()) unlink(bound.c_str());
  if (fd >= 0) close(fd);
  report->step = step;
  errno = e;
  return -1;
}

// Binds fd to a free name "<path>.XXXXXXXX" under mode; 0 with the name,
// or the errno.
int bind_beside(int fd, const char *path, mode_t mode, std::string *bound) {
  int e = EADDRINUSE;
  for (int i = 0; i < ATTEMPTS && e == EADDRINUSE; i++) {
    uint8_t r[4];
    if (!random_fill(r, sizeof r)) return EIO;
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    int n = snprintf(sa.sun_path, sizeof sa.sun_path, "%s.%02x%02x%02x%02x", path, r[0], r[1], r[2], r[3]);
    // A sun_path of 108 bytes leaves room for a path of 98: the suffix adds 9 and the terminator
    // 1.
    if (n < 0 || static_cast<size_t>(n) >= sizeof sa.sun_path) return ENAMETOOLONG;
    // bind never follows a link and fails on any name already taken.
    mode_t old = umask(~mode & 0777);
    // Mode 0600 gives umask 0177, so the socket file is created as 0600 with no chmod afterwards.
    // Only EADDRINUSE draws another name.
    e = bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0 ? 0 : errno;
    umask(old);
    if (e == 0) *bound = sa.sun_path;
  }
  return e;
}

}  // namespace

int unix_listen_fixed(const char *path, int backlog, mode_t mode, unix_listen_report *report) {
  unix_listen_report own;
  if (!report) report = &own;
  *report = unix_listen_report();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1, "", "socket", errno, report);
  std::string bound;
  int e = bind_beside(fd, path, mode, &bound);
  if (e) return fail(fd, "", "bind", e, report);
  if (listen(fd, backlog) != 0) return fail(fd, bound, "listen", errno, report);
  e = fixed_take_name(bound.c_str(), path, &report->moved);
  if (e == 0) return fd;
  report->held = e == EISDIR;
  return fail(fd, bound, "rename", e, report);
}
