#include "portal/http.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/io.h"
#include "portal/auth.h"
#include "portal/conf.h"
#include "portal/limits.h"
#include "portal/slots.h"
#include "portal/trace.h"
#include "portal/valid.h"

int gx_http_first_ms = 2000;
int gx_http_head_ms = 3000;

namespace {

bool head_arrived(int fd) {
  char buf[GX_HTTP_BUF];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 && memmem(buf, static_cast<size_t>(n), "\r\n\r\n", 4) != nullptr;
}

gx_slot_table web_slots = GX_SLOT_TABLE("connection without a request head closed for a new one\n", head_arrived,
                                        gx_conn_may_evict, gx_conn_evicted);
// The slot of the connection this thread serves.
thread_local int web_own_slot = -1;
// The connection holds a place in the share of logins and logouts, and its
// address's one change in flight.
thread_local bool web_change_held = false;

// Logins and logouts beyond their share of the connections, or of an
// address with one in flight already, wait here, oldest first: accepted,
// their whole head in the socket, no thread started, until a change ends.
// Only the main loop touches the queue; a change that ends wakes it.
struct parked_conn {
  int fd;
  struct sockaddr_in peer;
};
parked_conn parked[GX_SLOTS];
int parked_count = 0;
std::atomic<int> parked_now{0};
int wake_pipe[2] = {-1, -1};

void wake_main(void) {
  if (parked_now.load() == 0 || wake_pipe[1] < 0) return;
  char b = 1;
  if (write(wake_pipe[1], &b, 1) < 0) {
    // Full: the main loop is woken already.
  }
}

// False when the connection was shut down to admit another: it gets no
// answer, however far it got.
bool head_kept(void) { return web_own_slot < 0 || gx_slot_done(&web_slots, web_own_slot); }

int64_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool wait_readable(int fd, int ms) {
  if (ms <= 0) return false;
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return r > 0;
}

void send_or_perror(int sock, const char *data, size_t len) {
  if (io_send_full(sock, data, len) != static_cast<ssize_t>(len)) perror("write");
}

void http_date(time_t t, char *out, size_t size) {
  struct tm tm;
  if (!gmtime_r(&t, &tm) || strftime(out, size, "%a, %d %b %Y %T GMT", &tm) == 0) out[0] = '\0';
}

char *trim(char *s) {
  while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
  char *e = s + strlen(s);
  while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) *--e = '\0';
  return s;
}

