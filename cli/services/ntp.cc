// Time zone and NTP: the zone rule, the servers and update interval of the
// time client, and its restart.
#include <signal.h>
#include <string.h>

#include <string>

#include "cli/core/install_hooks.h"
#include "cli/core/record.h"
#include "cli/core/run.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/store.h"
#include "cli/core/vocabulary.h"
#include "cli/services/ntp_zones.h"
#include "cli/services/service_rows.h"
#include "platform/shared/shared.h"

// POSIX counts offsets west of Greenwich as positive, so the sign is the reverse of the label's:
// "UTC-8" is UTC+08:00. The part after the comma gives the start and end of summer time as month,
// week and weekday: M3.2.0/2 is the second Sunday in March at 02:00, and week 5 means the last
// one. A missing entry would leave null pointers at the end, which the loops over the table do not
// expect.
const ntp_zone ntp_zones[NTP_ZONE_COUNT] = {
    {"UTC12", "UTC-12:00 Kwajalein"},
    {"UTC11", "UTC-11:00 Niue"},
    {"UTC10", "UTC-10:00 Hawaii"},
    {"NAST9NADT,M3.2.0/2,M11.1.0/2", "UTC-09:00 Alaska"},
    {"PST8PDT,M3.2.0/2,M11.1.0/2", "UTC-08:00 Pacific Time"},
    {"UTC7", "UTC-07:00 Arizona"},
    {"MST7MDT,M3.2.0/2,M11.1.0/2", "UTC-07:00 Mountain Time"},
    {"UTC6", "UTC-06:00 Costa Rica"},
    {"CST6CDT,M3.2.0/2,M11.1.0/2", "UTC-06:00 Central Time"},
    {"UTC5", "UTC-05:00 Colombia, Peru"},
    {"EST5EDT,M3.2.0/2,M11.1.0/2", "UTC-05:00 Eastern Time"},
    {"VET4:30", "UTC-04:30 Venezuela"},
    {"UTC4", "UTC-04:00 Puerto Rico"},
    {"BOT4", "UTC-04:00 Bolivia"},
    {"AST4ADT,M3.2.0/2,M11.1.0/2", "UTC-04:00 Atlantic Time"},
    {"BRWST4BRWDT,M10.3.0/0,M2.5.0/0", "UTC-04:00 Western Brazil"},
    {"NST3:30NDT,M3.2.0/0:01,M11.1.0/0:01", "UTC-03:30 Newfoundland"},
    {"WGST3WGDT,M3.5.6/22,M10.5.6/23", "UTC-03:00 Greenland"},
    {"BRST3BRDT,M10.3.0/0,M2.5.0/0", "UTC-03:00 Eastern Brazil"},
    {"UTC3", "UTC-03:00 Argentina"},
    {"UTC2", "UTC-02:00 South Georgia"},
    {"STD1DST,M3.5.0/2,M10.5.0/2", "UTC-01:00 Azores"},
    {"UTC0", "UTC+00:00 Iceland"},
    {"GMT0BST,M3.5.0/2,M10.5.0/2", "UTC+00:00 England"},
    {"UTC-1", "UTC+01:00 West Africa"},
    {"CET-1CEST,M3.5.0/2,M10.5.0/3", "UTC+01:00 Central Europe"},
    {"EET-2EEST-3,M3.5.0/3,M10.5.0/4", "UTC+02:00 Eastern Europe"},
    {"UTC-2", "UTC+02:00 South Africa"},
    {"STD-2DST,M3.5.0/2,M10.5.0/2", "UTC+02:00 Greece"},
    {"UTC-3", "UTC+03:00 Arabia, East Africa"},
    {"MSK-3MSD,M3.5.0/3,M10.5.0/4", "UTC+03:00 Moscow"},
    {"UTC-4", "UTC+04:00 United Arab Emirates"},
    {"AMT-4AMST,M3.5.0,M10.5.0/3", "UTC+04:00 Armenia"},
    {"UTC-4:30", "UTC+04:30 Afghanistan"},
    {"UTC-5", "UTC+05:00 Pakistan, Uzbekistan"},
    {"YEKT-5YEKST,M3.5.0,M10.5.0/3", "UTC+05:00 Yekaterinburg"},
    {"UTC-5:30", "UTC+05:30 India"},
    {"UTC-6", "UTC+06:00 Bangladesh"},
    {"NOVT-6NOVST,M3.5.0,M10.5.0/3", "UTC+06:00 Novosibirsk"},
    {"UTC-7", "UTC+07:00 Indochina"},
    {"KRAT-7KRAST,M3.5.0,M10.5.0/3", "UTC+07:00 Krasnoyarsk"},
    {"UTC-8", "UTC+08:00 China, Hong Kong, Western Australia, Singapore, Taiwan"},
    {"IRKT-8IRKST,M3.5.0,M10.5.0/3", "UTC+08:00 Irkutsk"},
    {"UTC-9", "UTC+09:00 Japan, Korea"},
    {"YAKT-9YAKST,M3.5.0,M10.5.0/3", "UTC+09:00 Yakutsk"},
    {"ACST-9:30ACDT,M10.1.0/2,M4.1.0/3", "UTC+09:30 South Australia"},
    {"ACST-9:30", "UTC+09:30 Northern Territory"},
    {"UTC-10", "UTC+10:00 Papua New Guinea"},
    {"AEST-10AEDT,M10.1.0,M4.1.0/3", "UTC+10:00 New South Wales, Victoria"},
    {"AEST-10", "UTC+10:00 Queensland"},
    {"UTC-11", "UTC+11:00 Vanuatu"},
    {"UTC-12", "UTC+12:00 Tuvalu"},
    {"NZST-12NZDT,M9.5.0/2,M4.1.0/3", "UTC+12:00 New Zealand"},
};

