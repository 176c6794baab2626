// The enable node's status pages against renderings written out by hand
// from seeded store values; the secrets they never show; the log views
// over a private /var/log and a dmesg stand-in; the ARP table from the
// kernel of the sandbox's own network namespace.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/vty.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/system_fixture.h"
#include "tests/support/support.h"

namespace {

using Seeds = std::vector<std::pair<const char *, const char *>>;

// "  %-25s:%s" and the session newline (a longer label is not cut).
std::string L(const std::string &label, const std::string &value) {
  // Width 27 is the two leading blanks plus the 25 columns of the format. The resize can only
  // lengthen: APN grows from 5 to 27 characters, while Stateless MPPE Connection Switch already
  // has 34 and keeps them, with the colon right behind it.
  std::string l = "  " + label;
  if (l.size() < 27) l.resize(27, ' ');
  return l + ":" + value + "\r\n";
}

// The constructor installs the command tree, and show then opens a store and a session of its own
// for each line, so the seeds of one call do not reach the next. The store member serves lines
// that are run without show.
class Status : public ::testing::Test {
 protected:
  Status() { clitest::install_tree(); }
  // The line's output in the enable node over a fresh store seeded so;
  // the result must be CMD_RESULT_OK.
  std::string show(const char *line, const Seeds &seeds) {
    clitest::Store fresh;
    for (const auto &kv : seeds) clitest::Store::preset(kv.first, kv.second);
    clitest::Session s(ENABLE_NODE);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot stand
    // in a function that returns a string.
    EXPECT_EQ(s.run(line), CMD_RESULT_OK) << line;
    // Showing a page must not change the store; the seeds are presets and leave no journal entry.
    EXPECT_TRUE(clitest::journal().empty()) << line;
    return s.out();
  }
  clitest::Store store;
};

}  // namespace

TEST_F(Status, VersionAndDns) {
  // R%s10 must be printed as stored, which fails if the value serves as a format string.
  EXPECT_EQ(show("show version",
                 {{"router_type", "R%s10"}, {"router_hw", "v2.1"}, {"os_version", "1.0.7"}, {"router_sn", "SN0042"}}),
            "  Router Type              :R%s10\r\n"
            "  Hardware Verion          :v2.1\r\n"
            "  Firmware Version         :1.0.7\r\n"
            "  Serial Number            :SN0042\r\n");
  EXPECT_EQ(show("show version", {}),
            "  Router Type              :\r\n"
            "  Hardware Verion          :\r\n"
            "  Firmware Version         :\r\n"
            "  Serial Number            :\r\n");
  EXPECT_EQ(show("show ip dns", {{"wan_dns", "8.8.8.8 1.1.1.1"}}), "  DNS       :8.8.8.8 1.1.1.1\r\n");
  EXPECT_EQ(show("show ip dns", {}), "  DNS       :\r\n");
}

