// IPv6 results and the resolver file: the call's IPv6 address on the data
// interface and the LAN bridge's address derived from the WAN prefix, the
// IPv6 keys of the configuration store, and the connection's name servers
// kept at the head of "/etc/resolv.conf" under their tag lines.
#ifndef CELLULAR_CM_CM_IPV6_H
#define CELLULAR_CM_CM_IPV6_H

#include <stdint.h>

#define CM_RESOLV_CONF "/etc/resolv.conf"

// Replaces this interface's and family's lines by the given servers (none:
// null). The file is rewritten through a temporary file and a rename in
// the directory of its final target (a symlink is followed), under a lock
// shared by every instance; every other line is kept whole and in order.
void update_resolv_conf(int family, const char *ifname, const char *first, const char *second);
// The same on another file (tests).
void update_resolv_conf_at(const char *path, int family, const char *ifname, const char *first, const char *second);
// The lock is waited on for a few seconds at most, and not past a stop
// signal: an update it kept back is logged once and done by this, which
// every check of the connection calls.
void resolv_conf_retry(void);

void set_ipv6_address(const char *ifname, const char *address, const char *gateway, unsigned prefix);
const char *lan_ipv6_from_prefix(const char *address, unsigned prefix);
const char *ipv6_prefix_of(uint8_t *out, const char *text, unsigned prefix);
void get_ifc_hwaddr(const char *ifname, uint8_t out[6]);
// Uncompressed "%x:%x:%x:%x:%x:%x:%x:%x" text in a buffer of the calling
// thread, overwritten by its next call.
const char *ipv6_to_text(const uint8_t address[16]);

// Interface of the LAN bridge whose hardware address gives the LAN
// interface identifier.
extern const char *cm_lan_bridge;

#endif
