// Pieces of the portal that need no kernel and no other program: the key
// table, value checks, the lease record layout and the counter reader.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/nvram/nvram.h"
#include "portal/conf.h"
#include "portal/counters.h"
#include "portal/exec.h"
#include "portal/gatrix_seams.h"
#include "portal/lease.h"
#include "portal/http.h"
#include "portal/limits.h"
#include "portal/slots.h"
#include "portal/valid.h"
#include "tests/support/support.h"

namespace {

class PortalConf : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NVRAM_FILE", dir.file("nvram").c_str(), 1);
    nvram_set("lan_ipaddr", "192.168.1.1");
    gx_conf_defaults();
  }
  void TearDown() override { unsetenv("NVRAM_FILE"); }

  void load(std::vector<std::string> args = {}) {
    std::vector<std::string> words = {"gatrix"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    gx_conf_defaults();
    gx_conf_lan_vlans();
    ASSERT_EQ(gx_conf_options(static_cast<int>(words.size()), argv.data()), 0);
    gx_conf_web_root();
    gx_conf_load_keys();
  }

  testsupport::TempDir dir;
};

TEST_F(PortalConf, KeyTableFillsTheRecords) {
  load({"-p", "8080"});
  EXPECT_EQ(g_web_server.port, 1025);
  EXPECT_STREQ(g_web_server.web_host, "192.168.1.1:1026");
  EXPECT_STREQ(g_web_server.portal_host, "192.168.1.1:1025");
  EXPECT_STREQ(g_gatrix.redirect_url, "http://");
  EXPECT_STREQ(g_gatrix.lan_if, "br0");
  EXPECT_STREQ(g_web_server.web_root, "/var/www");
  EXPECT_EQ(g_web_server.lan_ip, inet_addr("192.168.1.1"));

  struct Case {
    const char *key, *value;
    void (*check)();
  };
  const Case cases[] = {
      {"gatrix_port", "80", [] { EXPECT_STREQ(g_web_server.portal_host, "192.168.1.1"); }},
      {"gatrix_port", "0", [] { EXPECT_EQ(g_web_server.port, 1025); }},
      {"gatrix_port", "99999", [] { EXPECT_EQ(g_web_server.port, 1025); }},
      {"gatrix_whost", "portal.example,192.168.1.9",
       [] {
         EXPECT_STREQ(g_web_server.web_host, "portal.example");
         EXPECT_STREQ(g_gatrix.web_ip, "192.168.1.9");
       }},
      {"gatrix_whost", "portal.example,192.168.1.999",
       [] {
         EXPECT_STREQ(g_web_server.web_host, "portal.example");
         EXPECT_STREQ(g_gatrix.web_ip, "");
       }},
      {"gatrix_phost", "login.example:8000,10.1.2.3",
       [] {
         EXPECT_STREQ(g_web_server.portal_host, "login.example:8000");
         EXPECT_STREQ(g_gatrix.portal_ip, "10.1.2.3");
       }},
      {"gatrix_phost", "bad\r\nhost", [] { EXPECT_STREQ(g_web_server.portal_host, "192.168.1.1:1025"); }},
      {"gatrix_redir", "www.example.com", [] { EXPECT_STREQ(g_gatrix.redirect_url, "http://www.example.com"); }},
      {"gatrix_redir", "https://x.example/a", [] { EXPECT_STREQ(g_gatrix.redirect_url, "https://x.example/a"); }},
      {"gatrix_redir", "go.example/?to=http://y",
       [] { EXPECT_STREQ(g_gatrix.redirect_url, "go.example/?to=http://y"); }},
      {"gatrix_login_timeout", "30", [] { EXPECT_EQ(g_gatrix.login_timeout, 1800); }},
      {"gatrix_idle_timeout", "-3", [] { EXPECT_EQ(g_gatrix.idle_timeout, 0); }},
      {"gatrix_idle_timeout", "2x", [] { EXPECT_EQ(g_gatrix.idle_timeout, 0); }},
      {"gatrix_qos_dsc", "4294967295", [] { EXPECT_EQ(g_gatrix.qos_down_ceil, 4294967295u); }},
      {"gatrix_auth", "1", [] { EXPECT_EQ(g_gatrix.auth_mode, 1); }},
      {"gatrix_iglan", "1", [] { EXPECT_EQ(g_gatrix.ignore_lan, 1); }},
      {"wan_iface", "usb0", [] { EXPECT_STREQ(g_gatrix.wan_if, "usb0"); }},
      {"wan_iface", "eth0;reboot", [] { EXPECT_STREQ(g_gatrix.wan_if, ""); }},
      {"wan_iface", "-j", [] { EXPECT_STREQ(g_gatrix.wan_if, ""); }},
      {"gatrix_root", "1", [] { EXPECT_STREQ(g_web_server.web_root, "/jffs"); }},
      {"lan_ipaddr", "1.2.3", [] { EXPECT_EQ(g_web_server.lan_ip, 0u); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    const char *old = nvram_get(c.key);
    std::string saved = old ? old : "";
    bool had = old != nullptr;
    nvram_set(c.key, c.value);
    load();
    c.check();
    if (had) {
      nvram_set(c.key, saved.c_str());
    } else {
      nvram_unset(c.key);
    }
  }
}

TEST_F(PortalConf, UsbRootAndExcludedInterfaces) {
  nvram_set("gatrix_root", "2");
  nvram_set("udisk_mountpoint", "/mnt/usb disk");
  nvram_set("lan_ifnames", "eth0 vlan1 vlan2 vlan;x");
  load({"-e", "wl0", "-e", "wl1", "-e", "wl2", "-e", "-bad"});
  EXPECT_STREQ(g_web_server.web_root, "/var/www");  // a path with a blank is refused
  // The VLAN members come first; -e adds only while fewer than 4 are listed.
  ASSERT_EQ(g_gatrix.exclude_count, 4);
  EXPECT_STREQ(g_gatrix.exclude_if[0], "vlan1");
  EXPECT_STREQ(g_gatrix.exclude_if[1], "vlan2");
  EXPECT_STREQ(g_gatrix.exclude_if[2], "wl0");
  EXPECT_STREQ(g_gatrix.exclude_if[3], "wl1");
  nvram_set("udisk_mountpoint", "/mnt/usb1");
  load();
  EXPECT_STREQ(g_web_server.web_root, "/mnt/usb1");
}

TEST(PortalValid, Values) {
  struct Case {
    const char *text;
    bool ifname, ipv4, mac, lang, dir;
  };
  const Case cases[] = {
      {"br0", true, false, false, true, false},
      {"eth0.2", true, false, false, false, false},
      {"-i", false, false, false, true, false},
      {"averyveryverylongname", false, false, false, false, false},
      {"192.168.1.57", true, true, false, false, false},
      {"192.168.01.1", true, true, false, false, false},
      {"256.1.1.1", true, false, false, false, false},
      {"1.2.3.4 ", false, false, false, false, false},
      {"00:1A:2b:3C:4d:5E", false, false, true, false, false},
      {"0:1:2:3:4:5", false, false, true, false, false},
      {"00:1A:2B:3C:4D:5E:6F", false, false, false, false, false},
      {"001A2B3C4D5E", true, false, false, true, false},
      {"/mnt/usb1", false, false, false, false, true},
      {"/mnt/../etc", false, false, false, false, false},
      {"/mnt/a\"b", false, false, false, false, false},
      {"", false, false, false, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    in_addr_t a;
    uint8_t m[6];
    EXPECT_EQ(gx_valid_ifname(c.text), c.ifname);
    EXPECT_EQ(gx_parse_ipv4(c.text, &a), c.ipv4);
    EXPECT_EQ(gx_parse_mac(c.text, m), c.mac);
    EXPECT_EQ(gx_valid_lang(c.text), c.lang);
    EXPECT_EQ(gx_valid_dir(c.text), c.dir);
  }
  EXPECT_TRUE(gx_valid_mac_text("00:1A:2b:3C:4d:5E"));
  EXPECT_FALSE(gx_valid_mac_text("0:1:2:3:4:5"));
}

TEST(PortalLease, RecordLayout) {
  gtclient_rec c;
  c.ip = inet_addr("192.168.1.57");
  const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  memcpy(c.mac, mac, 6);
  c.state = 1;
  c.bytes_in = 0x0102030405060708ull;
  c.bytes_out = 9;
  c.reported_in = 10;
  c.reported_out = 11;
  c.last_activity = 12;
  c.created = 13;
  c.auth_time = 14;
  c.login_timeout = 15;
  c.idle_timeout = 16;
  c.mobile = "139";
  uint8_t r[GX_LEASE_RECORD];
  gx_lease_encode(c, r);
  const uint8_t head[] = {0, 0, 0, 0, 192, 168, 1, 57, 1, 2, 3, 4, 5, 6, 0, 0, 1, 0, 0, 0,
                          0, 0, 0, 0, 8,   7,   6, 5,  4, 3, 2, 1, 9, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(r, head, sizeof head), 0);
  EXPECT_EQ(r[40], 10);
  EXPECT_EQ(r[48], 11);
  EXPECT_EQ(r[56], 12);
  EXPECT_EQ(r[64], 13);
  EXPECT_EQ(r[68], 14);
  EXPECT_EQ(r[72], 15);
  EXPECT_EQ(r[76], 16);
  for (int i = 80; i < GX_LEASE_RECORD; i++) EXPECT_EQ(r[i], 0) << i;  // no pointers in the file

  uint8_t two[GX_LEASE_RECORD * 2 + 50];
  memcpy(two, r, GX_LEASE_RECORD);
  memcpy(two + GX_LEASE_RECORD, r, GX_LEASE_RECORD);
  auto back = gx_lease_decode(two, sizeof two);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].ip, c.ip);
  EXPECT_EQ(back[1].bytes_in, c.bytes_in);
  EXPECT_EQ(back[1].idle_timeout, 16);
  EXPECT_TRUE(back[1].mobile.empty());
  EXPECT_TRUE(gx_lease_decode(two, GX_LEASE_RECORD - 1).empty());
}

TEST(PortalCounters, ReadsTheRulesOfEachChain) {
  // As iptables 1.8.9 (nft) prints them; the first rule is a trusted MAC.
  const std::string out =
      "Chain GatrixOut (1 references)\n"
      "    pkts      bytes target     prot opt in     out     source               destination         \n"
      "       0        0 MARK       0    --  *      *       0.0.0.0/0            0.0.0.0/0            MAC "
      "00:11:22:33:44:55 MARK or 0x100\n"
      "      12     3456 MARK       0    --  *      *       192.168.1.57         0.0.0.0/0            MAC "
      "00:1A:2B:3C:4D:57 MARK or 0x239\n"
      "       1 18446744073709551615 MARK 0 -- * * 192.168.1.58 0.0.0.0/0\n"
      "       1 18446744073709551616 MARK 0 -- * * 192.168.1.59 0.0.0.0/0\n"
      "       1      -12 MARK       0    --  *      *       192.168.1.60         0.0.0.0/0\n"
      "       1       12 ACCEPT     0    --  *      *       192.168.1.61         0.0.0.0/0\n"
      "       1       12 MARK       0    --  *      *       192.168.1.999        0.0.0.0/0\n"
      "       1       12 MARK\n";
  auto up = gx_parse_counters(out.data(), out.size(), true);
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].ip, inet_addr("192.168.1.57"));
  EXPECT_EQ(up[0].bytes, 3456u);
  EXPECT_EQ(up[1].bytes, 18446744073709551615ull);

  const std::string in =
      "Chain GatrixIn (1 references)\n"
      "    pkts      bytes target     prot opt in     out     source               destination         \n"
      "       7      999 ACCEPT     0    --  *      *       0.0.0.0/0            192.168.1.57        \n";
  auto down = gx_parse_counters(in.data(), in.size(), false);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].bytes, 999u);
  EXPECT_TRUE(gx_parse_counters(in.data(), in.size(), true).empty());
}