namespace {

using cli_rows::flag;
using cli_rows::word;

// The time client reads the list as one value; longer ones are refused,
// never cut.
constexpr unsigned server_list_max = 255;

// Joins the words with a single space. The command's syntax has two WORDs, so both are present and
// argc is not looked at.
std::string two_servers(int, const char *argv[]) { return std::string(argv[0]) + " " + argv[1]; }
std::string three_servers(int, const char *argv[]) { return std::string(argv[0]) + " " + argv[1] + " " + argv[2]; }
// Each form of the command has one value, used both to check and to write, so what is measured is
// what gets stored. The separators count: two names of 127 characters make 127 + 1 + 127 = 255 and
// pass, while three of 85 make 257 and are refused.
constexpr cli_value one_list = cli_arg(0);
constexpr cli_value two_list = cli_built(two_servers);
constexpr cli_value three_list = cli_built(three_servers);

#define LIST_TOO_LONG "%% The server list is too long: at most 255 characters%s"
const cli_check one_checks[] = {cli_length(&one_list, 0, server_list_max, LIST_TOO_LONG, CMD_RESULT_WARNING)};
const cli_check two_checks[] = {cli_length(&two_list, 0, server_list_max, LIST_TOO_LONG, CMD_RESULT_WARNING)};
const cli_check three_checks[] = {cli_length(&three_list, 0, server_list_max, LIST_TOO_LONG, CMD_RESULT_WARNING)};

// The zone words begin with a capital, so the parser takes any word there:
// the word is picked from the list as a keyword would be, or refused.
constexpr cli_word_list zone_list = {NTP_ZONE_COUNT, [](unsigned i) { return ntp_zones[i].word; }};
// Ambiguity is listed as a check of its own, ahead of membership, so a word that could mean
// several zones is not reported as an unlisted one.
const cli_check zone_checks[] = {
    cli_unambiguous(0, &zone_list),
    cli_listed(0, &zone_list, "%% Not a listed time zone; \"zoon custom\" sets any other rule%s", CMD_RESULT_WARNING)};

// The selection becomes the fixed word "custom" and the rule itself goes to tm_tz, so both kinds
// of zone command leave the rule in the same key.
const cli_write custom_writes[] = {{cli_key_fixed("tm_sel"), cli_const("custom")}, word("tm_tz", 0)};
// The three forms of "ntp destination" write the same key, so each replaces the whole list. Giving
// one server after three leaves just that one.
const cli_write one_writes[] = {{cli_key_fixed("ntp_server"), one_list}};
const cli_write two_writes[] = {{cli_key_fixed("ntp_server"), two_list}};
const cli_write three_writes[] = {{cli_key_fixed("ntp_server"), three_list}};
const cli_write demand_writes[] = {flag("ntp_tdod", 0)};
// The chosen number is stored as typed: "24" for the line "Every 1 Day", and "-1" and "0" for
// never and only at startup.
const cli_write interval_writes[] = {word("ntp_updates", 0)};
// Both keys get the entry picked from the list, not the raw argument. For a listed zone tm_sel and
// tm_tz are therefore equal, where a custom rule has "custom" in the first.
const cli_write zone_writes[] = {{cli_key_fixed("tm_sel"), cli_picked(0, &zone_list)},
                                 {cli_key_fixed("tm_tz"), cli_picked(0, &zone_list)}};

#define NTP "Set ntp function\n"
#define DEST NTP "NTP servers\n"

cli_setting ntp_zone_custom_cmd =
    CLI_SETTING_NO_CHECKS("zoon custom WORD", "Time zone\nA rule of your own\nPOSIX TZ rule\n", custom_writes);
cli_setting ntp_destination_cmd = CLI_SETTING("ntp destination WORD", DEST "NTP server\n", one_checks, one_writes);
cli_setting ntp_destination2_cmd =
    CLI_SETTING("ntp destination WORD WORD", DEST "First NTP server\nSecond NTP server\n", two_checks, two_writes);
cli_setting ntp_trigger_demand_cmd =
    CLI_SETTING_NO_CHECKS("trigger demand (disable|enable)",
                          "Trigger\nConnect on demand to synchronise\n" CLI_HELP_DISABLE_ENABLE, demand_writes);
cli_setting ntp_destination3_cmd =
    CLI_SETTING("ntp destination WORD WORD WORD", DEST "First NTP server\nSecond NTP server\nThird NTP server\n",
                three_checks, three_writes);
// Nine choices and nine help lines after the two for "update" and "interval", in the same order.
// The minus sign belongs to the keyword "-1".
cli_setting ntp_update_interval_cmd = CLI_SETTING_NO_CHECKS(
    "update interval  (-1|0|1|2|4|6|8|12|24)",
    "Update\nUpdate interval\nNever\nOnly at startup\nEvery 1 Hour\nEvery 2 Hours\nEvery 4 Hours\nEvery 6 Hours\n"
    "Every 8 Hours\nEvery 12 Hours\nEvery 1 Day\n",
    interval_writes);
// Its syntax and help are made from the zone table when it is installed.
cli_setting ntp_time_zone_cmd = CLI_SETTING("", "", zone_checks, zone_writes);

int ntp_restart(cmd_element *, struct vty *, int, const char *[]) {
  // The rule reaches /etc/TZ before the client starts again; the steps'
  // results are not looked at.
  f_write_string("/etc/TZ", cli_nvram_get("tm_tz"), FW_NEWLINE, 0644);
  // The old client is told to end before the new one is started, so that the restart does not
  // simply add another.
  killall("ntpsync", SIGTERM);
  // The argument list ends with a null pointer, which marks its end for the started program.
  static const char *const argv[] = {"ntpsync", "--init", nullptr};
  pid_t pid = cli_spawn(argv, -1, 0);
  // Waits only for a real process: when the start fails there is no pid to wait for, and the
  // command still returns OK.
  if (pid > 0) cli_wait(pid);
  return CMD_RESULT_OK;
}
cmd_element ntp_restart_cmd = cli_record("ntp restart", ntp_restart, NTP "Restart the time client\n");

}  // namespace

