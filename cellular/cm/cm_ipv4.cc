/*
 * Configures the network interface of a data call and takes it down again. udhcpc_start sets the
 * link state and MTU, raises the interface and, unless bridge detection ends the work, gives it
 * IPv4 by DHCP or from the profile, depending on the profile's request table; IPv6 comes from the
 * profile. Addresses and routes are set by running system tools. The DHCP client runs on a second
 * thread so that the calling one can watch g_stop_requested and end it early; a stop leaves the
 * remaining steps undone.
 */
#include "cellular/cm/cm_ipv4.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/ifname.h"
#include "base/spawn.h"
#include "cellular/cm/at/at_requests.h"
#include "cellular/cm/cm_ipv6.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/cm_state_machine.h"
#include "cellular/cm/core/cm_qmap.h"
#include "cellular/cm/core/cm_run.h"
#include "cellular/cm/core/cm_usbmon.h"
#include "cellular/cm/mbim/mbim_requests.h"
#include "cellular/cm/qmi/qmi_requests.h"
#include "platform/nvram/nvram.h"

const char *cm_sys_root = "/sys";
// udhcpc_start compares the profile's request table with these pointers by address to choose how
// IPv4 is configured.
const request_ops *cm_mbim_request_ops = &mbim_request_ops;
const request_ops *cm_atc_request_ops = &atc_request_ops;

namespace {

int real_if_ioctl(unsigned long request, const char *ifname, void *arg) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct ifreq *ifr = static_cast<struct ifreq *>(arg);
  snprintf(ifr->ifr_name, sizeof(ifr->ifr_name), "%.15s", ifname);
  int r = ioctl(fd, request, ifr);
  // close may overwrite errno, and callers should see the ioctl's.
  int e = errno;
  close(fd);
  errno = e;
  return r;
}

// The interface that carries the call's addresses: the QMAP one when it is set, else the USB one
// itself.
const char *call_ifname(const CM_PROFILE *p) { return p->qmapnet_adapter[0] ? p->qmapnet_adapter : p->usbnet_adapter; }

unsigned mask_bits(uint32_t mask) {
  unsigned n = 0;
  for (; mask; mask &= mask - 1) n++;
  return n;
}

// Up to this many "route del" runs: a tool that never fails must not hold
// the manager for ever.
constexpr int ROUTE_DEL_MAX = 32;

// Between the stop's SIGTERM to a DHCP client and its SIGKILL.
constexpr auto DHCP_TERM_GRACE = std::chrono::seconds(3);

// One DHCP client's thread and the main thread that waits for it.
struct dhcp_run {
  // Deleted by cm_run_script_thread once the thread runs; if the thread cannot be created,
  // run_dhcp deletes it.
  cm_argv *command;
  // Lets the waiting thread signal the client while the other thread is still collecting its
  // output.
  cm_child_slot client;
  std::mutex m;
  std::condition_variable cv;
  // Read and written under m.
  bool done = false;

  bool wait_done(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers a client that finished before the wait began, as well as spurious
    // wake-ups.
    return cv.wait_for(lock, limit, [this] { return done; });
  }
};

void *dhcp_thread(void *arg) {
  dhcp_run *run = static_cast<dhcp_run *>(arg);
  // Set only around the command, because the slot lives in run_dhcp's stack frame.
  cm_exec_slot = &run->client;
  cm_run_script_thread(run->command);
  cm_exec_slot = nullptr;
  std::lock_guard<std::mutex> lock(run->m);
  run->done = true;
  run->cv.notify_all();
  return nullptr;
}