// A MAC of its own for each address, unless a row names another.
std::array<uint8_t, 6> mac_for(in_addr_t ip) {
  uint32_t h = ntohl(ip);
  return {0x02,
          0,
          static_cast<uint8_t>(h >> 24),
          static_cast<uint8_t>(h >> 16),
          static_cast<uint8_t>(h >> 8),
          static_cast<uint8_t>(h)};
}

TEST(PortalLimits, SmsCodesPerAddressPerMacAndInAll) {
  gx_limits_reset();
  const in_addr_t a = inet_addr("192.168.1.57"), b = inet_addr("192.168.1.58"), c = inet_addr("192.168.1.59");
  const std::array<uint8_t, 6> ma = mac_for(a), mb = mac_for(b), mc = mac_for(c);
  struct Step {
    in_addr_t ip;
    std::array<uint8_t, 6> mac;
    int64_t at;
    bool allowed;
  } steps[] = {
      {a, ma, 1000, true},
      {a, ma, 1059, false},
      {b, mb, 1059, true},
      {a, ma, 1060, true},
      {a, ma, 1061, false},
      {b, mb, 1119, true},
      // One host, many addresses: its MAC holds the gap for all of them;
      // and an address behind a new MAC is no new client either.
      {c, ma, 1100, false},
      {c, ma, 1120, true},
      {c, mc, 1130, false},
      {htonl(0x0a000001u), ma, 1150, false},
      {htonl(0x0a000002u), ma, 1179, false},
      {htonl(0x0a000003u), ma, 1180, true},
      {c, mc, 1180, true},
  };
  for (const Step &s : steps) EXPECT_EQ(gx_sms_allow(s.ip, s.mac.data(), s.at), s.allowed) << s.at;

  // All clients together: a minute's total, then one more as each of
  // those ages past the minute.
  gx_limits_reset();
  for (int i = 0; i < 3 * GX_SMS_PER_MINUTE; i++) {
    in_addr_t ip = htonl(0x0a000000u + static_cast<uint32_t>(i));
    EXPECT_EQ(gx_sms_allow(ip, mac_for(ip).data(), 2000 + i), i < GX_SMS_PER_MINUTE) << i;
  }
  EXPECT_TRUE(gx_sms_allow(htonl(0x0b000001u), mac_for(htonl(0x0b000001u)).data(), 2060));
  EXPECT_FALSE(gx_sms_allow(htonl(0x0b000002u), mac_for(htonl(0x0b000002u)).data(), 2060));
  // Many clients over time: the bounded rows keep the minute's senders,
  // by address and by MAC.
  gx_limits_reset();
  for (int i = 0; i < 500; i++) {
    in_addr_t ip = htonl(0x0c000000u + static_cast<uint32_t>(i));
    EXPECT_TRUE(gx_sms_allow(ip, mac_for(ip).data(), 3000 + 7 * i));
  }
  const in_addr_t last = htonl(0x0c000000u + 499);
  EXPECT_FALSE(gx_sms_allow(last, mac_for(htonl(0x0d000000u)).data(), 3000 + 7 * 499 + 59));
  EXPECT_FALSE(gx_sms_allow(htonl(0x0d000000u), mac_for(last).data(), 3000 + 7 * 499 + 59));
}

