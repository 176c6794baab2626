// The L2TP and PPTP clients of the VPN node: the connections (xtpbasic),
// their L2TP and PPTP options (l2advanced, ppadvanced) and the failover
// pairs (xtpschedule), four separated lists. A long and a short form add
// and delete each of the first three; the short form stores an empty last
// field, so the two never match each other's records. Passwords are stored
// as typed for the clients that read them, kept out of the history, and
// masked in the tables.
#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/vocabulary.h"

namespace {

// The word pptp has no entry and is stored as 2, the fallback given in basic_fields.
constexpr cli_map_entry l2tp_1[] = {{"l2tp", "1"}};
constexpr cli_map_entry yes_2[] = {{"yes", "2"}};
// Accepting DNS servers is stored as 2 and refusing them as 1, so this field is not an on/off flag
// and must not be read as one.
constexpr cli_map dns_code = CLI_MAP(yes_2, "1");
constexpr cli_map_entry dns_names[] = {{"1", "no"}};
// Undoes dns_code for the tables: 1 is shown as no and anything else as yes.
constexpr cli_map dns_name = CLI_MAP(dns_names, "yes");
// Failover is stored as 1, and schedule_fields supplies 2 for backup; policy_names turns the first
// back into its word when the table is shown.
constexpr cli_map_entry failover_1[] = {{"failover", "1"}};
constexpr cli_map_entry policy_names[] = {{"1", "failover"}};
// Nothing for an empty password, the mask for any other.
constexpr cli_map_entry empty_stays[] = {{"", ""}};
// The table therefore tells whether a password is set, and every password that is set looks the
// same whatever its length.
constexpr cli_map masked = CLI_MAP(empty_stays, CLI_MASK);

// Words: protocol, name, server, user name, password, firewall, default
// route, local address (long form only).
const cli_check basic_checks[] = {cli_is_address(7, "Error ip address%s", CMD_RESULT_WARNING)};
// For "l2tp office hub ann pw on off" the record starts 1, 1, office, hub, ann, pw, followed by
// the two flags. The last field comes from word 7, which the short form does not have, so it stays
// empty there.
const cli_value basic_fields[] = {
    cli_const("1"),
    cli_mapped(0, CLI_MAP(l2tp_1, "2")),
    cli_arg(1),
    cli_arg(2),
    cli_arg(3),
    cli_arg(4),
    cli_mapped(5, cli_on_flag),
    cli_mapped(6, cli_on_flag),
    cli_arg(7),
};
const char *const basic_titles[] = {"On",       "Protocol", "Name",          "Server",  "Username",
                                    "Password", "Firewall", "Default Route", "Local IP"};
const char *const basic_dashes[] = {"---", "--------", "---------------", "--------------", "----------", "-----------",
                                    "---", "---",      "-------------"};
// Field 5 is the password and has to keep the mask; the numbers here are field positions, one
// higher than the word positions used in basic_fields.
const cli_column basic_columns[] = {
    {0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, masked}, {6, cli_on_off_shown}, {7, cli_on_off_shown}, {8, {}}};
// Nine titles and ten conversions, the same surplus of one as in the other formats of this file.
#define BASIC_FORMAT "  %-5s %-10s %-20s %-20s %-20s %-20s %-5s %-5s %-20s %s"
// Both lists made from this have the same key and fields, so they work on the same stored records;
// the checks are the one difference. CMD_SECRET(4) counts words, where the password is number 4,
// and not fields, where it is number 5.
#define BASIC_LIST(check_rows, check_rows_count)              \
  cli_list_secret({.key = "xtpbasic",                         \
                   .checks = check_rows,                      \
                   .check_count = check_rows_count,           \
                   .fields = basic_fields,                    \
                   .field_count = CLI_COUNT(basic_fields),    \
                   .header_format = BASIC_FORMAT,             \
                   .titles = basic_titles,                    \
                   .dashes = basic_dashes,                    \
                   .title_count = CLI_COUNT(basic_titles),    \
                   .row_format = BASIC_FORMAT,                \
                   .columns = basic_columns,                  \
                   .column_count = CLI_COUNT(basic_columns)}, \
                  CMD_SECRET(4))
// For the long form, whose word 7 is the local address that basic_checks tests.
const cli_list xtpbasic_localip = BASIC_LIST(basic_checks, CLI_COUNT(basic_checks));
// The short form has no word 7 to test, so it is given no checks. The show command uses this list
// too and, the key being the same, covers the records of both forms.
const cli_list xtpbasic = BASIC_LIST(nullptr, 0);

// Words: name, DNS, MTU, MRU, then authentication and tunnel password
// (L2TP) or MPPE and MPPE stateful (PPTP), then the options (long form).
const cli_check mtu_mru_checks[] = {
    cli_leading_number(2, 128, 16384, "Invalid number!Range <128-16384>%s", CMD_RESULT_WARNING),
    cli_leading_number(3, 128, 16384, "Invalid number!Range <128-16384>%s", CMD_RESULT_WARNING),
};
// The tunnel password goes through cli_nullable because the syntax offers null in its place. Word
// 6, the options, exists in the long form and is stored as an empty field by the short one.
const cli_value l2tp_fields[] = {cli_const("1"),  cli_arg(0), cli_mapped(1, dns_code),
                                 cli_arg(2),      cli_arg(3), cli_mapped(4, cli_on_flag),
                                 cli_nullable(5), cli_arg(6)};
const char *const l2tp_titles[] = {"On",  "Name",        "Accept DNS",      "MTU",
                                   "MRU", "Tunnel Auth", "Tunnel Password", "Custom Options"};
const char *const l2tp_dashes[] = {"---",  "----------", "---------",     "----",
                                   "----", "----------", "-------------", "-------------"};
// Field 2 is shown through dns_name and not through the on/off map, because its codes are 1 and 2.
// Field 6 is the tunnel password and is masked.
const cli_column l2tp_columns[] = {{0, {}},     {1, {}}, {2, dns_name}, {3, {}}, {4, {}}, {5, cli_on_off_shown},
                                   {6, masked}, {7, {}}};
#define L2TP_FORMAT "  %-5s %-20s %-15s %-10s %-10s %-15s %-20s %-20s %s"
// One list is enough for the long and the short form here, since the checks look at words 2 and 3,
// which both forms have. The secret is word 5, stored as field 6.
const cli_list l2advanced = cli_list_secret({.key = "l2advanced",
                                             .checks = mtu_mru_checks,
                                             .check_count = CLI_COUNT(mtu_mru_checks),
                                             .fields = l2tp_fields,
                                             .field_count = CLI_COUNT(l2tp_fields),
                                             .header_format = L2TP_FORMAT,
                                             .titles = l2tp_titles,
                                             .dashes = l2tp_dashes,
                                             .title_count = CLI_COUNT(l2tp_titles),
                                             .row_format = L2TP_FORMAT,
                                             .columns = l2tp_columns,
                                             .column_count = CLI_COUNT(l2tp_columns)},
                                            CMD_SECRET(5));

// The same layout as l2tp_fields up to word 4; word 5 is a second flag here and a password there.
// MTU and MRU stay at words 2 and 3, which is what lets both lists share mtu_mru_checks.
const cli_value pptp_fields[] = {cli_const("1"),
                                 cli_arg(0),
                                 cli_mapped(1, dns_code),
                                 cli_arg(2),
                                 cli_arg(3),
                                 cli_mapped(4, cli_on_flag),
                                 cli_mapped(5, cli_on_flag),
                                 cli_arg(6)};
const char *const pptp_titles[] = {"On", "Name", "Accept DNS", "MTU", "MRU", "MPPE", "MPPE Stateful", "Custom Options"};
const char *const pptp_dashes[] = {"---", "----------", "----", "----", "----", "----", "-----------", "-------------"};
// Both MPPE fields are flags, so neither needs the mask that field 6 has in the L2TP table.
const cli_column pptp_columns[] = {
    {0, {}}, {1, {}}, {2, dns_name}, {3, {}}, {4, {}}, {5, cli_on_off_shown}, {6, cli_on_off_shown}, {7, {}}};
#define PPTP_FORMAT "  %-5s %-20s %-15s %-10s %-10s %-5s %-15s %-20s %s"
// Not wrapped in cli_list_secret, because none of its words is a password. An argument that must
// stay out of the history would need that wrapper.
const cli_list ppadvanced = {.key = "ppadvanced",
                             .checks = mtu_mru_checks,
                             .check_count = CLI_COUNT(mtu_mru_checks),
                             .fields = pptp_fields,
                             .field_count = CLI_COUNT(pptp_fields),
                             .header_format = PPTP_FORMAT,
                             .titles = pptp_titles,
                             .dashes = pptp_dashes,
                             .title_count = CLI_COUNT(pptp_titles),
                             .row_format = PPTP_FORMAT,
                             .columns = pptp_columns,
                             .column_count = CLI_COUNT(pptp_columns)};

// Words: first name, second name, policy, description. Nothing is checked:
// the names may be equal and need not exist.
const cli_value schedule_fields[] = {cli_const("1"), cli_arg(0), cli_arg(1), cli_mapped(2, CLI_MAP(failover_1, "2")),
                                     cli_nullable(3)};
const char *const schedule_titles[] = {"On", "Name1", "Name2", "Policy", "Description"};
const char *const schedule_dashes[] = {"---", "-----------", "-----------", "-------", "--------------"};
// Field 3 is shown as failover for 1 and as backup for any other value.
const cli_column schedule_columns[] = {{0, {}}, {1, {}}, {2, {}}, {3, CLI_MAP(policy_names, "backup")}, {4, {}}};
#define SCHEDULE_FORMAT "  %-5s %-20s %-20s %-10s %-20s %s"
// The checks and their count are left out of the initializer, which is how this list comes to test
// nothing.
const cli_list xtpschedule = {.key = "xtpschedule",
                              .fields = schedule_fields,
                              .field_count = CLI_COUNT(schedule_fields),
                              .header_format = SCHEDULE_FORMAT,
                              .titles = schedule_titles,
                              .dashes = schedule_dashes,
                              .title_count = CLI_COUNT(schedule_titles),
                              .row_format = SCHEDULE_FORMAT,
                              .columns = schedule_columns,
                              .column_count = CLI_COUNT(schedule_columns)};

// "passsword" and "firmwall" are the words the router's operators and
// their scripts type.
#define BASIC                                                                                            \
  "vpn basic protocol (l2tp|pptp) name WORD server WORD username WORD passsword WORD firmwall (on|off) " \
  "defroute (on|off)"
// 19 lines for the 19 elements of BASIC, counting each choice in brackets; both on/off pairs need
// their own two lines.
#define BASIC_HELP                                                                                         \
  "VPN clients\nConnection\nProtocol\nL2TP\nPPTP\nConnection name\nName\nServer\nAddress or domain name\n" \
  "User name\nName\nPassword\nThe password\nFirewall on the connection\nOn\nOff\nDefault route over the "  \
  "connection\nOn\nOff\n"
// Appended after BASIC, so words 0 to 6 mean the same in both forms and one field list can serve
// them. The leading blank separates it from the last word of BASIC.
#define LOCALIP " localip A.B.C.D"
#define LOCALIP_HELP "Local address\nIPv4 address\n"
// Six arguments, words 0 to 5; the keywords between them are not counted. PPTP has the same
// number, so OPTIONS adds word 6 to either.
#define L2TP \
  "vpn l2tp advanced name WORD dns (yes|no) mtu <128-16384> mru <128-16384> auth (on|off) password (WORD|null)"
#define L2TP_HELP                                                                                               \
  "VPN clients\nL2TP\nL2TP options of a connection\nConnection name\nName\nDNS servers from the peer\nAccept\n" \
  "Refuse\nMTU\nBytes\nMRU\nBytes\nTunnel authentication\nOn\nOff\nTunnel password\nThe password\nNone\n"
#define PPTP "vpn pptp advanced name WORD dns (yes|no) mtu <128-16384> mru <128-16384> mppe (on|off) stateful (on|off)"
#define PPTP_HELP                                                                                               \
  "VPN clients\nPPTP\nPPTP options of a connection\nConnection name\nName\nDNS servers from the peer\nAccept\n" \
  "Refuse\nMTU\nBytes\nMRU\nBytes\nMPPE encryption\nOn\nOff\nStateful MPPE\nOn\nOff\n"
#define OPTIONS " options WORD"
#define OPTIONS_HELP "Custom options\nOption text\n"
#define SCHEDULE "vpn schedule name1 WORD name2 WORD policy (failover|backup) description (WORD|null)"
#define SCHEDULE_HELP                                                                                          \
  "VPN clients\nTwo connections standing in for each other\nFirst connection\nName\nSecond connection\nName\n" \
  "Policy\nFailover\nBackup\nDescription\nDescription text\nNo description\n"
// Supplies the help for the first two words, show and vpn; each show command adds the lines for
// the rest.
#define SHOW CLI_HELP_SHOW "VPN clients\n"

// The long form has to use the list with the address check, and its delete uses the same one, so
// the address is tested there too.
cli_list_cmd vpn_basic_localip_cmd = CLI_LIST_ADD(BASIC LOCALIP, BASIC_HELP LOCALIP_HELP, xtpbasic_localip);
cli_list_cmd vpn_basic_cmd = CLI_LIST_ADD(BASIC, BASIC_HELP, xtpbasic);
cli_list_cmd no_vpn_basic_localip_cmd =
    CLI_LIST_DELETE("no " BASIC LOCALIP, CLI_HELP_NO BASIC_HELP LOCALIP_HELP, xtpbasic_localip);
// The password is one of the words here as well. It is part of the record to match, and the list
// marks it as secret for the delete just as for the add.
cli_list_cmd no_vpn_basic_cmd = CLI_LIST_DELETE("no " BASIC, CLI_HELP_NO BASIC_HELP, xtpbasic);
cli_list_cmd show_vpn_basic_table_cmd = CLI_LIST_SHOW("show vpn basic table", SHOW "Connections\nTable\n", xtpbasic);
// Long and short forms share l2advanced, unlike the basic commands; the number of words given
// decides whether the options field is filled.
cli_list_cmd vpn_l2tp_advanced_options_cmd = CLI_LIST_ADD(L2TP OPTIONS, L2TP_HELP OPTIONS_HELP, l2advanced);
cli_list_cmd vpn_l2tp_advanced_cmd = CLI_LIST_ADD(L2TP, L2TP_HELP, l2advanced);
cli_list_cmd no_vpn_l2tp_advanced_options_cmd =
    CLI_LIST_DELETE("no " L2TP OPTIONS, CLI_HELP_NO L2TP_HELP OPTIONS_HELP, l2advanced);
cli_list_cmd no_vpn_l2tp_advanced_cmd = CLI_LIST_DELETE("no " L2TP, CLI_HELP_NO L2TP_HELP, l2advanced);
cli_list_cmd show_vpn_l2tp_advanced_table_cmd =
    CLI_LIST_SHOW("show vpn l2tp advanced table", SHOW "L2TP\nL2TP options\nTable\n", l2advanced);
cli_list_cmd vpn_pptp_advanced_options_cmd = CLI_LIST_ADD(PPTP OPTIONS, PPTP_HELP OPTIONS_HELP, ppadvanced);
cli_list_cmd no_vpn_pptp_advanced_options_cmd =
    CLI_LIST_DELETE("no " PPTP OPTIONS, CLI_HELP_NO PPTP_HELP OPTIONS_HELP, ppadvanced);
cli_list_cmd vpn_pptp_advanced_cmd = CLI_LIST_ADD(PPTP, PPTP_HELP, ppadvanced);
cli_list_cmd no_vpn_pptp_advanced_cmd = CLI_LIST_DELETE("no " PPTP, CLI_HELP_NO PPTP_HELP, ppadvanced);
cli_list_cmd show_vpn_pptp_advanced_table_cmd =
    CLI_LIST_SHOW("show vpn pptp advanced table", SHOW "PPTP\nPPTP options\nTable\n", ppadvanced);
// The delete takes the description as well, so a pair is removed by repeating the whole line that
// added it after "no".
cli_list_cmd vpn_schedule_cmd = CLI_LIST_ADD(SCHEDULE, SCHEDULE_HELP, xtpschedule);
cli_list_cmd no_vpn_schedule_cmd = CLI_LIST_DELETE("no " SCHEDULE, CLI_HELP_NO SCHEDULE_HELP, xtpschedule);
cli_list_cmd show_vpn_schedule_table_cmd =
    CLI_LIST_SHOW("show vpn schedule table", SHOW "Failover pairs\nTable\n", xtpschedule);

}  // namespace

// Registers the add, delete and show commands of all four lists in one node. A command defined
// above takes effect only if it is named in this loop, and it must not be a temporary, because a
// pointer into it is handed over.
void vpn_client_install(int node) {
  for (cli_list_cmd *c :
       {&vpn_basic_localip_cmd, &vpn_basic_cmd, &no_vpn_basic_localip_cmd, &no_vpn_basic_cmd, &show_vpn_basic_table_cmd,
        &vpn_l2tp_advanced_options_cmd, &vpn_l2tp_advanced_cmd, &no_vpn_l2tp_advanced_options_cmd,
        &no_vpn_l2tp_advanced_cmd, &show_vpn_l2tp_advanced_table_cmd, &vpn_pptp_advanced_options_cmd,
        &no_vpn_pptp_advanced_options_cmd, &vpn_pptp_advanced_cmd, &no_vpn_pptp_advanced_cmd,
        &show_vpn_pptp_advanced_table_cmd, &vpn_schedule_cmd, &no_vpn_schedule_cmd, &show_vpn_schedule_table_cmd})
    install_element(node, &c->cmd);
}
