// "show interface" byte for byte and the /proc readers over files in the
// kernel's formats.
#include "routemgr/if_show.h"

#include <gtest/gtest.h>

#include "routemgr/if_proc.h"
#include "tests/routemgr/oserv_fixture.h"
#include "tests/routemgr/show_fixture.h"

namespace {

using namespace oservtest;

// Tests build interfaces with iface() and address(), feed counters through read_dev(), and compare
// what block() returns. Each block() call opens its own session, so the text it takes holds a
// single interface and nothing from an earlier print.
class ShowInterface : public Server {
 protected:
  std::string block(struct interface *ifp) {
    showtest::Session s;
    if_print_detail(s.vty, ifp);
    return s.take();
  }
  // The stream is opened read-only over the string's own bytes, so the const_cast leads to no
  // write and the text has to outlive only this call. ASSERT_NE needs a void function, and its
  // failure leaves read_dev() alone, not the test that called it.
  static void read_dev(const std::string &text) {
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    ifstat_update_file(fp);
    fclose(fp);
  }
};

const std::string kHeader3 =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
    "compressed\n";

// Names come in ascending bit order, and bits without a name are dropped silently. 0x1043 is
// 0x1000 + 0x40 + 0x2 + 0x1, hence four names. 0xffff yields only eleven, because 0x400, 0x800,
// 0x2000, 0x4000 and 0x8000 print nothing; 0x8c00 consists of three of those and gives an empty
// list.
TEST_F(ShowInterface, FlagLists) {
  struct {
    uint32_t flags;
    const char *text;
  } cases[] = {
      {0x1043, "<UP,BROADCAST,RUNNING,MULTICAST>"},
      {0, "<>"},
      {0x10049, "<UP,LOOPBACK,RUNNING>"},
      {0xffff, "<UP,BROADCAST,DEBUG,LOOPBACK,POINTOPOINT,NOTRAILERS,RUNNING,NOARP,PROMISC,ALLMULTI,MULTICAST>"},
      {0x8c00, "<>"},
  };
  for (const auto &c : cases) {
    showtest::Session s;
    if_print_flags(s.vty, c.flags);
    EXPECT_EQ(s.take(), c.text) << std::hex << c.flags;
  }
}

TEST_F(ShowInterface, GoldenBlocks) {
  struct interface *eth = iface("eth0", 2, 0x1043);
  const uint8_t hw[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  memcpy(eth->hw_addr, hw, 6);
  // The HWaddr line depends on an address being present: tun0 below gets none and its expected
  // block has no such line.
  eth->hw_addr_len = 6;
  address(eth, "192.168.1.1/24", "192.168.1.255");
  address(eth, "192.168.2.1/24", "192.168.2.255", CONNECTED_SECONDARY, "eth0:1");
  // Nearly every eth0 column holds a different number, so a swapped pair shows up in the block.
  // The two compressed columns, 5 and 14, appear nowhere in the output, and the detailed error
  // counts such as CRC have no column here and stay 0.
  read_dev(kHeader3 +
           "  eth0: 4294967297 12 1 2 3 4 5 6 7000 13 8 9 10 11 12 14\n"
           "    lo:     100      2    0    0    0     0          0         0      100       2    0    0    0     0 "
           "      0          0\n"
           "dummy9: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
  EXPECT_EQ(block(eth),
            "Interface eth0\r\n"
            "  index 2 metric 1 mtu 1500 <UP,BROADCAST,RUNNING,MULTICAST>\r\n"
            "  HWaddr: 00:11:22:aa:bb:cc\r\n"
            "  inet 192.168.1.1/24 broadcast 192.168.1.255\r\n"
            "  inet 192.168.2.1/24 broadcast 192.168.2.255 secondary eth0:1\r\n"
            // 2^32 + 1 bytes keep their low 32 bits.
            "    input packets 12, bytes 1, dropped 2, multicast packets 6\r\n"
            "    input errors 1, length 0, overrun 0, CRC 0, frame 4, fifo 3, missed 0\r\n"
            "    output packets 13, bytes 7000, dropped 9\r\n"
            "    output errors 8, aborted 0, carrier 12, fifo 10, heartbeat 0, window 0\r\n"
            "    collisions 11\r\n");

  // Created after the counters were read and absent from that text, so its counters are all 0.
  // With IFF_POINTOPOINT set, the second address is printed as the peer instead of as a broadcast
  // address.
  struct interface *tun = iface("tun0", 4, IFF_UP | IFF_POINTOPOINT | IFF_RUNNING);
  tun->mtu = 1400;
  tun->bandwidth = 2048;
  tun->desc = strdup("to the office");
  address(tun, "10.0.0.1/32", "10.0.0.2");
  EXPECT_EQ(block(tun),
            "Interface tun0\r\n"
            "  Description: to the office\r\n"
            "  index 4 metric 1 mtu 1400 <UP,POINTOPOINT,RUNNING>\r\n"
            "  bandwidth 2048 kbps\r\n"
            "  inet 10.0.0.1/32 pointopoint 10.0.0.2\r\n"
            "    input packets 0, bytes 0, dropped 0, multicast packets 0\r\n"
            "    input errors 0, length 0, overrun 0, CRC 0, frame 0, fifo 0, missed 0\r\n"
            "    output packets 0, bytes 0, dropped 0\r\n"
            "    output errors 0, aborted 0, carrier 0, fifo 0, heartbeat 0, window 0\r\n"
            "    collisions 0\r\n");
  // The description is the test's own strdup copy; the pointer is cleared as well so that nothing
  // later follows freed memory.
  free(tun->desc);
  tun->desc = nullptr;

  // Known only from /proc/net/dev: a pseudo interface.
  EXPECT_EQ(block(if_lookup_by_name("dummy9")), "Interface dummy9\r\n  index 0 pseudo interface\r\n");

  // After if_delete_update() the entry can still be printed and keeps index 3, but its block
  // shrinks to one line without flags, addresses or counters.
  struct interface *ppp = iface("ppp0", 3, IFF_POINTOPOINT);
  if_delete_update(ppp);
  EXPECT_EQ(block(ppp), "Interface ppp0\r\n  index 3 inactive interface\r\n");
}

// Header and row change together from case to case. In the 13-column layout transmit starts at
// column 7, in the 11-column one at column 6, so the same row positions land in different
// counters. A counter the layout lacks becomes 0, while one lost to a broken row keeps its old
// value.
TEST_F(ShowInterface, ProcDevLayouts) {
  struct {
    const char *what;
    std::string text;
    uint32_t rx_bytes, rx_packets, rx_multicast, tx_bytes, tx_packets, collisions, tx_carrier;
  } cases[] = {
      {"layout 3: all 16 columns", kHeader3 + " t0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", 1, 2, 8, 9, 10, 14, 15},
      {"layout 2: no multicast", "h1\n face |bytes packets errs\n t0: 1 2 3 4 5 6 7 8 9 10 11 12 13\n", 1, 2, 0, 7, 8,
       12, 13},
      {"layout 1: packets only", "h1\n face |packets errs\n t0: 1 2 3 4 5 6 7 8 9 10 11\n", 0, 1, 0, 0, 6, 10, 11},
      {"name up to the last colon", kHeader3 + "t0:1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", 0, 0, 0, 0, 0, 0, 0},
      {"counters cut short keep the rest", kHeader3 + " t0: 5 6 x 8\n", 5, 6, 99, 99, 99, 99, 99},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    struct interface *ifp = iface("t0", 7, IFF_UP);
    ifp->stats = {};
    // The 99s are marks that tell "set to 0" from "not touched". Layout 2 must turn rx_multicast
    // from 99 into 0; the row "5 6 x 8" stops at the x and must leave all five marks alone.
    ifp->stats.rx_multicast = ifp->stats.tx_bytes = ifp->stats.tx_packets = 99;
    ifp->stats.collisions = ifp->stats.tx_carrier_errors = 99;
    // In the colon case the row belongs to "t0:1", so t0 must stay as it was. Its marks are
    // removed to match the zeros in the table.
    if (std::string(c.what).find("colon") != std::string::npos) ifp->stats = {};
    read_dev(c.text);
    EXPECT_EQ(ifp->stats.rx_bytes, c.rx_bytes);
    EXPECT_EQ(ifp->stats.rx_packets, c.rx_packets);
    EXPECT_EQ(ifp->stats.rx_multicast, c.rx_multicast);
    EXPECT_EQ(ifp->stats.tx_bytes, c.tx_bytes);
    EXPECT_EQ(ifp->stats.tx_packets, c.tx_packets);
    EXPECT_EQ(ifp->stats.collisions, c.collisions);
    EXPECT_EQ(ifp->stats.tx_carrier_errors, c.tx_carrier);
  }
  // The row that left t0 alone must have reached an interface named with everything before the
  // last colon; 10 is its tenth column.
  struct interface *split = if_lookup_by_name("t0:1");
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->stats.tx_packets, 10u);

  // A line without ':' and an over-long line are passed over.
  std::string longline = " t1: " + std::string(3000, '7') + "\n";
  // The good t2 row comes last on purpose: it is read correctly only if the reader finds the start
  // of the next line again after 3000 digits.
  read_dev(kHeader3 + "garbage line\n" + longline + " t2: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  ASSERT_NE(if_lookup_by_name("t2"), nullptr);
  EXPECT_EQ(if_lookup_by_name("t2")->stats.tx_packets, 10u);
}

// The answer is the first number of the second "Ip:" line, where 1 means on and 2 means off. The
// third case has a 1 too, but on an "Icmp:" line, so it must not count; text without the expected
// lines reads as off.
TEST_F(ShowInterface, IpForwardingState) {
  struct {
    const char *text;
    int on;
  } cases[] = {
      {"Ip: Forwarding DefaultTTL InReceives\nIp: 1 64 100\n", 1},
      {"Ip: Forwarding DefaultTTL InReceives\nIp: 2 64 100\n", 0},
      {"Ip: Forwarding\nIcmp: 1\n", 0},
      {"no newline at all", 0},
      {"", 0},
  };
  for (const auto &c : cases) {
    std::string t = c.text;
    // fmemopen may refuse a size of 0, so a string without characters is opened with size 1, which
    // covers its terminating NUL.
    FILE *fp = fmemopen(const_cast<char *>(t.data()), t.size() ? t.size() : 1, "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ipforward_file(fp), c.on) << c.text;
    fclose(fp);
  }
}

TEST_F(ShowInterface, UnknownNameWarnsAndPrintsNothingElse) {
  showtest::Session s;
  const char *argv[] = {"nosuch-if0"};
  EXPECT_EQ(cmd_show_interface(nullptr, s.vty, 1, argv), CMD_RESULT_WARNING);
  EXPECT_EQ(s.take(), "% Can't find interface nosuch-if0\r\n");
}

}  // namespace
