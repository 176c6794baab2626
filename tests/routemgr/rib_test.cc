// The routing information base and the interface records, with the kernel
// replaced by a recording fake that can refuse chosen requests.
#include "routemgr/rib.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <set>
#include <string>
#include <vector>

#include "routemgr/interface.h"
#include "shell/memory.h"

namespace {

// Both fakes append here in the order the code under test calls them, and refused requests are
// logged too. SetUp empties it, and tests clear it again after their own preparation so that an
// expected list holds only the requests of the step being checked.
std::vector<std::string> kernel_calls;
std::set<std::string> kernel_refuse;  // prefixes whose requests fail

std::string prefix_text(const struct prefix &p) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &p.value.prefix4, buf, sizeof buf);
  return std::string(buf) + "/" + std::to_string(p.length);
}

std::string addr_text(struct in_addr a) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// What the real kernel layer sends: the first qualifying nexthop, resolved
// values for a recursive one.
std::string describe(struct rib_entry *rib, uint8_t want) {
  // A blackhole is marked on the entry itself, so it is settled before any nexthop is looked at.
  if (rib->flags & RIB_FLAG_BLACKHOLE) return " blackhole";
  for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) {
    if (!(nh->flags & want)) continue;
    bool rec = nh->flags & NEXTHOP_FLAG_RECURSIVE;
    uint8_t type = rec ? nh->rtype : nh->type;
    std::string s;
    if (type == NEXTHOP_TYPE_IPV4 || type == NEXTHOP_TYPE_IPV4_IFINDEX)
      s += " via " + addr_text(rec ? nh->rgate : nh->gate);
    if (type == NEXTHOP_TYPE_IFINDEX || type == NEXTHOP_TYPE_IPV4_IFINDEX)
      s += " dev " + std::to_string(rec ? nh->rifindex : nh->ifindex);
    return s;
  }
  // With no qualifying nexthop the request is logged with the bare prefix, so an unexpected call
  // still shows up in a comparison.
  return "";
}

// Logs before deciding, so a refused add appears in kernel_calls as well. The -1 is the failure
// that the code under test has to cope with.
int fake_add(struct route_node *rn, struct rib_entry *rib) {
  std::string p = prefix_text(rn->p);
  kernel_calls.push_back("add " + p + describe(rib, NEXTHOP_FLAG_ACTIVE) + " metric " + std::to_string(rib->metric));
  return kernel_refuse.count(p) ? -1 : 0;
}

// Unlike an add, a delete is logged without a metric, so expected strings for it end with the
// nexthop.
int fake_delete(struct route_node *rn, struct rib_entry *rib) {
  std::string p = prefix_text(rn->p);
  kernel_calls.push_back("del " + p + describe(rib, NEXTHOP_FLAG_FIB));
  return kernel_refuse.count(p) ? -1 : 0;
}

struct prefix_ipv4 P(const char *text) {
  struct prefix_ipv4 p;
  EXPECT_TRUE(str2prefix_ipv4(text, &p)) << text;
  return p;
}

struct in_addr
A(const char *text) {
  struct in_addr a;
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a;
}

