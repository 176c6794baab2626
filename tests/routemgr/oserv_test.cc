// The route-client server in process: the server's messages byte for byte
// against vectors worked out by hand from the message tables, the requests'
// effect on the routing base, refusal of malformed input, and the
// per-client write queue.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/un.h>

#include "tests/routemgr/oserv_fixture.h"

namespace {

using namespace oservtest;

// The entries of the base, one line each: type prefix [selected] distance
// metric flags, then each nexthop as type:gate/ifindex.
std::string rib_text() {
  std::string out;
  struct route_table *t = vrf_table(AFI_IP, SAFI_UNICAST, 0);
  // Nodes come in prefix order and each node's entries in list order, so the text is the same from
  // run to run. A node without entries adds nothing, and an empty base gives an empty string.
  for (struct route_node *rn = route_top(t); rn; rn = route_next(rn)) {
    for (auto *rib = static_cast<struct rib_entry *>(rn->info); rib; rib = rib->next) {
      char buf[160];
      snprintf(buf, sizeof buf, "%d %s d%d m%u f0x%02x", rib->type, prefix_text(rn->p).c_str(), rib->distance,
               rib->metric, rib->flags & ~RIB_FLAG_CHANGED);
      out += buf;
      for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) {
        char gate[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &nh->gate, gate, sizeof gate);
        snprintf(buf, sizeof buf, " %d:%s/%u", nh->type, gate, nh->ifindex);
        out += buf;
      }
      out += "\n";
    }
  }
  return out;
}

// An entry built as a client would, linked through the base.
struct rib_entry *client_route(const char *prefix, int type, const char *gate, uint32_t ifindex, uint32_t metric) {
  // Only type, metric and one nexthop are filled in; the distance is left as ocalloc gave it. A
  // test that needs a special distance has to build its entry by hand and set it before the add.
  auto *rib = static_cast<struct rib_entry *>(ocalloc(MEM_RIB, sizeof(struct rib_entry)));
  rib->type = type;
  rib->metric = metric;
  struct in_addr g = A(gate);
  // An ifindex of 0 selects the plain gateway nexthop. The two kinds give different delete
  // messages, so the choice matters to callers.
  if (ifindex)
    nexthop_ipv4_index_add(rib, &g, ifindex);
  else
    nexthop_ipv4_add(rib, &g);
  struct prefix_ipv4 p = P(prefix);
  // From here the entry belongs to the base and nothing in this helper frees it. The returned
  // pointer is for looking at the linked entry and is good only while the base keeps it.
  rib_add_ipv4_multipath(&p, rib);
  return rib;
}

// The lookup leaves a lock on the node, which is dropped at once so that the tests leave no count
// behind. The result is therefore borrowed: use it only while the base still holds an entry for
// the prefix. It is null when there is no such node.
struct route_node *node_of(const char *prefix) {
  struct prefix_ipv4 p = P(prefix);
  struct route_node *rn = route_node_lookup(vrf_table(AFI_IP, SAFI_UNICAST, 0), &p);
  if (rn) route_unlock_node(rn);
  return rn;
}

using ServerMessages = Server;

