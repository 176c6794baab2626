// Static and policy routes: the records the commands build and where they
// go, the role rule, deletes, refusals that write nothing, the size bounds
// and both tables.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "cli/core/store.h"
#include "tests/cli/handler_call.h"
#include "tests/cli/system_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

// An own class gives these tests the suite name Routes while the set-up comes unchanged from the
// shared tree fixture.
class Routes : public clitest::Tree {};

// The answer of both deletes when no stored record equals the typed one. It comes with a warning
// and without a write.
const char *const miss = "Not find the input rule\r\n";
// The answer of the policy add and the policy delete to a combination of roles that is not
// allowed.
const char *const rule = "Error setting, Please check interface rule\r\n";

// The words are joined as given and not checked, so the tests can also build lines with bad
// addresses or metrics. A delete is the same line with "no " in front.
std::string route(const char *dest, const char *gw, const char *mask, const char *metric, const char *iface,
                  const char *desc) {
  return std::string("ip static route destination ") + dest + " gateway " + gw + " mask " + mask + " metric " + metric +
         " interface " + iface + " description " + desc;
}
// This line and the record below belong together: the record is what the line must store. Most of
// the static cases rest on the pair, so change them together.
const std::string office = route("10.0.0.0", "192.168.1.254", "255.0.0.0", "5", "lan", "office");
// The fields follow the typed order, with the interface in capitals. The record is 45 characters
// long, which the size cases count on.
const std::string office_record = "10.0.0.0<192.168.1.254<255.0.0.0<5<LAN<office";

// The five roles are given in the order in which they are stored: modem, wan, sta, modem2, sta2.
std::string policy(const char *lan, const char *modem, const char *wan, const char *sta, const char *modem2,
                   const char *sta2) {
  return std::string("ip policy lan ") + lan + " modem " + modem + " wan " + wan + " sta " + sta + " modem2 " + modem2 +
         " sta2 " + sta2;
}

// The vector must have six elements, since they are read by index without a check; a missing field
// is passed as "". Both tables use these right-aligned widths, even for the short policy columns.
// A line without overlong fields has 110 characters, well within the buffer.
std::string table_line(const std::vector<std::string> &v) {
  char buf[256];
  snprintf(buf, sizeof buf, "  %20s %20s %20s %10s %10s %20s \r\n", v[0].c_str(), v[1].c_str(), v[2].c_str(),
           v[3].c_str(), v[4].c_str(), v[5].c_str());
  return buf;
}
// A line case with texts built by the test.
struct Line {
  // The values are std::string so that a case can join separators and records in place.
  std::vector<std::pair<const char *, std::string>> stored;
  std::string line;
  int result;
  std::string out;
  S writes;
};
// The cases are turned into the shared row type and run in one call against the configuration
// node.
void expect_lines(const std::vector<Line> &lines) {
  std::vector<clitest::LineCase> cases;
  // Going by reference matters: the c_str() pointers then belong to the caller's strings, which
  // live until expect_rows has finished. A copied Line would end with its round and leave them
  // dangling.
  for (const auto &l : lines) {
    clitest::LineCase c{{}, l.line.c_str(), l.result, l.out.c_str(), l.writes};
    for (const auto &kv : l.stored) c.stored.emplace_back(kv.first, kv.second.c_str());
    cases.push_back(std::move(c));
  }
  clitest::expect_rows(CONFIG_NODE, cases);
}

// One line serves both tables, because the policy table prints the same dashes under its shorter
// headings.
const std::string dashes =
    table_line({"-----------", "------------", "------------", "------", "-------", "------------"});

}  // namespace

