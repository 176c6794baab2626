// Session record, listener, lifecycle, idle timer and the paged flush.
#include "shell/vty.h"

#include <arpa/telnet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "shell/buffer.h"
#include "shell/command.h"
#include "shell/command_default.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "shell/sockunion.h"
#include "shell/vector.h"
#include "shell/vty_config.h"
#include "shell/vty_guard.h"
#include "shell/vty_run.h"

static vector vty_sessions;
uint32_t vty_timeout_default = 600;
int vty_login_disabled;
char *vty_access_class_name;
int vty_config_locked;

static int vty_accept_connection(struct thread *thread);

struct vty *vty_lookup(int fd) {
  if (!vty_sessions || fd < 0) return nullptr;
  return static_cast<struct vty *>(vector_lookup(vty_sessions, static_cast<unsigned int>(fd)));
}

int vty_lookup_end(void) { return vty_sessions ? static_cast<int>(vector_active(vty_sessions)) : 0; }

struct vty *vty_new(void) {
  struct vty *vty = static_cast<struct vty *>(ocalloc(MEM_VTY, sizeof(struct vty)));
  vty->obuf = buffer_new(100);
  vty->wbuf = buffer_new(1024);
  vty->buf = static_cast<char *>(ocalloc(MEM_VTY, VTY_BUFSIZ));
  vty->max = VTY_BUFSIZ;
  return vty;
}

static size_t vty_unsent(const struct vty *vty) {
  return (vty->obuf ? vty->obuf->unsent : 0) + (vty->wbuf ? vty->wbuf->unsent : 0);
}

int vty_out(struct vty *vty, const char *format, ...) {
  char small[1024];
  va_list args;
  va_start(args, format);
  int len = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (len < 0 || !vty->obuf) return len;
  if (vty_unsent(vty) + static_cast<size_t>(len) > VTY_OUTPUT_MAX) {
    // A client that does not take its output loses the session, not the
    // daemon its memory.
    buffer_reset(vty->obuf);
    vty->status = VTY_STATUS_CLOSE;
    return len;
  }
  if (static_cast<size_t>(len) < sizeof small) {
    buffer_write(vty->obuf, small, static_cast<size_t>(len));
  } else {
    char *big = static_cast<char *>(omalloc(MEM_VTY_OUT_BUF, static_cast<size_t>(len) + 1));
    va_start(args, format);
    vsnprintf(big, static_cast<size_t>(len) + 1, format, args);
    va_end(args);
    buffer_write(vty->obuf, big, static_cast<size_t>(len));
    ofree(MEM_VTY_OUT_BUF, big);
  }
  return len;
}

void vty_prompt(struct vty *vty) {
  if (vty->child_running || vty->type != VTY_KIND_TERM) return;
  const char *name = host.name;
  struct utsname names;
  if (!name) {
    if (uname(&names) == 0)
      name = names.nodename;
    else
      name = "";
  }
  vty_out(vty, cmd_prompt(vty->node), name);
}

void vty_hello(struct vty *vty) {
  // The text goes out as typed: an operator's "%" must not act as a format.
  if (host.motd) vty_out(vty, "%s", host.motd);
}

void vty_schedule(int kind, int fd, struct vty *vty) {
  switch (kind) {
    case VTY_EVENT_SERV: thread_add_read(master, vty_accept_connection, vty, fd); break;
    case VTY_EVENT_READ:
      if (!vty->read_event) vty->read_event = thread_add_read(master, vty_read_input, vty, fd);
      if (vty->timeout) {
        if (vty->timeout_event) thread_cancel(vty->timeout_event);
        vty->timeout_event = thread_add_timer(master, vty_timeout_expired, vty, static_cast<int32_t>(vty->timeout));
      }
      break;
    case VTY_EVENT_WRITE:
      if (!vty->write_event) vty->write_event = thread_add_write(master, vty_flush, vty, fd);
      break;
    case VTY_EVENT_TIMEOUT_RESET:
      if (vty->timeout_event) {
        thread_cancel(vty->timeout_event);
        vty->timeout_event = nullptr;
      }
      if (vty->timeout)
        vty->timeout_event = thread_add_timer(master, vty_timeout_expired, vty, static_cast<int32_t>(vty->timeout));
      break;
  }
}

