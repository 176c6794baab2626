/*
 * Finds the modem's control channel and its network interface by walking sysfs, and records in the
 * profile what kind of device it is. There is one detector each for USB, MHI and SIPA, and each
 * writes the channel and netif buffers and returns 1 or 0. The USB detector looks for an interface
 * with a network device, classifies it with get_driver_type and uses that class to choose where to
 * look for the control node or tty. The helpers report absence as an empty string or -1, and the
 * detectors then move on to the next candidate.
 */
#include "cellular/cm/core/cm_detect.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "cellular/cm/core/cm_sysfs_path.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_names.h"

// Device nodes are created through this pointer, so a caller can put its own function in place of
// mknod.
int (*cm_mknod)(const char *path, mode_t mode, dev_t dev) = mknod;

namespace {

struct vendor_kind_row {
  uint32_t idVendor;
  uint32_t kind;
};
// Copied to usb_vendor_kind in the profile; a vendor that is not listed gets 0.
constexpr vendor_kind_row vendor_kinds[] = {{0x1E0E, 1}, {0x1E2D, 2}, {0x2DEE, 3}};
// Decides only which devices are logged when seen. Detection goes on for other vendors too.
constexpr uint32_t announced_vendors[] = {0x2C7C, 0x05C6, 0x1E2D, 0x1E0E, 0x2DEE};

struct at_port_row {
  uint32_t first, last;
  int iface;
};
// Product ranges include both ends: 0x6002 gives interface 3, while 0x6003 is in no row and gives
// -1.
constexpr at_port_row at_ports[] = {
    {0x6001, 0x6002, 3}, {0x6005, 0x6005, 3}, {0x6026, 0x6026, 3},
    {0x0901, 0x0901, 2}, {0x8101, 0x8101, 2}, {0x0900, 0x0900, 4},
};

bool path_exists(const char *path) { return access(path, F_OK) == 0; }

uint32_t vendor_kind(uint32_t vendor) {
  for (const vendor_kind_row &r : vendor_kinds)
    if (r.idVendor == vendor) return r.kind;
  return 0;
}

int at_interface(uint32_t product) {
  for (const at_port_row &r : at_ports)
    if (product >= r.first && product <= r.last) return r.iface;
  return -1;
}

// The control node under an interface directory; "" when none.
void find_control_node(const char *ifdir, char *node, size_t size) {
  // The first readable subdirectory settles the search, even when it turns out to be empty. The
  // node name is also returned when the node under /dev is missing and cannot be created, so a
  // result does not prove that the device can be opened.
  node[0] = 0;
  if (access(ifdir, R_OK) != 0) return;
  static const char *const subdirs[] = {"/GobiQMI", "/usbmisc", "/usb"};
  char dir[CM_PATH_SIZE];
  for (const char *sub : subdirs) {
    cm_pathf(dir, sizeof(dir), "%s%s", ifdir, sub);
    if (access(dir, R_OK) != 0) continue;
    if (debug_qmi) cm_log("%s\n", dir);
    dir_first_entry(dir, node, size, "");
    if (!node[0]) return;
    char devpath[64];
    cm_pathf(devpath, sizeof(devpath), "/dev/%s", node);
    // Only a node that does not exist is worth creating. With any other error, such as missing
    // permission, the node is there and is left as it is.
    if (access(devpath, R_OK) == 0 || errno != ENOENT) return;
    cm_log("access %s  failed, errno: %d (%s)\n", devpath, errno, strerror(errno));
    char uevent[CM_PATH_SIZE];
    cm_pathf(uevent, sizeof(uevent), "%s/%s/uevent", dir, node);
    // The kernel publishes the device numbers in uevent; both are needed to build the node.
    int major_no = uevent_read_int(uevent, "MAJOR");
    int minor_no = uevent_read_int(uevent, "MINOR");
    if (major_no == -1 || minor_no == -1) {
      cm_log("get major and minor failed\n");
      return;
    }
    // Only a node of the expected form, where nothing (not even a
    // dangling link) is; owner-only like the driver's own nodes.
    struct stat st;
    // The tests run in this order so that mknod is reached only with an accepted name and a free
    // path. If any of the three fails, the log gives the command to run by hand.
    if (!cm_node_name_ok(node) || lstat(devpath, &st) == 0 ||
        cm_mknod(devpath, S_IFCHR | 0600, makedev(static_cast<unsigned>(major_no), static_cast<unsigned>(minor_no))) !=
            0)
      cm_log("please mknod %s c %d %d\n", devpath, major_no, minor_no);
    return;
  }
}

// The tty node of the AT port; "" when none.
void find_at_node(const char *ifdir, char *node, size_t size) {
  // The port appears in one of two ways: as an entry such as ttyUSB2 right in the interface
  // directory, or inside a subdirectory named tty. Both match the prefix, so an exact "tty" means
  // going one level down.
  dir_first_entry(ifdir, node, size, "tty");
  if (strcmp(node, "tty") == 0) {
    char sub[CM_PATH_SIZE];
    cm_pathf(sub, sizeof(sub), "%s/tty", ifdir);
    dir_first_entry(sub, node, size, "tty");
  }
}

void put_channel(char *channel, size_t size, const char *node) {
  if (node[0] == '/')
    cm_pathf(channel, size, "%s", node);
  else
    cm_pathf(channel, size, "/dev/%s", node);
}

}  // namespace

