// The link configuration of the legacy managers in a fresh network
// namespace: the MTU on a real interface, the programs recorded.
#include <net/if.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/spawn.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/cm_proc.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_link.h"
#include "cellular/legacy/legacy_qmi.h"
#include "cellular/legacy/legacy_seams.h"
#include "tests/cellular/legacy_editions_fixture.h"
#include "tests/cellular/sleep_seam.h"
#include "tests/support/support.h"

using namespace legacy;

namespace {

// Checks the link set-up and stop, the script thread and the scan for other holders of a modem
// channel against real kernel state: a veth pair, parameter files in a temporary directory, live
// child processes. Hooks for starting programs, making threads and pausing are swapped, so
// commands end up in "programs" as joined strings, in call order, and the tests compare that list,
// the log and the state of the children. The fixture sets the shared globals anew for its tests.
// The two holder tests do without it, and put back the pause hook they replace.
std::mutex rec_mutex;
std::vector<std::string> programs;
std::vector<pid_t> children;

// Records the command; a DHCPv6 client is a real sleeping child, so that
// its stop can be seen.
pid_t record_program(const char *const argv[], int out_fd) {
  std::string line;
  for (int i = 0; argv[i]; i++) {
    if (i) line += ' ';
    line += argv[i];
  }
  std::lock_guard<std::mutex> lock(rec_mutex);
  programs.push_back(line);
  // Every other command reports a failed start, which is why the log shows "ret=-1:ifconfig usb0
  // up". The link code carries on regardless, so the tests still see the whole command sequence.
  if (line != "dibbler-client run") return -1;
  const char *sleeper[] = {"sleep", "30", nullptr};
  spawn_options o;
  o.out = out_fd;
  pid_t pid = spawn_start(sleeper, o);
  children.push_back(pid);
  return pid;
}

// Makes the pauses of the link code return at once.
void no_sleep(unsigned) {}

// Asks the kernel for the current MTU. The socket serves only as a handle for the ioctl, and a
// missing interface or a failed socket gives -1.
int mtu_of(const char *ifname) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", ifname);
  int r = ioctl(s, SIOCGIFMTU, &ifr);
  close(s);
  return r == 0 ? ifr.ifr_mtu : -1;
}

class LegacyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    legacy_start_program = record_program;
    programs.clear();
    children.clear();
    cm_sleep_msecs = sleepseam::seconds<no_sleep>;
    dhcpv6_clients = 0;
    qmichannel = "/dev/cdc-wdm0";
    lpaths.module_params = params.path().c_str();
    lpaths.default_script = "/nonexistent/default.script";
    // Fields that a test does not set must read as zero: with no IPv4 address, for instance, the
    // call counts as IPv6 only.
    memset(&profile, 0, sizeof(profile));
    profile.usbnet_adapter = "usb0";
    out.reset(new Output(false));
  }
  void TearDown() override {
    out.reset();
    for (pid_t p : children) kill(p, SIGKILL);
    // Back to the default paths, as the temporary directory goes away with the fixture.
    lpaths = link_paths();
  }
  std::string log() { return out->text(); }
  // Returns a copy made under the lock, so a test can compare it while another thread may still be
  // recording.
  std::vector<std::string> ran() {
    std::lock_guard<std::mutex> lock(rec_mutex);
    return programs;
  }
  testsupport::TempDir params;
  CM_PROFILE profile;
  std::unique_ptr<Output> out;
};

using V = std::vector<std::string>;

TEST_F(LegacyLink, MtuChangedBeforeTheInterfaceComesUp) {
  const char *add[] = {"ip", "link", "add", "usb0", "type", "veth", "peer", "name", "usb0p", nullptr};
  ASSERT_EQ(spawn_run(add, spawn_options()), 0);
  ASSERT_EQ(mtu_of("usb0"), 1500);
  profile.rawIP = 1;
  profile.ipv4.Address = 0x0A010203;
  profile.ipv4.Mtu = 1400;
  EXPECT_EQ(udhcpc_start(&profile), 0);
  EXPECT_EQ(mtu_of("usb0"), 1400);
  std::string l = log();
  // Each step leaves a log line, so the positions in the log stand for the order of the steps.
  size_t mtu = l.find("change mtu 1500 -> 1400\n"), up = l.find("ret=-1:ifconfig usb0 up\n");
  ASSERT_NE(mtu, std::string::npos);
  ASSERT_NE(up, std::string::npos);
  EXPECT_LT(mtu, up);
  // Not raw IP: the MTU is left alone.
  profile.rawIP = 0;
  // Differs from the 1400 now on the interface, so an unwanted change would show.
  profile.ipv4.Mtu = 1300;
  udhcpc_start(&profile);
  EXPECT_EQ(mtu_of("usb0"), 1400);
}