TEST(PortalLimits, ConnectionsPerAddress) {
  gx_limits_reset();
  const in_addr_t a = inet_addr("192.168.1.57"), b = inet_addr("192.168.1.58");
  for (int i = 0; i < GX_CONN_PER_CLIENT; i++) EXPECT_TRUE(gx_conn_take(a));
  EXPECT_FALSE(gx_conn_take(a));
  EXPECT_TRUE(gx_conn_take(b));
  gx_conn_give(a);
  EXPECT_TRUE(gx_conn_take(a));
  EXPECT_FALSE(gx_conn_take(a));
  // Every address with one connection: as many rows as the server takes.
  gx_limits_reset();
  for (int i = 0; i < GX_MAX_CONN_THREADS; i++)
    EXPECT_TRUE(gx_conn_take(htonl(0x0a000000u + static_cast<uint32_t>(i))));
  gx_conn_give(htonl(0x0a000000u));
  EXPECT_TRUE(gx_conn_take(htonl(0x0b000000u)));
}

TEST(PortalLimits, AnAddressThatLostAConnectionPausesBeforeMakingRoom) {
  gx_limits_reset();
  const in_addr_t a = inet_addr("192.168.1.57"), b = inet_addr("192.168.1.58");
  EXPECT_TRUE(gx_conn_may_evict(a, 5000));
  gx_conn_evicted(a, 5000);
  EXPECT_FALSE(gx_conn_may_evict(a, 5000));
  EXPECT_FALSE(gx_conn_may_evict(a, 5000 + GX_CONN_EVICT_PAUSE_MS - 1));
  EXPECT_TRUE(gx_conn_may_evict(a, 5000 + GX_CONN_EVICT_PAUSE_MS));
  EXPECT_TRUE(gx_conn_may_evict(b, 5000));
  // A further loss within the pause starts it again.
  gx_conn_evicted(a, 5000 + GX_CONN_EVICT_PAUSE_MS / 2);
  EXPECT_FALSE(gx_conn_may_evict(a, 5000 + GX_CONN_EVICT_PAUSE_MS));
  EXPECT_TRUE(gx_conn_may_evict(a, 5000 + GX_CONN_EVICT_PAUSE_MS * 3 / 2));
  // More addresses losing one within a pause than there are rows: the
  // latest marks hold, the oldest go first.
  gx_limits_reset();
  const int n = 2000, rows = 4 * GX_SLOTS;
  auto ip = [](int i) { return htonl(0x0a000000u + static_cast<uint32_t>(i)); };
  for (int i = 0; i < n; i++) gx_conn_evicted(ip(i), 10000 + i / 10);
  for (int i = n - rows; i < n; i++) EXPECT_FALSE(gx_conn_may_evict(ip(i), 10000 + n / 10)) << i;
  EXPECT_TRUE(gx_conn_may_evict(ip(0), 10000 + n / 10));
}

