// The firewall, NAT and bandwidth lists and the DMZ, name and UPnP settings
// in a running ormel, through Debian's inetutils telnet on a pseudo
// terminal in the sandbox: each list added to, shown and deleted from, a
// long table paged at the more prompt, the settings found in the store, and
// one web-server restart (the sandbox's service double) per key written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cli/core/store.h"
#include "platform/nvram/nvram.h"
#include "tests/cli/ormel_daemon.h"
#include "tests/cli/table_fixture.h"
#include "tests/shell/vty_daemon.h"
#include "tests/support/pty_terminal.h"

namespace {

using testsupport::PtyTerminal;
using S = std::vector<std::string>;

// Drives a live daemon over telnet and checks its work from the test process. Both open the same
// store file, so what a command writes at the prompt is read back here with cli_nvram_get, and a
// list can be planted with nvram_set before it is shown.
class NatOverTelnet : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    // This sets the path for the test process's own store calls; the daemon gets the same path
    // through its environment on the next line. If the two differed, the checks would read a store
    // the daemon never wrote.
    setenv("NVRAM_FILE", "/tmp/nvram.db", 1);
    daemon_ = vtydaemon::start({{"ORMEL_TEST_PASSWORD", "pw"}, {"NVRAM_FILE", "/tmp/nvram.db"}});
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to use a null
    // daemon_.
    ASSERT_TRUE(daemon_);
  }
  // Sessions log in with paging on (clitest::configure's `paged`): the
  // terminal is 24 rows of 80 columns, so long output pages.
  // Runs a line and waits for the configuration prompt; what it printed.
  std::string run(PtyTerminal &t, const std::string &line) {
    // The text returned starts with the terminal's echo of the line and ends with the prompt, so a
    // command that prints nothing yields the line, "\r\n" and "r1(config)# ". A prompt that does
    // not come is recorded as a failure but does not end the test.
    t.type_line(line);
    EXPECT_TRUE(t.expect("r1(config)# ")) << line << "\n" << t.screen();
    return t.last();
  }
  // Counts the recorded calls of the service double and checks that each one is exactly a
  // web-server restart. A call with other arguments fails the check but is still counted.
  size_t restarts() {
    size_t n = 0;
    for (const auto &c : testsupport::double_calls("service")) {
      EXPECT_EQ(c, (S{"service", "httpd", "restart"}));
      n++;
    }
    return n;
  }
  std::unique_ptr<testsupport::Child> daemon_;
};

// One list's round trip. The add line also serves as the delete line once "no " is put before it,
// and stored is the key's whole value when the list holds just this entry.
struct ListCase {
  const char *add;
  const char *key;
  const char *stored;
  const char *show;
  // Has one conversion more than row has cells: the last %s takes the line ending, which is why
  // the prompt follows directly after a finished row.
  const char *row_format;
  S row;
};

}  // namespace

