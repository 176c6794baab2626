// The overlay's TAP interface: opens /dev/net/tun as a TAP device without
// packet information, gives it its MAC, address, netmask and MTU with
// /sbin/ifconfig (run with an argument list, never a shell), reads its MAC
// back, and re-reads its address in DHCP mode.
#ifndef OVERLAY_TUNTAP_LINUX_H
#define OVERLAY_TUNTAP_LINUX_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define TUNTAP_IFCONFIG "/sbin/ifconfig"
#define TUNTAP_NAME_SIZE 16

struct tuntap_dev {
  int fd;
  uint8_t mac[6];
  uint32_t ip_addr;  // network order
  uint32_t netmask;  // network order
  uint16_t mtu;      // not filled: the MTU only goes to ifconfig
  char name[TUNTAP_NAME_SIZE];
};

// The descriptor, or -1. A device name may hold a kernel pattern such as
// "edge%d". An address, netmask (outside "dhcp" mode), MAC text or MTU that
// is not what ifconfig takes is refused before anything is opened.
int tuntap_open(tuntap_dev *device, const char *dev, const char *address_mode, const char *device_ip,
                const char *device_mask, const char *device_mac, int mtu);
ssize_t tuntap_read(tuntap_dev *tuntap, unsigned char *buf, size_t len);
ssize_t tuntap_write(tuntap_dev *tuntap, const unsigned char *buf, size_t len);
int tuntap_close(tuntap_dev *tuntap);
void tuntap_get_address(tuntap_dev *tuntap);
void tuntap_get_hwaddr(const char *ifname, uint8_t mac[6]);

// The address in ifconfig's output ("inet addr:A.B.C.D" or "inet A.B.C.D"),
// at most 15 characters, into addr (16 bytes); empty when none is found.
void tuntap_parse_ifconfig_address(const char *output, char addr[16]);

#endif
