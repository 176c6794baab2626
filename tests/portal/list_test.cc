// The client list, the lease file and the firewall commands, driven in
// process: commands are recorded, the clock and the ARP table are the
// test's. /var is a tmpfs of the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "portal/auth.h"
#include "portal/daemon.h"
#include "portal/firewall.h"
#include "portal/gatrix_seams.h"
#include "portal/lease.h"
#include "portal/limits.h"
#include "portal/valid.h"
#include "tests/portal/hooks.h"
#include "tests/support/plant.h"
#include "tests/support/support.h"

namespace {

using hooks::ip;

// Six raw bytes, the form the ARP hook and the MAC lookups take; in events and rules the same
// address reads 00:1A:2B:3C:4D:57. The two differ in the last byte only, which matches the last
// number of the address each is given in SetUp.
const std::vector<uint8_t> kMac57 = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x57};
const std::vector<uint8_t> kMac58 = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x58};

// Every test works on the daemon's real globals, g_gatrix and g_gtclient_list, with the calls that
// leave the process replaced by hooks. A test sets the clock, the ARP table or the counters, calls
// the daemon's own functions, then reads the list, the recorded commands and messages, and the
// lease file.
class PortalList : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_EQ(testsupport::private_tmpfs("/var"), "");
    // The script lies under /etc, outside the fresh /var, so one left by an earlier test would
    // still be there and upset the tests that expect none.
    unlink(GX_QOS_SCRIPT);
    hooks::install();
    hooks::arp[ip("192.168.1.57")] = kMac57;
    hooks::arp[ip("192.168.1.58")] = kMac58;
  }
  void TearDown() override { hooks::uninstall(); }

  // The last argument 1 makes a record when there is none; with 0 the call only searches. The list
  // lock is not taken here, so use it only while no other thread touches the list.
  gtclient_rec *client(const char *addr) { return gtclient_find_by_ip(&g_gtclient_list, ip(addr), 1); }

  // A login as the authentication flows make it.
  void login(gtclient_rec *c) {
    // update_lease comes last because it saves the list as it stands: called before state and
    // auth_time are set, it would store a client that is not logged in.
    fw_auth_action(c, 1);
    c->state = 1;
    c->auth_time = static_cast<int32_t>(gx_uptime());
    update_lease(&g_gtclient_list);
  }

  size_t count() {
    size_t n = 0;
    for (gtclient_rec *c = g_gtclient_list; c; c = c->next) n++;
    return n;
  }

  // The figures are the running totals of the two rules, not increments: each call replaces the
  // previous listing. The GatrixOut count ends up in bytes_out and the GatrixIn count in bytes_in.
  void traffic(uint64_t up, uint64_t down) {
    hooks::listing["GatrixOut"] = hooks::chain_text(true, {{"192.168.1.57", up}});
    hooks::listing["GatrixIn"] = hooks::chain_text(false, {{"192.168.1.57", down}});
  }

  // Compares the whole command, its arguments joined by single spaces; part of a command does not
  // match.
  bool ran(const std::string &cmd) {
    return std::find(hooks::commands.begin(), hooks::commands.end(), cmd) != hooks::commands.end();
  }
};

TEST_F(PortalList, ExecRunsAgainWhileTheStatusIsFour) {
  // The hook answers 4 every time, so exec_run uses up its tries: five runs with a pause for each,
  // the last one included, and then the 4 is handed to the caller.
  hooks::status_of["iptables -t nat -N GatrixOut"] = 4;
  EXPECT_EQ(exec_run({"iptables", "-t", "nat", "-N", "GatrixOut"}), 4);
  EXPECT_EQ(hooks::commands.size(), 5u);
  EXPECT_EQ(hooks::sleeps, 5);
  hooks::commands.clear();
  // Any other failure has to come back after a single run; here status 2 leaves one command in the
  // record.
  hooks::status_of["tc qdisc del dev br0 root"] = 2;
  EXPECT_EQ(exec_run({"tc", "qdisc", "del", "dev", "br0", "root"}, true), 2);
  EXPECT_EQ(hooks::commands, std::vector<std::string>{"tc qdisc del dev br0 root"});
}