// The waiting go by their address's changes of the last minute, then by
// how long ago its last one was: each change begun counts, one in flight
// makes the address wait, and a minute later the count is gone.
TEST(PortalLimits, ChangesOfTheLastMinuteRankAnAddress) {
  // One thread: a plain value (a 64-bit atomic needs libatomic on a 32-bit target).
  static int64_t now = 990;
  int64_t (*real_uptime)(void) = gx_uptime;
  gx_uptime = [] { return now; };
  gx_limits_reset();
  const in_addr_t a = inet_addr("192.168.1.100"), b = inet_addr("192.168.1.101"), c = inet_addr("192.168.1.102");
  auto change = [](in_addr_t x) {
    if (!gx_change_enter(nullptr, -1, x)) return false;
    gx_change_leave(nullptr, -1, x);
    return true;
  };
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(gx_change_enter(nullptr, -1, a));
    EXPECT_EQ(gx_change_rank(a), -1);
    EXPECT_FALSE(gx_change_enter(nullptr, -1, a)) << "two of one address in flight";
    gx_change_leave(nullptr, -1, a);
  }
  ASSERT_TRUE(change(b));
  EXPECT_GT(gx_change_rank(a), gx_change_rank(b));
  EXPECT_GT(gx_change_rank(b), gx_change_rank(c));
  EXPECT_EQ(gx_change_rank(c), 0);
  // Of two with as many changes, the one whose last lies further back.
  now = 1000;
  ASSERT_TRUE(change(c));
  EXPECT_GT(gx_change_rank(c), gx_change_rank(b));
  // Its change in flight keeps the rank it began with, for the firewall.
  const int64_t b_before = gx_change_rank(b);
  ASSERT_TRUE(gx_change_enter(nullptr, -1, b));
  EXPECT_EQ(gx_change_turn_rank(b), static_cast<uint64_t>(b_before));
  gx_change_leave(nullptr, -1, b);
  now = 990 + 59;
  EXPECT_GT(gx_change_rank(a), gx_change_rank(b));
  // A minute on, the counts are gone; what stays is when each was last.
  now = 990 + 60;
  EXPECT_LT(gx_change_rank(a), gx_change_rank(b));
  EXPECT_LT(gx_change_rank(a), static_cast<int64_t>(1) << 32);
  // More addresses than rows: the table keeps counting, the oldest rows go
  // first and a forgotten address reads as new, never as busy.
  for (uint32_t i = 0; i < 5000; i++) ASSERT_TRUE(change(htonl(0x0a000000u + i)));
  EXPECT_GT(gx_change_rank(htonl(0x0a000000u + 4999)), static_cast<int64_t>(1) << 32);
  EXPECT_GE(gx_change_rank(a), 0);
  gx_limits_reset();
  gx_uptime = real_uptime;
}

