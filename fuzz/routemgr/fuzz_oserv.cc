// The route-client reader and dispatch over arbitrary bytes from one
// client (written to a socketpair, read by the daemon's own event handler),
// with the kernel replaced by a fake. After each input every node of the
// routing base holds at most one selected entry, and the base is emptied.
#include <errno.h>
#include <net/if.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "routemgr/interface.h"
#include "routemgr/oserv.h"
#include "routemgr/rib.h"
#include "shell/event_loop.h"
#include "shell/linklist.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "shell/ormel_seams.h"
#include "tests/support/event_loop.h"

namespace {

// Both fakes report success, so the routing base acts as if the kernel had taken each route and no
// privileges are needed.
int fake_add(struct route_node *, struct rib_entry *) { return 0; }
int fake_delete(struct route_node *, struct rib_entry *) { return 0; }

void pump() { eventloop::pump(100000); }

void setup() {
  olog_default = openolog("fuzz", 0, OLOG_PROTO_ORMEL, 0, 0);
  ormel_select = eventloop::quick_select;
  master = thread_master_create();
  client_list = list_new();
  rib_init();
  if_init();
  rib_kernel = {fake_add, fake_delete, nullptr, nullptr};
  struct interface *ifp = if_get_by_name("eth0");
  ifp->ifindex = 2;
  ifp->flags = IFF_UP | IFF_BROADCAST | IFF_RUNNING;
  if_add_update(ifp);
  struct in_addr a, b;
  a.s_addr = htonl(0x0a090001);
  b.s_addr = htonl(0x0a0900ff);
  connected_add_ipv4(ifp, 0, &a, 24, &b, nullptr);
}

void check_and_empty_base() {
  struct route_table *t = vrf_table(AFI_IP, SAFI_UNICAST, 0);
  for (struct route_node *rn = route_top(t); rn; rn = route_next(rn)) {
    int selected = 0;
    for (auto *rib = static_cast<struct rib_entry *>(rn->info); rib; rib = rib->next)
      if (rib->flags & RIB_FLAG_SELECTED) selected++;
    if (selected > 1) abort();
    struct rib_entry *next;
    // next is read before the entry is unlinked and released, because rib must not be touched
    // afterwards.
    for (auto *rib = static_cast<struct rib_entry *>(rn->info); rib; rib = next) {
      next = rib->next;
      if (rib->type == ROUTE_TYPE_CONNECT) continue;
      rib_unlink(rn, rib);
      rib_release(rib);
      // One unlock goes with each entry taken off, so the node's lock count falls in step with its
      // list.
      route_unlock_node(rn);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    setup();
    ready = true;
  }
  if (size > 60000) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  struct oserv_client *client = oserv_client_create(sv[0]);
  // The parity of the input length sets ifinfo: 7 bytes give 1, 8 bytes give 0.
  client->ifinfo = static_cast<uint8_t>(size & 1);
  size_t off = 0;
  while (off < size) {
    // MSG_DONTWAIT keeps a full socket buffer from blocking the one thread that also runs the
    // reader. A short send advances off by what was taken, and the pump then drains it.
    ssize_t n = send(sv[1], data + off, size - off, MSG_DONTWAIT);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
    pump();
  }
  // Ending the write side lets the reader meet end of file after the last bytes. Clients still
  // listed after that are closed by hand.
  shutdown(sv[1], SHUT_WR);
  pump();
  while (client_list->head) oserv_client_close(static_cast<struct oserv_client *>(client_list->head->item));
  close(sv[1]);
  pump();
  check_and_empty_base();
  return 0;
}
