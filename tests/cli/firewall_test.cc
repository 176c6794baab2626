// The firewall filter commands in the whole configuration tree: each typed
// line and the exact value it stores (one web-server restart per key),
// refusals in the order of the words, deletes, the "firmwall domain" forms
// and the tables byte for byte.
#include <gtest/gtest.h>

#include "cli/core/store.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/table_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

using Firewall = systemtest::Tree;
// The two results a handler gives here. Lines refused by the parser are marked with
// CMD_RESULT_NO_MATCH in their rows.
const int OK = CMD_RESULT_OK, W = CMD_RESULT_WARNING;

// Has ten fields for nine titles: the last, unpadded %s comes after the description column. The
// widths are minimums, so a longer text is printed whole and pushes the rest of its line to the
// right.
const char *const rule_format = "  %-5s %-20s %-20s %-20s %-10s %-20s %-20s %-10s %-20s %s";
const S rule_titles = {"On",          "Source MAC",       "Source IP", "Destination IP", "Protocol",
                       "Source Port", "Destination Port", "Policy",    "Description"};
// The dashes do not follow the title lengths: "Destination IP" has 14 letters over 13 dashes and
// "Policy" 6 over 7. They must be kept as literal counts, not computed from the titles.
const S rule_dashes = {"---",
                       std::string(10, '-'),
                       std::string(10, '-'),
                       std::string(13, '-'),
                       std::string(8, '-'),
                       std::string(11, '-'),
                       std::string(17, '-'),
                       std::string(7, '-'),
                       std::string(16, '-')};
// Shared by the keyword, URL and domain tables. As in the rule format, one more %s follows the
// last titled column.
const char *const filter_format = "  %-5s %-30s %-30s %s";
const S filter_dashes = {"---", std::string(15, '-'), std::string(16, '-')};

// Builds the expected text from plain cells, so a test lists what each column shows and leaves the
// padding to the format.
std::string rule_table(const std::vector<S> &rows) {
  return clitest::table(rule_format, rule_format, rule_titles, rule_dashes, rows);
}
// The title of the middle column is all that differs between the three web filter tables. With no
// rows it gives the text expected for an empty list.
std::string filter_table(const char *title, const std::vector<S> &rows) {
  return clitest::table(filter_format, filter_format, {"On", title, "Description"}, filter_dashes, rows);
}

// Joins by literal concatenation, so the argument must be a string literal; a variable such as
// "full" has to be added through std::string instead.
#define RULE(words) "firmwall " words
// The extra word selects the other list: these lines store in routeraccessrules, those of RULE in
// ipportfilterrules.
#define ACCESS(words) "firmwall access " words

}  // namespace

