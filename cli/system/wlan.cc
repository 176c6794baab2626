// The two Wi-Fi radios: network name and switch, channel and its width,
// sideband, broadcast, working mode, protocol and security, the restart of
// the Wi-Fi service, the status pages and the node writers. One record
// serves both nodes where the radios share a command; the session's node
// picks the radio's keys.
#include "cli/core/record.h"
#include "cli/system/wlan.h"

#include <limits.h>
#include <string.h>

#include <string>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/run.h"
#include "cli/core/setting.h"
#include "cli/core/store.h"
#include "cli/core/vocabulary.h"
#include "platform/nvram/nvram.h"
#include "shell/vty.h"

namespace {

// Literal joining builds both names, so k must be a string literal: RADIO_KEY("ssid") holds
// "wl0_ssid" and "wl1_ssid". The choice between them is left until the command runs, which lets
// one row serve both nodes.
#define RADIO_KEY(k) \
  { cli_key_kind::RADIO, "wl0_" k, "wl1_" k, -1, nullptr, nullptr }
#define NO_TKIP_IN_N "TKIP encryption is not supported with WPA/WPA2 in 802.11n mode.%s"
#define KEY_TOO_SHORT "WPA Pre-shared key at least 8 characters.%s"

// Builds at run time the names that RADIO_KEY builds from literals; the prefixes must stay the
// same in both. Any radio number other than 0 gives "wl1_".
std::string radio_key(int radio, const char *name) { return std::string(radio ? "wl1_" : "wl0_") + name; }
// Every node other than WLAN_NODE counts as radio 1, so the answer has meaning only for a session
// in one of the two Wi-Fi nodes.
int radio_of(const struct vty *vty) { return vty->node == WLAN_NODE ? 0 : 1; }

// Display names: the first entry the radio's key matches, else "Unknown".
const char *display_name(int radio, const char *name, const cli_map &names) {
  std::string key = radio_key(radio, name);
  for (unsigned i = 0; i < names.count; i++)
    if (cli_nvram_match(key.c_str(), names.entries[i].from)) return names.entries[i].to;
  // Both returns hand out pointers to string literals held by the table, not to the map object, so
  // the text stays valid after a map built just for the call is gone.
  return names.fallback;
}

// Has more entries than the mode command offers: that command stores only "ap" or "sta", and the
// others give names to values that reach the key some other way.
constexpr cli_map_entry mode_names[] = {{"ap", "Access Point"},
                                        {"sta", "Wireless Client"},
                                        {"wet", "Wireless Ethernet Bridge"},
                                        {"wds", "WDS"},
                                        {"apwds", "Access Point & WDS"}};
constexpr cli_map_entry net_mode_names[] = {{"n-only", "802.11n only"},
                                            {"g-only", "802.11g only"},
                                            {"b-only", "802.11b only"},
                                            {"mixed", "Auto"},
                                            {"bg-mixed", "802.11b & 802.11g"}};
constexpr cli_map_entry crypto_names[] = {{"aes", "AES"}, {"tkip", "TKIP"}, {"tkip+aes", "TKIP & AES"}};

// The key has the opposite sense of the command: "broadcast enable" stores closed as "0", and
// "disable" falls through to "1". The pages therefore show ON when closed is "0".
constexpr cli_map_entry enable_0[] = {{"enable", "0"}};
constexpr cli_map closed_flag = CLI_MAP(enable_0, "1");
// The codes are not consecutive: 80MHz is "3". width_text turns them back into text and has to
// follow any change here.
constexpr cli_map_entry width_codes[] = {{"20MHz", "0"}, {"40MHz", "1"}, {"80MHz", "3"}};
constexpr cli_map width_code = CLI_MAP(width_codes, nullptr);
// Only auto has an entry. It is stored as "mixed", the value that net_mode_names shows as "Auto"
// and that wpa_handler tests.
constexpr cli_map_entry auto_mixed[] = {{"auto", "mixed"}};
constexpr cli_map net_mode = CLI_MAP(auto_mixed, nullptr);
constexpr cli_map_entry wep_bits[] = {{"64bits", "64"}, {"128bits", "128"}};
constexpr cli_map wep_bit = CLI_MAP(wep_bits, nullptr);
// The stored names must match the mode column in security_lines; a value without a row there
// prints no security lines at all. The combined choice "wpa/wpa2-personal" is stored as
// "wpaX_personal".
constexpr cli_map_entry security_modes[] = {
    {"wpa-personal", "wpa_personal"},       {"wpa2-personal", "wpa2_personal"},
    {"wpa/wpa2-personal", "wpaX_personal"}, {"wpa-enterprise", "wpa_enterprise"},
    {"wpa2-enterprise", "wpa2_enterprise"}, {"wpa/wpa2-enterprise", "wpaX_enterprise"}};
constexpr cli_map security_mode = CLI_MAP(security_modes, nullptr);

// Compares text, not numbers: "149" passes, while "0149" and "36" do not. Returns 1 to accept the
// word and 0 to refuse it.
int radio1_channel(const char *word) {
  for (const char *c : {"0", "149", "153", "157", "161", "165"})
    if (strcmp(word, c) == 0) return 1;
  return 0;
}

const cli_write ssid_enable_writes[] = {{RADIO_KEY("radio"), cli_mapped(0, cli_disable_flag)}};
const cli_write ssid_writes[] = {{RADIO_KEY("ssid"), cli_arg(0)}};
// Used by the channel rows of both radios. Radio 0 is limited by the <0-13> of its command text,
// radio 1 by the check that follows.
const cli_write channel_writes[] = {{RADIO_KEY("channel"), cli_arg(0)}};
// The shell's unknown-command message stands for this refusal.
const cli_check radio1_channel_checks[] = {cli_passes(0, radio1_channel, "", CMD_RESULT_NO_MATCH)};
const cli_write width_writes[] = {{RADIO_KEY("nbw_cap"), cli_mapped(0, width_code)}};
const cli_write sideband_writes[] = {{RADIO_KEY("nctrlsb"), cli_arg(0)}};
const cli_write broadcast_writes[] = {{RADIO_KEY("closed"), cli_mapped(0, closed_flag)}};
const cli_write mode_writes[] = {{RADIO_KEY("mode"), cli_arg(0)}};
const cli_write protocol_writes[] = {{RADIO_KEY("net_mode"), cli_mapped(0, net_mode)}};
// Only the mode changes; ciphers and keys stored by an earlier mode stay in their keys.
const cli_write disabled_writes[] = {{RADIO_KEY("security_mode"), cli_const("disabled")}};
// The wep key is "enabled" here and "disabled" in both WPA lists, so choosing either kind of
// security also sets the switch of the other.
const cli_write wep_writes[] = {{RADIO_KEY("wep_bit"), cli_mapped(0, wep_bit)},
                                {RADIO_KEY("passphrase"), cli_arg(1)},
                                {RADIO_KEY("security_mode"), cli_const("wep")},
                                {RADIO_KEY("wep"), cli_const("enabled")}};

// A named file-scope object because the length check keeps its address. In the personal and the
// enterprise command alike the key is argument 2, so one check serves both: 7 characters are
// refused, 8 pass, and LLONG_MAX leaves the length without a practical upper limit.
const cli_value wpa_key = cli_arg(2);
const cli_check wpa_checks[] = {cli_length(&wpa_key, 8, LLONG_MAX, KEY_TOO_SHORT, CMD_RESULT_WARNING)};
const cli_write personal_writes[] = {{RADIO_KEY("security_mode"), cli_mapped(0, security_mode)},
                                     {RADIO_KEY("crypto"), cli_arg(1)},
                                     {RADIO_KEY("wpa_psk"), cli_arg(2)},
                                     {RADIO_KEY("wep"), cli_const("disabled")},
                                     {RADIO_KEY("akm"), cli_const("psk")}};
// The indexes follow the command's order, in which the renewal interval (3) comes before the
// RADIUS address (4) and port (5). The key goes to radius_key, where the personal list uses
// wpa_psk.
const cli_write enterprise_writes[] = {{RADIO_KEY("security_mode"), cli_mapped(0, security_mode)},
                                       {RADIO_KEY("crypto"), cli_arg(1)},
                                       {RADIO_KEY("radius_key"), cli_arg(2)},
                                       {RADIO_KEY("wpa_gtk_rekey"), cli_arg(3)},
                                       {RADIO_KEY("radius_ipaddr"), cli_arg(4)},
                                       {RADIO_KEY("radius_port"), cli_arg(5)},
                                       {RADIO_KEY("wep"), cli_const("disabled")},
                                       {RADIO_KEY("akm"), cli_const("psk")}};

// WEP keys need no key management; the key goes without a web-server
// restart of its own.
int wep_after(struct vty *vty, int, const char *[]) {
  // The hook receives the session and not a radio number, so the radio is worked out from the
  // node, and the key removed belongs to the radio being configured.
  nvram_unset(radio_key(radio_of(vty), "akm").c_str());
  return CMD_RESULT_OK;
}

#define SECURITY "Security\n"
#define CIPHER "Cipher\n"

cli_setting ssid_enable_row = CLI_SETTING_NO_CHECKS(
    "ssid (enable|disable)", "Network name\nSwitch the radio on\nSwitch the radio off\n", ssid_enable_writes);
cli_setting ssid_row = CLI_SETTING_NO_CHECKS("ssid WORD", "Network name\nNetwork name\n", ssid_writes);
cli_setting channel_row = CLI_SETTING_NO_CHECKS("channel <0-13>", "Channel\nChannel, 0 automatic\n", channel_writes);
// Takes a WORD because the accepted channels do not form one range that the command text could
// express; radio1_channel makes the choice instead.
cli_setting radio1_channel_row =
    CLI_SETTING("channel WORD", "Channel\nChannel: 0 automatic, 149, 153, 157, 161 or 165\n", radio1_channel_checks,
                channel_writes);
cli_setting width_row =
    CLI_SETTING_NO_CHECKS("channel width (20MHz|40MHz)", "Channel\nChannel width\n20 MHz\n40 MHz\n", width_writes);
cli_setting radio1_width_row = CLI_SETTING_NO_CHECKS("channel width (20MHz|40MHz|80MHz)",
                                                     "Channel\nChannel width\n20 MHz\n40 MHz\n80 MHz\n", width_writes);
cli_setting sideband_row = CLI_SETTING_NO_CHECKS("sideband (lower|upper)",
                                                 "Control sideband\nLower sideband\nUpper sideband\n", sideband_writes);
cli_setting broadcast_row = CLI_SETTING_NO_CHECKS("broadcast (enable|disable)",
                                                  "Network name broadcast\n" CLI_HELP_ENABLE_DISABLE, broadcast_writes);
cli_setting mode_row =
    CLI_SETTING_NO_CHECKS("mode (ap|sta)", "Working mode\nAccess point\nWireless client\n", mode_writes);
cli_setting protocol_row = CLI_SETTING_NO_CHECKS(
    "protocol (auto|n-only|b-only|g-only|bg-mixed)",
    "Protocol\nAutomatic\n802.11n only\n802.11b only\n802.11g only\n802.11b and 802.11g\n", protocol_writes);
cli_setting radio1_protocol_row = CLI_SETTING_NO_CHECKS(
    "protocol (auto|n-only|a-only)", "Protocol\nAutomatic\n802.11n only\n802.11a only\n", protocol_writes);
cli_setting disabled_row = CLI_SETTING_NO_CHECKS("security disabled", SECURITY "No security\n", disabled_writes);
// Written out field by field because this row carries an after step, which the CLI_SETTING macros
// used here take no argument for. The secret argument is marked both in the record and in the row,
// and the two marks must agree.
cli_setting wep_row = {
    .cmd = cli_record("security wep encription (64bits|128bits) key WORD", cli_setting_handler,
                      SECURITY "WEP\n" CIPHER "64-bit key\n128-bit key\nKey\nWEP key\n", CMD_SECRET(1)),
    .writes = wep_writes,
    .write_count = CLI_COUNT(wep_writes),
    .secret_args = CMD_SECRET(1),
    .after = wep_after};
cli_setting personal_row =
    CLI_SETTING_SECRET("security (wpa-personal|wpa2-personal|wpa/wpa2-personal) encription (tkip|aes) key WORD",
                       SECURITY "WPA Personal\nWPA2 Personal\nWPA/WPA2 Personal\n" CIPHER
                                "TKIP\nAES\nPre-shared key\n"
                                "Pre-shared key, at least 8 characters\n",
                       wpa_checks, personal_writes, CMD_SECRET(2));
// The choices, the cipher and the key take the same first three positions as in the personal
// command. wpa_checks and wpa_handler rely on that, so new words belong after the key.
cli_setting enterprise_row = CLI_SETTING_SECRET(
    "security (wpa-enterprise|wpa2-enterprise|wpa/wpa2-enterprise) encription (tkip|aes|tkip+aes) key WORD "
    "renew-interval <60-7200> radius A.B.C.D port <1-65535>",
    SECURITY "WPA Enterprise\nWPA2 Enterprise\nWPA/WPA2 Enterprise\n" CIPHER
             "TKIP\nAES\nTKIP and AES\n"
             "RADIUS shared key\nRADIUS shared key, at least 8 characters\nGroup key renewal\nSeconds\n"
             "RADIUS server\nIPv4 address\nRADIUS port\nPort\n",
    wpa_checks, enterprise_writes, CMD_SECRET(2));

// Commands that print before their row writes, or test the stored protocol
// first: the installed record runs its row through the engine.
int ssid_handler(cmd_element *, struct vty *vty, int argc, const char *argv[]) {
  // The line is printed before the row runs, so it appears even when the write then fails. The
  // engine is given the row's own element, since ssid_cmd is a bare record that is not part of a
  // setting.
  vty_out(vty, "wlan ssid set to :%s%s", argc > 0 ? argv[0] : "", VTY_NEWLINE);
  return cli_setting_handler(&ssid_row.cmd, vty, argc, argv);
}
int channel_handler(cmd_element *, struct vty *vty, int argc, const char *argv[]) {
  // Installed for radio 0 only; radio 1 uses its row directly and prints no such line.
  vty_out(vty, "wlan  channel set to :%s%s", argc > 0 ? argv[0] : "", VTY_NEWLINE);
  return cli_setting_handler(&channel_row.cmd, vty, argc, argv);
}
int disabled_handler(cmd_element *, struct vty *vty, int argc, const char *argv[]) {
  vty_out(vty, "wlan security mode set to disabled%s", VTY_NEWLINE);
  return cli_setting_handler(&disabled_row.cmd, vty, argc, argv);
}
// Nothing is written when a check fails, the security mode included.
int wpa_handler(cli_setting &row, struct vty *vty, int argc, const char *argv[]) {
  // Uses the protocol stored for the session's radio, so the outcome depends on the order of
  // commands: the protocol has to be changed before TKIP is chosen.
  std::string net_mode = radio_key(radio_of(vty), "net_mode");
  // "mixed" is what "protocol auto" stores, so auto and n-only both refuse the word tkip, while
  // with "g-only" it goes on to the row. This test precedes the row's length check, so a short key
  // together with a refused cipher reports the cipher.
  if (argc > 1 && strcmp(argv[1], "tkip") == 0 &&
      (cli_nvram_match(net_mode.c_str(), "mixed") || cli_nvram_match(net_mode.c_str(), "n-only"))) {
    vty_out(vty, NO_TKIP_IN_N, VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  return cli_setting_handler(&row.cmd, vty, argc, argv);
}
// A command handler has no parameter for a row, so each WPA command has a small handler that names
// its own.
int personal_handler(cmd_element *, struct vty *vty, int argc, const char *argv[]) {
  return wpa_handler(personal_row, vty, argc, argv);
}
int enterprise_handler(cmd_element *, struct vty *vty, int argc, const char *argv[]) {
  return wpa_handler(enterprise_row, vty, argc, argv);
}

int wlan_restart(cmd_element *, struct vty *vty, int, const char *[]) {
  return stream_restart(vty, "wl", "service wlan restarted.");
}
// Serves both show commands: the session's node decides the radio, not the command text that was
// typed.
int show_interface_wlan(cmd_element *, struct vty *vty, int, const char *[]) {
  wlan_status_page(vty, radio_of(vty));
  return CMD_RESULT_OK;
}

// These records borrow command and help text from their rows, so each text is kept once. They must
// stay below the rows, because objects in one source file are initialized in the order of their
// definitions.
cmd_element ssid_cmd = cli_record(ssid_row.cmd.string, ssid_handler, ssid_row.cmd.help);
cmd_element channel_cmd = cli_record(channel_row.cmd.string, channel_handler, channel_row.cmd.help);
cmd_element disabled_cmd = cli_record(disabled_row.cmd.string, disabled_handler, disabled_row.cmd.help);
// The secret mark is given again because the new record takes only the two texts from the row. It
// must name the same argument as the row does.
cmd_element personal_cmd = cli_record(personal_row.cmd.string, personal_handler, personal_row.cmd.help, CMD_SECRET(2));
cmd_element enterprise_cmd =
    cli_record(enterprise_row.cmd.string, enterprise_handler, enterprise_row.cmd.help, CMD_SECRET(2));
cmd_element wlan_restart_cmd = cli_record("wlan restart", wlan_restart, "Wi-Fi\nRestart the Wi-Fi service\n");
cmd_element show_wlan_cmd =
    cli_record("show interface wlan", show_interface_wlan, "Show settings\nInterface\nThe 2.4 GHz radio\n");
cmd_element show_wlan1_cmd =
    cli_record("show interface wlan1", show_interface_wlan, "Show settings\nInterface\nThe 5 GHz radio\n");

const char *get(int radio, const char *name) { return cli_nvram_get(radio_key(radio, name).c_str()); }
bool is(int radio, const char *name, const char *value) {
  return cli_nvram_match(radio_key(radio, name).c_str(), value);
}
const char *on_off(bool on) { return on ? "ON" : "OFF"; }
const char *channel_text(int radio) { return is(radio, "channel", "0") ? "Auto" : get(radio, "channel"); }
// Reverses width_codes. "3" is recognised for radio 1 only, and whatever is not matched, "0" and
// an unset key included, reads as 20MHz.
const char *width_text(int radio) {
  if (is(radio, "nbw_cap", "1")) return "40MHz";
  if (radio == 1 && is(radio, "nbw_cap", "3")) return "80MHz";
  return "20MHz";
}

// Callers pad each label to 14 characters so that the colons line up, as in "SSID" followed by ten
// blanks.
void line(struct vty *vty, const char *label, const char *value) {
  vty_out(vty, "  %s:%s%s", label, value, VTY_NEWLINE);
}

// Tries disabled, then WEP, then the WPA table, and stops at the first match. An unset or unlisted
// mode prints nothing.
void security_lines(struct vty *vty, int radio) {
  struct wpa_mode {
    const char *mode, *name, *key_label, *key;
    bool radius;
  };
  // The key column names the store key that holds the secret, wpa_psk or radius_key, and radius
  // adds the server line. A new mode needs a row here and an entry in security_modes.
  static const wpa_mode wpa_modes[] = {
      {"wpa_personal", "WPA Personal", "Shared Key    ", "wpa_psk", false},
      {"wpa2_personal", "WPA2 Personal", "Shared Key    ", "wpa_psk", false},
      {"wpaX_personal", "WPA/WPA2 Personal", "Shared Key    ", "wpa_psk", false},
      {"wpa_enterprise", "WPA Enterprise", "Shared Key    ", "radius_key", true},
      {"wpa2_enterprise", "WPA2 Enterprise", "Shared key    ", "radius_key", true},
      {"wpaX_enterprise", "WPA/WPA2 Enterprise", "Shared key    ", "radius_key", true},
  };
  if (is(radio, "security_mode", "disabled")) {
    line(vty, "Security      ", "Disabled");
    return;
  }
  if (is(radio, "security_mode", "wep")) {
    line(vty, "Security      ", "WEP");
    // Only "128" is tested, so an unset or different size is shown as 64bits.
    line(vty, "Encription    ", is(radio, "wep_bit", "128") ? "128bits" : "64bits");
    line(vty, "Shared Key    ", cli_masked(get(radio, "key1")));
    return;
  }
  for (const auto &m : wpa_modes) {
    if (!is(radio, "security_mode", m.mode)) continue;
    line(vty, "Security      ", m.name);
    line(vty, "Encription    ", wl_crypto_name(radio));
    // The stored secret goes through cli_masked before it is printed, as the WEP key does above.
    line(vty, m.key_label, cli_masked(get(radio, m.key)));
    if (m.radius)
      vty_out(vty, "  Radius Server :%s %s%s", get(radio, "radius_ipaddr"), get(radio, "radius_port"), VTY_NEWLINE);
    return;
  }
}

int config_write_radio(struct vty *vty, int radio) {
  vty_out(vty, "interface %s%s", radio ? "wl1" : "wl0", VTY_NEWLINE);
  // A radio that is not switched on gets its heading alone. The result is 1 on both paths.
  if (!is(radio, "radio", "1")) return 1;
  vty_out(vty, "  SSID %s%s", get(radio, "ssid"), VTY_NEWLINE);
  vty_out(vty, "  Mode %s%s", get(radio, "mode"), VTY_NEWLINE);
  vty_out(vty, "  Broadcast SSID %s%s", on_off(is(radio, "closed", "0")), VTY_NEWLINE);
  vty_out(vty, "  Channel %s%s", channel_text(radio), VTY_NEWLINE);
  vty_out(vty, "  Channel Width %s%s", width_text(radio), VTY_NEWLINE);
  // Prints the stored mode name, such as wpa2_personal, rather than the display name used by the
  // status page; no key is printed here.
  vty_out(vty, "  Security %s%s", get(radio, "security_mode"), VTY_NEWLINE);
  return 1;
}

}  // namespace

const char *wl_mode_name(int radio) { return display_name(radio, "mode", CLI_MAP(mode_names, "Unknown")); }
const char *wl_net_mode_name(int radio) { return display_name(radio, "net_mode", CLI_MAP(net_mode_names, "Unknown")); }
const char *wl_crypto_name(int radio) { return display_name(radio, "crypto", CLI_MAP(crypto_names, "Unknown")); }

// Unlike the node writer, this prints the full set of lines even when the radio is off. An unset
// closed key shows the broadcast as OFF, because only "0" counts as on.
void wlan_status_page(struct vty *vty, int radio) {
  vty_out(vty, "WLAN status:%s", VTY_NEWLINE);
  line(vty, "WLAN          ", on_off(is(radio, "radio", "1")));
  line(vty, "SSID          ", get(radio, "ssid"));
  line(vty, "Wireless Mode ", wl_mode_name(radio));
  line(vty, "Protocol      ", wl_net_mode_name(radio));
  line(vty, "Broadcast SSID", on_off(is(radio, "closed", "0")));
  line(vty, "Channel       ", channel_text(radio));
  line(vty, "Channel Width ", width_text(radio));
  security_lines(vty, radio);
}

// The writers fix the radio number themselves, since config_write_radio does not look at the
// session's node.
int config_write_wlan(struct vty *vty) { return config_write_radio(vty, 0); }
int config_write_wlan1(struct vty *vty) { return config_write_radio(vty, 1); }

// Call it with WLAN_NODE or WLAN1_NODE only: other nodes would get radio 0's commands here, while
// radio_of would pick radio 1's keys. Channel, width, protocol and show differ between the radios;
// the remaining elements are the same objects in both nodes.
void wlan_install(int node) {
  bool radio1 = node == WLAN1_NODE;
  install_element(node, cli_setting_cmd(ssid_enable_row));
  install_element(node, &ssid_cmd);
  // The two branches differ in kind: radio 0 gets the record whose handler prints a line first,
  // radio 1 the element of its row.
  install_element(node, radio1 ? cli_setting_cmd(radio1_channel_row) : &channel_cmd);
  install_element(node, cli_setting_cmd(radio1 ? radio1_width_row : width_row));
  install_element(node, cli_setting_cmd(sideband_row));
  install_element(node, cli_setting_cmd(broadcast_row));
  install_element(node, cli_setting_cmd(mode_row));
  install_element(node, cli_setting_cmd(radio1 ? radio1_protocol_row : protocol_row));
  install_element(node, &disabled_cmd);
  install_element(node, cli_setting_cmd(wep_row));
  install_element(node, &personal_cmd);
  install_element(node, &enterprise_cmd);
  install_element(node, &wlan_restart_cmd);
  install_element(node, radio1 ? &show_wlan1_cmd : &show_wlan_cmd);
}
