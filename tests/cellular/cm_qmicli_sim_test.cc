// Debian's qmicli reads the simulated modem's SIM, PIN, radio-power and
// registration answers over a pty, inside the sandbox, so that the
// simulator and the connection manager cannot share a misreading of a
// message. Each case runs its steps in order against one modem, whose
// card state carries over from step to step (a wrong PIN costs a try).
// And the pty itself: one answer per read, none held back by a timer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::run;

struct Step {
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> expect;
};

struct Case {
  const char *name;
  const char *scenario;
  std::vector<Step> steps;
};

class QmicliSim : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
};

void run_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    std::string link = dir.file("qmi0");
    testsupport::write_file(dir.file("scenario"), c.scenario);
    Child sim({testsupport::build_path("tools/cellular/qmi-sim"), "--pty", link, "--scenario", dir.file("scenario")});
    ASSERT_TRUE(sim.wait_output("ready"));
    for (const Step &s : c.steps) {
      std::vector<std::string> cmd = {"qmicli", "-d", link, "--device-open-qmi"};
      cmd.insert(cmd.end(), s.args.begin(), s.args.end());
      testsupport::Result r = run(cmd);
      std::string text = r.out + r.err;
      EXPECT_EQ(r.exit_code, s.exit_code) << s.args[0] << "\n" << text;
      for (const std::string &e : s.expect)
        EXPECT_NE(text.find(e), std::string::npos) << s.args[0] << ": " << e << "\n" << text;
      // A TLV of the wrong size shows as bytes left over or a field it could not read.
      EXPECT_EQ(text.find("unread"), std::string::npos) << s.args[0] << "\n" << text;
      EXPECT_EQ(text.find("couldn't read"), std::string::npos) << s.args[0] << "\n" << text;
    }
  }
}

TEST_F(QmicliSim, SimAndPinAnswers) {
  run_cases({
      {"PIN required, a wrong PIN, then the right one",
       "pin-state 1\n",
       {{{"--dms-uim-get-state"}, 0, {"State: 'locked-or-failed'"}},
        {{"--dms-uim-get-pin-status"}, 0, {"Status: enabled-not-verified", "Verify: 3", "Unblock: 10"}},
        {{"--uim-get-card-status"},
         0,
         {"Primary GW:   slot '1', application '1'", "Card state: 'present'",
          "Application state: 'pin1-or-upin-pin-required'", "UPIN replaces PIN1: 'no'",
          "PIN1 state: 'enabled-not-verified'", "PIN1 retries: '3'", "PUK1 retries: '10'"}},
        {{"--uim-verify-pin=PIN1,9999"}, 1, {"'IncorrectPin'", "Verify: 2", "Unblock: 10"}},
        {{"--uim-get-card-status"}, 0, {"PIN1 retries: '2'"}},
        {{"--dms-uim-verify-pin=PIN,1234"}, 0, {"PIN verified successfully"}},
        {{"--uim-get-card-status"},
         0,
         {"Application state: 'ready'", "PIN1 state: 'enabled-verified'", "PIN1 retries: '3'"}},
        {{"--dms-uim-get-state"}, 0, {"State: 'initialization-completed'"}}}},
      {"universal PIN",
       "universal-pin\npin-state 1\n",
       {{{"--uim-get-card-status"},
         0,
         {"UPIN state: 'enabled-not-verified'", "UPIN retries: '3'", "UPUK retries: '10'", "UPIN replaces PIN1: 'yes'",
          "Application state: 'pin1-or-upin-pin-required'"}}}},
      {"PIN blocked: PUK needed",
       "pin-state 4\n",
       {{{"--uim-get-card-status"},
         0,
         {"Application state: 'puk1-or-upin-puk-required'", "PIN1 state: 'blocked'", "PIN1 retries: '0'",
          "PUK1 retries: '10'"}},
        {{"--dms-uim-get-pin-status"}, 0, {"Status: blocked", "Verify: 0", "Unblock: 10"}},
        {{"--uim-verify-pin=PIN1,1234"}, 1, {"'PinBlocked'", "Verify: 0"}}}},
      {"PIN permanently blocked",
       "pin-state 5\n",
       {{{"--uim-get-card-status"},
         0,
         {"Application state: 'pin1-blocked'", "PIN1 state: 'permanently-blocked'", "PUK1 retries: '0'"}},
        {{"--dms-uim-get-pin-status"}, 0, {"Status: permanently-blocked", "Unblock: 0"}},
        {{"--uim-verify-pin=PIN1,1234"}, 1, {"'PinAlwaysBlocked'"}}}},
      {"no card",
       "card absent\n",
       {{{"--uim-get-card-status"}, 0, {"Card state: 'absent'", "Primary GW:   session doesn't exist"}},
        {{"--dms-uim-get-state"}, 0, {"State: 'not-present'"}}}},
  });
}

