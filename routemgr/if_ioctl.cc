/*
 * Reads and sets interface flags by ioctl, each request on a short-lived socket of its own, and
 * hands discovery and address installation to the netlink code. The flag functions build a zeroed
 * request, put the name in and send it through one shared helper.
 */
#include "routemgr/if_ioctl.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "routemgr/interface.h"
#include "routemgr/ormel.h"
#include "routemgr/rt_netlink.h"
#include "shell/log.h"

int interface_list(void) { return interface_lookup_netlink(); }

void ifreq_set_ifname(struct ifreq *ifreq, const struct interface *ifp) {
  memset(ifreq->ifr_name, 0, sizeof ifreq->ifr_name);
  // At most 15 bytes go into the cleared 16-byte field, so a null always ends the name.
  memcpy(ifreq->ifr_name, ifp->name, strnlen(ifp->name, IFNAMSIZ - 1));
}

int ifreq_ioctl(unsigned long request, struct ifreq *ifreq) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    perror("socket");
    exit(1);
  }
  int ret = ioctl(sock, request, ifreq);
  // close() may change errno, so the ioctl's value is kept for the caller.
  int err = errno;
  close(sock);
  if (ret < 0) {
    errno = err;
    return ret;
  }
  return 0;
}

void if_get_flags(struct interface *ifp) {
  struct ifreq ifreq;
  memset(&ifreq, 0, sizeof ifreq);
  ifreq_set_ifname(&ifreq, ifp);
  if (ifreq_ioctl(SIOCGIFFLAGS, &ifreq) < 0) {
    perror("ioctl");
    return;
  }
  // Zero-extended: the top flag bit (0x8000) is a flag, not a sign.
  ifp->flags = static_cast<uint16_t>(ifreq.ifr_flags);
}

int if_set_flags(struct interface *ifp, unsigned long flags) {
  struct ifreq ifreq;
  memset(&ifreq, 0, sizeof ifreq);
  ifreq_set_ifname(&ifreq, ifp);
  // Adds to the stored flags and cannot clear one: stored 0x1002 with 0x1 sends 0x1003. The stored
  // flags stay unchanged.
  ifreq.ifr_flags = static_cast<short>((ifp->flags | flags) & 0xffff);
  int ret = ifreq_ioctl(SIOCSIFFLAGS, &ifreq);
  if (ret < 0) {
    olog_info("can't set interface flags");
    return ret;
  }
  return 0;
}

int if_set_prefix(struct interface *ifp, struct connected *ifc) { return kernel_address_add_ipv4(ifp, ifc); }