void ntp_install(int node) {
  // Static, because the command record keeps bare pointers into these strings. They must live as
  // long as the record, and changing them later could move the text away from under it.
  static std::string syntax, help;
  // Builds the texts on the first call only. A second call, for another node, reuses them instead
  // of appending to strings already in use.
  if (syntax.empty()) {
    // The syntax gets the words and the help the labels, both from the same table, so each choice
    // is matched with its own label. "NTP" in the next line supplies a help line as well, ahead of
    // "Time zone select".
    syntax = "time zone " + cli_word_choices(zone_list);
    help = NTP "Time zone select\n";
    for (const ntp_zone &z : ntp_zones) help += std::string(z.label) + "\n";
    ntp_time_zone_cmd.cmd.string = syntax.c_str();
    ntp_time_zone_cmd.cmd.help = help.c_str();
  }
  install_element(node, cli_setting_cmd(ntp_zone_custom_cmd));
  install_element(node, cli_setting_cmd(ntp_destination_cmd));
  install_element(node, cli_setting_cmd(ntp_destination2_cmd));
  install_element(node, cli_setting_cmd(ntp_trigger_demand_cmd));
  install_element(node, cli_setting_cmd(ntp_destination3_cmd));
  install_element(node, cli_setting_cmd(ntp_update_interval_cmd));
  // Has to come after the block above, as the record's syntax is empty until then.
  install_element(node, cli_setting_cmd(ntp_time_zone_cmd));
  install_element(node, &ntp_restart_cmd);
}
