// The IPsec commands: the group each line writes (chosen from ipsec_name as
// it stands when the line runs), the group's quirky key names, the checks
// that refuse before the group is read, and the secret pre-shared key.
#include <gtest/gtest.h>

#include "cli/core/install_hooks.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/vpn_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

// Marks refusals made by a handler; those made by the parser appear below as CMD_RESULT_NO_MATCH.
constexpr int W = CMD_RESULT_WARNING;
// A stored key and its value, ready to be placed in a row's list of presets. It makes the row's
// line write the ipsec1 keys.
const std::pair<const char *, const char *> group1 = {"ipsec_name", "ipsec1"};
// Selects the same group as an unset name does. Rows below use both forms, so the explicit name
// and the fallback are each exercised.
const std::pair<const char *, const char *> group2 = {"ipsec_name", "ipsec2"};

class Ipsec : public clitest::Tree {};

// The policy belongs to no group: the key carries no group number and the rows preset no
// ipsec_name. The three words are stored as 0, 1 and 2.
TEST_F(Ipsec, PolicyOfTheConfigurationNode) {
  clitest::expect_rows(CONFIG_NODE, {
                                        {{}, "crypto policy none", 0, "", {"set ipsec_schedule=0"}},
                                        {{}, "crypto policy failover", 0, "", {"set ipsec_schedule=1"}},
                                        {{}, "crypto policy backup", 0, "", {"set ipsec_schedule=2"}},
                                    });
}

// The name is compared whole and with its case, so a trailing space or capitals are enough to send
// the write to group 2. No row expects an error for an unknown name.
TEST_F(Ipsec, GroupNodeWritesTheGroupNamedWhenTheLineRuns) {
  // The command word is spelt "firmwall" and the rows must use that spelling to parse. The last
  // row leaves out the "/M" part of the subnet, so the parser refuses it and the handler never
  // runs.
  clitest::expect_rows(
      IPSEC_GROUP_NODE,
      {
          // Unset, or anything but exactly "ipsec1", is group 2.
          {{}, "ipsec enable", 0, "", {"set ipsec2_mode=1"}},
          {{{"ipsec_name", "ipsec1 "}}, "ipsec enable", 0, "", {"set ipsec2_mode=1"}},
          {{{"ipsec_name", "IPSEC1"}}, "ipsec enable", 0, "", {"set ipsec2_mode=1"}},
          {{group1}, "ipsec enable", 0, "", {"set ipsec1_mode=1"}},
          {{group1}, "ipsec disable", 0, "", {"set ipsec1_mode=0"}},
          {{group1}, "extension normal", 0, "", {"set ipsec1_ext=0"}},
          {{group2}, "extension gre", 0, "", {"set ipsec2_ext=1"}},
          {{group2}, "extension l2tp", 0, "", {"set ipsec2_ext=2"}},
          {{group1}, "local security firmwall on", 0, "", {"set ipsec1_leftfirewall=1"}},
          {{group2}, "local security firmwall off", 0, "", {"set ipsec2_leftfirewall=0"}},
          {{group1}, "remote security firmwall off", 0, "", {"set ipsec1_rightfirewall=0"}},
          {{group2}, "remote security firmwall on", 0, "", {"set ipsec2_rightfirewall=1"}},
          {{group1}, "remote security gateway vpn.example.net", 0, "", {"set ipsec1_right=vpn.example.net"}},
          {{group2}, "remote security gateway 203.0.113.9", 0, "", {"set ipsec2_right=203.0.113.9"}},
          // Stored as typed, not normalised.
          {{group1}, "local group subnet 192.168.1.7/24", 0, "", {"set ipsec1_leftsubnet=192.168.1.7/24"}},
          {{group2}, "remote group subnet 10.20.0.0/16", 0, "", {"set ipsec2_rightsubnet=10.20.0.0/16"}},
          {{group1}, "remote group subnet 10.20.0.0", CMD_RESULT_NO_MATCH, "", {}},
      });
}

