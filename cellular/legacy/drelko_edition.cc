// The drelko edition: a USB identity table and its own control node, one
// call at a time, static configuration, and an end of the process when the
// call is lost.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "base/ifname.h"
#include "cellular/common/cm_clock.h"
#include "cellular/common/cm_file.h"
#include "cellular/common/cm_seams.h"
#include "cellular/legacy/legacy_editions.h"
#include "cellular/legacy/legacy_link.h"
#include "cellular/legacy/legacy_main.h"
#include "cellular/legacy/legacy_requests.h"
#include "cellular/legacy/legacy_seams.h"
#include "cellular/legacy/legacy_single.h"

namespace legacy {

namespace {

// kept: the usage's V2.02 beside the banner's V2.03 and its "netwrok":
// the texts operators and scripts have always seen.
const char *const drelko_usage[] = {
    "DRK-ConnetManager_V2.02",
    "Usage: %s [-s [apn [user password auth]]] [-f logfilename] ",
    "-s [apn [user password auth]] Set apn/user/password/auth get from your network provider",
    "-f logfilename                Save log message of this program to file",
    "-d qmichan adapter            Specify the qmi channel and netwrok adapter",
    "-l                            Auto redial",
    "-p pincode                    Specify pincode",
    "-n pdp                        pdp identifier, minimum value is 1",
    "-6                            ipv6 first",
    "Example 1: %s ",
    "Example 2: %s -s 3gnet wanuser 2468 0 -f log.txt",
    "Example 3: %s -d /dev/qcqmi2 eth1",
    nullptr,
};
const char *const no_vendors[] = {nullptr};

// Packs the kernel release into one comparable number: 5.10.7 gives 5010007. Parts that sscanf
// cannot read stay 0, and a failing uname gives 0, which drelko_detect treats as an old kernel.
int uname_release(void) {
  struct utsname u;
  int major = 0, minor = 0, patch = 0;
  if (uname(&u) != 0) return 0;
  sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
  return major * 1000000 + minor * 1000 + patch;
}

// The modems this edition drives and the interface of their control node.
struct usb_identity {
  const char *vendor, *product;
  int interface;
};
// The third value is the number after ":1." in the interface directory. Vendor 2949 needs the
// product too, since its three products use interfaces 6, 0 and 4.
const usb_identity identities[] = {{"05c6", "8241", 3}, {"2949", "8241", 6}, {"2949", "8243", 0}, {"2949", "8247", 4}};

// The first entry of dir whose name begins with one of the prefixes.
std::string first_with(const std::string &dir, std::initializer_list<const char *> prefixes) {
  std::string found;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) {
      for (const char *p : prefixes)
        if (strncmp(e->d_name, p, strlen(p)) == 0) found = e->d_name;
      if (!found.empty()) break;
    }
    closedir(d);
  }
  return found;
}

// Accepts the prefix followed by at least one digit and nothing else: "cdc-wdm0" passes, "cdc-wdm"
// and "cdc-wdm0a" do not.
bool cdc_wdm_name(const std::string &name) {
  if (name.size() <= 7 || name.compare(0, 7, "cdc-wdm") != 0) return false;
  for (size_t i = 7; i < name.size(); i++)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// The node in /dev must be the character device the uevent names; any
// other file there is replaced, a right one left alone.
void repair_node(const std::string &node_dir, const std::string &name, const std::string &channel) {
  std::string uevent = node_dir + "/" + name + "/uevent";
  int fd = open(uevent.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    dbg_time("Cannot open file:%s, errno = %d(%s)", uevent.c_str(), errno, strerror(errno));
    return;
  }
  char text[257];
  ssize_t n = read(fd, text, 256);
  close(fd);
  text[n > 0 ? n : 0] = '\0';
  char major_text[64], minor_text[64];
  if (uevent_get_value(text, major_text, "MAJOR=") != 0 || uevent_get_value(text, minor_text, "MINOR=") != 0) {
    dbg_time("major or minor get failed, uevent_buf = %s", text);
    return;
  }
  // Only a node of the name the kernel gives is ever made.
  if (!cdc_wdm_name(name)) return;
  int major = atoi(major_text), minor = atoi(minor_text);
  dev_t want = makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor));
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link counts as a wrong file and is unlinked,
  // even if it leads to the right device.
  if (lstat(channel.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode) && st.st_rdev == want) return;
    if (unlink(channel.c_str()) != 0)
      dbg_time("remove %s failed. errno = %d(%s)", channel.c_str(), errno, strerror(errno));
  }
  // The umask can take bits away from mknod's mode, hence the chmod. If the unlink above failed,
  // mknod fails on the existing entry and that is logged as well.
  if (mknod(channel.c_str(), S_IFCHR | 0600, want) != 0 || chmod(channel.c_str(), 0600) != 0)
    dbg_time("mknod for %s failed, MAJOR = %d, MINOR =%d, errno = %d(%s)", channel.c_str(), major, minor, errno,
             strerror(errno));
}