TEST_F(Status, Br0PageAndItsLeaseTime) {
  // The pool starts at dhcp_start 100 and holds dhcp_num 50 addresses, so it ends at 100 + 50 - 1
  // = 149 in the network of lan_ipaddr. The four addresses and masks differ from each other, so a
  // line that read the wrong index would show.
  const Seeds lan = {{"lan_proto", "dhcp"},
                     {"lan_ipaddr", "192.168.1.1"},
                     {"lan_netmask", "255.255.255.0"},
                     {"dhcp_start", "100"},
                     {"dhcp_num", "50"},
                     {"lan_ipaddr1", "10.1.0.1"},
                     {"lan_netmask1", "255.255.0.0"},
                     {"lan_ipaddr2", "10.2.0.1"},
                     {"lan_netmask2", "255.0.0.0"},
                     {"lan_ipaddr3", "10.3.0.1"},
                     {"lan_netmask3", "255.255.255.128"}};
  const std::string head =
      "DHCP status:\r\n"
      "  Dhcp server :enabled\r\n"
      "  Start ip    :192.168.1.100\r\n"
      "  End ip      :192.168.1.149\r\n"
      "  Netmask     :255.255.255.0\r\n"
      "  Ip Address     :192.168.1.1\r\n"
      "  Netmask1     :255.255.0.0\r\n"
      "  Ip Address1     :10.1.0.1\r\n"
      "  Netmask2     :255.0.0.0\r\n"
      "  Ip Address2     :10.2.0.1\r\n"
      "  Netmask3     :255.255.255.128\r\n"
      "  Ip Address3     :10.3.0.1\r\n";
  struct {
    // Positive values are shown as stored. Unset, empty, 0 and -5 fall back to 1440, so a stored
    // value that is no usable time reads as one day.
    const char *lease;  // null: unset
    const char *shown;
  } cases[] = {
      {"120", "120"}, {nullptr, "1440"}, {"0", "1440"}, {"-5", "1440"}, {"", "1440"}, {"2880", "2880"},
  };
  for (const auto &c : cases) {
    Seeds seeds = lan;
    // Null adds no pair at all, which keeps unset apart from the stored empty string.
    if (c.lease) seeds.push_back({"dhcp_lease", c.lease});
    EXPECT_EQ(show("show running-config interface br0", seeds), head + "  Lease time  :" + c.shown + " (minutes)\r\n")
        << (c.lease ? c.lease : "unset");
  }
  // A stored pool bound wins; anything but "dhcp" is a server switched off.
  std::string out = show("show running-config interface b",
                         {{"lan_proto", "static"}, {"dhcpd_startip", "192.168.1.20"}, {"dhcpd_endip", "192.168.1.30"}});
  // Compares up to the first netmask line, as the rest is not the point here. If that label were
  // gone, find would give npos and the whole output would be compared, which fails the check.
  EXPECT_EQ(out.substr(0, out.find("  Netmask ")),
            "DHCP status:\r\n"
            "  Dhcp server :disabled\r\n"
            "  Start ip    :192.168.1.20\r\n"
            "  End ip      :192.168.1.30\r\n");
}

// The WAN and Wi-Fi summaries are the pages of their own nodes.
TEST_F(Status, Eth0AndWlanPagesAreTheirNodesPages) {
  // The stored protocol decides which lines appear: pppoe adds the login lines, dhcp leaves type
  // and MTU, and disabled leaves the type alone although wan_mtu is stored.
  const Seeds wan_seeds[] = {
      {{"wan_proto", "pppoe"},
       {"ppp_username", "bob"},
       {"ppp_passwd", "hunter2"},
       {"ppp_service", "isp"},
       {"wan_mtu", "1492"}},
      {{"wan_proto", "dhcp"}, {"wan_mtu", "1500"}},
      {{"wan_proto", "disabled"}, {"wan_mtu", "1500"}},
  };
  const std::string wan_pages[] = {
      L("WAN Type", "pppoe") + L("Username", "bob") + L("Password", "********") + L("Service Name", "isp") +
          "  MTU                      :1492\r\n",
      L("WAN Type", "dhcp") + "  MTU                      :1500\r\n",
      L("WAN Type", "disabled"),
  };
  for (unsigned i = 0; i < 3; i++) {
    EXPECT_EQ(show("show running-config interface eth0", wan_seeds[i]), wan_pages[i]);
    // show dropped its store on return, so the same seeds are set again for the session in the
    // interface's own node.
    clitest::Store fresh;
    for (const auto &kv : wan_seeds[i]) clitest::Store::preset(kv.first, kv.second);
    clitest::Session node(ETH0_NODE);
    node.run("show interface eth0");
    EXPECT_EQ(node.out(), wan_pages[i]);
  }

  // Keys for several security modes are stored together, so each page must pick its lines by the
  // mode. Some values are translated: wl0_closed 0 shows Broadcast SSID as ON, channel 0 shows
  // Auto and wl0_nbw_cap 1 shows 40MHz.
  const Seeds radio = {{"wl0_radio", "1"},
                       {"wl0_ssid", "Plant%n"},
                       {"wl0_closed", "0"},
                       {"wl0_channel", "0"},
                       {"wl0_nbw_cap", "1"},
                       {"wl0_radius_key", "rk%s"},
                       {"wl0_radius_ipaddr", "10.0.0.9"},
                       {"wl0_radius_port", "1812"},
                       {"wl0_wpa_psk", "psk"},
                       {"wl0_key1", "wepkey"}};
  const std::string common =
      "WLAN status:\r\n"
      "  WLAN          :ON\r\n"
      "  SSID          :Plant%n\r\n";
  // security is the exact end of the page. For open it is empty, so that row checks the lines
  // shared by the modes and the match between the two commands.
  struct {
    const char *mode;
    std::string security;
  } modes[] = {
      {"wpa2_enterprise",
       "  Security      :WPA2 Enterprise\r\n"
       "  Encription    :Unknown\r\n"
       "  Shared key    :********\r\n"
       "  Radius Server :10.0.0.9 1812\r\n"},
      {"wpa_enterprise",
       "  Security      :WPA Enterprise\r\n"
       "  Encription    :Unknown\r\n"
       "  Shared Key    :********\r\n"
       "  Radius Server :10.0.0.9 1812\r\n"},
      {"wep",
       "  Security      :WEP\r\n"
       "  Encription    :64bits\r\n"
       "  Shared Key    :********\r\n"},
      {"disabled", "  Security      :Disabled\r\n"},
      {"open", ""},
  };
  for (const auto &m : modes) {
    Seeds seeds = radio;
    seeds.push_back({"wl0_security_mode", m.mode});
    std::string page = show("show running-config interface wlan", seeds);
    // Head, radio lines and security end are checked as separate pieces, so further lines between
    // them would not fail the test.
    EXPECT_EQ(page.substr(0, common.size()), common) << m.mode;
    EXPECT_NE(page.find("  Broadcast SSID:ON\r\n  Channel       :Auto\r\n  Channel Width :40MHz\r\n"),
              std::string::npos)
        << page;
    // Fatal because the subtraction below is unsigned: a page shorter than its expected end would
    // wrap to a huge position and make substr throw.
    ASSERT_GE(page.size(), m.security.size());
    EXPECT_EQ(page.substr(page.size() - m.security.size()), m.security) << m.mode;
    clitest::Store fresh;
    for (const auto &kv : seeds) clitest::Store::preset(kv.first, kv.second);
    clitest::Session node(WLAN_NODE);
    node.run("show interface wlan");
    EXPECT_EQ(node.out(), page) << m.mode;
  }
}

