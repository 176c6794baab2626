// The route-client server in process: clients on socketpairs or on a
// listening socket in a temporary directory, the real event loop with a
// zero-wait select and a clock the test moves, the kernel replaced by a
// fake that marks what it installs, and the log captured in a file.
#ifndef TESTS_ROUTEMGR_OSERV_FIXTURE_H
#define TESTS_ROUTEMGR_OSERV_FIXTURE_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "routemgr/interface.h"
#include "routemgr/oserv.h"
#include "routemgr/rib.h"
#include "shell/buffer.h"
#include "shell/event_loop.h"
#include "shell/linklist.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"
#include "tests/support/event_loop.h"
#include "tests/support/support.h"
#include "tools/routemgr/probe_codec.h"

namespace oservtest {

using probe::Bytes;

using eventloop::fake_clock;
using eventloop::fake_now;
using eventloop::quick_select;

inline void pump() { eventloop::pump(1000000); }

inline std::vector<std::string> kernel_calls;

inline std::string prefix_text(const struct prefix &p) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &p.value.prefix4, buf, sizeof buf);
  return std::string(buf) + "/" + std::to_string(p.length);
}

// A kernel that takes every request.
inline int fake_add(struct route_node *rn, struct rib_entry *) {
  // Returning 0 tells the caller that the request succeeded.
  kernel_calls.push_back("add " + prefix_text(rn->p));
  return 0;
}
inline int fake_delete(struct route_node *rn, struct rib_entry *) {
  kernel_calls.push_back("del " + prefix_text(rn->p));
  return 0;
}

inline struct prefix_ipv4 P(const char *text) {
  struct prefix_ipv4 p;
  EXPECT_TRUE(str2prefix_ipv4(text, &p)) << text;
  return p;
} inline struct in_addr A(const char *text) {
  struct in_addr a;
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a;
}

inline Bytes
H(const std::string &hex) {
  Bytes b;
  EXPECT_TRUE(probe::parse_hex(hex, &b)) << hex;
  return b;
}

// One client: the daemon's end is a client record, the test holds the peer.
struct Peer {
  // The test's end, which the destructor closes. The field below holds the daemon's descriptor
  // only as a key for finding its client record; that end is not closed here.
  int fd = -1;
  int server = -1;
  // Received bytes not yet split off as whole messages, kept between calls so that a message
  // arriving in pieces can be completed.
  Bytes pending;
  ~Peer() {
    if (fd >= 0) close(fd);
  }
  // The event loop runs after each write, because the server reads only while it is pumped. A
  // failed write ends the sending without a test failure, so a test that expects the daemon to
  // hang up can go on and check open().
  void send(const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t n = write(fd, b.data() + off, b.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
      pump();
    }
    pump();
  }
  // Whole messages received so far, as hex.
  std::vector<std::string> take() {
    // The first pump lets the server write what it has queued. Each read then frees room in the
    // socket, so the loop pumps again for more and stops when nothing is waiting or the connection
    // has ended.
    pump();
    uint8_t buf[65536];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      pending.insert(pending.end(), buf, buf + n);
      pump();
    }
    std::vector<std::string> out;
    for (const auto &m : probe::split(&pending)) out.push_back(probe::hex(m));
    return out;
  }
  // Draws on the same stream as take(), so messages returned by one are not seen again by the
  // other.
  std::vector<std::string> take_decoded() {
    std::vector<std::string> out;
    for (const auto &h : take()) out.push_back(probe::decode(H(h)));
    return out;
  }
  // Looks the record up afresh on each call, and gives null once the daemon has dropped the
  // client.
  struct oserv_client *client() const {
    for (struct listnode *n = client_list->head; n; n = n->next) {
      auto *c = static_cast<struct oserv_client *>(n->item);
      if (c->sock == server) return c;
    }
    return nullptr;
  }
  // Pumps first so that a close already due has happened before the lookup.
  bool open() const {
    pump();
    return client() != nullptr;
  }
};

