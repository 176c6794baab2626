// The real harvon-CM with an MBIM modem end to end, inside the sandbox
// (netns_fixture.h): the simulated modem on /dev/cdc-wdm0, directly or
// through the real mbim-proxy; wwan0 a veth whose peer is the gateway.
// MBIM calls are configured from the IP-configuration reply, no DHCP
// client runs, and the kernel's addresses and routes are read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/cellular/netns_fixture.h"

namespace {

using testsupport::Child;

constexpr char MBIM_PROXY[] = "/usr/libexec/mbim-proxy";

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

std::string ip_json(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"ip", "-j"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv).out;
}

class MbimEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }

  bool setup(std::vector<std::string> sim_options = {}) {
    e2e::Options o;
    o.mbim = true;
    o.dhcp_server = false;
    o.mbim_options = std::move(sim_options);
    return world.setup(o);
  }
  // The real proxy, kept running while clients come and go.
  bool start_proxy() {
    if (access(MBIM_PROXY, X_OK) != 0) return false;
    proxy_.reset(new Child({MBIM_PROXY, "--no-exit"}));
    // It listens once started; a client connecting too early is refused.
    return e2e::wait_for(
               [&] {
                 return testsupport::read_file("/proc/net/unix").find("@mbim-proxy") != std::string::npos ||
                        !proxy_->running();
               },
               5000) &&
           proxy_->running();
  }
  std::unique_ptr<Child> start(std::vector<std::string> args, bool through_proxy = false) {
    if (through_proxy) {
      args.push_back("-p");
      args.push_back("mbim-proxy");
    }
    return world.start_cm(args);
  }
  bool wait_up(Child *cm, const char *address = "192.0.2.10") {
    return e2e::wait_for([&] { return e2e::ipv4_of("wwan0") == address || !cm->running(); },
                         testsupport::event_wait_ms(), [&] { cm->out(); }) &&
           e2e::ipv4_of("wwan0") == address;
  }
  std::string diag() { return world.cm_log() + "\n--- sim\n" + world.sim_log(); }
  // SIGTERM: the process ends promptly with status 0.
  void stop(Child *cm, long limit_ms = 2000) {
    long t0 = e2e::now_ms();
    cm->signal(SIGTERM);
    testsupport::Result r = cm->wait(testsupport::event_wait_ms());
    EXPECT_FALSE(r.timed_out) << diag();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_LT(e2e::now_ms() - t0, limit_ms) << diag();
  }

  e2e::World world;
  std::unique_ptr<Child> proxy_;
};

