/*
 * Translates between rtnetlink messages and the daemon's interface records and RIB, in both
 * directions. Start-up dumps run over the command channel, while later notifications arrive on the
 * listening channel, where an event-loop callback reads them, dispatches them by type and re-arms
 * itself. Links have to be read before addresses, since an address finds its interface by index.
 * Route requests are queued and return before the kernel answers; the answer comes back through a
 * callback that carries the RIB entry, so an entry must be forgotten here before it is released.
 */
#include "routemgr/rt_netlink.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string.h>
#include <sys/socket.h>

#include "routemgr/interface.h"
#include "routemgr/ormel.h"
#include "routemgr/rib.h"
#include "shell/event_loop.h"
#include "shell/log.h"

// Room for attributes behind the fixed part of a request built on the stack.
#define NL_REQUEST_ATTRS 1024
#define NL_LISTEN_GROUPS (RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE)
// Highest attribute type kept for each kind of message. The tables are indexed by type, so they
// have one element more than this.
#define LINK_MAX_ATTR 25
#define ADDR_MAX_ATTR 7
#define ROUTE_MAX_ATTR 16
// Keeps the low twenty bits of the kernel's interface flags.
#define IFF_KEPT 0xfffff

// Offsets in a message: the netlink header takes 16 bytes, and the fixed parts of link, address
// and route messages take 16, 8 and 12, so their attributes start at 32, 24 and 28.
static constexpr uint32_t NL_HDRLEN = NLMSG_HDRLEN;
static constexpr uint32_t NL_IFINFO_LEN = NLMSG_ALIGN(sizeof(struct ifinfomsg));
static constexpr uint32_t NL_IFADDR_LEN = NLMSG_ALIGN(sizeof(struct ifaddrmsg));
static constexpr uint32_t NL_RTMSG_LEN = NLMSG_ALIGN(sizeof(struct rtmsg));
static constexpr size_t IPV4_ADDR_LEN = sizeof(struct in_addr);
static constexpr size_t IPV6_ADDR_LEN = sizeof(struct in6_addr);

static int nl_listen_read(struct thread *t);

// Without a listening socket no reader is registered, and the kernel's later changes go unnoticed.
// The resync function is handed to the channels, to be run when notifications were lost.
void kernel_init(void) {
  nl_channels_open(NL_LISTEN_GROUPS, nl_kernel_resync);
  if (netlink_listen.sock < 0) return;
  if (master) thread_add_read(master, nl_listen_read, nullptr, netlink_listen.sock);
}

void kernel_flush(void) { nl_flush(); }

// Once the queue has let go of the entry, none of the pending answers will count kernel_queued
// down, so it is cleared here. Skipping this before a release would leave the queue with a
// dangling owner.
void kernel_forget(struct rib_entry *rib) {
  nl_forget(rib);
  rib->kernel_queued = 0;
}

// The owner is the entry given to nl_queue; the type of the answered request tells an install from
// a removal.
static void route_outcome(void *owner, uint16_t type, int result) {
  rib_kernel_outcome(static_cast<struct rib_entry *>(owner), type == RTM_NEWROUTE, result);
}

