// Catching up after the listening socket overflowed: the kernel's links,
// addresses and routes are dumped again and compared with the records, and
// whatever changed in the gap is applied as the lost notifications would
// have applied it.
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "routemgr/interface.h"
#include "routemgr/rib.h"
#include "routemgr/rt_netlink.h"
#include "shell/log.h"

namespace {

// Where the attributes of each kind of message start.
constexpr uint32_t LINK_ATTRS = NLMSG_LENGTH(sizeof(struct ifinfomsg));
// The 16-byte header plus the 8 bytes of ifaddrmsg gives 24; with the 12 bytes of rtmsg it is 28.
constexpr uint32_t ADDR_ATTRS = NLMSG_LENGTH(sizeof(struct ifaddrmsg));
constexpr uint32_t ROUTE_ATTRS = NLMSG_LENGTH(sizeof(struct rtmsg));

// An address the kernel reported, tied to its interface: the same prefix on another interface does
// not count as seen.
struct seen_addr {
  uint32_t ifindex;
  struct prefix_ipv4 p;
};

// One IPv4 route of the dump. Address and length form the sort key; the other fields decide
// whether a RIB entry stands for this route.
struct kernel_route {
  uint32_t addr;  // network order
  uint8_t length;
  bool ours;  // our protocol number
  bool has_gate;
  struct in_addr gate;
  uint32_t ifindex;
  uint32_t table;
};

// Filled by the dump callbacks, which have no argument of their own to carry results. Each step
// clears its list before its dump, so nothing from an earlier resync is compared.
std::vector<std::string> seen_links;
std::vector<seen_addr> seen_addrs;
std::vector<kernel_route> kernel_routes;

// Applies the link as a notification would, then notes its name. A record whose name is not noted
// is later taken for a deleted interface.
int resync_link(const struct sockaddr_nl *snl, const struct nl_msg *m) {
  int ret = netlink_link_change(snl, m);
  if (ret == 0 && m->hdr.nlmsg_type == RTM_NEWLINK && m->hdr.nlmsg_len >= LINK_ATTRS) {
    struct nl_attr tb[IFLA_MAX + 1];
    memset(tb, 0, sizeof tb);
    nl_parse_attrs(tb, IFLA_MAX, m->data + LINK_ATTRS, m->hdr.nlmsg_len - LINK_ATTRS);
    if (tb[IFLA_IFNAME].data) {
      // At most 15 characters are taken, the longest name that fits IFNAMSIZ with its terminating
      // zero, and a name without a terminator is not read past its attribute.
      size_t n =
          strnlen(reinterpret_cast<const char *>(tb[IFLA_IFNAME].data), std::min<size_t>(tb[IFLA_IFNAME].len, 15));
      seen_links.emplace_back(reinterpret_cast<const char *>(tb[IFLA_IFNAME].data), n);
    }
  }
  return ret;
}

// Applies the address first and notes it just when that succeeded. The noted prefix must equal the
// one in the interface's record, or the comparison afterwards would delete an address that still
// exists.
int resync_addr(const struct sockaddr_nl *snl, const struct nl_msg *m) {
  int ret = netlink_interface_addr(snl, m);
  if (ret != 0 || m->hdr.nlmsg_type != RTM_NEWADDR || m->hdr.nlmsg_len < ADDR_ATTRS) return ret;
  struct ifaddrmsg ifa;
  memcpy(&ifa, m->data + NLMSG_HDRLEN, sizeof ifa);
  struct interface *ifp = if_lookup_by_index(ifa.ifa_index);
  struct nl_attr tb[IFA_MAX + 1];
  memset(tb, 0, sizeof tb);
  nl_parse_attrs(tb, IFA_MAX, m->data + ADDR_ATTRS, m->hdr.nlmsg_len - ADDR_ATTRS);
  // The record's address, chosen as netlink_interface_addr chooses it.
  const struct nl_attr *a = &tb[IFA_ADDRESS];
  if (ifp && if_is_pointopoint(ifp) && tb[IFA_LOCAL].data) a = &tb[IFA_LOCAL];
  if (!a->data) a = &tb[IFA_LOCAL];
  if (!a->data || a->len < 4) return ret;
  seen_addr s;
  memset(&s, 0, sizeof s);
  s.ifindex = ifa.ifa_index;
  s.p.family = AF_INET;
  s.p.length = ifa.ifa_prefixlen;
  memcpy(&s.p.prefix.s_addr, a->data, 4);
  seen_addrs.push_back(s);
  return 0;
}

// Filters as the notification handler does, except that the daemon's own routes are kept and
// marked: a lost installed route is recognised by the absence of such a mark for its prefix.
int resync_route(const struct sockaddr_nl *, const struct nl_msg *m) {
  if (m->hdr.nlmsg_type != RTM_NEWROUTE) return 0;
  if (m->hdr.nlmsg_len < ROUTE_ATTRS) return -1;
  struct rtmsg rtm;
  memcpy(&rtm, m->data + NLMSG_HDRLEN, sizeof rtm);
  if (rtm.rtm_family != AF_INET || rtm.rtm_type != RTN_UNICAST) return 0;
  if (rtm.rtm_table != RT_TABLE_MAIN_ID && rtm.rtm_table != rtm_table_default) return 0;
  if ((rtm.rtm_flags & RTM_F_CLONED) || rtm.rtm_protocol == RTPROT_REDIRECT || rtm.rtm_protocol == RTPROT_KERNEL ||
      rtm.rtm_src_len != 0 || rtm.rtm_dst_len > 32)
    return 0;
  struct nl_attr tb[RTA_MAX + 1];
  memset(tb, 0, sizeof tb);
  nl_parse_attrs(tb, RTA_MAX, m->data + ROUTE_ATTRS, m->hdr.nlmsg_len - ROUTE_ATTRS);
  kernel_route r;
  memset(&r, 0, sizeof r);
  r.length = rtm.rtm_dst_len;
  r.ours = rtm.rtm_protocol == RTPROT_ORMEL;
  r.table = rtm.rtm_table;
  // Checked before the copies below, which each read four bytes.
  for (int t : {RTA_DST, RTA_GATEWAY, RTA_OIF})
    if (tb[t].data && tb[t].len < 4) return -1;
  if (tb[RTA_DST].data) memcpy(&r.addr, tb[RTA_DST].data, 4);
  if (tb[RTA_GATEWAY].data) {
    r.has_gate = true;
    memcpy(&r.gate.s_addr, tb[RTA_GATEWAY].data, 4);
  }
  if (tb[RTA_OIF].data) memcpy(&r.ifindex, tb[RTA_OIF].data, 4);
  struct prefix_ipv4 p;
  p.family = AF_INET;
  p.length = r.length;
  p.prefix.s_addr = r.addr;
  apply_mask_ipv4(&p);
  r.addr = p.prefix.s_addr;
  kernel_routes.push_back(r);
  return 0;
}

bool same_key(const kernel_route &a, const kernel_route &b) { return a.addr == b.addr && a.length == b.length; }
bool key_less(const kernel_route &a, const kernel_route &b) {
  return a.addr != b.addr ? ntohl(a.addr) < ntohl(b.addr) : a.length < b.length;
}

// The kernel's routes of one prefix, and whether one of them is the RIB's
// kernel entry.
std::pair<std::vector<kernel_route>::iterator, std::vector<kernel_route>::iterator> routes_of(
    const struct prefix_ipv4 &p) {
  // The list must already be sorted by key_less. Just the key's address and length matter; a
  // prefix without routes gives an empty range.
  kernel_route key;
  memset(&key, 0, sizeof key);
  key.addr = p.prefix.s_addr;
  key.length = p.length;
  return std::equal_range(kernel_routes.begin(), kernel_routes.end(), key, key_less);
}

// Compares the entry's first nexthop with the route. Owner mark, table and gateway must agree; the
// interface index is compared too, except for a nexthop known by gateway alone.
bool entry_matches(const struct rib_entry *rib, const kernel_route &r) {
  const struct nexthop *nh = rib->nexthop;
  if (!nh || bool(rib->flags & RIB_FLAG_SELFROUTE) != r.ours || rib->table != r.table) return false;
  bool has_gate = nh->type == NEXTHOP_TYPE_IPV4 || nh->type == NEXTHOP_TYPE_IPV4_IFINDEX;
  if (has_gate != r.has_gate || (has_gate && nh->gate.s_addr != r.gate.s_addr)) return false;
  return nh->type == NEXTHOP_TYPE_IPV4 || nh->ifindex == r.ifindex;
}

void resync_links(void) {
  seen_links.clear();
  // If the dump cannot be requested or read, the step ends here, because an incomplete list would
  // make existing interfaces look deleted.
  if (nl_dump_request(AF_PACKET, RTM_GETLINK, &netlink_cmd) < 0) return;
  if (netlink_parse_info(resync_link, &netlink_cmd) < 0) return;
  // Collected first and handled after the walk, so that the handling cannot disturb the list being
  // walked.
  std::vector<struct interface *> gone;
  for (struct listnode *n = iflist->head; n; n = n->next) {
    struct interface *ifp = static_cast<struct interface *>(n->item);
    if ((ifp->status & INTERFACE_ACTIVE) &&
        std::find(seen_links.begin(), seen_links.end(), ifp->name) == seen_links.end())
      gone.push_back(ifp);
  }
  for (struct interface *ifp : gone) {
    if (if_is_up(ifp)) {
      // The flag is cleared before if_down, in the same order as for a notification, where the new
      // flags are stored first.
      ifp->flags &= ~static_cast<uint32_t>(IFF_UP);
      if_down(ifp);
    }
    if_delete_update(ifp);
    rib_drop_kernel_ifindex(ifp->ifindex);
  }
}

void resync_addrs(void) {
  seen_addrs.clear();
  if (nl_dump_request(AF_INET, RTM_GETADDR, &netlink_cmd) < 0) return;
  if (netlink_parse_info(resync_addr, &netlink_cmd) < 0) return;
  for (struct listnode *n = iflist->head; n; n = n->next) {
    struct interface *ifp = static_cast<struct interface *>(n->item);
    std::vector<struct prefix_ipv4> gone;
    for (struct listnode *c = ifp->connected->head; c; c = c->next) {
      struct connected *ifc = static_cast<struct connected *>(c->item);
      // Addresses without CONNECTED_REAL are left alone, since their absence from the kernel's
      // dump proves nothing.
      if (!(ifc->conf & CONNECTED_REAL)) continue;
      bool seen = std::any_of(seen_addrs.begin(), seen_addrs.end(), [&](const seen_addr &s) {
        return s.ifindex == ifp->ifindex && prefix_same(&s.p, ifc->address);
      });
      // The prefix is copied, so it stays valid when the deletion below removes the record it came
      // from.
      if (!seen) gone.push_back(*ifc->address);
    }
    for (const auto &p : gone) connected_delete_ipv4(ifp, 0, &p.prefix, p.length);
  }
}

void resync_routes(void) {
  kernel_routes.clear();
  if (nl_dump_request(AF_INET, RTM_GETROUTE, &netlink_cmd) < 0) return;
  if (netlink_parse_info(resync_route, &netlink_cmd) < 0) return;
  // The sort is stable to keep the dump's order within a prefix, on which the choice of the last
  // route depends.
  std::stable_sort(kernel_routes.begin(), kernel_routes.end(), key_less);
  struct route_table *table = vrf_table(AFI_IP, SAFI_UNICAST, 0);
  if (!table) return;

  // Kernel entries the kernel no longer has, and installed entries it lost.
  std::vector<struct prefix_ipv4> stale;
  // Each node is held by a lock from the walk until its reinstall, so the deletions and additions
  // in between cannot free it.
  std::vector<struct route_node *> lost;
  for (struct route_node *rn = route_top(table); rn; rn = route_next(rn)) {
    struct prefix_ipv4 p;
    memset(&p, 0, sizeof p);
    p.family = AF_INET;
    p.length = rn->p.length;
    p.prefix = rn->p.value.prefix4;
    auto range = routes_of(p);
    for (struct rib_entry *rib = static_cast<struct rib_entry *>(rn->info); rib; rib = rib->next) {
      if (rib->type == ROUTE_TYPE_KERNEL) {
        if (!std::any_of(range.first, range.second, [&](const kernel_route &r) { return entry_matches(rib, r); }))
          stale.push_back(p);
      } else if (rib->type != ROUTE_TYPE_CONNECT && (rib->flags & RIB_FLAG_SELECTED)) {
        // A client route is expected in the kernel when it is selected and has a nexthop marked as
        // installed. One route with the daemon's protocol number for the prefix is enough to count
        // it as present.
        bool in_fib = false;
        for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) in_fib = in_fib || (nh->flags & NEXTHOP_FLAG_FIB);
        if (in_fib && !std::any_of(range.first, range.second, [](const kernel_route &r) { return r.ours; }))
          lost.push_back(route_lock_node(rn));
      }
    }
  }
  for (const auto &p : stale) rib_delete_ipv4(ROUTE_TYPE_KERNEL, 0, &p, nullptr, 0, 0);

