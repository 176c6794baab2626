// The two OpenVPN clients of the configuration node: one line switches
// both on or off (vpn_client_eas lists the enabled ones as "1," and "2,"),
// the others set one property of the client named by their first word
// ("openvpn1" client 1, any other word client 2). Some command strings end
// in a blank or hold two; they are the operators' own and decide the
// order of the listing.
#include <string.h>

#include <string>

#include "cli/core/install_hooks.h"
#include "cli/core/setting.h"
#include "cli/core/vocabulary.h"

namespace {

// Word 0 chooses the key: KEY("if") stands for vpn_client1_if when the word is openvpn1 and for
// vpn_client2_if otherwise. The stem has to be a string literal, since it is joined to the prefix
// at compile time. With word 0 taken by the client, the values of these settings start at word 1.
#define KEY(stem) cli_key_instance(0, "openvpn1", "vpn_client1_" stem, "vpn_client2_" stem)

// The word directional is not listed; hmac_writes supplies "2" for it as the fallback.
constexpr cli_map_entry hmac_codes[] = {{"disable", "-1"}, {"incoming", "0"}, {"outgoing", "1"}};
// As with the HMAC codes, the last choice of the syntax, exclusive, is left to the fallback, "3"
// in dns_writes.
constexpr cli_map_entry dns_codes[] = {{"disable", "0"}, {"relaxed", "1"}, {"strict", "2"}};
// Disable and none are different settings: disable stores -1, while none stores no. Adaptive has
// no entry and is stored under its own name through the fallback in compression_writes.
constexpr cli_map_entry compression_codes[] = {{"disable", "-1"}, {"none", "no"}, {"enable", "yes"}};

// Builds the list of enabled clients from the two choices, the first for client 1 and the second
// for client 2. Every number carries its own comma, the last one too: both enabled gives "1,2,",
// client 2 alone gives "2,", and both disabled gives an empty string.
std::string enabled_clients(int argc, const char *argv[]) {
  std::string out;
  // The count is tested before the argument is read, so a word that was not supplied counts as not
  // enabled.
  if (argc > 0 && strcmp(argv[0], "enable") == 0) out += "1,";
  if (argc > 1 && strcmp(argv[1], "enable") == 0) out += "2,";
  return out;
}

// The position is a parameter, but every use below passes 1, the first word after the client.
constexpr cli_check address_check(int arg) { return cli_is_address(arg, "Error ip address%s", CMD_RESULT_WARNING); }
const cli_check address_checks[] = {address_check(1)};
// The port bounds are the same as in the syntax of openvpn_server_cmd; change both together.
const cli_check server_checks[] = {address_check(1),
                                   cli_leading_number(2, 1, 65535, "Index number error!%s", CMD_RESULT_WARNING)};
// The netmask message is a format string, so its doubled percent sign prints as one.
const cli_check tunnel_checks[] = {address_check(1), cli_is_netmask(2, "%% invalid netmask %s", CMD_RESULT_WARNING)};

// One key holds the state of both clients, so it is fixed instead of chosen by word 0, and every
// use of the command replaces the whole list.
const cli_write clients_writes[] = {{cli_key_fixed("vpn_client_eas"), cli_built(enabled_clients)}};
const cli_write interface_writes[] = {{KEY("if"), cli_arg(1)}};
const cli_write protocol_writes[] = {{KEY("proto"), cli_arg(1)}};
// One command line sets two keys, so address and port are entered together.
const cli_write server_writes[] = {{KEY("addr"), cli_arg(1)}, {KEY("port"), cli_arg(2)}};
const cli_write firewall_writes[] = {{KEY("firewall"), cli_arg(1)}};
const cli_write auth_writes[] = {{KEY("crypt"), cli_arg(1)}};
const cli_write userauth_writes[] = {{KEY("userauth"), cli_mapped(1, cli_enable_flag)}};
const cli_write username_writes[] = {{KEY("username"), cli_arg(1)}};
const cli_write password_writes[] = {{KEY("password"), cli_arg(1)}};
const cli_write userauth_only_writes[] = {{KEY("useronly"), cli_mapped(1, cli_enable_flag)}};
// Stores -1 for disable, 0 for incoming, 1 for outgoing and, through the fallback, 2 for
// directional.
const cli_write hmac_writes[] = {{KEY("hmac"), cli_mapped(1, CLI_MAP(hmac_codes, "2"))}};
const cli_write server_same_writes[] = {{KEY("bridge"), cli_mapped(1, cli_enable_flag)}};
const cli_write allow_nat_writes[] = {{KEY("nat"), cli_mapped(1, cli_enable_flag)}};
// This is the same key that tunnel_writes sets from its first address, so for one client the later
// of the two commands decides the value.
const cli_write local_writes[] = {{KEY("local"), cli_arg(1)}};
const cli_write remote_writes[] = {{KEY("remote"), cli_arg(1)}};
// Sets the local address together with its netmask, whereas local_writes changes the address and
// leaves the netmask key as it was.
const cli_write tunnel_writes[] = {{KEY("local"), cli_arg(1)}, {KEY("nm"), cli_arg(2)}};
const cli_write poll_writes[] = {{KEY("poll"), cli_arg(1)}};
const cli_write redirect_writes[] = {{KEY("rgw"), cli_mapped(1, cli_enable_flag)}};
// The gateway address has a key separate from the redirect flag, so setting the address does not
// itself turn redirection on, and turning it off does not clear the address.
const cli_write redirect_address_writes[] = {{KEY("gw"), cli_arg(1)}};
const cli_write dns_writes[] = {{KEY("adns"), cli_mapped(1, CLI_MAP(dns_codes, "3"))}};
const cli_write compression_writes[] = {{KEY("comp"), cli_mapped(1, CLI_MAP(compression_codes, "adaptive"))}};
const cli_write tls_time_writes[] = {{KEY("reneg"), cli_arg(1)}};
const cli_write retry_writes[] = {{KEY("retry"), cli_arg(1)}};
const cli_write certificate_check_writes[] = {{KEY("tlsremote"), cli_mapped(1, cli_enable_flag)}};
const cli_write certificate_name_writes[] = {{KEY("cn"), cli_arg(1)}};
const cli_write custom_writes[] = {{KEY("custom"), cli_arg(1)}};

// Two help lines, one for each choice of the first word. Every command that begins with
// (openvpn1|openvpn2) must start its help with them, or the later lines would describe the wrong
// words.
#define CLIENT "OpenVPN client 1\nOpenVPN client 2\n"
#define ADDRESS "IPv4 address\n"
// Here openvpn1 and openvpn2 are plain keywords and not a choice, so they are not counted as
// arguments: word 0 is already the first enable or disable, as enabled_clients expects.
cli_setting openvpn_clients_mode_cmd = CLI_SETTING_NO_CHECKS(
    "openvpn1 (enable|disable) openvpn2 (enable|disable)",
    "OpenVPN client 1\n" CLI_HELP_ENABLE_DISABLE "OpenVPN client 2\n" CLI_HELP_ENABLE_DISABLE, clients_writes);
cli_setting openvpn_interface_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) interface (tap|tun) ",
                          CLIENT "Tunnel interface\nEthernet (TAP)\nIP (TUN)\n", interface_writes);