TEST_F(Status, ModemPage) {
  // Three of these are secrets: CelldialPwd, smspasswd and CelldialPincode. auth_type is mapped: 2
  // is shown as CHAP, and in the second page an unset one as Auto.
  const Seeds seeds = {{"CelldialApn", "internet"},    {"CelldialNum", "*99#"},     {"CelldialUser", "u%s"},
                       {"CelldialPwd", "pw"},          {"auth_type", "2"},          {"local_ip", "10.64.0.2"},
                       {"smspasswd", "4711"},          {"CelldialPincode", "1234"}, {"cops_oper", "46000"},
                       {"tcp_server", "198.51.100.7"}, {"tcp_port", "9000"}};
  EXPECT_EQ(show("show running-config interface modem", seeds),
            "Cellular Network Configuration:\r\n" + L("APN", "internet") + L("Dial Number", "*99#") +
                L("Username", "u%s") + L("Password", "********") + L("Auth_type", "CHAP") +
                L("Local IP Address", "10.64.0.2") + L("SMS Code", "********") + L("PIN Cod", "********") +
                L("Operator Lock", "46000") + L("CIMI Send To Server Ip", "198.51.100.7") +
                L("CIMI Send To Port", "9000"));
  // Empty secrets leave nothing after the colon; unset ones too.
  EXPECT_EQ(show("show running-config interface modem", {{"CelldialPwd", ""}, {"smspasswd", ""}}),
            "Cellular Network Configuration:\r\n" + L("APN", "") + L("Dial Number", "") + L("Username", "") +
                L("Password", "") + L("Auth_type", "Auto") + L("Local IP Address", "") + L("SMS Code", "") +
                L("PIN Cod", "") + L("Operator Lock", "") + L("CIMI Send To Server Ip", "") +
                L("CIMI Send To Port", ""));
}

