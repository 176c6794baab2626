// The /proc readers and the flag request against the real kernel, in the
// sandbox: counters on lo against `ip -s link` after a ping, the forwarding
// writer after sysctl, and a flag word with its top bit set.
#include <gtest/gtest.h>
#include <net/if.h>

#include "routemgr/if_ioctl.h"
#include "routemgr/if_proc.h"
#include "routemgr/if_show.h"
#include "routemgr/interface.h"
#include "routemgr/oserv.h"
#include "shell/log.h"
#include "tests/routemgr/show_fixture.h"
#include "tests/support/support.h"

namespace {

using testsupport::run;

// Each test makes the kernel do something, has the route manager's own functions read the result,
// and compares that with what a command-line tool reports or set. The tests change sysctls and
// links, so the sandbox check comes before each of them.
class KernelQuery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The interface list outlives a single test, so it is set up only when there is none yet.
    if (!iflist) if_init();
  }
  void SetUp() override { REQUIRE_SANDBOX(); }
};

// A number that follows "key": in the JSON text after from.
unsigned long json_number(const std::string &json, const std::string &key, size_t from) {
  // key.size() + 3 steps over the two quotes and the colon, 8 characters for "bytes", so the
  // number must follow the colon directly. A missing key fails the test and yields 0.
  size_t at = json.find("\"" + key + "\":", from);
  EXPECT_NE(at, std::string::npos) << key;
  return at == std::string::npos ? 0 : strtoul(json.c_str() + at + key.size() + 3, nullptr, 10);
}

TEST_F(KernelQuery, LoopbackCountersEqualIpAfterAPing) {
  ASSERT_EQ(run({"ping", "-c", "3", "-i", "0.01", "-q", "127.0.0.1"}).exit_code, 0);
  ASSERT_EQ(ifstat_update_proc(), 0);
  auto r = run({"ip", "-s", "-j", "link", "show", "lo"});
  // The rx and tx objects use the same key names, so each lookup starts at the offset of its own
  // section.
  size_t rx = r.out.find("\"rx\":");
  size_t tx = r.out.find("\"tx\":");
  ASSERT_NE(rx, std::string::npos) << r.out;
  struct interface *lo = if_lookup_by_name("lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->stats.rx_bytes, json_number(r.out, "bytes", rx));
  EXPECT_EQ(lo->stats.rx_packets, json_number(r.out, "packets", rx));
  // Over loopback the three requests and the three replies are all received on lo, which makes at
  // least 6 packets.
  EXPECT_GE(lo->stats.rx_packets, 6u);
  EXPECT_EQ(lo->stats.tx_bytes, json_number(r.out, "bytes", tx));
  EXPECT_EQ(lo->stats.tx_packets, json_number(r.out, "packets", tx));
  EXPECT_EQ(lo->stats.rx_multicast, json_number(r.out, "multicast", rx));

  showtest::Session s;
  if_print_detail(s.vty, lo);
  // Only the counter reader has added lo here, so it has no kernel index and prints as a pseudo
  // interface.
  EXPECT_EQ(s.take(), "Interface lo\r\n  index 0 pseudo interface\r\n");
}

TEST_F(KernelQuery, ForwardingSwitchedOnAndWrittenOff) {
  EXPECT_EQ(ipforward_on(), 1);
  EXPECT_EQ(run({"sysctl", "-n", "net.ipv4.ip_forward"}).out, "1\n");
  showtest::Session s;
  config_write_forwarding(s.vty);
  EXPECT_EQ(s.take(), "!\r\n");
  // Changed behind the route manager's back, so ipforward() can answer 0 only by asking the kernel
  // again. The writer adds a line just for the off state; the "!" is written in both.
  ASSERT_EQ(run({"sysctl", "-q", "-w", "net.ipv4.ip_forward=0"}).exit_code, 0);
  EXPECT_EQ(ipforward(), 0);
  config_write_forwarding(s.vty);
  EXPECT_EQ(s.take(), "no ip forwarding\r\n!\r\n");
}

TEST_F(KernelQuery, TopFlagBitIsZeroExtended) {
  ASSERT_EQ(run({"ip", "link", "add", "q0", "type", "ifb"}).exit_code, 0);
  ASSERT_EQ(run({"ip", "link", "set", "q0", "dynamic", "on", "up"}).exit_code, 0);
  struct interface *q = if_get_by_name("q0");
  if_get_flags(q);
  // The flag request returns a 16-bit signed field. Widened with its sign, 0x8043 would become
  // 0xffff8043; the mask keeps bits 15 to 31, so any stray upper bit breaks the comparison.
  EXPECT_EQ(q->flags & 0xffff8000u, 0x8000u) << std::hex << q->flags;
  EXPECT_TRUE(if_is_up(q));
  run({"ip", "link", "del", "q0"});
}

}  // namespace
