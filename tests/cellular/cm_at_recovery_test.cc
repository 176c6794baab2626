// The modem loop over the AT path in this process, against the simulated
// AT modem (a child on a pty at /dev/ttyUSB3 of the sandbox's private
// /dev), on a driven clock: the connect status polled 15 times a second
// apart, and repeated hang-ups with re-detection that leave this process's
// threads and descriptors as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/spawn.h"
#include "cellular/cm/cm_state_machine.h"
#include "cellular/cm/core/cm_run.h"
#include "cellular/cm/core/harvon_seams.h"
#include "tests/cellular/capture.h"
#include "tests/cellular/counts.h"
#include "tests/cellular/driven_clock.h"
#include "tests/cellular/netns_fixture.h"

namespace {

namespace dc = drivenclock;

std::vector<cm_argv> ran;
int record_exec(const cm_argv &argv, std::string *) {
  ran.push_back(argv);
  return 0;
}

class AtLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    saved_exec_ = cm_exec;
    cm_exec = record_exec;
    ran.clear();
    memset(&profile_, 0, sizeof(profile_));
    profile_.pdp = 1;
    profile_.enable_ipv4 = 1;
    last_link_flags = -1;
    g_stop_requested = 0;
  }
  void TearDown() override {
    if (saved_exec_) cm_exec = saved_exec_;
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGALRM, SIG_DFL);
  }
  int run_loop() {
    StdoutCapture cap;
    int r = cm_modem_loop_at("/sys", &profile_);
    log_ = cap.text();
    return r;
  }
  std::string tail() const { return log_.size() > 6000 ? log_.substr(log_.size() - 6000) : log_; }

  e2e::World world_;
  CM_PROFILE profile_;
  std::string log_;
  int (*saved_exec_)(const cm_argv &, std::string *) = nullptr;
};

TEST_F(AtLoop, ConnectStatusIsPolledFifteenTimesASecondApart) {
  e2e::Options o;
  o.at = true;
  o.dhcp_server = false;
  o.at_options = {"--status-polls", "17"};
  ASSERT_TRUE(world_.setup(o)) << world_.error();
  dc::Install clock;
  dc::limit_ms = 120000;
  dc::on_idle = [&](int) {
    if (last_link_flags == CM_LINK_IPV4) raise(SIGTERM);
    return last_link_flags == CM_LINK_IPV4;
  };
  EXPECT_EQ(run_loop(), 0);
  EXPECT_FALSE(dc::limit_hit) << tail();
  std::vector<std::string> got = at_sim_received(world_.sim_log());
  size_t connect = std::find(got.begin(), got.end(), "AT+HNETDEVCTL=1,1,1") - got.begin();
  ASSERT_LT(connect, got.size()) << world_.sim_log();
  size_t polls = 0;
  while (connect + 1 + polls < got.size() && got[connect + 1 + polls] == "AT+HNETDEVSTATUS=1") polls++;
  // Fifteen from the connect, then the address request.
  EXPECT_EQ(polls, 16u) << world_.sim_log();
  // Fifteen one-second pauses in a row, nothing between them.
  size_t run = 0, longest = 0;
  for (const dc::Sleep &s : dc::sleeps) {
    run = s.ms == 1000 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_GE(longest, 15u);
  // Asked on afterwards by the checks, the call comes up and DHCP runs.
  bool dhcp = false;
  for (const cm_argv &a : ran) dhcp |= spawn_argv_text(a) == "busybox udhcpc -f -n -q -t 5 -i wwan0";
  EXPECT_TRUE(dhcp) << tail();
  EXPECT_NE(log_.find("requestGetIPAddress 192.0.2.10\n"), std::string::npos) << tail();
}

TEST_F(AtLoop, RepeatedHangUpsLeaveThreadsAndDescriptorsAsTheyWere) {
  constexpr int CYCLES = 20;
  e2e::Options o;
  o.at = true;
  o.dhcp_server = false;
  o.at_options = {"--unregistered"};
  ASSERT_TRUE(world_.setup(o)) << world_.error();
  dc::Install clock;
  dc::limit_ms = 24U * 3600U * 1000U;
  std::vector<size_t> fds, tasks;
  size_t runs_seen = 0;
  // Idle after a run's first check: count, then hang the modem up.
  dc::on_idle = [&](int) {
    std::string sim = world_.sim_log();
    size_t hangups = 0;
    for (size_t at = sim.find("hangup"); at != std::string::npos; at = sim.find("hangup", at + 1)) hangups++;
    if (hangups != runs_seen) return false;  // the last hang-up is not through yet
    fds.push_back(open_fds());
    tasks.push_back(threads());
    runs_seen++;
    if (runs_seen > static_cast<size_t>(CYCLES)) {
      raise(SIGTERM);
    } else {
      world_.modem()->signal(SIGHUP);
    }
    return true;
  };
  // The pause before detecting again takes real time, so the modem is back.
  dc::on_sleep = [](uint32_t ms) {
    if (ms >= 1000) usleep(20000);
  };
  g_donot_exit_when_modem_hangup = 1;
  EXPECT_EQ(run_loop(), 0);
  EXPECT_FALSE(dc::limit_hit) << tail();
  ASSERT_EQ(fds.size(), static_cast<size_t>(CYCLES) + 1) << tail();
  for (size_t i = 1; i < fds.size(); i++) {
    EXPECT_EQ(fds[i], fds[0]) << "run " << i;
    EXPECT_EQ(tasks[i], tasks[0]) << "run " << i;
  }
  std::string sim = world_.sim_log();
  size_t opens = 0;
  for (const std::string &c : at_sim_received(sim)) opens += c == "ATE0Q0V1";
  EXPECT_EQ(opens, static_cast<size_t>(CYCLES) + 1) << sim;
}

}  // namespace
