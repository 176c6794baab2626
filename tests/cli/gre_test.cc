// GRE tunnels and routes: the stored records ("null" as an empty field, the
// keepalive code), deletes that must give the same words, the check order
// and messages, refused separators and capacity, and the tables' "auto".
#include <gtest/gtest.h>

#include "cli/core/install_hooks.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/vpn_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

using clitest::table_line;

// The handler's own refusal, which comes with a message. A line the parser turns down gives
// CMD_RESULT_NO_MATCH and no output instead, so the two results tell which layer refused.
constexpr int W = CMD_RESULT_WARNING;
// Outputs are compared whole, so the wording and the closing "\r\n" are both part of what is
// checked.
const char *const not_found = "Not find the input rule\r\n";

// The widths are minimums: a longer cell is not cut but pushes the rest of its row to the right.
// An empty description still takes its 20 columns.
#define TUNNEL_FORMAT "  %-5s %-5s %-20s %-20s %-20s %-10s %-10s %-10s %-20s %s"
#define ROUTE_FORMAT "  %-5s %-5s %-20s %-20s %s"

class Gre : public clitest::Tree {};

// Three words are "null" here, one each for source, retry and description, so one line covers
// three fields that must be stored empty.
const char *const t1 =
    "gre index 1 tunnel 10.0.0.1 source null dest 203.0.113.5 keepalive on interval 10 retry null "
    "description null";
// A delete repeats the whole add line after "no ". Building it from t1 keeps the two in step when
// t1 changes.
const std::string no_t1 = std::string("no ") + t1;

// Each row gives the stored keys, the line, its result, its output and the expected writes. The
// second row expects record 8 alone, so nothing carries over from the row before it.
TEST_F(Gre, TunnelRecordsAddedAndDeleted) {
  // Read left to right: a leading 1, index 1, the tunnel address, an empty source, the
  // destination, 1 for keepalive on, interval 10, an empty retry and an empty description. "<"
  // parts the fields and ">" ends the record.
  const char *stored1 = "1<1<10.0.0.1<<203.0.113.5<1<10<<>";
  // An add or a delete that succeeds writes the complete list back in a single set, even when two
  // equal records go at once. Deleting the last record writes an empty value, while a delete that
  // finds nothing writes nothing at all.
  clitest::expect_rows(
      CONFIG_NODE,
      {
          {{}, t1, 0, "", {std::string("set greparam=") + stored1}},
          {{},
           "gre index 8 tunnel 10.0.0.2 source 192.0.2.1 dest 203.0.113.6 keepalive off interval null retry 255 "
           "description hq",
           0,
           "",
           {"set greparam=1<8<10.0.0.2<192.0.2.1<203.0.113.6<0<<255<hq>"}},
          // Appended after the last record; a value left without its final
          // ">" gets it first.
          {{{"greparam", "1<2<10.0.0.9<<1.2.3.4<0<<<x>"}},
           t1,
           0,
           "",
           {std::string("set greparam=1<2<10.0.0.9<<1.2.3.4<0<<<x>") + stored1}},
          {{{"greparam", "1<2<10.0.0.9<<1.2.3.4<0<<<x"}},
           t1,
           0,
           "",
           {std::string("set greparam=1<2<10.0.0.9<<1.2.3.4<0<<<x>") + stored1}},
          // The same index twice: both kept.
          {{{"greparam", stored1}}, t1, 0, "", {std::string("set greparam=") + stored1 + stored1}},
          // A delete removes every equal record and keeps the rest.
          {{{"greparam",
             "1<1<10.0.0.1<<203.0.113.5<1<10<<>1<3<10.0.0.3<<1.1.1.1<0<<<>1<1<10.0.0.1<<203.0.113.5<1<10<<>"}},
           no_t1.c_str(),
           0,
           "",
           {"set greparam=1<3<10.0.0.3<<1.1.1.1<0<<<>"}},
          {{{"greparam", stored1}}, no_t1.c_str(), 0, "", {"set greparam="}},
          // Keepalive off is another record: the delete must say off too.
          {{{"greparam", "1<1<10.0.0.1<<203.0.113.5<0<10<<>"}}, no_t1.c_str(), W, not_found, {}},
          {{}, no_t1.c_str(), W, not_found, {}},
      });
}

