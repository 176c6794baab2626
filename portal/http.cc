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

#include <algorithm>
#include <atomic>

#include "base/io.h"
#include "portal/auth.h"
#include "portal/client.h"
#include "portal/conf.h"
#include "portal/exec.h"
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
// The connection was parked: its thread leaves it open and its record alone.
thread_local bool web_parked = false;

// Logins and logouts whose heads were read while their share was full, or
// one of their address was in flight, or others waited already: their
// sockets and heads, in arrival order, no thread of their own. The main
// loop starts them as room comes (http_resume); an ending connection wakes
// it.
pthread_mutex_t parked_mutex = PTHREAD_MUTEX_INITIALIZER;
http_request *parked[GX_PARKED_MAX];
int parked_count = 0;
std::atomic<int> parked_now{0};
int wake_pipe[2] = {-1, -1};

struct parked_lock {
  parked_lock() { pthread_mutex_lock(&parked_mutex); }
  ~parked_lock() { pthread_mutex_unlock(&parked_mutex); }
  parked_lock(const parked_lock &) = delete;
  parked_lock &operator=(const parked_lock &) = delete;
};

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

void note_sending(int64_t sent) {
  if (web_own_slot >= 0) gx_slot_sending(&web_slots, web_own_slot, sent);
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

void send_ok_nk(int sock, bool ok) { http_send_str(sock, ok ? "OK" : "NK", 2, "200 OK\r\n", "text/javascript"); }

void send_busy(int sock) {
  static const char kPage[] =
      "<html><head><title>Busy</title></head><body><h1>Busy</h1>"
      "<p>Too many logins and logouts just now. Please try again in a minute.</p></body></html>\n";
  http_send_str(sock, kPage, sizeof kPage - 1, "503 Service Unavailable\r\n", "text/html");
}

void unpark(int i) {
  parked_count--;
  parked_now = parked_count;
  memmove(&parked[i], &parked[i + 1], static_cast<size_t>(parked_count - i) * sizeof parked[0]);
}

void drop(http_request *req) {
  gx_conn_give(req->client_ip);
  close(req->sock);
  delete req;
}

// Logins and logouts running in threads of their own, with the repeats
// they take along; under the parked lock.
http_request *running[GX_SLOTS];
int running_count = 0;

long change_of(const http_request *req) {
  const char *cmd = http_var(req->vars, req->var_count, "cmd");
  return cmd ? do_number(cmd) : -1;
}

void running_add(http_request *req) {
  req->joined = nullptr;
  running[running_count++] = req;
}

// Its repeats, taken along no more.
http_request *running_remove(http_request *req) {
  for (int i = 0; i < running_count; i++) {
    if (running[i] != req) continue;
    running[i] = running[--running_count];
    break;
  }
  http_request *joined = req->joined;
  req->joined = nullptr;
  return joined;
}

int parked_of(in_addr_t ip, long kind) {
  for (int i = 0; i < parked_count; i++) {
    if (parked[i]->client_ip == ip && change_of(parked[i]) == kind) return i;
  }
  return -1;
}

bool parked_from(in_addr_t ip) {
  for (int i = 0; i < parked_count; i++) {
    if (parked[i]->client_ip == ip) return true;
  }
  return false;
}

// The change of the address and kind waiting or running, or null.
http_request *pending_of(in_addr_t ip, long kind) {
  for (int i = 0; i < running_count; i++) {
    if (running[i]->client_ip == ip && change_of(running[i]) == kind) return running[i];
  }
  int i = parked_of(ip, kind);
  return i < 0 ? nullptr : parked[i];
}

bool join(http_request *change, http_request *req) {
  int n = 0;
  http_request **tail = &change->joined;
  for (; *tail; tail = &(*tail)->joined) n++;
  if (n >= GX_JOINED_MAX) return false;
  req->joined = nullptr;
  *tail = req;
  return true;
}

const uint8_t *mac_of(const http_request *req) { return req->mac_known ? req->mac : nullptr; }

// The parked change that stands worst: of the address with the most
// changes of late, the one accepted last.
int worst_parked(void) {
  int worst = -1;
  uint64_t worst_rank = 0;
  for (int i = 0; i < parked_count; i++) {
    uint64_t r = gx_change_standing(parked[i]->client_ip, mac_of(parked[i]));
    if (worst < 0 || r > worst_rank || (r == worst_rank && parked[i]->seq > parked[worst]->seq)) {
      worst = i;
      worst_rank = r;
    }
  }
  return worst;
}

// Answers a change that has no thread of its own, and the repeats it took
// along, then closes them: with the logout's page, or busy.
void answer_all(http_request *req, bool busy) {
  while (req) {
    http_request *next = req->joined;
    if (busy)
      send_busy(req->sock);
    else
      send_ok_nk(req->sock, true);
    shutdown(req->sock, SHUT_RDWR);
    drop(req);
    req = next;
  }
}

// Notes the MAC of the requester's record, when it has one; whether the
// client is in.
bool client_of(http_request *req) {
  gtclient_guard lock;
  const gtclient_rec *c = gtclient_find_by_ip(&g_gtclient_list, req->client_ip, 0);
  req->mac_known = c != nullptr;
  if (c) memcpy(req->mac, c->mac, sizeof req->mac);
  return c && c->state == GX_CLIENT_AUTHORISED && !c->changing;
}

// Its firewall turns wait by where address and MAC stand, so that a host
// taking turns at several addresses cannot go before a client's own logout.
void change_begun(http_request *req) {
  req->turn = gx_change_standing(req->client_ip, mac_of(req));
  gx_change_seq(req->client_ip, req->seq);
  if (req->mac_known) gx_change_note_mac(req->mac);
}

// run: in this thread; in: a login of a client already in, answered as
// one; taken: parked or along with another, no more this thread's; done:
// superseded, answered as done; busy: to be answered busy.
enum class begun { run, in, taken, done, busy };

// Where a login or logout goes. An address's changes take effect in the
// order their connections were accepted: one accepted before a change that
// has begun, or before one of the other kind still waiting, is superseded
// and answered as done (the later one decides all the same); a logout
// cancels the address's login still waiting. A repeat of a change waiting
// or running goes along with it. An address over its rate is answered busy
// at once. A login of a client already in, where any login succeeds, is
// answered at once, as it would change nothing. Otherwise it runs now when nobody waits, or waits parked, its
// thread given up; a full queue keeps those who stand best, answering the
// one it lets go busy.
begun change_place(http_request *req, long kind) {
  const in_addr_t ip = req->client_ip;
  const long other = kind == DO_LOGIN ? DO_LOGOUT : DO_LOGIN;
  http_request *cancelled = nullptr, *displaced = nullptr;
  begun how = begun::taken;
  const bool in = client_of(req);
  {
    parked_lock lock;
    http_request *same = pending_of(ip, kind);
    const int waiting_other = parked_of(ip, other);
    if (same) {
      how = join(same, req) ? begun::taken : begun::busy;
    } else if (req->seq < gx_change_last_seq(ip) || (waiting_other >= 0 && parked[waiting_other]->seq > req->seq)) {
      how = begun::done;
    } else {
      if (kind == DO_LOGOUT && waiting_other >= 0) {
        cancelled = parked[waiting_other];
        unpark(waiting_other);
      }
      if (kind == DO_LOGIN && g_gatrix.auth_mode == 0 && !parked_from(ip) && gx_change_rank(ip) >= 0 && in) {
        how = begun::in;
      } else if (gx_change_over_rate(ip)) {
        gx_conn_shun(ip, now_ms());
        how = begun::busy;
      } else if (parked_count == 0 && running_count < GX_CHANGES_RUNNING &&
                 gx_change_enter(&web_slots, web_own_slot, ip)) {
        change_begun(req);
        fw_turn_rank(req->turn);
        running_add(req);
        web_change_held = true;
        how = begun::run;
      } else {
        if (parked_count == GX_PARKED_MAX) {
          const int w = worst_parked();
          if (gx_change_standing(ip, mac_of(req)) < gx_change_standing(parked[w]->client_ip, mac_of(parked[w]))) {
            displaced = parked[w];
            unpark(w);
          }
        }
        if (parked_count < GX_PARKED_MAX) {
          req->joined = nullptr;
          parked[parked_count++] = req;
          parked_now = parked_count;
        } else {
          how = begun::busy;
        }
      }
    }
  }
  if (cancelled) answer_all(cancelled, false);
  if (displaced) answer_all(displaced, true);
  if (how == begun::taken) {
    // The main loop, or the change taken along with, owns the record now.
    web_parked = true;
    wake_main();
  }
  return how;
}

// What a login or logout answered, to answer its repeats the same.
struct change_result {
  long kind;
  bool ok;
};

void answer_change(http_request *req, change_result r) {
  if (r.kind == DO_LOGOUT) {
    send_ok_nk(req->sock, true);
  } else if (r.ok) {
    char url[sizeof g_gatrix.redirect_url];
    http_redirect_target(url, sizeof url);
    http_send302(req->sock, url);
  } else {
    serve_index(req);
  }
}

void change_end(http_request *req, const change_result *r) {
  if (!web_change_held) return;
  web_change_held = false;
  http_request *joined;
  {
    parked_lock lock;
    joined = running_remove(req);
  }
  gx_change_leave(&web_slots, web_own_slot, req->client_ip);
  wake_main();
  // The repeats' answers are theirs, not this connection's: a slow one
  // must not read as this slot's answer standing still.
  const int own = web_own_slot;
  web_own_slot = -1;
  while (joined) {
    http_request *next = joined->joined;
    if (r) answer_change(joined, *r);
    shutdown(joined->sock, SHUT_RDWR);
    drop(joined);
    joined = next;
  }
  web_own_slot = own;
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
  const bool change = c == DO_LOGIN || c == DO_LOGOUT;
  if (change && !web_change_held) {
    switch (change_place(req, c)) {
      case begun::run: break;
      case begun::taken: return;
      case begun::in: answer_change(req, {DO_LOGIN, true}); return;
      case begun::done: send_ok_nk(req->sock, true); return;
      case begun::busy: send_busy(req->sock); return;
    }
  }
  change_result result = {c, true};
  switch (c) {
    case DO_LOGIN:
      result.ok = client_login(req->client_ip, http_var(v, n, "user"), http_var(v, n, "pass"));
      answer_change(req, result);
      break;
    case DO_CLIENT_INFO: client_info_send(req->sock, req->client_ip, http_var(v, n, "name")); break;
    case DO_LOGOUT:
      client_logout_by_ip(req->client_ip);
      answer_change(req, result);
      break;
    case DO_SMS_CODE: {
      const char *mobile = http_var(v, n, "mobile");
      if (mobile) send_ok_nk(req->sock, sms_code_send(req->client_ip, mobile));
      break;
    }
    default: serve_index(req); break;
  }
  if (change) change_end(req, &result);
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

namespace {

// The end of a connection's thread, however its request went.
void *web_done(http_request *req) {
  int slot = web_own_slot;
  web_own_slot = -1;
  if (web_parked) {
    web_parked = false;
  } else {
    // A place held since the accept is given back however the request ended.
    change_end(req, nullptr);
    // Given back before the client sees the close, so that it may connect again.
    gx_conn_give(req->client_ip);
    if (slot >= 0) gx_slot_done(&web_slots, slot);
    shutdown(req->sock, SHUT_RDWR);
    close(req->sock);
    delete req;
  }
  // Last, so that the slots bound the threads.
  if (slot >= 0) gx_slot_release(&web_slots, slot);
  wake_main();
  return nullptr;
}

}  // namespace

void *http_thread(void *arg) {
  http_request *req = static_cast<http_request *>(arg);
  if (http_read_request(req)) http_handle_request(req);
  return web_done(req);
}

namespace {

struct web_start {
  http_request *req;
  int slot;
  bool resumed;  // a parked login or logout, its head read, its holds taken
};

void *web_thread(void *arg) {
  web_start *w = static_cast<web_start *>(arg);
  web_own_slot = w->slot;
  http_request *req = w->req;
  bool resumed = w->resumed;
  delete w;
  if (!resumed) return http_thread(req);
  web_change_held = true;
  fw_turn_rank(req->turn);
  do_command(req, do_cmd(req));
  return web_done(req);
}

// Runs the connection in its slot's own thread; false when the thread
// cannot start (the slot is free again).
bool start(http_request *req, int slot, bool resumed) {
  web_start *w = new web_start{req, slot, resumed};
  int rc = gx_slot_start(&web_slots, slot, web_thread, w);
  if (rc == 0) return true;
  trace("new thread error:%s", strerror(rc));
  delete w;
  return false;
}

// The parked change to go next: of the addresses without one in flight,
// the one with the fewest changes of late, and of its own the one accepted
// first; -1 when none may go.
int next_parked(void) {
  int best = -1;
  int64_t best_rank = 0;
  for (int i = 0; i < parked_count; i++) {
    int64_t r = gx_change_rank(parked[i]->client_ip, mac_of(parked[i]));
    if (r >= 0 && (best < 0 || r < best_rank || (r == best_rank && parked[i]->seq < parked[best]->seq))) {
      best = i;
      best_rank = r;
    }
  }
  return best;
}

}  // namespace

namespace {

// Connections accepted while no other could give way for them, oldest
// first; the main loop's only.
struct held_conn {
  int fd;
  in_addr_t ip;
  in_port_t port;
  int64_t since;
};
held_conn held[GX_HELD_MAX];
int held_count = 0;

bool hold(int fd, in_addr_t ip, in_port_t port, int64_t now) {
  if (held_count == GX_HELD_MAX) return false;
  int of_ip = 0;
  for (int i = 0; i < held_count; i++) of_ip += held[i].ip == ip;
  if (of_ip >= GX_HELD_PER_ADDRESS) return false;
  held[held_count++] = {fd, ip, port, now};
  return true;
}

void unhold(int i) {
  held_count--;
  memmove(&held[i], &held[i + 1], static_cast<size_t>(held_count - i) * sizeof held[0]);
}

void serve(int fd, in_addr_t ip, in_port_t port, int slot) {
  // A stalled peer must not hold its thread on a full send buffer.
  struct timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  http_request *req = new http_request();
  req->sock = fd;
  req->client_ip = ip;
  req->client_port = port;
  req->seq = gx_slot_seq(&web_slots, slot);
  if (!start(req, slot, false)) drop(req);
}

// Places the held connections as room comes: those whose whole request is
// in first, as they are done soonest; one held past the wait is closed.
void place_held(void) {
  const int64_t now = now_ms();
  for (int i = held_count - 1; i >= 0; i--) {
    if (now - held[i].since < GX_SLOT_WAIT_MS) continue;
    gx_conn_give(held[i].ip);
    trace("too many connections\n");
    close(held[i].fd);
    unhold(i);
  }
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < held_count;) {
      if ((pass == 0) != head_arrived(held[i].fd)) {
        i++;
        continue;
      }
      int slot = gx_slot_place(&web_slots, held[i].fd, held[i].ip);
      if (slot == -3) return;
      if (slot < 0) {
        gx_conn_give(held[i].ip);
        trace("too many connections\n");
        close(held[i].fd);
      } else {
        serve(held[i].fd, held[i].ip, held[i].port, slot);
      }
      unhold(i);
    }
  }
}

// Connections closed at accept for their address's rate, counted in one
// line a second.
unsigned long shunned_count = 0;
int64_t shunned_traced = 0;

void shunned_note(int64_t now) {
  if (shunned_count == 0 || now - shunned_traced < 1000) return;
  trace("%lu connections from addresses over their rate of logins refused at accept\n", shunned_count);
  shunned_count = 0;
  shunned_traced = now;
}

// Such connections are closed a moment after the accept, not at once: a
// crowd that dials again the moment it is closed would turn each close
// into a new connection, by the thousand a second, and fill the router's
// table of connections until others' are dropped. Beyond the few kept,
// closed at once.
struct shunned_conn {
  int fd;
  int64_t since;
};
shunned_conn shunned[GX_SHUNNED_MAX];
int shunned_held = 0;

void shun(int fd, int64_t now) {
  shunned_count++;
  shunned_note(now);
  if (shunned_held == GX_SHUNNED_MAX) {
    close(fd);
    return;
  }
  shunned[shunned_held++] = {fd, now};
}

void close_shunned(int64_t now) {
  int kept = 0;
  for (int i = 0; i < shunned_held; i++) {
    if (now - shunned[i].since >= GX_CHANGE_SHUN_MS)
      close(shunned[i].fd);
    else
      shunned[kept++] = shunned[i];
  }
  shunned_held = kept;
}

}  // namespace

