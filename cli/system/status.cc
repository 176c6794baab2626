// The privileged operator's status pages: the router's identity, its DNS
// server, the kernel's ARP table, the system and kernel logs, and summary
// pages of the LAN, WAN, Wi-Fi, cellular and VPN settings and of four
// services. Every page is read at the moment it is asked for.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/page.h"
#include "cli/core/record.h"
#include "cli/core/run.h"
#include "cli/core/store.h"
#include "cli/core/vocabulary.h"
#include "cli/system/system.h"
#include "cli/system/wan.h"
#include "cli/system/wlan.h"
#include "platform/nvram/nvram.h"
#include "shell/command.h"
#include "shell/vty.h"

namespace {

// These helpers fill the members of a row in their declared order: kind, label, key, map and two
// pointers that stay null here. A new member in cli_page_row means revisiting them.
constexpr cli_page_row value(const char *label, const char *key) {
  return {cli_page_kind::VALUE, label, key, {}, nullptr, nullptr};
}
// The kind for secrets. The pages below use it for passwords, the SMS code, the PIN and the SNMP
// community; a new secret should not be added through value().
constexpr cli_page_row masked(const char *label, const char *key) {
  return {cli_page_kind::MASKED, label, key, {}, nullptr, nullptr};
}
constexpr cli_page_row mapped(const char *label, const char *key, cli_map map) {
  return {cli_page_kind::MAPPED, label, key, map, nullptr, nullptr};
}
constexpr cli_page_row text(const char *line) { return {cli_page_kind::TEXT, line, nullptr, {}, nullptr, nullptr}; }
// A key's value through a line format of its own.
constexpr cli_page_row own(const char *format, const char *key) { return cli_page_format(value(nullptr, key), format); }

// The row count is deduced from the array, so a table can grow without a number to update. A plain
// pointer does not match the parameter and fails to compile.
template <unsigned N>
void print(struct vty *vty, const cli_page_row (&rows)[N]) {
  cli_page_print(vty, rows, N, ':');
}

const cli_page_row version_page[] = {
    value("Router Type", "router_type"),
    value("Hardware Verion", "router_hw"),
    value("Firmware Version", "os_version"),
    value("Serial Number", "router_sn"),
};

// The label is part of the format, so the row has none of its own. The first %s takes the value
// and the second the line end.
const cli_page_row dns_page[] = {own("  DNS       :%s%s", "wan_dns")};

// The bridge page: its DHCP server, pool, addresses and lease time.
constexpr cli_map_entry dhcp_on[] = {{"dhcp", "enabled"}};
const cli_page_row br0_head[] = {
    text("DHCP status:"),
    cli_page_format(mapped(nullptr, "lan_proto", CLI_MAP(dhcp_on, "disabled")), "  Dhcp server :%s%s"),
};
// lan_ipaddr1 to lan_ipaddr3 are not the addresses of br1 to br3, whose keys in lan.cc are
// lan1_ipaddr to lan3_ipaddr. The digit's place decides which setting is read.
const cli_page_row br0_addresses[] = {
    own("  Netmask     :%s%s", "lan_netmask"),   own("  Ip Address     :%s%s", "lan_ipaddr"),
    own("  Netmask1     :%s%s", "lan_netmask1"), own("  Ip Address1     :%s%s", "lan_ipaddr1"),
    own("  Netmask2     :%s%s", "lan_netmask2"), own("  Ip Address2     :%s%s", "lan_ipaddr2"),
    own("  Netmask3     :%s%s", "lan_netmask3"), own("  Ip Address3     :%s%s", "lan_ipaddr3"),
};

void br0_page(struct vty *vty) {
  print(vty, br0_head);
  char ip[28];
  // One buffer serves both ends of the pool, so the first address must be printed before the
  // second call overwrites it.
  get_dhcp_start_ip(ip, sizeof ip);
  vty_out(vty, "  Start ip    :%s%s", ip, VTY_NEWLINE);
  get_dhcp_end_ip(ip, sizeof ip);
  vty_out(vty, "  End ip      :%s%s", ip, VTY_NEWLINE);
  print(vty, br0_addresses);
  // A lease that reads as zero or less is shown as 1440 minutes, one day; a stored 720 is shown as
  // 720. The bridge page in lan.cc prints the stored text instead, so the two can differ when no
  // lease is set.
  int lease = nvram_get_int("dhcp_lease");
  vty_out(vty, "  Lease time  :%d (minutes)%s", lease > 0 ? lease : 1440, VTY_NEWLINE);
}

const cli_page_row modem_head[] = {
    text("Cellular Network Configuration:"), value("APN", "CelldialApn"),       value("Dial Number", "CelldialNum"),
    value("Username", "CelldialUser"),       masked("Password", "CelldialPwd"),
};
const cli_page_row modem_tail[] = {
    value("Local IP Address", "local_ip"),         masked("SMS Code", "smspasswd"),
    masked("PIN Cod", "CelldialPincode"),          value("Operator Lock", "cops_oper"),
    value("CIMI Send To Server Ip", "tcp_server"), value("CIMI Send To Port", "tcp_port"),
};

// The authentication type is a computed name, not a stored value, so it is printed between two
// tables. The keys are the ones without a 2, which belong to the first SIM card and the first
// modem.
void modem_page(struct vty *vty) {
  print(vty, modem_head);
  cli_labelled_line(vty, "Auth_type", cell_auth_type_name());
  print(vty, modem_tail);
}

constexpr cli_map_entry enable_names[] = {{"1", "Enable"}};
// Just a stored 1 reads as "Enable"; 0, an empty value and an unset key all read as "Disable".
constexpr cli_map enable_shown = CLI_MAP(enable_names, "Disable");
constexpr cli_map_entry crypt_names[] = {{"0", "auto"}, {"", "Maximum(128 bit only)"}};
// A value that is neither 0 nor 1, or an unset key, is shown as "Primary DNS", the default given
// in the row.
constexpr cli_map_entry peerdns_names[] = {{"0", "Disable"}, {"1", "Enable"}};
// The reverse of enable_shown: just a stored 0 reads as "Disable", so the redirect row says
// "Enable" when its key is unset.
constexpr cli_map_entry disable_names[] = {{"0", "Disable"}};
const cli_page_row vpn_page[] = {
    mapped("VPN Switch", "pptp_client_enable", enable_shown),
    value("VPN Mode", "vpn_mode"),
    value("Server Address", "pptp_client_srvip"),
    value("Username", "pptp_client_username"),
    masked("Password", "pptp_client_passwd"),
    // An unset key matches neither entry.
    mapped("Encryption", "pptp_client_crypt", CLI_MAP(crypt_names, "Required(128 or 40 bit)")),
    value("MTU", "pptp_client_mtu"),
    value("MRU", "pptp_client_mru"),
    value("Local IP Address", "pptp_client_lip"),
    value("Hostname", "wan_hostname"),
    value("Remote IP Address", "pptp_client_srvsub"),
    value("Remote Netmask", "pptp_client_srvsubmsk"),
    mapped("Stateless MPPE Connection Switch", "pptp_client_stateless", enable_shown),
    mapped("Accept DNS Configuration", "pptp_client_peerdns", CLI_MAP(peerdns_names, "Primary DNS")),
    mapped("Redirect Internet Traffic", "pptp_client_dfltroute", CLI_MAP(disable_names, "Enable")),
    mapped("Create NAT On Tunnel", "pptp_client_nat", enable_shown),
};

// 2 and 1 have texts of their own; any other value, 0 and unset included, is shown as "Restart
// M2M".
constexpr cli_map_entry fail_actions[] = {{"2", "Reboot System"}, {"1", "Reconnect Network"}};
const cli_page_row m2m_page[] = {
    value("M2M Enabled", "m2m_mode"),
    mapped("Fail Action", "m2m_error_action", CLI_MAP(fail_actions, "Restart M2M")),
    value("Device ID", "m2m_product_id"),
    value("Server IP", "m2m_server_domain"),
    value("Server Port", "m2m_server_port"),
    value("Heartbeat Intval", "m2m_heartbeat_intval"),
    value("Heartbeat Retry", "m2m_heartbeat_retry"),
};

// The heartbeat content comes from m2m_product_id, the same key the M2M page shows as Device ID
// and the GPS page as its own heartbeat content. Changing that key changes all three pages.
const cli_page_row dtu_page[] = {
    value("Serial to TCP/IPMode", "dtu_mode"),     value("Server IP", "server_ip"),
    value("Server Port", "server_port"),           value("Bind Port", "local_port"),
    value("Socket Type", "socket_type"),           value("Socket Timeout", "socket_timeout"),
    value("Serial Timeout", "serial_timeout"),     value("Paket Payload", "packet_len"),
    value("Heartbeat Intval", "heartbeat_intval"), value("Heart-Beat Content", "m2m_product_id"),
    value("Serial Rate", "serial_rate"),           value("Serial Parity", "serial_parity"),
    value("Serial Databits", "serial_databits"),   value("Serial Stopbits", "serial_stopbits"),
};

constexpr cli_map_entry enable_lower_1[] = {{"1", "enable"}};
// Differs from enable_shown in letter case alone; merging the two would alter the printed text of
// one page.
constexpr cli_map enable_lower = CLI_MAP(enable_lower_1, "disable");
const cli_page_row snmp_page[] = {
    mapped("Enable SNMP", "snmp_enable", enable_lower),
    value("Port", "snmp_port"),
    mapped("Remote Access", "snmp_remote", enable_lower),
    value("Remote IP Address", "snmp_remote_sip"),
    value("Location", "snmp_location"),
    value("Contact", "snmp_contact"),
    masked("RO Community", "snmp_ro"),
};

// The keys are those of the serial gateway page with a 1 at the end, such as server_port1 beside
// server_port. The exceptions are gps_data, which has no counterpart there, and the shared
// m2m_product_id.
const cli_page_row gps_page[] = {
    value("GPS Mode", "dtu_mode1"),
    value("Data Format", "gps_data"),
    value("Server IP", "server_ip1"),
    value("Server Port", "server_port1"),
    value("Bind Port", "local_port1"),
    value("Socket Type", "socket_type1"),
    value("Socket Timeout", "socket_timeout1"),
    value("Serial Timeout", "serial_timeout1"),
    value("Paket Payload", "packet_len1"),
    value("Heart-Beat Content", "m2m_product_id"),
    value("Heart-Beat Interval", "heartbeat_intval1"),
    value("Serial Rate", "serial_rate1"),
    value("Serial Parity", "serial_parity1"),
    value("Serial Databits", "serial_databits1"),
    value("Serial Stopbits", "serial_stopbits1"),
};

int show_version(cmd_element *, struct vty *vty, int, const char *[]) {
  print(vty, version_page);
  return CMD_RESULT_OK;
}

int show_ip_dns(cmd_element *, struct vty *vty, int, const char *[]) {
  print(vty, dns_page);
  return CMD_RESULT_OK;
}

int show_ip_arp(cmd_element *, struct vty *vty, int, const char *[]) {
  // The "e" opens the file close-on-exec, so a program started by this process does not inherit
  // it.
  FILE *f = fopen("/proc/net/arp", "re");
  // If the table cannot be opened the command prints nothing and still succeeds, whereas
  // show_syslog reports the failure with a warning.
  if (!f) return CMD_RESULT_OK;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    // fgets keeps the newline, which would double the line end. On text without one strcspn
    // returns the length, so the NUL lands on the NUL already there.
    line[strcspn(line, "\n")] = '\0';
    vty_out(vty, "%s%s", line, VTY_NEWLINE);
  }
  fclose(f);
  return CMD_RESULT_OK;
}

