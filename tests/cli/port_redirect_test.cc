// Port redirect and port trigger lists in the whole configuration tree:
// stored records, refusals in the handler's order, deletes that compare
// the typed text, and both tables byte for byte.
#include <gtest/gtest.h>

#include "cli/core/store.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/table_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

using PortRedirect = systemtest::Tree;
// W is the result of a line that reaches a handler and is refused there. A line the parser turns
// away ends in CMD_RESULT_NO_MATCH or CMD_RESULT_AMBIGUOUS, with no text.
const int OK = CMD_RESULT_OK, W = CMD_RESULT_WARNING;

// The expected text is built from the rows with the same format for both format arguments, so a
// changed width has to be changed here once. The widths pad short text but do not cut long text.
// The dash runs are 3, 8, 8, 11, 8 and 11 long and do not follow the length of the headings above
// them.
std::string redirect_table(const std::vector<S> &rows) {
  const char *f = "  %-5s %-10s %-10s %-20s %-10s %-20s %s";
  return clitest::table(f, f, {"On", "Proto", "Int Port", "Dst Address", "Ext Port", "Description"},
                        {"---", std::string(8, '-'), std::string(8, '-'), std::string(11, '-'), std::string(8, '-'),
                         std::string(11, '-')},
                        rows);
}
// A trigger record has no destination address, so this table has five headings instead of six. Its
// port columns are 20 wide and the description column 30, which is why it cannot share the format
// of the redirect table.
std::string trigger_table(const std::vector<S> &rows) {
  const char *f = "  %-5s %-10s %-20s %-20s %-30s %s";
  return clitest::table(f, f, {"On", "Proto", "Trigger Ports", "Forwarded Ports", "Description"},
                        {"---", std::string(6, '-'), std::string(14, '-'), std::string(16, '-'), std::string(14, '-')},
                        rows);
}

}  // namespace

// A record is the on flag 1, a protocol code, the words in typed order and a closing ">". The
// codes are 1 for tcp, 2 for udp and 3 for tcp/udp. An add puts the new record straight behind the
// stored text, which already ends in ">".
TEST_F(PortRedirect, AddsStoreTheirRecords) {
  // A row holds the values stored beforehand, the typed line, the result, the printed text and the
  // expected writes. Ports are kept as text, so 0161 passes the range and is stored with its zero.
  // A word may be shortened while it stays unambiguous: u gives code 2 and tcp/ gives code 3.
  systemtest::expect_rows(
      CONFIG_NODE,
      {
          {{},
           "port redirect protocol tcp inport 80 dstaddr 192.168.1.10 export 8080 description web",
           OK,
           "",
           {"set portredirect=1<1<80<192.168.1.10<8080<web>"}},
          {{},
           "port redirect protocol tcp/udp inport 53 dstaddr 10.0.0.1 export 5353 description null",
           OK,
           "",
           {"set portredirect=1<3<53<10.0.0.1<5353<null>"}},
          {{{"portredirect", "1<1<80<192.168.1.10<8080<web>"}},
           "port redirect protocol u inport 0161 dstaddr 10.0.0.2 export 161 description snmp",
           OK,
           "",
           {"set portredirect=1<1<80<192.168.1.10<8080<web>1<2<0161<10.0.0.2<161<snmp>"}},
          {{},
           "port triger protocol udp triger port 5000 forward port 6000 description game",
           OK,
           "",
           {"set trigforward=1<2<5000<6000<game>"}},
          {{},
           "port triger protocol tcp triger port 1 forward port 65535 description null",
           OK,
           "",
           {"set trigforward=1<1<1<65535<null>"}},
          {{},
           "port triger protocol tcp/ triger port 7 forward port 8 description x",
           OK,
           "",
           {"set trigforward=1<3<7<8<x>"}},
          // "t" begins both "tcp" and "tcp/udp".
          {{}, "port triger protocol t triger port 7 forward port 8 description x", CMD_RESULT_AMBIGUOUS, "", {}},
      });
}

