// Route-client server on the unix stream socket "/tmp/.oserv": the client
// records, message framing, the per-client write queue, the writers of the
// server's messages and the handlers of the clients' requests.
//
// Every message is a 3-byte header (length of the whole message, network
// order, then the command) and a body. A message is assembled across reads;
// one whose header or body does not hold together closes its client, an
// unknown command is logged and skipped.
#ifndef ROUTEMGR_OSERV_H
#define ROUTEMGR_OSERV_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "routemgr/stream.h"

struct thread;
struct interface;
struct connected;
struct route_node;
struct rib_entry;
struct prefix_ipv4;
struct vty;

#define ORMEL_SERV_PATH "/tmp/.oserv"

#define ORMEL_INTERFACE_ADD 1
#define ORMEL_INTERFACE_DELETE 2
#define ORMEL_INTERFACE_ADDRESS_ADD 3
#define ORMEL_INTERFACE_ADDRESS_DELETE 4
#define ORMEL_INTERFACE_UP 5
#define ORMEL_INTERFACE_DOWN 6
#define ORMEL_IPV4_ROUTE_ADD 7
#define ORMEL_IPV4_ROUTE_DELETE 8
#define ORMEL_IPV6_ROUTE_ADD 9
#define ORMEL_IPV6_ROUTE_DELETE 10
#define ORMEL_REDISTRIBUTE_ADD 11
#define ORMEL_REDISTRIBUTE_DELETE 12
#define ORMEL_REDISTRIBUTE_DEFAULT_ADD 13
#define ORMEL_REDISTRIBUTE_DEFAULT_DELETE 14
#define ORMEL_IPV4_NEXTHOP_LOOKUP 15
#define ORMEL_IPV6_NEXTHOP_LOOKUP 16
#define ORMEL_IPV4_IMPORT_LOOKUP 17
#define ORMEL_IPV6_IMPORT_LOOKUP 18
#define ORMEL_COMMAND_MAX 19

#define ORMEL_HEADER_SIZE 3
#define ORMEL_MAX_PACKET_SIZ 4096
#define ORMEL_INTERFACE_NAMSIZ 20

// The message byte of a route body.
#define ORMEL_MESSAGE_NEXTHOP 0x01
#define ORMEL_MESSAGE_IFINDEX 0x02
#define ORMEL_MESSAGE_DISTANCE 0x04
#define ORMEL_MESSAGE_METRIC 0x08

// The flags a client may set on its routes: INTERNAL, BLACKHOLE, IBGP.
#define ORMEL_CLIENT_FLAGS 0x0d

// Unsent bytes a client may have queued before it is dropped.
#define ORMEL_QUEUE_MAX (4u << 20)
// Messages taken from one client per read event, so that one busy client
// does not hold the loop.
#define ORMEL_READ_BURST 64
// Route clients connected at once; one more is closed unread. Refusals are
// logged once per interval, with how many went unlogged.
#define ORMEL_CLIENTS_MAX 64
#define ORMEL_REFUSAL_INTERVAL 60
// One read takes what the socket holds, up to this many bytes.
#define ORMEL_READ_AHEAD 16384

struct oserv_queue_item {
  struct oserv_queue_item *next;
  struct oserv_queue_item *prev;
  unsigned char *bytes;
  uint16_t length;
  uint16_t written;
};

struct oserv_client {
  int sock;
  struct stream *ibuf;
  struct stream *obuf;
  struct thread *t_read;
  struct thread *t_write;
  int rtm_table;
  uint8_t redist[9];
  uint8_t redist_default;
  uint8_t ifinfo;
  struct oserv_queue_item *queue_head;
  struct oserv_queue_item *queue_tail;
  size_t queued;  // unsent bytes in the queue
  uint8_t dead;   // past its queue cap: closed at the next safe point
  // Bytes read past the current message, from ahead_pos to ahead_len.
  unsigned char *ahead;
  size_t ahead_pos;
  size_t ahead_len;
};

extern struct list *client_list;
// The queue cap in force (ORMEL_QUEUE_MAX; tests lower it).
extern size_t oserv_queue_max;

// 0, or -1 when the route-client socket cannot be had: the daemon ends.
int ormel_init(void);
// The listening socket; -1 while another user keeps a folder at path (one
// line logged, tried again every 5 s from the event loop); -2 when it
// cannot be had at all.
int oserv_unix_listen(const char *path);
// A client on an accepted descriptor (made non-blocking here).
struct oserv_client *oserv_client_create(int sock);
void oserv_client_close(struct oserv_client *client);

int oserv_accept(struct thread *thread);
int oserv_client_read(struct thread *thread);
int oserv_queue_drain(struct thread *thread);

int oserv_send_message(struct oserv_client *client, const unsigned char *bytes, uint16_t length);

// The writers; each returns 0, or -1 without sending when its gate fails.
int osend_interface_add(struct oserv_client *client, struct interface *ifp);
int osend_interface_delete(struct oserv_client *client, struct interface *ifp);
int osend_interface_up(struct oserv_client *client, struct interface *ifp);
int osend_interface_down(struct oserv_client *client, struct interface *ifp);
int osend_interface_address_add(struct oserv_client *client, struct interface *ifp, struct connected *ifc);
int osend_interface_address_delete(struct oserv_client *client, struct interface *ifp, struct connected *ifc);
int osend_ipv4_add_multipath(struct oserv_client *client, struct route_node *rn, struct rib_entry *rib);
int osend_ipv4_delete_multipath(struct oserv_client *client, struct route_node *rn, struct rib_entry *rib);
int osend_ipv4_nexthop_reply(struct oserv_client *client, struct in_addr addr);
int osend_ipv4_import_reply(struct oserv_client *client, const struct prefix_ipv4 *p);

// Request handlers: the body is in client->ibuf from its read position to
// its end of data. 0, or -1 when the body does not hold what it must
// (the client is then closed).
int oserv_interface_request(struct oserv_client *client);
int oserv_interface_release(struct oserv_client *client);
int oserv_route_add_request(struct oserv_client *client);
int oserv_route_delete_request(struct oserv_client *client);
int oserv_nexthop_lookup_request(struct oserv_client *client);
int oserv_import_lookup_request(struct oserv_client *client);
int ormel_redistribute_add(struct oserv_client *client);
int ormel_redistribute_delete(struct oserv_client *client);
int ormel_redistribute_default_add(struct oserv_client *client);
int ormel_redistribute_default_delete(struct oserv_client *client);

// Bytes of the body not yet read.
size_t oserv_body_left(const struct oserv_client *client);

int config_write_table(struct vty *vty);
int config_write_forwarding(struct vty *vty);

#endif