TEST_F(QmicliSim, RadioPowerAnswers) {
  run_cases({
      {"radio power",
       "",
       {{{"--dms-set-operating-mode=low-power"}, 0, {"Operating mode set successfully"}},
        {{"--uim-sim-power-off=1"}, 0, {"Successfully performed SIM power off"}},
        {{"--dms-set-operating-mode=online"}, 0, {"Operating mode set successfully"}},
        {{"--uim-sim-power-on=1"}, 0, {"Successfully performed SIM power on"}}}},
  });
}

TEST_F(QmicliSim, RegistrationAnswers) {
  run_cases({
      {"LTE with EN-DC",
       "network 5g-nsa\nplmn 460 1\n",
       {{{"--nas-get-system-info"},
         0,
         {"LTE service:", "Status: 'available'", "Domain: 'cs-ps'", "MCC: '460'", "MNC: '01'",
          "5G NSA Available: 'yes'", "DCNR Restriction: 'no'"}},
        {{"--nas-get-home-network"}, 0, {"MCC: '460'", "MNC: '1'"}},
        {{"--nas-get-serving-system"}, 0, {"Registration state: 'registered'", "PS: 'attached'", "MCC: '460'"}}}},
      {"5G SA",
       "network 5g-sa\nplmn 262 2\n",
       {{{"--nas-get-system-info"}, 0, {"5G SA service:", "MCC: '262'", "MNC: '02'"}}}},
      {"CDMA 1x",
       "network cdma\nplmn 310 12\n",
       {{{"--nas-get-system-info"}, 0, {"CDMA 1x service:", "MCC: '310'", "MNC: '12'"}}}},
      {"eHRPD",
       "network ehrpd\n",
       {{{"--nas-get-system-info", "-v"}, 0, {"personality_valid = 'yes' personality = 'ehrpd'"}}}},
      {"not registered",
       "registered 0\n",
       {{{"--nas-get-serving-system"}, 0, {"Registration state: 'not-registered-searching'", "PS: 'detached'"}}}},
  });
}

// Each CTL sync request is answered twice (a duplicate); a pty keeps no
// boundaries, so the second copy must wait until the first was read, by a
// slow reader too, and a quick reader must get both at once.
TEST_F(QmicliSim, PtyAnswersOneAtATimeWithoutATimer) {
  testsupport::TempDir dir;
  std::string link = dir.file("qmi0");
  testsupport::write_file(dir.file("scenario"), "dup 0 0x0027 -1\n");
  Child sim({testsupport::build_path("tools/cellular/qmi-sim"), "--pty", link, "--scenario", dir.file("scenario")});
  ASSERT_TRUE(sim.wait_output("ready"));
  int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct termios tio;
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  cfmakeraw(&tio);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
  // One read of what is there: its size, or -1 when nothing came in 2 s.
  auto read_one = [fd](unsigned delay_us) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return -1;
    usleep(delay_us);
    unsigned char b[512];
    return static_cast<int>(read(fd, b, sizeof(b)));
  };
  const unsigned char sync[] = {0x01, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x27, 0x00, 0x00, 0x00};
  const int answer = 19;  // the sync answer: QMUX length 18 and the interface byte
  for (unsigned delay_us : {30000u, 0u}) {
    SCOPED_TRACE(delay_us);
    int rounds = delay_us ? 5 : 50;
    long start = testsupport::now_ms();
    for (int i = 0; i < rounds; i++) {
      ASSERT_EQ(write(fd, sync, sizeof(sync)), static_cast<ssize_t>(sizeof(sync)));
      ASSERT_EQ(read_one(delay_us), answer);
      ASSERT_EQ(read_one(delay_us), answer);
    }
    // 100 answers: a few milliseconds each at most (waiting on a timer
    // took up to 20).
    if (!delay_us) {
      EXPECT_LT(testsupport::now_ms() - start, 500);
    }
  }
  close(fd);
}

}  // namespace
