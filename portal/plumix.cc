// plumix: the portal's CGI program. It relays the query string and the
// client's address to gatrix over "/tmp/.plumix.sock" and copies the
// daemon's answer, a complete HTTP response, to standard output. It never
// prints an error and always exits 0.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/io.h"
#include "portal/plumix_line.h"

namespace {

constexpr char kSock[] = "/tmp/.plumix.sock";
// The daemon may wait up to 2 s for the M2M agent before it answers an
// SMS request; after the first bytes, a second of silence ends the copy.
constexpr int kFirstMs = 3500;
constexpr int kQuietMs = 1000;

bool send_text(int fd, const char *data, size_t len) {
  return io_send_full(fd, data, len) == static_cast<ssize_t>(len);
}

// The socket's path lies in a folder anyone may write: a login goes only
// to a listener of root's, and anyone else's is treated as no daemon.
bool served_by_root(int fd) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == 0;
}

void relay(int fd, const char *query, const char *addr) {
  char line[PLUMIX_LINE_BUF];
  int n = plumix_cip_text(addr, line, sizeof line);
  if (n < 0 || !send_text(fd, query, strlen(query)) || !send_text(fd, line, static_cast<size_t>(n))) return;
  int wait = kFirstMs;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[4095];
    ssize_t got = io_read_retry(fd, buf, sizeof buf);
    if (got <= 0) break;
    if (fwrite(buf, 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got)) break;
    wait = kQuietMs;
  }
  fflush(stdout);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const char *addr = getenv("REMOTE_ADDR");
  const char *query = getenv("QUERY_STRING");
  if (!plumix_wanted(addr, getenv("REQUEST_METHOD"), query)) return 0;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", kSock);
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0 && served_by_root(fd))
    relay(fd, query, addr);
  shutdown(fd, SHUT_RDWR);
  close(fd);
  return 0;
}
