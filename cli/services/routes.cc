// Static and policy routes: two lists in the store that the router's
// routing scripts apply; this daemon's own route table never reads them.
#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/setting_rows.h"
#include "cli/core/vocabulary.h"

namespace {

// Words: destination, gateway, mask, metric, interface, description.
constexpr cli_check address(int arg) { return cli_is_address(arg, "Error ip address%s", CMD_RESULT_WARNING); }
// Arguments 0 to 3 are checked here. The interface needs no check because the syntax offers only
// three words, and the description is free text of one word.
const cli_check static_checks[] = {
    address(0),
    address(1),
    address(2),
    cli_leading_number(3, 0, 10, "Metric number error!Range <0-10>!%s", CMD_RESULT_WARNING),
};
// "vpn" has no entry and reaches "VPN" through the fallback in static_fields. An interface added
// to the syntax would also be stored as "VPN" until it gets an entry here.
constexpr cli_map_entry interface_names[] = {{"lan", "LAN"}, {"wan", "WAN"}};
// The order of the fields is the order in a stored entry, and the columns of the table refer to it
// by number. Moving a field means changing static_columns too, and entries already stored would be
// read wrongly.
const cli_value static_fields[] = {
    cli_arg(0), cli_arg(1), cli_arg(2), cli_arg(3), cli_mapped(4, CLI_MAP(interface_names, "VPN")), cli_arg(5),
};
// Six columns and a last %s for what ends the line. Titles, dashes and rows of both tables use it,
// so both need six columns. The widths are minimums: a longer text is printed whole and pushes the
// rest of its line to the right.
#define ROUTE_FORMAT "  %20s %20s %20s %10s %10s %20s %s"
const char *const static_titles[] = {"Destination", "Gateway", "Subnet Mask", "Metric", "Interface", "Description"};
// Shared by both tables. Only the titles are counted, so this array must have at least as many
// entries as either title list.
const char *const route_dashes[] = {"-----------", "------------", "------------", "------", "-------", "------------"};
// The empty maps mean no translation: the static table shows its fields as they are stored.
const cli_column static_columns[] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
const cli_list routes_static = {.key = "routes_static",
                                .checks = static_checks,
                                .check_count = CLI_COUNT(static_checks),
                                .fields = static_fields,
                                .field_count = CLI_COUNT(static_fields),
                                .no_match_result = CMD_RESULT_WARNING,
                                .header_format = ROUTE_FORMAT,
                                .titles = static_titles,
                                .dashes = route_dashes,
                                .title_count = CLI_COUNT(static_titles),
                                .row_format = ROUTE_FORMAT,
                                .columns = static_columns,
                                .column_count = CLI_COUNT(static_columns)};

// Words: the LAN segment, then the roles of modem, wan, sta, modem2, sta2.
// Of the five uplinks at most one is "only", one "primary" and one
// "secondary", and a "secondary" needs a "primary".
#define ROLE_RULE "Error setting, Please check interface rule%s"
// Arguments 1 to 5 are the roles, and argument 0, the LAN segment, is left out of the count. Modem
// "primary" and wan "secondary" with the rest "auto" pass all four checks. Two primaries fail the
// second, and a "secondary" alone passes the first three but fails the last.
const cli_check policy_checks[] = {
    cli_at_most(1, 5, "only", 1, ROLE_RULE, CMD_RESULT_WARNING),
    cli_at_most(1, 5, "primary", 1, ROLE_RULE, CMD_RESULT_WARNING),
    cli_at_most(1, 5, "secondary", 1, ROLE_RULE, CMD_RESULT_WARNING),
    cli_needs(1, 5, "secondary", "primary", ROLE_RULE, CMD_RESULT_WARNING),
};
// The code of a VLAN is its number less one, so "vlan10" is stored as "9", and the access points
// follow with 16 and 17. All 18 words of the syntax have an entry here.
constexpr cli_map_entry lan_codes[] = {
    {"vlan1", "0"},   {"vlan2", "1"},   {"vlan3", "2"},   {"vlan4", "3"},   {"vlan5", "4"},   {"vlan6", "5"},
    {"vlan7", "6"},   {"vlan8", "7"},   {"vlan9", "8"},   {"vlan10", "9"},  {"vlan11", "10"}, {"vlan12", "11"},
    {"vlan13", "12"}, {"vlan14", "13"}, {"vlan15", "14"}, {"vlan16", "15"}, {"ap", "16"},     {"ap2", "17"},
};
constexpr cli_map_entry role_codes[] = {{"auto", "0"}, {"only", "1"}, {"primary", "2"}, {"secondary", "3"}};
// Six codes make an entry. "vlan2" with modem primary, wan secondary and the others auto becomes
// 1, 2, 3, 0, 0, 0, and the show command turns this back into vlan2, Primary, Secondary and three
// times Auto.
const cli_value policy_fields[] = {
    cli_mapped(0, CLI_MAP(lan_codes, "0")),  cli_mapped(1, CLI_MAP(role_codes, "0")),
    cli_mapped(2, CLI_MAP(role_codes, "0")), cli_mapped(3, CLI_MAP(role_codes, "0")),
    cli_mapped(4, CLI_MAP(role_codes, "0")), cli_mapped(5, CLI_MAP(role_codes, "0")),
};
// The show names the codes it knows and calls any other "vlan1" and "Auto".
constexpr cli_map_entry lan_names[] = {
    {"1", "vlan2"},   {"2", "vlan3"},   {"3", "vlan4"},   {"4", "vlan5"},   {"5", "vlan6"},   {"6", "vlan7"},
    {"7", "vlan8"},   {"8", "vlan9"},   {"9", "vlan10"},  {"10", "vlan11"}, {"11", "vlan12"}, {"12", "vlan13"},
    {"13", "vlan14"}, {"14", "vlan15"}, {"15", "vlan16"}, {"16", "ap"},     {"17", "ap2"},
};
// The reverse of role_codes, with "0" again left to the fallback.
constexpr cli_map_entry role_names[] = {{"1", "Only"}, {"2", "Primary"}, {"3", "Secondary"}};
const char *const policy_titles[] = {"Lan", "modem", "wan", "sta", "modem2", "sta2"};
// Each column names its field by number and the map that turns the code into a word. The five role
// columns share one map.
const cli_column policy_columns[] = {
    {0, CLI_MAP(lan_names, "vlan1"), true}, {1, CLI_MAP(role_names, "Auto"), true},
    {2, CLI_MAP(role_names, "Auto"), true}, {3, CLI_MAP(role_names, "Auto"), true},
    {4, CLI_MAP(role_names, "Auto"), true}, {5, CLI_MAP(role_names, "Auto"), true},
};
// Everything the add, delete and show commands need to know about policy routes is in this
// description. The static routes have their own under another key, so the two lists do not mix.
const cli_list routes_policy = {.key = "routes_policy",
                                .checks = policy_checks,
                                .check_count = CLI_COUNT(policy_checks),
                                .fields = policy_fields,
                                .field_count = CLI_COUNT(policy_fields),
                                .no_match_result = CMD_RESULT_WARNING,
                                .header_format = ROUTE_FORMAT,
                                .titles = policy_titles,
                                .dashes = route_dashes,
                                .title_count = CLI_COUNT(policy_titles),
                                .row_format = ROUTE_FORMAT,
                                .columns = policy_columns,
                                .column_count = CLI_COUNT(policy_columns)};

// A macro, so that the delete command can put "no " in front of the same text. Both forms then
// have the same words at the same argument numbers, which lets one set of checks and fields serve
// both.
#define STATIC                                                                                              \
  "ip static route destination A.B.C.D gateway A.B.C.D mask A.B.C.D metric <0-10> interface (lan|wan|vpn) " \
  "description WORD"
// One line for each word and each alternative, in the order of the syntax. The three interface
// lines must keep the order lan, wan, vpn.
#define STATIC_HELP                                                                                        \
  "IP settings\nStatic routes\nA static route\nDestination\nDestination network address\nGateway\n"        \
  "Gateway address\nNetmask\nNetmask of the destination\nMetric\nMetric value\nInterface\nLAN\nWAN\nVPN\n" \
  "Description\nDescription text (one word)\n"
// The same four alternatives stand after each of the five uplink names. A new role needs a word
// here, a line in ROLE_HELP, a code in role_codes and a name in role_names.
#define ROLES "(auto|only|primary|secondary)"
#define POLICY                                                                                               \
  "ip policy lan (vlan1|vlan2|vlan3|vlan4|vlan5|vlan6|vlan7|vlan8|vlan9|vlan10|vlan11|vlan12|vlan13|vlan14|" \
  "vlan15|vlan16|ap|ap2) modem " ROLES " wan " ROLES " sta " ROLES " modem2 " ROLES " sta2 " ROLES
#define ROLE_HELP "Chosen automatically\nThis uplink only\nThe primary uplink\nThe secondary uplink\n"
#define POLICY_HELP                                                                                       \
  "IP settings\nPolicy routes\nThe LAN segment\nVLAN 1\nVLAN 2\nVLAN 3\nVLAN 4\nVLAN 5\nVLAN 6\nVLAN 7\n" \
  "VLAN 8\nVLAN 9\nVLAN 10\nVLAN 11\nVLAN 12\nVLAN 13\nVLAN 14\nVLAN 15\nVLAN 16\nWi-Fi access point\n"   \
  "Second Wi-Fi access point\nThe first modem's role\n" ROLE_HELP "The WAN port's role\n" ROLE_HELP       \
  "The Wi-Fi client's role\n" ROLE_HELP "The second modem's role\n" ROLE_HELP                             \
  "The second Wi-Fi client's role\n" ROLE_HELP

cli_list_cmd ip_static_route_cmd = CLI_LIST_ADD(STATIC, STATIC_HELP, routes_static);
// The extra word "no" needs a help line of its own, which CLI_HELP_NO puts in front. A delete
// names the whole route, with all six words, just as the add does.
cli_list_cmd no_ip_static_route_cmd = CLI_LIST_DELETE("no " STATIC, CLI_HELP_NO STATIC_HELP, routes_static);
cli_list_cmd show_static_ip_route_table_cmd = CLI_LIST_SHOW(
    "show static ip route table", CLI_HELP_SHOW "Static routes\nIP settings\nRoutes\nTable\n", routes_static);
cli_list_cmd ip_policy_route_cmd = CLI_LIST_ADD(POLICY, POLICY_HELP, routes_policy);
cli_list_cmd no_ip_policy_route_cmd = CLI_LIST_DELETE("no " POLICY, CLI_HELP_NO POLICY_HELP, routes_policy);
cli_list_cmd show_policy_ip_route_table_cmd = CLI_LIST_SHOW(
    "show policy ip route table", CLI_HELP_SHOW "Policy routes\nIP settings\nRoutes\nTable\n", routes_policy);

}  // namespace

// Registers the add, delete and show commands of both lists at the given node. The records live as
// long as the program, so the pointers to their cmd members stay valid.
void routes_install(int node) {
  install_element(node, &ip_policy_route_cmd.cmd);
  install_element(node, &no_ip_policy_route_cmd.cmd);
  install_element(node, &show_policy_ip_route_table_cmd.cmd);
  install_element(node, &ip_static_route_cmd.cmd);
  install_element(node, &no_ip_static_route_cmd.cmd);
  install_element(node, &show_static_ip_route_table_cmd.cmd);
}