static void vty_greet(struct vty *vty) {
  vty->greeted_ms = vty_guard_now_ms();
  vty_hello(vty);
  if (!vty_login_disabled) vty_out(vty, "%sUser Access Verification%s%s", VTY_NEWLINE, VTY_NEWLINE, VTY_NEWLINE);
  // The server echoes and suppresses go-ahead; the client keeps no line
  // editing of its own and reports its window size.
  static const unsigned char options[] = {IAC, WILL, TELOPT_ECHO,     IAC, WILL, TELOPT_SGA,
                                          IAC, DONT, TELOPT_LINEMODE, IAC, DO,   TELOPT_NAWS};
  buffer_write(vty->obuf, options, sizeof options);
  vty_prompt(vty);
  vty_schedule(VTY_EVENT_WRITE, vty->fd, vty);
  vty_schedule(VTY_EVENT_READ, vty->fd, vty);
}

static int vty_greet_waited(struct thread *thread) {
  struct vty *vty = static_cast<struct vty *>(THREAD_ARG(thread));
  vty->greet_event = nullptr;
  if (vty->read_event) thread_cancel(vty->read_event);
  vty->read_event = nullptr;
  vty_greet(vty);
  return 0;
}

// While a session waits for its greeting only the peer's leaving is looked
// for, so that it does not hold its descriptor to the end of the wait; what
// it typed stays queued for the greeting.
static int vty_watch_waiting(struct thread *thread) {
  struct vty *vty = static_cast<struct vty *>(THREAD_ARG(thread));
  vty->read_event = nullptr;
  char c;
  ssize_t n = recv(vty->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    vty->ended_by = VTY_END_PEER;
    vty_close(vty);
    return 0;
  }
  if (n < 0) vty->read_event = thread_add_read(master, vty_watch_waiting, vty, vty->fd);
  return 0;
}

static void vty_time_out(struct vty *vty, int how) {
  vty->ended_by = static_cast<uint8_t>(how);
  vty->timeout = 0;
  buffer_reset(vty->obuf);
  vty_out(vty, "%sVty connection is timed out.%s", VTY_NEWLINE, VTY_NEWLINE);
  vty->status = VTY_STATUS_CLOSE;
  vty_close(vty);
}

// However much it types, a session that has not logged in goes.
static int vty_auth_expired(struct thread *thread) {
  struct vty *vty = static_cast<struct vty *>(THREAD_ARG(thread));
  vty->auth_event = nullptr;
  if (vty->node == AUTH_NODE) vty_time_out(vty, VTY_END_DEADLINE);
  return 0;
}

struct vty *vty_create(int fd, const char *address) {
  static uint64_t serials;
  struct vty *vty = vty_new();
  vty->fd = fd;
  vty->serial = ++serials;
  vty->since_ms = vty_guard_now_ms();
  vty->type = VTY_KIND_TERM;
  vty->address = ostrdup(MEM_VTY, address ? address : "");
  vty->node = vty_login_disabled ? VIEW_NODE : AUTH_NODE;
  if (!vty_sessions) vty_sessions = vector_init(32);
  vector_set_index(vty_sessions, static_cast<unsigned int>(fd), vty);
  vty->status = VTY_STATUS_NORMAL;
  vty->timeout = vty_timeout_default;
  vty->lines = host.default_lines;
  vty->sb_buffer = buffer_new(1024);
  if (!vty_login_disabled && !host.login_crypt) {
    vty_out(vty, "Vty password is not set.%s", VTY_NEWLINE);
    vty->status = VTY_STATUS_CLOSE;
    vty->ended_by = VTY_END_NONE;
    vty_close(vty);
    return nullptr;
  }
  // A source's wait comes on top of the deadline, so the session still has
  // the whole time to log in once greeted.
  uint32_t wait = vty->node == AUTH_NODE ? vty_source_wait(vty->address) : 0;
  if (vty->node == AUTH_NODE)
    vty->auth_event = thread_add_timer(master, vty_auth_expired, vty, static_cast<int32_t>(VTY_AUTH_DEADLINE + wait));
  if (wait) {
    vty->greet_event = thread_add_timer(master, vty_greet_waited, vty, static_cast<int32_t>(wait));
    vty->read_event = thread_add_read(master, vty_watch_waiting, vty, fd);
    return vty;
  }
  vty_greet(vty);
  return vty;
}