TEST_F(NatOverTelnet, EachListIsAddedToShownAndDeletedFrom) {
  const char *rule_row = "  %-5s %-20s %-20s %-20s %-10s %-20s %-20s %-10s %-20s %s";
  const char *filter_row = "  %-5s %-30s %-30s %s";
  // In the stored forms "null" mostly becomes an empty field and words become numbers: tcp is 1,
  // udp 2, icmp or tcp/udp 3, drop 0 and accept 1. The icmp rule loses its source port 7, and port
  // redirect keeps the description "null" as a word. Some lists end each entry with ">", others
  // begin it so.
  const ListCase cases[] = {
      {"firmwall srcmac null srcip 192.168.1.5 dstip null protocol tcp srcport 1024 dstport 80 policy drop "
       "description web",
       "ipportfilterrules",
       "1<<192.168.1.5<<1<1024<80<0<web>",
       "show firmwall ipport table",
       rule_row,
       {"1", "", "192.168.1.5", "", "tcp", "1024", "80", "drop", "web"}},
      {"firmwall access srcmac 00:11:22:33:44:55 srcip null dstip 10.0.0.1 protocol icmp srcport 7 dstport null "
       "policy a description ping",
       "routeraccessrules",
       "1<00:11:22:33:44:55<<10.0.0.1<3<<<1<ping>",
       "show firmwall access table",
       rule_row,
       {"1", "00:11:22:33:44:55", "", "10.0.0.1", "icmp", "", "", "accept", "ping"}},
      {"firmwall keyword games description null",
       "keywordfilters",
       ">1<games<",
       "show firmwall keyword table",
       filter_row,
       {"1", "games", ""}},
      {"firmwall url www.example.com/ads description ads",
       "weburlfilters",
       ">1<www.example.com/ads<ads",
       "show firmwall url table",
       filter_row,
       {"1", "www.example.com/ads", "ads"}},
      {"firmwall domain example.com description null",
       "webhostfilters",
       ">1<example.com<",
       "show firmwall domain table",
       filter_row,
       {"1", "example.com", ""}},
      {"ip nat outside source tcp null 80 to 192.168.1.10 8080 description web",
       "portforward",
       "1<1<<80<8080<192.168.1.10<web>",
       "show port forward table",
       "  %-5s %-10s %-15s %-15s %-15s %-15s %20s %s",
       {"1", "TCP", "", "80", "8080", "192.168.1.10", "web"}},
      {"static dhcp mac 00:11:22:33:44:55 00:11:22:33:44:66 ip 192.168.1.20 hostname pc description lab",
       "dhcpd_static",
       "00:11:22:33:44:55,00:11:22:33:44:66<192.168.1.20<pc<lab>",
       "show static dhcp table",
       "  %50s %15s %15s %10s  %s",
       {"00:11:22:33:44:55,00:11:22:33:44:66", "192.168.1.20", "pc", "lab"}},
      {"port redirect protocol tcp/udp inport 53 dstaddr 10.0.0.1 export 5353 description null",
       "portredirect",
       "1<3<53<10.0.0.1<5353<null>",
       "show port redirect table",
       "  %-5s %-10s %-10s %-20s %-10s %-20s %s",
       {"1", "both", "53", "10.0.0.1", "5353", "null"}},
      {"port triger protocol udp triger port 5000 forward port 6000 description game",
       "trigforward",
       "1<2<5000<6000<game>",
       "show port trigerred table",
       "  %-5s %-10s %-20s %-20s %-30s %s",
       {"1", "udp", "5000", "6000", "game"}},
      {"bandwidth 192.168.1.10 dlrate 100 dlceil 200 ulrate 50 ulceil 80 priority normal",
       "new_qoslimit_rules",
       ">192.168.1.10<100<200<50<80<2<0<0",
       "show bandwidth limit table",
       "  %-30s %-10s %-10s %-10s %-10s %-10s %s",
       {"192.168.1.10", "100", "200", "50", "80", "2"}},
  };
  PtyTerminal t({"telnet", "127.0.0.1", std::to_string(vtydaemon::kPort)});
  // Paging stays on, yet run() waits only for the configuration prompt; this works because each
  // table shown here has a single entry and fits on one page.
  clitest::configure(t, /*paged=*/true);
  size_t writes = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.add);
    EXPECT_EQ(run(t, c.add), std::string(c.add) + "\r\nr1(config)# ");
    writes++;
    // Compares the whole value, which needs the list to be empty beforehand; no two cases share a
    // key.
    EXPECT_STREQ(cli_nvram_get(c.key), c.stored);
    std::string row = clitest::table_line(c.row_format, c.row);
    std::string shown = run(t, c.show);
    EXPECT_NE(shown.find(row), std::string::npos) << shown;
    // The row must be the last thing before the prompt, whose 12 characters are the 12 in the
    // offset.
    EXPECT_EQ(shown.substr(shown.size() - row.size() - 12), row + "r1(config)# ") << shown;
    run(t, std::string("no ") + c.add);
    writes++;
    EXPECT_STREQ(cli_nvram_get(c.key), "");
    EXPECT_EQ(nvram_get(c.key) != nullptr, true);  // emptied, not unset
    // A second delete finds nothing and writes nothing.
    std::string again = run(t, std::string("no ") + c.add);
    EXPECT_TRUE(again.find("Not find the input rule\r\n") != std::string::npos ||
                again.find("Can not match input string! \r\n") != std::string::npos)
        << again;
  }
  // Ten cases with one add and one delete each give 20 restarts. The show commands and the
  // repeated deletes must add none.
  EXPECT_EQ(restarts(), writes);
}

