// The LAN bridge nodes: the address-and-DHCP setting and the clearing
// command of every bridge, the DHCP pool and the same-subnet test, the
// bridge pages byte for byte, and "dhcp restart" with the sandbox's doubles
// of the service and reboot programs.
#include <gtest/gtest.h>

#include "cli/core/install_hooks.h"
#include "cli/system/system.h"
#include "platform/nvram/nvram.h"
#include "shell/event_loop.h"
#include "shell/vty_run.h"
#include "tests/cli/system_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

using LanNode = systemtest::Tree;
const int W = CMD_RESULT_WARNING;

// The position in this array is the bridge number, and the tests index it that way.
const int bridge_nodes[] = {BR0_NODE, BR1_NODE, BR2_NODE, BR3_NODE};

// The keys of bridge n in the order the commands write them.
S bridge_keys(int n) {
  // The first bridge has no digit in its keys: "lan_proto" for bridge 0, but "lan1_proto" for
  // bridge 1.
  std::string d = n ? std::to_string(n) : "";
  // The order matters, because the expected writes are compared in sequence. The pool bounds start
  // with "dhcpd" and the lease with "dhcp", so bridge 2 has "dhcpd2_startip" and "dhcp2_lease".
  return {"lan" + d + "_proto",     "lan" + d + "_ifname",  "lan" + d + "_ipaddr", "lan" + d + "_netmask",
          "dhcpd" + d + "_startip", "dhcpd" + d + "_endip", "dhcp" + d + "_lease"};
}
// Keys and values are paired by position, and the loop runs over the keys, so values needs at
// least as many entries. The key "lan1_proto" with "dhcp" gives "set lan1_proto=dhcp".
S sets(const S &keys, const S &values) {
  S out;
  for (size_t i = 0; i < keys.size(); i++) out.push_back("set " + keys[i] + "=" + values[i]);
  return out;
}

}  // namespace

TEST_F(LanNode, AddressCommandAndClearingOfEveryBridge) {
  const char *line =
      "ip 192.168.7.1 netmask 255.255.255.0 dhcp enable startip 192.168.7.100 endip 192.168.7.200 "
      "lease 1440";
  for (int n = 0; n < 4; n++) {
    // The rows are the same for the four bridges, so a failure message needs the bridge number to
    // be of use.
    SCOPED_TRACE(n);
    S keys = bridge_keys(n);
    // Unlike the keys, the interface name carries the digit for the first bridge too: "br0".
    std::string br = "br" + std::to_string(n);
    systemtest::expect_rows(
        bridge_nodes[n],
        {
            {{},
             line,
             0,
             "",
             sets(keys, {"dhcp", br, "192.168.7.1", "255.255.255.0", "192.168.7.100", "192.168.7.200", "1440"})},
            {{},
             "ip 10.0.0.1 netmask 255.0.0.0 dhcp disable startip 10.0.0.2 endip 10.0.0.3 lease 1",
             0,
             "",
             sets(keys, {"static", br, "10.0.0.1", "255.0.0.0", "10.0.0.2", "10.0.0.3", "1"})},
            {{{"lan_proto", "dhcp"}}, "ip rule delete", 0, "", sets(keys, {"", "", "", "", "", "", ""})},
            // Checks in order: address, pool start, pool end, netmask, lease.
            {{},
             "ip 10.0.0.1 netmask 255.255.0.255 dhcp enable startip 10.0.0.2 endip 10.0.0.3 lease 10",
             W,
             "% invalid netmask \r\n",
             {}},
            {{},
             "ip 10.0.0.1 netmask 255.255.255.0 dhcp enable startip 10.0.0.2 endip 10.0.0.3 lease 2881",
             CMD_RESULT_NO_MATCH,
             "",
             {}},
        });
  }
}