int http_wake_fd(void) {
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  return wake_pipe[0];
}

int http_poll_ms(void) { return held_count ? 10 : shunned_held ? 100 : 1000; }

void http_resume(void) {
  char drain[64];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], drain, sizeof drain) > 0) {
  }
  place_held();
  close_shunned(now_ms());
  parked_lock lock;
  if (parked_count == 0) return;
  // A client that hung up while waiting gets nothing: looked for a few
  // times a second, not at every change that ends.
  static int64_t looked = 0;
  const int64_t now = now_ms();
  struct pollfd p[GX_PARKED_MAX];
  for (int i = 0; i < parked_count; i++) p[i] = {parked[i]->sock, POLLRDHUP, 0};
  if (now - looked >= 100 && (looked = now, poll(p, static_cast<nfds_t>(parked_count), 0) > 0)) {
    for (int i = parked_count - 1; i >= 0; i--) {
      if (p[i].revents == 0) continue;
      // A repeat it took along waits in its place.
      http_request *next = parked[i]->joined;
      drop(parked[i]);
      if (next) {
        parked[i] = next;
      } else {
        unpark(i);
      }
    }
  }
  while (running_count < GX_CHANGES_RUNNING && gx_slot_change_room(&web_slots)) {
    int i = next_parked();
    if (i < 0) break;
    http_request *req = parked[i];
    int slot = gx_slot_take_now(&web_slots, req->sock, req->client_ip);
    if (slot < 0) break;
    // Its head is read: never shut down for a newcomer.
    gx_slot_done(&web_slots, slot);
    if (!gx_change_enter(&web_slots, slot, req->client_ip)) {
      // Taken meanwhile by a thread of its own: one that ends wakes us.
      gx_slot_release(&web_slots, slot);
      break;
    }
    // The rank is the thread's that runs the change.
    fw_turn_rank(0);
    unpark(i);
    http_request *joined = req->joined;
    running_add(req);
    req->joined = joined;
    change_begun(req);
    if (!start(req, slot, true)) {
      running_remove(req);
      gx_change_leave(&web_slots, -1, req->client_ip);
      answer_all(joined, true);
      drop(req);
    }
  }
}

