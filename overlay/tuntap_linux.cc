/*
 * Attaches to a TAP interface, sets it up by running ifconfig as a child process, and moves
 * Ethernet frames through its descriptor. tuntap_open checks its arguments, has the kernel create
 * or find the interface, and from then on works with the name the kernel returned. That name and
 * the descriptor stay in the tuntap_dev, so reads, writes and the address refresh need a
 * successful open first.
 */
#include "overlay/tuntap_linux.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/ifname.h"
#include "base/spawn.h"
#include "overlay/qiv.h"

#define QIV_MODULE "tuntap_linux"

namespace {

constexpr size_t kOutputMax = 8192;

bool valid_ipv4(const char *text) {
  struct in_addr a;
  return text && inet_pton(AF_INET, text, &a) == 1;
}

// Runs ifconfig with argv and waits for it. With output, its standard
// output is collected (at most kOutputMax bytes kept). False when the
// program could not be started.
bool run_ifconfig(const char *const argv[], std::string *output) {
  // Our own buffered lines come before the program's.
  fflush(stdout);
  // With wait off, both ways of starting the program give back a pid still to be reaped, so the
  // one spawn_wait below serves both.
  spawn_capture_options capture;
  capture.cap = kOutputMax;
  capture.wait = false;
  pid_t pid = output ? spawn_capture(argv, spawn_options(), capture, *output) : spawn_start(argv);
  if (pid < 0) return false;
  spawn_wait(pid);
  return true;
}

}  // namespace

int tuntap_open(tuntap_dev *device, const char *dev, const char *address_mode, const char *device_ip,
                const char *device_mask, const char *device_mac, int mtu) {
  // A null address_mode counts as static, so the netmask is then required.
  bool dhcp = address_mode && strcmp(address_mode, "dhcp") == 0;
  uint8_t mac[6];
  bool set_mac = device_mac && device_mac[0] != '\0';
  const char *bad = nullptr;
  // The flag true admits a kernel pattern here; the name the kernel returns is checked again with
  // false, as it must be a finished name.
  if (!ifname_valid(dev, true)) {
    bad = "device name";
  } else if (!valid_ipv4(device_ip)) {
    bad = "interface address";
  } else if (!dhcp && !valid_ipv4(device_mask)) {
    bad = "netmask";
  } else if (set_mac && str2mac(mac, device_mac) != 0) {
    // str2mac also fills mac, so mac holds a value only when set_mac is true and this check
    // passed.
    bad = "MAC address";
  } else if (mtu < 1 || mtu > 65535) {
    bad = "MTU";
  }
  if (bad) {
    QIV_TRACE(TRACE_ERROR, "tuntap_open: refusing a bad %s", bad);
    return -1;
  }

  // O_CLOEXEC keeps the descriptor out of the ifconfig children started below.
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    printf("ERROR: ioctl() [%s][%d]\n", strerror(err), err);
    return -1;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  // Without IFF_NO_PI every frame read or written would carry a 4-byte header in front of the
  // Ethernet header.
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  snprintf(ifr.ifr_name, IFNAMSIZ, "%s", dev);
  // TUNSETIFF writes the real name back into ifr: a request for "edge%d" may come back as "edge0".
  int rc = ioctl(fd, TUNSETIFF, &ifr);
  if (rc < 0) {
    QIV_TRACE(TRACE_ERROR, "ioctl() [%s][%d]\n", strerror(errno), rc);
    close(fd);
    return -1;
  }
  // Copying at most 15 bytes over a zeroed 16-byte field keeps the name terminated.
  memset(device->name, 0, sizeof device->name);
  memcpy(device->name, ifr.ifr_name, TUNTAP_NAME_SIZE - 1);
  if (!ifname_valid(device->name, false)) {
    QIV_TRACE(TRACE_ERROR, "tuntap_open: refusing the interface name the kernel gave");
    close(fd);
    return -1;
  }
  // Set only once the name has passed; the failure paths above close fd themselves and leave
  // device->fd untouched.
  device->fd = fd;

  // The MAC goes in before the command that brings the interface up, so ifconfig changes it ahead
  // of the address and MTU.
  if (set_mac) {
    char mac_text[18];
    snprintf(mac_text, sizeof mac_text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
             mac[5]);
    const char *argv[] = {TUNTAP_IFCONFIG, device->name, "hw", "ether", mac_text, nullptr};
    QIV_TRACE(TRACE_INFO, "Setting MAC: %s", spawn_argv_text(argv).c_str());
    run_ifconfig(argv, nullptr);
  }

  char mtu_text[12];
  snprintf(mtu_text, sizeof mtu_text, "%d", mtu);
  if (dhcp) {
    // No netmask is passed in DHCP mode, where device_mask was not checked; device_ip is still
    // required and set.
    const char *argv[] = {TUNTAP_IFCONFIG, device->name, device_ip, "mtu", mtu_text, "up", nullptr};
    QIV_TRACE(TRACE_INFO, "Bringing up: %s", spawn_argv_text(argv).c_str());
    run_ifconfig(argv, nullptr);
  } else {
    const char *argv[] = {TUNTAP_IFCONFIG, device->name, device_ip, "netmask", device_mask,
                          "mtu",           mtu_text,     "up",      nullptr};
    QIV_TRACE(TRACE_INFO, "Bringing up: %s", spawn_argv_text(argv).c_str());
    run_ifconfig(argv, nullptr);
  }

  device->ip_addr = inet_addr(device_ip);
  device->netmask = inet_addr(device_mask ? device_mask : "");
  // Read back from the kernel, so device->mac is also filled when no MAC was asked for and the
  // kernel chose one.
  tuntap_get_hwaddr(device->name, device->mac);
  return fd;
}

