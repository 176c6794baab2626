// The M2M agent client against the stand-in agent (tools/portal): message
// texts byte for byte and in order, heartbeat lines, the reply rules, and a
// stuck agent that must not slow the timer passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "portal/daemon.h"
#include "portal/firewall.h"
#include "portal/gatrix_seams.h"
#include "tests/portal/hooks.h"
#include "tests/support/support.h"

namespace {

using hooks::ip;
using testsupport::Child;

// Starts the agent as a child process and checks the client side by what that process logs and
// prints. Events go through the real queue and its sender to the agent, while the authorisation
// query is a direct call whose result and duration are measured. The log file is shared by all the
// tests, so agent() has to run before the traffic a test wants to see. Sending runs apart from the
// test, so a test drains the queue before it reads the log.
const char kLog[] = "/tmp/m2m.log";

// Words in prefix go ahead of the agent's path, so a wrapper command can start it. The old log is
// removed first, and waiting for "ready" keeps a test from sending before the agent is up.
std::unique_ptr<Child> agent(std::vector<std::string> args = {}, std::vector<std::string> prefix = {}) {
  unlink(kLog);
  std::vector<std::string> argv = prefix;
  argv.push_back(testsupport::build_path("tools/portal/m2m_agent"));
  argv.insert(argv.end(), args.begin(), args.end());
  auto a = std::make_unique<Child>(argv);
  EXPECT_TRUE(a->wait_output("ready\n")) << a->err();
  return a;
}

// Returns only lines that already have their CR LF, so a line still being written is left out. The
// CR LF stays in each string, which lets comparisons cover the line ending too.
std::vector<std::string> log_lines() {
  std::string all = testsupport::read_file(kLog);
  std::vector<std::string> lines;
  size_t pos = 0, end;
  while ((end = all.find("\r\n", pos)) != std::string::npos) {
    lines.push_back(all.substr(pos, end + 2 - pos));
    pos = end + 2;
  }
  return lines;
}

double seconds_of(const std::function<void()> &fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class PortalM2m : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_EQ(testsupport::private_tmpfs("/var"), "");
    hooks::install();
    // Set after hooks::install() so that this choice is the one in force during the test.
    gx_m2m_queue = hooks::real_m2m_queue;  // the real queue and sender
    gx_m2m_start();
    g_gatrix.debug = 1;
  }
  void TearDown() override { hooks::uninstall(); }

  // The ARP entry goes in first because the new record takes its MAC from there: octet 57 gives
  // 02:00:00:00:00:39. Creating a client also queues a "3:5" event, which tests must expect or
  // clear away.
  gtclient_rec *client(int octet) {
    char addr[32];
    snprintf(addr, sizeof addr, "192.168.1.%d", octet);
    hooks::arp[ip(addr)] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(octet)};
    return gtclient_find_by_ip(&g_gtclient_list, ip(addr), 1);
  }
};

TEST_F(PortalM2m, EventsArriveByteForByteAndInOrder) {
  auto a = agent();
  gtclient_rec *c = client(57);
  c->mobile = "13800000000";
  c->code = "654321";
  c->login_timeout = 60;
  fw_auth_action(c, 1);
  c->state = 1;
  c->auth_time = 1000;
  hooks::listing["GatrixOut"] = hooks::chain_text(true, {{"192.168.1.57", 1500}});
  hooks::listing["GatrixIn"] = hooks::chain_text(false, {{"192.168.1.57", 2500}});
  // Authorised at 1000 with a limit of 60, the client is 61 past its start here, so the pass ends
  // its login. The closing event carries 1500 + 2500 = 4000 bytes.
  hooks::clock_now = 1061;
  check_gtclient_timeout(&g_gtclient_list, 0);
  ASSERT_TRUE(gx_m2m_drain(5000));
  // An empty queue does not mean the agent has finished writing its log, hence the second wait.
  testsupport::wait_until([] { return log_lines().size() >= 3; });
  const std::vector<std::string> expected = {
      "1:02:00:00:00:00:39,3:5,2:0\r\n",
      "1:02:00:00:00:00:39,3:1,2:0,11:13800000000,9:654321\r\n",
      "1:02:00:00:00:00:39,3:3,2:4000\r\n",
  };
  EXPECT_EQ(log_lines(), expected);
  // One connection per message.
  testsupport::wait_until([&] { return a->out().size() >= strlen("ready\n") + 3 * strlen("conn 00\n"); });
  std::string conns = "ready\n";
  // The agent prints the size of what each connection brought, CR LF included: 29, 53 and 32 bytes
  // here.
  for (const auto &m : expected) conns += "conn " + std::to_string(m.size()) + "\n";
  EXPECT_EQ(a->out(), conns);
}

