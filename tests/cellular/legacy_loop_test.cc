// The legacy connection loop against the simulated modem, in process, on
// the driven clock; programs are recorded, not run.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_link.h"
#include "cellular/legacy/legacy_main.h"
#include "cellular/legacy/legacy_qmi.h"
#include "cellular/legacy/legacy_requests.h"
#include "tests/cellular/driven_clock.h"
#include "tests/cellular/legacy_editions_fixture.h"
#include "tests/cellular/legacy_sim_pair.h"
#include "tests/support/support.h"
#include "tools/cellular/qmi_sim.h"

using namespace legacy;

namespace {

using legacysim::programs;
using legacysim::rec_mutex;
using legacysim::record_request;

class LegacyLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    legacysim::fresh_process();
    if (HasFatalFailure()) return;
    qmi_uim_mode = -1;
    wait_modules_connect = 0;
    reset_link_state();
    dhcpv6_clients = 0;
    memset(&profile, 0, sizeof(profile));
    profile.pdp = 1;
    profile.qmichannel = "/dev/cdc-wdm0";
    profile.usbnet_adapter = "usb0";
    start_program = legacysim::record_program;
    legacysim::clear_records();
    qmisim::set_request_hook(record_request);
    out.reset(new Output(false));
  }
  void TearDown() override {
    qmisim::set_request_hook(nullptr);
    modem.stop();
    for (int *fds : {main_control_fd, qmidevice_control_fd}) close(fds[0]), close(fds[1]);
    qmi_exchange_reset();
    out.reset();
    signal(SIGTERM, SIG_DFL);
  }
  void start(const qmisim::Scenario &s) {
    modem.start(s);
    ASSERT_EQ(QmiWwanInit(&profile), 0);
    std::lock_guard<std::mutex> lock(rec_mutex);
    legacysim::seen.clear();
  }
  // Requests as "service:msg", control messages left out.
  std::vector<std::string> order() { return legacysim::order(getenv("SHOW_AT") != nullptr); }
  std::vector<uint32_t> times_of(uint8_t service, uint16_t msg) { return legacysim::times_of(service, msg); }
  std::string log() {
    return out->text();
  }

  CM_PROFILE profile;
  legacysim::ModemPair modem;
  std::unique_ptr<Output> out;
};

using V = std::vector<std::string>;

TEST_F(LegacyLoop, StartUpDialLinkUpAndStop) {
  drivenclock::Install clock;
  qmisim::Scenario s;
  // The modem reports the call after the dial.
  s.indications.push_back({1, 0x20, 1, 0x22, 1});
  start(s);
  bool stopped = false;
  drivenclock::on_idle = [&](int) {
    if (stopped) return false;
    std::lock_guard<std::mutex> lock(rec_mutex);
    bool up = false;
    for (const std::string &p : programs) up |= p.rfind("busybox udhcpc", 0) == 0;
    // Until the call is reported, give the modem's indication real time.
    if (!up) return true;
    stopped = true;
    raise(SIGTERM);
    return true;
  };
  EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
  V got = order();
  V start_up = {"2:23", "26:20", "2:44", "1:2b", "3:24", "1:22",  // start-up requests
                "1:22", "3:24", "1:20",                           // the dial
                "1:22", "1:2d"};                                  // the call reported: its address
  ASSERT_GE(got.size(), start_up.size());
  EXPECT_EQ(V(got.begin(), got.begin() + static_cast<long>(start_up.size())), start_up) << testing::PrintToString(got);
  EXPECT_EQ(got.back(), "1:21");  // the stop ends the call
  std::lock_guard<std::mutex> lock(rec_mutex);
  EXPECT_EQ(programs, (V{"ifconfig usb0 up", "busybox udhcpc -f -n -q -t 5 -i usb0", "ifconfig usb0 down"}));
  EXPECT_LT(drivenclock::elapsed(), 15000U);
}

TEST_F(LegacyLoop, RedialEveryFiveSecondsAndRadioResetAtMostEvery46) {
  drivenclock::Install clock;
  drivenclock::limit_ms = 120000;
  qmisim::Scenario s;
  s.registered = false;
  start(s);
  EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
  // Registration asked at start-up, then once per dial.
  std::vector<uint32_t> dials = times_of(3, 0x24);
  ASSERT_GE(dials.size(), 20U);
  for (size_t i = 2; i < dials.size(); i++) {
    uint32_t gap = dials[i] - dials[i - 1];
    EXPECT_GE(gap, 5000U) << i;
    EXPECT_LT(gap, 5500U) << i;
  }
  std::vector<uint32_t> resets = times_of(2, 0x2E);
  ASSERT_EQ(resets.size(), 4U);  // low power, online; twice
  EXPECT_GE(resets[0], 46000U);
  EXPECT_GE(resets[2] - resets[0], 46000U);
  EXPECT_LT(resets[2] - resets[0], 56000U);
  EXPECT_EQ(times_of(1, 0x20).size(), 0U);  // never registered: no dial sent
}

TEST_F(LegacyLoop, TermDuringADialEndsAtOnceWithoutIpv6DialOrReset) {
  drivenclock::Install clock;
  qmisim::Scenario s;
  s.rules.push_back({qmisim::Rule::DROP, 1, 0x20, -1, 0, 0});
  profile.ipv6_flags = 0x40;
  start(s);
  std::thread term;
  drivenclock::on_idle = [&](int) { return false; };
  qmisim::set_request_hook([](uint8_t service, uint16_t msg) {
    record_request(service, msg);
    if (service == 1 && msg == 0x20) kill(getpid(), SIGTERM);
  });
  uint32_t t0 = clock_msec();
  EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
  EXPECT_LT(clock_msec() - t0, 10000U);
  EXPECT_EQ(times_of(1, 0x20).size(), 1U);   // no IPv6 dial
  EXPECT_EQ(times_of(2, 0x2E).size(), 0U);   // no radio reset
  EXPECT_EQ(times_of(17, 0x20).size(), 0U);
  // The clients are released.
  std::vector<uint32_t> released = times_of(0, 0x23);
  EXPECT_EQ(released.size(), 6U);
}

TEST_F(LegacyLoop, UsrSignalsDialAndCheck) {
  drivenclock::Install clock;
  qmisim::Scenario s;
  s.indications.push_back({1, 0x20, 1, 0x22, 1});
  debug_qmi = 1;
  start(s);
  int step = 0;
  drivenclock::on_idle = [&](int) {
    std::lock_guard<std::mutex> lock(rec_mutex);
    bool up = false;
    for (const std::string &p : programs) up |= p.rfind("busybox udhcpc", 0) == 0;
    if (!up) return true;
    if (step == 0) {
      step = 1;
      raise(SIGUSR1);  // the call is up: the dial finds it and does nothing
      return true;
    }
    if (step == 1) {
      step = 2;
      raise(SIGUSR2);  // the check compares the addresses
      return true;
    }
    if (step == 2) {
      step = 3;
      raise(SIGTERM);
      return true;
    }
    return false;
  };
  EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
  debug_qmi = 0;
  EXPECT_EQ(times_of(1, 0x20).size(), 1U);
  EXPECT_NE(log().find("localIP: 10.1.2.3 VS remoteIP: 10.1.2.3\n"), std::string::npos);
}

}  // namespace
