// ormel as a process: options, start-up order, pid file and signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::read_file;
using testsupport::run;

std::string ormel() { return testsupport::build_path("routemgr/ormel"); }

// The "start-up: NAME" lines a run logged, in order.
std::vector<std::string> steps(const std::string &out) {
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t p = line.find("start-up: ");
    if (p != std::string::npos) names.push_back(line.substr(p + 10, line.find(' ', p + 10) - p - 10));
  }
  return names;
}

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    unlink("/var/run/ormel.pid");
    ASSERT_TRUE(testsupport::write_file("/etc/ormel.conf", ""));  // start-up needs one
  }
};

struct OptionCase {
  std::vector<std::string> args;
  int status;
  const char *out;  // expected start of standard output, or null
  const char *err;  // expected text in standard error, or null
};

TEST_F(Daemon, OptionTable) {
  const OptionCase cases[] = {
      {{"-h"}, 0, "Usage : ormel [OPTION...]\n\nDaemon which manages kernel routing table management", nullptr},
      {{"--help"}, 0, "Usage : ormel [OPTION...]", nullptr},
      {{"-v"}, 0, "ormel version 0.95a (mipsel-linux)\n", nullptr},
      {{"--version"}, 0, "ormel version 0.95a (mipsel-linux)\n", nullptr},
      {{"-x"}, 1, nullptr, "Try `ormel --help' for more information.\n"},
      {{"-i", "/tmp/pid"}, 1, nullptr, "Try `ormel --help' for more information.\n"},
      {{"-f"}, 1, nullptr, "Try `ormel --help' for more information.\n"},
      {{"--bogus"}, 1, nullptr, "Try `ormel --help' for more information.\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {ormel()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run(argv);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(r.exit_code, c.status);
    if (c.out) {
      EXPECT_EQ(r.out.substr(0, strlen(c.out)), c.out);
    }
    if (c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out.find("start-up:"), std::string::npos);
  }
  auto help = run({ormel(), "-h"});
  EXPECT_NE(help.out.find("-i, --pid_file     Set process identifier file name\n"), std::string::npos);
  EXPECT_NE(help.out.find("\nReport bugs to "), std::string::npos);
}

TEST_F(Daemon, BatchModeRunsTheStartUpInOrderAndStops) {
  auto r = run({ormel(), "-b"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(steps(r.out), (std::vector<std::string>{"cmd_init", "vty_init", "ormel_init", "rib_init", "ormel_if_init",
                                                    "ormel_vty_init", "access_list_init", "kernel_init",
                                                    "interface_list", "route_read", "sort_node", "rib_sweep_route",
                                                    "vty_read_config", "rib_weed_tables"}));
  EXPECT_NE(access("/var/run/ormel.pid", F_OK), 0);

  auto keep = run({ormel(), "-b", "-k", "-l"});
  EXPECT_EQ(keep.exit_code, 0);
  auto s = steps(keep.out);
  EXPECT_EQ(std::count(s.begin(), s.end(), "rib_sweep_route"), 0);
  EXPECT_EQ(s.size(), 13u);
}

TEST_F(Daemon, PortOption) {
  struct {
    const char *arg, *port;
  } cases[] = {{"0", "23"}, {"65535", "65535"}, {"2323", "2323"}};
  for (auto c : cases) {
    Child d({ormel(), "-P", c.arg, "--pid_file", "/tmp/p"});
    ASSERT_TRUE(d.wait_output("vty_serv_sock")) << d.out();
    EXPECT_TRUE(d.wait_output(std::string("vty_serv_sock * ") + c.port + "\n", 2000)) << c.arg << ": " << d.out();
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait().exit_code, 0);
  }
  // No number, trailing text, out of range: refused before anything starts,
  // where atoi made them the default port or cut them to 16 bits.
  for (const char *bad : {"abc", "70000", "23x", "-1", ""}) {
    auto r = run({ormel(), "-P", bad, "--pid_file", "/tmp/p"});
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_NE(r.err.find("--help' for more information."), std::string::npos) << bad << ": " << r.err;
    EXPECT_EQ(r.out.find("vty_serv_sock"), std::string::npos) << bad << ": " << r.out;
  }
}

TEST_F(Daemon, UnresolvableListenerAddressEndsTheDaemonWithOne) {
  auto r = run({ormel(), "-A", "no-such-host.invalid", "--pid_file", "/tmp/p"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("getaddrinfo failed: "), std::string::npos) << r.err;
}

TEST_F(Daemon, PidFileAndSignals) {
  Child d({ormel()});
  ASSERT_TRUE(d.wait_output("start-up: vty_serv_sock")) << d.out();
  EXPECT_EQ(read_file("/var/run/ormel.pid"), std::to_string(d.pid()) + "\n");

  d.signal(SIGUSR1);
  d.signal(SIGHUP);
  ASSERT_TRUE(d.wait_output("SIGHUP received\n"));
  EXPECT_TRUE(d.running());

  d.signal(SIGTERM);
  auto r = d.wait();
  EXPECT_EQ(r.exit_code, 0);
  size_t term = r.out.find("ORMEL: Terminating on signal\n");
  ASSERT_NE(term, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("start-up: rib_close", term), std::string::npos);
}

TEST_F(Daemon, RetainKeepsRoutesOnInterrupt) {
  Child d({ormel(), "-r", "--pid_file=/tmp/ormel.pid"});
  ASSERT_TRUE(d.wait_output("start-up: vty_serv_sock"));
  EXPECT_EQ(read_file("/tmp/ormel.pid"), std::to_string(d.pid()) + "\n");
  d.signal(SIGINT);
  auto r = d.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Terminating on signal"), std::string::npos);
  EXPECT_EQ(r.out.find("rib_close"), std::string::npos);
}

TEST_F(Daemon, UnwritablePidFileDoesNotStopTheDaemon) {
  Child d({ormel(), "--pid_file", "/nonexistent/dir/ormel.pid"});
  ASSERT_TRUE(d.wait_output("start-up: vty_serv_sock"));
  EXPECT_TRUE(d.running());
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait().exit_code, 0);
}

}  // namespace
