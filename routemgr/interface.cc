/*
 * Keeps the interface records and their addresses, and turns each change into ormel_* notices and,
 * where an address gains or loses its route, a call into the routing information base.
 * ormel_if_init has to run first: it creates the list and sets the hook that gives a new record
 * its info. Address and up/down changes lead to connected_up_ipv4 or connected_down_ipv4, which
 * share one derivation of the route. CONNECTED_REAL steers them: without it an address yields no
 * route, so it is set before a route is added and cleared only after the route is withdrawn.
 */
#include "routemgr/interface.h"

#include <errno.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "routemgr/if_ioctl.h"
#include "routemgr/if_show.h"
#include "routemgr/ormel.h"
#include "routemgr/redistribute.h"
#include "routemgr/rib.h"
#include "shell/command.h"
#include "shell/log.h"
#include "shell/memory.h"

struct list *iflist;
struct if_master if_master;

void if_init(void) { iflist = list_new(); }

struct interface *if_new(void) {
  return static_cast<struct interface *>(ocalloc(MEM_INTERFACE, sizeof(struct interface)));
}

static void connected_item_free(void *item) { connected_free(static_cast<struct connected *>(item)); }

struct interface *if_create(void) {
  struct interface *ifp = if_new();
  listnode_add(iflist, ifp);
  ifp->connected = list_new();
  ifp->connected->item_free = connected_item_free;
  // The hook runs before if_get_by_name stores the name, so it can't go by the name.
  if (if_master.if_new_hook) (*if_master.if_new_hook)(ifp);
  return ifp;
}

void if_add_hook(int type, int (*func)(struct interface *)) {
  switch (type) {
    case IF_NEW_HOOK: if_master.if_new_hook = func; break;
    case IF_DELETE_HOOK: if_master.if_delete_hook = func; break;
    default: break;
  }
}

// A null list gives no rounds. The step to the next node is read after the body, so a body must
// not unlink the current node.
#define IF_FOREACH(ifp)                                                          \
  for (struct listnode *_n = iflist ? iflist->head : nullptr; _n; _n = _n->next) \
    if (struct interface *ifp = static_cast<struct interface *>(_n->item); ifp != nullptr)

struct interface *if_lookup_by_index(unsigned int index) {
  IF_FOREACH(ifp) {
    if (ifp->ifindex == index) return ifp;
  }
  return nullptr;
}

const char *ifindex2ifname(unsigned int index) {
  struct interface *ifp = if_lookup_by_index(index);
  return ifp ? ifp->name : "unknown";
}

struct interface *if_lookup_by_name(const char *name) {
  IF_FOREACH(ifp) {
    if (strncmp(name, ifp->name, sizeof ifp->name) == 0) return ifp;
  }
  return nullptr;
}

struct interface *if_get_by_name(const char *name) {
  // Look up the name as it would be stored, so that an over-long name
  // finds its record again instead of making a new one each time.
  char stored[INTERFACE_NAME_STORED + 1];
  // A name of 20 characters is cut to its first 16 and stored[16] takes the terminator; these 17
  // bytes fit the record's 21-byte name field.
  size_t len = strnlen(name, INTERFACE_NAME_STORED);
  memcpy(stored, name, len);
  stored[len] = '\0';
  struct interface *ifp = if_lookup_by_name(stored);
  if (ifp) return ifp;
  ifp = if_create();
  memcpy(ifp->name, stored, len + 1);
  return ifp;
}

// These give the masked flag bit, not 0 or 1: a point-to-point interface yields 16, so test only
// for non-zero.
int if_is_up(const struct interface *ifp) { return ifp->flags & IFF_UP; }
int if_is_broadcast(const struct interface *ifp) { return ifp->flags & IFF_BROADCAST; }
int if_is_pointopoint(const struct interface *ifp) { return ifp->flags & IFF_POINTOPOINT; }

struct connected *connected_new(void) {
  return static_cast<struct connected *>(ocalloc(MEM_CONNECTED, sizeof(struct connected)));
}

void connected_free(struct connected *ifc) {
  if (ifc->address) prefix_free(ifc->address);
  if (ifc->destination) prefix_free(ifc->destination);
  free(ifc->label);
  ofree(MEM_CONNECTED, ifc);
}

