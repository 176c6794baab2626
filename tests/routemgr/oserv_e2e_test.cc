// ormel and its route clients against the real kernel, in the sandbox: the
// probe (its own codec) on "/tmp/.oserv", `ip -N -j route` as observer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/shell/vty_daemon.h"
#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::run;

std::string ormel() { return testsupport::build_path("routemgr/ormel"); }
std::string probe_bin() { return testsupport::build_path("tools/routemgr/oserv_probe"); }

using testsupport::now_ms;

// The kernel's line for dst in the main table, "" when there is none.
std::string kernel_route(const std::string &dst) {
  auto r = run({"ip", "-N", "-j", "route", "show", "table", "main"});
  std::string key = "{\"dst\":\"" + dst + "\"";
  size_t at = r.out.find(key);
  if (at == std::string::npos) return "";
  return r.out.substr(at, r.out.find('}', at) - at + 1);
}

bool wait_route(const std::string &dst, bool present, int ms = 5000) {
  for (long end = now_ms() + ms; now_ms() < end; usleep(20000))
    if (!kernel_route(dst).empty() == present) return true;
  return false;
}

class Clients : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_EQ(run({"ip", "link", "add", "d0", "type", "ifb"}).exit_code, 0);
    ASSERT_EQ(run({"ip", "addr", "add", "10.9.0.1/24", "dev", "d0"}).exit_code, 0);
    ASSERT_EQ(run({"ip", "link", "set", "d0", "up"}).exit_code, 0);
    ASSERT_TRUE(testsupport::write_file("/tmp/ormel.conf", "hostname r1\npassword pw\n"));
  }
  void TearDown() override { run({"ip", "link", "del", "d0"}); }

  std::unique_ptr<Child> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {ormel(), "-f", "/tmp/ormel.conf", "-P", "2323"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto d = std::make_unique<Child>(argv);
    EXPECT_TRUE(d->wait_listening(2323)) << d->out() << d->err();
    return d;
  }
  static testsupport::Result probe(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {probe_bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }
};

TEST_F(Clients, RouteInstalledReinstalledAndRemovedAtExit) {
  auto d = start();
  EXPECT_EQ(probe({"add", "3", "10.50.0.0/16", "via", "10.9.0.2", "metric", "7"}).exit_code, 0);
  ASSERT_TRUE(wait_route("10.50.0.0/16", true));
  std::string line = kernel_route("10.50.0.0/16");
  EXPECT_NE(line.find("\"gateway\":\"10.9.0.2\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"protocol\":\"11\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"metric\":7"), std::string::npos) << line;

  auto lookup = probe({"import", "10.50.0.0/16"});
  EXPECT_NE(lookup.out.find("import_lookup addr=10.50.0.0 metric=7 nexthops=1 3:10.9.0.2"), std::string::npos)
      << lookup.out;

  // Someone else deletes it: it comes back.
  ASSERT_EQ(run({"ip", "route", "del", "10.50.0.0/16"}).exit_code, 0);
  EXPECT_TRUE(wait_route("10.50.0.0/16", true)) << d->out();

  // The client deletes it.
  EXPECT_EQ(probe({"del", "3", "10.50.0.0/16"}).exit_code, 0);
  EXPECT_TRUE(wait_route("10.50.0.0/16", false));

  probe({"add", "3", "10.51.0.0/16", "via", "10.9.0.2"});
  ASSERT_TRUE(wait_route("10.51.0.0/16", true));
  d->signal(SIGTERM);
  EXPECT_EQ(d->wait().exit_code, 0);
  EXPECT_TRUE(kernel_route("10.51.0.0/16").empty());
}

