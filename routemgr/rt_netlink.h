// Kernel interface over rtnetlink. Two channels: "netlink-listen" follows
// the kernel's link, address and route notifications from the event loop;
// "netlink-cmd" carries the start-up dumps and the daemon's own requests.
// Route requests are queued and sent in batches, many in one datagram with
// an acknowledgement asked only of the last; the kernel reports a failing
// one on its own, and its answer reaches the RIB by its sequence number.
// A batch goes out when it is full, before any other exchange on the
// channel, when the RIB needs an answer, and once the event loop's current
// handler has returned. Every message is checked against the bytes
// received before any field is read.
#ifndef ROUTEMGR_RT_NETLINK_H
#define ROUTEMGR_RT_NETLINK_H

#include <linux/netlink.h>
#include <stddef.h>
#include <stdint.h>

struct route_node;
struct rib_entry;
struct interface;
struct connected;

#define RTPROT_ORMEL 11

struct nl_channel {
  int sock;  // -1 while closed
  uint32_t seq;
  struct sockaddr_nl snl;
  const char *name;
  // While answers are awaited: the first sequence number of the exchange
  // (`seq` is its last); 0 otherwise. Only an answer from our own port id
  // within first..seq counts, and only that of `seq` ends the exchange.
  uint32_t wait_first;
};

extern struct nl_channel netlink_listen;
extern struct nl_channel netlink_cmd;

void kernel_init(void);
int interface_lookup_netlink(void);
int netlink_route_read(void);
int route_read(void);
int kernel_add_ipv4(struct route_node *rn, struct rib_entry *rib);
int kernel_delete_ipv4(struct route_node *rn, struct rib_entry *rib);
int kernel_address_add_ipv4(struct interface *ifp, struct connected *ifc);
void kernel_flush(void);
void kernel_forget(struct rib_entry *rib);

// One received message: its decoded header and its bytes (hdr.nlmsg_len
// of them, at least the 16 of the header).
struct nl_msg {
  struct nlmsghdr hdr;
  const uint8_t *data;
};

// A handler returns 0 (handled or ignored) or negative (malformed).
typedef int (*nl_handler)(const struct sockaddr_nl *snl, const struct nl_msg *m);

int nl_listen_dispatch(const struct sockaddr_nl *snl, const struct nl_msg *m);
int nl_link_dump_entry(const struct sockaddr_nl *snl, const struct nl_msg *m);
int netlink_interface_addr(const struct sockaddr_nl *snl, const struct nl_msg *m);
int nl_route_dump_entry(const struct sockaddr_nl *snl, const struct nl_msg *m);
int netlink_route_change(const struct sockaddr_nl *snl, const struct nl_msg *m);
int netlink_link_change(const struct sockaddr_nl *snl, const struct nl_msg *m);

// Walks the messages of one received datagram. True when reading ends
// here with *result; false when the next datagram is to be read.
bool nl_walk_datagram(nl_handler filter, struct nl_channel *nl, const struct sockaddr_nl *snl, const uint8_t *buf,
                      size_t len, int msg_flags, int *result);
int netlink_parse_info(nl_handler filter, struct nl_channel *nl);
int nl_dump_request(int family, int type, struct nl_channel *nl);

// Attributes of a received message.
struct nl_attr {
  const uint8_t *data;  // payload; null when absent
  uint16_t len;         // payload length
};
void nl_parse_attrs(struct nl_attr *tb, int max, const uint8_t *buf, size_t len);

// Request building over a message buffer whose first bytes are its header.
int nl_attr_append(uint8_t *msg, size_t capacity, uint16_t type, const void *data, size_t length);
int nl_attr_append32(uint8_t *msg, size_t capacity, uint16_t type, uint32_t value);

// After lost notifications (the listening socket overflowed): reads the
// kernel's links, addresses and routes again and brings the interface
// records and the routing information base back in step.
void nl_kernel_resync(void);

#endif