// Past the parser (a record called directly), the handler's own checks
// run in their order with their messages.
TEST_F(LanNode, AddressChecksInOrder) {
  vector v = cmd_node_vector(cmdvec, BR1_NODE);
  cmd_element *ip = nullptr;
  for (unsigned i = 0; i < vector_active(v); i++) {
    auto *cmd = static_cast<cmd_element *>(vector_slot(v, i));
    // A slot of the vector can be empty, hence the null test. The ten characters compared are just
    // the length of "ip A.B.C.D", which picks the setting command and passes over "ip rule
    // delete".
    if (cmd && !strncmp(cmd->string, "ip A.B.C.D", 10)) ip = cmd;
  }
  // The loop below calls through this pointer, so the test has to end here if the command was not
  // found.
  ASSERT_TRUE(ip);
  const char *hop = "% Malformed Next-hop address\r\n";
  // The words are address, netmask, enable or disable, pool start, pool end and lease. Each of the
  // first rows mends one more word and leaves later ones bad, so the message shows which check
  // came first. The first three rows keep the netmask "bad" and still get the address message, so
  // all three addresses are judged before the mask. The fourth has a mask with a hole and lease 0,
  // and the mask is reported.
  struct {
    std::vector<const char *> argv;
    const char *out;
  } cases[] = {
      {{"10.0.0", "bad", "enable", "x", "y", "0"}, hop},
      {{"10.0.0.1", "bad", "enable", "10.0.0.300", "y", "0"}, hop},
      {{"10.0.0.1", "bad", "enable", "10.0.0.2", "y", "0"}, hop},
      {{"10.0.0.1", "255.0.255.0", "enable", "10.0.0.2", "10.0.0.3", "0"}, "% invalid netmask \r\n"},
      {{"10.0.0.1", "255.255.255.0", "enable", "10.0.0.2", "10.0.0.3", "0"}, "length is malformed\r\n"},
      {{"10.0.0.1", "255.255.255.0", "enable", "10.0.0.2", "10.0.0.3", "2881"}, "length is malformed\r\n"},
      {{"10.0.0.1", "255.255.255.0", "enable", "10.0.0.2", "10.0.0.3", "10m"}, "length is malformed\r\n"},
  };
  for (const auto &c : cases) {
    // The store is declared before the session, so the session is destroyed first.
    clitest::Store fresh;
    clitest::Session s(BR1_NODE);
    // The row is const, so its words are copied to get an array that can be passed as a plain
    // argv.
    std::vector<const char *> argv = c.argv;
    EXPECT_EQ(ip->handler(ip, s.vty(), 6, argv.data()), W) << c.out;
    EXPECT_EQ(s.out(), c.out);
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(clitest::run_calls.empty());
  }
}

TEST(DhcpPool, FromStoredBoundsOrFromStartAndSize) {
  struct {
    std::vector<std::pair<const char *, const char *>> stored;
    void (*start)(char *, size_t);
    void (*end)(char *, size_t);
    const char *first, *last;
  } cases[] = {
      {{{"dhcpd_startip", ""}, {"lan_ipaddr", "192.168.1.1"}, {"dhcp_start", "100"}, {"dhcp_num", "50"}},
       get_dhcp_start_ip,
       get_dhcp_end_ip,
       "192.168.1.100",
       "192.168.1.149"},
      {{{"dhcpd_startip", "10.1.1.5"}, {"dhcpd_endip", "10.1.1.9"}, {"lan_ipaddr", "192.168.1.1"}},
       get_dhcp_start_ip,
       get_dhcp_end_ip,
       "10.1.1.5",
       "10.1.1.9"},
      // An address without a dot is followed directly by the number.
      {{{"lan1_ipaddr", "lan"}, {"dhcp1_start", "7"}, {"dhcp1_num", "3"}},
       get_dhcp1_start_ip,
       get_dhcp1_end_ip,
       "lan7",
       "lan9"},
      {{{"lan2_ipaddr", "172.16.0.1"}, {"dhcp2_start", "2"}, {"dhcp2_num", "1"}, {"dhcpd2_endip", "172.16.0.9"}},
       get_dhcp2_start_ip,
       get_dhcp2_end_ip,
       "172.16.0.2",
       "172.16.0.9"},
      {{}, get_dhcp3_start_ip, get_dhcp3_end_ip, "0", "-1"},
      // Large numbers do not overflow.
      {{{"lan3_ipaddr", "10.0.0.1"}, {"dhcp3_start", "2147483647"}, {"dhcp3_num", "2147483647"}},
       get_dhcp3_start_ip,
       get_dhcp3_end_ip,
       "10.0.0.2147483647",
       "10.0.0.4294967293"},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    char buf[28];
    c.start(buf, sizeof buf);
    EXPECT_STREQ(buf, c.first);
    c.end(buf, sizeof buf);
    EXPECT_STREQ(buf, c.last);
  }
  // Never more than the buffer, always terminated.
  clitest::Store fresh;
  clitest::Store::preset("dhcpd_startip", "0123456789012345678901234567890123456789");
  // The x's make a call that writes nothing fail the comparison. Of the 40 stored digits, 7 fit
  // beside the terminator.
  char small[8] = "xxxxxxx";
  get_dhcp_start_ip(small, sizeof small);
  EXPECT_STREQ(small, "0123456");
}