// Shared fixture of both suites. The routing table and the interface list live as long as the
// process, so each test has to leave them as it found them: SetUp notes the allocation counts and
// TearDown empties the table and compares.
class Base : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Rib and Interfaces are aliases of this class but separate suites to the test framework,
    // which calls this once for each. The flag keeps the second call from initialising the table
    // and the interface list again.
    static bool once = false;
    if (once) return;
    once = true;
    rib_init();
    if_init();
    rib_kernel = {fake_add, fake_delete, nullptr, nullptr};
  }

  void SetUp() override {
    kernel_calls.clear();
    kernel_refuse.clear();
    // Baselines rather than zero, because only the difference over one test matters to the check
    // in TearDown.
    nodes_before = mstat[MEM_ROUTE_NODE];
    ribs_before = mstat[MEM_RIB];
  }

  void TearDown() override {
    // Empty the base and forget the interfaces (records stay, inactive).
    struct route_table *t = vrf_table(AFI_IP, SAFI_UNICAST, 0);
    for (struct route_node *rn = route_top(t); rn; rn = route_next(rn)) {
      // The head is read again on each turn because rib_unlink changes the list.
      while (auto *rib = static_cast<struct rib_entry *>(rn->info)) {
        // Gives back refcnt + 1 node locks: one for the entry and one for each counted reference,
        // so a refcnt of 1 means two unlocks. The node is still used by rib_unlink and the loop
        // afterwards, so the walk's own lock has to outlast these.
        for (uint32_t i = 0; i <= rib->refcnt; i++) route_unlock_node(rn);
        rib_unlink(rn, rib);
        rib_release(rib);
      }
    }
    for (struct listnode *n = iflist->head; n; n = n->next) {
      auto *ifp = static_cast<struct interface *>(n->item);
      // The routes are gone by now, so the addresses are taken straight off the list instead of
      // through connected_delete_ipv4. Each is unlinked before it is freed, and the head is read
      // anew every time.
      while (ifp->connected->head) {
        auto *ifc = static_cast<struct connected *>(ifp->connected->head->item);
        listnode_delete(ifp->connected, ifc);
        connected_free(ifc);
      }
      // A later test asking for the same name gets this very record back. Without the reset it
      // would inherit the old flags and status, and a lookup by index could find a link that the
      // new test never made.
      ifp->flags = 0;
      ifp->status = 0;
      ifp->ifindex = 0;
    }
    // A mismatch means that a lookup kept a node lock or that an entry was not released during the
    // test.
    EXPECT_EQ(mstat[MEM_ROUTE_NODE], nodes_before);
    EXPECT_EQ(mstat[MEM_RIB], ribs_before);
  }

  // Reports a link the way the kernel would: index, flags and metric are filled in first, since
  // if_add_update works from the record. The default for extra makes a broadcast link; ppp0
  // replaces it with IFF_POINTOPOINT.
  static struct interface *link(const char *name, unsigned index, bool up, uint32_t extra = IFF_BROADCAST) {
    struct interface *ifp = if_get_by_name(name);
    ifp->ifindex = index;
    ifp->flags = (up ? IFF_UP | IFF_RUNNING : 0) | extra;
    ifp->metric = 1;
    if_add_update(ifp);
    return ifp;
  }

  // dest is the broadcast address on an ordinary link and the peer on a point-to-point one. Left
  // out, it is passed on as a null pointer, not as 0.0.0.0.
  static void address(struct interface *ifp, const char *prefix, const char *dest = nullptr, int flags = 0) {
    struct prefix_ipv4 p = P(prefix);
    struct in_addr d;
    if (dest) d = A(dest);
    connected_add_ipv4(ifp, flags, &p.prefix, p.length, dest ? &d : nullptr, nullptr);
  }

  static void set_up(struct interface *ifp, bool up) {
    // The old state is read before the flag changes, and the flag changes before if_down or if_up
    // runs, so that routes are evaluated against the new state. Asking for the state the link
    // already has triggers nothing.
    bool was = if_is_up(ifp);
    if (up)
      ifp->flags |= IFF_UP;
    else
      ifp->flags &= ~static_cast<uint32_t>(IFF_UP);
    if (was && !up) if_down(ifp);
    if (!was && up) if_up(ifp);
  }

  // A route client's route: gateways as text, "dev N" for an interface,
  // "blackhole".
  static void client(int type, const char *prefix, std::vector<std::string> hops, uint8_t distance = 0,
                     uint8_t flags = 0, uint32_t metric = 0) {
    // Zeroed memory gives an empty nexthop list and table 0. Once handed to rib_add_ipv4_multipath
    // the entry belongs to the table, and this function does not touch it again.
    auto *rib = static_cast<struct rib_entry *>(ocalloc(MEM_RIB, sizeof(struct rib_entry)));
    rib->type = type;
    rib->flags = flags;
    // Zero leaves the type's own distance in force, for example 1 for a static route and 120 for
    // RIP; another value overrides it.
    rib->distance = distance;
    rib->metric = metric;
    for (const auto &h : hops) {
      if (h == "blackhole") {
        nexthop_blackhole_add(rib);
      } else if (h.rfind("dev ", 0) == 0) {
        // The search above is limited to position 0, so it only accepts a leading "dev "; for "dev
        // 2" the four characters are skipped and "2" is converted.
        nexthop_ifindex_add(rib, static_cast<unsigned>(std::stoul(h.substr(4))));
      } else {
        struct in_addr g = A(h.c_str());
        nexthop_ipv4_add(rib, &g);
      }
    }
    struct prefix_ipv4 p = P(prefix);
    rib_add_ipv4_multipath(&p, rib);
  }

  // A route as learned from the kernel. The default table, 254, is the main table on Linux; a null
  // gate leaves the interface index as the only nexthop information.
  static void kernel(const char *prefix, const char *gate, unsigned ifindex, int flags = 0, uint32_t table = 254) {
    struct prefix_ipv4 p = P(prefix);
    struct in_addr g;
    if (gate) g = A(gate);
    rib_add_ipv4(ROUTE_TYPE_KERNEL, flags, &p, gate ? &g : nullptr, ifindex, table, 0, 0);
  }

  // The entries of a prefix, newest first, as "TYPE[>][*]" (selected, in
  // the kernel through at least one nexthop).
  static std::vector<std::string> entries(const char *prefix) {
    std::vector<std::string> out;
    struct prefix_ipv4 p = P(prefix);
    struct route_node *rn = route_node_lookup(vrf_table(AFI_IP, SAFI_UNICAST, 0), &p);
    // No node and a node without entries both give an empty vector, which tests compare with V{}
    // to say that the prefix is gone.
    if (!rn) return out;
    for (auto *rib = static_cast<struct rib_entry *>(rn->info); rib; rib = rib->next) {
      std::string s = std::to_string(rib->type);
      if (rib->flags & RIB_FLAG_SELECTED) s += ">";
      // Stops at the first installed nexthop, so a multipath entry gets one star however many of
      // its nexthops are installed.
      for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next)
        if (nh->flags & NEXTHOP_FLAG_FIB) {
          s += "*";
          break;
        }
      out.push_back(s);
    }
    // Pairs with the lock taken by route_node_lookup; left out, the node would outlive the test
    // and fail the count in TearDown.
    route_unlock_node(rn);
    return out;
  }

  // Returns null if the prefix has no node or nothing is selected. The entry stays the table's
  // property, so the pointer is good only until the entry is removed or replaced.
  static struct rib_entry *selected(const char *prefix) {
    struct prefix_ipv4 p = P(prefix);
    struct route_node *rn = route_node_lookup(vrf_table(AFI_IP, SAFI_UNICAST, 0), &p);
    if (!rn) return nullptr;
    // The lock can go back before the list is read because each entry holds the node with a lock
    // of its own.
    route_unlock_node(rn);
    for (auto *rib = static_cast<struct rib_entry *>(rn->info); rib; rib = rib->next)
      if (rib->flags & RIB_FLAG_SELECTED) return rib;
    return nullptr;
  }

  using V = std::vector<std::string>;
  long nodes_before = 0, ribs_before = 0;
};

