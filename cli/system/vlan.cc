// The VLAN port map: which of the five LAN-side switch ports belong to a
// VLAN, tagged or not, and which interface (the WAN or a LAN bridge) the
// VLAN's interface joins. Only store keys; outside scripts apply them.
#include <stdio.h>
#include <string.h>

#include <string>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/record.h"
#include "cli/core/store.h"
#include "platform/nvram/nvram.h"
#include "shell/command.h"

namespace {

// The helpers look at VLANs 0 to 15 only.
constexpr int kScannedVlans = 16;
constexpr char kCpuPort = '5';

std::string vlan_key(const char *format, long long n) {
  char name[32];
  snprintf(name, sizeof name, format, n);
  return name;
}

// Takes switch port `digit` out of the first VLAN that holds it. A VLAN
// left with the CPU port alone loses its port key; the first VLAN without
// LAN ports does too when port 0 is released.
void vlan_port_release(char digit) {
  for (int n = 0; n < kScannedVlans; n++) {
    std::string key = vlan_key("vlan%lldports", n);
    std::string ports = cli_nvram_get(key.c_str());
    if (digit == '0' && ports == "5") {
      nvram_unset(key.c_str());
      return;
    }
    size_t at = ports.find(digit);
    if (at == std::string::npos) continue;
    if (ports.size() == 3) {
      nvram_unset(key.c_str());
      return;
    }
    // The blank after the port stays.
    ports.erase(at, at + 1 < ports.size() && ports[at + 1] == 't' ? 2 : 1);
    nvram_set(key.c_str(), ports.c_str());
    return;
  }
}

// Every VLAN that has ports loses its id.
void vlan_vid_clear() {
  for (int n = 0; n < kScannedVlans; n++)
    if (*cli_nvram_get(vlan_key("vlan%lldports", n).c_str())) nvram_unset(vlan_key("vlan%lldvid", n).c_str());
}

bool store(struct vty *vty, const char *key, const std::string &value) {
  if (cli_nvram_set(key, value.c_str()) == CLI_NVRAM_STORE_FAILED) {
    cli_store_failed(vty, key);
    return false;
  }
  return true;
}

constexpr int kPorts = 5;

int vlan_port_map(cmd_element *, struct vty *vty, int argc, const char *argv[]) {
  if (argc < 2 + 2 * kPorts) return CMD_RESULT_WARNING;
  long long n = cli_number_leading(argv[1]);
  std::string ifname = vlan_key("vlan%lld", n);
  std::string ports;
  for (int p = 0; p < kPorts; p++) {
    if (strcmp(argv[2 + 2 * p], "enable") != 0) continue;
    char digit = static_cast<char>('0' + p);
    ports += digit;
    ports += strcmp(argv[3 + 2 * p], "enable") == 0 ? "t " : " ";
    vlan_port_release(digit);
  }
  ports += kCpuPort;
  if (!store(vty, vlan_key("vlan%lldports", n).c_str(), ports)) return CMD_RESULT_WARNING;
  vlan_vid_clear();
  if (!store(vty, vlan_key("vlan%lldvid", n).c_str(), argv[1])) return CMD_RESULT_WARNING;

  const std::string bridge = argv[0];
  if (bridge == "wan") return store(vty, "wan_ifnameX", ifname) ? CMD_RESULT_OK : CMD_RESULT_WARNING;
  if (bridge == "br0") {
    if (!store(vty, "lan_ifname", bridge)) return CMD_RESULT_WARNING;
    // The VLAN's interface replaces the bridge's first member.
    std::string members = cli_nvram_get("lan_ifnames");
    size_t blank = members.find(' ');
    std::string joined = blank == std::string::npos ? ifname : ifname + members.substr(blank);
    return store(vty, "lan_ifnames", joined) ? CMD_RESULT_OK : CMD_RESULT_WARNING;
  }
  // br1 .. br3
  std::string prefix = "lan" + bridge.substr(2);
  if (!store(vty, (prefix + "_ifname").c_str(), bridge)) return CMD_RESULT_WARNING;
  return store(vty, (prefix + "_ifnames").c_str(), ifname) ? CMD_RESULT_OK : CMD_RESULT_WARNING;
}

#define PORT(n) "LAN port " #n "\nMember of the VLAN\nNot a member\nTagging\nTagged\nUntagged\n"

cmd_element vlan_port_map_cmd = cli_record(
    "(wan|br0|br1|br2|br3) vlanid <1-16> lan1 (enable|disable) tag (enable|disable) lan2 (enable|disable) tag "
    "(enable|disable) lan3 (enable|disable) tag (enable|disable) lan4 (enable|disable) tag (enable|disable) lan5 "
    "(enable|disable) tag (enable|disable)",
    vlan_port_map,
    "The WAN\nLAN bridge 0\nLAN bridge 1\nLAN bridge 2\nLAN bridge 3\nVLAN id\nVLAN id\n" PORT(1) PORT(2) PORT(3)
        PORT(4) PORT(5));

}  // namespace

void vlan_install(int node) { install_element(node, &vlan_port_map_cmd); }
