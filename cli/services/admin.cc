// Administration: management access and passwords, the weekly reboot
// schedule, the TR-069 client, IP passthrough and the system log. The web,
// SSH, telnet, TR-069, passthrough and log services outside ormel read
// these keys.
#include <stdio.h>
#include <string.h>

#include <string>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/vocabulary.h"

namespace {

using cli_rows::flag;
using cli_rows::number;
using cli_rows::word;

// Shared by the management port commands and the log server command further down.
#define PORT "Port number\n"

// Management access.
constexpr cli_map_entry local_http[] = {{"http", "1"}, {"http&https", "1"}};
// One word drives two keys, so each key has its own map of the words that turn it on. "http&https"
// is in both, "https" only here, and "disable" in neither, so it leaves both keys at the fallback
// "0".
constexpr cli_map_entry local_https[] = {{"https", "1"}, {"http&https", "1"}};
constexpr cli_map_entry remote_https[] = {{"https", "1"}};
// The flag is turned round: "enable" stores "0", and "disable" gets "1" from the fallback in
// access_wireless_writes.
constexpr cli_map_entry wireless_filter[] = {{"enable", "0"}};
const cli_check port_checks_0[] = {number(0, 1, 65535)};
// The digit in the name is the index of the word checked. This one serves commands whose port
// comes second: "access (http|https) local port" and "log server".
const cli_check port_checks_1[] = {number(1, 1, 65535)};

// Both keys are written every time, so choosing one protocol also switches the other off: "access
// local https" stores http_enable 0 and https_enable 1.
const cli_write access_local_writes[] = {{cli_key_fixed("http_enable"), cli_mapped(0, CLI_MAP(local_http, "0"))},
                                         {cli_key_fixed("https_enable"), cli_mapped(0, CLI_MAP(local_https, "0"))}};
// Word 0 selects the key and word 1 is the port: "access https local port 8443" writes 8443 to
// https_lanport and leaves http_lanport alone.
const cli_write access_local_port_writes[] = {
    {cli_key_instance(0, "http", "http_lanport", "https_lanport"), cli_arg(1)}};
const cli_write access_common_name_writes[] = {word("https_crt_cn", 0)};
const cli_write access_save_writes[] = {flag("https_crt_save", 0)};
// The word has two enabled forms, http and https, so the first key is worked out from "disable"
// and not from "enable". The second key records which form it is: "1" for https, "0" for http and
// also for disable, so no stale https mark is left behind.
const cli_write access_remote_writes[] = {
    {cli_key_fixed("remote_management"), cli_mapped(0, cli_disable_flag)},
    {cli_key_fixed("remote_mgt_https"), cli_mapped(0, CLI_MAP(remote_https, "0"))}};
const cli_write access_remote_port_writes[] = {word("http_wanport", 0)};
// Stored without a check, because a prefix or a range is allowed as well as a single address.
const cli_write access_remote_address_writes[] = {word("rmgt_sip", 0)};
// The key blocks web access from Wi-Fi clients: enabling access clears it.
const cli_write access_wireless_writes[] = {
    {cli_key_fixed("web_wl_filter"), cli_mapped(0, CLI_MAP(wireless_filter, "1"))}};
// "enable" here turns the blocking on, which is why the help of the command lists "Answer ping"
// for disable first and "Block ping" for enable second.
const cli_write access_block_ping_writes[] = {flag("block_wan", 0)};
const cli_write access_ssh_writes[] = {flag("sshd_eas", 0)};
const cli_write access_telnet_writes[] = {flag("telnetd_remote", 0)};
// Both passwords are stored as typed. Their commands use the secret form of the setting record,
// with CMD_SECRET(0) marking word 0 as the password; a new command that takes a password should do
// the same.
const cli_write access_user_password_writes[] = {word("http_guestpass", 0)};
const cli_write access_admin_password_writes[] = {word("http_passwd", 0)};

#define ACCESS "Management access\n"

// Installed by a loop in admin_install, so a row added here needs no further registration. Several
// rows spell the choice (disable|enable), and so take CLI_HELP_DISABLE_ENABLE; using the other
// help macro would swap the two descriptions.
cli_setting access_settings[] = {
    CLI_SETTING_NO_CHECKS("access local (disable|http|https|http&https)",
                          ACCESS "Web access from the LAN\nNone\nHTTP\nHTTPS\nHTTP and HTTPS\n", access_local_writes),
    CLI_SETTING("access (http|https) local port <1-65535>",
                ACCESS "HTTP\nHTTPS\nWeb access from the LAN\nIts port\n" PORT, port_checks_1,
                access_local_port_writes),
    CLI_SETTING_NO_CHECKS("access common WORD", ACCESS "The certificate's common name\nName\n",
                          access_common_name_writes),
    CLI_SETTING_NO_CHECKS("access save (disable|enable)",
                          ACCESS "Keep the certificate in the store\n" CLI_HELP_DISABLE_ENABLE, access_save_writes),
    CLI_SETTING_NO_CHECKS("access remote (disable|http|https)", ACCESS "Web access from outside\nNone\nHTTP\nHTTPS\n",
                          access_remote_writes),
    CLI_SETTING("access remote port <1-65535>", ACCESS "Web access from outside\nIts port\n" PORT, port_checks_0,
                access_remote_port_writes),
    CLI_SETTING_NO_CHECKS("access remote address WORD",
                          ACCESS "Web access from outside\nThe addresses allowed\nAn address, a prefix or a range\n",
                          access_remote_address_writes),
    CLI_SETTING_NO_CHECKS("access wireless (disable|enable)",
                          ACCESS "Web access from Wi-Fi clients\n" CLI_HELP_DISABLE_ENABLE, access_wireless_writes),
    CLI_SETTING_NO_CHECKS("access block ping (disable|enable)",
                          ACCESS "Block\nPing from the WAN\nAnswer ping\nBlock ping\n", access_block_ping_writes),
    CLI_SETTING_NO_CHECKS("access ssh (disable|enable)", ACCESS "SSH at boot\n" CLI_HELP_DISABLE_ENABLE,
                          access_ssh_writes),
    CLI_SETTING_NO_CHECKS("access telnet (disable|enable)", ACCESS "Telnet from outside\n" CLI_HELP_DISABLE_ENABLE,
                          access_telnet_writes),
    CLI_SETTING_SECRET_NO_CHECKS("access user password WORD",
                                 ACCESS "The web interface's user\nIts password\nPassword\n",
                                 access_user_password_writes, CMD_SECRET(0)),
    CLI_SETTING_SECRET_NO_CHECKS("access admin password WORD",
                                 ACCESS "The web interface's administrator\nIts password\nPassword\n",
                                 access_admin_password_writes, CMD_SECRET(0)),
};

// The reboot schedule: "on flag,time,day set" in sch_rboot, the day set
// with Sunday as bit 0. The exact-time form stores minutes after midnight;
// the interval form stores the interval negated, so the reader tells the
// two apart by the sign.
constexpr int sched_words = 96;
// The longest words, such as "12:45.pm", have 8 characters, and the ninth place is for the
// terminating zero. A longer spelling would be cut short by snprintf.
struct time_word {
  char text[9];  // "12:45.pm"
};
// Entry i is the time 15 * i minutes after midnight, and 96 entries cover 24 hours in quarters.
// The table is filled on the first call and reused, so the syntax, the help and the lookup all
// work from the same spellings. The flag is a plain bool, so the first call must not run in two
// threads at once.
const time_word *sched_time_table() {
  static time_word table[sched_words];
  static bool filled = false;
  if (!filled) {
    for (int i = 0; i < sched_words; i++) {
      // Entry 53 is 13:15: 53 / 4 is 13, which modulo 12 gives hour 1, 53 % 4 * 15 gives 15
      // minutes, and 53 is not below 48, so the text is "1:15.pm".
      int hour = i / 4 % 12;
      // Hour 0 is written as 12, so entry 0 is "12:00.am" and entry 48 "12:00.pm". The hour has no
      // leading zero but the minutes have two digits; the user has to type the word in exactly
      // this form.
      snprintf(table[i].text, sizeof table[i].text, "%d:%02d.%s", hour ? hour : 12, i % 4 * 15, i < 48 ? "am" : "pm");
    }
    filled = true;
  }
  return table;
}

// Looks for the exact text and turns its position back into minutes: "1:15.pm" is entry 53, so
// 795.
int sched_time_minutes(const char *text) {
  const time_word *table = sched_time_table();
  for (int i = 0; i < sched_words; i++)
    if (strcmp(table[i].text, text) == 0) return 15 * i;
  // An unknown word gives 0, the same as "12:00.am". The command's syntax lists the table's own
  // words, so a word accepted by it is found.
  return 0;
}

// Words: on flag, time or interval, then Sunday to Saturday.
std::string sched_value(int argc, const char *argv[], long long second) {
  // Word 2 is Sunday and sets bit 0, word 8 is Saturday and sets bit 6. Sunday and Wednesday
  // enabled give 1 + 8 = 9. Days missing from a short command count as disabled, because the loop
  // also stops at argc.
  int days = 0;
  for (int d = 0; d < 7 && 2 + d < argc; d++)
    if (strcmp(argv[2 + d], "enable") == 0) days |= 1 << d;
  int on = argc > 0 && strcmp(argv[0], "enable") == 0;
  // With the schedule on, 1:15 pm, and the days Sunday and Wednesday, the result is "1,795,9".
  // Turning the schedule off still stores the time and the days given.
  return std::to_string(on) + "," + std::to_string(second) + "," + std::to_string(days);
}
// Passes the minutes on unchanged, so the middle number is 0 or more; midnight is 0.
std::string sched_time_value(int argc, const char *argv[]) {
  return sched_value(argc, argv, argc > 1 ? sched_time_minutes(argv[1]) : 0);
}
// Passes the interval on with its sign turned: "every 120" puts -120 in the middle. The number is
// not converted to another unit.
std::string sched_every_value(int argc, const char *argv[]) {
  return sched_value(argc, argv, -(argc > 1 ? cli_number_leading(argv[1]) : 0));
}

// The lower limit of 60 also keeps the two forms apart: an accepted interval is never 0, which
// negated would still be 0 and read as midnight.
const cli_check every_checks[] = {number(1, 60, 86400)};
const cli_write sched_time_writes[] = {{cli_key_fixed("sch_rboot"), cli_built(sched_time_value)}};
// Both forms write the same key, so setting an interval replaces a time of day set earlier, and
// the other way round.
const cli_write sched_every_writes[] = {{cli_key_fixed("sch_rboot"), cli_built(sched_every_value)}};

#define SCHED "Reboot schedule\n" CLI_HELP_ENABLE_DISABLE
// Begins with a space because it is joined directly to ")" or to "<60-86400>". The days must stay
// in this order, as sched_value takes the bit number from the position of the word.
#define DAYS                                                                                             \
  " sunday (enable|disable) monday (enable|disable) tuesday (enable|disable) wednesday (enable|disable)" \
  " thursday (enable|disable) friday (enable|disable) saturday (enable|disable)"
// Two lines for each day, in the order enable, disable. DAYS_HELP repeats them after the name of
// each day, which matches the three words a day takes in DAYS.
#define DAY_ON_OFF "Reboot that day\nNo reboot that day\n"
#define DAYS_HELP                                                                                                     \
  "Sunday\n" DAY_ON_OFF "Monday\n" DAY_ON_OFF "Tuesday\n" DAY_ON_OFF "Wednesday\n" DAY_ON_OFF "Thursday\n" DAY_ON_OFF \
  "Friday\n" DAY_ON_OFF "Saturday\n" DAY_ON_OFF

// The exact-time record's string and help list the table's words; they
// are made from it when the record is first installed.
cli_setting sched_reboot_time_cmd = CLI_SETTING_NO_CHECKS(nullptr, nullptr, sched_time_writes);
// The flag is word 0, the interval word 1 and the days words 2 to 8, the same places as in the
// exact-time form, so that sched_value can serve both.
cli_setting sched_reboot_every_cmd =
    CLI_SETTING("sched (enable|disable) every <60-86400>" DAYS,
                SCHED "At an interval\nTime, unit is minutes\n" DAYS_HELP, every_checks, sched_every_writes);

// Builds the list of 96 times for the exact-time record, whose string and help are null until this
// has run. The strings are static because the record keeps plain pointers into them, which have to
// stay valid as long as the command is installed.
void fill_sched_time_record() {
  static std::string syntax, help;
  // A second call returns at once. Building again would assign to the strings, and so could move
  // or overwrite text that the installed record still points to.
  if (!syntax.empty()) return;
  syntax = "sched (enable|disable) time (";
  help = SCHED "At a time of day\n";
  const time_word *table = sched_time_table();
  for (int i = 0; i < sched_words; i++) {
    // The separator goes before each word but the first, so the list has no empty alternative at
    // either end.
    if (i) syntax += '|';
    syntax += table[i].text;
    std::string spoken = table[i].text;
    // The typed word needs the dot, as a space would split it in two, but the help shows "12:45
    // pm". Each word from the table contains a dot, so find always has a position to return.
    spoken[spoken.find('.')] = ' ';
    // One help line for each alternative, in the same order as the words added to the syntax.
    help += spoken + "\n";
  }
  syntax += ")" DAYS;
  help += DAYS_HELP;
  // The pointers are taken last: appending to a string may move its buffer, so an earlier c_str()
  // could be left pointing at freed memory.
  sched_reboot_time_cmd.cmd.string = syntax.c_str();
  sched_reboot_time_cmd.cmd.help = help.c_str();
}

// TR-069.
const cli_check interval_checks[] = {number(0, 1, 65535)};
const cli_write tr069_mode_writes[] = {flag("tr069_enable", 0)};
const cli_write tr069_periodic_writes[] = {flag("tr069_periodic_enable", 0)};
// Only the interval has a range check, interval_checks; the other TR-069 words are free text,
// stored as typed.
const cli_write tr069_interval_writes[] = {word("tr069_interval", 0)};
const cli_write tr069_username_writes[] = {word("tr069_username", 0)};
const cli_write tr069_password_writes[] = {word("tr069_password", 0)};
const cli_write tr069_url_writes[] = {word("tr069_url", 0)};

#define TR069 "TR-069 management client\n"

// The password row uses the secret form, like the passwords of the web interface. The flag rows
// list enable first and so take CLI_HELP_ENABLE_DISABLE.
cli_setting tr069_settings[] = {
    CLI_SETTING_NO_CHECKS("tr069 (enable|disable)", TR069 CLI_HELP_ENABLE_DISABLE, tr069_mode_writes),
    CLI_SETTING_NO_CHECKS("tr069 periodic (enable|disable)", TR069 "Periodic inform\n" CLI_HELP_ENABLE_DISABLE,
                          tr069_periodic_writes),
    CLI_SETTING("tr069 interval <1-65535>", TR069 "Periodic inform interval\nSeconds\n", interval_checks,
                tr069_interval_writes),
    CLI_SETTING_NO_CHECKS("tr069 username WORD", TR069 "The server's user name\nName\n", tr069_username_writes),
    CLI_SETTING_SECRET_NO_CHECKS("tr069 password WORD", TR069 "The server's password\nPassword\n",
                                 tr069_password_writes, CMD_SECRET(0)),
    CLI_SETTING_NO_CHECKS("tr069 url WORD", TR069 "The server's URL\nURL\n", tr069_url_writes),
};

// IP passthrough.
const cli_check gateway_checks[] = {cli_is_address(0, "Error ip address%s", CMD_RESULT_WARNING)};
const cli_write ippass_mode_writes[] = {flag("ippass_enable", 0)};
// The MAC address is stored under ippass_addr without a check of its form; only the gateway
// address of the passthrough settings is checked.
const cli_write ippass_mac_writes[] = {word("ippass_addr", 0)};
const cli_write ippass_gateway_writes[] = {word("ippass_gateway_static", 0)};

#define IPPASS "IP passthrough\n"

cli_setting ippass_settings[] = {
    CLI_SETTING_NO_CHECKS("ippass (enable|disable)", IPPASS CLI_HELP_ENABLE_DISABLE, ippass_mode_writes),
    CLI_SETTING_NO_CHECKS("ippass mac WORD", IPPASS "The passthrough host\nMAC address\n", ippass_mac_writes),
    CLI_SETTING("ippass gateway A.B.C.D", IPPASS "The gateway given to the host\nIPv4 address\n", gateway_checks,
                ippass_gateway_writes),
};

// The system log.
const cli_check limit_checks[] = {number(0, 0, 2400)};
const cli_write log_internally_writes[] = {flag("log_file", 0)};
const cli_write log_remote_system_writes[] = {flag("log_remote", 0)};
// One command writes two keys: "log server loghost port 514" stores loghost in log_remoteip and
// 514 in log_remoteport. The port is word 1, hence port_checks_1 in its row. Sending is switched
// separately by log_remote.
const cli_write log_server_writes[] = {word("log_remoteip", 0), word("log_remoteport", 1)};
// Needs no check, because the syntax lists the allowed values. The word is stored as it stands, so
// one day is 1440.
const cli_write log_marker_writes[] = {word("log_mark", 0)};
// Zero is inside the checked range because it stands for no limit.
const cli_write log_limit_writes[] = {word("log_limit", 0)};

#define LOG "System log\n"

// The help of the marker row gives one line for each of the eight values in the brackets, so a
// value added there needs its line at the same place.
cli_setting log_settings[] = {
    CLI_SETTING_NO_CHECKS("log internally (enable|disable)", LOG "Keep the log on the router\n" CLI_HELP_ENABLE_DISABLE,
                          log_internally_writes),
    CLI_SETTING_NO_CHECKS("log remote system (enable|disable)",
                          LOG "Send the log\nTo a remote system\n" CLI_HELP_ENABLE_DISABLE, log_remote_system_writes),
    CLI_SETTING("log server WORD port <1-65535>", LOG "The remote log server\nName or address\nIts port\n" PORT,
                port_checks_1, log_server_writes),
    CLI_SETTING_NO_CHECKS("log marker (0|30|60|120|360|720|1440|10080)",
                          LOG "Marker interval in minutes\nNo marker\n30 minutes\n1 hour\n2 hours\n6 hours\n"
                              "12 hours\n1 day\n1 week\n",
                          log_marker_writes),
    CLI_SETTING("log limit <0-2400>", LOG "Messages per minute\nMessages (0: no limit)\n", limit_checks,
                log_limit_writes),
};

}  // namespace

// The exact-time record has to be filled before it is installed, as its syntax and help are still
// null until then. The loops take each row by reference: a copy would give install_element the
// address of a loop variable that is gone after the pass, instead of the lasting record in the
// array.
void admin_install(int node) {
  fill_sched_time_record();
  for (auto &row : access_settings) install_element(node, cli_setting_cmd(row));
  install_element(node, cli_setting_cmd(sched_reboot_time_cmd));
  install_element(node, cli_setting_cmd(sched_reboot_every_cmd));
  for (auto &row : tr069_settings) install_element(node, cli_setting_cmd(row));
  for (auto &row : ippass_settings) install_element(node, cli_setting_cmd(row));
  for (auto &row : log_settings) install_element(node, cli_setting_cmd(row));
}
