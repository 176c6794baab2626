// Routes from one route client until they are all in the kernel, against
// `ip -batch` and against the kernel's own batched limit for the same
// routes; each case in a network namespace of its own, inside the sandbox
// (never on the host).
//   - ip -batch: N "route add PREFIX via GW proto 11";
//   - kernel batched: the same requests straight through rtnetlink, 256 in
//     a datagram with one final acknowledgement;
//   - route client: ormel running, the probe writes N ROUTE_ADD requests
//     through "/tmp/.oserv" on one connection; the clock stops when the
//     kernel has the last one (the count of all N is checked after).
// Usage: oserv_bench N ORMEL PROBE   (run through build/<dir>/sandbox)
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/routemgr/bench_kernel.h"

namespace {

using benchk::kernel_route_count;
using benchk::median;
using benchk::now;
using benchk::route_prefix;
using benchk::run;
using benchk::spawn;

double case_ip_batch(int n, const char *, const char *) {
  const char *path = "/tmp/oserv_bench.batch";
  FILE *f = fopen(path, "w");
  for (int i = 0; i < n; i++) fprintf(f, "route add %s via 10.255.0.2 proto 11\n", route_prefix(i).c_str());
  fclose(f);
  double start = now();
  if (run({"ip", "-batch", path}) != 0) return -1;
  double t = now() - start;
  return kernel_route_count({"proto", "11"}) >= n ? t : -1;
}

double case_client(int n, const char *ormel, const char *probe) {
  const char *path = "/tmp/oserv_bench.requests";
  FILE *f = fopen(path, "w");
  for (int i = 0; i < n; i++) fprintf(f, "add 3 %s via 10.255.0.2\n", route_prefix(i).c_str());
  fclose(f);
  FILE *conf = fopen("/tmp/oserv_bench.conf", "w");
  fprintf(conf, "hostname bench\n");
  fclose(conf);
  unlink("/tmp/.oserv");
  unlink("/tmp/oserv_bench.pid");
  pid_t d =
      spawn({ormel, "-f", "/tmp/oserv_bench.conf", "-P", "2399", "--pid_file", "/tmp/oserv_bench.pid"}, nullptr, true);
  struct stat st;
  for (int i = 0; i < 500 && stat("/tmp/oserv_bench.pid", &st) != 0; i++) usleep(10000);
  // Requests are installed in order: once the last one's route answers a
  // lookup, every request has been through the kernel.
  std::string last = route_prefix(n - 1);
  last = last.substr(0, last.size() - 4) + "1";
  double start = now();
  int ok = run({probe, "batch"}, path) == 0;
  auto installed = [&] {
    int status = 0;
    waitpid(spawn({"ip", "route", "get", last}, nullptr, true), &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  while (ok && !installed() && now() - start < 300) usleep(5000);
  double t = now() - start;
  long have = ok ? kernel_route_count({"proto", "11"}) : 0;
  kill(d, SIGINT);
  waitpid(d, nullptr, 0);
  return ok && have >= n ? t : -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (!getenv("SANDBOX") || argc < 4) {
    fprintf(stderr, "usage: sandbox oserv_bench N ORMEL PROBE\n");
    return 2;
  }
  int n = atoi(argv[1]);
  const int rounds = 3;
  std::vector<double> ipb, kern, cli;
  for (int r = 0; r < rounds; r++) {
    ipb.push_back(benchk::in_child([&] { return case_ip_batch(n, nullptr, nullptr); }));
    kern.push_back(benchk::in_child([&] { return benchk::kernel_batched(n); }));
    cli.push_back(benchk::in_child([&] { return case_client(n, argv[2], argv[3]); }));
    fprintf(stderr, "round %d: ip -batch %.3f s, kernel batched %.3f s, client %.3f s\n", r + 1, ipb.back(),
            kern.back(), cli.back());
  }
  for (auto *v : {&ipb, &kern, &cli})
    if (*std::min_element(v->begin(), v->end()) < 0) {
      fprintf(stderr, "a case failed\n");
      return 1;
    }
  printf("routes: %d (median of %d runs, each in a fresh namespace)\n", n, rounds);
  printf("ip -batch:                 %.3f s\n", median(ipb));
  printf("kernel batched limit:      %.3f s\n", median(kern));
  printf("route client via .oserv:   %.3f s\n", median(cli));
  printf("ratio client / ip -batch:  %.2f\n", median(cli) / median(ipb));
  printf("ratio client / kernel:     %.2f\n", median(cli) / median(kern));
  return 0;
}