// Calls the send functions directly, one per message kind, and compares the raw bytes. The
// client's ifinfo flag gates them: while it is 0 they return -1 and put nothing on the wire.
TEST_F(ServerMessages, InterfaceAndAddressMessagesMatchTheTables) {
  struct interface *eth = iface("eth0", 2, 0x1043);
  const uint8_t hw[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  memcpy(eth->hw_addr, hw, 6);
  eth->hw_addr_len = 6;
  address(eth, "192.168.1.1/24", "192.168.1.255", CONNECTED_SECONDARY);
  auto *ifc = static_cast<struct connected *>(eth->connected->head->item);

  Peer p;
  connect(p);
  struct oserv_client *c = p.client();
  EXPECT_EQ(osend_interface_add(c, eth), -1) << "sent without ifinfo";
  EXPECT_EQ(osend_interface_address_add(c, eth, ifc), -1);
  EXPECT_TRUE(p.take().empty());

  // Set by hand instead of by a request, because the request would also send a dump and mix it
  // with the messages under test.
  c->ifinfo = 1;
  // The name is a fixed field of 20 bytes: the four letters of eth0, then zeros up to the full
  // width.
  const std::string name = "65 74 68 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  // Five 4-byte numbers, high byte first: index 2, flags 0x1043, metric 1, MTU 1500 (0x05dc) and
  // bandwidth 0.
  const std::string fields = "00 00 00 02 00 00 10 43 00 00 00 01 00 00 05 dc 00 00 00 00";
  osend_interface_add(c, eth);
  osend_interface_up(c, eth);
  osend_interface_down(c, eth);
  osend_interface_delete(c, eth);
  osend_interface_address_add(c, eth, ifc);
  osend_interface_address_delete(c, eth, ifc);
  // The leading length counts its own 3-byte header. The add message is 3 + 20 name + 20 fields +
  // 4 hardware length + 6 address = 53 (0x35); up, down and delete stop after the fields at 43
  // (0x2b). The address add is 3 + 4 index + 1 flags + 1 family + 4 address + 1 prefix length + 4
  // destination = 18 (0x12).
  EXPECT_EQ(p.take(), (std::vector<std::string>{
                          "00 35 01 " + name + " " + fields + " 00 00 00 06 00 11 22 aa bb cc",
                          "00 2b 05 " + name + " " + fields,
                          "00 2b 06 " + name + " " + fields,
                          "00 2b 02 " + name + " " + fields,
                          "00 12 03 00 00 00 02 01 02 c0 a8 01 01 18 c0 a8 01 ff",
                          // No prefix length in the delete form.
                          "00 11 04 00 00 00 02 01 02 c0 a8 01 01 c0 a8 01 ff",
                      }));
}

TEST_F(ServerMessages, RouteMessagesInBothForms) {
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_RUNNING);
  address(eth, "10.9.0.1/24");
  Peer p;
  connect(p);
  struct oserv_client *c = p.client();

  // The first add is 23 (0x17) bytes: header 3, type, flags, message and prefix length 4, prefix
  // 2, count and gateway 5, count and ifindex 5, metric 4. Its delete drops the metric, giving 19
  // (0x13), and its message byte goes from 0b to 03. Without a nexthop part the message byte still
  // reads 0b or 03, so only the length tells a reader that the part is absent.
  struct {
    const char *what;
    const char *prefix;
    int nexthop;  // NEXTHOP_TYPE_IPV4 or NEXTHOP_TYPE_IPV4_IFINDEX
    bool fib;
    const char *add;
    const char *del;
  } cases[] = {
      {"gateway in the kernel", "10.50.0.0/16", NEXTHOP_TYPE_IPV4, true,
       "00 17 07 03 10 0b 10 0a 32 01 0a 09 00 02 01 00 00 00 02 00 00 00 07",
       "00 13 08 03 10 03 10 0a 32 01 0a 09 00 02 01 00 00 00 02"},
      // The delete form names a gateway only for a plain gateway nexthop.
      {"gateway with interface", "10.51.0.0/16", NEXTHOP_TYPE_IPV4_IFINDEX, true,
       "00 17 07 03 10 0b 10 0a 33 01 0a 09 00 02 01 00 00 00 02 00 00 00 07",
       "00 13 08 03 10 03 10 0a 33 01 00 00 00 00 01 00 00 00 02"},
      {"not in the kernel: no nexthop part", "10.52.0.0/16", NEXTHOP_TYPE_IPV4, false,
       "00 0d 07 03 10 0b 10 0a 34 00 00 00 07", "00 09 08 03 10 03 10 0a 34"},
      {"prefix of 25 bits takes 4 bytes", "10.53.0.128/25", NEXTHOP_TYPE_IPV4, false,
       "00 0f 07 03 10 0b 19 0a 35 00 80 00 00 00 07", "00 0b 08 03 10 03 19 0a 35 00 80"},
      {"default route: no prefix bytes", "0.0.0.0/0", NEXTHOP_TYPE_IPV4, false, "00 0b 07 03 10 0b 00 00 00 00 07",
       "00 07 08 03 10 03 00"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    struct rib_entry *rib =
        client_route(k.prefix, ROUTE_TYPE_STATIC, "10.9.0.2", k.nexthop == NEXTHOP_TYPE_IPV4_IFINDEX ? 2 : 0, 7);
    // Adding the route has marked its nexthops as installed. Clearing the mark on every one of
    // them produces the short form, which has neither gateway nor ifindex.
    if (!k.fib)
      for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) nh->flags &= ~NEXTHOP_FLAG_FIB;
    struct route_node *rn = node_of(k.prefix);
    ASSERT_NE(rn, nullptr);
    // This client has subscribed to nothing, so adding the route sent it no message. What it reads
    // next comes from these two direct calls alone, in this order.
    osend_ipv4_add_multipath(c, rn, rib);
    osend_ipv4_delete_multipath(c, rn, rib);
    EXPECT_EQ(p.take(), (std::vector<std::string>{k.add, k.del}));
  }
}

