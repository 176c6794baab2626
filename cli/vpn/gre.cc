// GRE tunnels (greparam) and the networks routed into them (greroute): two
// terminated lists of the configuration node. "null" stands for an empty
// field and is not checked; the tables print "auto" for an empty field but
// the description.
#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/vocabulary.h"

namespace {

// Used when a table is printed, not when an entry is stored: the list keeps the empty field and
// just the display says "auto". The null fallback means that there is no substitute for values
// outside the map.
constexpr cli_map_entry empty_auto[] = {{"", "auto"}};
constexpr cli_map auto_when_empty = CLI_MAP(empty_auto, nullptr);

// Gives the same bounds as <1-8> in the command patterns; a change to the number of tunnels has to
// be made in both places.
constexpr cli_check index_check(int arg) {
  return cli_leading_number(arg, 1, 8, "Index number error!%s", CMD_RESULT_WARNING);
}
// The word null gets past before the address test is applied. Among the three addresses of a
// tunnel, the pattern offers null for the source alone.
constexpr cli_check address_check(int arg) {
  return cli_or_null(cli_is_address(arg, "Error ip address%s", CMD_RESULT_WARNING));
}
// The limits repeat <0-255> from the command pattern. Zero is a valid number here and differs from
// null, which leaves the field empty.
constexpr cli_check count_check(int arg) {
  return cli_or_null(cli_leading_number(arg, 0, 255, "Interval or retry number error!%s", CMD_RESULT_WARNING));
}

// Words: index, tunnel address, source, destination, keepalive, interval,
// retry, description.
const cli_check tunnel_checks[] = {
    cli_or_null(index_check(0)), address_check(1), address_check(2), address_check(3), count_check(5), count_check(6)};
// The stored entry starts with a constant "1", so each word lands one field further on than its
// own number: the index, word 0, is field 1 and the description, word 7, is field 8. With "source
// null" field 3 is stored empty. Words 4 and 7 have no check above, as keepalive is limited to
// on|off by the pattern and the description is free text.
const cli_value tunnel_fields[] = {
    cli_const("1"),  cli_nullable(0), cli_nullable(1), cli_nullable(2), cli_nullable(3), cli_mapped(4, cli_on_flag),
    cli_nullable(5), cli_nullable(6), cli_nullable(7),
};
// Titles, dashes and columns are matched by position. The list gets one count for titles and
// dashes together, so both arrays must have the same length.
const char *const tunnel_titles[] = {"On",        "Index",    "Tunnel Address", "Tunnel Source", "Tunnel Destination",
                                     "Keepalive", "Interval", "Retries",        "Description"};
const char *const tunnel_dashes[] = {"---",        "-----",    "-------------", "-------------", "-----------------",
                                     "----------", "--------", "-------",       "-------------"};
// Each pair is a field number and the map applied to it. The empty map on field 8 is what leaves a
// missing description blank instead of "auto".
const cli_column tunnel_columns[] = {
    {0, auto_when_empty}, {1, auto_when_empty}, {2, auto_when_empty},
    {3, auto_when_empty}, {4, auto_when_empty}, {5, auto_when_empty},
    {6, auto_when_empty}, {7, auto_when_empty}, {8, {}},
};
// Nine column slots and a final %s for the end of the line; header and rows share the string so
// that they align. The widths are minimums, so a longer value is not cut but pushes the rest of
// its row to the right.
#define TUNNEL_FORMAT "  %-5s %-5s %-20s %-20s %-20s %-10s %-10s %-10s %-20s %s"
// The counts are taken from the arrays and follow them when a field is added. Designated
// initializers must keep the order in which the struct declares its members.
const cli_list greparam = {.key = "greparam",
                           .checks = tunnel_checks,
                           .check_count = CLI_COUNT(tunnel_checks),
                           .fields = tunnel_fields,
                           .field_count = CLI_COUNT(tunnel_fields),
                           .header_format = TUNNEL_FORMAT,
                           .titles = tunnel_titles,
                           .dashes = tunnel_dashes,
                           .title_count = CLI_COUNT(tunnel_titles),
                           .row_format = TUNNEL_FORMAT,
                           .columns = tunnel_columns,
                           .column_count = CLI_COUNT(tunnel_columns)};

// Words: index, destination prefix, description. The prefix is checked
// first and stored as typed.
const cli_check route_checks[] = {cli_is_prefix(1, "%% Malformed address %s", CMD_RESULT_WARNING), index_check(0)};
// Only the description turns null into an empty field, because the pattern offers null nowhere
// else. "gre index 3" with a prefix and "description null" is stored as 1, 3, the prefix and an
// empty field. The link to a tunnel is the index number alone.
const cli_value route_fields[] = {cli_const("1"), cli_arg(0), cli_arg(1), cli_nullable(2)};
const char *const route_titles[] = {"On", "Index", "Destination Address", "Description"};
const char *const route_dashes[] = {"---", "-----", "-------------------", "-------------"};
const cli_column route_columns[] = {{0, auto_when_empty}, {1, auto_when_empty}, {2, auto_when_empty}, {3, {}}};
// Four columns plus the end of the line, to be kept in step with the four titles.
#define ROUTE_FORMAT "  %-5s %-5s %-20s %-20s %s"
const cli_list greroute = {.key = "greroute",
                           .checks = route_checks,
                           .check_count = CLI_COUNT(route_checks),
                           .fields = route_fields,
                           .field_count = CLI_COUNT(route_fields),
                           .header_format = ROUTE_FORMAT,
                           .titles = route_titles,
                           .dashes = route_dashes,
                           .title_count = CLI_COUNT(route_titles),
                           .row_format = ROUTE_FORMAT,
                           .columns = route_columns,
                           .column_count = CLI_COUNT(route_columns)};

// Adding and deleting share this pattern, so the argument numbers in the checks and fields hold
// for both. An alternative such as (A.B.C.D|null) takes one number whichever side is typed.
#define TUNNEL                                                                                                    \
  "gre index <1-8> tunnel A.B.C.D source (A.B.C.D|null) dest A.B.C.D keepalive (on|off) interval (<0-255>|null) " \
  "retry (<0-255>|null) description (WORD|null)"
// Has 22 lines, one for each word or alternative of the pattern, so null after the source has its
// own line, "Any source".
#define TUNNEL_HELP                                                                                          \
  "GRE tunnels\nTunnel index\nIndex\nThe tunnel's own address\nIPv4 address\nSource address\nIPv4 address\n" \
  "Any source\nFar end\nIPv4 address\nKeepalive\nOn\nOff\nKeepalive interval\nSeconds\nDefault\n"            \
  "Keepalive retries\nRetries\nDefault\nDescription\nDescription text\nNo description\n"
#define ROUTE "gre index <1-8> destination A.B.C.D/M description (WORD|null)"
#define ROUTE_HELP                                                                                  \
  "GRE tunnels\nThe tunnel that carries the route\nIndex\nDestination network\nNetwork and prefix " \
  "length\nDescription\nDescription text\nNo description\n"

cli_list_cmd gre_tunnel_cmd = CLI_LIST_ADD(TUNNEL, TUNNEL_HELP, greparam);
// The help for "no" goes in front, matching the extra word. That word is fixed and takes no
// argument number. A deletion spells out the whole entry, not just its index.
cli_list_cmd no_gre_tunnel_cmd = CLI_LIST_DELETE("no " TUNNEL, CLI_HELP_NO TUNNEL_HELP, greparam);
cli_list_cmd show_gre_tunnel_table_cmd =
    CLI_LIST_SHOW("show gre tunnel table", CLI_HELP_SHOW "GRE tunnels\nTunnels\nTable\n", greparam);
cli_list_cmd gre_route_cmd = CLI_LIST_ADD(ROUTE, ROUTE_HELP, greroute);
cli_list_cmd no_gre_route_cmd = CLI_LIST_DELETE("no " ROUTE, CLI_HELP_NO ROUTE_HELP, greroute);
cli_list_cmd show_gre_router_table_cmd =
    CLI_LIST_SHOW("show gre router table", CLI_HELP_SHOW "GRE tunnels\nRoutes into the tunnels\nTable\n", greroute);

}  // namespace

// List commands carry their command element as a member, hence the direct address here where the
// settings go through cli_setting_cmd.
void gre_install(int node) {
  for (cli_list_cmd *c : {&gre_tunnel_cmd, &no_gre_tunnel_cmd, &show_gre_tunnel_table_cmd, &gre_route_cmd,
                          &no_gre_route_cmd, &show_gre_router_table_cmd})
    install_element(node, &c->cmd);
}
