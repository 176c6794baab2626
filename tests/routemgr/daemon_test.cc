// ormel as a process: options, pid file, signals, and what its start and
// stop do to the kernel's routes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/plant.h"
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

// What another user left at the route-client socket's path before the
// start: ormel serves its own socket there, root's and 0700, which she
// cannot reach, and logs one line for a folder it moved aside.
enum class OservPlant { EMPTY_FOLDER, FULL_FOLDER, FILE, LINK, SOCKET };
struct OservPlantCase {
  const char *name;
  OservPlant plant;
  bool folder;  // moved aside, with what she put in it
};
void PrintTo(const OservPlantCase &c, std::ostream *os) { *os << c.name; }
class OservPlanted : public Daemon, public ::testing::WithParamInterface<OservPlantCase> {};

constexpr char OSERV[] = "/tmp/.oserv";
constexpr char VICTIM[] = "/run/victim";

TEST_P(OservPlanted, DaemonServesItsOwnSocket) {
  const OservPlantCase &c = GetParam();
  ASSERT_TRUE(testsupport::write_file(VICTIM, "secret\n"));
  ASSERT_EQ(chmod(VICTIM, 0600), 0);
  int hers = -1;  // her listener, for the SOCKET row
  switch (c.plant) {
    case OservPlant::EMPTY_FOLDER: ASSERT_EQ(testsupport::as_other("mkdir /tmp/.oserv").exit_code, 0); break;
    case OservPlant::FULL_FOLDER:
      ASSERT_EQ(testsupport::as_other("mkdir -m 0777 /tmp/.oserv; echo hers >/tmp/.oserv/keep").exit_code, 0);
      break;
    case OservPlant::FILE:
      ASSERT_EQ(testsupport::as_other("echo hers >/tmp/.oserv; chmod 0666 /tmp/.oserv").exit_code, 0);
      break;
    case OservPlant::LINK: ASSERT_EQ(testsupport::as_other("ln -s /run/victim /tmp/.oserv").exit_code, 0); break;
    case OservPlant::SOCKET: {
      hers = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof sa.sun_path, "%s", OSERV);
      ASSERT_EQ(bind(hers, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
      ASSERT_EQ(listen(hers, 8), 0);
      ASSERT_EQ(chmod(OSERV, 0777), 0);
      ASSERT_EQ(lchown(OSERV, testsupport::kOtherUid, testsupport::kOtherGid), 0);
      break;
    }
  }

  Child d({ormel(), "-P", "2330", "--pid_file", "/tmp/p"});
  ASSERT_TRUE(d.wait_listening(2330)) << d.out() << d.err();
  ASSERT_TRUE(install_through_daemon("10.61.0.0/16")) << d.out() << d.err();
  struct stat st;
  ASSERT_EQ(lstat(OSERV, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  auto her_probe = testsupport::as_other(testsupport::build_path("tools/routemgr/oserv_probe") + " lookup 10.61.0.1");
  EXPECT_NE(her_probe.exit_code, 0);
  EXPECT_NE(her_probe.err.find("Permission denied"), std::string::npos) << her_probe.err;
  if (hers >= 0) {
    struct pollfd p = {hers, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "a route client reached her socket";
    close(hers);
  }
  EXPECT_EQ(read_file(VICTIM), "secret\n");
  ASSERT_EQ(stat(VICTIM, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::vector<std::string> beside = testsupport::names_beside(OSERV);
  size_t lines = 0;
  for (size_t at = d.out().find(": moved aside to /tmp/.oserv."); at != std::string::npos;
       at = d.out().find(": moved aside to /tmp/.oserv.", at + 1))
    lines++;
  if (c.folder) {
    EXPECT_EQ(lines, 1u) << d.out();
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_NE(d.out().find("/tmp/.oserv is a folder: moved aside to " + beside[0] + "\n"), std::string::npos)
        << d.out();
    ASSERT_EQ(lstat(beside[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, testsupport::kOtherUid);
    if (c.plant == OservPlant::FULL_FOLDER) {
      EXPECT_EQ(read_file(beside[0] + "/keep"), "hers\n");
    }
  } else {
    EXPECT_EQ(lines, 0u) << d.out();
    EXPECT_TRUE(beside.empty()) << beside[0];
  }
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait().exit_code, 0);
}

const OservPlantCase oserv_plant_cases[] = {
    {"EmptyFolder", OservPlant::EMPTY_FOLDER, true},
    {"FullFolder", OservPlant::FULL_FOLDER, true},
    {"File", OservPlant::FILE, false},
    {"LinkToARootOnlyFile", OservPlant::LINK, false},
    {"ListeningSocket", OservPlant::SOCKET, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, OservPlanted, ::testing::ValuesIn(oserv_plant_cases),
                         [](const ::testing::TestParamInfo<OservPlantCase> &i) { return std::string(i.param.name); });

// Her two loops make a folder at /tmp/.oserv again after every move aside,
// from before the start: ormel runs at each of 5 starts and answers telnet;
// where the kernel exchanges two names it serves route clients at once,
// on one without that (the router's) at the latest within 10 s of the
// loops' end, as it tries again every 5 s.
class OservLoops : public Daemon, public ::testing::WithParamInterface<bool> {};

TEST_P(OservLoops, DaemonRunsAndServesOnceTheNameIsFree) {
  const bool old_kernel = GetParam();
  testsupport::User her = testsupport::make_user();
  ASSERT_NE(her.uid, 0u);
  const std::vector<std::string> argv =
      testsupport::kernel_argv(old_kernel, {ormel(), "-P", "2332", "--pid_file", "/tmp/p"});
  for (int start = 0; start < 5; start++) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    unlink(OSERV);  // root's socket of the last start: her loops take the name again
    testsupport::FolderLoops loops(her, OSERV);
    ASSERT_TRUE(testsupport::her_folder_stands(her, OSERV)) << "her folder stood first";
    Child d(argv);
    ASSERT_TRUE(d.wait_listening(2332)) << d.out() << d.err();
    EXPECT_TRUE(d.running());
    const std::string dst = "10.62." + std::to_string(start) + ".0/24";
    if (!old_kernel) {
      ASSERT_TRUE(install_through_daemon(dst)) << d.out() << d.err();
    } else {
      loops.stop();
      const long freed = testsupport::now_ms();
      bool served = false;
      for (long end = freed + 10000; !served && testsupport::now_ms() < end; usleep(100000))
        served = run({testsupport::build_path("tools/routemgr/oserv_probe"), "lookup", "10.9.0.1"}).exit_code == 0;
      EXPECT_TRUE(served) << "no route client within 10 s of the loops' end\n" << d.out();
      EXPECT_TRUE(install_through_daemon(dst)) << d.out() << d.err();
      // One line at most for the name she held, whatever the tries.
      const std::string out = d.out(), note = "/tmp/.oserv is taken again each time it is freed";
      size_t notes = 0;
      for (size_t at = out.find(note); at != std::string::npos; at = out.find(note, at + 1)) notes++;
      EXPECT_LE(notes, 1u) << out;
    }
    struct stat st;
    ASSERT_EQ(lstat(OSERV, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait().exit_code, 0);
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, OservLoops, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "WithoutRenameat2" : "WithRenameat2");
                         });

// A folder that cannot be moved (a mount point): the daemon says why and
// ends, rather than run on with no route client able to reach it.
TEST_F(Daemon, SocketPathThatCannotBeTakenEndsTheDaemon) {
  ASSERT_EQ(mkdir(OSERV, 0755), 0);
  ASSERT_EQ(mount("none", OSERV, "tmpfs", 0, "mode=0755"), 0);
  auto r = run({ormel(), "-P", "2331", "--pid_file", "/tmp/p"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("rename: Device or resource busy\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Can't serve route clients on /tmp/.oserv, exiting\n"), std::string::npos) << r.out;
  EXPECT_TRUE(testsupport::names_beside(OSERV).empty());
  umount(OSERV);
}

}  // namespace
