// A terminal session on one end of a socketpair, driven through the real
// event loop with a zero-wait select and a clock the test moves.
#ifndef TESTS_SHELL_VTY_FIXTURE_H
#define TESTS_SHELL_VTY_FIXTURE_H

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "shell/buffer.h"
#include "shell/command.h"
#include "shell/command_default.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"
#include "shell/vty_guard.h"
#include "tests/support/event_loop.h"
#include "tests/support/support.h"

namespace vtytest {

using eventloop::fake_clock;
using eventloop::fake_now;
using eventloop::quick_select;

// The wall clock moves with the driven one.
inline time_t fake_wall_clock(time_t *now) {
  if (now) *now = fake_now.tv_sec;
  return fake_now.tv_sec;
}

inline void pump() { eventloop::pump(100000); }
// Moves the driven clock on and runs what came due.
inline void elapse(int seconds) {
  fake_now.tv_sec += seconds;
  pump();
}

struct Peer {
  int fd = -1;
  int server = -1;
  ~Peer() {
    if (fd >= 0) close(fd);
  }
  void send(const std::string &bytes) const {
    // Without blocking: the daemon reads only while the test pumps.
    size_t off = 0;
    int stalled = 0;
    while (off < bytes.size() && stalled < 100) {
      ssize_t r = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r > 0) {
        off += static_cast<size_t>(r);
        stalled = 0;
      } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        stalled++;
      } else {
        break;
      }
      pump();
    }
    pump();
  }
  // Sends without blocking; false when the daemon took none of it.
  bool offer(const std::string &bytes) const {
    ssize_t r = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    pump();
    return r > 0;
  }
  // Everything the daemon has written so far.
  std::string take() const {
    pump();
    std::string out;
    char b[65536];
    for (;;) {
      ssize_t r = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (r <= 0) break;
      out.append(b, static_cast<size_t>(r));
      pump();
    }
    return out;
  }
  // True once the daemon closed its end.
  bool closed() const {
    pump();
    char b[4096];
    for (;;) {
      ssize_t r = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (r == 0) return true;
      if (r < 0) return false;
    }
  }
  struct vty *session() const {
    return vty_lookup(server);
  }
};

class Session {
 public:
  Session() {
    setenv("NVRAM_FILE", dir_.file("nvram").c_str(), 1);
    // The zero-wait select ends every pump with a logged "error".
    if (!olog_default) olog_default = openolog("vtytest", 0, OLOG_PROTO_NONE, 0, 0);
    ormel_clock = fake_clock;
    ormel_wall_clock = fake_wall_clock;
    ormel_select = quick_select;
    master = thread_master_create();
    cmd_init(1);
    vty_init();
    vty_guard_reset();
    sort_node();
    vty_login_disabled = 0;
    vty_timeout_default = 600;
    set_password(&host.login_crypt, "pw");
  }
  ~Session() {
    for (int fd = 0; fd < 1024; fd++)
      if (struct vty *v = vty_lookup(fd)) vty_close(v);
    ormel_clock = thread_monotonic_clock;
    ormel_wall_clock = time;
    ormel_select = select;
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  static void set_password(char **slot, const char *clear) {
    if (*slot) ofree(MEM_MISC, *slot);
    *slot = clear ? oencrypt(clear) : nullptr;
  }

  // A new session; its greeting is left unread.
  void connect(Peer &p) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    p.fd = sv[1];
    p.server = sv[0];
    vty_create(sv[0], "127.0.0.1");
    pump();
  }
  // Logged in with "pw" and past the greeting.
  void login(Peer &p) {
    connect(p);
    p.take();
    p.send("pw\r\n");
    p.take();
  }

 private:
  testsupport::TempDir dir_;
};

}  // namespace vtytest

#endif