using Rib = Base;
using Interfaces = Base;

TEST_F(Rib, SelectionByDistanceAge) {
  link("eth0", 2, true);
  address(if_lookup_by_name("eth0"), "10.1.1.1/24");
  kernel_calls.clear();

  // Equal distance (RIP 120, RIPng 120): the newest wins and replaces the
  // older one in the kernel.
  client(ROUTE_TYPE_RIP, "172.16.0.0/16", {"10.1.1.2"});
  client(ROUTE_TYPE_RIPNG, "172.16.0.0/16", {"10.1.1.3"});
  EXPECT_EQ(entries("172.16.0.0/16"), (V{"5>*", "4"}));
  // A lower distance wins whatever its age.
  client(ROUTE_TYPE_OSPF, "172.16.0.0/16", {"10.1.1.4"}, 130);
  // The OSPF entry at 130 loses to RIPng at 120. This static route has distance 1 by default and
  // beats both; its metric of 7 reaches the kernel but decides nothing here.
  client(ROUTE_TYPE_STATIC, "172.16.0.0/16", {"10.1.1.5"}, 0, 0, 7);
  EXPECT_EQ(entries("172.16.0.0/16"), (V{"3>*", "6", "5", "4"}));
  // Distance 255 is stored but never selected, installed or removed.
  client(ROUTE_TYPE_BGP, "172.16.0.0/16", {"10.1.1.6"}, 255);
  EXPECT_EQ(selected("172.16.0.0/16")->type, ROUTE_TYPE_STATIC);
  client(ROUTE_TYPE_BGP, "192.168.0.0/16", {"10.1.1.6"}, 255);
  EXPECT_EQ(entries("192.168.0.0/16"), (V{"8"}));

  // The old route is withdrawn before its successor is added. The OSPF entry and both BGP entries
  // leave no trace, since none of them was ever selected.
  EXPECT_EQ(kernel_calls, (V{"add 172.16.0.0/16 via 10.1.1.2 metric 0", "del 172.16.0.0/16 via 10.1.1.2",
                             "add 172.16.0.0/16 via 10.1.1.3 metric 0", "del 172.16.0.0/16 via 10.1.1.3",
                             "add 172.16.0.0/16 via 10.1.1.5 metric 7"}));
}