// The keys cannot be built from one pattern of group number plus suffix. Phase 2 encryption is
// ipsec1_espike_enc for group 1 but ipsec2_esp_enc for group 2, while phase 2 auth ends in
// esp_auth for both. Merging the two groups into one template would write a different key.
TEST_F(Ipsec, BasicNodeKeysFollowThePhaseAndTheGroup) {
  // The lifetimes need care: phrase1 writes keylife and phrase2 writes ike_lifetime, in both
  // groups. 86400 is the highest value accepted, and 86401 fails in the parser. The key
  // "s3cr%t<k>" must arrive unchanged: "%" is not taken as a format, and "<" and ">" are allowed
  // because this value is no record list like the GRE ones.
  clitest::expect_rows(IPSEC_BASIC_NODE,
                       {
                           {{group1}, "key mode ikev1", 0, "", {"set ipsec1_keyexchange=ikev1"}},
                           {{}, "key mode ikev2", 0, "", {"set ipsec2_keyexchange=ikev2"}},
                           // "null" is a word like any other here (the DMVPN node refuses it).
                           {{group1}, "phrase1 group null", 0, "", {"set ipsec1_ph1_group=null"}},
                           {{group1}, "phrase2 group modp1024", 0, "", {"set ipsec1_ph2_group=modp1024"}},
                           {{}, "phrase1 group modp1536", 0, "", {"set ipsec2_ph1_group=modp1536"}},
                           {{group2}, "phrase2 group modp768", 0, "", {"set ipsec2_ph2_group=modp768"}},
                           {{group1}, "phrase1 encryption null", 0, "", {"set ipsec1_ike_enc=null"}},
                           {{group1}, "phrase2 encryption aes128", 0, "", {"set ipsec1_espike_enc=aes128"}},
                           {{group2}, "phrase2 encryption aes128", 0, "", {"set ipsec2_esp_enc=aes128"}},
                           {{group2}, "phrase1 encryption 3des", 0, "", {"set ipsec2_ike_enc=3des"}},
                           {{group1}, "phrase1 auth sha256", 0, "", {"set ipsec1_ike_auth=sha256"}},
                           {{group1}, "phrase2 auth aes512", 0, "", {"set ipsec1_esp_auth=aes512"}},
                           {{group2}, "phrase1 auth null", 0, "", {"set ipsec2_ike_auth=null"}},
                           {{group2}, "phrase2 auth md5", 0, "", {"set ipsec2_esp_auth=md5"}},
                           {{group1}, "phrase1 lifetime 28800", 0, "", {"set ipsec1_keylife=28800"}},
                           {{group1}, "phrase2 lifetime 3600", 0, "", {"set ipsec1_ike_lifetime=3600"}},
                           {{group2}, "phrase1 lifetime 1", 0, "", {"set ipsec2_keylife=1"}},
                           {{group2}, "phrase2 lifetime 86400", 0, "", {"set ipsec2_ike_lifetime=86400"}},
                           {{group2}, "phrase2 lifetime 86401", CMD_RESULT_NO_MATCH, "", {}},
                           {{group1}, "pre-shared-key s3cr%t<k>", 0, "", {"set ipsec1_pskkey=s3cr%t<k>"}},
                           {{}, "pre-shared-key k2", 0, "", {"set ipsec2_pskkey=k2"}},
                       });
}

// Several keys do not follow the words of their line: "period time" writes dpddelay for dpd but
// icmp_intval for icmp, and "timeout count" writes icmp_count.
TEST_F(Ipsec, AdvancedNodeKeys) {
  // "d period time 45" shows that a shortened first word still reaches the dpd command. In "a=1"
  // the value has its own "=", so the journal line holds two and only the first parts key from
  // value.
  clitest::expect_rows(IPSEC_ADVANCED_NODE,
                       {
                           {{group1}, "aggressive mode enable", 0, "", {"set ipsec1_aggressive=1"}},
                           {{group2}, "aggressive mode disable", 0, "", {"set ipsec2_aggressive=0"}},
                           {{group1}, "compress enable", 0, "", {"set ipsec1_compress=1"}},
                           {{}, "compress disable", 0, "", {"set ipsec2_compress=0"}},
                           {{group1}, "dpd enable", 0, "", {"set ipsec1_dpdaction=1"}},
                           {{group2}, "dpd disable", 0, "", {"set ipsec2_dpdaction=0"}},
                           {{group1}, "icmp check enable", 0, "", {"set ipsec1_icmp_check=1"}},
                           {{group2}, "icmp check disable", 0, "", {"set ipsec2_icmp_check=0"}},
                           {{group1}, "dpd period time 30", 0, "", {"set ipsec1_dpddelay=30"}},
                           {{group1}, "icmp period time 30", 0, "", {"set ipsec1_icmp_intval=30"}},
                           {{group2}, "d period time 45", 0, "", {"set ipsec2_dpddelay=45"}},
                           {{group2}, "icmp period time 60", 0, "", {"set ipsec2_icmp_intval=60"}},
                           {{group1}, "dpd timeout 120", 0, "", {"set ipsec1_dpdtimeout=120"}},
                           {{}, "dpd timeout 5", 0, "", {"set ipsec2_dpdtimeout=5"}},
                           {{group1}, "icmp timeout count 3", 0, "", {"set ipsec1_icmp_count=3"}},
                           {{group2}, "icmp timeout count 86400", 0, "", {"set ipsec2_icmp_count=86400"}},
                           {{group1}, "icmp check ip 10.9.8.7", 0, "", {"set ipsec1_icmp_addr=10.9.8.7"}},
                           {{group2}, "icmp check ip 10.9.8.6", 0, "", {"set ipsec2_icmp_addr=10.9.8.6"}},
                           {{group1}, "ipsec custom options1 a=1", 0, "", {"set ipsec1_custom1=a=1"}},
                           {{group1}, "ipsec custom options2 b", 0, "", {"set ipsec1_custom2=b"}},
                           {{group1}, "ipsec custom options3 c", 0, "", {"set ipsec1_custom3=c"}},
                           {{group1}, "ipsec custom options4 d", 0, "", {"set ipsec1_custom4=d"}},
                           {{group2}, "ipsec custom options1 e", 0, "", {"set ipsec2_custom1=e"}},
                           {{group2}, "ipsec custom options3 f", 0, "", {"set ipsec2_custom3=f"}},
                           {{}, "ipsec custom options4 g", 0, "", {"set ipsec2_custom4=g"}},
                       });
}