// An add writes the old text, a ">" and the new record, whatever the old text is, so an empty list
// begins with ">". A delete writes back the remaining records without that leading ">", as the
// result "other" shows. The interface belongs to the comparison: the same route on wan does not
// match the one stored for LAN.
TEST_F(Routes, StaticRoutesAreAddedWithALeadingSeparatorAndDeletedTogether) {
  expect_lines({
      // The first route of an unset list is stored after a ">".
      {{}, office, CMD_RESULT_OK, "", {"set routes_static=>" + office_record}},
      {{{"routes_static", ""}}, office, CMD_RESULT_OK, "", {"set routes_static=>" + office_record}},
      {{{"routes_static", ">a<b<c<1<WAN<x"}},
       route("0.0.0.0", "10.1.1.1", "0.0.0.0", "10", "wan", "default"),
       CMD_RESULT_OK,
       "",
       {"set routes_static=>a<b<c<1<WAN<x>0.0.0.0<10.1.1.1<0.0.0.0<10<WAN<default"}},
      // The interface word is stored in capitals; "v" stands for vpn. The
      // mask is not tested for contiguous bits and the metric keeps its text.
      {{},
       route("172.16.0.0", "10.8.0.1", "255.0.255.0", "0", "v", "tun"),
       CMD_RESULT_OK,
       "",
       {"set routes_static=>172.16.0.0<10.8.0.1<255.0.255.0<0<VPN<tun"}},
      // No duplicate check on add; one delete takes every equal record.
      {{{"routes_static", ">" + office_record}},
       office,
       CMD_RESULT_OK,
       "",
       {"set routes_static=>" + office_record + ">" + office_record}},
      {{{"routes_static", ">" + office_record + ">other>" + office_record}},
       "no " + office,
       CMD_RESULT_OK,
       "",
       {"set routes_static=other"}},
      // Deleting the only route leaves an empty value.
      {{{"routes_static", ">" + office_record}}, "no " + office, CMD_RESULT_OK, "", {"set routes_static="}},
      {{{"routes_static", ">" + office_record}},
       "no " + route("10.0.0.0", "192.168.1.254", "255.0.0.0", "5", "wan", "office"),
       CMD_RESULT_WARNING,
       miss,
       {}},
      {{}, "no " + office, CMD_RESULT_WARNING, miss, {}},
  });
}

TEST_F(Routes, StaticRefusalsWriteNothing) {
  // The other fields and their separators take 39 characters, so this description makes a record
  // of 140 against a limit of 127.
  const std::string long_word(101, 'd');
  // The list has 471 characters. With a ">" and the 45 of the office record it would come to 517,
  // past 511.
  std::string nearly_full = ">" + std::string(470, 'x');
  expect_lines({
      // The parser refuses the range; an address it takes as begun is the
      // handler's to refuse.
      {{}, route("10.0.0.0", "192.168.1.254", "255.0.0.0", "11", "lan", "d"), CMD_RESULT_NO_MATCH, "", {}},
      {{},
       route("10.0.0", "192.168.1.254", "255.0.0.0", "1", "lan", "d"),
       CMD_RESULT_WARNING,
       "Error ip address\r\n",
       {}},
      {{},
       route("10.0.0.0", "192.168.1.254", "255.0.0.", "1", "lan", "d"),
       CMD_RESULT_WARNING,
       "Error ip address\r\n",
       {}},
      {{},
       route("10.0.0.0", "192.168.1.254", "255.0.0.0", "1", "lan", "a<b"),
       CMD_RESULT_WARNING,
       "% A word may not contain \"<\" or \">\"\r\n",
       {}},
      {{},
       route("10.0.0.0", "192.168.1.254", "255.0.0.0", "1", "lan", long_word.c_str()),
       CMD_RESULT_WARNING,
       "% The rule is too long: at most 127 characters\r\n",
       {}},
      {{{"routes_static", nearly_full}},
       office,
       CMD_RESULT_WARNING,
       "% The list is full: at most 511 characters\r\n",
       {}},
  });
  // A list of 479 characters, a ">" and a record of 31 make 511.
  std::string fits = ">" + std::string(478, 'x');
  // Exactly 511 is still accepted, so the limit is inclusive.
  expect_lines({{{{"routes_static", fits}},
                 route("1.1.1.1", "2.2.2.2", "3.3.3.3", "1", "lan", "d"),
                 CMD_RESULT_OK,
                 "",
                 {"set routes_static=" + fits + ">1.1.1.1<2.2.2.2<3.3.3.3<1<LAN<d"}}});

  // Behind the parser, the add and the delete test each address and the
  // metric.
  const char *add =
      "ip static route destination A.B.C.D gateway A.B.C.D mask A.B.C.D metric <0-10> interface "
      "(lan|wan|vpn) description WORD";
  // The text is kept in a variable because the cases below hold a pointer into it.
  const std::string del = std::string("no ") + add;
  // Each row has one bad word: a destination of three parts, a gateway of three parts, 256 in the
  // mask, and a metric of 11.
  const std::vector<std::vector<const char *>> words = {
      {"10.0.0", "1.1.1.1", "255.0.0.0", "5", "lan", "d"},
      {"10.0.0.0", "1.1.1", "255.0.0.0", "5", "lan", "d"},
      {"10.0.0.0", "1.1.1.1", "255.0.0.256", "5", "lan", "d"},
      {"10.0.0.0", "1.1.1.1", "255.0.0.0", "11", "lan", "d"},
  };
  // The texts belong to the rows above by index, so the two lists must keep the same length and
  // order.
  const char *const outs[] = {"Error ip address\r\n", "Error ip address\r\n", "Error ip address\r\n",
                              "Metric number error!Range <0-10>!\r\n"};
  std::vector<clitest::DirectCase> direct;
  // Four sets of words with two commands make eight cases. The stored route is the corrected form
  // of these words, and the delete must still answer with the check's own text rather than with a
  // miss.
  for (size_t i = 0; i < words.size(); i++)
    for (const char *string : {add, del.c_str()})
      direct.push_back({{{"routes_static", ">10.0.0.0<1.1.1.1<255.0.0.0<5<LAN<d"}},
                        string,
                        words[i],
                        CMD_RESULT_WARNING,
                        outs[i],
                        {}});
  clitest::expect_direct(CONFIG_NODE, direct);
}

