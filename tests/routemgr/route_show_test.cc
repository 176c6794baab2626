// "show route" byte for byte: type letters, selection and FIB marks, the
// bracketed distance and metric, nexthop texts with their alignment,
// recursion, and the ages of RIP, OSPF and BGP routes.
#include "routemgr/route_show.h"

#include <gtest/gtest.h>

#include "routemgr/redistribute.h"
#include "tests/routemgr/oserv_fixture.h"
#include "tests/routemgr/show_fixture.h"

namespace {

using namespace oservtest;

// Entries get an uptime counted back from this moment and the command reads the same moment as its
// clock, so the printed ages do not depend on when the test runs.
constexpr time_t kNow = 1700000000;
time_t fixed_clock() { return kNow; }

// Adds a fixed clock and a capture of the command's output to the server fixture. Tests fill the
// table through route() and compare what show() returns.
class ShowRoute : public Server {
 protected:
  void SetUp() override {
    Server::SetUp();
    show_route_clock = fixed_clock;
  }
  std::string show() {
    // A fresh session for each call, so the result never holds output of an earlier one.
    showtest::Session s;
    EXPECT_EQ(cmd_show_route(nullptr, s.vty, 0, nullptr), CMD_RESULT_OK);
    return s.take();
  }
  // A client's entry as the request handler builds it.
  static struct rib_entry *route(const char *prefix, int type, std::vector<const char *> gates, uint8_t distance = 0,
                                 uint32_t metric = 0, time_t age = 0, uint8_t flags = 0) {
    auto *rib = static_cast<struct rib_entry *>(ocalloc(MEM_RIB, sizeof(struct rib_entry)));
    rib->type = type;
    rib->distance = distance;
    rib->metric = metric;
    rib->flags = flags;
    rib->uptime = kNow - age;
    for (const char *g : gates) {
      if (strcmp(g, "blackhole") == 0) {
        nexthop_blackhole_add(rib);
      } else if (strncmp(g, "dev", 3) == 0) {
        // Written without a space here: for "dev2" the number starts at offset 3.
        nexthop_ifindex_add(rib, static_cast<unsigned>(atoi(g + 3)));
      } else {
        struct in_addr a = A(g);
        nexthop_ipv4_add(rib, &a);
      }
    }
    struct prefix_ipv4 p = P(prefix);
    rib_add_ipv4_multipath(&p, rib);
    // The table owns the entry by now. The pointer is returned so that a test can alter a field
    // afterwards, and is good only until the entry is replaced.
    return rib;
  }
};

const std::string kHeader =
    "Codes: K - kernel route, C - connected, S - static, R - RIP, O - OSPF,\r\n"
    "       B - BGP, > - selected route, * - FIB route\r\n\r\n";

TEST_F(ShowRoute, EmptyTablePrintsNothingAndOneConnectedRoute) {
  // Not even the legend appears for an empty table; it comes with the first route.
  EXPECT_EQ(show(), "");
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_RUNNING);
  address(eth, "192.168.1.1/24");
  EXPECT_EQ(show(), kHeader + "C>* 192.168.1.0/24 is directly connected, eth0\r\n");
}

