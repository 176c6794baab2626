// VRRP, BGP, OSPF and the routing switches: every setting's key and value,
// the handlers' own range and address checks, the keyword forms winning
// over the word form, and the five tables with their on flags.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "cli/core/store.h"
#include "tests/cli/handler_call.h"
#include "tests/cli/system_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

// An own class gives these tests the suite name Routing on top of the shared tree fixture.
class Routing : public clitest::Tree {};

// The one answer of the bgp and ospf deletes when nothing equals the typed record, given with a
// warning and no write.
const char *const miss = "Not find the input rule\r\n";

}  // namespace

// Three kinds of value are stored. Switches and choices become a code, such as 0 to 3 for disable,
// lan, wan and both under dr_setting. A few choices are stored as their full word, so a shortened
// r still writes "router". Numbers and free words keep the typed text, so an ospf route id may be
// a plain number or a dotted one.
TEST_F(Routing, EverySettingWritesItsKey) {
  // The password with "%s" in it must arrive unchanged, which fails if a handler uses the word as
  // a format. In the last row the parser accepts 10.0.0 as the beginning of an address, and the
  // handler refuses it.
  clitest::expect_rows(
      CONFIG_NODE, {
                       {{}, "vrrp enable", CMD_RESULT_OK, "", {"set vrrp_enable=1"}},
                       {{}, "vrrp disable", CMD_RESULT_OK, "", {"set vrrp_enable=0"}},
                       {{}, "vrrp mode master", CMD_RESULT_OK, "", {"set vrrp_state=1"}},
                       {{}, "vrrp mode backup", CMD_RESULT_OK, "", {"set vrrp_state=0"}},
                       {{}, "vrrp virtual ip 192.168.1.250", CMD_RESULT_OK, "", {"set vrrp_vip=192.168.1.250"}},
                       {{}, "vrrp router id 0", CMD_RESULT_OK, "", {"set vrrp_vrid=0"}},
                       {{}, "vrrp router id 255", CMD_RESULT_OK, "", {"set vrrp_vrid=255"}},
                       {{}, "vrrp priority 100", CMD_RESULT_OK, "", {"set vrrp_priority=100"}},
                       {{}, "vrrp auth enable", CMD_RESULT_OK, "", {"set vrrp_auth=1"}},
                       {{}, "vrrp auth disable", CMD_RESULT_OK, "", {"set vrrp_auth=0"}},
                       {{}, "vrrp password s3cr%sT", CMD_RESULT_OK, "", {"set vrrp_pass=s3cr%sT"}},
                       {{}, "vrrp script type default", CMD_RESULT_OK, "", {"set vrrp_script_type=0"}},
                       {{}, "vrrp script type icmp", CMD_RESULT_OK, "", {"set vrrp_script_type=1"}},
                       {{}, "vrrp scritp domain example.com", CMD_RESULT_OK, "", {"set vrrp_script_ip=example.com"}},
                       {{}, "vrrp check interval 86400", CMD_RESULT_OK, "", {"set vrrp_script_interval=86400"}},
                       {{}, "vrrp weight -20", CMD_RESULT_OK, "", {"set vrrp_script_weight=-20"}},
                       {{}, "bgp enable", CMD_RESULT_OK, "", {"set bgp_on=1"}},
                       {{}, "bgp disable", CMD_RESULT_OK, "", {"set bgp_on=0"}},
                       // The keyword forms win over the word: no configuration word stored.
                       {{}, "bgp custom enable", CMD_RESULT_OK, "", {"set bgp_raw_on=1"}},
                       {{}, "bgp custom disable", CMD_RESULT_OK, "", {"set bgp_raw_on=0"}},
                       {{}, "bgp custom router-bgp-65001", CMD_RESULT_OK, "", {"set bgp_rawconfig=router-bgp-65001"}},
                       {{}, "ospf enable", CMD_RESULT_OK, "", {"set ospf_on=1"}},
                       {{}, "ospf disable", CMD_RESULT_OK, "", {"set ospf_on=0"}},
                       {{}, "ospf rfc1583 enable", CMD_RESULT_OK, "", {"set ospf_rfc1583=1"}},
                       {{}, "ospf rfc1583 disable", CMD_RESULT_OK, "", {"set ospf_rfc1583=0"}},
                       {{}, "ospf route id 4294967295", CMD_RESULT_OK, "", {"set ospf_id=4294967295"}},
                       {{}, "ospf route id 10.0.0.1", CMD_RESULT_OK, "", {"set ospf_id=10.0.0.1"}},
                       {{}, "ip route mode gateway", CMD_RESULT_OK, "", {"set wk_mode=gateway"}},
                       {{}, "ip route mode r", CMD_RESULT_OK, "", {"set wk_mode=router"}},
                       {{}, "ip route rip disable", CMD_RESULT_OK, "", {"set dr_setting=0"}},
                       {{}, "ip route rip lan", CMD_RESULT_OK, "", {"set dr_setting=1"}},
                       {{}, "ip route rip wan", CMD_RESULT_OK, "", {"set dr_setting=2"}},
                       {{}, "ip route rip both", CMD_RESULT_OK, "", {"set dr_setting=3"}},
                       {{}, "ip route forward enable", CMD_RESULT_OK, "", {"set emf_enable=1"}},
                       {{}, "ip route forward disable", CMD_RESULT_OK, "", {"set emf_enable=0"}},
                       {{}, "ip route dhcp enable", CMD_RESULT_OK, "", {"set dhcp_routes=1"}},
                       {{}, "ip route dhcp disable", CMD_RESULT_OK, "", {"set dhcp_routes=0"}},
                       {{}, "ip route spanning-tree enable", CMD_RESULT_OK, "", {"set lan_stp=1"}},
                       {{}, "ip route spanning-tree disable", CMD_RESULT_OK, "", {"set lan_stp=0"}},
                       // The parser's ranges.
                       {{}, "vrrp router id 256", CMD_RESULT_NO_MATCH, "", {}},
                       {{}, "vrrp priority 256", CMD_RESULT_NO_MATCH, "", {}},
                       {{}, "vrrp check interval 86401", CMD_RESULT_NO_MATCH, "", {}},
                       {{}, "vrrp virtual ip 10.0.0", CMD_RESULT_WARNING, "Error ip address\r\n", {}},
                   });
}