// Accepts a known prefix followed by one to three digits and nothing else: cdc-wdm0 passes, while
// cdc-wdm, cdc-wdm1234 and cdc-wdm0x do not.
bool cm_node_name_ok(const char *name) {
  static const char *const prefixes[] = {"cdc-wdm", "qcqmi"};
  for (const char *p : prefixes) {
    size_t n = strlen(p);
    if (strncmp(name, p, n) != 0) continue;
    const char *d = name + n;
    size_t digits = strspn(d, "0123456789");
    return digits >= 1 && digits <= 3 && d[digits] == 0;
  }
  return false;
}

// Takes the first match in readdir order, which is not sorted. -1 means only that the directory
// could not be opened; a directory without a match returns 0 with out empty, so callers test out
// and not the result.
int dir_first_entry(const char *dir, char *out, size_t size, const char *prefix) {
  if (size) out[0] = 0;
  DIR *d = opendir(dir);
  if (!d) return -1;
  size_t plen = strlen(prefix);
  for (struct dirent *e; (e = readdir(d)) != nullptr;) {
    if (e->d_name[0] == '.') continue;
    if (plen && strncmp(e->d_name, prefix, plen) != 0) continue;
    // Names are cut to 31 characters and then to the buffer: size 32 holds all 31 and the zero,
    // size 20 keeps 19.
    size_t n = strnlen(e->d_name, 31);
    if (n >= size) n = size ? size - 1 : 0;
    if (size) {
      memcpy(out, e->d_name, n);
      out[n] = 0;
    }
    break;
  }
  closedir(d);
  return 0;
}

// Returns -1 for a file that is missing, empty or without a number, and for values below 0 or
// above 0x7FFFFFFF, so a valid result is never negative. The text 2c7c read with base 16 gives
// 0x2C7C.
long read_sysfs_int(const char *path, int base) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[33];
  ssize_t n = read(fd, buf, 32);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  // sysfs ends its values with a newline. strtoll itself skips leading blanks, so a padded number
  // is read as well.
  buf[strcspn(buf, "\n")] = 0;
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(buf, &end, base);
  long value = -1;
  if (end != buf && errno == 0 && v >= 0 && v <= 0x7FFFFFFF) value = static_cast<long>(v);
  if (debug_qmi) cm_log("(%s) = %lx\n", path, static_cast<unsigned long>(value));
  return value;
}

int uevent_read_int(const char *path, const char *key) {
  FILE *f = fopen(path, "re");
  if (!f) return -1;
  int result = -1;
  size_t klen = strlen(key);
  char line[128];
  while (fgets(line, sizeof(line), f)) {
    char *eq = strchr(line, '=');
    if (!eq) continue;
    size_t kl = static_cast<size_t>(eq - line);
    const char *value = eq + 1;
    size_t vl = strcspn(value, "\r\n");
    // The limit of 15 characters keeps the value and its zero within v[16]. Lines that fail a test
    // are passed over.
    if (kl > 15 || vl > 15 || vl == 0 || kl < klen || strncasecmp(line, key, klen) != 0) continue;
    char v[16];
    memcpy(v, value, vl);
    v[vl] = 0;
    char *end = nullptr;
    errno = 0;
    long n = strtol(v, &end, 10);
    if (*end == 0 && errno == 0 && n >= 0 && n <= 0xFFFFF) result = static_cast<int>(n);
    // The first line accepted decides, even if its value is no number or is out of range; the
    // result is then -1.
    break;
  }
  fclose(f);
  return result;
}

