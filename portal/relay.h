// The daemon's end of the CGI relay on "/tmp/.plumix.sock": one detached
// thread per connection reads one request line, acts on it and answers
// with a complete HTTP response, or with nothing.
#ifndef PORTAL_RELAY_H
#define PORTAL_RELAY_H

#include <stddef.h>

#include "portal/http.h"

#define GX_RELAY_BUF 4099

// The names of one request line; null when absent.
struct relay_request {
  int var_count;
  query_var vars[GX_MAX_VARS];
  const char *cmd, *cip, *mobile, *pass, *name, *mac;
};

// Splits the line in place; first pair of a name wins, except `cip`,
// where the last does.
void relay_parse(char *line, relay_request *req);
// The line as traced: every `pass` value left out.
void relay_trace_text(const char *line, char *out, size_t size);
// Acts on a parsed line, answering on `fd`.
void relay_dispatch(int fd, const relay_request *req);

void handle_unix_client(int fd);
// The relay accept step of the main loop.
void relay_accept(int listener);
// Joins relay threads that are done; the main loop calls it.
void relay_reap(void);

// Time-out in milliseconds for the whole request line.
extern int gx_relay_read_ms;

#endif