// Builds one route request and queues it. In spite of the name a single nexthop goes into the
// message. The result is RIB_KERNEL_QUEUED when the request waits for its answer, -1 when it could
// not be queued, and 0 when there was no nexthop to send.
static int netlink_route_multipath(int cmd, struct route_node *rn, struct rib_entry *rib, int family) {
  uint8_t req[NL_HDRLEN + NL_RTMSG_LEN + NL_REQUEST_ATTRS];
  memset(req, 0, sizeof req);
  nl_put_header(req, NL_HDRLEN + NL_RTMSG_LEN, static_cast<uint16_t>(cmd), NLM_F_CREATE | NLM_F_REQUEST, 0);
  struct rtmsg rtm;
  memset(&rtm, 0, sizeof rtm);
  rtm.rtm_family = static_cast<uint8_t>(family);
  rtm.rtm_dst_len = rn->p.length;
  rtm.rtm_table = static_cast<uint8_t>(rib->table);
  rtm.rtm_flags = RTM_F_EQUALIZE;
  bool add = cmd == RTM_NEWROUTE;
  // A removal leaves protocol, scope and type at zero, so the kernel matches the route by table,
  // destination, metric and nexthop alone.
  if (add) {
    rtm.rtm_protocol = RTPROT_ORMEL;
    rtm.rtm_scope = RT_SCOPE_UNIVERSE;
    rtm.rtm_type = (rib->flags & RIB_FLAG_BLACKHOLE) ? RTN_BLACKHOLE : RTN_UNICAST;
  }
  memcpy(req + NL_HDRLEN, &rtm, sizeof rtm);
  size_t bytes = family == AF_INET ? IPV4_ADDR_LEN : IPV6_ADDR_LEN;
  // The copy is limited to the size of the prefix value, so a longer address family cannot read
  // past it.
  nl_attr_append(req, sizeof req, RTA_DST, rn->p.value.bytes, bytes > sizeof rn->p.value ? sizeof rn->p.value : bytes);
  nl_attr_append32(req, sizeof req, RTA_PRIORITY, rib->metric);

  // A blackhole route has no gateway or interface to name.
  if (!(rib->flags & RIB_FLAG_BLACKHOLE)) {
    struct nexthop *use = nullptr;
    for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) {
      // An install takes the first active nexthop, a removal the first one marked as being in the
      // kernel. The two can differ when a nexthop's activity changed after the install, and the
      // removal has to name what was installed.
      if (nh->flags & (add ? NEXTHOP_FLAG_ACTIVE : NEXTHOP_FLAG_FIB)) {
        use = nh;
        break;
      }
    }
    // Nothing was sent, so 0 is a final outcome and no callback will follow.
    if (!use) return 0;
    bool recursive = use->flags & NEXTHOP_FLAG_RECURSIVE;
    uint8_t type = recursive ? use->rtype : use->type;
    const struct in_addr &gate = recursive ? use->rgate : use->gate;
    uint32_t ifindex = recursive ? use->rifindex : use->ifindex;
    if (type == NEXTHOP_TYPE_IPV4 || type == NEXTHOP_TYPE_IPV4_IFINDEX)
      nl_attr_append(req, sizeof req, RTA_GATEWAY, &gate.s_addr, sizeof gate.s_addr);
    if (type == NEXTHOP_TYPE_IFINDEX || type == NEXTHOP_TYPE_IFNAME || type == NEXTHOP_TYPE_IPV4_IFINDEX ||
        type == NEXTHOP_TYPE_IPV6_IFINDEX || type == NEXTHOP_TYPE_IPV6_IFNAME)
      nl_attr_append32(req, sizeof req, RTA_OIF, ifindex);
  }
  return nl_queue(req, route_outcome, rib, nullptr) < 0 ? -1 : RIB_KERNEL_QUEUED;
}

int kernel_add_ipv4(struct route_node *rn, struct rib_entry *rib) {
  int ret = netlink_route_multipath(RTM_NEWROUTE, rn, rib, AF_INET);
  return ret < 0 ? -1 : ret;
}

int kernel_delete_ipv4(struct route_node *rn, struct rib_entry *rib) {
  int ret = netlink_route_multipath(RTM_DELROUTE, rn, rib, AF_INET);
  return ret < 0 ? -1 : ret;
}

