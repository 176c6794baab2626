// The configuration tree in a running ormel, through Debian's inetutils
// telnet on a pseudo terminal: every maker node entered and left, the IPsec
// group stored, the running configuration and "write file", and the three
// network-type forms, each in a daemon of its own; the modem and bridge
// nodes' streamed commands and secret lines, the service nodes' secrets, the
// VPN nodes' lists and secrets; and the route manager's show commands over
// the same line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/core/store.h"
#include "platform/nvram/nvram.h"
#include "tests/cli/ormel_daemon.h"
#include "tests/support/pty_terminal.h"
#include "tests/support/support.h"

namespace {

using testsupport::PtyTerminal;

constexpr int kPort = 2325;

using testsupport::now_ms;

std::unique_ptr<testsupport::Child> start_ormel() { return clitest::start_ormel(kPort); }
using clitest::configure;

class OverTelnet : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    setenv("NVRAM_FILE", "/tmp/nvram.db", 1);
    ASSERT_EQ(mkdir("/tmp/etc", 0755) == 0 || errno == EEXIST, true);
    ASSERT_TRUE(testsupport::write_file("/tmp/etc/tolvek.cfg", "tree-line-1\ntree-line-2\n"));
    unlink("/etc/tolvek.cfg");
    ASSERT_EQ(symlink("/tmp/etc/tolvek.cfg", "/etc/tolvek.cfg"), 0);
  }
  const std::vector<std::string> telnet_ = {"telnet", "127.0.0.1", std::to_string(kPort)};
};

}  // namespace

TEST_F(OverTelnet, MakerNodesAreEnteredAndLeft) {
  auto d = start_ormel();
  ASSERT_TRUE(d);
  PtyTerminal t(telnet_);
  configure(t);
  struct {
    const char *line;
    const char *prompt;
  } nodes[] = {
      {"interface wlan", "r1(config-wlan)# "},
      {"interface wlan1", "r1(config-wlan1)# "},
      {"interface br0", "r1(config-br0)# "},
      {"interface br1", "r1(config-br1)# "},
      {"interface br2", "r1(config-br2)# "},
      {"interface br3", "r1(config-br3)# "},
      {"interface eth0", "r1(config-eth0)# "},
      {"interface vpn", "r1(config-vpn)# "},
      {"interface modem", "r1(config-modem)# "},
      {"service dtu", "r1(config-dtu)# "},
      {"service gps", "r1(config-gps)# "},
      {"service ddns", "r1(config-ddns)# "},
      {"service m2m", "r1(config-m2m)# "},
      {"service ntp", "r1(config-ntp)# "},
      {"service schedule", "r1(config-schedule)# "},
      {"service snmp", "r1(config-snmp)# "},
      {"crypto group ipsec1", "r1(config-ipsec-group)# "},
      {"crypto advanced ipsec1", "r1(config-ipsec-advanced)# "},
      {"crypto basic ipsec2", "r1(config-ipsec-basic)# "},
  };
  for (const auto &n : nodes) {
    t.type_line(n.line);
    ASSERT_TRUE(t.expect(n.prompt)) << n.line << "\n" << t.screen();
    t.type_line("exit");
    ASSERT_TRUE(t.expect("r1(config)# ")) << n.line;
    t.type_line(n.line);
    ASSERT_TRUE(t.expect(n.prompt)) << n.line;
    t.type_line("end");
    ASSERT_TRUE(t.expect("r1# ")) << n.line;
    t.type_line("configure terminal");
    ASSERT_TRUE(t.expect("r1(config)# ")) << n.line;
  }
  // The last crypto line named the second group, for every session.
  EXPECT_STREQ(cli_nvram_get("ipsec_name"), "ipsec2");
  auto calls = testsupport::double_calls("service");
  ASSERT_FALSE(calls.empty());
  for (const auto &c : calls) EXPECT_EQ(c, (std::vector<std::string>{"service", "httpd", "restart"}));
}

