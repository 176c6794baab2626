/*
 * Finds the modem's control channel and network interface by walking sysfs and /dev, and stores
 * both as heap copies in the profile. find_modem repeats detect_modem, with a wait between tries,
 * until one succeeds or wait_modules_connect is zero. Each try uses the edition's own detect step
 * if it has one; otherwise it scans USB devices first and falls back to the nodes in /dev. The
 * edition record must therefore be set before detection starts. The two shared scans write the
 * profile once a channel and an interface are both known.
 */
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cellular/common/cm_log.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_seams.h"

namespace legacy {

legacy_paths paths;
std::atomic<int> wait_modules_connect{0};
const char *wanted_adapter = nullptr;

namespace {

// Device numbers of the last node read; kept when a uevent cannot be read.
int node_major, node_minor;

}  // namespace

std::string read_attr(const std::string &path, size_t n) {
  char buf[129];
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  // One read of at most 128 bytes; asking for 4 leaves out the line end that follows a USB id.
  ssize_t r = read(fd, buf, n < sizeof(buf) ? n : sizeof(buf) - 1);
  close(fd);
  return r > 0 ? std::string(buf, static_cast<size_t>(r)) : "";
}

namespace {

// The first entry of a directory whose name does not begin with ".".
std::string first_entry(const std::string &dir) {
  std::string name;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      name = e->d_name;
      break;
    }
    closedir(d);
  }
  return name;
}

bool vendor_accepted(const std::string &vendor) {
  // An unreadable idVendor arrives as an empty text and ends here.
  if (vendor.size() < 4) return false;
  for (const char *const *v = edition->vendors; *v; v++)
    if (strncasecmp(vendor.c_str(), *v, 4) == 0) return true;
  return false;
}

void read_node_numbers(const std::string &node_dir, const std::string &name, const std::string &channel) {
  std::string uevent = node_dir + "/" + name + "/uevent";
  char text[129];
  ssize_t n = -1;
  // Write access is asked for too; without it the numbers are not read, and node_major and
  // node_minor keep their earlier values for the mknod hint.
  if (access(uevent.c_str(), R_OK | W_OK) == 0) {
    int fd = open(uevent.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      n = read(fd, text, 128);
      close(fd);
    }
  }
  // A full buffer means the text may have been cut; it is parsed all the same.
  if (n == 128) dbg_time("may be overflow");
  char major_text[64], minor_text[64];
  if (n > 0) {
    text[n] = '\0';
    if (uevent_get_value(text, major_text, "MAJOR=") == 0 && uevent_get_value(text, minor_text, "MINOR=") == 0) {
      node_major = atoi(major_text);
      node_minor = atoi(minor_text);
      return;
    }
  }
  dbg_time("get %s major and minor failed", channel.c_str());
}

// Stage 1: USB devices of the accepted vendors.
bool detect_usb(CM_PROFILE *p) {
  const char *devices = paths.usb_devices;
  if (!edition->vendors[0]) return false;
  DIR *d = opendir(devices);
  if (!d) return false;
  bool found = false;
  while (!found) {
    struct dirent *e = readdir(d);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    std::string dev = std::string(devices) + "/" + e->d_name;
    std::string vendor = read_attr(dev + "/idVendor", 4), product = read_attr(dev + "/idProduct", 4);
    if (!vendor_accepted(vendor)) continue;
    dbg_time("Find %s/%s idVendor=%s idProduct=%s", devices, e->d_name, vendor.c_str(), product.c_str());

    std::string net_dir = dev + ":1.2/" + edition->usb_net_dir;
    DIR *nd = opendir(net_dir.c_str());
    if (!nd) {
      dbg_time("Cannot open directory: %s, errno: %d (%s)", net_dir.c_str(), errno, strerror(errno));
      continue;
    }
    closedir(nd);
    std::string adapter = first_entry(net_dir);
    if (adapter.empty()) continue;
    dbg_time("Find %s/%s", net_dir.c_str(), adapter.c_str());
    dbg_time("Find usbnet_adapter = %s", adapter.c_str());
    if (wanted_adapter && adapter != wanted_adapter) continue;

    std::string node_dir;
    // The order is a preference: the first readable directory is taken, and if it is empty the
    // device is skipped.
    for (const char *kind : {"GobiQMI", "usbmisc", "usb"}) {
      std::string c = dev + ":1.2/" + kind;
      if (access(c.c_str(), R_OK) == 0) {
        node_dir = c;
        break;
      }
    }
    if (node_dir.empty()) {
      dbg_time("no GobiQMI/usbmic/usb found in %s/%s:1.2", devices, e->d_name);
      continue;
    }
    std::string node = first_entry(node_dir);
    if (node.empty()) continue;
    dbg_time("Find %s/%s", node_dir.c_str(), node.c_str());
    dbg_time("Find qmichannel = /dev/%s", node.c_str());
    std::string channel = std::string(paths.dev) + "/" + node.substr(0, 31);
    read_node_numbers(node_dir, node, channel);
    // A trial open for the log: a failure prints the mknod hint, but the channel is still taken.
    // O_NONBLOCK asks the open not to wait on the device.
    int fd = open(channel.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      dbg_time("%s open failed", channel.c_str());
      dbg_time("please mknod %s c %d %d", channel.c_str(), node_major, node_minor);
    } else {
      close(fd);
    }
    p->qmichannel = strdup(channel.c_str());
    p->usbnet_adapter = strdup(adapter.c_str());
    found = true;
  }
  closedir(d);
  return found;
}

