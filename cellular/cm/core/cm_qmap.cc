/*
 * Works out how the network driver multiplexes calls and stores the answer in the profile, then
 * handles bridge mode on the interface so found. For QMI, detection asks the driver by ioctl
 * first, then reads the qmap_mode attributes, and turns to the kernel's add_mux list only when no
 * such attribute exists. MBIM takes a shorter path of its own. A qmap_mode of 0 means no
 * multiplexing, and failures along the way are logged or leave fields as they were instead of
 * stopping the caller. Bridge detection relies on the driver name, mux id and interface names that
 * mode detection stored, so it has to run later.
 */
#include "cellular/cm/core/cm_qmap.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cellular/cm/core/cm_sysfs_path.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_log.h"

namespace {

// The kernel finds the interface by ifr_name and the driver gets the caller's structure through
// ifr_data, so data must stay valid during the call.
int real_ifreq_ioctl(int fd, const char *ifname, unsigned long request, void *data) {
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  no_trunc_strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  ifr.ifr_data = static_cast<char *>(data);
  return ioctl(fd, request, &ifr);
}

// Interface ioctls need some socket as a handle, and no traffic passes through this one. The
// destructor closes it on each return path; users must test fd before the ioctl.
struct dgram_socket {
  int fd;
  dgram_socket() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd < 0) cm_log("socket() failed: %s\n\n", strerror(errno));
  }
  ~dgram_socket() {
    if (fd >= 0) close(fd);
  }
};

// Entry of the driver's mux tables for this profile, or -1 out of 0-7.
int mux_entry(const CM_PROFILE *p) {
  long e;
  // Mode 1 has a single entry. Otherwise a mux id counts from 0x81, so 0x83 gives entry 2, and
  // without one the profile index counts from 1, so pdp 3 gives entry 2 as well. The arithmetic is
  // signed so that pdp 0 becomes -1 and is refused instead of wrapping.
  if (p->qmap_mode == 1)
    e = 0;
  else if (p->mux_id)
    e = static_cast<long>(p->mux_id) - 0x81;
  else
    e = static_cast<long>(p->pdp) - 1;
  if (e < 0 || e > 7) {
    cm_log("qmap entry %ld out of range\n", e);
    return -1;
  }
  return static_cast<int>(e);
}

bool readable(const char *path) { return access(path, R_OK) == 0; }

