/*
 * Compares what the modem says about a connected call with what the kernel has on the interface,
 * switches a cdc-wdm interface to raw IP and runs helper programs to their end. The check asks the
 * modem first, which fills the profile's address, and only then reads the interface through a
 * short-lived socket. Nothing is kept here between calls; results travel through the profile, the
 * status pointer and the return values.
 */
#include "cellular/legacy/legacy_single.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/ifname.h"
#include "base/spawn.h"
#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy_link.h"
#include "cellular/legacy/legacy_requests.h"
#include "cellular/legacy/legacy_seams.h"

namespace legacy {

uint32_t ifc_get_addr(const char *ifname) {
  if (!ifname_valid(ifname)) return 0;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", ifname);
  uint32_t addr = 0;
  if (ioctl(s, SIOCGIFADDR, &ifr) == 0 && ifr.ifr_addr.sa_family == AF_INET) {
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
    addr = ntohl(sin.sin_addr.s_addr);
  }
  close(s);
  return addr;
}

bool one_call_check(CM_PROFILE *p, uint8_t *status) {
  if (*status != CM_CALL_CONNECTED) return false;
  int family = static_cast<int>(p->ip_family);
  // The query overwrites *status, so both its return value and the fresh answer are tested before
  // the address is fetched.
  if (requestQueryDataCall(status, family) != 0 || *status != CM_CALL_CONNECTED) return false;
  if (requestGetIPAddress(p, family) != 0) return false;
  if (p->ip_family != 4) return false;
  uint32_t local = ifc_get_addr(p->usbnet_adapter), remote = p->ipv4.Address;
  if (debug_qmi)
    dbg_time("localIP: %d.%d.%d.%d VS remoteIP: %d.%d.%d.%d", local >> 24, (local >> 16) & 0xFF, (local >> 8) & 0xFF,
             local & 0xFF, remote >> 24, (remote >> 16) & 0xFF, (remote >> 8) & 0xFF, remote & 0xFF);
  return local == remote;
}

int run_program(const char *const argv[]) {
  pid_t pid = legacy_start_program(argv, -1);
  return pid > 0 ? spawn_wait(pid) : -1;
}

void write_raw_ip(const CM_PROFILE *p) {
  // Twelve is the length of "/dev/cdc-wdm", so the device number that follows does not matter:
  // /dev/cdc-wdm0 passes.
  if (!p->rawIP || !p->qmichannel || strncmp(p->qmichannel, "/dev/cdc-wdm", 12) != 0) return;
  if (!ifname_valid(p->usbnet_adapter)) return;
  std::string file = std::string(paths.class_net) + "/" + p->usbnet_adapter + "/qmi/raw_ip";
  if (access(file.c_str(), R_OK) != 0) return;
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    dbg_time("open %s failed, errno = %d(%s)\n", file.c_str(), errno, strerror(errno));
    return;
  }
  ssize_t n = write(fd, "1", 1);
  (void)n;
  close(fd);
}

}  // namespace legacy
