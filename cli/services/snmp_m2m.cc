// The SNMP agent's node and the M2M agent's node, each with its settings
// and status page; the community is a secret, never shown.
#include "cli/core/install_hooks.h"
#include "cli/core/page.h"
#include "cli/core/record.h"
#include "cli/core/run.h"
#include "cli/core/setting.h"
#include "cli/core/vocabulary.h"
#include "cli/services/service_rows.h"

namespace {

using namespace cli_rows;
using namespace services;

#define KEY(k) cli_key_fixed(k)

const cli_write snmp_enable_writes[] = {{KEY("snmp_enable"), cli_mapped(0, cli_enable_flag)}};
const cli_write snmp_community_writes[] = {{KEY("snmp_ro"), cli_arg(0)}};
const cli_write snmp_port_writes[] = {{KEY("snmp_port"), cli_arg(0)}};
const cli_write snmp_remote_access_writes[] = {{KEY("snmp_remote"), cli_mapped(0, cli_enable_flag)}};
const cli_write snmp_remote_ip_writes[] = {{KEY("snmp_remote_sip"), cli_arg(0)}};
const cli_write snmp_location_writes[] = {{KEY("snmp_location"), cli_arg(0)}};
const cli_write snmp_contact_writes[] = {{KEY("snmp_contact"), cli_arg(0)}};

#define SNMP "SNMP agent\n"
cli_setting snmp_enable_cmd =
    CLI_SETTING_NO_CHECKS("snmp (enable|disable)", SNMP CLI_HELP_ENABLE_DISABLE, snmp_enable_writes);
cli_setting snmp_community_cmd = CLI_SETTING_SECRET_NO_CHECKS("community WORD", "Read-only community\nCommunity\n",
                                                              snmp_community_writes, CMD_SECRET(0));
cli_setting snmp_port_cmd =
    CLI_SETTING_NO_CHECKS("snmp port <1-65535>", SNMP "Agent port\nPort number\n", snmp_port_writes);
cli_setting snmp_remote_access_cmd =
    CLI_SETTING_NO_CHECKS("snmp remote access (enable|disable)",
                          SNMP "Remote\nAccess from outside\n" CLI_HELP_ENABLE_DISABLE, snmp_remote_access_writes);
cli_setting snmp_remote_ip_cmd = CLI_SETTING_NO_CHECKS(
    "snmp remote ip WORD",
    SNMP "Remote\nAllowed remote addresses\nAn address, a prefix such as 1.1.1.0/24, or a range\n",
    snmp_remote_ip_writes);
cli_setting snmp_location_cmd =
    CLI_SETTING_NO_CHECKS("snmp location WORD", SNMP "Where the router is\nLocation\n", snmp_location_writes);
cli_setting snmp_contact_cmd =
    CLI_SETTING_NO_CHECKS("snmp contact WORD", SNMP "Who looks after the router\nContact\n", snmp_contact_writes);

const cli_check interval_checks[] = {number(0, 1, 65535)};
const cli_check retry_checks[] = {number(0, 10, 1000)};
const cli_check port_checks[] = {number(0, 1, 65535)};

constexpr cli_map_entry action_codes[] = {{"restart", "0"}, {"reconnect", "1"}, {"reboot", "2"}};
constexpr cli_map failaction = CLI_MAP(action_codes, nullptr);

const cli_write m2m_destination_writes[] = {{KEY("m2m_server_domain"), cli_arg(0)}};
const cli_write m2m_interval_writes[] = {{KEY("m2m_heartbeat_intval"), cli_arg(0)}};
const cli_write m2m_retry_writes[] = {{KEY("m2m_heartbeat_retry"), cli_arg(0)}};
const cli_write m2m_port_writes[] = {{KEY("m2m_server_port"), cli_arg(0)}};
const cli_write m2m_device_writes[] = {{KEY("m2m_product_id"), cli_arg(0)}};
const cli_write m2m_mode_writes[] = {{KEY("m2m_mode"), cli_arg(0)}};
const cli_write m2m_failaction_writes[] = {{KEY("m2m_error_action"), cli_mapped(0, failaction)}};

#define M2M "M2M agent\n"
cli_setting m2m_destination_cmd = CLI_SETTING_NO_CHECKS(
    "destination (A.B.C.D|WORD)", "Management server\nServer address\nServer host name\n", m2m_destination_writes);
cli_setting m2m_heartbeat_interval_cmd =
    CLI_SETTING("heartbeat interval <1-65535>", "Heartbeat\nHeartbeat interval\nthe unit is seconds\n", interval_checks,
                m2m_interval_writes);
cli_setting m2m_heartbeat_retry_cmd =
    CLI_SETTING("heartbeat retry <10-1000>", "Heartbeat\nHeartbeat retries\nRetries\n", retry_checks, m2m_retry_writes);
cli_setting m2m_port_cmd =
    CLI_SETTING("m2m port <1-65535>", M2M "Server port\nPort number\n", port_checks, m2m_port_writes);
cli_setting m2m_device_cmd =
    CLI_SETTING_NO_CHECKS("m2m device LINE", M2M "Device id\nThe id the agent reports\n", m2m_device_writes);
cli_setting m2m_mode_cmd = CLI_SETTING_NO_CHECKS("m2m (disable|enable)", M2M CLI_HELP_DISABLE_ENABLE, m2m_mode_writes);
cli_setting m2m_failaction_cmd = CLI_SETTING_NO_CHECKS(
    "m2m failaction (restart|reconnect|reboot)",
    M2M "Action when the server is lost\nRestart the agent\nReconnect to the network\nReboot the system\n",
    m2m_failaction_writes);

int m2m_restart(cmd_element *, struct vty *vty, int, const char *[]) { return stream_restart(vty, "m2m", nullptr); }
cmd_element m2m_service_restart_cmd = cli_record("m2m restart", m2m_restart, M2M "Restart the agent\n");

// Only an agent explicitly enabled shows its settings; the community shows
// as a mask.
const cli_page_row snmp_page[] = {
    text("service snmp %s"),
    stop_unless("snmp_enable", "1"),
    line("snmp_port", " Port %s%s"),
    line_if("snmp_remote_sip", " Allowed Remote IP Address %s%s", "snmp_remote", "1"),
    line("snmp_location", " Location %s%s"),
    line("snmp_contact", " Contact %s%s"),
    cli_page_format({cli_page_kind::MASKED, nullptr, "snmp_ro", {}, nullptr, nullptr}, " RO Community %s%s"),
};

// Only an explicit "disable" stops the M2M page.
const cli_page_row m2m_page[] = {
    text("service m2m %s"),
    stop_if("m2m_mode", "disable"),
    line("m2m_error_action", " Fail Action %s%s"),
    line("m2m_product_id", " Device ID %s%s"),
    line("m2m_server_domain", " M2M Server ip %s%s"),
    line("m2m_server_port", " M2M Server port %s%s"),
    line("m2m_heartbeat_intval", " Heartbeat Intval %s%s"),
    line("m2m_heartbeat_retry", " Heartbeat Retry %s%s"),
};

}  // namespace