TEST_F(PortalM2m, SixtyClientHeartbeatIsSplitIntoShortLines) {
  auto a = agent();
  std::vector<std::pair<std::string, uint64_t>> up;
  for (int i = 1; i <= 60; i++) {
    gtclient_rec *c = client(i);
    c->reported_out = 0;
    char addr[32];
    snprintf(addr, sizeof addr, "192.168.1.%d", i);
    // Counts beyond 32 bits, each different, so a truncated or repeated record changes the sum;
    // the small parts add up to 1 + 2 + ... + 60 = 1830.
    up.push_back({addr, 1000000000000ull + static_cast<uint64_t>(i)});
  }
  ASSERT_TRUE(gx_m2m_drain(5000));
  testsupport::wait_until([] { return log_lines().size() >= 60; });
  // Drops the 60 new-client lines. Had the test not waited for them, a late one could land among
  // the heartbeat lines.
  unlink(kLog);
  hooks::listing["GatrixOut"] = hooks::chain_text(true, up);
  check_gtclient_timeout(&g_gtclient_list, 1);
  ASSERT_TRUE(gx_m2m_drain(5000));
  usleep(100000);
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  int records = 0;
  unsigned long long sum = 0;
  for (const auto &l : lines) {
    EXPECT_LE(l.size(), 1200u);
    size_t pos = 0;
    while ((pos = l.find(",3:2,2:", pos)) != std::string::npos) {
      // Steps over the 7 characters of ",3:2,2:" to the digits; strtoull stops at the first
      // character after them.
      pos += 7;
      sum += strtoull(l.c_str() + pos, nullptr, 10);
      records++;
    }
  }
  EXPECT_EQ(records, 60);
  // Every record keeps its whole count.
  EXPECT_EQ(sum, 60 * 1000000000000ull + 1830);
}

