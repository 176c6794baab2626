/*
 * The accept step takes a slot for each connection and starts a thread that reads one line, traces
 * it, splits it in place and acts on its command, answering on the same descriptor. Both sides
 * share the slot table: the thread marks its request as in before taking the line end off the
 * socket, and releases the slot only after closing the descriptor. Logins and logouts also hold a
 * change entry for their address while they run.
 */
#include "portal/relay.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "portal/auth.h"
#include "portal/conf.h"
#include "portal/limits.h"
#include "portal/slots.h"
#include "portal/trace.h"
#include "portal/valid.h"

// plumix writes its line as it connects.
int gx_relay_read_ms = 2000;

namespace {

int64_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Peeks without blocking or consuming: the slot code calls this with its lock held, on a socket
// whose thread has still to read the line.
bool line_arrived(int fd) {
  char buf[GX_RELAY_BUF];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 && (memchr(buf, '\n', static_cast<size_t>(n)) || memchr(buf, '\r', static_cast<size_t>(n)));
}

gx_slot_table relay_slots =
    GX_SLOT_TABLE("relay connection without a line closed for a new one\n", line_arrived, nullptr, nullptr);

// The slot of the connection this thread serves.
thread_local int relay_own_slot = -1;

// False when the connection was shut down to admit another: what it sent
// by then is no request.
bool line_kept(void) { return relay_own_slot < 0 || gx_slot_done(&relay_slots, relay_own_slot); }

// The line, its CR and LF bytes turned to NULs; false when the buffer
// filled without a line end (a line that long is no request of ours), or
// when the connection was shut down for another.
bool read_line(int fd, char *buf, size_t size) {
  int64_t deadline = now_ms() + gx_relay_read_ms;
  size_t len = 0;
  bool line_end = false;
  while (len < size - 1 && !line_end) {
    struct pollfd p = {fd, POLLIN, 0};
    // Recomputed each round, so the limit covers the whole line: with 2000 ms and a first piece
    // after 1500, the next poll waits 500 at most.
    int left = static_cast<int>(deadline - now_ms());
    if (left <= 0) break;
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    // Looked at before it is taken, as the accept step looks for it too.
    ssize_t n = recv(fd, buf + len, size - 1 - len, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The slot is marked before the line end is consumed. The other way round, line_arrived would
    // find an empty socket and the accept step could still shut this connection down as a waiting
    // one.
    if ((memchr(buf + len, '\n', static_cast<size_t>(n)) || memchr(buf + len, '\r', static_cast<size_t>(n))) &&
        !line_kept())
      return false;
    // Takes no more than the bytes just peeked, so a line end that arrived since is left for the
    // next round and its own check.
    n = read(fd, buf + len, static_cast<size_t>(n));
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      char &c = buf[len + static_cast<size_t>(i)];
      if (c == '\r' || c == '\n') {
        c = '\0';
        line_end = true;
      }
    }
    len += static_cast<size_t>(n);
  }
  if (!line_kept()) return false;
  // End of file or a time-out also passes with what came so far; only 4098 bytes without a line
  // end, in the 4099-byte buffer, fail here.
  return line_end || len < size - 1;
}

// As the web server's: one login or logout of an address at a time, in a
// share of the connections.
bool change_begin(in_addr_t ip) {
  if (gx_change_enter(&relay_slots, relay_own_slot, ip)) return true;
  trace("too many relay connections\n");
  return false;
}

void change_end(in_addr_t ip) { gx_change_leave(&relay_slots, relay_own_slot, ip); }

void send_ok_nk(int fd, bool ok) { http_send_str(fd, ok ? "OK" : "NK", 2, "200 OK\r\n", "text/javascript"); }

void *relay_thread(void *arg) {
  relay_own_slot = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  handle_unix_client(relay_slots.slots[relay_own_slot].fd);
  return nullptr;
}

}  // namespace

void relay_parse(char *line, relay_request *req) {
  memset(req, 0, sizeof *req);
  req->var_count = http_split_vars(line, req->vars, GX_MAX_VARS);
  for (int i = 0; i < req->var_count; i++) {
    const char *n = req->vars[i].name;
    const char *v = req->vars[i].value;
    if (strcmp(n, "cip") == 0) {
      req->cip = v;
      continue;
    }
    const char **slot = strcmp(n, "cmd") == 0      ? &req->cmd
                        : strcmp(n, "mobile") == 0 ? &req->mobile
                        : strcmp(n, "pass") == 0   ? &req->pass
                        : strcmp(n, "name") == 0   ? &req->name
                        : strcmp(n, "mac") == 0    ? &req->mac
                                                   : nullptr;
    if (slot && !*slot) *slot = v;
  }
}