// Requests waiting for the firewall go by rank, then in the order they
// asked: a client who keeps changing waits behind a newcomer.
TEST(PortalTurns, LowerRankFirstThenArrival) {
  const unsigned ranks[] = {3, 1, 3, 0, 1};
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiting;
  auto *held = new fw_turn();
  for (int i = 0; i < 5; i++) {
    std::atomic<bool> asking{false};
    waiting.emplace_back([&, i] {
      fw_turn_rank(ranks[i]);
      asking = true;
      fw_turn turn;
      std::lock_guard<std::mutex> lock(m);
      order.push_back(i);
    });
    while (!asking) usleep(1000);
    usleep(50000);  // queued before the next asks
  }
  delete held;
  for (auto &t : waiting) t.join();
  EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 0, 2}));
}

// Connections as socket pairs: the table holds one end, the test watches
// the other for the end of file a shutdown gives.
struct Conn {
  int fd = -1, peer = -1;
  Conn() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
      fd = sv[0];
      peer = sv[1];
    }
  }
  ~Conn() {
    close(fd);
    close(peer);
  }
  Conn(const Conn &) = delete;
  Conn &operator=(const Conn &) = delete;
  bool shut() const {
    struct pollfd p = {peer, POLLIN, 0};
    char c;
    return poll(&p, 1, 0) == 1 && read(peer, &c, 1) == 0;
  }
};

