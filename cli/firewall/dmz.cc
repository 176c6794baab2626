// The DMZ host and the router's names: seven settings of the configuration
// node, each one key.
#include "cli/core/install_hooks.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/vocabulary.h"

namespace {

using cli_rows::flag;
using cli_rows::word;

// The index counts only the words the user chooses or fills in, so the address in "ip inside
// A.B.C.D" is word 0, not word 2. The same numbering holds for the write rows below.
const cli_check inside_address[] = {cli_is_address(0, "Error ip address%s", CMD_RESULT_WARNING)};

const cli_write dmz_mode_writes[] = {flag("dmz_enable", 0)};
const cli_write dmz_ip_inside_writes[] = {word("dmz_ipaddr", 0)};
// Kept as typed and left unchecked, because the word may also be a subnet, a range or a domain,
// which an address check would refuse.
const cli_write dmz_ip_ouside_writes[] = {word("dmz_sip", 0)};
// The first word picks the key and the second gives the value: "dmz remote cli enable" sets
// dmz_cli and leaves dmz_ra as it was.
const cli_write dmz_remote_writes[] = {
    {cli_key_instance(0, "web", "dmz_ra", "dmz_cli"), cli_mapped(1, cli_enable_flag)}};
const cli_write wan_hostname_writes[] = {word("wan_hostname", 0)};
const cli_write router_name_writes[] = {word("router_name", 0)};
const cli_write wan_domain_writes[] = {word("wan_domain", 0)};

cli_setting dmz_mode_cmd =
    CLI_SETTING_NO_CHECKS("dmz (enable|disable)", "DMZ host\n" CLI_HELP_ENABLE_DISABLE, dmz_mode_writes);
cli_setting dmz_ip_inside_cmd = CLI_SETTING("ip inside A.B.C.D", "IP settings\nThe DMZ host on the LAN\nIPv4 address\n",
                                            inside_address, dmz_ip_inside_writes);
// "ouside" is the word the router's operators and their scripts type.
cli_setting dmz_ip_ouside_cmd = CLI_SETTING_NO_CHECKS(
    "ip ouside WORD",
    "IP settings\nThe outside sources let through to the DMZ host\nAddress, subnet, range or domain\n",
    dmz_ip_ouside_writes);
cli_setting dmz_remote_cmd = CLI_SETTING_NO_CHECKS(
    "dmz remote (web|cli) (enable|disable)",
    "DMZ host\nThe router's own access from outside\nWeb access\nCommand-line access\n" CLI_HELP_ENABLE_DISABLE,
    dmz_remote_writes);
cli_setting wan_hostname_cmd = CLI_SETTING_NO_CHECKS(
    "wan hostname WORD", "WAN port\nHost name given on the WAN side\nHost name\n", wan_hostname_writes);
cli_setting router_name_cmd = CLI_SETTING_NO_CHECKS("routname WORD", "The router's name\nName\n", router_name_writes);
cli_setting wan_domain_cmd = CLI_SETTING_NO_CHECKS("domain WORD", "Domain name\nName\n", wan_domain_writes);

}  // namespace

// The records are private to this file, so this is the one place that makes them reachable. A
// setting added above also needs a line here, or it cannot be typed at the node.
void dmz_install(int node) {
  install_element(node, cli_setting_cmd(dmz_mode_cmd));
  install_element(node, cli_setting_cmd(dmz_ip_inside_cmd));
  install_element(node, cli_setting_cmd(dmz_ip_ouside_cmd));
  install_element(node, cli_setting_cmd(dmz_remote_cmd));
  install_element(node, cli_setting_cmd(wan_hostname_cmd));
  install_element(node, cli_setting_cmd(router_name_cmd));
  install_element(node, cli_setting_cmd(wan_domain_cmd));
}
