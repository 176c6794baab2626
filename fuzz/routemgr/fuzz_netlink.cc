// The netlink message walker and its handlers over arbitrary datagrams.
// The first byte picks the reader: the listening channel's dispatch, or one
// of the start-up dump handlers on the command channel; on the command
// channel answers of sequence numbers 8 to 10 from port 4242 are awaited,
// so acknowledgements, errors and dump ends are taken. The routing base
// and the interface records keep their state from one input to the next,
// as a running daemon's do; the kernel side is a fake that accepts all.
#include <net/if.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "routemgr/interface.h"
#include "routemgr/rib.h"
#include "routemgr/rt_netlink.h"
#include "shell/log.h"

static int accept_all(struct route_node *, struct rib_entry *) { return 0; }

static void setup() {
  olog_default = openolog("fuzz", 0, OLOG_PROTO_ORMEL, 0, LOG_DAEMON);
  rib_init();
  if_init();
  rib_kernel = {accept_all, accept_all, nullptr, nullptr};
  netlink_cmd.snl.nl_pid = 4242;
  netlink_cmd.sock = 1000;  // never used: only its port id is read
  for (unsigned i = 1; i <= 3; i++) {
    char name[IFNAMSIZ] = "eth0";
    name[3] = static_cast<char>('0' + i);
    struct interface *ifp = if_get_by_name(name);
    ifp->ifindex = i;
    ifp->flags = IFF_UP | (i == 3 ? IFF_POINTOPOINT : IFF_BROADCAST);
    if_add_update(ifp);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    setup();
    ready = true;
  }
  if (size < 1) return 0;
  static const nl_handler handlers[] = {nl_listen_dispatch, nl_link_dump_entry, netlink_interface_addr,
                                        nl_route_dump_entry};
  nl_handler filter = handlers[data[0] % 4];
  struct nl_channel *nl = data[0] % 4 == 0 ? &netlink_listen : &netlink_cmd;
  // A copy of exactly the received length, so any read past it is caught.
  std::vector<uint8_t> buf(data + 1, data + size);
  struct sockaddr_nl snl;
  memset(&snl, 0, sizeof snl);
  snl.nl_family = AF_NETLINK;
  netlink_cmd.wait_first = 8;
  netlink_cmd.seq = 10;
  int result = 0;
  nl_walk_datagram(filter, nl, &snl, buf.data(), buf.size(), 0, &result);
  return 0;
}