// A record holds the on flag, MAC, source IP, destination IP, protocol, source port, destination
// port, policy and description, split by "<" and closed by ">". Protocols are stored as none 0,
// tcp 1, udp 2 and icmp 3, policies as drop 0 and accept 1. Thus a rule with all words "null",
// protocol none, ports 5 and 6 and policy accept becomes "1<<<<0<5<6<1<>".
TEST_F(Firewall, PacketRulesStoreTheirRecords) {
  // Typed after both command forms, so the two lists must receive the same record and differ in
  // the key alone.
  const char *full =
      "srcmac 00:11:22:33:44:55 srcip 192.168.1.5 dstip 10.0.0.1 protocol tcp srcport 1024 "
      "dstport 80 policy drop description web";
  // The strings built inside the rows are temporaries whose c_str() pointers stay valid until this
  // whole statement ends. Moving the rows into a variable would leave those pointers dangling,
  // unless the strings are kept as well.
  systemtest::expect_rows(
      CONFIG_NODE,
      {
          {{},
           (std::string("firmwall ") + full).c_str(),
           OK,
           "",
           {"set ipportfilterrules=1<00:11:22:33:44:55<192.168.1.5<10.0.0.1<1<1024<80<0<web>"}},
          {{},
           (std::string("firmwall access ") + full).c_str(),
           OK,
           "",
           {"set routeraccessrules=1<00:11:22:33:44:55<192.168.1.5<10.0.0.1<1<1024<80<0<web>"}},
          // "null" empties a field; protocol none keeps its ports as typed.
          {{},
           RULE("srcmac null srcip null dstip null protocol none srcport 5 dstport 6 policy accept "
                "description null"),
           OK,
           "",
           {"set ipportfilterrules=1<<<<0<5<6<1<>"}},
          // icmp empties both ports, whatever was typed.
          {{},
           RULE("srcmac null srcip 1.2.3.4 dstip null protocol icmp srcport 5 dstport 6 policy accept "
                "description ping"),
           OK,
           "",
           {"set ipportfilterrules=1<<1.2.3.4<<3<<<1<ping>"}},
          {{},
           ACCESS("srcmac null srcip null dstip 10.1.1.1 protocol udp srcport null dstport 53 policy accept "
                  "description dns"),
           OK,
           "",
           {"set routeraccessrules=1<<<10.1.1.1<2<<53<1<dns>"}},
          // Abbreviated choices arrive as their full words: "policy d" stores the drop code.
          {{},
           RULE("srcmac null srcip null dstip null protocol u srcport 7 dstport null policy d description x"),
           OK,
           "",
           {"set ipportfilterrules=1<<<<2<7<<0<x>"}},
          {{},
           RULE("srcmac null srcip null dstip null protocol i srcport 7 dstport 8 policy a description x"),
           OK,
           "",
           {"set ipportfilterrules=1<<<<3<<<1<x>"}},
          {{},
           RULE("srcmac null srcip null dstip null protocol n srcport 7 dstport 8 policy a description x"),
           OK,
           "",
           {"set ipportfilterrules=1<<<<0<7<8<1<x>"}},
          // Beside "null", a word a MAC or description takes is that word; one that
          // no address or port takes is "null".
          {{},
           RULE("srcmac n srcip n dstip nu protocol tcp srcport n dstport nul policy drop description nu"),
           OK,
           "",
           {"set ipportfilterrules=1<n<<<1<<<0<nu>"}},
          // Ports and the MAC as typed; a new rule goes last.
          {{{"ipportfilterrules", "1<<<<0<<<1<>"}},
           RULE("srcmac AA-bb srcip null dstip null protocol tcp srcport 080 dstport 65535 policy drop "
                "description null"),
           OK,
           "",
           {"set ipportfilterrules=1<<<<0<<<1<>1<AA-bb<<<1<080<65535<0<>"}},
      });
}

// Web filter records have three fields, the on flag, the word and the description, with the ">" in
// front instead of behind. Adding poker to ">1<games<" gives ">1<games<>1<poker<cards". The domain
// forms write three different keys: enable and disable go to portfilterenabled, policy to
// defaultfirewallpolicy, and a domain with a description to webhostfilters.
TEST_F(Firewall, WebFiltersAndSettings) {
  // The domain rows pin how a word is matched: "e" alone is short for enable, "enabled" is longer
  // than the keyword and so is taken as a domain, and "enable" in full is the keyword even when a
  // description follows, which leaves no matching command.
  systemtest::expect_rows(
      CONFIG_NODE,
      {
          // Every record is preceded by ">", the first one too.
          {{}, "firmwall keyword games description null", OK, "", {"set keywordfilters=>1<games<"}},
          // The word itself is never replaced.
          {{}, "firmwall keyword null description null", OK, "", {"set keywordfilters=>1<null<"}},
          // A description that abbreviates "null" is a description.
          {{}, "firmwall keyword games description n", OK, "", {"set keywordfilters=>1<games<n"}},
          {{{"keywordfilters", ">1<games<"}},
           "firmwall keyword poker description cards",
           OK,
           "",
           {"set keywordfilters=>1<games<>1<poker<cards"}},
          {{},
           "firmwall url www.example.com/ads description ads",
           OK,
           "",
           {"set weburlfilters=>1<www.example.com/ads<ads"}},
          {{}, "firmwall domain example.com description null", OK, "", {"set webhostfilters=>1<example.com<"}},
          // The three "firmwall domain" forms each reach their own row.
          {{}, "firmwall domain enable", OK, "", {"set portfilterenabled=1"}},
          {{}, "firmwall domain disable", OK, "", {"set portfilterenabled=0"}},
          {{}, "firmwall domain e", OK, "", {"set portfilterenabled=1"}},
          {{}, "firmwall domain policy whitelist", OK, "", {"set defaultfirewallpolicy=0"}},
          {{}, "firmwall domain policy blacklist", OK, "", {"set defaultfirewallpolicy=1"}},
          {{}, "firmwall domain p b", OK, "", {"set defaultfirewallpolicy=1"}},
          {{}, "firmwall domain enabled description null", OK, "", {"set webhostfilters=>1<enabled<"}},
          // A keyword of the other forms typed in full is that keyword, not a domain.
          {{}, "firmwall domain enable description null", CMD_RESULT_NO_MATCH, "", {}},
          {{}, "firmwall domain policy description null", CMD_RESULT_NO_MATCH, "", {}},
      });
}

