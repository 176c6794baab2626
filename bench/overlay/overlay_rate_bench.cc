// TCP throughput (iperf3) between two network namespaces joined by a
// bridge, over three paths set up side by side: the bare veth, two bare
// forwarders (overlay_forwarder, edge's design without its bookkeeping)
// and two edge daemons talking peer to peer. Runs alternate between the
// paths, so a change in the machine's load falls on all three; each
// path's median is printed.
// Usage: overlay_rate_bench [RUNS [SECONDS]]   (run through build/<dir>/sandbox)
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/number.h"
#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::run;
using testsupport::socket_in;
using Argv = std::vector<std::string>;

const char kKey[] = "benchmark key";

bool sh(const Argv &argv) {
  testsupport::Result r = run(argv);
  if (r.exit_code != 0) fprintf(stderr, "failed: %s %s: %s", argv[0].c_str(), argv[1].c_str(), r.err.c_str());
  return r.exit_code == 0;
}

bool has_link(const std::string &ns, const char *name) {
  int s = socket_in(ns, AF_INET, SOCK_DGRAM);
  ifreq ifr = {};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
  bool ok = s >= 0 && ioctl(s, SIOCGIFINDEX, &ifr) == 0;
  if (s >= 0) close(s);
  return ok;
}

// edge's console in namespace ns: the reply, or empty ("stop" has none).
std::string console(const std::string &ns, const std::string &req) {
  int s = socket_in(ns, AF_INET, SOCK_DGRAM);
  if (s < 0) return "";
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(5644);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (sendto(s, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >= 0 && req != "stop") {
    pollfd p = {s, POLLIN, 0};
    char buf[2048];
    ssize_t n;
    if (poll(&p, 1, 2000) == 1 && (n = recv(s, buf, sizeof buf, 0)) > 0) reply.assign(buf, static_cast<size_t>(n));
  }
  close(s);
  return reply;
}

bool wait_for(const std::function<bool()> &done, int ms) {
  for (long end = testsupport::now_ms() + ms; testsupport::now_ms() < end; usleep(20000))
    if (done()) return true;
  return done();
}

// Whether the process pid (in its namespace) has a TCP socket listening on port.
bool listening(pid_t pid, int port) {
  char local[16];
  snprintf(local, sizeof local, ":%04X ", port);
  for (const char *file : {"tcp", "tcp6"}) {
    std::string table = testsupport::read_file("/proc/" + std::to_string(pid) + "/net/" + file);
    for (size_t at = 0; (at = table.find(local, at)) != std::string::npos; at++) {
      // The local address is the second column, the state (0A: listen) the fourth.
      size_t state = table.find(' ', table.find(' ', at) + 1);
      if (state != std::string::npos && table.compare(state + 1, 2, "0A") == 0) return true;
    }
  }
  return false;
}

// One iperf3 TCP run from na to the address; its receiver's Mbit/s, or -1.
double iperf(const std::string &to, int seconds) {
  testsupport::Result r =
      run({"ip", "netns", "exec", "na", "iperf3", "-c", to, "-t", std::to_string(seconds), "-f", "m"}, {},
          seconds * 1000 + 20000);
  const std::string &out = r.out;
  size_t end = out.rfind("receiver");
  size_t unit = end == std::string::npos ? end : out.rfind(" Mbits/sec", end);
  if (unit == std::string::npos) {
    fprintf(stderr, "iperf3 to %s: %s%s", to.c_str(), out.c_str(), r.err.c_str());
    return -1;
  }
  size_t start = out.rfind(' ', unit - 1);
  return atof(out.substr(start + 1, unit - start - 1).c_str());
}

// The three load averages.
std::string load() {
  std::string l = testsupport::read_file("/proc/loadavg");
  size_t end = 0;
  for (int i = 0; i < 3 && end != std::string::npos; i++) end = l.find(' ', end + (i > 0));
  return l.substr(0, end);
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 3, seconds = 10;
  if (argc > 3 || (argc > 1 && !number_parse_int(argv[1], 1, 99, &runs)) ||
      (argc > 2 && !number_parse_int(argv[2], 1, 600, &seconds))) {
    fprintf(stderr, "usage: %s [RUNS [SECONDS]]\n", argv[0]);
    return 2;
  }
  if (!testsupport::in_sandbox()) {
    fprintf(stderr, "%s: run it through the sandbox helper\n", argv[0]);
    return 2;
  }
  bool ok = sh({"ip", "link", "add", "br0", "type", "bridge"}) && sh({"ip", "link", "set", "br0", "up"});
  const char *names[] = {"na", "nb", "ns"};
  for (int i = 0; ok && i < 3; i++) {
    std::string n = names[i];
    ok = sh({"ip", "netns", "add", n}) &&
         sh({"ip", "link", "add", "v" + n, "type", "veth", "peer", "name", "eth0", "netns", n}) &&
         sh({"ip", "link", "set", "v" + n, "master", "br0", "up"}) &&
         sh({"ip", "-n", n, "addr", "add", "192.168.50." + std::to_string(i + 1) + "/24", "dev", "eth0"}) &&
         sh({"ip", "-n", n, "link", "set", "eth0", "up"}) && sh({"ip", "-n", n, "link", "set", "lo", "up"});
  }
  if (!ok) return 1;
  Child name_server({"ip", "netns", "exec", "ns", "python3",
                     testsupport::source_path("tools/overlay/qiv_nameserver.py"), "--port", "7654"});
  if (!name_server.wait_output("READY", 20000)) {
    fprintf(stderr, "name server: %s\n", name_server.err().c_str());
    return 1;
  }
  std::vector<std::unique_ptr<Child>> forwarders;
  for (int i = 0; i < 2; i++) {
    std::string self = std::to_string(i + 1), peer = std::to_string(2 - i);
    forwarders.push_back(
        std::make_unique<Child>(Argv{"ip", "netns", "exec", names[i], "env", std::string("QIV_KEY=") + kKey,
                                     testsupport::build_path("bench/overlay/overlay_forwarder"), "fwd0",
                                     "10.8.0." + self, "255.255.255.0", "7700", "192.168.50." + peer, "7700"}));
    if (!forwarders.back()->wait_output("forwarding", 10000)) {
      fprintf(stderr, "forwarder: %s\n", forwarders.back()->err().c_str());
      return 1;
    }
    // Without -f edge becomes a daemon: the run ends when its parent does.
    if (!sh({"ip", "netns", "exec", names[i], "env", std::string("QIV_KEY=") + kKey,
             testsupport::build_path("overlay/edge"), "-a", "10.9.0." + self, "-s", "255.255.255.0", "-l",
             "192.168.50.3:7654"}))
      return 1;
  }
  for (const char *ns : {"na", "nb"}) {
    if (!wait_for([&] { return has_link(ns, "edge0"); }, 10000)) {
      fprintf(stderr, "no edge0 in %s\n", ns);
      return 1;
    }
  }
  // The first frames go through the name server; the pings make the two
  // edges peers, and only then is the path the one measured.
  auto peers = [] {
    return console("na", "").find("full:1\n") != std::string::npos &&
           console("nb", "").find("full:1\n") != std::string::npos;
  };
  for (int i = 0; i < 10 && !peers(); i++) {
    run({"ip", "netns", "exec", "na", "ping", "-c", "1", "-W", "1", "10.9.0.2"});
    run({"ip", "netns", "exec", "nb", "ping", "-c", "1", "-W", "1", "10.9.0.1"});
    wait_for(peers, 1000);
  }
  if (!peers() || !sh({"ip", "netns", "exec", "na", "ping", "-c", "1", "-W", "2", "10.8.0.2"})) {
    fprintf(stderr, "the overlays do not carry traffic:\n%s\n", console("na", "").c_str());
    return 1;
  }
  Child server({"ip", "netns", "exec", "nb", "iperf3", "-s"});
  if (!wait_for([&] { return listening(server.pid(), 5201); }, 10000)) {
    fprintf(stderr, "iperf3 server: %s\n", server.err().c_str());
    return 1;
  }
  struct Path {
    const char *label, *to;
    std::vector<double> mbits;
  } paths[] = {{"veth", "192.168.50.2", {}}, {"bare forwarder", "10.8.0.2", {}}, {"edge daemon", "10.9.0.2", {}}};
  for (int r = 0; r < runs; r++) {
    // Every other round backwards: a drift in the load falls on both ends.
    for (int k = 0; k < 3; k++) {
      Path &p = paths[r % 2 ? 2 - k : k];
      std::string before = load();
      double m = iperf(p.to, seconds);
      if (m < 0) return 1;
      p.mbits.push_back(m);
      printf("run %d %-14s %9.1f Mbit/s  (load %s)\n", r + 1, p.label, m, before.c_str());
      fflush(stdout);
    }
  }
  for (Path &p : paths) {
    std::vector<double> v = p.mbits;
    std::sort(v.begin(), v.end());
    printf("%s: median %.1f Mbit/s (min %.1f, max %.1f, %d runs of %d s)\n", p.label, v[v.size() / 2], v.front(),
           v.back(), runs, seconds);
  }
  for (const char *ns : {"na", "nb"}) console(ns, "stop");
  return 0;
}