// Runs the DHCP client and waits for it; false when a stop signal cut the
// wait short (the client ended by SIGTERM, then SIGKILL) or came before.
bool run_dhcp(const char *ifname) {
  if (g_stop_requested) return false;
  dhcp_run run;
  // In the foreground (-f) the client stays a child that can be signalled and waited for; -q ends
  // it after a lease, and -n when no lease was obtained.
  run.command = new cm_argv{"busybox", "udhcpc", "-f", "-n", "-q", "-t", "5", "-i", ifname};
  pthread_t t;
  if (pthread_create(&t, nullptr, dhcp_thread, &run) != 0) {
    cm_log("Fail to create thread for %s: %d (%s)\n", spawn_argv_text(*run.command).c_str(), errno, strerror(errno));
    delete run.command;
    // A thread that cannot start is not a stop, so the caller goes on to its fallbacks.
    return true;
  }
  // A client that never ends must not keep the stop waiting.
  bool stopped = false;
  // Waking every 100 ms bounds how late a stop request is noticed; without one, the loop lasts as
  // long as the client.
  while (!run.wait_done(std::chrono::milliseconds(100))) {
    if (!g_stop_requested) continue;
    stopped = true;
    run.client.end(SIGTERM);
    if (!run.wait_done(DHCP_TERM_GRACE)) run.client.end(SIGKILL);
    break;
  }
  // The join must come before the return: the thread uses run, which is on this stack, until it
  // has released the mutex.
  pthread_join(t, nullptr);
  return !stopped;
}

// DHCP gave no address on a raw-IP capable interface still in Ethernet
// mode: switch it to raw IP and ask again. False when a stop cut it short.
bool raw_ip_retry(const char *ifname) {
  // True means "carry on", also when there was no mode to switch; the caller checks the address
  // again to see whether it helped.
  char path[128];
  snprintf(path, sizeof(path), "%s/class/net/%s/qmi/raw_ip", cm_sys_root, ifname);
  if (access(path, F_OK) != 0) return true;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    cm_log("%s %d fail to open(%s), errno:%d (%s)\n", "udhcpc", 131, path, errno, strerror(errno));
    return true;
  }
  char v[2] = {0, 0};
  ssize_t n = read(fd, v, 2);
  // Only an interface that reports raw IP off is switched; if it is already on, a second DHCP run
  // is not tried.
  if (n >= 1 && (v[0] == '0' || v[0] == 'N')) {
    cm_log("File:%s Line:%d udhcpc fail to get ip address, try next:\n", "hv_raw_ip_mode_check", 137);
    // The qmi_wwan driver refuses to change raw_ip while the interface is up, hence down, write,
    // up.
    cm_system({"ifconfig", ifname, "down"});
    cm_log("echo Y > /sys/class/net/%s/qmi/raw_ip\n", ifname);
    char y[2] = {'Y', n >= 2 ? v[1] : '\n'};
    // The read moved the file offset, so it is put back before the new value is written.
    if (lseek(fd, 0, SEEK_SET) == 0) {
      ssize_t w = write(fd, y, 2);
      (void)w;
    }
    cm_system({"ifconfig", ifname, "up"});
    close(fd);
    return run_dhcp(ifname);
  }
  close(fd);
  return true;
}

}  // namespace

int (*cm_if_ioctl)(unsigned long request, const char *ifname, void *ifr) = real_if_ioctl;

