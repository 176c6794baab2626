// gatrix with a control socket for tests: until the web server drives the
// client list, "/tmp/.gatrix-harness.sock" takes one command per
// connection and acts on the list under its lock, as a login would:
//   auth A.B.C.D     find or create the client, open the firewall
//   logout A.B.C.D   close the firewall, state 2
//   show A.B.C.D     "state S in BYTES out BYTES" or "none"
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

#include "portal/client.h"
#include "portal/daemon.h"
#include "portal/firewall.h"
#include "portal/gatrix_seams.h"
#include "portal/trace.h"
#include "portal/valid.h"

namespace {

// long: lock-free on the 32-bit target too.
std::atomic<long> uptime_offset{0};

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
  in_addr_t ip;
  if (!gx_parse_ipv4(arg.c_str(), &ip)) return "bad address";
  std::string out = "none";
  pthread_mutex_lock(&gtclient_list_mutex);
  gtclient_rec *c = gtclient_find_by_ip(&g_gtclient_list, ip, cmd == "auth");
  if (c && cmd == "auth") {
    if (c->state != 1) {
      fw_auth_action(c, 1);
      c->state = 1;
      c->auth_time = static_cast<int32_t>(gx_uptime());
      update_lease(&g_gtclient_list);
    }
    out = "ok";
  } else if (c && cmd == "logout") {
    gtclient_logout(c);
    out = "ok";
  } else if (c && cmd == "show") {
    char buf[128];
    snprintf(buf, sizeof buf, "state %u in %llu out %llu", c->state, static_cast<unsigned long long>(c->bytes_in),
             static_cast<unsigned long long>(c->bytes_out));
    out = buf;
  }
  pthread_mutex_unlock(&gtclient_list_mutex);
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
  trace("harness ready\n");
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

}  // namespace

int main(int argc, char **argv) {
  gx_started = start_control;
  gx_uptime = shifted_uptime;
  return gatrix_main(argc, argv);
}