TEST_F(Rib, ConnectedAlwaysWinsAndIsNeverInstalled) {
  struct interface *eth0 = link("eth0", 2, true);
  client(ROUTE_TYPE_STATIC, "10.1.1.0/24", {"dev 2"});
  EXPECT_EQ(entries("10.1.1.0/24"), (V{"3>*"}));
  // The static route is withdrawn and nothing is added in its place: a connected entry gets its
  // FIB mark without any request to the kernel.
  address(eth0, "10.1.1.1/24");  // connected 10.1.1.0/24 takes over
  EXPECT_EQ(entries("10.1.1.0/24"), (V{"2>*", "3"}));
  kernel("10.1.1.0/24", nullptr, 2);  // a newer kernel route at distance 0 too
  // Both newcomers have distance 0, the same as the connected entry, so the rule that the newest
  // wins a tie does not apply against a connected route.
  client(ROUTE_TYPE_SYSTEM, "10.1.1.0/24", {"dev 2"});
  EXPECT_EQ(selected("10.1.1.0/24")->type, ROUTE_TYPE_CONNECT);
  EXPECT_EQ(kernel_calls, (V{"add 10.1.1.0/24 dev 2 metric 0", "del 10.1.1.0/24 dev 2"}));
}

TEST_F(Rib, GatewayResolution) {
  struct interface *eth0 = link("eth0", 2, true);
  address(eth0, "10.0.0.1/7");
  address(eth0, "10.9.9.1/24");
  kernel_calls.clear();

  // The longest match of 10.1.1.1 is the route's own node: never active,
  // even though 10.0.0.0/7 would carry it.
  client(ROUTE_TYPE_STATIC, "10.0.0.0/8", {"10.1.1.1"});
  EXPECT_EQ(entries("10.0.0.0/8"), (V{"3"}));
  client(ROUTE_TYPE_STATIC, "11.0.0.0/8", {"10.1.1.1"});
  EXPECT_EQ(entries("11.0.0.0/8"), (V{"3>*"}));
  EXPECT_EQ(selected("11.0.0.0/8")->nexthop->ifindex, 2u);

  // A gateway reachable only through a non-connected route resolves only
  // with INTERNAL, and then through that route's installed nexthop.
  client(ROUTE_TYPE_STATIC, "172.16.0.0/16", {"10.9.9.2"});
  client(ROUTE_TYPE_BGP, "192.168.5.0/24", {"172.16.0.1"});
  EXPECT_EQ(entries("192.168.5.0/24"), (V{"8"}));
  // Same type and prefix as the entry before, so it replaces it: the list below holds one BGP
  // entry, not two.
  client(ROUTE_TYPE_BGP, "192.168.5.0/24", {"172.16.0.1"}, 0, RIB_FLAG_INTERNAL);
  EXPECT_EQ(entries("192.168.5.0/24"), (V{"8>*"}));
  struct nexthop *nh = selected("192.168.5.0/24")->nexthop;
  EXPECT_TRUE(nh->flags & NEXTHOP_FLAG_RECURSIVE);
  EXPECT_EQ(nh->rtype, NEXTHOP_TYPE_IPV4);
  EXPECT_EQ(addr_text(nh->rgate), "10.9.9.2");
  EXPECT_EQ(kernel_calls.back(), "add 192.168.5.0/24 via 10.9.9.2 metric 0");

  // A BGP route is passed over for a less specific one.
  client(ROUTE_TYPE_BGP, "172.17.0.0/16", {"10.9.9.7"});
  client(ROUTE_TYPE_STATIC, "172.18.0.0/16", {"172.17.0.1"});
  EXPECT_EQ(entries("172.18.0.0/16"), (V{"3"}));
}

