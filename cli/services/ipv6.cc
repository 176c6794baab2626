// The IPv6 service and its parameters, kept for the router's IPv6 scripts.
// IPv6 words are stored as typed; the cellular manager's own IPv6 results
// live under other keys.
#include <stdio.h>
#include <string.h>

#include <string>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/store.h"
#include "cli/core/vocabulary.h"

namespace {

using cli_rows::word;

// Gives the numeric checks of this service one shared message. The function is constexpr, so the
// check tables can be built at compile time.
constexpr cli_check in_range(int arg, long long lo, long long hi) {
  return cli_rows::number(arg, lo, hi, "Number error!%s");
}

// Serves both the routed LAN prefix and the 6rd prefix, as each command has its length as argument
// 0.
const cli_check prefix_length_checks[] = {in_range(0, 3, 64)};
// Used for the tunnel TTL and for the length of the 6rd IPv4 mask.
const cli_check byte_checks[] = {in_range(0, 0, 255)};
const cli_check relay_checks[] = {in_range(0, 1, 254)};
// 1280 bytes is the smallest MTU that IPv6 permits on a link, so the lower limit cannot be reduced
// without breaking IPv6 over the tunnel.
const cli_check mtu_checks[] = {in_range(0, 1280, 1480)};
// Argument 0 of the tunnel command is the address, so the length to be checked is argument 1.
const cli_check tunnel_checks[] = {in_range(1, 0, 255)};
const cli_check endpoint_checks[] = {cli_is_address(0, "Error ip address%s", CMD_RESULT_WARNING)};

// The three servers in one value of at most 255 characters.
std::string dns_list(int argc, const char *argv[]) {
  // Runs for the length check as well as for the write, so it has to give the same text each time
  // and change nothing.
  std::string out;
  // The loop makes three places whatever argc is, with a space between them. Three words a, b and
  // c give "a b c"; with two, the second separator would still be added and the text would end in
  // a space.
  for (int i = 0; i < 3; i++) {
    if (i) out += ' ';
    if (i < argc) out += argv[i];
  }
  return out;
}
// The check and the write both use this one value, so the length that is measured is that of the
// text to be stored. The two spaces count as well: the three words may have 253 characters between
// them.
constexpr cli_value dns_value = cli_built(dns_list);
const cli_check dns_checks[] = {
    cli_length(&dns_value, 0, 255, "%% The DNS list is too long: at most 255 characters%s", CMD_RESULT_WARNING)};

// Router advertisements are accepted per side: bit value 1 the WAN, 2 the
// LAN. The other side's bit, and any others stored, are kept.
std::string accept_value(int argc, const char *argv[]) {
  // The new value starts from the stored one, because the command names only one side. With 1
  // stored, "lan enable" gives 1 | 2 = 3, and "wan disable" after that clears bit value 1 and
  // leaves 2.
  long long bits = cli_number_leading(cli_nvram_get("ipv6_accept_ra"));
  // Any first word but "wan" selects the LAN bit, and below any second word but "enable" clears
  // it. The syntax admits just "wan" or "lan" and "enable" or "disable", so both tests are
  // complete.
  long long bit = argc > 0 && strcmp(argv[0], "wan") == 0 ? 1 : 2;
  if (argc > 1 && strcmp(argv[1], "enable") == 0)
    bits |= bit;
  else
    bits &= ~bit;
  return std::to_string(bits);
}

// "disable" is the one service word with an entry of its own. The other seven choices have none
// and fall to the map's null default.
constexpr cli_map_entry service_disable[] = {{"disable", ""}};
const cli_write service_writes[] = {{cli_key_fixed("ipv6_service"), cli_mapped(0, CLI_MAP(service_disable, nullptr))}};
const cli_write prefix_writes[] = {word("ipv6_prefix", 0)};
const cli_write prefix_length_writes[] = {word("ipv6_prefix_length", 0)};
const cli_write prefix_6rd_writes[] = {word("ipv6_6rd_prefix", 0)};
const cli_write prefix_length_6rd_writes[] = {word("ipv6_6rd_prefix_length", 0)};
const cli_write address_writes[] = {word("ipv6_rtr_addr", 0)};
const cli_write dns_writes[] = {{cli_key_fixed("ipv6_dns"), dns_value}};
const cli_write relay_writes[] = {word("ipv6_relay", 0)};
const cli_write mtu_writes[] = {word("ipv6_tun_mtu", 0)};
const cli_write ttl_writes[] = {word("ipv6_tun_ttl", 0)};
const cli_write endpoint_writes[] = {word("ipv6_tun_v4end", 0)};
const cli_write mask_length_6rd_writes[] = {word("ipv6_6rd_ipv4masklen", 0)};
// Address and length are kept under separate keys, both written by the one command.
const cli_write tunnel_writes[] = {word("ipv6_tun_addr", 0), word("ipv6_tun_addrlen", 1)};
const cli_write isp_writes[] = {{cli_key_fixed("ipv6_isp_opt"), cli_mapped(0, cli_disable_flag)}};
const cli_write ifname_writes[] = {word("ipv6_ifname", 0)};
// The typed words are not stored here. The value is worked out from them and from the number
// already under this same key.
const cli_write accept_writes[] = {{cli_key_fixed("ipv6_accept_ra"), cli_built(accept_value)}};

// These macros hold help lines that several commands share, one line for each word. "ipv6 router
// prefix WORD" has four words, and IPV6 ROUTER PREFIX expands to four lines in the same order.
#define IPV6 "IPv6 settings\n"
#define PREFIX "The routed LAN prefix\nIPv6 prefix\n"
#define LENGTH "Its length\nBits\n"
#define SIXRD "6rd\n"
#define ROUTER "The router\n"

// Each row joins a syntax, its help, its checks and its writes. In a choice such as the service
// type every alternative has its own help line in the same order, so a new type goes into both
// lists at the same position.
cli_setting ipv6_settings[] = {
    CLI_SETTING_NO_CHECKS("ipv6 service (disable|native|native-pd|6to4|sit|6rd|6rd-pd|other)",
                          IPV6 "Service type\nDisable\nNative IPv6 from ISP\nDHCPv6 with Prefix Delegation\n"
                               "6to4 Anycast Relay\n6in4 Static Tunnel\n6rd Relay\n6rd from DHCPv4 (Option 212)\n"
                               "Other (Manual Configuration)\n",
                          service_writes),
    CLI_SETTING_NO_CHECKS("ipv6 router prefix WORD", IPV6 ROUTER PREFIX, prefix_writes),
    CLI_SETTING("ipv6 router prefix length <3-64>", IPV6 ROUTER "The routed LAN prefix\n" LENGTH, prefix_length_checks,
                prefix_length_writes),
    CLI_SETTING_NO_CHECKS("ipv6 6rd router prefix WORD", IPV6 SIXRD ROUTER "The 6rd prefix\nIPv6 prefix\n",
                          prefix_6rd_writes),
    CLI_SETTING("ipv6 6rd router prefix length <3-64>", IPV6 SIXRD ROUTER "The 6rd prefix\n" LENGTH,
                prefix_length_checks, prefix_length_6rd_writes),
    CLI_SETTING_NO_CHECKS("ipv6 address WORD", IPV6 "The router's IPv6 address\nIPv6 address\n", address_writes),
    CLI_SETTING("ipv6 static dns WORD WORD WORD",
                IPV6 "Static\nDNS servers\nFirst server\nSecond server\nThird server\n", dns_checks, dns_writes),
    CLI_SETTING("ipv6 relay anycast address <1-254>",
                IPV6 "The 6to4 relay\nThe anycast relay\nIts address setting\nSetting\n", relay_checks, relay_writes),
    CLI_SETTING("ipv6 mtu <1280-1480>", IPV6 "Tunnel MTU\nBytes\n", mtu_checks, mtu_writes),
    CLI_SETTING("ipv6 ttl <0-255>", IPV6 "Tunnel TTL\nHops\n", byte_checks, ttl_writes),
    CLI_SETTING("ipv6 endpoint A.B.C.D", IPV6 "The tunnel's remote endpoint\nIPv4 address\n", endpoint_checks,
                endpoint_writes),
    CLI_SETTING("ipv6 6rd mask length <0-255>", IPV6 SIXRD "The IPv4 mask\nIts length\nBits\n", byte_checks,
                mask_length_6rd_writes),
    CLI_SETTING("ipv6 tunnel address WORD length <0-255>",
                IPV6 "The tunnel\nIts address\nIPv6 address\nIts length\nBits\n", tunnel_checks, tunnel_writes),
    CLI_SETTING_NO_CHECKS("ipv6 isp config (disable|enable)",
                          IPV6 "The ISP\nUse the ISP's configuration\n" CLI_HELP_DISABLE_ENABLE, isp_writes),
    CLI_SETTING_NO_CHECKS("ipv6 wan interface WORD", IPV6 "The WAN side\nIts interface\nInterface name\n",
                          ifname_writes),
    CLI_SETTING_NO_CHECKS(
        "ipv6 accept (wan|lan) (enable|disable)",
        IPV6 "Accept router advertisements\nOn the WAN side\nOn the LAN side\n" CLI_HELP_ENABLE_DISABLE, accept_writes),
};

}  // namespace

void ipv6_install(int node) {
  // The loop takes each row by reference because the installed pointer must lead to the array
  // element. A copy would be gone after its pass of the loop. New rows in the array are installed
  // without any change here.
  for (auto &row : ipv6_settings) install_element(node, cli_setting_cmd(row));
}
