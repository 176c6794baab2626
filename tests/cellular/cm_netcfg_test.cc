// IPv4 address configuration with the tools recorded instead of run: the
// driver's link_state values, the MTU rule, the exact command order of the
// static configuration with and without ip, the bounded route clean-up,
// DHCP with the raw-IP retry and the static fallback, and names refused
// before they reach a command line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>

#include <string>
#include <vector>

#include "base/spawn.h"
#include "cellular/cm/cm_ipv4.h"
#include "cellular/cm/cm_ipv6.h"
#include "cellular/cm/core/cm_run.h"
#include "cellular/cm/core/cm_usbmon.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/cm/qmi/qmi_requests.h"
#include "tests/cellular/capture.h"
#include "tests/cellular/sysfs_fixture.h"
#include "tests/support/support.h"

namespace {

using testsupport::read_file;

// Checks which commands, interface ioctls and sysfs writes the address configuration produces,
// without touching a real interface. The fixture points cm_exec, cm_tool_executable and
// cm_if_ioctl at fakes that share the variables below: commands are appended to calls, MTU changes
// to mtu_set, and the other variables script the answers. SetUp resets them, so a NetCfg test sets
// only what differs, and clears calls itself between two runs. The route table and carrier tests
// stand outside the fixture and bring their own input.
std::vector<std::string> calls;
int route_del_ok = 0;  // how many "route del" runs succeed
bool have_ip = true;
int mtu_now = 1500;
std::vector<int> mtu_set;
uint32_t if_addr = 0;  // network order; what SIOCGIFADDR reports
bool if_up = false;

int record_exec(const cm_argv &argv, std::string *) {
  std::string line = spawn_argv_text(argv);
  calls.push_back(line);
  // Each "route del" uses up one scripted success: with route_del_ok at 2 the first two runs
  // return 0 and the third returns 1. Every other command succeeds.
  if (line.rfind("route del", 0) == 0) return route_del_ok-- > 0 ? 0 : 1;
  return 0;
}

bool fake_tool(const char *path) {
  std::string p = path;
  // Only the two paths of ip depend on have_ip; setting it to false pushes the code onto ifconfig
  // and route.
  if (p == "/sbin/ip" || p == "/usr/sbin/ip") return have_ip;
  return true;
}

int fake_if_ioctl(unsigned long request, const char *, void *arg) {
  struct ifreq *ifr = static_cast<struct ifreq *>(arg);
  switch (request) {
    case SIOCGIFMTU: ifr->ifr_mtu = mtu_now; return 0;
    case SIOCSIFMTU: mtu_set.push_back(ifr->ifr_mtu); return 0;
    case SIOCGIFFLAGS: ifr->ifr_flags = if_up ? IFF_UP : 0; return 0;
    case SIOCGIFADDR: {
      struct sockaddr_in sin;
      memset(&sin, 0, sizeof(sin));
      sin.sin_family = AF_INET;
      sin.sin_addr.s_addr = if_addr;
      memcpy(&ifr->ifr_addr, &sin, sizeof(sin));
      return 0;
    }
    // An ioctl the fake does not know fails, so a new request in the code under test cannot pass
    // for an answered one.
    default: errno = EINVAL; return -1;
  }
}

class NetCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    mtu_set.clear();
    route_del_ok = 0;
    have_ip = true;
    mtu_now = 1500;
    if_addr = 0;
    if_up = false;
    cm_exec = record_exec;
    cm_tool_executable = fake_tool;
    cm_if_ioctl = fake_if_ioctl;
    cm_sys_root = sys.root().c_str();
    memset(&p, 0, sizeof(p));
    snprintf(p.usbnet_adapter, sizeof(p.usbnet_adapter), "wwan0");
    p.request_ops = &qmi_request_ops;
  }
  void TearDown() override {
    cm_exec = cm_exec_real;
    cm_sys_root = "/sys";
  }
  static uint32_t ip(const char *text) {
    struct in_addr a;
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
  }
  SysfsTree sys;
  CM_PROFILE p;
};