TEST_F(Rib, AllNexthopsInactiveWithdrawsAndAnotherTakesOver) {
  struct interface *eth0 = link("eth0", 2, true);
  struct interface *eth1 = link("eth1", 3, true);
  address(eth0, "10.1.1.1/24");
  address(eth1, "10.2.2.1/24");
  client(ROUTE_TYPE_STATIC, "172.16.0.0/16", {"10.2.2.2"});
  client(ROUTE_TYPE_OSPF, "172.16.0.0/16", {"10.1.1.2"});
  // The first nexthop depends on eth1 and the second on eth0, so losing one link changes the route
  // without making it unusable.
  client(ROUTE_TYPE_STATIC, "172.20.0.0/16", {"10.2.2.2", "10.1.1.9"});  // one nexthop stays
  EXPECT_EQ(entries("172.16.0.0/16"), (V{"6", "3>*"}));
  kernel_calls.clear();

  set_up(eth1, false);
  EXPECT_EQ(entries("172.16.0.0/16"), (V{"6>*", "3"}));
  EXPECT_EQ(entries("10.2.2.0/24"), (V{}));
  EXPECT_EQ(entries("172.20.0.0/16"), (V{"3>*"}));
  EXPECT_EQ(kernel_calls, (V{"del 172.16.0.0/16 via 10.2.2.2", "add 172.16.0.0/16 via 10.1.1.2 metric 0",
                             "del 172.20.0.0/16 via 10.2.2.2", "add 172.20.0.0/16 via 10.1.1.9 metric 0"}));

  kernel_calls.clear();
  set_up(eth0, false);
  EXPECT_EQ(entries("172.16.0.0/16"), (V{"6", "3"}));
  EXPECT_EQ(kernel_calls, (V{"del 172.16.0.0/16 via 10.1.1.2", "del 172.20.0.0/16 via 10.1.1.9"}));

  // Only eth1 returns, so the static route is usable again while the OSPF gateway behind eth0 is
  // still out of reach.
  set_up(eth1, true);
  EXPECT_EQ(entries("172.16.0.0/16"), (V{"6", "3>*"}));
}

TEST_F(Rib, BlackholeIsAlwaysActive) {
  // No link exists in this test: a blackhole needs neither a gateway nor an interface to be
  // usable.
  client(ROUTE_TYPE_STATIC, "10.66.0.0/16", {"blackhole"});
  EXPECT_EQ(entries("10.66.0.0/16"), (V{"3>*"}));
  EXPECT_EQ(kernel_calls, (V{"add 10.66.0.0/16 blackhole metric 0"}));
}

TEST_F(Rib, FailedInstallLeavesTheEntrySelectedWithoutFib) {
  link("eth0", 2, true);
  address(if_lookup_by_name("eth0"), "10.1.1.1/24");
  kernel_refuse.insert("172.16.0.0/16");
  client(ROUTE_TYPE_STATIC, "172.16.0.0/16", {"10.1.1.2"});
  EXPECT_EQ(entries("172.16.0.0/16"), (V{"3>"}));
  struct prefix_ipv4 p = P("172.16.0.0/16");
  // The exact lookup answers only with entries that are in the kernel, so a selected entry whose
  // install failed is not returned.
  EXPECT_EQ(rib_lookup_ipv4(&p), nullptr);
}

