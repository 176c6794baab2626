// Redistribution: which subscribed client hears of which selection change
// and of which interface and address event, decoded with the probe's codec.
#include "routemgr/redistribute.h"

#include <gtest/gtest.h>

#include "tests/routemgr/oserv_fixture.h"

namespace {

using namespace oservtest;
using V = std::vector<std::string>;

// Each test starts with eth0 up and its connected route in the base. Tests then change the base
// and read what each connected client was sent.
class Redistribute : public Server {
 protected:
  struct interface *eth = nullptr;
  void SetUp() override {
    // The shared set-up has to run first, because the interface and its address are added to the
    // state it prepares.
    Server::SetUp();
    eth = iface("eth0", 2, IFF_UP | IFF_BROADCAST | IFF_RUNNING);
    address(eth, "10.9.0.1/24", "10.9.0.255");
  }
  static void kernel_route(const char *prefix, const char *gate) {
    struct prefix_ipv4 p = P(prefix);
    struct in_addr g = A(gate);
    rib_add_ipv4(ROUTE_TYPE_KERNEL, 0, &p, &g, 2, RT_TABLE_MAIN_ID, 0, 0);
  }
  static void kernel_gone(const char *prefix) {
    struct prefix_ipv4 p = P(prefix);
    // No gateway is given; the prefix and the interface are enough to find the route.
    rib_delete_ipv4(ROUTE_TYPE_KERNEL, 0, &p, nullptr, 2, RT_TABLE_MAIN_ID);
  }
  static Bytes sub(uint8_t type) { return probe::message(probe::kRedistAdd, Bytes{type}); }
  static Bytes unsub(uint8_t type) { return probe::message(probe::kRedistDelete, Bytes{type}); }
};

const char *kDefaultAdd = "route_add type=1 flags=0x10 message=11 prefix=0.0.0.0/0 gate=10.9.0.254 ifindex=2 metric=0";
const char *kDefaultDel = "route_delete type=1 flags=0x10 message=3 prefix=0.0.0.0/0 gate=0.0.0.0 ifindex=2";

TEST_F(Redistribute, SubscriptionDumpsOnceAndFiltersLoopbackAndMulticast) {
  kernel_route("0.0.0.0/0", "10.9.0.254");
  kernel_route("224.0.0.0/4", "10.9.0.254");
  kernel_route("127.1.0.0/16", "10.9.0.254");
  kernel_route("192.168.5.0/24", "10.9.0.254");
  Peer p;
  connect(p);
  p.send(sub(1));
  p.send(sub(1));  // already subscribed: no second dump
  EXPECT_EQ(p.take_decoded(),
            (V{kDefaultAdd,
               "route_add type=1 flags=0x10 message=11 prefix=192.168.5.0/24 gate=10.9.0.254 ifindex=2 metric=0"}));
  // Live changes are not filtered: 224/4 selected again is sent.
  kernel_route("224.0.0.0/4", "10.9.0.253");
  EXPECT_EQ(p.take_decoded(),
            (V{"route_delete type=1 flags=0x10 message=3 prefix=224.0.0.0/4 gate=0.0.0.0 ifindex=2",
               "route_add type=1 flags=0x10 message=11 prefix=224.0.0.0/4 gate=10.9.0.253 ifindex=2 metric=0"}));
}

TEST_F(Redistribute, TypeAndDefaultTogetherSendEachChangeOnce) {
  Peer both, deflt, other;
  connect(both);
  connect(deflt);
  connect(other);
  both.send(sub(1));
  both.send(probe::message(probe::kRedistDefaultAdd));
  deflt.send(probe::message(probe::kRedistDefaultAdd));
  other.send(sub(3));
  // The default route matches both of the first client's subscriptions, only the default one of
  // the second and neither of the third, which asked for type 3.
  kernel_route("0.0.0.0/0", "10.9.0.254");
  kernel_gone("0.0.0.0/0");
  EXPECT_EQ(both.take_decoded(), (V{kDefaultAdd, kDefaultDel}));
  EXPECT_EQ(deflt.take_decoded(), (V{kDefaultAdd, kDefaultDel}));
  EXPECT_TRUE(other.take().empty());
  // A default subscription dumps the selected default of any type, even twice.
  kernel_route("0.0.0.0/0", "10.9.0.254");
  // Reads away the live add, so that the next read holds only what the repeated subscription
  // dumps. Unlike a type, a default subscription dumps again each time.
  deflt.take();
  deflt.send(probe::message(probe::kRedistDefaultAdd));
  EXPECT_EQ(deflt.take_decoded(), (V{kDefaultAdd}));
}

TEST_F(Redistribute, UnsubscribingWithdrawsNothingAndStopsLaterChanges) {
  Peer p;
  connect(p);
  p.send(sub(1));
  kernel_route("192.168.5.0/24", "10.9.0.254");
  EXPECT_EQ(p.take().size(), 1u);
  p.send(unsub(1));
  EXPECT_TRUE(p.take().empty());
  kernel_gone("192.168.5.0/24");
  // One withdrawal and one new route, both of the type just given up, so either kind of change
  // would be noticed.
  kernel_route("192.168.6.0/24", "10.9.0.254");
  EXPECT_TRUE(p.take().empty());
  p.send(probe::message(probe::kRedistDefaultAdd));
  p.send(probe::message(probe::kRedistDefaultDelete));
  kernel_route("0.0.0.0/0", "10.9.0.254");
  EXPECT_TRUE(p.take().empty());
  // Types 0 and 9 and above change nothing.
  for (uint8_t t : {0, 9, 200}) p.send(sub(t));
  EXPECT_TRUE(p.take().empty());
  EXPECT_EQ(p.client()->redist[0], 0);
  EXPECT_TRUE(p.open());
}

TEST_F(Redistribute, DistanceInfinityIsNeverSent) {
  Peer p;
  connect(p);
  p.send(sub(3));
  auto *rib = static_cast<struct rib_entry *>(ocalloc(MEM_RIB, sizeof(struct rib_entry)));
  rib->type = ROUTE_TYPE_STATIC;
  // Must be set before the add. The client is subscribed to type 3 and the gateway is reachable,
  // so the distance alone accounts for the silence.
  rib->distance = DISTANCE_INFINITY;
  struct in_addr g = A("10.9.0.254");
  nexthop_ipv4_add(rib, &g);
  struct prefix_ipv4 pfx = P("10.77.0.0/16");
  rib_add_ipv4_multipath(&pfx, rib);
  EXPECT_TRUE(p.take().empty());
}

TEST_F(Redistribute, InterfaceEventsGoOnlyToClientsWithIfinfo) {
  Peer info, plain;
  connect(info);
  connect(plain);
  plain.send(sub(2));
  info.send(probe::message(probe::kInterfaceAdd));
  info.send(sub(2));
  // Clears the interface and route dumps, so that the lists below hold live events only.
  info.take();
  plain.take();

  address(eth, "10.9.1.1/24", "10.9.1.255");
  set_up(eth, false);  // down: the interface first, then its connected routes
  set_up(eth, true);
  const std::string body = "name=eth0 index=2 flags=0x%x metric=1 mtu=1500 bandwidth=0";
  // The body holds a %x of its own and is joined to the format, so the flags fill it in. Going
  // down leaves 0x2, broadcast alone; coming up gives back 0x43.
  auto iface_line = [&](const char *what, unsigned flags) {
    char b[160];
    snprintf(b, sizeof b, ("%s " + body).c_str(), what, flags);
    return std::string(b);
  };
  EXPECT_EQ(info.take_decoded(),
            (V{"address_add index=2 flags=0x0 family=2 addr=10.9.1.1/24 dest=10.9.1.255",
               "route_add type=2 flags=0x10 message=11 prefix=10.9.1.0/24 gate=0.0.0.0 ifindex=2 metric=0",
               iface_line("interface_down", 0x2),
               "route_delete type=2 flags=0x10 message=3 prefix=10.9.0.0/24 gate=0.0.0.0 ifindex=2",
               // Withdrawn by the reselection after the first address: the
               // entry's flags go out as they stand, CHANGED (0x20) included.
               "route_delete type=2 flags=0x30 message=3 prefix=10.9.1.0/24 gate=0.0.0.0 ifindex=2",
               iface_line("interface_up", 0x43),
               "route_add type=2 flags=0x10 message=11 prefix=10.9.0.0/24 gate=0.0.0.0 ifindex=2 metric=0",
               "route_add type=2 flags=0x10 message=11 prefix=10.9.1.0/24 gate=0.0.0.0 ifindex=2 metric=0"}));
  // Without ifinfo: the routes only.
  EXPECT_EQ(plain.take().size(), 5u);

  struct prefix_ipv4 a = P("10.9.1.1/24");
  set_up(eth, false);
  connected_delete_ipv4(eth, 0, &a.prefix, a.length);
  // One address was removed just before; this call reports the remaining one and then the
  // interface, so clients never see an address outlive its interface.
  if_delete_update(eth);
  auto tail = info.take_decoded();
  // Only the last three are compared, as the messages from going down come before them.
  ASSERT_GE(tail.size(), 3u);
  EXPECT_EQ(tail[tail.size() - 3], "address_delete index=2 flags=0x0 family=2 addr=10.9.1.1 dest=10.9.1.255");
  EXPECT_EQ(tail[tail.size() - 2], "address_delete index=2 flags=0x0 family=2 addr=10.9.0.1 dest=10.9.0.255");
  EXPECT_EQ(tail.back(), iface_line("interface_delete", 0x2));
  // The two connected routes were withdrawn when the interface went down. Removing the addresses
  // and the interface afterwards sends no second withdrawal.
  EXPECT_EQ(plain.take().size(), 2u);
}

}  // namespace
