// The Wi-Fi nodes: every setting in both radios, the channel refusals, the
// WPA checks that write nothing, WEP dropping key management, the secret
// keys, the status pages and the node writers.
#include <gtest/gtest.h>

#include <random>

#include "cli/core/install_hooks.h"
#include "cli/system/wlan.h"
#include "shell/vty.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/system_fixture.h"

using S = std::vector<std::string>;

namespace {

class Wlan : public ::testing::Test {
 protected:
  Wlan() { clitest::install_tree(); }
  clitest::Store store;
};

// One row of the setting and refusal tables: what the store holds beforehand, the node that takes
// the line, and the result, output and writes it must give. The node decides whether wl0 or wl1
// keys are expected.
struct Case {
  std::vector<std::pair<const char *, const char *>> stored;
  int node;
  const char *line;
  int result;
  std::string out;
  // "~" marks a raw store write, which restarts nothing.
  S writes;
};

// Runs each row against a Store and Session of its own, so rows can be added or reordered without
// touching the others.
void expect_cases(const std::vector<Case> &cases) {
  for (const auto &c : cases) {
    clitest::Store fresh;
    // The stored keys go in before the line runs, because the handlers decide by them:
    // wl0_net_mode, for one, settles whether TKIP is accepted.
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    clitest::Session s(c.node);
    // Any node other than WLAN_NODE is labelled wlan1, so rows for a third node would be reported
    // under the wrong name.
    std::string where = std::string(c.node == WLAN_NODE ? "wlan: " : "wlan1: ") + c.line;
    EXPECT_EQ(s.run(c.line), c.result) << where;
    EXPECT_EQ(s.out(), c.out) << where;
    clitest::expect_marked_writes(c.writes, where);
  }
}

constexpr int W0 = WLAN_NODE, W1 = WLAN1_NODE;
constexpr int OK = CMD_RESULT_OK, WARN = CMD_RESULT_WARNING, NO_MATCH = CMD_RESULT_NO_MATCH;
// Expected for plain tkip when the radio's net mode is n-only or mixed. With g-only stored, or
// with no net mode at all, the same cipher is accepted.
const char *const no_tkip = "TKIP encryption is not supported with WPA/WPA2 in 802.11n mode.\r\n";
// The border lies between 1234567, which is refused, and 12345678, which is stored. The same text
// is expected for personal and enterprise keys.
const char *const too_short = "WPA Pre-shared key at least 8 characters.\r\n";

}  // namespace

