// Routes from one route client until they are all in the kernel, against
// `ip -batch` for the same routes; each case in a network namespace of its
// own, inside the sandbox (never on the host).
//   - ip -batch: N "route add PREFIX via GW proto 11";
//   - route client: ormel running, the probe writes N ROUTE_ADD requests
//     through "/tmp/.oserv" on one connection; the clock stops when the
//     kernel holds all N.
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

namespace {

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

pid_t spawn(const std::vector<std::string> &args, const char *in = nullptr, bool quiet = true) {
  pid_t pid = fork();
  if (pid == 0) {
    if (quiet) {
      if (!freopen("/dev/null", "w", stdout)) _exit(126);
      if (!freopen("/dev/null", "w", stderr)) _exit(126);
    }
    if (in && !freopen(in, "r", stdin)) _exit(126);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int run(const std::vector<std::string> &args, const char *in = nullptr) {
  int status = 0;
  waitpid(spawn(args, in), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string route_prefix(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "%d.%d.%d.0/24", 20 + i / 65536, (i / 256) % 256, i % 256);
  return buf;
}

bool fresh_namespace() {
  if (unshare(CLONE_NEWNET) < 0) return false;
  return run({"ip", "link", "set", "lo", "up"}) == 0 && run({"ip", "link", "add", "ifb0", "type", "ifb"}) == 0 &&
         run({"ip", "addr", "add", "10.255.0.1/16", "dev", "ifb0"}) == 0 &&
         run({"ip", "link", "set", "ifb0", "up"}) == 0;
}

long kernel_route_count() {
  int p[2];
  if (pipe(p) < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    execlp("ip", "ip", "route", "show", "proto", "11", static_cast<char *>(nullptr));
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

double case_ip_batch(int n, const char *, const char *) {
  const char *path = "/tmp/oserv_bench.batch";
  FILE *f = fopen(path, "w");
  for (int i = 0; i < n; i++) fprintf(f, "route add %s via 10.255.0.2 proto 11\n", route_prefix(i).c_str());
  fclose(f);
  double start = now();
  if (run({"ip", "-batch", path}) != 0) return -1;
  double t = now() - start;
  return kernel_route_count() >= n ? t : -1;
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
  pid_t d = spawn({ormel, "-f", "/tmp/oserv_bench.conf", "-P", "2399", "--pid_file", "/tmp/oserv_bench.pid"});
  struct stat st;
  for (int i = 0; i < 500 && stat("/tmp/oserv_bench.pid", &st) != 0; i++) usleep(10000);
  double start = now();
  int ok = run({probe, "batch"}, path) == 0;
  long have = 0;
  while (ok && (have = kernel_route_count()) < n && now() - start < 300) usleep(20000);
  double t = now() - start;
  kill(d, SIGINT);
  waitpid(d, nullptr, 0);
  return ok && have >= n ? t : -1;
}

double in_child(double (*fn)(int, const char *, const char *), int n, const char *a, const char *b) {
  int p[2];
  if (pipe(p) < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    double t = fresh_namespace() ? fn(n, a, b) : -1;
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  if (!getenv("SANDBOX") || argc < 4) {
    fprintf(stderr, "usage: sandbox oserv_bench N ORMEL PROBE\n");
    return 2;
  }
  int n = atoi(argv[1]);
  const int rounds = 3;
  std::vector<double> ipb, cli;
  for (int r = 0; r < rounds; r++) {
    ipb.push_back(in_child(case_ip_batch, n, nullptr, nullptr));
    cli.push_back(in_child(case_client, n, argv[2], argv[3]));
    fprintf(stderr, "round %d: ip -batch %.3f s, client %.3f s\n", r + 1, ipb.back(), cli.back());
  }
  if (*std::min_element(ipb.begin(), ipb.end()) < 0 || *std::min_element(cli.begin(), cli.end()) < 0) {
    fprintf(stderr, "a case failed\n");
    return 1;
  }
  printf("routes: %d (median of %d runs, each in a fresh namespace)\n", n, rounds);
  printf("ip -batch:                 %.3f s\n", median(ipb));
  printf("route client via .oserv:   %.3f s\n", median(cli));
  printf("ratio client / ip -batch:  %.2f\n", median(cli) / median(ipb));
  return 0;
}