// Text fit for a header line: printable, no CR, LF or other control bytes.
bool header_safe(const char *s) {
  for (; *s; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

const char *mime_type(const char *path) {
  static constexpr struct {
    const char *ext;
    const char *type;
  } kTypes[] = {{".gif", "image/gif"},
                {".jpg", "image/jpeg"},
                {".png", "image/png"},
                {".css", "text/css"},
                {".js", "text/javascript"}};
  const char *dot = strrchr(path, '.');
  if (dot) {
    for (const auto &t : kTypes) {
      if (strcasecmp(dot, t.ext) == 0) return t.type;
    }
  }
  return "text/html";
}

// The web root's real path, or "" when it has none.
bool real_root(char out[PATH_MAX]) { return realpath(g_web_server.web_root, out) != nullptr; }

// "%s/%s" of root and path, when it resolves to a regular file under the
// root's real path.
bool resolve_under_root(const char *root, const char *path, char out[PATH_MAX]) {
  char joined[PATH_MAX + 2048];
  snprintf(joined, sizeof joined, "%s/%s", root, path);
  char rroot[PATH_MAX];
  if (!real_root(rroot) || !realpath(joined, out)) return false;
  size_t n = strlen(rroot);
  if (strncmp(out, rroot, n) != 0 || (out[n] != '/' && !(n == 1 && rroot[0] == '/'))) return false;
  struct stat st;
  return stat(out, &st) == 0 && S_ISREG(st.st_mode);
}

void serve_path(http_request *req, const char *path) {
  if (path[0] != '/') {
    http_send404(req->sock);
    return;
  }
  char real[PATH_MAX];
  if (req->gzip == 2) {
    char gz[2048];
    snprintf(gz, sizeof gz, "/.gzip/%s", path);
    if (resolve_under_root(g_web_server.web_root, gz, real)) {
      http_send_file(req->sock, real);
      return;
    }
    req->gzip = 1;
  }
  if (!resolve_under_root(g_web_server.web_root, path, real)) {
    http_send404(req->sock);
    return;
  }
  http_send_file(req->sock, real);
}

void serve_index(http_request *req) {
  char path[sizeof g_web_server.index_file + 1];
  snprintf(path, sizeof path, "/%s", g_web_server.index_file);
  serve_path(req, path);
}

void send_ok_nk(int sock, bool ok) { http_send_str(sock, ok ? "OK" : "NK", 2, "200 OK\r\n", "text/javascript"); }

// A login or logout takes one of the connections' share for them and is
// the only one of its address in flight. One seen as such when accepted
// has its place already (it waited for it); one whose head came later and
// finds no place is closed unanswered like a connection over its address's
// share.
bool change_begin(in_addr_t ip) {
  if (web_change_held) return true;
  if (!gx_change_enter(&web_slots, web_own_slot, ip)) {
    trace("too many connections\n");
    return false;
  }
  web_change_held = true;
  return true;
}

void change_end(in_addr_t ip) {
  if (!web_change_held) return;
  web_change_held = false;
  gx_change_leave(&web_slots, web_own_slot, ip);
  wake_main();
}

// The commands of "/do", by their "cmd" number.
enum : long {
  DO_LOGIN = 1,
  DO_CLIENT_INFO = 2,
  DO_LOGOUT = 3,
  DO_SMS_CODE = 4,
};

long do_number(const char *cmd) {
  char *end = nullptr;
  errno = 0;
  long c = strtol(cmd, &end, 10);
  return end == cmd || *end || errno ? -1 : c;
}

// Cuts the path at "?" into its variables and cleans it; false when it does
// not begin with "/".
bool split_path(http_request *req) {
  char *q = strchr(req->path, '?');
  if (q) {
    *q = '\0';
    req->var_count = http_split_vars(q + 1, req->vars, GX_MAX_VARS);
  }
  if (req->path[0] != '/') return false;
  http_sanitise_url(req->path);
  return true;
}

// The "cmd" variable of a request for "/do", or null.
const char *do_cmd(const http_request *req) {
  return strcmp(req->path, "/do") == 0 ? http_var(req->vars, req->var_count, "cmd") : nullptr;
}

void do_command(http_request *req, const char *cmd) {
  const query_var *v = req->vars;
  int n = req->var_count;
  long c = do_number(cmd);
  if ((c == DO_LOGIN || c == DO_LOGOUT) && !change_begin(req->client_ip)) return;
  switch (c) {
    case DO_LOGIN:
      if (client_login(req->client_ip, http_var(v, n, "user"), http_var(v, n, "pass"))) {
        char url[sizeof g_gatrix.redirect_url];
        http_redirect_target(url, sizeof url);
        http_send302(req->sock, url);
      } else {
        serve_index(req);
      }
      break;
    case DO_CLIENT_INFO: client_info_send(req->sock, req->client_ip, http_var(v, n, "name")); break;
    case DO_LOGOUT:
      client_logout_by_ip(req->client_ip);
      send_ok_nk(req->sock, true);
      break;
    case DO_SMS_CODE: {
      const char *mobile = http_var(v, n, "mobile");
      if (mobile) send_ok_nk(req->sock, sms_code_send(req->client_ip, mobile));
      break;
    }
    default: serve_index(req); break;
  }
  if (c == DO_LOGIN || c == DO_LOGOUT) change_end(req->client_ip);
}

void redirect(http_request *req) {
  if (g_gatrix.auth_mode != 0 && client_auth_by_m2m(req)) {
    char url[sizeof g_gatrix.redirect_url];
    http_redirect_target(url, sizeof url);
    http_send302(req->sock, url);
    return;
  }
  char url[sizeof g_web_server.web_host + 8];
  snprintf(url, sizeof url, "http://%s", g_web_server.web_host);
  http_send302(req->sock, url);
}

}  // namespace

int http_split_vars(char *text, query_var *vars, int max) {
  int count = 0;
  char *save = nullptr;
  for (char *piece = strtok_r(text, "&", &save); piece; piece = strtok_r(nullptr, "&", &save)) {
    char *eq = strchr(piece, '=');
    if (!eq) continue;
    if (count == max) {
      trace("Too many variables.\n");
      break;
    }
    *eq = '\0';
    vars[count].name = piece;
    vars[count].value = eq + 1;
    count++;
  }
  return count;
}

const char *http_var(const query_var *vars, int count, const char *name) {
  for (int i = 0; i < count; i++) {
    if (strcmp(vars[i].name, name) == 0) return vars[i].value;
  }
  return nullptr;
}

void http_sanitise_url(char *path) {
  // A segment ends at "/" or at the end of the text.
  auto seg_end = [](const char *p) { return *p == '/' || *p == '\0'; };
  char *o = path;
  for (const char *p = path; *p; p++) {
    if (*p == '/' && p[1] == '/') continue;
    *o++ = *p;
  }
  *o = '\0';
  o = path;
  for (const char *p = path; *p;) {
    if (p[0] == '/' && p[1] == '.' && seg_end(p + 2)) {
      p += 2;
      if (!*p) *o++ = '/';
      continue;
    }
    *o++ = *p++;
  }
  *o = '\0';
  o = path;
  char *last_slash = path;
  for (const char *p = path; *p;) {
    if (p[0] == '/' && p[1] == '.' && p[2] == '.' && seg_end(p + 3)) {
      o = last_slash;
      p += 3;
      if (!*p) *o++ = '/';
      continue;
    }
    if (*p == '/') last_slash = o;
    *o++ = *p++;
  }
  *o = '\0';
}

char *http_decode(char *text) {
  static char empty[1] = {'\0'};
  if (!text) return empty;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  char *o = text;
  for (const char *p = text; *p;) {
    if (*p == '%' && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
      *o++ = static_cast<char>(hex(p[1]) * 16 + hex(p[2]));
      p += 3;
    } else if (*p == '+') {
      *o++ = ' ';
      p++;
    } else {
      *o++ = *p++;
    }
  }
  *o = '\0';
  return text;
}

void http_redirect_target(char *out, size_t size) {
  snprintf(out, size, "%s", g_gatrix.redirect_url);
  http_decode(out);
}

bool http_parse_request(http_request *req, size_t len) {
  char *buf = req->buf;
  buf[len] = '\0';
  char *blank = strstr(buf, "\r\n\r\n");
  req->end = blank ? blank + 1 : buf + len;
  char *eol = strstr(buf, "\r\n");
  if (len == 0 || !eol || eol >= req->end) return false;
  *eol = '\0';
  char *save = nullptr;
  req->method = strtok_r(buf, " ", &save);
  req->path = req->method ? strtok_r(nullptr, " ", &save) : nullptr;
  if (!req->path) return false;
  if (strcasecmp(req->method, "GET") != 0) {
    trace("method:%s\n", req->method);
    return false;
  }
  *req->end = '\0';
  for (char *line = eol + 2; line < req->end && *line;) {
    char *next = strstr(line, "\r\n");
    if (next) {
      *next = '\0';
      next += 2;
    } else {
      next = req->end;
    }
    char *colon = strchr(line, ':');
    if (!colon) {
      trace("Invalid header...[%s]\n", line);
      return false;
    }
    *colon = '\0';
    char *name = trim(line);
    char *value = trim(colon + 1);
    if (strcasecmp(name, "Host") == 0) {
      if (!req->host) req->host = value;
    } else if (strcasecmp(name, "Accept-Encoding") == 0) {
      if (req->gzip == 0 && strstr(value, "gzip")) req->gzip = 2;
    } else if (strcasecmp(name, "Content-Length") == 0 && req->content_length == 0) {
      long n = strtol(value, nullptr, 10);
      req->content_length = n > 0 && n < INT_MAX ? static_cast<int>(n) : 0;
    }
    line = next;
  }
  if (!req->host) {
    trace("No host feild\n");
    return false;
  }
  if (req->content_length) trace("Content-Length:%d\n", req->content_length);
  return true;
}

bool http_read_request(http_request *req) {
  if (!wait_readable(req->sock, gx_http_first_ms)) return false;
  int64_t deadline = now_ms() + gx_http_head_ms;
  size_t len = 0;
  while (len < GX_HTTP_BUF - 1) {
    // A head that trickles in holds a connection of the few there are.
    if (!wait_readable(req->sock, static_cast<int>(deadline - now_ms()))) return false;
    // Looked at before it is taken: while the end of the head is still in
    // the socket, the accept step sees it there and keeps the connection.
    ssize_t n = recv(req->sock, req->buf + len, GX_HTTP_BUF - 1 - len, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t from = len >= 3 ? len - 3 : 0;
    req->buf[len + static_cast<size_t>(n)] = '\0';
    bool whole = strstr(req->buf + from, "\r\n\r\n") != nullptr;
    if (whole && !head_kept()) return false;
    n = read(req->sock, req->buf + len, static_cast<size_t>(n));
    if (n <= 0) break;
    len += static_cast<size_t>(n);
    req->buf[len] = '\0';
    if (whole) break;
  }
  if (!head_kept()) return false;
  return http_parse_request(req, len);
}

void http_handle_request(http_request *req) {
  if (strcmp(req->host, g_web_server.portal_host) != 0) {
    redirect(req);
    return;
  }
  if (!split_path(req)) {
    http_send404(req->sock);
    return;
  }
  if (strcmp(req->path, "/") == 0) {
    serve_index(req);
    return;
  }
  const char *cmd = do_cmd(req);
  if (cmd) {
    do_command(req, cmd);
    return;
  }
  serve_path(req, req->path);
}

void *http_thread(void *arg) {
  http_request *req = static_cast<http_request *>(arg);
  if (http_read_request(req)) http_handle_request(req);
  // A place held since the accept is given back however the request ended.
  change_end(req->client_ip);
  // Given back before the client sees the close, so that it may connect again.
  gx_conn_give(req->client_ip);
  int slot = web_own_slot;
  if (slot >= 0) gx_slot_done(&web_slots, slot);
  shutdown(req->sock, SHUT_RDWR);
  close(req->sock);
  delete req;
  // Last, so that the slots bound the threads.
  if (slot >= 0) gx_slot_release(&web_slots, slot);
  web_own_slot = -1;
  return nullptr;
}

namespace {

struct web_start {
  http_request *req;
  int slot;
  bool change_held;
};

void *web_thread(void *arg) {
  web_start *w = static_cast<web_start *>(arg);
  web_own_slot = w->slot;
  web_change_held = w->change_held;
  http_request *req = w->req;
  delete w;
  return http_thread(req);
}

void refuse(int fd, in_addr_t ip) {
  gx_conn_give(ip);
  trace("too many connections\n");
  close(fd);
}

// Whether the head already in the socket is a login or logout, judged as
// its thread will judge it.
bool head_is_change(int fd) {
  static http_request probe;  // the main loop's
  ssize_t n = recv(fd, probe.buf, sizeof probe.buf - 1, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  probe.buf[n] = '\0';
  if (!strstr(probe.buf, "\r\n\r\n")) return false;
  trace_hush hush;
  probe.method = probe.path = probe.end = probe.host = nullptr;
  probe.gzip = probe.content_length = probe.var_count = 0;
  if (!http_parse_request(&probe, static_cast<size_t>(n))) return false;
  if (strcmp(probe.host, g_web_server.portal_host) != 0 || !split_path(&probe)) return false;
  const char *cmd = do_cmd(&probe);
  long c = cmd ? do_number(cmd) : -1;
  return c == DO_LOGIN || c == DO_LOGOUT;
}

// Starts the connection's thread: 1 when started, -1 when refused (closed),
// 0 when a login or logout found its share or its address taken meanwhile
// (it stays parked).
int start(int fd, const struct sockaddr_in &sin, bool change) {
  in_addr_t ip = sin.sin_addr.s_addr;
  int slot = gx_slot_take(&web_slots, fd, ip);
  if (slot < 0) {
    refuse(fd, ip);
    return -1;
  }
  if (change && !gx_change_enter(&web_slots, slot, ip)) {
    gx_slot_release(&web_slots, slot);
    return 0;
  }
  // A stalled peer must not hold its thread on a full send buffer.
  struct timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  http_request *req = new http_request();
  req->sock = fd;
  req->client_ip = ip;
  req->client_port = sin.sin_port;
  web_start *w = new web_start{req, slot, change};
  int rc = gx_slot_start(&web_slots, slot, web_thread, w);
  if (rc != 0) {
    trace("new thread error:%s", strerror(rc));
    if (change) gx_change_give(ip);
    delete w;
    delete req;
    gx_conn_give(ip);
    close(fd);
    return -1;
  }
  return 1;
}

void unpark(int i) {
  parked_count--;
  parked_now = parked_count;
  memmove(&parked[i], &parked[i + 1], static_cast<size_t>(parked_count - i) * sizeof parked[0]);
}

}  // namespace

int http_wake_fd(void) {
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  return wake_pipe[0];
}

void http_resume(void) {
  char drain[64];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], drain, sizeof drain) > 0) {
  }
  if (parked_count == 0) return;
  // A client that hung up while waiting gets nothing.
  struct pollfd p[GX_SLOTS];
  for (int i = 0; i < parked_count; i++) p[i] = {parked[i].fd, POLLRDHUP, 0};
  if (poll(p, static_cast<nfds_t>(parked_count), 0) > 0) {
    for (int i = parked_count - 1; i >= 0; i--) {
      if (p[i].revents == 0) continue;
      gx_conn_give(parked[i].peer.sin_addr.s_addr);
      close(parked[i].fd);
      unpark(i);
    }
  }
  for (int i = 0; i < parked_count && gx_slot_change_room(&web_slots);) {
    if (gx_change_busy(parked[i].peer.sin_addr.s_addr)) {
      i++;
      continue;
    }
    parked_conn c = parked[i];
    unpark(i);
    if (start(c.fd, c.peer, true) == 0) {
      memmove(&parked[i + 1], &parked[i], static_cast<size_t>(parked_count - i) * sizeof parked[0]);
      parked[i] = c;
      parked_now = ++parked_count;
      i++;
    }
  }
}

