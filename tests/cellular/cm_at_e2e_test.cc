// harvon-CM end to end over the AT path, inside the sandbox: an ECM module
// whose AT port /dev/ttyUSB3 is the simulated AT modem on a pty, wwan0 a
// veth to dnsmasq in a second namespace, busybox udhcpc for the address.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/cellular/counts.h"
#include "tests/cellular/netns_fixture.h"

namespace {

using testsupport::Child;

// The commands the modem received, in order.
std::vector<std::string> received(const std::string &sim_log) { return at_sim_received(sim_log); }

// Counts whole-command matches, each comparison adding 0 or 1. A command with extra arguments does
// not count, so callers must spell out the full text the modem received.
size_t received_count(const std::string &sim_log, const std::string &cmd) {
  size_t n = 0;
  for (const std::string &c : received(sim_log)) n += c == cmd;
  return n;
}

// Given to both the simulated modem and harvon-CM, so the two must agree. The log checks search
// for it as a bare substring, so it must not turn up inside some unrelated number.
constexpr char PIN[] = "4321";
constexpr char PASSWORD[] = "s3cretpw";

// One module variant: the simulator options that select it, and the exact connect and release
// commands, each expected once.
struct AtCase {
  const char *name;
  std::vector<std::string> modem;
  const char *connect, *release;
  bool interface_first;  // the revision brings wwan0 up before the connect
};
void PrintTo(const AtCase &c, std::ostream *os) { *os << c.name; }

class CmAt : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
  bool leased() { return e2e::ipv4_of("wwan0") == e2e::LEASE_ADDR; }
  // Waits for the lease; false with the logs in the failure message.
  ::testing::AssertionResult wait_lease(Child *cm) {
    // The wait also ends when the process exits, so an early death fails at once instead of using
    // up the timeout. leased() is then asked again to tell the two endings apart.
    if (e2e::wait_for([&] { return leased() || !cm->running(); }, testsupport::event_wait_ms(), [&] { cm->out(); }) &&
        leased())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << world.cm_log() << "\n--- sim\n" << world.sim_log();
  }
  // Belongs to the fixture, while each Child is a local of the test body, so the process object is
  // destroyed before the world it runs in.
  e2e::World world;
};

class CmAtCallUp : public CmAt, public ::testing::WithParamInterface<AtCase> {};

