// Two edges and the test name server in three network namespaces joined
// by a bridge: registration, ping both ways (1,372-byte pings with DF
// included), broadcast relayed and multicast dropped, the console's
// statistics, "stop" removing the TAP device, a different key passing
// nothing while the receiver counts, and a throughput figure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::run;
using Argv = std::vector<std::string>;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

void sh(const Argv &argv) { ASSERT_EQ(run(argv).exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : ""); }

// Asks a console inside a namespace; the reply or empty.
std::string console(const std::string &ns, const std::string &req) {
  return run({"ip", "netns", "exec", ns, "python3", "-c",
              "import socket,sys\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\ns.settimeout(2)\n"
              "s.sendto(sys.argv[1].encode(),('127.0.0.1',5644))\n"
              "try:\n  sys.stdout.write(s.recv(2048).decode())\nexcept OSError: pass\n",
              req})
      .out;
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
  std::unique_ptr<Child> edge(const std::string &ns, const std::string &addr, const std::string &key,
                              bool foreground = true) {
    std::string log = tmp.file(ns + ".log");
    Argv argv = {"sh", "-c", "exec \"$@\" >" + log + " 2>&1", "sh", "ip", "netns", "exec", ns, "env", "QIV_KEY=" + key,
                 testsupport::build_path("overlay/edge"), "-a", addr, "-s", "255.255.255.0", "-l", "192.168.50.3:7654"};
    if (foreground) argv.push_back("-f");
    return std::make_unique<Child>(argv);
  }
  bool ping(const std::string &ns, const std::string &to, const Argv &extra = {}) {
    Argv a = {"ip", "netns", "exec", ns, "ping", "-c", "2", "-W", "2", "-i", "0.2"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(to);
    return run(a).exit_code == 0;
  }
  bool wait_tap(const std::string &ns) {
    for (int i = 0; i < 100; i++) {
      if (run({"ip", "-n", ns, "link", "show", "edge0"}).exit_code == 0) return true;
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
    for (int i = 0; i < 200; i++) {
      if (relays("\nACK ") >= edges) return true;
      usleep(25000);
    }
    return false;
  }
  bool wait_log(const std::string &path, const std::string &word, int at_least) {
    for (int i = 0; i < 250; i++) {
      if (count_in(path, word) >= at_least) return true;
      usleep(20000);
    }
    return false;
  }
  // Sends one UDP datagram from a namespace; SO_BROADCAST set, multicast
  // leaving through the address given.
  void send_udp(const std::string &ns, const std::string &from, const std::string &to, int port) {
    sh({"ip", "netns", "exec", ns, "python3", "-c",
        "import socket,sys\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "s.setsockopt(socket.SOL_SOCKET,socket.SO_BROADCAST,1)\n"
        "s.setsockopt(socket.IPPROTO_IP,socket.IP_MULTICAST_IF,socket.inet_aton(sys.argv[1]))\n"
        "s.sendto(b'overlay-datagram',(sys.argv[2],int(sys.argv[3])))\n",
        from, to, std::to_string(port)});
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
  Child listener({"ip", "netns", "exec", "nb", "python3", "-c",
                  "import socket\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                  "s.bind(('0.0.0.0',9999))\nprint('BOUND',flush=True)\ns.settimeout(3)\n"
                  "print(s.recv(100).decode(),flush=True)\n"});
  ASSERT_TRUE(listener.wait_output("BOUND"));
  int broadcasts = relays("RELAY dst=ffffffffffff");
  send_udp("na", "10.9.0.1", "10.9.0.255", 9999);
  EXPECT_TRUE(listener.wait_output("overlay-datagram", 3000)) << "broadcast relayed to the other edge";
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
  if (p != std::string::npos) sscanf(stats.c_str() + p, "paths  super:%u,%u p2p:%u,%u", &c.tx_ns, &c.rx_ns, &c.tx_p2p, &c.rx_p2p);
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

// iperf3 through the two edges against the bare veth path of the same
// run; the figures go to the test's output for the record. The overlay
// must carry a real stream, but its speed is the machine's, not asserted.
double iperf_mbits(const std::string &client_ns, const std::string &server_ns, const std::string &to) {
  Child server({"ip", "netns", "exec", server_ns, "iperf3", "-s", "-1", "-B", to});
  for (int i = 0; i < 100; i++) {
    if (run({"ip", "netns", "exec", server_ns, "ss", "-ltn", "sport", "=", ":5201"}).out.find("5201") !=
        std::string::npos)
      break;
    usleep(20000);
  }
  std::string out = run({"ip", "netns", "exec", client_ns, "iperf3", "-c", to, "-t", "2", "-f", "m"}, {}, 15000).out;
  server.wait(3000);
  size_t end = out.rfind("receiver");
  if (end == std::string::npos) return -1;
  size_t unit = out.rfind(" Mbits/sec", end);
  size_t start = out.rfind(' ', unit - 1);
  return atof(out.substr(start + 1, unit - start - 1).c_str());
}

TEST_F(EdgeE2E, ThroughputAgainstTheBareVeth) {
  auto a = edge("na", "10.9.0.1", "samekey");
  auto b = edge("nb", "10.9.0.2", "samekey");
  ASSERT_TRUE(wait_tap("na") && wait_tap("nb"));
  ASSERT_TRUE(wait_registered(2));
  ASSERT_TRUE(ping("na", "10.9.0.2"));
  std::string a_log = tmp.file("na.log");
  int frames = count_in(a_log, "### Rx TAP packet");
  double overlay = iperf_mbits("na", "nb", "10.9.0.2");
  int forwarded = count_in(a_log, "### Rx TAP packet") - frames;
  double veth = iperf_mbits("na", "nb", "192.168.50.2");
  std::cout << "THROUGHPUT overlay " << overlay << " Mbit/s, veth " << veth << " Mbit/s, ratio "
            << (veth > 0 ? overlay / veth : 0) << "; edge A read " << forwarded << " TAP frames in 2 s ("
            << forwarded / 2 << "/s), standard output to a file\n";
  EXPECT_GT(overlay, 1.0) << "the overlay carries a TCP stream";
  EXPECT_GT(veth, 0.0);

  // Edge A again as a daemon: its lines go nowhere.
  console("na", "stop");
  EXPECT_EQ(a->wait(5000).exit_code, 0);
  a = edge("na", "10.9.0.1", "samekey", false);
  EXPECT_EQ(a->wait(5000).exit_code, 0) << "the parent of the daemon";
  ASSERT_TRUE(wait_tap("na"));
  ASSERT_TRUE(wait_registered(3));
  ASSERT_TRUE(ping("na", "10.9.0.2"));
  double daemon = iperf_mbits("na", "nb", "10.9.0.2");
  std::cout << "THROUGHPUT overlay with edge A as a daemon " << daemon << " Mbit/s\n";
  EXPECT_GT(daemon, 1.0);
  console("na", "stop");
  console("nb", "stop");
  a->wait(5000);
  b->wait(5000);
}

}  // namespace
