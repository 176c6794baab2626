// The cellular modems and SIM cards: the settings of the modem node, its
// page, "show modem-information", "modem restart" and the AT console.
#include <string.h>

#include <string>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/page.h"
#include "cli/core/record.h"
#include "cli/core/run.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/store.h"
#include "cli/core/vocabulary.h"
#include "cli/system/system.h"
#include "platform/nvram/nvram.h"
#include "shell/at_console.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"

namespace {

using cli_rows::flag;

// Help strings carry one line per word of the command, alternatives included and in the same
// order, so these two cover the leading choice. A word added to a command needs its help line at
// the matching place.
#define MODEMS "The first modem\nThe second modem\n"
#define SIMS "SIM card 1\nSIM card 2\n"

// In the setting tables the typed word comes first and the stored value second, the reverse of the
// maps used by the pages further down. Renumbering an entry would change what an already stored
// value means.
constexpr cli_map_entry operator_codes[] = {{"others", "1"}, {"verizon", "3"}};
constexpr cli_map_entry icmp_actions[] = {{"reconnect", "0"}, {"reboot", "1"}, {"switch_sim", "2"}};
constexpr cli_map_entry traffic_modes[] = {{"rx", "0"}, {"tx", "1"}, {"rx&tx", "2"}};
constexpr cli_map_entry traffic_actions[] = {{"reconnect", "0"}, {"reboot", "1"}};
constexpr cli_map_entry dualsim_modes[] = {{"failover", "0"}, {"onlysim1", "1"}, {"onlysim2", "2"}, {"backup", "3"}};
// cell_auth_type_name reads these numbers back, so its cases 1 to 4 must stay in step with this
// table. 0 has no case there and comes out through the default, "Auto".
constexpr cli_map_entry auth_codes[] = {
    {"auto", "0"}, {"pap", "1"}, {"chap", "2"}, {"ms-chap", "3"}, {"ms-chap2", "4"}};

// `arg` counts the variable words from 0, the leading modem or SIM choice included. In
// "(modem1|modem2) icmp check (ip1|ip2) A.B.C.D" the address is therefore argument 2, and in
// "(sim1|sim2) local ip A.B.C.D" it is argument 1.
constexpr cli_check address(int arg) { return cli_is_prefix(arg, "%% Malformed address %s", CMD_RESULT_WARNING); }
constexpr cli_check whole_number(int arg, long long lo, long long hi, const char *message) {
  return cli_whole_number(arg, lo, hi, message, CMD_RESULT_WARNING);
}
#define ILLEGAL "Illegal number! %s"

const cli_check icmp_ip_checks[] = {address(2)};
// The limits of this and the other number checks repeat the range written in the command string,
// here <1-1440>. A new range has to be entered in both places, or the narrower one wins.
const cli_check icmp_retry_checks[] = {whole_number(1, 1, 1440, "Input number error!%s")};
const cli_check traffic_interval_checks[] = {whole_number(1, 1, 1440, ILLEGAL)};
// The port is argument 2 because the server name before it is argument 1; the name itself has no
// check.
const cli_check cimi_checks[] = {whole_number(2, 1, 65535, ILLEGAL)};
const cli_check sim_timeout_checks[] = {whole_number(1, 10, 1440, ILLEGAL)};
const cli_check local_ip_checks[] = {address(1)};

// Keys picked by the instance word and a second word.
const char *band_lock_key(struct vty *, int, const char *argv[]) {
  bool one = !strcmp(argv[0], "sim1");
  if (!strcmp(argv[1], "sa")) return one ? "band_lock_num_sa" : "band_lock_num_sa2";
  if (!strcmp(argv[1], "nsa")) return one ? "band_lock_num_nsa" : "band_lock_num_nsa2";
  return one ? "band_lock_num_lte" : "band_lock_num_lte2";
}
// The suffixes are easy to misread: a 1 marks the second address and a closing 2 marks the second
// modem. The first modem uses UtmsPingAddr and UtmsPingAddr1, the second UtmsPingAddr2 and
// UtmsPingAddr12. UtmsPingAddr2 is thus the second modem's first address, not the first modem's
// second one.
const char *icmp_address_key(struct vty *, int, const char *argv[]) {
  bool one = !strcmp(argv[0], "modem1");
  if (!strcmp(argv[1], "ip1")) return one ? "UtmsPingAddr" : "UtmsPingAddr2";
  return one ? "UtmsPingAddr1" : "UtmsPingAddr12";
}
// For keys that depend on two words of the command, which modem_key and sim_key cannot express
// because they choose by argument 0 alone. The function receives the command's arguments and
// returns the key name.
constexpr cli_key built_key(const char *(*build)(struct vty *, int, const char *[])) {
  return {cli_key_kind::BUILD, nullptr, nullptr, -1, nullptr, build};
}

// k1 belongs to "modem1" and k2 to the other word. Swapping the two names would still compile, but
// it would store one modem's setting under the other's key.
constexpr cli_key modem_key(const char *k1, const char *k2) { return cli_key_instance(0, "modem1", k1, k2); }
constexpr cli_key sim_key(const char *k1, const char *k2) { return cli_key_instance(0, "sim1", k1, k2); }

const cli_write weight_writes[] = {{modem_key("modem1_weight", "modem2_weight"), cli_arg(1)}};
// This command has no leading modem word, so argument 0 is the enable or disable choice itself.
const cli_write load_balance_writes[] = {flag("load_balance_enable", 0)};
const cli_write band_lock_num_writes[] = {{built_key(band_lock_key), cli_arg(2)}};
// The switch and the band lists are separate commands with separate keys, so a lock can be turned
// off without losing its list of bands.
const cli_write bandlock_writes[] = {
    {sim_key("band_lock_enable", "band_lock_enable2"), cli_mapped(1, cli_enable_flag)}};
const cli_write nr_type_writes[] = {{sim_key("NR_type", "NR_type2"), cli_arg(1)}};
// A map with a null default relies on the grammar: each word the command accepts has an entry,
// here "others" and "verizon". A word added to the command string needs an entry too.
const cli_write operator_writes[] = {
    {sim_key("cops_network", "cops_network2"), cli_mapped(1, CLI_MAP(operator_codes, nullptr))}};
const cli_write mtu_writes[] = {{modem_key("modem_mtu", "modem_mtu2"), cli_arg(1)}};
const cli_write enable_writes[] = {{modem_key("enable_modem", "enable_modem2"), cli_mapped(1, cli_enable_flag)}};
const cli_write ppp_writes[] = {{modem_key("lte_use_ppp", "lte_use_ppp2"), cli_mapped(1, cli_enable_flag)}};
// The words here are on and off, hence cli_on_flag; the commands that take enable or disable use
// cli_enable_flag.
const cli_write icmp_check_writes[] = {{modem_key("PingEnable", "PingEnable2"), cli_mapped(1, cli_on_flag)}};
const cli_write icmp_ip_writes[] = {{built_key(icmp_address_key), cli_arg(2)}};
const cli_write icmp_interval_writes[] = {{modem_key("PingInterval", "PingInterval2"), cli_arg(1)}};
const cli_write icmp_retry_writes[] = {{modem_key("PingMax", "PingMax2"), cli_arg(1)}};
const cli_write icmp_action_writes[] = {
    {modem_key("icmp_action", "icmp_action2"), cli_mapped(1, CLI_MAP(icmp_actions, nullptr))}};
const cli_write traffic_check_writes[] = {{modem_key("rx_tx_enable", "rx_tx_enable2"), cli_mapped(1, cli_on_flag)}};
const cli_write traffic_mode_writes[] = {
    {modem_key("rx_tx_mode", "rx_tx_mode2"), cli_mapped(1, CLI_MAP(traffic_modes, nullptr))}};
const cli_write traffic_interval_writes[] = {{modem_key("rx_tx_check_int", "rx_tx_check_int2"), cli_arg(1)}};
const cli_write traffic_action_writes[] = {
    {modem_key("rx_tx_action", "rx_tx_action2"), cli_mapped(1, CLI_MAP(traffic_actions, nullptr))}};
// One command fills two keys of the same modem, so the server name and its port change together.
const cli_write cimi_writes[] = {{modem_key("tcp_server", "tcp_server2"), cli_arg(1)},
                                 {modem_key("tcp_port", "tcp_port2"), cli_arg(2)}};
// The position in cli_arg must agree with the CMD_SECRET(1) of this command's row; if a variable
// word were added before the code, both would have to move. The same holds for the PIN.
const cli_write sms_code_writes[] = {{modem_key("smspasswd", "smspasswd2"), cli_arg(1)}};
const cli_write operator_lock_writes[] = {{modem_key("cops_oper", "cops_oper2"), cli_arg(1)}};
// The mode concerns the pair of cards, so the key is fixed and the mode word is argument 0.
const cli_write dualsim_writes[] = {{cli_key_fixed("dualsim"), cli_mapped(0, CLI_MAP(dualsim_modes, nullptr))}};
// These two keys do not follow the usual pattern of one name with and without a 2: sim1 uses
// main_timeout and sim2 uses backup_timeout.
const cli_write sim_timeout_writes[] = {{sim_key("main_timeout", "backup_timeout"), cli_arg(1)}};
const cli_write pin_writes[] = {{sim_key("CelldialPincode", "CelldialPincode2"), cli_arg(1)}};
const cli_write apn_writes[] = {{sim_key("CelldialApn", "CelldialApn2"), cli_arg(1)}};
// The grammar accepts the word null in place of the user name or the password, which is why both
// arguments go through cli_nullable instead of cli_arg. The password is argument 2, the one the
// row marks as secret.
const cli_write user_password_writes[] = {{sim_key("CelldialUser", "CelldialUser2"), cli_nullable(1)},
                                          {sim_key("CelldialPwd", "CelldialPwd2"), cli_nullable(2)}};
const cli_write svc_code_writes[] = {{sim_key("CelldialNum", "CelldialNum2"), cli_arg(1)}};
const cli_write auth_writes[] = {{sim_key("auth_type", "auth_type2"), cli_mapped(1, CLI_MAP(auth_codes, nullptr))}};
const cli_write local_ip_writes[] = {{sim_key("local_ip", "local_ip2"), cli_arg(1)}};

// In the order the node lists them; the network-type form comes after the
// SIM timeout (cli/core/network_type.cc).
cli_setting settings[] = {
    CLI_SETTING_NO_CHECKS("(modem1|modem2) (disable|enable)", MODEMS "Switch the modem off\nSwitch the modem on\n",
                          enable_writes),
    CLI_SETTING_NO_CHECKS("(modem1|modem2) mtu <0-1500>",
                          MODEMS "Largest packet on the cellular link\n"
                                 "Bytes (0: the default)\n",
                          mtu_writes),
    CLI_SETTING_NO_CHECKS("(sim1|sim2) network (others|verizon)",
                          SIMS "The carrier's network\nAny other carrier\nThe carrier that needs its own dialling\n",
                          operator_writes),
    CLI_SETTING_NO_CHECKS("(sim1|sim2) 5g-mode (0|1|2)", SIMS "5G mode\nSA and NSA\nNSA only\nSA only\n",
                          nr_type_writes),
    CLI_SETTING_NO_CHECKS("(sim1|sim2) bandlock (enable|disable)",
                          SIMS "Lock the modem to the listed bands\n" CLI_HELP_ENABLE_DISABLE, bandlock_writes),
    CLI_SETTING_NO_CHECKS("(sim1|sim2) (sa|nsa|lte) WORD",
                          SIMS "Bands locked in 5G SA\nBands locked in 5G NSA\nBands locked in LTE\nBand numbers\n",
                          band_lock_num_writes),
    CLI_SETTING_NO_CHECKS("load balance (enable|disable)",
                          "Share traffic between the two modems\nBy their weights\n" CLI_HELP_ENABLE_DISABLE,
                          load_balance_writes),
    CLI_SETTING_NO_CHECKS("(modem1|modem2) weight <1-10>", MODEMS "Share of the traffic under load balance\nWeight\n",
                          weight_writes),
    CLI_SETTING_NO_CHECKS("(modem1|modem2) ppp mode (disable|enable)",
                          MODEMS "Dial-up over PPP\nThe dial-up mode\nDial without PPP\nDial over PPP\n", ppp_writes),
    CLI_SETTING_NO_CHECKS("(modem1|modem2) icmp check (on|off)",
                          MODEMS "Link check by ping\nSwitch the check\n" CLI_HELP_ON_OFF, icmp_check_writes),
    CLI_SETTING("(modem1|modem2) icmp check (ip1|ip2) A.B.C.D",
                MODEMS "Link check by ping\nThe addresses pinged\nFirst address\nSecond address\nIPv4 address\n",
                icmp_ip_checks, icmp_ip_writes),
    CLI_SETTING_NO_CHECKS("(modem1|modem2) icmp interval <1-1440>",
                          MODEMS "Link check by ping\nTime between checks\nSeconds\n", icmp_interval_writes),
    CLI_SETTING("(modem1|modem2) icmp retry <1-1440>",
                MODEMS "Link check by ping\nFailed pings before the action\nCount\n", icmp_retry_checks,
                icmp_retry_writes),
    CLI_SETTING_NO_CHECKS("(modem1|modem2) icmp fail action (reconnect|reboot|switch_sim)",
                          MODEMS "Link check by ping\nWhen the check fails\nWhat to do\nDial again\n"
                                 "Restart the router\nChange to the other SIM card\n",
                          icmp_action_writes),
    CLI_SETTING_NO_CHECKS("(modem1|modem2) traffic check (on|off)",
                          MODEMS "Link check by traffic\nSwitch the check\n" CLI_HELP_ON_OFF, traffic_check_writes),
    CLI_SETTING_NO_CHECKS("(modem1|modem2) traffic check mode (rx|tx|rx&tx)",
                          MODEMS "Link check by traffic\nSwitch the check\nThe traffic counted\nReceived\nSent\n"
                                 "Received and sent\n",
                          traffic_mode_writes),
    CLI_SETTING("(modem1|modem2) traffic interval <1-1440>",
                MODEMS "Link check by traffic\nTime between checks\nSeconds\n", traffic_interval_checks,
                traffic_interval_writes),
    CLI_SETTING_NO_CHECKS("(modem1|modem2) traffic fail action (reconnect|reboot)",
                          MODEMS "Link check by traffic\nWhen the check fails\nWhat to do\nDial again\n"
                                 "Restart the router\n",
                          traffic_action_writes),
    CLI_SETTING("(modem1|modem2) cimi server WORD port <1-65535>",
                MODEMS "Report the SIM identity\nTo a TCP server\nServer address or name\nThe server's port\n"
                       "Port\n",
                cimi_checks, cimi_writes),
    CLI_SETTING_SECRET_NO_CHECKS("(modem1|modem2) sms code WORD",
                                 MODEMS "Commands by SMS\nThe code an SMS command must carry\nCode\n", sms_code_writes,
                                 CMD_SECRET(1)),
    CLI_SETTING_NO_CHECKS("(modem1|modem2) operator lock WORD",
                          MODEMS "The carrier's network\nUse this carrier only\nOperator code\n", operator_lock_writes),
    CLI_SETTING_NO_CHECKS("dualsim mode (failover|onlysim1|onlysim2|backup)",
                          "The two SIM cards\nHow they are used\nChange to the other card on failure\n"
                          "SIM card 1 only\nSIM card 2 only\nSIM card 2 as backup of SIM card 1\n",
                          dualsim_writes),
    CLI_SETTING("(sim1|sim2) timeout <10-1440>", SIMS "Time before changing to the other card\nSeconds\n",
                sim_timeout_checks, sim_timeout_writes),
    CLI_SETTING_SECRET_NO_CHECKS("(sim1|sim2) pin-code CODE", SIMS "The card's PIN\nPIN\n", pin_writes, CMD_SECRET(1)),
    CLI_SETTING_NO_CHECKS("(sim1|sim2) access-point-name WORD", SIMS "Access point name\nName\n", apn_writes),
    CLI_SETTING_SECRET_NO_CHECKS("(sim1|sim2) username (WORD|null) password (CODE|null)",
                                 SIMS "Dial-up user name\nUser name\nNo user name\nDial-up password\nPassword\n"
                                      "No password\n",
                                 user_password_writes, CMD_SECRET(2)),
    CLI_SETTING_NO_CHECKS("(sim1|sim2) svc-code CODE", SIMS "Dial number\nNumber\n", svc_code_writes),
    CLI_SETTING_NO_CHECKS("(sim1|sim2) ppp advance authernication (auto|pap|chap|ms-chap|ms-chap2)",
                          SIMS "Dial-up over PPP\nAdvanced settings\nAuthentication\nAutomatic\nPAP\nCHAP\n"
                               "MS-CHAP\nMS-CHAP version 2\n",
                          auth_writes),
    CLI_SETTING("(sim1|sim2) local ip A.B.C.D", SIMS "Local settings\nThe address asked for\nIPv4 address\n",
                local_ip_checks, local_ip_writes),
};

// The three keys are those of sim1, so the page describes the first card. The authentication type
// has no row because its text comes from cell_auth_type_name; config_write_modem prints it after
// the table.
constexpr cli_page_row modem_page[] = {
    cli_page_format({cli_page_kind::TEXT, nullptr, nullptr, {}, nullptr, nullptr}, "interface modem%s"),
    {cli_page_kind::VALUE, "APN", "CelldialApn", {}, nullptr, nullptr},
    {cli_page_kind::VALUE, "Username", "CelldialUser", {}, nullptr, nullptr},
    {cli_page_kind::MASKED, "Password", "CelldialPwd", {}, nullptr, nullptr},
};

// For the pages the stored value comes first and the shown text second. A value other than "1"
// gets the default given in the row: "Unknown" for the modem and the card, "Connecting...." for
// the connection.
constexpr cli_map_entry ready[] = {{"1", "Ready"}};
constexpr cli_map_entry connected[] = {{"1", "Connected"}};
// An empty signal value is shown as 0 instead of a blank.
constexpr cli_map_entry empty_signal[] = {{"", "0"}};
// Three rows read sim_state. A stored 1 appears as "Ready" under USIM Status, as "1" under USIM ID
// and as "Connected" under Connection Status, so a change in what that key holds affects all
// three.
constexpr cli_page_row information_page[] = {
    {cli_page_kind::TEXT, "Modem Status:", nullptr, {}, nullptr, nullptr},
    {cli_page_kind::VALUE, "Connection Type", "wan_iface", {}, nullptr, nullptr},
    {cli_page_kind::VALUE, "MAC Address", "wan_hwaddr", {}, nullptr, nullptr},
    {cli_page_kind::VALUE, "Modem Type", "mdoem_type", {}, nullptr, nullptr},
    {cli_page_kind::VALUE, "Modem IMEI", "modem_imei", {}, nullptr, nullptr},
    {cli_page_kind::MAPPED, "Modem Status", "modem_state", CLI_MAP(ready, "Unknown"), nullptr, nullptr},
    {cli_page_kind::VALUE, "Cellular ISP", "cops", {}, nullptr, nullptr},
    {cli_page_kind::VALUE, "Cellular Network", "cell_network", {}, nullptr, nullptr},
    {cli_page_kind::MAPPED, "USIM Status", "sim_state", CLI_MAP(ready, "Unknown"), nullptr, nullptr},
    // No key holds the card's identity; the line shows the card state as
    // the SIM's manager stores it.
    {cli_page_kind::VALUE, "USIM ID", "sim_state", {}, nullptr, nullptr},
    {cli_page_kind::MAPPED, "Modem Signal", "csq", CLI_MAP(empty_signal, nullptr), nullptr, nullptr},
    {cli_page_kind::VALUE, "IP Address", "wan_ipaddr", {}, nullptr, nullptr},
    {cli_page_kind::VALUE, "Subnet Mask", "wan_netmask", {}, nullptr, nullptr},
    {cli_page_kind::VALUE, "Gateway", "wan_gateway_get", {}, nullptr, nullptr},
    {cli_page_kind::MAPPED, "Connection Status", "sim_state", CLI_MAP(connected, "Connecting...."), nullptr, nullptr},
    {cli_page_kind::VALUE, "Connection Uptime", "timeUpLink", {}, nullptr, nullptr},
};

int show_interface_modem(cmd_element *, struct vty *vty, int, const char *[]) {
  // The command shares its printing with the configuration writer, so the two texts cannot drift
  // apart. The writer's own result, 1, is dropped because the shell expects a CMD_RESULT value
  // here.
  config_write_modem(vty);
  return CMD_RESULT_OK;
}

int show_modem_information(cmd_element *, struct vty *vty, int, const char *[]) {
  cli_page_print(vty, information_page, CLI_COUNT(information_page), ':');
  return CMD_RESULT_OK;
}

int modem_restart(cmd_element *, struct vty *vty, int, const char *[]) {
  return stream_restart(vty, "modem_checkdial", "service modem restarted.");
}

// What one of the enable keys held before the console, to give it back.
struct saved_key {
  const char *key;
  // Kept apart from `value` because an unset key and a key holding an empty string both leave
  // `value` empty, yet the first must be unset again and the second written back.
  bool set;
  // A copy of the text, so that restoring it does not depend on the pointer from nvram_get still
  // being good after the key is overwritten.
  std::string value;
};

// Gives the session to the serial device named in argv[0] until at_command_process returns. Both
// modems are switched off for that time, not just the one behind the device. Nothing returns early
// between changing the state and restoring it, so a console that fails also gives back the keys
// and the session fields; an early return added in between would leave both modems disabled.
int modem_at(cmd_element *, struct vty *vty, int, const char *argv[]) {
  saved_key saved[] = {{"enable_modem", false, {}}, {"enable_modem2", false, {}}};
  // Both keys are read before either is overwritten; once the "0" is stored, the earlier value
  // exists in `saved` alone.
  for (auto &s : saved) {
    const char *v = nvram_get(s.key);
    s.set = v != nullptr;
    if (v) s.value = v;
  }
  // The dialler must not touch the serial device while the operator does.
  for (auto &s : saved) cli_nvram_set(s.key, "0");
  // By now both enable keys hold "0", so a dialler that starts later and reads them finds the
  // modems off. The -9 is SIGKILL, which a process cannot catch, so the dialler ends at once and
  // without any cleanup of its own.
  static const char *const killall[] = {"killall", "-9", "modem_checkdial", nullptr};
  ormel_run_blocking(killall);

  // The two fields are remembered and later put back as they were, instead of being reset to null
  // and 0, because the session may already have had other values in them.
  struct thread *write_event = vty->write_event;
  uint8_t child_running = vty->child_running;
  vty->write_event = nullptr;
  vty->child_running = 1;
  int ended = at_command_process(vty, argv[0]);
  vty->write_event = write_event;
  vty->child_running = child_running;
  // A zero result means the console failed. The message waits until the session fields are back,
  // so it is written in the session's normal state.
  if (!ended) vty_out(vty, "Some error happen%s", VTY_NEWLINE);

  // Back to what the operator had: a modem switched off stays off.
  for (const auto &s : saved) {
    if (s.set)
      cli_nvram_set(s.key, s.value.c_str());
    else
      nvram_unset(s.key);
  }
  return CMD_RESULT_OK;
}

cmd_element show_interface_modem_cmd = cli_record("show interface modem", show_interface_modem,
                                                  CLI_HELP_SHOW
                                                  "An interface's settings\n"
                                                  "The cellular modems and SIM cards\n");
cmd_element modem_at_cmd = cli_record(
    "at WORD", modem_at, "Talk to a modem with AT commands (Ctrl-B or Ctrl-C ends)\nThe modem's serial device\n");
cmd_element modem_restart_cmd =
    cli_record("modem restart", modem_restart, "The cellular modems\nRestart the modem service\n");
cmd_element show_modem_information_cmd =
    cli_record("show modem-information", show_modem_information, CLI_HELP_SHOW "The modem's status\n");

}  // namespace