// Index 9 is stopped by the parser's <1-8> range. The other two lines parse, so the handler must
// refuse them itself.
TEST_F(Gre, TunnelRefusals) {
  // Stored as typed, "a<b" would add a field to the record and "a>b" would end it early, and later
  // reads of the list would split it in the wrong places.
  clitest::expect_rows(
      CONFIG_NODE,
      {
          {{},
           "gre index 9 tunnel 10.0.0.1 source null dest 1.2.3.4 keepalive on interval 1 retry 1 description x",
           CMD_RESULT_NO_MATCH,
           "",
           {}},
          {{},
           "gre index 1 tunnel 10.0.0.1 source null dest 1.2.3.4 keepalive on interval 1 retry 1 description a<b",
           W,
           "% A word may not contain \"<\" or \">\"\r\n",
           {}},
          {{},
           "gre index 1 tunnel 10.0.0.1 source null dest 1.2.3.4 keepalive on interval 1 retry 1 description a>b",
           W,
           "% A word may not contain \"<\" or \">\"\r\n",
           {}},
      });
  // record_of finds the command with strcmp, so this must equal the installed string character for
  // character, or the lookup fails before any case runs. Each case's argv holds just the eight
  // variable words; fixed words such as "tunnel" are not passed.
  const char *s =
      "gre index <1-8> tunnel A.B.C.D source (A.B.C.D|null) dest A.B.C.D keepalive (on|off) interval "
      "(<0-255>|null) retry (<0-255>|null) description (WORD|null)";
  // Some cases carry two faults to pin the order of the checks. Index 9 with address 10.0.0
  // reports the index, and address 10.0.0 with interval 256 reports the address, so the order is
  // index, addresses, numbers. The last case has a "null" interval, which passes, so its message
  // comes from retry -1.
  clitest::expect_direct(
      CONFIG_NODE,
      {
          {{}, s, {"0", "10.0.0.1", "null", "1.2.3.4", "on", "1", "1", "x"}, W, "Index number error!\r\n", {}},
          {{}, s, {"9", "10.0.0", "null", "1.2.3.4", "on", "1", "1", "x"}, W, "Index number error!\r\n", {}},
          {{}, s, {"1", "10.0.0", "null", "1.2.3.4", "on", "256", "1", "x"}, W, "Error ip address\r\n", {}},
          {{}, s, {"1", "10.0.0.1", "gw", "1.2.3.4", "on", "1", "1", "x"}, W, "Error ip address\r\n", {}},
          {{}, s, {"1", "10.0.0.1", "null", "1.2.3", "on", "1", "1", "x"}, W, "Error ip address\r\n", {}},
          {{},
           s,
           {"1", "10.0.0.1", "null", "1.2.3.4", "on", "256", "1", "x"},
           W,
           "Interval or retry number error!\r\n",
           {}},
          {{},
           s,
           {"1", "10.0.0.1", "null", "1.2.3.4", "on", "null", "-1", "x"},
           W,
           "Interval or retry number error!\r\n",
           {}},
      });
}

TEST_F(Gre, OverlongRecordsAreRefusedNotCut) {
  // The tunnel record without the description takes 28 characters here.
  const std::string head =
      "gre index 1 tunnel 10.0.0.1 source null dest 1.2.3.4 keepalive on interval 1 retry 1 description ";
  // The limit counts the record without its closing ">". 28 + 226 = 254 is accepted and stored as
  // 255 characters; one more "d" makes 255 and is refused.
  const std::string fits = head + std::string(254 - 28, 'd'), over = head + std::string(255 - 28, 'd');
  const std::string route_over = "gre index 1 destination 10.0.0.0/8 description " + std::string(127 - 15, 'r');
  clitest::expect_rows(
      CONFIG_NODE,
      {
          {{}, fits.c_str(), 0, "", {"set greparam=1<1<10.0.0.1<<1.2.3.4<1<1<1<" + std::string(226, 'd') + ">"}},
          {{}, over.c_str(), W, "% The rule is too long: at most 254 characters\r\n", {}},
          {{}, route_over.c_str(), W, "% The rule is too long: at most 126 characters\r\n", {}},
      });
}

// The length of a single record and the length of the list are separate limits: t1 is short enough
// by itself and is refused only because of what is already stored.
TEST_F(Gre, FullListRefusesAndKeepsItsRecords) {
  // 511 characters at most: 12 records make 504, the new one would end at 539.
  std::string full;
  // Equal records are fine as filler, since adding does not look for duplicates.
  for (int i = 0; i < 12; i++) full += "1<1<10.0.0.1<<203.0.113.5<1<10<<fill-xxxx>";
  // Guards the arithmetic: 12 records of 42 characters leave 7 of the 511 free, too few for t1's
  // record. If the filler text is edited, this stops the test before a misleading result.
  ASSERT_EQ(full.size(), 12u * 42);
  clitest::Store fresh;
  clitest::Store::preset("greparam", full.c_str());
  clitest::Session s(CONFIG_NODE);
  EXPECT_EQ(s.run(t1), W);
  EXPECT_EQ(s.out(), "% The list is full: at most 511 characters\r\n");
  // The preset above does not show up in the journal, so an empty journal means the refused line
  // made no write.
  EXPECT_TRUE(journal().empty());
  // Read back as well, to show that the old list was neither cut nor cleared.
  EXPECT_EQ(cli_nvram_get("greparam"), full);
}