const char *ipv4_to_text(uint32_t a) {
  // One buffer per thread, overwritten by the next call: a caller that needs two addresses at once
  // must copy the first. The top byte comes first, so 0x0A000001 gives 10.0.0.1.
  static thread_local char text[16];
  snprintf(text, sizeof(text), "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

int netif_has_ipv4(const char *ifname, uint32_t address_be) {
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  ifr.ifr_addr.sa_family = AF_INET;
  // Stays 0 when the query fails, so asking for address 0 tests for an interface without an
  // address.
  uint32_t have = 0;
  if (cm_if_ioctl(SIOCGIFADDR, ifname, &ifr) == 0) {
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
    have = sin.sin_addr.s_addr;
  }
  return have == address_be ? 1 : 0;
}

int cm_has_default_route(const char *route_file, const char *ifname) {
  FILE *f = fopen(route_file, "re");
  if (!f) return 0;
  // Whole lines: the tail of a long one must not pass for a route.
  char *line = nullptr;
  size_t cap = 0;
  int found = 0;
  bool header = true;
  while (getline(&line, &cap, f) >= 0) {
    if (header) {
      header = false;
      continue;
    }
    char iface[32], dest[16];
    if (sscanf(line, "%31s %15s", iface, dest) != 2) continue;
    // The kernel prints the destination in hex, and all zeros is the default route.
    if (strcmp(iface, ifname) == 0 && strcmp(dest, "00000000") == 0) {
      found = 1;
      break;
    }
  }
  free(line);
  fclose(f);
  return found;
}

void set_link_state(CM_PROFILE *profile, int up) {
  char path[128];
  snprintf(path, sizeof(path), "%s/class/net/%s/link_state", cm_sys_root, profile->usbnet_adapter);
  int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A driver without this attribute is normal and passes silently.
    if (errno != ENOENT) cm_log("Fail to access %s, errno: %d (%s)\n", path, errno, strerror(errno));
    return;
  }
  // Below QMAP mode 2 the plain up flag is written. From 2 on, the low seven bits carry the mux id
  // and bit 7 means down: mux id 0x81 gives 1 for up and 129 for down.
  int value = profile->qmap_mode < 2 ? up : (((up ? 0 : 1) << 7) | static_cast<int>(profile->mux_id & 0x7F));
  char text[16];
  int len = snprintf(text, sizeof(text), "%d\n", value);
  ssize_t w = write(fd, text, static_cast<size_t>(len));
  (void)w;
  // When the call has its own interface, the USB interface below it goes down only if the
  // attribute reads back as zero after this write.
  if (!up && profile->qmapnet_adapter[0] && strcmp(profile->qmapnet_adapter, profile->usbnet_adapter) != 0) {
    char back[129];
    ssize_t n = pread(fd, back, sizeof(back) - 1, 0);
    if (n >= 2) {
      back[n] = '\0';
      if (strncasecmp(back, "0\n", 2) == 0 || strncasecmp(back, "0x0\n", 4) == 0) {
        if (ifname_valid(profile->usbnet_adapter)) cm_system({"ifconfig", profile->usbnet_adapter, "down"});
      }
    }
  }
  close(fd);
}

void set_ipv4_address(const char *ifname, const char *address, const char *gateway, unsigned prefix) {
  if (!ifname || !ifname[0]) return;
  struct in_addr a, g;
  // Everything is checked before the first tool runs, so a bad value leaves the interface as it
  // was.
  if (!ifname_valid(ifname) || inet_pton(AF_INET, address, &a) != 1 || inet_pton(AF_INET, gateway, &g) != 1 ||
      prefix > 32) {
    cm_log("%s: refused interface '%s' or address '%s' gateway '%s'\n", __func__, ifname, address, gateway);
    return;
  }
  char buf[32];
  if (cm_tool_executable("/sbin/ip")) {
    // Old addresses go first; "add" would otherwise leave them beside the new one.
    cm_system({"ip", "-4", "address", "flush", "dev", ifname});
    snprintf(buf, sizeof(buf), "%s/%u", address, prefix);
    cm_system({"ip", "-4", "address", "add", buf, "dev", ifname});
    cm_system({"ip", "-4", "route", "add", "default", "via", gateway, "dev", ifname});
  } else {
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; 24 gives
    // 0xFFFFFF00.
    uint32_t mask = prefix ? 0xFFFFFFFFU << (32 - prefix) : 0;
    std::string netmask = ipv4_to_text(mask);
    cm_system({"ifconfig", ifname, address, "netmask", netmask});
    // Each run removes one default route of this interface, and the first failure is taken to mean
    // that none is left.
    for (int i = 0; i < ROUTE_DEL_MAX; i++) {
      if (cm_system_quiet({"route", "del", "default", "dev", ifname}) != 0) break;
    }
    cm_system({"route", "add", "default", "gw", gateway, "dev", ifname});
  }
}

// Either family may be null and is then skipped, as is one without an address, so callers can set
// IPv4 and IPv6 separately.
void set_static_address(const char *ifname, const CM_IPV4_INFO *ipv4, const CM_IPV6_INFO *ipv6) {
  if (ipv4 && ipv4->Address) {
    // Copied into strings because ipv4_to_text reuses its buffer.
    std::string addr = ipv4_to_text(ipv4->Address);
    std::string gw = ipv4_to_text(ipv4->Gateway);
    set_ipv4_address(ifname, addr.c_str(), gw.c_str(), mask_bits(ipv4->SubnetMask));
    if (ipv4->DnsPrimary) {
      std::string d1 = ipv4_to_text(ipv4->DnsPrimary);
      // With a single DNS server the primary is passed twice.
      std::string d2 = ipv4_to_text(ipv4->DnsSecondary ? ipv4->DnsSecondary : ipv4->DnsPrimary);
      update_resolv_conf(4, ifname, d1.c_str(), d2.c_str());
    }
  }
  // A first byte of 0 counts as no IPv6 address.
  if (ipv6 && ipv6->Address[0] && ipv6->PrefixLength) {
    std::string addr = ipv6_to_text(ipv6->Address);
    std::string gw = ipv6_to_text(ipv6->Gateway);
    set_ipv6_address(ifname, addr.c_str(), gw.c_str(), ipv6->PrefixLength);
    if (ipv6->DnsPrimary[0]) {
      std::string d1 = ipv6_to_text(ipv6->DnsPrimary);
      std::string d2 = ipv6_to_text(ipv6->DnsSecondary[0] ? ipv6->DnsSecondary : ipv6->DnsPrimary);
      update_resolv_conf(6, ifname, d1.c_str(), d2.c_str());
    }
  }
}

// Takes ownership of the cm_argv in arg. The output is collected until the command ends and only
// then logged line by line.
void *cm_run_script_thread(void *arg) {
  cm_argv *cmd = static_cast<cm_argv *>(arg);
  cm_log("%s\n", spawn_argv_text(*cmd).c_str());
  std::string out;
  cm_system_output(*cmd, &out);
  delete cmd;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    // A last line without a newline is logged too.
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    cm_log("%s\n", line.c_str());
  }
  return nullptr;
}

