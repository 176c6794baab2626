// The kernel interface against the real kernel, in the sandbox: the route
// manager (through the test driver, and ormel itself for start-up) on one
// side, `ip -N -j` as the independent observer on the other.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::run;
using V = std::vector<std::string>;

// Runs one ip command and fails the test, with the arguments and error text, when it exits
// non-zero. The ASSERT returns from this helper only, so the calling test goes on to its next
// line.
void ip(const std::vector<std::string> &args, int timeout_ms = 20000) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run(argv, {}, timeout_ms);
  ASSERT_EQ(r.exit_code, 0) << testing::PrintToString(args) << ": " << r.err;
}

// The flat objects of `ip -j` output: field name to value text.
using Obj = std::map<std::string, std::string>;
// A small reader for well-formed `ip -j` output. The lambdas share the cursor i, and each leaves
// it just past what it consumed. Anything that does not start with '[', such as the output of a
// failed command, gives an empty list.
std::vector<Obj> parse_json_array(const std::string &s) {
  std::vector<Obj> out;
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) i++;
  };
  // Expects i on the opening quote and leaves it after the closing one. An escape is reduced to
  // the character behind the backslash, which is enough for \" and \\.
  auto string_at = [&]() {
    std::string v;
    for (i++; i < s.size() && s[i] != '"'; i++) {
      if (s[i] == '\\') i++;
      v += s[i];
    }
    i++;
    return v;
  };
  // Strings come back without quotes, nested arrays and objects as their raw text, and numbers or
  // booleans as the characters up to the next ',', '}' or ']'.
  std::function<std::string()> value = [&]() -> std::string {
    skip();
    if (s[i] == '"') return string_at();
    if (s[i] == '[' || s[i] == '{') {
      char open = s[i], close = open == '[' ? ']' : '}';
      // Only brackets of the opening kind are counted, which suffices for well-formed input:
      // [1,[2]] goes through depth 1, 2, 1, 0 and ends at the last bracket.
      int depth = 0;
      size_t start = i;
      for (; i < s.size(); i++) {
        if (s[i] == '"') {
          string_at();
          // string_at() already stands behind the closing quote, so the loop's own i++ would jump
          // over a character, possibly the closing bracket. Strings are skipped whole so that
          // brackets inside them do not count.
          i--;
          continue;
        }
        if (s[i] == open) depth++;
        if (s[i] == close && --depth == 0) break;
      }
      i++;
      return s.substr(start, i - start);
    }
    size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']') i++;
    return s.substr(start, i - start);
  };
  skip();
  if (i >= s.size() || s[i] != '[') return out;
  i++;
  for (;;) {
    skip();
    if (i >= s.size() || s[i] == ']') break;
    if (s[i] == ',') {
      i++;
      continue;
    }
    if (s[i] != '{') break;
    i++;
    Obj o;
    for (;;) {
      skip();
      if (s[i] == '}') {
        i++;
        break;
      }
      if (s[i] == ',') {
        i++;
        continue;
      }
      std::string key = string_at();
      skip();
      i++;  // ':'
      o[key] = value();
    }
    out.push_back(o);
  }
  return out;
}

// A missing field and an empty one look the same, which lets a test expect "" for fields that ip
// leaves out, such as the gateway of a device route.
std::string get(const Obj &o, const std::string &k) {
  auto it = o.find(k);
  return it == o.end() ? "" : it->second;
}

// -N keeps protocols and types as numbers, so tests compare with "11" or "6" and do not depend on
// the name tables of the machine.
std::vector<Obj> kernel_routes(const std::string &table = "main") {
  auto r = run({"ip", "-N", "-j", "route", "show", "table", table});
  return parse_json_array(r.out);
}

// Returns a pointer into the caller's vector, valid only while that vector lives. Callers that
// read fields keep the routes in a local; a temporary will do only for a comparison with nullptr.
const Obj *find_route(const std::vector<Obj> &routes, const std::string &dst) {
  for (const auto &o : routes)
    if (get(o, "dst") == dst) return &o;
  return nullptr;
}

std::map<std::string, int> ifindexes() {
  std::map<std::string, int> out;
  for (const auto &o : parse_json_array(run({"ip", "-j", "link", "show"}).out))
    out[get(o, "ifname")] = atoi(get(o, "ifindex").c_str());
  return out;
}