// Each chunk is a line, or the first 511 characters of a longer one, and
// keeps its own newline ahead of the session's.
void print_chunks(struct vty *vty, FILE *f, bool blank) {
  // A line of 600 characters comes out as pieces of 511 and 89, both followed by the session's
  // newline. The text is an argument and not the format, so percent signs in a log are printed as
  // they are.
  char chunk[512];
  while (fgets(chunk, sizeof chunk, f)) vty_out(vty, "%s%s%s", chunk, blank ? " " : "", VTY_NEWLINE);
}

int show_syslog(cmd_element *, struct vty *vty, int, const char *[]) {
  // Read-only: a log the daemon may read but not write is still shown.
  FILE *f = fopen("/var/log/messages", "re");
  if (!f) {
    vty_out(vty, "Can not open the file!%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  print_chunks(vty, f, false);
  fclose(f);
  return CMD_RESULT_OK;
}

// Runs dmesg with its output on a pipe and prints what arrives. Each way out leaves both pipe ends
// closed and a started child waited for. The child's exit status is not looked at, so a dmesg that
// fails still ends in CMD_RESULT_OK.
int show_kernellog(cmd_element *, struct vty *vty, int, const char *[]) {
  int p[2];
  // -1 stands for a failed pipe2 as well as a failed spawn, so one test below covers both, and p
  // is not read when it was never filled.
  pid_t pid = -1;
  if (pipe2(p, O_CLOEXEC) == 0) {
    static const char *const argv[] = {"dmesg", nullptr};
    pid = cli_spawn(argv, p[1], 0);
    // The parent's copy of the write end must be closed before reading: while it is open the pipe
    // has a writer, fgets sees no end of file and the command would hang.
    close(p[1]);
    if (pid < 0) close(p[0]);
  }
  FILE *f = pid < 0 ? nullptr : fdopen(p[0], "r");
  if (!f) {
    if (pid >= 0) {
      // The read end is closed before the wait, so a dmesg that is still writing gets a broken
      // pipe instead of blocking on a full one, and the wait can end.
      close(p[0]);
      cli_wait(pid);
    }
    vty_out(vty, "excute command failed %s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  print_chunks(vty, f, true);
  // fclose also closes p[0], which the stream took over. The wait comes after the reading, because
  // a child with more output than the pipe holds cannot finish until someone reads it.
  fclose(f);
  cli_wait(pid);
  return CMD_RESULT_OK;
}

int show_running_config_interface(cmd_element *, struct vty *vty, int, const char *argv[]) {
  // The grammar admits five words, so the closing else stands for vpn. A word added to the command
  // string needs a branch before it, or it would show the VPN page.
  const char *page = argv[0];
  if (strcmp(page, "br0") == 0)
    br0_page(vty);
  else if (strcmp(page, "eth0") == 0)
    wan_page_print(vty, ':');
  else if (strcmp(page, "wlan") == 0)
    wlan_status_page(vty, 0);
  else if (strcmp(page, "modem") == 0)
    modem_page(vty);
  else
    print(vty, vpn_page);
  return CMD_RESULT_OK;
}

int show_running_config_service(cmd_element *, struct vty *vty, int, const char *argv[]) {
  // Here the closing else stands for gps, on the same condition.
  const char *page = argv[0];
  if (strcmp(page, "m2m") == 0)
    print(vty, m2m_page);
  else if (strcmp(page, "dtu") == 0)
    print(vty, dtu_page);
  else if (strcmp(page, "snmp") == 0)
    print(vty, snmp_page);
  else
    print(vty, gps_page);
  return CMD_RESULT_OK;
}

#define RUNNING CLI_HELP_SHOW "The settings now in use\n"

cmd_element show_version_cmd =
    cli_record("show version", show_version, CLI_HELP_SHOW "The router's type, hardware, firmware and serial\n");
cmd_element show_ip_dns_cmd = cli_record("show ip dns", show_ip_dns, CLI_HELP_SHOW "IPv4\nThe DNS server\n");
cmd_element show_ip_arp_cmd = cli_record("show ip arp", show_ip_arp, CLI_HELP_SHOW "IPv4\nThe kernel's ARP table\n");
cmd_element show_syslog_cmd = cli_record("show syslog", show_syslog, CLI_HELP_SHOW "The system log\n");
cmd_element show_kernellog_cmd = cli_record("show kernellog", show_kernellog, CLI_HELP_SHOW "The kernel's messages\n");
cmd_element show_running_config_interface_cmd =
    cli_record("show running-config interface (br0|eth0|wlan|modem|vpn)", show_running_config_interface,
               RUNNING
               "A summary of an interface's settings\nThe LAN bridge\nThe WAN port\nThe 2.4 GHz radio\n"
               "The cellular modem\nThe PPTP client\n");
cmd_element show_running_config_service_cmd =
    cli_record("show running-config service (m2m|dtu|snmp|gps)", show_running_config_service,
               RUNNING
               "A summary of a service's settings\nThe M2M agent\nThe serial-to-network gateway\nThe SNMP agent\n"
               "GPS forwarding\n");

}  // namespace

// Installs display commands alone; none of them changes a setting.
void status_install(int node) {
  install_element(node, &show_version_cmd);
  install_element(node, &show_ip_dns_cmd);
  install_element(node, &show_ip_arp_cmd);
  install_element(node, &show_syslog_cmd);
  install_element(node, &show_kernellog_cmd);
  install_element(node, &show_running_config_interface_cmd);
  install_element(node, &show_running_config_service_cmd);
}
