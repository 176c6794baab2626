// The clients' requests: each body is checked against the bytes received
// before a field is read; a body that does not hold its fields is refused
// (the client is closed), and nothing reaches the routing base from it.
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "routemgr/interface.h"
#include "routemgr/oserv.h"
#include "routemgr/rib.h"
#include "shell/linklist.h"
#include "shell/log.h"
#include "shell/memory.h"

// Decodes the bodies of route-client requests and turns them into calls on the routing base or
// into replies. Both route requests share read_route_head and read_nexthop, which consume the body
// strictly in order, so each field's position depends on the ones before it. NEED returns -1 from
// the enclosing function when too few bytes are left, so it belongs before each read and before
// anything is allocated. A handler's -1 makes the caller close the client, while 0 keeps it open
// even if the request was refused.
#define NEED(client, n) \
  if (oserv_body_left(client) < static_cast<size_t>(n)) return -1

// Answers with the present state: each active interface, followed by its addresses marked
// CONNECTED_REAL, so a client knows an interface before its addresses arrive. Send results are
// ignored, and the request's body is not read.
int oserv_interface_request(struct oserv_client *client) {
  client->ifinfo = 1;
  for (struct listnode *n = iflist ? iflist->head : nullptr; n; n = n->next) {
    auto *ifp = static_cast<struct interface *>(n->item);
    if (!(ifp->status & INTERFACE_ACTIVE)) continue;
    osend_interface_add(client, ifp);
    for (struct listnode *c = ifp->connected ? ifp->connected->head : nullptr; c; c = c->next) {
      auto *ifc = static_cast<struct connected *>(c->item);
      if (ifc->conf & CONNECTED_REAL) osend_interface_address_add(client, ifp, ifc);
    }
  }
  return 0;
}

int oserv_interface_release(struct oserv_client *client) {
  client->ifinfo = 0;
  return 0;
}

// The fields both route requests share, up to the nexthops.
struct route_request {
  uint8_t type;
  uint8_t flags;
  uint8_t message;
  struct prefix_ipv4 p;
};

// Reads type, flags, message byte and prefix length, then only as many address bytes as the length
// needs: 20 bits take (20 + 7) / 8 = 3 bytes, and length 0 takes none.
static int read_route_head(struct oserv_client *client, struct route_request *req) {
  struct stream *s = client->ibuf;
  NEED(client, 4);
  req->type = stream_getc(s);
  // Other bits are dropped silently: 0xff becomes 0x0d.
  req->flags = static_cast<uint8_t>(stream_getc(s) & ORMEL_CLIENT_FLAGS);
  req->message = stream_getc(s);
  // Zeroing supplies the address bytes that the request leaves out, so 10.1.16 with length 20
  // becomes 10.1.16.0.
  memset(&req->p, 0, sizeof req->p);
  req->p.family = AF_INET;
  req->p.length = stream_getc(s);
  // The limit also protects the copy below: a length of 33 would put 5 bytes into a 4-byte
  // address.
  if (req->p.length > 32) return -1;
  size_t bytes = (static_cast<size_t>(req->p.length) + 7) / 8;
  NEED(client, bytes);
  stream_get(&req->p.prefix, s, bytes);
  return 0;
}

// A nexthop as the request carries it; the ones that are skipped come back
// with type 0.
struct nexthop_field {
  uint8_t type;
  uint32_t ifindex;
  struct in_addr gate;
};

// Fills ifindex or gate only for the type that carries it, so callers test type before using
// either. Interface names and IPv6 gateways are not used, but their bytes are still consumed so
// that the next field is read from the right place.
static int read_nexthop(struct oserv_client *client, struct nexthop_field *nh) {
  struct stream *s = client->ibuf;
  NEED(client, 1);
  nh->type = stream_getc(s);
  switch (nh->type) {
    case NEXTHOP_TYPE_IFINDEX:
      NEED(client, 4);
      nh->ifindex = stream_getl(s);
      break;
    case NEXTHOP_TYPE_IFNAME: {
      NEED(client, 1);
      uint8_t len = stream_getc(s);
      NEED(client, len);
      stream_forward(s, len);
      nh->type = 0;
      break;
    }
    case NEXTHOP_TYPE_IPV4:
      NEED(client, 4);
      nh->gate.s_addr = stream_get_ipv4(s);
      break;
    case NEXTHOP_TYPE_IPV6:
      NEED(client, 16);
      stream_forward(s, 16);
      nh->type = 0;
      break;
    // Any other type, such as a blackhole, is taken to have no payload; its type is kept for the
    // caller to judge.
    default: break;
  }
  return 0;
}