TEST_F(Rib, RouteLostByTheKernelIsInstalledAgain) {
  link("eth0", 2, true);
  address(if_lookup_by_name("eth0"), "10.1.1.1/24");
  client(ROUTE_TYPE_STATIC, "172.16.0.0/16", {"10.1.1.2"});
  kernel_calls.clear();
  struct prefix_ipv4 p = P("172.16.0.0/16");
  struct in_addr g = A("10.1.1.2");
  // The kernel reports its own route gone, but the entry here is static. With no kernel entry to
  // remove, the selected one is taken as lost and installed again, with no delete sent first. The
  // call still returns 0.
  EXPECT_EQ(rib_delete_ipv4(ROUTE_TYPE_KERNEL, 0, &p, &g, 2, 254), 0);
  EXPECT_EQ(kernel_calls, (V{"add 172.16.0.0/16 via 10.1.1.2 metric 0"}));
  EXPECT_EQ(entries("172.16.0.0/16"), (V{"3>*"}));
  // Nothing selected there: the delete reports the route missing.
  struct prefix_ipv4 q = P("172.17.0.0/16");
  EXPECT_EQ(rib_delete_ipv4(ROUTE_TYPE_KERNEL, 0, &q, nullptr, 0, 254), RIB_ERR_RTNOEXIST);
  // Only a delete of type KERNEL leads to a reinstall; for RIP, an entry of that type must exist,
  // and here the prefix has just the static one.
  EXPECT_EQ(rib_delete_ipv4(ROUTE_TYPE_RIP, 0, &p, nullptr, 0, 0), RIB_ERR_RTNOEXIST);
}

TEST_F(Rib, DeleteMatchesTypeAndIgnoresGateways) {
  link("eth0", 2, true);
  address(if_lookup_by_name("eth0"), "10.1.1.1/24");
  client(ROUTE_TYPE_STATIC, "172.16.0.0/16", {"10.1.1.2"});
  client(ROUTE_TYPE_RIP, "172.16.0.0/16", {"10.1.1.3"});
  struct prefix_ipv4 p = P("172.16.77.0/16");  // masked before the lookup
  struct in_addr other = A("10.9.9.9");
  EXPECT_EQ(rib_delete_ipv4(ROUTE_TYPE_STATIC, 0, &p, &other, 99, 0), 0);
  EXPECT_EQ(entries("172.16.0.0/16"), (V{"4>*"}));
}

TEST_F(Rib, ConnectedReferencesAreCounted) {
  link("eth0", 2, true);
  struct prefix_ipv4 p = P("10.1.1.0/24");
  // The second add with the same index only raises the reference count of the first entry, so two
  // deletes are needed to remove it.
  for (int i = 0; i < 2; i++) rib_add_ipv4(ROUTE_TYPE_CONNECT, 0, &p, nullptr, 2, 0, 0, 0);
  rib_add_ipv4(ROUTE_TYPE_CONNECT, 0, &p, nullptr, 3, 0, 0, 0);  // another interface: its own entry
  EXPECT_EQ(entries("10.1.1.0/24"), (V{"2*", "2>*"}));
  EXPECT_EQ(rib_delete_ipv4(ROUTE_TYPE_CONNECT, 0, &p, nullptr, 2, 0), 0);
  // The first delete drops one reference and changes nothing visible; the next one removes the
  // entry.
  EXPECT_EQ(entries("10.1.1.0/24"), (V{"2*", "2>*"}));
  EXPECT_EQ(rib_delete_ipv4(ROUTE_TYPE_CONNECT, 0, &p, nullptr, 2, 0), 0);
  // No link has index 3 in this test, and its entry stays unselected even when it is the only one
  // left.
  EXPECT_EQ(entries("10.1.1.0/24"), (V{"2*"}));
  EXPECT_EQ(rib_delete_ipv4(ROUTE_TYPE_CONNECT, 0, &p, nullptr, 2, 0), RIB_ERR_RTNOEXIST);
  EXPECT_EQ(kernel_calls, V{});
}

