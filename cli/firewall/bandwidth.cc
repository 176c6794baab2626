// Bandwidth limits of the configuration node: the master switch, the total
// bandwidth, the default class and its rates, and the per-host rules. What
// is stored is the shaping scripts' to interpret: the settings store their
// words as typed, the rules check only that each rate lies in 1-9999.
#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/vocabulary.h"

namespace {

using cli_rows::flag;

const cli_write limit_writes[] = {flag("new_qoslimit_enable", 0)};
// Argument 0 is the picked word and argument 1 the value: "bandwidth max upload 5000" stores 5000
// in qos_obw, while "download" stores it in qos_ibw.
const cli_write max_writes[] = {{cli_key_instance(0, "upload", "qos_obw", "qos_ibw"), cli_arg(1)}};
const cli_write class_writes[] = {flag("qosl_enable", 0)};
// "default download rate 300" goes to qosl_dlr; with "ceil" the value goes to qosl_dlc. The upload
// pair below works the same way.
const cli_write download_writes[] = {{cli_key_instance(0, "rate", "qosl_dlr", "qosl_dlc"), cli_arg(1)}};
const cli_write upload_writes[] = {{cli_key_instance(0, "rate", "qosl_ulr", "qosl_ulc"), cli_arg(1)}};

// Rule words: host, download rate and ceiling, upload rate and ceiling,
// priority. The record ends in two reserved fields.
constexpr cli_check rate_check(int arg) {
  // Both ends are allowed: 1 and 9999 pass, 0 and 10000 are refused with the message.
  return cli_leading_number(arg, 1, 9999, "Error number!%s", CMD_RESULT_WARNING);
}
// Arguments 1 to 4 are the four rates. The host, argument 0, has no check in this table.
const cli_check rule_checks[] = {rate_check(1), rate_check(2), rate_check(3), rate_check(4)};
// "lowest" has no entry: it takes the map's default, "4", given in rule_fields.
constexpr cli_map_entry priority_codes[] = {{"highest", "0"}, {"high", "1"}, {"normal", "2"}, {"low", "3"}};
// The order here is the order of fields in the stored record. HOST with download 100 and 200,
// upload 50 and 80 and priority high becomes "HOST<100<200<50<80<1<0<0".
const cli_value rule_fields[] = {
    cli_arg(0),     cli_arg(1),     cli_arg(2), cli_arg(3), cli_arg(4), cli_mapped(5, CLI_MAP(priority_codes, "4")),
    cli_const("0"), cli_const("0"),
};
const char *const rule_titles[] = {"IP|IP Range|MAC Address", "DLRate", "DLCeil", "ULRate", "ULCeil", "Priority"};
const char *const rule_dashes[] = {"-----------------------", "--------", "-------", "-------", "-------", "-------"};
// Indices 0 to 5 match the titles in order; the two constant fields at the end of the record get
// no column.
const cli_column rule_columns[] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
// Both formats have seven conversions for six columns, since the last one takes the newline. A new
// column needs a title, a dash string, an entry in rule_columns and a conversion before that final
// "%s" in both formats. title_count is taken from rule_titles alone, so rule_dashes must stay the
// same length.
const cli_list new_qoslimit_rules = {.key = "new_qoslimit_rules",
                                     .checks = rule_checks,
                                     .check_count = CLI_COUNT(rule_checks),
                                     .fields = rule_fields,
                                     .field_count = CLI_COUNT(rule_fields),
                                     .header_format = "  %-30s %-10s %-10s %-10s %-10s %-10s %s",
                                     .titles = rule_titles,
                                     .dashes = rule_dashes,
                                     .title_count = CLI_COUNT(rule_titles),
                                     .row_format = "  %-30s %-10s %-10s %-10s %-10s %-10s %s",
                                     .columns = rule_columns,
                                     .column_count = CLI_COUNT(rule_columns)};

#define CLASS_SPEED "Speed unit is kb/s,range <1-9999>\n"
#define RATE_HELP "Rate\nCeiling\n" CLASS_SPEED
// Shared by the add and delete commands, so the argument numbers used in rule_checks and
// rule_fields hold for both. Only the variable parts are numbered: the host is 0, the rates 1 to 4
// and the priority 5.
#define RULE                                                                                 \
  "bandwidth WORD dlrate <1-9999> dlceil <1-9999> ulrate <1-9999> ulceil <1-9999> priority " \
  "(highest|high|normal|low|lowest)"
// One line for each word of RULE in order, with one for each of the five priorities: sixteen in
// all. A word added to RULE needs its line at the same place here.
#define RULE_HELP                                                                                        \
  "Bandwidth limits\nIP address, IP range or MAC address\nDownload rate\nkb/s\nDownload ceiling\nkb/s\n" \
  "Upload rate\nkb/s\nUpload ceiling\nkb/s\nPriority\nHighest\nHigh\nNormal\nLow\nLowest\n"

// The setting rows are not const because cli_setting_cmd marks the secret arguments on the record
// inside them. They have static storage, so the record pointers passed to install_element stay
// valid.
cli_setting bandwidth_limit_cmd = CLI_SETTING_NO_CHECKS(
    "bandwidth limit (enable|disable)", "Bandwidth limits\nThe limits\n" CLI_HELP_ENABLE_DISABLE, limit_writes);
cli_setting bandwidth_max_cmd = CLI_SETTING_NO_CHECKS(
    "bandwidth max (upload|download) WORD",
    "Bandwidth limits\nTotal bandwidth\nUpload\nDownload\nSpeed unit is kb/s,range <0-100000>\n", max_writes);
cli_setting default_class_cmd = CLI_SETTING_NO_CHECKS(
    "default class (enable|disable)", "Default class\nThe class\n" CLI_HELP_ENABLE_DISABLE, class_writes);
cli_setting default_download_cmd =
    CLI_SETTING_NO_CHECKS("default download (rate|ceil) WORD", "Default class\nDownload\n" RATE_HELP, download_writes);
cli_setting default_upload_cmd =
    CLI_SETTING_NO_CHECKS("default upload (rate|ceil) WORD", "Default class\nUpload\n" RATE_HELP, upload_writes);
cli_list_cmd bandwidth_rule_cmd = CLI_LIST_ADD(RULE, RULE_HELP, new_qoslimit_rules);
cli_list_cmd no_bandwidth_rule_cmd = CLI_LIST_DELETE("no " RULE, CLI_HELP_NO RULE_HELP, new_qoslimit_rules);
cli_list_cmd show_bandwidth_limit_table_cmd = CLI_LIST_SHOW(
    "show bandwidth limit table", CLI_HELP_SHOW "Bandwidth limits\nThe limit rules\nTable\n", new_qoslimit_rules);

}  // namespace

// Setting rows go through cli_setting_cmd, which also carries their secret bits over to the
// record; the list commands pass their record directly.
void bandwidth_install(int node) {
  install_element(node, cli_setting_cmd(bandwidth_limit_cmd));
  install_element(node, cli_setting_cmd(bandwidth_max_cmd));
  install_element(node, cli_setting_cmd(default_class_cmd));
  install_element(node, cli_setting_cmd(default_download_cmd));
  install_element(node, cli_setting_cmd(default_upload_cmd));
  install_element(node, &bandwidth_rule_cmd.cmd);
  install_element(node, &no_bandwidth_rule_cmd.cmd);
  install_element(node, &show_bandwidth_limit_table_cmd.cmd);
}