void http_reap(void) { gx_slot_reap(&web_slots); }

void http_accept(int listener) {
  struct sockaddr_in sin;
  socklen_t slen = sizeof sin;
  int fd = accept4(listener, reinterpret_cast<struct sockaddr *>(&sin), &slen, SOCK_CLOEXEC);
  if (fd < 0) {
    trace("accept:%s\n", strerror(errno));
    return;
  }
  // Every request of an unauthorised client lands here: one client must
  // leave room for the others, and a slow one must not keep them out.
  if (!gx_conn_take(sin.sin_addr.s_addr)) {
    trace("too many connections\n");
    close(fd);
    return;
  }
  if (!head_is_change(fd)) {
    start(fd, sin, false);
    return;
  }
  // Behind those waiting already; the queue full, refused as over the cap.
  if (parked_count == GX_SLOTS) {
    refuse(fd, sin.sin_addr.s_addr);
    return;
  }
  parked[parked_count++] = {fd, sin};
  parked_now = parked_count;
  http_resume();
}

void http_send_header(int sock, const char *status, const char *second, const char *type, long long length,
                      time_t mtime) {
  char now[64], modified[64];
  time_t t = time(nullptr);
  http_date(t, now, sizeof now);
  char head[1024 + GX_LOCATION_LINE];
  int n = snprintf(head, sizeof head, "HTTP/1.0 %s%sDate: %s\r\nConnection: close\r\nContent-Type: %s\r\n", status,
                   second, now, type);
  if (length != 0 && n > 0 && static_cast<size_t>(n) < sizeof head) {
    http_date(mtime ? mtime : t, modified, sizeof modified);
    n += snprintf(head + n, sizeof head - static_cast<size_t>(n), "Content-Length: %lld\r\nLast-Modified: %s\r\n",
                  length, modified);
  }
  if (n > 0 && static_cast<size_t>(n) + 2 < sizeof head) {
    memcpy(head + n, "\r\n", 2);
    send_or_perror(sock, head, static_cast<size_t>(n) + 2);
  }
}

