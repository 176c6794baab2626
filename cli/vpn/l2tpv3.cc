// L2TPv3 tunnels (l2tpv3_tunnel) and the sessions they carry
// (l2tpv3_session): two separated lists of the VPN node. The identifiers
// are stored as the numbers they stand for, so a delete matches whatever
// text of the same number the command line accepts.
#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/vocabulary.h"

namespace {

// Only two of the three modes have an entry. The word bridge reaches the fallback "2" that
// session_fields passes to CLI_MAP, so a fourth mode added to the syntax without an entry here
// would be stored as 2 as well.
constexpr cli_map_entry mode_codes[] = {{"router", "0"}, {"gateway", "1"}};
// The reverse of mode_codes, used when the table is shown; the two must change together, or a
// stored mode would be listed under another name.
constexpr cli_map_entry mode_names[] = {{"0", "router"}, {"1", "gateway"}};

// Identifiers share one range and one result code, so a caller gives just the word's position and
// the message. The bounds repeat the <1-65535> of the command syntax and have to follow it if it
// changes.
constexpr cli_check id_check(int arg, const char *message) {
  return cli_leading_number(arg, 1, 65535, message, CMD_RESULT_WARNING);
}

// Words: local tunnel id, peer tunnel id, server.
const cli_check tunnel_checks[] = {id_check(0, "Local tunnel id index number error!%s"),
                                   id_check(1, "Peer tunnel id index number error!%s")};
// Word n lands in field n + 1, because field 0 holds the constant "1" shown under On. Local id
// 010, peer id 20 and server hub give the fields 1, 10, 20, hub; the server is kept as typed.
const cli_value tunnel_fields[] = {cli_const("1"), cli_number(0), cli_number(1), cli_arg(2)};
const char *const tunnel_titles[] = {"On", "Local Tunnel ID", "Peer Tunnel ID", "Server"};
const char *const tunnel_dashes[] = {"---", "--------", "--------", "--------------"};
// Each entry pairs a field number with the map used to show it, in the order of the titles. An
// empty map leaves the field without a translation.
const cli_column tunnel_columns[] = {{0, cli_on_off_shown}, {1, {}}, {2, {}}, {3, {}}};
// There is one conversion more than there are titles, as in the session format below. The widths
// are minimums: a longer server name is printed whole and pushes the rest of its row to the right.
#define TUNNEL_FORMAT "  %-5s %-10s %-10s %-20s %s"
// The dashes have no count of their own, so tunnel_dashes must keep as many entries as
// tunnel_titles.
const cli_list l2tpv3_tunnel = {.key = "l2tpv3_tunnel",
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

// Words: index, tunnel id, local session id, peer session id, local
// address, peer address, mode.
const cli_check session_checks[] = {id_check(0, "ID number error!%s"), id_check(1, "ID number error!%s"),
                                    id_check(2, "ID number error!%s"), id_check(3, "ID number error!%s")};
// Index 1, tunnel 10, local session 100, peer session 200 and mode gateway store 1, 1, 10, 100,
// 200, the two addresses as typed, then 1. A bridge session ends in 2 instead.
const cli_value session_fields[] = {
    cli_const("1"), cli_number(0), cli_number(1), cli_number(2),
    cli_number(3),  cli_arg(4),    cli_arg(5),    cli_mapped(6, CLI_MAP(mode_codes, "2")),
};
const char *const session_titles[] = {
    "On", "Index", "Tunnel ID", "Local Session", "Peer Session", "Local IP/Netmask", "Peer IP/Netmask", "Mode"};
const char *const session_dashes[] = {"---",      "--------",    "--------",     "--------",
                                      "--------", "-----------", "------------", "---"};
// Field 7 goes back through mode_names, where 0 and 1 have names and any other stored value is
// shown as bridge.
const cli_column session_columns[] = {
    {0, cli_on_off_shown}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}, {7, CLI_MAP(mode_names, "bridge")},
};
#define SESSION_FORMAT "  %-5s %-10s %-10s %-10s %-10s %-20s %-20s %-5s %s"
const cli_list l2tpv3_session = {.key = "l2tpv3_session",
                                 .checks = session_checks,
                                 .check_count = CLI_COUNT(session_checks),
                                 .fields = session_fields,
                                 .field_count = CLI_COUNT(session_fields),
                                 .header_format = SESSION_FORMAT,
                                 .titles = session_titles,
                                 .dashes = session_dashes,
                                 .title_count = CLI_COUNT(session_titles),
                                 .row_format = SESSION_FORMAT,
                                 .columns = session_columns,
                                 .column_count = CLI_COUNT(session_columns)};

// A macro rather than a constant, because the delete command puts "no " in front by joining string
// literals.
#define TUNNEL "l2tpv3 tunnel local tunnel <1-65535> peer tunnel <1-65535> server WORD"
#define TUNNEL_HELP                                                                                               \
  "L2TPv3\nTunnel with both identifiers set here\nLocal end\nLocal tunnel id\nIdentifier\nPeer end\nPeer tunnel " \
  "id\nIdentifier\nThe far end\nAddress or domain name\n"
// "seesion" is the word the router's operators and their scripts type.
#define SESSION                                                                                                   \
  "l2tpv3 session index <1-65535> tunnel <1-65535> local seesion <1-65535> peer session <1-65535> local address " \
  "WORD peer address WORD mode (router|gateway|bridge)"
// One line for each element of the syntax, in its order, with every alternative in the brackets
// taking its own line: 22 in all. A word added to SESSION needs its line at the same place here.
#define SESSION_HELP                                                                                              \
  "L2TPv3\nSession carried in a tunnel\nSession index\nIndex\nThe tunnel that carries it\nTunnel id\nLocal end\n" \
  "Local session id\nIdentifier\nPeer end\nPeer session id\nIdentifier\nLocal end\nLocal tunnel address\n"        \
  "Address and mask\nPeer end\nPeer tunnel address\nAddress and mask\nWorking mode\nRouter\nGateway\nBridge\n"

// Add and delete take the same words through the same list, so both build identical fields and a
// tunnel entered as 010 can be deleted as 10.
cli_list_cmd l2tpv3_tunnel_cmd = CLI_LIST_ADD(TUNNEL, TUNNEL_HELP, l2tpv3_tunnel);
cli_list_cmd no_l2tpv3_tunnel_cmd = CLI_LIST_DELETE("no " TUNNEL, CLI_HELP_NO TUNNEL_HELP, l2tpv3_tunnel);
cli_list_cmd show_l2tpv3_tunnel_table_cmd =
    CLI_LIST_SHOW("show l2tpv3 tunnel table", CLI_HELP_SHOW "L2TPv3\nTunnels\nTable\n", l2tpv3_tunnel);
cli_list_cmd l2tpv3_session_cmd = CLI_LIST_ADD(SESSION, SESSION_HELP, l2tpv3_session);
cli_list_cmd no_l2tpv3_session_cmd = CLI_LIST_DELETE("no " SESSION, CLI_HELP_NO SESSION_HELP, l2tpv3_session);
cli_list_cmd show_l2tpv3_session_table_cmd =
    CLI_LIST_SHOW("show l2tpv3 session table", CLI_HELP_SHOW "L2TPv3\nSessions\nTable\n", l2tpv3_session);

}  // namespace

// The commands are local to this file, so one that is missing from this loop cannot be reached
// from any node. install_element receives pointers into them, which stay valid because they are
// namespace-scope objects.
void l2tpv3_install(int node) {
  for (cli_list_cmd *c : {&l2tpv3_tunnel_cmd, &no_l2tpv3_tunnel_cmd, &show_l2tpv3_tunnel_table_cmd, &l2tpv3_session_cmd,
                          &no_l2tpv3_session_cmd, &show_l2tpv3_session_table_cmd})
    install_element(node, &c->cmd);
}