TEST_F(LegacyLink, BridgeModeHandsTheAddressToTheDriver) {
  // One row per channel and driver pair, with the text of its bridge_mode file: both "1" and "Y"
  // switch bridging on, "0" leaves it off.
  struct Case {
    const char *channel, *driver, *mode;
    bool bridged;
  } cases[] = {{"/dev/cdc-wdm0", "qmi_wwan", "1\n", true},
               {"/dev/qcqmi0", "GobiNet", "Y\n", true},
               {"/dev/cdc-wdm0", "qmi_wwan", "0\n", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " " + c.mode);
    programs.clear();
    qmichannel = c.channel;
    std::string dir = params.path() + "/" + c.driver + "/parameters";
    const char *mkdir_argv[] = {"mkdir", "-p", dir.c_str(), nullptr};
    ASSERT_EQ(spawn_run(mkdir_argv, spawn_options()), 0);
    testsupport::write_file(dir + "/bridge_mode", c.mode);
    // Written anew for each row: the third row shares its directory with the first and would
    // otherwise find that row's address there.
    testsupport::write_file(dir + "/bridge_ipv4", "0\n");
    profile.ipv4.Address = 0x0A010203;
    EXPECT_EQ(udhcpc_start(&profile), 0);
    if (c.bridged) {
      EXPECT_EQ(testsupport::read_file(dir + "/bridge_ipv4"), "0x0a010203\n");
      // No DHCP client runs in bridge mode; the address goes to the driver's parameter file
      // instead.
      EXPECT_EQ(ran(), (V{"ifconfig usb0 up"}));
      EXPECT_NE(log().find("echo 0x0a010203 > " + dir + "/bridge_ipv4\n"), std::string::npos);
    } else {
      EXPECT_EQ(ran(), (V{"ifconfig usb0 up", "busybox udhcpc -f -n -q -t 5 -i usb0"}));
    }
  }
}

TEST_F(LegacyLink, Ipv6OnlyCallAndTwoClientsStoppedByOneLinkDown) {
  // A non-zero first byte is enough to make the IPv6 address count as present, while the IPv4
  // address stays zero, so no udhcpc is expected.
  profile.ipv6.Address[0] = 0x20;
  profile.ipv6.PrefixLength = 64;
  EXPECT_EQ(udhcpc_start(&profile), 0);
  // A second start without a stop in between adds another client, so the count reaches 2.
  EXPECT_EQ(udhcpc_start(&profile), 0);
  EXPECT_EQ(dhcpv6_clients, 2);
  EXPECT_EQ(ran(), (V{"ifconfig usb0 up", "route -A inet6 add default usb0", "dibbler-client run", "ifconfig usb0 up",
                      "route -A inet6 add default usb0", "dibbler-client run"}));
  ASSERT_EQ(children.size(), 2U);
  EXPECT_EQ(udhcpc_stop(&profile), 0);
  EXPECT_EQ(dhcpv6_clients, 0);
  // Both of our clients end, nothing else is signalled.
  for (int i = 0; i < 100 && (kill(children[0], 0) == 0 || kill(children[1], 0) == 0); i++) usleep(20000);
  EXPECT_NE(kill(children[0], 0), 0);
  EXPECT_NE(kill(children[1], 0), 0);
  EXPECT_EQ(ran().back(), "ifconfig usb0 down");
  // A second link-down has no client to stop.
  EXPECT_EQ(udhcpc_stop(&profile), 0);
}

TEST_F(LegacyLink, BadInterfaceNameRunsNothing) {
  // A detected name beginning with "-" would reach ifconfig and udhcpc as
  // an option, so it is refused like any other bad name.
  for (const char *bad : {"", "usb0;reboot", "a-very-long-interface-name", "-x", "-wwan0"}) {
    SCOPED_TRACE(bad);
    programs.clear();
    profile.usbnet_adapter = bad;
    // With a usable address set, the name is the only reason left to refuse.
    profile.ipv4.Address = 0x0A010203;
    EXPECT_EQ(udhcpc_start(&profile), -1);
    EXPECT_EQ(udhcpc_stop(&profile), -1);
    EXPECT_EQ(ran(), V{});
  }
  EXPECT_NE(log().find("invalid interface name -wwan0\n"), std::string::npos) << log();
}

bool program_starts;
int thread_error;

