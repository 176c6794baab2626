// The list engine through the port-forward and static-lease commands (and a
// separated list of the test's own), run as the operator types them.
#include <gtest/gtest.h>
#include <stdio.h>

#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "tests/cli/cli_fixture.h"

using clitest::journal;
using clitest::run_calls;
using S = std::vector<std::string>;

namespace {

// A separated list whose shorter add stores an empty last field.
const cli_check tunnel_checks[] = {
    {cli_check_kind::NUMBER_WHOLE, 0, "Illegal number!%s", CMD_RESULT_WARNING, 1, 65535, nullptr}};
// A record starts with the constant "1", followed by the words of the command. The short add has
// no second word, and its last field is then stored empty: "tlist 8" gives "1<8<".
const cli_value tunnel_fields[] = {cli_const("1"), cli_arg(0), cli_arg(1)};
const char *const tunnel_titles[] = {"On", "Id", "Peer"};
// One title_count serves titles and dashes, so both arrays need the same length.
const char *const tunnel_dashes[] = {"--", "--", "----"};
constexpr cli_map_entry on_names[] = {{"1", "on"}};
// The number is the position of the field in the record. The flag goes through on_names, with
// "off" for a value that is not listed; the other two columns have no map and print the field as
// stored.
const cli_column tunnel_columns[] = {{0, {on_names, CLI_COUNT(on_names), "off"}}, {1, {}}, {2, {}}};
// Add, delete and show share this one description, so they agree on the key, the fields and their
// order. The formats have one %s more than there are titles, and it takes the line end.
const cli_list tunnels = {.key = "l2tpv3_tunnel",
                          .checks = tunnel_checks,
                          .check_count = CLI_COUNT(tunnel_checks),
                          .fields = tunnel_fields,
                          .field_count = CLI_COUNT(tunnel_fields),
                          .header_format = "  %-4s %-6s %s%s",
                          .titles = tunnel_titles,
                          .dashes = tunnel_dashes,
                          .title_count = CLI_COUNT(tunnel_titles),
                          .row_format = "  %-4s %-6s %s%s",
                          .columns = tunnel_columns,
                          .column_count = CLI_COUNT(tunnel_columns)};
// The help text has one line for each word of the command, so the "no" forms begin with one more.
// These objects live at file scope because the tests run them through the command tree long after
// the fixture has installed them.
cli_list_cmd tunnel_add = CLI_LIST_ADD("tlist <1-65535> WORD", "t\nid\npeer\n", tunnels);
cli_list_cmd tunnel_add_short = CLI_LIST_ADD("tlist <1-65535>", "t\nid\n", tunnels);
cli_list_cmd tunnel_delete = CLI_LIST_DELETE("no tlist <1-65535> WORD", "n\nt\nid\npeer\n", tunnels);
cli_list_cmd tunnel_delete_short = CLI_LIST_DELETE("no tlist <1-65535>", "n\nt\nid\n", tunnels);
cli_list_cmd tunnel_show = CLI_LIST_SHOW("show tlist table", "s\nt\nt\n", tunnels);

class ListCommands : public ::testing::Test {
 protected:
  // The members are set up before this body runs, so the store and the session already exist when
  // the command tree is built. A test can type commands only after the constructor is done.
  ListCommands() {
    cmd_init(1);
    port_forward_install(CONFIG_NODE);
    for (auto *c : {&tunnel_add, &tunnel_add_short, &tunnel_delete, &tunnel_delete_short, &tunnel_show})
      install_element(CONFIG_NODE, &c->cmd);
    // Sorting comes after the last install, so that it covers the test's own commands as well.
    sort_node();
  }
  // The store's writes and restarts since the last look.
  S writes() {
    // With 5 entries in the journal and seen_ at 3, the last two are returned and seen_ becomes 5.
    // A test that makes a new store has to set seen_ back to 0, or the start would lie past the
    // end of the new, shorter journal.
    S j = journal();
    S out(j.begin() + static_cast<long>(seen_), j.end());
    seen_ = j.size();
    return out;
  }
  clitest::Store store;
  clitest::Session s{CONFIG_NODE};
  size_t seen_ = 0;
};

std::string forward_table(const std::vector<S> &rows) {
  // The buffer holds one line at a time; snprintf would cut a longer one, and the comparison would
  // then fail.
  char buf[1024];
  const char *h = "  %-5s %-10s %-15s %-15s %-15s %-15s %-20s %s";
  // The description is aligned left in the header and right in the rows, so the two formats differ
  // in one sign.
  const char *r = "  %-5s %-10s %-15s %-15s %-15s %-15s %20s %s";
  snprintf(buf, sizeof buf, h, "On", "Proto", "Src Address", "Ext Ports", "Int Port", "Int Address", "Description",
           "\r\n");
  std::string out = buf;
  snprintf(buf, sizeof buf, h, "---", "------", "----------", "----------", "----------", "----------",
           "--------------", "\r\n");
  out += buf;
  // Each row must have all seven fields, with "" for a blank one, because they are read by
  // position without a check.
  for (const auto &v : rows) {
    snprintf(buf, sizeof buf, r, v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(), v[4].c_str(), v[5].c_str(),
             v[6].c_str(), "\r\n");
    out += buf;
  }
  return out;
}

std::string lease_table(const std::vector<S> &rows) {
  char buf[1024];
  const char *h = "  %-50s %-15s %-15s %-10s  %s";
  snprintf(buf, sizeof buf, h, "MAC Address", "IP Address", "Hostname", "Desc", "\r\n");
  std::string out = buf;
  snprintf(buf, sizeof buf, h, "---------------------------", "---------------", "-----------", "------------", "\r\n");
  out += buf;
  for (const auto &v : rows) {
    // Rows are aligned to the right in all four columns, while the header is aligned to the left.
    // Each row needs four fields.
    snprintf(buf, sizeof buf, "  %50s %15s %15s %10s  %s", v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(),
             "\r\n");
    out += buf;
  }
  return out;
}

}  // namespace