// Covers each kind of refusal: a malformed address, a separator inside a word, a record that is
// too long, a list that is full and a port the parser rejects. The writes are empty in every row,
// so no part of a refused rule may be stored.
TEST_F(Firewall, RefusalsWriteNothing) {
  const char *ip = "Error ip address\r\n";
  // Both characters structure the stored list. A "<" inside a word would shift the fields after
  // it, and a ">" would end the record early.
  const char *sep = "% A word may not contain \"<\" or \">\"\r\n";
  // One character too many: the fields before the description take 11 characters, so 254 - 11 + 1
  // gives 244 letters and a record of 255 before its closing ">".
  std::string long_description(254 - std::string("1<<<<0<<<1<").size() + 1, 'd');
  // Grows by 12 characters at a time and stops at 492. The rule added to it below takes 38 with
  // its closing ">", far below the limit for one rule, but 530 in total is past the 511 allowed
  // for the list.
  std::string nearly_full;
  while (nearly_full.size() < 490) nearly_full += "1<<<<0<<<1<>";
  // The description comes last, so cutting one character off this line shortens the description
  // and nothing else. The check at the end of the test relies on that.
  std::string too_long = RULE(
                             "srcmac null srcip null dstip null protocol none srcport null dstport null policy "
                             "accept description ") +
                         long_description;
  // The two address rows put the bad address once in the source and once in the destination, and
  // the last row shows that a delete refuses separators just as an add does.
  systemtest::expect_rows(
      CONFIG_NODE,
      {
          {{},
           RULE("srcmac null srcip 192.168.1 dstip null protocol tcp srcport 1 dstport 2 policy drop "
                "description x"),
           W,
           ip,
           {}},
          {{},
           ACCESS("srcmac null srcip null dstip 1.2.3 protocol tcp srcport 1 dstport 2 policy drop "
                  "description x"),
           W,
           ip,
           {}},
          {{},
           RULE("srcmac a<b srcip null dstip null protocol tcp srcport 1 dstport 2 policy drop "
                "description x"),
           W,
           sep,
           {}},
          {{}, "firmwall keyword a>b description null", W, sep, {}},
          {{}, "firmwall url a description x<y", W, sep, {}},
          {{}, too_long.c_str(), W, "% The rule is too long: at most 254 characters\r\n", {}},
          {{{"ipportfilterrules", nearly_full.c_str()}},
           RULE("srcmac null srcip null dstip null protocol none srcport null dstport null policy accept "
                "description abcdefghijklmnopqrstuvwxyz"),
           W,
           "% The list is full: at most 511 characters\r\n",
           {}},
          // The parser already refuses a port out of range.
          {{},
           RULE("srcmac null srcip null dstip null protocol tcp srcport 0 dstport 2 policy drop description x"),
           CMD_RESULT_NO_MATCH,
           "",
           {}},
          {{}, "no firmwall keyword a>b description null", W, sep, {}},
      });
  // The longest rule that fits is taken whole.
  clitest::Store fresh;
  clitest::Session s(CONFIG_NODE);
  // Now 243 letters, matching the line typed next, which is cut by one character as well.
  long_description.pop_back();
  EXPECT_EQ(s.run(too_long.substr(0, too_long.size() - 1)), OK);
  // The record is 11 + 243 = 254 characters and the stored value 255, so the closing ">" does not
  // count towards the limit of one rule.
  EXPECT_EQ(cli_nvram_get("ipportfilterrules"), "1<<<<0<<<1<" + long_description + ">");
}