// Sends the request through netlink_talk and returns its result directly, unlike the queued route
// requests. The record must have an address; destination and label are optional.
static int nl_address_request(int cmd, int family, struct interface *ifp, struct connected *ifc) {
  uint8_t req[NL_HDRLEN + NL_IFADDR_LEN + NL_REQUEST_ATTRS];
  memset(req, 0, sizeof req);
  nl_put_header(req, NL_HDRLEN + NL_IFADDR_LEN, static_cast<uint16_t>(cmd), NLM_F_REQUEST, 0);
  struct ifaddrmsg ifa;
  memset(&ifa, 0, sizeof ifa);
  ifa.ifa_family = static_cast<uint8_t>(family);
  ifa.ifa_prefixlen = ifc->address->length;
  ifa.ifa_index = ifp->ifindex;
  if (ifc->flags & CONNECTED_SECONDARY) ifa.ifa_flags |= IFA_F_SECONDARY;
  memcpy(req + NL_HDRLEN, &ifa, sizeof ifa);
  nl_attr_append(req, sizeof req, IFA_LOCAL, &ifc->address->prefix.s_addr, IPV4_ADDR_LEN);
  if (family == AF_INET && cmd == RTM_NEWADDR && if_is_broadcast(ifp) && ifc->destination)
    nl_attr_append(req, sizeof req, IFA_BROADCAST, &ifc->destination->prefix.s_addr, IPV4_ADDR_LEN);
  // The length includes the terminating zero.
  if (ifc->label) nl_attr_append(req, sizeof req, IFA_LABEL, ifc->label, strlen(ifc->label) + 1);
  return netlink_talk(req);
}

int kernel_address_add_ipv4(struct interface *ifp, struct connected *ifc) {
  return nl_address_request(RTM_NEWADDR, AF_INET, ifp, ifc) < 0 ? -1 : 0;
}

// A link message's fixed part and attributes, checked.
struct link_msg {
  struct ifinfomsg ifi;
  struct nl_attr tb[LINK_MAX_ATTR + 1];
  char name[IFNAMSIZ];
  uint32_t mtu;
  bool has_mtu;
};

// Refuses a message that is too short, has no usable interface name or carries a malformed MTU.
// The structure is cleared before parsing, so an attribute the message lacks has a null data
// pointer.
static bool link_msg_decode(const struct nl_msg *m, struct link_msg *lm) {
  if (m->hdr.nlmsg_len < NL_HDRLEN + NL_IFINFO_LEN) return false;
  memset(lm, 0, sizeof *lm);
  memcpy(&lm->ifi, m->data + NL_HDRLEN, sizeof lm->ifi);
  nl_parse_attrs(lm->tb, LINK_MAX_ATTR, m->data + NL_HDRLEN + NL_IFINFO_LEN,
                 m->hdr.nlmsg_len - NL_HDRLEN - NL_IFINFO_LEN);
  if (!lm->tb[IFLA_IFNAME].data || !nl_attr_name(lm->tb[IFLA_IFNAME], lm->name)) return false;
  lm->has_mtu = lm->tb[IFLA_MTU].data != nullptr;
  return nl_attr_u32(lm->tb[IFLA_MTU], &lm->mtu);
}

// Without IFLA_MTU (the kernel always sends one) the MTU stays as it was.
static void link_set_common(struct interface *ifp, const struct link_msg &lm) {
  ifp->ifindex = static_cast<uint32_t>(lm.ifi.ifi_index);
  if (lm.has_mtu) ifp->mtu = static_cast<int32_t>(lm.mtu);
  ifp->metric = 1;
}

// Handles one link of the start-up dump. The record is created if the name is new, and
// if_add_update comes last so that it sees the index, flags and hardware address already filled
// in.
int nl_link_dump_entry(const struct sockaddr_nl *, const struct nl_msg *m) {
  if (m->hdr.nlmsg_type != RTM_NEWLINK) return 0;
  struct link_msg lm;
  if (!link_msg_decode(m, &lm)) return -1;
  struct interface *ifp = if_get_by_name(lm.name);
  link_set_common(ifp, lm);
  ifp->flags = lm.ifi.ifi_flags & IFF_KEPT;
  ifp->hw_type = lm.ifi.ifi_type;
  const struct nl_attr &hw = lm.tb[IFLA_ADDRESS];
  if (hw.data) {
    // An address longer than the record's buffer is reported and not copied; the link itself is
    // still taken.
    if (hw.len > INTERFACE_HWADDR_MAX) {
      olog_warn("Hardware address is too large: %d", hw.len);
    } else {
      memcpy(ifp->hw_addr, hw.data, hw.len);
      // An address of nothing but zero bytes, as the loopback interface reports, is stored with
      // length 0, meaning none.
      bool zero = true;
      for (unsigned i = 0; i < hw.len; i++) zero = zero && hw.data[i] == 0;
      ifp->hw_addr_len = zero ? 0 : hw.len;
    }
  }
  if_add_update(ifp);
  return 0;
}