void read_usb_interface_info(const char *dir, CM_PROFILE *profile) {
  char path[CM_PATH_SIZE];
  cm_pathf(path, sizeof(path), "%s/bInterfaceClass", dir);
  // A failed read is stored as 0xFFFFFFFF. get_driver_type casts it back to -1, which matches no
  // class and ends in CM_SOFTWARE_NONE.
  profile->bInterfaceClass = static_cast<uint32_t>(read_sysfs_int(path, 16));
  cm_pathf(path, sizeof(path), "%s/bInterfaceSubClass", dir);
  profile->bInterfaceSubClass = static_cast<uint32_t>(read_sysfs_int(path, 16));
  cm_pathf(path, sizeof(path), "%s/bInterfaceProtocol", dir);
  profile->bInterfaceProtocol = static_cast<uint32_t>(read_sysfs_int(path, 16));
  profile->interface_driver[0] = 0;
  cm_pathf(path, sizeof(path), "%s/driver", dir);
  char link[129];
  ssize_t n = readlink(path, link, 128);
  if (n <= 0) return;
  link[n] = 0;
  if (debug_qmi) cm_log("driver -> %s\n", link);
  // The link points into the driver directory and its last part is the driver's name:
  // ../../bus/usb/drivers/qmi_wwan gives qmi_wwan.
  const char *slash = strrchr(link, '/');
  no_trunc_strncpy(profile->interface_driver, slash ? slash + 1 : link, sizeof(profile->interface_driver) - 1);
}

unsigned get_driver_type(const CM_PROFILE *profile) {
  int cls = static_cast<int>(profile->bInterfaceClass);
  int sub = static_cast<int>(profile->bInterfaceSubClass);
  int proto = static_cast<int>(profile->bInterfaceProtocol);
  // Tested first and on its own: for this class the subclass and protocol do not matter.
  if (cls == 0xFF) return CM_SOFTWARE_QMI;
  if (cls == 0x02 && (sub == 6 || sub == 13)) return CM_SOFTWARE_AT;
  if (cls == 0x02 && sub == 14) return CM_SOFTWARE_MBIM;
  if (cls == 0xE0 && sub == 1 && proto == 3) return CM_SOFTWARE_AT;
  cm_log("%s unknow bInterfaceClass=%d, bInterfaceSubClass=%d\n", "get_driver_type", cls, sub);
  return CM_SOFTWARE_NONE;
}