// A record is the lan number and five role codes. The lan numbers run from 0 for vlan1 to 15 for
// vlan16, then 16 for ap and 17 for ap2. The codes are 0 auto, 1 only, 2 primary, 3 secondary, so
// vlan16 with auto, only, primary, auto, secondary becomes 15<0<1<2<0<3. Unlike a static list,
// this one starts without a ">".
TEST_F(Routes, PolicyRoutesKeepTheRoleRule) {
  const std::string all_auto = policy("vlan1", "auto", "auto", "auto", "auto", "auto");
  // The delete of a lone secondary is refused by the rule although that very record is stored, so
  // the rule is checked before the list is searched.
  expect_lines({
      {{}, all_auto, CMD_RESULT_OK, "", {"set routes_policy=0<0<0<0<0<0"}},
      {{},
       policy("vlan2", "only", "auto", "auto", "auto", "auto"),
       CMD_RESULT_OK,
       "",
       {"set routes_policy=1<1<0<0<0<0"}},
      {{{"routes_policy", "1<1<0<0<0<0"}},
       policy("ap2", "primary", "secondary", "auto", "auto", "auto"),
       CMD_RESULT_OK,
       "",
       {"set routes_policy=1<1<0<0<0<0>17<2<3<0<0<0"}},
      // One of each role is allowed together.
      {{},
       policy("vlan16", "auto", "only", "primary", "auto", "secondary"),
       CMD_RESULT_OK,
       "",
       {"set routes_policy=15<0<1<2<0<3"}},
      {{}, policy("ap", "a", "o", "p", "a", "s"), CMD_RESULT_OK, "", {"set routes_policy=16<0<1<2<0<3"}},
      // Refused: a secondary without a primary, two of any role.
      {{}, policy("vlan2", "secondary", "auto", "auto", "auto", "auto"), CMD_RESULT_WARNING, rule, {}},
      {{}, policy("vlan2", "primary", "primary", "auto", "auto", "auto"), CMD_RESULT_WARNING, rule, {}},
      {{}, policy("vlan2", "only", "auto", "auto", "auto", "only"), CMD_RESULT_WARNING, rule, {}},
      {{}, policy("vlan2", "primary", "secondary", "secondary", "auto", "auto"), CMD_RESULT_WARNING, rule, {}},
      // The delete checks the same rule and takes every equal record.
      {{{"routes_policy", "1<1<0<0<0<0>0<0<0<0<0<0>1<1<0<0<0<0"}},
       "no " + policy("vlan2", "only", "auto", "auto", "auto", "auto"),
       CMD_RESULT_OK,
       "",
       {"set routes_policy=0<0<0<0<0<0"}},
      {{{"routes_policy", "1<3<0<0<0<0"}},
       "no " + policy("vlan2", "secondary", "auto", "auto", "auto", "auto"),
       CMD_RESULT_WARNING,
       rule,
       {}},
      {{{"routes_policy", "0<0<0<0<0<0"}},
       "no " + policy("vlan2", "auto", "auto", "auto", "auto", "auto"),
       CMD_RESULT_WARNING,
       miss,
       {}},
      {{}, "no " + all_auto, CMD_RESULT_WARNING, miss, {}},
  });
  // 2047 characters at most, never cut.
  std::string full(2040, '9');
  // The record has 11 characters, and 2040 + 1 + 11 = 2052 is past the limit. This list may be
  // four times as long as the static one.
  expect_lines({{{{"routes_policy", full}},
                 all_auto,
                 CMD_RESULT_WARNING,
                 "% The list is full: at most 2047 characters\r\n",
                 {}}});
}

