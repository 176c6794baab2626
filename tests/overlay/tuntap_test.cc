// The TAP device against the kernel, inside the sandbox's network
// namespace: a kernel-named edge device with its MAC, address, MTU and UP
// as `ip` reports them, frames both ways, the exact ifconfig argument
// lists (through a recording double), the address re-read, and settings
// with shell characters that run nothing and create nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "overlay/qiv.h"
#include "overlay/tuntap_linux.h"
#include "tests/support/support.h"

namespace {

using testsupport::double_calls;
using testsupport::run;
using Argv = std::vector<std::string>;

// Returns the raw JSON text of the ip tool; callers search it for compact fragments such as
// "mtu":1400 instead of parsing it.
std::string ip_json(const std::string &what, const std::string &dev) {
  return run({"ip", "-j", what, "show", "dev", dev}).out;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Puts the recording program in the place of ifconfig and deletes the old call record, so that
// later comparisons see calls of the current test alone. It changes /usr/sbin, which is why
// callers require the sandbox first. An ASSERT here returns from this helper, not from the calling
// test.
void install_ifconfig_double() {
  const char *recorder = getenv("SANDBOX_RECORDER");
  ASSERT_NE(recorder, nullptr);
  ASSERT_EQ(run({"install", "-m", "0755", recorder, "/usr/sbin/ifconfig"}).exit_code, 0);
  unlink((std::string(getenv("DOUBLES_DIR")) + "/calls").c_str());
}

// Closes the device when the scope ends, on a failed ASSERT as well. fd must be set from
// tuntap_open's result: it stays negative if opening failed, and nothing is closed then. A copy
// would close the same device twice.
struct Tap {
  tuntap_dev dev = {};
  int fd = -1;
  ~Tap() {
    if (fd >= 0) tuntap_close(&dev);
  }
};

TEST(OverlayTuntap, KernelNamesTheDeviceAndIfconfigConfiguresIt) {
  REQUIRE_SANDBOX();
  Tap tap;
  // The kernel replaces %d with the lowest free number, so the first device in the namespace
  // becomes edge0.
  tap.fd = tuntap_open(&tap.dev, "edge%d", "static", "10.1.2.3", "255.0.0.0", "02:11:22:33:44:55", 1400);
  ASSERT_GE(tap.fd, 0);
  EXPECT_STREQ(tap.dev.name, "edge0");
  EXPECT_EQ(tap.dev.fd, tap.fd);
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(memcmp(tap.dev.mac, mac, 6), 0) << "the MAC is read back after it was set";
  // Addresses are kept in network byte order, the form inet_addr returns.
  EXPECT_EQ(tap.dev.ip_addr, inet_addr("10.1.2.3"));
  EXPECT_EQ(tap.dev.netmask, inet_addr("255.0.0.0"));

  std::string addr = ip_json("addr", "edge0");
  EXPECT_TRUE(has(addr, R"("ifname":"edge0")")) << addr;
  EXPECT_TRUE(has(addr, R"("mtu":1400)")) << addr;
  EXPECT_TRUE(has(addr, R"("address":"02:11:22:33:44:55")")) << addr;
  EXPECT_TRUE(has(addr, R"("local":"10.1.2.3","prefixlen":8)")) << addr;
  EXPECT_TRUE(has(addr, R"("UP")")) << addr;

  // Opened while the first device still exists, so number 0 is taken and the name becomes edge1.
  // The empty MAC means that none is requested.
  Tap second;
  second.fd = tuntap_open(&second.dev, "edge%d", "static", "10.2.0.1", "255.255.0.0", "", 1400);
  ASSERT_GE(second.fd, 0);
  EXPECT_STREQ(second.dev.name, "edge1");
  EXPECT_TRUE(has(ip_json("addr", "edge1"), R"("local":"10.2.0.1","prefixlen":16)"));
}

TEST(OverlayTuntap, FramesBothWays) {
  REQUIRE_SANDBOX();
  Tap tap;
  tap.fd = tuntap_open(&tap.dev, "edge%d", "static", "10.1.2.3", "255.255.255.0", "02:11:22:33:44:55", 1400);
  ASSERT_GE(tap.fd, 0);

  // A datagram to a neighbour makes the kernel ask for it: an ARP request
  // arrives on the device, without packet information in front.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = inet_addr("10.1.2.4");
  ASSERT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 1);
  close(s);
  unsigned char frame[2048];
  bool arp = false;
  // The kernel may send other frames on a new interface first, so up to 20 are read, with a wait
  // of at most 2 seconds for each.
  for (int i = 0; i < 20 && !arp; i++) {
    struct pollfd p = {tap.fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) break;
    ssize_t n = tuntap_read(&tap.dev, frame, sizeof frame);
    ASSERT_GT(n, 14);
    // Offsets count from the Ethernet header: type 0x0806 at 12, source MAC at 6 and the ARP
    // target address at 14 + 24 = 38. Packet information in front of the frame would shift them
    // all by four and the match would fail.
    arp = frame[12] == 0x08 && frame[13] == 0x06 && memcmp(frame + 6, tap.dev.mac, 6) == 0 &&
          memcmp(frame + 38, "\x0a\x01\x02\x04", 4) == 0;
  }
  EXPECT_TRUE(arp) << "no ARP request for 10.1.2.4 on the device";

  // Its answer, written to the device, reaches the kernel's neighbour table.
  const uint8_t peer[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
  // 14 bytes of Ethernet header and 28 of ARP make 42.
  uint8_t reply[42] = {0};
  memcpy(reply, tap.dev.mac, 6);
  memcpy(reply + 6, peer, 6);
  // Fills bytes 12 to 21: EtherType ARP, hardware type Ethernet, protocol IPv4, address lengths 6
  // and 4, operation 2 for a reply. The sender pair follows at 22 and 28, the target pair at 32
  // and 38.
  const uint8_t arp_head[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02};
  memcpy(reply + 12, arp_head, sizeof arp_head);
  memcpy(reply + 22, peer, 6);
  memcpy(reply + 28, "\x0a\x01\x02\x04", 4);
  memcpy(reply + 32, tap.dev.mac, 6);
  memcpy(reply + 38, "\x0a\x01\x02\x03", 4);
  ASSERT_EQ(tuntap_write(&tap.dev, reply, sizeof reply), 42);
  std::string neigh;
  // The neighbour table is read through a separate program and may lag behind the write, so it is
  // polled every 20 ms, 50 times at most.
  for (int i = 0; i < 50 && !has(neigh, "02:aa:bb:cc:dd:ee"); i++) {
    usleep(20000);
    neigh = ip_json("neigh", "edge0");
  }
  EXPECT_TRUE(has(neigh, R"("dst":"10.1.2.4")") && has(neigh, R"("lladdr":"02:aa:bb:cc:dd:ee")")) << neigh;
}

TEST(OverlayTuntap, IfconfigArgumentLists) {
  REQUIRE_SANDBOX();
  install_ifconfig_double();
  struct Case {
    const char *mode, *ip, *mask, *mac;
    int mtu;
    std::vector<Argv> calls;
  };
  // A MAC leads to a separate call that comes before the one that brings the interface up; without
  // one that call is left out. Mode dhcp passes no netmask, and an empty mode acts like static.
  // The last case also shows the MAC normalised: dashes and mixed case become lower-case with
  // colons.
  const Case cases[] = {
      {"static",
       "10.1.2.3",
       "255.255.255.0",
       "02:11:22:33:44:55",
       1400,
       {{"ifconfig", "edge0", "hw", "ether", "02:11:22:33:44:55"},
        {"ifconfig", "edge0", "10.1.2.3", "netmask", "255.255.255.0", "mtu", "1400", "up"}}},
      {"dhcp", "0.0.0.0", "255.0.0.0", "", 1300, {{"ifconfig", "edge0", "0.0.0.0", "mtu", "1300", "up"}}},
      {"",
       "192.0.2.1",
       "255.255.255.252",
       "02-AA-bb-CC-dd-EE",
       576,
       {{"ifconfig", "edge0", "hw", "ether", "02:aa:bb:cc:dd:ee"},
        {"ifconfig", "edge0", "192.0.2.1", "netmask", "255.255.255.252", "mtu", "576", "up"}}},
  };
  for (const Case &c : cases) {
    // Without this the record would still hold the calls of the previous case, and the exact
    // comparison would fail.
    unlink((std::string(getenv("DOUBLES_DIR")) + "/calls").c_str());
    // Declared inside the loop so that the device is gone before the next round, which expects the
    // name edge0 again.
    Tap tap;
    tap.fd = tuntap_open(&tap.dev, "edge%d", c.mode, c.ip, c.mask, c.mac, c.mtu);
    ASSERT_GE(tap.fd, 0);
    EXPECT_EQ(double_calls("ifconfig"), c.calls) << c.mode << " " << c.ip;
  }
}

TEST(OverlayTuntap, AddressReReadFromIfconfigOutput) {
  REQUIRE_SANDBOX();
  install_ifconfig_double();
  Tap tap;
  tap.fd = tuntap_open(&tap.dev, "edge%d", "dhcp", "0.0.0.0", "", "", 1400);
  ASSERT_GE(tap.fd, 0);
  struct Case {
    const char *output;
    const char *address;
  };
  const Case cases[] = {
      {"edge0     Link encap:Ethernet  HWaddr 02:11:22:33:44:55\n"
       "          inet addr:10.9.8.7  Bcast:10.255.255.255  Mask:255.0.0.0\n",
       "10.9.8.7"},
      {"edge0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1400\n"
       "        inet 172.16.5.4  netmask 255.255.0.0  broadcast 172.16.255.255\n"
       "        inet6 fe80::11:22ff:fe33:4455  prefixlen 64  scopeid 0x20<link>\n",
       "172.16.5.4"},
      {"edge0: flags=4098<BROADCAST,MULTICAST>  mtu 1400\n", "255.255.255.255"},
  };
  for (const Case &c : cases) {
    testsupport::double_set("ifconfig", "out", c.output);
    unlink((std::string(getenv("DOUBLES_DIR")) + "/calls").c_str());
    tuntap_get_address(&tap.dev);
    EXPECT_EQ(tap.dev.ip_addr, inet_addr(c.address)) << c.address;
    EXPECT_EQ(double_calls("ifconfig"), (std::vector<Argv>{{"ifconfig", "edge0"}}));
  }
  // No program to run: the address stays.
  unlink("/usr/sbin/ifconfig");
  // A value that none of the cases above used, so an address left over from them cannot pass for
  // the kept one.
  tap.dev.ip_addr = inet_addr("10.0.0.9");
  tuntap_get_address(&tap.dev);
  EXPECT_EQ(tap.dev.ip_addr, inet_addr("10.0.0.9"));
}

TEST(OverlayTuntap, IfconfigGetsNothingOfTheClient) {
  REQUIRE_SANDBOX();
  Tap tap;
  // Opened before the probe is installed, so the probe sees the address re-read and not the
  // configuring call.
  tap.fd = tuntap_open(&tap.dev, "edge%d", "dhcp", "0.0.0.0", "", "", 1400);
  ASSERT_GE(tap.fd, 0);
  std::string seen = std::string(getenv("DOUBLES_DIR")) + "/ifconfig-probe";
  // exec replaces the shell with the probe, which therefore reports the descriptors and signal
  // state that the shell was started with; its output goes to the file read below.
  ASSERT_TRUE(testsupport::write_file(
      "/usr/sbin/ifconfig",
      "#!/bin/sh\nexec " + testsupport::build_path("tests/base/spawn_probe") + " \"$@\" > " + seen + "\n"));
  ASSERT_EQ(chmod("/usr/sbin/ifconfig", 0755), 0);
  // dup clears the close-on-exec flag on the new descriptor, so it would reach ifconfig unless the
  // spawning code closes it. The expected list is 0, 1 and 2 alone.
  int loose = dup(tap.fd);  // not close-on-exec
  struct sigaction ign = {}, old = {};
  // An ignored signal stays ignored across exec, so the all-zero SigIgn mask below shows that the
  // child's signals were reset before the program ran.
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  tuntap_get_address(&tap.dev);
  sigaction(SIGPIPE, &old, nullptr);
  close(loose);
  unlink("/usr/sbin/ifconfig");
  std::string out = testsupport::read_file(seen);
  EXPECT_TRUE(has(out, "arg[edge0]\nfds[0 1 2]\n")) << out;
  EXPECT_TRUE(has(out, "SigIgn:\t0000000000000000\n")) << out;
}

TEST(OverlayTuntap, ShellCharactersRunNothingAndCreateNothing) {
  REQUIRE_SANDBOX();
  install_ifconfig_double();
  struct Case {
    const char *dev, *mode, *ip, *mask, *mac;
    int mtu;
  };
  // Each row spoils a single setting and keeps the others valid, so that setting must cause the
  // refusal. The last four rows before the end include values with a leading dash, which ifconfig
  // could read as an option.
  const Case cases[] = {
      {"edge%d", "static", "10.0.0.1;touch /tmp/pwned", "255.0.0.0", "", 1400},
      {"edge%d", "static", "$(touch /tmp/pwned)", "255.0.0.0", "", 1400},
      {"edge%d", "static", "10.0.0.1", "255.0.0.0 && touch /tmp/pwned", "", 1400},
      {"edge%d", "static", "10.0.0.1", "255.0.0.0", "02:11:22:33:44:55;touch /tmp/pwned", 1400},
      {"edge%d", "static", "10.0.0.1", "255.0.0.0", "`touch /tmp/pwned`", 1400},
      {"e;touch /tmp/pwned", "static", "10.0.0.1", "255.0.0.0", "", 1400},
      {"-x", "static", "10.0.0.1", "255.0.0.0", "", 1400},
      {"edge%d", "static", "10.0.0.1", "255.0.0.0", "", -1400},
      {"edge%d", "static", "-10.0.0.1", "255.0.0.0", "", 1400},
  };
  for (const Case &c : cases) {
    // A bare tuntap_dev is enough here, since a refused open leaves nothing to close.
    tuntap_dev dev = {};
    EXPECT_EQ(tuntap_open(&dev, c.dev, c.mode, c.ip, c.mask, c.mac, c.mtu), -1)
        << c.dev << " " << c.ip << " " << c.mask << " " << c.mac;
  }
  struct stat st;
  EXPECT_NE(stat("/tmp/pwned", &st), 0);
  // The double would have recorded a call, so an empty list shows that the settings were refused
  // before ifconfig was started.
  EXPECT_TRUE(double_calls("ifconfig").empty());
  EXPECT_EQ(run({"ip", "-o", "link", "show"}).out.find("edge"), std::string::npos) << "a device was created";
}

TEST(OverlayTuntap, MissingInterfaceLeavesTheMac) {
  REQUIRE_SANDBOX();
  uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  // Both streams are captured because the system error goes to stderr and the trace line to
  // stdout.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  tuntap_get_hwaddr("nosuch0", mac);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // A failed query must not touch the caller's array; the trace line then prints the bytes that
  // were already there.
  EXPECT_EQ(memcmp(mac, "\x01\x02\x03\x04\x05\x06", 6), 0);
  EXPECT_TRUE(has(err, "Get hw addr: ")) << err;
  EXPECT_TRUE(has(out, "Interface nosuch0 has MAC 01:02:03:04:05:06")) << out;
}

}  // namespace