// Types beyond the distance table have no meaning to the base.
static bool route_type_ok(struct oserv_client *client, uint8_t type) {
  if (type < ROUTE_TYPE_MAX) return true;
  olog_info("Ormel refused a route of type %d from the client on socket %d", type, client->sock);
  return false;
}

int oserv_route_add_request(struct oserv_client *client) {
  struct stream *s = client->ibuf;
  struct route_request req;
  if (read_route_head(client, &req) < 0) return -1;

  // Everything is read and checked before the base sees the entry.
  struct nexthop_field hops[255];
  // The count is a single byte, so it is at most 255 and fits the array.
  int nhops = 0;
  if (req.message & ORMEL_MESSAGE_NEXTHOP) {
    NEED(client, 1);
    nhops = stream_getc(s);
    for (int i = 0; i < nhops; i++)
      if (read_nexthop(client, &hops[i]) < 0) return -1;
  }
  uint8_t distance = 0;
  uint32_t metric = 0;
  if (req.message & ORMEL_MESSAGE_DISTANCE) {
    NEED(client, 1);
    distance = stream_getc(s);
  }
  if (req.message & ORMEL_MESSAGE_METRIC) {
    NEED(client, 4);
    metric = stream_getl(s);
  }
  // Checked before the entry is allocated, so a refusal has nothing to free. The client stays open
  // because its body was well formed.
  if (!route_type_ok(client, req.type)) return 0;

  auto *rib = static_cast<struct rib_entry *>(ocalloc(MEM_RIB, sizeof(struct rib_entry)));
  rib->type = req.type;
  rib->flags = req.flags;
  rib->uptime = time(nullptr);
  rib->distance = distance;
  rib->metric = metric;
  for (int i = 0; i < nhops; i++) {
    switch (hops[i].type) {
      case NEXTHOP_TYPE_IFINDEX: nexthop_ifindex_add(rib, hops[i].ifindex); break;
      case NEXTHOP_TYPE_IPV4: nexthop_ipv4_add(rib, &hops[i].gate); break;
      case NEXTHOP_TYPE_BLACKHOLE: nexthop_blackhole_add(rib); break;
      default: break;
    }
  }
  // The entry is released here only when the add returned 0 and there is no table. Otherwise it
  // belongs to the base and must not be used after the call.
  if (rib_add_ipv4_multipath(&req.p, rib) == 0 && !vrf_table(AFI_IP, SAFI_UNICAST, 0)) rib_release(rib);
  return 0;
}

// Removes a single route, so of several nexthops the last interface index and the last IPv4
// gateway count: with two gateways listed, only the second is passed on. Without nexthops both
// stay zero.
int oserv_route_delete_request(struct oserv_client *client) {
  struct stream *s = client->ibuf;
  struct route_request req;
  if (read_route_head(client, &req) < 0) return -1;
  uint32_t ifindex = 0;
  struct in_addr gate = {0};
  if (req.message & ORMEL_MESSAGE_NEXTHOP) {
    NEED(client, 1);
    int nhops = stream_getc(s);
    for (int i = 0; i < nhops; i++) {
      struct nexthop_field nh = {};
      if (read_nexthop(client, &nh) < 0) return -1;
      if (nh.type == NEXTHOP_TYPE_IFINDEX) ifindex = nh.ifindex;
      if (nh.type == NEXTHOP_TYPE_IPV4) gate = nh.gate;
    }
  }
  if (req.message & ORMEL_MESSAGE_DISTANCE) {
    NEED(client, 1);
    // Distance and metric are read only to check that the body holds them; the deletion does not
    // use them.
    stream_getc(s);
  }
  if (req.message & ORMEL_MESSAGE_METRIC) {
    NEED(client, 4);
    stream_getl(s);
  }
  if (!route_type_ok(client, req.type)) return 0;
  rib_delete_ipv4(req.type, req.flags, &req.p, &gate, ifindex, static_cast<uint32_t>(client->rtm_table));
  return 0;
}

int oserv_nexthop_lookup_request(struct oserv_client *client) {
  NEED(client, 4);
  struct in_addr addr;
  addr.s_addr = stream_get_ipv4(client->ibuf);
  osend_ipv4_nexthop_reply(client, addr);
  return 0;
}

int oserv_import_lookup_request(struct oserv_client *client) {
  struct stream *s = client->ibuf;
  // Unlike a route request, this body holds the length byte and then all four address bytes, even
  // for a prefix of length 8.
  NEED(client, 5);
  struct prefix_ipv4 p;
  memset(&p, 0, sizeof p);
  p.family = AF_INET;
  p.length = stream_getc(s);
  if (p.length > 32) return -1;
  p.prefix.s_addr = stream_get_ipv4(s);
  // The reply's result is ignored, so a failed send does not count as a malformed request and does
  // not close the client here.
  osend_ipv4_import_reply(client, &p);
  return 0;
}