// Past the parser, the handler checks the words in their order: source IP,
// destination IP, source port, destination port; "null" passes each.
TEST_F(Firewall, ChecksRunInTheOrderOfTheWords) {
  // Both addresses share one message and so do both ports, so the output tells an address refusal
  // from a port refusal but not which of the two words caused it.
  const char *ip = "Error ip address\r\n", *port = "Error port number\r\n";
  // The words are, in order, MAC, source IP, destination IP, protocol, source port, destination
  // port, policy and description. A null "out" marks words that pass every check. The first two
  // cases have a bad address and a bad port together and must report the address, which shows that
  // the addresses are checked first.
  struct {
    std::vector<const char *> argv;
    const char *out;
  } cases[] = {
      {{"m", "1.2.3", "x", "tcp", "0", "0", "drop", "d"}, ip},
      {{"m", "null", "x", "tcp", "0", "0", "drop", "d"}, ip},
      {{"m", "null", "null", "tcp", "0", "99999", "drop", "d"}, port},
      {{"m", "null", "null", "tcp", "null", "65536", "drop", "d"}, port},
      {{"m", "null", "null", "tcp", "x", "1", "drop", "d"}, port},
      // icmp empties the ports only after they passed.
      {{"m", "null", "null", "icmp", "0", "1", "drop", "d"}, port},
      {{"m", "null", "null", "tcp", "null", "null", "drop", "d"}, nullptr},
      {{"m", "null", "null", "tcp", "1x", "65535", "drop", "d"}, nullptr},
  };
  // One add and one delete, each on a different list. Both take the same eight words, so the same
  // cases must be refused in the same way.
  for (const char *string :
       {"firmwall srcmac (WORD|null) srcip (A.B.C.D|null) dstip (A.B.C.D|null) protocol (none|tcp|udp|icmp) srcport "
        "(<1-65535>|null) dstport (<1-65535>|null) policy (drop|accept) description (WORD|null)",
        "no firmwall access srcmac (WORD|null) srcip (A.B.C.D|null) dstip (A.B.C.D|null) protocol "
        "(none|tcp|udp|icmp) srcport (<1-65535>|null) dstport (<1-65535>|null) policy (drop|accept) description "
        "(WORD|null)"}) {
    for (const auto &c : cases) {
      // Hands the words straight to the handler. Typed as a line, a port of 0 would end in the
      // parser as no match and never reach this check.
      clitest::HandlerRun h = clitest::run_handler(CONFIG_NODE, string, c.argv);
      // The result is left unchecked here because it depends on the command: the same words
      // succeed as an add and miss as a delete. What both share is that no message with "Error"
      // appears.
      if (!c.out) {
        // Passed every check: an add stores, a delete finds nothing.
        EXPECT_EQ(h.out.find("Error"), std::string::npos) << c.argv[4];
        continue;
      }
      // The source IP and source port are printed on failure, next to the command string, to help
      // find the case.
      EXPECT_EQ(h.result, W) << string << " " << c.argv[1] << " " << c.argv[4];
      EXPECT_EQ(h.out, c.out) << c.argv[1] << " " << c.argv[4];
      EXPECT_TRUE(h.writes.empty());
      // A refused rule must not restart the web server either, as nothing has changed for it to
      // load.
      EXPECT_EQ(h.restarts, 0u);
    }
  }
}

