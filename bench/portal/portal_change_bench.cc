// Logins and logouts a second through gatrix, as it runs in production,
// from HOSTS hosts (each in a namespace of its own, with its own MAC), each
// making ROUNDS logins and logouts as fast as they are answered (three
// rounds are an address's changes of a minute); beside it, the firewall
// command lines of those changes run back to back by this program, without
// gatrix: the limit the firewall tool sets.
// Usage: portal_change_bench [HOSTS] [ROUNDS]   (run through build/<dir>/sandbox)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/spawn.h"
#include "platform/nvram/nvram.h"
#include "tests/portal/portal_client.h"
#include "tests/support/support.h"

namespace {

using testsupport::run;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// (Built up, not "text" + ..., which GCC 12 warns about wrongly.)
std::string host_address(int i) {
  std::string a = "192.168.1.";
  return a += std::to_string(99 + i);
}

std::string host_ns(int i) {
  std::string ns = "h";
  return ns += std::to_string(i);
}

std::string host_mac(int i) {
  auto r = run({"ip", "-n", host_ns(i), "-br", "link", "show", "eth0"});
  char mac[32] = "";
  sscanf(r.out.c_str(), "%*s %*s %31s", mac);
  for (char *p = mac; *p; p++) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return mac;
}

// The two lines of one client's login (add) or logout, as gatrix runs
// them, through the same starter.
bool firewall_lines(int i, const std::string &mac, bool add) {
  const std::string ip = host_address(i), mark = std::to_string(512 + 99 + i);
  const char *op = add ? "-A" : "-D";
  const char *out[] = {"iptables", "-t",           "mangle",    op,   "GatrixOut", "-s",        ip.c_str(),   "-m",
                       "mac",      "--mac-source", mac.c_str(), "-j", "MARK",      "--or-mark", mark.c_str(), nullptr};
  const char *in[] = {"iptables", "-t", "mangle", op, "GatrixIn", "-d", ip.c_str(), "-j", "ACCEPT", nullptr};
  return spawn_run(out, spawn_options()) == 0 && spawn_run(in, spawn_options()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (!testsupport::in_sandbox()) {
    fprintf(stderr, "portal_change_bench: run me through the sandbox helper\n");
    return 2;
  }
  const int hosts = argc > 1 ? atoi(argv[1]) : 64, rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (hosts < 1 || hosts > 150 || rounds < 1) return 2;
  std::vector<std::string> rootfs = {"bash", testsupport::build_path("tests/portal/rootfs.sh"), "/run/portal-root"};
  for (const std::string &t : testsupport::kept_trees()) rootfs.push_back(t);
  if (run(rootfs).exit_code != 0 || chroot("/run/portal-root") != 0 || chdir("/") != 0) {
    fprintf(stderr, "no portal root\n");
    return 1;
  }
  setenv("NVRAM_FILE", "/tmp/portal.nvram", 1);
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("gatrix_debug", "0");
  nvram_set("gatrix_auth", "0");
  if (run({"bash", testsupport::build_path("tests/portal/netns.sh"), "empty"}).exit_code != 0 ||
      run({"bash", testsupport::build_path("tests/portal/crowd.sh"), std::to_string(hosts)}, {}, 120000).exit_code !=
          0) {
    fprintf(stderr, "no network\n");
    return 1;
  }
  std::vector<std::string> macs(static_cast<size_t>(hosts) + 1);
  for (int i = 1; i <= hosts; i++) macs[static_cast<size_t>(i)] = host_mac(i);

  // The limit: the same lines, one after another, in chains of their own.
  run({"iptables", "-t", "mangle", "-N", "GatrixOut"});
  run({"iptables", "-t", "mangle", "-N", "GatrixIn"});
  auto t0 = std::chrono::steady_clock::now();
  int lines_ok = 0;
  for (int r = 0; r < rounds; r++) {
    for (bool add : {true, false}) {
      for (int i = 1; i <= hosts; i++) lines_ok += firewall_lines(i, macs[static_cast<size_t>(i)], add);
    }
  }
  const double alone = seconds_since(t0);
  run({"iptables", "-t", "mangle", "-X", "GatrixOut"});
  run({"iptables", "-t", "mangle", "-X", "GatrixIn"});

  testsupport::Child gatrix({testsupport::build_path("tests/portal/gatrix_harness"), "-q"});
  if (!gatrix.wait_output("harness ready\n")) {
    fprintf(stderr, "gatrix did not start: %s\n", gatrix.out().c_str());
    return 1;
  }
  std::atomic<int> answered{0}, ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 1; i <= hosts; i++) {
    threads.emplace_back([&, i] {
      bool in = portaltest::enter_netns(host_ns(i));
      ready++;
      while (!go) usleep(1000);
      for (int r = 0; in && r < rounds; r++) {
        std::string a = portaltest::ask_portal(portaltest::portal_get("/do?cmd=1&user=a&pass=b"), 60000);
        answered += a.rfind("HTTP/1.0 302 Moved\r\n", 0) == 0;
        std::string b = portaltest::ask_portal(portaltest::portal_get("/do?cmd=3"), 60000);
        answered += b.find("\r\n\r\nOK") != std::string::npos;
      }
    });
  }
  while (ready < hosts) usleep(1000);
  const long cpu_from = testsupport::cpu_us(gatrix.pid(), true);
  t0 = std::chrono::steady_clock::now();
  go = true;
  for (auto &t : threads) t.join();
  const double through = seconds_since(t0);
  const double cores = static_cast<double>(testsupport::cpu_us(gatrix.pid(), true) - cpu_from) / 1e6 / through;
  const int changes = 2 * rounds * hosts;
  printf("changes: %d (%d answered through gatrix, %d by the lines alone)\n", changes, answered.load(), lines_ok);
  printf("through gatrix: %.1f changes/s\n", answered / through);
  printf("firewall lines back to back: %.1f changes/s\n", lines_ok / alone);
  printf("gatrix with its children: %.2f cores\n", cores);
  gatrix.signal(SIGTERM);
  gatrix.wait();
  return answered == changes && lines_ok == changes ? 0 : 1;
}