TEST(SameSubnet, AgreesInTheMaskBitsOnly) {
  struct {
    const char *a, *b, *mask;
    int same;
  } cases[] = {
      {"192.168.1.1", "192.168.1.100", "255.255.255.0", 1},
      {"192.168.1.1", "192.168.2.100", "255.255.255.0", 0},
      {"192.168.1.1", "192.168.2.100", "255.255.0.0", 1},
      {"10.0.0.1", "11.0.0.1", "0.0.0.0", 1},
      {"192.168.1.1", "", "255.255.255.0", 0},
      {"192.168.1.1", "192.168.1.2", "", 0},
      {"x", "192.168.1.2", "255.255.255.0", 0},
      {nullptr, "192.168.1.2", "255.255.255.0", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ip_same_subnet(c.a, c.b, c.mask), c.same) << (c.a ? c.a : "null") << " " << c.b << " " << c.mask;
}

TEST_F(LanNode, BridgePages) {
  // The page prints the bridge's own address as the gateway too. An unset netmask or lease leaves
  // its place blank, and a protocol that is unset counts as disabled, as "static" does. The
  // address with "%s" must come out unchanged, which holds only if stored text is never used as a
  // format. In the row for bridge 1 the address of bridge 0 is set as well and must not show up.
  struct {
    int n;
    std::vector<std::pair<const char *, const char *>> stored;
    std::string page;
  } cases[] = {
      {0,
       {{"lan_ipaddr", "192.168.1.1"},
        {"lan_netmask", "255.255.255.0"},
        {"lan_proto", "dhcp"},
        {"dhcp_start", "100"},
        {"dhcp_num", "50"},
        {"dhcp_lease", "1440"}},
       "interface br0 \r\n"
       "  IP Address     192.168.1.1\r\n"
       "  Netmask     255.255.255.0\r\n"
       "  Dhcp server enabled\r\n"
       "  Start ip    192.168.1.100\r\n"
       "  End ip      192.168.1.149\r\n"
       "  Netmask     255.255.255.0\r\n"
       "  Gateway     192.168.1.1\r\n"
       "  Lease time  1440 (minutes)\r\n"},
      {1,
       {{"lan1_ipaddr", "10.%s.0.1"},
        {"lan1_proto", "static"},
        {"dhcpd1_startip", "10.1.0.10"},
        {"dhcpd1_endip", "10.1.0.20"},
        {"lan_ipaddr", "192.168.1.1"}},
       "interface br1 \r\n"
       "  IP Address     10.%s.0.1\r\n"
       "  Netmask     \r\n"
       "  Dhcp server disabled\r\n"
       "  Start ip    10.1.0.10\r\n"
       "  End ip      10.1.0.20\r\n"
       "  Netmask     \r\n"
       "  Gateway     10.%s.0.1\r\n"
       "  Lease time   (minutes)\r\n"},
      {3,
       {{"lan3_ipaddr", "172.16.3.1"}, {"dhcp3_start", "2"}, {"dhcp3_num", "9"}, {"dhcp3_lease", "60"}},
       "interface br3 \r\n"
       "  IP Address     172.16.3.1\r\n"
       "  Netmask     \r\n"
       "  Dhcp server disabled\r\n"
       "  Start ip    172.16.3.2\r\n"
       "  End ip      172.16.3.10\r\n"
       "  Netmask     \r\n"
       "  Gateway     172.16.3.1\r\n"
       "  Lease time  60 (minutes)\r\n"},
  };
  // The order has to be that of bridge_nodes, since one number picks from both arrays.
  int (*writers[])(struct vty *) = {config_write_br0, config_write_br1, config_write_br2, config_write_br3};
  for (const auto &c : cases) {
    clitest::Store fresh;
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    clitest::Session s(bridge_nodes[c.n]);
    EXPECT_EQ(s.run("show interface br" + std::to_string(c.n)), CMD_RESULT_OK);
    EXPECT_EQ(s.out(), c.page);
    // The writer called directly must print the same page as the show command and return 1. The
    // page was read once above, so the next check sees the writer's text alone.
    EXPECT_EQ(writers[c.n](s.vty()), 1);
    EXPECT_EQ(s.out(), c.page);
    EXPECT_TRUE(journal().empty());
  }
}

TEST_F(LanNode, EveryChoiceHasItsHelpLine) {
  for (int node : bridge_nodes) systemtest::expect_help_lines(node, 4);
}

namespace {
const char *const pool_message = "%DHCP pool and gateway not in the same network.please fix it first.\r\n";
const char *const restarted = "dhcp service restarted.\r\n";
const char *const changed = "Router IP address(DHCP pool Gateway) has been changed.\r\nRouter need to restart now.\r\n";
}  // namespace

// "dhcp restart" in any bridge node judges the first bridge's keys; the
// service and reboot programs are the sandbox's doubles.
TEST_F(LanNode, DhcpRestartRestartsTheServiceOrReboots) {
  REQUIRE_SANDBOX();
  master = thread_master_create();
  // These two keys make the address equal to its original, which keeps a row away from the reboot.
  const std::pair<const char *, const char *> same[] = {{"lan_ipaddr", "192.168.1.1"},
                                                        {"lan_ipaddr_ori", "192.168.1.1"}};
  struct {
    int node;
    std::vector<std::pair<const char *, const char *>> stored;
    const char *out;
    const char *program;  // null: nothing started
  } cases[] = {
      {BR0_NODE,
       {same[0], same[1], {"lan_netmask", "255.255.255.0"}, {"dhcpd_startip", "192.168.1.100"}},
       restarted,
       "service dnsmasq restart"},
      // Unset pool start: no subnet test.
      {BR0_NODE, {same[0], same[1]}, restarted, "service dnsmasq restart"},
      // The pool end is not tested.
      {BR0_NODE,
       {same[0],
        same[1],
        {"lan_netmask", "255.255.255.0"},
        {"dhcpd_startip", "192.168.1.2"},
        {"dhcpd_endip", "10.0.0.1"}},
       restarted,
       "service dnsmasq restart"},
      {BR0_NODE,
       {same[0], same[1], {"lan_netmask", "255.255.255.0"}, {"dhcpd_startip", "192.168.2.100"}},
       pool_message,
       nullptr},
      // An emptied pool start (after "ip rule delete") is no address.
      {BR0_NODE, {same[0], same[1], {"dhcpd_startip", ""}}, pool_message, nullptr},
      {BR0_NODE, {{"lan_ipaddr", "192.168.9.1"}, {"lan_ipaddr_ori", "192.168.1.1"}}, changed, "reboot"},
      {BR0_NODE, {{"lan_ipaddr", "192.168.9.1"}}, changed, "reboot"},
      // An unset address never counts as unchanged, not even against an
      // unset original.
      {BR0_NODE, {}, changed, "reboot"},
      {BR0_NODE, {{"lan_ipaddr", ""}}, restarted, "service dnsmasq restart"},
      // Bridge 2's own keys do not count, only the first bridge's.
      {BR2_NODE,
       {same[0],
        same[1],
        {"lan2_ipaddr", "10.2.0.1"},
        {"lan2_netmask", "255.255.255.0"},
        {"dhcpd2_startip", "172.16.0.1"}},
       restarted,
       "service dnsmasq restart"},
      {BR2_NODE,
       {{"lan_ipaddr", "192.168.9.1"}, {"lan2_ipaddr", "10.2.0.1"}, {"lan_ipaddr_ori", "10.2.0.1"}},
       changed,
       "reboot"},
      {BR2_NODE,
       {same[0], same[1], {"lan_netmask", "255.255.255.0"}, {"dhcpd_startip", "10.9.9.9"}, {"lan2_netmask", "0.0.0.0"}},
       pool_message,
       nullptr},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    // The log of calls outlasts a case, so it is removed first; otherwise the count of one call
    // below would include earlier ones.
    unlink("/tmp/doubles/calls");
    testsupport::write_file("/tmp/doubles/service.out", "started dnsmasq\n");
    testsupport::write_file("/tmp/doubles/reboot.out", "going down\n");
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    clitest::Session s(c.node);
    // The command returns OK for a refused pool as well, so only the output and the started
    // program tell the outcomes apart.
    EXPECT_EQ(s.run("dhcp restart"), CMD_RESULT_OK);
    // The program's output arrives while it runs, so it must have ended before the text is read.
    // In the rows that start nothing there is no child to wait for.
    if (s.vty()->child_running) vty_child_wait(s.vty());
    std::string out = s.out();
    std::string want = c.out;
    // The first letter tells "reboot" from "service". The program ends its line with "\n" and the
    // session shows it as "\r\n".
    if (c.program) want += c.program[0] == 'r' ? "going down\r\n" : "started dnsmasq\r\n";
    // Only the beginning is compared; text after the program's output is left open.
    EXPECT_EQ(out.substr(0, want.size()), want) << c.node;
    auto calls = testsupport::double_calls();
    if (c.program) {
      // The first call is read next, so an empty list has to end the test here.
      ASSERT_EQ(calls.size(), 1u);
      std::string words;
      for (const auto &w : calls[0]) words += (words.empty() ? "" : " ") + w;
      EXPECT_EQ(words, c.program);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    // Nothing written, nothing committed.
    EXPECT_TRUE(journal().empty());
  }
}