// The name servers of the call, and whether the lock kept them back.
struct resolver_write {
  std::string text;
  bool pending = false;
  uint32_t tried_at = 0;
};
resolver_write resolver;
// Between two tries of a write the lock kept back.
constexpr int32_t DRELKO_RESOLV_RETRY_MS = 5000;

bool stopping(void) { return stop_requested != 0; }

// False when the lock stayed held: nothing written.
bool write_resolver(void) {
  fixed_file_lock lock(cm_resolv_lock, CM_RESOLV_LOCK_WAIT_MS, stopping);
  if (lock.busy()) return false;
  fixed_target target = fixed_resolve(drelko_resolv_conf);
  std::string note = fixed_target_note(target);
  if (!note.empty()) dbg_time("%s", note.c_str());
  // A failed replacement is logged but still counts as done: the false return, and with it the
  // retry, is reserved for a held lock.
  if (int e = fixed_replace_file(target.path, resolver.text, 0644))
    dbg_time("Fail to write %s, errno: %d (%s)", drelko_resolv_conf, e, strerror(e));
  return true;
}

std::string dotted(uint32_t a) {
  char b[16];
  snprintf(b, sizeof(b), "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return b;
}

}  // namespace
}  // namespace legacy

int (*legacy_kernel_release)(void) = legacy::uname_release;

