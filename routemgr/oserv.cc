// The route-client socket, client lifecycle, message framing and the
// per-client write queue.
#include "routemgr/oserv.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "base/unix_socket.h"
#include "routemgr/if_proc.h"
#include "routemgr/ormel.h"
#include "routemgr/rib.h"
#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/linklist.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"

// Accepts route clients on a unix stream socket, cuts their byte streams into messages and passes
// each one to the handler its command byte selects. Everything runs from one-shot events of the
// shell's loop, so each step arms the next: accept creates a client and its read event, and a read
// arms a further read. Output goes straight to the socket while nothing is queued, and otherwise
// through a per-client queue emptied by write events. A client that lets its queue overflow is
// only marked dead, and a zero-delay timer closes it later, because callers may still be walking
// client_list.
struct list *client_list;
size_t oserv_queue_max = ORMEL_QUEUE_MAX;

static int oserv_listen_sock = -1;

// The event fires once, so every path out of oserv_accept has to arm it again or lead to something
// that does; otherwise no further client is accepted.
static void oserv_schedule_accept(int sock) { thread_add_read(master, oserv_accept, nullptr, sock); }

// t_read is non-null exactly while a read event or timer is pending. The handler clears it on
// entry; without that, this test would keep the client from ever being read again.
static void oserv_schedule_read(struct oserv_client *client) {
  if (!client->t_read) client->t_read = thread_add_read(master, oserv_client_read, client, client->sock);
}

static void oserv_schedule_write(struct oserv_client *client) {
  if (!client->t_write) client->t_write = thread_add_write(master, oserv_queue_drain, client, client->sock);
}

// Another user's loop that puts a folder at the path again after each move
// costs route clients until the name is free, never the daemon.
#define OSERV_RETRY_SECONDS 5

static int oserv_listen_quiet(const char *path, bool quiet, bool *held);

// Tries again after any failure, not only when the name is held. The quiet attempt arms no timer
// itself, so one retry is pending at a time. The path pointer is kept between events, so its
// string has to outlive them.
static int oserv_listen_retry(struct thread *thread) {
  const char *path = static_cast<const char *>(THREAD_ARG(thread));
  bool held = false;
  if (oserv_listen_quiet(path, true, &held) < 0)
    thread_add_timer(master, oserv_listen_retry, const_cast<char *>(path), OSERV_RETRY_SECONDS);
  return 0;
}

// quiet: a retry, which logs only the moves of the attempt that took the
// name.
static int oserv_listen_quiet(const char *path, bool quiet, bool *held) {
  // sun_path must also hold the terminating zero, hence >=. This return comes before *held is
  // written, so callers start it at false.
  if (strlen(path) >= sizeof(sockaddr_un::sun_path)) {
    fprintf(stderr, "bind: %s\n", strerror(ENAMETOOLONG));
    return -1;
  }
  unix_listen_report report;
  int sock = unix_listen_fixed(path, 5, 0700, &report);
  // Saved at once, since the logging below may change errno before strerror reads it.
  int e = errno;
  *held = sock < 0 && report.held;
  if (!quiet || sock >= 0)
    for (const fixed_aside &m : report.moved) olog_warn("%s", fixed_aside_note(m).c_str());
  if (sock < 0) {
    // The retry handler arms the next timer; arming one here too would double the timers at each
    // attempt.
    if (quiet) return -1;
    if (report.held) {
      olog_warn("%s is taken again each time it is freed: no route clients, trying again every %d s", path,
                OSERV_RETRY_SECONDS);
      thread_add_timer(master, oserv_listen_retry, const_cast<char *>(path), OSERV_RETRY_SECONDS);
      return -1;
    }
    // The text perror gives, with the step's old name for socket().
    fprintf(stderr, "%s: %s\n", strcmp(report.step, "socket") == 0 ? "sock" : report.step, strerror(e));
    return -1;
  }
  // select() keeps descriptors in a fixed-size set, and one at or beyond FD_SETSIZE would be
  // written outside it.
  if (sock >= FD_SETSIZE) {
    fprintf(stderr, "listen: descriptor %d is past the select() limit\n", sock);
    close(sock);
    return -1;
  }
  oserv_listen_sock = sock;
  oserv_schedule_accept(sock);
  return sock;
}

int oserv_unix_listen(const char *path) {
  bool held = false;
  int sock = oserv_listen_quiet(path, false, &held);
  // A failed attempt is -1 when the name is held, with a retry already pending, and -2 for every
  // other failure, where nothing will try again.
  return sock >= 0 || held ? sock : -2;
}

// Accepting goes on after a failure; when descriptors have run out it waits
// a second so that a full table does not spin the loop.
static int oserv_accept_retry(struct thread *thread) {
  // The timer event carries no descriptor, so the listening socket travels inside the argument
  // pointer.
  oserv_schedule_accept(static_cast<int>(reinterpret_cast<intptr_t>(THREAD_ARG(thread))));
  return 0;
}