// These lines go through the parser, so port 0 finds no match, while 192.168.1 is accepted as the
// beginning of an address and left for the handler to refuse. The add and the delete answer a bad
// address with the same text.
TEST_F(PortRedirect, RefusalsWriteNothing) {
  // The two characters separate fields and records, so a description such as a<b would read back
  // as two fields.
  const char *sep = "% A word may not contain \"<\" or \">\"\r\n";
  // The loop stops at 49 records of 10 characters, 490 in all. The rule tried on it,
  // 1<1<1000<2000<abcdefghij>, has 25, which would make 515 against a limit of 511. The rule alone
  // is short enough, so the answer comes from the list check.
  std::string nearly_full;
  while (nearly_full.size() < 490) nearly_full += "1<1<1<2<x>";
  // The fields before the description take 18 characters, so the description gets 126 - 18 + 1 =
  // 109. That makes a rule of 127, one more than allowed.
  std::string long_description(126 - std::string("1<1<80<1.2.3.4<80<").size() + 1, 'd');
  std::string too_long =
      "port redirect protocol tcp inport 80 dstaddr 1.2.3.4 export 80 description " + long_description;
  systemtest::expect_rows(
      CONFIG_NODE,
      {
          {{},
           "port redirect protocol tcp inport 80 dstaddr 192.168.1 export 8080 description web",
           W,
           "Error ip address\r\n",
           {}},
          {{},
           "no port redirect protocol tcp inport 80 dstaddr 192.168.1 export 8080 description web",
           W,
           "Error ip address\r\n",
           {}},
          {{}, "port redirect protocol tcp inport 80 dstaddr 1.2.3.4 export 8080 description a<b", W, sep, {}},
          {{}, "port triger protocol tcp triger port 1 forward port 2 description >", W, sep, {}},
          {{}, too_long.c_str(), W, "% The rule is too long: at most 126 characters\r\n", {}},
          {{{"trigforward", nearly_full.c_str()}},
           "port triger protocol tcp triger port 1000 forward port 2000 description abcdefghij",
           W,
           "% The list is full: at most 511 characters\r\n",
           {}},
          {{}, "port triger protocol tcp triger port 0 forward port 2 description x", CMD_RESULT_NO_MATCH, "", {}},
      });
  // The accepted side of the limit needs an empty store, because the expected value below is this
  // one record and nothing else.
  clitest::Store fresh;
  clitest::Session s(CONFIG_NODE);
  // Without its last "d" the rule has exactly 126 characters and is taken.
  EXPECT_EQ(s.run(too_long.substr(0, too_long.size() - 1)), OK);
  // The closing ">" is not counted in the 126, so the stored value is 127 characters long.
  EXPECT_EQ(cli_nvram_get("portredirect"), "1<1<80<1.2.3.4<80<" + long_description.substr(1) + ">");
}

// Past the parser: the redirect checks its address before its ports.
TEST_F(PortRedirect, HandlersCheckAddressThenPorts) {
  // The first case has a bad address and two bad ports but expects the address text, which fixes
  // the order of the checks.
  const char *ip = "Error ip address\r\n", *port = "Error port number\r\n";
  // The string picks the command by its full syntax, and argv holds just the words that vary. A
  // redirect takes five of them, a trigger four because it has no address.
  struct {
    const char *string;
    std::vector<const char *> argv;
    const char *out;
  } cases[] = {
      {"port redirect protocol (tcp|udp|tcp/udp) inport <1-65535> dstaddr A.B.C.D export <1-65535> description WORD",
       {"tcp", "0", "1.2.3", "0", "d"},
       ip},
      {"port redirect protocol (tcp|udp|tcp/udp) inport <1-65535> dstaddr A.B.C.D export <1-65535> description WORD",
       {"tcp", "0", "1.2.3.4", "1", "d"},
       port},
      {"no port redirect protocol (tcp|udp|tcp/udp) inport <1-65535> dstaddr A.B.C.D export <1-65535> description "
       "WORD",
       {"tcp", "1", "1.2.3.4", "65536", "d"},
       port},
      {"port triger protocol (tcp|udp|tcp/udp) triger port <1-65535> forward port <1-65535> description WORD",
       {"tcp", "x", "1", "d"},
       port},
      {"no port triger protocol (tcp|udp|tcp/udp) triger port <1-65535> forward port <1-65535> description WORD",
       {"tcp", "1", "-5", "d"},
       port},
  };
  // The parser would stop these port values, so the handlers are called directly. A refusal must
  // leave the store alone and ask for no restart.
  for (const auto &c : cases) {
    clitest::HandlerRun h = clitest::run_handler(CONFIG_NODE, c.string, c.argv);
    EXPECT_EQ(h.result, W) << c.string;
    EXPECT_EQ(h.out, c.out) << c.string;
    EXPECT_TRUE(h.writes.empty());
    EXPECT_EQ(h.restarts, 0u);
  }
}