int config_write_snmp(struct vty *vty) {
  cli_page_print(vty, snmp_page, CLI_COUNT(snmp_page), ' ');
  return 1;
}

int config_write_m2m(struct vty *vty) {
  cli_page_print(vty, m2m_page, CLI_COUNT(m2m_page), ' ');
  return 1;
}

void snmp_m2m_install(int node) {
  if (node == SNMP_NODE) {
    install_element(node, cli_setting_cmd(snmp_enable_cmd));
    install_element(node, cli_setting_cmd(snmp_community_cmd));
    install_element(node, cli_setting_cmd(snmp_port_cmd));
    install_element(node, cli_setting_cmd(snmp_remote_access_cmd));
    install_element(node, cli_setting_cmd(snmp_remote_ip_cmd));
    install_element(node, cli_setting_cmd(snmp_location_cmd));
    install_element(node, cli_setting_cmd(snmp_contact_cmd));
  } else if (node == M2M_NODE) {
    install_element(node, cli_setting_cmd(m2m_destination_cmd));
    install_element(node, cli_setting_cmd(m2m_heartbeat_interval_cmd));
    install_element(node, cli_setting_cmd(m2m_heartbeat_retry_cmd));
    install_element(node, cli_setting_cmd(m2m_port_cmd));
    install_element(node, cli_setting_cmd(m2m_device_cmd));
    install_element(node, cli_setting_cmd(m2m_mode_cmd));
    install_element(node, cli_setting_cmd(m2m_failaction_cmd));
    install_element(node, &m2m_service_restart_cmd);
  }
}