TEST_F(Clients, RetainKeepAndSweep) {
  auto d = start({"-r"});
  probe({"add", "3", "10.52.0.0/16", "via", "10.9.0.2"});
  ASSERT_TRUE(wait_route("10.52.0.0/16", true));
  d->signal(SIGTERM);
  EXPECT_EQ(d->wait().exit_code, 0);
  EXPECT_FALSE(kernel_route("10.52.0.0/16").empty()) << "-r keeps the route";

  // -k keeps the leftover through a start and a stop.
  auto k = start({"-k"});
  EXPECT_FALSE(kernel_route("10.52.0.0/16").empty());
  k->signal(SIGTERM);
  EXPECT_EQ(k->wait().exit_code, 0);
  EXPECT_FALSE(kernel_route("10.52.0.0/16").empty());

  // A plain start sweeps it.
  auto s = start();
  EXPECT_TRUE(kernel_route("10.52.0.0/16").empty()) << s->out();
  s->signal(SIGTERM);
  s->wait();
}

TEST_F(Clients, LinkDownReachesAWatcherInOrder) {
  auto d = start();
  Child watch({probe_bin(), "watch", "-t", "3000", "ifinfo", "type", "2"});
  ASSERT_TRUE(watch.wait_output("prefix=10.9.0.0/24"));
  ASSERT_EQ(run({"ip", "link", "set", "d0", "down"}).exit_code, 0);
  ASSERT_TRUE(watch.wait_output("route_delete type=2")) << watch.out();
  std::string out = watch.out();
  size_t down = out.find("interface_down name=d0");
  size_t del = out.find("route_delete type=2 flags=0x10 message=3 prefix=10.9.0.0/24");
  ASSERT_NE(down, std::string::npos) << out;
  ASSERT_NE(del, std::string::npos) << out;
  EXPECT_LT(down, del);
  EXPECT_NE(out.find("address_add index="), std::string::npos);
  d->signal(SIGTERM);
  d->wait();
}

TEST_F(Clients, HostileClientsLeaveTheDaemonServing) {
  auto d = start();
  const char *bad[] = {
      "00 00 07", "00 02 01", "10 01 07", "ff ff 07", "00 0b 07 03 00 00 21 0a 00 00 00", "00 09 07 03 00 01 08 0a ff",
      "00 03 09", "00 03 c8"};
  for (const char *hex : bad) {
    auto r = probe({"raw", hex, "-t", "100"});
    EXPECT_EQ(r.exit_code, 0) << hex;
  }
  // Many clients at once, then one that stops reading while routes flow.
  std::vector<std::unique_ptr<Child>> many;
  for (int i = 0; i < 50; i++)
    // Watches outlive a slow start of all fifty; they are killed at the end.
    many.push_back(std::make_unique<Child>(std::vector<std::string>{probe_bin(), "watch", "-t", "30000", "type", "3"}));
  for (auto &c : many) EXPECT_TRUE(c->wait_output("sent"));
  EXPECT_EQ(probe({"add", "3", "10.53.0.0/16", "via", "10.9.0.2"}).exit_code, 0);
  for (auto &c : many) EXPECT_TRUE(c->wait_output("prefix=10.53.0.0/16")) << c->out();
  many.clear();
  EXPECT_TRUE(d->running());
  auto lookup = probe({"lookup", "10.53.1.1"});
  EXPECT_NE(lookup.out.find("nexthop_lookup addr=10.53.1.1 metric=0 nexthops=1 3:10.9.0.2"), std::string::npos)
      << lookup.out;
  d->signal(SIGTERM);
  EXPECT_EQ(d->wait().exit_code, 0);
}

int open_descriptors(pid_t pid) {
  return atoi(run({"bash", "-c", "ls /proc/" + std::to_string(pid) + "/fd | wc -l"}).out.c_str());
}