TEST_F(NatOverTelnet, LongTablePagesAtTheMorePrompt) {
  // Sixty rules written by another writer; each row is wider than the
  // terminal and takes two of its rows.
  std::string value;
  S rows;
  for (int i = 1; i <= 60; i++) {
    std::string n = std::to_string(i);
    value += "1<1<" + n + "<192.168.1." + n + "<" + n + "<r" + n + ">";
    rows.push_back(
        clitest::table_line("  %-5s %-10s %-10s %-20s %-10s %-20s %s", {"1", "tcp", n, "192.168.1." + n, n, "r" + n}));
  }
  // Written straight to the store while the daemon is already running, so the table is right only
  // if the daemon sees values changed by another process. No command is involved and so no restart
  // is counted.
  ASSERT_EQ(nvram_set("portredirect", value.c_str()), 0);
  PtyTerminal t({"telnet", "127.0.0.1", std::to_string(vtydaemon::kPort)});
  clitest::configure(t, /*paged=*/true);
  // What stops the output next: the more prompt (true) or the
  // configuration prompt (false); the text up to it is added to `shown`.
  std::string shown;
  // Either prompt may come next, so short waits for the two alternate until one matches or five
  // seconds have passed. The matched prompt is part of the text added, which is why the more
  // prompts have to be cut out of it later.
  auto stop = [&](bool &more) {
    for (long end = testsupport::now_ms() + 5000; testsupport::now_ms() < end;) {
      for (bool m : {true, false}) {
        if (t.expect(m ? " --More-- " : "r1(config)# ", 50)) {
          shown += t.last();
          more = m;
          return true;
        }
      }
    }
    return false;
  };
  t.type_line("show port redirect table");
  bool more = false;
  ASSERT_TRUE(stop(more)) << t.screen();
  ASSERT_TRUE(more) << shown;
  // Enter moves on by one line, space by a page.
  t.type("\r");
  ASSERT_TRUE(stop(more)) << t.screen();
  ASSERT_TRUE(more) << shown;
  // Counts stops, not full pages: the first more prompt and the one after Enter are already
  // behind.
  unsigned pages = 2;
  while (more) {
    t.type(" ");
    ASSERT_TRUE(stop(more)) << t.screen();
    // The bound ends the loop if the more prompt keeps coming back.
    ASSERT_LT(++pages, 30u) << shown;
  }
  // Each row is at least 83 columns wide and so takes two terminal rows; 60 rules fill 120, which
  // is five screens of 24.
  EXPECT_GE(pages, 5u);
  // Without the more prompts and their erasing, the table is whole.
  const std::string prompt =
      std::string(" --More-- ") + '\0' + std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');
  // The prompt is 10 characters long, hence 10 backspaces, 10 blanks and 10 backspaces to wipe it.
  // The zero byte is joined on as a char because inside a literal it would end the string.
  for (size_t p; (p = shown.find(prompt)) != std::string::npos;) shown.erase(p, prompt.size());
  EXPECT_EQ(shown.find("--More--"), std::string::npos) << shown;
  size_t at = 0;
  for (const auto &r : rows) {
    // Searching on from the end of the previous match proves the order as well as the presence of
    // the rows.
    size_t found = shown.find(r, at);
    ASSERT_NE(found, std::string::npos) << r << "\n" << shown;
    at = found + r.size();
  }
  // Quitting a page drops the rest and gives the prompt back.
  t.type_line("show port redirect table");
  ASSERT_TRUE(t.expect(" --More-- ")) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.expect("r1(config)# ")) << t.screen();
  EXPECT_EQ(t.last().find(rows.back()), std::string::npos) << t.last();

  // Deletes an entry from the middle of the list by its fields, with tcp matching the stored 1.
  run(t, "no port redirect protocol tcp inport 30 dstaddr 192.168.1.30 export 30 description r30");
  std::string rest = cli_nvram_get("portredirect");
  // The length shows that exactly one entry's 27 characters went, and the next check shows that it
  // was the right one.
  EXPECT_EQ(rest.size(), value.size() - std::string("1<1<30<192.168.1.30<30<r30>").size());
  EXPECT_EQ(rest.find("<r30>"), std::string::npos);
  EXPECT_EQ(restarts(), 1u);
}

