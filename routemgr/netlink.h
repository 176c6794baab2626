// Netlink transport of the route manager: the two channels and their
// sequence numbers, the batch queue of the command channel, the walk over
// a received datagram and the attribute codec. What a link, address or
// route message means is rt_netlink's business, not this module's.
// Requests are queued and sent in batches, many in one datagram with an
// acknowledgement asked only of the last; the kernel reports a failing one
// on its own, and its answer reaches the request's owner by its sequence
// number. Every message is checked against the bytes received before any
// field is read.
#ifndef ROUTEMGR_NETLINK_H
#define ROUTEMGR_NETLINK_H

#include <linux/netlink.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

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

// "netlink-listen" follows the kernel's notifications from the event loop;
// "netlink-cmd" carries the dumps and the daemon's own requests.
extern struct nl_channel netlink_listen;
extern struct nl_channel netlink_cmd;

// Opens both channels: the listening one joined to `listen_groups`, with
// the notifications of our own requests filtered out in the kernel.
// `lost` runs when the listening socket overflowed and notifications are
// gone. A channel that fails to open keeps socket -1.
void nl_channels_open(uint32_t listen_groups, void (*lost)(void));

// One received message: its decoded header and its bytes (hdr.nlmsg_len
// of them, at least the 16 of the header).
struct nl_msg {
  struct nlmsghdr hdr;
  const uint8_t *data;
};

// A handler returns 0 (handled or ignored) or negative (malformed).
typedef int (*nl_handler)(const struct sockaddr_nl *snl, const struct nl_msg *m);

// Walks the messages of one received datagram. True when reading ends
// here with *result; false when the next datagram is to be read.
bool nl_walk_datagram(nl_handler filter, struct nl_channel *nl, const struct sockaddr_nl *snl, const uint8_t *buf,
                      size_t len, int msg_flags, int *result);
// Reads the channel until the awaited answer (or, with nothing awaited,
// until it is empty), handing every other message to `filter`.
int netlink_parse_info(nl_handler filter, struct nl_channel *nl);
int nl_dump_request(int family, int type, struct nl_channel *nl);

// Attributes of a received message.
struct nl_attr {
  const uint8_t *data;  // payload; null when absent
  uint16_t len;         // payload length
};
void nl_parse_attrs(struct nl_attr *tb, int max, const uint8_t *buf, size_t len);
// Readers: an absent attribute leaves the value alone and passes; false
// when it is present but too short.
bool nl_attr_u32(const struct nl_attr &a, uint32_t *value);
bool nl_attr_in_addr(const struct nl_attr &a, struct in_addr *addr);
// A name or label: at most IFNAMSIZ - 1 characters, up to the first zero;
// false when empty.
bool nl_attr_name(const struct nl_attr &a, char *name);

// Request building over a message buffer whose first bytes are its header.
void nl_put_header(uint8_t *msg, uint32_t len, uint16_t type, uint16_t flags, uint32_t seq);
int nl_attr_append(uint8_t *msg, size_t capacity, uint16_t type, const void *data, size_t length);
int nl_attr_append32(uint8_t *msg, size_t capacity, uint16_t type, uint32_t value);

// Told a queued request's result (0 or -1) once its batch is answered;
// `type` is the request's message type.
typedef void (*nl_outcome)(void *owner, uint16_t type, int result);

// Queues a request of the command channel (its sequence number is set
// here). NL_QUEUED, or -1 when it cannot be sent. When the batch is
// answered, the result goes to *out (when set), then to `done` with
// `owner` (when both are set).
#define NL_QUEUED 1
int nl_queue(uint8_t *msg, nl_outcome done, void *owner, int *out);
// Sends what is queued and hands out the answers. A batch goes out when
// it is full, before any other exchange on the channel, when someone
// needs an answer, and once the event loop's current handler has returned.
void nl_flush(void);
// Drops the queued requests' references to an owner going away.
void nl_forget(void *owner);
// One request, sent at once; its result is waited for.
int netlink_talk(uint8_t *msg);

#endif
