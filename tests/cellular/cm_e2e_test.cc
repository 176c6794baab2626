// The real harvon-CM end to end, inside the sandbox (netns_fixture.h): the
// simulated modem on /dev/cdc-wdm0, wwan0 a veth to dnsmasq in a second
// namespace, busybox udhcpc with its Debian default script, br0 as the LAN
// bridge. What the kernel ends up holding is read back with ip -j.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/nvram/nvram.h"
#include "tests/cellular/counts.h"
#include "tests/cellular/netns_fixture.h"
#include "tests/cellular/sim_log.h"

namespace {

using testsupport::Child;
using testsupport::run;

// The simulator's IPv6 call: 2001:db8::1/64, gateway 2001:db8::2, one DNS
// server; the store gets them in the uncompressed text form.
constexpr char SIM_IP6[] = "2001:db8:0:0:0:0:0:1";
constexpr char SIM_GW6[] = "2001:db8:0:0:0:0:0:2";
constexpr char SIM_DNS6[] = "2001:4860:4860:0:0:0:0:8888";
// EUI-64 of br0's MAC 02:00:00:aa:bb:cc (universal bit flipped) in the WAN /64.
constexpr char LAN_IP6[] = "2001:db8::ff:feaa:bbcc";
// Answers the WDS start-network request with a packet-service-status
// indication, as a modem does when the call comes up: the state machine
// checks the call at once instead of at its next 15-second poll.
constexpr char CALL_UP_IND[] = "indicate 1 0x0020 1 0x0022\n";

std::string ip_json(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"ip", "-j"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv).out;
}

class CmEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
  e2e::World world;
};

struct CallUpCase {
  const char *name;
  const char *modem_ipv4;  // scenario line: the call's IPv4 values
  const char *address;     // what wwan0 holds in the end
  bool fallback;           // the lease differs: raw-IP retry, then static
};

void PrintTo(const CallUpCase &c, std::ostream *os) { *os << c.name; }

class CmCallUp : public CmEndToEnd, public ::testing::WithParamInterface<CallUpCase> {};

