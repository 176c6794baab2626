// Attacks on the overlay from hosts that know the community but not the
// key, in namespaces joined by a bridge: edge A, the test name server, an
// attacker, and edge B behind a NAT box. The edges are the client's own
// start-up and loop in child processes, on a clock the test moves, so
// that B's 30 s of silence and the name server's registration lifetime
// pass in seconds.
//   - a forging host sends PACKETs "from B" with random payloads and
//     answers every REGISTER with its cookie;
//   - a replaying host re-sends one captured broadcast of B every 5 s
//     while B is idle;
//   - B's NAT drops its state and takes a new public address while A
//     pings B.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "overlay/edge_seams.h"
#include "overlay/edge_start.h"
#include "overlay/name_client.h"
#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::Fd;
using testsupport::run;
using testsupport::socket_in;
using Argv = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

void sh(const Argv &argv) {
  testsupport::Result r = run(argv);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
}

int count_in(const std::string &text, const std::string &word) {
  int n = 0;
  for (size_t p = 0; (p = text.find(word, p)) != std::string::npos; p++) n++;
  return n;
}

// The edges' clock: the monotonic one plus what the test adds, shared
// with the edge processes.
std::atomic<long> *g_offset;

time_t driven_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + 1000000 + g_offset->load();
}

sockaddr_in inet(const std::string &addr, int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  return a;
}