// An unknown name gives 0, which the kernel uses for no interface.
int ifindex(const std::string &name) { return ifindexes()[name]; }

using testsupport::now_ms;

// Polls about every 20 ms. The check after the loop gives the condition a last chance when the
// deadline passed during a sleep, and makes it run at least once even with a wait of 0.
bool eventually(const std::function<bool()> &cond, int ms = testsupport::event_wait_ms()) {
  for (long end = now_ms() + ms; now_ms() < end;) {
    if (cond()) return true;
    struct timespec ts = {0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return cond();
}

// Runs the route manager's test driver as a child process and talks to it over a Unix socket. A
// test must check ready() before its first ask(), because the constructor only records whether the
// child reported in.
class Driver {
 public:
  explicit Driver(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {testsupport::build_path("tools/routemgr/rib_driver"), path_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child_ = std::make_unique<Child>(argv);
    ready_ = child_->wait_output("ready");
  }
  bool ready() const { return ready_; }
  Child &child() { return *child_; }

  // Opens one connection per line and reads until the driver closes it, so replies may have any
  // length. If connecting or writing fails the result is empty, which a comparison with "ok\n"
  // then reports.
  std::string ask(const std::string &line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sun = {};
    sun.sun_family = AF_UNIX;
    snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path_.c_str());
    std::string out;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun) == 0) {
      std::string l = line + "\n";
      if (write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size())) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
      }
    }
    close(fd);
    return out;
  }

  V rib_lines(const std::string &prefix_filter = "") {
    V out;
    std::istringstream in(ask("rib"));
    std::string l;
    while (std::getline(in, l))
      if (prefix_filter.empty() || l.rfind(prefix_filter, 0) == 0) out.push_back(l);
    return out;
  }

  // The base's kernel entries as "PREFIX via GW dev N" / "PREFIX dev N".
  std::set<std::string> kernel_entries() {
    std::set<std::string> out;
    for (const auto &l : rib_lines("1 ")) {
      std::istringstream in(l);
      std::string type, prefix, sel, word, rest;
      in >> type >> prefix >> sel;
      std::string s = prefix;
      while (in >> word) {
        // Table and metric go together with their values, since kernel_side() does not include
        // them.
        if (word == "table" || word == "metric") {
          in >> word;
          continue;
        }
        // Cuts the '*' of an installed nexthop and the '!' of an inactive one, which would
        // otherwise spoil the comparison.
        if (!word.empty() && (word.back() == '*' || word.back() == '!')) word.erase(word.find_first_of("*!"));
        s += " " + word;
      }
      out.insert(s);
    }
    return out;
  }

 private:
  // The path is the same for each Driver, so a test must let one end before it starts the next.
  std::string path_ = "/tmp/rib_driver.sock";
  std::unique_ptr<Child> child_;
  bool ready_ = false;
};

// Routes the kernel holds that the base mirrors as kernel entries: unicast
// routes of the main table that neither the kernel itself nor we made.
std::set<std::string> kernel_side() {
  std::set<std::string> out;
  auto index = ifindexes();
  for (const auto &o : kernel_routes()) {
    std::string proto = get(o, "protocol");
    // Protocol 2 marks routes the kernel made itself and 11 those of the route manager. ip names a
    // type only for routes that are not unicast, so a non-empty type is skipped.
    if (proto == "2" || proto == "11" || !get(o, "type").empty()) continue;
    std::string dst = get(o, "dst");
    // ip writes "default" for the zero prefix and leaves "/32" off host routes; both are spelled
    // out here as in the driver's listing.
    if (dst == "default") dst = "0.0.0.0/0";
    if (dst.find('/') == std::string::npos) dst += "/32";
    std::string s = dst;
    if (!get(o, "gateway").empty()) s += " via " + get(o, "gateway");
    s += " dev " + std::to_string(index[get(o, "dev")]);
    out.insert(s);
  }
  return out;
}

class Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    // ifb stands in for dummy devices, which this kernel lacks.
    ip({"link", "add", "ifb0", "type", "ifb"});
    ip({"addr", "add", "10.1.1.1/24", "dev", "ifb0"});
    ip({"link", "set", "ifb0", "up"});
  }
};

