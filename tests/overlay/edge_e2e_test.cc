// Two edges and the test name server in three network namespaces joined
// by a bridge: registration, ping both ways (1,372-byte pings with DF
// included), broadcast relayed and multicast dropped, group frames by
// destination, IPv4 multicast with -E, DHCP over the overlay, dropped
// privileges, the console's statistics, "stop" removing the TAP device, a
// different key passing nothing while the receiver counts, and throughput
// and frame-rate figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::Fd;
using testsupport::run;
using testsupport::socket_in;
using Argv = std::vector<std::string>;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

void sh(const Argv &argv) { ASSERT_EQ(run(argv).exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : ""); }

sockaddr_in inet(const std::string &addr, int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  return a;
}

// The next datagram on fd as text, or empty after ms.
std::string recv_text(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return "";
  char buf[2048];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Asks a console inside a namespace; the reply or empty ("stop" has none).
std::string console(const std::string &ns, const std::string &req) {
  Fd s(socket_in(ns, AF_INET, SOCK_DGRAM));
  sockaddr_in to = inet("127.0.0.1", 5644);
  if (sendto(s.fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) return "";
  return req == "stop" ? "" : recv_text(s.fd, 2000);
}

// A UDP socket on port in a namespace, joined to group on the interface
// that holds ifaddr when a group is given.
int udp_listener(const std::string &ns, int port, const std::string &group = "", const std::string &ifaddr = "") {
  Fd s(socket_in(ns, AF_INET, SOCK_DGRAM));
  sockaddr_in any = inet("0.0.0.0", port);
  if (s.fd < 0 || bind(s.fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) return -1;
  if (!group.empty()) {
    ip_mreq m = {};
    inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr);
    inet_pton(AF_INET, ifaddr.c_str(), &m.imr_interface);
    if (setsockopt(s.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return -1;
  }
  int fd = s.fd;
  s.fd = -1;
  return fd;
}

// A packet socket on edge0 of a namespace for one EtherType; its MAC in mac.
int raw_on_tap(const std::string &ns, uint16_t ethertype, uint8_t mac[6]) {
  Fd s(socket_in(ns, AF_PACKET, SOCK_RAW, htons(ethertype)));
  ifreq ifr = {};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "edge0");
  if (s.fd < 0 || ioctl(s.fd, SIOCGIFINDEX, &ifr) != 0) return -1;
  sockaddr_ll ll = {};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(ethertype);
  ll.sll_ifindex = ifr.ifr_ifindex;
  if (bind(s.fd, reinterpret_cast<sockaddr *>(&ll), sizeof ll) != 0 || ioctl(s.fd, SIOCGIFHWADDR, &ifr) != 0) return -1;
  memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  int fd = s.fd;
  s.fd = -1;
  return fd;
}

class EdgeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    sh({"ip", "link", "add", "br0", "type", "bridge"});
    sh({"ip", "link", "set", "br0", "up"});
    const char *names[] = {"na", "nb", "ns"};
    for (int i = 0; i < 3; i++) {
      std::string n = names[i];
      sh({"ip", "netns", "add", n});
      sh({"ip", "link", "add", "v" + n, "type", "veth", "peer", "name", "eth0", "netns", n});
      sh({"ip", "link", "set", "v" + n, "master", "br0", "up"});
      sh({"ip", "-n", n, "addr", "add", "192.168.50." + std::to_string(i + 1) + "/24", "dev", "eth0"});
      sh({"ip", "-n", n, "link", "set", "eth0", "up"});
      sh({"ip", "-n", n, "link", "set", "lo", "up"});
    }
    ns_log = tmp.file("ns.log");
    server = std::make_unique<Child>(Argv{"sh", "-c", "exec \"$@\" >" + ns_log + " 2>&1", "sh", "ip", "netns", "exec",
                                          "ns", "python3", testsupport::source_path("tools/overlay/qiv_nameserver.py"),
                                          "--port", "7654"});
    // A first REGISTER_SUPER sent before the server is bound is lost, and
    // the fast retry only comes 6 s later.
    ASSERT_TRUE(wait_log(ns_log, "READY", 1)) << testsupport::read_file(ns_log);
  }
  // The child is the edge itself (sh, ip netns exec and env all exec).
  std::unique_ptr<Child> edge(const std::string &ns, const std::string &addr, const std::string &key,
                              bool foreground = true, const Argv &extra = {}) {
    std::string log = tmp.file(ns + ".log");
    Argv argv = {"sh",
                 "-c",
                 "exec \"$@\" >" + log + " 2>&1",
                 "sh",
                 "ip",
                 "netns",
                 "exec",
                 ns,
                 "env",
                 "QIV_KEY=" + key,
                 testsupport::build_path("overlay/edge"),
                 "-a",
                 addr,
                 "-l",
                 "192.168.50.3:7654"};
    if (addr.compare(0, 5, "dhcp:") != 0) argv.insert(argv.end(), {"-s", "255.255.255.0"});
    if (foreground) argv.push_back("-f");
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(argv);
  }
  bool ping(const std::string &ns, const std::string &to, const Argv &extra = {}) {
    Argv a = {"ip", "netns", "exec", ns, "ping", "-c", "2", "-W", "2", "-i", "0.2"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(to);
    return run(a).exit_code == 0;
  }
  // Asked of a socket made in the namespace: no helper process per check.
  bool wait_tap(const std::string &ns) {
    Fd s(socket_in(ns, AF_INET, SOCK_DGRAM));
    ifreq ifr = {};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "edge0");
    for (int i = 0; s.fd >= 0 && i < 300; i++) {
      if (ioctl(s.fd, SIOCGIFINDEX, &ifr) == 0) return true;
      usleep(50000);
    }
    return false;
  }
  int count_in(const std::string &path, const std::string &word) {
    std::string log = testsupport::read_file(path);
    int n = 0;
    for (size_t p = 0; (p = log.find(word, p)) != std::string::npos; p++) n++;
    return n;
  }
  int relays(const std::string &word = "RELAY") { return count_in(ns_log, word); }
  // Both edges hold an acknowledged registration: only then does the name
  // server know where to relay.
  bool wait_registered(int edges) {
    for (int i = 0; i < 600; i++) {
      if (relays("\nACK ") >= edges) return true;
      usleep(25000);
    }
    return false;
  }
  bool wait_log(const std::string &path, const std::string &word, int at_least) {
    // Generous: a loaded machine starts the name server's interpreter slowly.
    for (int i = 0; i < 750; i++) {
      if (count_in(path, word) >= at_least) return true;
      usleep(20000);
    }
    return false;
  }
  // Sends one UDP datagram from a namespace; SO_BROADCAST set, multicast
  // leaving through the address given.
  void send_udp(const std::string &ns, const std::string &from, const std::string &to, int port) {
    Fd s(socket_in(ns, AF_INET, SOCK_DGRAM));
    int on = 1;
    in_addr via = {};
    inet_pton(AF_INET, from.c_str(), &via);
    ASSERT_EQ(setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    ASSERT_EQ(setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via), 0);
    sockaddr_in dst = inet(to, port);
    const char text[] = "overlay-datagram";
    ASSERT_EQ(sendto(s.fd, text, sizeof text - 1, 0, reinterpret_cast<sockaddr *>(&dst), sizeof dst),
              static_cast<ssize_t>(sizeof text - 1));
  }
  testsupport::TempDir tmp;
  std::string ns_log;
  std::unique_ptr<Child> server;
};

TEST_F(EdgeE2E, TwoEdgesPassTrafficPeerToPeer) {
  auto a = edge("na", "10.9.0.1", "samekey");
  auto b = edge("nb", "10.9.0.2", "samekey");
  ASSERT_TRUE(wait_tap("na") && wait_tap("nb"));
  ASSERT_TRUE(wait_registered(2)) << testsupport::read_file(ns_log);
  ASSERT_TRUE(ping("na", "10.9.0.2")) << testsupport::read_file(ns_log);
  EXPECT_GE(relays("RELAY dst=ffffffffffff to=1"), 1) << "the ARP broadcast went through the name server";
  EXPECT_TRUE(ping("nb", "10.9.0.1"));
  EXPECT_TRUE(ping("na", "10.9.0.2", {"-M", "do", "-s", "1344"})) << "1,372-byte IP packets with DF";
  int before = relays();
  EXPECT_TRUE(ping("na", "10.9.0.2"));
  EXPECT_TRUE(ping("nb", "10.9.0.1"));
  EXPECT_EQ(relays(), before) << "operational peers talk directly";

  // A broadcast still goes through the name server and arrives; a
  // multicast frame is dropped at the sender.
  Fd listener(udp_listener("nb", 9999));
  ASSERT_GE(listener.fd, 0);
  int broadcasts = relays("RELAY dst=ffffffffffff");
  send_udp("na", "10.9.0.1", "10.9.0.255", 9999);
  EXPECT_EQ(recv_text(listener.fd, 5000), "overlay-datagram") << "broadcast relayed to the other edge";
  // The name server logs a relay after sending it.
  EXPECT_TRUE(wait_log(ns_log, "RELAY dst=ffffffffffff", broadcasts + 1));
  EXPECT_EQ(relays("RELAY dst=ffffffffffff"), broadcasts + 1);
  // The kernel's own IPv6 multicast (neighbour discovery, listener
  // reports) on the new TAP device is what the sender must drop.
  std::string a_log = tmp.file("na.log");
  EXPECT_TRUE(wait_log(a_log, "for 33:33:", 1)) << testsupport::read_file(a_log);
  EXPECT_TRUE(wait_log(a_log, "Dropping multicast", 1));
  EXPECT_EQ(relays("dst=3333"), 0) << "multicast left the sender";
  EXPECT_EQ(relays("dst=01005e"), 0) << "multicast left the sender";
  EXPECT_EQ(relays(), before + 1) << "only the broadcast was relayed";
  std::string stats = console("na", "");
  EXPECT_TRUE(has(stats, "Statistics for edge\n")) << stats;
  EXPECT_TRUE(has(stats, "peers  pend:0 full:1\n")) << stats;
  console("na", "stop");
  EXPECT_EQ(a->wait(5000).exit_code, 0);
  EXPECT_NE(run({"ip", "-n", "na", "link", "show", "edge0"}).exit_code, 0) << "stop removes the TAP device";
  console("nb", "stop");
  b->wait(5000);
}

// Numbers from "paths  super:T,R p2p:T,R" and "trans:tf   |T|R|".
struct Counters {
  unsigned tx_ns = 0, rx_ns = 0, tx_p2p = 0, rx_p2p = 0, tf_tx = 0, tf_rx = 0;
};
Counters counters(const std::string &stats) {
  Counters c;
  size_t p = stats.find("paths  super:");
  if (p != std::string::npos)
    sscanf(stats.c_str() + p, "paths  super:%u,%u p2p:%u,%u", &c.tx_ns, &c.rx_ns, &c.tx_p2p, &c.rx_p2p);
  p = stats.find("trans:tf   |");
  if (p != std::string::npos) sscanf(stats.c_str() + p, "trans:tf   |%u|%u|", &c.tf_tx, &c.tf_rx);
  return c;
}

// The echo requests the namespace's IP stack took in.
long in_echos(const std::string &ns) {
  std::string snmp = run({"ip", "netns", "exec", ns, "cat", "/proc/net/snmp"}).out;
  size_t names = snmp.find("Icmp: ");
  size_t values = snmp.find("Icmp: ", names + 1);
  if (names == std::string::npos || values == std::string::npos) return -1;
  std::vector<std::string> n, v;
  auto words = [](const std::string &line, std::vector<std::string> &out) {
    size_t s = 0;
    while (s < line.size()) {
      size_t e = line.find(' ', s);
      if (e == std::string::npos) e = line.size();
      out.push_back(line.substr(s, e - s));
      s = e + 1;
    }
  };
  words(snmp.substr(names, snmp.find('\n', names) - names), n);
  words(snmp.substr(values, snmp.find('\n', values) - values), v);
  for (size_t i = 0; i < n.size() && i < v.size(); i++)
    if (n[i] == "InEchos") return atol(v[i].c_str());
  return -1;
}

TEST_F(EdgeE2E, DifferentKeyPassesNothingWhileTheReceiverCounts) {
  auto a = edge("na", "10.9.0.1", "onekey");
  auto b = edge("nb", "10.9.0.2", "otherkey");
  ASSERT_TRUE(wait_tap("na") && wait_tap("nb"));
  ASSERT_TRUE(wait_registered(2)) << testsupport::read_file(ns_log);
  // A static neighbour entry: the echo requests themselves go out, not only ARP.
  std::string link = run({"ip", "-n", "nb", "link", "show", "edge0"}).out;
  size_t at = link.find("link/ether ");
  ASSERT_NE(at, std::string::npos) << link;
  sh({"ip", "-n", "na", "neigh", "add", "10.9.0.2", "lladdr", link.substr(at + 11, 17), "dev", "edge0"});
  Counters before = counters(console("nb", ""));
  EXPECT_FALSE(ping("na", "10.9.0.2"));
  Counters after = counters(console("nb", ""));
  EXPECT_GT(after.rx_ns + after.rx_p2p, before.rx_ns + before.rx_p2p) << console("nb", "");
  EXPECT_GT(after.tf_rx, before.tf_rx) << "frames reached the transform";
  EXPECT_EQ(in_echos("nb"), 0) << "no echo request reached the other side";
  EXPECT_FALSE(ping("nb", "10.9.0.1"));
  console("na", "stop");
  console("nb", "stop");
  a->wait(5000);
  b->wait(5000);
}

// Whether a socket listens on TCP port in the network namespace of pid.
bool tcp_listening(pid_t pid, int port) {
  char want[16];
  snprintf(want, sizeof want, ":%04X ", port);
  for (const char *table : {"tcp", "tcp6"}) {
    std::string text = testsupport::read_file("/proc/" + std::to_string(pid) + "/net/" + table);
    // "sl local_address rem_address st ...": st 0A is LISTEN.
    for (size_t p = 0; (p = text.find(want, p)) != std::string::npos; p++) {
      size_t st = text.find(' ', text.find(' ', p + 1) + 1);
      if (st != std::string::npos && text.compare(st + 1, 2, "0A") == 0) return true;
    }
  }
  return false;
}

// iperf3 through the two edges against the bare veth path of the same
// run; the figures go to the test's output for the record. The overlay
// must carry a real stream, but its speed is the machine's, not asserted.
// around (if given) runs just before and just after the client.
double iperf_mbits(const std::string &client_ns, const std::string &server_ns, const std::string &to,
                   const Argv &extra = {}, const std::function<void(bool)> &around = {}) {
  Child server({"ip", "netns", "exec", server_ns, "iperf3", "-s", "-1", "-B", to});
  // The server's own /proc/PID/net shows its namespace's sockets.
  for (int i = 0; i < 100 && !tcp_listening(server.pid(), 5201); i++) usleep(20000);
  Argv client = {"ip", "netns", "exec", client_ns, "iperf3", "-c", to, "-t", "2", "-f", "m"};
  client.insert(client.end(), extra.begin(), extra.end());
  if (around) around(false);
  std::string out = run(client, {}, 15000).out;
  if (around) around(true);
  server.wait(3000);
  size_t end = out.rfind("receiver");
  if (end == std::string::npos) return -1;
  size_t unit = out.rfind(" Mbits/sec", end);
  size_t start = out.rfind(' ', unit - 1);
  return atof(out.substr(start + 1, unit - start - 1).c_str());
}

// What edge A forwarded during one iperf3 run: the frames it sent into
// the overlay (to peers and through the name server) per second of the
// run, from its own console's counters.
struct Rate {
  double mbits;
  double frames_per_s;
};

class EdgeRate : public EdgeE2E {
 protected:
  Rate forward_rate(const Argv &extra = {}) {
    Counters c[2];
    std::chrono::steady_clock::time_point t[2];
    double mbits = iperf_mbits("na", "nb", "10.9.0.2", extra, [&](bool after) {
      c[after] = counters(console("na", ""));
      t[after] = std::chrono::steady_clock::now();
    });
    double secs = std::chrono::duration<double>(t[1] - t[0]).count();
    unsigned frames = (c[1].tx_ns + c[1].tx_p2p) - (c[0].tx_ns + c[0].tx_p2p);
    return {mbits, secs > 0 ? frames / secs : 0};
  }
  void report(const char *mode, const Rate &tcp, const Rate &udp) {
    std::cout << "RATE edge A " << mode << ": TCP " << tcp.mbits << " Mbit/s, " << static_cast<long>(tcp.frames_per_s)
              << " frames/s; UDP 64-byte flood " << udp.mbits << " Mbit/s, " << static_cast<long>(udp.frames_per_s)
              << " frames/s\n";
  }
};

// The small-datagram flood shows the per-frame cost, where the plain log
// lines written for every frame weigh most.
const Argv kUdpFlood = {"-u", "-b", "0", "-l", "64"};

TEST_F(EdgeRate, ThroughputAgainstTheBareVeth) {
  auto a = edge("na", "10.9.0.1", "samekey");
  auto b = edge("nb", "10.9.0.2", "samekey");
  ASSERT_TRUE(wait_tap("na") && wait_tap("nb"));
  ASSERT_TRUE(wait_registered(2));
  ASSERT_TRUE(ping("na", "10.9.0.2"));
  Rate tcp = forward_rate();
  double veth = iperf_mbits("na", "nb", "192.168.50.2");
  Rate udp = forward_rate(kUdpFlood);
  std::cout << "THROUGHPUT overlay " << tcp.mbits << " Mbit/s, veth " << veth << " Mbit/s, ratio "
            << (veth > 0 ? tcp.mbits / veth : 0) << "\n";
  report("in the foreground, standard output to a file", tcp, udp);
  EXPECT_GT(tcp.mbits, 1.0) << "the overlay carries a TCP stream";
  EXPECT_GT(tcp.frames_per_s, 0.0);
  EXPECT_GT(veth, 0.0);

  // Edge A again as a daemon: its lines go nowhere.
  console("na", "stop");
  EXPECT_EQ(a->wait(5000).exit_code, 0);
  a = edge("na", "10.9.0.1", "samekey", false);
  EXPECT_EQ(a->wait(5000).exit_code, 0) << "the parent of the daemon";
  ASSERT_TRUE(wait_tap("na"));
  ASSERT_TRUE(wait_registered(3));
  ASSERT_TRUE(ping("na", "10.9.0.2"));
  Rate dtcp = forward_rate();
  Rate dudp = forward_rate(kUdpFlood);
  report("as a daemon", dtcp, dudp);
  EXPECT_GT(dtcp.mbits, 1.0);
  EXPECT_GT(dtcp.frames_per_s, 0.0) << "the daemon's console counts what it forwards";
  console("na", "stop");
  console("nb", "stop");
  a->wait(5000);
  b->wait(5000);
}

// Group frames by destination, without -E: the kernel's own IPv4 and IPv6
// multicast and raw frames to group addresses (a local EtherType, so no
// IPv4 rule applies) go out of A's TAP device; B's TAP device shows which
// ones the overlay carried.
TEST_F(EdgeE2E, GroupFramesByDestinationWithoutE) {
  auto a = edge("na", "10.9.0.1", "samekey");
  auto b = edge("nb", "10.9.0.2", "samekey");
  ASSERT_TRUE(wait_tap("na") && wait_tap("nb"));
  ASSERT_TRUE(wait_registered(2)) << testsupport::read_file(ns_log);
  uint8_t mac_a[6], mac_b[6];
  Fd out(raw_on_tap("na", 0x88b5, mac_a)), in(raw_on_tap("nb", 0x88b5, mac_b));
  ASSERT_GE(out.fd, 0);
  ASSERT_GE(in.fd, 0);
  send_udp("na", "10.9.0.1", "224.1.2.3", 9999);
  struct Case {
    uint8_t dst[6];
    bool carried;
  } cases[] = {
      {{0x33, 0x33, 0, 0, 0, 0x01}, false},          {{0x01, 0x00, 0x5e, 0, 0, 0xfb}, false},
      {{0x01, 0x00, 0x5e, 0x7f, 0xff, 0xff}, false}, {{0x01, 0x00, 0x5e, 0x80, 0, 0x01}, true},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, true},  // sent last: once it is in, so is all before it
  };
  auto hex = [](const uint8_t *m) {
    char t[13];
    snprintf(t, sizeof t, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return std::string(t);
  };
  for (const Case &c : cases) {
    uint8_t f[60] = {};
    memcpy(f, c.dst, 6);
    memcpy(f + 6, mac_a, 6);
    f[12] = 0x88;
    f[13] = 0xb5;
    snprintf(reinterpret_cast<char *>(f + 14), sizeof f - 14, "grp %s", hex(c.dst).c_str());
    ASSERT_EQ(send(out.fd, f, sizeof f, 0), static_cast<ssize_t>(sizeof f));
  }
  std::string seen;
  for (std::string f; (f = recv_text(in.fd, 5000)).size() > 14;) {
    seen += std::string(f.c_str() + 14) + "\n";
    if (f.compare(14, 16, "grp ffffffffffff") == 0) break;
  }
  EXPECT_TRUE(wait_log(ns_log, "RELAY dst=ffffffffffff to=1", 1)) << "the last relay's line is written";
  for (const Case &c : cases) {
    SCOPED_TRACE(hex(c.dst));
    EXPECT_EQ(has(seen, "grp " + hex(c.dst) + "\n"), c.carried) << seen << testsupport::read_file(ns_log);
    EXPECT_EQ(relays("RELAY dst=" + hex(c.dst) + " to=1"), c.carried ? 1 : 0);
  }
  EXPECT_EQ(relays("dst=01005e010203"), 0) << "the 224.1.2.3 datagram was dropped at the sender";
  console("na", "stop");
  console("nb", "stop");
  EXPECT_EQ(a->wait(5000).exit_code, 0);
  b->wait(5000);
  EXPECT_TRUE(has(testsupport::read_file(tmp.file("na.log")), "for 01:00:5E:01:02:03\nDropping multicast"));
}

// With -E a UDP datagram to 224.1.2.3 goes out of A's TAP device (the
// sender names the interface: no route covers 224/4), through the name
// server to every other edge, and reaches a socket on B that joined the
// group there.
TEST_F(EdgeE2E, Ipv4MulticastEndToEndWithE) {
  auto a = edge("na", "10.9.0.1", "samekey", true, {"-E"});
  auto b = edge("nb", "10.9.0.2", "samekey", true, {"-E"});
  ASSERT_TRUE(wait_tap("na") && wait_tap("nb"));
  ASSERT_TRUE(wait_registered(2)) << testsupport::read_file(ns_log);
  Fd listener(udp_listener("nb", 9999, "224.1.2.3", "10.9.0.2"));
  ASSERT_GE(listener.fd, 0);
  send_udp("na", "10.9.0.1", "224.1.2.3", 9999);
  EXPECT_EQ(recv_text(listener.fd, 5000), "overlay-datagram") << testsupport::read_file(ns_log);
  EXPECT_TRUE(wait_log(ns_log, "RELAY dst=01005e010203 to=1", 1));
  EXPECT_EQ(relays("RELAY dst=01005e010203 to=1"), 1);
  console("na", "stop");
  console("nb", "stop");
  a->wait(5000);
  b->wait(5000);
}

// DHCP over the overlay: dnsmasq on B's TAP device, busybox udhcpc on A's,
// A started as the usage text says for DHCP ("-r -a dhcp:0.0.0.0").
TEST_F(EdgeE2E, DhcpOverTheOverlay) {
  auto a = edge("na", "dhcp:0.0.0.0", "samekey", true, {"-r"});
  auto b = edge("nb", "10.9.0.2", "samekey");
  ASSERT_TRUE(wait_tap("na") && wait_tap("nb"));
  ASSERT_TRUE(wait_registered(2)) << testsupport::read_file(ns_log);
  std::string leases = tmp.file("leases"), events = tmp.file("events"), script = tmp.file("udhcpc.sh");
  // No ping check: dnsmasq would hold the offer back for seconds.
  Child dnsmasq({"sh", "-c", "exec \"$@\" 2>&1", "sh", "ip", "netns", "exec", "nb", "dnsmasq", "--no-daemon",
                 "--conf-file=/dev/null", "--port=0", "--interface=edge0", "--bind-interfaces", "--user=root",
                 "--pid-file=", "--no-ping", "--dhcp-range=10.9.0.50,10.9.0.59,255.255.255.0,1h",
                 "--dhcp-leasefile=" + leases});
  ASSERT_TRUE(dnsmasq.wait_output("DHCP, IP range")) << dnsmasq.out();
  ASSERT_TRUE(
      testsupport::write_file(script, "#!/bin/sh\necho \"$1 $interface $ip/$mask $serverid\" >>" + events +
                                          "\n[ \"$1\" = bound ] && ip addr add \"$ip/$mask\" dev \"$interface\"\n"
                                          "exit 0\n"));
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  testsupport::Result lease = run({"ip", "netns", "exec", "na", "busybox", "udhcpc", "-f", "-q", "-n", "-i", "edge0",
                                   "-t", "4", "-T", "2", "-s", script});
  ASSERT_EQ(lease.exit_code, 0) << lease.out << lease.err << dnsmasq.out();
  std::string got = testsupport::read_file(events);
  size_t at = got.find("bound edge0 10.9.0.5");
  ASSERT_NE(at, std::string::npos) << got;
  std::string addr = got.substr(at + 12, got.find('/', at) - at - 12);
  EXPECT_TRUE(has(got, "/24 10.9.0.2\n")) << got;
  std::string link = run({"ip", "-n", "na", "link", "show", "edge0"}).out;
  size_t mac = link.find("link/ether ");
  ASSERT_NE(mac, std::string::npos);
  EXPECT_TRUE(has(testsupport::read_file(leases), link.substr(mac + 11, 17) + " " + addr)) << "dnsmasq's lease";
  EXPECT_TRUE(ping("na", "10.9.0.2"));
  EXPECT_TRUE(ping("nb", addr)) << "the leased address answers over the overlay";
  console("na", "stop");
  console("nb", "stop");
  EXPECT_EQ(a->wait(5000).exit_code, 0);
  b->wait(5000);
  std::string a_log = testsupport::read_file(tmp.file("na.log"));
  EXPECT_TRUE(has(a_log, "Dynamic IP address assignment enabled.")) << a_log;
  EXPECT_TRUE(has(a_log, "Re-checking dynamic IP address.")) << a_log;
}

// -u/-g: the running edge has the user, group and only supplementary group
// given, no capability left, and its TAP device (opened before the drop)
// still carries traffic both ways; "stop" still removes it.
TEST_F(EdgeE2E, DropsPrivilegesAndKeepsTheTap) {
  auto a = edge("na", "10.9.0.1", "samekey", true, {"-u", "4321", "-g", "4322"});
  auto b = edge("nb", "10.9.0.2", "samekey");
  ASSERT_TRUE(wait_tap("na") && wait_tap("nb"));
  ASSERT_TRUE(wait_registered(2)) << testsupport::read_file(ns_log);
  std::string status = testsupport::read_file("/proc/" + std::to_string(a->pid()) + "/status");
  EXPECT_TRUE(has(status, "\nUid:\t4321\t4321\t4321\t4321\n")) << status;
  EXPECT_TRUE(has(status, "\nGid:\t4322\t4322\t4322\t4322\n")) << status;
  EXPECT_TRUE(has(status, "\nGroups:\t4322 \n")) << status;
  EXPECT_TRUE(has(status, "\nCapEff:\t0000000000000000\n")) << status;
  EXPECT_TRUE(ping("na", "10.9.0.2"));
  EXPECT_TRUE(ping("nb", "10.9.0.1"));
  EXPECT_TRUE(has(console("na", ""), "peers  pend:0 full:1\n"));
  console("na", "stop");
  EXPECT_EQ(a->wait(5000).exit_code, 0);
  EXPECT_NE(run({"ip", "-n", "na", "link", "show", "edge0"}).exit_code, 0) << "stop removes the TAP device";
  console("nb", "stop");
  b->wait(5000);
  EXPECT_TRUE(
      has(testsupport::read_file(tmp.file("na.log")), "Interface up. Dropping privileges to uid=4321, gid=4322"));
}

}  // namespace