// Without a mux, or with QMAP mode 1, the value is plain 1 or 0. In mode 4 it is the mux number,
// 0x82 - 0x80 = 2, and link down adds 0x80 to it: 2 + 128 = 130.
TEST_F(NetCfg, LinkStateValues) {
  struct {
    uint32_t qmap_mode, mux_id;
    int up;
    const char *want;
  } cases[] = {
      {0, 0, 1, "1\n"}, {0, 0, 0, "0\n"}, {1, 0x81, 1, "1\n"}, {4, 0x82, 1, "2\n"}, {4, 0x82, 0, "130\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.qmap_mode) + "/" + std::to_string(c.mux_id) + "/" + std::to_string(c.up));
    // Emptied before each case, so a value left by the case before cannot satisfy the check.
    sys.file("class/net/wwan0/link_state", "");
    p.qmap_mode = c.qmap_mode;
    p.mux_id = c.mux_id;
    set_link_state(&p, c.up);
    EXPECT_EQ(read_file(sys.root() + "/class/net/wwan0/link_state"), c.want);
  }
  // A driver without the attribute: silently nothing.
  sys.reset();
  cm_sys_root = sys.root().c_str();
  StdoutCapture cap;
  set_link_state(&p, 1);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(NetCfg, MtuOnlyWithRawIp) {
  struct {
    uint32_t raw_ip, mtu;
    std::vector<int> want;
  } cases[] = {{0, 1400, {}}, {1, 1400, {1400}}, {1, 1500, {}}, {1, 0, {}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.raw_ip) + "/" + std::to_string(c.mtu));
    mtu_set.clear();
    p.rawIP = c.raw_ip;
    p.ipv4.Address = ip("10.1.2.3");
    p.ipv4.Mtu = c.mtu;
    if_addr = htonl(p.ipv4.Address);  // DHCP got it: no fallback
    udhcpc_start(&p);
    EXPECT_EQ(mtu_set, c.want);
  }
}

TEST_F(NetCfg, StaticCommandOrder) {
  CM_IPV4_INFO v4{};
  v4.Address = ip("10.1.2.3");
  v4.Gateway = ip("10.1.2.4");
  v4.SubnetMask = ip("255.255.255.252");
  set_static_address("wwan0", &v4, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"ip -4 address flush dev wwan0", "ip -4 address add 10.1.2.3/30 dev wwan0",
                                             "ip -4 route add default via 10.1.2.4 dev wwan0"}));

  calls.clear();
  have_ip = false;
  // The clean-up repeats "route del" until it fails, so two routes show up as three runs, the last
  // being the failure that ends the loop.
  route_del_ok = 2;  // two default routes to delete
  set_static_address("wwan0", &v4, nullptr);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"ifconfig wwan0 10.1.2.3 netmask 255.255.255.252", "route del default dev wwan0",
                                      "route del default dev wwan0", "route del default dev wwan0",
                                      "route add default gw 10.1.2.4 dev wwan0"}));
}

TEST_F(NetCfg, RouteCleanupIsBoundedAndUnlogged) {
  have_ip = false;
  route_del_ok = 1000000;  // a tool that never fails
  StdoutCapture cap;
  set_ipv4_address("wwan0", "10.1.2.3", "10.1.2.4", 24);
  size_t dels = 0;
  for (const std::string &c : calls) dels += c.rfind("route del", 0) == 0;
  // The loop must end even if the tool reports success forever; it gives up after 32 deletions and
  // still goes on to add the new default route.
  EXPECT_EQ(dels, 32u);
  EXPECT_EQ(calls.back(), "route add default gw 10.1.2.4 dev wwan0");
  std::string log = cap.text();
  // The deletions are expected to fail at the end, so they stay out of the log, while the ifconfig
  // line is logged. Here the prefix is turned back into a mask: 24 becomes 255.255.255.0.
  EXPECT_EQ(log.find("route del"), std::string::npos);
  EXPECT_NE(log.find("] ifconfig wwan0 10.1.2.3 netmask 255.255.255.0\n"), std::string::npos);
}

TEST_F(NetCfg, DhcpFailureTriesRawIpThenStatic) {
  sys.file("class/net/wwan0/qmi/raw_ip", "N\n");
  p.ipv4.Address = ip("10.1.2.3");
  p.ipv4.Gateway = ip("10.1.2.1");
  p.ipv4.SubnetMask = ip("255.255.255.0");
  // The recorded DHCP client returns 0, but if_addr is still 0, so the run counts as failed:
  // success is judged by the address on the interface. The qmi_wwan driver refuses to change
  // raw_ip on a running interface, which is why it goes down and up between the two DHCP runs.
  udhcpc_start(&p);
  const std::string dhcp = "busybox udhcpc -f -n -q -t 5 -i wwan0";
  EXPECT_EQ(calls,
            (std::vector<std::string>{"ifconfig wwan0 up", dhcp, "ifconfig wwan0 down", "ifconfig wwan0 up", dhcp,
                                      "ip -4 address flush dev wwan0", "ip -4 address add 10.1.2.3/24 dev wwan0",
                                      "ip -4 route add default via 10.1.2.1 dev wwan0"}));
  EXPECT_EQ(read_file(sys.root() + "/class/net/wwan0/qmi/raw_ip"), "Y\n");

  // Raw IP already on, or DHCP that got the call's address: no retry.
  calls.clear();
  udhcpc_start(&p);
  // raw_ip now reads Y from the first run, so what remains is the link up, one DHCP run and the
  // three static ip commands.
  EXPECT_EQ(calls.size(), 5u);
  calls.clear();
  if_addr = htonl(p.ipv4.Address);
  udhcpc_start(&p);
  EXPECT_EQ(calls, (std::vector<std::string>{"ifconfig wwan0 up", dhcp}));
}