// Words the parser would not pass, as another caller could hand them over:
// the check refuses them with its message and nothing is written.
TEST_F(Ipsec, ChecksRefuseBeforeAnythingIsWritten) {
  // The three words fail in different ways: an octet above 255, a prefix length above 32, and text
  // that is no address at all. All give the same message, whose space before "\r\n" is part of the
  // comparison.
  clitest::expect_direct(IPSEC_GROUP_NODE,
                         {
                             {{group1}, "local group subnet A.B.C.D/M", {"10.0.0.300/24"}, W, "Error address \r\n", {}},
                             {{}, "remote group subnet A.B.C.D/M", {"10.0.0.0/40"}, W, "Error address \r\n", {}},
                             {{}, "remote group subnet A.B.C.D/M", {"net"}, W, "Error address \r\n", {}},
                         });
  // A short address and a host name are both refused, so this field takes a full dotted address
  // only, unlike the remote gateway, which accepts a name.
  clitest::expect_direct(IPSEC_ADVANCED_NODE,
                         {
                             {{group2}, "icmp check ip A.B.C.D", {"10.9.8"}, W, "% Malformed Next-hop address\r\n", {}},
                             {{}, "icmp check ip A.B.C.D", {"host.example"}, W, "% Malformed Next-hop address\r\n", {}},
                         });
}

// Entering a node names the group for every later line, in any node.
TEST_F(Ipsec, TheLastEnteringLineDecidesTheGroup) {
  // The group lives in the stored ipsec_name, not in the session. That is why a second session is
  // affected by what the first one entered last.
  clitest::Session s(CONFIG_NODE);
  // Does two things that the next line depends on: it stores the group name and moves the session
  // into the basic node, where "phrase2" is known.
  ASSERT_EQ(s.run("crypto basic ipsec1"), CMD_RESULT_OK);
  ASSERT_EQ(s.run("phrase2 encryption aes256"), CMD_RESULT_OK);
  // Back to the configuration node, where the "crypto" lines are run. Leaving does not clear
  // ipsec_name and adds nothing to the journal.
  ASSERT_EQ(s.run("exit"), CMD_RESULT_OK);
  ASSERT_EQ(s.run("crypto advanced ipsec2"), CMD_RESULT_OK);
  // Starts inside the basic node without a "crypto basic" line, so it names no group itself and
  // takes ipsec2 from the store.
  clitest::Session other(IPSEC_BASIC_NODE);
  ASSERT_EQ(other.run("phrase2 encryption aes192"), CMD_RESULT_OK);
  // One journal collects the writes of both sessions in the order they ran. The same kind of line
  // lands in ipsec1_espike_enc first and in ipsec2_esp_enc after the name has changed.
  EXPECT_EQ(journal(), (S{"set ipsec_name=ipsec1", "set ipsec1_espike_enc=aes256", "set ipsec_name=ipsec2",
                          "set ipsec2_esp_enc=aes192"}));
}

TEST_F(Ipsec, OnlyThePreSharedKeyLineIsSecretAndEveryWordHasHelp) {
  // "pre sw" must be secret as well, so the decision has to rest on the command the words resolve
  // to; a search for the full text "pre-shared-key" would let the shortened form show its key.
  clitest::expect_secret_lines({
      {IPSEC_BASIC_NODE, "pre-shared-key Swordfish", true},
      {IPSEC_BASIC_NODE, "pre sw", true},
      {IPSEC_BASIC_NODE, "key mode ikev2", false},
      {IPSEC_GROUP_NODE, "remote security gateway gw", false},
  });
  clitest::expect_help_lines(IPSEC_GROUP_NODE, 7);
  clitest::expect_help_lines(IPSEC_BASIC_NODE, 6);
  clitest::expect_help_lines(IPSEC_ADVANCED_NODE, 9);
  // The configuration node also holds other commands, such as the gre and ipv6 ones, so the check
  // is narrowed to the policy lines.
  clitest::expect_help_for_every_word(CONFIG_NODE, {"crypto policy"});
}

}  // namespace