TEST_F(Kernel, SelectedRoutesAreInstalledWithOurProtocol) {
  Driver d;
  ASSERT_TRUE(d.ready()) << d.child().out();
  std::string dev = std::to_string(ifindex("ifb0"));
  EXPECT_EQ(d.ask("add 3 172.16.0.0/16 via 10.1.1.2 metric 7"), "ok\n");
  // Two active nexthops: only the first goes in; an inactive one is passed.
  EXPECT_EQ(d.ask("add 3 172.17.0.0/16 via 192.0.2.9 via 10.1.1.3 via 10.1.1.4 metric 3"), "ok\n");
  EXPECT_EQ(d.ask("add 3 172.18.0.0/16 dev " + dev), "ok\n");
  EXPECT_EQ(d.ask("add 3 10.66.0.0/16 blackhole metric 9"), "ok\n");
  // Distance 255 keeps a route out of the kernel although its gateway is reachable; the lookup
  // after the loop checks that.
  EXPECT_EQ(d.ask("add 3 172.19.0.0/16 via 10.1.1.5 distance 255"), "ok\n");

  auto routes = kernel_routes();
  struct {
    const char *dst, *gateway, *dev, *metric, *type;
  } want[] = {
      {"172.16.0.0/16", "10.1.1.2", "ifb0", "7", ""},
      {"172.17.0.0/16", "10.1.1.3", "ifb0", "3", ""},
      {"172.18.0.0/16", "", "ifb0", "", ""},
      {"10.66.0.0/16", "", "", "9", "6"},  // RTN_BLACKHOLE
  };
  // An empty string in the table means that ip must not show the field at all: a metric of 0 and
  // the unicast type are left out of its output.
  for (const auto &w : want) {
    SCOPED_TRACE(w.dst);
    const Obj *o = find_route(routes, w.dst);
    ASSERT_NE(o, nullptr) << run({"ip", "-N", "route"}).out;
    EXPECT_EQ(get(*o, "protocol"), "11");
    EXPECT_EQ(get(*o, "gateway"), w.gateway);
    EXPECT_EQ(get(*o, "dev"), w.dev);
    EXPECT_EQ(get(*o, "metric"), w.metric);
    EXPECT_EQ(get(*o, "type"), w.type);
  }
  EXPECT_EQ(find_route(routes, "172.19.0.0/16"), nullptr);
  // '!' marks the nexthop that cannot be reached and '*' the one that went into the kernel. The
  // third is usable too but carries no mark, as only one is installed.
  EXPECT_EQ(d.rib_lines("3 172.17.0.0/16"),
            (V{"3 172.17.0.0/16 > table 0 metric 3 via 192.0.2.9! via 10.1.1.3* via 10.1.1.4"}));

  // Withdrawn by the route's owner: gone from the kernel.
  EXPECT_EQ(d.ask("del 3 172.16.0.0/16"), "result 0\n");
  EXPECT_EQ(find_route(kernel_routes(), "172.16.0.0/16"), nullptr);

  // Shutdown removes what was installed, and nothing else.
  EXPECT_EQ(d.ask("close"), "ok\n");
  routes = kernel_routes();
  for (const char *dst : {"172.17.0.0/16", "172.18.0.0/16", "10.66.0.0/16"})
    EXPECT_EQ(find_route(routes, dst), nullptr) << dst;
  // The subnet route of ifb0 was made by the kernel, so closing the driver must not take it along.
  EXPECT_NE(find_route(routes, "10.1.1.0/24"), nullptr);
}

TEST_F(Kernel, ARouteDeletedFromOutsideIsInstalledAgain) {
  Driver d;
  ASSERT_TRUE(d.ready());
  ASSERT_EQ(d.ask("add 3 172.16.0.0/16 via 10.1.1.2 metric 5"), "ok\n");
  ASSERT_NE(find_route(kernel_routes(), "172.16.0.0/16"), nullptr);
  // Gateway and metric are given so that exactly the driver's route is removed.
  ip({"route", "del", "172.16.0.0/16", "via", "10.1.1.2", "metric", "5"});
  // Nothing else here adds routes with protocol 11, so finding one under this prefix again means
  // the driver reacted to the deletion.
  EXPECT_TRUE(eventually([] {
    const Obj *o = nullptr;
    auto routes = kernel_routes();
    o = find_route(routes, "172.16.0.0/16");
    return o && get(*o, "protocol") == "11";
  }));
}