struct connected *connected_check_ipv4(struct interface *ifp, const struct prefix_ipv4 *p) {
  for (struct listnode *n = ifp->connected->head; n; n = n->next) {
    struct connected *ifc = static_cast<struct connected *>(n->item);
    if (prefix_same(ifc->address, p)) return ifc;
  }
  return nullptr;
}

// The connected route of an address: the peer's host route on a
// point-to-point interface, else the address's own network.
static bool connected_route(struct interface *ifp, struct connected *ifc, struct prefix_ipv4 *p) {
  if (!(ifc->conf & CONNECTED_REAL)) return false;
  p->family = AF_INET;
  p->length = ifc->address->length;
  if (if_is_pointopoint(ifp) && ifc->destination)
    p->prefix = ifc->destination->prefix;
  else
    p->prefix = ifc->address->prefix;
  apply_mask_ipv4(p);
  return !prefix_ipv4_any(p);
}

void connected_up_ipv4(struct interface *ifp, struct connected *ifc) {
  struct prefix_ipv4 p;
  if (!connected_route(ifp, ifc, &p)) return;
  rib_add_ipv4(ROUTE_TYPE_CONNECT, 0, &p, nullptr, ifp->ifindex, 0, 0, 0);
  rib_update();
}

// Derives the prefix again instead of storing it, so address, peer and point-to-point flag must be
// as they were when the route was added.
void connected_down_ipv4(struct interface *ifp, struct connected *ifc) {
  struct prefix_ipv4 p;
  if (!connected_route(ifp, ifc, &p)) return;
  rib_delete_ipv4(ROUTE_TYPE_CONNECT, 0, &p, nullptr, ifp->ifindex, 0);
  rib_update();
}

void connected_add_ipv4(struct interface *ifp, int flags, const struct in_addr *addr, uint8_t prefixlen,
                        const struct in_addr *destination, const char *label) {
  struct connected *ifc = connected_new();
  ifc->ifp = ifp;
  ifc->flags = static_cast<uint8_t>(flags);
  ifc->address = prefix_ipv4_new();
  ifc->address->prefix = *addr;
  ifc->address->length = prefixlen;
  if (destination) {
    ifc->destination = prefix_ipv4_new();
    ifc->destination->prefix = *destination;
  }
  if (label) ifc->label = strdup(label);

  // The new record doubles as the search key. A known address keeps its old record, with its
  // flags, peer and label, and the new one is dropped; this is how a configured address turns real
  // once it is reported.
  struct connected *current = connected_check_ipv4(ifp, ifc->address);
  if (current) {
    connected_free(ifc);
    ifc = current;
  } else {
    listnode_add(ifp->connected, ifc);
  }
  // An address that is already real has been announced, so a repeated report changes nothing.
  if (ifc->conf & CONNECTED_REAL) return;
  ifc->conf |= CONNECTED_REAL;
  ormel_interface_address_add_update(ifp, ifc);
  // On an interface that is down, the route waits for if_up.
  if (if_is_up(ifp)) connected_up_ipv4(ifp, ifc);
}

void connected_delete_ipv4(struct interface *ifp, int, const struct in_addr *addr, uint8_t prefixlen) {
  struct prefix_ipv4 p;
  p.family = AF_INET;
  p.length = prefixlen;
  p.prefix = *addr;
  struct connected *ifc = connected_check_ipv4(ifp, &p);
  if (!ifc) return;
  if (ifc->conf & CONNECTED_REAL) {
    ormel_interface_address_delete_update(ifp, ifc);
    // Has to come before CONNECTED_REAL is cleared, or connected_route would refuse and the route
    // would stay behind.
    connected_down_ipv4(ifp, ifc);
    ifc->conf &= static_cast<uint8_t>(~CONNECTED_REAL);
  }
  // A configured address stays listed without CONNECTED_REAL, which is the state if_addr_reapply
  // looks for.
  if (!(ifc->conf & CONNECTED_CONFIGURED)) {
    listnode_delete(ifp->connected, ifc);
    connected_free(ifc);
  }
}