void vty_close(struct vty *vty) {
  // A client that left before its greeting did nothing; one that left at
  // once, silent, only looked.
  if (vty->node == AUTH_NODE) {
    int how = vty->ended_by;
    if (how == VTY_END_PEER && !vty->greeted_ms)
      how = VTY_END_NONE;
    else if (how == VTY_END_PEER && !vty->typed && vty_guard_now_ms() - vty->greeted_ms < VTY_PROBE_MS)
      how = VTY_END_PROBE;
    vty_source_ended(vty->address, how);
  }
  vty_child_stop(vty);
  if (vty->read_event) thread_cancel(vty->read_event);
  if (vty->write_event) thread_cancel(vty->write_event);
  if (vty->timeout_event) thread_cancel(vty->timeout_event);
  if (vty->auth_event) thread_cancel(vty->auth_event);
  if (vty->greet_event) thread_cancel(vty->greet_event);
  if (vty->hold_event) thread_cancel(vty->hold_event);
  vty->read_event = vty->write_event = vty->timeout_event = nullptr;
  vty->auth_event = vty->greet_event = vty->hold_event = nullptr;
  // The socket is non-blocking: what the peer does not take now is lost.
  if (vty->fd > 0) {
    if (!buffer_empty(vty->wbuf)) buffer_flush_available(vty->wbuf, vty->fd);
    if (buffer_empty(vty->wbuf) && !buffer_empty(vty->obuf)) buffer_flush_all(vty->obuf, vty->fd);
  }
  buffer_free(vty->obuf);
  buffer_free(vty->wbuf);
  buffer_free(vty->sb_buffer);
  for (int i = 0; i < VTY_MAXHIST; i++)
    if (vty->hist[i]) ofree(MEM_VTY_HIST, vty->hist[i]);
  if (vty_sessions && vty->fd >= 0 && vty_lookup(vty->fd) == vty)
    vector_unset(vty_sessions, static_cast<unsigned int>(vty->fd));
  if (vty->fd > 0) close(vty->fd);
  if (vty->address) ofree(MEM_VTY, vty->address);
  ofree(MEM_VTY, vty->buf);
  vty_config_unlock(vty);
  ofree(MEM_VTY, vty);
}

int vty_timeout_expired(struct thread *thread) {
  struct vty *vty = static_cast<struct vty *>(THREAD_ARG(thread));
  vty->timeout_event = nullptr;
  vty_time_out(vty, VTY_END_DEADLINE);
  return 0;
}

int vty_flush(struct thread *thread) {
  struct vty *vty = static_cast<struct vty *>(THREAD_ARG(thread));
  vty->write_event = nullptr;
  if (vty->held) return 0;  // the hold's end flushes
  // Bytes already committed go first, in order.
  if (!buffer_empty(vty->wbuf)) {
    if (buffer_flush_available(vty->wbuf, vty->fd) < 0) {
      vty->ended_by = VTY_END_PEER;
      vty_close(vty);
      return 0;
    }
    if (!buffer_empty(vty->wbuf)) {
      vty_schedule(VTY_EVENT_WRITE, vty->fd, vty);
      return 0;
    }
  }
  if (vty->lines == 0 && vty->read_event) {
    thread_cancel(vty->read_event);
    vty->read_event = nullptr;
  }
  int erase = vty->status == VTY_STATUS_MORE || vty->status == VTY_STATUS_MORE_LINE;
  long r = 0;
  if (!buffer_empty(vty->obuf) || erase) {
    if (vty->lines == 0)
      r = buffer_flush_window(vty->obuf, vty->fd, vty->width, 25, 0, 1, vty->wbuf);
    else if (vty->status == VTY_STATUS_MORE_LINE)
      r = buffer_flush_window(vty->obuf, vty->fd, vty->width, 1, erase, 0, vty->wbuf);
    else
      r = buffer_flush_window(vty->obuf, vty->fd, vty->width, vty->lines > 0 ? vty->lines : vty->height, erase, 0,
                              vty->wbuf);
  }
  if (r < 0 || vty_unsent(vty) > VTY_OUTPUT_MAX) {
    if (r < 0) vty->ended_by = VTY_END_PEER;
    vty_close(vty);
    return 0;
  }
  if (buffer_empty(vty->obuf)) {
    if (vty->status == VTY_STATUS_CLOSE) {
      if (!buffer_empty(vty->wbuf)) {
        vty_schedule(VTY_EVENT_WRITE, vty->fd, vty);
        return 0;
      }
      vty_close(vty);
      return 0;
    }
    vty->status = VTY_STATUS_NORMAL;
    if (vty->lines == 0) vty_schedule(VTY_EVENT_READ, vty->fd, vty);
  } else {
    if (vty->status != VTY_STATUS_CLOSE) vty->status = VTY_STATUS_MORE;
    if (vty->lines == 0 || vty->status == VTY_STATUS_CLOSE) vty_schedule(VTY_EVENT_WRITE, vty->fd, vty);
  }
  if (!buffer_empty(vty->wbuf)) vty_schedule(VTY_EVENT_WRITE, vty->fd, vty);
  vty_child_output_drained(vty);
  return 0;
}

