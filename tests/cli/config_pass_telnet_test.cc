// One pass over the router commands through a running ormel, typed on
// Debian's inetutils telnet in the sandbox: every line leaves its keys in
// the store, every table shows what was added, the password lines stay out
// of the history, and "show running-config" matches its reference before
// and after the pass. Each module's lines are one block of `steps`; a block
// names the node it is typed in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cli/core/store.h"
#include "tests/cli/ormel_daemon.h"
#include "tests/support/pty_terminal.h"
#include "tests/support/support.h"

namespace {

using testsupport::PtyTerminal;

// The daemon listens on this port and telnet connects to it, so both must use the one constant.
constexpr int kPort = 2327;

using Keys = std::vector<std::pair<const char *, const char *>>;

// One typed line: every key it writes, as it is right after it, and a text
// its output holds (null: it prints nothing).
struct Step {
  // Typed exactly as it stands and then looked for in the echo, so it must not hold a line end.
  const char *line;
  // List each key the line writes, even one whose value stays the same: the number of entries is
  // added to the web-server restarts expected at the end. A key left out passes its own step and
  // only upsets that total.
  Keys keys;
  // Null is a check too: the output must then be empty. A text need only occur somewhere in the
  // output, so a table row can be checked without its heading.
  const char *shows = nullptr;
};
// Lines typed in one node; `enter` null: the configuration node itself,
// else the line that enters the node and the keys it writes.
struct Block {
  // With null nothing is typed to enter and no "exit" is sent afterwards, since the session
  // already stands in the configuration node between blocks.
  const char *enter;
  // Awaited after the entering line and after each step, and also cut off the end of each step's
  // output by its length, so the blank after "#" belongs to it.
  const char *prompt;
  // Empty for the interface and service nodes. The crypto lines store the name of their group as
  // they enter, and that write brings a restart like any other.
  Keys enter_keys;
  // Run in order on one store, so an expected value can hold what earlier steps left: the second
  // static route is appended to the first, and the "no" line after it leaves only the second.
  std::vector<Step> steps;
};

// A table line as the route tables print it.
std::string route_row(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f) {
  // A row of short values takes 110 characters with its line end. A cell wider than its column
  // makes the row longer, and snprintf cuts whatever passes 255 characters.
  char buf[256];
  // The cells are right-aligned, and a blank stands before the line end. The row is searched for
  // as one text, so each blank counts.
  snprintf(buf, sizeof buf, "  %20s %20s %20s %10s %10s %20s \r\n", a, b, c, d, e, f);
  return buf;
}
// Builds a row cell by cell for the tables that start with an ON column, as these have between
// three and five columns.
std::string on_row(const std::vector<const char *> &v) {
  std::string out = "  ";
  // Holds one cell at a time, not the row, so the number of columns has no limit here; a cell's
  // text fits up to 62 characters.
  char buf[64];
  for (size_t i = 0; i < v.size(); i++) {
    // The first cell is 10 wide, the later ones 20 with a blank before each. For {"ON", "LAN",
    // "1"} that gives 2 + 10 + 21 + 21 characters and then the blank and line end.
    snprintf(buf, sizeof buf, i ? " %20s" : "%10s", v[i]);
    out += buf;
  }
  return out + " \r\n";
}

// The steps keep only the c_str() of these rows, so the strings must live as long as `blocks` and
// stay unchanged. They must also be defined above it, because objects in one source file are
// initialised in the order of their definitions.
const std::string static_row = route_row("172.16.0.0", "10.8.0.1", "255.255.0.0", "1", "VPN", "tun");
// Shows the stored record 1<2<3<0<0<0 turned back into words: 1 is vlan2, 2 Primary, 3 Secondary
// and 0 Auto. The "ap" rule, added and deleted before the table is shown, begins with 16.
const std::string policy_row = route_row("vlan2", "Primary", "Secondary", "Auto", "Auto", "Auto");
const std::string instance_row = on_row({"ON", "65001", "1.1.1.1", "core"});
const std::string network_row = on_row({"ON", "65001", "10.0.0.0/8", "lan"});
const std::string redistribute_row = on_row({"ON", "65001", "static", "s"});
const std::string peer_row = on_row({"ON", "65001", "10.9.9.9", "65002", "up"});
const std::string custom_row = on_row({"ON", "65001", "neighbor-x", "c"});
// Area 0 on WAN is deleted before the table is shown, which leaves the record 1<LAN<1.
const std::string ospf_row = on_row({"ON", "LAN", "1"});

// A macro, since it is joined to the string literals around it when compiled. Saturday is left to
// the line that uses it, so the day mask there is 64 or 0: "sched enable time 1:30.pm" with
// Saturday enabled stores 1,810,64.
#define DAYS_OFF " sunday disable monday disable tuesday disable wednesday disable thursday disable friday disable"

// All blocks share one session and one store, and some write the same key: the br1 VLAN line sets
// lan1_ifname again, and the M2M device name replaces the GPS heartbeat text. The order therefore
// decides the final store, and with it the text that running_config_after.txt has to match. A step
// added, moved or changed may need that reference renewed.
const std::vector<Block> blocks = {
    // The interface nodes.
    {"interface wlan",
     "r1(config-wlan)# ",
     {},
     {
         {"ssid enable", {{"wl0_radio", "1"}}},
         {"ssid plant", {{"wl0_ssid", "plant"}}, "wlan ssid set to :plant\r\n"},
         {"channel 6", {{"wl0_channel", "6"}}, "wlan  channel set to :6\r\n"},
         {"channel width 40MHz", {{"wl0_nbw_cap", "1"}}},
         {"mode ap", {{"wl0_mode", "ap"}}},
         {"broadcast disable", {{"wl0_closed", "1"}}},
         {"protocol bg-mixed", {{"wl0_net_mode", "bg-mixed"}}},
         {"security disabled", {{"wl0_security_mode", "disabled"}}, "wlan security mode set to disabled\r\n"},
     }},
    {"interface wlan1",
     "r1(config-wlan1)# ",
     {},
     {
         {"ssid enable", {{"wl1_radio", "1"}}},
         {"ssid yard", {{"wl1_ssid", "yard"}}, "wlan ssid set to :yard\r\n"},
         {"channel 0", {{"wl1_channel", "0"}}},
         {"channel width 80MHz", {{"wl1_nbw_cap", "3"}}},
         {"mode sta", {{"wl1_mode", "sta"}}},
         {"broadcast enable", {{"wl1_closed", "0"}}},
         {"protocol a-only", {{"wl1_net_mode", "a-only"}}},
     }},
    {"interface br0",
     "r1(config-br0)# ",
     {},
     {
         {"ip 192.168.1.1 netmask 255.255.255.0 dhcp enable startip 192.168.1.100 endip 192.168.1.199 lease 1440",
          {{"lan_proto", "dhcp"},
           {"lan_ifname", "br0"},
           {"lan_ipaddr", "192.168.1.1"},
           {"lan_netmask", "255.255.255.0"},
           {"dhcpd_startip", "192.168.1.100"},
           {"dhcpd_endip", "192.168.1.199"},
           {"dhcp_lease", "1440"}}},
     }},
    {"interface br1",
     "r1(config-br1)# ",
     {},
     {
         {"ip 10.1.0.1 netmask 255.255.0.0 dhcp disable startip 10.1.0.10 endip 10.1.0.20 lease 60",
          {{"lan1_proto", "static"},
           {"lan1_ifname", "br1"},
           {"lan1_ipaddr", "10.1.0.1"},
           {"lan1_netmask", "255.255.0.0"},
           {"dhcpd1_startip", "10.1.0.10"},
           {"dhcpd1_endip", "10.1.0.20"},
           {"dhcp1_lease", "60"}}},
     }},
    // Set, then cleared: the bridge's page is as it was.
    {"interface br2",
     "r1(config-br2)# ",
     {},
     {
         {"ip 10.2.0.1 netmask 255.255.255.0 dhcp enable startip 10.2.0.2 endip 10.2.0.9 lease 30",
          {{"lan2_proto", "dhcp"},
           {"lan2_ifname", "br2"},
           {"lan2_ipaddr", "10.2.0.1"},
           {"lan2_netmask", "255.255.255.0"},
           {"dhcpd2_startip", "10.2.0.2"},
           {"dhcpd2_endip", "10.2.0.9"},
           {"dhcp2_lease", "30"}}},
         {"ip rule delete",
          {{"lan2_proto", ""},
           {"lan2_ifname", ""},
           {"lan2_ipaddr", ""},
           {"lan2_netmask", ""},
           {"dhcpd2_startip", ""},
           {"dhcpd2_endip", ""},
           {"dhcp2_lease", ""}}},
     }},
    {"interface br3",
     "r1(config-br3)# ",
     {},
     {
         {"ip 10.3.0.1 netmask 255.255.255.0 dhcp enable startip 10.3.0.50 endip 10.3.0.60 lease 2880",
          {{"lan3_proto", "dhcp"},
           {"lan3_ifname", "br3"},
           {"lan3_ipaddr", "10.3.0.1"},
           {"lan3_netmask", "255.255.255.0"},
           {"dhcpd3_startip", "10.3.0.50"},
           {"dhcpd3_endip", "10.3.0.60"},
           {"dhcp3_lease", "2880"}}},
     }},
    {"interface eth0",
     "r1(config-eth0)# ",
     {},
     {
         {"ip mode static", {{"ppp_demand", "4"}, {"wan_proto", "static"}}},
         {"wan static ip 10.1.2.3 mask 255.255.255.0 gateway 10.1.2.1",
          {{"wan1_ipaddr", "10.1.2.3"}, {"wan1_netmask", "255.255.255.0"}, {"wan1_gateway", "10.1.2.1"}}},
         {"wan mtu 1500", {{"mtu_enable", "1"}, {"wan_mtu", "1500"}}},
         {"ip dns 8.8.4.4 1.1.1.1", {{"wan1_get_dns", "8.8.4.4 1.1.1.1"}}},
     }},
    {"interface vpn",
     "r1(config-vpn)# ",
     {},
     {
         {"dmvpn enable", {{"dmvpn_on", "1"}}},
         {"dmvpn tunnel addresss 10.255.0.2", {{"dmvpn_tunaddr", "10.255.0.2"}}},
         {"l2tpv3 tunnel local tunnel 100 peer tunnel 200 server 198.51.100.7",
          {{"l2tpv3_tunnel", "1<100<200<198.51.100.7"}}},
         {"vpn schedule name1 a name2 a policy backup description null", {{"xtpschedule", "1<a<a<2<"}}},
     }},
    {"interface modem",
     "r1(config-modem)# ",
     {},
     {
         {"sim1 access-point-name internet", {{"CelldialApn", "internet"}}},
         {"modem1 mtu 1400", {{"modem_mtu", "1400"}}},
         {"load balance enable", {{"load_balance_enable", "1"}}},
     }},
    // The service nodes.
    {"service snmp",
     "r1(config-snmp)# ",
     {},
     {
         {"snmp enable", {{"snmp_enable", "1"}}},
         {"snmp port 1161", {{"snmp_port", "1161"}}},
         {"snmp remote access enable", {{"snmp_remote", "1"}}},
         {"snmp remote ip 1.1.1.0/24", {{"snmp_remote_sip", "1.1.1.0/24"}}},
         {"snmp location hall", {{"snmp_location", "hall"}}},
         {"snmp contact ops", {{"snmp_contact", "ops"}}},
     }},
    {"service gps",
     "r1(config-gps)# ",
     {},
     {
         {"mode client", {{"dtu_mode1", "client"}}},
         {"data format m2m_fmt", {{"gps_data", "m2m_fmt"}}},
         {"destination 192.0.2.1", {{"server_ip1", "192.0.2.1"}}},
         {"server port 9000", {{"server_port1", "9000"}}},
         {"heartbeat hinterval 60 hdata dev42", {{"heartbeat_intval1", "60"}, {"m2m_product_id", "dev42"}}},
         {"serial baud rate 9600", {{"serial_rate1", "9600"}}},
     }},
    // The M2M device name is the GPS heartbeat content too.
    {"service m2m",
     "r1(config-m2m)# ",
     {},
     {
         {"m2m enable", {{"m2m_mode", "enable"}}},
         {"m2m failaction reconnect", {{"m2m_error_action", "1"}}},
         {"m2m device router-7", {{"m2m_product_id", "router-7"}}},
         {"destination m2m.example", {{"m2m_server_domain", "m2m.example"}}},
         {"m2m port 5683", {{"m2m_server_port", "5683"}}},
         {"heartbeat interval 300", {{"m2m_heartbeat_intval", "300"}}},
         {"heartbeat retry 10", {{"m2m_heartbeat_retry", "10"}}},
     }},
    {"service ddns",
     "r1(config-ddns)# ",
     {},
     {
         {"update interval 600", {{"ddnsx_refresh", "600"}}},
         {"ddns1 hostname h.example", {{"ddnsx0", "<:<h.example<0<<0<"}}},
         {"ddns1 server domain noip", {{"ddnsx0", "noip<:<h.example<0<<0<"}}},
     }},
    {"service dtu",
     "r1(config-dtu)# ",
     {},
     {
         {"dtu1 mode server", {{"dtu_mode", "server"}}},
         {"modbus mode enable", {{"modbus_mode", "1"}}},
         {"modbus network mode client", {{"modbus_tcp_mode", "0"}}},
         {"dtu1 destination 10.0.0.9", {{"modbus_server_domain", "10.0.0.9"}}},
         {"dtu1 server port 502", {{"modbus_server_port", "502"}}},
         {"dtu1 serial baud rate 9600", {{"modbus_serial_rate", "9600"}}},
         {"dtu1 serial parity odd", {{"modbus_serial_parity", "odd"}}},
         {"dtu1 serial data bits 8", {{"modbus_serial_databits", "8"}}},
         {"dtu1 serial stop bits 1", {{"modbus_serial_stopbits", "1"}}},
     }},
    {"service ntp",
     "r1(config-ntp)# ",
     {},
     {
         {"ntp destination pool.ntp.org", {{"ntp_server", "pool.ntp.org"}}},
         {"time zone UTC-8", {{"tm_sel", "UTC-8"}, {"tm_tz", "UTC-8"}}},
         {"update interval 24", {{"ntp_updates", "24"}}},
     }},
    {"service schedule",
     "r1(config-schedule)# ",
     {},
     {
         {"schedule link1 wan link2 modem policy failover virtual v1 description main",
          {{"linkschedule", "1<wan<modem<1<v1<main"}}},
         {"icmp check link wan destination 8.8.8.8 interval 010 retries 3 description null",
          {{"linkscheck", "1<wan<8.8.8.8<10<3<"}}},
     }},
    // The IPsec nodes edit the group their entering line names.
    {"crypto group ipsec1",
     "r1(config-ipsec-group)# ",
     {{"ipsec_name", "ipsec1"}},
     {
         {"ipsec enable", {{"ipsec1_mode", "1"}}},
         {"extension gre", {{"ipsec1_ext", "1"}}},
         {"local security firmwall on", {{"ipsec1_leftfirewall", "1"}}},
     }},
    {"crypto basic ipsec2",
     "r1(config-ipsec-basic)# ",
     {{"ipsec_name", "ipsec2"}},
     {
         {"key mode ikev2", {{"ipsec2_keyexchange", "ikev2"}}},
         {"phrase1 lifetime 28800", {{"ipsec2_keylife", "28800"}}},
     }},
    {"crypto advanced ipsec1",
     "r1(config-ipsec-advanced)# ",
     {{"ipsec_name", "ipsec1"}},
     {
         {"dpd enable", {{"ipsec1_dpdaction", "1"}}},
         {"dpd period time 30", {{"ipsec1_dpddelay", "30"}}},
     }},
    // The configuration node's firewall, NAT, bandwidth, UPnP, DMZ, VLAN,
    // GRE, OpenVPN and IPsec lines.
    {nullptr,
     "r1(config)# ",
     {},
     {
         {"firmwall srcmac null srcip 192.168.1.5 dstip null protocol tcp srcport 1024 dstport 80 policy drop "
          "description web",
          {{"ipportfilterrules", "1<<192.168.1.5<<1<1024<80<0<web>"}}},
         {"firmwall keyword games description null", {{"keywordfilters", ">1<games<"}}},
         {"firmwall domain enable", {{"portfilterenabled", "1"}}},
         {"firmwall domain policy blacklist", {{"defaultfirewallpolicy", "1"}}},
         {"ip nat outside source tcp null 80 to 192.168.1.10 8080 description web",
          {{"portforward", "1<1<<80<8080<192.168.1.10<web>"}}},
         {"static dhcp mac 00:11:22:33:44:55 null ip 192.168.1.20 hostname pc description lab",
          {{"dhcpd_static", "00:11:22:33:44:55<192.168.1.20<pc<lab>"}}},
         {"port triger protocol udp triger port 5000 forward port 6000 description game",
          {{"trigforward", "1<2<5000<6000<game>"}}},
         {"port redirect protocol tcp/udp inport 53 dstaddr 10.0.0.1 export 5353 description null",
          {{"portredirect", "1<3<53<10.0.0.1<5353<null>"}}},
         {"bandwidth limit enable", {{"new_qoslimit_enable", "1"}}},
         {"bandwidth max upload 2048", {{"qos_obw", "2048"}}},
         {"bandwidth 192.168.1.10 dlrate 100 dlceil 200 ulrate 50 ulceil 80 priority normal",
          {{"new_qoslimit_rules", ">192.168.1.10<100<200<50<80<2<0<0"}}},
         {"upnp enable", {{"upnp_enable", "1"}}},
         {"upnp clean interval 600", {{"upnp_clean_interval", "600"}}},
         {"dmz enable", {{"dmz_enable", "1"}}},
         {"ip inside 192.168.1.50", {{"dmz_ipaddr", "192.168.1.50"}}},
         {"wan hostname edge-7", {{"wan_hostname", "edge-7"}}},
         {"br1 vlanid 3 lan1 enable tag disable lan2 enable tag enable lan3 disable tag disable lan4 disable tag "
          "disable lan5 disable tag disable",
          {{"vlan3ports", "0 1t 5"}, {"vlan3vid", "3"}, {"lan1_ifname", "br1"}, {"lan1_ifnames", "vlan3"}}},
         {"gre index 8 tunnel 10.0.0.2 source 192.0.2.1 dest 203.0.113.6 keepalive off interval null retry 255 "
          "description hq",
          {{"greparam", "1<8<10.0.0.2<192.0.2.1<203.0.113.6<0<<255<hq>"}}},
         {"gre index 8 destination 192.168.50.0/24 description null", {{"greroute", "1<8<192.168.50.0/24<>"}}},
         {"openvpn1 enable openvpn2 disable", {{"vpn_client_eas", "1,"}}},
         {"openvpn1 server 198.51.100.1 port 1194",
          {{"vpn_client1_addr", "198.51.100.1"}, {"vpn_client1_port", "1194"}}},
         {"crypto policy failover", {{"ipsec_schedule", "1"}}},
     }},
    // Routes, routing, I/O, administration and IPv6.
    {nullptr,
     "r1(config)# ",
     {},
     {
         // Static and policy routes.
         {"ip static route destination 10.0.0.0 gateway 192.168.1.254 mask 255.0.0.0 metric 5 interface lan "
          "description office",
          {{"routes_static", ">10.0.0.0<192.168.1.254<255.0.0.0<5<LAN<office"}}},
         {"ip static route destination 172.16.0.0 gateway 10.8.0.1 mask 255.255.0.0 metric 1 interface vpn "
          "description tun",
          {{"routes_static",
            ">10.0.0.0<192.168.1.254<255.0.0.0<5<LAN<office>172.16.0.0<10.8.0.1<255.255.0.0<1<VPN<tun"}}},
         {"no ip static route destination 10.0.0.0 gateway 192.168.1.254 mask 255.0.0.0 metric 5 interface lan "
          "description office",
          {{"routes_static", "172.16.0.0<10.8.0.1<255.255.0.0<1<VPN<tun"}}},
         {"show static ip route table", {}, static_row.c_str()},
         {"ip policy lan vlan2 modem primary wan secondary sta auto modem2 auto sta2 auto",
          {{"routes_policy", "1<2<3<0<0<0"}}},
         {"ip policy lan ap modem only wan auto sta auto modem2 auto sta2 auto",
          {{"routes_policy", "1<2<3<0<0<0>16<1<0<0<0<0"}}},
         {"no ip policy lan ap modem only wan auto sta auto modem2 auto sta2 auto", {{"routes_policy", "1<2<3<0<0<0"}}},
         {"show policy ip route table", {}, policy_row.c_str()},
         // VRRP, BGP, OSPF and the routing switches.
         {"vrrp enable", {{"vrrp_enable", "1"}}},
         {"vrrp mode master", {{"vrrp_state", "1"}}},
         {"vrrp virtual ip 192.168.1.250", {{"vrrp_vip", "192.168.1.250"}}},
         {"vrrp router id 51", {{"vrrp_vrid", "51"}}},
         {"vrrp priority 120", {{"vrrp_priority", "120"}}},
         {"vrrp auth enable", {{"vrrp_auth", "1"}}},
         {"vrrp script type icmp", {{"vrrp_script_type", "1"}}},
         {"vrrp scritp domain example.com", {{"vrrp_script_ip", "example.com"}}},
         {"vrrp check interval 30", {{"vrrp_script_interval", "30"}}},
         {"vrrp weight -20", {{"vrrp_script_weight", "-20"}}},
         {"bgp enable", {{"bgp_on", "1"}}},
         {"bgp custom enable", {{"bgp_raw_on", "1"}}},
         {"bgp custom router-conf", {{"bgp_rawconfig", "router-conf"}}},
         {"bgp instance as 65001 id 1.1.1.1 description core", {{"bgp_instance", "1<65001<1.1.1.1<core"}}},
         {"bgp network as 65001 id 10.0.0.0/8 description lan", {{"bgp_network", "1<65001<10.0.0.0/8<lan"}}},
         {"bgp network as 65009 id x description y", {{"bgp_network", "1<65001<10.0.0.0/8<lan>1<65009<x<y"}}},
         {"no bgp network as 65009 id x description y", {{"bgp_network", "1<65001<10.0.0.0/8<lan"}}},
         {"show bgp instance table", {}, instance_row.c_str()},
         {"show bgp network table", {}, network_row.c_str()},
         {"bgp redistribute as 65001 redistribute static description s", {{"bgp_redistribute", "1<65001<static<s"}}},
         {"bgp redistribute as 65001 redistribute rip description r",
          {{"bgp_redistribute", "1<65001<static<s>1<65001<rip<r"}}},
         {"no bgp redistribute as 65001 redistribute rip description r", {{"bgp_redistribute", "1<65001<static<s"}}},
         {"show bgp redistribute table", {}, redistribute_row.c_str()},
         {"bgp peer as 65001 peer 10.9.9.9 remote-as 65002 description up",
          {{"bgp_peers", "1<65001<10.9.9.9<65002<up"}}},
         {"bgp peer as 65001 peer 10.9.9.8 remote-as 65003 description x",
          {{"bgp_peers", "1<65001<10.9.9.9<65002<up>1<65001<10.9.9.8<65003<x"}}},
         {"no bgp peer as 65001 peer 10.9.9.8 remote-as 65003 description x",
          {{"bgp_peers", "1<65001<10.9.9.9<65002<up"}}},
         {"show bgp peers table", {}, peer_row.c_str()},
         {"bgp custom as 65001 config neighbor-x description c", {{"bgp_custom", "1<65001<neighbor-x<c"}}},
         {"bgp custom as 65001 config y description d", {{"bgp_custom", "1<65001<neighbor-x<c>1<65001<y<d"}}},
         {"no bgp custom as 65001 config y description d", {{"bgp_custom", "1<65001<neighbor-x<c"}}},
         {"show bgp custom table", {}, custom_row.c_str()},
         {"ospf enable", {{"ospf_on", "1"}}},
         {"ospf rfc1583 enable", {{"ospf_rfc1583", "1"}}},
         {"ospf route id 10.0.0.1", {{"ospf_id", "10.0.0.1"}}},
         {"ospf interface wan area 0", {{"ospf_network", "1<WAN<0"}}},
         {"ospf interface lan area 1", {{"ospf_network", "1<WAN<0>1<LAN<1"}}},
         {"no ospf interface wan area 0", {{"ospf_network", "1<LAN<1"}}},
         {"show ospf ip route table", {}, ospf_row.c_str()},
         {"ip route mode router", {{"wk_mode", "router"}}},
         {"ip route rip both", {{"dr_setting", "3"}}},
         {"ip route forward enable", {{"emf_enable", "1"}}},
         {"ip route dhcp enable", {{"dhcp_routes", "1"}}},
         {"ip route spanning-tree enable", {{"lan_stp", "1"}}},
         // Digital inputs and outputs.
         {"di1 enable", {{"gp0_enable", "1"}}},
         {"di2 filter 10", {{"gp1_flt", "10"}}},
         {"di1 alarm enable", {{"gp0_trig_sms", "1"}}},
         {"di2 sms content Door-open", {{"gp1_sms_cont", "Door-open"}}},
         {"di1 sms number 111 222", {{"gp0_sms_recv", "111"}, {"gp0_sms_recv_bak", "222"}}},
         {"di2 sms number 333", {{"gp1_sms_recv", "333"}}},
         {"di1 triger 50", {{"gp0_ctrig", "50"}}},
         {"di2 period 500", {{"gp1_ctrig", "500"}}},
         {"di1 recover 20", {{"gp0_recov", "20"}}},
         {"di2 active low_to_high", {{"gp1_cact", "1"}}},
         {"do1 enable", {{"do_enable", "1"}}},
         {"do2 alarm di enable", {{"do1_alarm_src_di", "1"}}},
         {"do1 alarm sms enable", {{"do_alarm_src_sms", "1"}}},
         {"do2 alarm action pulse", {{"do1_alarm_act", "2"}}},
         {"do1 status on", {{"do_power_on_status", "1"}}},
         {"do2 delay 5", {{"do1_pulse_delay", "5"}}},
         {"do1 low 3", {{"do_pulse_low", "3"}}},
         {"do2 high 7", {{"do1_pulse_high", "7"}}},
         {"do1 keep 100", {{"do_keep_on", "100"}}},
         {"do2 output 4", {{"do1_pulse_output", "4"}}},
         {"do1 trigger content OPEN", {{"do_sms_recv_cont", "OPEN"}}},
         {"do2 reply content Opened", {{"do1_sms_send_cont", "Opened"}}},
         {"do1 sms number 444 555", {{"do_sms_manger_1", "444"}, {"do_sms_manger_2", "555"}}},
         {"do2 sms number 666", {{"do1_sms_manger_1", "666"}}},
         // Administration.
         {"access local http&https", {{"http_enable", "1"}, {"https_enable", "1"}}},
         {"access https local port 8443", {{"https_lanport", "8443"}}},
         {"access common router.example", {{"https_crt_cn", "router.example"}}},
         {"access save enable", {{"https_crt_save", "1"}}},
         {"access remote https", {{"remote_management", "1"}, {"remote_mgt_https", "1"}}},
         {"access remote port 8080", {{"http_wanport", "8080"}}},
         {"access remote address 1.1.1.0/24", {{"rmgt_sip", "1.1.1.0/24"}}},
         {"access wireless enable", {{"web_wl_filter", "0"}}},
         {"access block ping enable", {{"block_wan", "1"}}},
         {"access ssh enable", {{"sshd_eas", "1"}}},
         {"access telnet disable", {{"telnetd_remote", "0"}}},
         {"sched enable time 1:30.pm" DAYS_OFF " saturday enable", {{"sch_rboot", "1,810,64"}}},
         {"sched disable every 120" DAYS_OFF " saturday disable", {{"sch_rboot", "0,-120,0"}}},
         {"tr069 enable", {{"tr069_enable", "1"}}},
         {"tr069 periodic enable", {{"tr069_periodic_enable", "1"}}},
         {"tr069 interval 3600", {{"tr069_interval", "3600"}}},
         {"tr069 username acs-user", {{"tr069_username", "acs-user"}}},
         {"tr069 url http://acs.example:7547/", {{"tr069_url", "http://acs.example:7547/"}}},
         {"ippass enable", {{"ippass_enable", "1"}}},
         {"ippass mac 11:22:33:44:55:66", {{"ippass_addr", "11:22:33:44:55:66"}}},
         {"ippass gateway 10.0.0.1", {{"ippass_gateway_static", "10.0.0.1"}}},
         {"log internally enable", {{"log_file", "1"}}},
         {"log remote system enable", {{"log_remote", "1"}}},
         {"log server logs.example port 514", {{"log_remoteip", "logs.example"}, {"log_remoteport", "514"}}},
         {"log marker 60", {{"log_mark", "60"}}},
         {"log limit 100", {{"log_limit", "100"}}},
         // IPv6.
         {"ipv6 service disable", {{"ipv6_service", ""}}},
         {"ipv6 service 6rd", {{"ipv6_service", "6rd"}}},
         {"ipv6 router prefix 2001:db8:1::", {{"ipv6_prefix", "2001:db8:1::"}}},
         {"ipv6 router prefix length 48", {{"ipv6_prefix_length", "48"}}},
         {"ipv6 6rd router prefix 2001:db8::", {{"ipv6_6rd_prefix", "2001:db8::"}}},
         {"ipv6 6rd router prefix length 32", {{"ipv6_6rd_prefix_length", "32"}}},
         {"ipv6 address 2001:db8:1::1", {{"ipv6_rtr_addr", "2001:db8:1::1"}}},
         {"ipv6 static dns 2001:db8::53 2001:db8::54 ::1", {{"ipv6_dns", "2001:db8::53 2001:db8::54 ::1"}}},
         {"ipv6 relay anycast address 99", {{"ipv6_relay", "99"}}},
         {"ipv6 mtu 1480", {{"ipv6_tun_mtu", "1480"}}},
         {"ipv6 ttl 64", {{"ipv6_tun_ttl", "64"}}},
         {"ipv6 endpoint 192.0.2.1", {{"ipv6_tun_v4end", "192.0.2.1"}}},
         {"ipv6 6rd mask length 0", {{"ipv6_6rd_ipv4masklen", "0"}}},
         {"ipv6 tunnel address 2001:db8::2 length 64", {{"ipv6_tun_addr", "2001:db8::2"}, {"ipv6_tun_addrlen", "64"}}},
         {"ipv6 isp config enable", {{"ipv6_isp_opt", "1"}}},
         {"ipv6 wan interface ppp0", {{"ipv6_ifname", "ppp0"}}},
         {"ipv6 accept lan enable", {{"ipv6_accept_ra", "2"}}},
         {"ipv6 accept wan enable", {{"ipv6_accept_ra", "3"}}},
         {"ipv6 accept lan disable", {{"ipv6_accept_ra", "1"}}},
         // The password lines last: "show history" below holds the pass's
         // latest lines.
         {"vrrp password Vrrp-Secret1", {{"vrrp_pass", "Vrrp-Secret1"}}},
         {"access user password Guest-Secret2", {{"http_guestpass", "Guest-Secret2"}}},
         {"access admin password Admin-Secret3", {{"http_passwd", "Admin-Secret3"}}},
         {"tr069 password Acs-Secret4", {{"tr069_password", "Acs-Secret4"}}},
         {"access http local port 8081", {{"http_lanport", "8081"}}},
     }},
};

// The running configuration with what differs between runs masked: the
// salted hash of the terminal password.
std::string running_config(PtyTerminal &t) {
  // Must be called in the configuration node, as that is the prompt it waits for. The test calls
  // it before and after the pass, so both texts are cut and masked in the same way.
  t.type_line("show running-config");
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns a string.
  EXPECT_TRUE(t.expect("r1(config)# ")) << t.screen();
  std::string shown = t.last();
  // Skips the echoed command and whatever comes before the heading, which is not part of the
  // configuration.
  size_t head = shown.find("\r\nCurrent configuration:");
  EXPECT_NE(head, std::string::npos) << shown;
  // Without this return, npos + 2 would wrap round to 1 and the cut below would yield a wrong
  // piece of text. The whole text goes back instead and shows up in the caller's failed
  // comparison.
  if (head == std::string::npos) return shown;
  // Drops the line end before the heading and the 12 characters of the prompt at the end. With 500
  // characters and the heading's line end at 20, it keeps 466 characters from position 22, up to
  // position 488.
  shown = shown.substr(head + 2, shown.size() - head - 2 - strlen("r1(config)# "));
  // The pattern stops before "\r", so the line end survives the masking. The reference files have
  // to contain "password 8 <hash>" literally.
  return std::regex_replace(shown, std::regex(R"(password 8 \$6\$[^\r]*)"), "password 8 <hash>");
}

// A reference of tests/cli/data: it keeps "\n" line ends, the session sends
// "\r\n".
std::string reference_file(const char *name) {
  // Each "\n" gains a "\r", so a reference saved with "\r\n" line ends would get a second "\r" and
  // match nothing. The .actual files below are written with plain "\n" and so can take the place
  // of a reference as they are.
  return std::regex_replace(testsupport::read_file(testsupport::source_path(std::string("tests/cli/data/") + name)),
                            std::regex("\n"), "\r\n");
}

}  // namespace

