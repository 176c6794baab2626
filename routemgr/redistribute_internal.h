// The subscription dumps and the address filter of redistribution.
#ifndef ROUTEMGR_REDISTRIBUTE_INTERNAL_H
#define ROUTEMGR_REDISTRIBUTE_INTERNAL_H

struct prefix;
struct oserv_client;

// 1 for 0.0.0.0/0.
int redist_is_default(const struct prefix *p);
// 0 for an IPv4 address in 127/8 or 224/4 (the length is not looked at).
int redist_addr_ok(const struct prefix *p);
void redist_send_type(struct oserv_client *client, int type);
void redist_send_default(struct oserv_client *client);

#endif
