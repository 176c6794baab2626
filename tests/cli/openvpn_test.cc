// The OpenVPN client commands: every row's key and value for both clients,
// the enabled-clients list, the mappings, the two-key commands (address
// checked before the second value, each key with its own restart), the
// commands whose strings end in or hold extra blanks, and the secret
// password.
#include <gtest/gtest.h>

#include "cli/core/install_hooks.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/vpn_fixture.h"

namespace {

// The result of a command that ran and refused its values, as opposed to CMD_RESULT_NO_MATCH,
// where the parser found no command for the line.
constexpr int W = CMD_RESULT_WARNING;
// Adds nothing to the shared fixture. The tests hand lines or ready-made arguments to the clitest
// helpers, with no daemon or terminal between, and compare the result, the printed text and the
// writes to the store.
class Openvpn : public clitest::Tree {};

// Pins how words turn into stored values. The hmac words disable, incoming, outgoing and
// directional become -1, 0, 1 and 2; dns disable, relaxed, strict and exclusive become 0 to 3;
// compression none is "no" while disable is -1. After certificate, enable and disable set a flag,
// and another word is stored as the name under a different key.
TEST_F(Openvpn, EveryRowWritesItsKey) {
  // A row gives the values preset in the store, the line, its result, its output and the writes
  // expected in order. Each enabled client is listed as its number and a comma, so both give
  // "1,2," and neither gives an empty value. Port 0443 keeps its leading zero and the password its
  // percent sign, since both are stored as typed. Poll takes 1440 but not 1441.
  clitest::expect_rows(
      CONFIG_NODE,
      {
          {{}, "openvpn1 disable openvpn2 enable", 0, "", {"set vpn_client_eas=2,"}},
          {{}, "openvpn1 enable openvpn2 enable", 0, "", {"set vpn_client_eas=1,2,"}},
          {{}, "openvpn1 enable openvpn2 disable", 0, "", {"set vpn_client_eas=1,"}},
          {{{"vpn_client_eas", "1,2,"}}, "openvpn1 disable openvpn2 disable", 0, "", {"set vpn_client_eas="}},
          {{}, "openvpn1 interface tap", 0, "", {"set vpn_client1_if=tap"}},
          {{}, "openvpn2 interface tun", 0, "", {"set vpn_client2_if=tun"}},
          {{}, "openvpn1 protocol tcp-client", 0, "", {"set vpn_client1_proto=tcp-client"}},
          {{}, "openvpn2 protocol udp", 0, "", {"set vpn_client2_proto=udp"}},
          {{},
           "openvpn1 server 198.51.100.1 port 1194",
           0,
           "",
           {"set vpn_client1_addr=198.51.100.1", "set vpn_client1_port=1194"}},
          {{},
           "openvpn2 server 198.51.100.2 port 0443",
           0,
           "",
           {"set vpn_client2_addr=198.51.100.2", "set vpn_client2_port=0443"}},
          {{}, "openvpn1 firewall custom", 0, "", {"set vpn_client1_firewall=custom"}},
          {{}, "openvpn2 firewall auto", 0, "", {"set vpn_client2_firewall=auto"}},
          {{}, "openvpn2 auth secret", 0, "", {"set vpn_client2_crypt=secret"}},
          {{}, "openvpn1 auth tls", 0, "", {"set vpn_client1_crypt=tls"}},
          {{}, "openvpn1 auth custom", 0, "", {"set vpn_client1_crypt=custom"}},
          {{}, "openvpn1 userauth enable", 0, "", {"set vpn_client1_userauth=1"}},
          {{}, "openvpn2 userauth disable", 0, "", {"set vpn_client2_userauth=0"}},
          {{}, "openvpn1 username alice", 0, "", {"set vpn_client1_username=alice"}},
          {{}, "openvpn2 password S3%cret", 0, "", {"set vpn_client2_password=S3%cret"}},
          {{}, "openvpn1 userauth only enable", 0, "", {"set vpn_client1_useronly=1"}},
          {{}, "openvpn2 userauth only disable", 0, "", {"set vpn_client2_useronly=0"}},
          {{}, "openvpn2 hmac auth directional", 0, "", {"set vpn_client2_hmac=2"}},
          {{}, "openvpn1 hmac auth disable", 0, "", {"set vpn_client1_hmac=-1"}},
          {{}, "openvpn1 hmac auth incoming", 0, "", {"set vpn_client1_hmac=0"}},
          {{}, "openvpn1 hmac auth outgoing", 0, "", {"set vpn_client1_hmac=1"}},
          {{}, "openvpn1 server same enable", 0, "", {"set vpn_client1_bridge=1"}},
          {{}, "openvpn2 server same disable", 0, "", {"set vpn_client2_bridge=0"}},
          {{}, "openvpn1 allow nat enable", 0, "", {"set vpn_client1_nat=1"}},
          {{}, "openvpn2 allow nat disable", 0, "", {"set vpn_client2_nat=0"}},
          {{}, "openvpn1 local 10.8.0.6", 0, "", {"set vpn_client1_local=10.8.0.6"}},
          {{}, "openvpn2 remote 10.8.0.5", 0, "", {"set vpn_client2_remote=10.8.0.5"}},
          {{},
           "openvpn1 tunnel ip 10.8.0.2 netmask 255.255.255.0",
           0,
           "",
           {"set vpn_client1_local=10.8.0.2", "set vpn_client1_nm=255.255.255.0"}},
          {{},
           "openvpn2 tunnel ip 10.9.0.2 netmask 255.255.255.252",
           0,
           "",
           {"set vpn_client2_local=10.9.0.2", "set vpn_client2_nm=255.255.255.252"}},
          {{}, "openvpn1 poll 0", 0, "", {"set vpn_client1_poll=0"}},
          {{}, "openvpn2 poll 1440", 0, "", {"set vpn_client2_poll=1440"}},
          {{}, "openvpn2 poll 1441", CMD_RESULT_NO_MATCH, "", {}},
          {{}, "openvpn1 redirect enable", 0, "", {"set vpn_client1_rgw=1"}},
          {{}, "openvpn2 redirect disable", 0, "", {"set vpn_client2_rgw=0"}},
          {{}, "openvpn1 redirect address 10.8.0.1", 0, "", {"set vpn_client1_gw=10.8.0.1"}},
          {{}, "openvpn1 dns disable", 0, "", {"set vpn_client1_adns=0"}},
          {{}, "openvpn1 dns relaxed", 0, "", {"set vpn_client1_adns=1"}},
          {{}, "openvpn2 dns strict", 0, "", {"set vpn_client2_adns=2"}},
          {{}, "openvpn2 dns exclusive", 0, "", {"set vpn_client2_adns=3"}},
          {{}, "openvpn1 encrypt default", 0, "", {"set vpn_client1_cipher=default"}},
          {{}, "openvpn1 encrypt none", 0, "", {"set vpn_client1_cipher=none"}},
          {{}, "openvpn2 encrypt AES-256-CBC", 0, "", {"set vpn_client2_cipher=AES-256-CBC"}},
          {{}, "openvpn2 encrypt DES-EDE-CBC", 0, "", {"set vpn_client2_cipher=DES-EDE-CBC"}},
          {{}, "openvpn2 encrypt RC5-OFB", 0, "", {"set vpn_client2_cipher=RC5-OFB"}},
          {{}, "openvpn1 compression none", 0, "", {"set vpn_client1_comp=no"}},
          {{}, "openvpn1 compression disable", 0, "", {"set vpn_client1_comp=-1"}},
          {{}, "openvpn2 compression enable", 0, "", {"set vpn_client2_comp=yes"}},
          {{}, "openvpn2 compression adaptive", 0, "", {"set vpn_client2_comp=adaptive"}},
          {{}, "openvpn1 tls time -1", 0, "", {"set vpn_client1_reneg=-1"}},
          {{}, "openvpn2 retry 30", 0, "", {"set vpn_client2_retry=30"}},
          {{}, "openvpn1 certificate enable", 0, "", {"set vpn_client1_tlsremote=1"}},
          {{}, "openvpn2 certificate disable", 0, "", {"set vpn_client2_tlsremote=0"}},
          {{}, "openvpn1 certificate server.example.net", 0, "", {"set vpn_client1_cn=server.example.net"}},
          {{}, "openvpn2 certificate CN-2", 0, "", {"set vpn_client2_cn=CN-2"}},
          {{}, "openvpn1 custom verb=4", 0, "", {"set vpn_client1_custom=verb=4"}},
      });
}

TEST_F(Openvpn, ChecksRefuseAndWriteNothing) {
  // This address and the netmask below are stored beforehand so that a refused tunnel line has
  // something it could wrongly overwrite.
  const std::pair<const char *, const char *> local = {"vpn_client1_local", "10.8.0.9"};
  const std::pair<const char *, const char *> nm = {"vpn_client1_nm", "255.255.255.0"};
  clitest::expect_rows(
      CONFIG_NODE,
      {
          {{local, nm}, "openvpn1 tunnel ip 10.8.0.2 netmask 255.255.0.255", W, "% invalid netmask \r\n", {}},
          {{}, "openvpn1 tunnel ip 10.8.0.2 netmask 255.255.255.1", W, "% invalid netmask \r\n", {}},
          {{}, "openvpn1 server 198.51.100.1 port 65536", CMD_RESULT_NO_MATCH, "", {}},
      });
  // These rows name the command by its string and pass the arguments directly, which gets past the
  // parser's range check and reaches the command's own. Port 65536 is "no match" as a typed line
  // but "Index number error!" here. Where both values are bad, as with 198.51.100 and port 0, the
  // address message must be the one printed.
  clitest::expect_direct(
      CONFIG_NODE,
      {
          // The address first, then the second value.
          {{},
           "(openvpn1|openvpn2) server A.B.C.D port <1-65535>",
           {"openvpn1", "198.51.100", "0"},
           W,
           "Error ip address\r\n",
           {}},
          {{},
           "(openvpn1|openvpn2) server A.B.C.D port <1-65535>",
           {"openvpn1", "198.51.100.1", "0"},
           W,
           "Index number error!\r\n",
           {}},
          {{},
           "(openvpn1|openvpn2) server A.B.C.D port <1-65535>",
           {"openvpn2", "198.51.100.1", "65536"},
           W,
           "Index number error!\r\n",
           {}},
          {{},
           "(openvpn1|openvpn2) tunnel ip A.B.C.D netmask A.B.C.D",
           {"openvpn1", "10.8.0", "255.255.0.255"},
           W,
           "Error ip address\r\n",
           {}},
          {{}, "(openvpn1|openvpn2) local A.B.C.D", {"openvpn1", "host"}, W, "Error ip address\r\n", {}},
          {{}, "(openvpn1|openvpn2) remote A.B.C.D", {"openvpn2", "10.8.0.256"}, W, "Error ip address\r\n", {}},
          {{}, "(openvpn1|openvpn2) redirect address A.B.C.D", {"openvpn1", "gw"}, W, "Error ip address\r\n", {}},
      });
  // A later local replaces the tunnel ip's address in the same key.
  clitest::Session s(CONFIG_NODE);
  // Both commands must succeed before the store is worth comparing, hence the fatal checks.
  ASSERT_EQ(s.run("openvpn1 tunnel ip 10.8.0.2 netmask 255.255.255.0"), CMD_RESULT_OK);
  ASSERT_EQ(s.run("openvpn1 local 10.8.0.6"), CMD_RESULT_OK);
  EXPECT_STREQ(cli_nvram_get("vpn_client1_local"), "10.8.0.6");
  // The netmask has its own key, which the local command must leave alone.
  EXPECT_STREQ(cli_nvram_get("vpn_client1_nm"), "255.255.255.0");
}

TEST_F(Openvpn, StringsKeepTheirBlanksAndOnlyThePasswordIsSecret) {
  // A command is looked up here by its full string, so the double blank after the client and the
  // blank at the end are part of what is matched. Tidying them in the command table would make
  // these lookups fail.
  for (const char *string : {"(openvpn1|openvpn2) interface (tap|tun) ", "(openvpn1|openvpn2)  certificate WORD",
                             "(openvpn1|openvpn2)  certificate (enable|disable)",
                             "(openvpn1|openvpn2) hmac auth (disable|directional|incoming|outgoing) "})
    EXPECT_TRUE(clitest::record_of(CONFIG_NODE, string)) << string;
  // The flag says whether the line must count as secret. The abbreviated "pass" has to be
  // recognised like the full word, or a password typed that way would be treated as ordinary text;
  // a username is not secret.
  clitest::expect_secret_lines({
      {CONFIG_NODE, "openvpn1 password Swordfish", true},
      {CONFIG_NODE, "openvpn2 pass Swordfish", true},
      {CONFIG_NODE, "openvpn1 username alice", false},
      {CONFIG_NODE, "openvpn1 enable openvpn2 disable", false},
  });
  clitest::expect_help_for_every_word(CONFIG_NODE, {"openvpn", "(openvpn1|openvpn2)"});
}

// The cipher names begin with a capital, which the parser reads as a
// variable taking any word: each listed word stores itself, an abbreviation
// of one stores it whole, and an ambiguous or unlisted word stores nothing.
TEST_F(Openvpn, EncryptTakesOnlyTheListedWords) {
  const char *const listed[] = {
      "default",      "none",        "AES-128-CBC", "AES-128-CFB", "AES-128-OFB", "AES-192-CBC",  "AES-192-CFB",
      "AES-192-OFB",  "AES-256-CBC", "AES-256-CFB", "AES-256-OFB", "BF-CBC",      "BF-CFB",       "BF-OFB",
      "CAST5-CBC",    "CAST5-CFB",   "CAST5-OFB",   "DES-CBC",     "DES-CFB",     "DES-EDE3-CBC", "DES-EDE3-CFB",
      "DES-EDE3-OFB", "DES-EDE-CBC", "DES-EDE-CFB", "DES-EDE-OFB", "DES-OFB",     "DESX-CBC",     "IDEA-CBC",
      "IDEA-CFB",     "IDEA-OFB",    "RC2-40-CBC",  "RC2-64-CBC",  "RC2-CBC",     "RC2-CFB",      "RC2-OFB",
      "RC5-CBC",      "RC5-CFB",     "RC5-OFB"};
  // Changing the number of words without changing this figure stops the build, so a cipher cannot
  // drop out of the test unnoticed.
  static_assert(sizeof listed / sizeof listed[0] == 38);
  // Owns the text that the cases point to through c_str(). It is filled completely before the
  // first pointer is taken, because a growing vector moves its strings and may leave earlier
  // pointers dangling. It must also outlive the expect_rows call at the end.
  std::vector<std::string> lines;
  std::vector<clitest::LineCase> cases;
  for (const char *client : {"1", "2"})
    for (const char *w : listed) lines.push_back(std::string("openvpn") + client + " encrypt " + w);
  // Walks lines in step with the loops below, which must nest in the same order as those that
  // filled it. With 38 words, index 38 is "openvpn2 encrypt default".
  size_t i = 0;
  for (const char *client : {"1", "2"})
    for (const char *w : listed)
      cases.push_back({{}, lines[i++].c_str(), 0, "", {std::string("set vpn_client") + client + "_cipher=" + w}});
  // Printed by the command for a word that begins no listed cipher. An ambiguous word gives its
  // own result and prints nothing.
  const char *const unlisted = "% Not a listed cipher\r\n";
  // Preset for the refused words, so that the store already holds a cipher when the row expects no
  // write.
  const std::pair<const char *, const char *> kept = {"vpn_client1_cipher", "BF-CBC"};
  // An abbreviation must begin exactly one listed word: IDEA-O fits only IDEA-OFB, and RC2-4 only
  // RC2-40-CBC. AES-128 begins three words, DES-EDE six and R eight, so these are ambiguous. Case
  // counts, which is why "d" means default despite the many DES names and why "Default" and
  // "aes-256-cbc" are refused. Extra text after a full name, as in AES-256-CBC-X, is refused as
  // well.
  std::vector<clitest::LineCase> others = {
      {{}, "openvpn1 encrypt IDEA-O", 0, "", {"set vpn_client1_cipher=IDEA-OFB"}},
      {{}, "openvpn2 encrypt RC2-4", 0, "", {"set vpn_client2_cipher=RC2-40-CBC"}},
      {{}, "openvpn1 encrypt d", 0, "", {"set vpn_client1_cipher=default"}},
      {{}, "openvpn2 encrypt n", 0, "", {"set vpn_client2_cipher=none"}},
      // An exact word wins over the longer ones it begins.
      {{}, "openvpn1 encrypt DES-CBC", 0, "", {"set vpn_client1_cipher=DES-CBC"}},
      {{kept}, "openvpn1 encrypt AES-128", CMD_RESULT_AMBIGUOUS, "", {}},
      {{kept}, "openvpn1 encrypt DES-EDE", CMD_RESULT_AMBIGUOUS, "", {}},
      {{kept}, "openvpn2 encrypt R", CMD_RESULT_AMBIGUOUS, "", {}},
      {{kept}, "openvpn1 encrypt foo", W, unlisted, {}},
      {{kept}, "openvpn1 encrypt aes-256-cbc", W, unlisted, {}},
      {{kept}, "openvpn2 encrypt AES-256-CBC-X", W, unlisted, {}},
      {{kept}, "openvpn2 encrypt Default", W, unlisted, {}},
  };
  // Makes 88 rows in all: 38 words for each of two clients, and the 12 above.
  cases.insert(cases.end(), others.begin(), others.end());
  clitest::expect_rows(CONFIG_NODE, cases);
}

}  // namespace