// The steps depend on one another, so the pass is a single test. A prompt that fails to appear
// ends it, because later lines would be typed in the wrong node; a wrong value or text is only
// reported, and the pass goes on.
TEST(ConfigPassOverTelnet, EveryLineStoresItsKeysAndTheRunningConfigurationMatches) {
  // Comes first because everything below uses fixed names under /tmp and a fixed port.
  REQUIRE_SANDBOX();
  // The test reads the store directly with cli_nvram_match, so this process must use the same file
  // as the daemon. Set before the daemon starts, the variable can also be inherited by it.
  setenv("NVRAM_FILE", "/tmp/nvram.db", 1);
  // A directory that already exists will do; any other failure ends the test. errno is looked at
  // only when mkdir has failed, as it means nothing after a success.
  ASSERT_EQ(mkdir("/tmp/etc", 0755) == 0 || errno == EEXIST, true);
  // Declared before the terminal and therefore destroyed after it, so telnet goes first and the
  // daemon's object last.
  auto d = clitest::start_ormel(kPort);
  ASSERT_TRUE(d);
  PtyTerminal t({"telnet", "127.0.0.1", std::to_string(kPort)}, 24, 400);
  clitest::configure(t);
  // A fatal failure inside configure() returns from that function only, so the test has to ask for
  // it and stop by itself.
  if (HasFatalFailure()) return;

  // Compared before the first step is typed, so a difference here comes from the starting state or
  // the printing and not from the pass.
  const std::string reference = reference_file("running_config.txt");
  const std::string before = running_config(t);
  // Does not end the test, so the new text can still be saved below and the pass still runs.
  EXPECT_EQ(before, reference);
  // A changed tree's text, ready to become the new reference once read.
  if (before != reference)
    testsupport::write_file(testsupport::build_path("running_config.actual"),
                            std::regex_replace(before, std::regex("\r\n"), "\n"));

  // Drops the commands recorded while the session was being set up, so that the count at the end
  // covers the pass alone. It has to happen before the first block; a missing file does no harm,
  // and the result is ignored.
  unlink("/tmp/doubles/calls");
  // Counts the keys listed, not the distinct ones: a key written by three steps counts three
  // times, as each write brings its own restart.
  size_t keys_written = 0;
  for (const auto &b : blocks) {
    if (b.enter) {
      // Typed from the configuration node, to which the block before has returned.
      t.type_line(b.enter);
      // Fatal, since the steps would otherwise go to a node that does not know them and fail one
      // after the other.
      ASSERT_TRUE(t.expect(b.prompt)) << b.enter << "\n" << t.screen();
      keys_written += b.enter_keys.size();
      // Checked on entry, as the group name stored here decides which keys the steps write: after
      // "crypto basic ipsec2" they begin with ipsec2_.
      for (const auto &kv : b.enter_keys)
        EXPECT_EQ(cli_nvram_match(kv.first, kv.second), 1)
            << b.enter << ": " << kv.first << "=" << cli_nvram_get(kv.first) << ", not " << kv.second;
    }
    // Each value is compared right after its own line, because a later one may replace it. The
    // IPv6 accept lines do so: enabling LAN stores 2, adding WAN makes it 3, and disabling LAN
    // leaves 1.
    for (const auto &s : b.steps) {
      t.type_line(s.line);
      // The wait for the prompt also sets the order: once it is back the command has finished, and
      // the store can be read without a race.
      ASSERT_TRUE(t.expect(b.prompt)) << s.line << "\n" << t.screen();
      // The echoed line, then its output.
      const std::string &shown = t.last();
      // The line end is part of the search, so only the complete echoed line matches. An echo
      // broken in two by line wrapping would not be found.
      size_t echo = shown.find(std::string(s.line) + "\r\n");
      ASSERT_NE(echo, std::string::npos) << s.line << "\n" << shown;
      // Starts behind the echo and its two line-end characters.
      std::string out = shown.substr(echo + strlen(s.line) + 2);
      // Relies on the output ending in the prompt. For "ssid plant" the rest is "wlan ssid set to
      // :plant\r\n" and the wlan prompt, and cutting the prompt leaves the message alone.
      out.resize(out.size() - strlen(b.prompt));
      // The empty case catches a refused line by its message, even where the key happens to hold
      // the expected value already.
      if (s.shows)
        EXPECT_NE(out.find(s.shows), std::string::npos) << s.line << "\n" << out;
      else
        EXPECT_EQ(out, "") << s.line;
      // The br0 address line lists seven keys and so adds seven restarts; a "show" line lists none
      // and adds nothing.
      keys_written += s.keys.size();
      for (const auto &kv : s.keys) {
        // The message gives the value found, so a failure shows what was stored as well as what
        // was wanted. An expected "" stands for a key that the line clears, such as ipv6_service
        // after "ipv6 service disable".
        EXPECT_EQ(cli_nvram_match(kv.first, kv.second), 1)
            << s.line << ": " << kv.first << "=" << cli_nvram_get(kv.first) << ", not " << kv.second;
      }
    }
    if (b.enter) {
      // Goes back to the configuration node, where the next block's entering line and the final
      // "show" commands are typed.
      t.type_line("exit");
      ASSERT_TRUE(t.expect("r1(config)# "));
    }
  }

  // One web-server restart per key written, and nothing else run.
  auto calls = testsupport::double_calls();
  // A total that is off while the steps pass points to a key written but not listed in its step,
  // or to a command run besides the restarts.
  EXPECT_EQ(calls.size(), keys_written);
  for (const auto &c : calls) EXPECT_EQ(c, (std::vector<std::string>{"service", "httpd", "restart"}));

  // What the node writers print for the values typed.
  const std::string after = running_config(t);
  // Covers the path from the stored keys back to command lines, which the checks on single keys do
  // not touch. It sees only the final value of each key.
  EXPECT_EQ(after, reference_file("running_config_after.txt"));
  if (after != reference_file("running_config_after.txt"))
    testsupport::write_file(testsupport::build_path("running_config_after.actual"),
                            std::regex_replace(after, std::regex("\r\n"), "\n"));

  // Typed after the pass, while the steps around the password lines are still among the latest
  // ones held.
  t.type_line("show history");
  ASSERT_TRUE(t.expect("r1(config)# ")) << t.screen();
  const std::string history = t.last();
  // One of these two lines was typed just before the password lines and the other just after.
  // Finding both shows that the history reaches across that stretch, so the missing passwords were
  // left out and have not merely scrolled away.
  EXPECT_NE(history.find("  ipv6 accept lan disable\r\n"), std::string::npos) << history;
  EXPECT_NE(history.find("  access http local port 8081\r\n"), std::string::npos) << history;
  // The first four are the endings of the passwords typed. The word "password" also catches a line
  // that was kept with its value masked, so any step that uses the word, secret or not, fails here
  // if it stays in the history.
  for (const char *secret : {"Secret1", "Secret2", "Secret3", "Secret4", "password"})
    EXPECT_EQ(history.find(secret), std::string::npos) << secret << "\n" << history;
}
