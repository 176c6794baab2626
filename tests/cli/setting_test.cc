// The setting engine through the DMZ and router-name commands, and the page
// writer of the status pages.
#include <gtest/gtest.h>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/page.h"
#include "cli/core/setting.h"
#include "tests/cli/cli_fixture.h"

using clitest::journal;
using clitest::run_calls;
using S = std::vector<std::string>;

namespace {
// store and s are constructed before the constructor body runs, so the session is already open
// when the commands are installed. sort_node comes last, over the commands installed by then.
class Settings : public ::testing::Test {
 protected:
  Settings() {
    cmd_init(1);
    dmz_install(CONFIG_NODE);
    sort_node();
  }
  clitest::Store store;
  clitest::Session s{CONFIG_NODE};
};
}  // namespace

TEST_F(Settings, EachCommandWritesItsKey) {
  struct {
    const char *line;
    S writes;
  } cases[] = {
      {"dmz enable", {"set dmz_enable=1"}},
      {"dmz disable", {"set dmz_enable=0"}},
      // An abbreviated choice arrives as the full word.
      {"dmz d", {"set dmz_enable=0"}},
      {"dmz remote cli enable", {"set dmz_cli=1"}},
      {"dmz remote w e", {"set dmz_ra=1"}},
      {"dmz remote web disable", {"set dmz_ra=0"}},
      {"ip inside 192.168.1.5", {"set dmz_ipaddr=192.168.1.5"}},
      {"ip ouside vpn.example.com", {"set dmz_sip=vpn.example.com"}},
      {"ip ouside 10.0.0.1-10.0.0.9", {"set dmz_sip=10.0.0.1-10.0.0.9"}},
      {"wan hostname edge-7", {"set wan_hostname=edge-7"}},
      {"routname r%s%n", {"set router_name=r%s%n"}},
      {"domain example.org", {"set wan_domain=example.org"}},
  };
  for (const auto &c : cases) {
    // A fresh store per row, so the journal compared below holds that row's writes and nothing
    // from the rows before it.
    clitest::Store fresh;
    EXPECT_EQ(s.run(c.line), CMD_RESULT_OK) << c.line;
    EXPECT_EQ(journal(), c.writes) << c.line;
    // One entry in run_calls per write: a command that ran something besides its set would make
    // the counts differ.
    EXPECT_EQ(run_calls.size(), c.writes.size()) << c.line;
    EXPECT_EQ(s.out(), "") << c.line;
  }
}

TEST_F(Settings, RefusedAddressWritesNothing) {
  clitest::Store::preset("dmz_ipaddr", "192.168.1.9");
  EXPECT_EQ(s.run("ip inside 192.168.1"), CMD_RESULT_WARNING);
  EXPECT_EQ(s.out(), "Error ip address\r\n");
  EXPECT_TRUE(journal().empty());
  EXPECT_TRUE(run_calls.empty());
  EXPECT_STREQ(cli_nvram_get("dmz_ipaddr"), "192.168.1.9");
}

TEST_F(Settings, ChecksRunInOrderAndTheFirstFailureSpeaks) {
  // Static so that the captureless lambda below can count in it, and reset because a repeated run
  // of the test would start from the old count.
  static int after_calls;
  after_calls = 0;
  static const cli_check checks[] = {
      {cli_check_kind::NETMASK, 1, "%% invalid netmask %s", CMD_RESULT_WARNING, 0, 0, nullptr},
      {cli_check_kind::NUMBER_LEADING, 2, "Illegal number!%s", CMD_RESULT_WARNING, 1, 10, nullptr},
      {cli_check_kind::HOST_NAME, 0, "Please specify string starting with alphabet%s", CMD_RESULT_OK, 0, 0, nullptr},
  };
  // Argument 3 picks the key: sim1 gives a, sim2 gives a2. The value is argument 2 as typed, so
  // 7abc passes the 1 to 10 check on its leading 7 and is stored whole.
  static const cli_write writes[] = {{cli_key_instance(3, "sim1", "a", "a2"), cli_arg(2)}};
  static cli_setting row = {{
                                .string = "t WORD A.B.C.D WORD (sim1|sim2)",
                                .handler = cli_setting_handler,
                                .help = "t\nw\nm\nn\n1\n2\n",
                            },
                            checks,
                            CLI_COUNT(checks),
                            writes,
                            CLI_COUNT(writes),
                            0,
                            [](struct vty *, int, const char *[]) {
                              after_calls++;
                              return CMD_RESULT_OK;
                            }};
  install_element(CONFIG_NODE, cli_setting_cmd(row));
  struct {
    const char *line;
    int result;
    const char *out;
    S writes;
  } cases[] = {
      {"t 1x 255.0.255.0 99 sim1", CMD_RESULT_WARNING, "% invalid netmask \r\n", {}},
      {"t 1x 255.0.0.0 11 sim1", CMD_RESULT_WARNING, "Illegal number!\r\n", {}},
      {"t 1x 255.0.0.0 7abc sim1", CMD_RESULT_OK, "Please specify string starting with alphabet\r\n", {}},
      {"t x 255.0.0.0 7abc sim1", CMD_RESULT_OK, "", {"set a=7abc"}},
      {"t x 255.0.0.0 3 sim2", CMD_RESULT_OK, "", {"set a2=3"}},
  };
  // The hook must not run for a refused line: the count stays 0 through the three refused rows,
  // then goes to 1 and 2.
  int expected_after = 0;
  for (const auto &c : cases) {
    clitest::Store fresh;
    EXPECT_EQ(s.run(c.line), c.result) << c.line;
    EXPECT_EQ(s.out(), c.out) << c.line;
    EXPECT_EQ(journal(), c.writes) << c.line;
    if (!c.writes.empty()) expected_after++;
    EXPECT_EQ(after_calls, expected_after) << c.line;
  }
}