TEST_F(LegacyLink, ScriptThreadMadeBeforeTheProgram) {
  legacy_start_program = [](const char *const argv[], int out_fd) -> pid_t {
    // Only records: "x" is not the DHCPv6 client, so nothing is started here and the result is
    // ignored.
    record_program(argv, -1);
    if (!program_starts) return -1;
    // The backslashes reach printf itself, which turns them into line ends: "one", an empty line,
    // "two".
    const char *sh[] = {"printf", "one\\n\\ntwo\\n", nullptr};
    spawn_options o;
    o.out = out_fd;
    return spawn_start(sh, o);
  };
  // Like pthread_create, returns the error number and leaves errno alone, so the EAGAIN the test
  // later finds in errno must be put there by the code under test.
  legacy_create_thread = [](pthread_t *t, const pthread_attr_t *a, void *(*body)(void *), void *arg) {
    return thread_error ? thread_error : pthread_create(t, a, body, arg);
  };
  struct Case {
    const char *name;
    bool starts;
    int thread_error;
    script_start want;
    bool ran;
  } cases[] = {
      {"started: every line logged", true, 0, script_start::STARTED, true},
      {"the program cannot start", false, 0, script_start::NO_PROGRAM, true},
      {"no thread: the program is never started", true, EAGAIN, script_start::NO_THREAD, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    programs.clear();
    program_starts = c.starts;
    thread_error = c.thread_error;
    const char *argv[] = {"x", nullptr};
    // Neither a valid pid nor the -1 expected on failure, so the check below proves that the call
    // wrote it.
    pid_t pid = 0;
    errno = 0;
    EXPECT_EQ(cm_run_script_thread(argv, "x", false, &pid), c.want);
    if (c.want == script_start::NO_THREAD) {
      EXPECT_EQ(errno, EAGAIN);
    }
    // An empty list in the no-thread row proves the order: the thread is made first, and without
    // it the program is not tried.
    EXPECT_EQ(ran(), c.ran ? V{"x"} : V{});
    if (c.want != script_start::STARTED) {
      EXPECT_EQ(pid, -1);
      continue;
    }
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 100 && log().find("two\n") == std::string::npos; i++) usleep(20000);
    std::string l = log();
    EXPECT_NE(l.find("] one\n"), std::string::npos);
    EXPECT_NE(l.find("] \n\n"), std::string::npos);  // a lone line end is kept
    EXPECT_NE(l.find("] two\n"), std::string::npos);
    // The thread reaps its child.
    for (int i = 0; i < 100 && kill(pid, 0) == 0; i++) usleep(20000);
    EXPECT_NE(kill(pid, 0), 0);
  }
  // SetUp does not set this hook, so it has to be put back here for later tests.
  legacy_create_thread = pthread_create;
}

}  // namespace

