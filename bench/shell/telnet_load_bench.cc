// Terminal sessions under load: the round trip of one command ("show
// route", to the next prompt) in a telnet session of ormel on loopback,
// alone, and while other sessions run the same command back to back.
// Usage: telnet_load_bench [BUSY_SESSIONS] [ROUND_TRIPS]   (run through build/<dir>/sandbox)
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/vty_daemon.h"

namespace {

using vtydaemon::Client;

bool login(Client &c) { return c.ok() && c.expect("Password: ") && c.send("pw\r\n") && c.expect("> "); }

bool round_trip(Client &c) { return c.send("show route\r\n") && c.expect("> ", 10000); }

// Microseconds of each of n round trips in one fresh session.
std::vector<long> measure(int n) {
  std::vector<long> out;
  Client c;
  if (!login(c)) return out;
  for (int i = 0; i < n; i++) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    if (!round_trip(c)) return {};
    clock_gettime(CLOCK_MONOTONIC, &b);
    out.push_back((b.tv_sec - a.tv_sec) * 1000000L + (b.tv_nsec - a.tv_nsec) / 1000);
    c.forget();
  }
  return out;
}

long median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  if (!testsupport::in_sandbox()) {
    fprintf(stderr, "telnet_load_bench: run me through the sandbox helper\n");
    return 2;
  }
  int busy = argc > 1 ? atoi(argv[1]) : 16;
  int n = argc > 2 ? atoi(argv[2]) : 500;
  if (busy < 1 || n < 1) return 2;
  auto daemon = vtydaemon::start();
  if (!daemon) {
    fprintf(stderr, "ormel did not start\n");
    return 1;
  }
  std::vector<long> idle = measure(n);

  std::atomic<bool> stop{false};
  std::atomic<long> busy_trips{0};
  std::atomic<int> ready{0};
  // One at a time to the password prompt: all together from one address
  // would be more than the daemon lets a source hold there.
  std::mutex login_turn;
  std::vector<std::thread> load;
  for (int i = 0; i < busy; i++) {
    load.emplace_back([&] {
      Client c;
      bool ok;
      {
        std::lock_guard<std::mutex> turn(login_turn);
        ok = login(c);
      }
      ready++;
      while (ok && !stop) {
        ok = round_trip(c);
        c.forget();
        if (ok) busy_trips++;
      }
    });
  }
  while (ready < busy) usleep(1000);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  long trips_before = busy_trips;
  std::vector<long> loaded = measure(n);
  clock_gettime(CLOCK_MONOTONIC, &b);
  long trips = busy_trips - trips_before;
  stop = true;
  for (auto &t : load) t.join();
  if (idle.empty() || loaded.empty()) {
    fprintf(stderr, "a session failed\n");
    return 1;
  }
  double seconds = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
  printf("round trips: %d per case, 'show route' to the prompt\n", n);
  printf("one session alone:          %.3f ms (median)\n", static_cast<double>(median(idle)) / 1000);
  printf("beside %2d busy sessions:    %.3f ms (median)\n", busy, static_cast<double>(median(loaded)) / 1000);
  printf("ratio loaded / alone:       %.2f\n", static_cast<double>(median(loaded)) / static_cast<double>(median(idle)));
  printf("busy sessions' commands:    %.0f per s\n", static_cast<double>(trips) / seconds);
  return 0;
}