// Configured addresses the kernel does not hold go back in.
static void if_addr_reapply(struct interface *ifp) {
  for (struct listnode *n = ifp->connected->head; n; n = n->next) {
    struct connected *ifc = static_cast<struct connected *>(n->item);
    if (!(ifc->conf & CONNECTED_CONFIGURED) || (ifc->conf & CONNECTED_REAL)) continue;
    if (ifc->address->family != AF_INET) continue;
    if (!if_is_up(ifp)) {
      // If this brings the interface up, if_up runs while this address is not yet real and passes
      // it over; its route is added at the end of the loop body.
      if_set_flags(ifp, IFF_UP | IFF_RUNNING);
      if_flags_refresh(ifp);
    }
    if (if_set_prefix(ifp, ifc) < 0) {
      olog(nullptr, LOG_WARNING, "Can't set interface's address: %s", strerror(errno));
      continue;
    }
    ifc->conf |= CONNECTED_REAL;
    ormel_interface_address_add_update(ifp, ifc);
    if (if_is_up(ifp)) connected_up_ipv4(ifp, ifc);
  }
}

void if_add_update(struct interface *ifp) {
  ormel_interface_add_update(ifp);
  // Only the step from inactive to active puts configured addresses back; a repeated report just
  // announces the interface again.
  if (!(ifp->status & INTERFACE_ACTIVE)) {
    ifp->status |= INTERFACE_ACTIVE;
    if_addr_reapply(ifp);
  }
}

void if_delete_update(struct interface *ifp) {
  // The record must already show the interface as down; otherwise nothing changes and it stays
  // active.
  if (if_is_up(ifp)) {
    olog_err("interface %s index %d is still up while being deleted.", ifp->name, static_cast<int>(ifp->ifindex));
    return;
  }
  ifp->status &= static_cast<uint8_t>(~INTERFACE_ACTIVE);
  struct listnode *next;
  for (struct listnode *n = ifp->connected->head; n; n = next) {
    next = n->next;
    struct connected *ifc = static_cast<struct connected *>(n->item);
    if (ifc->address->family == AF_INET) connected_down_ipv4(ifp, ifc);
    ormel_interface_address_delete_update(ifp, ifc);
    ifc->conf &= static_cast<uint8_t>(~CONNECTED_REAL);
    if (!(ifc->conf & CONNECTED_CONFIGURED)) {
      listnode_delete(ifp->connected, ifc);
      connected_free(ifc);
    }
  }
  // Comes last, so that the addresses are withdrawn while their interface is still known.
  ormel_interface_delete_update(ifp);
}

static void connected_each(struct interface *ifp, void (*fn)(struct interface *, struct connected *)) {
  struct listnode *next;
  for (struct listnode *n = ifp->connected->head; n; n = next) {
    next = n->next;
    struct connected *ifc = static_cast<struct connected *>(n->item);
    if (ifc->address->family == AF_INET) fn(ifp, ifc);
  }
}

void if_up(struct interface *ifp) {
  ormel_interface_up_update(ifp);
  connected_each(ifp, connected_up_ipv4);
  rib_update();
}

void if_down(struct interface *ifp) {
  ormel_interface_down_update(ifp);
  connected_each(ifp, connected_down_ipv4);
  rib_update();
}

// Compares the up state before and after if_get_flags, so if_up or if_down runs only when that
// state has changed.
void if_flags_refresh(struct interface *ifp) {
  if (if_is_up(ifp)) {
    if_get_flags(ifp);
    if (!if_is_up(ifp)) if_down(ifp);
  } else {
    if_get_flags(ifp);
    if (if_is_up(ifp)) if_up(ifp);
  }
}

static int ormel_if_new_hook(struct interface *ifp) {
  ifp->info = ocalloc(MEM_TMP, sizeof(int));
  return 0;
}

static int ormel_if_delete_hook(struct interface *ifp) {
  if (ifp->info) {
    ofree(MEM_TMP, ifp->info);
    ifp->info = nullptr;
  }
  return 0;
}

static struct cmd_node interface_node = {INTERFACE_NODE, "%s(config-if)# ", 1, nullptr, nullptr};

void ormel_if_init(void) {
  if_init();
  // Has to be set before the first if_create, since a record made earlier would get no info.
  if_add_hook(IF_NEW_HOOK, ormel_if_new_hook);
  if_add_hook(IF_DELETE_HOOK, ormel_if_delete_hook);
  install_node(&interface_node, nullptr);
  install_element(ENABLE_NODE, &show_interface_cmd);
  install_element(CONFIG_NODE, &show_interface_cmd);
}