TEST_F(Kernel, KernelRoutesAreFollowed) {
  ip({"route", "add", "172.20.0.0/16", "via", "10.1.1.9"});
  ip({"route", "add", "172.21.0.0/16", "via", "10.1.1.9", "table", "100"});
  ip({"route", "add", "172.22.0.0/16", "via", "10.1.1.9", "proto", "11"});  // a leftover of ours
  std::string dev = std::to_string(ifindex("ifb0"));
  {
    // At start-up the driver must take over 172.20 as a kernel entry, pass over 172.21 in table
    // 100, and remove 172.22, which bears its own protocol number.
    Driver d;  // sweeps
    ASSERT_TRUE(d.ready());
    EXPECT_EQ(d.kernel_entries(), (std::set<std::string>{"172.20.0.0/16 via 10.1.1.9 dev " + dev}));
    EXPECT_EQ(find_route(kernel_routes(), "172.22.0.0/16"), nullptr);
    ip({"route", "add", "172.24.0.0/16", "dev", "ifb0"});
    ip({"route", "add", "172.25.0.0/16", "via", "10.1.1.9", "table", "100"});
    ip({"route", "del", "172.20.0.0/16"});
    // Comparing the whole set checks three things together: 172.24 has arrived, 172.20 has gone,
    // and 172.25 in table 100 was not taken in.
    EXPECT_TRUE(eventually([&] { return d.kernel_entries() == std::set<std::string>{"172.24.0.0/16 dev " + dev}; }))
        << testing::PrintToString(d.kernel_entries());
  }
  // Added only after the first driver has ended, so the sweep or the keeping is up to the second
  // one.
  ip({"route", "add", "172.23.0.0/16", "via", "10.1.1.9", "proto", "11"});
  Driver keep({"-k"});  // keeps our leftover, as a kernel entry of its own
  ASSERT_TRUE(keep.ready());
  // The kept route is listed as type 1 in table 254, the main table, and not as one of the type 3
  // routes that tests add.
  EXPECT_EQ(keep.rib_lines("1 172.23"), (V{"1 172.23.0.0/16 > table 254 metric 0 via 10.1.1.9 dev " + dev + "*"}));
  EXPECT_NE(find_route(kernel_routes(), "172.23.0.0/16"), nullptr);
}

TEST_F(Kernel, AddressesAndLinksAreMirrored) {
  ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"});
  ip({"addr", "add", "192.168.7.1/24", "brd", "192.168.7.255", "dev", "veth0"});
  // A second address in the same subnet becomes secondary. It gets no broadcast address, so its
  // expected line has no "dest".
  ip({"addr", "add", "192.168.7.2/24", "dev", "veth0", "label", "veth0:lan"});  // secondary with a label
  ip({"link", "add", "br0", "type", "bridge"});
  ip({"tuntap", "add", "tun0", "mode", "tun"});
  ip({"addr", "add", "10.0.0.1", "peer", "10.0.0.2/32", "dev", "tun0"});
  ip({"link", "set", "tun0", "up"});
  Driver d;
  ASSERT_TRUE(d.ready());
  std::string ifs = d.ask("ifs");
  // Cuts out one interface: its "NAME index" line and the indented lines after it. ifs is captured
  // by reference, so after a new ask("ifs") the same lambda searches the fresh text.
  auto block = [&](const std::string &name) {
    size_t p = ifs.find(name + " index");
    EXPECT_NE(p, std::string::npos) << ifs;
    if (p == std::string::npos) return std::string();
    size_t e = ifs.find("\n", p);
    while (e + 1 < ifs.size() && ifs[e + 1] == ' ') e = ifs.find("\n", e + 1);
    return ifs.substr(p, e - p + 1);
  };
  std::string veth0 = block("veth0"), tun0 = block("tun0"), br0 = block("br0");
  EXPECT_NE(veth0.find("index " + std::to_string(ifindex("veth0")) + " "), std::string::npos) << veth0;
  EXPECT_NE(veth0.find(" active hwlen 6\n"), std::string::npos) << veth0;
  EXPECT_NE(veth0.find("  192.168.7.1/24 dest 192.168.7.255\n  192.168.7.2/24 secondary label veth0:lan\n"),
            std::string::npos)
      << veth0;
  EXPECT_NE(tun0.find(" hwlen 0\n  10.0.0.1/32 dest 10.0.0.2\n"), std::string::npos) << tun0;
  EXPECT_NE(br0.find(" active "), std::string::npos) << br0;
  EXPECT_EQ(d.rib_lines("2 10.0.0.2/32").size(), 1u);  // the peer's connected route

  // Links going up and away, addresses coming and going.
  ip({"link", "set", "veth0", "up"});
  // The address was there before, but its connected route enters the base only once the link is
  // up, and leaves it again when the link goes down further on.
  EXPECT_TRUE(eventually([&] { return d.rib_lines("2 192.168.7.0/24").size() == 1; }));
  ip({"addr", "add", "192.168.8.1/24", "dev", "veth0"});
  EXPECT_TRUE(eventually([&] { return d.rib_lines("2 192.168.8.0/24").size() == 1; }));
  ip({"addr", "del", "192.168.8.1/24", "dev", "veth0"});
  EXPECT_TRUE(eventually([&] { return d.rib_lines("2 192.168.8.0/24").empty(); }));
  ip({"link", "set", "veth0", "down"});
  EXPECT_TRUE(eventually([&] { return d.rib_lines("2 192.168.7.0/24").empty(); }));
  ip({"link", "del", "br0"});
  // A deleted link is not dropped from the listing; its entry stays and turns inactive. The text
  // has to be fetched anew on each poll.
  EXPECT_TRUE(eventually([&] {
    ifs = d.ask("ifs");
    return block("br0").find(" inactive ") != std::string::npos;
  })) << ifs;
}

