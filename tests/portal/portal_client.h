// A LAN host's side of the portal for the tests and benchmarks that load
// it: requests from the calling thread's network namespace.
#ifndef TESTS_PORTAL_PORTAL_CLIENT_H
#define TESTS_PORTAL_PORTAL_CLIENT_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

namespace portaltest {

// Polls in slices of left() until the descriptor is ready; false once
// left() is 0.
template <typename Left>
inline bool wait_for(struct pollfd &p, Left left) {
  for (int ms = left(); ms > 0; ms = left()) {
    int r = poll(&p, 1, ms);
    if (r != 0) return r == 1;
  }
  return false;
}

// One request to the portal from the calling thread's network namespace
// (from the source address when given), connect and all within ms (or
// until *stop): the whole answer, "" when there is none.
inline std::string ask_portal(const std::string &request, int ms, const std::atomic<bool> *stop = nullptr,
                              const char *source = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto left = [&] {
    auto l = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (stop && *stop) return 0;
    return static_cast<int>(std::min<long>(stop ? 100 : ms, std::max<long>(0, l.count())));
  };
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return "";
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  if (source) {
    sin.sin_addr.s_addr = inet_addr(source);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) < 0) {
      close(fd);
      return "";
    }
  }
  sin.sin_port = htons(1025);
  sin.sin_addr.s_addr = inet_addr("192.168.1.1");
  std::string out;
  struct pollfd p = {fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  if ((connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) == 0 || errno == EINPROGRESS) &&
      wait_for(p, left) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    p.events = POLLIN;
    char buf[4096];
    while (wait_for(p, left)) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return out;
}

// Moves the calling thread into a namespace made by ip netns.
inline bool enter_netns(const std::string &name) {
  int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

inline std::string portal_get(const std::string &target) {
  return "GET " + target + " HTTP/1.0\r\nHost: 192.168.1.1:1025\r\n\r\n";
}

}  // namespace portaltest

#endif