TEST_F(NatOverTelnet, SettingsAreFoundInTheStore) {
  // The order of the rows matters for upnp_enable, which two settings share: upnp enable gives 1,
  // nat-pmp enable adds 2 to make 3, and upnp disable takes the 1 away and leaves 2.
  struct {
    const char *line, *key, *value;
  } cases[] = {
      {"dmz enable", "dmz_enable", "1"},
      {"ip inside 192.168.1.50", "dmz_ipaddr", "192.168.1.50"},
      {"ip ouside 203.0.113.0/24", "dmz_sip", "203.0.113.0/24"},
      {"dmz remote web enable", "dmz_ra", "1"},
      {"dmz remote cli disable", "dmz_cli", "0"},
      {"wan hostname edge-7", "wan_hostname", "edge-7"},
      {"routname r-main", "router_name", "r-main"},
      {"domain example.org", "wan_domain", "example.org"},
      {"upnp enable", "upnp_enable", "1"},
      {"nat-pmp enable", "upnp_enable", "3"},
      {"upnp disable", "upnp_enable", "2"},
      {"upnp clean enable", "upnp_clean", "1"},
      {"upnp clean interval 600", "upnp_clean_interval", "600"},
      {"upnp clean threshold 100", "upnp_clean_threshold", "100"},
      {"upnp secure enable", "upnp_secure", "1"},
      {"upnp mnp disable", "upnp_mnp", "0"},
      {"firmwall domain enable", "portfilterenabled", "1"},
      {"firmwall domain policy blacklist", "defaultfirewallpolicy", "1"},
      {"bandwidth limit enable", "new_qoslimit_enable", "1"},
      {"bandwidth max upload 2048", "qos_obw", "2048"},
      {"default download ceil 512", "qosl_dlc", "512"},
  };
  PtyTerminal t({"telnet", "127.0.0.1", std::to_string(vtydaemon::kPort)});
  clitest::configure(t, /*paged=*/true);
  for (const auto &c : cases) {
    EXPECT_EQ(run(t, c.line), std::string(c.line) + "\r\nr1(config)# ");
    EXPECT_STREQ(cli_nvram_get(c.key), c.value) << c.line;
  }
  // Refused: a message, nothing written.
  EXPECT_EQ(run(t, "ip inside 192.168.1"), "ip inside 192.168.1\r\nError ip address\r\nr1(config)# ");
  // Still the address set by the second row above.
  EXPECT_STREQ(cli_nvram_get("dmz_ipaddr"), "192.168.1.50");
  // Here the parser finds no matching command, while the short address above was accepted as a
  // line and refused by the command itself.
  EXPECT_NE(run(t, "upnp clean interval 59").find("% Unknown command."), std::string::npos);
  EXPECT_STREQ(cli_nvram_get("upnp_clean_interval"), "600");
  // One restart for each of the 21 rows; the two refused lines add none.
  EXPECT_EQ(restarts(), sizeof cases / sizeof cases[0]);
}
