// Route installation and start-up against the real kernel, each run in a
// network namespace of its own (inside the sandbox, never on the host):
//   - N routes selected by the routing information base and installed
//     through the kernel interface, against `ip -batch` adding the same N
//     routes in the same kind of namespace;
//   - start-up (kernel interface, link/address/route dumps, sweep, weeding)
//     with N kernel routes present, in process and as `ormel -b`.
// Usage: rib_install_bench [N] [ORMEL]   (run through build/<dir>/sandbox)
#include <arpa/inet.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/routemgr/bench_kernel.h"
#include "routemgr/if_ioctl.h"
#include "routemgr/interface.h"
#include "routemgr/rib.h"
#include "routemgr/rt_netlink.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/memory.h"

namespace {

using benchk::kernel_route_count;
using benchk::median;
using benchk::now;
using benchk::route_prefix;
using benchk::run;

std::string batch_file(int n, const char *proto) {
  std::string path = "/tmp/rib_bench.batch";
  FILE *f = fopen(path.c_str(), "w");
  for (int i = 0; i < n; i++) fprintf(f, "route add %s via 10.255.0.2 proto %s\n", route_prefix(i).c_str(), proto);
  fclose(f);
  return path;
}

// Fills the process-wide olog_default and master, the log first because its priority is set
// through that pointer. The cases that call this run in forked children of their own, so the
// parent keeps none of this state and each run starts without it.
void route_manager_start(void) {
  olog_default = openolog("bench", OLOG_DEST_STDERR, OLOG_PROTO_ORMEL, 0, LOG_DAEMON);
  olog_default->max_priority = LOG_WARNING;
  master = thread_master_create();
  rib_init();
  if_init();
  kernel_init();
  interface_list();
  route_read();
}

// The batch file is written before the clock starts, so the time covers starting ip, its reading
// of the file and the installs.
double case_ip_batch(int n, const char *) {
  std::string file = batch_file(n, "11");
  double start = now();
  if (run({"ip", "-batch", file}) != 0) return -1;
  double t = now() - start;
  return kernel_route_count() >= n ? t : -1;
}

// Start-up and the parsing of the prefixes are done before the clock starts, which leaves building
// the entries, passing them through the RIB and installing them in the timed span.
double case_rib(int n, const char *) {
  route_manager_start();
  struct in_addr gw;
  inet_pton(AF_INET, "10.255.0.2", &gw);
  std::vector<struct prefix_ipv4> prefixes(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) str2prefix_ipv4(route_prefix(i).c_str(), &prefixes[static_cast<size_t>(i)]);
  double start = now();
  for (int i = 0; i < n; i++) {
    auto *rib = static_cast<struct rib_entry *>(ocalloc(MEM_RIB, sizeof(struct rib_entry)));
    rib->type = ROUTE_TYPE_STATIC;
    nexthop_ipv4_add(rib, &gw);
    rib_add_ipv4_multipath(&prefixes[static_cast<size_t>(i)], rib);
  }
  // Stays ahead of the clock reading and the route count, so that installs still pending after the
  // loop are included in both.
  rib_kernel_flush();
  double t = now() - start;
  return kernel_route_count() >= n ? t : -1;
}

// The N routes are loaded before the clock starts. Here route_manager_start is part of what is
// measured, unlike in case_rib.
double case_startup(int n, const char *) {
  if (run({"ip", "-batch", batch_file(n, "static")}) != 0) return -1;
  double start = now();
  route_manager_start();
  rib_sweep_route();
  rib_weed_tables();
  return now() - start;
}

// run waits for the program to exit, so this time also holds the fork, the exec and the exit,
// which case_startup does not have.
double case_ormel_batch(int n, const char *ormel) {
  if (run({"ip", "-batch", batch_file(n, "static")}) != 0) return -1;
  FILE *conf = fopen("/tmp/rib_bench.conf", "w");
  if (!conf) return -1;
  fprintf(conf, "hostname bench\n");
  fclose(conf);
  double start = now();
  if (run({ormel, "-b", "-f", "/tmp/rib_bench.conf"}) != 0) return -1;
  return now() - start;
}

}  // namespace

int main(int argc, char **argv) {
  if (!getenv("SANDBOX")) {
    fprintf(stderr, "rib_install_bench: run me through the sandbox helper\n");
    return 2;
  }
  int n = argc > 1 ? atoi(argv[1]) : 100000;
  const char *ormel = argc > 2 ? argv[2] : nullptr;
  const int rounds = 3;
  std::vector<double> ipb, rib, start, orm;
  for (int r = 0; r < rounds; r++) {
    ipb.push_back(benchk::in_child([&] { return case_ip_batch(n, nullptr); }));
    rib.push_back(benchk::in_child([&] { return case_rib(n, nullptr); }));
    start.push_back(benchk::in_child([&] { return case_startup(n, nullptr); }));
    if (ormel) orm.push_back(benchk::in_child([&] { return case_ormel_batch(n, ormel); }));
  }
  // A failed case is a negative time, so the smallest value shows a failure in any round. The
  // medians alone could hide it: -1, 2.0 and 2.1 have the median 2.0.
  for (auto *v : {&ipb, &rib, &start})
    if (*std::min_element(v->begin(), v->end()) < 0) {
      fprintf(stderr, "a case failed\n");
      return 1;
    }
  printf("routes: %d (median of %d runs, each in a fresh namespace)\n", n, rounds);
  printf("ip -batch install:        %.3f s\n", median(ipb));
  printf("RIB -> kernel install:    %.3f s\n", median(rib));
  printf("ratio RIB / ip -batch:    %.2f\n", median(rib) / median(ipb));
  printf("start-up, in process:     %.3f s\n", median(start));
  if (ormel) printf("start-up, ormel -b:       %.3f s\n", median(orm));
  return 0;
}