TEST_F(PortalList, SetUpRunsTheChainsInOrder) {
  // The variable outlives the test in the process environment, so it is unset again at the end.
  setenv("NVRAM_FILE", "/var/nvram", 1);
  // Comma, blank and tab all separate entries. The last entry is not a MAC address and must give
  // no rule, which is why only two --mac-source lines are expected below.
  nvram_set("gatrix_trustmac", "00:11:22:33:44:55, 66:77:88:99:AA:BB\tbad;mac");
  snprintf(g_gatrix.web_ip, sizeof g_gatrix.web_ip, "10.9.9.9");
  snprintf(g_gatrix.exclude_if[0], GX_IFNAME_SIZE, "vlan1");
  g_gatrix.exclude_count = 1;
  fw_add();
  // The order matters because iptables takes the first rule that decides. In nat the ACCEPTs for
  // marked packets precede the redirect to 1025, and in filter each REJECT is last. A mark matches
  // when mark AND mask equals the value: 0x300 passes 0x100/0x100 in nat but not 0x100/0x700 in
  // filter, so 0x300 has its own rule in GatrixForward.
  const std::vector<std::string> expected = {
      "iptables -t mangle -N GatrixIn",
      "iptables -t mangle -N GatrixOut",
      "iptables -t mangle -I PREROUTING -i br0 -s 0.0.0.0/0 -j GatrixOut",
      "iptables -t mangle -I POSTROUTING -o br0 -d 0.0.0.0/0 -j GatrixIn",
      "iptables -t mangle -A GatrixOut -m mac --mac-source 00:11:22:33:44:55 -j MARK --or-mark 0x100",
      "iptables -t mangle -A GatrixOut -m mac --mac-source 66:77:88:99:AA:BB -j MARK --or-mark 0x100",
      "iptables -t nat -N GatrixOut",
      "iptables -t nat -I PREROUTING -i br0 -s 0.0.0.0/0 -j GatrixOut",
      "iptables -t nat -A GatrixOut -d 10.9.9.9 -p tcp --dport 80 -j DNAT --to-destination 192.168.1.1:1026",
      "iptables -t nat -A GatrixOut -m mark --mark 0x100/0x100 -j ACCEPT",
      "iptables -t nat -A GatrixOut -m mark --mark 0x200/0x200 -j ACCEPT",
      "iptables -t nat -A GatrixOut -p tcp --dport 80 -j DNAT --to-destination 192.168.1.1:1025",
      "iptables -t filter -N GatrixForward",
      "iptables -t filter -N GatrixRt",
      "iptables -t filter -I INPUT -i br0 -s 0.0.0.0/0 -j GatrixRt",
      "iptables -t filter -A GatrixRt -p tcp --dport 1025 -j ACCEPT",
      "iptables -t filter -A GatrixRt -p tcp --dport 1026 -j ACCEPT",
      "iptables -t filter -A GatrixRt -m mark --mark 0x100/0x700 -j ACCEPT",
      "iptables -t filter -A GatrixRt -p tcp --dport 53 -j ACCEPT",
      "iptables -t filter -A GatrixRt -p udp --dport 53 -j ACCEPT",
      "iptables -t filter -A GatrixRt -p udp --dport 67 -j ACCEPT",
      "iptables -t filter -A GatrixRt -j REJECT --reject-with icmp-port-unreachable",
      "iptables -t filter -I FORWARD 3 -i br0 -s 0.0.0.0/0 -j GatrixForward",
      "iptables -t filter -A GatrixForward -m mark --mark 0x100/0x700 -j ACCEPT",
      "iptables -t filter -A GatrixForward -m mark --mark 0x200/0x700 -j ACCEPT",
      "iptables -t filter -A GatrixForward -m mark --mark 0x300/0x700 -j ACCEPT",
      "iptables -t filter -A GatrixForward -j REJECT --reject-with icmp-port-unreachable",
  };
  // With ignore_lan 0 the excluded interface gets no rule.
  EXPECT_EQ(hooks::commands, expected);
  // No shaping switch is set in this test, so fw_add has no script to write.
  EXPECT_NE(access(GX_QOS_SCRIPT, F_OK), 0);

  hooks::commands.clear();
  g_gatrix.ignore_lan = 1;
  // iptables refuses an insert at position 3 when FORWARD has fewer than two rules. The status 1
  // plays that case, and the jump must then be appended instead.
  hooks::status_of["iptables -t filter -I FORWARD 3 -i br0 -s 0.0.0.0/0 -j GatrixForward"] = 1;
  fw_add();
  // Index 4 is the first place after the two mangle chains and their two jumps, so the excluded
  // interface comes before the MAC rules.
  EXPECT_EQ(hooks::commands[4],
            "iptables -t mangle -A GatrixOut -m physdev --physdev-in vlan1 -j MARK --or-mark 0x100");
  // The portal never leaves FORWARD without its jump.
  auto at = std::find(hooks::commands.begin(), hooks::commands.end(),
                      "iptables -t filter -I FORWARD 3 -i br0 -s 0.0.0.0/0 -j GatrixForward");
  // Has to stop the test when the command is missing, since the next line reads the element after
  // it.
  ASSERT_NE(at, hooks::commands.end());
  EXPECT_EQ(*(at + 1), "iptables -t filter -A FORWARD -i br0 -s 0.0.0.0/0 -j GatrixForward");
  unsetenv("NVRAM_FILE");
}