TEST_F(ListCommands, AddsBuildTheRecordsOfTheirLists) {
  // A null key marks a line that must not be accepted. The protocols all, tcp and udp are stored
  // as 3, 1 and 2, and the word "null" becomes an empty field. These records end with ">", so even
  // a lone one has it, while the tlist records have none. Two MAC addresses share one field with a
  // comma between them; when the second is "null" the comma goes too.
  struct {
    const char *line;
    const char *key;
    const char *stored;
  } cases[] = {
      {"ip nat outside source all null 8080 to 192.168.1.10 null description null", "portforward",
       "1<3<<8080<<192.168.1.10<>"},
      {"ip nat outside source tcp null 80 to 192.168.1.10 8080 description web", "portforward",
       "1<1<<80<8080<192.168.1.10<web>"},
      {"ip nat outside source udp 10.0.0.0/8 1000-2000,3000 to 192.168.1.11 null description x y", nullptr, nullptr},
      {"static dhcp mac 00:11:22:33:44:55 null ip 192.168.1.20 hostname null description null", "dhcpd_static",
       "00:11:22:33:44:55<192.168.1.20<<>"},
      {"static dhcp mac 00:11:22:33:44:55 00:11:22:33:44:66 ip 192.168.1.20 hostname pc description d", "dhcpd_static",
       "00:11:22:33:44:55,00:11:22:33:44:66<192.168.1.20<pc<d>"},
      // The first MAC is never replaced, not even when it reads "null".
      {"static dhcp mac null null ip 192.168.1.21 hostname null description null", "dhcpd_static",
       "null<192.168.1.21<<>"},
      {"tlist 7 peer", "l2tpv3_tunnel", "1<7<peer"},
      {"tlist 8", "l2tpv3_tunnel", "1<8<"},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    // The new store starts a new journal, so the position from the last round no longer applies.
    seen_ = 0;
    int r = s.run(c.line);
    if (!c.key) {
      EXPECT_NE(r, CMD_RESULT_OK) << c.line;  // a description of two words is no command
      continue;
    }
    EXPECT_EQ(r, CMD_RESULT_OK) << c.line;
    EXPECT_EQ(writes(), S{std::string("set ") + c.key + "=" + c.stored}) << c.line;
    // One command causes one restart.
    EXPECT_EQ(run_calls.size(), 1u);
    EXPECT_EQ(s.out(), "");
  }
}