TEST_F(OverTelnet, RunningConfigurationAndWriteFile) {
  auto d = start_ormel();
  ASSERT_TRUE(d);
  PtyTerminal t(telnet_);
  configure(t);
  t.type_line("interface br2");
  ASSERT_TRUE(t.expect("r1(config-br2)# "));
  t.type_line("show running-config");
  ASSERT_TRUE(t.expect("r1(config-br2)# ")) << t.screen();
  std::string shown = t.last();
  size_t head = shown.find("\r\nCurrent configuration:\r\n!\r\nhostname r1\r\npassword 8 $6$");
  EXPECT_NE(head, std::string::npos) << shown;
  EXPECT_EQ(shown.find("password pw"), std::string::npos);
  // The last page (the modem's) is followed by its "!"; the writers after
  // it print nothing yet and ask for no "!".
  EXPECT_NE(shown.find("\r\n!\r\nend\r\n"), std::string::npos) << shown;

  t.type_line("write file");
  ASSERT_TRUE(t.expect("r1(config-br2)# ")) << t.screen();
  // The saved line, then the saved file as "more" shows it (Debian's adds a
  // file-name banner when its output is not a terminal), then the prompt.
  const std::string &w = t.last();
  size_t saved = w.find("write file\r\nConfiguration saved  \r\n");
  size_t file = w.find("tree-line-1\r\ntree-line-2\r\nr1(config-br2)# ");
  EXPECT_NE(saved, std::string::npos) << w;
  EXPECT_NE(file, std::string::npos) << w;
  EXPECT_LT(saved, file) << w;
  EXPECT_EQ(testsupport::read_file("/tmp/etc/tolvek.cfg"), "tree-line-1\ntree-line-2\n");
}

// Fixed words that begin with a capital, over a real line: an abbreviation
// is stored whole, an ambiguous word gets the engine's own answer, an
// unlisted one its message, and neither writes; the running configuration
// is the same after each.
TEST_F(OverTelnet, CipherAndZoneWordsArePickedAsKeywordsAre) {
  auto d = start_ormel();
  ASSERT_TRUE(d);
  PtyTerminal t(telnet_);
  configure(t);
  auto running = [&](const char *prompt) {
    t.type_line("show running-config");
    EXPECT_TRUE(t.expect(prompt)) << t.screen();
    std::string shown = t.last();
    // From its heading to its "end", without the node's own prompt.
    size_t head = shown.find("\r\nCurrent configuration:");
    size_t end = shown.find("\r\nend\r\n");
    return head == std::string::npos || end == std::string::npos ? shown : shown.substr(head, end + 7 - head);
  };
  const std::string before = running("r1(config)# ");
  ASSERT_EQ(before.rfind("\r\nCurrent configuration:", 0), 0u) << before;
  struct {
    const char *node;  // entered first when not null
    const char *line;
    const char *answer;  // "" for none
    const char *key;
    const char *stored;
  } rows[] = {
      {nullptr, "openvpn1 encrypt IDEA-O", "", "vpn_client1_cipher", "IDEA-OFB"},
      {nullptr, "openvpn2 encrypt AES-256-CBC", "", "vpn_client2_cipher", "AES-256-CBC"},
      {nullptr, "openvpn1 encrypt AES-128", "% Ambiguous command.", "vpn_client1_cipher", "IDEA-OFB"},
      {nullptr, "openvpn1 encrypt foo", "% Not a listed cipher", "vpn_client1_cipher", "IDEA-OFB"},
      {nullptr, "openvpn2 encrypt aes-256-cbc", "% Not a listed cipher", "vpn_client2_cipher", "AES-256-CBC"},
      {"service ntp", "time zone CET", "", "tm_tz", "CET-1CEST,M3.5.0/2,M10.5.0/3"},
      {"service ntp", "time zone UTC", "% Ambiguous command.", "tm_tz", "CET-1CEST,M3.5.0/2,M10.5.0/3"},
      {"service ntp", "time zone utc-8", "% Not a listed time zone", "tm_tz", "CET-1CEST,M3.5.0/2,M10.5.0/3"},
  };
  for (const auto &r : rows) {
    const char *prompt = r.node ? "r1(config-ntp)# " : "r1(config)# ";
    if (r.node) {
      t.type_line(r.node);
      ASSERT_TRUE(t.expect(prompt)) << t.screen();
    }
    t.type_line(r.line);
    ASSERT_TRUE(t.expect(prompt)) << r.line << "\n" << t.screen();
    const std::string &out = t.last();
    if (*r.answer)
      EXPECT_NE(out.find(std::string("\r\n") + r.answer), std::string::npos) << r.line << "\n" << out;
    else
      EXPECT_EQ(out.find("% "), std::string::npos) << r.line << "\n" << out;
    EXPECT_STREQ(cli_nvram_get(r.key), r.stored) << r.line;
    EXPECT_EQ(running(prompt), before) << r.line;
    if (r.node) {
      t.type_line("exit");
      ASSERT_TRUE(t.expect("r1(config)# "));
    }
  }
}