TEST_F(ServerMessages, LookupReplies) {
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_RUNNING);
  address(eth, "10.9.0.1/24");
  client_route("10.50.0.0/16", ROUTE_TYPE_STATIC, "10.9.0.2", 0, 7);
  client_route("10.60.0.0/16", ROUTE_TYPE_BGP, "10.9.0.3", 0, 1);
  Peer p;
  connect(p);
  struct {
    const char *request;
    const char *reply;
  } cases[] = {
      // Longest match through a gateway route; the nexthop is a type-3 gateway.
      {"00 07 0f 0a 32 01 01", "00 11 0f 0a 32 01 01 00 00 00 07 01 03 0a 09 00 02"},
      // A connected route answers with its interface index.
      {"00 07 0f 0a 09 00 05", "00 11 0f 0a 09 00 05 00 00 00 00 01 01 00 00 00 02"},
      // BGP routes are passed over; nothing above them.
      {"00 07 0f 0a 3c 00 01", "00 0c 0f 0a 3c 00 01 00 00 00 00 00"},
      // An import lookup echoes the address, not the length.
      {"00 08 11 08 0a 00 00 00", "00 0c 11 0a 00 00 00 00 00 00 00 00"},
      {"00 08 11 10 0a 32 00 00", "00 11 11 0a 32 00 00 00 00 00 07 01 03 0a 09 00 02"},
      // Host bits are masked for the lookup and kept in the reply.
      {"00 08 11 10 0a 32 07 07", "00 11 11 0a 32 07 07 00 00 00 07 01 03 0a 09 00 02"},
      {"00 08 11 18 0a 09 00 00", "00 11 11 0a 09 00 00 00 00 00 00 01 01 00 00 00 02"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.request);
    p.send(H(k.request));
    // Exactly one reply is expected per request, and a lookup that finds nothing is still
    // answered, with metric 0 and count 0.
    EXPECT_EQ(p.take(), (std::vector<std::string>{k.reply}));
  }
  EXPECT_TRUE(p.open());
}

using ServerRequests = Server;