namespace legacy {
const char *drelko_resolv_conf = "/etc/resolv.conf";

int drelko_detect(CM_PROFILE *p) {
  // Every text of this edition's profile is a heap copy (-d, -i, detection).
  free(const_cast<char *>(p->usbnet_adapter));
  // Cleared at once, because the early returns below leave the profile as it is and find_modem
  // reads this field for its give-up text.
  p->usbnet_adapter = nullptr;
  // The kernel's directory for cdc-wdm nodes became "usbmisc" in 3.6: 3.5.7 gives 3005007 and
  // selects "usb", 3.6.0 gives 3006000 and selects "usbmisc".
  const char *node_kind = legacy_kernel_release() >= 3006000 ? "usbmisc" : "usb";
  const char *devices = paths.usb_devices;
  DIR *d = opendir(devices);
  if (!d) {
    dbg_time("Cannot open directory: %s", devices);
    return -19;
  }
  std::string device;
  const usb_identity *id = nullptr;
  while (!id) {
    struct dirent *e = readdir(d);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    std::string dev = std::string(devices) + "/" + e->d_name;
    std::string vendor = read_attr(dev + "/idVendor", 4), product = read_attr(dev + "/idProduct", 4);
    // Interface entries such as "1-2:1.0" have no id files, so read_attr returns empty texts and
    // they are passed over here.
    if (vendor.size() < 4 || product.size() < 4) continue;
    for (const usb_identity &u : identities)
      if (strncasecmp(vendor.c_str(), u.vendor, 4) == 0 && strncasecmp(product.c_str(), u.product, 4) == 0) id = &u;
    if (id) {
      device = e->d_name;
      dbg_time("Find idVendor=%s, idProduct=%s", vendor.c_str(), product.c_str());
    }
  }
  closedir(d);
  if (!id) {
    dbg_time("Cannot find  drelko J348 modules");
    return -19;
  }
  char dir[512];
  // For device "1-2" with ids 2949 and 8243 this ends in "1-2:1.0"; with 2949 and 8247 it ends in
  // "1-2:1.4".
  snprintf(dir, sizeof(dir), "%s/%s:1.%d", devices, device.c_str(), id->interface);
  DIR *in = opendir(dir);
  if (!in) {
    dbg_time("Cannot open directory:%s/", dir);
    return -19;
  }
  std::string channel, adapter;
  while (channel.empty() || adapter.empty()) {
    struct dirent *e = readdir(in);
    if (!e) break;
    std::string sub = std::string(dir) + "/" + e->d_name;
    if (channel.empty() && strcmp(e->d_name, node_kind) == 0) {
      std::string node = first_with(sub, {"cdc-wdm"});
      if (node.empty()) continue;
      channel = std::string(paths.dev) + "/" + node;
      dbg_time("Find qmichannel = %s", channel.c_str());
      // Done before the channel is handed out, so that the path can be matched to the device the
      // kernel reports now. Its failures are logged and do not end detection.
      repair_node(sub, node, channel);
    } else if (channel.empty() && strncmp(e->d_name, "GobiQMI_Drelko", 14) == 0) {
      std::string node = first_with(sub, {"qcqmi"});
      if (node.empty()) continue;
      channel = std::string(paths.dev) + "/" + node;
      dbg_time("Find qmichannel = %s", channel.c_str());
    } else if (adapter.empty() && strncmp(e->d_name, "net", 3) == 0) {
      adapter = first_with(sub, {"wwan", "eth", "usb"});
      if (!adapter.empty()) dbg_time("Find usbnet_adapter = %s", adapter.c_str());
    }
  }
  closedir(in);
  // One half without the other is a failure, and the profile gets neither; the copies below are
  // made once both are known.
  if (channel.empty() || adapter.empty()) return -1;
  p->qmichannel = strdup(channel.c_str());
  p->usbnet_adapter = strdup(adapter.c_str());
  return 0;
}

void drelko_revision_rule(const char *revision) {
  // A null revision or another prefix sets 0, so a mode chosen for an earlier modem does not carry
  // over.
  qmi_uim_mode = revision && strncmp(revision, "J348", 4) == 0 ? 1 : 0;
}

void drelko_configure_link(int, CM_PROFILE *p) {
  // Must come first: the address, mask and name servers below are read from the profile's ipv4
  // record. The link state argument is not used.
  requestGetIPAddress(p, static_cast<int>(p->ip_family));
  const char *ifname = p->usbnet_adapter;
  if (!ifname_valid(ifname)) {
    dbg_time("invalid interface name %s", nz(ifname));
    return;
  }
  std::string address = dotted(p->ipv4.Address), mask = dotted(p->ipv4.SubnetMask);
  dbg_time("%s", ("busybox ifconfig " + std::string(ifname) + " " + address + " netmask " + mask).c_str());
  const char *ifconfig[] = {"busybox", "ifconfig", ifname, address.c_str(), "netmask", mask.c_str(), nullptr};
  run_program(ifconfig);
  // The order matters: the kernel refuses a route through an interface that is down, and ifconfig
  // with an address brings it up first.
  dbg_time("%s", ("busybox route add default dev " + std::string(ifname) + " ").c_str());
  const char *route[] = {"busybox", "route", "add", "default", "dev", ifname, nullptr};
  run_program(route);
  std::string dns1 = dotted(p->ipv4.DnsPrimary), dns2 = dotted(p->ipv4.DnsSecondary);
  dbg_time("Adding DNS %s %s", dns1.c_str(), dns2.c_str());
  // Replaced before the write is tried, so a retry left over from an earlier call writes the new
  // servers and not the old ones.
  resolver.text = "nameserver " + dns1 + "\nnameserver " + dns2 + "\n";
  const bool was_pending = resolver.pending;
  resolver.pending = false;
  if (!write_resolver()) {
    if (!was_pending && !stop_requested) dbg_time("%s", cm_resolv_busy_note().c_str());
    resolver.pending = true;
    resolver.tried_at = cm_now_msec();
  }
}

namespace {

// A write the lock kept back, tried again in the loop's quiet rounds.
void drelko_idle(void) {
  // With tried_at at 10000, a round at 14000 returns (4000 is below 5000) and one at 15000 tries
  // again.
  if (!resolver.pending || stop_requested || msec_diff(cm_now_msec(), resolver.tried_at) < DRELKO_RESOLV_RETRY_MS)
    return;
  resolver.pending = !write_resolver();
  // Restarted after the attempt, so time spent waiting for the lock does not count towards the
  // next interval.
  resolver.tried_at = cm_now_msec();
}

}  // namespace

// The extern declaration in legacy.h gives this constexpr object external linkage; without it the
// name would be private to this file and drelko_main.cc would not link. With idle_polls_for_check
// at 30 and a poll of 1000 ms, a CHECK is due after about 30 s of quiet.
constexpr legacy_edition drelko_edition = {
    .banner = "DRK-ConnetManager_V2.03",
    .usage = drelko_usage,
    .options = "sfdlpn6iv",
    .log_stamp = false,
    .vendors = no_vendors,
    .wait_text = "Wait for  equipment connect",
    .not_found_text = "Cannot find qmichannel(%s) usbnet_adapter(%s) ",
    .radio_reset = false,
    .single_call = true,
    .connected_poll_ms = 1000,
    .idle_polls_for_check = 30,
    .password_auth = 1,
    .adapter_filter = false,
    .profile_pin = false,
    .nr5g_name = false,
    .card_status_missing = SIM_ABSENT,
    .auth_swap = false,
    .lost_call_ends = true,
    .detect = drelko_detect,
    .revision_rule = drelko_revision_rule,
    .configure_link = drelko_configure_link,
    .idle = drelko_idle,
    .uim_mode_start = 0,
    .install_names = drelko_install_names,
};

}  // namespace legacy