  // Kernel routes the base lacks (the last one of a prefix stands, as the
  // last notification would have left it).
  for (auto it = kernel_routes.begin(); it != kernel_routes.end(); ++it) {
    if (it->ours) continue;
    // Skips the daemon's own routes to find a later foreign one. With foreign A, own B and foreign
    // C for one prefix, A is passed over and C considered; with just A and B, A is considered.
    auto next = it + 1;
    while (next != kernel_routes.end() && same_key(*next, *it) && next->ours) ++next;
    if (next != kernel_routes.end() && same_key(*next, *it)) continue;
    struct prefix_ipv4 p;
    memset(&p, 0, sizeof p);
    p.family = AF_INET;
    p.length = it->length;
    p.prefix.s_addr = it->addr;
    struct route_node *rn = route_node_lookup(table, &p);
    // One kernel entry that matches some route of the prefix is enough, and nothing is added then.
    bool present = false;
    if (rn) {
      auto range = routes_of(p);
      for (struct rib_entry *rib = static_cast<struct rib_entry *>(rn->info); rib && !present; rib = rib->next)
        if (rib->type == ROUTE_TYPE_KERNEL)
          present =
              std::any_of(range.first, range.second, [&](const kernel_route &r) { return entry_matches(rib, r); });
      // Gives back the lock taken by the lookup.
      route_unlock_node(rn);
    }
    if (!present)
      rib_add_ipv4(ROUTE_TYPE_KERNEL, 0, &p, it->has_gate ? &it->gate : nullptr, it->ifindex, it->table, 0, 0);
  }

  // Comes last, because a reinstall selects among the node's entries again and should find the
  // kernel entries already in step.
  for (struct route_node *rn : lost) {
    rib_reinstall(rn);
    route_unlock_node(rn);
  }
}

}  // namespace

// The order matters: addresses look up their interface by index, so links come first, and routes
// are compared once interfaces and addresses are up to date. A failed dump ends its own step, and
// the following ones still run.
void nl_kernel_resync(void) {
  olog_warn("%s: notifications lost, reading the kernel's state again", netlink_listen.name);
  resync_links();
  resync_addrs();
  resync_routes();
}
