// The LAN bridges br0 to br3: the address-and-DHCP setting and its clearing
// command, the bridge page with its DHCP pool, and "dhcp restart", which
// applies the first bridge's settings.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "cli/core/install_hooks.h"
#include "cli/core/page.h"
#include "cli/core/record.h"
#include "cli/core/run.h"
#include "cli/core/setting.h"
#include "cli/core/store.h"
#include "cli/core/vocabulary.h"
#include "cli/system/system.h"
#include "platform/nvram/nvram.h"
#include "shell/vty.h"
#include "shell/vty_run.h"

namespace {

// The keys of one bridge.
struct bridge {
  // `name` is the interface name itself; the other nine members are nvram key names, not values.
  // `startip` and `endip` name keys that hold whole addresses, while `start` and `num` name a host
  // number and a count, used when no whole address is stored.
  const char *name, *proto, *ifname, *ipaddr, *netmask, *startip, *endip, *lease, *start, *num;
};
// The index is the bridge number: the write tables, the show handlers and lan_install rely on row
// i being br<i>. The first bridge's keys carry no digit and the others have it inside the name
// (lan2_proto, dhcp2_lease), so a key cannot be built by appending a number.
constexpr bridge bridges[] = {
    {"br0", "lan_proto", "lan_ifname", "lan_ipaddr", "lan_netmask", "dhcpd_startip", "dhcpd_endip", "dhcp_lease",
     "dhcp_start", "dhcp_num"},
    {"br1", "lan1_proto", "lan1_ifname", "lan1_ipaddr", "lan1_netmask", "dhcpd1_startip", "dhcpd1_endip", "dhcp1_lease",
     "dhcp1_start", "dhcp1_num"},
    {"br2", "lan2_proto", "lan2_ifname", "lan2_ipaddr", "lan2_netmask", "dhcpd2_startip", "dhcpd2_endip", "dhcp2_lease",
     "dhcp2_start", "dhcp2_num"},
    {"br3", "lan3_proto", "lan3_ifname", "lan3_ipaddr", "lan3_netmask", "dhcpd3_startip", "dhcpd3_endip", "dhcp3_lease",
     "dhcp3_start", "dhcp3_num"},
};

void copy_bounded(char *buf, size_t size, const std::string &text) {
  if (!buf || size == 0) return;
  // Text that does not fit is cut and still ends with a NUL. Going through "%s" keeps a percent
  // sign in a stored value from being read as a format.
  snprintf(buf, size, "%s", text.c_str());
}

// The stored bound, or the bridge's network part and host number `host`.
void pool_address(const char *bound_key, const char *ipaddr_key, long long host, char *buf, size_t size) {
  const char *bound = cli_nvram_get(bound_key);
  // An empty bound counts as none, so after "ip rule delete" the pool is computed from the
  // bridge's address again.
  if (*bound) {
    copy_bounded(buf, size, bound);
    return;
  }
  std::string address = cli_nvram_get(ipaddr_key);
  size_t dot = address.rfind('.');
  if (dot != std::string::npos) address.erase(dot + 1);
  copy_bounded(buf, size, address + std::to_string(host));
}

void pool_start(const bridge &b, char *buf, size_t size) {
  pool_address(b.startip, b.ipaddr, nvram_get_int(b.start), buf, size);
}
void pool_end(const bridge &b, char *buf, size_t size) {
  // The first host is part of the count, hence the - 1: start 100 and num 50 end at 149. Widening
  // before the addition keeps the sum of two ints from overflowing.
  long long last = static_cast<long long>(nvram_get_int(b.start)) + nvram_get_int(b.num) - 1;
  pool_address(b.endip, b.ipaddr, last, buf, size);
}

constexpr cli_map_entry dhcp_on[] = {{"dhcp", "enabled"}};
constexpr cli_page_row page_row(cli_page_kind kind, const char *key, const char *format) {
  return cli_page_format({kind, nullptr, key, {}, nullptr, nullptr}, format);
}

void print_bridge(struct vty *vty, const bridge &b) {
  // The page is split in two tables because the pool's bounds come from pool_start and pool_end,
  // not from a single key, and are printed between them.
  const cli_page_row head[] = {
      page_row(cli_page_kind::VALUE, b.ipaddr, "  IP Address     %s%s"),
      page_row(cli_page_kind::VALUE, b.netmask, "  Netmask     %s%s"),
      cli_page_format({cli_page_kind::MAPPED, nullptr, b.proto, CLI_MAP(dhcp_on, "disabled"), nullptr, nullptr},
                      "  Dhcp server %s%s"),
  };
  const cli_page_row tail[] = {
      page_row(cli_page_kind::VALUE, b.netmask, "  Netmask     %s%s"),
      page_row(cli_page_kind::VALUE, b.ipaddr, "  Gateway     %s%s"),
      page_row(cli_page_kind::VALUE, b.lease, "  Lease time  %s (minutes)%s"),
  };
  vty_out(vty, "interface %s %s", b.name, VTY_NEWLINE);
  cli_page_print(vty, head, CLI_COUNT(head), ' ');
  // A dotted IPv4 address takes at most 16 bytes with its NUL; longer stored text is cut to 27
  // characters.
  char start[28], end[28];
  pool_start(b, start, sizeof start);
  pool_end(b, end, sizeof end);
  vty_out(vty, "  Start ip    %s%s", start, VTY_NEWLINE);
  vty_out(vty, "  End ip      %s%s", end, VTY_NEWLINE);
  cli_page_print(vty, tail, CLI_COUNT(tail), ' ');
}

const char *const next_hop = "%% Malformed Next-hop address%s";
// The first number is a position among the variable words of ADDRESS_STRING: 0 address, 1 netmask,
// 2 enable or disable, 3 startip, 4 endip, 5 lease. Position 2 is left to the grammar. Whether the
// pool lies in the bridge's subnet is not tested here but in dhcp_restart.
const cli_check address_checks[] = {
    cli_is_address(0, next_hop, CMD_RESULT_WARNING),
    cli_is_address(3, next_hop, CMD_RESULT_WARNING),
    cli_is_address(4, next_hop, CMD_RESULT_WARNING),
    cli_is_netmask(1, "%% invalid netmask %s", CMD_RESULT_WARNING),
    cli_whole_number(5, 1, 2880, "length is malformed%s", CMD_RESULT_WARNING),
};

// "enable" has no entry and takes the default, so the protocol key becomes "static" or "dhcp", the
// latter being the word print_bridge looks for.
constexpr cli_map_entry disable_static[] = {{"disable", "static"}};
constexpr cli_map proto_map = CLI_MAP(disable_static, "dhcp");

// Seven writes, matching the second dimension of address_writes. `ifname` gets the bridge's own
// name instead of typed input. `start` and `num` stay as they are, since pool_address ignores them
// once whole addresses are stored.
#define ADDRESS_WRITES(b)                                                                             \
  {                                                                                                   \
    {cli_key_fixed(b.proto), cli_mapped(2, proto_map)}, {cli_key_fixed(b.ifname), cli_const(b.name)}, \
        {cli_key_fixed(b.ipaddr), cli_arg(0)}, {cli_key_fixed(b.netmask), cli_arg(1)},                \
        {cli_key_fixed(b.startip), cli_arg(3)}, {cli_key_fixed(b.endip), cli_arg(4)}, {               \
      cli_key_fixed(b.lease), cli_arg(5)                                                              \
    }                                                                                                 \
  }
// Empties the same seven keys that ADDRESS_WRITES fills; a key added to one list belongs in the
// other.
#define CLEAR_WRITES(b)                                                                       \
  {                                                                                           \
    {cli_key_fixed(b.proto), cli_const("")}, {cli_key_fixed(b.ifname), cli_const("")},        \
        {cli_key_fixed(b.ipaddr), cli_const("")}, {cli_key_fixed(b.netmask), cli_const("")},  \
        {cli_key_fixed(b.startip), cli_const("")}, {cli_key_fixed(b.endip), cli_const("")}, { \
      cli_key_fixed(b.lease), cli_const("")                                                   \
    }                                                                                         \
  }

const cli_write address_writes[4][7] = {ADDRESS_WRITES(bridges[0]), ADDRESS_WRITES(bridges[1]),
                                        ADDRESS_WRITES(bridges[2]), ADDRESS_WRITES(bridges[3])};
const cli_write clear_writes[4][7] = {CLEAR_WRITES(bridges[0]), CLEAR_WRITES(bridges[1]), CLEAR_WRITES(bridges[2]),
                                      CLEAR_WRITES(bridges[3])};

#define ADDRESS_STRING "ip A.B.C.D netmask A.B.C.D dhcp (enable|disable) startip A.B.C.D endip A.B.C.D lease <1-2880>"
#define ADDRESS_HELP                                                                                             \
  "IP settings\nThe bridge's address\nThe bridge's netmask\nNetmask\nThe DHCP server\n" CLI_HELP_ENABLE_DISABLE  \
  "First address of the DHCP pool\nIPv4 address\nLast address of the DHCP pool\nIPv4 address\nDHCP lease time\n" \
  "Minutes\n"
#define CLEAR_HELP "IP settings\nThe bridge's settings\nClear the bridge's settings\n"

// The four rows share one command string, which works because lan_install gives a bridge node just
// the row of its own bridge.
#define ADDRESS_ROW(i) CLI_SETTING(ADDRESS_STRING, ADDRESS_HELP, address_checks, address_writes[i])
#define CLEAR_ROW(i) CLI_SETTING_NO_CHECKS("ip rule delete", CLEAR_HELP, clear_writes[i])
cli_setting address_rows[] = {ADDRESS_ROW(0), ADDRESS_ROW(1), ADDRESS_ROW(2), ADDRESS_ROW(3)};
cli_setting clear_rows[] = {CLEAR_ROW(0), CLEAR_ROW(1), CLEAR_ROW(2), CLEAR_ROW(3)};

// The handler signature has no room for a bridge index, so the index is a template argument and
// each row of show_rows points to its own instance.
template <int N>
int show_interface_br(cmd_element *, struct vty *vty, int, const char *[]) {
  print_bridge(vty, bridges[N]);
  return CMD_RESULT_OK;
}

#define SHOW_HELP CLI_HELP_SHOW "An interface's settings\n"
cmd_element show_rows[] = {
    cli_record("show interface br0", show_interface_br<0>, SHOW_HELP "The first LAN bridge\n"),
    cli_record("show interface br1", show_interface_br<1>, SHOW_HELP "The second LAN bridge\n"),
    cli_record("show interface br2", show_interface_br<2>, SHOW_HELP "The third LAN bridge\n"),
    cli_record("show interface br3", show_interface_br<3>, SHOW_HELP "The fourth LAN bridge\n"),
};

// Every bridge node applies the first bridge's settings.
int dhcp_restart(cmd_element *, struct vty *vty, int, const char *[]) {
  const bridge &b = bridges[0];
  // nvram_get returns null for an unset key, so the subnet test is skipped when no first address
  // is stored and the pool follows the bridge's own address.
  const char *start = nvram_get(b.startip);
  if (start && !ip_same_subnet(cli_nvram_get(b.ipaddr), start, cli_nvram_get(b.netmask))) {
    vty_out(vty, "%%DHCP pool and gateway not in the same network.please fix it first.%s", VTY_NEWLINE);
    return CMD_RESULT_OK;
  }
  // The addresses are compared as text. When they are equal a dnsmasq restart is enough; a
  // different or unset LAN address leads to the reboot below.
  if (nvram_get(b.ipaddr) && !strcmp(cli_nvram_get(b.ipaddr), cli_nvram_get("lan_ipaddr_ori"))) {
    return stream_restart(vty, "dnsmasq", "dhcp service restarted.");
  }
  vty_out(vty, "Router IP address(DHCP pool Gateway) has been changed.%s", VTY_NEWLINE);
  vty_out(vty, "Router need to restart now.%s", VTY_NEWLINE);
  static const char *const reboot[] = {"reboot", nullptr};
  return cli_stream_run(vty, reboot, read_line);
}

cmd_element dhcp_restart_cmd =
    cli_record("dhcp restart", dhcp_restart,
               "The DHCP server\nApply the LAN settings: restart the DHCP server, or the router "
               "when its LAN address changed\n");

}  // namespace

