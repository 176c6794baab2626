// The WAN port (eth0): its connection type, static address, PPPoE account
// and connection mode, MTU, multilink PPP, use as a LAN port and DNS
// servers; the restart of the WAN service and the port's page.
#include "cli/core/record.h"
#include "cli/system/wan.h"

#include <string>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/page.h"
#include "cli/core/run.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/vocabulary.h"
#include "shell/vty.h"

namespace {

using cli_rows::word;

// Both refusal texts are format strings with one %s, so new wording has to keep that single
// conversion. The doubled percent sign in the second text is the format escape for one.
#define NUMBER_MALFORMED "length is malformed%s"
#define NEXT_HOP_MALFORMED "%% Malformed Next-hop address%s"

// 1492 is the PPPoE default and needs no MTU of its own. The number
// decides, not the text: 01492 is the default too.
std::string mtu_flag(int argc, const char *argv[]) {
  // The tests run left to right: argv[0] is read only when a word was given, and mtu is compared
  // only once the word has parsed as a number. 1492 gives "0", while 1400, a missing word or an
  // unparsable one gives "1".
  long long mtu = 0;
  return argc > 0 && cli_number_whole(argv[0], &mtu) && mtu == 1492 ? "0" : "1";
}

// Joins both servers with one blank, so words A and B become "A B". A missing word counts as empty
// text but the blank stays.
std::string dns_pair(int argc, const char *argv[]) {
  return std::string(argc > 0 ? argv[0] : "") + " " + (argc > 1 ? argv[1] : "");
}

// The typed word itself is stored as wan_proto, and the rows of wan_page compare against the same
// words, so renaming a type here means renaming it there too.
const cli_write ip_mode_writes[] = {{cli_key_fixed("ppp_demand"), cli_const("4")}, word("wan_proto", 0)};

// The second word is tested twice, for the form of an address and for being a netmask, and each
// test has its own message.
const cli_check static_ip_checks[] = {
    cli_is_address(0, NEXT_HOP_MALFORMED, CMD_RESULT_WARNING),
    cli_is_address(1, NEXT_HOP_MALFORMED, CMD_RESULT_WARNING),
    cli_is_netmask(1, "%% invalid netmask %s", CMD_RESULT_WARNING),
    cli_is_address(2, NEXT_HOP_MALFORMED, CMD_RESULT_WARNING),
};
// Argument numbers count the variable words only: in "wan static ip A mask B gateway C", A is 0, B
// is 1 and C is 2.
const cli_write static_ip_writes[] = {word("wan1_ipaddr", 0), word("wan1_netmask", 1), word("wan1_gateway", 2)};

const cli_write pppoe_account_writes[] = {word("ppp_username", 0), word("ppp_passwd", 1), word("ppp_service", 2)};

// The bounds repeat the <576-1500> of the command text; change both together. The same holds for
// the idle time and the redial period below.
const cli_check mtu_checks[] = {cli_whole_number(0, 576, 1500, NUMBER_MALFORMED, CMD_RESULT_WARNING)};
// Both keys come from the same word, so flag and size cannot drift apart: 1400 stores "1" and
// 1400, 1492 stores "0" and 1492.
const cli_write mtu_writes[] = {{cli_key_fixed("mtu_enable"), cli_built(mtu_flag)}, word("wan_mtu", 0)};

const cli_check idle_time_checks[] = {cli_whole_number(0, 3, 1440, NUMBER_MALFORMED, CMD_RESULT_WARNING)};
// wan_demand is "1" here and "0" in always_writes. Each mode writes its own time key and leaves
// the other mode's time as it was.
const cli_write ondemand_writes[] = {{cli_key_fixed("wan_demand"), cli_const("1")}, word("ppp_idletime", 0)};

const cli_check redial_checks[] = {cli_whole_number(0, 1, 86400, NUMBER_MALFORMED, CMD_RESULT_WARNING)};
const cli_write always_writes[] = {{cli_key_fixed("wan_demand"), cli_const("0")}, word("ppp_redialperiod", 0)};

const cli_write mlppp_writes[] = {{cli_key_fixed("ppp_mlppp"), cli_mapped(0, cli_disable_flag)}};
const cli_write as_lan_writes[] = {{cli_key_fixed("wan_aslan"), cli_mapped(0, cli_disable_flag)}};
// Both servers share one key, so the command has to take the two together; one cannot be replaced
// alone.
const cli_write dns_writes[] = {{cli_key_fixed("wan1_get_dns"), cli_built(dns_pair)}};

// Adjacent literals join into one help text with a line for each command word and each choice, in
// command order. A word added to a command needs its line at the same position.
#define WAN "WAN port\n"
#define PPPOE WAN "PPPoE connection\n"
#define CNNT_MODE PPPOE "Connection mode\n"

cli_setting wan_ip_mode_cmd = CLI_SETTING_NO_CHECKS(
    "ip mode (disabled|dhcp|static|pppoe)",
    "IP settings\nConnection type\nNo connection\nDHCP client\nStatic address\nPPPoE\n", ip_mode_writes);
cli_setting wan_static_ip_cmd = CLI_SETTING("wan static ip A.B.C.D mask A.B.C.D gateway A.B.C.D",
                                            WAN
                                            "Static address\nIP address\nIPv4 address\nNetmask\nNetmask\n"
                                            "Gateway\nGateway address\n",
                                            static_ip_checks, static_ip_writes);
// CMD_SECRET counts arguments from 0, so 1 marks the password between user name and service name.
// Reordering the words means moving this mark and the write indexes.
cli_setting wan_pppoe_account_cmd =
    CLI_SETTING_SECRET_NO_CHECKS("wan pppoe username WORD passwd WORD service WORD",
                                 PPPOE "User name\nUser name\nPassword\nPassword\nService name\nService name\n",
                                 pppoe_account_writes, CMD_SECRET(1));
cli_setting wan_mtu_cmd = CLI_SETTING("wan mtu <576-1500>", WAN "Largest packet size\nBytes\n", mtu_checks, mtu_writes);
cli_setting wan_pppoe_ondemand_cmd = CLI_SETTING(
    "wan pppoe cnntmode ondemand idle_time <3-1440> ",
    CNNT_MODE "Connect on demand\nIdle time before the link drops\nIdle time\n", idle_time_checks, ondemand_writes);
cli_setting wan_pppoe_always_cmd =
    CLI_SETTING("wan pppoe cnntmode always redialperiod <1-86400>",
                CNNT_MODE "Always connected\nRedial period\nRedial period\n", redial_checks, always_writes);
cli_setting wan_mlppp_cmd =
    CLI_SETTING_NO_CHECKS("wan mlppp (disable|enable) ", WAN "Multilink PPP\n" CLI_HELP_DISABLE_ENABLE, mlppp_writes);
cli_setting wan_as_lan_cmd = CLI_SETTING_NO_CHECKS(
    "wan as lan (disable|enable) ", WAN "Use the WAN port\nas a LAN port\n" CLI_HELP_DISABLE_ENABLE, as_lan_writes);
cli_setting ip_dns_cmd = CLI_SETTING_NO_CHECKS(
    "ip dns A.B.C.D A.B.C.D", "IP settings\nDNS servers\nFirst DNS server\nSecond DNS server\n", dns_writes);

int wan_restart(cmd_element *, struct vty *vty, int, const char *[]) {
  return stream_restart(vty, "wan", "service wan restarted.");
}

int show_interface_eth0(cmd_element *, struct vty *vty, int, const char *[]) {
  wan_page_print(vty, ':');
  return CMD_RESULT_OK;
}

cmd_element wan_restart_cmd = cli_record("wan restart", wan_restart, WAN "Restart the WAN service\n");
cmd_element show_interface_eth0_cmd =
    cli_record("show interface eth0", show_interface_eth0, "Show settings\nInterface\nThe WAN port\n");

// A null proto leaves the condition key null as well, which makes the row unconditional. Otherwise
// the row is tied to wan_proto holding proto.
constexpr cli_page_row row(cli_page_kind kind, const char *label, const char *key, const char *proto) {
  return {kind, label, key, {}, proto ? "wan_proto" : nullptr, proto};
}

// Table order is print order. MTU has a row per connection type because a row can name only one;
// for "static" the page shows type, address, mask, gateway and MTU.
const cli_page_row wan_page[] = {
    row(cli_page_kind::VALUE, "WAN Type", "wan_proto", nullptr),
    row(cli_page_kind::VALUE, "MTU", "wan_mtu", "dhcp"),
    row(cli_page_kind::VALUE, "Username", "ppp_username", "pppoe"),
    row(cli_page_kind::MASKED, "Password", "ppp_passwd", "pppoe"),
    row(cli_page_kind::VALUE, "Service Name", "ppp_service", "pppoe"),
    row(cli_page_kind::VALUE, "MTU", "wan_mtu", "pppoe"),
    row(cli_page_kind::VALUE, "IP Address", "wan_ipaddr", "static"),
    row(cli_page_kind::VALUE, "Subnet Mask", "wan_netmask", "static"),
    row(cli_page_kind::VALUE, "Gateway", "wan_gateway", "static"),
    row(cli_page_kind::VALUE, "MTU", "wan_mtu", "static"),
};

}  // namespace

