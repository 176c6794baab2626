// The portal's own HTTP/1.0 server: one detached thread per connection and
// request, the request parser, path cleaning, the "/do" actions, redirects
// of foreign hosts, and the response writers the relay answers with too.
#ifndef PORTAL_HTTP_H
#define PORTAL_HTTP_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#define GX_HTTP_BUF 4096
#define GX_MAX_VARS 128
#define GX_LOCATION_LINE 1024

struct query_var {
  char *name;
  char *value;
};

struct http_request {
  int sock;
  in_addr_t client_ip;    // network byte order
  in_port_t client_port;  // network byte order
  char *method;
  char *path;
  char *end;
  char *host;
  int gzip;  // 0 not offered, 2 accepted, 1 variant looked for and missing
  int content_length;
  int var_count;
  query_var vars[GX_MAX_VARS];
  char buf[GX_HTTP_BUF];
  // The connection's accept number; repeats of this login or logout from
  // its address, to be answered with its result; for a login or logout,
  // the MAC of the address's record when it had one.
  uint64_t seq;
  http_request *joined;
  uint8_t mac[6];
  bool mac_known;
  uint64_t turn;  // its rank at the firewall, set as it begins
};

// Waits for the first bytes, reads the head and parses it; false means the
// connection gets no answer.
bool http_read_request(http_request *req);
// Parses the `len` bytes already in `buf` (NUL-terminated by the caller).
bool http_parse_request(http_request *req, size_t len);
void http_handle_request(http_request *req);
void *http_thread(void *arg);

// Splits "a=1&b=2" in place into at most `max` pairs; pieces without "="
// are skipped. Returns the count.
int http_split_vars(char *text, query_var *vars, int max);
// The first value of a name, or null.
const char *http_var(const query_var *vars, int count, const char *name);

// Cleans a request path in place: "//" and "." segments go, each ".."
// drops the segment before it, never climbing above the start.
void http_sanitise_url(char *path);
// Percent-decoding in place; "+" becomes a space. Null gives "".
char *http_decode(char *text);

void http_send_header(int sock, const char *status, const char *second, const char *type, long long length,
                      time_t mtime);
// A Location that is too long or holds control bytes is replaced by the
// web host's own start page.
void http_send302(int sock, const char *url);
void http_send404(int sock);
void http_send_str(int sock, const char *data, size_t len, const char *status, const char *type);
void http_send_file(int sock, const char *path);
// The redirect target `redirect_url`, decoded (a copy).
void http_redirect_target(char *out, size_t size);

// The accept step of the main loop.
void http_accept(int listener);
// Readable when a login or logout ends while others wait for their turn;
// the main loop calls http_resume at every pass: it starts those that may
// go and drops those whose client hung up.
int http_wake_fd(void);
void http_resume(void);
// Joins connection threads that are done; the main loop calls it.
void http_reap(void);
// How long the main loop may wait for its descriptors: briefly while
// newcomers wait for a connection to give way.
int http_poll_ms(void);

// A file's answer may take this long, plus a second for each
// GX_SEND_FLOOR_RATE bytes of it, from its first byte.
#define GX_SEND_BASE_MS 10000
#define GX_SEND_FLOOR_RATE 8192

// Time-outs in milliseconds: the first bytes and the whole head.
extern int gx_http_first_ms;
extern int gx_http_head_ms;
// Connections served at once, per listener. One shut down to admit
// another keeps its thread until it has closed: up to twice as many threads.
#define GX_MAX_CONN_THREADS 64
// Logins and logouts waiting for their turn, their threads given up: each
// keeps its socket and its head.
#define GX_PARKED_MAX (4 * GX_MAX_CONN_THREADS)
// Logins and logouts of the web server run at once: each waits its turn at
// the one firewall, so more would only hold connections.
#define GX_CHANGES_RUNNING 8
// Connections of addresses over their rate kept a moment before they are
// closed.
#define GX_SHUNNED_MAX (4 * GX_MAX_CONN_THREADS)
// Connections the accept step takes at a wake-up at most.
#define GX_ACCEPT_BATCH 64
// Newcomers held while no connection may give way for them, each at most
// GX_SLOT_WAIT_MS, a few of each address: room enough that a crowd
// dialling again at once leaves a place for everyone else.
#define GX_HELD_MAX (4 * GX_MAX_CONN_THREADS)
#define GX_HELD_PER_ADDRESS 2
// Repeats one login or logout takes along, an address's share of the
// connections; more are answered busy.
#define GX_JOINED_MAX 16

#endif