TEST_F(ListCommands, SameAddTwiceStoresTwoRecordsAndOneDeleteRemovesBothInOneWrite) {
  const char *add = "ip nat outside source tcp null 80 to 192.168.1.10 8080 description web";
  ASSERT_EQ(s.run(add), CMD_RESULT_OK);
  ASSERT_EQ(s.run("ip nat outside source udp null 53 to 192.168.1.2 null description dns"), CMD_RESULT_OK);
  ASSERT_EQ(s.run(add), CMD_RESULT_OK);
  // An add does not look for an equal record; it appends, and the order of entry is kept.
  EXPECT_STREQ(cli_nvram_get("portforward"),
               "1<1<<80<8080<192.168.1.10<web>1<2<<53<<192.168.1.2<dns>1<1<<80<8080<192.168.1.10<web>");
  // Called only to move seen_ past the three adds, so that the next look shows the delete alone.
  writes();
  run_calls.clear();
  EXPECT_EQ(s.run(std::string("no ") + add), CMD_RESULT_OK);
  // Both copies of the rule are gone after a single write, and the record that stood between them
  // is unchanged.
  EXPECT_EQ(writes(), S{"set portforward=1<2<<53<<192.168.1.2<dns>"});
  EXPECT_EQ(run_calls.size(), 1u);

  ASSERT_EQ(s.run("tlist 1 a"), CMD_RESULT_OK);
  ASSERT_EQ(s.run("tlist 1 a"), CMD_RESULT_OK);
  EXPECT_STREQ(cli_nvram_get("l2tpv3_tunnel"), "1<1<a>1<1<a");
  ASSERT_EQ(s.run("no tlist 1 a"), CMD_RESULT_OK);
  // An unset key also reads as "" through this call, so the match on the next line is needed to
  // show that the key exists.
  EXPECT_STREQ(cli_nvram_get("l2tpv3_tunnel"), "");
  EXPECT_EQ(cli_nvram_match("l2tpv3_tunnel", ""), 1);  // the key stays set
}

TEST_F(ListCommands, DeletesRebuildTheFraming) {
  // A successful delete writes the list anew from its records, so empty pieces from a doubled or
  // leading ">" disappear. In the third row the short delete has no peer word and matches the
  // record whose last field is empty.
  struct {
    const char *key;
    const char *before;
    const char *line;
    const char *after;
  } cases[] = {
      {"dhcpd_static", "aa<1.2.3.4<<>>bb<1.2.3.5<<>",
       "no static dhcp mac aa null ip 1.2.3.4 hostname null description null", "bb<1.2.3.5<<>"},
      {"l2tpv3_tunnel", ">1<1<a>1<2<b", "no tlist 2 b", "1<1<a"},
      {"l2tpv3_tunnel", "1<8<>1<9<x", "no tlist 8", "1<9<x"},
  };
  for (const auto &c : cases) {
    clitest::Store::preset(c.key, c.before);
    EXPECT_EQ(s.run(c.line), CMD_RESULT_OK) << c.line;
    EXPECT_STREQ(cli_nvram_get(c.key), c.after) << c.line;
  }
}

// Nothing matched: the stored bytes stay as they were and nothing restarts.
TEST_F(ListCommands, DeleteMatchingNothingChangesNothing) {
  // The first and last values have stray separators that a rebuild would drop, so they show that a
  // delete without a match does not write at all. Deletes compare the leading "1" as well, which
  // is why the rule with flag 0 is not found. The result differs between the lists: the
  // port-forward and lease commands print their message and return OK, while the separated list
  // returns a warning.
  struct {
    const char *key;
    const char *before;  // null: unset
    const char *line;
    const char *message;
    int result;
  } cases[] = {
      {"portforward", ">>1<1<<80<<1.2.3.4<a>>", "no ip nat outside source udp null 80 to 1.2.3.4 null description a",
       "Can not match input string! \r\n", CMD_RESULT_OK},
      {"portforward", nullptr, "no ip nat outside source udp null 80 to 1.2.3.4 null description a",
       "Can not match input string! \r\n", CMD_RESULT_OK},
      {"portforward", "", "no ip nat outside source udp null 80 to 1.2.3.4 null description a",
       "Can not match input string! \r\n", CMD_RESULT_OK},
      // A rule switched off by another writer cannot be deleted from here.
      {"portforward", "0<2<<80<<1.2.3.4<a>", "no ip nat outside source udp null 80 to 1.2.3.4 null description a",
       "Can not match input string! \r\n", CMD_RESULT_OK},
      // The two MAC addresses in the other order are another record.
      {"dhcpd_static", "aa,bb<1.2.3.4<<>", "no static dhcp mac bb aa ip 1.2.3.4 hostname null description null",
       "Can not match input string! \r\n", CMD_RESULT_OK},
      {"l2tpv3_tunnel", ">1<1<a>>", "no tlist 1 b", "Not find the input rule\r\n", CMD_RESULT_WARNING},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    if (c.before) clitest::Store::preset(c.key, c.before);
    seen_ = 0;
    EXPECT_EQ(s.run(c.line), c.result) << c.line;
    EXPECT_EQ(s.out(), c.message) << c.line;
    EXPECT_TRUE(writes().empty()) << c.line;
    EXPECT_TRUE(run_calls.empty()) << c.line;
    // An unset key and an empty one read alike through cli_nvram_get, so the unset case asks
    // nvram_get, which returns null.
    if (c.before) {
      EXPECT_STREQ(cli_nvram_get(c.key), c.before) << c.line;
    } else {
      EXPECT_EQ(nvram_get(c.key), nullptr);
    }
  }
}