// Applies a link notification. A link that is unknown or inactive is brought in as new; for an
// active one the old and new flags are compared and the up or down handling runs just on a change.
int netlink_link_change(const struct sockaddr_nl *, const struct nl_msg *m) {
  uint16_t type = m->hdr.nlmsg_type;
  if (type != RTM_NEWLINK && type != RTM_DELLINK) {
    olog_warn("netlink_link_change: wrong kernel message %d\n", type);
    return 0;
  }
  struct link_msg lm;
  if (!link_msg_decode(m, &lm)) return -1;
  uint32_t flags = lm.ifi.ifi_flags & IFF_KEPT;

  if (type == RTM_NEWLINK) {
    struct interface *ifp = if_lookup_by_name(lm.name);
    if (!ifp || !(ifp->status & INTERFACE_ACTIVE)) {
      if (!ifp) ifp = if_get_by_name(lm.name);
      link_set_common(ifp, lm);
      ifp->flags = flags;
      if_add_update(ifp);
      return 0;
    }
    link_set_common(ifp, lm);
    // The old state has to be read before the new flags overwrite it, or no transition would ever
    // be seen.
    bool was_up = if_is_up(ifp);
    ifp->flags = flags;
    if (was_up && !if_is_up(ifp)) {
      if_down(ifp);
      // The kernel drops the routes of a downed interface without a notification for each, so the
      // RIB's kernel entries are removed here.
      rib_drop_kernel_ifindex(ifp->ifindex);
    } else if (!was_up && if_is_up(ifp)) {
      if_up(ifp);
    }
    return 0;
  }

  struct interface *ifp = if_lookup_by_name(lm.name);
  if (!ifp) {
    olog_warn("interface %s is deleted but can't find", lm.name);
    return 0;
  }
  if_delete_update(ifp);
  rib_drop_kernel_ifindex(ifp->ifindex);
  return 0;
}

// Serves the start-up dump as well as notifications. An address whose interface has no record is
// an error, which is why links are handled first.
int netlink_interface_addr(const struct sockaddr_nl *, const struct nl_msg *m) {
  uint16_t type = m->hdr.nlmsg_type;
  if (type != RTM_NEWADDR && type != RTM_DELADDR) return 0;
  if (m->hdr.nlmsg_len < NL_HDRLEN + NL_IFADDR_LEN) return -1;
  struct ifaddrmsg ifa;
  memcpy(&ifa, m->data + NL_HDRLEN, sizeof ifa);
  if (ifa.ifa_family != AF_INET) return 0;
  struct nl_attr tb[ADDR_MAX_ATTR + 1];
  memset(tb, 0, sizeof tb);
  nl_parse_attrs(tb, ADDR_MAX_ATTR, m->data + NL_HDRLEN + NL_IFADDR_LEN, m->hdr.nlmsg_len - NL_HDRLEN - NL_IFADDR_LEN);

  struct interface *ifp = if_lookup_by_index(ifa.ifa_index);
  if (!ifp) {
    olog_err("netlink_interface_addr can't find interface by index %d", static_cast<int>(ifa.ifa_index));
    return -1;
  }
  if (ifa.ifa_prefixlen > 32) return -1;
  // With IFA_ADDRESS missing, the local address stands in for it before the choice below.
  if (!tb[IFA_ADDRESS].data) tb[IFA_ADDRESS] = tb[IFA_LOCAL];

  const struct nl_attr *addr_attr, *dest_attr;
  if (!if_is_pointopoint(ifp)) {
    addr_attr = &tb[IFA_ADDRESS];
    dest_attr = &tb[IFA_BROADCAST];
  } else if (tb[IFA_LOCAL].data) {
    addr_attr = &tb[IFA_LOCAL];
    dest_attr = &tb[IFA_ADDRESS];
  } else {
    addr_attr = &tb[IFA_ADDRESS];
    dest_attr = nullptr;
  }
  struct in_addr addr, dest;
  if (!addr_attr->data || !nl_attr_in_addr(*addr_attr, &addr)) return -1;
  bool has_dest = dest_attr && dest_attr->data;
  if (has_dest && !nl_attr_in_addr(*dest_attr, &dest)) return -1;

  int flags = (ifa.ifa_flags & IFA_F_SECONDARY) ? CONNECTED_SECONDARY : 0;
  char label[IFNAMSIZ];
  // A label equal to the interface's name says nothing new and is dropped.
  bool has_label = tb[IFA_LABEL].data && nl_attr_name(tb[IFA_LABEL], label) && strcmp(label, ifp->name) != 0;

  if (type == RTM_NEWADDR)
    connected_add_ipv4(ifp, flags, &addr, ifa.ifa_prefixlen, has_dest ? &dest : nullptr, has_label ? label : nullptr);
  else
    connected_delete_ipv4(ifp, flags, &addr, ifa.ifa_prefixlen);
  return 0;
}