// Refusals past the client cap: one line per interval, so that a flood of
// connections does not flood the log too.
static void oserv_log_refusal(void) {
  // -1 means that nothing has been logged yet. With an interval of 60, a refusal at second 100 is
  // logged, one at 130 is only counted, and one at 160 is logged with "1 more" and restarts the
  // count.
  static long logged_at = -1;
  static unsigned int suppressed;
  struct timeval now;
  ormel_clock(&now);
  if (logged_at >= 0 && now.tv_sec - logged_at < ORMEL_REFUSAL_INTERVAL) {
    suppressed++;
    return;
  }
  if (suppressed)
    olog_warn("Route client refused: %d clients connected (%u more since the last line)", ORMEL_CLIENTS_MAX,
              suppressed);
  else
    olog_warn("Route client refused: %d clients connected", ORMEL_CLIENTS_MAX);
  logged_at = now.tv_sec;
  suppressed = 0;
}

int oserv_accept(struct thread *thread) {
  int accept_sock = THREAD_FD(thread);
  int sock = accept4(accept_sock, nullptr, nullptr, SOCK_CLOEXEC);
  if (sock < 0) {
    int err = errno;
    // These three only mean that there was no connection to take this time, so they are not
    // logged.
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) olog_warn("Can't accept ormel socket: %s", strerror(err));
    // The waiting connection stays in the backlog and keeps the socket readable, so arming the
    // read event at once would fire it again immediately.
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
      thread_add_timer(master, oserv_accept_retry, reinterpret_cast<void *>(static_cast<intptr_t>(accept_sock)), 1);
    else
      oserv_schedule_accept(accept_sock);
    return 0;
  }
  if (sock >= FD_SETSIZE) {
    olog_warn("Can't accept ormel socket: descriptor %d out of range", sock);
    close(sock);
  } else if (client_list && client_list->count >= ORMEL_CLIENTS_MAX) {
    oserv_log_refusal();
    close(sock);
  } else {
    oserv_client_create(sock);
  }
  oserv_schedule_accept(accept_sock);
  return 0;
}