TEST_F(ServerRequests, RouteRequestsReachTheBase) {
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_RUNNING);
  address(eth, "10.9.0.1/24");
  Peer p;
  connect(p);
  // In the request's message byte, 1 announces nexthops, 4 a distance and 8 a metric. In the first
  // case 0x0d is 1 + 4 + 8, so after the nexthop come distance 5 and metric 9. Without a distance
  // the type decides: 1 for type 3, 110 for type 6, 120 for type 4 and 20 for type 8, or 200 in
  // the case whose flags are ff. A blackhole nexthop shows up as 0x04 in the flags though the
  // client sent 00.
  struct {
    const char *what;
    const char *request;
    const char *entry;  // the client's entry afterwards ("" none)
  } cases[] = {
      {"gateway, distance and metric", "00 14 07 03 00 0d 10 0a 32 01 03 0a 09 00 02 05 00 00 00 09",
       "3 10.50.0.0/16 d5 m9 f0x10 3:10.9.0.2/2\n"},
      {"same type and prefix replaces", "00 0f 07 03 00 01 10 0a 32 01 01 00 00 00 02",
       "3 10.50.0.0/16 d1 m0 f0x10 1:0.0.0.0/2\n"},
      {"delete ignores the gateways given", "00 14 08 03 00 01 10 0a 32 02 03 01 01 01 01 03 02 02 02 02", ""},
      {"message 0: no nexthops, never selected", "00 09 07 04 00 00 10 0a 33", "4 10.51.0.0/16 d120 m0 f0x00\n"},
      {"names and IPv6 gateways are skipped",
       "00 26 07 06 00 01 10 0a 34 03 02 04 65 74 68 30 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 "
       "00 02",
       "6 10.52.0.0/16 d110 m0 f0x10 1:0.0.0.0/2\n"},
      {"blackhole nexthop", "00 0c 07 08 00 01 18 0a 35 01 01 09", "8 10.53.1.0/24 d20 m0 f0x14 9:0.0.0.0/0\n"},
      // Only INTERNAL, BLACKHOLE and IBGP survive from the client's flags.
      {"flags masked", "00 10 07 08 ff 01 18 0a 36 01 01 01 00 00 00 02", "8 10.54.1.0/24 d200 m0 f0x1d 1:0.0.0.0/2\n"},
      {"host bits of the prefix masked", "00 10 07 03 00 01 17 0a 37 01 01 01 00 00 00 02",
       "3 10.55.0.0/23 d1 m0 f0x10 1:0.0.0.0/2\n"},
      // Types the distance table does not hold are refused; the client stays.
      {"type 9 refused", "00 10 07 09 00 01 18 0a 38 01 01 01 00 00 00 02", ""},
  };
  std::string before = rib_text();
  std::string expected;
  // The cases share one base and their order matters: the second replaces the first one's entry,
  // and the third deletes what the second left.
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    p.send(H(k.request));
    EXPECT_TRUE(p.open());
    std::string now = rib_text();
    // The connected route stays first; the client's entries follow.
    ASSERT_EQ(now.compare(0, before.size(), before), 0) << now;
    if (k.entry[0]) {
      EXPECT_NE(now.find(k.entry), std::string::npos) << now;
    }
  }
  EXPECT_EQ(rib_text().find("10.50.0.0/16"), std::string::npos) << "the delete removed the entry";
  EXPECT_EQ(rib_text().find("10.56."), std::string::npos) << "type 9 reached the base";
  EXPECT_NE(log().find("refused a route of type 9"), std::string::npos);
}

TEST_F(ServerRequests, InterfaceDumpAndIfinfoFlag) {
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_BROADCAST | IFF_RUNNING);
  address(eth, "192.168.1.1/24", "192.168.1.255");
  address(eth, "192.168.2.1/24", "192.168.2.255", CONNECTED_SECONDARY, "eth0:1");
  struct interface *gone = iface("ppp0", 3, IFF_POINTOPOINT);
  // With the active bit cleared the interface still exists in the list, but the dump must pass
  // over it.
  gone->status &= ~INTERFACE_ACTIVE;
  if_get_by_name("fake0");  // never reported: not active
  Peer p;
  connect(p);
  // The request does two things: it sends each active interface followed by its addresses, and it
  // sets ifinfo so that later events are sent too. Flags 0x43 are up 0x1, broadcast 0x2 and
  // running 0x40.
  p.send(probe::message(probe::kInterfaceAdd));
  EXPECT_EQ(p.take_decoded(), (std::vector<std::string>{
                                  "interface_add name=eth0 index=2 flags=0x43 metric=1 mtu=1500 bandwidth=0 hw=",
                                  "address_add index=2 flags=0x0 family=2 addr=192.168.1.1/24 dest=192.168.1.255",
                                  "address_add index=2 flags=0x1 family=2 addr=192.168.2.1/24 dest=192.168.2.255",
                              }));
  EXPECT_EQ(p.client()->ifinfo, 1);
  p.send(H("00 03 02"));
  EXPECT_EQ(p.client()->ifinfo, 0);
  // An interface going down would be reported to a client with ifinfo set, so the silence shows
  // that command 2 took effect.
  set_up(eth, false);
  EXPECT_TRUE(p.take().empty());
}

using ServerInput = Server;

