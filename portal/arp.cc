// The kernel's ARP table, through the ARP-table ioctl on `lan_if`.
#include <errno.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "portal/client.h"
#include "portal/conf.h"
#include "portal/gatrix_seams.h"

namespace {

// An entry the kernel is still resolving lacks ATF_COM and counts as not found; mac is written
// only when the result is true.
bool arp_table_lookup(in_addr_t ip, uint8_t mac[6]) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  struct arpreq req;
  memset(&req, 0, sizeof req);
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = ip;
  memcpy(&req.arp_pa, &sin, sizeof sin);
  // Copying at most one byte less than the field leaves a zero from the memset to end the name.
  size_t n = strnlen(g_gatrix.lan_if, sizeof req.arp_dev - 1);
  memcpy(req.arp_dev, g_gatrix.lan_if, n);
  int r = ioctl(s, SIOCGARP, &req);
  close(s);
  if (r < 0 || !(req.arp_flags & ATF_COM)) return false;
  memcpy(mac, req.arp_ha.sa_data, 6);
  return true;
}

}  // namespace

// Callers reach the lookup through this pointer, so it can be swapped at run time.
bool (*gx_arp_lookup)(in_addr_t ip, uint8_t mac[6]) = arp_table_lookup;