void http_reap(void) {
  gx_slot_reap(&web_slots);
  shunned_note(now_ms());
}

namespace {

bool accept_one(int listener) {
  struct sockaddr_in sin;
  socklen_t slen = sizeof sin;
  int fd = accept4(listener, reinterpret_cast<struct sockaddr *>(&sin), &slen, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) trace("accept:%s\n", strerror(errno));
    return false;
  }
  // Every request of an unauthorised client lands here: one client must
  // leave room for the others, and a slow one must not keep them out.
  in_addr_t ip = sin.sin_addr.s_addr;
  const int64_t now = now_ms();
  if (gx_conn_shunned(ip, now)) {
    shun(fd, now);
    return true;
  }
  int slot = gx_conn_take(ip) ? gx_slot_place(&web_slots, fd, ip) : -2;
  // No connection may give way yet: the newcomer waits a moment without
  // a thread, the main loop accepting others meanwhile.
  if (slot == -3 && hold(fd, ip, sin.sin_port, now)) return true;
  if (slot < 0) {
    if (slot != -2) gx_conn_give(ip);
    trace("too many connections\n");
    close(fd);
    return true;
  }
  serve(fd, ip, sin.sin_port, slot);
  return true;
}

}  // namespace

void http_accept(int listener) {
  // A crowd that dials again the moment it is closed fills the listener's
  // queue faster than one accept a wake-up empties it: take what waits, a
  // batch at a time.
  static bool batched = false;
  if (!batched) {
    int flags = fcntl(listener, F_GETFL);
    batched = flags >= 0 && fcntl(listener, F_SETFL, flags | O_NONBLOCK) == 0;
  }
  for (int n = 0; n < (batched ? GX_ACCEPT_BATCH : 1); n++) {
    if (!accept_one(listener)) return;
  }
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
  // The whole answer has its time, by its size: a reader slower than a
  // slow phone keeps no connection of the few there are.
  const int64_t deadline = now_ms() + GX_SEND_BASE_MS + static_cast<int64_t>(st.st_size) * 1000 / GX_SEND_FLOOR_RATE;
  note_sending(0);
  http_send_header(sock, "200 OK\r\n", "Server: Http Server\r\n", mime_type(path), static_cast<long long>(st.st_size),
                   st.st_mtime);
  off_t off = 0;
  while (off < st.st_size) {
    const int64_t left = deadline - now_ms();
    if (left <= 0) break;
    struct timeval tv = {static_cast<time_t>(std::min<int64_t>(left, 10000) / 1000),
                         static_cast<suseconds_t>(std::min<int64_t>(left, 10000) % 1000 * 1000)};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ssize_t n = sendfile(sock, fd, &off, static_cast<size_t>(st.st_size - off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    note_sending(static_cast<int64_t>(off));
  }
  close(fd);
}
