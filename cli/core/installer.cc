/*
 * Builds the command tree of the router's shell: the nodes a session can be in, the commands that
 * enter them and the commands available inside. Two tables drive the work, one for records of the
 * view, enable and configuration nodes and one for the nodes created here, and a single function
 * walks them in order. Feature modules supply the contents through hooks that receive a node
 * number. At run time an entering command just changes the session's node, except for the IPsec
 * ones, which also store the group to be edited.
 */
#include "cli/core/installer.h"

#include "cli/core/install_hooks.h"
#include "cli/core/record.h"
#include "cli/core/store.h"
#include "shell/command_default.h"
#include "shell/command_write.h"
#include "shell/vty.h"

// The first member is the node number, which is passed on to install_default and the hooks during
// installation; it has to match the target of the command that enters the node. The %s in each
// prompt is a format placeholder and must stay.
struct cmd_node wlan_node = {WLAN_NODE, "%s(config-wlan)# ", 1, nullptr, nullptr};
struct cmd_node wlan1_node = {WLAN1_NODE, "%s(config-wlan1)# ", 1, nullptr, nullptr};
struct cmd_node br0_node = {BR0_NODE, "%s(config-br0)# ", 1, nullptr, nullptr};
struct cmd_node br1_node = {BR1_NODE, "%s(config-br1)# ", 1, nullptr, nullptr};
struct cmd_node br2_node = {BR2_NODE, "%s(config-br2)# ", 1, nullptr, nullptr};
struct cmd_node br3_node = {BR3_NODE, "%s(config-br3)# ", 1, nullptr, nullptr};
struct cmd_node eth0_node = {ETH0_NODE, "%s(config-eth0)# ", 1, nullptr, nullptr};
struct cmd_node vpn_node = {VPN_NODE, "%s(config-vpn)# ", 1, nullptr, nullptr};
struct cmd_node modem_node = {MODEM_NODE, "%s(config-modem)# ", 1, nullptr, nullptr};
struct cmd_node snmp_node = {SNMP_NODE, "%s(config-snmp)# ", 1, nullptr, nullptr};
struct cmd_node gps_node = {GPS_NODE, "%s(config-gps)# ", 1, nullptr, nullptr};
struct cmd_node m2m_node = {M2M_NODE, "%s(config-m2m)# ", 1, nullptr, nullptr};
struct cmd_node ddns_node = {DDNS_NODE, "%s(config-ddns)# ", 1, nullptr, nullptr};
struct cmd_node dtu_node = {DTU_NODE, "%s(config-dtu)# ", 1, nullptr, nullptr};
struct cmd_node ntp_node = {NTP_NODE, "%s(config-ntp)# ", 1, nullptr, nullptr};
struct cmd_node schedule_node = {SCHEDULE_NODE, "%s(config-schedule)# ", 1, nullptr, nullptr};
struct cmd_node ipsec_group_node = {IPSEC_GROUP_NODE, "%s(config-ipsec-group)# ", 1, nullptr, nullptr};
struct cmd_node ipsec_basic_node = {IPSEC_BASIC_NODE, "%s(config-ipsec-basic)# ", 1, nullptr, nullptr};
struct cmd_node ipsec_advanced_node = {IPSEC_ADVANCED_NODE, "%s(config-ipsec-advanced)# ", 1, nullptr, nullptr};