// On the router /etc leads into /tmp: the script root runs is written only
// into a folder no one else may change, so her folder there gets nothing of
// root's and nothing of hers is run. Each folder stands in for /etc, bound
// over it.
TEST_F(PortalList, ShapingScriptOnlyInAFolderNoOneElseMayChange) {
  // With uid 0 her folder would be root's and the first case would test nothing.
  const testsupport::User her = testsupport::make_user();
  ASSERT_NE(her.uid, 0u);
  // Download shaping is what makes fw_add want to write and run the script at all.
  g_gatrix.qos_down_on = 1;
  g_gatrix.qos_down_total = 10000;
  struct {
    const char *folder;
    bool hers;
  } cases[] = {{"/tmp/her-etc", true}, {"/tmp/root-etc", false}};
  for (const auto &c : cases) {
    const std::string script = std::string(c.folder) + "/gatrix.qos";
    if (c.hers) {
      ASSERT_EQ(testsupport::as_user(her,
                                     [&] {
                                       // The function's result is an errno value, 0 for success,
                                       // so a failed assertion shows the cause.
                                       if (mkdir(c.folder, 0755) != 0) return errno;
                                       int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0777);
                                       if (fd < 0) return errno;
                                       // The text is 13 bytes: 10 for the first line with its
                                       // newline and 3 for the second.
                                       bool ok = write(fd, "#!/bin/sh\nid\n", 13) == 13;
                                       close(fd);
                                       return ok ? 0 : EIO;
                                     }),
                0);
    } else {
      ASSERT_EQ(mkdir(c.folder, 0755), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(c.folder, &st), 0);
    // The whole case rests on who owns the folder, so that is confirmed before it is mounted over
    // /etc.
    ASSERT_EQ(st.st_uid, c.hers ? her.uid : 0u);
    // From here GX_QOS_SCRIPT resolves to the file in this case's folder. Until the umount2 below
    // nothing may leave the test early, or /etc would stay covered for the tests after it; that is
    // why no ASSERT stands in between.
    ASSERT_EQ(mount(c.folder, "/etc", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    hooks::commands.clear();
    fw_add();
    const bool ran_script = ran(GX_QOS_SCRIPT);
    ASSERT_EQ(umount2("/etc", MNT_DETACH), 0);
    EXPECT_EQ(ran_script, !c.hers) << c.folder;
    // With /etc uncovered again, the file is examined under the folder's own path. st held the
    // folder until now and holds the script from here on.
    ASSERT_EQ(stat(script.c_str(), &st), 0) << c.folder;
    if (c.hers) {
      EXPECT_EQ(testsupport::read_file(script), "#!/bin/sh\nid\n");
      EXPECT_EQ(st.st_uid, her.uid);
      // Root must not leave a file of its own beside hers either, such as a temporary one.
      EXPECT_TRUE(testsupport::names_beside(script).empty());
    } else {
      EXPECT_EQ(st.st_uid, 0u);
      // The mask 07777 takes in the set-uid, set-gid and sticky bits too, so the mode must be
      // exactly 0700.
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      // rfind with start position 0 can only match at the beginning, so this tests for a prefix.
      EXPECT_EQ(testsupport::read_file(script).rfind("#!/bin/sh\nDOWN_IFACE=br0\n", 0), 0u);
    }
  }
}

TEST_F(PortalList, ShapingScriptAndTheExampleClient) {
  snprintf(g_gatrix.wan_if, sizeof g_gatrix.wan_if, "wan0");
  g_gatrix.qos_down_on = 1;
  g_gatrix.qos_down_total = 10000;
  g_gatrix.qos_down_rate = 1000;
  g_gatrix.qos_down_ceil = 2000;
  g_gatrix.qos_up_on = 1;
  g_gatrix.qos_up_total = 5000;
  g_gatrix.qos_up_rate = 500;
  g_gatrix.qos_up_ceil = 1000;
  fw_add();
  // The script carries only the totals: 10000 and 5000 stand on classes 1:1, 1:2 and 1:3, while
  // the rates per client appear at login. Traffic no filter picks goes to 1:2 by "default 2", with
  // prio 1 ahead of 1:3, the parent of the client classes. The two "qdisc del" lines remove
  // earlier shaping; their errors are hidden because there may be none.
  EXPECT_EQ(testsupport::read_file(GX_QOS_SCRIPT),
            "#!/bin/sh\nDOWN_IFACE=br0\nUP_IFACE=wan0\nSFQ=\"sfq perturb 10\"\ntc qdisc del dev $DOWN_IFACE root "
            "2>/dev/null\ntc qdisc del dev $UP_IFACE root 2>/dev/null\n"
            "\nTDCA=\"tc class add dev $DOWN_IFACE\"\nTDFA=\"tc filter add dev $DOWN_IFACE\"\nTDQA=\"tc qdisc add dev "
            "$DOWN_IFACE\"\n\ntc qdisc add dev $DOWN_IFACE root handle 1: htb default 2\ntc class add dev $DOWN_IFACE "
            "parent 1: classid 1:1 htb rate 10000kbit\n"
            "$TDCA parent 1:1 classid 1:2 htb rate 10000kbit prio 1\n$TDQA parent 1:2 handle 10: $SFQ\n"
            "$TDCA parent 1:1 classid 1:3 htb rate 10000kbit prio 2\n"
            "\nTUCA=\"tc class add dev $UP_IFACE\"\nTUFA=\"tc filter add dev $UP_IFACE\"\nTUQA=\"tc qdisc add dev "
            "$UP_IFACE\"\n\ntc qdisc add dev $UP_IFACE root handle 1: htb default 2\ntc class add dev $UP_IFACE "
            "parent 1: classid 1:1 htb rate 5000kbit\n"
            "$TUCA parent 1:1 classid 1:2 htb rate 5000kbit prio 1\n$TUQA parent 1:2 handle 10: $SFQ\n"
            "$TUCA parent 1:1 classid 1:3 htb rate 5000kbit prio 2\n");
  struct stat st;
  ASSERT_EQ(stat(GX_QOS_SCRIPT, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ran(GX_QOS_SCRIPT));

  hooks::commands.clear();
  login(client("192.168.1.57"));
  // The mark 569 is 0x239, that is 0x200 plus 57. Masked with 0x700 it gives 0x200, so the client
  // passes the "0x200/0x700" ACCEPT of GatrixForward. Download is sorted into class 1:77 by
  // destination address, upload by the mark, which is why the last filter has "handle 569 fw".
  const std::vector<std::string> expected = {
      "iptables -t mangle -A GatrixOut -s 192.168.1.57 -m mac --mac-source 00:1A:2B:3C:4D:57 -j MARK --or-mark 569",
      "iptables -t mangle -A GatrixIn -d 192.168.1.57 -j ACCEPT",
      "tc class add dev br0 parent 1:3 classid 1:77 htb rate 1000kbit ceil 2000kbit prio 2",
      "tc qdisc add dev br0 parent 1:77 handle 357: sfq perturb 10",
      "tc filter add dev br0 parent 1:0 protocol ip prio 77 u32 match ip dst 192.168.1.57 flowid 1:77",
      "tc class add dev wan0 parent 1:3 classid 1:77 htb rate 500kbit ceil 1000kbit prio 2",
      "tc qdisc add dev wan0 parent 1:77 handle 357: sfq perturb 10",
      "tc filter add dev wan0 parent 1:0 protocol ip prio 77 handle 569 fw flowid 1:77",
  };
  EXPECT_EQ(hooks::commands, expected);

  // Closing the client takes its classes and filters too.
  hooks::commands.clear();
  // Logging out takes away the rules but keeps the record, with state 2. The filter goes before
  // its class on each interface, since tc will not delete a class a filter still points to.
  gtclient_logout(g_gtclient_list);
  const std::vector<std::string> closed = {
      "iptables -t mangle -D GatrixOut -s 192.168.1.57 -m mac --mac-source 00:1A:2B:3C:4D:57 -j MARK --or-mark 569",
      "iptables -t mangle -D GatrixIn -d 192.168.1.57 -j ACCEPT",
      "tc filter del dev br0 parent 1:0 protocol ip prio 77",
      "tc class del dev br0 classid 1:77",
      "tc filter del dev wan0 parent 1:0 protocol ip prio 77",
      "tc class del dev wan0 classid 1:77",
  };
  EXPECT_EQ(hooks::commands, closed);
  EXPECT_EQ(g_gtclient_list->state, 2u);
}

TEST_F(PortalList, ShapingSwitchValues) {
  struct Case {
    uint32_t down_on;
    bool script;
    bool class_at_login;
  };
  // Only the value 1 writes the script, while both 1 and 2 add a class for the client. A change
  // that treats the switch as a plain yes or no would fail on the row for 2.
  const Case cases[] = {{0, false, false}, {1, true, true}, {2, false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.down_on);
    hooks::commands.clear();
    gtclient_clear(&g_gtclient_list);
    // So that the access check below sees only what this case's fw_add writes, not the script of
    // the case before.
    unlink(GX_QOS_SCRIPT);
    g_gatrix.qos_down_on = c.down_on;
    fw_add();
    EXPECT_EQ(access(GX_QOS_SCRIPT, F_OK) == 0, c.script);
    login(client("192.168.1.57"));
    // Only commands starting with "tc " count. The script itself is recorded under its path, and
    // the tc lines inside it are never run here, so they cannot be mistaken for the client's.
    bool tc = std::any_of(hooks::commands.begin(), hooks::commands.end(),
                          [](const std::string &s) { return s.compare(0, 3, "tc ") == 0; });
    EXPECT_EQ(tc, c.class_at_login);
  }
}

TEST_F(PortalList, LoginAndIdleExpiry) {
  g_gatrix.login_timeout = 60;
  gtclient_rec *c = client("192.168.1.57");
  login(c);  // at 1000
  // The limit is passed only when more than login_timeout seconds have gone by: 1060 - 1000 = 60
  // keeps the client, 61 removes it.
  hooks::clock_now = 1060;
  check_gtclient_timeout(&g_gtclient_list, 0);
  EXPECT_EQ(count(), 1u);
  hooks::clock_now = 1061;
  check_gtclient_timeout(&g_gtclient_list, 0);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(testsupport::read_file(GX_LEASE_FILE).size(), 0u);

  // Idle: an uploading client stays, one that stops goes idle_timeout later.
  g_gatrix.login_timeout = 0;
  g_gatrix.idle_timeout = 120;
  hooks::clock_now = 50000;  // long after boot: a new login is not idle at once
  // The expired record is gone from the list, so the old pointer must not be used and the client
  // is looked up anew.
  c = client("192.168.1.57");
  login(c);
  // Passes are 100 seconds apart, under the 120 allowed, and the upload total grows each time, so
  // the idle time starts over. After 1000 seconds the client is still there.
  for (int i = 1; i <= 10; i++) {
    hooks::clock_now = 50000 + 100 * i;
    traffic(1000u * i, 500u * i);
    check_gtclient_timeout(&g_gtclient_list, 0);
    ASSERT_EQ(count(), 1u) << i;
  }
  // The counters are totals, so only the growth is added: ten steps of 1000 make 10000, not the
  // sum of all the readings.
  EXPECT_EQ(g_gtclient_list->bytes_out, 10000u);
  EXPECT_EQ(g_gtclient_list->bytes_in, 5000u);
  // A reload makes the rules count from 0 again; the client is still active.
  fw_del();
  fw_add();
  // The first reading is 10, below the 10000 seen before. It has to be taken as a fresh start and
  // added in full: 10000 + 10 + 10 + 10 = 10030.
  for (int i = 1; i <= 3; i++) {
    hooks::clock_now = 51000 + 100 * i;
    traffic(10u * i, 10u * i);
    check_gtclient_timeout(&g_gtclient_list, 0);
    ASSERT_EQ(count(), 1u) << i;
  }
  EXPECT_EQ(g_gtclient_list->bytes_out, 10030u);
  // The counters no longer move after 51300. Exactly 120 idle seconds still keep the client, and
  // 121 remove it.
  hooks::clock_now = 51300 + 120;
  check_gtclient_timeout(&g_gtclient_list, 0);
  EXPECT_EQ(count(), 1u);
  hooks::clock_now = 51300 + 121;
  check_gtclient_timeout(&g_gtclient_list, 0);
  EXPECT_EQ(count(), 0u);
}

TEST_F(PortalList, EventsCarryTheBytesSinceThePreviousReport) {
  gtclient_rec *c = client("192.168.1.57");
  // Found again: no second record, no second event.
  EXPECT_EQ(client("192.168.1.57"), c);
  // No ARP entry exists for this address, so even a call that may create a record gives none.
  EXPECT_EQ(gtclient_find_by_ip(&g_gtclient_list, ip("192.168.1.99"), 1), nullptr);
  // Set after the record was made, so event 5 still says 0 bytes. Event 1 then reports 40 + 2 =
  // 42, and event 3 only what came since: 300 + 700 = 1000, not 1042.
  c->bytes_in = 40;
  c->bytes_out = 2;
  c->mobile = "13800000000";
  c->code = "123456";
  g_gatrix.login_timeout = 60;
  c->login_timeout = 60;
  login(c);
  traffic(300, 700);
  // 100 seconds after the login at 1000 and past the limit of 60, so this pass reads the counters
  // and ends the login.
  hooks::clock_now = 1100;
  check_gtclient_timeout(&g_gtclient_list, 0);
  ASSERT_EQ(hooks::messages.size(), 3u);
  EXPECT_EQ(hooks::messages[0], "1:00:1A:2B:3C:4D:57,3:5,2:0\r\n");
  EXPECT_EQ(hooks::messages[1], "1:00:1A:2B:3C:4D:57,3:1,2:42,11:13800000000,9:123456\r\n");
  EXPECT_EQ(hooks::messages[2], "1:00:1A:2B:3C:4D:57,3:3,2:1000\r\n");
}

// Two requests of a new client at once, the ARP lookup slow enough for
// both to make it: still one record and one event 5.
TEST_F(PortalList, TwoThreadsCreatingOneClientMakeOneRecord) {
  // The 2 ms pause widens the time between finding no record and adding one, so that both threads
  // are likely to be inside it together.
  gx_arp_lookup = [](in_addr_t a, uint8_t mac[6]) {
    usleep(2000);
    return hooks::arp_hook(a, mac);
  };
  // Each way a request can bring a new client into the list. The loops below pair every one with
  // every one, itself included: nine pairs.
  const std::function<void()> flows[] = {
      [] {
        gtclient_guard lock;
        gtclient_find_by_ip(&g_gtclient_list, ip("192.168.1.57"), 1);
      },
      [] { client_login(ip("192.168.1.57"), nullptr, nullptr); },
      [] { sms_code_send(ip("192.168.1.57"), "13800000000"); },
  };
  for (const auto &a : flows) {
    for (const auto &b : flows) {
      gtclient_clear(&g_gtclient_list);
      hooks::messages.clear();
      // Otherwise the attempts counted in earlier pairs would carry over into this one.
      gx_limits_reset();
      std::thread ta(a), tb(b);
      ta.join();
      tb.join();
      ASSERT_EQ(count(), 1u);
      ASSERT_GE(hooks::messages.size(), 1u);
      // The event for the new client must come before anything else the two flows report about it.
      EXPECT_EQ(hooks::messages[0], "1:00:1A:2B:3C:4D:57,3:5,2:0\r\n");
      EXPECT_EQ(std::count_if(hooks::messages.begin(), hooks::messages.end(),
                              [](const std::string &m) { return m.find(",3:5,") != std::string::npos; }),
                1);
    }
  }
}

// No program runs and no ARP lookup is made while the client list is
// locked, whatever the flow: a request would wait behind iptables.
TEST_F(PortalList, NothingRunsWhileTheListIsLocked) {
  setenv("NVRAM_FILE", "/var/nvram", 1);
  g_gatrix.login_timeout = 60;
  // The steps run in this order and each starts from the list, rules and lease file the one before
  // left, so moving or removing a step changes what the later ones test.
  const struct {
    const char *what;
    std::function<void()> act;
  } flows[] = {
      {"first login", [] { EXPECT_TRUE(client_login(ip("192.168.1.57"), nullptr, nullptr)); }},
      {"repeated login", [] { EXPECT_TRUE(client_login(ip("192.168.1.57"), nullptr, nullptr)); }},
      {"second client's first login", [] { EXPECT_TRUE(client_login(ip("192.168.1.58"), nullptr, nullptr)); }},
      {"client script",
       [] {
         // Takes the place of the browser's connection. The answer is not read, as only the
         // locking matters here.
         int sv[2];
         ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
         client_info_send(sv[0], ip("192.168.1.58"), nullptr);
         close(sv[0]);
         close(sv[1]);
       }},
      {"timer with counters",
       [this] {
         traffic(100, 200);
         gx_timer_pass(1, 1);
         EXPECT_EQ(client("192.168.1.57")->bytes_out, 100u);
       }},
      {"logout", [] { client_logout_by_ip(ip("192.168.1.57")); }},
      {"logout through the relay", [] { client_logout_by_mac(ip("192.168.1.57"), kMac57.data()); }},
      {"login again", [] { EXPECT_TRUE(client_login(ip("192.168.1.57"), nullptr, nullptr)); }},
      {"reload and restore",
       [this] {
         // This only asks for the reload; the following timer pass carries it out and puts the
         // client's rules back.
         gx_request_reload();
         gx_timer_pass(2, 0);
         EXPECT_TRUE(ran("iptables -t mangle -A GatrixIn -d 192.168.1.57 -j ACCEPT"));
       }},
      {"restart and restore",
       [this] {
         // Clearing the list does not touch the lease file, so fw_add can fill the list from it
         // again: both clients return.
         gtclient_clear(&g_gtclient_list);
         fw_add();
         EXPECT_EQ(count(), 2u);
       }},
      {"expiry",
       [this] {
         // One second over the limit of 60 for both clients, so the list must end up empty.
         hooks::clock_now += 61;
         gx_timer_pass(3, 0);
         EXPECT_TRUE(ran("iptables -t mangle -D GatrixIn -d 192.168.1.57 -j ACCEPT"));
         EXPECT_EQ(count(), 0u);
       }},
  };
  for (const auto &f : flows) {
    hooks::commands.clear();
    // The hooks raise this number when they are called with the list locked.
    hooks::held_calls = 0;
    f.act();
    EXPECT_EQ(hooks::held_calls, 0) << f.what;
  }
  unsetenv("NVRAM_FILE");
}

TEST_F(PortalList, ExpiryRemovesExactlyTheExpiredRecordAndLogoutKeepsOne) {
  g_gatrix.login_timeout = 60;
  // One device at two addresses; the older address logs in first.
  hooks::arp[ip("192.168.1.58")] = kMac57;
  gtclient_rec *old_addr = client("192.168.1.58");
  login(old_addr);
  hooks::clock_now = 1030;
  gtclient_rec *new_addr = client("192.168.1.57");
  login(new_addr);
  hooks::arp[ip("192.168.1.59")] = kMac58;
  gtclient_rec *other = client("192.168.1.59");
  login(other);
  // kMac58 now belongs to .59 alone, since .58 was given the other MAC above, so the lookup finds
  // exactly this client.
  gtclient_logout(gtclient_find_by_mac(&g_gtclient_list, kMac58.data()));
  EXPECT_EQ(other->state, 2u);
  // The login at .58 is 61 seconds old and over, the one at .57 only 31. Both have the same MAC,
  // so the pass must remove the record it examined and not look one up by MAC.
  hooks::clock_now = 1061;
  hooks::messages.clear();
  // The last argument 1 adds the heartbeat, a single message listing the clients still in the
  // list, after the event of the expired one.
  check_gtclient_timeout(&g_gtclient_list, 1);
  ASSERT_EQ(count(), 2u);
  // New records go to the front, so the list was .59, .57, .58 and losing its tail must leave the
  // other two linked.
  EXPECT_EQ(g_gtclient_list, other);
  EXPECT_EQ(other->next, new_addr);
  // The logged-out client is still in the heartbeat.
  ASSERT_EQ(hooks::messages.size(), 2u);
  EXPECT_EQ(hooks::messages[0], "1:00:1A:2B:3C:4D:57,3:3,2:0\r\n");
  EXPECT_EQ(hooks::messages[1], "1:00:1A:2B:3C:4D:58,3:2,2:0,1:00:1A:2B:3C:4D:57,3:2,2:0\r\n");
  EXPECT_EQ(testsupport::read_file(GX_LEASE_FILE).size(), 2u * GX_LEASE_RECORD);
}

TEST_F(PortalList, LeaseFileAndRestore) {
  g_gatrix.login_timeout = 600;
  // Made first and so last in the list. The file keeps the list's order, which puts .57 into
  // recs[0] and this client, never logged in, into recs[1].
  client("192.168.1.58");
  gtclient_rec *c = client("192.168.1.57");
  c->bytes_out = 77;
  login(c);
  std::string file = testsupport::read_file(GX_LEASE_FILE);
  ASSERT_EQ(file.size(), 2u * GX_LEASE_RECORD);
  auto recs = gx_lease_decode(reinterpret_cast<const uint8_t *>(file.data()), file.size());
  EXPECT_EQ(recs[0].ip, ip("192.168.1.57"));
  EXPECT_EQ(recs[0].state, 1u);
  EXPECT_EQ(recs[0].auth_time, 1000);
  EXPECT_EQ(recs[0].bytes_out, 77u);
  EXPECT_EQ(recs[1].ip, ip("192.168.1.58"));
  EXPECT_EQ(recs[1].state, 0u);

  // A restart: the list is empty, the file remains.
  struct Case {
    const char *what;
    std::vector<uint8_t> mac_now;
    int64_t at;
    uint32_t state;
    bool rules;
  };
  // The login at 1000 lasts until 1600. At 1200 a client with the same MAC gets its login back,
  // one with another MAC is kept with state 0 and no rules, and at 1700 the record is not restored
  // at all.
  const Case cases[] = {
      {"same device, within the login time", kMac57, 1200, 1, true},
      {"another device took the address", kMac58, 1200, 0, false},
      {"login time over", kMac57, 1700, 0, false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    // Every case starts from the same saved bytes, as the earlier ones may have changed the file.
    ASSERT_TRUE(testsupport::write_file(GX_LEASE_FILE, file));
    gtclient_clear(&g_gtclient_list);
    hooks::commands.clear();
    hooks::messages.clear();
    hooks::arp[ip("192.168.1.57")] = k.mac_now;
    hooks::clock_now = k.at;
    lease_restore(&g_gtclient_list);
    gtclient_rec *r = gtclient_find_by_ip(&g_gtclient_list, ip("192.168.1.57"), 0);
    if (k.at > 1600) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state, k.state);
    EXPECT_EQ(ran("iptables -t mangle -A GatrixIn -d 192.168.1.57 -j ACCEPT"), k.rules);
    if (k.rules) {
      // The original login time is kept, so a restart does not lengthen the login: it still ends
      // at 1600.
      EXPECT_EQ(r->auth_time, 1000);
      // 25 characters reach up to the key of the byte field and leave its value out of the
      // comparison.
      EXPECT_EQ(hooks::messages.back().substr(0, 25), "1:00:1A:2B:3C:4D:57,3:1,2");
    }
  }

  // A reload puts back the rules of every client authorised in the list.
  hooks::arp[ip("192.168.1.57")] = kMac57;
  hooks::clock_now = 1200;
  ASSERT_TRUE(testsupport::write_file(GX_LEASE_FILE, file));
  gtclient_clear(&g_gtclient_list);
  lease_restore(&g_gtclient_list);
  // Drops the commands of the restore, so the rule found below can only come from fw_add.
  hooks::commands.clear();
  fw_del();
  fw_add();
  EXPECT_TRUE(ran("iptables -t mangle -A GatrixIn -d 192.168.1.57 -j ACCEPT"));

  // A short or missing file restores nothing and breaks nothing.
  gtclient_clear(&g_gtclient_list);
  ASSERT_TRUE(testsupport::write_file(GX_LEASE_FILE, file.substr(0, 50)));
  lease_restore(&g_gtclient_list);
  EXPECT_EQ(count(), 0u);
  unlink(GX_LEASE_FILE);
  ASSERT_EQ(symlink("/etc/passwd", GX_LEASE_FILE), 0);
  lease_restore(&g_gtclient_list);
  EXPECT_EQ(count(), 0u);
  struct stat st;
  // lstat looks at the name itself; stat would follow a link to /etc/passwd and see a regular file
  // there as well.
  ASSERT_EQ(lstat(GX_LEASE_FILE, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));  // replaced, not written through
}

// Many requests logging clients in and out at once, beside the timer's
// passes, expiries and reloads: firewall commands never overlap and never
// run under the list lock, one client's changes never interleave, and in
// the end every authorised client has its two rules and every other none.
TEST_F(PortalList, CrowdOfChangesKeepsRulesTrue) {
  // The hooks below capture nothing and reach this state because it is static. It also outlives
  // the test body, so it is emptied before use.
  static std::mutex m;
  static std::atomic<int> running{0}, overlaps{0};
  static std::atomic<int64_t> clock{1000};
  static std::map<std::string, int> rules;                    // "chain ip" -> count
  static std::map<std::string, std::vector<std::string>> of;  // ip -> its commands in order
  static std::vector<std::string> events;
  rules.clear();
  of.clear();
  events.clear();
  running = overlaps = 0;
  clock = 1000;
  const int kClients = 12;
  for (int i = 0; i < kClients; i++) {
    // The last byte is the client's index, and the relay logout further down builds the same MAC
    // from it.
    hooks::arp[ip(("192.168.1." + std::to_string(100 + i)).c_str())] = {2, 0, 0, 0, 1, static_cast<uint8_t>(i)};
  }
  gx_run = [](const std::vector<std::string> &argv, bool) {
    if (gx_list_held()) hooks::held_calls++;
    // running++ gives the value from before, so anything above 0 means another command has not
    // finished. The pause at the end of the hook makes such an overlap easier to catch.
    if (running++ > 0) overlaps++;
    int status = 0;
    {
      std::lock_guard<std::mutex> lock(m);
      // iptables -t mangle -A|-D|-F|-X CHAIN [-s|-d ip ...]
      if (argv.size() >= 5 && argv[0] == "iptables" && argv[2] == "mangle") {
        const std::string &op = argv[3], &chain = argv[4];
        if ((op == "-F" || op == "-X") && argv.size() == 5) {
          // A flush or removal drops the chain's client rules. The blank after the name is part of
          // the comparison, so a longer chain name with the same beginning does not match.
          for (auto it = rules.begin(); it != rules.end();)
            it = it->first.compare(0, chain.size() + 1, chain + " ") == 0 ? rules.erase(it) : std::next(it);
        } else if ((op == "-A" || op == "-D") && argv.size() >= 7 && (argv[5] == "-s" || argv[5] == "-d")) {
          std::string key = chain + " " + argv[6];
          if (op == "-A") {
            // A count and not a flag: a rule added twice stands at 2 and fails the comparison with
            // 1 at the end.
            rules[key]++;
          } else if (rules[key] > 0) {
            rules[key]--;
          } else {
            // Like iptables, deleting a rule that does not exist fails and changes nothing. The
            // attempt is still noted below, so the pairs stay complete.
            status = 1;
          }
          of[argv[6]].push_back(op + " " + chain);
        }
      }
    }
    usleep(100);
    running--;
    return status;
  };
  gx_start = [](const std::vector<std::string> &) { return 0; };
  gx_capture = [](const std::vector<std::string> &, std::string &) {
    if (gx_list_held()) hooks::held_calls++;
    return 0;
  };
  gx_arp_lookup = [](in_addr_t a, uint8_t mac[6]) {
    if (gx_list_held()) hooks::held_calls++;
    usleep(500);
    return hooks::arp_hook(a, mac);
  };
  gx_m2m_queue = [](const std::string &msg) {
    std::lock_guard<std::mutex> lock(m);
    events.push_back(msg);
  };
  gx_uptime = [] { return clock.load(); };
  // The clock moves one second per timer pass, so a login lapses after six passes and expiry meets
  // the requests often.
  g_gatrix.login_timeout = 5;

  std::atomic<bool> done{false};
  std::thread timer([&] {
    for (unsigned long n = 1; !done; n++) {
      if (n % 7 == 0) gx_request_reload();
      gx_timer_pass(n, 3);
      clock++;
      // Its turns go first: passes back to back would starve the requests.
      usleep(2000);
    }
  });
  std::vector<std::thread> requests;
  for (int t = 0; t < 8; t++) {
    requests.emplace_back([t] {
      // A fixed seed per thread gives each the same requests on every run; only the way they
      // interleave varies.
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 150; i++) {
        int k = static_cast<int>(rng() % kClients);
        in_addr_t a = ip(("192.168.1." + std::to_string(100 + k)).c_str());
        switch (rng() % 3) {
          case 0: client_login(a, nullptr, nullptr); break;
          case 1: client_logout_by_ip(a); break;
          default: {
            const uint8_t mac[6] = {2, 0, 0, 0, 1, static_cast<uint8_t>(k)};
            client_logout_by_mac(a, mac);
          }
        }
      }
    });
  }
  // The timer keeps running until the last request is done and is stopped only then. After its
  // join a single thread is left, so the list and the maps can be read without locks.
  for (auto &t : requests) t.join();
  done = true;
  timer.join();
  // A login whose time runs out in a reload's second is not restored by it
  // and expires at the next pass: one more, without a reload.
  gx_timer_pass(1, 0);

  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(hooks::held_calls, 0);
  // A change is its two commands, upload chain first, back to back.
  for (const auto &c : of) {
    ASSERT_EQ(c.second.size() % 2, 0u) << c.first;
    for (size_t i = 0; i < c.second.size(); i += 2) {
      // The first three characters are the operation and a blank, so "-A GatrixOut" must be
      // followed by "-A GatrixIn". Two changes of one client running into each other would break
      // this.
      EXPECT_EQ(c.second[i].substr(0, 3) + "GatrixIn", c.second[i + 1]) << c.first << " at " << i;
    }
  }
  std::set<in_addr_t> seen;
  int authorised = 0;
  for (gtclient_rec *c = g_gtclient_list; c; c = c->next) {
    char a[16];
    gx_ip_text(c->ip, a);
    EXPECT_TRUE(seen.insert(c->ip).second) << a << " twice";
    // The comparison gives 1 or 0, which is also the number of rules the client should have in
    // each chain.
    int want = c->state == GX_CLIENT_AUTHORISED;
    authorised += want;
    EXPECT_EQ(rules[std::string("GatrixOut ") + a], want) << a << " state " << c->state;
    EXPECT_EQ(rules[std::string("GatrixIn ") + a], want) << a << " state " << c->state;
    // Taking out the entries of clients in the list leaves those without a record; the loop below
    // requires their counts to be 0.
    rules.erase(std::string("GatrixOut ") + a);
    rules.erase(std::string("GatrixIn ") + a);
  }
  for (const auto &r : rules) EXPECT_EQ(r.second, 0) << r.first << " without an authorised record";
  printf("%zu records, %d authorised, %zu events\n", seen.size(), authorised, events.size());
}

}  // namespace
