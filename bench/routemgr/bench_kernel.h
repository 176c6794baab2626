// What the route benchmarks share: a clock, running programs, a fresh
// network namespace per case (in a child, so the bench's own namespace is
// never changed), counting the kernel's routes, the kernel's own limit for
// route installs, and the median.
#ifndef BENCH_ROUTEMGR_BENCH_KERNEL_H
#define BENCH_ROUTEMGR_BENCH_KERNEL_H

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace benchk {

inline double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Starts a program with its standard output (and, with mute_stderr, its
// errors) thrown away; in, when given, is its standard input.
inline pid_t spawn(const std::vector<std::string> &args, const char *in = nullptr, bool mute_stderr = false) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    if (mute_stderr && !freopen("/dev/null", "w", stderr)) _exit(126);
    if (in && !freopen(in, "r", stdin)) _exit(126);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Runs a program to its end: its exit status, or -1.
inline int run(const std::vector<std::string> &args, const char *in = nullptr) {
  int status = 0;
  waitpid(spawn(args, in), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The i-th of the benchmark's distinct /24 prefixes.
inline std::string route_prefix(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "%d.%d.%d.0/24", 20 + i / 65536, (i / 256) % 256, i % 256);
  return buf;
}

// A fresh namespace with one up interface, 10.255.0.1/16 on ifb0.
inline bool fresh_namespace() {
  if (unshare(CLONE_NEWNET) < 0) {
    perror("unshare");
    return false;
  }
  return run({"ip", "link", "set", "lo", "up"}) == 0 && run({"ip", "link", "add", "ifb0", "type", "ifb"}) == 0 &&
         run({"ip", "addr", "add", "10.255.0.1/16", "dev", "ifb0"}) == 0 &&
         run({"ip", "link", "set", "ifb0", "up"}) == 0;
}

// Lines of "ip route show" with the selectors given (e.g. "proto", "11").
inline long kernel_route_count(const std::vector<std::string> &selectors = {}) {
  std::vector<std::string> args = {"ip", "route", "show"};
  args.insert(args.end(), selectors.begin(), selectors.end());
  int p[2];
  if (pipe(p) < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(p[1]);
  long lines = 0;
  char buf[65536];
  ssize_t got;
  while ((got = read(p[0], buf, sizeof buf)) > 0)
    for (ssize_t i = 0; i < got; i++) lines += buf[i] == '\n';
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return lines;
}

// Runs one case in a child with its own namespace; its seconds, or a
// negative number on failure.
inline double in_child(const std::function<double()> &fn) {
  int p[2];
  if (pipe(p) < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    double t = fresh_namespace() ? fn() : -1;
    if (write(p[1], &t, sizeof t) != sizeof t) _exit(1);
    _exit(0);
  }
  close(p[1]);
  double t = -1;
  if (read(p[0], &t, sizeof t) != sizeof t) t = -1;
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return t;
}

// The kernel's batched limit: the benchmark's N routes (protocol 11, via
// 10.255.0.2) as RTM_NEWROUTE requests sent straight through rtnetlink,
// 256 in one datagram with an acknowledgement asked only of the last. Its
// seconds, or -1 when the kernel refused one or did not end up with N.
inline double kernel_batched(int n) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  struct sockaddr_nl local = {};
  local.nl_family = AF_NETLINK;
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local) < 0) return -1;
  const int per_batch = 256;
  const uint32_t msg_len = NLMSG_LENGTH(sizeof(struct rtmsg)) + 2 * RTA_LENGTH(4);
  std::vector<uint8_t> buf(per_batch * NLMSG_ALIGN(msg_len));
  uint32_t seq = 0;
  bool ok = true;
  double start = now();
  for (int first = 0; first < n && ok; first += per_batch) {
    int count = std::min(per_batch, n - first);
    memset(buf.data(), 0, buf.size());
    uint8_t *p = buf.data();
    for (int k = 0; k < count; k++, p += NLMSG_ALIGN(msg_len)) {
      int i = first + k;
      auto *h = reinterpret_cast<struct nlmsghdr *>(p);
      h->nlmsg_len = msg_len;
      h->nlmsg_type = RTM_NEWROUTE;
      h->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | (k == count - 1 ? NLM_F_ACK : 0);
      h->nlmsg_seq = ++seq;
      auto *rtm = static_cast<struct rtmsg *>(NLMSG_DATA(h));
      rtm->rtm_family = AF_INET;
      rtm->rtm_dst_len = 24;
      rtm->rtm_table = RT_TABLE_MAIN;
      rtm->rtm_protocol = 11;
      rtm->rtm_scope = RT_SCOPE_UNIVERSE;
      rtm->rtm_type = RTN_UNICAST;
      auto *rta = reinterpret_cast<struct rtattr *>(reinterpret_cast<uint8_t *>(rtm) + NLMSG_ALIGN(sizeof *rtm));
      uint8_t dst[4] = {static_cast<uint8_t>(20 + i / 65536), static_cast<uint8_t>(i / 256 % 256),
                        static_cast<uint8_t>(i % 256), 0};
      uint8_t gw[4] = {10, 255, 0, 2};
      rta->rta_len = RTA_LENGTH(4);
      rta->rta_type = RTA_DST;
      memcpy(RTA_DATA(rta), dst, 4);
      rta = reinterpret_cast<struct rtattr *>(reinterpret_cast<uint8_t *>(rta) + RTA_ALIGN(rta->rta_len));
      rta->rta_len = RTA_LENGTH(4);
      rta->rta_type = RTA_GATEWAY;
      memcpy(RTA_DATA(rta), gw, 4);
    }
    if (send(fd, buf.data(), static_cast<size_t>(p - buf.data()), 0) < 0) ok = false;
    // Read to the last request's answer; any error answer fails the case.
    for (bool done = false; ok && !done;) {
      alignas(4) uint8_t in[8192];
      ssize_t got = recv(fd, in, sizeof in, 0);
      if (got <= 0) ok = false;
      for (auto *h = reinterpret_cast<struct nlmsghdr *>(in); ok && got > 0 && NLMSG_OK(h, static_cast<size_t>(got));
           h = NLMSG_NEXT(h, got)) {
        if (h->nlmsg_type != NLMSG_ERROR) continue;
        if (static_cast<struct nlmsgerr *>(NLMSG_DATA(h))->error != 0) ok = false;
        if (h->nlmsg_seq == seq) done = true;
      }
    }
  }
  double t = now() - start;
  close(fd);
  return ok && kernel_route_count({"proto", "11"}) >= n ? t : -1;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace benchk

#endif