TEST_F(Gre, TunnelTableShowsAutoForEmptyFieldsButTheDescription) {
  // Between them the two records leave source, interval, retry and description empty, so each of
  // these columns is seen both filled and empty.
  clitest::Store::preset("greparam", "1<1<10.0.0.1<<203.0.113.5<1<10<<>1<8<10.0.0.2<192.0.2.1<203.0.113.6<0<<255<hq>");
  clitest::Session s(CONFIG_NODE);
  ASSERT_EQ(s.run("show gre tunnel table"), CMD_RESULT_OK);
  // The first and the keepalive columns show the stored digits, not "on" or "off". An empty
  // source, interval or retry reads "auto", but an empty description stays blank.
  EXPECT_EQ(s.out(),
            table_line(TUNNEL_FORMAT, "On", "Index", "Tunnel Address", "Tunnel Source", "Tunnel Destination",
                       "Keepalive", "Interval", "Retries", "Description") +
                table_line(TUNNEL_FORMAT, "---", "-----", "-------------", "-------------", "-----------------",
                           "----------", "--------", "-------", "-------------") +
                table_line(TUNNEL_FORMAT, "1", "1", "10.0.0.1", "auto", "203.0.113.5", "1", "10", "auto", "") +
                table_line(TUNNEL_FORMAT, "1", "8", "10.0.0.2", "192.0.2.1", "203.0.113.6", "0", "auto", "255", "hq"));
}

TEST_F(Gre, RoutesCheckThePrefixBeforeTheIndex) {
  // A route record is a leading 1, the index, the prefix and the description. The last row shows
  // that a delete compares the description too: a stored "x" does not match "null", which stands
  // for an empty field.
  clitest::expect_rows(CONFIG_NODE, {
                                        {{},
                                         "gre index 2 destination 192.168.50.0/24 description null",
                                         0,
                                         "",
                                         {"set greroute=1<2<192.168.50.0/24<>"}},
                                        {{{"greroute", "1<2<192.168.50.0/24<>"}},
                                         "gre index 3 destination 10.1.0.0/16 description lab",
                                         0,
                                         "",
                                         {"set greroute=1<2<192.168.50.0/24<>1<3<10.1.0.0/16<lab>"}},
                                        {{{"greroute", "1<2<192.168.50.0/24<>1<3<10.1.0.0/16<lab>"}},
                                         "no gre index 2 destination 192.168.50.0/24 description null",
                                         0,
                                         "",
                                         {"set greroute=1<3<10.1.0.0/16<lab>"}},
                                        // The prefix as typed: another text of the same network matches nothing.
                                        {{{"greroute", "1<2<192.168.050.0/24<>"}},
                                         "no gre index 2 destination 192.168.50.0/24 description null",
                                         W,
                                         not_found,
                                         {}},
                                        {{{"greroute", "1<2<192.168.50.0/24<x>"}},
                                         "no gre index 2 destination 192.168.50.0/24 description null",
                                         W,
                                         not_found,
                                         {}},
                                    });
  const char *s = "gre index <1-8> destination A.B.C.D/M description (WORD|null)";
  clitest::expect_direct(CONFIG_NODE, {
                                          {{}, s, {"9", "10.0.0.300/8", "null"}, W, "% Malformed address \r\n", {}},
                                          {{}, s, {"0", "net", "null"}, W, "% Malformed address \r\n", {}},
                                          {{}, s, {"9", "10.0.0.0/8", "null"}, W, "Index number error!\r\n", {}},
                                          {{}, s, {"0", "10.0.0.0/8", "null"}, W, "Index number error!\r\n", {}},
                                      });
}

TEST_F(Gre, RouteTable) {
  // The second record has an empty index, which the <1-8> word cannot produce, so it has to be
  // preset to reach the "auto" of that column.
  clitest::Store::preset("greroute", "1<2<192.168.50.0/24<>1<<10.1.0.0/16<lab>");
  clitest::Session s(CONFIG_NODE);
  ASSERT_EQ(s.run("show gre router table"), CMD_RESULT_OK);
  EXPECT_EQ(s.out(), table_line(ROUTE_FORMAT, "On", "Index", "Destination Address", "Description") +
                         table_line(ROUTE_FORMAT, "---", "-----", "-------------------", "-------------") +
                         table_line(ROUTE_FORMAT, "1", "2", "192.168.50.0/24", "") +
                         table_line(ROUTE_FORMAT, "1", "auto", "10.1.0.0/16", "lab"));
  clitest::expect_help_for_every_word(CONFIG_NODE, {"gre", "no gre", "show gre"});
}

}  // namespace