// Returns 0, also after a refused name or a stop, except when bridge detection gives a nonzero
// result, which is passed on.
int udhcpc_start(CM_PROFILE *profile) {
  const char *ifname = call_ifname(profile);
  if (!ifname_valid(ifname) || !ifname_valid(profile->usbnet_adapter)) {
    cm_log("%s: refused interface name '%s'\n", __func__, ifname);
    return 0;
  }
  set_link_state(profile, 1);

  if (profile->rawIP && profile->ipv4.Address && profile->ipv4.Mtu) {
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    // The MTU is written only when it differs from the profile's.
    if (cm_if_ioctl(SIOCGIFMTU, ifname, &ifr) == 0 && static_cast<uint32_t>(ifr.ifr_mtu) != profile->ipv4.Mtu) {
      cm_log("change mtu %d -> %u\n", ifr.ifr_mtu, profile->ipv4.Mtu);
      ifr.ifr_mtu = static_cast<int>(profile->ipv4.Mtu);
      cm_if_ioctl(SIOCSIFMTU, ifname, &ifr);
    }
  }

  // With a separate call interface the USB one below it is raised first, and a call interface that
  // is already up is taken down so that it starts afresh.
  if (strcmp(ifname, profile->usbnet_adapter) != 0) {
    cm_system({"ifconfig", profile->usbnet_adapter, "up"});
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    if (cm_if_ioctl(SIOCGIFFLAGS, ifname, &ifr) == 0 && (ifr.ifr_flags & IFF_UP))
      cm_system({"ifconfig", ifname, "down"});
  }
  cm_system({"ifconfig", ifname, "up"});

  if (profile->ipv4.Address) {
    for (int i = 0; i < 2; i++)
      if (profile->pcscf_ipv4[i]) cm_log(i ? "pcscf2: %s\n" : "pcscf1: %s\n", ipv4_to_text(profile->pcscf_ipv4[i]));
  }
  if (profile->ipv6.Address[0] && profile->ipv6.PrefixLength) {
    for (int i = 0; i < 2; i++)
      if (profile->pcscf_ipv6[i][0]) cm_log(i ? "pcscf2: %s\n" : "pcscf1: %s\n", ipv6_to_text(profile->pcscf_ipv6[i]));
  }

  // A nonzero result ends the work here: no address, route or DNS server is set on the interface.
  int bridged = hv_bridge_mode_detect(cm_sys_root, profile);
  if (bridged) return bridged;

  if (profile->ipv4.Address) {
    if (profile->request_ops && profile->request_ops == cm_mbim_request_ops) {
      // With the MBIM table no DHCP client runs; the profile's values are set directly.
      set_static_address(ifname, &profile->ipv4, nullptr);
    } else {
      if (!cm_tool_executable("/usr/share/udhcpc/default.script") && !cm_tool_executable("/etc//udhcpc/default.script"))
        cm_log(
            "No default.script found, it should be in '/usr/share/udhcpc/' or '/etc//udhcpc' depend on your "
            "udhcpc version!\n");
      // Stopping: the process ends, nothing more is configured.
      if (!run_dhcp(ifname)) return 0;
      // The profile keeps addresses in host order, while the interface query returns network
      // order.
      const uint32_t want = htonl(profile->ipv4.Address);
      if (profile->request_ops && profile->request_ops == cm_atc_request_ops) {
        // With the AT table any address from DHCP is accepted; the carrier state is looked at only
        // when there is none.
        if (netif_has_ipv4(ifname, 0)) hv_get_netcard_carrier_state(ifname);
      } else if (profile->request_ops == cm_qmi_request_table) {
        // With the QMI table the interface must hold exactly the profile's address. If DHCP did
        // not bring it, raw IP is tried, and if that fails too the address is set statically.
        if (!netif_has_ipv4(ifname, want) && !raw_ip_retry(ifname)) return 0;
        if (!netif_has_ipv4(ifname, want)) set_static_address(ifname, &profile->ipv4, nullptr);
        cm_log("route -n | grep %s | awk '{print $1}' | grep 0.0.0.0\n", ifname);
        if (!cm_has_default_route("/proc/net/route", ifname)) cm_log("Warning: No route items found for %s\n", ifname);
      }
    }
  }

  // Reached with every request table, and also for a call that has no IPv4 address.
  if (profile->ipv6.Address[0] && profile->ipv6.PrefixLength) {
    set_static_address(ifname, nullptr, &profile->ipv6);
    std::string d1, d2;
    bool has1 = profile->ipv6.DnsPrimary[0] != 0, has2 = profile->ipv6.DnsSecondary[0] != 0;
    if (has1) {
      d1 = ipv6_to_text(profile->ipv6.DnsPrimary);
      Nvram_set(ifname, "ipv6_isp_dns1", d1.c_str());
    }
    if (has2) {
      d2 = ipv6_to_text(profile->ipv6.DnsSecondary);
      Nvram_set(ifname, "ipv6_isp_dns2", d2.c_str());
    }
    if (has1 || has2) {
      char key[64];
      // For an interface wwan0 the key is wwan0_ipv6_dns.
      snprintf(key, sizeof(key), "%s_ipv6_dns", ifname);
      std::string pair = d1 + " " + d2;
      nvram_set(key, pair.c_str());
      // Unlike in set_static_address, a missing server is passed as null, not filled in with the
      // other one.
      update_resolv_conf(6, ifname, has1 ? d1.c_str() : nullptr, has2 ? d2.c_str() : nullptr);
    }
  }
  return 0;
}

void udhcpc_stop(CM_PROFILE *profile) {
  // Comes before the name check, so the link state is written even when the tools below are not
  // run.
  set_link_state(profile, 0);
  const char *ifname = call_ifname(profile);
  if (!ifname_valid(ifname)) return;
  // Clears the IPv4 address before the interface goes down, so that it does not come back with the
  // old one.
  cm_system({"ifconfig", ifname, "0.0.0.0"});
  cm_system({"ifconfig", ifname, "down"});
}
