// The L2TP and PPTP client lists: the records of the long and short forms
// (which never match each other), the codes and the "null" fields, the
// checks, the tables with their masked passwords, and which lines are
// secret.
#include <gtest/gtest.h>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/vpn_fixture.h"

namespace {

using clitest::table_line;

// Drives the VPN node's four client lists through add, delete and show lines. Each list is one
// store key whose records are joined by ">" and whose fields are joined by "<". Adding appends the
// encoded record; deleting encodes the typed line in the same way and removes the record with
// equal text, so a difference in one field means no match. The macros hold command lines that the
// tests extend with "no " or further words, and the expected tables are printed through table_line
// with the column formats given here.
constexpr int W = CMD_RESULT_WARNING;
// The answer to a delete whose encoded record is not in the list; such a delete writes nothing.
const char *const not_found = "Not find the input rule\r\n";

// Adds nothing to the shared tree fixture except a suite name of its own.
class VpnClient : public clitest::Tree {};

#define OFFICE \
  "vpn basic protocol l2tp name office server vpn.example.com username bob passsword Pw1 firmwall on defroute off"
#define HOME "vpn basic protocol pptp name home server 192.0.2.8 username al passsword Pw2 firmwall off defroute on"
// Nine fields: enabled, protocol (1 for l2tp, 2 for pptp), name, server, user, password, firewall,
// default route and local address. Here "firmwall on" became 1 and "defroute off" became 0.
const char *const office_long = "1<1<office<vpn.example.com<bob<Pw1<1<0<10.0.0.5";
// The short form keeps the ninth field but leaves it empty, hence the "<" at the end. That is why
// its text differs from the long record for the same client.
const char *const office_short = "1<1<office<vpn.example.com<bob<Pw1<1<0<";

// Adding to a filled list puts ">" before the new record, and deleting the last record writes an
// empty value instead of unsetting the key. The name or password may not hold "<" or ">": a
// password such as p>1 would split its record in two when the list is read back.
TEST_F(VpnClient, BasicLongAndShortForms) {
  clitest::expect_rows(VPN_NODE,
                       {
                           {{}, OFFICE " localip 10.0.0.5", 0, "", {std::string("set xtpbasic=") + office_long}},
                           {{}, OFFICE, 0, "", {std::string("set xtpbasic=") + office_short}},
                           {{{"xtpbasic", office_short}},
                            HOME,
                            0,
                            "",
                            {std::string("set xtpbasic=") + office_short + ">1<2<home<192.0.2.8<al<Pw2<0<1<"}},
                           {{{"xtpbasic", office_short}}, "no " OFFICE, 0, "", {"set xtpbasic="}},
                           {{{"xtpbasic", office_long}}, "no " OFFICE " localip 10.0.0.5", 0, "", {"set xtpbasic="}},
                           // The long and the short forms never match each other's records.
                           {{{"xtpbasic", office_short}}, "no " OFFICE " localip 10.0.0.5", W, not_found, {}},
                           {{{"xtpbasic", office_long}}, "no " OFFICE, W, not_found, {}},
                           {{{"xtpbasic", office_long}}, "no " OFFICE " localip 10.0.0.6", W, not_found, {}},
                           {{{"xtpbasic", office_short}}, "no " HOME, W, not_found, {}},
                           {{},
                            "vpn basic protocol l2tp name a server b username c passsword p>1 firmwall on defroute on",
                            W,
                            "% A word may not contain \"<\" or \">\"\r\n",
                            {}},
                       });
  // "10.0.0" does not fit the A.B.C.D word, so the record is called directly to show that the
  // handler checks the address too and writes nothing.
  clitest::expect_direct(VPN_NODE, {{{},
                                     "vpn basic protocol (l2tp|pptp) name WORD server WORD username WORD passsword "
                                     "WORD firmwall (on|off) defroute (on|off) localip A.B.C.D",
                                     {"l2tp", "a", "b", "c", "p", "on", "on", "10.0.0"},
                                     W,
                                     "Error ip address\r\n",
                                     {}}});
}

// Encodes to 1<office<2<1500<1400<1<<. DNS "yes" is 2 and "no" is 1, unlike the on/off words,
// which are 1 and 0. The word null becomes an empty password, and the options field after it is
// empty as well.
#define L2TP "vpn l2tp advanced name office dns yes mtu 1500 mru 1400 auth on password null"
// Encodes to 1<home<1<1400<1400<1<0<, where the 1 and 0 near the end are mppe and stateful. There
// is no password field in this list.
#define PPTP "vpn pptp advanced name home dns no mtu 1400 mru 1400 mppe on stateful off"

TEST_F(VpnClient, AdvancedListsAndSchedules) {
  // Besides the codes, the rows cover removal from a list of two: taking out the first record also
  // takes its ">", so no empty record is left in front. In a schedule, failover is 1 and backup is
  // 2, so a delete with the other policy finds nothing. The limits 128 and 16384 are themselves
  // accepted.
  clitest::expect_rows(
      VPN_NODE,
      {
          {{}, L2TP, 0, "", {"set l2advanced=1<office<2<1500<1400<1<<"}},
          {{},
           "vpn l2tp advanced name x dns no mtu 128 mru 16384 auth off password Tun1 options noccp",
           0,
           "",
           {"set l2advanced=1<x<1<128<16384<0<Tun1<noccp"}},
          {{{"l2advanced", "1<office<2<1500<1400<1<<"}}, "no " L2TP, 0, "", {"set l2advanced="}},
          {{{"l2advanced", "1<office<2<1500<1400<1<<"}}, "no " L2TP " options x", W, not_found, {}},
          // MTU and MRU are stored as typed; a delete gives the same text.
          {{},
           "vpn l2tp advanced name o dns yes mtu 01500 mru 1400 auth on password null",
           0,
           "",
           {"set l2advanced=1<o<2<01500<1400<1<<"}},
          {{{"l2advanced", "1<o<2<01500<1400<1<<"}},
           "no vpn l2tp advanced name o dns yes mtu 1500 mru 1400 auth on password null",
           W,
           not_found,
           {}},
          {{}, PPTP, 0, "", {"set ppadvanced=1<home<1<1400<1400<1<0<"}},
          {{}, PPTP " options require-mppe-128", 0, "", {"set ppadvanced=1<home<1<1400<1400<1<0<require-mppe-128"}},
          {{},
           "vpn pptp advanced name h dns yes mtu 1400 mru 1400 mppe off stateful on",
           0,
           "",
           {"set ppadvanced=1<h<2<1400<1400<0<1<"}},
          {{{"ppadvanced", "1<home<1<1400<1400<1<0<>1<h<2<1400<1400<0<1<"}},
           "no " PPTP,
           0,
           "",
           {"set ppadvanced=1<h<2<1400<1400<0<1<"}},
          {{}, "vpn pptp advanced name h dns yes mtu 100 mru 1400 mppe off stateful on", CMD_RESULT_NO_MATCH, "", {}},
          {{}, "vpn schedule name1 a name2 a policy backup description null", 0, "", {"set xtpschedule=1<a<a<2<"}},
          {{{"xtpschedule", "1<a<a<2<"}},
           "vpn schedule name1 office name2 home policy failover description main",
           0,
           "",
           {"set xtpschedule=1<a<a<2<>1<office<home<1<main"}},
          {{{"xtpschedule", "1<a<a<2<>1<office<home<1<main"}},
           "no vpn schedule name1 a name2 a policy backup description null",
           0,
           "",
           {"set xtpschedule=1<office<home<1<main"}},
          {{{"xtpschedule", "1<a<a<2<"}},
           "no vpn schedule name1 a name2 a policy failover description null",
           W,
           not_found,
           {}},
      });
  // The form without options, while the one below for pptp has them. The text has to equal the
  // installed record's command string, and the words passed later fill its variable places in
  // order.
  const char *l2 =
      "vpn l2tp advanced name WORD dns (yes|no) mtu <128-16384> mru <128-16384> auth (on|off) "
      "password (WORD|null)";
  const char *pp =
      "vpn pptp advanced name WORD dns (yes|no) mtu <128-16384> mru <128-16384> mppe (on|off) "
      "stateful (on|off) options WORD";
  // One message serves both numbers. The rows fail first on the MTU with 127, then on the MRU with
  // 16385 after a valid MTU.
  const char *range = "Invalid number!Range <128-16384>\r\n";
  clitest::expect_direct(VPN_NODE, {
                                       {{}, l2, {"o", "yes", "127", "1400", "on", "null"}, W, range, {}},
                                       {{}, l2, {"o", "yes", "1400", "16385", "on", "null"}, W, range, {}},
                                       {{}, pp, {"o", "no", "100", "1400", "on", "on", "x"}, W, range, {}},
                                   });
}

// The stored lists pair a record that has a password with one that has none, because the mask must
// appear for the first and the column stay blank for the second.
TEST_F(VpnClient, TablesMaskThePasswords) {
  // The second record has nothing between "al<" and "<0", which is an empty password, and its
  // local address is empty too.
  clitest::Store::preset("xtpbasic", (std::string(office_long) + ">1<2<home<192.0.2.8<al<<0<1<").c_str());
  clitest::Store::preset("l2advanced", "1<office<2<1500<1400<1<Tun1<noccp>1<x<1<128<128<0<<");
  clitest::Store::preset("ppadvanced", "1<home<1<1400<1400<1<0<>1<h<2<1400<1400<0<1<opt");
  clitest::Store::preset("xtpschedule", "1<a<a<2<>1<office<home<1<main");
  clitest::Session s(VPN_NODE);
// Nine columns and a last "%s" that table_line fills with the line end. The widths pad but do not
// cut, so "Default Route" in a five-character column pushes the rest of the heading to the right.
#define BF "  %-5s %-10s %-20s %-20s %-20s %-20s %-5s %-5s %-20s %s"
  ASSERT_EQ(s.run("show vpn basic table"), CMD_RESULT_OK);
  std::string shown = s.out();
  // The protocol column shows the stored code, 1 or 2, while the firewall and default route flags
  // are turned into on and off.
  EXPECT_EQ(shown, table_line(BF, "On", "Protocol", "Name", "Server", "Username", "Password", "Firewall",
                              "Default Route", "Local IP") +
                       table_line(BF, "---", "--------", "---------------", "--------------", "----------",
                                  "-----------", "---", "---", "-------------") +
                       table_line(BF, "1", "1", "office", "vpn.example.com", "bob", CLI_MASK, "on", "off", "10.0.0.5") +
                       table_line(BF, "1", "2", "home", "192.0.2.8", "al", "", "off", "on", ""));
  // The comparison above already implies this; stated separately, a leaked password shows up as a
  // failure of its own.
  EXPECT_EQ(shown.find("Pw1"), std::string::npos);
#define LF "  %-5s %-20s %-15s %-10s %-10s %-15s %-20s %-20s %s"
  ASSERT_EQ(s.run("show vpn l2tp advanced table"), CMD_RESULT_OK);
  shown = s.out();
  // Accept DNS turns code 2 into yes and 1 into no, and Tunnel Auth turns 1 into on and 0 into
  // off. The second record's empty password prints as blank, not as a mask.
  EXPECT_EQ(shown, table_line(LF, "On", "Name", "Accept DNS", "MTU", "MRU", "Tunnel Auth", "Tunnel Password",
                              "Custom Options") +
                       table_line(LF, "---", "----------", "---------", "----", "----", "----------", "-------------",
                                  "-------------") +
                       table_line(LF, "1", "office", "yes", "1500", "1400", "on", CLI_MASK, "noccp") +
                       table_line(LF, "1", "x", "no", "128", "128", "off", "", ""));
  EXPECT_EQ(shown.find("Tun1"), std::string::npos);
#define PF "  %-5s %-20s %-15s %-10s %-10s %-5s %-15s %-20s %s"
  ASSERT_EQ(s.run("show vpn pptp advanced table"), CMD_RESULT_OK);
  // Nothing is masked here, since a pptp record stores no password. The sixth and seventh fields
  // become on or off, so 1<0 for home reads "on", "off" and 0<1 for h the reverse.
  EXPECT_EQ(s.out(),
            table_line(PF, "On", "Name", "Accept DNS", "MTU", "MRU", "MPPE", "MPPE Stateful", "Custom Options") +
                table_line(PF, "---", "----------", "----", "----", "----", "----", "-----------", "-------------") +
                table_line(PF, "1", "home", "no", "1400", "1400", "on", "off", "") +
                table_line(PF, "1", "h", "yes", "1400", "1400", "off", "on", "opt"));
#define SF "  %-5s %-20s %-20s %-10s %-20s %s"
  ASSERT_EQ(s.run("show vpn schedule table"), CMD_RESULT_OK);
  // The policy code is turned back into its word, 2 into backup and 1 into failover, and the empty
  // description of the first record stays blank.
  EXPECT_EQ(s.out(), table_line(SF, "On", "Name1", "Name2", "Policy", "Description") +
                         table_line(SF, "---", "-----------", "-----------", "-------", "--------------") +
                         table_line(SF, "1", "a", "a", "backup", "") +
                         table_line(SF, "1", "office", "home", "failover", "main"));
}

TEST_F(VpnClient, PasswordLinesAreSecretAndEveryWordHasHelp) {
  // These two keys hold exactly the records that the "no" lines below name.
  clitest::Store::preset("xtpbasic", office_long);
  clitest::Store::preset("l2advanced", "1<office<2<1500<1400<1<<");
  // The flag says whether the line counts as secret. It goes with the command and not with the
  // value typed: the l2tp line is secret even with "password null", and so are the deletes, which
  // repeat the password. The pptp and schedule lines carry none.
  clitest::expect_secret_lines({
      {VPN_NODE, OFFICE, true},
      {VPN_NODE, "no " OFFICE " localip 10.0.0.5", true},
      {VPN_NODE, L2TP " options x", true},
      {VPN_NODE, "no " L2TP, true},
      {VPN_NODE, PPTP, false},
      {VPN_NODE, "vpn schedule name1 a name2 b policy backup description null", false},
      {VPN_NODE, "show vpn basic table", false},
  });
  clitest::expect_help_for_every_word(VPN_NODE, {"vpn", "no vpn", "show vpn"});
}

}  // namespace