// Several stored values differ from the typed word. "broadcast enable" writes closed=0, since the
// key says the opposite; "protocol auto" becomes mixed; the widths 20, 40 and 80MHz become 0, 1
// and 3; and the wpa/wpa2 forms become wpaX. Output differs by radio too: a channel change is
// confirmed on radio 0, with two spaces after wlan, and is silent on radio 1, while ssid and
// "security disabled" answer on both.
TEST_F(Wlan, EverySettingWritesTheRadiosKeysInOrder) {
  // The WPA rows end with wep=disabled and akm=psk, the enterprise ones included. An enterprise
  // key goes to radius_key and a personal one to wpa_psk. WEP goes the other way: it enables wep
  // and then drops akm with a raw unset. In the second WEP row both radios have an akm stored and
  // just wl1_akm may go, so a handler that cleared the wrong radio would fail.
  expect_cases({
      {{}, W0, "ssid disable", OK, "", {"set wl0_radio=0"}},
      {{}, W1, "ssid disable", OK, "", {"set wl1_radio=0"}},
      {{}, W0, "ssid enable", OK, "", {"set wl0_radio=1"}},
      {{}, W0, "ssid plant%s", OK, "wlan ssid set to :plant%s\r\n", {"set wl0_ssid=plant%s"}},
      {{}, W1, "ssid yard", OK, "wlan ssid set to :yard\r\n", {"set wl1_ssid=yard"}},
      {{}, W0, "channel 13", OK, "wlan  channel set to :13\r\n", {"set wl0_channel=13"}},
      {{}, W0, "channel 0", OK, "wlan  channel set to :0\r\n", {"set wl0_channel=0"}},
      {{}, W1, "channel 149", OK, "", {"set wl1_channel=149"}},
      {{}, W1, "channel 165", OK, "", {"set wl1_channel=165"}},
      {{}, W1, "channel 0", OK, "", {"set wl1_channel=0"}},
      {{}, W0, "channel width 20MHz", OK, "", {"set wl0_nbw_cap=0"}},
      {{}, W0, "channel width 40MHz", OK, "", {"set wl0_nbw_cap=1"}},
      {{}, W1, "channel width 80MHz", OK, "", {"set wl1_nbw_cap=3"}},
      {{}, W1, "channel width 40MHz", OK, "", {"set wl1_nbw_cap=1"}},
      {{}, W0, "sideband upper", OK, "", {"set wl0_nctrlsb=upper"}},
      {{}, W1, "sideband lower", OK, "", {"set wl1_nctrlsb=lower"}},
      {{}, W0, "broadcast enable", OK, "", {"set wl0_closed=0"}},
      {{}, W1, "broadcast disable", OK, "", {"set wl1_closed=1"}},
      {{}, W0, "mode sta", OK, "", {"set wl0_mode=sta"}},
      {{}, W1, "mode ap", OK, "", {"set wl1_mode=ap"}},
      {{}, W0, "protocol auto", OK, "", {"set wl0_net_mode=mixed"}},
      {{}, W0, "protocol bg-mixed", OK, "", {"set wl0_net_mode=bg-mixed"}},
      {{}, W0, "protocol b-only", OK, "", {"set wl0_net_mode=b-only"}},
      {{}, W1, "protocol a-only", OK, "", {"set wl1_net_mode=a-only"}},
      {{}, W1, "protocol auto", OK, "", {"set wl1_net_mode=mixed"}},
      {{}, W0, "security disabled", OK, "wlan security mode set to disabled\r\n", {"set wl0_security_mode=disabled"}},
      {{}, W1, "security disabled", OK, "wlan security mode set to disabled\r\n", {"set wl1_security_mode=disabled"}},
      {{{"wl0_akm", "psk"}},
       W0,
       "security wep encription 64bits key abc",
       OK,
       "",
       {"set wl0_wep_bit=64", "set wl0_passphrase=abc", "set wl0_security_mode=wep", "set wl0_wep=enabled",
        "~unset wl0_akm"}},
      {{{"wl1_akm", "psk"}, {"wl0_akm", "psk"}},
       W1,
       "security wep encription 128bits key 0123456789abc",
       OK,
       "",
       {"set wl1_wep_bit=128", "set wl1_passphrase=0123456789abc", "set wl1_security_mode=wep", "set wl1_wep=enabled",
        "~unset wl1_akm"}},
      {{{"wl0_net_mode", "n-only"}, {"wl0_wep", "enabled"}},
       W0,
       "security wpa2-personal encription aes key 12345678",
       OK,
       "",
       {"set wl0_security_mode=wpa2_personal", "set wl0_crypto=aes", "set wl0_wpa_psk=12345678", "set wl0_wep=disabled",
        "set wl0_akm=psk"}},
      {{{"wl0_net_mode", "g-only"}},
       W0,
       "security wpa-personal encription tkip key longer-key",
       OK,
       "",
       {"set wl0_security_mode=wpa_personal", "set wl0_crypto=tkip", "set wl0_wpa_psk=longer-key",
        "set wl0_wep=disabled", "set wl0_akm=psk"}},
      {{},
       W1,
       "security wpa/wpa2-personal encription tkip key 12345678",
       OK,
       "",
       {"set wl1_security_mode=wpaX_personal", "set wl1_crypto=tkip", "set wl1_wpa_psk=12345678",
        "set wl1_wep=disabled", "set wl1_akm=psk"}},
      // tkip+aes passes the TKIP test.
      {{{"wl1_net_mode", "mixed"}},
       W1,
       "security wpa2-enterprise encription tkip+aes key radius-key renew-interval 3600 radius 10.0.0.5 port 1812",
       OK,
       "",
       {"set wl1_security_mode=wpa2_enterprise", "set wl1_crypto=tkip+aes", "set wl1_radius_key=radius-key",
        "set wl1_wpa_gtk_rekey=3600", "set wl1_radius_ipaddr=10.0.0.5", "set wl1_radius_port=1812",
        "set wl1_wep=disabled", "set wl1_akm=psk"}},
      {{},
       W0,
       "security wpa-enterprise encription aes key 8charkey renew-interval 60 radius 10.0.0.5 port 65535",
       OK,
       "",
       {"set wl0_security_mode=wpa_enterprise", "set wl0_crypto=aes", "set wl0_radius_key=8charkey",
        "set wl0_wpa_gtk_rekey=60", "set wl0_radius_ipaddr=10.0.0.5", "set wl0_radius_port=65535",
        "set wl0_wep=disabled", "set wl0_akm=psk"}},
      {{},
       W1,
       "security wpa/wpa2-enterprise encription tkip key 8charkey renew-interval 7200 radius 10.0.0.5 port 1",
       OK,
       "",
       {"set wl1_security_mode=wpaX_enterprise", "set wl1_crypto=tkip", "set wl1_radius_key=8charkey",
        "set wl1_wpa_gtk_rekey=7200", "set wl1_radius_ipaddr=10.0.0.5", "set wl1_radius_port=1", "set wl1_wep=disabled",
        "set wl1_akm=psk"}},
  });
}