// A delete turns its words into a record and removes the entries equal to it, the on flag
// included. On a hit the list is rebuilt from what remains, without empty entries; on a miss it is
// left alone.
TEST_F(Firewall, Deletes) {
  // The record that "del" describes: "null" becomes an empty field, tcp 1 and drop 0. It ends in
  // its own ">", unlike "other" below.
  const char *r = "1<<1.2.3.4<<1<80<<0<web>";
  const char *other = "1<<<<2<<53<1<dns";
  const char *miss = "Not find the input rule\r\n";
  // Kept in one place so that the rows differ only in the stored list; rows that need another port
  // or policy spell the line out.
  const char *del =
      "no firmwall srcmac null srcip 1.2.3.4 dstip null protocol tcp srcport 80 dstport null policy "
      "drop description web";
  // Since the record already ends in ">", the one added here leaves an empty entry behind each
  // copy. Both copies and both gaps must be gone afterwards, leaving "other" and its ">".
  std::string twice = std::string(r) + ">" + other + ">" + r + ">";
  // Puts empty entries at the front and in the middle as well, to show that a rebuild drops them
  // wherever they are.
  std::string spaced = std::string(">>") + r + ">>" + other + ">";
  // The same record with its flag turned from 1 to 0; "r + 1" skips the first character. A delete
  // looks for an enabled rule, so this one must be a miss.
  std::string off = std::string("0") + (r + 1) + ">";
  // Removing the last rule stores an empty value instead of dropping the key. For web filters the
  // rebuilt list loses its leading ">": taking games out of ">1<games<>1<poker<cards" leaves
  // "1<poker<cards". In "domain null", the first word is a name to match literally, while the
  // "null" after description stands for an empty text.
  systemtest::expect_rows(
      CONFIG_NODE,
      {
          // Every equal record goes, in one write.
          {{{"ipportfilterrules", twice.c_str()}}, del, OK, "", {std::string("set ipportfilterrules=") + other + ">"}},
          {{{"ipportfilterrules", spaced.c_str()}}, del, OK, "", {std::string("set ipportfilterrules=") + other + ">"}},
          {{{"ipportfilterrules", r}}, del, OK, "", {"set ipportfilterrules="}},
          // Misses: nothing written.
          {{{"ipportfilterrules", off.c_str()}}, del, W, miss, {}},
          {{}, del, W, miss, {}},
          {{{"routeraccessrules", twice.c_str()}}, del, W, miss, {}},
          // Ports as typed: "080" is not "80".
          {{{"ipportfilterrules", r}},
           "no firmwall srcmac null srcip 1.2.3.4 dstip null protocol tcp srcport 080 dstport null policy drop "
           "description web",
           W,
           miss,
           {}},
          {{{"ipportfilterrules", r}},
           "no firmwall srcmac null srcip 1.2.3.4 dstip null protocol tcp srcport 80 dstport null policy accept "
           "description web",
           W,
           miss,
           {}},
          // An icmp rule goes whatever ports the delete names.
          {{{"routeraccessrules", "1<<<<3<<<1<ping>"}},
           "no firmwall access srcmac null srcip null dstip null protocol icmp srcport 9 dstport 10 policy accept "
           "description ping",
           OK,
           "",
           {"set routeraccessrules="}},
          // Web filters: "null" matches an empty description, the framing is rebuilt.
          {{{"keywordfilters", ">1<games<>1<poker<cards"}},
           "no firmwall keyword games description null",
           OK,
           "",
           {"set keywordfilters=1<poker<cards"}},
          {{{"keywordfilters", ">1<games<>1<poker<cards"}}, "no firmwall keyword poker description card", W, miss, {}},
          {{{"weburlfilters", ">1<a<>1<b<>1<a<"}},
           "no firmwall url a description null",
           OK,
           "",
           {"set weburlfilters=1<b<"}},
          {{{"webhostfilters", ">0<example.com<"}}, "no firmwall domain example.com description null", W, miss, {}},
          {{{"webhostfilters", ">1<example.com<>1<null<"}},
           "no firmwall domain null description null",
           OK,
           "",
           {"set webhostfilters=1<example.com<"}},
      });
  // A miss leaves the bytes as they were.
  clitest::Store fresh;
  // Starts from the list with empty entries, because tidying it on a miss would show up as a
  // changed value.
  clitest::Store::preset("ipportfilterrules", spaced.c_str());
  clitest::Session s(CONFIG_NODE);
  EXPECT_EQ(s.run("no firmwall srcmac null srcip null dstip null protocol none srcport null dstport null policy "
                  "drop description web"),
            W);
  // Compares the stored bytes, so even a rewrite that keeps the same rules but drops the gaps
  // would fail.
  EXPECT_EQ(cli_nvram_get("ipportfilterrules"), spaced);
}

