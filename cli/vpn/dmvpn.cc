// The DMVPN settings of the VPN node, one key each. Phase 1 refuses the
// word "null" where phase 2 stores it; its lifetime goes to
// dmvpn_ike_lifetime and phase 2's to dmvpn_keylife, as the services read
// them.
#include "cli/core/install_hooks.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/vocabulary.h"

namespace {

using cli_rows::flag;
using cli_rows::word;

// The doubled percent sign prints as one, since the message is a printf-style format. Of the
// settings here, the tunnel address is the one tested for being an address; the NHRP server may
// also be a name and so goes unchecked.
const cli_check tunnel_address_check[] = {cli_is_address(0, "%% Malformed Next-hop address%s", CMD_RESULT_WARNING)};
// The blank before the newline is the services' own text.
const cli_check group_checks[] = {
    cli_not_pair(0, "phrase1", 1, "null", "Phrase1 group can not NULL %s", CMD_RESULT_WARNING)};
// Both words of the pair must match before the line is refused. "dmvpn phrase1 encryption null"
// stops here, while "dmvpn phrase2 encryption null" passes and puts null in dmvpn_esp_enc.
const cli_check encryption_checks[] = {
    cli_not_pair(0, "phrase1", 1, "null", "Phrase1 encryption can not NULL %s", CMD_RESULT_WARNING)};
const cli_check auth_checks[] = {
    cli_not_pair(0, "phrase1", 1, "null", "Phrase1 authentication can not NULL %s", CMD_RESULT_WARNING)};

// Looks at word 0 when the command runs: "phrase1" takes the first key, anything else the second.
// The second case can only be phrase2, because the command patterns offer just those two words.
// Swapping the two parameters would swap the phases without any error.
constexpr cli_key phase_key(const char *phase1, const char *phase2) {
  return cli_key_instance(0, "phrase1", phase1, phase2);
}
// The first column would name an IPsec group; DMVPN has none, so it stays null. The last row has
// no word to match and takes whatever the three before it did not, which is options4. It has to
// stay last, and a fifth option would need its own row above it.
const cli_key_choice custom_keys[] = {{nullptr, "options1", "dmvpn_custom1"},
                                      {nullptr, "options2", "dmvpn_custom2"},
                                      {nullptr, "options3", "dmvpn_custom3"},
                                      {nullptr, nullptr, "dmvpn_custom4"}};

// Argument numbers count the choices and placeholders of a command, not its fixed words, so the
// first thing the operator picks is 0 however many words precede it. flag goes with
// enable|disable, word with text that is stored as typed.
const cli_write mode_writes[] = {flag("dmvpn_on", 0)};
const cli_write tunnel_address_writes[] = {word("dmvpn_tunaddr", 0)};
// The choice is stored as typed, so the words in the command pattern are also the stored values.
// Renaming one there changes what readers of dmvpn_tunsrc get.
const cli_write tunnel_source_writes[] = {word("dmvpn_tunsrc", 0)};
const cli_write nhrp_server_writes[] = {word("dmvpn_nhs", 0)};
const cli_write nhrp_networkid_writes[] = {word("dmvpn_networkid", 0)};
const cli_write key_mode_writes[] = {word("dmvpn_keyexchange", 0)};
// Word 0 has already been spent on choosing the key, so the value is word 1: "dmvpn phrase2 group
// modp1024" stores modp1024 in dmvpn_ph2_group.
const cli_write group_writes[] = {{phase_key("dmvpn_ph1_group", "dmvpn_ph2_group"), cli_arg(1)}};
const cli_write encryption_writes[] = {{phase_key("dmvpn_ike_enc", "dmvpn_esp_enc"), cli_arg(1)}};
const cli_write auth_writes[] = {{phase_key("dmvpn_ike_auth", "dmvpn_esp_auth"), cli_arg(1)}};
// "dmvpn phrase1 lifetime 3600" sets dmvpn_ike_lifetime to 3600. The IPsec groups pair phases and
// key names the other way round, so this row cannot serve as a pattern for theirs.
const cli_write lifetime_writes[] = {{phase_key("dmvpn_ike_lifetime", "dmvpn_keylife"), cli_arg(1)}};
const cli_write pre_shared_key_writes[] = {word("dmvpn_pskkey", 0)};
const cli_write dpd_writes[] = {flag("dmvpn_dpdaction", 0)};
const cli_write dpd_period_writes[] = {word("dmvpn_dpddelay", 0)};
const cli_write dpd_timeout_writes[] = {word("dmvpn_dpdtimeout", 0)};
// The null second argument says that no setting names a group, so the option word alone decides:
// options2 leads to dmvpn_custom2.
const cli_write custom_writes[] = {{cli_key_choose(0, nullptr, custom_keys), cli_arg(1)}};

// Help texts hold one line per word of the command, with one for each alternative, in the order of
// the pattern. The macros end in a newline so that they can be joined to the literals that follow.
#define DMVPN "Dynamic multipoint VPN\n"
#define PHASES "Phase 1 (key exchange)\nPhase 2 (data)\n"

cli_setting dmvpn_mode_cmd =
    CLI_SETTING_NO_CHECKS("dmvpn (enable|disable)", DMVPN CLI_HELP_ENABLE_DISABLE, mode_writes);
// "addresss" is the word the router's operators and their scripts type.
cli_setting dmvpn_tunnel_address_cmd =
    CLI_SETTING("dmvpn tunnel addresss WORD", DMVPN "The tunnel interface\nIts address\nIPv4 address\n",
                tunnel_address_check, tunnel_address_writes);
// Eight help lines match eight entries: three fixed words and five links. A new link needs its
// line at the same place in the list, or the later texts describe the wrong words.
cli_setting dmvpn_tunnel_source_cmd = CLI_SETTING_NO_CHECKS(
    "dmvpn tunnel source (modem|wan|sta|modem2|sta2)",
    DMVPN
    "The tunnel interface\nThe link it runs over\nThe first modem\nThe WAN port\nThe Wi-Fi client\n"
    "The second modem\nThe second Wi-Fi client\n",
    tunnel_source_writes);
cli_setting dmvpn_nhrp_server_address_cmd = CLI_SETTING_NO_CHECKS(
    "dmvpn nhrp server address WORD", DMVPN "Next hop resolution\nThe NHRP server\nIts address\nAddress or name\n",
    nhrp_server_writes);
// The upper bound is the largest unsigned 32-bit number, so a reader that parses the stored text
// into a signed 32-bit integer would not hold the top half of the range.
cli_setting dmvpn_nhrp_networkid_cmd =
    CLI_SETTING_NO_CHECKS("dmvpn nhrp networkid <1-4294967295>",
                          DMVPN "Next hop resolution\nNHRP network id\nNetwork id\n", nhrp_networkid_writes);
cli_setting dmvpn_key_mode_cmd =
    CLI_SETTING_NO_CHECKS("dmvpn key mode (ikev1|ikev2)",
                          DMVPN "Key exchange\nProtocol version\nIKE version 1\nIKE version 2\n", key_mode_writes);
// "phrase" is the word the router's operators and their scripts type.
cli_setting dmvpn_phrase_group_cmd =
    CLI_SETTING("dmvpn (phrase1|phrase2) group (null|modp768|modp1024|modp1536)",
                DMVPN PHASES "Diffie-Hellman group\nNone (phase 2 only)\n768-bit MODP\n1024-bit MODP\n1536-bit MODP\n",
                group_checks, group_writes);
cli_setting dmvpn_phrase_encryption_cmd = CLI_SETTING(
    "dmvpn (phrase1|phrase2) encryption (null|3des|aes128|aes192|aes256)",
    DMVPN PHASES "Encryption\nNone (phase 2 only)\nTriple DES\nAES, 128-bit key\nAES, 192-bit key\nAES, 256-bit key\n",
    encryption_checks, encryption_writes);
cli_setting dmvpn_phrase_auth_cmd = CLI_SETTING(
    "dmvpn (phrase1|phrase2) auth (null|md5|sha|sha256|sha384|aes512)",
    DMVPN PHASES "Hash\nNone (phase 2 only)\nMD5\nSHA-1\nSHA-256\nSHA-384\nSHA-512\n", auth_checks, auth_writes);
// No check for "null" is needed as with the other phase settings, since the pattern takes only a
// number.
cli_setting dmvpn_phrase_lifetime_cmd =
    CLI_SETTING_NO_CHECKS("dmvpn (phrase1|phrase2) lifetime <1-86400>",
                          DMVPN PHASES "Lifetime of the security association\nSeconds\n", lifetime_writes);
// The secret mark carries the same argument number as the write. If a choice were added before the
// key, both would have to move to 1.
cli_setting dmvpn_pre_shared_key_cmd = CLI_SETTING_SECRET_NO_CHECKS(
    "dmvpn pre-shared-key CODE", DMVPN "Pre-shared key\nThe key\n", pre_shared_key_writes, CMD_SECRET(0));
cli_setting dmvpn_dpd_cmd = CLI_SETTING_NO_CHECKS("dmvpn dpd (enable|disable)",
                                                  DMVPN "Dead peer detection\n" CLI_HELP_ENABLE_DISABLE, dpd_writes);
cli_setting dmvpn_dpd_period_cmd = CLI_SETTING_NO_CHECKS(
    "dmvpn dpd period time <1-86400>", DMVPN "Dead peer detection\nPeriod\nTime\nSeconds\n", dpd_period_writes);
cli_setting dmvpn_dpd_timeout_cmd = CLI_SETTING_NO_CHECKS(
    "dmvpn dpd timeout <1-86400>", DMVPN "Dead peer detection\nTimeout\nSeconds\n", dpd_timeout_writes);
cli_setting dmvpn_custom_cmd =
    CLI_SETTING_NO_CHECKS("dmvpn custom (options1|options2|options3|options4) WORD",
                          DMVPN "Custom options\nOption 1\nOption 2\nOption 3\nOption 4\nOption text\n", custom_writes);

}  // namespace

// A command defined above can be typed only once it is in this list. The rows are objects at
// namespace scope, so the pointers handed to install_element stay valid after the loop ends.
void dmvpn_install(int node) {
  for (cli_setting *row :
       {&dmvpn_mode_cmd, &dmvpn_tunnel_address_cmd, &dmvpn_tunnel_source_cmd, &dmvpn_nhrp_server_address_cmd,
        &dmvpn_nhrp_networkid_cmd, &dmvpn_key_mode_cmd, &dmvpn_phrase_group_cmd, &dmvpn_phrase_encryption_cmd,
        &dmvpn_phrase_auth_cmd, &dmvpn_phrase_lifetime_cmd, &dmvpn_pre_shared_key_cmd, &dmvpn_dpd_cmd,
        &dmvpn_dpd_period_cmd, &dmvpn_dpd_timeout_cmd, &dmvpn_custom_cmd})
    install_element(node, cli_setting_cmd(*row));
}