std::string console(const std::string &ns, const std::string &req) {
  Fd s(socket_in(ns, AF_INET, SOCK_DGRAM));
  sockaddr_in to = inet("127.0.0.1", MGMT_PORT_DEFAULT);
  if (sendto(s.fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) return "";
  if (req == "stop") return "";
  pollfd p = {s.fd, POLLIN, 0};
  if (poll(&p, 1, 2000) != 1) return "";
  char buf[2048];
  ssize_t n = recv(s.fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Frames A's Twofish slot decoded, from its console.
unsigned decoded(const std::string &ns) {
  std::string stats = console(ns, "");
  unsigned tx = 0, rx = 0;
  size_t at = stats.find("trans:tf   |");
  if (at != std::string::npos) sscanf(stats.c_str() + at, "trans:tf   |%u|%u|", &tx, &rx);
  return rx;
}

std::string peer_counts(const std::string &ns) {
  std::string stats = console(ns, "");
  size_t at = stats.find("peers  ");
  return at == std::string::npos ? stats : stats.substr(at, stats.find('\n', at) - at);
}

int open_fds(pid_t pid) {
  DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

// Echo replies of count pings from a namespace.
int pings(const std::string &ns, const std::string &to, int count) {
  testsupport::Result r =
      run({"ip", "netns", "exec", ns, "ping", "-q", "-c", std::to_string(count), "-i", "0.2", "-W", "2", to});
  size_t at = r.out.find(" received");
  if (at == std::string::npos) return -1;
  size_t start = r.out.rfind(' ', at - 1);
  return atoi(r.out.c_str() + start + 1);
}

const uint8_t kMacA[6] = {0x02, 0x0a, 0, 0, 0, 0x01};
const uint8_t kMacB[6] = {0x02, 0x0b, 0, 0, 0, 0x02};
const uint8_t kMacX[6] = {0x02, 0x0e, 0, 0, 0, 0x04};
const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr int kPortA = 7700, kPortB = 7701, kPortX = 7702, kLifetime = 20;

// Datagrams as the message tables give them, built by hand.
Bytes header(uint16_t type, uint16_t flags = 0) {
  Bytes b(52, 0);
  b[0] = 2;
  b[1] = 2;
  b[2] = static_cast<uint8_t>((flags | type) >> 8);
  b[3] = static_cast<uint8_t>(flags | type);
  memcpy(b.data() + 4, "TolvekLtd", 9);
  return b;
}

void append(Bytes &b, const uint8_t *p, size_t n) { b.insert(b.end(), p, p + n); }

// The attacker: a UDP socket in its own namespace, registered at the name
// server under its own MAC, answering every REGISTER "as B" with the
// cookie it carries.
struct Attacker {
  Fd sock{-1};
  int registers = 0;  // REGISTERs received (and answered)
  int from_a = 0;     // PACKETs sent to it by A itself: frames meant for B
  Bytes captured;     // a relayed broadcast of B, as a plain PACKET
  explicit Attacker(const std::string &ns) : sock(socket_in(ns, AF_INET, SOCK_DGRAM)) {
    sockaddr_in any = inet("0.0.0.0", kPortX);
    bind(sock.fd, reinterpret_cast<sockaddr *>(&any), sizeof any);
  }
  void send(const Bytes &b, const std::string &addr, int port) {
    sockaddr_in to = inet(addr, port);
    sendto(sock.fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  }
  void register_super() {
    Bytes b = header(5);
    const uint8_t cookie[4] = {1, 2, 3, 4};
    append(b, cookie, 4);
    append(b, kMacX, 6);
    b.insert(b.end(), 4, 0);
    send(b, "192.168.50.3", 7654);
  }
  // Reads what came within ms: answers REGISTERs, keeps B's broadcast.
  void serve(int ms) {
    long until = testsupport::now_ms() + ms;
    for (long left; (left = until - testsupport::now_ms()) > 0;) {
      pollfd p = {sock.fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) != 1) break;
      uint8_t buf[2048];
      sockaddr_in from = {};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(sock.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
      if (n < 52) continue;
      int type = buf[3] & 0x1f;
      if (type == 3 && from.sin_addr.s_addr == inet("192.168.50.1", 0).sin_addr.s_addr) from_a++;
      if (type == 1 && n >= 68) {
        registers++;
        Bytes ack = header(4);
        append(ack, buf + 52, 4);  // its cookie
        append(ack, buf + 56, 6);  // to the asker
        append(ack, kMacB, 6);     // "from B"
        sendto(sock.fd, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
      } else if (type == 3 && n >= 52 + 22 && (buf[3] & 0x40) && memcmp(buf + 52, kMacB, 6) == 0 &&
                 memcmp(buf + 58, kBroadcast, 6) == 0 && captured.empty()) {
        captured = header(3);
        append(captured, buf + 52, 12);                           // the MACs
        append(captured, buf + 72, static_cast<size_t>(n) - 72);  // transform and payload
      }
    }
  }
  // A PACKET "from B" for A with a payload of the Twofish form: version
  // 1, SA 0, random bytes.
  static Bytes forged(const uint8_t dst[6]) {
    Bytes b = header(3);
    append(b, kMacB, 6);
    append(b, dst, 6);
    b.push_back(0);
    b.push_back(2);
    b.insert(b.end(), {1, 0, 0, 0, 0});
    uint8_t rnd[64];
    if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) memset(rnd, 0x5a, sizeof rnd);
    append(b, rnd, sizeof rnd);
    return b;
  }
};

class EdgeAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    void *shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    g_offset = new (shared) std::atomic<long>(0);
    sh({"ip", "link", "add", "br0", "type", "bridge"});
    sh({"ip", "link", "set", "br0", "up"});
    struct Host {
      const char *ns, *addr;
    } hosts[] = {{"na", "192.168.50.1"}, {"nat", "192.168.50.2"}, {"ns", "192.168.50.3"}, {"nx", "192.168.50.4"}};
    for (const Host &h : hosts) {
      std::string n = h.ns;
      sh({"ip", "netns", "add", n});
      sh({"ip", "link", "add", "v" + n, "type", "veth", "peer", "name", "eth0", "netns", n});
      sh({"ip", "link", "set", "v" + n, "master", "br0", "up"});
      sh({"ip", "-n", n, "addr", "add", std::string(h.addr) + "/24", "dev", "eth0"});
      sh({"ip", "-n", n, "link", "set", "eth0", "up"});
      sh({"ip", "-n", n, "link", "set", "lo", "up"});
    }
    // B on the NAT box's inside.
    sh({"ip", "netns", "add", "nb"});
    sh({"ip", "link", "add", "lan", "type", "veth", "peer", "name", "blan"});
    sh({"ip", "link", "set", "lan", "netns", "nat"});
    sh({"ip", "link", "set", "blan", "netns", "nb"});
    sh({"ip", "-n", "nat", "addr", "add", "10.77.0.1/24", "dev", "lan"});
    sh({"ip", "-n", "nat", "link", "set", "lan", "up"});
    sh({"ip", "-n", "nb", "addr", "add", "10.77.0.2/24", "dev", "blan"});
    sh({"ip", "-n", "nb", "link", "set", "blan", "up"});
    sh({"ip", "-n", "nb", "link", "set", "lo", "up"});
    sh({"ip", "-n", "nb", "route", "add", "default", "via", "10.77.0.1"});
    sh({"ip", "netns", "exec", "nat", "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"});
    sh({"ip", "netns", "exec", "nat", "iptables", "-t", "nat", "-A", "POSTROUTING", "-o", "eth0", "-j", "SNAT",
        "--to-source", "192.168.50.2"});
    ns_log = tmp.file("ns.log");
    server = std::make_unique<Child>(Argv{"sh", "-c", "exec \"$@\" >" + ns_log + " 2>&1", "sh", "ip", "netns", "exec",
                                          "ns", "python3", testsupport::source_path("tools/overlay/qiv_nameserver.py"),
                                          "--port", "7654", "--lifetime", std::to_string(kLifetime)});
    ASSERT_TRUE(wait_for([&] { return count_in(testsupport::read_file(ns_log), "READY") > 0; }));
    a = start_edge("na", "10.9.0.1", "02:0a:00:00:00:01", kPortA);
    b = start_edge("nb", "10.9.0.2", "02:0b:00:00:00:02", kPortB);
    ASSERT_TRUE(wait_for([&] { return count_in(testsupport::read_file(ns_log), "\nACK ") >= 2; }))
        << testsupport::read_file(ns_log);
    // B learned at A, and A at B.
    ASSERT_EQ(pings("na", "10.9.0.2", 3), 3) << log("na");
    ASSERT_TRUE(wait_for([&] { return peer_counts("na") == "peers  pend:0 full:1"; })) << peer_counts("na");
    ASSERT_TRUE(wait_for([&] { return peer_counts("nb") == "peers  pend:0 full:1"; })) << peer_counts("nb");
    bool direct = false;
    ASSERT_EQ(pings_b(3, &direct), 3);
    ASSERT_TRUE(direct) << testsupport::read_file(ns_log);
  }
  void TearDown() override {
    for (pid_t pid : {a, b}) {
      if (pid <= 0) continue;
      console(pid == a ? "na" : "nb", "stop");
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(20000);
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    if (g_offset) munmap(g_offset, sizeof(std::atomic<long>));
    g_offset = nullptr;
  }
  pid_t start_edge(const std::string &ns, const std::string &addr, const std::string &mac, int port) {
    std::string path = tmp.file(ns + ".log");
    Argv args = {
        "edge", "-a", addr, "-s", "255.255.255.0", "-l", "192.168.50.3:7654", "-m", mac, "-p", std::to_string(port),
        "-f"};
    fflush(stdout);
    pid_t pid = fork();
    if (pid != 0) return pid;
    int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0 || setns(target, CLONE_NEWNET) != 0) _exit(90);
    close(target);
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) _exit(91);
    dup2(out, 1);
    dup2(out, 2);
    close(out);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("QIV_KEY", "samekey", 1);
    edge_now = driven_now;
    std::vector<char *> argv;
    for (std::string &w : args) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    _exit(name_client_main(static_cast<int>(args.size()), argv.data()) == 0 ? 0 : 1);
  }
  template <class F>
  static bool wait_for(F done, int ms = testsupport::event_wait_ms()) {
    for (long until = testsupport::now_ms() + ms; testsupport::now_ms() < until; usleep(20000))
      if (done()) return true;
    return false;
  }
  std::string log(const std::string &ns) { return testsupport::read_file(tmp.file(ns + ".log")); }
  // Unicast frames for B that the name server relayed.
  int relayed_for_b() { return count_in(testsupport::read_file(ns_log), "RELAY dst=020b00000002"); }
  // Pings from A to B: the replies, and whether every request went
  // straight to a peer's socket rather than through the name server.
  int pings_b(int count, bool *direct) {
    int before = relayed_for_b();
    int n = pings("na", "10.9.0.2", count);
    *direct = relayed_for_b() == before;
    return n;
  }
  // Moves the edges' clock on and lets both loops look at their timers.
  void advance(long seconds) {
    g_offset->fetch_add(seconds);
    console("na", "");
    console("nb", "");
  }
  testsupport::TempDir tmp;
  std::string ns_log;
  std::unique_ptr<Child> server;
  pid_t a = -1, b = -1;
};

// The forging host: forged PACKETs straight to A, through the name server
// and as broadcasts, 400 in all over about 4 s, while A pings B.
TEST_F(EdgeAttack, ForgedPacketsReachNothing) {
  Fd tap(socket_in("na", AF_PACKET, SOCK_RAW, htons(ETH_P_ALL)));
  ifreq ifr = {};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "edge0");
  ASSERT_EQ(ioctl(tap.fd, SIOCGIFINDEX, &ifr), 0);
  sockaddr_ll ll = {};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(ETH_P_ALL);
  ll.sll_ifindex = ifr.ifr_ifindex;
  ASSERT_EQ(bind(tap.fd, reinterpret_cast<sockaddr *>(&ll), sizeof ll), 0);
  int fds = open_fds(a);
  unsigned before = decoded("na");
  Attacker x("nx");
  x.register_super();
  Child ping({"ip", "netns", "exec", "na", "ping", "-q", "-c", "10", "-i", "0.3", "-W", "2", "10.9.0.2"});
  for (int i = 0; i < 100; i++) {
    x.send(Attacker::forged(kMacA), "192.168.50.1", kPortA);
    x.send(Attacker::forged(kMacA), "192.168.50.1", kPortA);
    x.send(Attacker::forged(kMacA), "192.168.50.3", 7654);
    x.send(Attacker::forged(kBroadcast), "192.168.50.3", 7654);
    x.serve(40);
  }
  ping.wait(10000);
  EXPECT_NE(ping.out().find(" 10 received"), std::string::npos) << ping.out() << log("na");
  // Every frame A's TAP took in came from B.
  int frames = 0, foreign = 0;
  for (;;) {
    uint8_t f[2048];
    sockaddr_ll from = {};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(tap.fd, f, sizeof f, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n < 0) break;
    if (from.sll_pkttype == PACKET_OUTGOING || n < 14) continue;
    frames++;
    if (memcmp(f + 6, kMacB, 6) != 0) foreign++;
  }
  EXPECT_GE(frames, 10) << "B's echo replies";
  EXPECT_EQ(foreign, 0);
  EXPECT_GE(decoded("na") - before, 300u) << "the forged PACKETs reached A's transform";
  EXPECT_EQ(x.registers, 0) << "no forged PACKET opened a claim";
  std::string text = log("na");
  EXPECT_EQ(count_in(text, "Peer changed"), 0);
  EXPECT_EQ(count_in(text, "frame does not match its header, dropped"), 1) << "one line for all";
  bool direct = false;
  EXPECT_EQ(pings_b(3, &direct), 3);
  EXPECT_TRUE(direct) << "B kept its socket";
  EXPECT_EQ(x.from_a, 0);
  EXPECT_EQ(peer_counts("na"), "peers  pend:0 full:1");
  EXPECT_EQ(open_fds(a), fds);
}

// The replaying host re-sends one captured broadcast of B, straight to A
// and through the name server, every 5 s for 50 s while B sends nothing;
// it answers every REGISTER with its cookie. B answers the REGISTERs that
// A sends to B's own socket, so B stays.
TEST_F(EdgeAttack, ReplayedBroadcastDoesNotTakeAnIdlePeer) {
  int fds = open_fds(a);
  Attacker x("nx");
  x.register_super();
  x.serve(200);
  // B's broadcast, relayed by the name server to every edge.
  Fd s(socket_in("nb", AF_INET, SOCK_DGRAM));
  int on = 1;
  ASSERT_EQ(setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
  sockaddr_in bcast = inet("10.9.0.255", 9999);
  ASSERT_EQ(sendto(s.fd, "x", 1, 0, reinterpret_cast<sockaddr *>(&bcast), sizeof bcast), 1);
  x.serve(1000);
  ASSERT_FALSE(x.captured.empty()) << testsupport::read_file(ns_log);
  for (int i = 0; i < 10; i++) {
    advance(5);
    x.send(x.captured, "192.168.50.1", kPortA);
    x.send(x.captured, "192.168.50.3", 7654);
    x.serve(150);
  }
  EXPECT_GE(x.registers, 1) << "the re-sent PACKETs opened claims";
  std::string text = log("na");
  EXPECT_EQ(count_in(text, "Peer changed"), 0) << text;
  EXPECT_EQ(count_in(text, "is heard"), 1) << "one line in the minute";
  std::cout << "REPLAY " << x.registers
            << " REGISTERs answered by the attacker; lines: " << count_in(text, "REGISTERs sent to both") << " claim, "
            << count_in(text, "is heard") << " dropped\n";
  EXPECT_EQ(pings("na", "10.9.0.2", 10), 10);
  EXPECT_EQ(x.from_a, 0) << "no frame for B went to the attacker";
  EXPECT_EQ(peer_counts("na"), "peers  pend:0 full:1");
  EXPECT_EQ(open_fds(a), fds);
}

// Flushes the connection tracking table of the namespace the socket was
// made in.
bool flush_conntrack(int fd) {
  struct {
    nlmsghdr nh;
    uint8_t family, version;
    uint16_t res_id;
  } req = {};
  req.nh.nlmsg_len = sizeof req;
  req.nh.nlmsg_type = (1 << 8) | 2;  // conntrack subsystem, delete: all of it
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  req.family = AF_INET;
  if (send(fd, &req, sizeof req, 0) != static_cast<ssize_t>(sizeof req)) return false;
  struct {
    nlmsghdr nh;
    nlmsgerr err;
  } ack = {};
  return recv(fd, &ack, sizeof ack, 0) >= static_cast<ssize_t>(sizeof ack) && ack.nh.nlmsg_type == NLMSG_ERROR &&
         ack.err.error == 0;
}

// B's NAT box forgets its mappings and takes a new public address while A
// pings B: B moves to its new socket within the registration lifetime
// plus 30 s of the edges' clock, one driven second per 250 ms.
TEST_F(EdgeAttack, PeerWhoseAddressChangesMovesToItsNewSocket) {
  // A's neighbour entry for B lapses in about a second without replies,
  // so A asks for B by broadcast (through the name server) soon.
  for (const char *v :
       {"base_reachable_time_ms=1000", "delay_first_probe_time=1", "retrans_time_ms=300", "ucast_solicit=1"})
    sh({"ip", "netns", "exec", "na", "sysctl", "-q", "-w", std::string("net.ipv4.neigh.edge0.") + v});
  int fds = open_fds(a);
  Child ping({"ip", "netns", "exec", "na", "ping", "-i", "0.2", "-w", "60", "10.9.0.2"});
  ASSERT_TRUE(wait_for([&] { return ping.wait_output("time=", 100); }));
  sh({"ip", "-n", "nat", "addr", "add", "192.168.50.12/24", "dev", "eth0"});
  sh({"ip", "netns", "exec", "nat", "iptables", "-t", "nat", "-R", "POSTROUTING", "1", "-o", "eth0", "-j", "SNAT",
      "--to-source", "192.168.50.12"});
  Fd nl(socket_in("nat", AF_NETLINK, SOCK_RAW, NETLINK_NETFILTER));
  ASSERT_TRUE(flush_conntrack(nl.fd));
  long moved_after = -1;
  const std::string moved = "Peer changed 02:0B:00:00:00:02: 192.168.50.2:7701 -> 192.168.50.12:7701";
  const time_t changed = driven_now();
  while (driven_now() - changed <= kLifetime + PEER_CLAIM_QUIET + 10) {
    usleep(250000);
    advance(1);
    if (count_in(log("na"), moved) > 0) {
      moved_after = driven_now() - changed;
      break;
    }
  }
  ASSERT_GT(moved_after, 0) << log("na");
  std::cout << "MOVED B reached on its new socket " << moved_after << " s (edges' clock) after its NAT changed\n";
  EXPECT_LE(moved_after, kLifetime + PEER_CLAIM_QUIET);
  bool direct = false;
  EXPECT_EQ(pings_b(10, &direct), 10);
  EXPECT_TRUE(direct) << "straight to B's new socket";
  EXPECT_EQ(peer_counts("na"), "peers  pend:0 full:1");
  ping.signal(SIGINT);
  ping.wait(3000);
  EXPECT_EQ(open_fds(a), fds);
}

}  // namespace