TEST_F(OverTelnet, NetworkTypeFormIsChosenAtStart) {
  struct {
    const char *lte_use_ppp, *is_ecm_dial, *modem_type;
    const char *form;
    const char *line;
    const char *key, *stored;
  } cases[] = {
      {"1", "1", "ME3760", "(sim1|sim2) network-type (auto|3g|2g)", "sim2 network-type 3g", "cell_mode2", "1"},
      {"0", "1", "ME3760", "(sim1|sim2) network-type (auto|pre-lte|pre-td|only-lte|only-td)",
       "sim1 network-type only-lte", "tdd_mode", "only-lte"},
      {"0", "1", "other", "(sim1|sim2) network-type (auto|5g|lte|3g-wcdma|3g-cdma)", "sim1 network-type 5g", "cellType",
       "5"},
  };
  for (const auto &c : cases) {
    unlink("/tmp/nvram.db");
    nvram_set("lte_use_ppp", c.lte_use_ppp);
    nvram_set("is_ecm_dial", c.is_ecm_dial);
    nvram_set("modem_type", c.modem_type);
    auto d = start_ormel();
    ASSERT_TRUE(d);
    {
      PtyTerminal t(telnet_);
      configure(t);
      t.type_line("interface modem");
      ASSERT_TRUE(t.expect("r1(config-modem)# "));
      t.type_line("list");
      ASSERT_TRUE(t.expect("r1(config-modem)# "));
      size_t forms = 0;
      for (size_t p = t.last().find("network-type"); p != std::string::npos; p = t.last().find("network-type", p + 1))
        forms++;
      EXPECT_EQ(forms, 1u) << t.last();
      EXPECT_NE(t.last().find(std::string("  ") + c.form + "\r\n"), std::string::npos) << t.last();
      t.type_line(c.line);
      ASSERT_TRUE(t.expect("r1(config-modem)# "));
      EXPECT_STREQ(cli_nvram_get(c.key), c.stored) << c.line;
    }
    d->signal(SIGTERM);
    EXPECT_EQ(d->wait().exit_code, 0);
  }
}

// The route manager's show commands and its forwarding writer, in a daemon
// that follows the sandbox's kernel.
TEST_F(OverTelnet, ShowRouteAndInterfaceFollowTheKernel) {
  using testsupport::run;
  ASSERT_EQ(run({"ip", "link", "add", "d7", "type", "veth", "peer", "name", "d7p"}).exit_code, 0);
  ASSERT_EQ(run({"ip", "link", "set", "d7p", "up"}).exit_code, 0);
  ASSERT_EQ(run({"ip", "addr", "add", "10.77.0.1/24", "dev", "d7"}).exit_code, 0);
  ASSERT_EQ(run({"ip", "link", "set", "d7", "up"}).exit_code, 0);
  ASSERT_EQ(run({"ip", "route", "add", "10.78.0.0/16", "via", "10.77.0.2"}).exit_code, 0);
  auto d = start_ormel();
  ASSERT_TRUE(d);
  PtyTerminal t(telnet_);
  configure(t);
  t.type_line("end");
  ASSERT_TRUE(t.expect("r1# "));
  t.type_line("show route");
  ASSERT_TRUE(t.expect("r1# ")) << t.screen();
  EXPECT_NE(t.last().find("\r\nC>* 10.77.0.0/24 is directly connected, d7\r\n"), std::string::npos) << t.last();
  EXPECT_NE(t.last().find("\r\nK>* 10.78.0.0/16 via 10.77.0.2, d7\r\n"), std::string::npos) << t.last();
  t.type_line("show interface d7");
  ASSERT_TRUE(t.expect("r1# ")) << t.screen();
  EXPECT_NE(t.last().find("\r\nInterface d7\r\n  index "), std::string::npos) << t.last();
  EXPECT_NE(t.last().find("\r\n  inet 10.77.0.1/24\r\n"), std::string::npos) << t.last();
  ASSERT_EQ(run({"sysctl", "-q", "-w", "net.ipv4.ip_forward=0"}).exit_code, 0);
  t.type_line("show running-config");
  ASSERT_TRUE(t.expect("r1# ")) << t.screen();
  EXPECT_NE(t.last().find("\r\nno ip forwarding\r\n"), std::string::npos) << t.last();
}