int ip_same_subnet(const char *a, const char *b, const char *mask) {
  struct in_addr x, y, m;
  // Null or unparsable input gives the same 0 as a real mismatch, so a caller cannot tell the two
  // apart.
  if (!a || !b || !mask || !inet_aton(a, &x) || !inet_aton(b, &y) || !inet_aton(mask, &m)) return 0;
  return ((x.s_addr ^ y.s_addr) & m.s_addr) == 0;
}

void get_dhcp_start_ip(char *buf, size_t size) { pool_start(bridges[0], buf, size); }
void get_dhcp1_start_ip(char *buf, size_t size) { pool_start(bridges[1], buf, size); }
void get_dhcp2_start_ip(char *buf, size_t size) { pool_start(bridges[2], buf, size); }
void get_dhcp3_start_ip(char *buf, size_t size) { pool_start(bridges[3], buf, size); }
void get_dhcp_end_ip(char *buf, size_t size) { pool_end(bridges[0], buf, size); }
void get_dhcp1_end_ip(char *buf, size_t size) { pool_end(bridges[1], buf, size); }
void get_dhcp2_end_ip(char *buf, size_t size) { pool_end(bridges[2], buf, size); }
void get_dhcp3_end_ip(char *buf, size_t size) { pool_end(bridges[3], buf, size); }

// The comma operator prints the page first and then yields 1, whatever was printed.
int config_write_br0(struct vty *vty) { return print_bridge(vty, bridges[0]), 1; }
int config_write_br1(struct vty *vty) { return print_bridge(vty, bridges[1]), 1; }
int config_write_br2(struct vty *vty) { return print_bridge(vty, bridges[2]), 1; }
int config_write_br3(struct vty *vty) { return print_bridge(vty, bridges[3]), 1; }

void lan_install(int node) {
  // Relies on the node numbers of br0 to br3 following one another from BR0_NODE; for a node
  // outside that range nothing is installed.
  int i = node - BR0_NODE;
  if (i < 0 || i > 3) return;
  install_element(node, &show_rows[i]);
  install_element(node, &dhcp_restart_cmd);
  install_element(node, cli_setting_cmd(address_rows[i]));
  install_element(node, cli_setting_cmd(clear_rows[i]));
}
