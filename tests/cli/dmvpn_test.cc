// The DMVPN settings: every line's key and value, phase 1's "null"
// refusals (phase 2 stores the word), the tunnel address check and the
// secret pre-shared key.
#include <gtest/gtest.h>

#include "cli/core/install_hooks.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/vpn_fixture.h"

namespace {

// Expected when a handler runs, refuses and prints a message. A number outside the parser's range
// gives CMD_RESULT_NO_MATCH with no text instead, as the networkid 4294967296 row shows.
constexpr int W = CMD_RESULT_WARNING;
// Adds no members to clitest::Tree; the tests share nothing but the fixture, and each brings its
// own rows.
class Dmvpn : public clitest::Tree {};

// The typed words and the key names follow different schemes, so each pair is spelled out: phase 1
// encryption goes to dmvpn_ike_enc, phase 2 encryption to dmvpn_esp_enc, yet both groups use ph1
// and ph2. The network ID runs up to 4294967295, which is 2^32 - 1, so it does not fit a signed
// 32-bit integer.
TEST_F(Dmvpn, EveryLineWritesItsKey) {
  // A row holds the values stored beforehand, the typed line, the result, the exact output and the
  // writes. The pre-shared key with "%s" and angle brackets must arrive unchanged, so it may not
  // pass through a printf-style call as the format. The third custom option has a "=" inside its
  // value, which must be kept too.
  clitest::expect_rows(VPN_NODE,
                       {
                           {{}, "dmvpn enable", 0, "", {"set dmvpn_on=1"}},
                           {{}, "dmvpn disable", 0, "", {"set dmvpn_on=0"}},
                           {{}, "dmvpn tunnel addresss 10.255.0.2", 0, "", {"set dmvpn_tunaddr=10.255.0.2"}},
                           {{}, "dmvpn tunnel source modem", 0, "", {"set dmvpn_tunsrc=modem"}},
                           {{}, "dmvpn tunnel source modem2", 0, "", {"set dmvpn_tunsrc=modem2"}},
                           {{}, "dmvpn tunnel source sta2", 0, "", {"set dmvpn_tunsrc=sta2"}},
                           {{}, "dmvpn tunnel source wan", 0, "", {"set dmvpn_tunsrc=wan"}},
                           {{}, "dmvpn nhrp server address hub.example.net", 0, "", {"set dmvpn_nhs=hub.example.net"}},
                           {{}, "dmvpn nhrp networkid 4294967295", 0, "", {"set dmvpn_networkid=4294967295"}},
                           {{}, "dmvpn nhrp networkid 1", 0, "", {"set dmvpn_networkid=1"}},
                           {{}, "dmvpn nhrp networkid 4294967296", CMD_RESULT_NO_MATCH, "", {}},
                           {{}, "dmvpn key mode ikev2", 0, "", {"set dmvpn_keyexchange=ikev2"}},
                           {{}, "dmvpn phrase1 group modp1024", 0, "", {"set dmvpn_ph1_group=modp1024"}},
                           {{}, "dmvpn phrase2 group null", 0, "", {"set dmvpn_ph2_group=null"}},
                           {{}, "dmvpn phrase1 encryption aes256", 0, "", {"set dmvpn_ike_enc=aes256"}},
                           {{}, "dmvpn phrase2 encryption null", 0, "", {"set dmvpn_esp_enc=null"}},
                           {{}, "dmvpn phrase1 auth sha384", 0, "", {"set dmvpn_ike_auth=sha384"}},
                           {{}, "dmvpn phrase2 auth null", 0, "", {"set dmvpn_esp_auth=null"}},
                           // The lifetimes run the other way from the IPsec groups'.
                           {{}, "dmvpn phrase1 lifetime 3600", 0, "", {"set dmvpn_ike_lifetime=3600"}},
                           {{}, "dmvpn phrase2 lifetime 3600", 0, "", {"set dmvpn_keylife=3600"}},
                           {{}, "dmvpn pre-shared-key k%s<1>", 0, "", {"set dmvpn_pskkey=k%s<1>"}},
                           {{}, "dmvpn dpd enable", 0, "", {"set dmvpn_dpdaction=1"}},
                           {{}, "dmvpn dpd disable", 0, "", {"set dmvpn_dpdaction=0"}},
                           {{}, "dmvpn dpd period time 30", 0, "", {"set dmvpn_dpddelay=30"}},
                           {{}, "dmvpn dpd timeout 150", 0, "", {"set dmvpn_dpdtimeout=150"}},
                           {{}, "dmvpn custom options1 a", 0, "", {"set dmvpn_custom1=a"}},
                           {{}, "dmvpn custom options2 b", 0, "", {"set dmvpn_custom2=b"}},
                           {{}, "dmvpn custom options3 keyingtries=3", 0, "", {"set dmvpn_custom3=keyingtries=3"}},
                           {{}, "dmvpn custom options4 d", 0, "", {"set dmvpn_custom4=d"}},
                       });
}

TEST_F(Dmvpn, RefusalsKeepTheStoredValue) {
  // Used by the first row and by the read-back at the end, so both start from the same stored
  // group.
  const std::pair<const char *, const char *> kept = {"dmvpn_ph1_group", "modp1536"};
  // The outputs are compared exactly, including the space before the line end in the phase 1
  // messages. The bad addresses are a host name, one with three parts and one whose last part,
  // 256, is just past the top of a byte.
  clitest::expect_rows(VPN_NODE,
                       {
                           {{kept}, "dmvpn phrase1 group null", W, "Phrase1 group can not NULL \r\n", {}},
                           {{}, "dmvpn phrase1 encryption null", W, "Phrase1 encryption can not NULL \r\n", {}},
                           {{}, "dmvpn phrase1 auth null", W, "Phrase1 authentication can not NULL \r\n", {}},
                           // An address, not a host name; the NHRP server takes any word.
                           {{}, "dmvpn tunnel addresss hub.example.net", W, "% Malformed Next-hop address\r\n", {}},
                           {{}, "dmvpn tunnel addresss 10.255.0", W, "% Malformed Next-hop address\r\n", {}},
                           {{}, "dmvpn tunnel addresss 10.255.0.256", W, "% Malformed Next-hop address\r\n", {}},
                       });
  // The rows check that no write is recorded; this part reads the key back to show that the old
  // value is still there.
  clitest::Store fresh;
  clitest::Store::preset(kept.first, kept.second);
  clitest::Session s(VPN_NODE);
  // The result is not checked here because the first row already covers it.
  s.run("dmvpn phrase1 group null");
  // Compares the text, not the pointers, and fails without crashing if the key has no value.
  EXPECT_STREQ(cli_nvram_get("dmvpn_ph1_group"), "modp1536");
}

TEST_F(Dmvpn, OnlyThePreSharedKeyIsSecretAndEveryWordHasHelp) {
  // The flag says whether the line counts as secret. The abbreviated "pre" must be recognised as
  // well, so a test for the full word alone would miss a key typed that way.
  clitest::expect_secret_lines({
      {VPN_NODE, "dmvpn pre-shared-key Swordfish", true},
      {VPN_NODE, "dmvpn pre Swordfish", true},
      {VPN_NODE, "dmvpn nhrp server address hub", false},
  });
  // Starts at "dmvpn" to leave the other commands of the VPN node out of this check.
  clitest::expect_help_for_every_word(VPN_NODE, {"dmvpn"});
}

}  // namespace