// A forged notification from a user socket (any sender port but the
// kernel's 0) changes nothing.
TEST_F(Kernel, ForgedUnicastMessagesAreIgnored) {
  Driver d;
  ASSERT_TRUE(d.ready());
  std::string out = d.child().out();
  // The driver prints the port number of its listening socket, and 11 is the length of "listen-pid
  // ". The forged message is addressed to that port.
  uint32_t listen_pid = static_cast<uint32_t>(strtoul(out.substr(out.find("listen-pid ") + 11).c_str(), nullptr, 10));
  ASSERT_NE(listen_pid, 0u);

  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  ASSERT_GE(fd, 0);
  struct sockaddr_nl self = {};
  self.nl_family = AF_NETLINK;
  // With nl_pid left at 0 the kernel assigns a port on bind, so the message carries a sender other
  // than 0.
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&self), sizeof self), 0);
  // RTM_NEWROUTE 172.31.0.0/16 via 10.1.1.2, as the kernel would word it.
  uint8_t msg[64] = {};
  struct nlmsghdr h = {};
  // 16 bytes of message header, 12 of rtmsg and two attributes of 8 bytes each make 44. The parts
  // therefore start at 0, 16, 28 and 36, and the attribute values at 32 and 40.
  h.nlmsg_len = 16 + 12 + 8 + 8;
  h.nlmsg_type = RTM_NEWROUTE;
  memcpy(msg, &h, sizeof h);
  struct rtmsg rtm = {};
  rtm.rtm_family = AF_INET;
  rtm.rtm_dst_len = 16;
  rtm.rtm_table = RT_TABLE_MAIN;
  // Neither the kernel's protocol nor the route manager's own, so the route would be mirrored as a
  // kernel entry if the message were believed.
  rtm.rtm_protocol = RTPROT_BOOT;
  rtm.rtm_type = RTN_UNICAST;
  memcpy(msg + 16, &rtm, sizeof rtm);
  // Length and type of an attribute: 4 bytes of header plus 4 of address give 8. The array is used
  // again for the gateway with only the type changed.
  uint16_t rta[2] = {8, RTA_DST};
  memcpy(msg + 28, rta, 4);
  uint8_t dst[4] = {172, 31, 0, 0};
  memcpy(msg + 32, dst, 4);
  rta[1] = RTA_GATEWAY;
  memcpy(msg + 36, rta, 4);
  uint8_t gw[4] = {10, 1, 1, 2};
  memcpy(msg + 40, gw, 4);
  struct sockaddr_nl to = {};
  to.nl_family = AF_NETLINK;
  to.nl_pid = listen_pid;
  ASSERT_EQ(sendto(fd, msg, h.nlmsg_len, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to),
            static_cast<ssize_t>(h.nlmsg_len));
  close(fd);
  // Waiting for the log line shows that the message was received and turned down. Without it, the
  // missing route could just mean that the driver had not read it yet.
  EXPECT_TRUE(d.child().wait_output("Ignoring non kernel message from pid")) << d.child().out();
  EXPECT_TRUE(d.rib_lines("1 172.31").empty());
}

