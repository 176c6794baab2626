// The server's messages to route clients, each composed in the client's
// output stream and handed to its write queue.
#include <string.h>
#include <sys/socket.h>

#include "routemgr/interface.h"
#include "routemgr/oserv.h"
#include "routemgr/rib.h"
#include "routemgr/table.h"

// The two length bytes go out as zero because the size is not known yet; osend_finish fills them
// in, so a composer that starts here has to end there. The reset drops what the previous message
// left in the stream.
static void osend_header(struct stream *s, uint8_t command) {
  stream_reset(s);
  stream_putw(s, 0);
  stream_putc(s, command);
}

// The length is the stream's end position and so counts the header itself: a lookup reply without
// an entry is 3 + 4 + 4 + 1 = 12 bytes. The 0 returned says that the message was handed over, not
// that the client has it.
static int osend_finish(struct oserv_client *client) {
  struct stream *s = client->obuf;
  uint16_t length = static_cast<uint16_t>(stream_get_endp(s));
  stream_putw_at(s, 0, length);
  oserv_send_message(client, s->data, length);
  return 0;
}

static void osend_interface_body(struct stream *s, const struct interface *ifp) {
  char name[ORMEL_INTERFACE_NAMSIZ];
  // The name field has a fixed width. Zeroing it first keeps stack contents out of the bytes after
  // a short name, and strnlen bounds the copy, so a name that fills the array goes out without a
  // terminator.
  memset(name, 0, sizeof name);
  memcpy(name, ifp->name, strnlen(ifp->name, sizeof name));
  stream_put(s, name, sizeof name);
  stream_putl(s, ifp->ifindex);
  stream_putl(s, ifp->flags);
  stream_putl(s, static_cast<uint32_t>(ifp->metric));
  stream_putl(s, static_cast<uint32_t>(ifp->mtu));
  stream_putl(s, ifp->bandwidth);
}

static int osend_interface(struct oserv_client *client, struct interface *ifp, uint8_t command) {
  // A client that did not ask for interface news gets nothing, and its stream is left as it was.
  if (!client->ifinfo) return -1;
  struct stream *s = client->obuf;
  osend_header(s, command);
  osend_interface_body(s, ifp);
  if (command == ORMEL_INTERFACE_ADD) {
    // The length is clamped before it is written, so it agrees with the number of address bytes
    // that follow, and the copy stays within 0 to INTERFACE_HWADDR_MAX.
    int32_t len = ifp->hw_addr_len;
    if (len < 0) len = 0;
    if (len > INTERFACE_HWADDR_MAX) len = INTERFACE_HWADDR_MAX;
    stream_putl(s, static_cast<uint32_t>(len));
    if (len) stream_put(s, ifp->hw_addr, static_cast<size_t>(len));
  }
  return osend_finish(client);
}

int osend_interface_add(struct oserv_client *client, struct interface *ifp) {
  return osend_interface(client, ifp, ORMEL_INTERFACE_ADD);
}
int osend_interface_delete(struct oserv_client *client, struct interface *ifp) {
  return osend_interface(client, ifp, ORMEL_INTERFACE_DELETE);
}
int osend_interface_up(struct oserv_client *client, struct interface *ifp) {
  return osend_interface(client, ifp, ORMEL_INTERFACE_UP);
}
int osend_interface_down(struct oserv_client *client, struct interface *ifp) {
  return osend_interface(client, ifp, ORMEL_INTERFACE_DOWN);
}

static int osend_interface_address(struct oserv_client *client, struct interface *ifp, struct connected *ifc,
                                   uint8_t command) {
  if (!client->ifinfo) return -1;
  struct stream *s = client->obuf;
  osend_header(s, command);
  stream_putl(s, ifp->ifindex);
  stream_putc(s, ifc->flags);
  stream_putc(s, AF_INET);
  // ifc->address is read unchecked and must be set; only the destination may be null. The prefix
  // length goes with an add alone, so a delete is one byte shorter.
  stream_put_in_addr(s, &ifc->address->prefix);
  if (command == ORMEL_INTERFACE_ADDRESS_ADD) stream_putc(s, ifc->address->length);
  if (ifc->destination)
    stream_put_in_addr(s, &ifc->destination->prefix);
  else
    stream_put(s, nullptr, 4);
  return osend_finish(client);
}

int osend_interface_address_add(struct oserv_client *client, struct interface *ifp, struct connected *ifc) {
  return osend_interface_address(client, ifp, ifc, ORMEL_INTERFACE_ADDRESS_ADD);
}
int osend_interface_address_delete(struct oserv_client *client, struct interface *ifp, struct connected *ifc) {
  return osend_interface_address(client, ifp, ifc, ORMEL_INTERFACE_ADDRESS_DELETE);
}

