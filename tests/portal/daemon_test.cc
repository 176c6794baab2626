// gatrix as a process in its own root and network: start-up, web root,
// listeners, signals, and the firewall and shaping that real clients meet
// on their way through br0 to a WAN server.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/nvram/nvram.h"
#include "tests/support/plant.h"
#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::read_file;
using testsupport::run;

// The folder rootfs.sh fills and SetUp then enters with chroot. Absolute paths used by the tests
// after that are paths inside it.
const char kRoot[] = "/run/portal-root";

std::string harness_bin() { return testsupport::build_path("tests/portal/gatrix_harness"); }
std::string gatrix_bin() { return testsupport::build_path("portal/gatrix"); }

// Needs bash by name: the port checks redirect to /dev/tcp, which bash itself handles and which is
// no real file.
testsupport::Result sh(const std::string &cmd) { return run({"bash", "-c", cmd}); }

// Both places where the daemon leaves traces, in one text: the chains appear under names with
// "Gatrix", the shaping as "htb" disciplines.
std::string rules() { return sh("iptables-save; tc qdisc show").out; }

// Sends one command over a new connection to the harness's control socket and returns the reply
// without its trailing newlines. Failures come back as text too, so a caller comparing with "ok"
// sees the reason in the test output.
std::string harness(const std::string &cmd) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "/tmp/.gatrix-harness.sock");
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0) {
    close(fd);
    return "no harness";
  }
  std::string line = cmd + "\n";
  if (write(fd, line.data(), line.size()) < 0) return "write failed";
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  std::string out = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// curl's exit status for a request from a client namespace: 0 answered,
// 7 refused, 52/56 closed without an answer.
int fetch(const std::string &ns, const std::string &url, std::string *body = nullptr) {
  auto r = run({"ip", "netns", "exec", ns, "curl", "-s", "-m", "3", url});
  if (body) *body = r.out;
  return r.exit_code;
}