// Stage 2: control nodes in /dev and their interfaces.
bool detect_dev(CM_PROFILE *p) {
  DIR *d = opendir(paths.dev);
  if (!d) {
    dbg_time("Cannot open directory: %s, errno:%d (%s)", paths.dev, errno, strerror(errno));
    return false;
  }
  bool found = false;
  while (!found) {
    struct dirent *e = readdir(d);
    if (!e) break;
    size_t prefix, qcqmi = strlen(edition->qcqmi_node);
    if (strncmp(e->d_name, "cdc-wdm", 7) == 0)
      prefix = 7;
    else if (strncmp(e->d_name, edition->qcqmi_node, qcqmi) == 0)
      prefix = qcqmi;
    else
      continue;
    std::string channel = std::string(paths.dev) + "/" + e->d_name;
    dbg_time("Find qmichannel = %s", channel.c_str());
    // "cdc-wdm1" leaves "1". When qcqmi_node is itself numbered, such as "qcqmi2", an exact match
    // leaves nothing of the name, so its last digit, "2", is used instead.
    std::string n = e->d_name + prefix, net = std::string(paths.class_net) + "/";
    // An edition that takes one numbered node only names its interface.
    if (prefix != 7 && isdigit(static_cast<unsigned char>(edition->qcqmi_node[qcqmi - 1])))
      n = edition->qcqmi_node + qcqmi - 1;
    std::string candidate = net + (prefix == 7 ? edition->cdc_wdm_net : "usb") + n;
    struct stat st;
    // "qcqmi2" is tried as usb2 first and becomes eth2 if usb2 does not exist; other stat errors
    // keep usb2, and the access check below decides.
    if (prefix != 7 && edition->qcqmi_eth && stat(candidate.c_str(), &st) != 0 && errno == ENOENT)
      candidate = net + "eth" + n;
    if (access(candidate.c_str(), R_OK) != 0) {
      dbg_time("Failed to access %s, errno:%d (%s)", candidate.c_str(), errno, strerror(errno));
      continue;
    }
    std::string adapter = candidate.substr(net.size());
    if (wanted_adapter && adapter != wanted_adapter) continue;
    dbg_time("Find usbnet_adapter = %s", adapter.c_str());
    p->qmichannel = strdup(channel.c_str());
    p->usbnet_adapter = strdup(adapter.c_str());
    found = true;
  }
  closedir(d);
  return found;
}

}  // namespace

// Reads the value after the first occurrence of key, up to the line end: "MAJOR=180" and a line
// end give "180". A missing key or line end returns -1 and leaves out untouched. Values over 63
// characters are cut, and the zeroed buffer keeps the result terminated.
int uevent_get_value(const char *text, char out[64], const char *key) {
  const char *at = strstr(text, key);
  if (!at) return -1;
  at += strlen(key);
  const char *end = strchr(at, '\n');
  if (!end) return -1;
  memset(out, 0, 64);
  size_t n = static_cast<size_t>(end - at);
  memcpy(out, at, n < 63 ? n : 63);
  return 0;
}

int detect_modem(CM_PROFILE *p) {
  if (edition->detect) return edition->detect(p) == 0 ? 0 : -1;
  // detect_dev runs if the USB scan found nothing, so a modem seen on USB takes precedence over a
  // node in /dev.
  if (detect_usb(p) || detect_dev(p)) return 0;
  return -1;
}

void wait_modules_round(void) {
  dbg_time("%s", edition->wait_text);
  for (int i = 0; i < 30 && wait_modules_connect; i++) cm_sleep_msecs(100);
}

int find_modem(CM_PROFILE *p) {
  for (;;) {
    if (detect_modem(p) == 0) return 0;
    // A stop during the wait clears the flag, so one more detection follows before this gives up;
    // without -l the first failure ends here.
    if (!wait_modules_connect) {
      dbg_time("%s", fill_text(edition->not_found_text, p->qmichannel, p->usbnet_adapter).c_str());
      return -19;
    }
    wait_modules_round();
  }
}

}  // namespace legacy