TEST_F(ServerInput, MalformedMessagesCloseTheirClientOnly) {
  // The length counts the 3-byte header, so 0 to 2 cannot be valid. For 4097 and 65535 only the
  // header is sent, which shows that the length is judged before any body arrives. The other
  // refusals have a correct frame whose fields run past it: prefix length 0x18 needs 3 bytes, for
  // instance, where one is left. Unknown commands keep the client, since the length says how much
  // to skip.
  struct {
    const char *what;
    const char *bytes;
    bool stays;
  } cases[] = {
      {"length 0", "00 00 07", false},
      {"length 1", "00 01 07", false},
      {"length 2", "00 02 01", false},
      {"length 4097", "10 01 07", false},
      {"length 65535", "ff ff 07", false},
      {"prefix length 33", "00 0b 07 03 00 00 21 0a 00 00 00", false},
      {"prefix length 255", "00 0b 07 03 00 00 ff 0a 00 00 00", false},
      {"prefix bytes past the body", "00 08 07 03 00 00 18 0a", false},
      {"255 nexthops with no data", "00 09 07 03 00 01 08 0a ff", false},
      {"nexthop count missing", "00 08 07 03 00 01 08 0a", false},
      {"ifindex cut short", "00 0c 07 03 00 01 08 0a 01 01 00 00", false},
      {"name length past the body", "00 0d 07 03 00 01 08 0a 01 02 09 61 62", false},
      {"IPv6 gateway cut short", "00 0e 07 03 00 01 08 0a 01 06 00 00 00 00", false},
      {"distance missing", "00 08 07 03 00 04 08 0a", false},
      {"metric cut short", "00 0a 07 03 00 08 08 0a 00 00", false},
      {"delete cut short", "00 06 08 03 00 00", false},
      {"nexthop lookup cut short", "00 05 0f 0a 00", false},
      {"import lookup prefix 40", "00 08 11 28 0a 00 00 00", false},
      {"import lookup cut short", "00 07 11 08 0a 00 00", false},
      {"subscription without a type", "00 03 0b", false},
      {"unsubscription without a type", "00 03 0c", false},
      {"command 0", "00 03 00", true},
      {"command 3", "00 04 03 00", true},
      {"command 9", "00 03 09", true},
      {"command 16", "00 07 10 00 00 00 00", true},
      {"command 18", "00 03 12", true},
      {"command 200", "00 05 c8 01 02", true},
      {"trailing bytes are ignored", "00 0a 0b 03 ff ff ff ff ff ff", true},
  };
  // Stays connected through all the cases, while each case gets a new client of its own, so a
  // close that hits the wrong client shows at the end.
  Peer bystander;
  connect(bystander);
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    Peer p;
    connect(p);
    p.send(H(k.bytes));
    EXPECT_EQ(p.open(), k.stays);
    if (!k.stays) {
      char b;
      // A result of 0 means the other end was closed. A connection still open but silent would
      // give -1 here, because the read does not wait.
      EXPECT_EQ(recv(p.fd, &b, 1, MSG_DONTWAIT), 0) << "the daemon's end was not closed";
    }
  }
  EXPECT_TRUE(bystander.open());
  EXPECT_EQ(rib_text(), "") << "nothing of a refused message reached the base";
  std::string l = log();
  for (int n : {0, 3, 9, 16, 18, 200})
    EXPECT_NE(l.find("Ormel received unknown command " + std::to_string(n) + "\n"), std::string::npos) << n;
}

TEST_F(ServerInput, MessagesAssembledAcrossReads) {
  Peer p;
  connect(p);
  // Byte by byte, then many messages in one write.
  for (uint8_t b : H("00 08 11 08 0a 00 00 00")) p.send(Bytes{b});
  Bytes many;
  for (int i = 0; i < 200; i++) {
    Bytes m = probe::encode_import_lookup(8, static_cast<uint32_t>(i) << 24);
    many.insert(many.end(), m.begin(), m.end());
  }
  p.send(many);
  auto got = p.take();
  ASSERT_EQ(got.size(), 201u);
  EXPECT_EQ(got[0], "00 0c 11 0a 00 00 00 00 00 00 00 00");
  EXPECT_EQ(got[200], "00 0c 11 c7 00 00 00 00 00 00 00 00");
  EXPECT_TRUE(p.open());
}