// Only the bytes that the length covers are sent: a /20 takes (20 + 7) / 8 = 3 bytes, a /0 none.
static void osend_prefix(struct stream *s, const struct route_node *rn) {
  uint8_t len = rn->p.length;
  stream_putc(s, len);
  stream_put(s, rn->p.value.bytes, (static_cast<size_t>(len) + 7) / 8);
}

static struct nexthop *first_fib(struct rib_entry *rib) {
  // An install may still wait for the kernel's answer, and until then its nexthops lack the FIB
  // flag. rib_select announces a route right after asking for the install, so without settling the
  // nexthop could be missed.
  rib_fib_settle(rib);
  for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next)
    if (nh->flags & NEXTHOP_FLAG_FIB) return nh;
  return nullptr;
}

static void osend_route(struct oserv_client *client, struct route_node *rn, struct rib_entry *rib, uint8_t command) {
  struct stream *s = client->obuf;
  bool add = command == ORMEL_IPV4_ROUTE_ADD;
  osend_header(s, command);
  stream_putc(s, static_cast<uint8_t>(rib->type));
  stream_putc(s, rib->flags);
  stream_putc(s, add ? ORMEL_MESSAGE_NEXTHOP | ORMEL_MESSAGE_IFINDEX | ORMEL_MESSAGE_METRIC
                     : ORMEL_MESSAGE_NEXTHOP | ORMEL_MESSAGE_IFINDEX);
  osend_prefix(s, rn);
  if (struct nexthop *nh = first_fib(rib)) {
    struct in_addr none = {0};
    bool gate = nh->type == NEXTHOP_TYPE_IPV4 || (add && nh->type == NEXTHOP_TYPE_IPV4_IFINDEX);
    stream_putc(s, 1);
    stream_put_in_addr(s, gate ? &nh->gate : &none);
    stream_putc(s, 1);
    stream_putl(s, nh->ifindex);
  }
  // Goes with the ORMEL_MESSAGE_METRIC bit set above for an add; the two have to change together.
  if (add) stream_putl(s, rib->metric);
  osend_finish(client);
}

int osend_ipv4_add_multipath(struct oserv_client *client, struct route_node *rn, struct rib_entry *rib) {
  osend_route(client, rn, rib, ORMEL_IPV4_ROUTE_ADD);
  return 0;
}

int osend_ipv4_delete_multipath(struct oserv_client *client, struct route_node *rn, struct rib_entry *rib) {
  osend_route(client, rn, rib, ORMEL_IPV4_ROUTE_DELETE);
  return 0;
}

static int osend_lookup_reply(struct oserv_client *client, uint8_t command, struct in_addr addr,
                              struct rib_entry *rib) {
  struct stream *s = client->obuf;
  osend_header(s, command);
  stream_put_in_addr(s, &addr);
  // A failed lookup is still answered, with metric 0 and no nexthops.
  if (!rib) {
    stream_putl(s, 0);
    stream_putc(s, 0);
    return osend_finish(client);
  }
  stream_putl(s, rib->metric);
  // The count is known only after the loop, so its byte is reserved here and overwritten later: of
  // three nexthops with one in the FIB, it becomes 1.
  size_t count_at = stream_get_endp(s);
  stream_putc(s, 0);
  uint8_t count = 0;
  for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) {
    // The flags are read without settling, because rib_match_ipv4 and rib_lookup_ipv4 settle an
    // entry before they return it, save for a connected one, which is not installed from here.
    if (!(nh->flags & NEXTHOP_FLAG_FIB)) continue;
    stream_putc(s, nh->type);
    if (nh->type == NEXTHOP_TYPE_IFINDEX || nh->type == NEXTHOP_TYPE_IFNAME)
      stream_putl(s, nh->ifindex);
    else if (nh->type == NEXTHOP_TYPE_IPV4)
      stream_put_in_addr(s, &nh->gate);
    count++;
  }
  stream_putc_at(s, count_at, count);
  return osend_finish(client);
}

int osend_ipv4_nexthop_reply(struct oserv_client *client, struct in_addr addr) {
  return osend_lookup_reply(client, ORMEL_IPV4_NEXTHOP_LOOKUP, addr, rib_match_ipv4(addr));
}

int osend_ipv4_import_reply(struct oserv_client *client, const struct prefix_ipv4 *p) {
  // The table holds masked prefixes; the reply names the address as asked.
  struct prefix_ipv4 masked = *p;
  apply_mask_ipv4(&masked);
  return osend_lookup_reply(client, ORMEL_IPV4_IMPORT_LOOKUP, p->prefix, rib_lookup_ipv4(&masked));
}