TEST_F(Routes, TablesShowEveryRecordWithItsNames) {
  // The leading ">" and the doubled one give no empty rows. The second route stops after its
  // gateway, and its other four columns are blank.
  clitest::Store::preset("routes_static", ">10.0.0.0<10.1.1.1<255.0.0.0<5<LAN<office>>172.16.0.0<10.2.2.2");
  // A field that is present but empty is not a missing one: in 99<7<x<<3<0 the empty sta shows as
  // "Auto", while 5<1 leaves its last four columns blank.
  clitest::Store::preset("routes_policy", "1<1<0<0<0<0>17<2<3<0<1<0>99<7<x<<3<0>5<1>16<2<2<2<2<2<extra");
  clitest::Session s(CONFIG_NODE);
  EXPECT_EQ(s.run("show static ip route table"), CMD_RESULT_OK);
  EXPECT_EQ(s.out(), table_line({"Destination", "Gateway", "Subnet Mask", "Metric", "Interface", "Description"}) +
                         dashes + table_line({"10.0.0.0", "10.1.1.1", "255.0.0.0", "5", "LAN", "office"}) +
                         table_line({"172.16.0.0", "10.2.2.2", "", "", "", ""}));
  EXPECT_EQ(s.run("show policy ip route table"), CMD_RESULT_OK);
  // Codes it does not know show as "vlan1" and "Auto"; missing fields stay
  // empty and fields past the sixth are not shown.
  EXPECT_EQ(s.out(), table_line({"Lan", "modem", "wan", "sta", "modem2", "sta2"}) + dashes +
                         table_line({"vlan2", "Only", "Auto", "Auto", "Auto", "Auto"}) +
                         table_line({"ap2", "Primary", "Secondary", "Auto", "Only", "Auto"}) +
                         table_line({"vlan1", "Auto", "Auto", "Auto", "Secondary", "Auto"}) +
                         table_line({"vlan6", "Only", "", "", "", ""}) +
                         table_line({"ap", "Primary", "Primary", "Primary", "Primary", "Primary"}));
  // Checked before the next store is made, so it speaks for both show commands above.
  EXPECT_TRUE(journal().empty());
  // A new store drops the preset lists, and the table shrinks to its headings and dashes.
  clitest::Store fresh;
  EXPECT_EQ(s.run("show static ip route table"), CMD_RESULT_OK);
  EXPECT_EQ(s.out(),
            table_line({"Destination", "Gateway", "Subnet Mask", "Metric", "Interface", "Description"}) + dashes);
}

// The beginnings name the static and policy commands one by one, because other commands also start
// with "ip" and are tested with their own module.
TEST_F(Routes, EveryWordHasItsHelpLine) {
  clitest::expect_help_for_every_word(
      CONFIG_NODE, {"ip static", "no ip static", "show static", "ip policy", "no ip policy", "show policy"});
}