class MbimCallUp : public MbimEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(MbimCallUp, StaticIpv4AndIpv6WithoutDhcp) {
  const bool through_proxy = GetParam();
  ASSERT_TRUE(setup()) << world.error();
  if (through_proxy) {
    ASSERT_TRUE(start_proxy()) << "mbim-proxy did not start";
  }
  std::unique_ptr<Child> cm = start({"-4", "-6", "-s", "internet"}, through_proxy);
  ASSERT_TRUE(wait_up(cm.get())) << diag();
  ASSERT_TRUE(e2e::wait_for([&] { return world.resolv_conf().find("# IPV6 wwan0") != std::string::npos; },
                            testsupport::event_wait_ms()))
      << diag();
  std::string log = world.cm_log();
  EXPECT_NE(log.find("] Modem works in MBIM mode\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("udhcpc"), std::string::npos) << "no DHCP client on an MBIM call\n" << log;
  EXPECT_NE(log.find("] FirmwareInfo: SIM_FW_1.0\n"), std::string::npos) << log;

  std::string addr4 = ip_json({"-4", "address", "show", "dev", "wwan0"});
  EXPECT_NE(addr4.find("\"local\":\"192.0.2.10\",\"prefixlen\":24"), std::string::npos) << addr4;
  std::string route = ip_json({"-4", "route", "show", "default"});
  EXPECT_NE(route.find("\"gateway\":\"192.0.2.1\",\"dev\":\"wwan0\""), std::string::npos) << route;
  std::string addr6 = ip_json({"-6", "address", "show", "dev", "wwan0"});
  EXPECT_NE(addr6.find("\"local\":\"2001:db8::1\""), std::string::npos) << addr6;
  std::string resolv = world.resolv_conf();
  EXPECT_NE(resolv.find("nameserver 192.0.2.153 # IPV4 wwan0\nnameserver 192.0.2.154 # IPV4 wwan0\n"),
            std::string::npos)
      << resolv;
  EXPECT_NE(resolv.find("nameserver 2001:4860:4860:0:0:0:0:8888 # IPV6 wwan0\n"), std::string::npos) << resolv;

  std::string sim = world.sim_log();
  EXPECT_EQ(count_of(sim, "connect activate=1 session=0 apn=internet user= auth=0 iptype=4 "), 1u) << sim;
  // Through the proxy our open is answered by the proxy itself, which
  // opened the device with its own.
  EXPECT_EQ(count_of(sim, "rx open"), 1u) << sim;
  EXPECT_EQ(sim.find("proxy-config"), std::string::npos) << sim;
  if (through_proxy) {
    EXPECT_NE(log.find("connect to mbim-proxy"), std::string::npos) << log;
  }

  stop(cm.get());
  EXPECT_NE(world.sim_log().find("connect activate=0"), std::string::npos) << world.sim_log();
  EXPECT_EQ(e2e::ipv4_of("wwan0"), "");
}
INSTANTIATE_TEST_SUITE_P(Paths, MbimCallUp, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return i.param ? "ThroughMbimProxy" : "Direct";
                         });

TEST_F(MbimEndToEnd, PcieModemOnTheMhiNode) {
  e2e::Options o;
  o.mbim = o.mhi = true;
  o.dhcp_server = false;
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = start({"-4"});
  ASSERT_TRUE(wait_up(cm.get())) << diag();
  std::string log = world.cm_log();
  EXPECT_NE(log.find("] Modem works in MBIM mode\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] cdc_wdm_fd = "), std::string::npos) << log;
  EXPECT_NE(world.sim_log().find("rx open"), std::string::npos) << "the node is the simulator's pty";
  EXPECT_EQ(log.find("udhcpc"), std::string::npos) << log;
  stop(cm.get());
}

TEST_F(MbimEndToEnd, DetachedModemIsAttachedThenDialled) {
  ASSERT_TRUE(setup({"--register", "3", "--packet", "4"})) << world.error();
  std::unique_ptr<Child> cm = start({"-4"});
  ASSERT_TRUE(wait_up(cm.get())) << diag();
  std::string sim = world.sim_log();
  size_t attach = sim.find("attach action=0"), dial = sim.find("connect activate=1");
  ASSERT_NE(attach, std::string::npos) << sim;
  EXPECT_LT(attach, dial) << sim;
  EXPECT_EQ(count_of(sim, "attach action=0"), 1u) << sim;
  EXPECT_NE(world.cm_log().find("PacketServiceState Attaching -> Attached"), std::string::npos) << diag();
  stop(cm.get());
}

TEST_F(MbimEndToEnd, LostCallIsDialledAgain) {
  ASSERT_TRUE(setup()) << world.error();
  std::unique_ptr<Child> cm = start({"-4"});
  ASSERT_TRUE(wait_up(cm.get())) << diag();
  world.modem()->signal(SIGUSR1);
  ASSERT_TRUE(e2e::wait_for([&] { return count_of(world.sim_log(), "connect activate=1") == 2; },
                            testsupport::event_wait_ms(), [&] { cm->out(); }))
      << diag();
  EXPECT_TRUE(wait_up(cm.get())) << diag();
  EXPECT_NE(world.cm_log().find("ActivationState Activated -> Deactivated"), std::string::npos) << diag();
  stop(cm.get());
}

TEST_F(MbimEndToEnd, RefusedConnectIsRetriedWithTheOtherAuthentication) {
  ASSERT_TRUE(setup({"--refuse-auth", "1"})) << world.error();
  std::unique_ptr<Child> cm = start({"-4", "-s", "internet", "user1", "pw1", "1"});
  ASSERT_TRUE(wait_up(cm.get())) << diag();
  std::string sim = world.sim_log();
  size_t pap = sim.find("connect activate=1 session=0 apn=internet user=user1 auth=1 ");
  size_t chap = sim.find("connect activate=1 session=0 apn=internet user=user1 auth=2 ");
  ASSERT_NE(pap, std::string::npos) << sim;
  EXPECT_LT(pap, chap) << sim;
  EXPECT_EQ(count_of(sim, "connect activate=1"), 2u) << sim;
  stop(cm.get());
}

TEST_F(MbimEndToEnd, TermWhileTheConnectWaitsEndsPromptlyWithoutRetry) {
  ASSERT_TRUE(setup({"--connect", "silent"})) << world.error();
  std::unique_ptr<Child> cm = start({"-4", "-s", "internet", "user1", "pw1", "1"});
  ASSERT_TRUE(e2e::wait_for([&] { return count_of(world.sim_log(), "connect activate=1") == 1; },
                            testsupport::event_wait_ms(), [&] { cm->out(); }))
      << diag();
  stop(cm.get(), 2500);
  EXPECT_EQ(count_of(world.sim_log(), "connect activate="), 1u) << "nothing more reaches the modem\n" << diag();
}

TEST_F(MbimEndToEnd, VerboseLogHoldsNoPassword) {
  ASSERT_TRUE(setup()) << world.error();
  std::unique_ptr<Child> cm = start({"-4", "-v", "-s", "internet", "user1", "Pw9secret", "2"});
  ASSERT_TRUE(wait_up(cm.get())) << diag();
  stop(cm.get());
  std::string log = world.cm_log();
  EXPECT_NE(log.find("] > CID = MBIM_CID_CONNECT (12)\n"), std::string::npos) << "the dump ran";
  EXPECT_EQ(log.find("Pw9secret"), std::string::npos) << log;
  // The password's UTF-16 bytes in a hex line.
  EXPECT_EQ(log.find("50:00:77:00:39:00"), std::string::npos) << log;
  EXPECT_NE(log.find("**:**:"), std::string::npos) << log;
}

}  // namespace