// Refusals: one line, CMD_RESULT_WARNING, nothing written, nothing restarted.
TEST_F(ListCommands, RefusalsWriteNothing) {
  const std::string big_lease(53, 'm');  // 63 characters with the rest of the record
  // Each record has 13 characters, so the loop stops at 37 of them, 481 in all. The record added
  // below has 38 with its ">", and 519 is over the limit of 511.
  std::string nearly_full;
  while (nearly_full.size() < 480) nearly_full += "mm<1.2.3.4<<>";
  // The preset pointer refers to the text of nearly_full, which must not change while the rows are
  // in use. The IP address and the separators are checked on deletes too, before the list is
  // searched. A null message marks a line the parser refuses, where only the failure itself is
  // checked.
  struct {
    const char *preset;  // dhcpd_static before the command
    std::string line;
    const char *message;
  } cases[] = {
      {nullptr, "ip nat outside source tcp null 80 to 192.168.1 null description null", "Error ip address\r\n"},
      {nullptr, "static dhcp mac aa null ip 192.168.1 hostname null description null", "Error ip address\r\n"},
      {nullptr, "no static dhcp mac aa null ip 192.168.1 hostname null description null", "Error ip address\r\n"},
      {nullptr, "ip nat outside source tcp a<b 80 to 1.2.3.4 null description null",
       "% A word may not contain \"<\" or \">\"\r\n"},
      {nullptr, "static dhcp mac aa null ip 1.2.3.4 hostname pc>x description null",
       "% A word may not contain \"<\" or \">\"\r\n"},
      {nullptr, "no static dhcp mac a>a null ip 1.2.3.4 hostname null description null",
       "% A word may not contain \"<\" or \">\"\r\n"},
      {nullptr, "static dhcp mac " + big_lease + " null ip 1.2.3.4 hostname null description null",
       "% The rule is too long: at most 62 characters\r\n"},
      {nearly_full.c_str(), "static dhcp mac aa:bb:cc:dd:ee:ff null ip 192.168.100.200 hostname h description d",
       "% The list is full: at most 511 characters\r\n"},
      {nullptr, "tlist 0 x", nullptr},  // refused by the parser's range already
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    if (c.preset) clitest::Store::preset("dhcpd_static", c.preset);
    seen_ = 0;
    int r = s.run(c.line);
    if (!c.message) {
      EXPECT_NE(r, CMD_RESULT_OK) << c.line;
    } else {
      EXPECT_EQ(r, CMD_RESULT_WARNING) << c.line;
      EXPECT_EQ(s.out(), c.message) << c.line;
    }
    EXPECT_TRUE(writes().empty()) << c.line;
    EXPECT_TRUE(run_calls.empty()) << c.line;
    // A refusal must leave the old list whole, not only keep the new record out.
    EXPECT_STREQ(cli_nvram_get("dhcpd_static"), c.preset ? c.preset : "");
  }
  // The last record that fits is taken whole.
  clitest::Store fresh;
  // The rest of the record takes 10 characters, which leaves 52 for the name. The closing ">" is
  // not counted: 63 characters are stored.
  std::string fits(62 - std::string("<1.2.3.4<<").size(), 'm');
  EXPECT_EQ(s.run("static dhcp mac " + fits + " null ip 1.2.3.4 hostname null description null"), CMD_RESULT_OK);
  EXPECT_EQ(std::string(cli_nvram_get("dhcpd_static")), fits + "<1.2.3.4<<>");
}

