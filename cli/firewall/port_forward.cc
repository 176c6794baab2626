// Port forwards and static DHCP leases: two terminated lists edited from
// the configuration node.
#include <string.h>

#include <string>

#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/vocabulary.h"

namespace {

// "all" has no entry and is stored as the fallback "3" given in forward_fields.
constexpr cli_map_entry protocol_codes[] = {{"tcp", "1"}, {"udp", "2"}};
// The reverse map for the show command. The names are in capitals here, unlike the words typed,
// and a stored value other than "1" or "2" is shown as BOTH.
constexpr cli_map_entry protocol_names[] = {{"1", "TCP"}, {"2", "UDP"}};

// Words: protocol, source, external ports, internal address, internal
// port, description. The record keeps the internal port before the address.
const cli_check forward_checks[] = {cli_is_address(3, "Error ip address%s", CMD_RESULT_WARNING)};
const cli_value forward_fields[] = {
    cli_const("1"),  cli_mapped(0, CLI_MAP(protocol_codes, "3")),
    cli_nullable(1), cli_arg(2),
    cli_nullable(4), cli_arg(3),
    cli_nullable(5),
};
// The titles follow the stored record, not the command line, so "Int Port" stands before "Int
// Address".
const char *const forward_titles[] = {"On",       "Proto",       "Src Address", "Ext Ports",
                                      "Int Port", "Int Address", "Description"};
const char *const forward_dashes[] = {"---",        "------",     "----------",    "----------",
                                      "----------", "----------", "--------------"};
// The numbers are fields of the record, not words of the command: 4 is the internal port and 5 the
// internal address.
const cli_column forward_columns[] = {
    {0, {}}, {1, CLI_MAP(protocol_names, "BOTH")}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}},
};
// Only the internal address is checked, because the external ports may be a list or ranges and the
// source may be a host name. The message for an unmatched line is paired with CMD_RESULT_OK,
// whereas a bad address gives CMD_RESULT_WARNING.
const cli_list portforward = {.key = "portforward",
                              .checks = forward_checks,
                              .check_count = CLI_COUNT(forward_checks),
                              .fields = forward_fields,
                              .field_count = CLI_COUNT(forward_fields),
                              .no_match_message = "Can not match input string! %s",
                              .no_match_result = CMD_RESULT_OK,
                              .header_format = "  %-5s %-10s %-15s %-15s %-15s %-15s %-20s %s",
                              .titles = forward_titles,
                              .dashes = forward_dashes,
                              .title_count = CLI_COUNT(forward_titles),
                              .row_format = "  %-5s %-10s %-15s %-15s %-15s %-15s %20s %s",
                              .columns = forward_columns,
                              .column_count = CLI_COUNT(forward_columns)};

// Words: first MAC, second MAC, address, host name, description.
std::string mac_field(int argc, const char *argv[]) {
  // Joins both MAC words into one field. A first word "00:11:22:33:44:55" and a second
  // "00:11:22:33:44:66" give "00:11:22:33:44:55,00:11:22:33:44:66"; with "null" or an empty second
  // word the first stands alone, with no trailing comma. The argc tests come before each access,
  // so missing words give a shorter or empty field.
  std::string macs = argc > 0 ? argv[0] : "";
  if (argc > 1 && strcmp(argv[1], "null") != 0 && argv[1][0]) {
    macs += ',';
    macs += argv[1];
  }
  return macs;
}
// The second MAC is part of the syntax even when there is none, as "null", so the address is word
// 2 in both cases.
const cli_check lease_checks[] = {cli_is_address(2, "Error ip address%s", CMD_RESULT_WARNING)};
// Five words make four fields, since mac_field uses up words 0 and 1. There is no leading "1" as
// in forward_fields, so field 0 is already data.
const cli_value lease_fields[] = {cli_built(mac_field), cli_arg(2), cli_nullable(3), cli_nullable(4)};
const char *const lease_titles[] = {"MAC Address", "IP Address", "Hostname", "Desc"};
const char *const lease_dashes[] = {"---------------------------", "---------------", "-----------", "------------"};
const cli_column lease_columns[] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}};
// The first column is wide because it may hold two addresses: 17 characters, a comma and 17 more
// make 35, which fits in 50.
const cli_list dhcpd_static = {.key = "dhcpd_static",
                               .checks = lease_checks,
                               .check_count = CLI_COUNT(lease_checks),
                               .fields = lease_fields,
                               .field_count = CLI_COUNT(lease_fields),
                               .no_match_message = "Can not match input string! %s",
                               .no_match_result = CMD_RESULT_OK,
                               .header_format = "  %-50s %-15s %-15s %-10s  %s",
                               .titles = lease_titles,
                               .dashes = lease_dashes,
                               .title_count = CLI_COUNT(lease_titles),
                               .row_format = "  %50s %15s %15s %10s  %s",
                               .columns = lease_columns,
                               .column_count = CLI_COUNT(lease_columns)};