TEST_F(ServerInput, ListenerCapsClientsAndRefusesHighDescriptors) {
  std::string path = dir_.file("oserv");
  int ls = oserv_unix_listen(path.c_str());
  ASSERT_GE(ls, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the owner may use the socket: no permission bit is set for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  struct rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  struct rlimit more = old;
  // Both ends of each connection live in this process, so every client costs two descriptors. The
  // soft limit is raised as far as the hard limit allows, at most to 2300.
  more.rlim_cur = std::min<rlim_t>(old.rlim_max, 2300);
  setrlimit(RLIMIT_NOFILE, &more);
  std::vector<int> fds;
  // A connect on a Unix stream socket succeeds once it is queued at the listener, so it returns 0
  // even for a client the daemon then turns away. The pump after it lets the daemon accept before
  // the next dial.
  auto dial = [&] {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
    fds.push_back(fd);
    pump();
  };
  auto refused = [&](int fd) {
    char b;
    return recv(fd, &b, 1, MSG_DONTWAIT) == 0;
  };
  // Past the cap a client is closed unread; one line per interval, the next
  // with the count of those not logged.
  const std::string line = "Route client refused: " + std::to_string(ORMEL_CLIENTS_MAX) + " clients connected";
  for (int i = 0; i < ORMEL_CLIENTS_MAX + 5; i++) dial();
  EXPECT_EQ(client_list->count, ORMEL_CLIENTS_MAX);
  for (size_t i = 0; i < fds.size(); i++) EXPECT_EQ(refused(fds[i]), i >= ORMEL_CLIENTS_MAX) << i;
  // The first full line and the last occurrence of its text are at the same place, so the four
  // later refusals added no line.
  EXPECT_EQ(log().find(line + "\n"), log().rfind(line));
  // The clock is the test's own. Of the first five refusals one was logged and four were counted.
  // This one, a second before the interval ends, is the fifth counted, which gives the "5 more" on
  // the next line logged.
  fake_now.tv_sec += ORMEL_REFUSAL_INTERVAL - 1;
  dial();
  EXPECT_EQ(log().find(line + " ("), std::string::npos);
  fake_now.tv_sec += 1;
  dial();
  EXPECT_NE(log().find(line + " (5 more since the last line)\n"), std::string::npos) << log();
  // Those connected keep their connections; a freed place is taken again.
  close(fds[0]);
  // Taken out of the list so that the cleanup below does not close the same number twice.
  fds.erase(fds.begin());
  pump();
  dial();
  EXPECT_EQ(client_list->count, ORMEL_CLIENTS_MAX);
  EXPECT_FALSE(refused(fds.back()));
  for (int fd : fds) close(fd);
  fds.clear();
  pump();
  EXPECT_EQ(client_list->count, 0);

  // A descriptor that select() cannot watch is closed.
  if (more.rlim_cur > 1100) {
    std::vector<int> filler;
    for (int fd = dup(0); fd >= 0 && fd < 1030; fd = dup(0)) filler.push_back(fd);
    dial();
    EXPECT_EQ(client_list->count, 0);
    EXPECT_NE(log().find("out of range"), std::string::npos);
    for (int fd : filler) close(fd);
  }
  for (int fd : fds) close(fd);
  fds.clear();

  // Out of descriptors: the failure is logged and accepting resumes later.
  for (int fd : fds) close(fd);
  fds.clear();
  pump();
  EXPECT_EQ(client_list->count, 0);
  struct rlimit tight = old;
  // Finds the lowest free number. The limit is one more than the highest number allowed: if 12 is
  // free, a limit of 13 lets the dialling socket have 12 and leaves none for the daemon's accept.
  int probe_fd = dup(0);
  tight.rlim_cur = static_cast<rlim_t>(probe_fd + 1);  // room for the dialling socket only
  close(probe_fd);
  setrlimit(RLIMIT_NOFILE, &tight);
  dial();
  EXPECT_EQ(client_list->count, 0);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_NE(log().find("Can't accept ormel socket: Too many open files"), std::string::npos) << log();
  // The connection still waits in the listener's queue, and room is available again. Only the
  // clock holds the daemon back, so nothing may change until a second has passed.
  pump();
  EXPECT_EQ(client_list->count, 0) << "retried before its second";
  fake_now.tv_sec += 1;
  pump();
  EXPECT_EQ(client_list->count, 1);
  for (int fd : fds) close(fd);
  // The daemon never closes its listener; the test does, with its event.
  for (struct thread *t = master->read.head; t; t = t->next) {
    if (THREAD_FD(t) == ls) {
      thread_cancel(t);
      break;
    }
  }
  close(ls);
}

using ServerQueue = Server;

// Routes a client subscribed to type 3 hears of, as they are added.
void add_static_routes(int from, int count) {
  for (int i = from; i < from + count; i++) {
    char prefix[32];
    snprintf(prefix, sizeof prefix, "20.%d.%d.0/24", i / 256, i % 256);
    client_route(prefix, ROUTE_TYPE_STATIC, "10.9.0.2", 0, static_cast<uint32_t>(i));
  }
}

TEST_F(ServerQueue, LoadedClientsEachGetTheirOwnOrderedStream) {
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_RUNNING);
  address(eth, "10.9.0.1/24");
  Peer a, b;
  connect(a);
  connect(b);
  a.send(probe::message(probe::kRedistAdd, Bytes{3}));
  b.send(probe::message(probe::kRedistAdd, Bytes{3}));
  // The second subscription must not double anything: b still expects each route once, the same
  // stream as a.
  b.send(probe::message(probe::kRedistDefaultAdd));
  add_static_routes(0, 20000);  // far more than the sockets hold
  // Proves that the sockets filled up and the rest is waiting in the daemon. Without a backlog the
  // test would not exercise the queues.
  EXPECT_GT(a.client()->queued, 0u);
  EXPECT_GT(b.client()->queued, 0u);
  for (Peer *p : {&a, &b}) {
    auto got = p->take_decoded();
    ASSERT_EQ(got.size(), 20000u);
    for (int i = 0; i < 20000; i += 997) {
      char want[128];
      snprintf(want, sizeof want,
               "route_add type=3 flags=0x10 message=11 prefix=20.%d.%d.0/24 gate=10.9.0.2 ifindex=2 metric=%d", i / 256,
               i % 256, i);
      EXPECT_EQ(got[static_cast<size_t>(i)], want);
    }
    EXPECT_EQ(p->client()->queued, 0u);
  }
}