// Kept open so that a listener can still drop a connection when the
// process is out of descriptors.
static int vty_spare_fd = -1;

#define VTY_ACCEPT_BATCH 8  // connections taken per wake-up of a listener
// Handshakes the kernel keeps for the listener: a queue of a few loses an
// operator's under a flood of dials.
#define VTY_LISTEN_QUEUE 64

// A connection the guard refuses is reset rather than closed: no byte
// reaches the client either way, and under a flood the reset costs the
// daemon less than an orderly close and leaves no socket waiting out its
// time. One the access class denies is closed as it always was.
static void vty_drop(int fd) {
  struct linger reset = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
}

// Takes one queued connection; false when there was none left to take.
static bool vty_take_connection(int accept_sock) {
  union sockunion su;
  memset(&su, 0, sizeof su);
  int fd = sockunion_accept(accept_sock, &su);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    int err = errno;
    olog_warn("can't accept vty socket : %s", strerror(err));
    // Out of descriptors the connection would stay queued and the listener
    // readable for ever: take it with the spare descriptor and drop it.
    if ((err == EMFILE || err == ENFILE) && vty_spare_fd >= 0) {
      close(vty_spare_fd);
      int dropped = accept(accept_sock, nullptr, nullptr);
      if (dropped >= 0) close(dropped);
      vty_spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return false;
  }
  if (fd >= FD_SETSIZE) {
    // select() cannot watch it.
    close(fd);
    return true;
  }
  char *address = sockunion_su2str(&su);
  struct vty *evict = nullptr;
  bool refused = !vty_access_class_permits(&su);
  // A penalised source costs an accept and a close, no slot and no byte.
  if (!refused && vty_source_penalised(address)) {
    vty_drop(fd);
    free(address);
    return true;
  }
  if (refused || !vty_admit(address, &evict)) {
    vty_log_refusal(address);
    if (refused)
      close(fd);
    else
      vty_drop(fd);
    free(address);
    return true;
  }
  // The session it displaces is told it timed out, as at the deadline.
  if (evict) vty_time_out(evict, VTY_END_NEWCOMER);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int on = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0)
    olog_info("can't set sockopt to vty_sock : %s", strerror(errno));
  vty_create(fd, address);
  free(address);
  return true;
}

static int vty_accept_connection(struct thread *thread) {
  int accept_sock = THREAD_FD(thread);
  vty_schedule(VTY_EVENT_SERV, accept_sock, nullptr);
  // What the queue holds is taken in one wake-up: under a flood of
  // connections to refuse, the loop's select() would cost more than they.
  for (int i = 0; i < VTY_ACCEPT_BATCH && vty_take_connection(accept_sock); i++) {
  }
  return 0;
}

static int vty_serv_sock_addrinfo(const char *address, unsigned short port) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  char port_text[8];
  snprintf(port_text, sizeof port_text, "%u", port);
  struct addrinfo *list = nullptr;
  int r = getaddrinfo(address, port_text, &hints, &list);
  if (r != 0) {
    fprintf(stderr, "getaddrinfo failed: %s\n", gai_strerror(r));
    return 1;
  }
  for (struct addrinfo *ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    // Non-blocking: a client gone between select() and accept() must not
    // stall the loop.
    int sock = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (sock < 0) continue;
    sockopt_reuseaddr(sock);
    if (sock >= FD_SETSIZE || bind(sock, ai->ai_addr, ai->ai_addrlen) < 0 || listen(sock, VTY_LISTEN_QUEUE) < 0) {
      close(sock);
      continue;
    }
    vty_schedule(VTY_EVENT_SERV, sock, nullptr);
    if (vty_spare_fd < 0) vty_spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  freeaddrinfo(list);
  return 0;
}

int vty_serv_sock(const char *address, unsigned short port, const char *) {
  if (port == 0) return 0;
  vty_logins_load();
  return vty_serv_sock_addrinfo(address, port);
}
