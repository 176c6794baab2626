// gatrix with a control socket for tests: "/tmp/.gatrix-harness.sock"
// takes one command per connection:
//   auth A.B.C.D     log the client in as "/do" does (gatrix_auth 0)
//   logout A.B.C.D   log it out as "/do" does
//   show A.B.C.D     "state S in BYTES out BYTES" or "none"
//   list -           "A.B.C.D S" for each record, in list order
//   held -           programs started and ARP lookups made while the
//                    client list was locked, since the start
//   advance N        move the daemon's uptime on by N seconds
#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "portal/auth.h"
#include "portal/client.h"
#include "portal/daemon.h"
#include "portal/gatrix_seams.h"
#include "portal/trace.h"
#include "portal/valid.h"

namespace {

// long: lock-free on the 32-bit target too.
std::atomic<long> uptime_offset{0};
std::atomic<long> held_calls{0};

int (*real_run)(const std::vector<std::string> &, bool);
int (*real_start)(const std::vector<std::string> &);
int (*real_capture)(const std::vector<std::string> &, std::string &);
bool (*real_arp)(in_addr_t, uint8_t[6]);

void count_held(void) {
  if (gx_list_held()) held_calls++;
}
int counted_run(const std::vector<std::string> &argv, bool quiet) {
  count_held();
  return real_run(argv, quiet);
}
int counted_start(const std::vector<std::string> &argv) {
  count_held();
  return real_start(argv);
}
int counted_capture(const std::vector<std::string> &argv, std::string &out) {
  count_held();
  return real_capture(argv, out);
}
bool counted_arp(in_addr_t ip, uint8_t mac[6]) {
  count_held();
  return real_arp(ip, mac);
}

int64_t shifted_uptime(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) + uptime_offset.load();
}

std::string act(const std::string &cmd, const std::string &arg) {
  if (cmd == "advance") {
    uptime_offset += atol(arg.c_str());
    return "ok";
  }
  if (cmd == "held") return std::to_string(held_calls.load());
  if (cmd == "list") {
    std::string out;
    gtclient_guard lock;
    for (gtclient_rec *c = g_gtclient_list; c; c = c->next) {
      char ip[16];
      gx_ip_text(c->ip, ip);
      out += std::string(ip) + " " + std::to_string(c->state) + "\n";
    }
    if (!out.empty()) out.pop_back();
    return out;
  }
  in_addr_t ip;
  if (!gx_parse_ipv4(arg.c_str(), &ip)) return "bad address";
  if (cmd == "auth") return client_login(ip, nullptr, nullptr) ? "ok" : "none";
  if (cmd == "logout") {
    bool known;
    {
      gtclient_guard lock;
      known = gtclient_find_by_ip(&g_gtclient_list, ip, 0) != nullptr;
    }
    if (known) client_logout_by_ip(ip);
    return known ? "ok" : "none";
  }
  std::string out = "none";
  gtclient_guard lock;
  gtclient_rec *c = gtclient_find_by_ip(&g_gtclient_list, ip, 0);
  if (c && cmd == "show") {
    char buf[128];
    snprintf(buf, sizeof buf, "state %u in %llu out %llu", c->state, static_cast<unsigned long long>(c->bytes_in),
             static_cast<unsigned long long>(c->bytes_out));
    out = buf;
  }
  return out;
}

void *control(void *) {
  const char *path = "/tmp/.gatrix-harness.sock";
  int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path);
  unlink(path);
  if (ls < 0 || bind(ls, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 || listen(ls, 8) < 0) {
    perror("harness");
    return nullptr;
  }
  // On standard output with or without -d.
  printf("harness ready\n");
  fflush(stdout);
  for (;;) {
    int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    if (n > 0) {
      buf[n] = '\0';
      std::string line(buf);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      size_t sp = line.find(' ');
      std::string reply = sp == std::string::npos ? "bad command" : act(line.substr(0, sp), line.substr(sp + 1));
      reply += "\n";
      ssize_t w = write(fd, reply.data(), reply.size());
      (void)w;
    }
    close(fd);
  }
  return nullptr;
}

void start_control(void) {
  pthread_t t;
  if (pthread_create(&t, nullptr, control, nullptr) == 0) pthread_detach(t);
}

void in_front(void) {}

}  // namespace

// -q (first, the harness's own): run as in production, without -d, but in
// front, so that the test measures the daemon it started.
int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "-q") == 0) {
    gx_daemonise = in_front;
    argv[1] = argv[0];
    argc--;
    argv++;
  }
  gx_started = start_control;
  gx_uptime = shifted_uptime;
  real_run = gx_run;
  real_start = gx_start;
  real_capture = gx_capture;
  real_arp = gx_arp_lookup;
  gx_run = counted_run;
  gx_start = counted_start;
  gx_capture = counted_capture;
  gx_arp_lookup = counted_arp;
  return gatrix_main(argc, argv);
}