// A route message's fixed part and the fields the base takes from it.
struct route_msg {
  struct rtmsg rtm;
  struct prefix_ipv4 p;
  uint32_t ifindex;
  struct in_addr gate;
  bool has_gate;
};

// Reads just the fixed part, so callers can pass over routes of no interest before a malformed
// attribute could turn them into errors.
static bool route_msg_decode(const struct nl_msg *m, struct route_msg *rm) {
  if (m->hdr.nlmsg_len < NL_HDRLEN + NL_RTMSG_LEN) return false;
  memset(rm, 0, sizeof *rm);
  memcpy(&rm->rtm, m->data + NL_HDRLEN, sizeof rm->rtm);
  return true;
}

// The attributes: false when one is malformed.
static bool route_msg_attrs(const struct nl_msg *m, struct route_msg *rm) {
  struct nl_attr tb[ROUTE_MAX_ATTR + 1];
  memset(tb, 0, sizeof tb);
  nl_parse_attrs(tb, ROUTE_MAX_ATTR, m->data + NL_HDRLEN + NL_RTMSG_LEN, m->hdr.nlmsg_len - NL_HDRLEN - NL_RTMSG_LEN);
  if (rm->rtm.rtm_dst_len > 32) return false;
  rm->p.family = AF_INET;
  rm->p.length = rm->rtm.rtm_dst_len;
  rm->has_gate = tb[RTA_GATEWAY].data != nullptr;
  return nl_attr_u32(tb[RTA_OIF], &rm->ifindex) && nl_attr_in_addr(tb[RTA_DST], &rm->p.prefix) &&
         nl_attr_in_addr(tb[RTA_GATEWAY], &rm->gate);
}

// Leaves out cached clones, routes learned from redirects and those the kernel makes itself, such
// as the ones that come with an interface's address; connected routes enter the RIB through the
// addresses instead.
static bool route_ignored(const struct rtmsg &rtm) {
  return (rtm.rtm_flags & RTM_F_CLONED) || rtm.rtm_protocol == RTPROT_REDIRECT || rtm.rtm_protocol == RTPROT_KERNEL;
}

// Takes in routes of all tables, unlike the notification handler. Routes with the daemon's own
// protocol number are marked RIB_FLAG_SELFROUTE, which tells leftovers of an earlier run from
// foreign routes.
int nl_route_dump_entry(const struct sockaddr_nl *, const struct nl_msg *m) {
  if (m->hdr.nlmsg_type != RTM_NEWROUTE) return 0;
  struct route_msg rm;
  if (!route_msg_decode(m, &rm)) return -1;
  if (rm.rtm.rtm_type != RTN_UNICAST) return 0;
  if (!route_msg_attrs(m, &rm)) return -1;
  if (route_ignored(rm.rtm) || rm.rtm.rtm_src_len != 0) return 0;
  int flags = rm.rtm.rtm_protocol == RTPROT_ORMEL ? RIB_FLAG_SELFROUTE : 0;
  if (rm.rtm.rtm_family == AF_INET)
    rib_add_ipv4(ROUTE_TYPE_KERNEL, flags, &rm.p, rm.has_gate ? &rm.gate : nullptr, rm.ifindex, rm.rtm.rtm_table, 0, 0);
  return 0;
}

