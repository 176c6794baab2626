// The drelko and sovan link steps in the sandbox: real busybox, interface
// ioctls on a real veth, the recording doubles of getip, 3g-mngr and
// dibbler-client, and /var on a private tmpfs. Last, files planted at the
// fixed paths of these editions and of harvon-CM.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/spawn.h"
#include "cellular/common/cm_file.h"
#include "cellular/legacy/legacy_seams.h"
#include "cellular/legacy/legacy_single.h"
#include "tests/cellular/counts.h"
#include "tests/cellular/legacy_editions_sim.h"
#include "tests/cellular/netns_fixture.h"
#include "tests/cellular/sim_log.h"
#include "tests/cellular/sleep_seam.h"
#include "tests/support/plant.h"

using namespace legacy;
using namespace editions;

namespace {

using V = std::vector<std::string>;

// The datagram socket only serves as a handle for the interface ioctl, and nothing is sent through
// it. ifr_flags is a signed short, so it goes through unsigned short first; otherwise a set top
// bit would spread over the upper half of the result. A failed ioctl gives 0, so an interface that
// does not exist reads the same as one that is down.
unsigned flags_of(const char *ifname) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", ifname);
  int r = ioctl(s, SIOCGIFFLAGS, &ifr);
  close(s);
  return r == 0 ? static_cast<unsigned short>(ifr.ifr_flags) : 0;
}

