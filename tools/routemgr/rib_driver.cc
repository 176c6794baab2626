// A small program linked with the route manager, for the sandbox tests
// until route clients can talk to ormel: it starts the routing information
// base and the kernel interface as ormel does, then takes one command line
// per connection on a unix socket (commands joined by ';' share one batch
// of kernel requests) and answers with text:
//   add TYPE PREFIX [via GW]... [dev N]... [blackhole] [distance D] [metric M] [internal]
//   del TYPE PREFIX [via GW] [dev N]
//   rib        one line per entry: TYPE PREFIX SELECTED NEXTHOPS...
//   ifs        one line per interface, then its addresses
//   addr IFNAME PREFIX   the address through the kernel interface: result 0 or -1
//   close      rib_close()
// Usage: rib_driver SOCKET [-k]
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "routemgr/if_ioctl.h"
#include "routemgr/interface.h"
#include "routemgr/rib.h"
#include "routemgr/rt_netlink.h"
#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/memory.h"

namespace {

std::string addr_text(struct in_addr a) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::string cmd_add(std::istringstream &in) {
  int type;
  std::string prefix;
  if (!(in >> type >> prefix)) return "error: add TYPE PREFIX\n";
  struct prefix_ipv4 p;
  if (!str2prefix_ipv4(prefix.c_str(), &p)) return "error: prefix\n";
  auto *rib = static_cast<struct rib_entry *>(ocalloc(MEM_RIB, sizeof(struct rib_entry)));
  rib->type = type;
  rib->uptime = time(nullptr);
  std::string word;
  while (in >> word) {
    if (word == "via") {
      std::string g;
      in >> g;
      struct in_addr a;
      if (inet_pton(AF_INET, g.c_str(), &a) != 1) {
        rib_release(rib);
        return "error: gateway\n";
      }
      nexthop_ipv4_add(rib, &a);
    } else if (word == "dev") {
      unsigned n = 0;
      in >> n;
      nexthop_ifindex_add(rib, n);
    } else if (word == "blackhole") {
      nexthop_blackhole_add(rib);
    } else if (word == "distance") {
      unsigned d = 0;
      in >> d;
      rib->distance = static_cast<uint8_t>(d);
    } else if (word == "metric") {
      in >> rib->metric;
    } else if (word == "internal") {
      rib->flags |= RIB_FLAG_INTERNAL;
    }
  }
  rib_add_ipv4_multipath(&p, rib);
  return "ok\n";
}

std::string cmd_del(std::istringstream &in) {
  int type;
  std::string prefix, word;
  if (!(in >> type >> prefix)) return "error: del TYPE PREFIX\n";
  struct prefix_ipv4 p;
  if (!str2prefix_ipv4(prefix.c_str(), &p)) return "error: prefix\n";
  struct in_addr gate = {0};
  unsigned ifindex = 0;
  while (in >> word) {
    if (word == "via") {
      std::string g;
      in >> g;
      inet_pton(AF_INET, g.c_str(), &gate);
    } else if (word == "dev") {
      in >> ifindex;
    }
  }
  return "result " + std::to_string(rib_delete_ipv4(type, 0, &p, &gate, ifindex, 0)) + "\n";
}

std::string cmd_rib() {
  rib_kernel_flush();
  std::string out;
  struct route_table *t = vrf_table(AFI_IP, SAFI_UNICAST, 0);
  for (struct route_node *rn = route_top(t); rn; rn = route_next(rn)) {
    for (auto *rib = static_cast<struct rib_entry *>(rn->info); rib; rib = rib->next) {
      out += std::to_string(rib->type) + " " + addr_text(rn->p.value.prefix4) + "/" + std::to_string(rn->p.length);
      out += (rib->flags & RIB_FLAG_SELECTED) ? " >" : " -";
      out += " table " + std::to_string(rib->table) + " metric " + std::to_string(rib->metric);
      for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) {
        if (nh->type == NEXTHOP_TYPE_BLACKHOLE) out += " blackhole";
        if (nh->type == NEXTHOP_TYPE_IPV4 || nh->type == NEXTHOP_TYPE_IPV4_IFINDEX)
          out += " via " + addr_text(nh->gate);
        if (nh->type == NEXTHOP_TYPE_IFINDEX || nh->type == NEXTHOP_TYPE_IPV4_IFINDEX)
          out += " dev " + std::to_string(nh->ifindex);
        if (nh->flags & NEXTHOP_FLAG_FIB) out += "*";
        if (!(nh->flags & NEXTHOP_FLAG_ACTIVE)) out += "!";
      }
      out += "\n";
    }
  }
  return out;
}