TEST(PortalSlots, LongestWaitingMakesRoomAndWholeRequestsAreKept) {
  static gx_slot_table t = GX_SLOT_TABLE("closed for a new one\n", nullptr, nullptr, nullptr);
  std::vector<Conn> c(GX_SLOTS + 2);
  std::vector<int> slot(c.size(), -1);
  auto take = [&](int i) { return (slot[i] = gx_slot_take(&t, c[i].fd, INADDR_ANY)) >= 0; };
  for (int i = 0; i < GX_MAX_CONN_THREADS; i++) ASSERT_TRUE(take(i));
  EXPECT_TRUE(gx_slot_done(&t, slot[1]));
  // Full: the oldest still waiting goes, the one with its request stays.
  ASSERT_TRUE(take(64));
  EXPECT_TRUE(c[0].shut());
  EXPECT_FALSE(gx_slot_done(&t, slot[0]));
  ASSERT_TRUE(take(65));
  EXPECT_FALSE(c[1].shut());
  EXPECT_TRUE(c[2].shut());
  for (int i = 3; i < 66; i++) EXPECT_FALSE(c[i].shut()) << i;
  // None waiting: the newcomer is refused and nobody is closed.
  for (int i = 3; i < 66; i++) EXPECT_TRUE(gx_slot_done(&t, slot[i]));
  EXPECT_FALSE(take(66));
  for (int i = 1; i < 66; i++) EXPECT_TRUE(i == 2 || !c[i].shut()) << i;
  // Shut-down connections keep their slots until their threads give them
  // back: never more than twice the connections served, and a newcomer
  // waits a moment for one to close before it is turned away.
  for (int i = 0; i < 66; i++) gx_slot_release(&t, slot[i]);
  for (int i = 0; i < GX_SLOTS; i++) ASSERT_TRUE(take(i)) << i;
  for (int i = 0; i < GX_MAX_CONN_THREADS; i++) EXPECT_TRUE(c[i].shut()) << i;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(take(GX_SLOTS));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(GX_SLOT_WAIT_MS));
  EXPECT_FALSE(c[GX_MAX_CONN_THREADS].shut());
  std::thread closer([&] {
    usleep(100000);
    gx_slot_release(&t, slot[0]);
  });
  EXPECT_TRUE(take(GX_SLOTS + 1));
  closer.join();
  EXPECT_TRUE(c[GX_MAX_CONN_THREADS].shut());
  for (int i = 1; i < GX_SLOTS; i++) gx_slot_release(&t, slot[i]);
  gx_slot_release(&t, slot[GX_SLOTS + 1]);
}