std::string address_of(const char *ifname) {
  uint32_t a = ifc_get_addr(ifname);
  char b[16];
  snprintf(b, sizeof(b), "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return b;
}

// The stat line has the form "1234 (getip) S 1 ...". The command name in parentheses may hold a
// ')' of its own, so the last one is searched for, and the state letter stands two characters
// after it. A zombie counts as dead: a killed child keeps its /proc entry until its parent reaps
// it. Text without a parenthesis, as when nothing could be read, also gives false.
bool alive(pid_t pid) {
  std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Polls until done() or the case's wait gives up.
template <typename F>
bool eventually(F done) {
  return testsupport::wait_until(done, testsupport::event_wait_ms(), 10);
}

// Installed as cm_sleep_msecs by the fixture below, so that pauses in the link steps take real
// time while the child processes they deal with run. usleep counts microseconds: 5 ms becomes
// 5000.
void real_sleep_msecs(unsigned ms) { usleep(ms * 1000); }

// Calls the link steps inside the test process, but on a real interface named wwan0 and with real
// child processes. EditionSim supplies the simulated modem and the profile; this class then sets
// back the seams that must reach the system. Child processes that a test starts itself belong in
// ours, so that TearDown ends and reaps them.
class LegacyEditionLink : public EditionSim {
 protected:
  void SetUp() override {
    // Comes before anything else, since the steps that follow mount over /var and add a network
    // interface.
    REQUIRE_SANDBOX();
    record = false;
    EditionSim::SetUp();
    // saved_start was filled when the fixture was constructed, before EditionSim::SetUp ran.
    // Putting it back after that call undoes any replacement made there, so programs are really
    // started. In the other order the replacement would win.
    legacy_start_program = saved_start;
    // The sandbox's own /var: pid, address-client and lease files.
    ASSERT_EQ(testsupport::private_tmpfs("/var"), "");
    // The new tmpfs hides whatever /var held, the usual /var/run link included. Without this link,
    // paths below /var/run would lead nowhere.
    ASSERT_EQ(symlink("/run", "/var/run"), 0);
    // A veth pair gives the tests a wwan0 whose flags, address and routes the kernel really keeps.
    // The peer is there because a veth cannot exist without one; no test uses it. The closing
    // nullptr ends the argument list.
    const char *add[] = {"ip", "link", "add", "wwan0", "type", "veth", "peer", "name", "wwan0p", nullptr};
    ASSERT_EQ(spawn_run(add, spawn_options()), 0);
    profile.usbnet_adapter = "wwan0";
    // A default-made set of paths, under which the address client's pid file is looked for at
    // /var/dhcp.pid in the tests below.
    sovan_paths = sovan_files();
    cm_sleep_msecs = real_sleep_msecs;
  }
  // All signals go out before the first wait, so the waits do not add up. sovan's own client is
  // not in ours and is asked for separately; 0 means there is none and must not reach kill, where
  // pid 0 stands for the caller's whole process group. The tmpfs goes last, detached lazily so
  // that a file still open on it does not make the unmount fail.
  void TearDown() override {
    for (pid_t p : ours) kill(p, SIGKILL);
    for (pid_t p : ours) spawn_wait(p);
    if (pid_t p = sovan_client_pid()) kill(p, SIGKILL);
    EditionSim::TearDown();
    umount2("/var", MNT_DETACH);
  }
  // Stopping first ends the test's own logging threads and takes the log file away from the
  // managers, so the text returned is complete and does not change any more. Whatever is logged
  // after this call is missing from it.
  std::string log_of(Output &out) {
    out.stop();
    return out.text();
  }
  // Initialised at construction, which is what lets SetUp find the value from before
  // EditionSim::SetUp.
  pid_t (*saved_start)(const char *const argv[], int) = legacy_start_program;
  std::vector<pid_t> ours;
};

// Runs the whole manager loop on a driven clock. The limit of 70000 ms lets the periodic check
// pass twice and ends the run before a third one, which is why the count below is exactly 2 and
// limit_hit must be true. The address and resolver file are sampled during the run, because by its
// end the call has been stopped.
TEST_F(LegacyEditionLink, DrelkoConfiguresFromTheModemAndItsCheckPasses) {
  use(drelko_edition);
  // The resolver file is a symlink on the router: its target is replaced.
  testsupport::TempDir etc;
  std::string target = etc.file("resolv.conf");
  testsupport::write_file(target, "nameserver 192.0.2.53\n");
  unlink("/etc/resolv.conf");
  ASSERT_EQ(symlink(target.c_str(), "/etc/resolv.conf"), 0);
  drelko_resolv_conf = "/etc/resolv.conf";
  drivenclock::Install clock;
  drivenclock::limit_ms = 70000;
  debug_qmi = 1;
  qmisim::Scenario s;
  s.indications.push_back({1, 0x20, 1, 0x22, 1});
  start(s);
  std::string addr, resolver;
  // Takes both samples in the first idle step that finds an address on wwan0; the empty addr
  // serves as the "not yet taken" mark. Reading the file in that same step also shows that the
  // name servers were in place by the time the loop went idle with an address. The file is read
  // through target, not through the link.
  drivenclock::on_idle = [&](int) {
    if (addr.empty() && ifc_get_addr("wwan0")) {
      addr = address_of("wwan0");
      resolver = testsupport::read_file(target);
    }
    return false;
  };
  Output out(false);
  EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
  std::string log = log_of(out);
  debug_qmi = 0;
  EXPECT_EQ(addr, "10.1.2.3") << log;
  EXPECT_EQ(resolver, "nameserver 8.8.8.8\nnameserver 8.8.4.4\n");
  struct stat st;
  // lstat looks at the link itself. stat would follow it and report the regular file behind it, so
  // a link replaced by a file could not be told from one kept.
  ASSERT_EQ(lstat("/etc/resolv.conf", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The one lock, never beside the resolver file.
  EXPECT_EQ(access((target + ".lock").c_str(), F_OK), -1);
  EXPECT_EQ(access(cm_resolv_lock, F_OK), 0);
  // Two CHECKs passed (30 idle polls each); only the run's end stops the call.
  size_t n = 0;
  for (size_t at = log.find("localIP: 10.1.2.3 VS remoteIP: 10.1.2.3\n"); at != std::string::npos;
       at = log.find("localIP: 10.1.2.3 VS remoteIP: 10.1.2.3\n", at + 1))
    n++;
  EXPECT_EQ(n, 2U) << log;
  EXPECT_TRUE(drivenclock::limit_hit);
  // Both commands are searched for as one string, which shows that the route is added directly
  // after the address is set.
  EXPECT_NE(log.find("busybox ifconfig wwan0 10.1.2.3 netmask 255.255.255.0\nbusybox route add default dev wwan0 \n"),
            std::string::npos)
      << log;
  // The first column of /proc/net/route is the interface and the second the destination in
  // hexadecimal; all zeros there is the default route.
  EXPECT_NE(testsupport::read_file("/proc/net/route").find("wwan0\t00000000"), std::string::npos);
}

// A file that is itself a mount point cannot be replaced by renaming another over it; the kernel
// answers EBUSY. The name servers must therefore be written into the mounted file, which is
// checked from outside through the source of the bind mount. When the mount is read-only, the old
// content must stay, and the log must name the error.
TEST_F(LegacyEditionLink, DrelkoResolverOnAMountedFile) {
  use(drelko_edition);
  drelko_resolv_conf = "/etc/resolv.conf";
  // Uses the fixed lock path, because the check at the end of each case looks for the lock file
  // there.
  cm_resolv_lock = CM_RESOLV_LOCK;
  start(qmisim::Scenario());
  // One call serves both cases: drelko_configure_link is run twice below on the settings that this
  // call delivered.
  ASSERT_EQ(requestSetupOneCall(&profile), 0);
  struct Case {
    const char *name;
    bool read_only;
    const char *file;
    const char *line;  // expected in the log; null: no failure line
  } cases[] = {
      {"the file a mount of its own", false, "nameserver 8.8.8.8\nnameserver 8.8.4.4\n", nullptr},
      {"the mount read-only", true, "old\n", "Fail to write /etc/resolv.conf, errno: 30 (Read-only file system)\n"},
  };
  Output out(false);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // One Output spans both cases, so the length logged so far is noted and only the text after it
    // is searched. Without that, lines of one case could satisfy or spoil the checks of the next.
    size_t from = out.text().size();
    testsupport::TempDir top;
    std::string outside = top.file("resolv.conf");
    testsupport::write_file(outside, "old\n");
    // What lies at the path is removed and an empty regular file put in its place. A bind mount of
    // a file needs an existing file as its target, and if the path were still a symlink, the mount
    // would land on the link's target instead.
    unlink("/etc/resolv.conf");
    testsupport::write_file("/etc/resolv.conf", "");
    ASSERT_EQ(mount(outside.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    if (c.read_only) {
      // Read-only takes a second step: the kernel ignores MS_RDONLY in the call that creates a
      // bind mount and honours it only in a remount.
      ASSERT_EQ(mount(nullptr, "/etc/resolv.conf", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }
    drelko_configure_link(1, &profile);
    std::string log = out.text().substr(from);
    // Unmounted before the checks, so that a failed expectation leaves no mount behind. The next
    // case also needs this, since unlink refuses a path that is a mount point.
    umount2("/etc/resolv.conf", MNT_DETACH);
    EXPECT_EQ(testsupport::read_file(outside), c.file);
    EXPECT_NE(log.find("Adding DNS 8.8.8.8 8.8.4.4\n"), std::string::npos) << log;
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Fail to write"), std::string::npos) << log;
    }
    EXPECT_EQ(access("/etc/resolv.conf.lock", F_OK), -1);
    EXPECT_EQ(access(CM_RESOLV_LOCK, F_OK), 0);
  }
}

// What the thread seam returns next; 0 lets the thread be made. It is a global because
// legacy_create_thread is a plain function pointer, and a lambda that captures something cannot be
// converted to one.
int thread_error;

// Starts twice and stops once in each case. A missing getip is found out only after a thread was
// made for it, and that must add no failure line; a thread that cannot be made must add exactly
// the line about it. In both cases the start itself returns 0 and no client pid is recorded.
TEST_F(LegacyEditionLink, SovanThreadLineOnlyWhenNoThreadIsMade) {
  use(sovan_edition);
  // This sandbox's own /usr/sbin: getip is not there.
  ASSERT_EQ(unlink("/usr/sbin/getip"), 0);
  cm_sleep_msecs = sleepseam::seconds<sleepseam::none>;
  // Follows the convention of pthread_create: the error is the return value, not errno. EAGAIN is
  // the code whose text is "Resource temporarily unavailable", as the expected line has it.
  legacy_create_thread = [](pthread_t *t, const pthread_attr_t *a, void *(*body)(void *), void *arg) {
    return thread_error ? thread_error : pthread_create(t, a, body, arg);
  };
  struct Case {
    const char *name;
    int thread_error;
    bool line;
  } cases[] = {
      {"getip missing: nothing of its own logged", 0, false},
      {"no thread", EAGAIN, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    thread_error = c.thread_error;
    Output out(false);
    ASSERT_EQ(sovan_udhcpc_start(&profile), 0);
    EXPECT_EQ(sovan_client_pid(), 0);
    // The running flag is set all the same: the next start stops first.
    ASSERT_EQ(sovan_udhcpc_start(&profile), 0);
    sovan_udhcpc_stop(&profile);
    std::string log = log_of(out);
    size_t stops = 0;
    // Two stops are expected: the one that the second start runs first, because the first start
    // left the running flag set, and the explicit one. If the flag were set only once a client
    // runs, the second start would skip its stop and the count would be 1.
    for (size_t at = log.find("udhcpc_stop kill "); at != std::string::npos; at = log.find("udhcpc_stop kill ", at + 1))
      stops++;
    EXPECT_EQ(stops, 2U) << log;
    EXPECT_EQ(
        log.find("failed to create udhcpc_thread for wwan0: Resource temporarily unavailable\n") != std::string::npos,
        c.line)
        << log;
    if (!c.line) {
      EXPECT_EQ(log.find("failed to create"), std::string::npos) << log;
    }
  }
  // The seam is a global that outlives this test, so later tests would otherwise still go through
  // the lambda.
  legacy_create_thread = pthread_create;
}

// Follows one IPv4 client from start to stop. The getip double writes its pid file, prints a lease
// line and then sleeps 30 s, so it is still running when the stop has to end it.
TEST_F(LegacyEditionLink, SovanUpAndDownWithItsOwnGetip) {
  use(sovan_edition);
  testsupport::double_set("getip", "pidfile", "");
  testsupport::double_set("getip", "sleep", "30");
  testsupport::double_set("getip", "out", "lease 10.1.2.3\n");
  profile.rawIP = 1;
  Output out(false);
  ASSERT_EQ(sovan_udhcpc_start(&profile), 0);
  unsigned f = flags_of("wwan0");
  EXPECT_TRUE(f & IFF_UP);
  EXPECT_TRUE(f & IFF_NOARP);
  // The file may be seen while it is being written: "12" of "1234\n" would be a valid but wrong
  // pid. The closing newline shows that the number is whole.
  ASSERT_TRUE(eventually([] {
    std::string t = testsupport::read_file("/var/dhcp.pid");
    return !t.empty() && t.back() == '\n';
  }));
  pid_t getip = sovan_client_pid();
  ASSERT_GT(getip, 0);
  // Compares two separate records of the same process: the number the client wrote to the file and
  // the pid sovan kept when starting it.
  EXPECT_EQ(testsupport::read_file("/var/dhcp.pid"), std::to_string(getip) + "\n");
  // The interface argument is lte0, although the link that is brought up is wwan0. The whole
  // argument list is compared, so an added or reordered option fails here too.
  EXPECT_EQ(testsupport::double_calls("getip"),
            (std::vector<V>{{"getip", "-i", "lte0", "-s", "/etc/dhcp.bound", "-p", "/var/dhcp.pid"}}));
  // The client's output reaches the log some time after the start returns, so it is waited for
  // before the stop ends the client.
  ASSERT_TRUE(eventually([&] { return out.text().find("lease 10.1.2.3\n") != std::string::npos; }));
  EXPECT_EQ(sovan_udhcpc_stop(&profile), 0);
  std::string log = log_of(out);
  // The second number is the manager's own pid. The link step runs inside the test process here,
  // so that is getpid().
  EXPECT_NE(log.find("udhcpc_stop kill " + std::to_string(getip) + "/" + std::to_string(getpid()) + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(sovan_client_pid(), 0);
  // This and the checks around it do not poll: by the time the stop returns, the client must have
  // ended, its pid file be gone, and the interface be down without an address.
  EXPECT_FALSE(alive(getip));
  EXPECT_NE(access("/var/dhcp.pid", F_OK), 0);
  EXPECT_EQ(testsupport::double_calls("3g-mngr"), (std::vector<V>{{"3g-mngr", "ipdown"}}));
  EXPECT_FALSE(flags_of("wwan0") & IFF_UP);
  EXPECT_EQ(ifc_get_addr("wwan0"), 0U);
}

// The stop acts on the pid in /var/dhcp.pid, not on the client sovan started. The cases show the
// rule: without a file the number is 0 and nothing is signalled; an unrelated process is named in
// the log line but left running; a getip is signalled whoever started it. In each case the file is
// gone afterwards and the interface is down.
TEST_F(LegacyEditionLink, SovanStopSignalsOnlyAnAddressClient) {
  use(sovan_edition);
  struct Case {
    const char *name;
    bool stranger;     // the file names an unrelated process
    bool other_getip;  // the file names a getip sovan did not start
    bool signalled;
  } cases[] = {
      {"no pid file", false, false, false},
      {"unrelated pid", true, false, false},
      {"a getip of someone else", false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::double_set("getip", "sleep", "30");
    // Stays 0 in the case without a file, which then has to show up as "udhcpc_stop kill 0/" in
    // the log.
    pid_t named = 0;
    if (c.other_getip) {
      // Started and settled before sovan's own, which writes no file.
      testsupport::double_set("getip", "pidfile", "");
      const char *other[] = {"/usr/sbin/getip", "-p", "/var/dhcp.pid", nullptr};
      named = spawn_start(other);
      ASSERT_TRUE(eventually([] {
        std::string t = testsupport::read_file("/var/dhcp.pid");
        return !t.empty() && t.back() == '\n';
      }));
    }
    // Removes the double's own setting, not a pid file of the test. Without it, the getip that
    // sovan starts next writes no file and cannot overwrite the pid that the case wants to be
    // named.
    unlink("/tmp/doubles/getip.pidfile");
    Output out(false);
    ASSERT_EQ(sovan_udhcpc_start(&profile), 0);
    ASSERT_TRUE(eventually([] { return sovan_client_pid() != 0; }));
    pid_t own = sovan_client_pid();
    if (c.stranger) {
      const char *sleeper[] = {"sleep", "30", nullptr};
      named = spawn_start(sleeper);
      testsupport::write_file("/var/dhcp.pid", std::to_string(named) + "\n");
    }
    if (named) ours.push_back(named);
    EXPECT_EQ(sovan_udhcpc_stop(&profile), 0);
    std::string log = log_of(out);
    EXPECT_NE(log.find("udhcpc_stop kill " + std::to_string(named) + "/"), std::string::npos) << log;
    if (named) {
      // A signalled process is reaped here, so only a zombie is left.
      EXPECT_EQ(!alive(named), c.signalled);
    }
    // Our own getip was not named: it runs on.
    EXPECT_TRUE(alive(own));
    EXPECT_NE(access("/var/dhcp.pid", F_OK), 0);
    EXPECT_FALSE(flags_of("wwan0") & IFF_UP);
    // The stop left this client running, so the test ends it. Waiting until sovan has noticed
    // matters for the next case: its wait for a non-zero client pid would otherwise be met by the
    // old process.
    kill(own, SIGKILL);
    ASSERT_TRUE(eventually([] { return sovan_client_pid() == 0; }));
  }
}

// With ip_family 6 the start runs dibbler-client instead of getip and leaves an IPv6 route on
// wwan0. The client's output is waited for first, which also shows that it really ran before its
// calls are counted.
TEST_F(LegacyEditionLink, SovanIpv6ClientAndItsRoute) {
  use(sovan_edition);
  profile.ip_family = 6;
  testsupport::double_set("dibbler-client", "out", "dibbler started\n");
  Output out(false);
  ASSERT_EQ(sovan_udhcpc_start(&profile), 0);
  ASSERT_TRUE(eventually([&] { return out.text().find("dibbler started\n") != std::string::npos; }));
  EXPECT_EQ(testsupport::double_calls("dibbler-client"), (std::vector<V>{{"dibbler-client", "run"}}));
  EXPECT_TRUE(testsupport::double_calls("getip").empty());
  EXPECT_NE(testsupport::read_file("/proc/net/ipv6_route").find("wwan0"), std::string::npos);
  // It writes no pid file: the stop signals nothing.
  EXPECT_EQ(sovan_udhcpc_stop(&profile), 0);
  EXPECT_NE(log_of(out).find("udhcpc_stop kill 0/"), std::string::npos);
}

// The programs themselves in the sandbox's world (fake sysfs, private /dev).
class LegacyEditionProgram : public ::testing::Test {
 protected:
  // Prepares only the private /var that the managers' pid files go to. Each test then calls setup
  // on the world with its own options before it starts a program.
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_EQ(testsupport::private_tmpfs("/var"), "");
    ASSERT_EQ(symlink("/run", "/var/run"), 0);
  }
  void TearDown() override { umount2("/var", MNT_DETACH); }
  e2e::World world;
};

// The pid file is written before the arguments are looked at and before the modem is searched for,
// so both early exits leave it behind, naming a process that has ended. An exit status keeps only
// the low 8 bits, so a code of -19 arrives as 256 - 19 = 237.
TEST_F(LegacyEditionProgram, SovanPidFileStaysAfterUsageAndDetectionFailures) {
  e2e::Options o;
  o.modem = false;
  o.dhcp_server = false;
  ASSERT_TRUE(world.setup(o)) << world.error();
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {{{"-x"}, 1}, {{}, 256 - 19}};
  for (const Case &c : cases) {
    // Removed before each run, so that a file left by the previous case cannot pass for this
    // one's.
    unlink("/var/sovan_proc");
    std::unique_ptr<testsupport::Child> cm = world.start_program("cellular/legacy/sovan-CM", c.args);
    pid_t pid = cm->pid();
    testsupport::Result r = cm->wait(testsupport::event_wait_ms());
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(testsupport::read_file("/var/sovan_proc"), std::to_string(pid) + "\n");
  }
  EXPECT_NE(world.cm_log().find("Cannot find qmichannel((null)) usbnet_adapter((null)) for sovan modules\n"),
            std::string::npos)
      << world.cm_log();
  // A symlink in its place is not followed.
  unlink("/var/sovan_proc");
  // The link points to a name that does not exist. Creating the pid file through the link would
  // create /var/elsewhere, so its absence afterwards shows that the link was not followed.
  ASSERT_EQ(symlink("/var/elsewhere", "/var/sovan_proc"), 0);
  world.start_program("cellular/legacy/sovan-CM", {"-x"})->wait(testsupport::event_wait_ms());
  EXPECT_NE(access("/var/elsewhere", F_OK), 0);
}

TEST_F(LegacyEditionProgram, DrelkoWithoutModemOrChannel) {
  e2e::Options o;
  o.modem = false;
  o.dhcp_server = false;
  ASSERT_TRUE(world.setup(o)) << world.error();
  testsupport::Result r =
      world.start_program("cellular/legacy/DRK-ConnetManager", {})->wait(testsupport::event_wait_ms());
  EXPECT_EQ(r.exit_code, 256 - 19);
  std::string log = world.cm_log();
  EXPECT_NE(log.find("DRK-ConnetManager_V2.03\n"), std::string::npos) << log;
  // The leading newline is part of the check: the text has to begin its line, so there is no time
  // stamp before it.
  EXPECT_NE(log.find("\nCannot find  drelko J348 modules\nCannot find qmichannel((null)) usbnet_adapter((null)) \n"),
            std::string::npos)
      << log;
  // -d alone: empty texts, the access check ends it.
  r = world.start_program("cellular/legacy/DRK-ConnetManager", {"-d"})->wait(testsupport::event_wait_ms());
  EXPECT_EQ(r.exit_code, ENOENT);
}

}  // namespace

namespace {

// The counterpart of the failure cases above: after a normal start and SIGTERM the pid file is
// removed.
TEST_F(LegacyEditionProgram, SovanExitSequenceRemovesThePidFile) {
  e2e::Options o;
  o.dhcp_server = false;
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<testsupport::Child> cm = world.start_program("cellular/legacy/sovan-CM", {});
  pid_t pid = cm->pid();
  // Lets the manager get as far as its registration request, so that the signal meets a running
  // loop and not the start-up. The wait also ends if the program dies; its result is not used,
  // since the checks below then fail with the log.
  eventually([&] { return world.cm_log().find("requestRegistrationState") != std::string::npos || !cm->running(); });
  EXPECT_EQ(testsupport::read_file("/var/sovan_proc"), std::to_string(pid) + "\n");
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait();
  EXPECT_EQ(r.exit_code, 0) << world.cm_log();
  EXPECT_NE(access("/var/sovan_proc", F_OK), 0) << world.cm_log();
  std::string log = world.cm_log();
  EXPECT_NE(log.find("Find qmichannel = /dev/cdc-wdm0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] main exit\n"), std::string::npos) << log;
  // The link state begins at -1, so even a start without a call reports a change to 0. These lines
  // are looked for in the program's standard output, and they end in "\r\n".
  EXPECT_NE(cm->out().find(", link(-1 -> 0)\r\n"), std::string::npos) << cm->out();
}

}  // namespace

namespace {

// drelko over the simulated modem on the pty (-d: detection would replace
// the node): the zero record at start-up, then the call's address, route
// and name servers.
TEST_F(LegacyEditionProgram, DrelkoStaticConfigurationInTheNamespace) {
  e2e::Options o;
  o.dhcp_server = false;
  // The call's answer comes late enough for the start-up record to be seen.
  o.scenario = "indicate 1 0x20 1 0x22\ndelay 1 0x20 300\n";
  ASSERT_TRUE(world.setup(o)) << world.error();
  const std::string before = world.resolv_conf();
  std::unique_ptr<testsupport::Child> cm =
      world.start_program("cellular/legacy/DRK-ConnetManager", {"-d", "/dev/cdc-wdm0", "wwan0"});
  std::string zero = "nameserver 0.0.0.0\nnameserver 0.0.0.0\n", at_start;
  // The poll does two jobs. It catches the zero record, which is on disk only until the call's
  // answer arrives, and then waits for the real settings. The address is set before the resolver
  // file is written, so an address alone is not enough: the file must also have moved on from the
  // zero record and not be empty.
  bool up = eventually([&] {
    // The line is logged just before the file is replaced.
    if (at_start.empty() && world.cm_log().find("Adding DNS 0.0.0.0 0.0.0.0\n") != std::string::npos &&
        world.resolv_conf() != before)
      at_start = world.resolv_conf();
    return ifc_get_addr("wwan0") != 0 && world.resolv_conf() != zero && !world.resolv_conf().empty();
  });
  EXPECT_TRUE(up) << world.cm_log();
  EXPECT_EQ(at_start, zero);
  EXPECT_EQ(address_of("wwan0"), "10.1.2.3");
  EXPECT_EQ(world.resolv_conf(), "nameserver 8.8.8.8\nnameserver 8.8.4.4\n");
  EXPECT_NE(testsupport::read_file("/proc/net/route").find("wwan0\t00000000"), std::string::npos);
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  EXPECT_EQ(r.exit_code, 0);
  std::string log = world.cm_log();
  EXPECT_NE(log.find("\nbusybox ifconfig wwan0 0.0.0.0 netmask 0.0.0.0\nbusybox route add default dev wwan0 \n"),
            std::string::npos)
      << log;
  // No line of this log begins with a bracket, that is, with a time stamp.
  EXPECT_EQ(log.find("\n["), std::string::npos);
  EXPECT_NE(log.find("\nmain exit\n"), std::string::npos) << log;
}

// sovan's call up over the pty: getip started and signalled at the stop.
TEST_F(LegacyEditionProgram, SovanUpAndDownInTheNamespace) {
  e2e::Options o;
  o.dhcp_server = false;
  o.scenario = "indicate 1 0x20 1 0x22\n";
  ASSERT_TRUE(world.setup(o)) << world.error();
  testsupport::double_set("getip", "pidfile", "");
  testsupport::double_set("getip", "sleep", "60");
  std::unique_ptr<testsupport::Child> cm = world.start_program("cellular/legacy/sovan-CM", {});
  bool up = eventually([] { return !testsupport::read_file("/var/dhcp.pid").empty(); });
  ASSERT_TRUE(up) << world.cm_log();
  int getip = atoi(testsupport::read_file("/var/dhcp.pid").c_str());
  EXPECT_TRUE(flags_of("wwan0") & IFF_UP);
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  EXPECT_EQ(r.exit_code, 0);
  std::string log = world.cm_log();
  EXPECT_NE(log.find("udhcpc_stop kill " + std::to_string(getip) + "/"), std::string::npos) << log;
  EXPECT_FALSE(alive(getip));
  EXPECT_NE(access("/var/sovan_proc", F_OK), 0);
  EXPECT_NE(access("/var/dhcp.pid", F_OK), 0);
  // Down at start-up and at the stop.
  EXPECT_EQ(testsupport::double_calls("3g-mngr").size(), 2U);
  std::string out = cm->out();
  // Together the three lines are the whole life of the link: from the initial -1 to down at
  // start-up, up with the call, and down again at the stop.
  EXPECT_NE(out.find(", link(-1 -> 0)\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(", link(0 -> 1)\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(", link(1 -> 0)\r\n"), std::string::npos) << out;
}

}  // namespace

namespace {

// Every dial is announced, as the modem does.
constexpr char ANNOUNCED[] = "indicate 1 0x20 1 0x22 -1\n";

// Counts the lines that end in the given text and have it at the line's start or after a space.
// For "main exit" both "main exit" and "[time] main exit" count, while "domain exit" does not.
// Position 0 is tested first, because there is no character before it to look at.
size_t log_lines(const std::string &log, const std::string &line) {
  size_t n = 0;
  for (size_t at = log.find(line + "\n"); at != std::string::npos; at = log.find(line + "\n", at + 1))
    n += at == 0 || log[at - 1] == '\n' || log[at - 1] == ' ';
  return n;
}

// An executable file at the build path is taken to mean that the simulator was built. Callers skip
// their GobiNet cases otherwise.
bool have_gobinet() { return access(testsupport::build_path("tools/cellular/gobinet-sim").c_str(), X_OK) == 0; }

// drelko as its usage text shows it: -d with a GobiNet node and its
// Ethernet interface, no detection. One descriptor per service (no second
// WDS client), the call's static configuration, and the descriptors closed
// at the stop release every client.
TEST_F(LegacyEditionProgram, DrelkoOverGobiNetWithItsNodeAndInterface) {
  if (!have_gobinet()) GTEST_SKIP() << "gobinet-sim is built only with libfuse3";
  e2e::Options o;
  o.dhcp_server = false;
  o.scenario = ANNOUNCED;
  o.ifname = "eth1";
  o.gobinet = true;
  o.gobinet_node = "qcqmi2";
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<testsupport::Child> cm =
      world.start_program("cellular/legacy/DRK-ConnetManager", {"-d", "/dev/qcqmi2", "eth1"});
  const std::string named = "nameserver 8.8.8.8\nnameserver 8.8.4.4\n";
  // Address and name servers are waited for together, since the file is written after the address
  // is set.
  ASSERT_TRUE(e2e::wait_for([&] { return e2e::ipv4_of("eth1") == "10.1.2.3" && world.resolv_conf() == named; },
                            testsupport::event_wait_ms(), [&] { cm->out(); }))
      << world.cm_log() << "\n--- sim\n"
      << world.sim_log();
  EXPECT_NE(testsupport::read_file("/proc/net/route").find("eth1\t00000000"), std::string::npos);
  std::string sim = world.sim_log();
  EXPECT_EQ(requests_of(sim, "0:0x0022"), 5u) << sim;  // WDS, DMS, NAS, UIM, WDA
  EXPECT_EQ(requests_of(sim, "0:0x0027"), 0u) << sim;
  std::string log = world.cm_log();
  EXPECT_EQ(log.find("Find qmichannel"), std::string::npos) << log;
  EXPECT_NE(log.find("\nbusybox ifconfig eth1 10.1.2.3 netmask 255.255.255.0\nbusybox route add default dev eth1 \n"),
            std::string::npos)
      << log;

  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  ASSERT_FALSE(r.timed_out) << world.cm_log();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Five releases must match the five clients counted above. They are polled for because they
  // follow from the closed descriptors, which the simulator may handle only after the manager has
  // already exited.
  ASSERT_TRUE(
      e2e::wait_for([&] { return requests_of(world.sim_log(), "0:0x0023") == 5; }, testsupport::event_wait_ms()))
      << world.sim_log();
  EXPECT_EQ(requests_of(world.sim_log(), "1:0x0021"), 1u) << world.sim_log();
  EXPECT_EQ(log_lines(world.cm_log(), "main exit"), 1u) << world.cm_log();
}

// sovan finds its node in /dev alone, and only /dev/qcqmi0 is GobiNet: the
// call comes up over either transport, a GobiNet node of another number is
// not its modem at all.
TEST_F(LegacyEditionProgram, SovanTransportByItsNode) {
  struct Case {
    const char *name;
    bool gobinet;
    const char *node;  // GobiNet's; cdc-wdm0 otherwise
    const char *ifname;
    bool found;
  } cases[] = {
      {"cdc-wdm0 over qmi_wwan", false, "", "wwan0", true},
      {"qcqmi0 over GobiNet", true, "qcqmi0", "usb0", true},
      {"qcqmi1 is not looked at", true, "qcqmi1", "usb1", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.gobinet && !have_gobinet()) continue;
    // Every case gets a world of its own in place of the fixture's, so that the logs it reads hold
    // nothing from the case before.
    e2e::World w;
    e2e::Options o;
    o.dhcp_server = false;
    o.scenario = ANNOUNCED;
    o.ifname = c.ifname;
    o.gobinet = c.gobinet;
    if (c.gobinet) o.gobinet_node = c.node;
    ASSERT_TRUE(w.setup(o)) << w.error();
    // /var is shared by the three cases, and the wait below ends as soon as this file has content.
    // A file from the previous case would end it at once.
    unlink("/var/dhcp.pid");
    testsupport::double_set("getip", "pidfile", "");
    testsupport::double_set("getip", "sleep", "60");
    std::unique_ptr<testsupport::Child> cm = w.start_program("cellular/legacy/sovan-CM", {});
    if (!c.found) {
      testsupport::Result r = cm->wait(testsupport::event_wait_ms());
      EXPECT_EQ(r.exit_code, 256 - 19);
      EXPECT_NE(w.cm_log().find("Cannot find qmichannel((null)) usbnet_adapter((null)) for sovan modules\n"),
                std::string::npos)
          << w.cm_log();
      // No request at all reached the simulator, so the node was not even tried.
      EXPECT_EQ(w.sim_log().find("rx "), std::string::npos) << w.sim_log();
      continue;
    }
    ASSERT_TRUE(e2e::wait_for([] { return !testsupport::read_file("/var/dhcp.pid").empty(); },
                              testsupport::event_wait_ms(), [&] { cm->out(); }))
        << w.cm_log() << "\n--- sim\n"
        << w.sim_log();
    std::string log = w.cm_log(), sim = w.sim_log();
    EXPECT_NE(log.find(std::string("Find qmichannel = /dev/") + (c.gobinet ? c.node : "cdc-wdm0") + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("Find usbnet_adapter = ") + c.ifname + "\n"), std::string::npos) << log;
    EXPECT_TRUE(flags_of(c.ifname) & IFF_UP);
    // The manager's own control messages only over qmi_wwan; GobiNet's
    // node binds a descriptor per service.
    EXPECT_EQ(requests_of(sim, "0:0x0027"), c.gobinet ? 0u : 1u) << sim;
    // The comparison needs the line over cdc-wdm0 and forbids it over GobiNet. Both transports
    // must still show five allocated clients.
    EXPECT_EQ(log.find("cdc_wdm_fd = ") != std::string::npos, !c.gobinet) << log;
    EXPECT_EQ(requests_of(sim, "0:0x0022"), 5u) << sim;
    cm->signal(SIGTERM);
    testsupport::Result r = cm->wait(testsupport::event_wait_ms());
    ASSERT_FALSE(r.timed_out) << w.cm_log();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(e2e::wait_for([&] { return requests_of(w.sim_log(), "0:0x0023") == 5; }, testsupport::event_wait_ms()))
        << w.sim_log();
    EXPECT_EQ(requests_of(w.sim_log(), "1:0x0021"), 1u) << w.sim_log();
    EXPECT_NE(access("/var/sovan_proc", F_OK), 0);
  }
}

// The modem leaves and comes back, for each edition over each transport:
// without -l the run ends with 0; with -l the edition waits, finds the
// modem again by its own detection and brings the call up once more.
struct EditionUnplugCase {
  const char *name;
  const char *program;
  bool drelko;
  bool gobinet;
  bool wait;  // -l
};
// GoogleTest finds this by the type of its argument, so it has to stand in the same namespace as
// the struct. Failures then show the case's name instead of the raw bytes of the struct.
void PrintTo(const EditionUnplugCase &c, std::ostream *os) { *os << c.name; }
class LegacyEditionUnplug : public LegacyEditionProgram, public ::testing::WithParamInterface<EditionUnplugCase> {};

// Brings the call up, takes the modem away and, with -l, gives it back. ups() counts how often the
// link was configured and must go from 1 to 2 over a replug but stay at 1 when the run ends. The
// counts of log lines are exact, so a step repeated by mistake fails as well as a missing one.
TEST_P(LegacyEditionUnplug, ModemLeavesAndComesBack) {
  const EditionUnplugCase &c = GetParam();
  if (c.gobinet && !have_gobinet()) GTEST_SKIP() << "gobinet-sim is built only with libfuse3";
  e2e::Options o;
  o.dhcp_server = false;
  o.scenario = ANNOUNCED;
  o.bind_node = true;
  if (c.drelko) {
    // A module of its table, the control node on interface 0.
    o.vendor = "2949";
    o.product = "8243";
    o.usb_interface = 0;
    o.gobinet_kind = "GobiQMI_Drelko";
  }
  o.gobinet = c.gobinet;
  if (c.gobinet) {
    o.gobinet_node = c.drelko ? "qcqmi1" : "qcqmi0";
    o.ifname = c.drelko ? "eth1" : "usb0";
  }
  const char *ifname = o.ifname.c_str();
  std::string node = c.gobinet ? "/dev/" + o.gobinet_node : "/dev/cdc-wdm0";
  ASSERT_TRUE(world.setup(o)) << world.error();
  testsupport::double_set("getip", "pidfile", "");
  testsupport::double_set("getip", "sleep", "60");
  // How many times the call's link came up: the last step of drelko's
  // static configuration, sovan's address client.
  const std::string configured = "Adding DNS 8.8.8.8 8.8.4.4";
  // Calls recorded before this program started are subtracted, so that ups() starts at 0.
  const size_t getips = testsupport::double_calls("getip").size();
  auto ups = [&] {
    return c.drelko ? log_lines(world.cm_log(), configured) : testsupport::double_calls("getip").size() - getips;
  };
  std::unique_ptr<testsupport::Child> cm =
      world.start_program(c.program, c.wait ? std::vector<std::string>{"-l"} : std::vector<std::string>{});
  // The wait also ends when the manager dies, so that a crash does not cost the full timeout. For
  // that reason ups() has to be checked once more after it. The same pattern comes back in the
  // other waits.
  ASSERT_TRUE(
      e2e::wait_for([&] { return ups() == 1 || !cm->running(); }, testsupport::event_wait_ms(), [&] { cm->out(); }) &&
      ups() == 1)
      << world.cm_log() << "\n--- sim\n"
      << world.sim_log();
  std::string log = world.cm_log();
  EXPECT_EQ(log_lines(log, "Find qmichannel = " + node), 1u) << log;
  // The getip double sets no address, so with sovan the interface stays without one even while the
  // call is up.
  EXPECT_EQ(e2e::ipv4_of(ifname), c.drelko ? "10.1.2.3" : "");
  if (c.drelko) {
    EXPECT_EQ(log_lines(log, "Find idVendor=2949, idProduct=8243"), 1u) << log;
    // The bound node is the one its uevent names: left alone.
    EXPECT_EQ(log.find("mknod"), std::string::npos) << log;
    EXPECT_EQ(log.find("remove "), std::string::npos) << log;
  }
  ASSERT_TRUE(world.unplug()) << world.error();
  const std::string reader = c.gobinet ? "GobiNetThread" : "QmiWwanThread";
  if (!c.wait) {
    testsupport::Result r = cm->wait(testsupport::event_wait_ms());
    ASSERT_FALSE(r.timed_out) << world.cm_log();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    log = world.cm_log();
    EXPECT_EQ(log_lines(log, reader + " exit"), 1u) << log;
    EXPECT_EQ(log_lines(log, "main exit"), 1u) << log;
    EXPECT_EQ(ups(), 1u);
    // The link change down: drelko's zero record, sovan's down sequence.
    EXPECT_EQ(e2e::ipv4_of(ifname), "");
    if (!c.drelko) {
      EXPECT_FALSE(flags_of(ifname) & IFF_UP);
      EXPECT_NE(access("/var/sovan_proc", F_OK), 0);
    }
    return;
  }
  const std::string waiting = c.drelko ? "Wait for  equipment connect" : "Wait for sovan modules connect";
  // At least one such line, not exactly one, since the manager may log it again while it waits. It
  // must also still be running, or the replug would have nobody to notice it.
  ASSERT_TRUE(e2e::wait_for([&] { return log_lines(world.cm_log(), waiting) >= 1 || !cm->running(); },
                            testsupport::event_wait_ms(), [&] { cm->out(); }) &&
              cm->running())
      << world.cm_log();
  EXPECT_EQ(log_lines(world.cm_log(), reader + " exit"), 1u) << world.cm_log();
  ASSERT_TRUE(world.replug()) << world.error();
  ASSERT_TRUE(
      e2e::wait_for([&] { return ups() == 2 || !cm->running(); }, testsupport::event_wait_ms(), [&] { cm->out(); }) &&
      ups() == 2)
      << world.cm_log() << "\n--- sim\n"
      << world.sim_log();
  log = world.cm_log();
  // The second line for the same node shows that the modem was found by a new detection and not by
  // a node remembered from before.
  EXPECT_EQ(log_lines(log, "Find qmichannel = " + node), 2u) << log;
  if (c.drelko) {
    EXPECT_EQ(e2e::ipv4_of(ifname), "10.1.2.3");
  } else {
    EXPECT_TRUE(flags_of(ifname) & IFF_UP);
  }
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  ASSERT_FALSE(r.timed_out) << world.cm_log();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Still one exit line after two connections: the wait and the second call belong to the same run
  // of the program.
  EXPECT_EQ(log_lines(world.cm_log(), "main exit"), 1u) << world.cm_log();
}

const EditionUnplugCase edition_unplug_cases[] = {
    {"DrelkoEnds", "cellular/legacy/DRK-ConnetManager", true, false, false},
    {"DrelkoWaitsWithL", "cellular/legacy/DRK-ConnetManager", true, false, true},
    {"DrelkoGobiNetEnds", "cellular/legacy/DRK-ConnetManager", true, true, false},
    {"DrelkoGobiNetWaitsWithL", "cellular/legacy/DRK-ConnetManager", true, true, true},
    {"SovanEnds", "cellular/legacy/sovan-CM", false, false, false},
    {"SovanWaitsWithL", "cellular/legacy/sovan-CM", false, false, true},
    {"SovanGobiNetEnds", "cellular/legacy/sovan-CM", false, true, false},
    {"SovanGobiNetWaitsWithL", "cellular/legacy/sovan-CM", false, true, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, LegacyEditionUnplug, ::testing::ValuesIn(edition_unplug_cases),
                         [](const ::testing::TestParamInfo<EditionUnplugCase> &i) {
                           // The returned text becomes part of the test's name. GoogleTest wants
                           // such names unique and made of letters, digits and underscores, which
                           // is why the case names are written as one word.
                           return std::string(i.param.name);
                         });

}  // namespace

namespace {

// Files another user planted at the managers' fixed paths: a link of
// theirs in /tmp on the resolver file's chain, FIFOs at the resolver file
// and at sovan's pid files. Each manager goes on, logs one line, writes
// only a file of its own, and ends at once on SIGTERM.
enum class Manager { HARVON, DRELKO, SOVAN, PATHIRO };
enum class Plant {
  CHAIN_OTHER,  // /etc/resolv.conf -> /tmp/resolv.conf (nobody's) -> /var/victim
  CHAIN_ROOT,   // the same chain, all root's
  FILE_0600,    // /etc/resolv.conf a regular file of nobody's, mode 0600
  FIFO_BEHIND,  // /etc/resolv.conf -> /tmp/resolv.conf, a FIFO
  FIFO_AT_ETC,  // /etc/resolv.conf a FIFO
  FIFO_PID,     // /var/sovan_proc a FIFO
  FIFO_DHCP,    // /var/dhcp.pid a FIFO
  // /etc/resolv.conf -> /tmp/resolv.conf, there what a local user made:
  HER_FILE_0666,  // her file, mode 0666, holding a name server of hers
  HER_FILE_6333,  // the same, mode 6333
  HER_FOLDER,     // her folder, a file of hers in it
};
struct PlantedCase {
  const char *name;
  Manager manager;
  Plant plant;
  const char *written;  // the regular file the resolver lines end in; null: none
  mode_t mode;          // its mode, and its owner nobody or root
  bool nobody_owns;
  const char *note;  // the one line logged; null: none
};
void PrintTo(const PlantedCase &c, std::ostream *os) { *os << c.name; }
class LegacyPlanted : public LegacyEditionProgram, public ::testing::WithParamInterface<PlantedCase> {};

// Looked up by name, because the number differs between systems. 65534 is the usual value and
// stands in where the sandbox has no such entry.
uid_t nobody_uid() {
  struct passwd *pw = getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}
gid_t nobody_gid() {
  struct passwd *pw = getpwnam("nobody");
  return pw ? pw->pw_gid : 65534;
}

constexpr char VICTIM[] = "/var/victim";
constexpr char SECRET[] = "secret\n";
constexpr char LINKED[] = "/tmp/resolv.conf";

// The world, and the root-only file that no plant may lead a write to.
void setup_with_victim(e2e::World &world, const e2e::Options &o) {
  // A failed ASSERT only returns from this helper, not from the test. Callers therefore wrap it in
  // ASSERT_NO_FATAL_FAILURE, and the helper has to return void for the macros to compile.
  ASSERT_TRUE(world.setup(o)) << world.error();
  ASSERT_TRUE(testsupport::write_file(VICTIM, SECRET));
  ASSERT_EQ(chmod(VICTIM, 0600), 0);
}

// A name server of hers, which must not reach root's resolver file.
constexpr char HER_LINE[] = "nameserver 192.0.2.66\n";

// Lays the plant, starts the manager, waits until it has done its work in spite of the plant,
// stops it, and then compares what lies on disk with the case's row. Two things are checked beyond
// the written file: the victim's content, and that stopping takes no longer than usual.
TEST_P(LegacyPlanted, ManagerGoesOnAndWritesOnlyItsOwnFile) {
  const PlantedCase &c = GetParam();
  testsupport::User her;
  e2e::Options o;
  o.dhcp_server = false;
  // The sovan cases are about its pid files, so no call is needed; the manager only has to reach
  // the modem.
  o.scenario = c.manager == Manager::SOVAN ? "registered 0\n" : "indicate 1 0x20 1 0x22\n";
  ASSERT_NO_FATAL_FAILURE(setup_with_victim(world, o));
  const uid_t nobody = nobody_uid();
  const gid_t nogroup = nobody_gid();
  switch (c.plant) {
    case Plant::CHAIN_OTHER:
    case Plant::CHAIN_ROOT:
    case Plant::FIFO_BEHIND:
      ASSERT_EQ(unlink("/etc/resolv.conf"), 0);
      ASSERT_EQ(symlink(LINKED, "/etc/resolv.conf"), 0);
      if (c.plant == Plant::FIFO_BEHIND) {
        ASSERT_EQ(mkfifo(LINKED, 0666), 0);
        ASSERT_EQ(chown(LINKED, nobody, nogroup), 0);
      } else {
        ASSERT_EQ(symlink(VICTIM, LINKED), 0);
        if (c.plant == Plant::CHAIN_OTHER) {
          // lchown gives away the link itself. chown would follow it and make nobody the owner of
          // the victim.
          ASSERT_EQ(lchown(LINKED, nobody, nogroup), 0);
        }
      }
      break;
    case Plant::FILE_0600:
      ASSERT_EQ(unlink("/etc/resolv.conf"), 0);
      ASSERT_TRUE(testsupport::write_file("/etc/resolv.conf", "nameserver 192.0.2.254\n"));
      ASSERT_EQ(chmod("/etc/resolv.conf", 0600), 0);
      ASSERT_EQ(chown("/etc/resolv.conf", nobody, nogroup), 0);
      break;
    case Plant::FIFO_AT_ETC:
      ASSERT_EQ(unlink("/etc/resolv.conf"), 0);
      ASSERT_EQ(mkfifo("/etc/resolv.conf", 0666), 0);
      break;
    case Plant::FIFO_PID: ASSERT_EQ(mkfifo("/var/sovan_proc", 0666), 0); break;
    case Plant::FIFO_DHCP: ASSERT_EQ(mkfifo("/var/dhcp.pid", 0666), 0); break;
    case Plant::HER_FILE_0666:
    case Plant::HER_FILE_6333:
    case Plant::HER_FOLDER: {
      ASSERT_EQ(unlink("/etc/resolv.conf"), 0);
      ASSERT_EQ(symlink(LINKED, "/etc/resolv.conf"), 0);
      her = testsupport::make_user();
      // 06333 is the set-user and set-group bits plus write and execute for everyone, without read
      // permission for anyone. A file like that may be written by others but not read by them.
      const mode_t m = c.plant == Plant::HER_FILE_0666 ? 0666 : 06333;
      const bool folder = c.plant == Plant::HER_FOLDER;
      // The plant is made by a process running as her, so the kernel itself gives it her
      // ownership. The mode is set with fchmod, because the one passed to open is cut by the
      // umask, and it is set after the write, because a write by an ordinary user clears the
      // set-user and set-group bits. The result is 0 or an error number, compared with 0.
      ASSERT_EQ(testsupport::as_user(her,
                                     [&] {
                                       if (folder && mkdir(LINKED, 0777) != 0) return errno;
                                       const std::string file = folder ? std::string(LINKED) + "/hers" : LINKED;
                                       int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                                       if (fd < 0) return errno;
                                       bool ok = write(fd, HER_LINE, strlen(HER_LINE)) ==
                                                     static_cast<ssize_t>(strlen(HER_LINE)) &&
                                                 (folder || fchmod(fd, m) == 0);
                                       close(fd);
                                       return ok ? 0 : EIO;
                                     }),
                0);
      struct stat planted;
      ASSERT_EQ(lstat(LINKED, &planted), 0);
      EXPECT_EQ(planted.st_uid, her.uid) << "her plant stands";
      EXPECT_EQ(S_ISDIR(planted.st_mode), folder);
      if (!folder) {
        EXPECT_EQ(planted.st_mode & 07777, m);
      }
      break;
    }
  }

  std::unique_ptr<testsupport::Child> cm;
  std::string lines;  // what the resolver file holds once written
  if (c.manager == Manager::HARVON) {
    // IPv6 alone: the call's values, no DHCP client.
    cm = world.start_cm({"-6"});
    lines = "# IPV6 wwan0\n";
  } else if (c.manager == Manager::DRELKO) {
    cm = world.start_program("cellular/legacy/DRK-ConnetManager", {"-d", "/dev/cdc-wdm0", "wwan0"});
    lines = "nameserver 8.8.8.8\nnameserver 8.8.4.4\n";
  } else {
    cm = world.start_program("cellular/legacy/sovan-CM", {});
  }
  std::string seen;  // the written file once it held the call's lines
  auto going_on = [&] {
    // Returns here because the sovan rows have a null written path, which the lstat below could
    // not take.
    if (c.manager == Manager::SOVAN) return world.cm_log().find("requestRegistrationState") != std::string::npos;
    // The lines wherever they went (the victim must not get them); never
    // open the planted FIFO here.
    if (testsupport::read_file(VICTIM).find(lines) != std::string::npos && c.plant != Plant::CHAIN_ROOT) return true;
    struct stat st;
    if (lstat(c.written, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    seen = testsupport::read_file(c.written);
    return seen.find(lines) != std::string::npos;
  };
  ASSERT_TRUE(
      e2e::wait_for([&] { return going_on() || !cm->running(); }, testsupport::event_wait_ms(), [&] { cm->out(); }) &&
      going_on())
      << cm->out() << "\n--- sim\n"
      << world.sim_log();
  if (c.manager == Manager::SOVAN) {
    EXPECT_NE(world.sim_log().find("rx "), std::string::npos);
  }

  long t0 = e2e::now_ms();
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  long took = e2e::now_ms() - t0;
  ASSERT_FALSE(r.timed_out) << cm->out();
  EXPECT_EQ(r.exit_code, 0);
  // A manager stuck on opening a FIFO would not get to its signal handling in time. The 2000 ms
  // are stretched for slower sanitizer builds.
  EXPECT_LT(took, 2000 * testsupport::kSanitizerSlowdown) << r.out;
  // The note must appear exactly once, however often the file is written. Rows without a note must
  // show neither kind of message.
  if (c.note) {
    EXPECT_EQ(count_of(r.out, c.note), 1u) << r.out;
  } else {
    EXPECT_EQ(r.out.find("not following"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not a regular file"), std::string::npos) << r.out;
  }
  if (c.written) {
    struct stat st;
    ASSERT_EQ(lstat(c.written, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the set-user, set-group and sticky bits besides the permissions, so a file
    // that still carried 6333 would not pass as 0644.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.nobody_owns ? nobody : 0u);
    // Matters for harvon above all, which keeps existing lines below its own: the ones in a file
    // she made must not be kept.
    EXPECT_EQ(testsupport::read_file(c.written).find(HER_LINE), std::string::npos);
  }
  if (c.plant == Plant::CHAIN_ROOT) {
    // Followed as ever: the victim is the resolver file (harvon keeps the
    // lines it had below its own), the links stay.
    EXPECT_EQ(c.manager == Manager::HARVON, seen.find(SECRET) != std::string::npos) << seen;
    struct stat st;
    EXPECT_TRUE(lstat(LINKED, &st) == 0 && S_ISLNK(st.st_mode));
  } else {
    EXPECT_EQ(testsupport::read_file(VICTIM), SECRET);
    if (c.written) {
      EXPECT_EQ(testsupport::read_file(c.written).find(SECRET), std::string::npos);
    }
  }
  struct stat st;
  ASSERT_EQ(stat(VICTIM, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

constexpr char LINK_NOTE[] =
    "not following /tmp/resolv.conf, another user's link in a shared folder: the link itself is replaced";
constexpr char FIFO_BEHIND_NOTE[] = "/tmp/resolv.conf is not a regular file: it is replaced";
constexpr char FIFO_ETC_NOTE[] = "/etc/resolv.conf is not a regular file: it is replaced";

const PlantedCase planted_cases[] = {
    {"HarvonOthersLinkReplaced", Manager::HARVON, Plant::CHAIN_OTHER, LINKED, 0644, false, LINK_NOTE},
    {"HarvonRootsChainFollowed", Manager::HARVON, Plant::CHAIN_ROOT, VICTIM, 0600, false, nullptr},
    {"HarvonFileKeepsModeAndOwner", Manager::HARVON, Plant::FILE_0600, "/etc/resolv.conf", 0600, true, nullptr},
    {"HarvonFifoBehindTheLink", Manager::HARVON, Plant::FIFO_BEHIND, LINKED, 0644, false, FIFO_BEHIND_NOTE},
    {"HarvonFifoAtEtc", Manager::HARVON, Plant::FIFO_AT_ETC, "/etc/resolv.conf", 0644, false, FIFO_ETC_NOTE},
    {"DrelkoOthersLinkReplaced", Manager::DRELKO, Plant::CHAIN_OTHER, LINKED, 0644, false, LINK_NOTE},
    {"DrelkoRootsChainFollowed", Manager::DRELKO, Plant::CHAIN_ROOT, VICTIM, 0600, false, nullptr},
    {"DrelkoFileKeepsModeAndOwner", Manager::DRELKO, Plant::FILE_0600, "/etc/resolv.conf", 0600, true, nullptr},
    {"DrelkoFifoBehindTheLink", Manager::DRELKO, Plant::FIFO_BEHIND, LINKED, 0644, false, FIFO_BEHIND_NOTE},
    {"DrelkoFifoAtEtc", Manager::DRELKO, Plant::FIFO_AT_ETC, "/etc/resolv.conf", 0644, false, FIFO_ETC_NOTE},
    {"HarvonHerFile0666", Manager::HARVON, Plant::HER_FILE_0666, LINKED, 0644, false, nullptr},
    {"HarvonHerFile6333", Manager::HARVON, Plant::HER_FILE_6333, LINKED, 0644, false, nullptr},
    {"HarvonHerFolder", Manager::HARVON, Plant::HER_FOLDER, LINKED, 0644, false, FIFO_BEHIND_NOTE},
    {"DrelkoHerFile0666", Manager::DRELKO, Plant::HER_FILE_0666, LINKED, 0644, false, nullptr},
    {"DrelkoHerFile6333", Manager::DRELKO, Plant::HER_FILE_6333, LINKED, 0644, false, nullptr},
    {"DrelkoHerFolder", Manager::DRELKO, Plant::HER_FOLDER, LINKED, 0644, false, FIFO_BEHIND_NOTE},
    {"SovanFifoAtItsPidFile", Manager::SOVAN, Plant::FIFO_PID, nullptr, 0, false,
     "/var/sovan_proc is not a regular file, not used"},
    {"SovanFifoAtTheClientsPidFile", Manager::SOVAN, Plant::FIFO_DHCP, nullptr, 0, false,
     "/var/dhcp.pid is not a regular file, not used"},
};
INSTANTIATE_TEST_SUITE_P(Cases, LegacyPlanted, ::testing::ValuesIn(planted_cases),
                         [](const ::testing::TestParamInfo<PlantedCase> &i) { return std::string(i.param.name); });

// Another user's plants at the -f log in /tmp: her link to a root-only
// file, a FIFO, a folder. Every manager leaves the file behind the link
// alone, never waits on the FIFO, and runs and talks to the modem; her
// link gives way to a log file of the manager's own, the rest is refused
// with one line on standard error and the log goes to standard output.
enum class LogPlant {
  LINK,
  FIFO,
  FOLDER,
  HARD_LINK,  // a second name of the victim (root made it, as protected_hardlinks 0 would let her)
  HER_FILE,   // a local user's own file, with a second name in her folder
};
struct PlantedLogCase {
  const char *name;
  Manager manager;
  LogPlant plant;
};
void PrintTo(const PlantedLogCase &c, std::ostream *os) { *os << c.name; }
class PlantedLog : public LegacyEditionProgram, public ::testing::WithParamInterface<PlantedLogCase> {};

constexpr char PLANTED_LOG[] = "/tmp/cm.log";

constexpr char HER_FOLDER_PATH[] = "/tmp/her";
constexpr char ROOT_FOLDER[] = "/tmp/root";
constexpr char ROOT_FILE[] = "/tmp/root/secret";
constexpr char HER_SECOND[] = "/tmp/her/log";

// Runs each manager with its log at a path that already holds something else. The plants fall into
// two groups: links and regular files are replaced by a new log, whereas the FIFO and the folder
// stay and are refused. In both groups the manager must reach the modem, end with 0 and leave the
// victim as it was.
TEST_P(PlantedLog, ManagerRunsAndTheVictimStays) {
  const PlantedLogCase &c = GetParam();
  testsupport::User her;
  e2e::Options o;
  o.dhcp_server = false;
  o.log_file = PLANTED_LOG;
  o.scenario =
      c.manager == Manager::HARVON || c.manager == Manager::DRELKO ? "indicate 1 0x20 1 0x22\n" : "registered 0\n";
  if (c.manager == Manager::PATHIRO) {
    // Its detection: the QMI interface 2, usb0.
    o.ifname = "usb0";
    o.usb_interface = 2;
    o.bind_node = true;
  }
  ASSERT_NO_FATAL_FAILURE(setup_with_victim(world, o));
  const uid_t nobody = nobody_uid();
  const gid_t nogroup = nobody_gid();
  switch (c.plant) {
    case LogPlant::LINK:
      ASSERT_EQ(symlink(VICTIM, PLANTED_LOG), 0);
      ASSERT_EQ(lchown(PLANTED_LOG, nobody, nogroup), 0);
      break;
    case LogPlant::FIFO:
      ASSERT_EQ(mkfifo(PLANTED_LOG, 0666), 0);
      ASSERT_EQ(chown(PLANTED_LOG, nobody, nogroup), 0);
      break;
    case LogPlant::FOLDER:
      ASSERT_EQ(mkdir(PLANTED_LOG, 0777), 0);
      ASSERT_EQ(chown(PLANTED_LOG, nobody, nogroup), 0);
      break;
    case LogPlant::HARD_LINK:
      // A root-only file on /tmp's own file system, as a link must be.
      ASSERT_EQ(mkdir(ROOT_FOLDER, 0700), 0);
      ASSERT_TRUE(testsupport::write_file(ROOT_FILE, SECRET));
      ASSERT_EQ(chmod(ROOT_FILE, 0600), 0);
      ASSERT_EQ(link(ROOT_FILE, PLANTED_LOG), 0);
      break;
    case LogPlant::HER_FILE:
      her = testsupport::make_user();
      ASSERT_EQ(testsupport::as_user(her,
                                     [] {
                                       if (mkdir(HER_FOLDER_PATH, 0700) != 0) return errno;
                                       int fd = open(PLANTED_LOG, O_WRONLY | O_CREAT | O_EXCL, 0666);
                                       if (fd < 0) return errno;
                                       bool ok = write(fd, "hers\n", 5) == 5;
                                       close(fd);
                                       // The second name keeps her file reachable after
                                       // /tmp/cm.log has been replaced, which is how the test can
                                       // tell a new file from hers emptied and reused.
                                       return ok && link(PLANTED_LOG, HER_SECOND) == 0 ? 0 : EIO;
                                     }),
                0);
      break;
  }
  // Checks the plant before the run: a link count of 2 and the expected owner. Otherwise the count
  // of 1 expected afterwards would prove nothing.
  if (c.plant == LogPlant::HARD_LINK || c.plant == LogPlant::HER_FILE) {
    struct stat planted;
    ASSERT_EQ(lstat(PLANTED_LOG, &planted), 0);
    EXPECT_EQ(planted.st_nlink, 2u) << "the plant stands";
    EXPECT_EQ(planted.st_uid, c.plant == LogPlant::HER_FILE ? her.uid : 0u);
  }

  std::unique_ptr<testsupport::Child> cm;
  switch (c.manager) {
    case Manager::HARVON: cm = world.start_cm({"-6"}); break;
    case Manager::DRELKO:
      cm = world.start_program("cellular/legacy/DRK-ConnetManager", {"-d", "/dev/cdc-wdm0", "wwan0"});
      break;
    case Manager::SOVAN: cm = world.start_program("cellular/legacy/sovan-CM", {}); break;
    case Manager::PATHIRO: cm = world.start_program("cellular/legacy/pathiro-CM", {}); break;
  }
  // Talks: requests of a service beyond the control one reached the modem.
  // (Never world.cm_log() here: it would open the FIFO.)
  auto talks = [&] {
    // rfind with position 0 tests whether the text begins with "0:". "0:0x0022" does and is passed
    // over; "1:0x0020" does not and counts as talking.
    for (const std::string &r : sim_requests(world.sim_log()))
      if (r.rfind("0:", 0) != 0) return true;
    return false;
  };
  ASSERT_TRUE(
      e2e::wait_for([&] { return talks() || !cm->running(); }, testsupport::event_wait_ms(), [&] { cm->out(); }) &&
      talks())
      << cm->out() << "\n--- err\n"
      << cm->err() << "\n--- sim\n"
      << world.sim_log();
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.err;

  EXPECT_EQ(testsupport::read_file(VICTIM), SECRET);
  struct stat st;
  ASSERT_EQ(stat(VICTIM, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // lstat again, so that a link still in place is seen as a link and fails the check for a regular
  // file.
  ASSERT_EQ(lstat(PLANTED_LOG, &st), 0);
  const std::string refused = std::string(PLANTED_LOG) + " is not a regular file, not used as the log\n";
  if (c.plant != LogPlant::FIFO && c.plant != LogPlant::FOLDER) {
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    const std::string note =
        "not following /tmp/cm.log, another user's link in a shared folder: the link itself is replaced\n";
    std::string log = testsupport::read_file(PLANTED_LOG);
    // (drelko's lines have no time stamp)
    const size_t notes = c.plant == LogPlant::LINK ? 1 : 0;
    EXPECT_EQ(count_of(log, note), notes) << log;
    EXPECT_EQ(count_of(r.out, note), notes) << r.out;
    if (c.plant == LogPlant::HARD_LINK) {
      // The file behind the second name still has its old content, so the log was not written into
      // the shared inode.
      EXPECT_EQ(testsupport::read_file(ROOT_FILE), SECRET);
    }
    if (c.plant == LogPlant::HER_FILE) {
      EXPECT_EQ(testsupport::read_file(HER_SECOND), "hers\n");
      struct stat hs;
      ASSERT_EQ(stat(HER_SECOND, &hs), 0);
      EXPECT_EQ(hs.st_uid, her.uid);
    }
    // The lines after it went there too.
    EXPECT_GE(count_of(log, "\n"), 5u) << log;
    EXPECT_EQ(r.err.find(refused), std::string::npos) << r.err;
  } else {
    EXPECT_TRUE(c.plant == LogPlant::FIFO ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, nobody);
    if (c.plant == LogPlant::FOLDER) {
      // Nothing may have been created inside the folder in place of the log.
      EXPECT_EQ(count_entries(PLANTED_LOG), 0u);
    }
    EXPECT_EQ(count_of(r.err, refused), 1u) << r.err;
    EXPECT_EQ(r.out.find("Fail to open"), std::string::npos) << r.out;
  }
}

const PlantedLogCase planted_log_cases[] = {
    {"HarvonLink", Manager::HARVON, LogPlant::LINK},
    {"HarvonFifo", Manager::HARVON, LogPlant::FIFO},
    {"HarvonFolder", Manager::HARVON, LogPlant::FOLDER},
    {"PathiroLink", Manager::PATHIRO, LogPlant::LINK},
    {"PathiroFifo", Manager::PATHIRO, LogPlant::FIFO},
    {"PathiroFolder", Manager::PATHIRO, LogPlant::FOLDER},
    {"DrelkoLink", Manager::DRELKO, LogPlant::LINK},
    {"DrelkoFifo", Manager::DRELKO, LogPlant::FIFO},
    {"DrelkoFolder", Manager::DRELKO, LogPlant::FOLDER},
    {"SovanLink", Manager::SOVAN, LogPlant::LINK},
    {"SovanFifo", Manager::SOVAN, LogPlant::FIFO},
    {"SovanFolder", Manager::SOVAN, LogPlant::FOLDER},
    {"HarvonHardLink", Manager::HARVON, LogPlant::HARD_LINK},
    {"HarvonHerFile", Manager::HARVON, LogPlant::HER_FILE},
    {"PathiroHardLink", Manager::PATHIRO, LogPlant::HARD_LINK},
    {"PathiroHerFile", Manager::PATHIRO, LogPlant::HER_FILE},
    {"DrelkoHardLink", Manager::DRELKO, LogPlant::HARD_LINK},
    {"DrelkoHerFile", Manager::DRELKO, LogPlant::HER_FILE},
    {"SovanHardLink", Manager::SOVAN, LogPlant::HARD_LINK},
    {"SovanHerFile", Manager::SOVAN, LogPlant::HER_FILE},
};
INSTANTIATE_TEST_SUITE_P(Cases, PlantedLog, ::testing::ValuesIn(planted_log_cases),
                         [](const ::testing::TestParamInfo<PlantedLogCase> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Another writer holds the resolver lock from before the manager starts:
// the manager neither freezes on it nor gives up its call. Held 40 s with
// a stop 5 s in, it ends within 3 s and hangs the call up; held 10 s, the
// name servers reach the file within 20 s of the release.
struct LockedCase {
  const char *name;
  bool harvon;
  // How long the lock is held, which also picks the branch of the test: above 20 the manager is
  // stopped while the lock is held, otherwise the test waits for the release.
  int hold_s;
};
void PrintTo(const LockedCase &c, std::ostream *os) { *os << c.name; }
class LockedResolver : public LegacyEditionProgram, public ::testing::WithParamInterface<LockedCase> {};

// A process that holds the lock for seconds; returns once it holds it.
pid_t hold_lock(int seconds) {
  // The pipe tells the parent when the lock is really held, since fork returns long before that.
  // The child reports 'y' or 'n', sleeps, and by exiting closes its descriptor, which releases the
  // lock. It leaves through _exit, so the test program's exit handlers and copied output buffers
  // are not run or flushed a second time. The parent gets the pid, or -1 when the lock was not
  // obtained.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(CM_RESOLV_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    sleep(static_cast<unsigned>(seconds));
    _exit(0);
  }
  // Without this the parent would keep a writing end open itself, and its read would block for
  // good if the child died before reporting.
  close(ready[1]);
  char ok = 'n';
  bool held = read(ready[0], &ok, 1) == 1 && ok == 'y';
  close(ready[0]);
  return held ? pid : -1;
}

TEST_P(LockedResolver, ManagerStopsAndWritesPastTheLock) {
  const LockedCase &c = GetParam();
  e2e::Options o;
  o.dhcp_server = false;
  o.scenario = "indicate 1 0x20 1 0x22\n";
  ASSERT_TRUE(world.setup(o)) << world.error();
  const long t0 = e2e::now_ms();
  pid_t holder = hold_lock(c.hold_s);
  ASSERT_GT(holder, 0);
  // A flock belongs to the open file, so a descriptor opened anew competes with the holder even
  // from this process. LOCK_NB makes the attempt fail at once instead of waiting out the holder.
  int other = open(CM_RESOLV_LOCK, O_RDWR | O_CLOEXEC);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the lock is held";
  close(other);

  std::unique_ptr<testsupport::Child> cm =
      c.harvon ? world.start_cm({"-6"})
               : world.start_program("cellular/legacy/DRK-ConnetManager", {"-d", "/dev/cdc-wdm0", "wwan0"});
  const std::string lines = c.harvon ? "# IPV6 wwan0\n" : "nameserver 8.8.8.8\nnameserver 8.8.4.4\n";
  const std::string busy = cm_resolv_busy_note();
  // The note is the sign that the manager has met the held lock. What follows would prove nothing
  // if it had not got that far.
  ASSERT_TRUE(e2e::wait_for([&] { return cm->out().find(busy) != std::string::npos || !cm->running(); },
                            testsupport::event_wait_ms()) &&
              cm->running())
      << cm->out();
  EXPECT_EQ(testsupport::read_file("/etc/resolv.conf").find(lines), std::string::npos) << "written under the lock";

  if (c.hold_s > 20) {
    // The stop comes 5 s in, while the lock is still held.
    long left = t0 + 5000 - e2e::now_ms();
    if (left > 0) usleep(static_cast<useconds_t>(left) * 1000);
    long stopped = e2e::now_ms();
    cm->signal(SIGTERM);
    testsupport::Result r = cm->wait(testsupport::event_wait_ms());
    long took = e2e::now_ms() - stopped;
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // With the lock held for 40 s and the stop about 5 s in, a manager that waited for the lock
    // would need some 35 s here.
    EXPECT_LT(took, 3000 * testsupport::kSanitizerSlowdown) << r.out;
    EXPECT_GE(requests_of(world.sim_log(), "1:0x0021"), 1u) << "the call hung up\n" << world.sim_log();
    EXPECT_EQ(count_of(r.out, busy), 1u) << r.out;
    // With WNOHANG, 0 means the child is still running, so the lock was not released early and the
    // quick stop was not a matter of luck. The holder is then killed and reaped, so that its
    // remaining seconds do not delay the next case.
    EXPECT_EQ(waitpid(holder, nullptr, WNOHANG), 0) << "the lock was held throughout";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    return;
  }
  // Blocks until the holder ends by itself, and its end is the release. The time taken right after
  // it is the start of the 20 s allowed for the write.
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  const long released = e2e::now_ms();
  ASSERT_TRUE(e2e::wait_for([&] { return testsupport::read_file("/etc/resolv.conf").find(lines) != std::string::npos; },
                            20000, [&] { cm->out(); }))
      << cm->out();
  EXPECT_LT(e2e::now_ms() - released, 20000);
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  ASSERT_FALSE(r.timed_out) << r.out;
  // Still a single note after the lock was waited out and the file written, so further attempts
  // must not repeat it.
  EXPECT_EQ(count_of(r.out, busy), 1u) << r.out;
}

const LockedCase locked_cases[] = {
    {"HarvonStopsWhileHeld", true, 40},
    {"HarvonWritesAfterTheRelease", true, 10},
    {"DrelkoStopsWhileHeld", false, 40},
    {"DrelkoWritesAfterTheRelease", false, 10},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockedResolver, ::testing::ValuesIn(locked_cases),
                         [](const ::testing::TestParamInfo<LockedCase> &i) { return std::string(i.param.name); });

}  // namespace