TEST_F(Status, VpnPageAndItsMappedLines) {
  // Two labels do not follow from the key: wan_hostname, which the WAN hostname command sets,
  // fills Hostname, and the srvsub pair fills the Remote lines.
  const Seeds seeds = {{"pptp_client_enable", "1"},          {"vpn_mode", "pptp"},
                       {"pptp_client_srvip", "203.0.113.5"}, {"pptp_client_username", "vpn%d"},
                       {"pptp_client_passwd", "secret"},     {"pptp_client_crypt", "0"},
                       {"pptp_client_mtu", "1450"},          {"pptp_client_mru", "1450"},
                       {"pptp_client_lip", "172.16.0.2"},    {"wan_hostname", "edge1"},
                       {"pptp_client_srvsub", "172.16.1.0"}, {"pptp_client_srvsubmsk", "255.255.255.0"},
                       {"pptp_client_stateless", "1"},       {"pptp_client_peerdns", "1"},
                       {"pptp_client_dfltroute", "0"},       {"pptp_client_nat", "1"}};
  EXPECT_EQ(show("show running-config interface vpn", seeds),
            L("VPN Switch", "Enable") + L("VPN Mode", "pptp") + L("Server Address", "203.0.113.5") +
                L("Username", "vpn%d") + L("Password", "********") + L("Encryption", "auto") +
                "  MTU                      :1450\r\n" + L("MRU", "1450") + L("Local IP Address", "172.16.0.2") +
                L("Hostname", "edge1") + L("Remote IP Address", "172.16.1.0") + L("Remote Netmask", "255.255.255.0") +
                L("Stateless MPPE Connection Switch", "Enable") + L("Accept DNS Configuration", "Enable") +
                L("Redirect Internet Traffic", "Disable") + L("Create NAT On Tunnel", "Enable"));
  // One key at a time over an otherwise empty store; null: unset.
  struct {
    // Each mapped line has its own fallback. For encryption, 1 and unset both give Required, while
    // the stored empty string gives Maximum; for DNS, 2 and unset give Primary DNS. An unset route
    // flag reads Enable but an unset NAT flag Disable, so one common fallback would not do.
    const char *key;
    const char *stored;
    std::string line;
  } cases[] = {
      {"pptp_client_crypt", "0", L("Encryption", "auto")},
      {"pptp_client_crypt", "", L("Encryption", "Maximum(128 bit only)")},
      {"pptp_client_crypt", nullptr, L("Encryption", "Required(128 or 40 bit)")},
      {"pptp_client_crypt", "1", L("Encryption", "Required(128 or 40 bit)")},
      {"pptp_client_peerdns", "0", L("Accept DNS Configuration", "Disable")},
      {"pptp_client_peerdns", "2", L("Accept DNS Configuration", "Primary DNS")},
      {"pptp_client_peerdns", nullptr, L("Accept DNS Configuration", "Primary DNS")},
      {"pptp_client_dfltroute", nullptr, L("Redirect Internet Traffic", "Enable")},
      {"pptp_client_enable", "0", L("VPN Switch", "Disable")},
      {"pptp_client_nat", nullptr, L("Create NAT On Tunnel", "Disable")},
      {"pptp_client_stateless", "2", L("Stateless MPPE Connection Switch", "Disable")},
  };
  for (const auto &c : cases) {
    Seeds one;
    if (c.stored) one.push_back({c.key, c.stored});
    // The expected text runs from the leading blanks to the line end, so a longer value that
    // merely starts with the same words does not match.
    EXPECT_NE(show("show running-config interface vpn", one).find(c.line), std::string::npos)
        << c.key << "=" << (c.stored ? c.stored : "unset");
  }
}