class Server : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The test framework calls this for each suite that uses the fixture, but the event loop,
    // client list, tables and hooks are global to the process and must be set up just once.
    static bool once = false;
    if (once) return;
    once = true;
    olog_default = openolog("oservtest", 0, OLOG_PROTO_ORMEL, 0, 0);
    ormel_clock = fake_clock;
    ormel_select = quick_select;
    master = thread_master_create();
    client_list = list_new();
    rib_init();
    if_init();
    rib_kernel = {fake_add, fake_delete, nullptr, nullptr};
  }

  void SetUp() override {
    kernel_calls.clear();
    log_path_ = dir_.file("log");
    log_ = fopen(log_path_.c_str(), "w+");
    olog_default->file = log_;
    olog_default->destinations = OLOG_DEST_FILE;
    olog_default->max_priority = LOG_DEBUG;
    // The baseline for the leak check at the end of TearDown.
    tmp_before_ = mstat[MEM_TMP];
    // Restored for each test, so one that changes the limit does not affect the next.
    oserv_queue_max = ORMEL_QUEUE_MAX;
  }

  // Undoes a test's global state in order: clients first, so that removing routes and interfaces
  // has no one left to notify, then routes, then interfaces. Only after that can the memory count
  // be compared, and the log is detached last.
  void TearDown() override {
    while (client_list->head) oserv_client_close(static_cast<struct oserv_client *>(client_list->head->item));
    pump();
    struct route_table *t = vrf_table(AFI_IP, SAFI_UNICAST, 0);
    for (struct route_node *rn = route_top(t); rn; rn = route_next(rn)) {
      while (auto *rib = static_cast<struct rib_entry *>(rn->info)) {
        // The bound is inclusive, so an entry with a refcnt of 2 gives back three locks on its
        // node.
        for (uint32_t i = 0; i <= rib->refcnt; i++) route_unlock_node(rn);
        rib_unlink(rn, rib);
        rib_release(rib);
      }
    }
    while (iflist->head) {
      auto *ifp = static_cast<struct interface *>(iflist->head->item);
      while (ifp->connected->head) {
        auto *ifc = static_cast<struct connected *>(ifp->connected->head->item);
        // Taken off the list before it is freed, so the list never holds a dangling pointer and
        // the loop's head moves on.
        listnode_delete(ifp->connected, ifc);
        connected_free(ifc);
      }
      ofree(MEM_LIST, ifp->connected);
      // This data is counted under MEM_TMP, so leaving it would fail the comparison below.
      if (ifp->info) ofree(MEM_TMP, ifp->info);
      listnode_delete(iflist, ifp);
      ofree(MEM_INTERFACE, ifp);
    }
    EXPECT_EQ(mstat[MEM_TMP], tmp_before_) << "queued messages or interface data left behind";
    olog_default->file = nullptr;
    olog_default->destinations = 0;
    fclose(log_);
  }

  // Flushes first, because the file is read back by path and would lack text still in the stream's
  // buffer.
  std::string log() {
    fflush(log_);
    return testsupport::read_file(log_path_);
  }

  void connect(Peer &p) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    p.fd = sv[1];
    p.server = sv[0];
    // From here the daemon's end belongs to the client record, which TearDown closes if the test
    // has not.
    oserv_client_create(sv[0]);
  }

  // An active interface as the kernel layer reports it.
  static struct interface *iface(const char *name, uint32_t index, uint32_t flags) {
    struct interface *ifp = if_get_by_name(name);
    ifp->ifindex = index;
    ifp->flags = flags;
    ifp->metric = 1;
    ifp->mtu = 1500;
    // Comes last, so the interface already has its index, flags, metric and MTU when it is
    // announced.
    if_add_update(ifp);
    return ifp;
  }
  static void address(struct interface *ifp, const char *prefix, const char *dest = nullptr, int flags = 0,
                      const char *label = nullptr) {
    struct prefix_ipv4 p = P(prefix);
    struct in_addr d = dest ? A(dest) : in_addr{};
    // Without a destination a null pointer is passed, not the zero address, so the two cases stay
    // distinct.
    connected_add_ipv4(ifp, flags, &p.prefix, p.length, dest ? &d : nullptr, label);
  }
  static void set_up(struct interface *ifp, bool up) {
    if (up) {
      // The flags change before the call in both directions, so code run by if_up or if_down sees
      // the new state.
      ifp->flags |= IFF_UP | IFF_RUNNING;
      if_up(ifp);
    } else {
      ifp->flags &= ~static_cast<uint32_t>(IFF_UP | IFF_RUNNING);
      if_down(ifp);
    }
  }

  testsupport::TempDir dir_;
  std::string log_path_;
  FILE *log_ = nullptr;
  long tmp_before_ = 0;
};

}  // namespace oservtest

#endif