// A request stands for a line here: whether one waits in the socket.
bool line_in(int fd) {
  char b[8];
  ssize_t n = recv(fd, b, sizeof b, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 && memchr(b, '\n', static_cast<size_t>(n)) != nullptr;
}

TEST(PortalSlots, ARequestInTheSocketIsWholeBeforeItsThreadReads) {
  static gx_slot_table t = GX_SLOT_TABLE("closed for a new one\n", line_in, nullptr, nullptr);
  std::vector<Conn> c(GX_MAX_CONN_THREADS + 1);
  std::vector<int> slot(c.size(), -1);
  for (int i = 0; i < GX_MAX_CONN_THREADS; i++) ASSERT_GE(slot[i] = gx_slot_take(&t, c[i].fd, INADDR_ANY), 0);
  ASSERT_EQ(write(c[0].peer, "x\n", 2), 2);
  ASSERT_EQ(write(c[1].peer, "x", 1), 1);
  ASSERT_GE(slot[64] = gx_slot_take(&t, c[64].fd, INADDR_ANY), 0);
  EXPECT_FALSE(c[0].shut());
  EXPECT_TRUE(c[1].shut());
  EXPECT_TRUE(gx_slot_done(&t, slot[0]));
  for (int s : slot) gx_slot_release(&t, s);
}

// Those who reconnect the moment they are cut do not cut others in turn:
// the address that just lost a connection is refused, a fresh one still
// makes room.
TEST(PortalSlots, AnAddressThatJustLostAConnectionMakesNoRoom) {
  gx_limits_reset();
  static gx_slot_table t = GX_SLOT_TABLE("closed for a new one\n", nullptr, gx_conn_may_evict, gx_conn_evicted);
  auto ip = [](int i) { return htonl(0xc0a80100u + static_cast<uint32_t>(i)); };
  std::vector<Conn> c(GX_MAX_CONN_THREADS + 4);
  std::vector<int> slot(c.size(), -1);
  for (int i = 0; i < GX_MAX_CONN_THREADS; i++) ASSERT_GE(slot[i] = gx_slot_take(&t, c[i].fd, ip(i)), 0);
  ASSERT_GE(slot[64] = gx_slot_take(&t, c[64].fd, ip(200)), 0);
  EXPECT_TRUE(c[0].shut());
  EXPECT_LT(slot[65] = gx_slot_take(&t, c[65].fd, ip(0)), 0);
  EXPECT_FALSE(c[1].shut());
  // One that lost nothing makes room as well, and the pause holds on.
  ASSERT_GE(slot[66] = gx_slot_take(&t, c[66].fd, ip(5)), 0);
  EXPECT_TRUE(c[1].shut());
  EXPECT_LT(slot[67] = gx_slot_take(&t, c[67].fd, ip(0)), 0);
  for (int i = 2; i < static_cast<int>(c.size()); i++) EXPECT_FALSE(c[i].shut()) << i;
  for (int s : slot) gx_slot_release(&t, s);
}

// A head within its grace is kept, whoever comes; an answer on its way
// gives way only to a newcomer whose whole request is in: first one of an
// address holding more than its share, then the one that moved least.
TEST(PortalSlots, YoungHeadsAreKeptAndAnswersGiveWayToWholeRequests) {
  static gx_slot_table t = GX_SLOT_TABLE("closed for a new one\n", line_in, nullptr, nullptr);
  auto ip = [](int i) { return htonl(0xc0a80100u + static_cast<uint32_t>(i)); };
  std::vector<Conn> c(GX_MAX_CONN_THREADS + 4);
  std::vector<int> slot(c.size(), -1);
  // The last three connections are one address's.
  for (int i = 0; i < GX_MAX_CONN_THREADS; i++) ASSERT_GE(slot[i] = gx_slot_place(&t, c[i].fd, ip(std::min(i, 61))), 0);
  EXPECT_EQ(gx_slot_place(&t, c[64].fd, ip(200)), -3);
  usleep((GX_SLOT_HEAD_GRACE_MS + 100) * 1000);
  ASSERT_GE(slot[64] = gx_slot_place(&t, c[64].fd, ip(200)), 0);
  EXPECT_TRUE(c[0].shut());
  for (int i = 1; i <= 64; i++) {
    EXPECT_TRUE(gx_slot_done(&t, slot[i]));
    gx_slot_sending(&t, slot[i], 1000);
  }
  // The one address's answers moved most, and one other answer least.
  for (int i = 61; i < 64; i++) gx_slot_sending(&t, slot[i], 50000);
  for (int i = 1; i < 61; i++) gx_slot_sending(&t, slot[i], i == 7 ? 1000 : 5000);
  EXPECT_EQ(gx_slot_place(&t, c[65].fd, ip(201)), -3);
  ASSERT_EQ(write(c[65].peer, "x\n", 2), 2);
  ASSERT_GE(slot[65] = gx_slot_place(&t, c[65].fd, ip(201)), 0);
  int shut = 0;
  for (int i = 61; i < 64; i++) shut += c[i].shut();
  EXPECT_EQ(shut, 1);
  EXPECT_FALSE(c[7].shut());
  ASSERT_EQ(write(c[66].peer, "x\n", 2), 2);
  ASSERT_GE(slot[66] = gx_slot_place(&t, c[66].fd, ip(202)), 0);
  EXPECT_TRUE(c[7].shut());
  for (int i = 1; i < 61; i++) EXPECT_TRUE(i == 7 || !c[i].shut()) << i;
  for (int s : slot) gx_slot_release(&t, s);
}

}  // namespace