// Also fixes the order of the two WPA checks. The row with net mode mixed, cipher tkip and key
// "12" breaks both rules and must report TKIP, so the cipher is tested before the key length.
TEST_F(Wlan, RefusalsWriteNothing) {
  // What a word may be depends on the radio: 80MHz matches on radio 1 but not on radio 0, and
  // g-only the other way round for "protocol" has no match on radio 1. The renew interval is
  // bounded by the matcher as well: 59 finds no command, while 60 is accepted in the settings
  // table.
  expect_cases({
      // Channels outside a radio's list match nothing.
      {{{"wl1_channel", "149"}}, W1, "channel 36", NO_MATCH, "", {}},
      {{}, W1, "channel 14", NO_MATCH, "", {}},
      {{}, W0, "channel 14", NO_MATCH, "", {}},
      {{}, W0, "channel width 80MHz", NO_MATCH, "", {}},
      {{}, W1, "protocol g-only", NO_MATCH, "", {}},
      // TKIP in the 802.11n modes, then the key length: the security mode
      // stays as it was too.
      {{{"wl0_net_mode", "n-only"}, {"wl0_security_mode", "disabled"}},
       W0,
       "security wpa2-personal encription tkip key 12345678",
       WARN,
       no_tkip,
       {}},
      {{{"wl1_net_mode", "mixed"}}, W1, "security wpa-personal encription tkip key 12", WARN, no_tkip, {}},
      {{{"wl0_net_mode", "mixed"}},
       W0,
       "security wpa-enterprise encription tkip key radius-key renew-interval 60 radius 10.0.0.5 port 1812",
       WARN,
       no_tkip,
       {}},
      {{}, W0, "security wpa-personal encription aes key 1234567", WARN, too_short, {}},
      {{},
       W0,
       "security wpa2-enterprise encription aes key 123456 renew-interval 60 radius 10.0.0.5 port 1812",
       WARN,
       too_short,
       {}},
      {{},
       W0,
       "security wpa2-enterprise encription aes key 12345678 renew-interval 59 radius 10.0.0.5 port 1812",
       NO_MATCH,
       "",
       {}},
  });
  // The refused lines left the radio's keys as they were.
  clitest::Store::preset("wl0_net_mode", "n-only");
  // Each preset differs from what the line would store: wep against wpa2_personal, aes against
  // tkip, old-key-1 against 12345678. A handler that wrote some keys before its checks would be
  // caught by one of the three comparisons.
  clitest::Store::preset("wl0_security_mode", "wep");
  clitest::Store::preset("wl0_crypto", "aes");
  clitest::Store::preset("wl0_wpa_psk", "old-key-1");
  clitest::Session s(W0);
  // The key has the eight characters it needs, so the cipher in n-only mode is the sole reason for
  // the refusal.
  EXPECT_EQ(s.run("security wpa2-personal encription tkip key 12345678"), WARN);
  EXPECT_STREQ(cli_nvram_get("wl0_security_mode"), "wep");
  EXPECT_STREQ(cli_nvram_get("wl0_crypto"), "aes");
  EXPECT_STREQ(cli_nvram_get("wl0_wpa_psk"), "old-key-1");
}

