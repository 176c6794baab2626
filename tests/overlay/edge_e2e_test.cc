// Two edges and the test name server in three network namespaces joined
// by a bridge: registration, ping both ways (1,372-byte pings with DF
// included), the console's statistics, "stop" removing the TAP device,
// and a different key passing nothing.
#include <gtest/gtest.h>
#include <unistd.h>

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
  }
  std::unique_ptr<Child> edge(const std::string &ns, const std::string &addr, const std::string &key) {
    std::string log = tmp.file(ns + ".log");
    return std::make_unique<Child>(
        Argv{"sh", "-c", "exec \"$@\" >" + log + " 2>&1", "sh", "ip", "netns", "exec", ns, "env", "QIV_KEY=" + key,
             testsupport::build_path("overlay/edge"), "-f", "-a", addr, "-s", "255.255.255.0", "-l",
             "192.168.50.3:7654"});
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
  int relays() {
    std::string log = testsupport::read_file(ns_log);
    int n = 0;
    for (size_t p = 0; (p = log.find("RELAY", p)) != std::string::npos; p++) n++;
    return n;
  }
  testsupport::TempDir tmp;
  std::string ns_log;
  std::unique_ptr<Child> server;
};

TEST_F(EdgeE2E, TwoEdgesPassTrafficPeerToPeer) {
  auto a = edge("na", "10.9.0.1", "samekey");
  auto b = edge("nb", "10.9.0.2", "samekey");
  ASSERT_TRUE(wait_tap("na") && wait_tap("nb"));
  bool ok = false;
  for (int i = 0; i < 10 && !ok; i++) ok = ping("na", "10.9.0.2");
  ASSERT_TRUE(ok) << testsupport::read_file(ns_log);
  EXPECT_TRUE(ping("nb", "10.9.0.1"));
  EXPECT_TRUE(ping("na", "10.9.0.2", {"-M", "do", "-s", "1344"})) << "1,372-byte IP packets with DF";
  int before = relays();
  EXPECT_TRUE(ping("na", "10.9.0.2"));
  EXPECT_TRUE(ping("nb", "10.9.0.1"));
  EXPECT_EQ(relays(), before) << "operational peers talk directly";
  std::string stats = console("na", "");
  EXPECT_TRUE(has(stats, "Statistics for edge\n")) << stats;
  EXPECT_TRUE(has(stats, "peers  pend:0 full:1\n")) << stats;
  console("na", "stop");
  EXPECT_EQ(a->wait(5000).exit_code, 0);
  EXPECT_NE(run({"ip", "-n", "na", "link", "show", "edge0"}).exit_code, 0) << "stop removes the TAP device";
  console("nb", "stop");
  b->wait(5000);
}

TEST_F(EdgeE2E, DifferentKeyPassesNothing) {
  auto a = edge("na", "10.9.0.1", "onekey");
  auto b = edge("nb", "10.9.0.2", "otherkey");
  ASSERT_TRUE(wait_tap("na") && wait_tap("nb"));
  usleep(500000);
  EXPECT_FALSE(ping("na", "10.9.0.2"));
  EXPECT_FALSE(ping("nb", "10.9.0.1"));
  console("na", "stop");
  console("nb", "stop");
  a->wait(5000);
  b->wait(5000);
}

}  // namespace