// Variable words are numbered from the protocol, 0, to the description, 5; "to" and "description"
// are not counted. A "null" internal port is stored empty, which the help explains as the same
// port as outside.
#define FORWARD "ip nat outside source (udp|tcp|all) (WORD|null) WORD to A.B.C.D (WORD|null) description (WORD|null)"
// The lines follow the order of the alternatives in FORWARD, where udp comes before tcp.
// Reordering the brackets there means reordering the lines here.
#define FORWARD_HELP                                                                                    \
  "IP settings\nNAT\nForward traffic from outside\nSource of the traffic\nUDP\nTCP\nTCP and UDP\n"      \
  "Source address, range, prefix or host name\nAny source\nExternal ports (a port, a list or ranges)\n" \
  "To a LAN host\nInternal address\nInternal port\nThe same as the external port\nDescription\n"        \
  "Description text\nNo description\n"
// Words: MAC 0, second MAC 1, address 2, host name 3, description 4. mac_field, lease_checks and
// lease_fields rely on these numbers.
#define LEASE "static dhcp mac WORD (WORD|null) ip A.B.C.D hostname (WORD|null) description (WORD|null)"
#define LEASE_HELP                                                                                          \
  "Static address\nDHCP lease\nMAC address\nFirst MAC address\nSecond MAC address\nNo second MAC address\n" \
  "IP address\nThe fixed address\nHost name\nName\nNo host name\nDescription\nDescription text\n"           \
  "No description\n"

cli_list_cmd ip_nat_outside_source_cmd = CLI_LIST_ADD(FORWARD, FORWARD_HELP, portforward);
// The delete form reuses the whole syntax, so the record is described by the same words as when it
// was added, and any change to FORWARD reaches both commands.
cli_list_cmd no_ip_nat_outside_source_cmd = CLI_LIST_DELETE("no " FORWARD, CLI_HELP_NO FORWARD_HELP, portforward);
cli_list_cmd show_port_forward_table_cmd =
    CLI_LIST_SHOW("show port forward table", CLI_HELP_SHOW "Port\nPort forward rules\nTable\n", portforward);
cli_list_cmd static_dhcp_cmd = CLI_LIST_ADD(LEASE, LEASE_HELP, dhcpd_static);
cli_list_cmd no_static_dhcp_cmd = CLI_LIST_DELETE("no " LEASE, CLI_HELP_NO LEASE_HELP, dhcpd_static);
cli_list_cmd show_static_dhcp_table_cmd =
    CLI_LIST_SHOW("show static dhcp table", CLI_HELP_SHOW "Static address\nDHCP leases\nTable\n", dhcpd_static);

}  // namespace

// Offers the add, delete and show commands of both lists at the node. The records are private to
// this file, so a new command has to be listed here to be usable.
void port_forward_install(int node) {
  install_element(node, &ip_nat_outside_source_cmd.cmd);
  install_element(node, &no_ip_nat_outside_source_cmd.cmd);
  install_element(node, &static_dhcp_cmd.cmd);
  install_element(node, &no_static_dhcp_cmd.cmd);
  install_element(node, &show_static_dhcp_table_cmd.cmd);
  install_element(node, &show_port_forward_table_cmd.cmd);
}