TEST_F(NetCfg, MuxInterfaceCycledUnderItsParent) {
  snprintf(p.qmapnet_adapter, sizeof(p.qmapnet_adapter), "wwan0_1");
  // A mux interface that is reported up is taken down and brought up again after its parent is up.
  // Stopping clears the address and takes down the mux interface alone; the parent gets no
  // command.
  if_up = true;
  udhcpc_start(&p);  // no IPv4 address: only the links
  EXPECT_EQ(calls, (std::vector<std::string>{"ifconfig wwan0 up", "ifconfig wwan0_1 down", "ifconfig wwan0_1 up"}));
  calls.clear();
  udhcpc_stop(&p);
  EXPECT_EQ(calls, (std::vector<std::string>{"ifconfig wwan0_1 0.0.0.0", "ifconfig wwan0_1 down"}));
}

TEST_F(NetCfg, HostileNamesNeverReachACommand) {
  // A shell separator, a leading dash that a tool would read as an option, an empty name, a space,
  // and a name of 20 characters where Linux allows 15.
  for (const char *name : {"wwan0;reboot", "-x", "", "a b", "waytoolonginterface0"}) {
    SCOPED_TRACE(name);
    calls.clear();
    snprintf(p.usbnet_adapter, sizeof(p.usbnet_adapter), "%s", name);
    p.ipv4.Address = ip("10.1.2.3");
    udhcpc_start(&p);
    udhcpc_stop(&p);
    set_ipv4_address(name, "10.1.2.3", "10.1.2.4", 24);
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(calls.empty()) << calls.front();
  }
  // The address texts are held to the same rule as the names: neither a trailing ";x" nor a
  // leading dash may get into a command.
  set_ipv4_address("wwan0", "10.1.2.3;x", "10.1.2.4", 24);
  set_ipv4_address("wwan0", "10.1.2.3", "-10.1.2.4", 24);
  // A modem's IPv6 prefix length past 128 is no address to configure.
  set_ipv6_address("wwan0", "2001:db8::5", "2001:db8::1", 129);
  CM_IPV6_INFO v6{};
  v6.Address[0] = 0x20;
  v6.Address[1] = 0x01;
  v6.PrefixLength = 184;
  set_static_address("wwan0", nullptr, &v6);
  EXPECT_TRUE(calls.empty()) << calls.front();
}

TEST(CmRoutes, DefaultRouteFromProcTable) {
  testsupport::TempDir dir;
  std::string f = dir.file("route");
  // The kernel prints addresses as hex words in host byte order, so on a little-endian machine
  // 0102000A is 10.0.2.1. Destination 00000000 marks the default route; the wwan0 row is just the
  // subnet 10.0.2.0.
  testsupport::write_file(f,
                          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                          "eth0\t00000000\t0102000A\t0003\t0\t0\t0\t00000000\n"
                          "wwan0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\n");
  EXPECT_EQ(cm_has_default_route(f.c_str(), "eth0"), 1);
  EXPECT_EQ(cm_has_default_route(f.c_str(), "wwan0"), 0);
  // A table that cannot be opened gives the same answer as one without a default route.
  EXPECT_EQ(cm_has_default_route(dir.file("none").c_str(), "eth0"), 0);

  // The tail of a long line, or of a long header, is no route of its own.
  const std::string head = "Iface\tDestination\tGateway\n";
  const std::string tail = "wwan0\t00000000\t0102000A\t0003\n";
  // Both texts place the tail 511 characters into its line: 14 + 497 for the route, 5 + 506 for
  // the header. That is where a second fgets into a 512-byte buffer would start, so the tail would
  // look like a line of its own.
  for (const std::string &text :
       {head + "eth0\t0000FFFF\t" + std::string(497, 'x') + tail, "Iface" + std::string(506, ' ') + tail}) {
    testsupport::write_file(f, text);
    EXPECT_EQ(cm_has_default_route(f.c_str(), "wwan0"), 0) << text.size();
  }
  // An overlong line still counts when its interface and destination stand at the start.
  testsupport::write_file(f, head + "wwan0\t00000000\t" + std::string(600, '0') + "\n");
  EXPECT_EQ(cm_has_default_route(f.c_str(), "wwan0"), 1);
}

uint32_t link_word;
bool link_fails;

int fake_ethtool(int, const char *, void *cmd) {
  if (link_fails) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static_cast<struct ethtool_value *>(cmd)->data = link_word;
  return 0;
}

TEST(CmCarrier, AnyNonZeroWordIsACarrier) {
  struct {
    bool fails;
    uint32_t word;
    // The result is 1, 0, or -1 when the ioctl fails. The word 0xFFFFFFFF must become 1, since
    // returned as an int it would read as -1 and look like a failure.
    int want;
  } cases[] = {{false, 0, 0}, {false, 1, 1}, {false, 2, 1}, {false, 0xFFFFFFFFu, 1}, {true, 0, -1}};
  auto real = cm_ethtool_ioctl;
  cm_ethtool_ioctl = fake_ethtool;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.word));
    link_fails = c.fails;
    link_word = c.word;
    StdoutCapture cap;
    EXPECT_EQ(hv_get_netcard_carrier_state("wwan0"), c.want);
  }
  cm_ethtool_ioctl = real;
}

}  // namespace
