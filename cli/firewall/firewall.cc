// Firewall filters of the configuration node: the two packet-rule tables
// (the IP/port/MAC filter and the access filter, one record form), the
// keyword, URL and domain lists of the web filter, and the filter's switch
// and default policy. The service scripts apply them; these commands only
// edit and list the keys.
#include <string.h>

#include <string>

#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/vocabulary.h"

namespace {

using cli_rows::flag;

// Packet rule words: source MAC, source IP, destination IP, protocol,
// source port, destination port, policy, description.
constexpr cli_map_entry protocol_codes[] = {{"none", "0"}, {"tcp", "1"}, {"udp", "2"}};
// This undoes protocol_codes for the show commands. icmp is missing from both tables on purpose:
// it is stored through the fallback "3" and shown through the fallback "icmp", so the two
// fallbacks have to change together.
constexpr cli_map_entry protocol_names[] = {{"0", "none"}, {"1", "tcp"}, {"2", "udp"}};
// Only drop has an entry. "accept" gets its "1" from the fallback given in rule_fields, and
// rule_columns turns it back with the fallback "accept".
constexpr cli_map_entry policy_codes[] = {{"drop", "0"}};
constexpr cli_map_entry policy_names[] = {{"0", "drop"}};

// Checked in the order of the words; "null" stands for an empty field and
// is not checked.
const cli_check rule_checks[] = {
    cli_or_null(cli_is_address(1, "Error ip address%s", CMD_RESULT_WARNING)),
    cli_or_null(cli_is_address(2, "Error ip address%s", CMD_RESULT_WARNING)),
    cli_or_null(cli_leading_number(4, 1, 65535, "Error port number%s", CMD_RESULT_WARNING)),
    cli_or_null(cli_leading_number(5, 1, 65535, "Error port number%s", CMD_RESULT_WARNING)),
};

// An icmp rule has no ports, whatever was typed for them.
std::string port_unless_icmp(int argc, const char *argv[], int arg) {
  // The length test has to come first. The callers pass 4 or 5 for arg, so once argc is greater
  // than arg, argv[3], the protocol word, is known to exist too. With "protocol icmp srcport 80"
  // the 80 is dropped and the field is stored empty, just as for "null".
  if (argc <= arg || strcmp(argv[3], "icmp") == 0 || strcmp(argv[arg], "null") == 0) return "";
  return argv[arg];
}
// cli_built takes a function of argc and argv alone, so these two wrappers supply the word index:
// 4 for the source port, 5 for the destination port.
std::string source_port(int argc, const char *argv[]) { return port_unless_icmp(argc, argv, 4); }
std::string destination_port(int argc, const char *argv[]) { return port_unless_icmp(argc, argv, 5); }

const cli_value rule_fields[] = {
    cli_const("1"),
    cli_nullable(0),
    cli_nullable(1),
    cli_nullable(2),
    cli_mapped(3, CLI_MAP(protocol_codes, "3")),
    cli_built(source_port),
    cli_built(destination_port),
    cli_mapped(6, CLI_MAP(policy_codes, "1")),
    cli_nullable(7),
};
// The nine titles stand in field order and must keep pace with rule_dashes and rule_columns, since
// a title is tied to its column only by position.
const char *const rule_titles[] = {"On",          "Source MAC",       "Source IP", "Destination IP", "Protocol",
                                   "Source Port", "Destination Port", "Policy",    "Description"};
const char *const rule_dashes[] = {"---",         "----------",        "----------", "-------------",   "--------",
                                   "-----------", "-----------------", "-------",    "----------------"};
// The first member is the field number in the stored record and the second a map for display; an
// empty map leaves the text as stored. Field 4 holding "3" has no entry in protocol_names and
// shows as "icmp", while field 7 holding "1" shows as "accept".
const cli_column rule_columns[] = {
    {0, {}},
    {1, {}},
    {2, {}},
    {3, {}},
    {4, CLI_MAP(protocol_names, "icmp")},
    {5, {}},
    {6, {}},
    {7, CLI_MAP(policy_names, "accept")},
    {8, {}},
};
// Nine padded columns and one more %s at the end, which no title or field of this file fills.
// Header and rows share the format so that they line up; a new column needs a conversion here
// before that last one.
#define RULE_FORMAT "  %-5s %-20s %-20s %-20s %-10s %-20s %-20s %-10s %-20s %s"
// Builds a whole list description from the key alone, so the two packet-rule tables cannot drift
// apart in checks, record form or layout. The counts are taken from the arrays themselves, which
// keeps them right when a row is added. No message for an unmatched line is set, so those members
// stay zero.
#define RULE_LIST(list_key)                                                                                            \
  {                                                                                                                    \
    .key = list_key, .checks = rule_checks, .check_count = CLI_COUNT(rule_checks), .fields = rule_fields,              \
    .field_count = CLI_COUNT(rule_fields), .header_format = RULE_FORMAT, .titles = rule_titles, .dashes = rule_dashes, \
    .title_count = CLI_COUNT(rule_titles), .row_format = RULE_FORMAT, .columns = rule_columns,                         \
    .column_count = CLI_COUNT(rule_columns)                                                                            \
  }
// The two tables differ in their key only. A change to the shared rule arrays changes both at
// once.
const cli_list ipportfilterrules = RULE_LIST("ipportfilterrules");
const cli_list routeraccessrules = RULE_LIST("routeraccessrules");

// Web filter words: the keyword, URL or domain (never replaced, "null"
// included), the description.
const cli_value filter_fields[] = {cli_const("1"), cli_arg(0), cli_nullable(1)};
// The three title arrays differ only in the middle heading. They share filter_dashes and
// filter_columns, so each has to keep three entries.
const char *const keyword_titles[] = {"On", "Key Word", "Description"};
const char *const url_titles[] = {"On", "URL", "Description"};
const char *const domain_titles[] = {"On", "Domain", "Description"};
const char *const filter_dashes[] = {"---", "---------------", "----------------"};
// Fields are shown as stored, in record order: the constant "1", the filtered text, the
// description.
const cli_column filter_columns[] = {{0, {}}, {1, {}}, {2, {}}};
#define FILTER_FORMAT "  %-5s %-30s %-30s %s"
// No checks are given, so the check pointer and count stay zero and any word is taken as keyword,
// URL or domain. title_count comes from the titles passed in, which therefore must be an array and
// not a pointer.
#define FILTER_LIST(list_key, list_titles)                                                                             \
  {                                                                                                                    \
    .key = list_key, .fields = filter_fields, .field_count = CLI_COUNT(filter_fields), .header_format = FILTER_FORMAT, \
    .titles = list_titles, .dashes = filter_dashes, .title_count = CLI_COUNT(list_titles),                             \
    .row_format = FILTER_FORMAT, .columns = filter_columns, .column_count = CLI_COUNT(filter_columns)                  \
  }
// One record form under three keys: "firmwall url example.com description null" is stored in
// weburlfilters as 1, example.com and an empty description.
const cli_list keywordfilters = FILTER_LIST("keywordfilters", keyword_titles);
const cli_list weburlfilters = FILTER_LIST("weburlfilters", url_titles);
const cli_list webhostfilters = FILTER_LIST("webhostfilters", domain_titles);

// "blacklist" becomes "1"; the only other word the command allows, "whitelist", falls through to
// the "0" given where the map is used.
constexpr cli_map_entry blacklist_1[] = {{"blacklist", "1"}};
// The "firmwall domain" switch is kept under portfilterenabled, and its policy under
// defaultfirewallpolicy, so neither command touches the domain list in webhostfilters.
const cli_write domain_mode_writes[] = {flag("portfilterenabled", 0)};
const cli_write domain_policy_writes[] = {
    {cli_key_fixed("defaultfirewallpolicy"), cli_mapped(0, CLI_MAP(blacklist_1, "0"))}};

// "firmwall" is the word the router's operators and their scripts type.
#define FW "firmwall "
// The help pieces each end in a newline and describe one word, so they can be joined in the same
// order as the syntax pieces.
#define FW_HELP "Firewall\n"
#define TABLE_HELP "Table\n"
// The order of the variable words fixes the indices used above: source MAC 0, source IP 1,
// destination IP 2, protocol 3, source port 4, destination port 5, policy 6, description 7. Fixed
// words such as "srcport" are not counted. Moving a word here means renumbering rule_checks,
// rule_fields and the port helpers.
#define RULE                                                                                           \
  "srcmac (WORD|null) srcip (A.B.C.D|null) dstip (A.B.C.D|null) protocol (none|tcp|udp|icmp) srcport " \
  "(<1-65535>|null) dstport (<1-65535>|null) policy (drop|accept) description (WORD|null)"
// One line for each word of RULE, the alternatives in brackets included, in the same order: 26
// words, 26 lines. A word added to or moved in RULE needs its line added or moved here, or the
// help after it is shown against the wrong word.
#define RULE_HELP                                                                                           \
  "Source MAC address\nMAC address\nAny source MAC\nSource IP address\nIPv4 address\nAny source address\n"  \
  "Destination IP address\nIPv4 address\nAny destination address\nProtocol\nAny protocol\nTCP\nUDP\nICMP\n" \
  "Source port\nPort number\nAny source port\nDestination port\nPort number\nAny destination port\n"        \
  "What the rule does\nDrop the packets\nAccept the packets\nDescription\nDescription text\nNo description\n"
#define ACCESS_HELP "Access to the router itself\n"
#define DESCRIPTION " description (WORD|null)"
#define DESCRIPTION_HELP "Description\nDescription text\nNo description\n"
#define KEYWORD_HELP "Web filter keywords\n"
#define URL_HELP "Web filter URLs\n"
#define DOMAIN_HELP "Web filter domains\n"

cli_list_cmd firmwall_ipport_cmd = CLI_LIST_ADD(FW RULE, FW_HELP RULE_HELP, ipportfilterrules);
// "no " is a fixed word, so it adds a help line at the front but does not shift the indices. The
// rule is spelled out in full again, and the same rule_fields apply to it.
cli_list_cmd no_firmwall_ipport_cmd = CLI_LIST_DELETE("no " FW RULE, CLI_HELP_NO FW_HELP RULE_HELP, ipportfilterrules);
cli_list_cmd show_firmwall_ipport_table_cmd = CLI_LIST_SHOW(
    "show " FW "ipport table", CLI_HELP_SHOW FW_HELP "IP, port and MAC filter rules\n" TABLE_HELP, ipportfilterrules);
cli_list_cmd firmwall_keyword_cmd =
    CLI_LIST_ADD(FW "keyword WORD" DESCRIPTION, FW_HELP KEYWORD_HELP "Keyword\n" DESCRIPTION_HELP, keywordfilters);
cli_list_cmd no_firmwall_keyword_cmd = CLI_LIST_DELETE(
    "no " FW "keyword WORD" DESCRIPTION, CLI_HELP_NO FW_HELP KEYWORD_HELP "Keyword\n" DESCRIPTION_HELP, keywordfilters);
cli_list_cmd show_firmwall_keyword_table_cmd =
    CLI_LIST_SHOW("show " FW "keyword table", CLI_HELP_SHOW FW_HELP KEYWORD_HELP TABLE_HELP, keywordfilters);
cli_list_cmd firmwall_url_cmd =
    CLI_LIST_ADD(FW "url WORD" DESCRIPTION, FW_HELP URL_HELP "URL\n" DESCRIPTION_HELP, weburlfilters);
cli_list_cmd no_firmwall_url_cmd = CLI_LIST_DELETE(
    "no " FW "url WORD" DESCRIPTION, CLI_HELP_NO FW_HELP URL_HELP "URL\n" DESCRIPTION_HELP, weburlfilters);
cli_list_cmd show_firmwall_url_table_cmd =
    CLI_LIST_SHOW("show " FW "url table", CLI_HELP_SHOW FW_HELP URL_HELP TABLE_HELP, weburlfilters);
// "access " is a fixed word too: it needs ACCESS_HELP ahead of RULE_HELP, but the MAC address is
// still word 0, so the list can use the same checks and fields as the plain form.
cli_list_cmd firmwall_access_cmd = CLI_LIST_ADD(FW "access " RULE, FW_HELP ACCESS_HELP RULE_HELP, routeraccessrules);
cli_list_cmd no_firmwall_access_cmd =
    CLI_LIST_DELETE("no " FW "access " RULE, CLI_HELP_NO FW_HELP ACCESS_HELP RULE_HELP, routeraccessrules);
cli_list_cmd show_firmwall_access_table_cmd = CLI_LIST_SHOW(
    "show " FW "access table", CLI_HELP_SHOW FW_HELP "Access filter rules\n" TABLE_HELP, routeraccessrules);
// Shares the "firmwall domain" prefix with the policy setting and the list commands below. The
// list form goes on with "description", which this form does not have.
cli_setting firmwall_domain_mode_cmd = CLI_SETTING_NO_CHECKS(
    FW "domain (enable|disable)", FW_HELP DOMAIN_HELP CLI_HELP_ENABLE_DISABLE, domain_mode_writes);
cli_setting firmwall_domain_policy_cmd =
    CLI_SETTING_NO_CHECKS(FW "domain policy (whitelist|blacklist)",
                          FW_HELP DOMAIN_HELP "Default policy\nWhite list\nBlack list\n", domain_policy_writes);
cli_list_cmd firmwall_domain_cmd =
    CLI_LIST_ADD(FW "domain WORD" DESCRIPTION, FW_HELP DOMAIN_HELP "Domain\n" DESCRIPTION_HELP, webhostfilters);
cli_list_cmd no_firmwall_domain_cmd = CLI_LIST_DELETE(
    "no " FW "domain WORD" DESCRIPTION, CLI_HELP_NO FW_HELP DOMAIN_HELP "Domain\n" DESCRIPTION_HELP, webhostfilters);
cli_list_cmd show_firmwall_domain_table_cmd =
    CLI_LIST_SHOW("show " FW "domain table", CLI_HELP_SHOW FW_HELP DOMAIN_HELP TABLE_HELP, webhostfilters);

}  // namespace