// Reads auth_type, the key of sim1, so the name concerns the first card even when the second is in
// use. A stored 3 gives "MS-CHAP"; 0 and numbers outside 1 to 4 give "Auto". The strings are
// literals and must not be freed. The cellular summary in status.cc prints this name as well.
const char *cell_auth_type_name(void) {
  switch (nvram_get_int("auth_type")) {
    case 1: return "PAP";
    case 2: return "CHAP";
    case 3: return "MS-CHAP";
    case 4: return "MS-CHAPv2";
    default: return "Auto";
  }
}

int config_write_modem(struct vty *vty) {
  // The table opens with the "interface modem" line, so it has to be printed before the Auth_type
  // line that belongs under it.
  cli_page_print(vty, modem_page, CLI_COUNT(modem_page), ' ');
  // %-25s pads the label to 25 columns, so the value starts in the same column whatever shorter
  // label is used.
  vty_out(vty, "  %-25s %s%s", "Auth_type", cell_auth_type_name(), VTY_NEWLINE);
  return 1;
}

void modem_install(int node) {
  // The privileged node gets the status page and nothing else. Any other node gets the settings,
  // the modem page, the AT console and the restart, but not "show modem-information". One call
  // serves one node, so both kinds need a call of their own.
  if (node == ENABLE_NODE) {
    install_element(node, &show_modem_information_cmd);
    return;
  }
  // The loop takes each row by reference: install_element is handed a pointer, and a command
  // inside a copied row would be gone at the end of the pass. The table itself has static storage.
  for (auto &row : settings) install_element(node, cli_setting_cmd(row));
  install_element(node, &show_interface_modem_cmd);
  install_element(node, &modem_at_cmd);
  install_element(node, &modem_restart_cmd);
}