TEST_F(Kernel, AfterALinkFlapTheBaseAgreesWithTheKernel) {
  ip({"link", "add", "ifb1", "type", "ifb"});
  ip({"addr", "add", "10.2.2.1/24", "dev", "ifb1"});
  ip({"link", "set", "ifb1", "up"});
  ip({"route", "add", "172.30.0.0/16", "via", "10.2.2.9"});
  ip({"route", "add", "172.31.0.0/16", "dev", "ifb1"});
  ip({"route", "add", "172.29.0.0/16", "via", "10.1.1.9"});
  Driver d;
  ASSERT_TRUE(d.ready());
  // Its gateway lies behind ifb1, so this route of our own is hit by the flap as well.
  ASSERT_EQ(d.ask("add 3 172.28.0.0/16 via 10.2.2.7"), "ok\n");
  ASSERT_EQ(d.kernel_entries(), kernel_side());
  ASSERT_EQ(d.kernel_entries().size(), 3u);

  ip({"link", "set", "ifb1", "down"});
  EXPECT_TRUE(eventually([&] { return d.kernel_entries() == kernel_side(); }))
      << testing::PrintToString(d.kernel_entries()) << " vs " << testing::PrintToString(kernel_side());
  // The kernel drops the routes through ifb1 when the link goes down, which leaves only 172.29
  // through ifb0.
  EXPECT_EQ(kernel_side().size(), 1u);
  ip({"link", "set", "ifb1", "up"});
  // The kernel does not restore the static routes it dropped, so both sides agree again without
  // them. Our own 172.28 must come back, installed by the driver from its base.
  EXPECT_TRUE(eventually([&] {
    const Obj *o = nullptr;
    auto routes = kernel_routes();
    o = find_route(routes, "172.28.0.0/16");
    return o && get(*o, "protocol") == "11" && d.kernel_entries() == kernel_side();
  }));
}

