/*
 * Records one modem's USB traffic to a log file, rebinds a USB interface's driver and queries a
 * network interface's driver and carrier. A capture runs on a reader thread that copies matching
 * usbmon lines, stamped with the time, from the descriptor to the file, both kept in the profile.
 * One process-wide record holds the thread and its wake pipe, without a lock, so starting and
 * stopping must not overlap. The profile has to outlive the thread, which stopping joins before
 * the files are closed.
 */
#include "cellular/cm/core/cm_usbmon.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <linux/usbdevice_fs.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fixed_path.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_log.h"

namespace {

int real_ethtool_ioctl(int fd, const char *ifname, void *cmd) {
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  // Fifteen characters and the terminator fill the kernel's 16-byte interface name.
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%.15s", ifname);
  ifr.ifr_data = static_cast<char *>(cmd);
  return ioctl(fd, SIOCETHTOOL, &ifr);
}

// The one capture of the process: the reader thread and the pipe that
// wakes it. The thread is joined before either file is closed.
struct usbmon_capture {
  bool running = false;
  pthread_t thread;
  int wake[2] = {-1, -1};
  CM_PROFILE *profile = nullptr;
};
usbmon_capture capture;

bool exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

void copy_file_into(const char *from, FILE *to) {
  FILE *in = fopen(from, "re");
  if (!in) return;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), in)) > 0) fwrite(buf, 1, n, to);
  fclose(in);
}

void *usbmon_reader_thread(void *arg) {
  CM_PROFILE *profile = static_cast<CM_PROFILE *>(arg);
  char filter[32];
  // Bus 1, device 5 gives ":1:005:", the form in which usbmon's text lines carry the address.
  snprintf(filter, sizeof(filter), ":%u:%03u:", profile->busnum, profile->devnum);
  // The stamp's width is measured once and fixes where the line begins in buf, so get_time must
  // keep returning text of that length.
  const size_t stamp = strlen(get_time());
  char buf[288];
  for (;;) {
    struct pollfd p[2] = {{profile->usbmon_fd, POLLIN, 0}, {capture.wake[0], POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // Any event on the wake pipe ends the thread, even if capture data is waiting as well.
    if (r < 0 || p[1].revents) break;
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // The buffer holds the stamp, a blank, the line and a terminator. At most 286 - stamp bytes
    // are read after stamp + 1, so the terminator lands at index 287 at the latest, the last of
    // the 288.
    ssize_t n = read(profile->usbmon_fd, buf + stamp + 1, 286 - stamp);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    buf[stamp + 1 + static_cast<size_t>(n)] = '\0';
    // The bus is shared with other devices, so text that doesn't name this one is dropped before a
    // stamp is spent on it.
    if (!strstr(buf + stamp + 1, filter)) continue;
    memcpy(buf, get_time(), stamp);
    buf[stamp] = ' ';
    fwrite(buf, 1, stamp + 1 + static_cast<size_t>(n), profile->usbmon_logfile);
    // Flushing after each record keeps the log current if the process ends abruptly.
    fflush(profile->usbmon_logfile);
  }
  return nullptr;
}

}  // namespace

int (*cm_ethtool_ioctl)(int fd, const char *ifname, void *cmd) = real_ethtool_ioctl;

int hv_capture_usbmon_log(const char *sys, CM_PROFILE *profile, const char *path) {
  char p[256];
  snprintf(p, sizeof(p), "%s/module/usbmon", sys);
  if (!exists(p)) {
    cm_log("usbmon is not load, please execute \"modprobe usbmon\" or \"insmod usbmon.ko\"\n");
    return -1;
  }
  snprintf(p, sizeof(p), "%s/kernel/debug/usb", sys);
  if (!exists(p)) {
    cm_log("debugfs is not mount, please execute \"mount -t debugfs none_debugs /sys/kernel/debug\"\n");
    return -1;
  }
  // There is only one thread record and one wake pipe, so a running capture is ended before they
  // are used again.
  if (capture.running) hv_stop_usbmon_log(profile);
  // The file name is the bus number followed by the letter u, so bus 1 is read from "1u".
  snprintf(p, sizeof(p), "%s/kernel/debug/usb/usbmon/%uu", sys, profile->busnum);
  profile->usbmon_fd = open(p, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (profile->usbmon_fd < 0) {
    cm_log("open %s error(%d) (%s)\n", p, errno, strerror(errno));
    profile->usbmon_fd = -1;
    return -1;
  }
  // A new file, owner only, never one that stood at the path: the capture
  // holds the modem's traffic, passwords included. The kernel's device
  // list goes at its head.
  int fd = fixed_create_over(path, 0600);
  FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f || pipe2(capture.wake, O_CLOEXEC) != 0) {
    cm_log("open %s error(%d) (%s)\n", path, errno, strerror(errno));
    if (f)
      fclose(f);
    else if (fd >= 0)
      close(fd);
    close(profile->usbmon_fd);
    profile->usbmon_fd = -1;
    return -1;
  }
  snprintf(p, sizeof(p), "%s/kernel/debug/usb/devices", sys);
  // The list is copied before the thread exists, so no traffic can get in ahead of it or between
  // its parts.
  copy_file_into(p, f);
  fflush(f);
  profile->usbmon_logfile = f;
  capture.profile = profile;
  if (pthread_create(&capture.thread, nullptr, usbmon_reader_thread, profile) != 0) {
    cm_log("open %s error(%d) (%s)\n", path, errno, strerror(errno));
    // The pipe is closed here because running is still false, and hv_stop_usbmon_log skips the
    // pipe in that state. It does close both files.
    close(capture.wake[0]);
    close(capture.wake[1]);
    capture.wake[0] = capture.wake[1] = -1;
    hv_stop_usbmon_log(profile);
    return -1;
  }
  capture.running = true;
  return 0;
}

// Can be called with no capture running; it then only closes what the profile still holds and
// resets the fields, so a second call finds nothing to close.
void hv_stop_usbmon_log(CM_PROFILE *profile) {
  if (capture.running) {
    char c = 'x';
    // The byte wakes the thread from a poll that has no timeout; without it the join could wait
    // forever on a quiet bus.
    ssize_t n = write(capture.wake[1], &c, 1);
    (void)n;
    pthread_join(capture.thread, nullptr);
    capture.running = false;
    close(capture.wake[0]);
    close(capture.wake[1]);
    capture.wake[0] = capture.wake[1] = -1;
  }
  // Descriptor 0 counts as unset, so a zeroed profile doesn't lose the process its standard input.
  if (profile->usbmon_fd > 0) close(profile->usbmon_fd);
  profile->usbmon_fd = -1;
  if (profile->usbmon_logfile) fclose(profile->usbmon_logfile);
  profile->usbmon_logfile = nullptr;
}

// The disconnect request travels inside USBDEVFS_IOCTL, which directs it to the driver bound to
// the interface in ifno.
int usbfs_detach_kernel_driver(int fd, int interface) {
  struct usbdevfs_ioctl op;
  memset(&op, 0, sizeof(op));
  op.ifno = interface;
  op.ioctl_code = USBDEVFS_DISCONNECT;
  int r = ioctl(fd, USBDEVFS_IOCTL, &op);
  cm_log("%s detach kernel driver %s\n", __func__, r < 0 ? "failed" : "success");
  return r;
}

int usbfs_attach_kernel_driver(int fd, int interface) {
  struct usbdevfs_ioctl op;
  memset(&op, 0, sizeof(op));
  op.ifno = interface;
  op.ioctl_code = USBDEVFS_CONNECT;
  int r = ioctl(fd, USBDEVFS_IOCTL, &op);
  cm_log("%s detach kernel driver %s\n", __func__, r < 0 ? "failed" : "success");
  return r;
}

int reattach_driver(CM_PROFILE *profile) {
  char path[64];
  // The remainders hold both numbers to the three digits of the node's name: bus 1, device 5 is
  // /dev/bus/usb/001/005.
  snprintf(path, sizeof(path), "/dev/bus/usb/%03u/%03u", profile->busnum % 1000, profile->devnum % 1000);
  int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    cm_log("%s fail to open %s\n", __func__, path);
    return -1;
  }
  // The old driver has to let go of interface 4 before the kernel can bind one afresh. Neither
  // result is checked, so a return of 0 means only that the device node was opened.
  usbfs_detach_kernel_driver(fd, 4);
  usbfs_attach_kernel_driver(fd, 4);
  close(fd);
  return 0;
}