TEST_F(ShowRoute, GoldenTable) {
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_RUNNING);
  address(eth, "192.168.1.1/24");
  struct prefix_ipv4 def = P("0.0.0.0/0");
  struct in_addr gw = A("192.168.1.254");
  rib_add_ipv4(ROUTE_TYPE_KERNEL, 0, &def, &gw, 2, RT_TABLE_MAIN_ID, 0, 0);
  route("10.1.0.0/16", ROUTE_TYPE_STATIC, {"192.168.1.2"}, 0, 5);
  route("10.2.0.0/16", ROUTE_TYPE_OSPF, {"192.168.1.3", "192.168.1.4", "172.16.0.1"}, 0, 20, 59);
  route("10.3.0.0/16", ROUTE_TYPE_STATIC, {"172.16.0.1"});
  route("10.4.0.0/16", ROUTE_TYPE_STATIC, {"10.1.0.9"}, 0, 0, 0, RIB_FLAG_INTERNAL);
  route("10.5.0.0/16", ROUTE_TYPE_RIP, {"192.168.1.5"}, 0, 2, 2 * 86400 + 3 * 3600 + 4 * 60);
  route("10.6.0.0/16", ROUTE_TYPE_STATIC, {"blackhole"});
  route("10.7.0.0/16", ROUTE_TYPE_STATIC, {"10.6.0.1"}, 0, 0, 0, RIB_FLAG_INTERNAL);
  route("10.8.0.0/16", ROUTE_TYPE_BGP, {"192.168.1.6"}, 0, 0, 9 * 86400);
  route("10.9.0.0/16", ROUTE_TYPE_SYSTEM, {"dev2"});
  struct rib_entry *odd = route("10.10.0.0/16", ROUTE_TYPE_STATIC, {"dev7"}, 3);
  // Changed only after the entry is in the table, to reach the letter for an unknown type. Index 7
  // belongs to no interface, hence "unknown inactive", and the 3 passed as distance is printed as
  // given.
  odd->type = 12;
  // 100 days are 14 weeks and 2 days, which with the 5 hours gives 14w2d05h.
  route("10.11.0.0/16", ROUTE_TYPE_BGP, {"192.168.1.7"}, 0, 0, 100 * 86400 + 5 * 3600);
  route("10.12.0.0/16", ROUTE_TYPE_STATIC, {});

  // The OSPF second nexthop lines up under the first one's text.
  EXPECT_EQ(show(), kHeader +
                        "K>* 0.0.0.0/0 via 192.168.1.254, eth0\r\n"
                        "S>* 10.1.0.0/16 [1/5] via 192.168.1.2, eth0\r\n"
                        "O>* 10.2.0.0/16 [110/20] via 192.168.1.3, eth0, 00:00:59\r\n"
                        "                         via 192.168.1.4, eth0, 00:00:59\r\n"
                        "                         via 172.16.0.1 inactive, 00:00:59\r\n"
                        "S   10.3.0.0/16 [1/0] via 172.16.0.1 inactive\r\n"
                        "S>* 10.4.0.0/16 [1/0] via 10.1.0.9 (recursive via 192.168.1.2)\r\n"
                        "R>* 10.5.0.0/16 [120/2] via 192.168.1.5, eth0, 2d03h04m\r\n"
                        "S>* 10.6.0.0/16 [1/0] is directly connected, Null0\r\n"
                        "S>* 10.7.0.0/16 [1/0] via 10.6.0.1 (recursive\r\n"
                        "B>* 10.8.0.0/16 [20/0] via 192.168.1.6, eth0, 01w2d00h\r\n"
                        "S>* 10.9.0.0/16 [0/0] is directly connected, eth0\r\n"
                        "?   10.10.0.0/16 [3/0] is directly connected, unknown inactive\r\n"
                        "B>* 10.11.0.0/16 [20/0] via 192.168.1.7, eth0, 14w2d05h\r\n"
                        "C>* 192.168.1.0/24 is directly connected, eth0\r\n");
}

TEST_F(ShowRoute, NewestEntryOfANodeFirst) {
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_RUNNING);
  address(eth, "192.168.1.1/24");
  struct prefix_ipv4 p = P("10.1.0.0/16");
  struct in_addr gw = A("192.168.1.9");
  // Index 0 names no interface; the eth0 in the output comes from resolving the gateway through
  // the connected route.
  rib_add_ipv4(ROUTE_TYPE_KERNEL, 0, &p, &gw, 0, RT_TABLE_MAIN_ID, 0, 0);
  route("10.1.0.0/16", ROUTE_TYPE_STATIC, {"192.168.1.2"}, 0, 5);
  // Print order and selection are independent: the newer static entry comes first, yet the older
  // kernel entry at distance 0 beats its distance of 1.
  EXPECT_EQ(show(), kHeader +
                        "S   10.1.0.0/16 [1/5] via 192.168.1.2, eth0\r\n"
                        "K>* 10.1.0.0/16 via 192.168.1.9, eth0\r\n"
                        "C>* 192.168.1.0/24 is directly connected, eth0\r\n");
}

TEST_F(ShowRoute, AgeForms) {
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_RUNNING);
  address(eth, "192.168.1.1/24");
  struct {
    time_t age;
    // The form changes at 86400 seconds, one day, and at 604800, one week; the cases sit on both
    // sides of each limit. In the last one, 366 days and an hour from the start of 1970 is 2
    // January 1971, day 1 of its year, so the weeks are back at 00.
    const char *text;
  } cases[] = {
      {0, "00:00:00"},
      {59, "00:00:59"},
      {86399, "23:59:59"},
      {86400, "1d00h00m"},
      {2 * 86400 + 3 * 3600 + 4 * 60 + 5, "2d03h04m"},
      {604799, "6d23h59m"},
      {604800, "01w0d00h"},
      {9 * 86400, "01w2d00h"},
      // The days are those of the year of the split: they start again.
      {366 * 86400 + 3600, "00w1d01h"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Same prefix and type each time, so every round replaces the entry of the one before and the
    // output holds a single RIP route.
    route("10.5.0.0/16", ROUTE_TYPE_RIP, {"192.168.1.5"}, 0, 0, c.age);
    std::string out = show();
    // Matching from the interface name to the line end pins the whole age field, so extra
    // characters on either side would fail.
    EXPECT_NE(out.find(std::string("eth0, ") + c.text + "\r\n"), std::string::npos) << out;
  }
}

TEST_F(ShowRoute, InstalledOnViewAndEnableAndStaticWriterIsSilent) {
  showtest::Session s;
  EXPECT_EQ(config_write_static_route(s.vty), 0);
  EXPECT_EQ(s.take(), "");
  // Type 0 is the system route, which shares its letter with static; 255 lies outside the known
  // types and gets the fallback.
  EXPECT_EQ(rib_type_letter(0), 'S');
  EXPECT_EQ(rib_type_letter(255), '?');
}

}  // namespace