TEST_F(Status, ServicePages) {
  EXPECT_EQ(show("show running-config service m2m", {{"m2m_mode", "1"},
                                                     {"m2m_error_action", "2"},
                                                     {"m2m_product_id", "dev-7"},
                                                     {"m2m_server_domain", "m2m.example.net"},
                                                     {"m2m_server_port", "5683"},
                                                     {"m2m_heartbeat_intval", "60"},
                                                     {"m2m_heartbeat_retry", "3"}}),
            L("M2M Enabled", "1") + L("Fail Action", "Reboot System") + L("Device ID", "dev-7") +
                L("Server IP", "m2m.example.net") + L("Server Port", "5683") + L("Heartbeat Intval", "60") +
                L("Heartbeat Retry", "3"));
  for (auto c : {std::make_pair("1", "Reconnect Network"), std::make_pair("0", "Restart M2M")})
    EXPECT_NE(show("show running-config service m2m", {{"m2m_error_action", c.first}}).find(L("Fail Action", c.second)),
              std::string::npos);
  // Unset reads the same as a stored 0.
  EXPECT_NE(show("show running-config service m2m", {}).find(L("Fail Action", "Restart M2M")), std::string::npos);

  // Heart-Beat Content comes from m2m_product_id, the key that the M2M page shows as Device ID.
  // Ports and timeouts carry different numbers, so a swapped pair of lines would show.
  EXPECT_EQ(show("show running-config service dtu", {{"dtu_mode", "tcp_client"},
                                                     {"server_ip", "198.51.100.1"},
                                                     {"server_port", "4001"},
                                                     {"local_port", "4002"},
                                                     {"socket_type", "tcp"},
                                                     {"socket_timeout", "30"},
                                                     {"serial_timeout", "50"},
                                                     {"packet_len", "1024"},
                                                     {"heartbeat_intval", "20"},
                                                     {"m2m_product_id", "dev-7"},
                                                     {"serial_rate", "115200"},
                                                     {"serial_parity", "none"},
                                                     {"serial_databits", "8"},
                                                     {"serial_stopbits", "1"}}),
            L("Serial to TCP/IPMode", "tcp_client") + L("Server IP", "198.51.100.1") + L("Server Port", "4001") +
                L("Bind Port", "4002") + L("Socket Type", "tcp") + L("Socket Timeout", "30") +
                L("Serial Timeout", "50") + L("Paket Payload", "1024") + L("Heartbeat Intval", "20") +
                L("Heart-Beat Content", "dev-7") + L("Serial Rate", "115200") + L("Serial Parity", "none") +
                L("Serial Databits", "8") + L("Serial Stopbits", "1"));

  EXPECT_EQ(show("show running-config service snmp", {{"snmp_enable", "1"},
                                                      {"snmp_port", "161"},
                                                      {"snmp_remote", "0"},
                                                      {"snmp_remote_sip", "10.0.0.0/8"},
                                                      {"snmp_location", "Hall 3"},
                                                      {"snmp_contact", "ops"},
                                                      {"snmp_ro", "public"}}),
            L("Enable SNMP", "enable") + L("Port", "161") + L("Remote Access", "disable") +
                L("Remote IP Address", "10.0.0.0/8") + L("Location", "Hall 3") + L("Contact", "ops") +
                L("RO Community", "********"));
  // An unset snmp_enable reads disable, and the unset community leaves an empty value in place of
  // the mask.
  EXPECT_EQ(show("show running-config service snmp", {{"snmp_remote", "1"}}),
            L("Enable SNMP", "disable") + L("Port", "") + L("Remote Access", "enable") + L("Remote IP Address", "") +
                L("Location", "") + L("Contact", "") + L("RO Community", ""));

  // The serial and socket keys end in 1 here. The keys without that ending are not seeded, so a
  // line that read the DTU page's key would come out empty; m2m_product_id is the one shared by
  // both pages.
  EXPECT_EQ(show("show running-config service gps", {{"dtu_mode1", "udp"},
                                                     {"gps_data", "nmea"},
                                                     {"server_ip1", "198.51.100.2"},
                                                     {"server_port1", "5001"},
                                                     {"local_port1", "5002"},
                                                     {"socket_type1", "udp"},
                                                     {"socket_timeout1", "31"},
                                                     {"serial_timeout1", "51"},
                                                     {"packet_len1", "512"},
                                                     {"m2m_product_id", "dev-7"},
                                                     {"heartbeat_intval1", "21"},
                                                     {"serial_rate1", "9600"},
                                                     {"serial_parity1", "even"},
                                                     {"serial_databits1", "7"},
                                                     {"serial_stopbits1", "2"}}),
            L("GPS Mode", "udp") + L("Data Format", "nmea") + L("Server IP", "198.51.100.2") +
                L("Server Port", "5001") + L("Bind Port", "5002") + L("Socket Type", "udp") +
                L("Socket Timeout", "31") + L("Serial Timeout", "51") + L("Paket Payload", "512") +
                L("Heart-Beat Content", "dev-7") + L("Heart-Beat Interval", "21") + L("Serial Rate", "9600") +
                L("Serial Parity", "even") + L("Serial Databits", "7") + L("Serial Stopbits", "2"));
}