void wan_page_print(struct vty *vty, char separator) { cli_page_print(vty, wan_page, CLI_COUNT(wan_page), separator); }

// Prints the same rows as the show command, but under an interface heading and with a blank as
// separator, so a new row in wan_page appears in both outputs.
int config_write_eth0(struct vty *vty) {
  vty_out(vty, "%s %s", "interface eth0", VTY_NEWLINE);
  wan_page_print(vty, ' ');
  return 1;
}

// Registration passes pointers to the file-scope rows and records. The last two have handlers of
// their own and are installed directly instead of through cli_setting_cmd.
void wan_install(int node) {
  install_element(node, cli_setting_cmd(wan_ip_mode_cmd));
  install_element(node, cli_setting_cmd(wan_static_ip_cmd));
  install_element(node, cli_setting_cmd(wan_pppoe_account_cmd));
  install_element(node, cli_setting_cmd(wan_mtu_cmd));
  install_element(node, cli_setting_cmd(wan_pppoe_ondemand_cmd));
  install_element(node, cli_setting_cmd(wan_pppoe_always_cmd));
  install_element(node, cli_setting_cmd(wan_mlppp_cmd));
  install_element(node, cli_setting_cmd(wan_as_lan_cmd));
  install_element(node, cli_setting_cmd(ip_dns_cmd));
  install_element(node, &wan_restart_cmd);
  install_element(node, &show_interface_eth0_cmd);
}
