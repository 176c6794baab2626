// harvon-CM from a cold start to a configured call, in the world of the
// end-to-end test (tests/cellular/netns_fixture.h), inside the sandbox:
//   - DHCP: busybox udhcpc gets the lease from dnsmasq, which is the
//     modem's address, so the lease stands;
//   - static: the DHCP client gives nothing at once (a recording double in
//     place of busybox) and the interface is already in raw-IP mode, so the
//     call's own values are configured without a retry.
// The clock starts when the simulated modem is ready, harvon-CM is started
// right then; "IPv4" stops when wwan0 holds the address and its default
// route, "all" when the IPv6 resolver line (the last step) is written.
// Usage: cm_callup_bench [RUNS]   (run through build/<dir>/sandbox)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cellular/netns_fixture.h"

namespace {

bool default_route_on(const char *ifname) {
  std::string routes = testsupport::read_file("/proc/net/route");
  return routes.find(std::string(ifname) + "\t00000000\t") != std::string::npos;
}

struct Times {
  std::vector<long> ipv4, all;
};

// One cold start; false when the call did not come up.
bool one_run(bool dhcp, Times *t) {
  e2e::Options o;
  o.dhcp_server = dhcp;
  o.raw_ip = dhcp ? "N\n" : "Y\n";
  o.scenario = "ipv4 192.0.2.10 192.0.2.1 255.255.255.0 192.0.2.153 192.0.2.154 1500\nindicate 1 0x0020 1 0x0022\n";
  e2e::World w;
  if (!w.setup(o)) {
    fprintf(stderr, "setup: %s\n", w.error().c_str());
    return false;
  }
  long t0 = e2e::now_ms();
  std::unique_ptr<testsupport::Child> cm = w.start_cm({"-4", "-6"});
  long v4 = -1, all = -1;
  auto tick = [&] {
    cm->out();
    long now = e2e::now_ms();
    if (v4 < 0 && e2e::ipv4_of("wwan0") == e2e::LEASE_ADDR && default_route_on("wwan0")) v4 = now - t0;
    if (all < 0 && w.resolv_conf().find("# IPV6 wwan0") != std::string::npos) all = now - t0;
  };
  // Looked at every half millisecond: the figures are a few tens of them.
  long end = t0 + 60000;
  bool ok = false;
  while (!(ok = v4 >= 0 && all >= 0) && e2e::now_ms() < end) {
    tick();
    usleep(500);
  }
  cm->signal(SIGTERM);
  cm->wait(5000);
  if (!ok) {
    fprintf(stderr, "no call up:\n%s\n", w.cm_log().c_str());
    return false;
  }
  t->ipv4.push_back(v4);
  t->all.push_back(all);
  return true;
}

long median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char *mode, const Times &t) {
  printf("%-8s runs=%zu  IPv4 median %ld ms (min %ld, max %ld)  all median %ld ms (min %ld, max %ld)\n", mode,
         t.ipv4.size(), median(t.ipv4), *std::min_element(t.ipv4.begin(), t.ipv4.end()),
         *std::max_element(t.ipv4.begin(), t.ipv4.end()), median(t.all), *std::min_element(t.all.begin(), t.all.end()),
         *std::max_element(t.all.begin(), t.all.end()));
}

}  // namespace

int main(int argc, char **argv) {
  if (!testsupport::in_sandbox()) {
    fprintf(stderr, "cm_callup_bench: run me through the sandbox helper\n");
    return 2;
  }
  int runs = argc > 1 ? atoi(argv[1]) : 7;
  if (runs < 1) runs = 1;
  const char *recorder = getenv("SANDBOX_RECORDER");
  for (bool dhcp : {false, true}) {
    // Static: busybox is the recording double for these runs only.
    if (!dhcp && (!recorder || mount(recorder, "/usr/bin/busybox", nullptr, MS_BIND, nullptr) != 0)) {
      fprintf(stderr, "cannot put the double in place of busybox\n");
      return 1;
    }
    Times t;
    for (int i = 0; i < runs; i++)
      if (!one_run(dhcp, &t)) return 1;
    if (!dhcp) umount2("/usr/bin/busybox", MNT_DETACH);
    report(dhcp ? "DHCP" : "static", t);
  }
  return 0;
}
