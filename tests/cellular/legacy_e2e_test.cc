// pathiro-CM as a process in the sandbox: a fake sysfs with one modem, the
// simulated modem's pty bound at /dev/cdc-wdm0, usb0 a veth to dnsmasq in
// a second namespace, busybox udhcpc with its default script.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cellular/counts.h"
#include "tests/cellular/netns_fixture.h"
#include "tests/cellular/sim_log.h"
#include "tests/support/support.h"

namespace {

using testsupport::Child;

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += x + " ";
  return s;
}

// The simulator received these requests first, in this order.
void expect_first_requests(const std::vector<std::string> &got, const std::vector<std::string> &order) {
  ASSERT_GE(got.size(), order.size()) << joined(got);
  EXPECT_EQ(joined(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(order.size()))),
            joined(order));
}

// The modem's call carries the address dnsmasq leases to usb0, and every
// call that comes up is announced, as a modem does.
constexpr char CALL[] =
    "ipv4 192.0.2.10 192.0.2.1 255.255.255.0 192.0.2.53 192.0.2.54 1500\n"
    "indicate 1 0x0020 1 0x0022 -1\n";

class LegacyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
  e2e::Options options(const std::string &scenario = CALL) {
    e2e::Options o;
    o.ifname = "usb0";
    o.usb_interface = 2;
    o.bind_node = true;
    o.scenario = scenario;
    return o;
  }
  std::unique_ptr<Child> start(std::vector<std::string> args = {}) {
    return world.start_program("cellular/legacy/pathiro-CM", args);
  }
  bool leased(Child *cm, int timeout_ms = testsupport::event_wait_ms()) {
    return e2e::wait_for([&] { return e2e::ipv4_of("usb0") == e2e::LEASE_ADDR || !cm->running(); }, timeout_ms,
                         [&] { cm->out(); }) &&
           e2e::ipv4_of("usb0") == e2e::LEASE_ADDR;
  }
  // The lease, then the IPv6 steps that follow the DHCP client.
  bool both_calls_up(Child *cm) {
    return leased(cm) && e2e::wait_for([&] { return !testsupport::double_calls("dibbler-client").empty(); },
                                       testsupport::event_wait_ms(), [&] { cm->out(); });
  }
  std::string logs() { return world.cm_log() + "\n--- sim\n" + world.sim_log(); }
  e2e::World world;
};

// Waits until the simulator has seen n requests service:msg.
#define WAIT_REQUESTS(what, n)                                                                                       \
  ASSERT_TRUE(e2e::wait_for([&] { return requests_of(world.sim_log(), what) >= (n); }, testsupport::event_wait_ms(), \
                            [&] { cm->out(); }))                                                                     \
      << what << " x" << (n) << "\n"                                                                                 \
      << logs()

size_t lines_of(const std::string &log, const std::string &text) { return count_of(log, "] " + text + "\n"); }