TEST_F(Routing, TheHandlersCheckTheirOwnRanges) {
  clitest::expect_direct(
      CONFIG_NODE, {
                       {{}, "vrrp router id <0-255>", {"256"}, CMD_RESULT_WARNING, "Error priority number\r\n", {}},
                       {{}, "vrrp priority <0-255>", {"300"}, CMD_RESULT_WARNING, "Error priority number\r\n", {}},
                       {{}, "vrrp virtual ip A.B.C.D", {"1.2.3.400"}, CMD_RESULT_WARNING, "Error ip address\r\n", {}},
                   });
}

// The lists share one form: the on flag 1, then the typed words, joined by "<", with ">" between
// records and none before the first. An add does not look for an equal record. A delete takes out
// all the equal ones and leaves an empty value if nothing remains.
TEST_F(Routing, TablesAddAndDeleteRecordsWithTheOnFlag) {
  // Choices are stored in full even if typed short: n selects the network list and c is written as
  // "connected". The ospf interface is stored in capitals, and the delete has to build WAN from
  // wan in the same way to find its record. The off record of bgp_custom is missed because its
  // text begins with 0, where the delete looks for 1.
  clitest::expect_rows(
      CONFIG_NODE,
      {
          {{},
           "bgp instance as 65001 id 1.1.1.1 description core",
           CMD_RESULT_OK,
           "",
           {"set bgp_instance=1<65001<1.1.1.1<core"}},
          {{},
           "bgp network as 65001 id 10.0.0.0/8 description lan",
           CMD_RESULT_OK,
           "",
           {"set bgp_network=1<65001<10.0.0.0/8<lan"}},
          {{{"bgp_network", "1<1<x<y"}},
           "bgp n as 2 id z description w",
           CMD_RESULT_OK,
           "",
           {"set bgp_network=1<1<x<y>1<2<z<w"}},
          {{},
           "bgp redistribute as 65001 redistribute static description s",
           CMD_RESULT_OK,
           "",
           {"set bgp_redistribute=1<65001<static<s"}},
          {{},
           "bgp redistribute as 65001 redistribute c description s",
           CMD_RESULT_OK,
           "",
           {"set bgp_redistribute=1<65001<connected<s"}},
          {{},
           "bgp peer as 65001 peer 10.9.9.9 remote-as 65002 description up",
           CMD_RESULT_OK,
           "",
           {"set bgp_peers=1<65001<10.9.9.9<65002<up"}},
          // A peer added twice is stored twice; one delete takes both.
          {{{"bgp_peers", "1<65001<10.9.9.9<65002<up"}},
           "bgp peer as 65001 peer 10.9.9.9 remote-as 65002 description up",
           CMD_RESULT_OK,
           "",
           {"set bgp_peers=1<65001<10.9.9.9<65002<up>1<65001<10.9.9.9<65002<up"}},
          {{{"bgp_peers", "1<65001<10.9.9.9<65002<up>1<7<p<8<d>1<65001<10.9.9.9<65002<up"}},
           "no bgp peer as 65001 peer 10.9.9.9 remote-as 65002 description up",
           CMD_RESULT_OK,
           "",
           {"set bgp_peers=1<7<p<8<d"}},
          {{},
           "bgp custom as 65001 config neighbor-x description c",
           CMD_RESULT_OK,
           "",
           {"set bgp_custom=1<65001<neighbor-x<c"}},
          {{}, "ospf interface wan area 0.0.0.0", CMD_RESULT_OK, "", {"set ospf_network=1<WAN<0.0.0.0"}},
          {{{"ospf_network", "1<WAN<0"}},
           "ospf interface lan area 1",
           CMD_RESULT_OK,
           "",
           {"set ospf_network=1<WAN<0>1<LAN<1"}},
          {{{"ospf_network", "1<WAN<0>1<LAN<1"}},
           "no ospf interface wan area 0",
           CMD_RESULT_OK,
           "",
           {"set ospf_network=1<LAN<1"}},
          // The word chooses the list of the delete too.
          {{{"bgp_instance", "1<1<x<y"}, {"bgp_network", "1<1<x<y"}},
           "no bgp network as 1 id x description y",
           CMD_RESULT_OK,
           "",
           {"set bgp_network="}},
          {{{"bgp_instance", "1<1<x<y"}}, "no bgp network as 1 id x description y", CMD_RESULT_WARNING, miss, {}},
          // A record switched off by another tool is not the commands' record.
          {{{"bgp_custom", "0<65001<neighbor-x<c"}},
           "no bgp custom as 65001 config neighbor-x description c",
           CMD_RESULT_WARNING,
           miss,
           {}},
          {{}, "no bgp redistribute as 1 redistribute rip description d", CMD_RESULT_WARNING, miss, {}},
          {{}, "no ospf interface lan area 1", CMD_RESULT_WARNING, miss, {}},
          {{},
           "bgp peer as 1 peer a>b remote-as 2 description d",
           CMD_RESULT_WARNING,
           "% A word may not contain \"<\" or \">\"\r\n",
           {}},
      });
}

