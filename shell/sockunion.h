// The IPv4 socket address that the terminal listener accepts into and
// prints, and its text parser, which commands also use as a validator.
#ifndef SHELL_SOCKUNION_H
#define SHELL_SOCKUNION_H

#include <netinet/in.h>
#include <sys/socket.h>

#include "shell/prefix.h"

union sockunion {
  struct sockaddr sa;
  struct sockaddr_in sin;
};

// 0 for the standard dotted form (four decimal parts), -1 otherwise; the
// record is cleared first, so a failure leaves it all zero.
int str2sockunion(const char *text, union sockunion *su);
// A new text (free it with free): the address, or "" for another family.
char *sockunion_su2str(const union sockunion *su);
// The new socket (close-on-exec), or negative with errno set.
int sockunion_accept(int sock, union sockunion *su);
int sockopt_reuseaddr(int sock);
int sockopt_reuseport(int sock);
// A new /32 prefix of the address (release with prefix_free), or null.
struct prefix_ipv4 *sockunion2hostprefix(const union sockunion *su);

#endif