int qmidevice_detect(const char *sys, char *channel, char *netif, size_t size, CM_PROFILE *profile) {
  char base[CM_PATH_SIZE];
  cm_pathf(base, sizeof(base), "%s/bus/usb/devices", sys);
  DIR *d = opendir(base);
  if (!d) {
    cm_log("opendir %s failed: %s\n", base, strerror(errno));
    return 0;
  }
  char path[CM_PATH_SIZE], devdir[CM_PATH_SIZE], found_if[32];
  for (struct dirent *e; (e = readdir(d)) != nullptr;) {
    // Leaves out the root hubs, which sysfs names usb1, usb2 and so on, and the dot entries.
    if (e->d_name[0] == 'u' || e->d_name[0] == '.') continue;
    cm_pathf(devdir, sizeof(devdir), "%s/%s", base, e->d_name);
    // Cleared for each entry, so that the numbers of a device looked at earlier do not stay in the
    // profile.
    profile->idVendor = profile->idProduct = profile->busnum = profile->devnum = profile->bNumInterfaces = 0;
    cm_pathf(path, sizeof(path), "%s/idVendor", devdir);
    long vendor = read_sysfs_int(path, 16);
    cm_pathf(path, sizeof(path), "%s/idProduct", devdir);
    long product = read_sysfs_int(path, 16);
    cm_pathf(path, sizeof(path), "%s/busnum", devdir);
    long busnum = read_sysfs_int(path, 10);
    cm_pathf(path, sizeof(path), "%s/devnum", devdir);
    long devnum = read_sysfs_int(path, 10);
    cm_pathf(path, sizeof(path), "%s/bNumInterfaces", devdir);
    long nif = read_sysfs_int(path, 10);
    // The directory also lists interfaces, such as 1-1:1.0, which have no idVendor file and drop
    // out here.
    if (vendor == -1) continue;
    profile->idVendor = static_cast<uint32_t>(vendor);
    profile->idProduct = static_cast<uint32_t>(product);
    profile->busnum = static_cast<uint32_t>(busnum);
    profile->devnum = static_cast<uint32_t>(devnum);
    profile->bNumInterfaces = static_cast<uint32_t>(nif);
    for (uint32_t v : announced_vendors)
      if (v == profile->idVendor)
        cm_log("Find %s/%s idVendor=0x%x idProduct=0x%x, bus=0x%03x, dev=0x%03x\n", base, e->d_name, profile->idVendor,
               static_cast<unsigned>(product), static_cast<unsigned>(busnum), static_cast<unsigned>(devnum));

    found_if[0] = 0;
    long i = 0;
    // Interface numbers can have gaps, so the search goes past the count: 5 interfaces try 0 to
    // 12, and an unreadable count of -1 tries 0 to 6. After the break, i is the number of the
    // interface found and is used again below.
    for (; i <= nif + 7; i++) {
      cm_pathf(path, sizeof(path), "%s:1.%ld/net", devdir, i);
      dir_first_entry(path, found_if, sizeof(found_if), "");
      if (found_if[0]) break;
    }
    profile->usb_vendor_kind = vendor_kind(profile->idVendor);

    if (!found_if[0]) {
      char gobi[CM_PATH_SIZE];
      // Without a net directory, one fixed layout is tried, in which the names are joined to the
      // directory with a colon. Both entries have to exist on interface 4.
      cm_pathf(path, sizeof(path), "%s:1.4/net:%s", devdir, "usb0");
      cm_pathf(gobi, sizeof(gobi), "%s:1.4/GobiQMI:%s", devdir, "qcqmi0");
      if (path_exists(path) && path_exists(gobi)) {
        cm_pathf(channel, size, "/dev/%s", "qcqmi0");
        cm_pathf(netif, size, "%s", "usb0");
        cm_pathf(path, sizeof(path), "%s:1.4", devdir);
        read_usb_interface_info(path, profile);
        break;
      }
      continue;
    }
    // netif is written only just before the loop is left, so up to here it still holds the
    // interface the caller asked for, or is empty.
    if (netif[0] && strcmp(netif, found_if) != 0) continue;

    char ifdir[CM_PATH_SIZE], node[64];
    cm_pathf(ifdir, sizeof(ifdir), "%s:1.%ld", devdir, i);
    read_usb_interface_info(ifdir, profile);
    node[0] = 0;
    unsigned type = get_driver_type(profile);
    // Types 1 and 2 have their control node under the network interface itself. Type 3 uses a tty
    // on another interface of the same device, which is looked up by product.
    if (type == 1 || type == 2) {
      find_control_node(ifdir, node, 32);
    } else if (type == 3 && profile->idVendor == 0x2C7C) {
      int at = at_interface(profile->idProduct);
      if (at < 0) {
        cm_log("unknow at interface for USB idProduct:%04x\n\n", profile->idProduct);
      } else {
        cm_pathf(path, sizeof(path), "%s:1.%d", devdir, at);
        find_at_node(path, node, 32);
      }
    }
    // A network interface without a control node is no use, so the search goes on with the next
    // device.
    if (!node[0]) continue;
    put_channel(channel, size, node);
    cm_pathf(netif, size, "%s", found_if);
    cm_log("Auto find qmichannel = %s\n", channel);
    cm_log("Auto find usbnet_adapter = %s\n", netif);
    break;
  }
  closedir(d);
  // The result is read off the buffers and not from a flag, so channel has to be empty on entry if
  // 1 is to mean that a device was found.
  if (channel[0] && netif[0]) return 1;
  cm_log("network interface '%s' or qmidev '%s' is not exist\n", netif, channel);
  return 0;
}