// Last component of a link's target, or "".
void link_name(const char *path, char *out, size_t size) {
  out[0] = 0;
  char target[129];
  ssize_t n = readlink(path, target, 128);
  if (n <= 0) return;
  // readlink adds no terminator; reading at most 128 bytes into 129 leaves room for this one.
  target[n] = 0;
  const char *slash = strrchr(target, '/');
  const char *name = slash ? slash + 1 : target;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return;
  no_trunc_strncpy(out, name, size - 1);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void qmap_mode_from_rmnet(CM_PROFILE *p) {
  const driver_rmnet_info &r = p->rmnet_info;
  // The mode has to be stored before mux_entry is called, because mux_entry reads it to choose the
  // entry. If no entry fits, the mode goes back to 0 and multiplexing counts as off.
  p->qmap_mode = r.qmap_mode;
  if (!p->qmap_mode) return;
  int e = mux_entry(p);
  if (e < 0) {
    p->qmap_mode = 0;
    return;
  }
  p->mux_id = r.mux_id[e];
  // The driver's name field is copied as 16 raw bytes that may lack a terminator, hence the extra
  // byte.
  char name[17];
  memcpy(name, r.ifname[e], 16);
  name[16] = 0;
  snprintf(p->qmapnet_adapter, sizeof(p->qmapnet_adapter), "%s", name);
  p->qmap_size = r.rx_urb_size;
  p->qmap_version = r.qmap_version;
}

// The kernel's own mux: entries of "0xNN\n" in qmi/add_mux.
void qmap_mode_from_add_mux(const char *sys, CM_PROFILE *p) {
  char path[CM_PATH_SIZE];
  // Interface numbers start at 0 and profile indexes at 1, so pdp 1 looks for qmimux0. When that
  // interface is absent the profile is left alone.
  cm_pathf(path, sizeof(path), "%s/class/net/qmimux%d", sys, static_cast<int>(p->pdp) - 1);
  if (!readable(path)) {
    if (errno != ENOENT) cm_log("fail to access %s, errno: %d (%s)\n", path, errno, strerror(errno));
    return;
  }
  cm_pathf(path, sizeof(path), "%s/class/net/%s/qmi/add_mux", sys, p->usbnet_adapter);
  char text[129];
  size_t n = read_small_file(path, text, sizeof(text));
  // One entry such as "0x81\n" takes five bytes, so anything shorter holds none.
  if (n < 5) return;
  cm_log("If use QMAP by /sys/class/net/%s/qmi/add_mux\n", p->usbnet_adapter);
  cm_log("Please set mtu of wwan0 >= max dl qmap packet size\n");
  // The number of entries serves as the mode: ten bytes are two entries and give mode 2. It is set
  // before mux_entry, which reads it.
  p->qmap_mode = static_cast<uint32_t>(n / 5);
  int e = mux_entry(p);
  if (e < 0 || static_cast<size_t>(e) >= n / 5) {
    if (e >= 0) cm_log("qmap entry %d out of range\n", e);
    p->qmap_mode = 0;
    return;
  }
  // Entry 1 starts at byte 5 and has its digits at bytes 7 and 8. For "0x82\n" they are 8 and 2,
  // and 16 * 8 + 2 gives 0x82.
  const char *entry = text + 5 * e;
  int hi = hex_digit(entry[2]), lo = hex_digit(entry[3]);
  if (entry[0] != '0' || entry[1] != 'x' || hi < 0 || lo < 0) {
    cm_log("bad add_mux entry in %s\n", path);
    p->qmap_mode = 0;
    return;
  }
  p->mux_id = static_cast<uint32_t>(16 * hi + lo);
  snprintf(p->qmapnet_adapter, sizeof(p->qmapnet_adapter), "qmimux%d", e);
}

// The qmap_mode attribute of the interface or the driver module; false
// when none can be read (and step over to the kernel's mux only when none
// exists at all).
bool qmap_mode_from_attribute(const char *sys, CM_PROFILE *p, bool *none_exists) {
  char paths[3][CM_PATH_SIZE];
  cm_pathf(paths[0], CM_PATH_SIZE, "%s/class/net/%s/qmap_mode", sys, p->usbnet_adapter);
  cm_pathf(paths[1], CM_PATH_SIZE, "%s/module/%s/parameters/qmap_mode", sys, p->driver_name);
  cm_pathf(paths[2], CM_PATH_SIZE, "%s/class/net/%s/device/driver/module/parameters/qmap_mode", sys, p->usbnet_adapter);
  *none_exists = false;
  const char *found = nullptr;
  for (int i = 0; i < 3 && !found; i++) {
    // Without a driver name the second path would name no module, so it is passed over.
    if (i == 1 && !p->driver_name[0]) continue;
    if (readable(paths[i])) {
      found = paths[i];
    } else if (errno != ENOENT) {
      cm_log("fail to access %s, errno: %d (%s)\n", paths[i], errno, strerror(errno));
      // A file that exists but can't be read ends the search with *none_exists still false, which
      // keeps the caller from falling back to add_mux.
      return false;
    }
  }
  if (!found) {
    *none_exists = true;
    return false;
  }
  char text[129];
  if (read_small_file(found, text, sizeof(text)) == 0) return false;
  p->qmap_mode = static_cast<uint32_t>(strtoul(text, nullptr, 10));
  if (p->qmap_mode >= 2) {
    // A mux id already in the profile wins over the derived one. With pdp 2 on wwan0 the id
    // becomes 0x82 and the mux interface wwan0.2; the suffix is the id less 0x80.
    if (!p->mux_id) p->mux_id = 0x80 + p->pdp;
    snprintf(p->qmapnet_adapter, sizeof(p->qmapnet_adapter), "%.16s.%d", p->usbnet_adapter,
             static_cast<int>(p->mux_id) - 0x80);
  } else if (p->qmap_mode == 1) {
    // In mode 1 the one call runs on the adapter itself, so both interface names are the same.
    p->mux_id = 0x81;
    snprintf(p->qmapnet_adapter, sizeof(p->qmapnet_adapter), "%s", p->usbnet_adapter);
  }
  return true;
}

// Unlike the QMI paths, the mux id here is the plain profile index, without 0x80 added. Off PCIe,
// the mere existence of an interface such as wwan0.2 for pdp 2 switches the mode on; on PCIe the
// driver's own table decides. When neither applies, the mode fields keep their values.
void mbim_qmap_mode(const char *sys, CM_PROFILE *p) {
  bool set = false;
  if (p->hardware_interface != CM_HARDWARE_PCIE) {
    char path[CM_PATH_SIZE];
    cm_pathf(path, sizeof(path), "%s/class/net/%s.%d", sys, p->usbnet_adapter, static_cast<int>(p->pdp));
    if (access(path, F_OK) == 0) {
      p->qmap_mode = 4;
      p->mux_id = p->pdp;
      cm_pathf(p->qmapnet_adapter, sizeof(p->qmapnet_adapter), "%s.%d", p->usbnet_adapter, static_cast<int>(p->pdp));
      set = true;
    }
  } else {
    hv_get_driver_rmnet_info(p, &p->rmnet_info);
    const driver_rmnet_info &r = p->rmnet_info;
    if (r.size && r.qmap_mode) {
      // The entry is worked out here because mux_entry would take an existing mux id as counted
      // from 0x81.
      long e = r.qmap_mode == 1 ? 0 : static_cast<long>(p->pdp) - 1;
      if (e < 0 || e > 7) {
        cm_log("qmap entry %ld out of range\n", e);
        return;
      }
      p->qmap_mode = r.qmap_mode;
      p->mux_id = p->pdp;
      char name[17];
      memcpy(name, r.ifname[e], 16);
      name[16] = 0;
      snprintf(p->qmapnet_adapter, sizeof(p->qmapnet_adapter), "%s", name);
      p->qmap_size = r.rx_urb_size;
      p->qmap_version = r.qmap_version;
      set = true;
    }
  }
  if (set)
    cm_log("mbim_qmap_mode = %d, vlan_id = 0x%02x, qmap_netcard = %s\n", static_cast<int>(p->qmap_mode), p->mux_id,
           p->qmapnet_adapter);
}

}  // namespace