// Both lines run in one session over one store, so the second starts from the keys the first left
// behind. The tables above cannot show this, because their rows share nothing.
TEST_F(Wlan, WepThenWpaSwitchesWepBackOff) {
  clitest::Session s(W0);
  // ASSERT stops the test here if the line fails, since the checks below read what it wrote. The
  // one-letter key also shows that the eight-character minimum of the WPA forms does not apply to
  // WEP.
  ASSERT_EQ(s.run("security wep encription 64bits key k"), OK);
  EXPECT_STREQ(cli_nvram_get("wl0_wep"), "enabled");
  // wl0_akm has to be absent, not merely empty: a match against the empty string must give 0.
  EXPECT_EQ(cli_nvram_match("wl0_akm", ""), 0);
  ASSERT_EQ(s.run("security wpa-personal encription aes key 12345678"), OK);
  EXPECT_STREQ(cli_nvram_get("wl0_wep"), "disabled");
  EXPECT_STREQ(cli_nvram_get("wl0_akm"), "psk");
}

// Covers the three forms that take a key: WEP, personal and enterprise. In the enterprise line the
// key stands in the middle with more words after it, and the line must still count as secret.
TEST_F(Wlan, KeysAreSecretAndOtherWordsAreNot) {
  clitest::expect_secret_lines({
      {W0, "security wep encription 64bits key abcde", true},
      {W1, "security wpa-personal encription aes key 12345678", true},
      {W0, "security wpa2-enterprise encription aes key radius-key renew-interval 60 radius 10.0.0.5 port 1812", true},
      {W0, "ssid plant", false},
      {W1, "channel 149", false},
  });
}

TEST_F(Wlan, EveryWordHasItsHelpLine) {
  for (int node : {W0, W1})
    clitest::expect_help_for_every_word(
        node, {"ssid", "channel", "sideband", "broadcast", "mode", "protocol", "security", "wlan restart", "show"});
}

// One table drives the three name functions. Each reads the stored key of the radio it is given:
// with ap stored in wl1_mode, asking for radio 0 must give "Unknown". Values without a name, such
// as the cipher "des", give "Unknown" as well.
TEST_F(Wlan, DisplayNames) {
  struct {
    const char *key, *value;
    // The function under test. It takes the radio number, so key and radio in a row must agree
    // unless the row is meant to miss.
    const char *(*name)(int);
    int radio;
    const char *shown;
  } cases[] = {
      {"wl0_mode", "ap", wl_mode_name, 0, "Access Point"},
      {"wl1_mode", "sta", wl_mode_name, 1, "Wireless Client"},
      {"wl0_mode", "wet", wl_mode_name, 0, "Wireless Ethernet Bridge"},
      {"wl0_mode", "wds", wl_mode_name, 0, "WDS"},
      {"wl0_mode", "apwds", wl_mode_name, 0, "Access Point & WDS"},
      {"wl0_mode", "", wl_mode_name, 0, "Unknown"},
      {"wl1_mode", "ap", wl_mode_name, 0, "Unknown"},
      {"wl0_net_mode", "n-only", wl_net_mode_name, 0, "802.11n only"},
      {"wl0_net_mode", "g-only", wl_net_mode_name, 0, "802.11g only"},
      {"wl0_net_mode", "b-only", wl_net_mode_name, 0, "802.11b only"},
      {"wl1_net_mode", "mixed", wl_net_mode_name, 1, "Auto"},
      {"wl0_net_mode", "bg-mixed", wl_net_mode_name, 0, "802.11b & 802.11g"},
      {"wl1_net_mode", "a-only", wl_net_mode_name, 1, "Unknown"},
      {"wl0_crypto", "aes", wl_crypto_name, 0, "AES"},
      {"wl1_crypto", "tkip", wl_crypto_name, 1, "TKIP"},
      {"wl0_crypto", "tkip+aes", wl_crypto_name, 0, "TKIP & AES"},
      {"wl0_crypto", "des", wl_crypto_name, 0, "Unknown"},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    clitest::Store::preset(c.key, c.value);
    EXPECT_STREQ(c.name(c.radio), c.shown) << c.key << "=" << c.value;
  }
  // The empty-string row above covers a stored but empty mode; this covers a key that was not
  // stored at all. Both must give a name and not a null pointer.
  clitest::Store fresh;
  EXPECT_STREQ(wl_mode_name(0), "Unknown");
}