TEST_P(CmCallUp, CallComesUpConfiguredAndGoesDownOnTerm) {
  const CallUpCase &c = GetParam();
  e2e::Options o;
  o.scenario = std::string(c.modem_ipv4) + CALL_UP_IND;
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = world.start_cm({"-4", "-6"});
  // The IPv6 resolver line is the last thing the call-up writes.
  auto called_up = [&] { return world.resolv_conf().find("# IPV6 wwan0") != std::string::npos; };
  e2e::wait_for([&] { return called_up() || !cm->running(); }, testsupport::event_wait_ms(), [&] { cm->out(); });
  ASSERT_TRUE(called_up()) << world.cm_log() << "\n--- dnsmasq\n"
                           << world.dnsmasq()->err() << "\n--- sim\n"
                           << world.sim_log();
  std::string log = world.cm_log();

  // IPv4: the lease, or the modem's own values after the retry.
  EXPECT_EQ(e2e::ipv4_of("wwan0"), c.address) << log;
  std::string addr4 = ip_json({"-4", "address", "show", "dev", "wwan0"});
  EXPECT_NE(addr4.find("\"local\":\"" + std::string(c.address) + "\",\"prefixlen\":24"), std::string::npos) << addr4;
  EXPECT_EQ(count_of(addr4, "\"family\":\"inet\""), 1u) << addr4;
  std::string route = ip_json({"-4", "route", "show", "default"});
  EXPECT_NE(route.find("{\"dst\":\"default\",\"gateway\":\"192.0.2.1\",\"dev\":\"wwan0\""), std::string::npos) << route;
  EXPECT_EQ(count_of(route, "\"dst\":\"default\""), 1u) << route;
  EXPECT_EQ(world.attr("class/net/wwan0/link_state"), "1\n");

  const std::string dhcp = "] busybox udhcpc -f -n -q -t 5 -i wwan0\n";
  const std::string flush = "] ip -4 address flush dev wwan0\n";
  const std::string add = std::string("] ip -4 address add ") + c.address + "/24 dev wwan0\n";
  const std::string gw = "] ip -4 route add default via 192.0.2.1 dev wwan0\n";
  if (c.fallback) {
    EXPECT_EQ(count_of(log, dhcp), 2u) << log;
    size_t retry = log.find("] File:hv_raw_ip_mode_check Line:137 udhcpc fail to get ip address, try next:\n");
    ASSERT_NE(retry, std::string::npos) << log;
    EXPECT_NE(log.find("] echo Y > /sys/class/net/wwan0/qmi/raw_ip\n", retry), std::string::npos);
    EXPECT_EQ(world.attr("class/net/wwan0/qmi/raw_ip"), "Y\n");
    size_t f = log.find(flush, retry), a = log.find(add, retry), g = log.find(gw, retry);
    EXPECT_TRUE(f != std::string::npos && f < a && a < g && g != std::string::npos) << log;
    std::string resolv = world.resolv_conf();
    EXPECT_NE(resolv.find("nameserver 192.0.2.153 # IPV4 wwan0\nnameserver 192.0.2.154 # IPV4 wwan0\n"),
              std::string::npos)
        << resolv;
  } else {
    EXPECT_EQ(count_of(log, dhcp), 1u) << log;
    EXPECT_EQ(log.find("try next"), std::string::npos) << log;
    EXPECT_EQ(world.attr("class/net/wwan0/qmi/raw_ip"), "N\n");
    EXPECT_EQ(log.find(add), std::string::npos) << log;
    EXPECT_EQ(world.resolv_conf().find("# IPV4 wwan0"), std::string::npos);
  }
  EXPECT_EQ(log.find("Warning: No route items found"), std::string::npos) << log;

  // The resolver: our IPv6 line first, the lease's server (written by the
  // DHCP script) kept below it.
  std::string resolv = world.resolv_conf();
  EXPECT_EQ(resolv.rfind(std::string("nameserver ") + SIM_DNS6 + " # IPV6 wwan0\n", 0), 0u) << resolv;
  EXPECT_EQ(count_of(resolv, "# IPV6 wwan0"), 1u) << resolv;
  EXPECT_NE(resolv.find(std::string("\nnameserver ") + e2e::LEASE_DNS + "\n"), std::string::npos) << resolv;
  struct stat st;
  EXPECT_EQ(lstat("/etc/resolv.conf", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the rename must follow the link, not replace it";

  // IPv6 results in the store, the WAN address on wwan0 and the LAN one on br0.
  struct Key {
    const char *key;
    std::string value;
  } keys[] = {
      {"ipv6_wan_addr", SIM_IP6},
      {"wwan0_ip6addr", SIM_IP6},
      {"ipv6_prefix_real_len_wan", "64"},
      {"ipv6_isp_gw_xx", SIM_GW6},
      {"wwan0_ipv6_isp_dns1", SIM_DNS6},
      {"wwan0_ipv6_isp_dns2", "<unset>"},
      {"wwan0_ipv6_dns", std::string(SIM_DNS6) + " "},  // primary, blank, no secondary
  };
  for (const Key &k : keys) EXPECT_EQ(e2e::store_get(k.key), k.value) << k.key;
  std::string wan6 = ip_json({"-6", "address", "show", "dev", "wwan0"});
  EXPECT_NE(wan6.find("\"local\":\"2001:db8::1\",\"prefixlen\":128"), std::string::npos) << wan6;
  std::string lan6 = ip_json({"-6", "address", "show", "dev", "br0"});
  EXPECT_NE(lan6.find(std::string("\"local\":\"") + LAN_IP6 + "\",\"prefixlen\":64"), std::string::npos) << lan6;

  // SIGTERM: both calls hung up, the link down and the address gone.
  long t0 = e2e::now_ms();
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_LT(e2e::now_ms() - t0, 2000);
  std::string sim = world.sim_log();
  EXPECT_EQ(requests_of(sim, "1:0x0021"), 2u) << sim;
  EXPECT_EQ(requests_of(sim, "0:0x0023"), requests_of(sim, "0:0x0022")) << sim;
  EXPECT_EQ(world.attr("class/net/wwan0/link_state"), "0\n");
  EXPECT_EQ(e2e::ipv4_of("wwan0"), "");
  std::string link = ip_json({"link", "show", "dev", "wwan0"});
  EXPECT_EQ(link.find("\"UP\""), std::string::npos) << link;
}

const CallUpCase call_up_cases[] = {
    {"LeaseIsTheModemsAddress", "ipv4 192.0.2.10 192.0.2.1 255.255.255.0 192.0.2.153 192.0.2.154 1500\n", "192.0.2.10",
     false},
    {"LeaseDiffersStaticFallback", "ipv4 192.0.2.20 192.0.2.1 255.255.255.0 192.0.2.153 192.0.2.154 1500\n",
     "192.0.2.20", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, CmCallUp, ::testing::ValuesIn(call_up_cases),
                         [](const ::testing::TestParamInfo<CallUpCase> &i) { return std::string(i.param.name); });

TEST_F(CmEndToEnd, TermDuringStartNetworkExitsAndReleasesClients) {
  e2e::Options o;
  o.dhcp_server = false;
  o.scenario = "delay 1 0x0020 60000\n";
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = world.start_cm({"-4", "-6"});
  ASSERT_TRUE(e2e::wait_for([&] { return requests_of(world.sim_log(), "1:0x0020") == 1; }, testsupport::event_wait_ms(),
                            [&] { cm->out(); }))
      << world.cm_log();
  long t0 = e2e::now_ms();
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  long took = e2e::now_ms() - t0;
  ASSERT_FALSE(r.timed_out) << world.cm_log();
  EXPECT_EQ(r.exit_code, 0);
  // Long before the 60-s answer; a sanitized manager stops slower.
  EXPECT_LT(took, 1600 * testsupport::kSanitizerSlowdown) << world.cm_log();
  std::string sim = world.sim_log();
  size_t clients = requests_of(sim, "0:0x0022");
  EXPECT_GE(clients, 4u) << sim;
  EXPECT_EQ(requests_of(sim, "0:0x0023"), clients) << sim;
  EXPECT_EQ(requests_of(sim, "1:0x0021"), 0u) << "no call handle yet, nothing to hang up\n" << sim;
  EXPECT_EQ(requests_of(sim, "1:0x0020"), 1u) << "no dial after the stop\n" << sim;
  EXPECT_EQ(e2e::ipv4_of("wwan0"), "");
}

// A DHCP client that never gets its lease: it prints a line and sleeps.
// A stop signal ends it (SIGTERM, SIGKILL for one that ignores it) and the
// stop sequence runs as ever.
struct HangingClientCase {
  const char *name;
  const char *prologue;  // shell lines before the client's own
};
void PrintTo(const HangingClientCase &c, std::ostream *os) { *os << c.name; }
class CmHangingDhcp : public CmEndToEnd, public ::testing::WithParamInterface<HangingClientCase> {};

TEST_P(CmHangingDhcp, StopEndsTheClientAndStopsAtOnce) {
  const HangingClientCase &c = GetParam();
  e2e::Options o;
  o.dhcp_server = false;
  o.scenario = std::string("ipv4 192.0.2.10 192.0.2.1 255.255.255.0 192.0.2.153 192.0.2.154 1500\n") + CALL_UP_IND;
  ASSERT_TRUE(world.setup(o)) << world.error();
  // busybox is found on the PATH: ours first.
  const std::string bin = world.dir().file("bin"), pid_file = world.dir().file("client.pid");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::write_file(bin + "/busybox", std::string("#!/bin/sh\n") + c.prologue +
                                                            "echo \"udhcpc: no lease yet\"\necho $$ > " + pid_file +
                                                            "\nsleep 40\n"));
  ASSERT_EQ(chmod((bin + "/busybox").c_str(), 0755), 0);
  const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  std::unique_ptr<Child> cm = world.start_cm({"-4"});
  setenv("PATH", path.c_str(), 1);
  const std::string dhcp = "] busybox udhcpc -f -n -q -t 5 -i wwan0\n";
  ASSERT_TRUE(e2e::wait_for(
      [&] {
        return (count_of(world.cm_log(), dhcp) == 1 && !testsupport::read_file(pid_file).empty()) || !cm->running();
      },
      30000, [&] { cm->out(); }))
      << world.cm_log();
  ASSERT_TRUE(cm->running()) << world.cm_log();
  const pid_t client = atoi(testsupport::read_file(pid_file).c_str());
  ASSERT_GT(client, 0);

  long t0 = e2e::now_ms();
  cm->signal(SIGTERM);
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  long took = e2e::now_ms() - t0;
  ASSERT_FALSE(r.timed_out) << world.cm_log();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_LT(took, 5000) << world.cm_log();
  // Gone, and reaped: not even a zombie is left.
  EXPECT_NE(kill(client, 0), 0);
  std::string log = world.cm_log();
  size_t at = log.find(dhcp);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("] udhcpc: no lease yet\n", at), std::string::npos) << log;
  size_t clear = log.find("] ifconfig wwan0 0.0.0.0\n", at), down = log.find("] ifconfig wwan0 down\n", at),
         end = log.find("] qmi_main exit\n", at);
  EXPECT_TRUE(clear != std::string::npos && clear < down && down < end && end != std::string::npos) << log;
  // Nothing more was configured for a process that ends.
  EXPECT_EQ(log.find("try next"), std::string::npos) << log;
  EXPECT_EQ(log.find("] ip -4 address add"), std::string::npos) << log;
  EXPECT_EQ(requests_of(world.sim_log(), "1:0x0021"), 1u) << world.sim_log();
  EXPECT_EQ(world.attr("class/net/wwan0/link_state"), "0\n");
}

const HangingClientCase hanging_client_cases[] = {
    {"EndsOnSigterm", ""},
    {"IgnoresSigtermKilled", "trap '' TERM\n"},
};
INSTANTIATE_TEST_SUITE_P(Cases, CmHangingDhcp, ::testing::ValuesIn(hanging_client_cases),
                         [](const ::testing::TestParamInfo<HangingClientCase> &i) {
                           return std::string(i.param.name);
                         });
// A text's bytes in hex, as the simulator logs them (sep "") or as the
// verbose dump prints them (sep " ").
std::string hex_of(const std::string &text, const char *sep) {
  std::string h;
  char b[3];
  for (unsigned char ch : text) {
    if (!h.empty()) h += sep;
    snprintf(b, sizeof(b), "%02x", ch);
    h += b;
  }
  return h;
}

void set_key(const char *key, const char *value) {
  if (value)
    ASSERT_EQ(nvram_set(key, value), 0) << key;
  else
    ASSERT_EQ(nvram_unset(key), 0) << key;
}

// On a CDMA network a call without user and password takes the store's
// CDMA credentials, with CHAP, when both keys hold a text; the store is
// read at every dial. The password shows nowhere: without -v neither its
// text nor its bytes reach the log file or standard output, and with -v
// the dump masks it as it masks a password given with -s.
TEST_F(CmEndToEnd, CdmaCallTakesTheStoresCredentialsWhenBothAreSet) {
  const char *USER = "dial@example.io", *PASSWORD = "blue.fern";
  const std::string stored = "30:02,17:" + hex_of(USER, "") + ",18:" + hex_of(PASSWORD, "") + ",16:02,19:04";
  const std::string plain = "30:02,17:,18:,16:00,19:04";  // -s with an APN alone
  const std::string own = "30:02,17:" + hex_of("own", "") + ",18:" + hex_of("word", "") + ",16:02,19:04";
  struct Case {
    const char *name;
    const char *user, *password;  // the store's keys; null: unset
    std::vector<std::string> args;
    std::string dial;
    bool keys_before_redial;  // both keys set after the first dial: the redial's TLVs
    std::string redial;
  } cases[] = {
      {"both keys", USER, PASSWORD, {"-s", "internet"}, stored, false, ""},
      {"both keys, verbose", USER, PASSWORD, {"-s", "internet", "-v"}, stored, false, ""},
      {"both keys, no -s", USER, PASSWORD, {}, stored, false, ""},
      {"user only", USER, nullptr, {"-s", "internet"}, plain, false, ""},
      {"password only", nullptr, PASSWORD, {"-s", "internet"}, plain, false, ""},
      {"empty user", "", PASSWORD, {"-s", "internet"}, plain, false, ""},
      {"empty password", USER, "", {"-s", "internet"}, plain, false, ""},
      {"neither, no -s", nullptr, nullptr, {}, "30:02,19:04", false, ""},
      {"the call's own credentials", USER, PASSWORD, {"-s", "internet", "own", "word"}, own, false, ""},
      {"keys set between two dials", nullptr, nullptr, {"-s", "internet"}, plain, true, stored},
  };
  e2e::Options o;
  o.dhcp_server = false;
  // Raw IP, so registration asks for the system info that reports CDMA;
  // refused, so nothing follows a dial but the back-off.
  o.raw_ip = "Y\n";
  o.scenario = "network cdma\nlink-protocol 2\nrefuse-call 14 1\n";
  ASSERT_TRUE(world.setup(o)) << world.error();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    set_key("cdma_default_user", c.user);
    set_key("cdma_default_password", c.password);
    ASSERT_TRUE(testsupport::write_file(world.dir().file("cm.log"), ""));
    size_t sim_from = world.sim_log().size();
    auto dials = [&] { return request_tlvs(world.sim_log().substr(sim_from), "1:0x0020"); };
    std::unique_ptr<Child> cm = world.start_cm(c.args);
    e2e::wait_for([&] { return !dials().empty() || !cm->running(); }, testsupport::event_wait_ms(), [&] { cm->out(); });
    ASSERT_FALSE(dials().empty()) << world.cm_log() << "\n--- sim\n" << world.sim_log();
    EXPECT_EQ(dials()[0], c.dial);
    if (c.keys_before_redial) {
      set_key("cdma_default_user", USER);
      set_key("cdma_default_password", PASSWORD);
      // The back-off's first pause is 5 s.
      e2e::wait_for([&] { return dials().size() > 1 || !cm->running(); }, testsupport::event_wait_ms(),
                    [&] { cm->out(); });
      ASSERT_GT(dials().size(), 1u) << world.cm_log();
      EXPECT_EQ(dials()[1], c.redial);
    }
    cm->signal(SIGTERM);
    testsupport::Result r = cm->wait(testsupport::event_wait_ms());
    EXPECT_FALSE(r.timed_out);
    std::string log = world.cm_log();
    for (const std::string *text : {&log, &r.out}) {
      EXPECT_EQ(text->find(PASSWORD), std::string::npos) << *text;
      EXPECT_EQ(text->find(hex_of(PASSWORD, "")), std::string::npos) << *text;
      EXPECT_EQ(text->find(hex_of(PASSWORD, " ")), std::string::npos) << *text;
    }
    if (std::find(c.args.begin(), c.args.end(), "-v") != c.args.end()) {
      EXPECT_NE(log.find("{18,\t0009,\txx xx xx xx xx xx xx xx xx }\n"), std::string::npos) << log;
    }
  }
}

TEST_F(CmEndToEnd, NoModemLogsOnceAndExitsZero) {
  e2e::Options o;
  o.modem = false;
  o.dhcp_server = false;
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = world.start_cm({"-4", "-6"});
  testsupport::Result r = cm->wait(testsupport::event_wait_ms());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(count_of(r.out, "] qmidevice_detect failed\n"), 1u) << r.out;
  EXPECT_EQ(count_of(world.cm_log(), "] qmidevice_detect failed\n"), 1u) << world.cm_log();
  EXPECT_EQ(count_of(r.out, "Modem works in"), 0u) << r.out;
}

}  // namespace