int netlink_route_change(const struct sockaddr_nl *, const struct nl_msg *m) {
  uint16_t type = m->hdr.nlmsg_type;
  if (type != RTM_NEWROUTE && type != RTM_DELROUTE) {
    olog_warn("Kernel message: %d\n", type);
    return 0;
  }
  struct route_msg rm;
  if (!route_msg_decode(m, &rm)) return -1;
  if (rm.rtm.rtm_type != RTN_UNICAST) return 0;
  if (rm.rtm.rtm_table != RT_TABLE_MAIN_ID && rm.rtm.rtm_table != rtm_table_default) return 0;
  if (!route_msg_attrs(m, &rm)) return -1;
  if (route_ignored(rm.rtm)) return 0;
  // The echo of a route the daemon installed itself is dropped, or it would enter the RIB a second
  // time as a kernel route. A deletion of such a route goes on, since it may have come from
  // outside.
  if (rm.rtm.rtm_protocol == RTPROT_ORMEL && type == RTM_NEWROUTE) return 0;
  if (rm.rtm.rtm_src_len != 0) {
    olog_warn("netlink_route_change(): no src len");
    return 0;
  }
  if (rm.rtm.rtm_family != AF_INET) return 0;
  const struct in_addr *gate = rm.has_gate ? &rm.gate : nullptr;
  if (type == RTM_NEWROUTE)
    rib_add_ipv4(ROUTE_TYPE_KERNEL, 0, &rm.p, gate, rm.ifindex, rm.rtm.rtm_table, 0, 0);
  else
    rib_delete_ipv4(ROUTE_TYPE_KERNEL, 0, &rm.p, gate, rm.ifindex, rm.rtm.rtm_table);
  return 0;
}

// An unknown type is logged and returns 0, so it does not count as a failure.
int nl_listen_dispatch(const struct sockaddr_nl *snl, const struct nl_msg *m) {
  switch (m->hdr.nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK: return netlink_link_change(snl, m);
    case RTM_NEWADDR:
    case RTM_DELADDR: return netlink_interface_addr(snl, m);
    case RTM_NEWROUTE:
    case RTM_DELROUTE: return netlink_route_change(snl, m);
    default: olog_warn("Unknown netlink nlmsg_type %d\n", m->hdr.nlmsg_type); return 0;
  }
}

static int nl_listen_read(struct thread *) {
  netlink_parse_info(nl_listen_dispatch, &netlink_listen);
  // The reader is registered anew after each run, whatever the parse returned; otherwise
  // notifications would stop after the first batch.
  thread_add_read(master, nl_listen_read, nullptr, netlink_listen.sock);
  return 0;
}

// Each dump is read to its end before the next request goes out on the same channel. The first
// negative result ends the sequence and is returned.
int interface_lookup_netlink(void) {
  int ret = nl_dump_request(AF_PACKET, RTM_GETLINK, &netlink_cmd);
  if (ret < 0) return ret;
  ret = netlink_parse_info(nl_link_dump_entry, &netlink_cmd);
  if (ret < 0) return ret;
  ret = nl_dump_request(AF_INET, RTM_GETADDR, &netlink_cmd);
  if (ret < 0) return ret;
  ret = netlink_parse_info(netlink_interface_addr, &netlink_cmd);
  if (ret < 0) return ret;
  return 0;
}

int netlink_route_read(void) {
  int ret = nl_dump_request(AF_INET, RTM_GETROUTE, &netlink_cmd);
  if (ret < 0) return ret;
  ret = netlink_parse_info(nl_route_dump_entry, &netlink_cmd);
  if (ret < 0) return ret;
  return 0;
}

int route_read(void) { return netlink_route_read(); }