namespace {

// One ethtool request on a control socket of its own: false when there is
// no socket (logged here); otherwise *result and *err are the ioctl's.
bool ethtool_query(const char *ifname, void *cmd, int *result, int *err) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    cm_log("Cannot get control socket: errno(%d)(%s)\n", errno, strerror(errno));
    return false;
  }
  *result = cm_ethtool_ioctl(fd, ifname, cmd);
  *err = errno;
  // The ioctl's errno has been saved by now, since close may change it.
  close(fd);
  return true;
}

}  // namespace

int hv_get_netcard_driver_info(const char *ifname) {
  struct ethtool_drvinfo info;
  memset(&info, 0, sizeof(info));
  info.cmd = ETHTOOL_GDRVINFO;
  int r = 0, e = 0;
  if (!ethtool_query(ifname, &info, &r, &e)) return -1;
  if (r < 0) {
    cm_log("ioctl() error: errno(%d)(%s)\n", e, strerror(e));
    return -1;
  }
  // The strings come from the driver, so they are terminated here before being printed.
  info.driver[sizeof(info.driver) - 1] = '\0';
  info.version[sizeof(info.version) - 1] = '\0';
  cm_log("netcard driver = %s, driver version = %s\n", info.driver, info.version);
  return 0;
}

// Returns 1 with a carrier, 0 without one and -1 when the query failed, so callers must not treat
// the result as a plain boolean.
int hv_get_netcard_carrier_state(const char *ifname) {
  struct ethtool_value value;
  memset(&value, 0, sizeof(value));
  value.cmd = ETHTOOL_GLINK;
  int r = 0, e = 0;
  if (!ethtool_query(ifname, &value, &r, &e)) return -1;
  if (r < 0) {
    cm_log("ioctl('%s') error: errno(%d)(%s)\n", ifname, e, strerror(e));
    return -1;
  }
  if (value.data == 0) cm_log("netcard carrier = %d\n", 0);
  // A driver may answer any non-zero word for a carrier; cast to int, some
  // would read as the failure value.
  return value.data ? 1 : 0;
}