TEST_F(LegacyEndToEnd, CallUpInStartUpOrderWithALeaseThenSignals) {
  ASSERT_TRUE(world.setup(options())) << world.error();
  std::unique_ptr<Child> cm = start({"-6"});
  ASSERT_TRUE(both_calls_up(cm.get())) << logs();

  std::vector<std::string> got = sim_requests(world.sim_log());
  const std::vector<std::string> order = {
      "0:0x0027",  "0:0x0021",                                                  // sync, version
      "0:0x0022",  "0:0x0022", "0:0x0022", "0:0x0022", "0:0x0022", "0:0x0022",  // WDS, WDS (IPv6), DMS, NAS, UIM, WDA
      "2:0x0023",                                                               // base band version
      "1:0x004d",  "1:0x004d", "1:0x0051",                                      // IP family 4 and 6, auto-connect off
      "26:0x0020",                                                              // data format
      "2:0x0044",                                                               // SIM state
      "1:0x002b",                                                               // profile
      "3:0x0024",                                                               // registration
      "1:0x0022",                                                               // a call left up?
      "1:0x0022",  "3:0x0024", "1:0x0020", "1:0x0020",                          // DIAL: IPv4, then IPv6
  };
  expect_first_requests(got, order);

  // The lease on the data interface, its route, and the programs in order.
  std::string routes = testsupport::run({"ip", "-4", "route", "show", "default"}).out;
  EXPECT_NE(routes.find("default via 192.0.2.1 dev usb0"), std::string::npos) << routes;
  std::string addr = testsupport::run({"ip", "-4", "address", "show", "dev", "usb0"}).out;
  EXPECT_NE(addr.find("inet 192.0.2.10/24"), std::string::npos) << addr;
  EXPECT_NE(testsupport::read_file(world.dir().file("leases")).find(e2e::WWAN_MAC), std::string::npos);
  std::string log = world.cm_log();
  size_t up = log.find("] ret=0:ifconfig usb0 up\n"), dhcp = log.find("] busybox udhcpc -f -n -q -t 5 -i usb0\n"),
         route6 = log.find(":route -A inet6 add default usb0\n");
  EXPECT_TRUE(up != std::string::npos && up < dhcp && dhcp < route6 && route6 != std::string::npos) << log;
  EXPECT_EQ(testsupport::double_calls("dibbler-client"),
            (std::vector<std::vector<std::string>>{{"dibbler-client", "run"}}));

  // SIGUSR1 with the call up: the DIAL only asks.
  size_t queries = requests_of(world.sim_log(), "1:0x0022");
  cm->signal(SIGUSR1);
  WAIT_REQUESTS("1:0x0022", queries + 1);
  // SIGUSR2: the CHECK reads the address again and finds it unchanged.
  size_t runtime = requests_of(world.sim_log(), "1:0x002d");
  cm->signal(SIGUSR2);
  WAIT_REQUESTS("1:0x002d", runtime + 1);
  usleep(300000);
  std::string sim = world.sim_log();
  EXPECT_EQ(requests_of(sim, "1:0x0020"), 2u) << sim;
  EXPECT_EQ(requests_of(sim, "1:0x0021"), 0u) << sim;
  EXPECT_EQ(world.cm_log().find("localIP:"), std::string::npos);

  // SIGTERM: both calls stopped, the interface down, every client released.
  long t0 = e2e::now_ms();
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  ASSERT_FALSE(r.timed_out) << logs();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_LT(e2e::now_ms() - t0, 3000);
  sim = world.sim_log();
  EXPECT_EQ(requests_of(sim, "1:0x0021"), 2u) << sim;
  EXPECT_EQ(requests_of(sim, "0:0x0023"), 6u) << sim;
  log = world.cm_log();
  EXPECT_EQ(lines_of(log, "ret=0:ifconfig usb0 down"), 1u) << log;
  EXPECT_EQ(lines_of(log, "main exit"), 1u) << log;
  std::string link = testsupport::run({"ip", "link", "show", "dev", "usb0"}).out;
  EXPECT_EQ(link.find(",UP"), std::string::npos) << link;
}

