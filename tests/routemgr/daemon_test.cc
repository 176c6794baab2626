// ormel as a process: options, pid file, signals, and what its start and
// stop do to the kernel's routes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::read_file;
using testsupport::run;

std::string ormel() { return testsupport::build_path("routemgr/ormel"); }

// The kernel's line for dst in the main table, "" when there is none.
std::string kernel_route(const std::string &dst) {
  auto r = run({"ip", "-N", "-j", "route", "show", "table", "main"});
  std::string key = "{\"dst\":\"" + dst + "\"";
  size_t at = r.out.find(key);
  if (at == std::string::npos) return "";
  return r.out.substr(at, r.out.find('}', at) - at + 1);
}

// The daemon's route for dst, asked through its route-client socket, once
// the kernel holds it.
bool install_through_daemon(const std::string &dst) {
  auto r = run({testsupport::build_path("tools/routemgr/oserv_probe"), "add", "3", dst, "via", "10.9.0.2"});
  if (r.exit_code != 0) return false;
  for (long end = testsupport::now_ms() + 20000; testsupport::now_ms() < end; usleep(20000))
    if (!kernel_route(dst).empty()) return true;
  return false;
}

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    unlink("/var/run/ormel.pid");
    ASSERT_TRUE(testsupport::write_file("/etc/ormel.conf", ""));  // start-up needs one
    ASSERT_EQ(run({"ip", "link", "add", "d0", "type", "ifb"}).exit_code, 0);
    ASSERT_EQ(run({"ip", "addr", "add", "10.9.0.1/24", "dev", "d0"}).exit_code, 0);
    ASSERT_EQ(run({"ip", "link", "set", "d0", "up"}).exit_code, 0);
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

// Its own protocol's routes (11) are an earlier run's: swept unless -k.
TEST_F(Daemon, BatchModeSweepsAnEarlierRunsRoutesUnlessKeepKernel) {
  ASSERT_EQ(run({"ip", "route", "add", "172.22.0.0/16", "via", "10.9.0.2", "proto", "11"}).exit_code, 0);
  ASSERT_EQ(run({"ip", "route", "add", "172.23.0.0/16", "via", "10.9.0.2"}).exit_code, 0);
  auto keep = run({ormel(), "-b", "-k", "-l"});
  EXPECT_EQ(keep.exit_code, 0) << keep.out;
  EXPECT_EQ(keep.out.find("start-up:"), std::string::npos) << keep.out;
  EXPECT_FALSE(kernel_route("172.22.0.0/16").empty());

  auto sweep = run({ormel(), "-b"});
  EXPECT_EQ(sweep.exit_code, 0) << sweep.out;
  EXPECT_EQ(sweep.out.find("start-up:"), std::string::npos) << sweep.out;
  EXPECT_TRUE(kernel_route("172.22.0.0/16").empty());
  EXPECT_FALSE(kernel_route("172.23.0.0/16").empty());
  EXPECT_NE(access("/var/run/ormel.pid", F_OK), 0);
}

TEST_F(Daemon, PortOption) {
  struct {
    const char *arg;
    int port;
  } cases[] = {{"0", 23}, {"65535", 65535}, {"2323", 2323}};
  for (auto c : cases) {
    Child d({ormel(), "-P", c.arg, "--pid_file", "/tmp/p"});
    EXPECT_TRUE(d.wait_listening(c.port)) << c.arg << ": " << d.out() << d.err();
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait().exit_code, 0);
  }
  // No number, trailing text, out of range: refused before anything starts,
  // where atoi made them the default port or cut them to 16 bits.
  for (const char *bad : {"abc", "70000", "23x", "-1", ""}) {
    auto r = run({ormel(), "-P", bad, "--pid_file", "/tmp/p"});
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_NE(r.err.find("--help' for more information."), std::string::npos) << bad << ": " << r.err;
    EXPECT_EQ(r.out, "") << bad;
  }
}

TEST_F(Daemon, UnresolvableListenerAddressEndsTheDaemonWithOne) {
  auto r = run({ormel(), "-A", "no-such-host.invalid", "--pid_file", "/tmp/p"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("getaddrinfo failed: "), std::string::npos) << r.err;
}

TEST_F(Daemon, PidFileAndSignals) {
  Child d({ormel()});
  ASSERT_TRUE(d.wait_listening(23)) << d.out() << d.err();
  EXPECT_EQ(read_file("/var/run/ormel.pid"), std::to_string(d.pid()) + "\n");
  ASSERT_TRUE(install_through_daemon("10.50.0.0/16")) << d.out() << d.err();

  d.signal(SIGUSR1);
  d.signal(SIGHUP);
  ASSERT_TRUE(d.wait_output("SIGHUP received\n"));
  EXPECT_TRUE(d.running());

  d.signal(SIGTERM);
  auto r = d.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("ORMEL: Terminating on signal\n"), std::string::npos) << r.out;
  EXPECT_TRUE(kernel_route("10.50.0.0/16").empty()) << "removed at the stop";
  EXPECT_EQ(r.out.find("start-up:"), std::string::npos) << r.out;
}

TEST_F(Daemon, RetainKeepsRoutesOnInterrupt) {
  Child d({ormel(), "-r", "--pid_file=/tmp/ormel.pid"});
  ASSERT_TRUE(d.wait_listening(23)) << d.out() << d.err();
  EXPECT_EQ(read_file("/tmp/ormel.pid"), std::to_string(d.pid()) + "\n");
  ASSERT_TRUE(install_through_daemon("10.51.0.0/16")) << d.out() << d.err();
  d.signal(SIGINT);
  auto r = d.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Terminating on signal"), std::string::npos);
  EXPECT_FALSE(kernel_route("10.51.0.0/16").empty()) << "-r keeps it";
}

TEST_F(Daemon, UnwritablePidFileDoesNotStopTheDaemon) {
  Child d({ormel(), "--pid_file", "/nonexistent/dir/ormel.pid"});
  ASSERT_TRUE(d.wait_listening(23)) << d.out() << d.err();
  EXPECT_TRUE(d.running());
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait().exit_code, 0);
}

}  // namespace