TEST_F(ServerQueue, StalledReaderCatchesUpAndOnePastTheCapIsDropped) {
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_RUNNING);
  address(eth, "10.9.0.1/24");
  // A route_add for a /24 with gateway and ifindex is 24 bytes. One burst of 2000 is 48000, well
  // below this cap of 262144, while all ten make 480000, more than the cap and the socket of a
  // client that never reads can take.
  oserv_queue_max = 256 * 1024;
  Peer slow, stuck, other;
  connect(slow);
  connect(stuck);
  connect(other);
  for (Peer *p : {&slow, &stuck, &other}) p->send(probe::message(probe::kRedistAdd, Bytes{3}));

  // slow reads between bursts and stays under the cap; stuck never reads.
  std::vector<std::string> slow_got, other_got;
  for (int burst = 0; burst < 10; burst++) {
    add_static_routes(burst * 2000, 2000);
    auto s = slow.take_decoded();
    slow_got.insert(slow_got.end(), s.begin(), s.end());
    auto o = other.take_decoded();
    other_got.insert(other_got.end(), o.begin(), o.end());
  }
  EXPECT_FALSE(stuck.open());
  EXPECT_NE(log().find("is not reading: closed"), std::string::npos);
  EXPECT_TRUE(slow.open());
  EXPECT_TRUE(other.open());
  ASSERT_EQ(slow_got.size(), 20000u);
  EXPECT_EQ(slow_got, other_got);
  // Index 1999 is the last route of the first burst, and the following samples fall near the later
  // joins, where an error between draining and refilling would show.
  for (size_t i = 0; i < slow_got.size(); i += 1999) {
    char want[32];
    snprintf(want, sizeof want, "metric=%zu", i);
    EXPECT_NE(slow_got[i].find(want), std::string::npos) << slow_got[i];
  }
}

TEST_F(ServerQueue, PeerClosingWithAFullQueueFreesIt) {
  struct interface *eth = iface("eth0", 2, IFF_UP | IFF_RUNNING);
  address(eth, "10.9.0.1/24");
  Peer p;
  connect(p);
  p.send(probe::message(probe::kRedistAdd, Bytes{3}));
  add_static_routes(0, 10000);
  ASSERT_GT(p.client()->queued, 0u);
  close(p.fd);
  // The number can be given out again after the close, so the peer must not keep it.
  p.fd = -1;
  pump();
  EXPECT_EQ(client_list->count, 0);
  // TearDown checks that no queued message is left.
}

}  // namespace