void relay_trace_text(const char *line, char *out, size_t size) {
  size_t o = 0;
  if (size == 0) return;
  for (const char *p = line; *p && o + 1 < size;) {
    const char *amp = strchr(p, '&');
    size_t len = amp ? static_cast<size_t>(amp - p) : strlen(p);
    // "cmd=1&pass=abc&mac=x" is traced as "cmd=1&pass=&mac=x": the name is kept, while p still
    // moves past the whole pair.
    size_t keep = strncmp(p, "pass=", 5) == 0 ? 5 : len;
    if (keep > size - 1 - o) keep = size - 1 - o;
    memcpy(out + o, p, keep);
    o += keep;
    p += len;
    if (*p == '&' && o + 1 < size)
      out[o++] = *p++;
    else if (*p == '&')
      break;
  }
  out[o] = '\0';
}

void relay_dispatch(int fd, const relay_request *req) {
  if (!req->cmd) return;
  char *end = nullptr;
  errno = 0;
  long cmd = strtol(req->cmd, &end, 10);
  // The whole text must be a number in range: "", "1x" and an overflowing value get no answer.
  if (end == req->cmd || *end || errno) return;
  in_addr_t ip = 0;
  bool have_ip = req->cip && gx_parse_ipv4(req->cip, &ip);
  switch (cmd) {
    case 1: {
      if (!have_ip || !change_begin(ip)) return;
      char url[sizeof g_gatrix.redirect_url + sizeof g_web_server.web_host];
      // A failed login is answered too, with a redirect to web_host; nothing is sent only when the
      // address is bad or change_begin refuses.
      if (client_login(ip, req->mobile, req->pass)) {
        http_redirect_target(url, sizeof url);
      } else {
        snprintf(url, sizeof url, "http://%s", g_web_server.web_host);
        http_decode(url);
      }
      http_send302(fd, url);
      change_end(ip);
      break;
    }
    case 2:
      if (have_ip) client_info_send(fd, ip, req->name);
      break;
    case 3: {
      uint8_t mac[6];
      // change_begin stands last in the chain, so it is entered only when the body runs and
      // change_end follows.
      if (have_ip && req->mac && gx_parse_mac(req->mac, mac) && change_begin(ip)) {
        client_logout_by_mac(ip, mac);
        change_end(ip);
      }
      break;
    }
    case 4:
      if (have_ip && req->mobile) send_ok_nk(fd, sms_code_send(ip, req->mobile));
      break;
    default: break;
  }
}

void handle_unix_client(int fd) {
  char buf[GX_RELAY_BUF];
  memset(buf, 0, sizeof buf);
  bool whole = read_line(fd, buf, sizeof buf);
  // read_line gives false both for an overlong line and for a connection shut down for another;
  // asking the slot again tells them apart, and only the first is traced.
  bool kept = line_kept();
  if (kept && whole) {
    char shown[GX_RELAY_BUF];
    // Must come before relay_parse, which cuts the line up in place.
    relay_trace_text(buf, shown, sizeof shown);
    trace("%s-----%d-----%s\n", "handle_unix_client", __LINE__, shown);
    relay_request req;
    relay_parse(buf, &req);
    relay_dispatch(fd, &req);
  } else if (kept) {
    trace("relay line without an end, ignored\n");
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
  // Skipped when the calling thread has no slot; line_kept then counts every line as kept.
  if (relay_own_slot >= 0) gx_slot_release(&relay_slots, relay_own_slot);
  relay_own_slot = -1;
}

void relay_reap(void) { gx_slot_reap(&relay_slots); }

void relay_accept(int listener) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    trace("accept:%s\n", strerror(errno));
    return;
  }
  int slot = gx_slot_take(&relay_slots, fd, INADDR_ANY);
  if (slot < 0) {
    trace("too many relay connections\n");
    close(fd);
    return;
  }
  // Bounds each blocked send to 10 seconds, so a peer that stops reading cannot hold the thread in
  // one for ever.
  struct timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc = gx_slot_start(&relay_slots, slot, relay_thread, reinterpret_cast<void *>(static_cast<intptr_t>(slot)));
  // gx_slot_start has freed the slot by now, so only the descriptor is left to close; after a good
  // start it belongs to the thread.
  if (rc != 0) {
    trace("new thread error:%s", strerror(rc));
    close(fd);
  }
}
