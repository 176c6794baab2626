// The two IPsec tunnel groups: the policy of the configuration node and the
// settings of the group, basic and advanced nodes. Every node command writes
// the key of the group named in ipsec_name when it runs (group 1 only for
// exactly "ipsec1"), after its argument check: a refused line never reads
// the group. Some key names are the services' own and stay as they are
// (ipsec1_espike_enc against ipsec2_esp_enc; phase 1's lifetime in _keylife).
#include "cli/core/install_hooks.h"
#include "cli/core/setting.h"
#include "cli/core/vocabulary.h"

namespace {

// Leaves the choice of key to the time the command runs and bases it on the group alone; no
// command word takes part. Any group name other than "ipsec1", an empty one included, leads to
// key2. The initializer is positional and depends on the member order of cli_key.
constexpr cli_key group_key(const char *key1, const char *key2) {
  return {cli_key_kind::IPSEC, key1, key2, -1, nullptr, nullptr};
}

// "backup" is left out on purpose of the lookup: it reaches the fallback "2" given where the map
// is used. A fourth policy word without an entry here would be stored as "2" as well.
constexpr cli_map_entry policy_codes[] = {{"none", "0"}, {"failover", "1"}};
// Works the same way: l2tp has no entry and becomes "2" through the fallback.
constexpr cli_map_entry extension_codes[] = {{"normal", "0"}, {"gre", "1"}};

// Shared by the local and the remote subnet, which both have the prefix as word 0.
const cli_check subnet_check[] = {cli_is_prefix(0, "Error address %s", CMD_RESULT_WARNING)};
const cli_check icmp_address_check[] = {cli_is_address(0, "%% Malformed Next-hop address%s", CMD_RESULT_WARNING)};

// The phase word (argv[0]) and the group pick one of four keys.
#define PHASE_KEYS(g1p1, g1p2, g2p1, g2p2)                                                                         \
  {                                                                                                                \
    {"ipsec1", "phrase1", g1p1}, {"ipsec1", nullptr, g1p2}, {nullptr, "phrase1", g2p1}, { nullptr, nullptr, g2p2 } \
  }
// Rows go from specific to general, and a null matches anything. With group 2 selected, "phrase1
// group modp1024" fails the two ipsec1 rows and matches the third, so modp1024 goes to
// ipsec2_ph1_group. If the rows without a group came first, they would also catch group 1.
const cli_key_choice group_keys[] =
    PHASE_KEYS("ipsec1_ph1_group", "ipsec1_ph2_group", "ipsec2_ph1_group", "ipsec2_ph2_group");
const cli_key_choice encryption_keys[] =
    PHASE_KEYS("ipsec1_ike_enc", "ipsec1_espike_enc", "ipsec2_ike_enc", "ipsec2_esp_enc");
const cli_key_choice auth_keys[] =
    PHASE_KEYS("ipsec1_ike_auth", "ipsec1_esp_auth", "ipsec2_ike_auth", "ipsec2_esp_auth");
// The arguments are in the usual order, phase 1 before phase 2, and only the names look crossed.
// In group 1, "phrase1 lifetime 3600" sets ipsec1_keylife and "phrase2 lifetime 3600" sets
// ipsec1_ike_lifetime. Exchanging them to suit the names would give each phase the other's
// lifetime.
const cli_key_choice lifetime_keys[] =
    PHASE_KEYS("ipsec1_keylife", "ipsec1_ike_lifetime", "ipsec2_keylife", "ipsec2_ike_lifetime");
// Written out because the deciding word is dpd or icmp, not a phase. The rows with a null word
// stand for icmp: "icmp period time 60" in group 2 sets ipsec2_icmp_intval to 60.
const cli_key_choice period_keys[] = {{"ipsec1", "dpd", "ipsec1_dpddelay"},
                                      {"ipsec1", nullptr, "ipsec1_icmp_intval"},
                                      {nullptr, "dpd", "ipsec2_dpddelay"},
                                      {nullptr, nullptr, "ipsec2_icmp_intval"}};
// Within each group the row with a null word comes last and takes options4. A further option needs
// two new rows, one above each of these.
const cli_key_choice custom_keys[] = {
    {"ipsec1", "options1", "ipsec1_custom1"}, {"ipsec1", "options2", "ipsec1_custom2"},
    {"ipsec1", "options3", "ipsec1_custom3"}, {"ipsec1", nullptr, "ipsec1_custom4"},
    {nullptr, "options1", "ipsec2_custom1"},  {nullptr, "options2", "ipsec2_custom2"},
    {nullptr, "options3", "ipsec2_custom3"},  {nullptr, nullptr, "ipsec2_custom4"},
};

// A fixed key, since the policy covers both groups at once and does not depend on ipsec_name.
// "crypto policy backup" finds no code in the map and stores "2".
const cli_write policy_writes[] = {{cli_key_fixed("ipsec_schedule"), cli_mapped(0, CLI_MAP(policy_codes, "2"))}};

const cli_write mode_writes[] = {{group_key("ipsec1_mode", "ipsec2_mode"), cli_mapped(0, cli_enable_flag)}};
// The value is a code, not the word typed: "extension gre" stores "1" and "extension l2tp" stores
// "2".
const cli_write extension_writes[] = {
    {group_key("ipsec1_ext", "ipsec2_ext"), cli_mapped(0, CLI_MAP(extension_codes, "2"))}};
// The map has to fit the words of the command: cli_on_flag for on|off, cli_enable_flag for
// enable|disable.
const cli_write local_firewall_writes[] = {
    {group_key("ipsec1_leftfirewall", "ipsec2_leftfirewall"), cli_mapped(0, cli_on_flag)}};
const cli_write remote_firewall_writes[] = {
    {group_key("ipsec1_rightfirewall", "ipsec2_rightfirewall"), cli_mapped(0, cli_on_flag)}};
// In the key names "left" is the local side and "right" the remote one, here and in the firewall
// and subnet keys.
const cli_write remote_gateway_writes[] = {{group_key("ipsec1_right", "ipsec2_right"), cli_arg(0)}};
const cli_write local_subnet_writes[] = {{group_key("ipsec1_leftsubnet", "ipsec2_leftsubnet"), cli_arg(0)}};
const cli_write remote_subnet_writes[] = {{group_key("ipsec1_rightsubnet", "ipsec2_rightsubnet"), cli_arg(0)}};

const cli_write key_mode_writes[] = {{group_key("ipsec1_keyexchange", "ipsec2_keyexchange"), cli_arg(0)}};
// The phase is word 0 and helps to pick the key, so the value is word 1. The other half of the
// choice comes from the ipsec_name setting, which the table compares with its first column.
const cli_write phrase_group_writes[] = {{cli_key_choose(0, "ipsec_name", group_keys), cli_arg(1)}};
const cli_write phrase_encryption_writes[] = {{cli_key_choose(0, "ipsec_name", encryption_keys), cli_arg(1)}};
const cli_write phrase_auth_writes[] = {{cli_key_choose(0, "ipsec_name", auth_keys), cli_arg(1)}};
const cli_write phrase_lifetime_writes[] = {{cli_key_choose(0, "ipsec_name", lifetime_keys), cli_arg(1)}};
// No phase word comes before the key, so the value is word 0; both phases of a group share this
// one setting.
const cli_write pre_shared_key_writes[] = {{group_key("ipsec1_pskkey", "ipsec2_pskkey"), cli_arg(0)}};

const cli_write aggressive_writes[] = {
    {group_key("ipsec1_aggressive", "ipsec2_aggressive"), cli_mapped(0, cli_enable_flag)}};
const cli_write compress_writes[] = {{group_key("ipsec1_compress", "ipsec2_compress"), cli_mapped(0, cli_enable_flag)}};
const cli_write dpd_writes[] = {{group_key("ipsec1_dpdaction", "ipsec2_dpdaction"), cli_mapped(0, cli_enable_flag)}};
const cli_write icmp_check_writes[] = {
    {group_key("ipsec1_icmp_check", "ipsec2_icmp_check"), cli_mapped(0, cli_enable_flag)}};
// Here dpd|icmp is a choice and counts as word 0, which moves the seconds to word 1.
const cli_write period_writes[] = {{cli_key_choose(0, "ipsec_name", period_keys), cli_arg(1)}};
// In "dpd timeout" the word dpd is fixed and has no number, so the seconds are word 0, unlike in
// the period command.
const cli_write dpd_timeout_writes[] = {{group_key("ipsec1_dpdtimeout", "ipsec2_dpdtimeout"), cli_arg(0)}};
const cli_write icmp_address_writes[] = {{group_key("ipsec1_icmp_addr", "ipsec2_icmp_addr"), cli_arg(0)}};
// In group 1, "ipsec custom options3" with a text stores that text in ipsec1_custom3.
const cli_write custom_writes[] = {{cli_key_choose(0, "ipsec_name", custom_keys), cli_arg(1)}};
const cli_write icmp_count_writes[] = {{group_key("ipsec1_icmp_count", "ipsec2_icmp_count"), cli_arg(0)}};

#define PHASES "Phase 1 (key exchange)\nPhase 2 (data)\n"
// One line for each choice of the group command. "None" has no note about phase 2, unlike the
// DMVPN help, because these commands have no check that refuses null for phase 1.
#define GROUP_WORDS "None\n768-bit MODP\n1024-bit MODP\n1536-bit MODP\n"
// Five lines for the five encryption words, in the order of the pattern; a new cipher must be put
// at the same place in both.
#define CIPHERS "None\nTriple DES\nAES, 128-bit key\nAES, 192-bit key\nAES, 256-bit key\n"
#define HASHES "None\nMD5\nSHA-1\nSHA-256\nSHA-384\nSHA-512\n"

// The pattern limits the word to three, which is what makes the map's fallback stand for "backup"
// and nothing else.
cli_setting crypto_policy_cmd = CLI_SETTING_NO_CHECKS(
    "crypto policy (none|failover|backup)",
    "IPsec settings\nHow the two groups work together\nEach group on its own\nGroup 2 takes over when group 1 "
    "fails\nGroup 2 stands by for group 1\n",
    policy_writes);

cli_setting ipsec_mode_cmd =
    CLI_SETTING_NO_CHECKS("ipsec (enable|disable)", "IPsec group\n" CLI_HELP_ENABLE_DISABLE, mode_writes);
cli_setting ipsec_extension_cmd =
    CLI_SETTING_NO_CHECKS("extension (normal|gre|l2tp)",
                          "What the tunnel carries\nIP traffic\nGRE over IPsec\nL2TP over IPsec\n", extension_writes);
// "firmwall" is the word the router's operators and their scripts type.
cli_setting ipsec_local_firewall_cmd =
    CLI_SETTING_NO_CHECKS("local security firmwall (on|off)",
                          "Local side\nSecurity\nFirewall of the local side\nOn\nOff\n", local_firewall_writes);
cli_setting ipsec_remote_firewall_cmd =
    CLI_SETTING_NO_CHECKS("remote security firmwall (on|off)",
                          "Remote side\nSecurity\nFirewall of the remote side\nOn\nOff\n", remote_firewall_writes);
// No address check, because a domain name is accepted too; the text is stored as typed.
cli_setting ipsec_remote_gateway_cmd = CLI_SETTING_NO_CHECKS(
    "remote security gateway WORD", "Remote side\nSecurity\nRemote security gateway\nDomain name or address\n",
    remote_gateway_writes);
// The check runs before the write, so a malformed prefix leaves the stored subnet as it was.
cli_setting ipsec_local_subnet_cmd = CLI_SETTING(
    "local group subnet A.B.C.D/M", "Local side\nThe group's networks\nLocal subnet\nSubnet and prefix length\n",
    subnet_check, local_subnet_writes);
cli_setting ipsec_remote_subnet_cmd = CLI_SETTING(
    "remote group subnet A.B.C.D/M", "Remote side\nThe group's networks\nRemote subnet\nSubnet and prefix length\n",
    subnet_check, remote_subnet_writes);

cli_setting ipsec_key_mode_cmd = CLI_SETTING_NO_CHECKS(
    "key mode (ikev1|ikev2)", "Key exchange\nProtocol version\nIKE version 1\nIKE version 2\n", key_mode_writes);
// "phrase" is the word the router's operators and their scripts type.
cli_setting ipsec_phrase_group_cmd =
    CLI_SETTING_NO_CHECKS("(phrase1|phrase2) group (null|modp768|modp1024|modp1536)",
                          PHASES "Diffie-Hellman group\n" GROUP_WORDS, phrase_group_writes);
cli_setting ipsec_phrase_encryption_cmd =
    CLI_SETTING_NO_CHECKS("(phrase1|phrase2) encryption (null|3des|aes128|aes192|aes256)",
                          PHASES "Encryption\n" CIPHERS, phrase_encryption_writes);
cli_setting ipsec_phrase_auth_cmd = CLI_SETTING_NO_CHECKS("(phrase1|phrase2) auth (null|md5|sha|sha256|sha384|aes512)",
                                                          PHASES "Hash\n" HASHES, phrase_auth_writes);
// The pattern bounds the seconds to between 1 and 86400, one day, so no further check is attached.
cli_setting ipsec_phrase_lifetime_cmd =
    CLI_SETTING_NO_CHECKS("(phrase1|phrase2) lifetime <1-86400>",
                          PHASES "Lifetime of the security association\nSeconds\n", phrase_lifetime_writes);
// The mark names word 0, the same word that pre_shared_key_writes stores; the two numbers must
// stay equal.
cli_setting ipsec_pre_shared_key_cmd = CLI_SETTING_SECRET_NO_CHECKS("pre-shared-key CODE", "Pre-shared key\nThe key\n",
                                                                    pre_shared_key_writes, CMD_SECRET(0));

cli_setting ipsec_aggressive_mode_cmd =
    CLI_SETTING_NO_CHECKS("aggressive mode (enable|disable)",
                          "Aggressive mode\nPhase 1 exchange mode\n" CLI_HELP_ENABLE_DISABLE, aggressive_writes);
cli_setting ipsec_compress_cmd = CLI_SETTING_NO_CHECKS(
    "compress (enable|disable)", "IP payload compression\n" CLI_HELP_ENABLE_DISABLE, compress_writes);
cli_setting ipsec_dpd_cmd =
    CLI_SETTING_NO_CHECKS("dpd (enable|disable)", "Dead peer detection\n" CLI_HELP_ENABLE_DISABLE, dpd_writes);
cli_setting ipsec_icmp_check_cmd = CLI_SETTING_NO_CHECKS(
    "icmp check (enable|disable)", "ICMP\nCheck the tunnel by ping\n" CLI_HELP_ENABLE_DISABLE, icmp_check_writes);
// One command serves two settings, and period_keys tells them apart. The help lists both
// alternatives first, in the order dpd, icmp.
cli_setting ipsec_period_time_cmd = CLI_SETTING_NO_CHECKS(
    "(dpd|icmp) period time <1-86400>", "Dead peer detection\nICMP check\nPeriod\nTime\nSeconds\n", period_writes);
cli_setting ipsec_dpd_timeout_cmd =
    CLI_SETTING_NO_CHECKS("dpd timeout <1-86400>", "Dead peer detection\nTimeout\nSeconds\n", dpd_timeout_writes);
// "ip" is a fixed word here, while "icmp check (enable|disable)" takes a choice in that place. The
// two are separate settings: giving an address does not switch the check on.
cli_setting ipsec_icmp_check_ip_cmd =
    CLI_SETTING("icmp check ip A.B.C.D", "ICMP\nCheck the tunnel by ping\nAddress pinged\nIPv4 address\n",
                icmp_address_check, icmp_address_writes);
cli_setting ipsec_custom_cmd = CLI_SETTING_NO_CHECKS(
    "ipsec custom (options1|options2|options3|options4) WORD",
    "IPsec group\nCustom options\nOption 1\nOption 2\nOption 3\nOption 4\nOption text\n", custom_writes);
cli_setting ipsec_icmp_timeout_count_cmd = CLI_SETTING_NO_CHECKS(
    "icmp timeout count <1-86400>", "ICMP\nTimeouts before the tunnel counts as down\nCount\nNumber of timeouts\n",
    icmp_count_writes);

}  // namespace

