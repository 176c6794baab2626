// The WAN port node: every setting command's writes in order, refusals,
// the secret PPPoE password, the page in its two layouts and the restart.
#include <gtest/gtest.h>

#include "cli/core/install_hooks.h"
#include "shell/vty.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/system_fixture.h"

using clitest::journal;
using clitest::run_calls;
using S = std::vector<std::string>;

namespace {
// The store member is constructed before the constructor body runs, so install_tree is called with
// a Store already in place.
class Wan : public ::testing::Test {
 protected:
  Wan() { clitest::install_tree(); }
  clitest::Store store;
};

const char *const httpd = "service httpd restart";
}  // namespace

// A row passes when its line succeeds silently, the journal holds exactly the listed writes in the
// listed order, and there is one restart per write. Abbreviated words count too: "ip mode dh" is
// enough for dhcp and "wan as lan d" for disable. The u%s and p%n values must be stored unchanged,
// so a handler that used them as a format string would fail here.
TEST_F(Wan, EverySettingWritesItsKeysInOrder) {
  struct {
    const char *line;
    S writes;
  } cases[] = {
      {"ip mode static", {"set ppp_demand=4", "set wan_proto=static"}},
      {"ip mode disabled", {"set ppp_demand=4", "set wan_proto=disabled"}},
      {"ip mode dh", {"set ppp_demand=4", "set wan_proto=dhcp"}},
      {"ip mode pppoe", {"set ppp_demand=4", "set wan_proto=pppoe"}},
      {"wan static ip 10.1.2.3 mask 255.255.255.0 gateway 10.1.2.1",
       {"set wan1_ipaddr=10.1.2.3", "set wan1_netmask=255.255.255.0", "set wan1_gateway=10.1.2.1"}},
      {"wan pppoe username u%s passwd p%n service isp",
       {"set ppp_username=u%s", "set ppp_passwd=p%n", "set ppp_service=isp"}},
      {"wan mtu 1492", {"set mtu_enable=0", "set wan_mtu=1492"}},
      // The number decides, the word is stored as typed.
      {"wan mtu 01492", {"set mtu_enable=0", "set wan_mtu=01492"}},
      {"wan mtu 01500", {"set mtu_enable=1", "set wan_mtu=01500"}},
      {"wan mtu 1500", {"set mtu_enable=1", "set wan_mtu=1500"}},
      {"wan mtu 576", {"set mtu_enable=1", "set wan_mtu=576"}},
      {"wan pppoe cnntmode ondemand idle_time 3", {"set wan_demand=1", "set ppp_idletime=3"}},
      {"wan pppoe cnntmode ondemand idle_time 1440", {"set wan_demand=1", "set ppp_idletime=1440"}},
      {"wan pppoe cnntmode always redialperiod 86400", {"set wan_demand=0", "set ppp_redialperiod=86400"}},
      {"wan pppoe cnntmode always redialperiod 1", {"set wan_demand=0", "set ppp_redialperiod=1"}},
      {"wan pppoe cnntmode always redialperiod +80", {"set wan_demand=0", "set ppp_redialperiod=+80"}},
      {"wan mtu +1492", {"set mtu_enable=0", "set wan_mtu=+1492"}},
      {"wan mlppp enable", {"set ppp_mlppp=1"}},
      {"wan mlppp disable", {"set ppp_mlppp=0"}},
      {"wan as lan enable", {"set wan_aslan=1"}},
      {"wan as lan d", {"set wan_aslan=0"}},
      {"ip dns 8.8.4.4 1.1.1.1", {"set wan1_get_dns=8.8.4.4 1.1.1.1"}},
  };
  for (const auto &c : cases) {
    // The journal and the recorded calls are compared whole, so anything left over from the row
    // before would fail this one.
    clitest::Store fresh;
    clitest::Session s(ETH0_NODE);
    std::string line = c.line;
    EXPECT_EQ(s.run(line), CMD_RESULT_OK) << line;
    EXPECT_EQ(s.out(), "") << line;
    EXPECT_EQ(journal(), c.writes) << line;
    // One web-server restart right after each key.
    ASSERT_EQ(run_calls.size(), c.writes.size()) << line;
    // journal_lines tells how many writes were on record when the restart ran. For the two keys of
    // "wan mtu 1492" the restarts must see 1 and then 2; writing both keys first and restarting
    // twice afterwards would show 2 and 2.
    for (size_t i = 0; i < run_calls.size(); i++) {
      EXPECT_EQ(run_calls[i].words, httpd) << line;
      EXPECT_EQ(run_calls[i].journal_lines, i + 1) << line;
    }
  }
}