TEST_F(PortalM2m, OnlyAnExactOkAuthorises) {
  const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x57};
  struct Case {
    std::vector<std::string> args;
    bool authorised;
    double max_seconds;
  };
  // The times bracket the client's patience: an answer held back for 2000 ms still counts, while
  // with 3600 ms the call must return false before 3.5 s, ahead of the answer. Other case, or
  // anything after "ok", is a refusal.
  const Case cases[] = {
      {{"-r", "ok"}, true, 1.0},      {{"-r", "ok", "-w", "2000"}, true, 3.0},
      {{"-r", "OK"}, false, 1.0},     {{"-r", "ok\\r\\n"}, false, 1.0},
      {{"-n"}, false, 1.0},           {{"-r", "ok", "-w", "3600"}, false, 3.5},
      {{"-m", "silent"}, false, 3.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(hooks::join(c.args));
    auto a = agent(c.args);
    bool got = false;
    double t = seconds_of([&] { got = client_status_from_m2m(mac); });
    EXPECT_EQ(got, c.authorised);
    EXPECT_LT(t, c.max_seconds);
    // The query is logged whatever the reply, once per call, with the MAC in upper case and two
    // digits per byte.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"query:auth_status,mac:00:1A:2B:3C:4D:57\r\n"});
  }
  // No agent at all, and an agent that is not who it should be.
  unlink(GX_M2M_SOCK);
  EXPECT_FALSE(client_status_from_m2m(mac));
  testing::internal::CaptureStdout();
  {
    // This agent would answer "ok", so the refusal can only come from the user it runs as.
    auto a = agent({"-r", "ok"}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_FALSE(client_status_from_m2m(mac));
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("nd: m2m peer is not the agent, refused\n"), std::string::npos) << out;
  EXPECT_NE(out.find("qres error"), std::string::npos);
}

TEST_F(PortalM2m, StuckAgentKeepsTheTimerPaceAndLostEventsAreTraced) {
  auto a = agent({"-m", "noaccept", "-b", "1"});
  for (int i = 1; i <= 5; i++) client(i);
  testing::internal::CaptureStdout();
  // Each pass reports a heartbeat to an agent that takes nothing.
  double worst = 0;
  for (unsigned long pass = 0; pass < 3; pass++) {
    worst = std::max(worst, seconds_of([&] { gx_timer_pass(pass, 1); }));
  }
  // A lost authorisation event: its SMS code stays out of the trace. The
  // sender frees a place whenever a delivery gives up, so the queue is
  // filled again until the event finds it full.
  g_gtclient_list->mobile = "13800000001";
  g_gtclient_list->code = "604211";
  // The trace ends after "2:0"; the mobile number and code that follow in a delivered event are
  // left off.
  const std::string auth_lost = "m2m queue full, message lost: 1:02:00:00:00:00:05,3:1,2:0\n";
  std::string out;
  for (int round = 0; round < 20 && out.find(auth_lost) == std::string::npos; round++) {
    // The first round still uses the capture opened before the timer passes; gtest allows only one
    // stdout capture at a time.
    if (round) testing::internal::CaptureStdout();
    for (int i = 0; i < 80; i++) gx_status_send(g_gtclient_list, GX_EVENT_HEARTBEAT);
    gx_status_send(g_gtclient_list, GX_EVENT_AUTH);
    out += testing::internal::GetCapturedStdout();
  }
  EXPECT_LT(worst, 0.2);
  EXPECT_NE(out.find("m2m queue full, message lost: 1:02:00:00:00:00:05,3:2,2:0\n"), std::string::npos);
  EXPECT_NE(out.find(auth_lost), std::string::npos) << out;
  EXPECT_EQ(out.find("604211"), std::string::npos);
}

TEST_F(PortalM2m, HeartbeatIntervalValues) {
  setenv("NVRAM_FILE", "/var/nvram", 1);
  // A null stands for an unset key. Text that is not wholly a number counts as off, so "10x" gives
  // 0 and not 10.
  const std::pair<const char *, int> cases[] = {{nullptr, 0}, {"", 0},    {"-5", 0},  {"0", 0},
                                                {"abc", 0},   {"10x", 0}, {"30", 30}, {"1", 1}};
  for (const auto &c : cases) {
    if (c.first) {
      nvram_set("m2m_heartbeat_intval", c.first);
    } else {
      nvram_unset("m2m_heartbeat_intval");
    }
    EXPECT_EQ(gx_heartbeat_interval(), c.second) << (c.first ? c.first : "unset");
  }
  // Off: passes never report a heartbeat.
  auto a = agent();
  client(9);
  ASSERT_TRUE(gx_m2m_drain(5000));
  ASSERT_TRUE(a->wait_output("conn "));  // the agent has logged the new client
  unlink(kLog);
  for (unsigned long pass = 0; pass < 3; pass++) gx_timer_pass(pass, 0);
  ASSERT_TRUE(gx_m2m_drain(5000));
  // The log was removed before the passes, so a single message would have brought it back with a
  // line.
  EXPECT_TRUE(log_lines().empty());
  unsetenv("NVRAM_FILE");
}

}  // namespace
