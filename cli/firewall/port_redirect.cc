// Port redirects and port triggers: two terminated lists of the NAT setup
// edited from the configuration node. Ports, addresses and descriptions are
// stored as typed, so a delete must spell them as the add did.
#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/vocabulary.h"

namespace {

// "tcp/udp" has no entry and is stored as the fallback "3" of protocol_code, which both lists of
// this file use.
constexpr cli_map_entry protocol_codes[] = {{"tcp", "1"}, {"udp", "2"}};
constexpr cli_map protocol_code = CLI_MAP(protocol_codes, "3");
// What both shows print for a stored protocol field.
constexpr cli_map_entry protocol_names[] = {{"1", "tcp"}, {"2", "udp"}};
// A stored "3" has no entry and is shown as "both". It is the counterpart of protocol_code; a new
// protocol needs a row in both maps.
constexpr cli_map port_protocol_name = CLI_MAP(protocol_names, "both");

// One place for the port limits, shared by redirects and triggers. Both ends of the range are
// allowed, so 1 and 65535 pass while 0 and 65536 give the error message and a warning result. The
// argument is the index of the word, counted without the fixed words.
constexpr cli_check port_check(int arg) {
  return cli_leading_number(arg, 1, 65535, "Error port number%s", CMD_RESULT_WARNING);
}

// Words: protocol, incoming port, destination address, destination port,
// description (mandatory; "null" is kept as the word).
const cli_check redirect_checks[] = {
    cli_is_address(2, "Error ip address%s", CMD_RESULT_WARNING),
    port_check(1),
    port_check(3),
};
const cli_value redirect_fields[] = {cli_const("1"), cli_mapped(0, protocol_code), cli_arg(1), cli_arg(2), cli_arg(3),
                                     cli_arg(4)};
// "Int Port" heads the port typed after "inport" and "Ext Port" the one typed after "export"; the
// titles are tied to the fields only by their position.
const char *const redirect_titles[] = {"On", "Proto", "Int Port", "Dst Address", "Ext Port", "Description"};
const char *const redirect_dashes[] = {"---", "--------", "--------", "-----------", "--------", "-----------"};
// Only the protocol is translated for display. The other fields, the leading "1" included, are
// printed as stored.
const cli_column redirect_columns[] = {{0, {}}, {1, port_protocol_name}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
// Six titles and six columns go with a format of seven conversions; the last %s belongs to no
// column. Header and rows use the same text, and a width changed in one has to be changed in the
// other.
const cli_list portredirect = {.key = "portredirect",
                               .checks = redirect_checks,
                               .check_count = CLI_COUNT(redirect_checks),
                               .fields = redirect_fields,
                               .field_count = CLI_COUNT(redirect_fields),
                               .header_format = "  %-5s %-10s %-10s %-20s %-10s %-20s %s",
                               .titles = redirect_titles,
                               .dashes = redirect_dashes,
                               .title_count = CLI_COUNT(redirect_titles),
                               .row_format = "  %-5s %-10s %-10s %-20s %-10s %-20s %s",
                               .columns = redirect_columns,
                               .column_count = CLI_COUNT(redirect_columns)};

// Words: protocol, trigger port, forward port, description.
const cli_check trigger_checks[] = {port_check(1), port_check(2)};
// The same start as a redirect record, but with two ports and no address: "protocol tcp triger
// port 6667 forward port 113 description irc" is stored as 1, 1, 6667, 113, irc.
const cli_value trigger_fields[] = {cli_const("1"), cli_mapped(0, protocol_code), cli_arg(1), cli_arg(2), cli_arg(3)};
const char *const trigger_titles[] = {"On", "Proto", "Trigger Ports", "Forwarded Ports", "Description"};
const char *const trigger_dashes[] = {"---", "------", "--------------", "----------------", "--------------"};
// Field 1 uses the same name map as the redirects, so both shows name a protocol alike.
const cli_column trigger_columns[] = {{0, {}}, {1, port_protocol_name}, {2, {}}, {3, {}}, {4, {}}};
// Five columns and a closing %s, with the description given 30 places. Apart from the protocol
// maps and the port check, nothing is shared with portredirect, so either layout can change alone.
const cli_list trigforward = {.key = "trigforward",
                              .checks = trigger_checks,
                              .check_count = CLI_COUNT(trigger_checks),
                              .fields = trigger_fields,
                              .field_count = CLI_COUNT(trigger_fields),
                              .header_format = "  %-5s %-10s %-20s %-20s %-30s %s",
                              .titles = trigger_titles,
                              .dashes = trigger_dashes,
                              .title_count = CLI_COUNT(trigger_titles),
                              .row_format = "  %-5s %-10s %-20s %-20s %-30s %s",
                              .columns = trigger_columns,
                              .column_count = CLI_COUNT(trigger_columns)};

// "triger" and "trigerred" are the words the router's operators and their
// scripts type.
#define PROTOCOL "protocol (tcp|udp|tcp/udp) "
// Four lines for the four words of PROTOCOL: the fixed word and its three alternatives, in that
// order.
#define PROTOCOL_HELP "Protocol\nTCP\nUDP\nTCP and UDP\n"
// PROTOCOL brings its own trailing space, so the next literal starts directly with "inport";
// dropping the space would glue the two words together. Variable words: protocol 0, incoming port
// 1, address 2, destination port 3, description 4.
#define REDIRECT "port redirect " PROTOCOL "inport <1-65535> dstaddr A.B.C.D export <1-65535> description WORD"
// Fourteen lines for the fourteen words of REDIRECT, the four from PROTOCOL_HELP standing third to
// sixth. The two have to be edited together.
#define REDIRECT_HELP                                 \
  "Port\nRedirect traffic of a port\n" PROTOCOL_HELP  \
  "Incoming port\nPort number\nDestination address\n" \
  "IPv4 address\nDestination port\nPort number\nDescription\nDescription text\n"
// "triger" occurs twice, once as the command and once ahead of the trigger port, and each needs
// its own help line. Neither is a variable word: the ports are words 1 and 2, the description word
// 3.
#define TRIGGER "port triger " PROTOCOL "triger port <1-65535> forward port <1-65535> description WORD"
#define TRIGGER_HELP                                                     \
  "Port\nOpen a port when outgoing traffic uses another\n" PROTOCOL_HELP \
  "Trigger\nPort\nPort number\n"                                         \
  "Forward\nPort\nPort number\nDescription\nDescription text\n"

cli_list_cmd port_redirect_cmd = CLI_LIST_ADD(REDIRECT, REDIRECT_HELP, portredirect);
// Add and delete are built from the same syntax, list and help, so they cannot disagree about word
// numbers or record form.
cli_list_cmd no_port_redirect_cmd = CLI_LIST_DELETE("no " REDIRECT, CLI_HELP_NO REDIRECT_HELP, portredirect);
cli_list_cmd show_port_redirect_table_cmd =
    CLI_LIST_SHOW("show port redirect table", CLI_HELP_SHOW "Port\nPort redirect rules\nTable\n", portredirect);
cli_list_cmd port_triger_cmd = CLI_LIST_ADD(TRIGGER, TRIGGER_HELP, trigforward);
cli_list_cmd no_port_triger_cmd = CLI_LIST_DELETE("no " TRIGGER, CLI_HELP_NO TRIGGER_HELP, trigforward);
// The show command takes no variable words; what it prints is settled by the columns and formats
// in trigforward.
cli_list_cmd show_port_trigerred_table_cmd =
    CLI_LIST_SHOW("show port trigerred table", CLI_HELP_SHOW "Port\nPort trigger rules\nTable\n", trigforward);

}  // namespace

// The only way in to the records above, which are private to this file. Both lists get the same
// three commands: add, delete and show.
void port_redirect_install(int node) {
  install_element(node, &port_redirect_cmd.cmd);
  install_element(node, &no_port_redirect_cmd.cmd);
  install_element(node, &show_port_redirect_table_cmd.cmd);
  install_element(node, &port_triger_cmd.cmd);
  install_element(node, &no_port_triger_cmd.cmd);
  install_element(node, &show_port_trigerred_table_cmd.cmd);
}
