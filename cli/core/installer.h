// The router's nineteen configuration nodes (34-55), the commands that enter
// them, and the installer of the whole configuration command tree.
#ifndef CLI_CORE_INSTALLER_H
#define CLI_CORE_INSTALLER_H

#include "shell/command.h"
#include "shell/command_write.h"  // m_tolvek_cli_cfg_root, which the installer loads

extern struct cmd_node wlan_node, wlan1_node, br0_node, br1_node, br2_node, br3_node, eth0_node, vpn_node, modem_node,
    snmp_node, gps_node, m2m_node, ddns_node, dtu_node, ntp_node, schedule_node, ipsec_group_node, ipsec_basic_node,
    ipsec_advanced_node;

// Loads the configuration tree, installs every record into the view,
// enable, configuration and maker nodes, and the nodes themselves with
// their writers. Called once at start-up, before the tree is sorted.
void ormel_vty_tolvek_init(void);

// The one network-type record the modem node offers, chosen from the store
// as it is now (lte_use_ppp, is_ecm_dial, modem_type).
cmd_element *sim_network_type_record(void);

#endif