// Requests that reach the kernel together (commands joined by ';' share
// one batch): a refused one gets its own error line and stays out of the
// FIB, the others go in; the FIB flags later steps read are those the
// kernel's answers gave, also for a prefix added and removed in one batch.
TEST_F(Kernel, EachRequestOfABatchKeepsItsOwnOutcome) {
  Driver d;
  ASSERT_TRUE(d.ready());
  struct {
    const char *what;
    std::set<int> refused;  // positions among five adds
  } cases[] = {{"first refused", {0}}, {"middle refused", {2}}, {"last refused", {4}}, {"first and last", {0, 4}}};
  int round = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto prefix = [&](int i) { return "172." + std::to_string(16 + round) + "." + std::to_string(i) + ".0/24"; };
    // Through the subnet's broadcast address: the base takes the gateway as
    // reachable, the kernel refuses it.
    auto gateway = [&](int i) { return c.refused.count(i) ? "10.1.1.255" : "10.1.1.2"; };
    std::string line;
    for (int i = 0; i < 5; i++) line += "add 3 " + prefix(i) + " via " + gateway(i) + ";";
    // The extra prefix is added and removed within the same batch, so the removal must know that
    // the add went in; its "result 0" closes the expected reply.
    line += "add 3 172.30.9.0/24 via 10.1.1.2;del 3 172.30.9.0/24";
    size_t before = d.child().out().size();
    ASSERT_EQ(d.ask(line), "ok\nok\nok\nok\nok\nok\nresult 0\n");
    // The listing is thrown away. Its round trip follows the batch, so the driver has finished
    // with that before its log is read.
    d.rib_lines();
    std::string log = d.child().out().substr(before);
    std::vector<unsigned long> seqs;
    const std::string refused_line = "netlink-cmd error: Invalid argument, type=RTM_NEWROUTE(24), seq=";
    for (size_t at = log.find(refused_line); at != std::string::npos; at = log.find(refused_line, at + 1))
      seqs.push_back(strtoul(log.c_str() + at + refused_line.size(), nullptr, 10));
    ASSERT_EQ(seqs.size(), c.refused.size()) << log;
    // Requests of a batch are numbered in order, so the distance between two error lines must
    // equal the distance between the refused adds: 4 for positions 0 and 4. This ties each error
    // to its own request.
    if (seqs.size() == 2) {
      EXPECT_EQ(seqs[1] - seqs[0], static_cast<unsigned long>(*c.refused.rbegin() - *c.refused.begin()));
    }
    EXPECT_EQ(log.find("netlink-cmd error"), log.find(refused_line)) << log;  // no other error

    auto routes = kernel_routes();
    for (int i = 0; i < 5; i++) {
      SCOPED_TRACE(prefix(i));
      bool refused = c.refused.count(i);
      // A refused route stays selected in the base, as the '>' shows, but lacks the '*' that
      // stands for being in the kernel.
      EXPECT_EQ(d.rib_lines("3 " + prefix(i)),
                (V{"3 " + prefix(i) + " > table 0 metric 0 via " + gateway(i) + (refused ? "" : "*")}));
      EXPECT_EQ(find_route(routes, prefix(i)) != nullptr, !refused);
    }
    EXPECT_EQ(find_route(routes, "172.30.9.0/24"), nullptr);
    EXPECT_TRUE(d.rib_lines("3 172.30.9.0/24").empty());

    // Withdrawn: what went in comes out, and no removal is asked of the
    // kernel for a refused one (it would answer with an error).
    line.clear();
    for (int i = 0; i < 5; i++) line += "del 3 " + prefix(i) + ";";
    // Takes off the last ';' so that the batch ends with a real command.
    line.pop_back();
    before = d.child().out().size();
    EXPECT_EQ(d.ask(line), "result 0\nresult 0\nresult 0\nresult 0\nresult 0\n");
    d.rib_lines();
    // Searching from the saved length leaves out the refusals that were logged when the routes
    // were added.
    EXPECT_EQ(d.child().out().find("netlink-cmd error", before), std::string::npos) << d.child().out().substr(before);
    routes = kernel_routes();
    for (int i = 0; i < 5; i++) EXPECT_EQ(find_route(routes, prefix(i)), nullptr) << prefix(i);
    round++;
  }
}

// An address request waits for its own answer, also behind queued routes.
TEST_F(Kernel, AnAddressRequestGetsItsOwnResult) {
  Driver d;
  ASSERT_TRUE(d.ready());
  // The route is queued first and the address request must still return its own answer: "ok"
  // belongs to the add, "result 0" to the address.
  EXPECT_EQ(d.ask("add 3 172.16.0.0/24 via 10.1.1.2;addr ifb0 10.7.7.1/24"), "ok\nresult 0\n");
  EXPECT_NE(run({"ip", "-4", "addr", "show", "dev", "ifb0"}).out.find("inet 10.7.7.1/24"), std::string::npos);
  EXPECT_NE(find_route(kernel_routes(), "172.16.0.0/24"), nullptr);
  size_t before = d.child().out().size();
  // Asking for the same address again makes the kernel answer that it exists, and this must come
  // back as -1 and not be lost among other replies.
  EXPECT_EQ(d.ask("addr ifb0 10.7.7.1/24"), "result -1\n");
  d.rib_lines();
  EXPECT_NE(d.child().out().find("netlink-cmd error: File exists, type=RTM_NEWADDR(20)", before), std::string::npos)
      << d.child().out().substr(before);
}