// Both private ioctls go through this pointer. A replacement must return a negative value and set
// errno on failure, since the callers read both.
int (*cm_ifreq_ioctl)(int fd, const char *ifname, unsigned long request, void *data) = real_ifreq_ioctl;

size_t read_small_file(const char *path, char *buffer, size_t size) {
  // A zero size would make size - 1 below wrap to a huge count.
  if (size == 0) return 0;
  memset(buffer, 0, size);
  FILE *f = fopen(path, "re");
  if (!f) return 0;
  // The last byte stays 0, so the text is always terminated.
  size_t n = fread(buffer, 1, size - 1, f);
  // A completely filled buffer is logged too, since the file may have been longer than what was
  // read. The bytes are still returned.
  if (n == 0 || n == size - 1)
    cm_log("warnning: fail to fread(%s), fread=%zu, buf_size=%zu: (%s)\n", path, n, size, strerror(errno));
  fclose(f);
  return n;
}

size_t write_small_file(const char *path, const char *data, size_t length) {
  // No O_CREAT: an attribute the driver lacks is not made up.
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The value goes out in a single write because a sysfs attribute takes one write call as one
  // complete value; a short write is logged and not continued.
  ssize_t n = write(fd, data, length);
  size_t written = n > 0 ? static_cast<size_t>(n) : 0;
  if (written < length)
    cm_log("warnning: fail to fwrite(%s), fwrite=%zu, buf_size=%zu: (%s)\n", path, written, length, strerror(errno));
  close(fd);
  return written;
}