TEST_F(Rib, SweepRemovesOnlyOwnLeftovers) {
  link("eth0", 2, true);
  address(if_lookup_by_name("eth0"), "10.1.1.1/24");
  kernel("172.16.0.0/16", "10.1.1.2", 2, RIB_FLAG_SELFROUTE);
  kernel("172.17.0.0/16", "10.1.1.2", 2, RIB_FLAG_SELFROUTE);
  kernel("172.18.0.0/16", "10.1.1.2", 2);
  client(ROUTE_TYPE_STATIC, "172.19.0.0/16", {"10.1.1.2"});
  kernel_calls.clear();
  kernel_refuse.insert("172.17.0.0/16");
  rib_sweep_route();
  // The refused delete is logged as well, since the fake records before it fails. Gateway and
  // device both appear because these entries were added with both.
  EXPECT_EQ(kernel_calls, (V{"del 172.16.0.0/16 via 10.1.1.2 dev 2", "del 172.17.0.0/16 via 10.1.1.2 dev 2"}));
  EXPECT_EQ(entries("172.16.0.0/16"), (V{}));
  EXPECT_EQ(entries("172.17.0.0/16"), (V{"1>"}));  // refused: stays, out of the kernel's view
  EXPECT_EQ(entries("172.18.0.0/16"), (V{"1>*"}));
  EXPECT_EQ(entries("172.19.0.0/16"), (V{"3>*"}));
}

TEST_F(Rib, WeedingDropsForeignTables) {
  link("eth0", 2, true);
  address(if_lookup_by_name("eth0"), "10.1.1.1/24");
  kernel("172.16.0.0/16", "10.1.1.2", 2, 0, 100);
  kernel("172.17.0.0/16", "10.1.1.2", 2, 0, 254);
  client(ROUTE_TYPE_STATIC, "172.18.0.0/16", {"10.1.1.2"});
  // Table 100 is dropped and the main table kept. The static and connected entries carry table 0
  // and stay too.
  rib_weed_tables();
  EXPECT_EQ(entries("172.16.0.0/16"), (V{}));
  EXPECT_EQ(entries("172.17.0.0/16"), (V{"1>*"}));
  EXPECT_EQ(entries("172.18.0.0/16"), (V{"3>*"}));
  EXPECT_EQ(entries("10.1.1.0/24"), (V{"2>*"}));
}

TEST_F(Rib, CloseUninstallsOnlySelectedClientRoutes) {
  link("eth0", 2, true);
  address(if_lookup_by_name("eth0"), "10.1.1.1/24");
  kernel("172.16.0.0/16", "10.1.1.2", 2);
  client(ROUTE_TYPE_STATIC, "172.17.0.0/16", {"10.1.1.2"});
  client(ROUTE_TYPE_RIP, "172.17.0.0/16", {"10.1.1.3"});  // not selected
  client(ROUTE_TYPE_OSPF, "172.18.0.0/16", {"10.1.1.4"});
  kernel_calls.clear();
  rib_close();
  // The kernel's own route and the connected one are left alone, and the unselected RIP entry was
  // never installed. Afterwards the static entry keeps its selection mark but loses the star.
  EXPECT_EQ(kernel_calls, (V{"del 172.17.0.0/16 via 10.1.1.2", "del 172.18.0.0/16 via 10.1.1.4"}));
  EXPECT_EQ(entries("172.17.0.0/16"), (V{"4", "3>"}));  // still in memory
}

TEST_F(Rib, KernelEntriesThroughALinkThatWentDownAreDropped) {
  link("eth0", 2, true);
  link("eth1", 3, true);
  kernel("172.16.0.0/16", nullptr, 2);
  kernel("172.17.0.0/16", "10.1.1.2", 3);
  // Called directly, without taking the link down, so the result depends on the index alone: the
  // entry through index 3 has to stay.
  rib_drop_kernel_ifindex(2);
  EXPECT_EQ(entries("172.16.0.0/16"), (V{}));
  EXPECT_EQ(entries("172.17.0.0/16").size(), 1u);
}

TEST_F(Rib, LookupsForRouteClients) {
  link("eth0", 2, true);
  address(if_lookup_by_name("eth0"), "10.1.1.1/24");
  client(ROUTE_TYPE_STATIC, "172.16.0.0/16", {"10.1.1.2"});
  client(ROUTE_TYPE_BGP, "172.16.5.0/24", {"10.1.1.3"});
  kernel_refuse.insert("172.20.0.0/16");
  client(ROUTE_TYPE_STATIC, "172.20.0.0/16", {"10.1.1.2"});
  struct {
    const char *addr;
    int type;  // of the match, -1 none
  } cases[] = {{"10.1.1.77", ROUTE_TYPE_CONNECT},
               {"172.16.9.9", ROUTE_TYPE_STATIC},
               {"172.16.5.1", ROUTE_TYPE_STATIC},  // BGP passed over
               {"172.20.0.1", -1},                 // not in the kernel
               {"8.8.8.8", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.addr);
    struct rib_entry *r = rib_match_ipv4(A(c.addr));
    EXPECT_EQ(r ? r->type : -1, c.type);
  }
  // Exact lookups do not fall back to a shorter prefix. The /24 gives null for its BGP entry
  // although the /16 covers it, and the /15 gives null although a /16 lies inside it.
  struct prefix_ipv4 exact = P("172.16.0.0/16"), bgp = P("172.16.5.0/24"), none = P("172.16.0.0/15");
  EXPECT_NE(rib_lookup_ipv4(&exact), nullptr);
  EXPECT_EQ(rib_lookup_ipv4(&bgp), nullptr);
  EXPECT_EQ(rib_lookup_ipv4(&none), nullptr);
}