// The whole page is compared, put together from a head and a width line that stay the same and a
// security block that depends on the mode. An extra or missing line in any mode therefore fails.
TEST_F(Wlan, StatusPagesPerSecurityMode) {
  // The text follows from the presets below: radio 1 is ON, closed 0 means the SSID is broadcast,
  // and channel 0 and net mode mixed both read Auto. The %n in the SSID has to come out as typed.
  const std::string head =
      "WLAN status:\r\n  WLAN          :ON\r\n  SSID          :plant%n\r\n  Wireless Mode :Access Point\r\n"
      "  Protocol      :Auto\r\n  Broadcast SSID:ON\r\n  Channel       :Auto\r\n";
  // Keys, cipher and radius server are stored whatever the mode, so a page that lacks them does so
  // because of the mode alone. The secrets differ from one another and from the mask.
  const std::vector<std::pair<const char *, const char *>> radio0 = {{"wl0_radio", "1"},
                                                                     {"wl0_ssid", "plant%n"},
                                                                     {"wl0_mode", "ap"},
                                                                     {"wl0_net_mode", "mixed"},
                                                                     {"wl0_closed", "0"},
                                                                     {"wl0_channel", "0"},
                                                                     {"wl0_nbw_cap", "1"},
                                                                     {"wl0_key1", "wepkey1"},
                                                                     {"wl0_wpa_psk", "psk-secret"},
                                                                     {"wl0_radius_key", "rad-secret"},
                                                                     {"wl0_radius_ipaddr", "10.0.0.5"},
                                                                     {"wl0_radius_port", "1812"},
                                                                     {"wl0_crypto", "tkip+aes"},
                                                                     {"wl0_wep_bit", "128"}};
  const std::string width = "  Channel Width :40MHz\r\n";
  // The WPA pages take this line from wl0_crypto. The WEP page has the same label but shows the
  // key size, 128bits from wl0_wep_bit.
  const std::string wpa = "  Encription    :TKIP & AES\r\n";
  // Expected on the three enterprise pages alone; the personal ones leave it out although the
  // address is stored.
  const std::string radius = "  Radius Server :10.0.0.5 1812\r\n";
  struct {
    const char *mode;
    // Exact text, down to the small k in "Shared key" on the wpa2 and wpaX enterprise pages. A
    // mode the page does not know, here "open", adds no security line at all.
    std::string security;
  } cases[] = {
      {"disabled", "  Security      :Disabled\r\n"},
      {"wep", "  Security      :WEP\r\n  Encription    :128bits\r\n  Shared Key    :********\r\n"},
      {"wpa_personal", "  Security      :WPA Personal\r\n" + wpa + "  Shared Key    :********\r\n"},
      {"wpa2_personal", "  Security      :WPA2 Personal\r\n" + wpa + "  Shared Key    :********\r\n"},
      {"wpaX_personal", "  Security      :WPA/WPA2 Personal\r\n" + wpa + "  Shared Key    :********\r\n"},
      {"wpa_enterprise", "  Security      :WPA Enterprise\r\n" + wpa + "  Shared Key    :********\r\n" + radius},
      {"wpa2_enterprise", "  Security      :WPA2 Enterprise\r\n" + wpa + "  Shared key    :********\r\n" + radius},
      {"wpaX_enterprise", "  Security      :WPA/WPA2 Enterprise\r\n" + wpa + "  Shared key    :********\r\n" + radius},
      {"open", ""},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    for (const auto &kv : radio0) clitest::Store::preset(kv.first, kv.second);
    // The mode is stored last, on top of the shared presets, and is the one key that changes
    // between the rows.
    clitest::Store::preset("wl0_security_mode", c.mode);
    clitest::Session s(W0);
    EXPECT_EQ(s.run("show interface wlan"), OK);
    EXPECT_EQ(s.out(), head + width + c.security) << c.mode;
  }
  // Radio 1 with nothing stored but its width and protocol; the WEP page
  // without a key shows an empty mask.
  clitest::Store fresh;
  clitest::Store::preset("wl1_nbw_cap", "3");
  clitest::Store::preset("wl1_net_mode", "a-only");
  clitest::Store::preset("wl1_security_mode", "wep");
  // Width 3 is stored for radio 0 as well, for the direct page call at the end. It is a value that
  // the width command of that radio does not accept.
  clitest::Store::preset("wl0_nbw_cap", "3");
  clitest::Session s(W1);
  EXPECT_EQ(s.run("show interface wlan1"), OK);
  // Shows the defaults for absent keys: the radio and the broadcast read OFF, the mode reads
  // Unknown, and the WEP size falls back to 64bits. An absent channel stays blank; it takes a
  // stored 0 to read Auto.
  EXPECT_EQ(s.out(),
            "WLAN status:\r\n  WLAN          :OFF\r\n  SSID          :\r\n  Wireless Mode :Unknown\r\n"
            "  Protocol      :Unknown\r\n  Broadcast SSID:OFF\r\n  Channel       :\r\n  Channel Width :80MHz\r\n"
            "  Security      :WEP\r\n  Encription    :64bits\r\n  Shared Key    :\r\n");
  // The page function takes the radio as an argument, so radio 0 can be printed from radio 1's
  // session. The same stored 3 that read 80MHz above reads 20MHz here.
  wlan_status_page(s.vty(), 0);
  EXPECT_NE(s.out().find("  Channel Width :20MHz\r\n"), std::string::npos);
}