// The two limits are tested from both sides: a rule of 127 and a list of 2047 characters are
// stored whole, and anything longer is refused without a write.
TEST_F(Routing, TablesRefuseWhatDoesNotFit) {
  const std::string word(122, 'w');  // "1<1<x<" and 122: one past 127
  // The rule tried on this list is 1<1<x<2<d with 9 characters, so 2040 + 1 + 9 = 2050 would be
  // too long.
  const std::string full(2040, '1');
  // This leaves 2030 characters, and with the separator and the record the list is exactly 2047
  // long.
  const std::string fits(2047 - 1 - 16, '1');  // ">" and "1<65001<x<y<desc"
  struct {
    // A null pointer means that no list is stored beforehand. The value goes to bgp_peers, so it
    // has an effect just for the peer commands.
    const char *stored;
    std::string line;
    int result;
    std::string out;
    S writes;
  } cases[] = {
      {nullptr,
       "bgp instance as 1 id x description " + word,
       CMD_RESULT_WARNING,
       "% The rule is too long: at most 127 characters\r\n",
       {}},
      {nullptr,
       "bgp instance as 1 id x description " + word.substr(1),
       CMD_RESULT_OK,
       "",
       {"set bgp_instance=1<1<x<" + word.substr(1)}},
      {full.c_str(),
       "bgp peer as 1 peer x remote-as 2 description d",
       CMD_RESULT_WARNING,
       "% The list is full: at most 2047 characters\r\n",
       {}},
      {fits.c_str(),
       "bgp peer as 65001 peer x remote-as y description desc",
       CMD_RESULT_OK,
       "",
       {"set bgp_peers=" + fits + ">1<65001<x<y<desc"}},
  };
  for (const auto &c : cases) {
    // Each case gets its own store, so the expected writes hold nothing from the case before.
    clitest::Store fresh;
    // The preset must come before the command runs, and it does not appear among the writes
    // compared below.
    if (c.stored) clitest::Store::preset("bgp_peers", c.stored);
    clitest::Session s(CONFIG_NODE);
    EXPECT_EQ(s.run(c.line), c.result) << c.line;
    EXPECT_EQ(s.out(), c.out) << c.line;
    // The whole journal is compared, so an additional write to another key fails as well.
    EXPECT_EQ(journal(), c.writes) << c.line;
  }
}

namespace {
// The form of the instance, network, redistribute and custom tables. Columns are right-aligned,
// and a space comes before the line end. Missing fields are passed as "" and still take up their
// width.
std::string line4(const char *a, const char *b, const char *c, const char *d) {
  char buf[256];
  snprintf(buf, sizeof buf, "  %10s %20s %20s %20s \r\n", a, b, c, d);
  return buf;
}
// The peers table has one column more for the remote side. Its lines have 99 characters unless a
// field is wider than its column, so the buffer leaves room.
std::string line5(const char *a, const char *b, const char *c, const char *d, const char *e) {
  char buf[256];
  snprintf(buf, sizeof buf, "  %10s %20s %20s %20s %20s \r\n", a, b, c, d, e);
  return buf;
}
// An ospf record has just a flag, an interface and an area, so its table needs three columns.
std::string line3(const char *a, const char *b, const char *c) {
  char buf[256];
  snprintf(buf, sizeof buf, "  %10s %20s %20s \r\n", a, b, c);
  return buf;
}
// The first column is 10 wide and these are 11 dashes, so the dash line is one character longer
// than the heading line, and its later columns sit one place further right.
const char *const d11 = "-----------";
const char *const d12 = "------------";
}  // namespace