void hv_get_driver_rmnet_info(CM_PROFILE *profile, driver_rmnet_info *out) {
  // The result is cleared first and filled only after the ioctl succeeds, so on failure its size
  // stays 0, which callers test to learn whether the driver answered.
  memset(out, 0, sizeof(*out));
  dgram_socket s;
  if (s.fd < 0) return;
  driver_rmnet_info info;
  memset(&info, 0, sizeof(info));
  int rc = cm_ifreq_ioctl(s.fd, profile->usbnet_adapter, QMI_WWAN_IOCTL_GET_RMNET_INFO, &info);
  if (rc < 0) {
    // A driver without this ioctl is an expected case, so that error stays out of the log.
    if (errno != EOPNOTSUPP)
      cm_log("ioctl(0x%x, qmap_settings) errno:%d (%s), rc=%d\n", static_cast<unsigned>(QMI_WWAN_IOCTL_GET_RMNET_INFO),
             errno, strerror(errno), rc);
    return;
  }
  *out = info;
}

void hv_set_driver_qmap_setting(CM_PROFILE *profile, qmap_settings *settings) {
  dgram_socket s;
  if (s.fd < 0) return;
  int rc = cm_ifreq_ioctl(s.fd, profile->usbnet_adapter, QMI_WWAN_IOCTL_SET_QMAP_SETTINGS, settings);
  if (rc < 0)
    cm_log("ioctl(0x%x, qmap_settings) failed: %s, rc=%d\n", static_cast<unsigned>(QMI_WWAN_IOCTL_SET_QMAP_SETTINGS),
           strerror(errno), rc);
}

// Returns 0 on each path; the outcome is in the profile's fields, and qmap_mode tells whether
// multiplexing is on.
int hv_qmap_mode_detect(const char *sys, CM_PROFILE *profile) {
  CM_PROFILE *p = profile;
  if (p->software_interface == CM_SOFTWARE_MBIM) {
    mbim_qmap_mode(sys, p);
    return 0;
  }
  if (p->software_interface != CM_SOFTWARE_QMI) return 0;

  char path[CM_PATH_SIZE];
  cm_pathf(path, sizeof(path), "%s/class/net/%s/device/driver", sys, p->usbnet_adapter);
  // The driver name must be known before the attribute search, which builds a module path from it;
  // hv_bridge_mode_detect uses it later too.
  link_name(path, p->driver_name, sizeof(p->driver_name));

  hv_get_driver_rmnet_info(p, &p->rmnet_info);
  // Once the driver has answered, its word is final: even a reported mode of 0 does not lead to
  // the attributes.
  if (p->rmnet_info.size) {
    qmap_mode_from_rmnet(p);
  } else {
    bool none_exists = false;
    // The kernel's mux is tried only when no qmap_mode attribute exists and the control channel is
    // a cdc-wdm node.
    if (!qmap_mode_from_attribute(sys, p, &none_exists) && none_exists &&
        strncmp(p->qmichannel, "/dev/cdc-wdm", 12) == 0)
      qmap_mode_from_add_mux(sys, p);
  }

  if (p->qmap_mode) {
    if (!p->qmap_size) {
      // 16384 holds unless the attribute gives a non-zero number; text that doesn't parse yields 0
      // and is ignored.
      p->qmap_size = 16384;
      cm_pathf(path, sizeof(path), "%s/class/net/%s/qmap_size", sys, p->usbnet_adapter);
      char text[129];
      if (readable(path) && read_small_file(path, text, sizeof(text)) > 0) {
        unsigned long v = strtoul(text, nullptr, 10);
        if (v) p->qmap_size = static_cast<uint32_t>(v);
      }
    }
    if (!p->qmap_version) p->qmap_version = 5;
    cm_log("qmap_mode = %d, qmap_version = %d, qmap_size = %d, muxid = 0x%02x, qmap_netcard = %s\n",
           static_cast<int>(p->qmap_mode), static_cast<int>(p->qmap_version), static_cast<int>(p->qmap_size), p->mux_id,
           p->qmapnet_adapter);
  }
  // This comes last because the mode just found decides which interface receives the setting.
  hv_set_bridge_mode(sys, p);
  return 0;
}

