// Address configuration from whatever the modem gives (addresses, masks,
// prefix lengths, MTU, P-CSCF, mux id), the detected interface names and
// the store's lan_ifname: every argument vector it would run holds only
// known option words, valid interface names where a name goes, and valid
// addresses and prefix lengths where an address goes. Tools are recorded,
// never run.
//
// Input: a flag byte (bit 0 ip installed, bit 1 a mux interface, bit 2 the
// interface already has the modem's address, bit 3 up, bits 4-7 how many
// "route del" succeed), 16 bytes of the data interface's name, the call's
// values in record order, then lan_ifname.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/ifname.h"
#include "base/spawn.h"
#include "cellular/cm/cm_ipv4.h"
#include "cellular/cm/cm_ipv6.h"
#include "cellular/cm/cm_state_machine.h"
#include "cellular/cm/core/cm_run.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/cm/qmi/qmi_requests.h"
#include "fuzz/cellular/fuzz_tmpdir.h"
#include "platform/nvram/nvram.h"

namespace {

struct reader {
  const uint8_t *p;
  size_t left;
  uint8_t u8() {
    if (!left) return 0;
    left--;
    return *p++;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | u8();
    return v;
  }
  void bytes(uint8_t *out, size_t n) {
    for (size_t i = 0; i < n; i++) out[i] = u8();
  }
};

std::vector<cm_argv> calls;
int route_del_ok;
bool have_ip, if_has_address, if_up;
uint32_t modem_address;

int record(const cm_argv &argv, std::string *) {
  calls.push_back(argv);
  if (argv.size() > 1 && argv[0] == "route" && argv[1] == "del") return route_del_ok-- > 0 ? 0 : 1;
  return 0;
}

bool tool(const char *path) { return strstr(path, "/ip") ? have_ip : true; }

int if_ioctl(unsigned long request, const char *, void *arg) {
  struct ifreq *ifr = static_cast<struct ifreq *>(arg);
  switch (request) {
    case SIOCGIFMTU: ifr->ifr_mtu = 1500; return 0;
    case SIOCSIFMTU: return 0;
    case SIOCGIFFLAGS: ifr->ifr_flags = if_up ? IFF_UP : 0; return 0;
    case SIOCGIFADDR: {
      struct sockaddr_in sin;
      memset(&sin, 0, sizeof(sin));
      sin.sin_family = AF_INET;
      sin.sin_addr.s_addr = if_has_address ? htonl(modem_address) : 0;
      memcpy(&ifr->ifr_addr, &sin, sizeof(sin));
      return 0;
    }
    default: errno = EINVAL; return -1;
  }
}

bool addr_ok(const std::string &s, int family) {
  uint8_t b[16];
  return inet_pton(family, s.c_str(), b) == 1;
}

bool any_addr_ok(const std::string &s) { return addr_ok(s, AF_INET) || addr_ok(s, AF_INET6); }

// "address/length" with the length in the family's range.
bool prefix_ok(const std::string &s, int family) {
  size_t slash = s.find('/');
  if (slash == std::string::npos || !addr_ok(s.substr(0, slash), family)) return false;
  const std::string len = s.substr(slash + 1);
  if (len.empty() || len.size() > 3 || len.find_first_not_of("0123456789") != std::string::npos) return false;
  return atoi(len.c_str()) <= (family == AF_INET ? 32 : 128);
}

const std::set<std::string> kOptions = {"-4", "-6", "-A", "-f", "-n", "-q", "-t", "-i"};
const std::set<std::string> kTools = {"ip", "ifconfig", "route", "busybox"};

void fail(const cm_argv &argv, const char *why) {
  fprintf(stderr, "%s: %s\n", why, spawn_argv_text(argv).c_str());
  abort();
}

void check(const cm_argv &a) {
  if (a.empty() || !kTools.count(a[0])) fail(a, "unknown tool");
  for (size_t i = 1; i < a.size(); i++) {
    if (a[i].empty()) fail(a, "empty argument");
    if (a[i][0] == '-' && !kOptions.count(a[i])) fail(a, "argument taken for an option");
  }
  if (a[0] == "ifconfig") {
    // ifconfig NAME (up | down | ADDRESS [netmask MASK] | ADDRESS6/LEN)
    if (a.size() < 3 || !ifname_valid(a[1].c_str())) fail(a, "bad ifconfig");
    const std::string &w = a[2];
    if (w != "up" && w != "down" && !addr_ok(w, AF_INET) && !prefix_ok(w, AF_INET6)) fail(a, "bad ifconfig address");
    if (a.size() > 3 && (a.size() != 5 || a[3] != "netmask" || !addr_ok(a[4], AF_INET))) fail(a, "bad netmask");
    return;
  }
  // The word after a keyword (the name being last, it may itself read as one).
  for (size_t i = 2; i < a.size(); i++) {
    const std::string &w = a[i], &prev = a[i - 1];
    if ((prev == "dev" || prev == "-i") && !ifname_valid(w.c_str())) fail(a, "bad interface name");
    if ((prev == "via" || prev == "gw") && !any_addr_ok(w)) fail(a, "bad gateway");
  }
  if (a[0] == "ip" && a.size() > 4 && a[2] == "address" && a[3] == "add" &&
      !prefix_ok(a[4], a[1] == "-6" ? AF_INET6 : AF_INET))
    fail(a, "bad address");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &dir = fuzztmp::make("fuzz_cm_netcfg");
  static std::string sys = dir + "/sys";
  static std::string store = dir + "/nvram.db";
  if (mkdir(sys.c_str(), 0700) != 0) abort();
  setenv("NVRAM_FILE", store.c_str(), 1);
  setenv("NVRAM_COMMIT_FILE", (store + ".committed").c_str(), 1);
  unsetenv("NVRAM_JOURNAL");
  // An empty sysfs: no link_state, raw_ip or bridge files to write.
  cm_sys_root = sys.c_str();
  cm_lan_bridge = "cmfz-none0";
  cm_exec = record;
  cm_tool_executable = tool;
  cm_if_ioctl = if_ioctl;
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reader r{data, size};
  const uint8_t flags = r.u8();
  have_ip = flags & 1;
  if_has_address = flags & 4;
  if_up = flags & 8;
  route_del_ok = flags >> 4;

  CM_PROFILE p;
  memset(&p, 0, sizeof(p));
  r.bytes(reinterpret_cast<uint8_t *>(p.usbnet_adapter), 16);
  if (flags & 2) snprintf(p.qmapnet_adapter, sizeof(p.qmapnet_adapter), "qmimux0");
  p.request_ops = cm_qmi_request_table;
  p.qmap_mode = r.u8() % 4;
  p.mux_id = r.u8();
  p.rawIP = r.u8() & 1;
  p.ipv4.Address = r.u32();
  p.ipv4.Gateway = r.u32();
  p.ipv4.SubnetMask = r.u32();
  p.ipv4.Mtu = r.u32();
  r.bytes(p.ipv6.Address, 16);
  r.bytes(p.ipv6.Gateway, 16);
  p.ipv6.PrefixLength = r.u8();
  p.ipv6.GatewayPrefixLength = r.u8();
  p.ipv6.Mtu = r.u32();
  for (uint32_t &a : p.pcscf_ipv4) a = r.u32();
  for (auto &a : p.pcscf_ipv6) r.bytes(a, 16);
  // The name servers stay unset: with them the manager rewrites the real
  // /etc/resolv.conf (its own target covers that rewrite).
  modem_address = p.ipv4.Address;
  std::string lan(reinterpret_cast<const char *>(r.p), r.left);
  nvram_set("lan_ifname", lan.c_str());

  calls.clear();
  udhcpc_start(&p);
  udhcpc_stop(&p);
  set_static_address(p.usbnet_adapter, &p.ipv4, &p.ipv6);
  for (const cm_argv &a : calls) check(a);
  return 0;
}
