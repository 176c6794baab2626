// Which route clients hear of which selected routes and of which interface
// and address events. Clients are served in connection order.
#include "routemgr/redistribute.h"

#include <sys/socket.h>

#include "routemgr/interface.h"
#include "routemgr/oserv.h"
#include "routemgr/redistribute_internal.h"
#include "routemgr/rib.h"
#include "routemgr/table.h"
#include "shell/linklist.h"

// Walks the clients; a client may be marked for closing on the way (its
// queue overflowed) but is never freed during the walk.
template <typename Fn>
static void each_client(Fn fn) {
  // A null client_list is an empty walk. n->next is read after fn returns, so fn must leave the
  // current list node in place.
  for (struct listnode *n = client_list ? client_list->head : nullptr; n; n = n->next) {
    auto *client = static_cast<struct oserv_client *>(n->item);
    if (!client->dead) fn(client);
  }
}

int redist_is_default(const struct prefix *p) { return p->family == AF_INET && p->length == 0; }

int redist_addr_ok(const struct prefix *p) {
  if (p->family != AF_INET) return 1;
  uint8_t first = p->value.bytes[0];
  if (first == 127) return 0;
  if (first >= 224 && first <= 239) return 0;
  return 1;
}

// The default route goes to a client that asked for defaults whatever the route's type; otherwise
// the type subscription decides. A client with both still gets it once. The range check matters
// because the table also keeps entries whose type lies beyond the subscription array.
static bool redist_wants(const struct oserv_client *client, const struct route_node *rn, const struct rib_entry *rib) {
  if (redist_is_default(&rn->p) && client->redist_default) return true;
  return rib->type >= 0 && rib->type < ROUTE_TYPE_MAX && client->redist[rib->type];
}

void redistribute_add(struct route_node *rn, struct rib_entry *rib) {
  // rib_update runs the selection over IPv6 nodes too, so they do arrive here, but the route
  // messages carry IPv4 only.
  if (rn->p.family != AF_INET) return;
  each_client([&](struct oserv_client *client) {
    if (redist_wants(client, rn, rib)) osend_ipv4_add_multipath(client, rn, rib);
  });
}

void redistribute_delete(struct route_node *rn, struct rib_entry *rib) {
  // rib_select passes over entries at infinite distance, so no client was told of such a route by
  // its selection.
  if (rib->distance == DISTANCE_INFINITY || rn->p.family != AF_INET) return;
  each_client([&](struct oserv_client *client) {
    if (redist_wants(client, rn, rib)) osend_ipv4_delete_multipath(client, rn, rib);
  });
}

// Brings a new subscriber up to date by walking the whole table; later changes reach it through
// redistribute_add and redistribute_delete.
void redist_send_type(struct oserv_client *client, int type) {
  struct route_table *table = vrf_table(AFI_IP, SAFI_UNICAST, 0);
  if (!table) return;
  for (struct route_node *rn = route_top(table); rn; rn = route_next(rn)) {
    for (auto *rib = static_cast<struct rib_entry *>(rn->info); rib; rib = rib->next) {
      if ((rib->flags & RIB_FLAG_SELECTED) && rib->type == type && rib->distance != DISTANCE_INFINITY &&
          redist_addr_ok(&rn->p))
        osend_ipv4_add_multipath(client, rn, rib);
    }
  }
}

void redist_send_default(struct oserv_client *client) {
  struct route_table *table = vrf_table(AFI_IP, SAFI_UNICAST, 0);
  if (!table) return;
  struct prefix_ipv4 p = {};
  p.family = AF_INET;
  struct route_node *rn = route_node_lookup(table, &p);
  if (!rn) return;
  for (auto *rib = static_cast<struct rib_entry *>(rn->info); rib; rib = rib->next)
    if ((rib->flags & RIB_FLAG_SELECTED) && rib->distance != DISTANCE_INFINITY)
      osend_ipv4_add_multipath(client, rn, rib);
  // Gives back the lock from route_node_lookup, held until the entries have been read.
  route_unlock_node(rn);
}

int ormel_redistribute_add(struct oserv_client *client) {
  if (oserv_body_left(client) < 1) return -1;
  uint8_t type = stream_getc(client->ibuf);
  // An unknown type is ignored with 0, while a body too short to hold a type gives -1.
  if (type == 0 || type >= ROUTE_TYPE_MAX) return 0;
  // A repeated request must not send the whole table again.
  if (client->redist[type]) return 0;
  client->redist[type] = 1;
  redist_send_type(client, type);
  return 0;
}

// No withdrawals are sent: the client keeps what it was told and hears no more on account of this
// type.
int ormel_redistribute_delete(struct oserv_client *client) {
  if (oserv_body_left(client) < 1) return -1;
  uint8_t type = stream_getc(client->ibuf);
  if (type >= 1 && type < ROUTE_TYPE_MAX) client->redist[type] = 0;
  return 0;
}

// Unlike a type subscription, a repeated request sends the default route again.
int ormel_redistribute_default_add(struct oserv_client *client) {
  client->redist_default = 1;
  redist_send_default(client);
  return 0;
}

int ormel_redistribute_default_delete(struct oserv_client *client) {
  client->redist_default = 0;
  return 0;
}

// Clients that did not ask for interface news are sorted out in osend_interface, whose -1 is
// dropped here.
void ormel_interface_add_update(struct interface *ifp) {
  each_client([&](struct oserv_client *client) { osend_interface_add(client, ifp); });
}

void ormel_interface_delete_update(struct interface *ifp) {
  each_client([&](struct oserv_client *client) { osend_interface_delete(client, ifp); });
}

void ormel_interface_up_update(struct interface *ifp) {
  each_client([&](struct oserv_client *client) { osend_interface_up(client, ifp); });
}

void ormel_interface_down_update(struct interface *ifp) {
  each_client([&](struct oserv_client *client) { osend_interface_down(client, ifp); });
}

void ormel_interface_address_add_update(struct interface *ifp, struct connected *ifc) {
  // Addresses without CONNECTED_REAL are kept from clients, on removal as well as here, so no
  // delete goes out for an address that was held back.
  if (!(ifc->conf & CONNECTED_REAL)) return;
  each_client([&](struct oserv_client *client) { osend_interface_address_add(client, ifp, ifc); });
}

void ormel_interface_address_delete_update(struct interface *ifp, struct connected *ifc) {
  if (!(ifc->conf & CONNECTED_REAL)) return;
  each_client([&](struct oserv_client *client) { osend_interface_address_delete(client, ifp, ifc); });
}