namespace {

// One MHI bus; true when an entry matched (channel and netif written).
bool scan_mhi_bus(const char *bus, bool maker, char *channel, char *netif, CM_PROFILE *profile) {
  DIR *d = opendir(bus);
  if (!d) {
    if (errno != ENOENT) cm_log("opendir %s failed: %s\n", bus, strerror(errno));
    return false;
  }
  bool found = false;
  char path[CM_PATH_SIZE], ifname[32], node[32];
  for (struct dirent *e; (e = readdir(d)) != nullptr;) {
    if (!strstr(e->d_name, "_IP_HW0")) continue;
    cm_pathf(path, sizeof(path), "%s/%.32s/net", bus, e->d_name);
    dir_first_entry(path, ifname, sizeof(ifname), "");
    // A name already in netif acts as a filter; an empty one accepts the first interface found.
    if (!ifname[0] || (netif[0] && strcmp(netif, ifname) != 0)) continue;
    char chdir[CM_PATH_SIZE];
    if (maker) {
      uint32_t sw = CM_SOFTWARE_NONE;
      static const char *const qmi_names[] = {"IPCR", "QMI0"};
      for (const char *n : qmi_names) {
        // The first 13 characters name the device and are shared by its channels:
        // 0306_00.01.00_IP_HW0 leads to 0306_00.01.00_IPCR. chdir keeps the path that matched, and
        // the node is looked up under it below.
        cm_pathf(chdir, sizeof(chdir), "%s/%.13s_%s", bus, e->d_name, n);
        if (path_exists(chdir)) {
          sw = CM_SOFTWARE_QMI;
          break;
        }
      }
      // MBIM is tried only when neither QMI channel exists, so a device offering both is driven as
      // QMI.
      if (!sw) {
        cm_pathf(chdir, sizeof(chdir), "%s/%.13s_MBIM", bus, e->d_name);
        if (path_exists(chdir)) sw = CM_SOFTWARE_MBIM;
      }
      if (!sw) continue;
      cm_pathf(path, sizeof(path), "%s/mhi_uci_h", chdir);
      dir_first_entry(path, node, sizeof(node), "");
      if (!node[0]) continue;
      cm_pathf(channel, 32, "/dev/%s", node);
      profile->software_interface = sw;
    } else {
      cm_pathf(chdir, sizeof(chdir), "%s/%.13s_IPCR", bus, e->d_name);
      if (!path_exists(chdir)) continue;
      // On this bus the channel is a fixed name and not a path under /dev; the IPCR entry only has
      // to exist.
      cm_pathf(channel, 32, "qrtr-%d", 3);
      profile->software_interface = CM_SOFTWARE_QRTR;
    }
    cm_pathf(netif, 32, "%s", ifname);
    found = true;
    break;
  }
  closedir(d);
  return found;
}

}  // namespace

int mhidevice_detect(const char *sys, char *channel, char *netif, CM_PROFILE *profile) {
  char wanted[32];
  // Kept apart because a match on the first bus overwrites netif; the second scan would otherwise
  // filter by that result and not by the caller's wish.
  cm_pathf(wanted, sizeof(wanted), "%s", netif);
  char bus[CM_PATH_SIZE], ch[32] = "", ifname[32];
  bool found = false;
  // Both buses are scanned; a match on the second wins.
  for (int maker = 1; maker >= 0; maker--) {
    cm_pathf(bus, sizeof(bus), "%s/bus/%s/devices", sys, maker ? "mhi_h" : "mhi");
    cm_pathf(ifname, sizeof(ifname), "%s", wanted);
    // A scan without a match writes neither the caller's buffers nor software_interface, so an
    // earlier find stays whole.
    if (!scan_mhi_bus(bus, maker != 0, ch, ifname, profile)) continue;
    cm_pathf(channel, 32, "%s", ch);
    cm_pathf(netif, 32, "%s", ifname);
    found = true;
  }
  return found ? 1 : 0;
}

int atdevice_detect(const char *sys, char *channel, char *netif, CM_PROFILE *profile) {
  char path[CM_PATH_SIZE];
  cm_pathf(path, sizeof(path), "%s/class/net/sipa_dummy0", sys);
  if (!path_exists(path)) {
    cm_log("atdevice_detect failed\n");
    return 0;
  }
  // netif and the adapter name are written before the control device is checked, so they are set
  // even when the result is then 0. Callers have to go by the return value.
  cm_pathf(netif, 32, "%s", "sipa_dummy0");
  // The adapter number is one less than pdp: pdp 1 gives pcie0.
  cm_pathf(profile->qmapnet_adapter, sizeof(profile->qmapnet_adapter), "%s%d", "pcie",
           static_cast<int>(profile->pdp) - 1);
  if (!path_exists("/dev/stty_nr31")) return 0;
  cm_pathf(channel, 32, "%s", "/dev/stty_nr31");
  profile->software_interface = CM_SOFTWARE_AT;
  return 1;
}