cli_setting openvpn_protocol_cmd = CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) protocol (udp|tcp-client) ",
                                                         CLIENT "Transport\nUDP\nTCP\n", protocol_writes);
cli_setting openvpn_server_cmd =
    CLI_SETTING("(openvpn1|openvpn2) server A.B.C.D port <1-65535>",
                CLIENT "The server\n" ADDRESS "The server's port\nPort\n", server_checks, server_writes);
cli_setting openvpn_firewall_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) firewall (auto|custom) ",
                          CLIENT "Firewall rules of the tunnel\nAutomatic\nCustom\n", firewall_writes);
cli_setting openvpn_auth_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) auth (tls|secret|custom) ",
                          CLIENT "Authorization mode\nTLS\nStatic key\nCustom\n", auth_writes);
cli_setting openvpn_userauth_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) userauth (enable|disable) ",
                          CLIENT "User name and password authentication\n" CLI_HELP_ENABLE_DISABLE, userauth_writes);
cli_setting openvpn_username_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) username WORD", CLIENT "User name\nName\n", username_writes);
// CMD_SECRET(1) marks the password by its word position, counted after the client word. An
// argument inserted before the password would need this number, and the one in password_writes, to
// move with it.
cli_setting openvpn_password_cmd = CLI_SETTING_SECRET_NO_CHECKS(
    "(openvpn1|openvpn2) password WORD", CLIENT "Password\nThe password\n", password_writes, CMD_SECRET(1));