TEST(Page, LinesMasksMapsAndConditions) {
  clitest::Store store;
  static constexpr cli_map_entry crypt_names[] = {{"0", "auto"}, {"", "Maximum(128 bit only)"}};
  // In the MTU row the last two fields are a condition: it appears while proto is dhcp.
  // STOP_UNLESS ends the page unless enabled is 1, which cuts off After but none of the rows above
  // it.
  static const cli_page_row rows[] = {
      {cli_page_kind::TEXT, "Status:", nullptr, {}, nullptr, nullptr},
      {cli_page_kind::VALUE, "Name", "name", {}, nullptr, nullptr},
      {cli_page_kind::MASKED, "Password", "pw", {}, nullptr, nullptr},
      {cli_page_kind::MASKED, "Key", "key", {}, nullptr, nullptr},
      {cli_page_kind::MAPPED,
       "Encryption",
       "crypt",
       {crypt_names, CLI_COUNT(crypt_names), "Required(128 or 40 bit)"},
       nullptr,
       nullptr},
      {cli_page_kind::VALUE, "MTU", "mtu", {}, "proto", "dhcp"},
      {cli_page_kind::STOP_UNLESS, nullptr, "enabled", {}, nullptr, "1"},
      {cli_page_kind::VALUE, "After", "name", {}, nullptr, nullptr},
  };
  auto page = [&](char sep) {
    clitest::Session s(ENABLE_NODE);
    cli_page_print(s.vty(), rows, CLI_COUNT(rows), sep);
    return s.out();
  };
  auto line = [](const char *label, const std::string &value, char sep = ':') {
    char buf[256];
    snprintf(buf, sizeof buf, "  %-25s%c%s\r\n", label, sep, value.c_str());
    return std::string(buf);
  };
  // Unset keys: empty values, no mask, the map's fallback; an unset key
  // matches no entry, not even "".
  EXPECT_EQ(page(':'), "Status:\r\n" + line("Name", "") + line("Password", "") + line("Key", "") +
                           line("Encryption", "Required(128 or 40 bit)"));
  // Conversions in a stored value must come out as plain text, not be run as a format.
  clitest::Store::preset("name", "%s%n");
  clitest::Store::preset("pw", "hunter2");
  // Set but empty: the masked row shows no mask for it. The empty crypt below matches the map's
  // empty entry, unlike the unset key above.
  clitest::Store::preset("key", "");
  clitest::Store::preset("crypt", "");
  clitest::Store::preset("proto", "dhcp");
  clitest::Store::preset("mtu", "1500");
  clitest::Store::preset("enabled", "1");
  std::string shown = page(' ');
  EXPECT_EQ(shown, "Status:\r\n" + line("Name", "%s%n", ' ') + line("Password", CLI_MASK, ' ') + line("Key", "", ' ') +
                       line("Encryption", "Maximum(128 bit only)", ' ') + line("MTU", "1500", ' ') +
                       line("After", "%s%n", ' '));
  EXPECT_EQ(shown.find("hunter2"), std::string::npos);
  clitest::Store::preset("crypt", "0");
  // Stops the page before After; MTU stays because its row stands ahead of the stop.
  clitest::Store::preset("enabled", "0");
  EXPECT_EQ(page(':'), "Status:\r\n" + line("Name", "%s%n") + line("Password", CLI_MASK) + line("Key", "") +
                           line("Encryption", "auto") + line("MTU", "1500"));
}