TEST_F(Wan, RefusalsPrintTheirMessageAndWriteNothing) {
  struct {
    const char *line;
    int result;
    const char *out;
  } cases[] = {
      {"wan static ip 10.1.2 mask 255.255.255.0 gateway 10.1.2.1", CMD_RESULT_WARNING,
       "% Malformed Next-hop address\r\n"},
      {"wan static ip 10.1.2.3 mask 255.0.255.0 gateway 10.1.2.1", CMD_RESULT_WARNING, "% invalid netmask \r\n"},
      {"wan static ip 10.1.2.3 mask 255.255.255.0 gateway 10.1.2", CMD_RESULT_WARNING,
       "% Malformed Next-hop address\r\n"},
      {"wan static ip 10.1.2.3 mask 255.255.255.0 gateway 10.1.2.300", CMD_RESULT_NO_MATCH, ""},
      {"wan static ip 10.1.2.3 mask 10.1.2 gateway 10.1.2.1", CMD_RESULT_WARNING, "% Malformed Next-hop address\r\n"},
      // Numbers out of their ranges match no command.
      {"wan mtu 575", CMD_RESULT_NO_MATCH, ""},
      {"wan mtu 1501", CMD_RESULT_NO_MATCH, ""},
      {"wan pppoe cnntmode ondemand idle_time 2", CMD_RESULT_NO_MATCH, ""},
      {"wan pppoe cnntmode ondemand idle_time 1441", CMD_RESULT_NO_MATCH, ""},
      {"wan pppoe cnntmode always redialperiod 0", CMD_RESULT_NO_MATCH, ""},
      {"wan pppoe cnntmode always redialperiod 86401", CMD_RESULT_NO_MATCH, ""},
      {"ip mode d", CMD_RESULT_AMBIGUOUS, ""},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    clitest::Store::preset("wan1_ipaddr", "10.9.9.9");
    clitest::Session s(ETH0_NODE);
    EXPECT_EQ(s.run(c.line), c.result) << c.line;
    EXPECT_EQ(s.out(), c.out) << c.line;
    EXPECT_TRUE(journal().empty()) << c.line;
    EXPECT_TRUE(run_calls.empty()) << c.line;
    EXPECT_STREQ(cli_nvram_get("wan1_ipaddr"), "10.9.9.9");
  }
}

// The flag that ends each row says whether the line as a whole has to count as secret; of these
// three, just the one that carries passwd does.
TEST_F(Wan, ThePppoePasswordIsSecretAndTheOtherWordsAreNot) {
  clitest::expect_secret_lines({
      {ETH0_NODE, "wan pppoe username alice passwd hunter2 service isp", true},
      {ETH0_NODE, "wan pppoe cnntmode ondemand idle_time 30", false},
      {ETH0_NODE, "ip dns 1.1.1.1 8.8.8.8", false},
  });
}

TEST_F(Wan, EveryWordHasItsHelpLine) {
  clitest::expect_help_for_every_word(ETH0_NODE, {"ip ", "wan ", "show interface eth0"});
}

// Both expected texts are built from the same label and value pairs. The page uses a colon as
// separator; the node writer uses a space and puts a header line first.
TEST_F(Wan, PagePerTypeInBothLayouts) {
  // Pads the two-space indent and the label to 27 characters before the separator, so "MTU" is
  // followed by 22 spaces. resize would also cut a label longer than 25 characters.
  auto line = [](const char *label, char sep, const std::string &value) {
    std::string l = std::string("  ") + label;
    l.resize(27, ' ');
    return l + sep + value + "\r\n";
  };
  const std::vector<std::pair<const char *, const char *>> common = {
      {"wan_mtu", "1480"},         {"ppp_username", "bob"},     {"ppp_passwd", "s3cr%sT"},
      {"ppp_service", "isp%n"},    {"wan_ipaddr", "10.0.0.2"},  {"wan_netmask", "255.255.255.0"},
      {"wan_gateway", "10.0.0.1"}, {"wan1_ipaddr", "10.7.7.7"},
  };
  struct Case {
    const char *proto;  // null: unset
    std::vector<std::pair<const char *, std::string>> lines;
  } cases[] = {
      {"pppoe",
       {{"WAN Type", "pppoe"},
        {"Username", "bob"},
        {"Password", "********"},
        {"Service Name", "isp%n"},
        {"MTU", "1480"}}},
      {"dhcp", {{"WAN Type", "dhcp"}, {"MTU", "1480"}}},
      {"static",
       {{"WAN Type", "static"},
        {"IP Address", "10.0.0.2"},
        {"Subnet Mask", "255.255.255.0"},
        {"Gateway", "10.0.0.1"},
        {"MTU", "1480"}}},
      {"disabled", {{"WAN Type", "disabled"}}},
      {"l2tp", {{"WAN Type", "l2tp"}}},
      {nullptr, {{"WAN Type", ""}}},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    for (const auto &kv : common) clitest::Store::preset(kv.first, kv.second);
    if (c.proto) clitest::Store::preset("wan_proto", c.proto);
    // The writer's header has a space before its line end, and the comparison is exact.
    std::string shown, written = "interface eth0 \r\n";
    for (const auto &l : c.lines) {
      shown += line(l.first, ':', l.second);
      written += line(l.first, ' ', l.second);
    }
    clitest::Session s(ETH0_NODE);
    EXPECT_EQ(s.run("show interface eth0"), CMD_RESULT_OK);
    EXPECT_EQ(s.out(), shown) << (c.proto ? c.proto : "unset");
    // The text expected next is the writer's alone, so the earlier out() call must have taken the
    // page away.
    EXPECT_EQ(config_write_eth0(s.vty()), 1);
    EXPECT_EQ(s.out(), written) << (c.proto ? c.proto : "unset");
  }
  // An empty password shows nothing in the mask's place.
  clitest::Store::preset("wan_proto", "pppoe");
  // wan_proto has to be pppoe here, since no other type in the table has a Password line. With a
  // stored password that line ends in eight stars, whatever the password's length.
  clitest::Store::preset("ppp_passwd", "");
  clitest::Session s(ETH0_NODE);
  s.run("show interface eth0");
  // The searched text has its line end straight after the colon, so a single mask character would
  // break the match.
  EXPECT_NE(s.out().find(line("Password", ':', "")), std::string::npos);
}