// The modem and bridge nodes' streamed commands: the message first, then
// the program's output, then the prompt; Ctrl-C ends a program that runs
// on. The programs are the sandbox's doubles.
TEST_F(OverTelnet, ModemAndDhcpRestartStreamAndCtrlCInterrupts) {
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("lan_ipaddr_ori", "192.168.1.1");
  auto d = start_ormel();
  ASSERT_TRUE(d);
  PtyTerminal t(telnet_);
  configure(t);
  struct {
    const char *node, *prompt, *line, *program, *message;
    std::vector<std::string> call;
  } cases[] = {
      {"interface modem",
       "r1(config-modem)# ",
       "modem restart",
       "service",
       "service modem restarted.\r\n",
       {"service", "modem_checkdial", "restart"}},
      {"interface br3",
       "r1(config-br3)# ",
       "dhcp restart",
       "service",
       "dhcp service restarted.\r\n",
       {"service", "dnsmasq", "restart"}},
      {"interface br0",
       "r1(config-br0)# ",
       "dhcp restart",
       "reboot",
       "Router IP address(DHCP pool Gateway) has been changed.\r\nRouter need to restart now.\r\n",
       {"reboot"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    if (c.call[0] == "reboot") nvram_set("lan_ipaddr", "192.168.9.1");
    t.type_line(c.node);
    ASSERT_TRUE(t.expect(c.prompt));
    // Runs to its end: the output comes between the message and the prompt.
    unlink("/tmp/doubles/calls");
    testsupport::double_set(c.program, "out", "first line\nsecond line\n");
    testsupport::double_set(c.program, "sleep", "0.3");
    t.type_line(c.line);
    ASSERT_TRUE(t.expect(c.prompt)) << t.screen();
    const std::string &shown = t.last();
    size_t message = shown.find(std::string("\r\n") + c.message);
    size_t output = shown.find("first line\r\nsecond line\r\n");
    EXPECT_NE(message, std::string::npos) << shown;
    EXPECT_NE(output, std::string::npos) << shown;
    EXPECT_LT(message, output) << shown;
    EXPECT_EQ(shown.substr(shown.size() - strlen(c.prompt)), c.prompt);
    EXPECT_EQ(testsupport::double_calls(c.program), std::vector<std::vector<std::string>>{c.call});

    // Runs on until Ctrl-C; the prompt comes back long before its end.
    testsupport::double_set(c.program, "out", "still running\n");
    testsupport::double_set(c.program, "sleep", "30");
    long start = now_ms();
    t.type_line(c.line);
    ASSERT_TRUE(t.expect("still running\r\n")) << t.screen();
    t.type("\x03");
    ASSERT_TRUE(t.expect(c.prompt)) << t.screen();
    EXPECT_LT(now_ms() - start, 10000);
    unlink((std::string("/tmp/doubles/") + c.program + ".sleep").c_str());
    t.type_line("exit");
    ASSERT_TRUE(t.expect("r1(config)# "));
  }
  // Nothing was committed for the reboot.
  EXPECT_STREQ(cli_nvram_get("lan_ipaddr"), "192.168.9.1");
}

// "wan restart" streams the WAN service's output after its own message and
// shows the prompt only when the output ends; Ctrl-C ends a run that hangs.
TEST_F(OverTelnet, WanRestartIsStreamed) {
  auto d = start_ormel();
  ASSERT_TRUE(d);
  PtyTerminal t(telnet_);
  configure(t);
  t.type_line("interface eth0");
  ASSERT_TRUE(t.expect("r1(config-eth0)# "));
  testsupport::double_set("service", "out", "stopping wan\nstarting wan\n");
  t.type_line("wan restart");
  ASSERT_TRUE(t.expect("r1(config-eth0)# ")) << t.screen();
  EXPECT_NE(t.last().find("wan restart\r\nservice wan restarted.\r\nstopping wan\r\nstarting wan\r\nr1(config-eth0)# "),
            std::string::npos)
      << t.last();
  EXPECT_EQ(testsupport::double_calls("service").back(), (std::vector<std::string>{"service", "wan", "restart"}));

  testsupport::double_set("service", "sleep", "30");
  long start = now_ms();
  t.type_line("wan restart");
  ASSERT_TRUE(t.expect("service wan restarted.\r\nstopping wan\r\nstarting wan\r\n")) << t.screen();
  EXPECT_FALSE(t.expect("r1(config-eth0)# ", 300)) << t.last();
  t.type("\x03");
  ASSERT_TRUE(t.expect("r1(config-eth0)# ")) << t.screen();
  EXPECT_LT(now_ms() - start, 10000);
}

// "wlan restart" in either radio's node: the message, the Wi-Fi service's
// output, then the prompt.
TEST_F(OverTelnet, WlanRestartIsStreamed) {
  auto d = start_ormel();
  ASSERT_TRUE(d);
  PtyTerminal t(telnet_);
  configure(t);
  testsupport::double_set("service", "out", "wl0 up\n");
  for (const char *node : {"wlan", "wlan1"}) {
    std::string prompt = std::string("r1(config-") + node + ")# ";
    t.type_line(std::string("interface ") + node);
    ASSERT_TRUE(t.expect(prompt));
    t.type_line("wlan restart");
    ASSERT_TRUE(t.expect(prompt)) << t.screen();
    EXPECT_NE(t.last().find("wlan restart\r\nservice wlan restarted.\r\nwl0 up\r\n" + prompt), std::string::npos)
        << t.last();
    EXPECT_EQ(testsupport::double_calls("service").back(), (std::vector<std::string>{"service", "wl", "restart"}));
    t.type_line("exit");
    ASSERT_TRUE(t.expect("r1(config)# "));
  }
}

// Lines that carry a secret (the modem node's PINs, passwords and SMS code, a
// Wi-Fi key, the PPPoE password, the SNMP community, the DDNS password) never
// show in the history, nor do the words that name them; the lines beside
// them do, and every line ran all the same. Each case in a daemon of its own.
TEST_F(OverTelnet, SecretLinesStayOutOfTheHistory) {
  struct Step {
    const char *line;
    const char *prompt;
  };
  const struct {
    const char *name;
    std::vector<Step> steps;
    std::vector<const char *> shown, hidden;
    std::vector<std::pair<const char *, const char *>> stored;
  } cases[] = {
      {"modem",
       {{"interface modem", "r1(config-modem)# "},
        {"sim1 access-point-name visible-apn", "r1(config-modem)# "},
        {"sim1 pin-code Pin4711", "r1(config-modem)# "},
        {"sim2 username someone password Pw0rdX", "r1(config-modem)# "},
        {"modem1 sms code Smsc0de", "r1(config-modem)# "},
        {"sim1 svc-code *99#", "r1(config-modem)# "},
        {"end", "r1# "}},
       {"  sim1 access-point-name visible-apn\r\n", "  sim1 svc-code *99#\r\n"},
       {"Pin4711", "Pw0rdX", "Smsc0de", "pin-code", "sms code", "someone"},
       {{"CelldialPincode", "Pin4711"}, {"CelldialPwd2", "Pw0rdX"}, {"smspasswd", "Smsc0de"}}},
      {"wlan and wan",
       {{"interface wlan", "r1(config-wlan)# "},
        {"security wpa2-personal encription aes key Sesame-0pen", "r1(config-wlan)# "},
        {"exit", "r1(config)# "},
        {"interface eth0", "r1(config-eth0)# "},
        {"wan pppoe username bob passwd Hunter-22 service isp", "r1(config-eth0)# "},
        {"end", "r1# "}},
       {"interface eth0"},
       {"Sesame-0pen", "Hunter-22"},
       {{"wl0_wpa_psk", "Sesame-0pen"}, {"ppp_passwd", "Hunter-22"}}},
      {"services",
       {{"service snmp", "r1(config-snmp)# "},
        {"snmp location hall", "r1(config-snmp)# "},
        {"community Comm7unity", "r1(config-snmp)# "},
        {"exit", "r1(config)# "},
        {"service ddns", "r1(config-ddns)# "},
        {"ddns1 username someone password Ddns9ass", "r1(config-ddns)# "},
        {"ddns1 hostname visible-host", "r1(config-ddns)# "},
        {"end", "r1# "}},
       {"  snmp location hall\r\n", "  ddns1 hostname visible-host\r\n"},
       {"Comm7unity", "Ddns9ass", "community", "someone"},
       {{"snmp_ro", "Comm7unity"}, {"ddnsx0", "<someone:Ddns9ass<visible-host<0<<0<"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto d = start_ormel();
    ASSERT_TRUE(d);
    PtyTerminal t(telnet_);
    configure(t);
    for (const auto &step : c.steps) {
      t.type_line(step.line);
      ASSERT_TRUE(t.expect(step.prompt)) << step.line << "\n" << t.screen();
    }
    t.type_line("show history");
    ASSERT_TRUE(t.expect("r1# ")) << t.screen();
    const std::string shown = t.last();
    for (const char *line : c.shown) EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    for (const char *secret : c.hidden) EXPECT_EQ(shown.find(secret), std::string::npos) << secret << "\n" << shown;
    for (const auto &kv : c.stored) EXPECT_STREQ(cli_nvram_get(kv.first), kv.second) << kv.first;
  }
}

// The VPN, schedule, IPsec and OpenVPN commands over the line: a rule added,
// shown and deleted in each node that keeps lists, a setting in each IPsec
// node, one web-server restart per key written, and the lines that carry a
// password or key neither in "show history" nor brought back by the
// up-arrow key.
TEST_F(OverTelnet, VpnNodesAddShowAndDeleteAndKeepSecretsOutOfTheHistory) {
  auto d = start_ormel();
  ASSERT_TRUE(d);
  PtyTerminal t(telnet_);
  configure(t);
  unlink("/tmp/doubles/calls");
  const char *gre =
      "gre index 1 tunnel 10.0.0.1 source null dest 203.0.113.5 keepalive on interval 10 retry null "
      "description null";
  const char *basic =
      "vpn basic protocol l2tp name office server vpn.example.com username bob passsword Hunter-22 "
      "firmwall on defroute off";
  const char *sched = "schedule link1 wan link2 modem policy failover virtual v1 description main";
  const std::string no_gre = std::string("no ") + gre, no_basic = std::string("no ") + basic;
  const char *const secrets[] = {"Hunter-22", "Ipsec-Key", "Dmvpn-Key", "Ovpn-Secret", "pre-shared-key", "vpn basic p"};
  // Each line, the prompt after it, what its output holds and how many keys
  // it writes.
  const struct {
    const char *line, *prompt, *shows;
    int writes;
  } steps[] = {
      {gre, "r1(config)# ", nullptr, 1},
      {"show gre tunnel table", "r1(config)# ", "10.0.0.1             auto ", 0},
      {no_gre.c_str(), "r1(config)# ", nullptr, 1},
      {"openvpn1 tunnel ip 10.8.0.2 netmask 255.255.255.0", "r1(config)# ", nullptr, 2},
      {"openvpn1 password Ovpn-Secret", "r1(config)# ", nullptr, 1},
      {"interface vpn", "r1(config-vpn)# ", nullptr, 0},
      {basic, "r1(config-vpn)# ", nullptr, 1},
      {"show vpn basic table", "r1(config-vpn)# ", "bob                  ********", 0},
      {no_basic.c_str(), "r1(config-vpn)# ", nullptr, 1},
      {"l2tpv3 tunnel local tunnel 100 peer tunnel 200 server 198.51.100.7", "r1(config-vpn)# ", nullptr, 1},
      {"show l2tpv3 tunnel table", "r1(config-vpn)# ", "  on    100        200        198.51.100.7", 0},
      {"no l2tpv3 tunnel local tunnel 0100 peer tunnel 200 server 198.51.100.7", "r1(config-vpn)# ", nullptr, 1},
      {"dmvpn phrase1 group null", "r1(config-vpn)# ", "Phrase1 group can not NULL \r\n", 0},
      {"dmvpn pre-shared-key Dmvpn-Key", "r1(config-vpn)# ", nullptr, 1},
      {"end", "r1# ", nullptr, 0},
      {"show history", "r1# ", "  show vpn basic table\r\n", 0},
      {"configure terminal", "r1(config)# ", nullptr, 0},
      {"service schedule", "r1(config-schedule)# ", nullptr, 0},
      {sched, "r1(config-schedule)# ", nullptr, 1},
      {"show link schedule table", "r1(config-schedule)# ", "modem                failover   main", 0},
      {"no schedule link1 wan link2 modem policy failover description main", "r1(config-schedule)# ", nullptr, 1},
      {"exit", "r1(config)# ", nullptr, 0},
      {"crypto group ipsec1", "r1(config-ipsec-group)# ", nullptr, 1},
      {"local group subnet 10.1.0.0/16", "r1(config-ipsec-group)# ", nullptr, 1},
      {"exit", "r1(config)# ", nullptr, 0},
      {"crypto advanced ipsec2", "r1(config-ipsec-advanced)# ", nullptr, 1},
      {"dpd period time 30", "r1(config-ipsec-advanced)# ", nullptr, 1},
      {"exit", "r1(config)# ", nullptr, 0},
      {"crypto basic ipsec1", "r1(config-ipsec-basic)# ", nullptr, 1},
      {"key mode ikev2", "r1(config-ipsec-basic)# ", nullptr, 1},
      {"pre-shared-key Ipsec-Key", "r1(config-ipsec-basic)# ", nullptr, 1},
  };
  size_t writes = 0;
  for (const auto &s : steps) {
    std::string line = s.line;
    t.type_line(line);
    ASSERT_TRUE(t.expect(s.prompt)) << line << "\n" << t.screen();
    if (s.shows) {
      EXPECT_NE(t.last().find(s.shows), std::string::npos) << line << "\n" << t.last();
    }
    // A table never shows a stored password.
    if (line.rfind("show", 0) == 0) {
      EXPECT_EQ(t.last().find("Hunter-22"), std::string::npos) << t.last();
    }
    if (line == "show history") {
      for (const char *secret : secrets) EXPECT_EQ(t.last().find(secret), std::string::npos) << secret << t.last();
    }
    writes += static_cast<size_t>(s.writes);
  }
  EXPECT_STREQ(cli_nvram_get("greparam"), "");
  EXPECT_STREQ(cli_nvram_get("xtpbasic"), "");
  EXPECT_STREQ(cli_nvram_get("l2tpv3_tunnel"), "");
  EXPECT_STREQ(cli_nvram_get("linkschedule"), "");
  EXPECT_STREQ(cli_nvram_get("ipsec1_leftsubnet"), "10.1.0.0/16");
  EXPECT_STREQ(cli_nvram_get("ipsec2_dpddelay"), "30");
  EXPECT_STREQ(cli_nvram_get("ipsec1_pskkey"), "Ipsec-Key");
  EXPECT_STREQ(cli_nvram_get("dmvpn_pskkey"), "Dmvpn-Key");
  EXPECT_STREQ(cli_nvram_get("vpn_client1_password"), "Ovpn-Secret");
  auto calls = testsupport::double_calls("service");
  EXPECT_EQ(calls.size(), writes);
  for (const auto &c : calls) EXPECT_EQ(c, (std::vector<std::string>{"service", "httpd", "restart"}));

  // The up-arrow brings back the line before the secret one.
  t.type("\x1b[A");
  ASSERT_TRUE(t.expect("key mode ikev2")) << t.screen();
  t.type("\r");
  ASSERT_TRUE(t.expect("r1(config-ipsec-basic)# ")) << t.screen();
  t.type_line("end");
  ASSERT_TRUE(t.expect("r1# "));
  t.type_line("show history");
  ASSERT_TRUE(t.expect("r1# ")) << t.screen();
  const std::string shown = t.last();
  EXPECT_NE(shown.find("  key mode ikev2\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  show link schedule table\r\n"), std::string::npos) << shown;
  for (const char *secret : secrets) EXPECT_EQ(shown.find(secret), std::string::npos) << secret << "\n" << shown;
}