// Every secret any page reads, set to a marked value: no page shows it, and
// every masked line shows the same mask.
TEST_F(Status, NoPageShowsASecret) {
  // Nine markers with a common start, so a single search finds any of them, and the number in the
  // failure output tells which key was shown. wan_proto is there because the PPP password belongs
  // to the pppoe page.
  const Seeds secrets = {{"ppp_passwd", "SECRET-1"},         {"CelldialPwd", "SECRET-2"},
                         {"smspasswd", "SECRET-3"},          {"CelldialPincode", "SECRET-4"},
                         {"pptp_client_passwd", "SECRET-5"}, {"snmp_ro", "SECRET-6"},
                         {"wl0_key1", "SECRET-7"},           {"wl0_wpa_psk", "SECRET-8"},
                         {"wl0_radius_key", "SECRET-9"},     {"wan_proto", "pppoe"}};
  // The security mode selects the wireless lines, so each page is printed under seven modes, among
  // them wpaX names that are neither WPA nor WPA2: 7 modes by 11 lines make 77 outputs.
  for (const char *mode : {"wep", "wpa_personal", "wpa2_personal", "wpaX_personal", "wpa_enterprise", "wpa2_enterprise",
                           "wpaX_enterprise"}) {
    Seeds seeds = secrets;
    seeds.push_back({"wl0_security_mode", mode});
    for (const char *line :
         {"show running-config interface br0", "show running-config interface eth0",
          "show running-config interface wlan", "show running-config interface modem",
          "show running-config interface vpn", "show running-config service m2m", "show running-config service dtu",
          "show running-config service snmp", "show running-config service gps", "show version", "show ip dns"}) {
      std::string out = show(line, seeds);
      EXPECT_EQ(out.find("SECRET"), std::string::npos) << line << " " << mode << "\n" << out;
    }
    // The search above would also pass on a page that dropped its secret line; the mask shows that
    // the line is there.
    EXPECT_NE(show("show running-config interface wlan", seeds).find("********\r\n"), std::string::npos) << mode;
  }
}

TEST_F(Status, EveryWordHasItsHelpLine) {
  clitest::expect_help_for_every_word(ENABLE_NODE, {"show version", "show ip dns", "show ip arp", "show syslog",
                                                    "show kernellog", "show running-config "});
}

// The log views, the ARP table and their failures on files of our own.
class StatusFiles : public Status {
 protected:
  void SetUp() override {
    // The sandbox check stands before the mount, which would otherwise hide the machine's own log
    // directory.
    REQUIRE_SANDBOX();
    // private_tmpfs answers with an error text, empty on success. A fatal failure in SetUp keeps
    // the test body from running on a directory that is not private.
    ASSERT_EQ(testsupport::private_tmpfs("/var/log"), "");
  }
  // Runs after a failed test too, so a mount left read-only goes as well. MNT_DETACH removes it
  // from the tree even while a file in it is still open.
  void TearDown() override { umount2("/var/log", MNT_DETACH); }
  // One line in the enable node: its result and output.
  std::pair<int, std::string> run(const char *line) {
    // Unlike show, this hands the result code back, since the failure cases expect
    // CMD_RESULT_WARNING, and it seeds nothing.
    clitest::Session s(ENABLE_NODE);
    int r = s.run(line);
    return {r, s.out()};
  }
};

// 600 letters without a newline, longer than one 511-character chunk, so it splits into 511 and
// 89. The cycling alphabet makes a lost or doubled letter at the cut visible: the first chunk ends
// in q, the second begins with r.
const std::string long_line = [] {
  std::string l;
  for (int i = 0; i < 600; i++) l += static_cast<char>('a' + i % 26);
  return l;
}();

