// What the route benchmarks share: a clock, running programs, a fresh
// network namespace per case (in a child, so the bench's own namespace is
// never changed), counting the kernel's routes, and the median.
#ifndef BENCH_ROUTEMGR_BENCH_KERNEL_H
#define BENCH_ROUTEMGR_BENCH_KERNEL_H

#include <sched.h>
#include <stdio.h>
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

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace benchk

#endif