// Unlike the other install functions of the VPN settings, this one looks at the node and adds a
// different set to each, so it has to be called once for every node that is to have its commands.
void ipsec_install(int node) {
  switch (node) {
    // The policy sits outside the group nodes because its key is the same whichever group is
    // selected.
    case CONFIG_NODE: install_element(node, cli_setting_cmd(crypto_policy_cmd)); break;
    // Commands from this node down pick their keys through ipsec_name at run time, so one set of
    // rows serves both groups and nothing is installed per group.
    case IPSEC_GROUP_NODE:
      for (cli_setting *row :
           {&ipsec_mode_cmd, &ipsec_extension_cmd, &ipsec_local_firewall_cmd, &ipsec_remote_firewall_cmd,
            &ipsec_remote_gateway_cmd, &ipsec_local_subnet_cmd, &ipsec_remote_subnet_cmd})
        install_element(node, cli_setting_cmd(*row));
      break;
    // Key exchange settings: protocol version, the per-phase choices and the shared key. A new one
    // goes in this list as well as in the definitions above.
    case IPSEC_BASIC_NODE:
      for (cli_setting *row : {&ipsec_key_mode_cmd, &ipsec_phrase_group_cmd, &ipsec_phrase_encryption_cmd,
                               &ipsec_phrase_auth_cmd, &ipsec_phrase_lifetime_cmd, &ipsec_pre_shared_key_cmd})
        install_element(node, cli_setting_cmd(*row));
      break;
    // Holds both the dead peer and the ping settings, which must be in the same node for
    // "(dpd|icmp) period time" to sit beside the commands it belongs to.
    case IPSEC_ADVANCED_NODE:
      for (cli_setting *row : {&ipsec_aggressive_mode_cmd, &ipsec_compress_cmd, &ipsec_dpd_cmd, &ipsec_icmp_check_cmd,
                               &ipsec_period_time_cmd, &ipsec_dpd_timeout_cmd, &ipsec_icmp_check_ip_cmd,
                               &ipsec_custom_cmd, &ipsec_icmp_timeout_count_cmd})
        install_element(node, cli_setting_cmd(*row));
      break;
    // Any other node gets no commands and no error.
    default: break;
  }
}