TEST_F(StatusFiles, SyslogPrintsChunksWithTheirOwnNewlines) {
  ASSERT_TRUE(testsupport::write_file("/var/log/messages", "Dec 16 boot: up\n" + long_line + "\nno newline"));
  // Each chunk is printed with the session newline behind it and keeps the newline it read. The
  // short line thus ends in both, the first 511 letters just in the session newline, and the other
  // 89 in both again.
  std::string expected =
      "Dec 16 boot: up\n\r\n" + long_line.substr(0, 511) + "\r\n" + long_line.substr(511) + "\n\r\nno newline\r\n";
  EXPECT_EQ(run("show syslog"), std::make_pair(int(CMD_RESULT_OK), expected));
  // A log on a read-only file system is still shown.
  ASSERT_EQ(mount(nullptr, "/var/log", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_EQ(run("show syslog"), std::make_pair(int(CMD_RESULT_OK), expected));
  // Writable again, or the unlink below would fail.
  ASSERT_EQ(mount(nullptr, "/var/log", nullptr, MS_REMOUNT, nullptr), 0);

  ASSERT_EQ(unlink("/var/log/messages"), 0);
  EXPECT_EQ(run("show syslog"), std::make_pair(int(CMD_RESULT_WARNING), std::string("Can not open the file!\r\n")));
}

TEST_F(StatusFiles, KernellogPrintsChunksEachWithABlank) {
  // dmesg stands in through the search path: the ring buffer is the host's.
  testsupport::TempDir bin;
  ASSERT_TRUE(testsupport::write_file(bin.file("text"), "[    0.000000] Linux\n" + long_line + "\n"));
  // The script uses absolute paths for sh and cat because the search path will hold nothing but
  // this directory.
  ASSERT_TRUE(testsupport::write_file(bin.file("dmesg"), "#!/bin/sh\nexec /bin/cat " + bin.file("text") + "\n"));
  ASSERT_EQ(chmod(bin.file("dmesg").c_str(), 0755), 0);
  // Copied into a string, as the text behind getenv's pointer may not outlive the setenv calls.
  std::string path = getenv("PATH");
  setenv("PATH", bin.path().c_str(), 1);
  auto shown = run("show kernellog");
  // A directory that does not exist, so no dmesg is found and the command must report its failure.
  setenv("PATH", "/nonexistent", 1);
  auto failed = run("show kernellog");
  // Restored before the checks, so later tests find their programs whatever the outcome.
  setenv("PATH", path.c_str(), 1);
  // As with syslog the chunks are 511 characters and keep their newlines, but a blank stands
  // before each session newline.
  EXPECT_EQ(shown, std::make_pair(int(CMD_RESULT_OK), "[    0.000000] Linux\n \r\n" + long_line.substr(0, 511) +
                                                          " \r\n" + long_line.substr(511) + "\n \r\n"));
  EXPECT_EQ(failed, std::make_pair(int(CMD_RESULT_WARNING), std::string("excute command failed \r\n")));
}

TEST_F(StatusFiles, ArpTableFromTheKernelAndNothingWithoutOne) {
  for (auto argv : std::vector<std::vector<std::string>>{
           {"ip", "link", "add", "arp0", "type", "veth", "peer", "name", "arp1"},
           {"ip", "address", "add", "192.0.2.1/24", "dev", "arp0"},
           {"ip", "link", "set", "arp0", "up"},
           {"ip", "neigh", "add", "192.0.2.7", "lladdr", "02:00:00:00:00:07", "dev", "arp0", "nud", "permanent"}}) {
    // Qualified, because plain run here would find the fixture's member.
    auto r = testsupport::run(argv);
    ASSERT_EQ(r.exit_code, 0) << argv[1] << " " << argv[2] << ": " << r.err;
  }
  auto shown = run("show ip arp");
  // Removes arp1 with it, since deleting one end of a veth pair deletes the other. The output was
  // taken before.
  testsupport::run({"ip", "link", "del", "arp0"});
  EXPECT_EQ(shown.first, CMD_RESULT_OK);
  EXPECT_EQ(shown.second,
            "IP address       HW type     Flags       HW address            Mask     Device\r\n"
            "192.0.2.7        0x1         0x6         02:00:00:00:00:07     *        arp0\r\n");

  // An empty file system over /proc takes the kernel's table away. It comes after the ip commands
  // and is undone before the check, so what runs later has /proc back.
  ASSERT_EQ(testsupport::private_tmpfs("/proc"), "");
  auto missing = run("show ip arp");
  umount2("/proc", MNT_DETACH);
  // Unlike the syslog view without its file, this gives no warning and not even the heading.
  EXPECT_EQ(missing, std::make_pair(int(CMD_RESULT_OK), std::string()));
}