TEST_P(CmAtCallUp, SimRegistrationCallLeaseAndReleaseOnTerm) {
  const AtCase &c = GetParam();
  e2e::Options o;
  o.at = true;
  o.at_options = c.modem;
  o.at_options.insert(o.at_options.end(), {"--pin", PIN});
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = world.start_cm({"-4", "-p", PIN, "-s", "internet", "user", PASSWORD, "2"});
  ASSERT_TRUE(wait_lease(cm.get()));
  std::string log = world.cm_log(), sim = world.sim_log();
  EXPECT_EQ(count_of(log, "] Modem works in ECM_RNDIS_NCM mode\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "] Auto find qmichannel = /dev/ttyUSB3\n"), 1u) << log;
  EXPECT_NE(log.find("] requestGetIPAddress 192.0.2.10\n"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "] busybox udhcpc -f -n -q -t 5 -i wwan0\n"), 1u) << log;
  // The PIN went to the module; the profile was written with the password.
  EXPECT_EQ(received_count(sim, std::string("AT+CPIN=") + PIN), 1u) << sim;
  EXPECT_EQ(received_count(sim, std::string("AT+HICSGP=1,1,\"internet\",\"user\",\"") + PASSWORD + "\",2"), 1u) << sim;
  EXPECT_EQ(received_count(sim, c.connect), 1u) << sim;
  // Both are offsets of the first occurrence, so comparing them gives the order of the two steps.
  // A log without the interface line counts as "not first", which is what the rows with
  // interface_first false expect.
  size_t up = log.find("] ifconfig wwan0 up\n"), connect = log.find(std::string("AT> ") + c.connect);
  ASSERT_NE(connect, std::string::npos) << log;
  EXPECT_EQ(up != std::string::npos && up < connect, c.interface_first) << log;

  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  // Both logs are read again because the earlier copies were taken before SIGTERM and cannot hold
  // the release command.
  sim = world.sim_log();
  log = world.cm_log();
  EXPECT_EQ(received_count(sim, c.release), 1u) << sim;
  EXPECT_EQ(e2e::ipv4_of("wwan0"), "");
  // Neither the PIN nor the password in any log line.
  for (const std::string &text : {log, r.out, r.err}) {
    EXPECT_EQ(text.find(PIN), std::string::npos) << text;
    EXPECT_EQ(text.find(PASSWORD), std::string::npos) << text;
  }
  // The masked form must be there: it shows that the PIN command was logged at all, so the
  // searches above did not pass merely because the line was absent.
  EXPECT_NE(log.find("AT> AT+CPIN=****"), std::string::npos) << log;
}

// The release differs by command set: 1,0,0 for the newer modules and 0,1,0 for the older one,
// while the connect is the same in all rows.
const AtCase call_cases[] = {
    {"NewerCommandsHexAddress", {"--hex", "--status-polls", "2"}, "AT+HNETDEVCTL=1,1,1", "AT+HNETDEVCTL=1,0,0", false},
    {"NewerCommandsInterfaceFirst",
     {"--revision", "PD317W-A01.001"},
     "AT+HNETDEVCTL=1,1,1",
     "AT+HNETDEVCTL=1,0,0",
     true},
    {"OlderCommands", {"--old", "--nat", "1"}, "AT+HNETDEVCTL=1,1,1", "AT+HNETDEVCTL=0,1,0", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, CmAtCallUp, ::testing::ValuesIn(call_cases),
                         [](const ::testing::TestParamInfo<AtCase> &i) { return std::string(i.param.name); });

TEST_F(CmAt, IdentitiesReadOnceAndUnsolicitedFloodsTakeNothing) {
  e2e::Options o;
  o.at = true;
  o.at_options = {"--flood", "3000"};
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = world.start_cm({"-4"});
  ASSERT_TRUE(wait_lease(cm.get()));
  // A burst of registration lines and an SMS pair on a running call.
  for (size_t i = 1; i <= 5; i++) {
    // Each burst is awaited before the next signal, since a signal already pending is not queued a
    // second time and five quick ones could merge into fewer bursts.
    world.modem()->signal(SIGUSR2);
    EXPECT_TRUE(e2e::wait_for([&] { return count_of(world.sim_log(), "burst") == i; }, testsupport::event_wait_ms(),
                              [&] { cm->out(); }));
  }
  std::string sim = world.sim_log();
  EXPECT_EQ(received_count(sim, "AT+HCCID"), 1u) << sim;
  EXPECT_EQ(received_count(sim, "AT+CIMI"), 1u) << sim;
  std::string log = world.cm_log();
  EXPECT_NE(log.find("] requestGetICCID 89860000000000000001\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] requestGetIMSI 001010123456789\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Input line exceeded buffer"), std::string::npos);
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  EXPECT_FALSE(r.timed_out) << world.cm_log();
  EXPECT_EQ(r.exit_code, 0);
  // The release still goes out exactly once after the floods, so the unsolicited lines did not
  // disturb the command exchange.
  EXPECT_EQ(received_count(world.sim_log(), "AT+HNETDEVCTL=1,0,0"), 1u);
}

TEST_F(CmAt, LostCallIsRedialled) {
  e2e::Options o;
  o.at = true;
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = world.start_cm({"-4"});
  ASSERT_TRUE(wait_lease(cm.get()));
  world.modem()->signal(SIGUSR1);
  // Two connects in total: the first dial and the one after the drop. The modem log covers the
  // whole run, so the count never starts over.
  auto redialled = [&] { return received_count(world.sim_log(), "AT+HNETDEVCTL=1,1,1") == 2; };
  ASSERT_TRUE(e2e::wait_for(redialled, testsupport::event_wait_ms(), [&] { cm->out(); }))
      << world.cm_log() << world.sim_log();
  // The second DHCP run is awaited before the address is checked, because an address left from the
  // first lease would satisfy leased() too early.
  ASSERT_TRUE(e2e::wait_for([&] { return count_of(world.cm_log(), "] busybox udhcpc -f -n -q -t 5 -i wwan0\n") == 2; },
                            20000, [&] { cm->out(); }))
      << world.cm_log();
  EXPECT_TRUE(e2e::wait_for([&] { return leased(); }, testsupport::event_wait_ms(), [&] { cm->out(); }));
  cm->signal(SIGTERM);
  EXPECT_EQ(cm->wait(testsupport::event_wait_ms()).exit_code, 0);
}

TEST_F(CmAt, NatFixRestartsTheModuleAndItIsDetectedAgain) {
  e2e::Options o;
  o.at = true;
  o.at_options = {"--nat", "1"};  // a module with the status command runs with NAT 0
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = world.start_cm({"-4"});
  ASSERT_TRUE(wait_lease(cm.get()));
  std::string sim = world.sim_log(), log = world.cm_log();
  // The setting is written once and the module restarted once. A second write would mean that the
  // new value was not recognised after the restart, and that the module could be restarted over
  // and over.
  EXPECT_EQ(received_count(sim, "AT+HCFG=\"NAT\",0"), 1u) << sim;
  EXPECT_EQ(received_count(sim, "at+cfun=1,1"), 1u) << sim;
  EXPECT_EQ(count_of(sim, "hangup"), 1u) << sim;
  // Sent once for each time the port is opened: before the restart and again after the hangup,
  // matching the two mode lines in the log.
  EXPECT_EQ(received_count(sim, "ATE0Q0V1"), 2u) << sim;
  EXPECT_EQ(count_of(log, "] Modem works in ECM_RNDIS_NCM mode\n"), 2u) << log;
  cm->signal(SIGTERM);
  EXPECT_EQ(cm->wait(testsupport::event_wait_ms()).exit_code, 0);
}

TEST_F(CmAt, ProxyStartUpOnlyAsksForTheStatusCommand) {
  e2e::Options o;
  o.at = true;
  o.dhcp_server = false;
  o.at_options = {"--unregistered"};
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = world.start_cm({"-4", "-p", "harvon-atc-proxy"});
  // Either query shows that start-up has moved past its opening commands. Only then do the zero
  // counts below mean that the commands were left out, not that they were still to come.
  ASSERT_TRUE(e2e::wait_for(
      [&] {
        return received_count(world.sim_log(), "at+cops?") >= 1 || received_count(world.sim_log(), "AT+CGMR") >= 1;
      },
      10000, [&] { cm->out(); }))
      << world.cm_log() << world.sim_log();
  std::vector<std::string> got = received(world.sim_log());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "AT+HNETDEVSTATUS=?");
  EXPECT_EQ(received_count(world.sim_log(), "ATE0Q0V1"), 0u);
  EXPECT_EQ(received_count(world.sim_log(), "AT+HCFG=\"NAT\""), 0u);
  cm->signal(SIGTERM);
  EXPECT_EQ(cm->wait(testsupport::event_wait_ms()).exit_code, 0);
}

}  // namespace