// Filter lists are installed through the cmd member of their record, settings through
// cli_setting_cmd, because the two record types differ. A command defined above but left out here
// would be unreachable, as the records are private to this file.
void firewall_install(int node) {
  install_element(node, &firmwall_ipport_cmd.cmd);
  install_element(node, &no_firmwall_ipport_cmd.cmd);
  install_element(node, &show_firmwall_ipport_table_cmd.cmd);
  install_element(node, &firmwall_keyword_cmd.cmd);
  install_element(node, &no_firmwall_keyword_cmd.cmd);
  install_element(node, &show_firmwall_keyword_table_cmd.cmd);
  install_element(node, &firmwall_url_cmd.cmd);
  install_element(node, &no_firmwall_url_cmd.cmd);
  install_element(node, &show_firmwall_url_table_cmd.cmd);
  install_element(node, &firmwall_access_cmd.cmd);
  install_element(node, &no_firmwall_access_cmd.cmd);
  install_element(node, &show_firmwall_access_table_cmd.cmd);
  install_element(node, cli_setting_cmd(firmwall_domain_mode_cmd));
  install_element(node, cli_setting_cmd(firmwall_domain_policy_cmd));
  install_element(node, &firmwall_domain_cmd.cmd);
  install_element(node, &no_firmwall_domain_cmd.cmd);
  install_element(node, &show_firmwall_domain_table_cmd.cmd);
}