// The keyword only is fixed text and takes no argument position, so the choice is still word 1.
// The same holds for the second keyword of hmac auth, server same and allow nat.
cli_setting openvpn_userauth_only_cmd = CLI_SETTING_NO_CHECKS(
    "(openvpn1|openvpn2) userauth only (enable|disable) ",
    CLIENT "User name and password authentication\nWithout a client certificate\n" CLI_HELP_ENABLE_DISABLE,
    userauth_only_writes);
// The help lines follow the order of the choices, with directional second, and not the order of
// the stored codes.
cli_setting openvpn_hmac_auth_cmd = CLI_SETTING_NO_CHECKS(
    "(openvpn1|openvpn2) hmac auth (disable|directional|incoming|outgoing) ",
    CLIENT "Extra HMAC authorization\nTLS authorization\nDisable\nBidirectional\nIncoming (0)\nOutgoing (1)\n",
    hmac_writes);
cli_setting openvpn_server_same_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) server same (enable|disable) ",
                          CLIENT "The server\nOn the same subnet\n" CLI_HELP_ENABLE_DISABLE, server_same_writes);
cli_setting openvpn_allow_nat_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) allow nat (enable|disable) ",
                          CLIENT "Allow\nNAT on the tunnel\n" CLI_HELP_ENABLE_DISABLE, allow_nat_writes);
cli_setting openvpn_local_cmd =
    CLI_SETTING("(openvpn1|openvpn2) local A.B.C.D", CLIENT "Local endpoint\n" ADDRESS, address_checks, local_writes);
cli_setting openvpn_remote_cmd = CLI_SETTING("(openvpn1|openvpn2) remote A.B.C.D", CLIENT "Remote endpoint\n" ADDRESS,
                                             address_checks, remote_writes);
// The keywords ip and netmask are not counted, which makes the address word 1 and the mask word 2
// for both the checks and the writes.
cli_setting openvpn_tunnel_ip_cmd = CLI_SETTING(
    "(openvpn1|openvpn2) tunnel ip A.B.C.D netmask A.B.C.D",
    CLIENT "Tunnel\nThe client's tunnel address\n" ADDRESS "Netmask\nNetmask\n", tunnel_checks, tunnel_writes);
cli_setting openvpn_poll_cmd = CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) poll <0-1440>",
                                                     CLIENT "Poll interval\nMinutes (0 for never)\n", poll_writes);
cli_setting openvpn_redirect_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) redirect (enable|disable)",
                          CLIENT "Redirect Internet traffic\n" CLI_HELP_ENABLE_DISABLE, redirect_writes);
cli_setting openvpn_redirect_address_cmd =
    CLI_SETTING("(openvpn1|openvpn2) redirect address A.B.C.D",
                CLIENT "Redirect Internet traffic\nGateway address\n" ADDRESS, address_checks, redirect_address_writes);
cli_setting openvpn_dns_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) dns (disable|relaxed|strict|exclusive)",
                          CLIENT "DNS servers from the server\nDisable\nRelaxed\nStrict\nExclusive\n", dns_writes);
// The cipher names begin with a capital, so the parser takes any word there:
// the word is picked from the list as a keyword would be, or refused.
constexpr const char *ciphers[] = {
    "default",      "none",        "AES-128-CBC", "AES-128-CFB", "AES-128-OFB", "AES-192-CBC",  "AES-192-CFB",
    "AES-192-OFB",  "AES-256-CBC", "AES-256-CFB", "AES-256-OFB", "BF-CBC",      "BF-CFB",       "BF-OFB",
    "CAST5-CBC",    "CAST5-CFB",   "CAST5-OFB",   "DES-CBC",     "DES-CFB",     "DES-EDE3-CBC", "DES-EDE3-CFB",
    "DES-EDE3-OFB", "DES-EDE-CBC", "DES-EDE-CFB", "DES-EDE-OFB", "DES-OFB",     "DESX-CBC",     "IDEA-CBC",
    "IDEA-CFB",     "IDEA-OFB",    "RC2-40-CBC",  "RC2-64-CBC",  "RC2-CBC",     "RC2-CFB",      "RC2-OFB",
    "RC5-CBC",      "RC5-CFB",     "RC5-OFB"};
// The checks, the stored value and the installed syntax all read this one list, so a new cipher is
// added to the array alone. The function does not test its index; callers must stay below the
// count.
constexpr cli_word_list cipher_list = {CLI_COUNT(ciphers), [](unsigned i) { return ciphers[i]; }};
// The ambiguity check stands before the listing check. AES-128, for instance, begins three entries
// and is none of them in full, so it meets the ambiguity check first.
const cli_check encrypt_checks[] = {cli_unambiguous(1, &cipher_list),
                                    cli_listed(1, &cipher_list, "%% Not a listed cipher%s", CMD_RESULT_WARNING)};