std::string cmd_addr(std::istringstream &in) {
  std::string name, prefix;
  if (!(in >> name >> prefix)) return "error: addr IFNAME PREFIX\n";
  struct interface *ifp = if_lookup_by_name(name.c_str());
  struct prefix_ipv4 p;
  if (!ifp || !str2prefix_ipv4(prefix.c_str(), &p)) return "error: interface or prefix\n";
  struct connected ifc;
  memset(&ifc, 0, sizeof ifc);
  ifc.ifp = ifp;
  ifc.address = &p;
  return "result " + std::to_string(kernel_address_add_ipv4(ifp, &ifc)) + "\n";
}

std::string cmd_ifs() {
  std::string out;
  for (struct listnode *n = iflist->head; n; n = n->next) {
    auto *ifp = static_cast<struct interface *>(n->item);
    char line[128];
    snprintf(line, sizeof line, "%s index %u flags 0x%x mtu %d %s hwlen %d\n", ifp->name, ifp->ifindex, ifp->flags,
             ifp->mtu, (ifp->status & INTERFACE_ACTIVE) ? "active" : "inactive", ifp->hw_addr_len);
    out += line;
    for (struct listnode *c = ifp->connected->head; c; c = c->next) {
      auto *ifc = static_cast<struct connected *>(c->item);
      out += "  " + addr_text(ifc->address->prefix) + "/" + std::to_string(ifc->address->length);
      if (ifc->destination) out += " dest " + addr_text(ifc->destination->prefix);
      if (ifc->flags & CONNECTED_SECONDARY) out += " secondary";
      if (ifc->label) out += std::string(" label ") + ifc->label;
      out += "\n";
    }
  }
  return out;
}

std::string run_one(const std::string &line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "add") return cmd_add(in);
  if (cmd == "del") return cmd_del(in);
  if (cmd == "rib") return cmd_rib();
  if (cmd == "ifs") return cmd_ifs();
  if (cmd == "addr") return cmd_addr(in);
  if (cmd == "close") {
    rib_close();
    return "ok\n";
  }
  return "error: unknown command\n";
}

// Commands joined by ';' run one after the other, their requests to the
// kernel going out together; the answers are in before the reply, as they
// are once the daemon's handler has returned to its event loop.
std::string run_command(const std::string &line) {
  std::string reply;
  size_t from = 0;
  for (;;) {
    size_t to = line.find(';', from);
    reply += run_one(line.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  rib_kernel_flush();
  return reply;
}

int control_accept(struct thread *t) {
  int listen_fd = THREAD_FD(t);
  thread_add_read(master, control_accept, nullptr, listen_fd);
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return 0;
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  std::string reply = run_command(line);
  size_t done = 0;
  while (done < reply.size()) {
    ssize_t n = write(fd, reply.data() + done, reply.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: rib_driver SOCKET [-k]\n");
    return 2;
  }
  bool keep = argc > 2 && strcmp(argv[2], "-k") == 0;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  olog_default = openolog("rib_driver", OLOG_DEST_STDOUT, OLOG_PROTO_ORMEL, LOG_PID, LOG_DAEMON);
  master = thread_master_create();
  // The interface module installs its show command into the tree.
  cmd_init(1);
  rib_init();
  ormel_if_init();
  kernel_init();
  interface_list();
  route_read();
  if (!keep) rib_sweep_route();
  rib_weed_tables();

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sun;
  memset(&sun, 0, sizeof sun);
  sun.sun_family = AF_UNIX;
  snprintf(sun.sun_path, sizeof sun.sun_path, "%s", argv[1]);
  unlink(argv[1]);
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun) < 0 || listen(fd, 8) < 0) {
    perror("control socket");
    return 1;
  }
  thread_add_read(master, control_accept, nullptr, fd);
  printf("ready listen-pid %u cmd-pid %u\n", netlink_listen.snl.nl_pid, netlink_cmd.snl.nl_pid);

  struct thread thread;
  while (thread_fetch(master, &thread)) thread_call(&thread);
  return 0;
}