void http_send302(int sock, const char *url) {
  char line[GX_LOCATION_LINE];
  int n = snprintf(line, sizeof line, "Location: %s\r\n", url);
  if (n < 0 || static_cast<size_t>(n) >= sizeof line || !header_safe(url)) {
    trace("redirect target refused\n");
    n = snprintf(line, sizeof line, "Location: http://%s\r\n", g_web_server.web_host);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line || !header_safe(g_web_server.web_host)) return;
  }
  http_send_header(sock, "302 Moved\r\n", line, "text/html", 0, 0);
}

void http_send404(int sock) {
  static const char kPage[] =
      "<html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1></body></html>\n";
  http_send_header(sock, "404 Not Found\r\n", "Server: Http Server\r\n", "text/html", 0, 0);
  send_or_perror(sock, kPage, sizeof kPage - 1);
}

void http_send_str(int sock, const char *data, size_t len, const char *status, const char *type) {
  http_send_header(sock, status, "Server: Http Server\r\n", type, static_cast<long long>(len), 0);
  send_or_perror(sock, data, len);
}

void http_send_file(int sock, const char *path) {
  // Opened and checked before the 200 goes out: a file that cannot be read
  // gets a 404, not a promise of its length with nothing after it. A FIFO
  // would block the open, and only a regular file has a length to send.
  struct stat st;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    http_send404(sock);
    return;
  }
  http_send_header(sock, "200 OK\r\n", "Server: Http Server\r\n", mime_type(path), static_cast<long long>(st.st_size),
                   st.st_mtime);
  off_t off = 0;
  while (off < st.st_size) {
    ssize_t n = sendfile(sock, fd, &off, static_cast<size_t>(st.st_size - off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  close(fd);
}