// Loads each list directly with values the add commands would not produce, then compares the full
// output of the five show commands. No URL list is set, so its table must consist of the headings
// alone.
TEST_F(Firewall, TablesByteForByte) {
  // The odd values pin the fallbacks of the table: policy 7 is shown as accept and protocol 9 as
  // icmp. The last entry stops after its protocol and has no closing ">", yet it still gets a row,
  // in which the missing policy stays blank instead of turning into accept.
  clitest::Store::preset("ipportfilterrules",
                         "1<00:11:22:33:44:55<192.168.1.5<10.0.0.1<1<1024<80<0<web>>0<<<<0<<<1<>"
                         "1<<<<2<<53<7<a-long-description-of-the-rule>1<<<<3<<<1<x><<<<9");
  clitest::Store::preset("routeraccessrules", "1<<<10.1.1.1<2<<53<1<dns>");
  // Records switched off are listed too, with 0 in the first column, and a word that reads "null"
  // is printed as it is.
  clitest::Store::preset("keywordfilters", ">1<games<>1<null<>0<poker<cards");
  // Has no leading ">", the form a delete leaves behind, so the table must read lists with and
  // without it.
  clitest::Store::preset("webhostfilters", "1<example.com<");
  clitest::Session s(CONFIG_NODE);
  // The text is a std::string because the expected tables are built at run time by the helpers
  // above.
  struct {
    const char *line;
    std::string out;
  } cases[] = {
      {"show firmwall ipport table",
       rule_table({{"1", "00:11:22:33:44:55", "192.168.1.5", "10.0.0.1", "tcp", "1024", "80", "drop", "web"},
                   {"0", "", "", "", "none", "", "", "accept", ""},
                   {"1", "", "", "", "udp", "", "53", "accept", "a-long-description-of-the-rule"},
                   {"1", "", "", "", "icmp", "", "", "accept", "x"},
                   // A short record prints empty columns past its fields.
                   {"", "", "", "", "icmp", "", "", "", ""}})},
      {"show firmwall access table", rule_table({{"1", "", "", "10.1.1.1", "udp", "", "53", "accept", "dns"}})},
      {"show firmwall keyword table",
       filter_table("Key Word", {{"1", "games", ""}, {"1", "null", ""}, {"0", "poker", "cards"}})},
      {"show firmwall url table", filter_table("URL", {})},
      {"show firmwall domain table", filter_table("Domain", {{"1", "example.com", ""}})},
  };
  // All five commands run in one session, so each comparison also needs the output to hold the
  // latest command's text alone.
  for (const auto &c : cases) {
    EXPECT_EQ(s.run(c.line), OK) << c.line;
    EXPECT_EQ(s.out(), c.out) << c.line;
  }
  // Showing a table must not write anything. The values set up at the start must not appear in the
  // journal either, or this check would fail.
  EXPECT_TRUE(journal().empty());
}

// The "no" and "show" forms are named with their second word, which keeps the check to the
// firewall branches below them.
TEST_F(Firewall, EveryWordHasHelp) {
  systemtest::expect_help_for_every_word(CONFIG_NODE, {"firmwall", "no firmwall", "show firmwall"});
}