// Stores the entry picked from the list and not the text typed, unlike the settings that use
// cli_arg.
const cli_write encrypt_writes[] = {{KEY("cipher"), cli_picked(1, &cipher_list)}};
// Its syntax and help are made from the cipher list when it is installed.
cli_setting openvpn_encrypt_cmd = CLI_SETTING("", "", encrypt_checks, encrypt_writes);
cli_setting openvpn_compression_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2) compression (disable|none|enable|adaptive)",
                          CLIENT "Compression\nDisable\nNone\nEnable\nAdaptive\n", compression_writes);
// The value is a WORD and not a number range, which leaves room for the -1 that the help offers as
// the default.
cli_setting openvpn_tls_time_cmd = CLI_SETTING_NO_CHECKS(
    "(openvpn1|openvpn2) tls time WORD", CLIENT "TLS\nRenegotiation time\nSeconds (-1 for default)\n", tls_time_writes);
cli_setting openvpn_retry_cmd = CLI_SETTING_NO_CHECKS(
    "(openvpn1|openvpn2) retry WORD", CLIENT "Connection retry\nSeconds (-1 for infinite)\n", retry_writes);
cli_setting openvpn_certificate_check_cmd =
    CLI_SETTING_NO_CHECKS("(openvpn1|openvpn2)  certificate (enable|disable)",
                          CLIENT "Verify the server certificate\n" CLI_HELP_ENABLE_DISABLE, certificate_check_writes);
cli_setting openvpn_certificate_name_cmd = CLI_SETTING_NO_CHECKS(
    "(openvpn1|openvpn2)  certificate WORD", CLIENT "Verify the server certificate\nThe common name it must carry\n",
    certificate_name_writes);
cli_setting openvpn_custom_cmd = CLI_SETTING_NO_CHECKS(
    "(openvpn1|openvpn2) custom WORD", CLIENT "Custom configuration\nConfiguration text\n", custom_writes);

}  // namespace

// Completes the cipher command on the first call, then installs every setting in the node. The
// commands are shared by all nodes given to this function.
void openvpn_install(int node) {
  // Static, because the command keeps plain pointers into both strings for as long as it is
  // installed.
  static std::string syntax, help;
  // A later call for another node skips this block; building the strings again could move their
  // buffers while the command already installed still points into them.
  if (syntax.empty()) {
    syntax = "(openvpn1|openvpn2) encrypt " + cli_word_choices(cipher_list);
    help = CLIENT "Encryption cipher\nThe client's default cipher\nNo encryption\n";
    // Starts at 2 because default and none, the first two ciphers, have their descriptions in the
    // line above. Those two must stay at the front of the array; each later cipher is its own help
    // line.
    for (unsigned i = 2; i < CLI_COUNT(ciphers); i++) help += std::string(ciphers[i]) + "\n";
    // This has to come before the loop below, since until then the command holds the empty syntax
    // and help it was defined with.
    openvpn_encrypt_cmd.cmd.string = syntax.c_str();
    openvpn_encrypt_cmd.cmd.help = help.c_str();
  }
  for (cli_setting *row : {&openvpn_clients_mode_cmd,
                           &openvpn_interface_cmd,
                           &openvpn_protocol_cmd,
                           &openvpn_server_cmd,
                           &openvpn_firewall_cmd,
                           &openvpn_auth_cmd,
                           &openvpn_userauth_cmd,
                           &openvpn_username_cmd,
                           &openvpn_password_cmd,
                           &openvpn_userauth_only_cmd,
                           &openvpn_hmac_auth_cmd,
                           &openvpn_server_same_cmd,
                           &openvpn_allow_nat_cmd,
                           &openvpn_local_cmd,
                           &openvpn_remote_cmd,
                           &openvpn_tunnel_ip_cmd,
                           &openvpn_poll_cmd,
                           &openvpn_redirect_cmd,
                           &openvpn_redirect_address_cmd,
                           &openvpn_dns_cmd,
                           &openvpn_encrypt_cmd,
                           &openvpn_compression_cmd,
                           &openvpn_tls_time_cmd,
                           &openvpn_retry_cmd,
                           &openvpn_certificate_check_cmd,
                           &openvpn_certificate_name_cmd,
                           &openvpn_custom_cmd})
    install_element(node, cli_setting_cmd(*row));
}