void hv_set_bridge_mode(const char *sys, CM_PROFILE *profile) {
  char path[CM_PATH_SIZE], value[16];
  cm_pathf(path, sizeof(path), "%s/class/net/%s/bridge_mode", sys,
           profile->qmap_mode == 0 ? profile->usbnet_adapter : profile->qmapnet_adapter);
  // The remainder keeps the text to two digits and a newline, so a setting of 1 is written as
  // "01\n", three bytes.
  int n = snprintf(value, sizeof(value), "%02d\n", static_cast<int>(profile->enable_bridge % 100));
  write_small_file(path, value, static_cast<size_t>(n));
}

// Hands the call's IPv4 address to the driver when bridge mode is on. Returns 1 once the write has
// been tried, whatever its result, and 0 when bridge mode is off or its attributes can't be read.
// The interface's own attributes come first, and the driver module's parameters are used only if
// those don't exist.
int hv_bridge_mode_detect(const char *sys, CM_PROFILE *profile) {
  const char *ifname = profile->qmapnet_adapter[0] ? profile->qmapnet_adapter : profile->usbnet_adapter;
  char ipv4_path[CM_PATH_SIZE], mode_path[CM_PATH_SIZE];
  bool class_net = true;
  cm_pathf(ipv4_path, sizeof(ipv4_path), "%s/class/net/%s/bridge_ipv4", sys, ifname);
  if (readable(ipv4_path)) {
    cm_pathf(mode_path, sizeof(mode_path), "%s/class/net/%s/bridge_mode", sys, ifname);
  } else if (errno == ENOENT) {
    class_net = false;
    cm_pathf(mode_path, sizeof(mode_path), "%s/module/%s/parameters/bridge_mode", sys, profile->driver_name);
    cm_pathf(ipv4_path, sizeof(ipv4_path), "%s/module/%s/parameters/bridge_ipv4", sys, profile->driver_name);
    if (!profile->driver_name[0] || !readable(mode_path)) {
      // With a driver name present, errno here comes from the failed check of mode_path, as the
      // test above stops at an empty name.
      if (profile->driver_name[0] && errno != ENOENT)
        cm_log("fail to access %s, errno: %d (%s)\n", mode_path, errno, strerror(errno));
      return 0;
    }
  } else {
    cm_log("fail to access %s, errno: %d (%s)\n", ipv4_path, errno, strerror(errno));
    return 0;
  }
  char mode[65];
  if (read_small_file(mode_path, mode, sizeof(mode)) == 0 || mode[0] == '0') return 0;
  char value[32];
  int n;
  // An interface attribute already identifies the call, but a module parameter is common to the
  // driver's interfaces, so with several muxes the id is appended. Address 0xc0a80102 with mux id
  // 0x82 gives "0xc0a80102:130", the id being decimal.
  if (class_net || profile->qmap_mode <= 1)
    n = snprintf(value, sizeof(value), "0x%x", profile->ipv4.Address);
  else
    n = snprintf(value, sizeof(value), "0x%x:%d", profile->ipv4.Address, static_cast<int>(profile->mux_id));
  cm_log("echo '%s' > %s\n", value, ipv4_path);
  write_small_file(ipv4_path, value, static_cast<size_t>(n));
  return 1;
}
