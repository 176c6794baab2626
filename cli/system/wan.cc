// The WAN port (eth0): its connection type, static address, PPPoE account
// and connection mode, MTU, multilink PPP, use as a LAN port and DNS
// servers; the restart of the WAN service and the port's page.
#include "cli/system/wan.h"

#include <string>

#include "cli/core/install_hooks.h"
#include "cli/core/page.h"
#include "cli/core/run.h"
#include "cli/core/setting.h"
#include "shell/vty.h"
#include "shell/vty_run.h"

namespace {

#define NUMBER_MALFORMED "length is malformed%s"
#define NEXT_HOP_MALFORMED "%% Malformed Next-hop address%s"
#define ON_OFF "Disable\nEnable\n"

constexpr cli_map_entry disable_0[] = {{"disable", "0"}};
constexpr cli_map enable_flag = {disable_0, CLI_COUNT(disable_0), "1"};
// 1492 is the PPPoE default and needs no MTU of its own.
constexpr cli_map_entry default_mtu[] = {{"1492", "0"}};
constexpr cli_map mtu_flag = {default_mtu, CLI_COUNT(default_mtu), "1"};

std::string dns_pair(int argc, const char *argv[]) {
  return std::string(argc > 0 ? argv[0] : "") + " " + (argc > 1 ? argv[1] : "");
}

const cli_write ip_mode_writes[] = {{cli_key_fixed("ppp_demand"), cli_const("4")},
                                    {cli_key_fixed("wan_proto"), cli_arg(0)}};

const cli_check static_ip_checks[] = {
    {cli_check_kind::IPV4_ADDRESS, 0, NEXT_HOP_MALFORMED, CMD_RESULT_WARNING, 0, 0, nullptr},
    {cli_check_kind::IPV4_ADDRESS, 1, NEXT_HOP_MALFORMED, CMD_RESULT_WARNING, 0, 0, nullptr},
    {cli_check_kind::NETMASK, 1, "%% invalid netmask %s", CMD_RESULT_WARNING, 0, 0, nullptr},
    {cli_check_kind::IPV4_ADDRESS, 2, NEXT_HOP_MALFORMED, CMD_RESULT_WARNING, 0, 0, nullptr},
};
const cli_write static_ip_writes[] = {{cli_key_fixed("wan1_ipaddr"), cli_arg(0)},
                                      {cli_key_fixed("wan1_netmask"), cli_arg(1)},
                                      {cli_key_fixed("wan1_gateway"), cli_arg(2)}};

const cli_write pppoe_account_writes[] = {{cli_key_fixed("ppp_username"), cli_arg(0)},
                                          {cli_key_fixed("ppp_passwd"), cli_arg(1)},
                                          {cli_key_fixed("ppp_service"), cli_arg(2)}};

const cli_check mtu_checks[] = {
    {cli_check_kind::NUMBER_WHOLE, 0, NUMBER_MALFORMED, CMD_RESULT_WARNING, 576, 1500, nullptr}};
const cli_write mtu_writes[] = {{cli_key_fixed("mtu_enable"), cli_mapped(0, mtu_flag)},
                                {cli_key_fixed("wan_mtu"), cli_arg(0)}};

const cli_check idle_time_checks[] = {
    {cli_check_kind::NUMBER_WHOLE, 0, NUMBER_MALFORMED, CMD_RESULT_WARNING, 3, 1440, nullptr}};
const cli_write ondemand_writes[] = {{cli_key_fixed("wan_demand"), cli_const("1")},
                                     {cli_key_fixed("ppp_idletime"), cli_arg(0)}};

const cli_check redial_checks[] = {
    {cli_check_kind::NUMBER_WHOLE, 0, NUMBER_MALFORMED, CMD_RESULT_WARNING, 1, 86400, nullptr}};
const cli_write always_writes[] = {{cli_key_fixed("wan_demand"), cli_const("0")},
                                   {cli_key_fixed("ppp_redialperiod"), cli_arg(0)}};

const cli_write mlppp_writes[] = {{cli_key_fixed("ppp_mlppp"), cli_mapped(0, enable_flag)}};
const cli_write as_lan_writes[] = {{cli_key_fixed("wan_aslan"), cli_mapped(0, enable_flag)}};
const cli_write dns_writes[] = {{cli_key_fixed("wan1_get_dns"), cli_built(dns_pair)}};

#define WAN "WAN port\n"
#define PPPOE WAN "PPPoE connection\n"
#define CNNT_MODE PPPOE "Connection mode\n"

cli_setting wan_ip_mode_cmd = CLI_SETTING_NO_CHECKS(
    "ip mode (disabled|dhcp|static|pppoe)",
    "IP settings\nConnection type\nNo connection\nDHCP client\nStatic address\nPPPoE\n", ip_mode_writes);
cli_setting wan_static_ip_cmd = CLI_SETTING("wan static ip A.B.C.D mask A.B.C.D gateway A.B.C.D",
                                            WAN "Static address\nIP address\nIPv4 address\nNetmask\nNetmask\n"
                                                "Gateway\nGateway address\n",
                                            static_ip_checks, static_ip_writes);
cli_setting wan_pppoe_account_cmd = CLI_SETTING_SECRET_NO_CHECKS(
    "wan pppoe username WORD passwd WORD service WORD",
    PPPOE "User name\nUser name\nPassword\nPassword\nService name\nService name\n", pppoe_account_writes,
    CMD_SECRET(1));
cli_setting wan_mtu_cmd =
    CLI_SETTING("wan mtu <576-1500>", WAN "Largest packet size\nBytes\n", mtu_checks, mtu_writes);
cli_setting wan_pppoe_ondemand_cmd =
    CLI_SETTING("wan pppoe cnntmode ondemand idle_time <3-1440> ",
                CNNT_MODE "Connect on demand\nIdle time before the link drops\nIdle time\n", idle_time_checks,
                ondemand_writes);
cli_setting wan_pppoe_always_cmd =
    CLI_SETTING("wan pppoe cnntmode always redialperiod <1-86400>",
                CNNT_MODE "Always connected\nRedial period\nRedial period\n", redial_checks, always_writes);
cli_setting wan_mlppp_cmd =
    CLI_SETTING_NO_CHECKS("wan mlppp (disable|enable) ", WAN "Multilink PPP\n" ON_OFF, mlppp_writes);
cli_setting wan_as_lan_cmd =
    CLI_SETTING_NO_CHECKS("wan as lan (disable|enable) ", WAN "Use the WAN port\nas a LAN port\n" ON_OFF,
                          as_lan_writes);
cli_setting ip_dns_cmd = CLI_SETTING_NO_CHECKS("ip dns A.B.C.D A.B.C.D",
                                               "IP settings\nDNS servers\nFirst DNS server\nSecond DNS server\n",
                                               dns_writes);

int wan_restart(cmd_element *, struct vty *vty, int, const char *[]) {
  static const char *const argv[] = {"service", "wan", "restart", nullptr};
  // The message comes first: the program's output reaches the session
  // only from the event loop.
  vty_out(vty, "service wan restarted.%s", VTY_NEWLINE);
  return cli_stream_run(vty, argv, read_char);
}

int show_interface_eth0(cmd_element *, struct vty *vty, int, const char *[]) {
  wan_page_print(vty, ':');
  return CMD_RESULT_OK;
}

cmd_element wan_restart_cmd = {"wan restart", wan_restart, WAN "Restart the WAN service\n", 0, nullptr, 0};
cmd_element show_interface_eth0_cmd = {"show interface eth0", show_interface_eth0,
                                       "Show settings\nInterface\nThe WAN port\n", 0, nullptr, 0};

constexpr cli_page_row row(cli_page_kind kind, const char *label, const char *key, const char *proto) {
  return {kind, label, key, {}, proto ? "wan_proto" : nullptr, proto};
}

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

int config_write_eth0(struct vty *vty) {
  vty_out(vty, "%s %s", "interface eth0", VTY_NEWLINE);
  wan_page_print(vty, ' ');
  return 1;
}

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