// A delete builds the record from the typed words and looks for the same text with the on flag 1.
// Numbers are not compared by value: 080 does not find 80, and 08 does not find 8.
TEST_F(PortRedirect, DeletesCompareTheTypedText) {
  const char *r = "1<1<80<192.168.1.10<8080<web";
  const char *other = "1<2<53<10.0.0.1<53<dns";
  const char *del = "no port redirect protocol tcp inport 80 dstaddr 192.168.1.10 export 8080 description web";
  const char *miss = "Not find the input rule\r\n";
  // The record stands at both ends, with an empty record before the second one. One delete removes
  // both copies and the empty record, and leaves the other rule with its closing ">".
  std::string twice = std::string(r) + ">" + other + ">>" + r + ">";
  // Skipping the first character of the record and putting "0" in front gives the same rule
  // switched off, which the delete must not find.
  std::string off = std::string("0") + (r + 1) + ">";
  systemtest::expect_rows(
      CONFIG_NODE,
      {
          {{{"portredirect", twice.c_str()}}, del, OK, "", {std::string("set portredirect=") + other + ">"}},
          {{{"portredirect", off.c_str()}}, del, W, miss, {}},
          {{}, del, W, miss, {}},
          {{{"portredirect", ""}}, del, W, miss, {}},
          {{{"portredirect", twice.c_str()}},
           "no port redirect protocol tcp inport 080 dstaddr 192.168.1.10 export 8080 description web",
           W,
           miss,
           {}},
          {{{"portredirect", twice.c_str()}},
           "no port redirect protocol udp inport 80 dstaddr 192.168.1.10 export 8080 description web",
           W,
           miss,
           {}},
          {{{"trigforward", "1<3<7<8<x>1<3<7<8<null>"}},
           "no port triger protocol tcp/udp triger port 7 forward port 8 description null",
           OK,
           "",
           {"set trigforward=1<3<7<8<x>"}},
          {{{"trigforward", "1<3<7<8<x>"}},
           "no port triger protocol tcp/udp triger port 7 forward port 08 description x",
           W,
           miss,
           {}},
      });
  // One differing port among otherwise equal fields is enough for a miss, and the whole list is
  // read back to show that it kept even its empty record.
  clitest::Store fresh;
  clitest::Store::preset("portredirect", twice.c_str());
  clitest::Session s(CONFIG_NODE);
  EXPECT_EQ(s.run("no port redirect protocol tcp inport 81 dstaddr 192.168.1.10 export 8080 description web"), W);
  EXPECT_EQ(cli_nvram_get("portredirect"), twice);
}

TEST_F(PortRedirect, TablesByteForByte) {
  // The name of 23 characters is wider than its column of 20 and pushes the rest of the line to
  // the right. Protocol code 9 is unknown and shows as "both", the same as 3.
  clitest::Store::preset("portredirect",
                         "1<1<80<192.168.1.10<8080<web>0<3<53<10.0.0.1<5353<null>1<2<1<a-long-"
                         "destination-name<2<d>1<9<1<2<3<4>1");
  // The last record has no closing ">" and still gets its row. Its protocol "x" is no number and
  // shows as "both".
  clitest::Store::preset("trigforward", "1<2<5000<6000<game>1<x<1<2<null");
  clitest::Session s(CONFIG_NODE);
  struct {
    const char *line;
    std::string out;
  } cases[] = {
      {"show port redirect table", redirect_table({{"1", "tcp", "80", "192.168.1.10", "8080", "web"},
                                                   {"0", "both", "53", "10.0.0.1", "5353", "null"},
                                                   {"1", "udp", "1", "a-long-destination-name", "2", "d"},
                                                   {"1", "both", "1", "2", "3", "4"},
                                                   // No protocol field: an empty column.
                                                   {"1", "", "", "", "", ""}})},
      {"show port trigerred table",
       trigger_table({{"1", "udp", "5000", "6000", "game"}, {"1", "both", "1", "2", "null"}})},
  };
  // One session runs both lines, and out() must hold the text of the latest line alone for the
  // second comparison to pass.
  for (const auto &c : cases) {
    EXPECT_EQ(s.run(c.line), OK) << c.line;
    EXPECT_EQ(s.out(), c.out) << c.line;
  }
  // With nothing stored the table still prints its headings and dashes. No show command may write.
  clitest::Store fresh;
  EXPECT_EQ(s.run("show port redirect table"), OK);
  EXPECT_EQ(s.out(), redirect_table({}));
  EXPECT_TRUE(journal().empty());
}

// The four beginnings cover the adds, the deletes and the two tables, so a word added to one of
// these commands needs its help text too.
TEST_F(PortRedirect, EveryWordHasHelp) {
  systemtest::expect_help_for_every_word(CONFIG_NODE,
                                         {"port ", "no port ", "show port redirect", "show port trigerred"});
}
