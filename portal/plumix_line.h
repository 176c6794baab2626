// What `plumix` checks of the CGI environment and how it builds the relay
// request line.
#ifndef PORTAL_PLUMIX_LINE_H
#define PORTAL_PLUMIX_LINE_H

#include <stddef.h>

#define PLUMIX_QUERY_MAX 4000
#define PLUMIX_LINE_BUF 4096

// A query string worth relaying: present, not empty, at most 4000 bytes,
// no CR or LF (which would end the line early or start another).
bool plumix_query_ok(const char *query, size_t len);
// The client address as the web server gives it: a dotted IPv4 address.
bool plumix_addr_ok(const char *addr);
// Whether the request is relayed at all, from the three CGI variables.
bool plumix_wanted(const char *remote_addr, const char *method, const char *query);
// "&cip=%s\r\n" into out; its length, or -1 when it does not fit.
int plumix_cip_text(const char *addr, char *out, size_t size);

#endif