TEST_F(LegacyEndToEnd, RunningCallAdoptedAndOtherHolderStopped) {
  ASSERT_TRUE(world.setup(options())) << world.error();
  std::unique_ptr<Child> first = start();
  ASSERT_TRUE(leased(first.get())) << logs();
  // Killed outright: the modem keeps the call.
  first->signal(SIGKILL);
  first->wait(testsupport::event_wait_ms());
  std::unique_ptr<Child> holder(new Child({"sh", "-c", "exec sleep 60 </dev/cdc-wdm0"}));
  std::string fd0 = "/proc/" + std::to_string(holder->pid()) + "/fd/0";
  ASSERT_TRUE(e2e::wait_for(
      [&] {
        char link[64];
        ssize_t n = readlink(fd0.c_str(), link, sizeof(link) - 1);
        return n > 0 && std::string(link, static_cast<size_t>(n)) == "/dev/cdc-wdm0" &&
               testsupport::read_file("/proc/" + std::to_string(holder->pid()) + "/comm") == "sleep\n";
      },
      5000));
  struct stat st;
  ASSERT_EQ(stat("/dev/cdc-wdm0", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  size_t log_start = world.cm_log().size();
  std::unique_ptr<Child> cm = start();
  ASSERT_TRUE(e2e::wait_for([&] { return !holder->running(); }, testsupport::event_wait_ms(), [&] { cm->out(); }))
      << logs();
  EXPECT_EQ(holder->wait(1000).signal, SIGTERM);
  // The call is taken as it is: the link comes up and the DIAL that
  // follows the start-up only asks. This run holds no handle of that
  // call, so it neither reads its address (no DHCP client) nor stops it.
  ASSERT_TRUE(e2e::wait_for([&] { return requests_of(world.sim_log(), "1:0x0022") >= 5; }, testsupport::event_wait_ms(),
                            [&] { cm->out(); }))
      << logs();
  usleep(500000);
  std::string log = world.cm_log().substr(log_start);
  EXPECT_NE(log.find("] " + fd0 + " -> /dev/cdc-wdm0\n"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "] /proc/" + std::to_string(holder->pid()) + "/exe -> /usr/bin/sleep\n"), 1u) << log;
  EXPECT_EQ(log.find("force kill"), std::string::npos) << log;
  size_t adopted = log.find("] requestQueryDataCall IPv4ConnectionStatus: CONNECTED\n");
  EXPECT_NE(adopted, std::string::npos) << log;
  EXPECT_NE(log.find("] ret=0:ifconfig usb0 up\n", adopted), std::string::npos) << log;
  EXPECT_EQ(log.find("busybox udhcpc"), std::string::npos) << log;
  std::string sim = world.sim_log();
  EXPECT_EQ(requests_of(sim, "1:0x0020"), 1u) << sim;
  EXPECT_EQ(requests_of(sim, "1:0x0022"), 5u) << sim;  // 3 of the first run
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  sim = world.sim_log();
  EXPECT_EQ(requests_of(sim, "1:0x0021"), 0u) << sim;
  EXPECT_EQ(requests_of(sim, "0:0x0023"), 5u) << sim;
}

TEST_F(LegacyEndToEnd, RedialAfterADroppedCallAndAnAddressChange) {
  ASSERT_TRUE(world.setup(options())) << world.error();
  std::unique_ptr<Child> cm = start();
  ASSERT_TRUE(leased(cm.get())) << logs();
  const std::string dhcp = "busybox udhcpc -f -n -q -t 5 -i usb0";

  // The network ends the call: the link goes down, the call is dialled
  // again and the link comes back.
  world.modem()->signal(SIGUSR1);
  WAIT_REQUESTS("1:0x0020", 2u);
  ASSERT_TRUE(e2e::wait_for([&] { return lines_of(world.cm_log(), dhcp) == 2; }, testsupport::event_wait_ms(),
                            [&] { cm->out(); }))
      << logs();
  std::string log = world.cm_log();
  size_t down = log.find("] ret=0:ifconfig usb0 down\n");
  EXPECT_TRUE(down != std::string::npos && down < log.rfind("] ret=0:ifconfig usb0 up\n")) << log;
  EXPECT_EQ(requests_of(world.sim_log(), "1:0x0021"), 0u);

  // The modem's address moves: the CHECK stops the call and dials again.
  world.modem()->signal(SIGHUP);
  ASSERT_TRUE(e2e::wait_for([&] { return world.sim_log().find("event new-address") != std::string::npos; },
                            testsupport::event_wait_ms()));
  cm->signal(SIGUSR2);
  WAIT_REQUESTS("1:0x0020", 3u);
  ASSERT_TRUE(e2e::wait_for([&] { return lines_of(world.cm_log(), dhcp) == 3; }, testsupport::event_wait_ms(),
                            [&] { cm->out(); }))
      << logs();
  log = world.cm_log();
  EXPECT_EQ(lines_of(log, "localIP: 192.0.2.10 VS remoteIP: 192.0.2.11"), 1u) << log;
  std::string sim = world.sim_log();
  EXPECT_EQ(requests_of(sim, "1:0x0021"), 1u) << sim;
  // The new address is the profile's now: the next CHECK keeps the call.
  size_t runtime = requests_of(sim, "1:0x002d");
  cm->signal(SIGUSR2);
  WAIT_REQUESTS("1:0x002d", runtime + 1);
  usleep(300000);
  EXPECT_EQ(requests_of(world.sim_log(), "1:0x0020"), 3u) << world.sim_log();
  cm->signal(SIGTERM);
  EXPECT_EQ(cm->wait(testsupport::event_wait_ms()).exit_code, 0);
}

TEST_F(LegacyEndToEnd, FailedDialRetriedAfterFiveSeconds) {
  ASSERT_TRUE(world.setup(options(std::string(CALL) + "error 1 0x0020 14 1\n"))) << world.error();
  std::unique_ptr<Child> cm = start();
  WAIT_REQUESTS("1:0x0020", 1u);
  long first = e2e::now_ms();
  WAIT_REQUESTS("1:0x0020", 2u);
  long gap = e2e::now_ms() - first;
  EXPECT_GE(gap, 4900);
  EXPECT_LE(gap, 6500);
  ASSERT_TRUE(leased(cm.get())) << logs();
  // Not before 46 seconds: no radio reset.
  EXPECT_EQ(requests_of(world.sim_log(), "2:0x002e"), 0u);
  cm->signal(SIGTERM);
  EXPECT_EQ(cm->wait(testsupport::event_wait_ms()).exit_code, 0);
}

TEST_F(LegacyEndToEnd, TermDuringADialEndsAtOnceAndReleasesTheClients) {
  ASSERT_TRUE(world.setup(options(std::string(CALL) + "delay 1 0x0020 60000\n"))) << world.error();
  std::unique_ptr<Child> cm = start({"-6"});
  WAIT_REQUESTS("1:0x0020", 1u);
  long t0 = e2e::now_ms();
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  ASSERT_FALSE(r.timed_out) << logs();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_LT(e2e::now_ms() - t0, 1600) << logs();
  std::string sim = world.sim_log();
  EXPECT_EQ(requests_of(sim, "1:0x0020"), 1u) << "no IPv6 dial after the stop\n" << sim;
  EXPECT_EQ(requests_of(sim, "2:0x002e"), 0u) << "no radio reset\n" << sim;
  EXPECT_EQ(requests_of(sim, "1:0x0021"), 0u) << sim;
  EXPECT_EQ(requests_of(sim, "0:0x0023"), 6u) << sim;
  EXPECT_EQ(lines_of(world.cm_log(), "main exit"), 1u);
}

// GobiNet: every service a descriptor of its own, bound by the ioctl; no
// control messages of the manager's own, and the 0x11 client's answers
// come back on its descriptor.
TEST_F(LegacyEndToEnd, GobiNetCallUpAndTerm) {
  if (access(testsupport::build_path("tools/cellular/gobinet-sim").c_str(), X_OK) != 0)
    GTEST_SKIP() << "gobinet-sim is built only with libfuse3";
  e2e::Options o = options();
  o.gobinet = true;
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = start({"-6"});
  ASSERT_TRUE(both_calls_up(cm.get())) << logs();
  std::vector<std::string> got = sim_requests(world.sim_log());
  const std::vector<std::string> order = {
      "0:0x0022", "0:0x0022", "0:0x0022", "0:0x0022", "0:0x0022",  "0:0x0022",  // the six binds
      "2:0x0023", "1:0x004d", "1:0x004d", "1:0x0051", "26:0x0020", "2:0x0044", "1:0x002b",
      "3:0x0024", "1:0x0022", "1:0x0022", "3:0x0024", "1:0x0020",  "1:0x0020",
  };
  expect_first_requests(got, order);
  std::string sim = world.sim_log();
  // The IPv6 dial left on the second WDS client.
  size_t on_second = 0;
  std::istringstream lines(sim);
  for (std::string line; std::getline(lines, line);)
    on_second += line.rfind("rx service=1 client=2 ", 0) == 0 && line.find(" msg=0x0020 ") != std::string::npos;
  EXPECT_EQ(on_second, 1u) << sim;
  std::string log = world.cm_log();
  EXPECT_EQ(count_of(log, "] Get clientWDS = "), 2u) << log;
  EXPECT_NE(log.find("requestSetupDataCall WdsConnectionIPv6Handle: "), std::string::npos) << log;

  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  ASSERT_FALSE(r.timed_out) << logs();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The descriptors closed: the node releases their clients.
  ASSERT_TRUE(
      e2e::wait_for([&] { return requests_of(world.sim_log(), "0:0x0023") == 6; }, testsupport::event_wait_ms()))
      << world.sim_log();
  EXPECT_EQ(requests_of(world.sim_log(), "1:0x0021"), 2u);
  EXPECT_EQ(requests_of(world.sim_log(), "0:0x0027"), 0u);
}

struct UnplugCase {
  const char *name;
  bool wait;  // -l
  bool gobinet;
  bool set;  // -s 3gnet
};
void PrintTo(const UnplugCase &c, std::ostream *os) { *os << c.name; }
class LegacyUnplug : public LegacyEndToEnd, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(LegacyUnplug, ModemLeavesAndComesBack) {
  const UnplugCase &c = GetParam();
  if (c.gobinet && access(testsupport::build_path("tools/cellular/gobinet-sim").c_str(), X_OK) != 0)
    GTEST_SKIP() << "gobinet-sim is built only with libfuse3";
  e2e::Options o = options();
  o.gobinet = c.gobinet;
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::vector<std::string> args;
  if (c.wait) args.push_back("-l");
  if (c.set) args.insert(args.end(), {"-s", "3gnet"});
  std::unique_ptr<Child> cm = start(args);
  ASSERT_TRUE(leased(cm.get())) << logs();
  ASSERT_TRUE(world.unplug()) << world.error();
  if (!c.wait) {
    testsupport::Result r = cm->wait(testsupport::event_wait_ms());
    ASSERT_FALSE(r.timed_out) << logs();
    EXPECT_EQ(r.exit_code, 0);
    std::string log = world.cm_log();
    EXPECT_EQ(lines_of(log, "ret=0:ifconfig usb0 down"), 1u) << log;
    EXPECT_EQ(lines_of(log, "main exit"), 1u) << log;
    // The reader ends on the hang-up (cdc-wdm) or on the error the dead
    // FUSE connection reports (GobiNet).
    std::string reader = c.gobinet ? "GobiNetThread" : "QmiWwanThread";
    EXPECT_EQ(lines_of(log, reader + " poll err/hup/inval"), 1u) << log;
    EXPECT_EQ(lines_of(log, reader + " exit"), 1u) << log;
    return;
  }
  ASSERT_TRUE(e2e::wait_for([&] { return lines_of(world.cm_log(), "Wait for pathiro modules connect") >= 1; },
                            testsupport::event_wait_ms(), [&] { cm->out(); }))
      << logs();
  EXPECT_EQ(lines_of(world.cm_log(), "ret=0:ifconfig usb0 down"), 1u) << world.cm_log();
  ASSERT_TRUE(world.replug()) << world.error();
  WAIT_REQUESTS("1:0x0020", 2u);
  ASSERT_TRUE(e2e::wait_for([&] { return lines_of(world.cm_log(), "busybox udhcpc -f -n -q -t 5 -i usb0") == 2; },
                            10000, [&] { cm->out(); }))
      << logs();
  // The new modem is given a profile only with -s, and what -s gave.
  EXPECT_EQ(requests_of(world.sim_log(), "1:0x0028"), c.set ? 2u : 0u) << world.sim_log();
  EXPECT_EQ(lines_of(world.cm_log(), "requestSetProfile[1] 3gnet///0"), c.set ? 2u : 0u) << world.cm_log();
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_of(world.cm_log(), "main exit"), 1u);
}

const UnplugCase unplug_cases[] = {{"Ends", false, false, false},
                                   {"WaitsWithL", true, false, false},
                                   {"WaitsWithLAndS", true, false, true},
                                   {"GobiNetEnds", false, true, false},
                                   {"GobiNetWaitsWithL", true, true, false}};
INSTANTIATE_TEST_SUITE_P(Cases, LegacyUnplug, ::testing::ValuesIn(unplug_cases),
                         [](const ::testing::TestParamInfo<UnplugCase> &i) { return std::string(i.param.name); });

// An unplug that takes the node a moment before the USB entry, as a real
// one may: the re-detection can still find the entry with no node. With
// -l that counts as the modem still away (the wait, then detection again)
// and the modem that returns is connected; without -l the run ends with 0
// as on any unplug.
struct NodeFirstCase {
  const char *name;
  int gap_ms;  // from the node's removal to the entry's
  bool wait;   // -l
};
void PrintTo(const NodeFirstCase &c, std::ostream *os) { *os << c.name; }
class LegacyNodeFirst : public LegacyEndToEnd, public ::testing::WithParamInterface<NodeFirstCase> {};

TEST_P(LegacyNodeFirst, ModemReconnectsWithL) {
  const NodeFirstCase &c = GetParam();
  ASSERT_TRUE(world.setup(options())) << world.error();
  std::unique_ptr<Child> cm = start(c.wait ? std::vector<std::string>{"-l"} : std::vector<std::string>{});
  ASSERT_TRUE(leased(cm.get())) << logs();
  const std::string waiting = "Wait for pathiro modules connect";
  ASSERT_TRUE(world.remove_node()) << world.error();
  usleep(static_cast<useconds_t>(c.gap_ms) * 1000);
  const size_t waits_before = lines_of(world.cm_log(), waiting);
  ASSERT_TRUE(world.remove_usb()) << world.error();
  if (!c.wait) {
    testsupport::Result r = cm->wait(testsupport::event_wait_ms());
    ASSERT_FALSE(r.timed_out) << logs();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(lines_of(world.cm_log(), "main exit"), 1u) << world.cm_log();
    EXPECT_EQ(world.cm_log().find("Fail to access /dev/cdc-wdm0"), std::string::npos) << world.cm_log();
    return;
  }
  // A round whose detection began with the entry gone too.
  ASSERT_TRUE(e2e::wait_for([&] { return lines_of(world.cm_log(), waiting) > waits_before || !cm->running(); },
                            testsupport::event_wait_ms() + 3000, [&] { cm->out(); }) &&
              cm->running())
      << logs();
  ASSERT_TRUE(world.replug()) << world.error();
  WAIT_REQUESTS("1:0x0020", 2u);
  ASSERT_TRUE(e2e::wait_for([&] { return lines_of(world.cm_log(), "busybox udhcpc -f -n -q -t 5 -i usb0") == 2; },
                            testsupport::event_wait_ms() + 3000, [&] { cm->out(); }))
      << logs();
  std::string log = world.cm_log();
  EXPECT_EQ(log.find("Fail to access /dev/cdc-wdm0"), std::string::npos) << log;
  if (c.gap_ms >= 1500) {
    // The entry outlived the node long enough to be found without it.
    EXPECT_GE(count_of(log, "] please mknod /dev/cdc-wdm0 c "), 1u) << log;
  }
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_of(world.cm_log(), "main exit"), 1u);
}

