/*
 * Checks the CGI variables and builds the closing part of the relay line, as plain text work that
 * keeps no state between calls.
 */
#include "portal/plumix_line.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

bool plumix_query_ok(const char *query, size_t len) {
  if (!query || len == 0 || len > PLUMIX_QUERY_MAX) return false;
  for (size_t i = 0; i < len; i++) {
    if (query[i] == '\r' || query[i] == '\n' || query[i] == '\0') return false;
  }
  return true;
}

bool plumix_addr_ok(const char *addr) {
  if (!addr) return false;
  int dots = 0, digits = 0;
  for (const char *p = addr; *p; p++) {
    if (*p == '.') {
      if (digits == 0) return false;
      dots++;
      digits = 0;
    } else if (*p >= '0' && *p <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

bool plumix_wanted(const char *remote_addr, const char *method, const char *query) {
  if (!remote_addr || !method || strcasecmp(method, "GET") != 0 || !query) return false;
  return plumix_query_ok(query, strlen(query)) && plumix_addr_ok(remote_addr);
}

int plumix_cip_text(const char *addr, char *out, size_t size) {
  int n = snprintf(out, size, "&cip=%s\r\n", addr);
  // snprintf returns the length it wanted, so n equal to size already means a lost byte.
  return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}