// Takes over the descriptor, which oserv_client_close later closes. The record has to start
// zeroed, since oserv_schedule_read tests t_read before anything here has set it.
struct oserv_client *oserv_client_create(int sock) {
  int flags = fcntl(sock, F_GETFL);
  fcntl(sock, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
  auto *client = static_cast<struct oserv_client *>(ocalloc(MEM_MISC, sizeof(struct oserv_client)));
  client->sock = sock;
  client->ibuf = stream_new(ORMEL_MAX_PACKET_SIZ);
  client->obuf = stream_new(ORMEL_MAX_PACKET_SIZ);
  client->ahead = static_cast<unsigned char *>(omalloc(MEM_TMP, ORMEL_READ_AHEAD));
  client->rtm_table = static_cast<int>(rtm_table_default);
  if (!client_list) client_list = list_new();
  listnode_add(client_list, client);
  oserv_schedule_read(client);
  return client;
}

static void oserv_queue_free(struct oserv_client *client) {
  struct oserv_queue_item *next;
  for (struct oserv_queue_item *item = client->queue_head; item; item = next) {
    next = item->next;
    ofree(MEM_TMP, item->bytes);
    ofree(MEM_TMP, item);
  }
  client->queue_head = client->queue_tail = nullptr;
  client->queued = 0;
}

// Frees the client and all it owns, so callers must not touch the pointer afterwards. Pending
// events are cancelled because they hold that pointer. A handler that closes its own client has
// already cleared its event field, so the running event is not cancelled.
void oserv_client_close(struct oserv_client *client) {
  if (client->sock >= 0) {
    close(client->sock);
    client->sock = -1;
  }
  stream_free(client->ibuf);
  stream_free(client->obuf);
  ofree(MEM_TMP, client->ahead);
  if (client->t_read) thread_cancel(client->t_read);
  if (client->t_write) thread_cancel(client->t_write);
  oserv_queue_free(client);
  listnode_delete(client_list, client);
  ofree(MEM_MISC, client);
}

// Clients dropped for their queue are closed from here, outside whatever
// fan-out or request was walking the client list.
static struct thread *oserv_reap_event;

static int oserv_reap(struct thread *) {
  // Cleared first, so that a client dropped after this pass can arm a new one.
  oserv_reap_event = nullptr;
  struct listnode *next;
  for (struct listnode *n = client_list ? client_list->head : nullptr; n; n = next) {
    // Taken before the close, which removes this node from the list.
    next = n->next;
    auto *client = static_cast<struct oserv_client *>(n->item);
    if (client->dead) oserv_client_close(client);
  }
  return 0;
}

// Only marks the client; the record stays valid until oserv_reap runs from the loop. The dead test
// keeps the log to one line per client, and a single timer serves all clients dropped before it
// fires.
static void oserv_client_drop(struct oserv_client *client) {
  if (client->dead) return;
  client->dead = 1;
  olog_warn("route client on socket %d is not reading: closed", client->sock);
  if (!oserv_reap_event) oserv_reap_event = thread_add_timer(master, oserv_reap, nullptr, 0);
}

// Copies the whole message, so the caller may reuse its buffer. Only unsent bytes count towards
// the cap: a 100-byte message of which 30 were sent adds 70 to queued.
static void oserv_queue_add(struct oserv_client *client, const unsigned char *bytes, uint16_t length,
                            uint16_t written) {
  auto *item = static_cast<struct oserv_queue_item *>(ocalloc(MEM_TMP, sizeof(struct oserv_queue_item)));
  item->bytes = static_cast<unsigned char *>(omalloc(MEM_TMP, length));
  memcpy(item->bytes, bytes, length);
  item->length = length;
  item->written = written;
  item->prev = client->queue_tail;
  if (client->queue_tail)
    client->queue_tail->next = item;
  else
    client->queue_head = item;
  client->queue_tail = item;
  client->queued += static_cast<size_t>(length - written);
  oserv_schedule_write(client);
}

// Sends directly only when the queue is empty; otherwise the new bytes would overtake older ones
// and break the framing. A dead client reports success, so a caller sending to many clients
// carries on. -1 means a real send error, and the message is then not queued.
int oserv_send_message(struct oserv_client *client, const unsigned char *bytes, uint16_t length) {
  if (client->dead || client->sock < 0) return 0;
  if (!client->queue_head) {
    ssize_t n;
    do {
      // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE would by
      // default end the daemon.
      n = send(client->sock, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(length)) return 0;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // A partly sent message must be finished before anything else is sent, so the rest is queued
    // from byte n; when the socket was full, nothing has gone out and it starts at 0.
    oserv_queue_add(client, bytes, length, static_cast<uint16_t>(n < 0 ? 0 : n));
    return 0;
  }
  // Checked only when something is already queued. With the default cap of 4194304, 4194000 queued
  // bytes and a 400-byte message make 4194400, and the client is dropped.
  if (client->queued + length > oserv_queue_max) {
    oserv_client_drop(client);
    return 0;
  }
  oserv_queue_add(client, bytes, length, 0);
  return 0;
}

// Sends queued messages in order until the queue is empty or the socket is full. t_write is
// cleared first so that oserv_schedule_write can arm the event again.
int oserv_queue_drain(struct thread *thread) {
  auto *client = static_cast<struct oserv_client *>(THREAD_ARG(thread));
  client->t_write = nullptr;
  while (struct oserv_queue_item *item = client->queue_head) {
    ssize_t n =
        send(client->sock, item->bytes + item->written, item->length - item->written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return 0;  // the next queued message arms the event again
    }
    item->written = static_cast<uint16_t>(item->written + n);
    client->queued -= static_cast<size_t>(n);
    // A short send means the socket buffer is full; the item stays at the head and continues from
    // written at the next write event.
    if (item->written < item->length) break;
    client->queue_head = item->next;
    if (client->queue_head)
      client->queue_head->prev = nullptr;
    else
      client->queue_tail = nullptr;
    ofree(MEM_TMP, item->bytes);
    ofree(MEM_TMP, item);
  }
  if (client->queue_head) oserv_schedule_write(client);
  return 0;
}

size_t oserv_body_left(const struct oserv_client *client) {
  const struct stream *s = client->ibuf;
  // The comparison keeps the unsigned subtraction from wrapping to a huge count if the read
  // position is past the end.
  return s->getp < s->endp ? s->endp - s->getp : 0;
}

// Returns 0 so the client stays open: the length field has already delimited the message, so the
// next one still starts in the right place.
static int oserv_unknown(struct oserv_client *, int command) {
  olog_info("Ormel received unknown command %d", command);
  return 0;
}

typedef int (*oserv_handler)(struct oserv_client *);

// Indexed by command number, so the order must match the ORMEL_ defines: entry 7 is
// ORMEL_IPV4_ROUTE_ADD. A null entry is treated as an unknown command.
static const oserv_handler oserv_handlers[ORMEL_COMMAND_MAX] = {
    nullptr,
    oserv_interface_request,
    oserv_interface_release,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    oserv_route_add_request,
    oserv_route_delete_request,
    nullptr,
    nullptr,
    ormel_redistribute_add,
    ormel_redistribute_delete,
    ormel_redistribute_default_add,
    ormel_redistribute_default_delete,
    oserv_nexthop_lookup_request,
    nullptr,
    oserv_import_lookup_request,
    nullptr,
};

static int oserv_dispatch(struct oserv_client *client) {
  struct stream *s = client->ibuf;
  s->getp = 0;
  // Skips the length, which oserv_read_message has already checked. After the command byte the
  // read position is 3, where the handlers expect the body.
  stream_getw(s);
  uint8_t command = stream_getc(s);
  oserv_handler handler = command < ORMEL_COMMAND_MAX ? oserv_handlers[command] : nullptr;
  if (!handler) return oserv_unknown(client, command);
  return handler(client);
}

// Reads what is missing of the current message. 1 when it is complete, 0
// when the socket has no more for now, -1 when the client is to be closed.
static int oserv_read_message(struct oserv_client *client) {
  // First aims for the 3 header bytes, then for the length they give. Bytes 0x00 0x0c make want
  // 12, so 9 more are needed. A partial message stays in ibuf between calls.
  struct stream *s = client->ibuf;
  for (;;) {
    size_t want = ORMEL_HEADER_SIZE;
    if (s->endp >= ORMEL_HEADER_SIZE) {
      want = static_cast<size_t>(s->data[0]) << 8 | s->data[1];
      // A length under 3 would make want - endp wrap below, and one over the buffer size would let
      // memcpy write past its end.
      if (want < ORMEL_HEADER_SIZE || want > s->size) return -1;
    }
    if (s->endp == want) return 1;
    if (client->ahead_pos < client->ahead_len) {
      // Never takes more than this message needs, so endp cannot pass want. With want 12, endp 3
      // and 20 bytes ahead, 9 are taken and 11 stay for the next message.
      size_t take = std::min(want - s->endp, client->ahead_len - client->ahead_pos);
      memcpy(s->data + s->endp, client->ahead + client->ahead_pos, take);
      client->ahead_pos += take;
      s->endp += take;
      // The bytes were copied in without the stream's own writers, so its write position has to be
      // moved by hand.
      s->putp = s->endp;
      continue;
    }
    // Reached only when the read-ahead is used up, so overwriting it from the start loses nothing.
    ssize_t n = read(client->sock, client->ahead, ORMEL_READ_AHEAD);
    if (n > 0) {
      client->ahead_pos = 0;
      client->ahead_len = static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;  // end of stream or a read error
  }
}

int oserv_client_read(struct thread *thread) {
  auto *client = static_cast<struct oserv_client *>(THREAD_ARG(thread));
  client->t_read = nullptr;
  for (int i = 0; i < ORMEL_READ_BURST; i++) {
    int r = oserv_read_message(client);
    if (r < 0) {
      oserv_client_close(client);
      return 0;
    }
    if (r == 0) break;
    int handled = oserv_dispatch(client);
    // Done after every message, including unknown ones, because oserv_read_message counts the next
    // header from endp 0.
    stream_reset(client->ibuf);
    if (handled < 0) {
      // Logged before the close, which frees the client.
      olog_info("route client on socket %d sent a malformed message: closed", client->sock);
      oserv_client_close(client);
      return 0;
    }
    // The handler's own replies may have overflowed the queue. No new read is armed, and the
    // pending oserv_reap closes the client.
    if (client->dead) return 0;
  }
  // What was read ahead does not wake select(): the rest of it is taken
  // at the next turn of the loop.
  if (client->ahead_pos < client->ahead_len)
    client->t_read = thread_add_timer(master, oserv_client_read, client, 0);
  else
    oserv_schedule_read(client);
  return 0;
}

static struct cmd_node table_node = {TABLE_NODE, "", 1, nullptr, nullptr};
static struct cmd_node forwarding_node = {FORWARDING_NODE, "", 1, nullptr, nullptr};

int config_write_table(struct vty *vty) {
  if (rtm_table_default) vty_out(vty, "table %d%s", static_cast<int>(rtm_table_default), VTY_NEWLINE);
  return 0;
}

int config_write_forwarding(struct vty *vty) {
  // Only the off state is written, since ormel_init turns forwarding on at every start.
  if (ipforward() == 0) vty_out(vty, "no ip forwarding%s", VTY_NEWLINE);
  vty_out(vty, "!%s", VTY_NEWLINE);
  return 0;
}

int ormel_init(void) {
  // Created before the socket opens, though oserv_client_create also copes with a missing list.
  if (!client_list) client_list = list_new();
  ipforward_on();
  // Held by another user's loop: served once the name is free.
  if (oserv_unix_listen(ORMEL_SERV_PATH) == -2) return -1;
  install_node(&table_node, config_write_table);
  install_node(&forwarding_node, config_write_forwarding);
  return 0;
}