// The writers print less than the status pages and mostly raw values: the mode is "sta" and not
// "Wireless Client", and the security is "wpa2_personal". Channel, width and broadcast are still
// turned into words. A key that is not stored leaves its label followed by a space.
TEST_F(Wlan, NodeWriters) {
  struct {
    // Without radio=1 a writer stops after its header. The first row shows it with radio 0 stored
    // and an SSID at hand, the second with an empty store.
    std::vector<std::pair<const char *, const char *>> stored;
    // Each writer belongs to one radio and takes just the vty, so a row has to pair its stored
    // keys with the right writer.
    int (*writer)(struct vty *);
    std::string text;
  } cases[] = {
      {{{"wl1_radio", "0"}, {"wl1_ssid", "yard"}}, config_write_wlan1, "interface wl1\r\n"},
      {{}, config_write_wlan, "interface wl0\r\n"},
      {{{"wl1_radio", "1"},
        {"wl1_ssid", "yard"},
        {"wl1_mode", "sta"},
        {"wl1_closed", "1"},
        {"wl1_channel", "149"},
        {"wl1_nbw_cap", "3"},
        {"wl1_security_mode", "wpa2_personal"},
        {"wl1_wpa_psk", "psk-secret"}},
       config_write_wlan1,
       "interface wl1\r\n  SSID yard\r\n  Mode sta\r\n  Broadcast SSID OFF\r\n  Channel 149\r\n"
       "  Channel Width 80MHz\r\n  Security wpa2_personal\r\n"},
      // Radio 0 knows no 80 MHz.
      {{{"wl0_radio", "1"}, {"wl0_ssid", "%s"}, {"wl0_closed", "0"}, {"wl0_channel", "0"}, {"wl0_nbw_cap", "3"}},
       config_write_wlan,
       "interface wl0\r\n  SSID %s\r\n  Mode \r\n  Broadcast SSID ON\r\n  Channel Auto\r\n"
       "  Channel Width 20MHz\r\n  Security \r\n"},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    // The writers are called directly and no command line is run, so the session serves here to
    // supply the vty that collects the text.
    clitest::Session s(CONFIG_NODE);
    EXPECT_EQ(c.writer(s.vty()), 1);
    EXPECT_EQ(s.out(), c.text);
  }
}

