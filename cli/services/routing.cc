// The dynamic-routing and redundancy daemons' settings (VRRP, BGP, OSPF)
// and the routing switches. The daemons that read them run outside ormel.
#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/vocabulary.h"

namespace {

using cli_rows::flag;
using cli_rows::word;

// VRRP.
const cli_check vip_checks[] = {cli_is_address(0, "Error ip address%s", CMD_RESULT_WARNING)};
const cli_check byte_checks[] = {cli_leading_number(0, 0, 255, "Error priority number%s", CMD_RESULT_WARNING)};
constexpr cli_map_entry master_1[] = {{"master", "1"}};
constexpr cli_map_entry default_0[] = {{"default", "0"}};
const cli_write vrrp_mode_writes[] = {flag("vrrp_enable", 0)};
const cli_write vrrp_state_writes[] = {{cli_key_fixed("vrrp_state"), cli_mapped(0, CLI_MAP(master_1, "0"))}};
const cli_write vrrp_vip_writes[] = {word("vrrp_vip", 0)};
const cli_write vrrp_vrid_writes[] = {word("vrrp_vrid", 0)};
const cli_write vrrp_priority_writes[] = {word("vrrp_priority", 0)};
const cli_write vrrp_auth_writes[] = {flag("vrrp_auth", 0)};
const cli_write vrrp_pass_writes[] = {word("vrrp_pass", 0)};
const cli_write vrrp_script_type_writes[] = {
    {cli_key_fixed("vrrp_script_type"), cli_mapped(0, CLI_MAP(default_0, "1"))}};
const cli_write vrrp_script_ip_writes[] = {word("vrrp_script_ip", 0)};
const cli_write vrrp_interval_writes[] = {word("vrrp_script_interval", 0)};
const cli_write vrrp_weight_writes[] = {word("vrrp_script_weight", 0)};

#define VRRP "Virtual router redundancy\n"

cli_setting vrrp_settings[] = {
    CLI_SETTING_NO_CHECKS("vrrp (enable|disable)", VRRP CLI_HELP_ENABLE_DISABLE, vrrp_mode_writes),
    CLI_SETTING_NO_CHECKS("vrrp mode (master|backup)", VRRP "The router's initial state\nMaster\nBackup\n",
                          vrrp_state_writes),
    CLI_SETTING("vrrp virtual ip A.B.C.D", VRRP "The virtual router\nIts address\nIPv4 address\n", vip_checks,
                vrrp_vip_writes),
    CLI_SETTING("vrrp router id <0-255>", VRRP "The virtual router\nIts identifier\nIdentifier\n", byte_checks,
                vrrp_vrid_writes),
    CLI_SETTING("vrrp priority <0-255>", VRRP "Priority in the election of the master\nPriority\n", byte_checks,
                vrrp_priority_writes),
    CLI_SETTING_NO_CHECKS("vrrp auth (enable|disable)",
                          VRRP "Authentication between the routers\n" CLI_HELP_ENABLE_DISABLE, vrrp_auth_writes),
    CLI_SETTING_SECRET_NO_CHECKS("vrrp password WORD", VRRP "Authentication password\nPassword\n", vrrp_pass_writes,
                                 CMD_SECRET(0)),
    CLI_SETTING_NO_CHECKS("vrrp script type (default|icmp)",
                          VRRP "The check script\nIts kind\nThe default check\nAn ICMP check\n",
                          vrrp_script_type_writes),
    // "scritp" is the word the router's operators and their scripts type.
    CLI_SETTING_NO_CHECKS("vrrp scritp domain WORD", VRRP "The check script\nWhat it checks\nDomain name or address\n",
                          vrrp_script_ip_writes),
    CLI_SETTING_NO_CHECKS("vrrp check interval <0-86400>", VRRP "The check script\nIts interval\nSeconds\n",
                          vrrp_interval_writes),
    CLI_SETTING_NO_CHECKS("vrrp weight WORD", VRRP "Priority change when the check fails\nWeight\n",
                          vrrp_weight_writes),
};

// BGP and OSPF switches.
const cli_write bgp_on_writes[] = {flag("bgp_on", 0)};
const cli_write bgp_raw_on_writes[] = {flag("bgp_raw_on", 0)};
const cli_write bgp_rawconfig_writes[] = {word("bgp_rawconfig", 0)};
const cli_write ospf_on_writes[] = {flag("ospf_on", 0)};
const cli_write ospf_rfc1583_writes[] = {flag("ospf_rfc1583", 0)};
const cli_write ospf_id_writes[] = {word("ospf_id", 0)};

#define BGP "Border gateway protocol\n"
#define OSPF "Open shortest path first\n"
#define CUSTOM "Custom configuration\n"

cli_setting switch_settings[] = {
    CLI_SETTING_NO_CHECKS("bgp (enable|disable)", BGP CLI_HELP_ENABLE_DISABLE, bgp_on_writes),
    CLI_SETTING_NO_CHECKS("bgp custom (enable|disable)", BGP CUSTOM CLI_HELP_ENABLE_DISABLE, bgp_raw_on_writes),
    CLI_SETTING_NO_CHECKS("bgp custom WORD", BGP CUSTOM "Configuration (one word)\n", bgp_rawconfig_writes),
    CLI_SETTING_NO_CHECKS("ospf (enable|disable)", OSPF CLI_HELP_ENABLE_DISABLE, ospf_on_writes),
    CLI_SETTING_NO_CHECKS("ospf rfc1583 (enable|disable)", OSPF "RFC 1583 compatibility\n" CLI_HELP_ENABLE_DISABLE,
                          ospf_rfc1583_writes),
    CLI_SETTING_NO_CHECKS("ospf route id WORD",
                          OSPF "The router\nIts identifier\nA number 0-4294967295 or an IPv4 address\n",
                          ospf_id_writes),
};

// The tables. Every record begins with the on flag; the show prints "ON"
// for a flag that reads as 1 and "OFF" for any other.
constexpr cli_map_entry on_upper_names[] = {{"1", "ON"}};
constexpr cli_column on_column = {0, CLI_MAP(on_upper_names, "OFF"), true};
const char *const dash4[] = {"-----------", "------------", "------------", "------------"};
const char *const dash5[] = {"-----------", "------------", "------------", "------------", "------------"};
const char *const dash3[] = {"-----------", "------------", "------------"};
const cli_column columns[] = {on_column, {1, {}}, {2, {}}, {3, {}}, {4, {}}};
#define TABLE4 "  %10s %20s %20s %20s %s"
#define TABLE5 "  %10s %20s %20s %20s %20s %s"
#define TABLE3 "  %10s %20s %20s %s"

// Words: instance or network, AS, router id, description.
constexpr cli_map_entry instance_keys[] = {{"instance", "bgp_instance"}};
const cli_value instance_fields[] = {cli_const("1"), cli_arg(1), cli_arg(2), cli_arg(3)};
const char *const instance_titles[] = {"On", "AS", "Router ID", "Description"};
const cli_list bgp_instance_list = cli_list_by_word({.fields = instance_fields,
                                                     .field_count = CLI_COUNT(instance_fields),
                                                     .no_match_result = CMD_RESULT_WARNING,
                                                     .header_format = TABLE4,
                                                     .titles = instance_titles,
                                                     .dashes = dash4,
                                                     .title_count = CLI_COUNT(instance_titles),
                                                     .row_format = TABLE4,
                                                     .columns = columns,
                                                     .column_count = 4},
                                                    0, CLI_MAP(instance_keys, "bgp_network"));

// Words: AS, source, description.
const cli_value three_fields[] = {cli_const("1"), cli_arg(0), cli_arg(1), cli_arg(2)};
const char *const redistribute_titles[] = {"On", "AS", "Redistribute", "Description"};
const cli_list bgp_redistribute = {.key = "bgp_redistribute",
                                   .fields = three_fields,
                                   .field_count = CLI_COUNT(three_fields),
                                   .no_match_result = CMD_RESULT_WARNING,
                                   .header_format = TABLE4,
                                   .titles = redistribute_titles,
                                   .dashes = dash4,
                                   .title_count = CLI_COUNT(redistribute_titles),
                                   .row_format = TABLE4,
                                   .columns = columns,
                                   .column_count = 4};

// Words: AS, peer, remote AS, description.
const cli_value peer_fields[] = {cli_const("1"), cli_arg(0), cli_arg(1), cli_arg(2), cli_arg(3)};
const char *const peer_titles[] = {"On", "AS", "Peer", "Remote Peer", "Description"};
const cli_list bgp_peers = {.key = "bgp_peers",
                            .fields = peer_fields,
                            .field_count = CLI_COUNT(peer_fields),
                            .no_match_result = CMD_RESULT_WARNING,
                            .header_format = TABLE5,
                            .titles = peer_titles,
                            .dashes = dash5,
                            .title_count = CLI_COUNT(peer_titles),
                            .row_format = TABLE5,
                            .columns = columns,
                            .column_count = 5};

// Words: AS, configuration word, description.
const char *const custom_titles[] = {"On", "AS", "Custom Configuration", "Description"};
const cli_list bgp_custom = {.key = "bgp_custom",
                             .fields = three_fields,
                             .field_count = CLI_COUNT(three_fields),
                             .no_match_result = CMD_RESULT_WARNING,
                             .header_format = TABLE4,
                             .titles = custom_titles,
                             .dashes = dash4,
                             .title_count = CLI_COUNT(custom_titles),
                             .row_format = TABLE4,
                             .columns = columns,
                             .column_count = 4};

// Words: interface, area.
constexpr cli_map_entry wan_name[] = {{"wan", "WAN"}};
const cli_value ospf_fields[] = {cli_const("1"), cli_mapped(0, CLI_MAP(wan_name, "LAN")), cli_arg(1)};
const char *const ospf_titles[] = {"On", "Network Address", "Area"};
const cli_list ospf_network = {.key = "ospf_network",
                               .fields = ospf_fields,
                               .field_count = CLI_COUNT(ospf_fields),
                               .no_match_result = CMD_RESULT_WARNING,
                               .header_format = TABLE3,
                               .titles = ospf_titles,
                               .dashes = dash3,
                               .title_count = CLI_COUNT(ospf_titles),
                               .row_format = TABLE3,
                               .columns = columns,
                               .column_count = 3};

#define DESCRIPTION "Description\nDescription text (one word)\n"
#define AS "Autonomous system\nAS number\n"
#define INSTANCE "bgp (instance|network) as WORD id WORD description WORD"
#define INSTANCE_HELP BGP "A BGP instance\nA network announced\n" AS "Router ID\nRouter ID\n" DESCRIPTION
#define REDISTRIBUTE "bgp redistribute as WORD redistribute (connected|kernel|ospf|rip|static) description WORD"
#define REDISTRIBUTE_HELP                                       \
  BGP "Routes redistributed into BGP\n" AS                      \
      "The routes' source\nConnected networks\nKernel routes\n" \
      "OSPF routes\nRIP routes\nStatic routes\n" DESCRIPTION
#define PEER "bgp peer as WORD peer WORD remote-as WORD description WORD"
#define PEER_HELP BGP "A BGP peer\n" AS "The peer\nPeer address\nThe peer's AS\nAS number\n" DESCRIPTION
#define CUSTOM_LINE "bgp custom as WORD config WORD description WORD"
#define CUSTOM_HELP BGP "A custom configuration line\n" AS "The configuration\nConfiguration (one word)\n" DESCRIPTION
#define OSPF_AREA "ospf interface (wan|lan) area WORD"
#define OSPF_AREA_HELP OSPF "A network of an interface\nThe WAN side\nThe LAN side\nArea\nArea identifier\n"
#define TABLE "Table\n"

cli_list_cmd bgp_instance_cmd = CLI_LIST_ADD(INSTANCE, INSTANCE_HELP, bgp_instance_list);
cli_list_cmd no_bgp_instance_cmd = CLI_LIST_DELETE("no " INSTANCE, CLI_HELP_NO INSTANCE_HELP, bgp_instance_list);
cli_list_cmd show_bgp_instance_table_cmd =
    CLI_LIST_SHOW("show bgp (instance|network) table", CLI_HELP_SHOW BGP "BGP instances\nNetworks announced\n" TABLE,
                  bgp_instance_list);
cli_list_cmd bgp_redistribute_cmd = CLI_LIST_ADD(REDISTRIBUTE, REDISTRIBUTE_HELP, bgp_redistribute);
cli_list_cmd no_bgp_redistribute_cmd =
    CLI_LIST_DELETE("no " REDISTRIBUTE, CLI_HELP_NO REDISTRIBUTE_HELP, bgp_redistribute);
cli_list_cmd show_bgp_redistribute_table_cmd = CLI_LIST_SHOW(
    "show bgp redistribute table", CLI_HELP_SHOW BGP "Routes redistributed into BGP\n" TABLE, bgp_redistribute);
cli_list_cmd bgp_peer_cmd = CLI_LIST_ADD(PEER, PEER_HELP, bgp_peers);
cli_list_cmd no_bgp_peer_cmd = CLI_LIST_DELETE("no " PEER, CLI_HELP_NO PEER_HELP, bgp_peers);
cli_list_cmd show_bgp_peers_table_cmd =
    CLI_LIST_SHOW("show bgp peers table", CLI_HELP_SHOW BGP "BGP peers\n" TABLE, bgp_peers);
cli_list_cmd bgp_custom_cmd = CLI_LIST_ADD(CUSTOM_LINE, CUSTOM_HELP, bgp_custom);
cli_list_cmd no_bgp_custom_cmd = CLI_LIST_DELETE("no " CUSTOM_LINE, CLI_HELP_NO CUSTOM_HELP, bgp_custom);
cli_list_cmd show_bgp_custom_table_cmd =
    CLI_LIST_SHOW("show bgp custom table", CLI_HELP_SHOW BGP "Custom configuration lines\n" TABLE, bgp_custom);
cli_list_cmd ospf_interface_area_cmd = CLI_LIST_ADD(OSPF_AREA, OSPF_AREA_HELP, ospf_network);
cli_list_cmd no_ospf_interface_area_cmd = CLI_LIST_DELETE("no " OSPF_AREA, CLI_HELP_NO OSPF_AREA_HELP, ospf_network);
cli_list_cmd show_ospf_ip_route_table_cmd = CLI_LIST_SHOW(
    "show ospf ip route table", CLI_HELP_SHOW OSPF "IP settings\nNetworks of the interfaces\n" TABLE, ospf_network);

// Routing modes.
constexpr cli_map_entry rip_codes[] = {{"disable", "0"}, {"lan", "1"}, {"wan", "2"}, {"both", "3"}};
const cli_write wk_mode_writes[] = {word("wk_mode", 0)};
const cli_write rip_writes[] = {{cli_key_fixed("dr_setting"), cli_mapped(0, CLI_MAP(rip_codes, nullptr))}};
const cli_write emf_writes[] = {flag("emf_enable", 0)};
const cli_write dhcp_routes_writes[] = {flag("dhcp_routes", 0)};
const cli_write stp_writes[] = {flag("lan_stp", 0)};

#define IP_ROUTE "IP settings\nRouting\n"

cli_setting mode_settings[] = {
    CLI_SETTING_NO_CHECKS("ip route mode (gateway|router)", IP_ROUTE "Working mode\nGateway mode\nRouter mode\n",
                          wk_mode_writes),
    CLI_SETTING_NO_CHECKS("ip route rip (disable|lan|wan|both)",
                          IP_ROUTE "RIP\nDisable\nOn the LAN side\nOn the WAN side\nOn both sides\n", rip_writes),
    CLI_SETTING_NO_CHECKS("ip route forward (enable|disable)",
                          IP_ROUTE "Efficient Multicast Forwarding\n" CLI_HELP_ENABLE_DISABLE, emf_writes),
    CLI_SETTING_NO_CHECKS("ip route dhcp (enable|disable)", IP_ROUTE "Routes given by DHCP\n" CLI_HELP_ENABLE_DISABLE,
                          dhcp_routes_writes),
    CLI_SETTING_NO_CHECKS("ip route spanning-tree (enable|disable)",
                          IP_ROUTE "Spanning tree on the LAN\n" CLI_HELP_ENABLE_DISABLE, stp_writes),
};

}  // namespace

void routing_install(int node) {
  for (auto &row : vrrp_settings) install_element(node, cli_setting_cmd(row));
  for (auto &row : switch_settings) install_element(node, cli_setting_cmd(row));
  for (auto *c : {&ospf_interface_area_cmd, &no_ospf_interface_area_cmd, &show_ospf_ip_route_table_cmd,
                  &bgp_instance_cmd, &no_bgp_instance_cmd, &show_bgp_instance_table_cmd, &bgp_redistribute_cmd,
                  &no_bgp_redistribute_cmd, &show_bgp_redistribute_table_cmd, &bgp_peer_cmd, &no_bgp_peer_cmd,
                  &show_bgp_peers_table_cmd, &bgp_custom_cmd, &no_bgp_custom_cmd, &show_bgp_custom_table_cmd})
    install_element(node, &c->cmd);
  for (auto &row : mode_settings) install_element(node, cli_setting_cmd(row));
}