const NodeFirstCase node_first_cases[] = {
    {"Gap100msWithL", 100, true}, {"Gap1500msWithL", 1500, true}, {"Gap3sWithL", 3000, true},
    {"Gap100msEnds", 100, false}, {"Gap1500msEnds", 1500, false}, {"Gap3sEnds", 3000, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, LegacyNodeFirst, ::testing::ValuesIn(node_first_cases),
                         [](const ::testing::TestParamInfo<NodeFirstCase> &i) { return std::string(i.param.name); });

// With -l, a node that is there but cannot be opened for writing still
// ends the run with its errno, as at the first detection.
TEST_F(LegacyEndToEnd, NodeThereButNotWritableEndsEvenWithL) {
  ASSERT_TRUE(world.setup(options())) << world.error();
  std::unique_ptr<Child> cm = start({"-l"});
  ASSERT_TRUE(leased(cm.get())) << logs();
  // A regular file on a read-only mount over the node, which root may not
  // write either; then the modem's end of the node goes.
  ASSERT_TRUE(testsupport::write_file("/dev/ro", ""));
  ASSERT_EQ(mount("/dev/ro", "/dev/cdc-wdm0", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
  ASSERT_EQ(mount(nullptr, "/dev/cdc-wdm0", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
  world.modem()->signal(SIGKILL);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  umount2("/dev/cdc-wdm0", MNT_DETACH);
  ASSERT_FALSE(r.timed_out) << logs();
  EXPECT_EQ(r.exit_code, EROFS);
  EXPECT_EQ(lines_of(world.cm_log(), "Fail to access /dev/cdc-wdm0, errno: 30 (Read-only file system)"), 1u)
      << world.cm_log();
  EXPECT_EQ(lines_of(world.cm_log(), "Wait for pathiro modules connect"), 0u) << world.cm_log();
}

TEST_F(LegacyEndToEnd, NoModemEndsWith19) {
  e2e::Options o;
  o.modem = false;
  o.dhcp_server = false;
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = world.start_program("cellular/legacy/pathiro-CM", {});
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  EXPECT_EQ(r.exit_code, 256 - 19);
  EXPECT_NE(world.cm_log().find("Cannot find qmichannel((null)) usbnet_adapter((null)) for pathiro modules\n"),
            std::string::npos)
      << world.cm_log();
}

}  // namespace