// Whatever the store holds, no stored secret reaches a page of the WAN port
// or the radios, nor their node writers.
TEST_F(Wlan, NoSecretOnAnyPage) {
  // The keys that get a random secret in each round. A key missing from this list is not watched,
  // so a new stored secret has to be added here.
  const char *secrets[] = {"ppp_passwd", "wl0_wpa_psk", "wl1_wpa_psk",    "wl0_radius_key", "wl1_radius_key",
                           "wl0_key1",   "wl1_key1",    "wl0_passphrase", "wl1_passphrase"};
  // A row is a key followed by its possible values. Shorter rows end in nullptr, but the
  // wl0_security_mode row fills all eight places and has no end mark. The empty string is a value
  // like the others.
  const char *choices[][8] = {
      {"wan_proto", "pppoe", "dhcp", "static", "disabled", "", nullptr},
      {"wl0_security_mode", "disabled", "wep", "wpa_personal", "wpa2_personal", "wpaX_personal", "wpa_enterprise",
       "wpa2_enterprise"},
      {"wl1_security_mode", "wep", "wpaX_personal", "wpaX_enterprise", "wpa2_enterprise", "open", nullptr},
      {"wl0_radio", "1", "0", nullptr},
      {"wl1_radio", "1", "0", nullptr},
  };
  // The fixed seed gives the same rounds on each run, so a failure can be repeated.
  std::mt19937 rng(2525);
  for (int round = 0; round < 30; round++) {
    clitest::Store fresh;
    std::vector<std::string> stored;
    for (const char *k : secrets) {
      // The number is wrapped in letters, giving for example S1234567ecret. Bare digits could turn
      // up in a page by chance, as part of a port or an address.
      std::string v = "S";
      v += std::to_string(rng() % 100000000);
      v += "ecret";
      clitest::Store::preset(k, v.c_str());
      stored.push_back(v);
    }
    for (const auto &c : choices) {
      // Counts the values of the row. For {"wl0_radio", "1", "0", nullptr} n becomes 2 and the
      // pick is index 1 or 2. The bound of 8 stops the count at 7 in the full row. n must not be
      // 0, or the remainder below would divide by zero, so each row needs at least one value.
      unsigned n = 0;
      while (n + 1 < 8 && c[n + 1]) n++;
      clitest::Store::preset(c[0], c[1 + rng() % n]);
    }
    std::string shown;
    // The cast gives the braced list a single element type, which the loop needs to deduce it.
    for (int node : {W0, W1, static_cast<int>(ETH0_NODE)}) {
      clitest::Session s(node);
      s.run(node == W0 ? "show interface wlan" : node == W1 ? "show interface wlan1" : "show interface eth0");
      // All three writers run in each node's session, in addition to that node's own page, so the
      // text searched below covers both layouts.
      config_write_wlan(s.vty());
      config_write_wlan1(s.vty());
      config_write_eth0(s.vty());
      shown += s.out();
    }
    // The search waits until the text of all three nodes is collected, so a secret of one radio
    // showing on the other's page is found too.
    for (const auto &v : stored) EXPECT_EQ(shown.find(v), std::string::npos) << v << "\n" << shown;
  }
}