namespace {

// Defines a command handler that moves the session to target and does nothing else. The other
// parameters are unnamed because these commands take no arguments.
#define ENTER(name, target)                                       \
  int name(cmd_element *, struct vty *vty, int, const char *[]) { \
    vty->node = target;                                           \
    return CMD_RESULT_OK;                                         \
  }

ENTER(interface_wlan, WLAN_NODE)
ENTER(interface_wlan1, WLAN1_NODE)
ENTER(interface_br0, BR0_NODE)
ENTER(interface_br1, BR1_NODE)
ENTER(interface_br2, BR2_NODE)
ENTER(interface_br3, BR3_NODE)
ENTER(interface_eth0, ETH0_NODE)
ENTER(interface_vpn, VPN_NODE)
ENTER(interface_modem, MODEM_NODE)
ENTER(service_snmp, SNMP_NODE)
ENTER(service_ntp, NTP_NODE)
ENTER(service_schedule, SCHEDULE_NODE)
ENTER(service_dtu, DTU_NODE)
ENTER(service_gps, GPS_NODE)
ENTER(service_m2m, M2M_NODE)
ENTER(service_ddns, DDNS_NODE)

// The IPsec nodes edit the group named in ipsec_name. When that cannot be
// stored the session stays in the configuration node: editing the group
// named before would change the wrong tunnel.
int crypto_enter(struct vty *vty, int node, const char *group) {
  // The node is set first and taken back on failure. Only CLI_NVRAM_STORE_FAILED counts as
  // failure; with other results the session stays in the IPsec node.
  vty->node = node;
  if (cli_nvram_set("ipsec_name", group) == CLI_NVRAM_STORE_FAILED) {
    vty->node = CONFIG_NODE;
    return cli_store_failed(vty, "ipsec_name");
  }
  return CMD_RESULT_OK;
}

// The choice in the command string is its only variable part, so argv[0] is the word typed there,
// ipsec1 or ipsec2.
int crypto_group(cmd_element *, struct vty *vty, int, const char *argv[]) {
  return crypto_enter(vty, IPSEC_GROUP_NODE, argv[0]);
}
int crypto_basic(cmd_element *, struct vty *vty, int, const char *argv[]) {
  return crypto_enter(vty, IPSEC_BASIC_NODE, argv[0]);
}
int crypto_advanced(cmd_element *, struct vty *vty, int, const char *argv[]) {
  return crypto_enter(vty, IPSEC_ADVANCED_NODE, argv[0]);
}

// The help text holds one line for each word of the command string, in the same order. "interface
// wlan" has two words and so two lines, the first of them from IFACE.
#define RECORD(var, string, fn, help) cmd_element var = cli_record(string, fn, help)
#define IFACE "Settings of one interface\n"
#define SERVICE "Configure a service\n"
// Two lines, because each alternative of (ipsec1|ipsec2) needs its own; their order follows the
// alternatives. A crypto command therefore has four help lines in all.
#define GROUPS "The first IPsec group\nThe second IPsec group\n"

// Unlike the other entering records, this one is installed through shared_nodes, by
// install_interface_wlan.
RECORD(interface_wlan_cmd, "interface wlan", interface_wlan, IFACE "The first Wi-Fi radio\n");
RECORD(interface_wlan1_cmd, "interface wlan1", interface_wlan1, IFACE "The second Wi-Fi radio\n");
RECORD(interface_br0_cmd, "interface br0", interface_br0, IFACE "LAN bridge br0\n");
RECORD(interface_br1_cmd, "interface br1", interface_br1, IFACE "LAN bridge br1\n");
RECORD(interface_br2_cmd, "interface br2", interface_br2, IFACE "LAN bridge br2\n");
RECORD(interface_br3_cmd, "interface br3", interface_br3, IFACE "LAN bridge br3\n");
RECORD(interface_eth0_cmd, "interface eth0", interface_eth0, IFACE "The WAN port\n");
RECORD(interface_vpn_cmd, "interface vpn", interface_vpn, IFACE "VPN tunnels and clients\n");
RECORD(interface_modem_cmd, "interface modem", interface_modem, IFACE "Cellular modems and SIM cards\n");
RECORD(service_snmp_cmd, "service snmp", service_snmp, SERVICE "SNMP agent\n");
RECORD(service_gps_cmd, "service gps", service_gps, SERVICE "GPS forwarding\n");
RECORD(service_m2m_cmd, "service m2m", service_m2m, SERVICE "M2M agent\n");
RECORD(service_ddns_cmd, "service ddns", service_ddns, SERVICE "Dynamic DNS\n");
RECORD(service_dtu_cmd, "service dtu", service_dtu, SERVICE "Serial-to-network gateway\n");
RECORD(service_ntp_cmd, "service ntp", service_ntp, SERVICE "Time zone and NTP\n");
RECORD(service_schedule_cmd, "service schedule", service_schedule, SERVICE "Link schedules and checks\n");
RECORD(crypto_group_cmd, "crypto group (ipsec1|ipsec2)", crypto_group,
       "IPsec settings\nTunnel ends and subnets of a group\n" GROUPS);
RECORD(crypto_basic_cmd, "crypto basic (ipsec1|ipsec2)", crypto_basic,
       "IPsec settings\nKey exchange of a group\n" GROUPS);
RECORD(crypto_advanced_cmd, "crypto advanced (ipsec1|ipsec2)", crypto_advanced,
       "IPsec settings\nOptions and checks of a group\n" GROUPS);

// Hooks get the node number so that one function can serve several nodes; diag_install, for
// instance, is called for three.
typedef void (*install_hook)(int node);

// Wraps a single record in the hook signature, so that it can take its place between two modules'
// hooks in shared_nodes.
void install_interface_wlan(int node) { install_element(node, &interface_wlan_cmd); }
// Adds a record obtained from elsewhere to the modem node, after modem_install has put in its own.
void install_network_type(int node) { install_element(node, sim_network_type_record()); }

// The records of the view, enable and configuration nodes, in the order
// they are installed; a module's hook runs where its first record goes.
struct install_point {
  int node;
  install_hook install;
};
// The order of the rows is the order of installation. A module with commands in several of these
// nodes has one row for each, and its hook tells them apart by the number it is given.
const install_point shared_nodes[] = {
    {VIEW_NODE, diag_install},
    {ENABLE_NODE, diag_install},
    {ENABLE_NODE, status_install},
    {ENABLE_NODE, modem_install},
    {CONFIG_NODE, diag_install},
    {CONFIG_NODE, port_forward_install},
    {CONFIG_NODE, dmz_install},
    {CONFIG_NODE, install_interface_wlan},
    {CONFIG_NODE, port_redirect_install},
    {CONFIG_NODE, upnp_install},
    {CONFIG_NODE, bandwidth_install},
    {CONFIG_NODE, routing_install},
    {CONFIG_NODE, firewall_install},
    {CONFIG_NODE, vlan_install},
    {CONFIG_NODE, dio_install},
    {CONFIG_NODE, openvpn_install},
    {CONFIG_NODE, admin_install},
    {CONFIG_NODE, routes_install},
    {CONFIG_NODE, ipv6_install},
    {CONFIG_NODE, gre_install},
};

// The nineteen nodes in installation order. `before` runs on CONFIG_NODE
// ahead of the entering record; the hooks fill the node after its common
// commands.
struct maker_node {
  struct cmd_node *record;
  cmd_element *enter;  // null: installed with the records above
  // Null for a node that has no writer, as with the VPN, DDNS, NTP, schedule and IPsec nodes.
  cmd_writer writer;
  install_hook before;
  // Slots left out of a row are null and are skipped. The VPN row fills all three, so a fourth
  // hook there needs a larger array.
  install_hook hooks[3];
};
// Each row pairs a node with the command that enters it, and the two must name the same node.
// lan_install, wlan_install, snmp_m2m_install and ipsec_install appear in more than one row and
// pick their records by node number.
const maker_node maker_nodes[] = {
    {&wlan_node, nullptr, config_write_wlan, nullptr, {wlan_install}},
    {&wlan1_node, &interface_wlan1_cmd, config_write_wlan1, nullptr, {wlan_install}},
    {&br0_node, &interface_br0_cmd, config_write_br0, nullptr, {lan_install}},
    {&br1_node, &interface_br1_cmd, config_write_br1, nullptr, {lan_install}},
    {&br2_node, &interface_br2_cmd, config_write_br2, nullptr, {lan_install}},
    {&br3_node, &interface_br3_cmd, config_write_br3, nullptr, {lan_install}},
    {&eth0_node, &interface_eth0_cmd, config_write_eth0, nullptr, {wan_install}},
    {&vpn_node, &interface_vpn_cmd, nullptr, nullptr, {vpn_client_install, l2tpv3_install, dmvpn_install}},
    {&modem_node, &interface_modem_cmd, config_write_modem, nullptr, {modem_install, install_network_type}},
    {&dtu_node, &service_dtu_cmd, config_write_dtu, nullptr, {dtu_install}},
    {&gps_node, &service_gps_cmd, config_write_gps, nullptr, {gps_install}},
    {&ddns_node, &service_ddns_cmd, nullptr, nullptr, {ddns_install}},
    {&m2m_node, &service_m2m_cmd, config_write_m2m, nullptr, {snmp_m2m_install}},
    {&ntp_node, &service_ntp_cmd, nullptr, nullptr, {ntp_install}},
    {&schedule_node, &service_schedule_cmd, nullptr, nullptr, {link_schedule_install}},
    {&snmp_node, &service_snmp_cmd, config_write_snmp, nullptr, {snmp_m2m_install}},
    // The IPsec policy command of the configuration node goes in here.
    {&ipsec_group_node, &crypto_group_cmd, nullptr, ipsec_install, {ipsec_install}},
    {&ipsec_basic_node, &crypto_basic_cmd, nullptr, nullptr, {ipsec_install}},
    {&ipsec_advanced_node, &crypto_advanced_cmd, nullptr, nullptr, {ipsec_install}},
};

}  // namespace

void ormel_vty_tolvek_init(void) {
  // The configuration is loaded only if no root is set yet and the folder is ready. Otherwise this
  // step is skipped and the commands are installed all the same.
  if (!m_tolvek_cli_cfg_root && tolvek_cfg_folder_ready(0))
    m_tolvek_cli_cfg_root = imports_cfg(TOLVEK_CFG_SAVE_PATH, 19);
  // No node is created in this loop, so the view, enable and configuration nodes have to exist
  // before this function is called.
  for (const auto &p : shared_nodes) p.install(p.node);
  for (const auto &n : maker_nodes) {
    // For the IPsec group row this gives ipsec_install(CONFIG_NODE), then the "crypto group"
    // record, then the node itself with its common commands, and last
    // ipsec_install(IPSEC_GROUP_NODE).
    if (n.before) n.before(CONFIG_NODE);
    if (n.enter) install_element(CONFIG_NODE, n.enter);
    // The node is registered before anything is put into it; install_default and the hooks below
    // both refer to it by number.
    install_node(n.record, n.writer);
    install_default(n.record->node);
    for (install_hook h : n.hooks)
      if (h) h(n.record->node);
  }
}