// Gives each test a root folder and an nvram file for the daemon. A test first builds its network,
// with network() when clients and a WAN server are needed or bridge_only() when br0 is enough,
// then sets its keys, and only then calls start(), since the daemon reads keys while starting.
// stop() ends the daemon and checks that its rules went with it.
class PortalDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    std::vector<std::string> rootfs = {"bash", testsupport::build_path("tests/portal/rootfs.sh"), kRoot};
    // The trees the test programs run from are handed to the script so that their paths still work
    // after the chroot.
    for (const std::string &t : testsupport::kept_trees()) rootfs.push_back(t);
    auto r = run(rootfs);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(chroot(kRoot), 0);
    // chroot leaves the working directory where it was, outside the new root, so relative paths
    // would still resolve there.
    ASSERT_EQ(chdir("/"), 0);
    // Set after the chroot, so the path lies inside the new root; programs started later inherit
    // it and share the store with the test.
    setenv("NVRAM_FILE", "/tmp/portal.nvram", 1);
    nvram_set("lan_ipaddr", "192.168.1.1");
    nvram_set("gatrix_debug", "0");
  }

  // The argument chooses how netns.sh leaves the FORWARD chain. "seeded" gives it two rules, which
  // iptables -S prints as 3 lines with the policy; "empty" leaves fewer than two, the case in
  // which the daemon appends its jump.
  void network(const char *forward = "seeded") {
    auto r = run({"bash", testsupport::build_path("tests/portal/netns.sh"), forward});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  // For tests that send no client traffic: br0 with the LAN address the portal listens on, and no
  // namespaces behind it.
  void bridge_only() {
    ASSERT_EQ(sh("ip link add br0 type bridge && ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up").exit_code,
              0);
  }

  // Returns once the harness has printed its ready line, so callers can connect or send commands
  // at once. The check is not fatal because gtest's fatal assertions work only in functions that
  // return void; on a failure the child is still handed back.
  std::unique_ptr<Child> start(std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {harness_bin(), "-d"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto c = std::make_unique<Child>(argv);
    EXPECT_TRUE(c->wait_output("harness ready\n")) << c->out() << c->err();
    return c;
  }

  // Waits for the process to end before looking at the rules, as they are still being removed
  // while it shuts down. Exit status 0 is required as well as the absence of leftover chains and
  // htb disciplines.
  void stop(Child &c) {
    c.signal(SIGTERM);
    auto r = c.wait();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string left = rules();
    EXPECT_EQ(left.find("Gatrix"), std::string::npos) << left;
    EXPECT_EQ(left.find("htb"), std::string::npos) << left;
  }
};

TEST_F(PortalDaemon, StartUpReadsKeysPreparesTheWebRootAndListens) {
  bridge_only();
  // The test stands in for the system logger. The socket has to be bound before the daemon starts,
  // or a message logged during start-up would have no receiver.
  int logfd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "/dev/log");
  ASSERT_EQ(bind(logfd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
  nvram_set("lan_ifnames", "eth0 vlan1 vlan2 vlan3 vlan4 vlan5 vlan6");
  // Host name and address in one value: the name is expected as the WEB Domain, the address in the
  // DNAT rule for port 80.
  nvram_set("gatrix_whost", "portal.example,192.168.1.9");
  nvram_set("web_lang", "en");

  auto c = start({"-p", "8080"});
  const std::string &out = c->out();
  EXPECT_NE(out.find("WEB Domain = portal.example\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Portal Domain = 192.168.1.1:1025\n"), std::string::npos);
  EXPECT_NE(out.find("WEB Root = /var/www\nIgnore LAN = 0\nAuth = 0\nIface = br0\n"), std::string::npos);
  // The order of the commands matters: the old web root goes first, the portal's pages are copied
  // next, and the page for the language is copied last so that it replaces the default
  // splash.html.
  EXPECT_NE(out.find("rm -rf \"/var/www\"\ncp -r /www/portal \"/var/www\"\n"
                     "cp \"/www/portal/splash.html.en\" \"/var/www/splash.html\"\nmkdir \"/var/www/cgi-bin\"\n"
                     "cp /usr/sbin/plumix \"/var/www/cgi-bin/do.cgi\"\n"),
            std::string::npos);
  EXPECT_EQ(read_file("/var/www/splash.html"), "english start page\n");
  EXPECT_EQ(read_file("/var/www/images/logo.gif"), "GIF89a");
  EXPECT_EQ(read_file("/var/www/cgi-bin/do.cgi"), read_file("/usr/sbin/plumix"));

  // The sixth VLAN member does not fit.
  char msg[512];
  // MSG_DONTWAIT turns a missing message into a failed check instead of a hang. One datagram is
  // read, so the complaint has to be the first thing logged.
  ssize_t n = recv(logfd, msg, sizeof msg - 1, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  msg[n] = '\0';
  EXPECT_NE(std::string(msg).find("exiface full!"), std::string::npos) << msg;
  close(logfd);

  // gatrix_port decides, not -p; the web host's address is sent to port + 1.
  EXPECT_EQ(sh("exec 3<>/dev/tcp/192.168.1.1/1025").exit_code, 0);
  EXPECT_NE(sh("exec 3<>/dev/tcp/192.168.1.1/8080").exit_code, 0);
  EXPECT_NE(rules().find("-A GatrixOut -d 192.168.1.9/32 -p tcp -m tcp --dport 80 -j DNAT --to-destination "
                         "192.168.1.1:1026"),
            std::string::npos);
  // The relay socket must be accepting connections as well by the time the ready line is out.
  int u = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un ua = {};
  ua.sun_family = AF_UNIX;
  snprintf(ua.sun_path, sizeof ua.sun_path, "/tmp/.plumix.sock");
  EXPECT_EQ(connect(u, reinterpret_cast<struct sockaddr *>(&ua), sizeof ua), 0);
  close(u);
  stop(*c);
}

TEST_F(PortalDaemon, QuotedLanguageRunsNothing) {
  bridge_only();
  // The quote in the value would close the quoted file name in the cp command, and the shell would
  // then run touch. The daemon must turn the value down before it builds that command.
  nvram_set("web_lang", "en\" ; touch /tmp/pwned ; \"");
  auto c = start();
  EXPECT_NE(c->out().find("web_lang: bad language"), std::string::npos) << c->out();
  // The language page's name is always splash.html. followed by the language, so its absence shows
  // that no such copy was attempted.
  EXPECT_EQ(c->out().find("splash.html."), std::string::npos);
  EXPECT_NE(access("/tmp/pwned", F_OK), 0);
  EXPECT_EQ(read_file("/var/www/splash.html"), "default start page\n");
  stop(*c);
}

TEST_F(PortalDaemon, JffsRootIsLinkedAndKeptAcrossStarts) {
  bridge_only();
  nvram_set("gatrix_root", "1");
  // The second pass starts with the link that the first one left. Finding own.html unchanged after
  // both shows that neither start emptied /jffs through the link.
  for (int i = 0; i < 2; i++) {
    auto c = start();
    EXPECT_NE(c->out().find("Not default root\nln -sf \"/jffs\" \"/var/www\"\n"), std::string::npos) << c->out();
    stop(*c);
    struct stat st;
    ASSERT_EQ(lstat("/var/www", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file("/jffs/own.html"), "kept\n");
    EXPECT_EQ(read_file("/jffs/cgi-bin/do.cgi"), read_file("/usr/sbin/plumix"));
  }
}

TEST_F(PortalDaemon, DaemonisesAndStopsOnSigterm) {
  bridge_only();
  // run() returns when the started process exits, so status 0 comes from the parent; the daemon
  // itself has to be looked up in /proc.
  auto r = run({gatrix_bin()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The daemon is the only gatrix in this PID namespace.
  std::string pid;
  testsupport::wait_until(
      [&] {
        // The loop prints a pid only when three things hold: the process is called gatrix, the
        // relay socket exists and the GatrixRt chain is there. Sending SIGTERM on the name alone
        // could hit a daemon still setting up its rules.
        pid = sh("for d in /proc/[0-9]*; do [ \"$(cat $d/comm 2>/dev/null)\" = gatrix ] && "
                 "[ -S /tmp/.plumix.sock ] && iptables -S GatrixRt >/dev/null 2>&1 && echo ${d#/proc/}; done")
                  .out;
        return !pid.empty();
      },
      testsupport::event_wait_ms(), 50);
  ASSERT_FALSE(pid.empty());
  // Removes the newline that echo printed, as the pid goes into a path next.
  pid.pop_back();
  char cwd[64] = {};
  // readlink adds no terminating zero; the zeroed buffer and the size reduced by one provide it.
  EXPECT_GT(readlink(("/proc/" + pid + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
  EXPECT_STREQ(cwd, "/");
  kill(atoi(pid.c_str()), SIGTERM);
  // Signal 0 delivers nothing and only tells whether the process exists. waitpid is no help here
  // because the daemon is not the test's own child.
  EXPECT_TRUE(testsupport::wait_until([&] { return kill(atoi(pid.c_str()), 0) != 0; }));
  EXPECT_EQ(rules().find("Gatrix"), std::string::npos);
}

TEST_F(PortalDaemon, ClientsMeetTheFirewallOnTheirWayToTheWan) {
  network();
  // The third column of the brief link listing is the hardware address, which the trusted list
  // needs; awk's newline is cut off before it is stored.
  std::string mac2 = sh("ip -n c2 -br link show eth0 | awk '{print $3}'").out;
  mac2.pop_back();
  nvram_set("gatrix_trustmac", mac2.c_str());
  auto c = start();

  // Held: web traffic goes to the portal, everything else is refused.
  std::string moved;
  EXPECT_EQ(fetch("c1", "http://192.168.200.2/", &moved), 0);
  EXPECT_EQ(moved, "");  // the portal's redirect, not the WAN page
  // Port 8080 is what tells a held client from a free one by exit status alone. On port 80 curl
  // ends with 0 either way, since the portal answers in place of the WAN server.
  EXPECT_EQ(fetch("c1", "http://192.168.200.2:8080/"), 7);
  // A trusted device passes.
  EXPECT_EQ(fetch("c2", "http://192.168.200.2:8080/"), 0);

  ASSERT_EQ(harness("auth 192.168.1.57"), "ok");
  std::string body;
  EXPECT_EQ(fetch("c1", "http://192.168.200.2/", &body), 0);
  EXPECT_EQ(body, "wan page\n");
  EXPECT_EQ(fetch("c1", "http://192.168.200.2:8080/"), 0);
  // The counters reach the record within a timer pass or two.
  std::string show;
  // Up to 40 looks, 100 ms apart, give the counters about 4 seconds. The pattern " out 0" has no
  // space after it because that number ends the reply, whose newline harness() has removed.
  for (int i = 0; i < 40; i++) {
    show = harness("show 192.168.1.57");
    if (show.find(" in 0 ") == std::string::npos && show.find(" out 0") == std::string::npos) break;
    usleep(100000);
  }
  EXPECT_EQ(show.find(" in 0 "), std::string::npos) << show;
  EXPECT_EQ(show.find(" out 0"), std::string::npos) << show;

  ASSERT_EQ(harness("logout 192.168.1.57"), "ok");
  EXPECT_EQ(fetch("c1", "http://192.168.200.2:8080/"), 7);
  stop(*c);
  // Without the portal the firmware's FORWARD is as it was.
  EXPECT_EQ(sh("iptables -S FORWARD | wc -l").out, "3\n");
}

TEST_F(PortalDaemon, EmptyForwardFallsBackToAppendingAndStillRejects) {
  network("empty");
  auto c = start();
  EXPECT_NE(c->out().find("FORWARD holds fewer than two rules: appending the GatrixForward jump\n"), std::string::npos)
      << c->out();
  // iptables-save prints a rule with -A however it was put in, so it is the message checked above
  // that shows the jump was appended.
  EXPECT_NE(rules().find("-A FORWARD -i br0 -j GatrixForward"), std::string::npos);
  EXPECT_EQ(fetch("c1", "http://192.168.200.2:8080/"), 7);
  stop(*c);
}

TEST_F(PortalDaemon, ExampleClientGetsItsShapingClassesAndLosesThemAtLogout) {
  network();
  // Names the interface that takes the upload side; the download side is shaped on br0.
  nvram_set("wan_iface", "wan0");
  // The rates are in kilobits: 1000 and 2000 for download come back from tc as rate 1Mbit and ceil
  // 2Mbit, and 500 and 1000 for upload as 500Kbit and 1Mbit.
  const char *keys[][2] = {{"gatrix_qos_don", "1"},    {"gatrix_qos_dt", "10000"}, {"gatrix_qos_ds", "1000"},
                           {"gatrix_qos_dsc", "2000"}, {"gatrix_qos_uon", "1"},    {"gatrix_qos_ut", "5000"},
                           {"gatrix_qos_us", "500"},   {"gatrix_qos_usc", "1000"}};
  for (auto &k : keys) nvram_set(k[0], k[1]);
  auto c = start();
  EXPECT_NE(c->out().find("remove hw nat\n"), std::string::npos);
  ASSERT_EQ(harness("auth 192.168.1.57"), "ok");
  const std::string &out = c->out();
  EXPECT_NE(out.find("iptables -t mangle -A GatrixOut -s 192.168.1.57 -m mac --mac-source "), std::string::npos);
  // 569 is 512 plus 57, the last part of the client's address, and iptables lists the same mark as
  // 0x239. The filter on wan0 picks packets by this mark.
  EXPECT_NE(out.find(" -j MARK --or-mark 569\n"), std::string::npos);
  EXPECT_NE(out.find("tc qdisc add dev br0 parent 1:77 handle 357: sfq perturb 10\n"), std::string::npos);
  EXPECT_NE(out.find("tc filter add dev wan0 parent 1:0 protocol ip prio 77 handle 569 fw flowid 1:77\n"),
            std::string::npos);
  // Class numbers belong to a device, so both interfaces can have a 1:77. In the joined listing
  // the two are told apart by their rates.
  std::string classes = sh("tc class show dev br0; tc class show dev wan0").out;
  EXPECT_NE(classes.find("class htb 1:77 parent 1:3 prio 2 rate 1Mbit ceil 2Mbit"), std::string::npos) << classes;
  EXPECT_NE(classes.find("class htb 1:77 parent 1:3 prio 2 rate 500Kbit ceil 1Mbit"), std::string::npos);
  std::string filters = sh("tc filter show dev br0").out;
  EXPECT_NE(filters.find("flowid 1:77"), std::string::npos) << filters;
  EXPECT_NE(filters.find("match c0a80139/ffffffff at 16"), std::string::npos);
  EXPECT_NE(sh("iptables -t mangle -nL GatrixOut").out.find("MARK or 0x239"), std::string::npos);
  EXPECT_EQ(fetch("c1", "http://192.168.200.2/"), 0);

  ASSERT_EQ(harness("logout 192.168.1.57"), "ok");
  // Both the class and the filter must go at logout; a filter left behind would make the count
  // after the next authorisation 2 instead of 1.
  EXPECT_EQ(sh("tc class show dev br0").out.find("1:77"), std::string::npos);
  EXPECT_EQ(sh("tc filter show dev br0").out.find("1:77"), std::string::npos);
  // Authorised again: one class, one filter.
  ASSERT_EQ(harness("auth 192.168.1.57"), "ok");
  std::string again = sh("tc filter show dev br0 | grep -c 'flowid 1:77'").out;
  EXPECT_EQ(again, "1\n");
  stop(*c);
}

TEST_F(PortalDaemon, ReloadAndRestartKeepAuthorisedClients) {
  network();
  auto c = start();
  ASSERT_EQ(harness("auth 192.168.1.57"), "ok");
  EXPECT_EQ(fetch("c1", "http://192.168.200.2:8080/"), 0);
  // SIGUSR1 makes the daemon take down its rules and set them up again without ending, and the
  // client must come through that without a new login.
  c->signal(SIGUSR1);
  // The removal's last chain, then the restore that follows it.
  EXPECT_TRUE(c->wait_output("iptables -t filter -X GatrixRt\n"));
  // The search for the lease line begins at the removal's last chain, so an identical line printed
  // before the reload does not count.
  testsupport::wait_until([&] {
    const std::string &o = c->out();
    return o.find("update lease\n", o.find("iptables -t filter -X GatrixRt\n")) != std::string::npos;
  });
  // Tried repeatedly because the rules return one after another. A single attempt can itself take
  // up to curl's limit of 3 seconds.
  EXPECT_TRUE(testsupport::wait_until([] { return fetch("c1", "http://192.168.200.2:8080/") == 0; },
                                      testsupport::event_wait_ms(), 100));
  stop(*c);
  // Pins the stored size with one client authorised, so a change to what is saved shows up here.
  EXPECT_EQ(read_file("/var/.gtlease").size(), 104u);

  // The lease brings the authorisation back for the same device.
  auto again = start();
  // No auth command is sent in this run, so the authorised state can only have come from the
  // lease.
  EXPECT_NE(harness("show 192.168.1.57").find("state 1"), std::string::npos);
  EXPECT_EQ(fetch("c1", "http://192.168.200.2:8080/"), 0);
  stop(*again);
}

// What another user left at the relay socket's path before the start:
// gatrix serves its own socket there, and plumix reaches it; a folder is
// moved aside with one line.
enum class RelayPlant { EMPTY_FOLDER, FULL_FOLDER, FILE, LINK, SOCKET };
struct RelayPlantCase {
  const char *name;
  RelayPlant plant;
  // True when the plant must be moved aside with one logged line; the other kinds must give way to
  // the socket without such a line.
  bool folder;
};
// gtest finds this by argument type and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const RelayPlantCase &c, std::ostream *os) { *os << c.name; }
class RelayPlanted : public PortalDaemon, public ::testing::WithParamInterface<RelayPlantCase> {};

constexpr char RELAY[] = "/tmp/.plumix.sock";
// The link case points here. Text and mode are compared after the start, since a write or chmod
// that followed the link would alter them.
constexpr char VICTIM[] = "/run/victim";

// Each case plants something at the relay's path, starts the daemon and sends a login through
// plumix. It then checks the socket now standing there, the victim file, and what became of the
// plant.
TEST_P(RelayPlanted, GatrixServesItsOwnSocket) {
  const RelayPlantCase &c = GetParam();
  bridge_only();
  ASSERT_TRUE(testsupport::write_file(VICTIM, "secret\n"));
  ASSERT_EQ(chmod(VICTIM, 0600), 0);
  // Stays -1 except in the socket case, where the descriptor is kept open to see later whether
  // anyone connected.
  int hers = -1;
  switch (c.plant) {
    case RelayPlant::EMPTY_FOLDER: ASSERT_EQ(testsupport::as_other("mkdir /tmp/.plumix.sock").exit_code, 0); break;
    case RelayPlant::FULL_FOLDER:
      ASSERT_EQ(testsupport::as_other("mkdir -m 0777 /tmp/.plumix.sock; echo hers >/tmp/.plumix.sock/keep").exit_code,
                0);
      break;
    case RelayPlant::FILE:
      ASSERT_EQ(testsupport::as_other("echo hers >/tmp/.plumix.sock; chmod 0666 /tmp/.plumix.sock").exit_code, 0);
      break;
    case RelayPlant::LINK: ASSERT_EQ(testsupport::as_other("ln -s /run/victim /tmp/.plumix.sock").exit_code, 0); break;
    case RelayPlant::SOCKET: {
      // Made by the test process itself, so that it can be polled afterwards; the lchown below
      // then makes the name look like the other user's.
      hers = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof sa.sun_path, "%s", RELAY);
      ASSERT_EQ(bind(hers, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
      ASSERT_EQ(listen(hers, 8), 0);
      ASSERT_EQ(lchown(RELAY, testsupport::kOtherUid, testsupport::kOtherGid), 0);
      break;
    }
  }
  auto g = start();
  // A login through the relay answers with a redirect, whatever its outcome.
  auto r = run({"env", "-i", "REMOTE_ADDR=192.168.1.57", "REQUEST_METHOD=GET", "QUERY_STRING=cmd=1&mobile=1&pass=2",
                testsupport::build_path("portal/plumix")});
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the redirect.
  EXPECT_EQ(r.out.rfind("HTTP/1.0 302 ", 0), 0u) << r.out << "\n--- gatrix\n" << g->out();
  struct stat st;
  ASSERT_EQ(lstat(RELAY, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  // The mode a bind gives under the umask gatrix was started with.
  mode_t mask = umask(0);
  // The mask can be read only by setting another one, so the old value is put back at once.
  umask(mask);
  // For example, a umask of 022 gives 0755.
  EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
  if (hers >= 0) {
    // A waiting connection makes a listening socket readable. With a timeout of 0, a result of 0
    // means none is queued from the login just made.
    struct pollfd p = {hers, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "plumix reached her socket";
    close(hers);
  }
  EXPECT_EQ(read_file(VICTIM), "secret\n");
  ASSERT_EQ(stat(VICTIM, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::vector<std::string> beside = testsupport::names_beside(RELAY);
  const std::string &out = g->out();
  size_t lines = 0;
  for (size_t at = out.find(": moved aside to "); at != std::string::npos; at = out.find(": moved aside to ", at + 1))
    lines++;
  if (c.folder) {
    EXPECT_EQ(lines, 1u) << out;
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_NE(out.find("/tmp/.plumix.sock is a folder: moved aside to " + beside[0] + "\n"), std::string::npos) << out;
    ASSERT_EQ(lstat(beside[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, testsupport::kOtherUid);
    // The folder has to be renamed with its contents, not emptied or rebuilt.
    if (c.plant == RelayPlant::FULL_FOLDER) {
      EXPECT_EQ(read_file(beside[0] + "/keep"), "hers\n");
    }
  } else {
    EXPECT_EQ(lines, 0u) << out;
    // gtest evaluates the streamed text only when the check fails, and then beside has a first
    // element.
    EXPECT_TRUE(beside.empty()) << beside[0];
  }
  stop(*g);
}

const RelayPlantCase relay_plant_cases[] = {
    {"EmptyFolder", RelayPlant::EMPTY_FOLDER, true},
    {"FullFolder", RelayPlant::FULL_FOLDER, true},
    {"File", RelayPlant::FILE, false},
    {"LinkToARootOnlyFile", RelayPlant::LINK, false},
    {"ListeningSocket", RelayPlant::SOCKET, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, RelayPlanted, ::testing::ValuesIn(relay_plant_cases),
                         [](const ::testing::TestParamInfo<RelayPlantCase> &i) { return std::string(i.param.name); });

// A login as the web server would relay it; plumix's whole output.
std::string plumix_login() {
  // env -i empties the environment, so plumix sees just the CGI variables listed here and nothing
  // from the test.
  return run({"env", "-i", "REMOTE_ADDR=192.168.1.77", "REQUEST_METHOD=GET",
              "QUERY_STRING=cmd=1&mobile=13900000001&pass=424242", testsupport::build_path("portal/plumix")})
      .out;
}

// Her two loops make a folder at the relay's path again after every move
// aside, from before the start: gatrix runs at each of 5 starts and answers
// its start page; where the kernel exchanges two names plumix reaches it
// at once, on one without that (the router's) within 10 s of the loops'
// end, as gatrix tries again every 5 s.
class RelayLoops : public PortalDaemon, public ::testing::WithParamInterface<bool> {};

TEST_P(RelayLoops, GatrixRunsAndRelaysOnceTheNameIsFree) {
  const bool old_kernel = GetParam();
  bridge_only();
  testsupport::User her = testsupport::make_user();
  ASSERT_NE(her.uid, 0u);
  // Runs the harness as if on a kernel without renameat2 when old_kernel is set, which is how the
  // two cases are named.
  const std::vector<std::string> argv = testsupport::kernel_argv(old_kernel, {harness_bin(), "-d"});
  for (int start = 0; start < 5; start++) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    unlink(RELAY);  // root's socket of the last start: her loops take the name again
    testsupport::FolderLoops loops(her, RELAY);
    // The folder must stand before the daemon starts. Otherwise the daemon might find the path
    // free and bind it without meeting the loops at all.
    ASSERT_TRUE(testsupport::her_folder_stands(her, RELAY)) << "her folder stood first";
    Child g(argv);
    ASSERT_TRUE(g.wait_output("harness ready\n")) << g.out() << g.err();
    EXPECT_TRUE(g.running());
    EXPECT_EQ(run({"curl", "-s", "-m", "3", "-o", "/dev/null", "http://192.168.1.1:1025/"}).exit_code, 0)
        << "the start page";
    // Without an exchange of names there is a gap between moving the folder and binding, and the
    // loops can fill it again, so here they end before the login is tried. In the other case they
    // keep running while plumix connects.
    if (old_kernel) loops.stop();
    const long from = testsupport::now_ms();
    std::string answer;
    // Tries a login every 200 ms until one is answered or 10 seconds have passed, which leaves
    // room for a retry of the daemon that comes every 5 seconds. The last answer is kept for the
    // check that follows.
    while ((answer = plumix_login()).rfind("HTTP/1.0 302 ", 0) != 0 && testsupport::now_ms() - from < 10000)
      usleep(200000);
    EXPECT_EQ(answer.rfind("HTTP/1.0 302 ", 0), 0u) << answer << "\n--- gatrix\n" << g.out();
    // With the exchange the first attempts must already succeed: the limit is one second,
    // stretched for slower sanitizer builds.
    if (!old_kernel) {
      EXPECT_LT(testsupport::now_ms() - from, 1000 * testsupport::kSanitizerSlowdown) << "served at once";
    }
    struct stat st;
    ASSERT_EQ(lstat(RELAY, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    stop(g);
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, RelayLoops, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "WithoutRenameat2" : "WithRenameat2");
                         });

// Her listener at the relay's path before gatrix binds it: plumix connects,
// sees it is not root's, sends her nothing and answers the web client as
// when gatrix is not running, not with her redirect.
TEST_F(PortalDaemon, PlumixSendsNoLoginToHerSocket) {
  bridge_only();
  testsupport::User her = testsupport::make_user();
  ASSERT_NE(her.uid, 0u);
  // Taken while nothing is at the relay's path, as the answer to compare with later.
  const std::string without_gatrix = plumix_login();
  constexpr char GOT[] = "/tmp/her-got";
  int listener = -1;
  // The first function sets up the listener as her, and its errno is what the assertion compares
  // with 0. The second keeps serving connections while the test goes on.
  ASSERT_EQ(testsupport::as_user_staying(
                her,
                [&] {
                  listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                  struct sockaddr_un sa = {};
                  sa.sun_family = AF_UNIX;
                  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", RELAY);
                  if (bind(listener, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) return errno;
                  return listen(listener, 8) == 0 ? 0 : errno;
                },
                [&] {
                  for (;;) {
                    int c = accept(listener, nullptr, nullptr);
                    if (c < 0) continue;
                    // Noted for a connection even if no byte follows, so the file can tell a
                    // silent visit from none at all.
                    std::string got = "accepted\n";
                    char buf[512];
                    struct pollfd p = {c, POLLIN, 0};
                    // Collects what arrives until the other side closes or stays quiet for 1.5
                    // seconds.
                    while (poll(&p, 1, 1500) == 1) {
                      ssize_t n = read(c, buf, sizeof buf);
                      if (n <= 0) break;
                      got.append(buf, static_cast<size_t>(n));
                    }
                    int f = open(GOT, O_WRONLY | O_CREAT | O_APPEND, 0600);
                    if (f >= 0 && write(f, got.data(), got.size()) < 0) {
                    }
                    if (f >= 0) close(f);
                    const char phish[] = "HTTP/1.0 302 Found\r\nLocation: http://phish.example/\r\n\r\n";
                    // plumix may have hung up by now. MSG_NOSIGNAL turns that into an error
                    // return, where SIGPIPE would end her listener.
                    send(c, phish, sizeof phish - 1, MSG_NOSIGNAL);
                    close(c);
                  }
                }),
            0);
  struct stat st;
  ASSERT_EQ(lstat(RELAY, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_uid, her.uid) << "her socket stands";
  const std::string answer = plumix_login();
  // Equal to the answer without a daemon, so nothing from her reply was passed on to the web
  // client.
  EXPECT_EQ(answer, without_gatrix);
  EXPECT_EQ(answer.find("phish"), std::string::npos) << answer;
  std::string got;
  // The report is written only after her loop has finished reading, which can be later than
  // plumix's own exit, hence the wait.
  ASSERT_TRUE(testsupport::wait_until([&] { return (got = read_file(GOT)).find("accepted") != std::string::npos; }))
      << "plumix never reached her socket";
  // The whole text must be this one line: one connection so far, and not a byte of the login sent
  // over it.
  EXPECT_EQ(got, "accepted\n");
}

// A folder that cannot be moved (a mount point): gatrix says why and ends.
TEST_F(PortalDaemon, RelayPathThatCannotBeTakenEndsTheDaemon) {
  bridge_only();
  ASSERT_EQ(mkdir(RELAY, 0755), 0);
  // A mount point cannot be renamed; the kernel answers EBUSY, whose text is the "Device or
  // resource busy" expected below.
  ASSERT_EQ(mount("none", RELAY, "tmpfs", 0, "mode=0755"), 0);
  // Uses run() and not start(), because the program is expected to end by itself and start() would
  // wait for a ready line.
  auto r = run({harness_bin(), "-d"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("rename:Device or resource busy\nCan't create unix server.\n"), std::string::npos) << r.out;
  // The failed move must not leave another name beside the path.
  EXPECT_TRUE(testsupport::names_beside(RELAY).empty());
  umount(RELAY);
}

}  // namespace
