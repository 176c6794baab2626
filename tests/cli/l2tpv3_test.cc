// L2TPv3 tunnels and sessions: records with converted identifiers (so a
// delete matches another text of the same number), the separated framing
// (no stray ">" after a delete), the checks and the two tables.
#include <gtest/gtest.h>

#include "cli/core/install_hooks.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/vpn_fixture.h"

namespace {

using clitest::table_line;

constexpr int W = CMD_RESULT_WARNING;
const char *const not_found = "Not find the input rule\r\n";

class L2tpv3 : public clitest::Tree {};

// A session record holds the on flag, index, tunnel, local session, peer session, local address,
// peer address and mode. The mode is stored as a number: router is 0, gateway is 1 and bridge is
// 2, so this is the bridge session that add1 types.
const char *const s1 = "1<1<100<10<20<10.1.1.1/30<10.1.1.2/30<2";
const char *const s2 = "1<2<100<11<21<10.1.2.1/30<10.1.2.2/30<0";
const std::string s1_s2 = std::string(s1) + ">" + s2;

TEST_F(L2tpv3, TunnelsAddedAndDeleted) {
  // Each row gives the stored keys, the typed line, the result, the output and the expected
  // writes. Numbers are converted before they are stored or compared, so "0101" is stored as 101.
  // The peer number takes part in the match too: 201 does not delete the record holding 200.
  // Tunnel 0 is turned away by the parser without a text, while "a>b" passes as a WORD and is
  // refused by the handler, because ">" would split the record in two.
  clitest::expect_rows(VPN_NODE,
                       {
                           {{},
                            "l2tpv3 tunnel local tunnel 100 peer tunnel 200 server 198.51.100.7",
                            0,
                            "",
                            {"set l2tpv3_tunnel=1<100<200<198.51.100.7"}},
                           {{{"l2tpv3_tunnel", "1<100<200<198.51.100.7"}},
                            "l2tpv3 tunnel local tunnel 0101 peer tunnel 65535 server lns.example",
                            0,
                            "",
                            {"set l2tpv3_tunnel=1<100<200<198.51.100.7>1<101<65535<lns.example"}},
                           // Another text of the same numbers matches.
                           {{{"l2tpv3_tunnel", "1<100<200<198.51.100.7"}},
                            "no l2tpv3 tunnel local tunnel 00100 peer tunnel 200 server 198.51.100.7",
                            0,
                            "",
                            {"set l2tpv3_tunnel="}},
                           {{{"l2tpv3_tunnel", "1<100<200<198.51.100.7>1<101<65535<lns.example"}},
                            "no l2tpv3 tunnel local tunnel 100 peer tunnel 200 server 198.51.100.7",
                            0,
                            "",
                            {"set l2tpv3_tunnel=1<101<65535<lns.example"}},
                           {{{"l2tpv3_tunnel", "1<100<200<198.51.100.7"}},
                            "no l2tpv3 tunnel local tunnel 100 peer tunnel 201 server 198.51.100.7",
                            W,
                            not_found,
                            {}},
                           {{}, "l2tpv3 tunnel local tunnel 0 peer tunnel 200 server x", CMD_RESULT_NO_MATCH, "", {}},
                           {{},
                            "l2tpv3 tunnel local tunnel 1 peer tunnel 2 server a>b",
                            W,
                            "% A word may not contain \"<\" or \">\"\r\n",
                            {}},
                       });
  // Typed in, 0 or 65536 would be stopped by the ranges in this pattern. Handing the words over
  // directly reaches the handler's own checks. In the first row both numbers are bad and only the
  // local message appears, so the local number is judged first and the command ends there.
  const char *t = "l2tpv3 tunnel local tunnel <1-65535> peer tunnel <1-65535> server WORD";
  clitest::expect_direct(VPN_NODE, {
                                       {{}, t, {"0", "0", "x"}, W, "Local tunnel id index number error!\r\n", {}},
                                       {{}, t, {"65536", "1", "x"}, W, "Local tunnel id index number error!\r\n", {}},
                                       {{}, t, {"1", "65536", "x"}, W, "Peer tunnel id index number error!\r\n", {}},
                                   });
}

TEST_F(L2tpv3, SessionsAddedAndDeleted) {
  // The keyword "seesion" is spelled as in the command pattern further down, since typed words are
  // matched against that pattern.
  const char *add1 =
      "l2tpv3 session index 1 tunnel 100 local seesion 10 peer session 20 local address 10.1.1.1/30 "
      "peer address 10.1.1.2/30 mode bridge";
  const std::string del1 = std::string("no ") + add1;
  const std::string del2 =
      "no l2tpv3 session index 2 tunnel 100 local seesion 11 peer session 21 local address "
      "10.1.2.1/30 peer address 10.1.2.2/30 mode router";
  // "01" is the same index as in s1, so the mode alone makes this delete miss: gateway is 1 and s1
  // holds 2.
  const std::string del1_gateway =
      "no l2tpv3 session index 01 tunnel 100 local seesion 10 peer session 20 local "
      "address 10.1.1.1/30 peer address 10.1.1.2/30 mode gateway";
  const std::string del1_padded =
      "no l2tpv3 session index 01 tunnel 0100 local seesion 010 peer session 20 local "
      "address 10.1.1.1/30 peer address 10.1.1.2/30 mode bridge";
  // A new record goes to the end whatever its index: adding index 1 to a store that holds index 2
  // gives s2 and then s1. Deleting the only record writes an empty value.
  clitest::expect_rows(
      VPN_NODE,
      {
          {{}, add1, 0, "", {std::string("set l2tpv3_session=") + s1}},
          {{{"l2tpv3_session", s2}}, add1, 0, "", {std::string("set l2tpv3_session=") + s2 + ">" + s1}},
          {{},
           "l2tpv3 session index 3 tunnel 1 local seesion 1 peer session 1 local address a peer address b mode gateway",
           0,
           "",
           {"set l2tpv3_session=1<3<1<1<1<a<b<1"}},
          // Deleting the first leaves the second alone, no ">" before it.
          {{{"l2tpv3_session", s1_s2.c_str()}}, del1.c_str(), 0, "", {std::string("set l2tpv3_session=") + s2}},
          {{{"l2tpv3_session", s1_s2.c_str()}}, del2.c_str(), 0, "", {std::string("set l2tpv3_session=") + s1}},
          {{{"l2tpv3_session", s1_s2.c_str()}}, del1_padded.c_str(), 0, "", {std::string("set l2tpv3_session=") + s2}},
          {{{"l2tpv3_session", s1}}, del1.c_str(), 0, "", {"set l2tpv3_session="}},
          // Another mode is another record.
          {{{"l2tpv3_session", s1}}, del1_gateway.c_str(), W, not_found, {}},
      });
  const char *s =
      "l2tpv3 session index <1-65535> tunnel <1-65535> local seesion <1-65535> peer session <1-65535> "
      "local address WORD peer address WORD mode (router|gateway|bridge)";
  // One bad value moves through the four numbers: index 0, tunnel 65536, local session "x" and
  // peer session 0. They share one message, which does not say which number was wrong.
  clitest::expect_direct(VPN_NODE,
                         {
                             {{}, s, {"0", "1", "1", "1", "a", "b", "router"}, W, "ID number error!\r\n", {}},
                             {{}, s, {"1", "65536", "1", "1", "a", "b", "router"}, W, "ID number error!\r\n", {}},
                             {{}, s, {"1", "1", "x", "1", "a", "b", "router"}, W, "ID number error!\r\n", {}},
                             {{}, s, {"1", "1", "1", "0", "a", "b", "router"}, W, "ID number error!\r\n", {}},
                         });
}

TEST_F(L2tpv3, Tables) {
  // The second tunnel has flag 0, which the table prints as "off"; the add command stores 1.
  clitest::Store::preset("l2tpv3_tunnel", "1<100<200<198.51.100.7>0<5<6<x");
  // The third record has mode 1, so together with s1 and s2 the table has to name all three modes.
  clitest::Store::preset("l2tpv3_session", (s1_s2 + ">1<3<1<1<1<a<b<1").c_str());
  clitest::Session s(VPN_NODE);
  ASSERT_EQ(s.run("show l2tpv3 tunnel table"), CMD_RESULT_OK);
// The widths are minimums. "Local Tunnel ID" has 15 characters in a column of 10, so it is printed
// whole and pushes the rest of the heading to the right. The four words of a row leave the last %s
// to table_line.
#define TF "  %-5s %-10s %-10s %-20s %s"
  EXPECT_EQ(s.out(), table_line(TF, "On", "Local Tunnel ID", "Peer Tunnel ID", "Server") +
                         table_line(TF, "---", "--------", "--------", "--------------") +
                         table_line(TF, "on", "100", "200", "198.51.100.7") + table_line(TF, "off", "5", "6", "x"));
  // The output of the first table has been read by now, and the next check expects the session
  // table alone.
  ASSERT_EQ(s.run("show l2tpv3 session table"), CMD_RESULT_OK);
#define SF "  %-5s %-10s %-10s %-10s %-10s %-20s %-20s %-5s %s"
  EXPECT_EQ(s.out(), table_line(SF, "On", "Index", "Tunnel ID", "Local Session", "Peer Session", "Local IP/Netmask",
                                "Peer IP/Netmask", "Mode") +
                         table_line(SF, "---", "--------", "--------", "--------", "--------", "-----------",
                                    "------------", "---") +
                         table_line(SF, "on", "1", "100", "10", "20", "10.1.1.1/30", "10.1.1.2/30", "bridge") +
                         table_line(SF, "on", "2", "100", "11", "21", "10.1.2.1/30", "10.1.2.2/30", "router") +
                         table_line(SF, "on", "3", "1", "1", "1", "a", "b", "gateway"));
  clitest::expect_help_for_every_word(VPN_NODE, {"l2tpv3", "no l2tpv3", "show l2tpv3"});
}

}  // namespace
