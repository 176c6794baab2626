// Kernel interface over rtnetlink: what the kernel's link, address and
// route messages mean to the interface records and the routing
// information base, and the requests that install routes and addresses.
// The channels, the batching and the message walk are in netlink.h. A
// route request's answer reaches the RIB through rib_kernel_outcome.
#ifndef ROUTEMGR_RT_NETLINK_H
#define ROUTEMGR_RT_NETLINK_H

#include "routemgr/netlink.h"

struct route_node;
struct rib_entry;
struct interface;
struct connected;

#define RTPROT_ORMEL 11

void kernel_init(void);
int interface_lookup_netlink(void);
int netlink_route_read(void);
int route_read(void);
int kernel_add_ipv4(struct route_node *rn, struct rib_entry *rib);
int kernel_delete_ipv4(struct route_node *rn, struct rib_entry *rib);
int kernel_address_add_ipv4(struct interface *ifp, struct connected *ifc);
void kernel_flush(void);
void kernel_forget(struct rib_entry *rib);

int nl_listen_dispatch(const struct sockaddr_nl *snl, const struct nl_msg *m);
int nl_link_dump_entry(const struct sockaddr_nl *snl, const struct nl_msg *m);
int netlink_interface_addr(const struct sockaddr_nl *snl, const struct nl_msg *m);
int nl_route_dump_entry(const struct sockaddr_nl *snl, const struct nl_msg *m);
int netlink_route_change(const struct sockaddr_nl *snl, const struct nl_msg *m);
int netlink_link_change(const struct sockaddr_nl *snl, const struct nl_msg *m);

// After lost notifications (the listening socket overflowed): reads the
// kernel's links, addresses and routes again and brings the interface
// records and the routing information base back in step.
void nl_kernel_resync(void);

#endif