TEST_F(Interfaces, ConnectedRoutesFollowAddressesAndLinks) {
  struct interface *eth0 = link("eth0", 2, false);
  struct interface *ppp0 = link("ppp0", 5, true, IFF_POINTOPOINT);
  address(eth0, "192.168.1.1/24", "192.168.1.255");
  EXPECT_EQ(eth0->connected->count, 1);         // recorded while down...
  EXPECT_EQ(entries("192.168.1.0/24"), (V{}));  // ...without a route
  set_up(eth0, true);
  EXPECT_EQ(entries("192.168.1.0/24"), (V{"2>*"}));

  address(ppp0, "10.0.0.1/32", "10.0.0.2");
  EXPECT_EQ(entries("10.0.0.2/32"), (V{"2>*"}));
  address(eth0, "0.0.0.0/0");
  // The address is recorded but makes no route; otherwise a connected default route would win over
  // every other default.
  EXPECT_EQ(entries("0.0.0.0/0"), (V{}));

  address(eth0, "192.168.1.1/24");  // the same address again adds nothing
  EXPECT_EQ(eth0->connected->count, 2);
  struct in_addr a = A("192.168.1.1");
  connected_delete_ipv4(eth0, 0, &a, 24);
  EXPECT_EQ(eth0->connected->count, 1);
  EXPECT_EQ(entries("192.168.1.0/24"), (V{}));
  connected_delete_ipv4(eth0, 0, &a, 24);
  // The second delete finds no such address and must not take the remaining one instead.
  EXPECT_EQ(eth0->connected->count, 1);
  EXPECT_EQ(kernel_calls, V{});
}

TEST_F(Interfaces, RecordsByNameAndIndex) {
  struct interface *eth0 = link("eth0", 2, true);
  address(eth0, "10.1.1.1/24");
  EXPECT_EQ(if_lookup_by_index(2), eth0);
  EXPECT_STREQ(ifindex2ifname(2), "eth0");
  EXPECT_STREQ(ifindex2ifname(4242), "unknown");
  EXPECT_EQ(if_get_by_name("eth0"), eth0);

  // A reported link again changes nothing of its state.
  if_add_update(eth0);
  EXPECT_EQ(eth0->connected->count, 1);

  // Deletion while up is refused; after the link goes down it is kept,
  // inactive, with its index and name, and its addresses are gone.
  if_delete_update(eth0);
  EXPECT_TRUE(eth0->status & INTERFACE_ACTIVE);
  set_up(eth0, false);
  // The earlier call was refused while the link was up; this one succeeds. The record itself
  // survives, so pointers held to it stay valid and the name finds it again.
  if_delete_update(eth0);
  EXPECT_FALSE(eth0->status & INTERFACE_ACTIVE);
  EXPECT_EQ(eth0->ifindex, 2u);
  EXPECT_EQ(eth0->connected->count, 0);
  EXPECT_EQ(if_lookup_by_name("eth0"), eth0);

  // An over-long name is kept cut to 16 characters and found again.
  struct interface *longer = if_get_by_name("abcdefghijklmnopqrst");
  EXPECT_STREQ(longer->name, "abcdefghijklmnop");
  // The lookup has to cut the name in the same way as the creation did, or each call with a long
  // name would make another record.
  EXPECT_EQ(if_get_by_name("abcdefghijklmnopqrst"), longer);
}

}  // namespace