// A daemon stopped while the kernel changes: `adds` routes added, half of
// them deleted again, ours deleted, an address added and a link taken down.
// Once it runs again it agrees with the kernel; true when the listening
// socket overflowed meanwhile (and the state was read again).
bool stopped_daemon_catches_up(int adds) {
  ip({"link", "add", "ifb1", "type", "ifb"});
  ip({"addr", "add", "10.2.2.1/24", "dev", "ifb1"});
  ip({"link", "set", "ifb1", "up"});
  Driver d;
  // The function returns a value, so the checks are EXPECTs; ASSERT works only in functions that
  // return void.
  EXPECT_TRUE(d.ready());
  EXPECT_EQ(d.ask("add 3 172.28.0.0/16 via 10.1.1.7"), "ok\n");
  // From here on the driver reads nothing, and the kernel's notifications pile up in the buffer of
  // its listening socket.
  d.child().signal(SIGSTOP);

  testsupport::TempDir tmp;
  std::string batch;
  auto host = [](int i) {
    return "10." + std::to_string(100 + i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
           std::to_string(i % 250) + "/32";
  };
  // Odd indexes go through ifb0 and even ones through ifb1, so that taking ifb1 down later removes
  // just the even ones that are left.
  for (int i = 0; i < adds; i++) batch += "route add " + host(i) + " via " + (i % 2 ? "10.1.1.9" : "10.2.2.9") + "\n";
  // Deletes remainders 0 and 1 of each four. Remainder 2 then goes with ifb1 and only remainder 3
  // survives: of 3400 routes 1700 are deleted, 850 vanish with the link and 850 stay.
  for (int i = 0; i < adds; i++)
    if (i % 4 < 2) batch += "route del " + host(i) + "\n";
  batch += "route del 172.28.0.0/16\n";
  batch += "address add 10.3.3.1/24 dev ifb0\n";
  batch += "link set ifb1 down\n";
  EXPECT_TRUE(testsupport::write_file(tmp.file("batch"), batch));
  // Bounds only a hang: the largest batch (60,000 changes) takes a few
  // CPU-seconds, which a starved CPU (a loaded or niced run) stretches tenfold.
  ip({"-batch", tmp.file("batch")}, 90000);

  d.child().signal(SIGCONT);
  // All the missed changes must be made good at once: our deleted route is back, the kernel
  // entries match, the new address has its connected route, and that of the downed link is gone.
  EXPECT_TRUE(eventually(
      [&] {
        auto routes = kernel_routes();
        const Obj *o = find_route(routes, "172.28.0.0/16");
        return o && get(*o, "protocol") == "11" && d.kernel_entries() == kernel_side() &&
               d.rib_lines("2 10.3.3.0/24").size() == 1 && d.rib_lines("2 10.2.2.0/24").empty();
      },
      60000))
      << d.kernel_entries().size() << " vs " << kernel_side().size();
  EXPECT_EQ(kernel_side().size(), static_cast<size_t>(adds / 4));  // those through ifb1 went with it
  return d.child().out().find("netlink-listen recvmsg overrun") != std::string::npos;
}

TEST_F(Kernel, AStoppedDaemonFollowsFiveThousandMissedChanges) {
  // The result is ignored because this number of changes may or may not overflow the socket; the
  // driver must catch up in either case.
  stopped_daemon_catches_up(3400);  // 5,103 changes
}

TEST_F(Kernel, AnOverflowedListeningSocketIsCaughtUpByReadingTheKernelAgain) {
  // Here the overflow itself is required, as otherwise the test would pass without the state ever
  // being read again.
  EXPECT_TRUE(stopped_daemon_catches_up(40000));
}

// ormel's own start-up reads the kernel and removes an earlier run's
// routes, unless told to keep them.
TEST_F(Kernel, OrmelStartUpSweepsLeftoversUnlessKeepKernel) {
  ip({"route", "add", "172.22.0.0/16", "via", "10.1.1.9", "proto", "11"});
  ip({"route", "add", "172.23.0.0/16", "via", "10.1.1.9"});
  std::string ormel = testsupport::build_path("routemgr/ormel");
  ASSERT_TRUE(testsupport::write_file("/etc/ormel.conf", ""));  // start-up needs one
  // The run with -k comes first, since the sweeping run would remove the leftover it is meant to
  // keep. With -b, ormel is expected to end by itself with exit code 0.
  auto keep = run({ormel, "-b", "-k"});
  EXPECT_EQ(keep.exit_code, 0) << keep.out;
  EXPECT_NE(find_route(kernel_routes(), "172.22.0.0/16"), nullptr);
  auto sweep = run({ormel, "-b"});
  EXPECT_EQ(sweep.exit_code, 0) << sweep.out;
  auto routes = kernel_routes();
  EXPECT_EQ(find_route(routes, "172.22.0.0/16"), nullptr);
  // Only the route with protocol 11 may be swept; the same kind of route without that protocol and
  // the kernel's subnet route must both survive.
  EXPECT_NE(find_route(routes, "172.23.0.0/16"), nullptr);
  EXPECT_NE(find_route(routes, "10.1.1.0/24"), nullptr);
}

}  // namespace