// Telnet connections that never log in, from three addresses, many more
// than the caps:
// the daemon holds a few of them, an operator from elsewhere logs in and a
// route client adds a route meanwhile, and afterwards the daemon holds the
// descriptors it held before.
TEST_F(Clients, TelnetFloodLeavesOperatorsAndRouteClientsServed) {
  struct rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  auto d = start();
  usleep(200000);
  int before = open_descriptors(d->pid());
  {
    std::vector<std::unique_ptr<vtydaemon::Client>> flood;
    const char *sources[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
    for (int i = 0; i < 90; i++) flood.push_back(std::make_unique<vtydaemon::Client>(sources[i % 3]));
    usleep(300000);
    int held = open_descriptors(d->pid());
    EXPECT_LE(held - before, 3 * 8 + 2) << "sessions at the password prompt are capped";
    vtydaemon::Client op("127.0.0.20");
    ASSERT_TRUE(op.expect("Password: ", 5000));
    op.send("pw\r\n");
    EXPECT_TRUE(op.expect("r1> ", 5000)) << op.out();
    EXPECT_EQ(probe({"add", "3", "10.54.0.0/16", "via", "10.9.0.2"}).exit_code, 0);
    EXPECT_TRUE(wait_route("10.54.0.0/16", true)) << d->out();
    printf("daemon descriptors: %d before, %d during the flood\n", before, held);
  }
  for (int i = 0; i < 50 && open_descriptors(d->pid()) != before; i++) usleep(100000);
  EXPECT_EQ(open_descriptors(d->pid()), before);
  EXPECT_TRUE(d->running());
  d->signal(SIGTERM);
  EXPECT_EQ(d->wait().exit_code, 0);
}

int threads(pid_t pid) {
  std::string status = testsupport::read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("Threads:");
  return at == std::string::npos ? -1 : atoi(status.c_str() + at + 8);
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// 1,100 idle connections to the route-client socket: the daemon holds its
// cap of them and closes the rest unread with one log line, while telnet
// logins and a command's child program are served; once they go it holds
// what it held before, and a new route client adds a route.
TEST_F(Clients, IdleRouteClientsPastTheCapAreRefused) {
  struct rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  ASSERT_GE(lim.rlim_cur, 1300u);
  auto d = start();
  usleep(200000);
  const int fds_before = open_descriptors(d->pid()), threads_before = threads(d->pid());
  {
    std::vector<int> idle;
    long t0 = now_ms();
    for (int i = 0; i < 1100; i++) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof sa.sun_path, "/tmp/.oserv");
      ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0) << i;
      idle.push_back(fd);
    }
    long dialled = now_ms() - t0;
    // Each refused one sees its end; the daemon has read nothing of any.
    int held = 0;
    for (long end = now_ms() + 3000; now_ms() < end; usleep(50000)) {
      held = 0;
      for (int fd : idle) {
        char b;
        held += recv(fd, &b, 1, MSG_DONTWAIT) != 0;
      }
      if (held <= 64) break;
    }
    EXPECT_EQ(held, 64);
    EXPECT_LE(open_descriptors(d->pid()), fds_before + 64);
    vtydaemon::Client op("127.0.0.20");
    ASSERT_TRUE(op.expect("Password: ", 5000));
    op.send("pw\r\n");
    ASSERT_TRUE(op.expect("r1> ", 5000)) << op.out();
    op.send("ps\r\n");
    EXPECT_TRUE(op.expect("PID", 5000, true)) << op.out();
    EXPECT_TRUE(op.expect("r1> ", 5000)) << op.out();
    std::string log = d->out();
    EXPECT_EQ(count(log, "Route client refused: 64 clients connected"), 1u) << log;
    EXPECT_EQ(count(log, "out of range"), 0u);
    printf("1100 dialled in %ld ms: %d held; daemon descriptors %d before\n", dialled, held, fds_before);
    for (int fd : idle) close(fd);
  }
  for (int i = 0; i < 50 && open_descriptors(d->pid()) != fds_before; i++) usleep(100000);
  EXPECT_EQ(open_descriptors(d->pid()), fds_before);
  EXPECT_EQ(threads(d->pid()), threads_before);
  EXPECT_EQ(probe({"add", "3", "10.55.0.0/16", "via", "10.9.0.2"}).exit_code, 0);
  EXPECT_TRUE(wait_route("10.55.0.0/16", true)) << d->out();
  d->signal(SIGTERM);
  EXPECT_EQ(d->wait().exit_code, 0);
}

}  // namespace