TEST_F(ListCommands, AddToATerminatedValueWithoutItsLastSeparator) {
  clitest::Store::preset("portforward", "1<1<<80<<1.2.3.4<a");
  ASSERT_EQ(s.run("ip nat outside source udp null 53 to 1.2.3.5 null description b"), CMD_RESULT_OK);
  // The missing ">" is put in before the new record. Without it, the old description and the new
  // flag would run together as "a1".
  EXPECT_STREQ(cli_nvram_get("portforward"), "1<1<<80<<1.2.3.4<a>1<2<<53<<1.2.3.5<b>");
}

TEST_F(ListCommands, FailedStoreWriteIsReported) {
  // The path leads into a directory that does not exist, so the write fails. The command has to
  // name the key, return a warning and leave the service alone, because nothing new was stored.
  setenv("NVRAM_FILE", store.dir().file("missing/nvram").c_str(), 1);
  EXPECT_EQ(s.run("tlist 3 x"), CMD_RESULT_WARNING);
  EXPECT_EQ(s.out(), "% Can't save l2tpv3_tunnel in the configuration store\r\n");
  EXPECT_TRUE(run_calls.empty());
}

TEST_F(ListCommands, ShowsPrintTheTablesOfThePartsFormats) {
  EXPECT_EQ(s.run("show port forward table"), CMD_RESULT_OK);
  EXPECT_EQ(s.out(), forward_table({}));

  // A long record, then a shorter one, then records short of and past the
  // columns, and data that looks like a format.
  clitest::Store::preset("portforward",
                         "1<1<10.0.0.0/8<1000-2000,3000,4000<8080<192.168.100.100<a long description here>"
                         "0<2<<53<<1.2.3.4<>>1<9>1<3<a<b<c<d<e<f<g>1<1<%s%n<%d<<1.2.3.4<%%>");
  EXPECT_EQ(s.run("show port forward table"), CMD_RESULT_OK);
  // The second record is shorter than the first, so text left over from the row before would show.
  // In "1<9" the protocol is not a known number and prints as BOTH, and the absent fields are
  // blank. The fields "f" and "g" lie past the last column and are dropped. The percent signs come
  // out as stored.
  EXPECT_EQ(s.out(), forward_table({{"1", "TCP", "10.0.0.0/8", "1000-2000,3000,4000", "8080", "192.168.100.100",
                                     "a long description here"},
                                    {"0", "UDP", "", "53", "", "1.2.3.4", ""},
                                    {"1", "BOTH", "", "", "", "", ""},
                                    {"1", "BOTH", "a", "b", "c", "d", "e"},
                                    {"1", "TCP", "%s%n", "%d", "", "1.2.3.4", "%%"}}));
  // Showing the table splits the records into fields, and the stored value must come through that
  // unchanged.
  EXPECT_STREQ(cli_nvram_get("portforward"),
               "1<1<10.0.0.0/8<1000-2000,3000,4000<8080<192.168.100.100<a long description here>"
               "0<2<<53<<1.2.3.4<>>1<9>1<3<a<b<c<d<e<f<g>1<1<%s%n<%d<<1.2.3.4<%%>");

  clitest::Store::preset("dhcpd_static", "aa,bb<1.2.3.4<pc<d>cc<1.2.3.5<<>");
  EXPECT_EQ(s.run("show static dhcp table"), CMD_RESULT_OK);
  EXPECT_EQ(s.out(), lease_table({{"aa,bb", "1.2.3.4", "pc", "d"}, {"cc", "1.2.3.5", "", ""}}));

  clitest::Store::preset("l2tpv3_tunnel", "0<1<a>1<2");
  EXPECT_EQ(s.run("show tlist table"), CMD_RESULT_OK);
  // The expected text is written out in full here, so this check does not rest on a helper that
  // uses the same format. Flag 0 gives "off", and the record without a peer still has its padding
  // before the line end.
  EXPECT_EQ(s.out(), "  On   Id     Peer\r\n  --   --     ----\r\n  off  1      a\r\n  on   2      \r\n");
  EXPECT_TRUE(run_calls.empty());
}
