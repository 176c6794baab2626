// Dynamic DNS: the refresh, the local address and two service records,
// each one "<"-separated record of seven fields in which every command
// replaces one field.
#include <string.h>

#include <string>

#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/rule_list.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/vocabulary.h"
#include "cli/services/service_rows.h"

namespace {

using namespace cli_rows;
using namespace services;

// Service, user:password, host, wildcard, MX, backup MX, last.
#define DEFAULT_RECORD "<:<<0<<0<"
// Limit that field() passes on for the whole record, separators included, so the seven fields
// share this room: a long host name leaves less for the MX host.
constexpr unsigned record_max = 511;
// Counted on the joined text, where the colon takes one place: a name of 60 characters and a
// password of 66 make 60 + 1 + 66 = 127.
constexpr unsigned credentials_max = 127;

// Tells whether a word can stand as one field of the record. A "<" inside a word would split it in
// two and shift the fields behind it by one, so the edits by index would then hit the wrong field.
// A null word is refused before rule_field_valid sees it.
int plain_field(const char *word) { return word && rule_field_valid(word); }
// The colon is barred from the name because it ends the name in the joined text: "a:b" with
// password "c" would give "a:b:c", the same as "a" with "b:c". The password may contain one.
// plain_field runs first, so strchr is not reached with a null word.
int user_name(const char *word) { return plain_field(word) && !strchr(word, ':'); }

// argv[0] is the channel word, so the name is argv[1] and the password argv[2]: "ddns1 username
// bob password x1" gives "bob:x1", the text for field 1.
std::string credentials(int, const char *argv[]) { return std::string(argv[1]) + ":" + argv[2]; }
constexpr cli_value credentials_value = cli_built(credentials);

constexpr cli_check plain(int arg) { return cli_passes(arg, plain_field, CLI_MSG_LIST_SEPARATOR, CMD_RESULT_WARNING); }

const cli_check interval_checks[] = {number(0, 0, 65535, "Illegal input!%s")};
const cli_check local_ip_checks[] = {cli_is_address(0, "Error ip address%s", CMD_RESULT_WARNING)};
const cli_check word_checks[] = {plain(1)};
// The first two checks look at the typed words, the third at the text built from them, which is
// why it takes credentials_value instead of an argument number.
const cli_check credentials_checks[] = {
    cli_passes(1, user_name, "%% The user name may contain none of \"<\", \">\" and \":\"%s", CMD_RESULT_WARNING),
    plain(2),
    cli_length(&credentials_value, 0, credentials_max,
               "%% The user name and password are too long: at most 127 characters together%s", CMD_RESULT_WARNING),
};

// The keys count from 0 and the command words from 1: "ddns1" selects ddnsx0, and "ddns2" falls to
// the other name, ddnsx1.
constexpr cli_key record_key = cli_key_instance(0, "ddns1", "ddnsx0", "ddnsx1");

// This and flag1 are named constants because field() takes a pointer to its inner value, and a
// temporary has no address to take.
constexpr cli_value word1 = cli_arg(1);
constexpr cli_value flag1 = cli_mapped(1, cli_enable_flag);
// Replaces one field and keeps the others. The index counts from 0 in the order of DEFAULT_RECORD:
// with that text as the start, "ddns1 hostname box" sets index 2 and gives "<:<box<0<<0<". Index
// 6, the last field, is not set by a command here.
constexpr cli_value field(int index, const cli_value *inner) {
  return cli_field(index, inner, DEFAULT_RECORD, record_max);
}

// The refresh and the local address belong to neither service, so these commands have no channel
// word and their value is argument 0.
const cli_write interval_writes[] = {word("ddnsx_refresh", 0)};
const cli_write local_ip_writes[] = {word("ddnsx_ip", 0)};
const cli_write server_domain_writes[] = {{record_key, field(0, &word1)}};
// Name and password share field 1, so one command has to set both; neither can be changed alone.
const cli_write credentials_writes[] = {{record_key, field(1, &credentials_value)}};
const cli_write save_writes[] = {flag("ddnsx_save", 0)};
const cli_write hostname_writes[] = {{record_key, field(2, &word1)}};
const cli_write wildcard_writes[] = {{record_key, field(3, &flag1)}};
const cli_write mx_writes[] = {{record_key, field(4, &word1)}};
const cli_write backup_mx_writes[] = {{record_key, field(5, &flag1)}};

#define DDNS "First DDNS service\nSecond DDNS service\n"
// These words are stored in field 0 as typed and contain no "<", so the command needs no check.
// Help lines pair with the words by position: a new service needs its line in SERVICE_HELP at the
// same place.
#define SERVICES                                                                                                 \
  "3322|3322-static|dnsexit|dnsomatic|dyndns|dyndns-static|dyndns-custom|sdyndns|sdyndns-static|sdyndns-custom|" \
  "dyns|easydns|seasydns|editdns|everydns|minidns|enom|afraid|heipv6tb|ieserver|namecheap|noip|opendns|tzo|"     \
  "zoneedit|szoneedit|custom"
// One help line per service word.
#define SERVICE_HELP             \
  "The 3322 service\n"           \
  "The 3322-static service\n"    \
  "The dnsexit service\n"        \
  "The dnsomatic service\n"      \
  "The dyndns service\n"         \
  "The dyndns-static service\n"  \
  "The dyndns-custom service\n"  \
  "The sdyndns service\n"        \
  "The sdyndns-static service\n" \
  "The sdyndns-custom service\n" \
  "The dyns service\n"           \
  "The easydns service\n"        \
  "The seasydns service\n"       \
  "The editdns service\n"        \
  "The everydns service\n"       \
  "The minidns service\n"        \
  "The enom service\n"           \
  "The afraid service\n"         \
  "The heipv6tb service\n"       \
  "The ieserver service\n"       \
  "The namecheap service\n"      \
  "The noip service\n"           \
  "The opendns service\n"        \
  "The tzo service\n"            \
  "The zoneedit service\n"       \
  "The szoneedit service\n"      \
  "A custom service\n"

cli_setting ddns_update_interval_cmd = CLI_SETTING(
    "update interval <0-65536>", "Update\nRefresh interval\nThe unit is minute\n", interval_checks, interval_writes);
cli_setting ddns_local_ip_cmd =
    CLI_SETTING("local ip A.B.C.D", "Local\nAddress to register\nIPv4 address\n", local_ip_checks, local_ip_writes);
cli_setting ddns_server_domain_cmd = CLI_SETTING_NO_CHECKS(
    "(ddns1|ddns2) server domain (" SERVICES ")", DDNS "DDNS server\nService\n" SERVICE_HELP, server_domain_writes);
// CMD_SECRET(2) marks argument 2, the password; the number must follow if the variable words of
// the command are ever reordered.
cli_setting ddns_username_password_cmd = CLI_SETTING_SECRET(
    "(ddns1|ddns2) username WORD password CODE", DDNS "Account user name\nUser name\nAccount password\nPassword\n",
    credentials_checks, credentials_writes, CMD_SECRET(2));
cli_setting ddns_save_state_cmd = CLI_SETTING_NO_CHECKS(
    "save state (enable|disable)", "Save\nSave state when IP changes\n" CLI_HELP_ENABLE_DISABLE, save_writes);
cli_setting ddns_hostname_cmd =
    CLI_SETTING("(ddns1|ddns2) hostname WORD", DDNS "Host name to register\nHost name\n", word_checks, hostname_writes);
cli_setting ddns_wildcard_cmd = CLI_SETTING_NO_CHECKS("(ddns1|ddns2) wildcard (enable|disable)",
                                                      DDNS "Wildcard names\n" CLI_HELP_ENABLE_DISABLE, wildcard_writes);
cli_setting ddns_mx_cmd =
    CLI_SETTING("(ddns1|ddns2) mx WORD", DDNS "Mail exchanger\nMX host\n", word_checks, mx_writes);
cli_setting ddns_backup_mx_cmd =
    CLI_SETTING_NO_CHECKS("(ddns1|ddns2) backup mx (enable|disable)",
                          DDNS "Backup\nBackup mail exchanger\n" CLI_HELP_ENABLE_DISABLE, backup_mx_writes);

}  // namespace

// A setting defined above belongs to no node until it is listed here, so a new command needs both
// its definition and a line in this function.
void ddns_install(int node) {
  install_element(node, cli_setting_cmd(ddns_update_interval_cmd));
  install_element(node, cli_setting_cmd(ddns_local_ip_cmd));
  install_element(node, cli_setting_cmd(ddns_server_domain_cmd));
  install_element(node, cli_setting_cmd(ddns_username_password_cmd));
  install_element(node, cli_setting_cmd(ddns_save_state_cmd));
  install_element(node, cli_setting_cmd(ddns_hostname_cmd));
  install_element(node, cli_setting_cmd(ddns_wildcard_cmd));
  install_element(node, cli_setting_cmd(ddns_mx_cmd));
  install_element(node, cli_setting_cmd(ddns_backup_mx_cmd));
}