ssize_t tuntap_read(tuntap_dev *tuntap, unsigned char *buf, size_t len) { return read(tuntap->fd, buf, len); }

ssize_t tuntap_write(tuntap_dev *tuntap, const unsigned char *buf, size_t len) { return write(tuntap->fd, buf, len); }

// Setting fd to -1 makes a later read or write fail instead of reaching an unrelated file that was
// given the same number.
int tuntap_close(tuntap_dev *tuntap) {
  int rc = close(tuntap->fd);
  tuntap->fd = -1;
  return rc;
}

// The socket carries no traffic; it is only a handle for the ioctl. On failure mac keeps what the
// caller had in it.
void tuntap_get_hwaddr(const char *ifname, uint8_t mac[6]) {
  char text[MACSTR_SIZE];
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
  if (fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &ifr) == 0) {
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  } else {
    perror("Get hw addr");
  }
  QIV_TRACE(TRACE_NORMAL, "Interface %s has MAC %s", ifname, macaddr_str(text, mac));
  if (fd >= 0) close(fd);
}

// The older form is tried first because "inet addr:" also begins with "inet ", and the second
// search would then return text starting with "addr:". An "inet6" line matches neither.
void tuntap_parse_ifconfig_address(const char *output, char addr[16]) {
  addr[0] = '\0';
  const char *p = strstr(output, "inet addr:");
  if (p) {
    p += strlen("inet addr:");
  } else if ((p = strstr(output, "inet ")) != nullptr) {
    p += strlen("inet ");
  } else {
    return;
  }
  // 15 characters hold the longest dotted address and leave the last of the 16 bytes for the
  // terminator.
  size_t n = 0;
  while (n < 15 && p[n] && p[n] != ' ' && p[n] != '\t' && p[n] != '\n' && p[n] != '\r') n++;
  memcpy(addr, p, n);
  addr[n] = '\0';
}

// Refreshes only ip_addr; the netmask stays. ip_addr also keeps its old value when the name is not
// valid or ifconfig cannot be started.
void tuntap_get_address(tuntap_dev *tuntap) {
  if (!ifname_valid(tuntap->name, false)) return;
  const char *argv[] = {TUNTAP_IFCONFIG, tuntap->name, nullptr};
  std::string output;
  if (!run_ifconfig(argv, &output)) return;
  char addr[16];
  tuntap_parse_ifconfig_address(output.c_str(), addr);
  QIV_TRACE(TRACE_INFO, "ifconfig address = %s", addr);
  tuntap->ip_addr = inet_addr(addr);
}
