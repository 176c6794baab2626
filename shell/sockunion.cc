/*
 * Converts between text, IPv4 socket addresses and host prefixes, and wraps accept and socket
 * options. The functions that read a sockunion check its family first, since only AF_INET has an
 * address they can use.
 */
#include "shell/sockunion.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include "shell/log.h"

static_assert(sizeof(union sockunion) == 16, "sockunion is one IPv4 socket address");

int str2sockunion(const char *text, union sockunion *su) {
  memset(su, 0, sizeof(*su));
  // inet_pton gives 0 for malformed text; the family is set only after a success.
  if (inet_pton(AF_INET, text, &su->sin.sin_addr) < 1) {
    memset(su, 0, sizeof(*su));
    return -1;
  }
  su->sin.sin_family = AF_INET;
  return 0;
}

char *sockunion_su2str(const union sockunion *su) {
  char text[INET_ADDRSTRLEN] = "";
  if (su->sa.sa_family == AF_INET) inet_ntop(AF_INET, &su->sin.sin_addr, text, sizeof(text));
  // Plain strdup, not ostrdup: callers release the text with free, so it must not enter the mstat
  // counts.
  char *copy = strdup(text);
  if (!copy) {
    fprintf(stderr, "sockunion_su2str: out of memory\n");
    exit(1);
  }
  return copy;
}

int sockunion_accept(int sock, union sockunion *su) {
  // accept4 reads this as the room available in su, then overwrites it.
  socklen_t len = sizeof(su->sin);
  // Programs that sessions start must not inherit the session sockets.
  return accept4(sock, &su->sa, &len, SOCK_CLOEXEC);
}

int sockopt_reuseaddr(int sock) {
  int on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
    olog_warn("can't set sockopt SO_REUSEADDR to socket %d", sock);
    return -1;
  }
  return 0;
}

int sockopt_reuseport(int) { return 0; }

struct prefix_ipv4 *sockunion2hostprefix(const union sockunion *su) {
  if (su->sa.sa_family != AF_INET) return nullptr;
  struct prefix_ipv4 *p = prefix_ipv4_new();
  p->prefix = su->sin.sin_addr;
  p->length = 32;
  return p;
}