// One session prints the six tables from lists that hold well-formed records next to odd ones, to
// fix what is shown for a short, empty, overlong or oddly flagged record.
TEST_F(Routing, TablesShowOnOrOffAndTheStoredFields) {
  // The flag is read as a number and shows ON for 1: "01" is ON, while "0" and "x" are OFF. The
  // empty record between the two ">" gives no row. 01<3 leaves its last two columns blank, and the
  // 7 at the end is one field too many and is dropped.
  clitest::Store::preset("bgp_instance", "1<65001<1.1.1.1<core>0<65002<2.2.2.2<off>01<3>>x<4<5<6<7");
  clitest::Store::preset("bgp_network", "1<65009<net<n");
  clitest::Store::preset("bgp_redistribute", "1<65001<ospf<r");
  // A flag of 2 shows as OFF, so being different from zero is not enough.
  clitest::Store::preset("bgp_peers", "1<65001<10.9.9.9<65002<up>2<1<2<3<4");
  clitest::Store::preset("bgp_custom", "1<65001<cfg<c");
  // The last record is the flag alone. It still gets a row, ON with two blank columns.
  clitest::Store::preset("ospf_network", "1<WAN<0>0<LAN<1>1");
  clitest::Session s(CONFIG_NODE);
  // The expected text is the heading line, the dash line and one line for each record, joined in
  // the order in which they are stored.
  struct {
    const char *line;
    std::string out;
  } shows[] = {
      {"show bgp instance table", line4("On", "AS", "Router ID", "Description") + line4(d11, d12, d12, d12) +
                                      line4("ON", "65001", "1.1.1.1", "core") +
                                      line4("OFF", "65002", "2.2.2.2", "off") + line4("ON", "3", "", "") +
                                      line4("OFF", "4", "5", "6")},
      {"show bgp network table",
       line4("On", "AS", "Router ID", "Description") + line4(d11, d12, d12, d12) + line4("ON", "65009", "net", "n")},
      {"show bgp redistribute table", line4("On", "AS", "Redistribute", "Description") + line4(d11, d12, d12, d12) +
                                          line4("ON", "65001", "ospf", "r")},
      {"show bgp peers table", line5("On", "AS", "Peer", "Remote Peer", "Description") +
                                   line5(d11, d12, d12, d12, d12) + line5("ON", "65001", "10.9.9.9", "65002", "up") +
                                   line5("OFF", "1", "2", "3", "4")},
      {"show bgp custom table", line4("On", "AS", "Custom Configuration", "Description") + line4(d11, d12, d12, d12) +
                                    line4("ON", "65001", "cfg", "c")},
      {"show ospf ip route table", line3("On", "Network Address", "Area") + line3(d11, d12, d12) +
                                       line3("ON", "WAN", "0") + line3("OFF", "LAN", "1") + line3("ON", "", "")},
  };
  // The lines share one session, so out() has to give the text of the latest line by itself.
  for (const auto &c : shows) {
    EXPECT_EQ(s.run(c.line), CMD_RESULT_OK) << c.line;
    EXPECT_EQ(s.out(), c.out) << c.line;
  }
  // Showing the lists must not tidy them up, even where records are malformed.
  EXPECT_TRUE(journal().empty());
}

// All three lines end in a free word, and the password alone is marked. Secrecy thus belongs to
// the command and does not follow from the kind of word it takes.
TEST_F(Routing, ThePasswordIsSecretAndTheOtherWordsAreNot) {
  // The last value of a row says whether the word typed there counts as secret.
  clitest::expect_secret_lines({
      {CONFIG_NODE, "vrrp password Hunter-22", true},
      {CONFIG_NODE, "vrrp weight 10", false},
      {CONFIG_NODE, "bgp custom neighbor", false},
  });
}

// A word without help text in one of these commands fails here, so new choices need their help at
// once.
TEST_F(Routing, EveryWordHasItsHelpLine) {
  // The space at the end of "ip route " keeps the selection to the switches of this module. The
  // static and policy routes begin with other words and are checked in their own tests.
  clitest::expect_help_for_every_word(
      CONFIG_NODE, {"vrrp ", "bgp ", "no bgp ", "show bgp ", "ospf ", "no ospf ", "show ospf ", "ip route "});
}