namespace {

// The holder scan of these managers stops any other process, a newer
// (higher) pid too; a process that ignores SIGTERM gets SIGKILL.
pid_t scan_target;
int scan_sleeps;
// Stands in for the pause between signals: counts it, then waits up to about 1 s for the target to
// end. WNOWAIT leaves the zombie in place, so the test can still read which signal ended it.
void wait_target(unsigned) {
  scan_sleeps++;
  // Until it has ended (a zombie, left for the test to reap).
  for (int i = 0; i < 200; i++) {
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    // With WNOHANG, waitid also returns 0 when nothing has ended; only a non-zero si_pid tells the
    // two apart.
    if (waitid(P_PID, static_cast<id_t>(scan_target), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid) break;
    usleep(5000);
  }
}

TEST(LegacyHolders, EveryOtherHolderIsStopped) {
  testsupport::TempDir dir;
  std::string channel = dir.path() + "/cdc-wdm0";
  testsupport::write_file(channel, "");
  // A plain holder ends at the first SIGTERM, after one pause; one that ignores it takes sixteen
  // pauses and a SIGKILL; without every_other the newer holder is left alone.
  struct Case {
    bool every_other;
    bool ignore_term;
    int stopped, sleeps;
  } cases[] = {{true, false, 1, 1}, {true, true, 1, 16}, {false, false, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.every_other) + std::to_string(c.ignore_term));
    int fd = open(channel.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Long enough to outlast sixteen pauses on a busy machine: a holder
    // that ends by itself would end the scan early.
    const char *plain[] = {"sleep", "600", nullptr};
    // An ignored signal stays ignored across exec, so the sleep that replaces the shell ignores
    // SIGTERM too.
    const char *stubborn[] = {"sh", "-c", "trap '' TERM; exec sleep 600", nullptr};
    spawn_options o;
    o.in = fd;
    pid_t holder = spawn_start(c.ignore_term ? stubborn : plain, o);
    // From here on the child alone holds the channel, not the test process.
    close(fd);
    // The last row depends on the holder having a higher pid than the scanning process.
    ASSERT_GT(holder, getpid());
    // Wait until the child holds the channel and runs sleep (the shell has
    // set its trap by then).
    for (int i = 0; i < 400; i++) {
      char link[512];
      ssize_t n = readlink(("/proc/" + std::to_string(holder) + "/fd/0").c_str(), link, sizeof(link) - 1);
      if (n > 0 && std::string(link, static_cast<size_t>(n)) == channel &&
          testsupport::read_file("/proc/" + std::to_string(holder) + "/comm") == "sleep\n")
        break;
      usleep(5000);
    }
    usleep(50000);
    scan_target = holder;
    scan_sleeps = 0;
    auto saved = cm_sleep_msecs;
    cm_sleep_msecs = sleepseam::seconds<wait_target>;
    EXPECT_EQ(cm_kill_same_device_process("/usr/sbin/pathiro-CM", channel.c_str(), c.every_other), c.stopped);
    cm_sleep_msecs = saved;
    EXPECT_EQ(scan_sleeps, c.sleeps);
    int st = 0;
    if (c.stopped) {
      ASSERT_EQ(waitpid(holder, &st, 0), holder);
      EXPECT_TRUE(WIFSIGNALED(st));
      EXPECT_EQ(WTERMSIG(st), c.ignore_term ? SIGKILL : SIGTERM);
    } else {
      // A result of 0 means that the child is still running.
      EXPECT_EQ(waitpid(holder, &st, WNOHANG), 0);
      kill(holder, SIGKILL);
      waitpid(holder, &st, 0);
    }
  }
}

// In the sandbox's PID namespace the next pid can be chosen: the holder
// ends after its first SIGTERM, and during the pause that follows its
// number goes to a new process that holds the channel too. The stop must
// end there, without signalling the newcomer.
int reuse_fd = -1;
pid_t reused = -1;
// Runs as the scan's pause. If any step before the spawn fails, "reused" stays -1 and the test
// stops at its assertion.
void reuse_the_pid(unsigned) {
  scan_sleeps++;
  int st;
  // The number becomes free only when the zombie has been reaped.
  if (waitpid(scan_target, &st, 0) != scan_target) return;
  int f = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (f < 0) return;
  // The kernel hands out the next free number after this one: for holder 50 it writes 49, and the
  // next process gets 50.
  std::string last = std::to_string(scan_target - 1);
  bool set = write(f, last.data(), last.size()) == static_cast<ssize_t>(last.size());
  close(f);
  if (!set) return;
  const char *argv[] = {"sleep", "30", nullptr};
  spawn_options o;
  o.in = reuse_fd;
  reused = spawn_start(argv, o);
  // Until it runs sleep, so that the scan would see it as it is.
  for (int i = 0; i < 200; i++) {
    char link[512];
    ssize_t n = readlink(("/proc/" + std::to_string(reused) + "/exe").c_str(), link, sizeof(link) - 1);
    // Until exec the link still names the test program.
    if (n > 0 && std::string(link, static_cast<size_t>(n)).find("sleep") != std::string::npos) break;
    usleep(5000);
  }
  usleep(50000);
}

TEST(LegacyHolders, ReusedPidIsNeverSignalled) {
  testsupport::TempDir dir;
  std::string channel = dir.path() + "/cdc-wdm0";
  testsupport::write_file(channel, "");
  reuse_fd = open(channel.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reuse_fd, 0);
  const char *argv[] = {"sleep", "30", nullptr};
  spawn_options o;
  o.in = reuse_fd;
  pid_t holder = spawn_start(argv, o);
  ASSERT_GT(holder, 0);
  for (int i = 0; i < 200; i++) {
    char link[512];
    ssize_t n = readlink(("/proc/" + std::to_string(holder) + "/fd/0").c_str(), link, sizeof(link) - 1);
    if (n > 0 && std::string(link, static_cast<size_t>(n)) == channel) break;
    usleep(5000);
  }
  usleep(50000);
  scan_target = holder;
  scan_sleeps = 0;
  reused = -1;
  auto saved = cm_sleep_msecs;
  cm_sleep_msecs = sleepseam::seconds<reuse_the_pid>;
  // Only the first holder counts as stopped.
  EXPECT_EQ(cm_kill_same_device_process("/usr/sbin/pathiro-CM", channel.c_str(), true), 1);
  cm_sleep_msecs = saved;
  close(reuse_fd);
  ASSERT_GT(reused, 0);
  int st = 0;
  // Another process can take the number first. The run then proves nothing, so it cleans up and
  // skips.
  if (reused != holder) {
    kill(reused, SIGKILL);
    waitpid(reused, &st, 0);
    GTEST_SKIP() << "the pid " << holder << " was not given again (" << reused << ")";
  }
  // A second pause would mean that the scan had gone on with the newcomer.
  EXPECT_EQ(scan_sleeps, 1);
  EXPECT_EQ(waitpid(reused, &st, WNOHANG), 0) << "the newcomer was signalled";
  kill(reused, SIGKILL);
  waitpid(reused, &st, 0);
}

}  // namespace
