// The legacy connection loop against the simulated modem, in process, on
// the driven clock; programs are recorded, not run.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "cellular/legacy/legacy_seams.h"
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
using legacysim::recorded_programs;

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
    legacy_start_program = legacysim::record_program;
    legacysim::clear_records();
    qmisim::set_request_hook(record_request);
    out.reset(new Output(false));
  }
  void TearDown() override {
    // The modem's threads first: they read the hooks.
    modem.stop();
    qmisim::set_request_hook(nullptr);
    qmisim::set_event_fd(-1);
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
  std::string log() { return out->text(); }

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
                "1:22", "3:24",  "1:20",                          // the dial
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
  reset_loop_state();  // the process starts now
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
  EXPECT_EQ(times_of(1, 0x20).size(), 1U);  // no IPv6 dial
  EXPECT_EQ(times_of(2, 0x2E).size(), 0U);  // no radio reset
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

// The shared decoders over the simulated modem: each row gives one answer
// byte for byte and shows what the loop made of it, from the start-up to
// the first idle wait after the dial (or the link brought up).
TEST_F(LegacyLoop, AnswersAsTheSharedDecodersReadThem) {
  typedef std::vector<uint8_t> B;
  B ipv6_address = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 64};
  B cdma_info = {1, 2, 1, 2};
  cdma_info.resize(44, 0);
  B tdscdma_info(26, 0);
  tdscdma_info[0] = 1;  // service domain valid
  tdscdma_info[1] = 2;  // packet-switched
  auto tlv = [](uint8_t type, const B &v) {
    B t(3 + v.size());
    t[0] = type;
    t[1] = static_cast<uint8_t>(v.size());
    t[2] = static_cast<uint8_t>(v.size() >> 8);
    std::copy(v.begin(), v.end(), t.begin() + 3);
    return t;
  };
  auto cat = [](std::initializer_list<B> parts) {
    B all;
    for (const B &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Row {
    const char *name;
    bool sys_info;  // raw IP: GET_SYS_INFO; otherwise GET_SERVING_SYSTEM
    uint8_t service;
    uint16_t msg;
    B tlvs;
    const char *line;
    V sent, not_sent;
    V programs;  // recorded as they ran, in order; empty: none
  } rows[] = {
      // Finding 1: GET_SERVING_SYSTEM.
      {"searching with PS attach is not attached",
       false,
       3,
       0x24,
       tlv(0x01, {2, 1, 1, 1, 1, 8}),
       "requestRegistrationState MCC: 0, MNC: 0, PS: Detached, DataCap: UNKNOW",
       {},
       {"1:20"},
       {}},
      {"HSDPA from the data capabilities",
       false,
       3,
       0x24,
       cat({tlv(0x01, {1, 1, 1, 1, 1, 5}), tlv(0x11, {1, 3})}),
       "requestRegistrationState MCC: 0, MNC: 0, PS: Attached, DataCap: HSDPA",
       {"1:20"},
       {"3:25"},
       {}},
      {"EDGE from the data capabilities",
       false,
       3,
       0x24,
       cat({tlv(0x01, {1, 1, 1, 1, 1, 4}), tlv(0x11, {1, 2})}),
       "requestRegistrationState MCC: 0, MNC: 0, PS: Attached, DataCap: EDGE",
       {"1:20"},
       {},
       {}},
      // The home network 1/1 in the 3GPP2 coding reads 112/12.
      {"CDMA asks the home network",
       false,
       3,
       0x24,
       cat({tlv(0x01, {1, 1, 1, 2, 1, 1}), tlv(0x11, {1, 6})}),
       "requestRegistrationState MCC: 112, MNC: 12, PS: Attached, DataCap: 1XRTT",
       {"3:25", "1:20"},
       {},
       {}},
      // Finding 2: GET_SYS_INFO.
      {"TD-SCDMA attached dials",
       true,
       3,
       0x4D,
       cat({tlv(0x24, {2, 2, 0}), tlv(0x25, tdscdma_info)}),
       "requestRegistrationState2 MCC: 0, MNC: 0, PS: Attached, DataCap: TD-SCDMA",
       {"1:20"},
       {},
       {}},
      {"CDMA mask in the class-1 order",
       true,
       3,
       0x4D,
       cat({tlv(0x10, {2, 2}), tlv(0x15, cdma_info)}),
       "requestRegistrationState2 MCC: 0, MNC: 0, PS: Attached, DataCap: 1XEVDO_REVB",
       {"1:20"},
       {"3:25"},
       {}},
      // Finding 3: GET_PKT_SRVC_STATUS.
      {"reconfiguration required is disconnected",
       false,
       1,
       0x22,
       tlv(0x01, {2, 1}),
       "requestQueryDataCall IPv4ConnectionStatus: DISCONNECTED",
       {"1:20"},
       {},
       {}},
      {"no status TLV is disconnected",
       false,
       1,
       0x22,
       {},
       "requestQueryDataCall IPv4ConnectionStatus: DISCONNECTED",
       {"1:20"},
       {},
       {}},
      // Finding 4: GET_RUNTIME_SETTINGS for IPv4 without -6 takes the IPv6 address too.
      {"IPv4 answer with an IPv6 address",
       false,
       1,
       0x2D,
       cat({tlv(0x1E, {2, 0, 0x40, 0x0a}), tlv(0x21, {0xfc, 0xff, 0xff, 0xff}), tlv(0x25, ipv6_address)}),
       "requestQueryDataCall IPv4ConnectionStatus: CONNECTED",
       {"1:20", "1:2d"},
       {},
       {"ifconfig usb0 up", "busybox udhcpc -f -n -q -t 5 -i usb0", "route -A inet6 add default usb0",
        "dibbler-client run"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    drivenclock::Install clock;
    qmisim::Scenario s;
    if (row.sys_info) s.link_protocol = 2;
    s.answers.push_back({row.service, row.msg, row.tlvs, -1});
    bool link = !row.programs.empty();
    if (link) s.indications.push_back({1, 0x20, 1, 0x22, 1});
    start(s);
    bool stopped = false;
    drivenclock::on_idle = [&](int) {
      if (stopped) return false;
      // A row that brings the link up waits for it in real time.
      if (link && recorded_programs().size() < row.programs.size()) return true;
      stopped = true;
      raise(SIGTERM);
      return true;
    };
    EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
    EXPECT_NE(log().find("] " + std::string(row.line) + "\n"), std::string::npos) << log();
    V got = order();
    for (const std::string &r : row.sent) EXPECT_NE(std::find(got.begin(), got.end(), r), got.end()) << r;
    for (const std::string &r : row.not_sent) EXPECT_EQ(std::find(got.begin(), got.end(), r), got.end()) << r;
    V ran = recorded_programs();
    if (link) {
      ASSERT_GE(ran.size(), row.programs.size());
      EXPECT_EQ(V(ran.begin(), ran.begin() + static_cast<long>(row.programs.size())), row.programs);
    } else {
      for (const std::string &p : ran) EXPECT_NE(p.rfind("busybox udhcpc", 0), 0U) << p;
    }
  }
}

// Without -6 an IPv4 address request starts from an empty IPv6 record: the
// second call's answer has no IPv6 address, so nothing of the first call's
// is configured again.
TEST_F(LegacyLoop, SecondIpv4AnswerWithoutIpv6ConfiguresNoIpv6) {
  drivenclock::Install clock;
  typedef std::vector<uint8_t> B;
  B with6 = {0x1E, 4, 0, 2, 0, 0x40, 0x0a, 0x25, 17, 0, 0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 64};
  B without6 = {0x1E, 4, 0, 3, 0, 0x40, 0x0a};
  qmisim::Scenario s;
  s.answers.push_back({1, 0x2D, with6, 1});
  s.answers.push_back({1, 0x2D, without6, -1});
  s.indications.push_back({1, 0x20, 1, 0x22, -1});
  int events[2];
  ASSERT_EQ(pipe(events), 0);
  qmisim::set_event_fd(events[0]);
  start(s);
  auto count = [](const V &ran, const std::string &p) { return std::count(ran.begin(), ran.end(), p); };
  int step = 0;
  drivenclock::on_idle = [&](int) {
    V ran = recorded_programs();
    long ups = count(ran, "busybox udhcpc -f -n -q -t 5 -i usb0");
    if (step == 0 && ups == 1) {
      step = 1;
      ssize_t n = write(events[1], &qmisim::EVENT_DROP_CALL, 1);  // the network ends the call
      (void)n;
      return true;
    }
    if (step == 1 && ups == 2) {
      step = 2;
      raise(SIGTERM);
      return true;
    }
    return step < 2;
  };
  drivenclock::limit_ms = 120000;
  EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
  modem.stop();
  qmisim::set_event_fd(-1);
  close(events[0]);
  close(events[1]);
  V ran = recorded_programs();
  EXPECT_EQ(count(ran, "busybox udhcpc -f -n -q -t 5 -i usb0"), 2) << testing::PrintToString(ran);
  EXPECT_EQ(count(ran, "route -A inet6 add default usb0"), 1) << testing::PrintToString(ran);
  EXPECT_EQ(count(ran, "dibbler-client run"), 1) << testing::PrintToString(ran);
  EXPECT_EQ(profile.ipv6.Address[0], 0);
}

// The radio-reset clock starts with the process: with -l and a modem found
// 26 s later, the first reset comes with the first failing DIAL at least
// 46 s after the start, not 46 s after the modem was found.
TEST_F(LegacyLoop, FirstRadioResetCountsFromTheProcessStart) {
  drivenclock::Install clock;
  reset_loop_state();                                          // the process starts now
  for (int step = 0; step < 260; step++) cm_sleep_msecs(100);  // the -l wait until the modem appears
  drivenclock::limit_ms = 60000;
  qmisim::Scenario s;
  s.registered = false;
  start(s);
  EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
  std::vector<uint32_t> dials = times_of(3, 0x24);
  ASSERT_GE(dials.size(), 2U);
  EXPECT_GE(dials[0], 26000U);
  std::vector<uint32_t> resets = times_of(2, 0x2E);
  ASSERT_GE(resets.size(), 2U);  // low power, online
  EXPECT_GE(resets[0], 46000U);
  EXPECT_LT(resets[0], 46000U + 5500U);
}

// Only the WDS service's packet-service status is an indication: the same
// message from the second WDS descriptor of a GobiNet channel (QMIType
// 0x11) is not dispatched.
TEST_F(LegacyLoop, SecondWdsClientMessagesAreNoIndications) {
  uint8_t msg[] = {0x01, 0x0C, 0x00, 0x80, 0x01, 0x05, 0x04, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00};
  struct Case {
    uint8_t service;
    bool dispatched;
  } cases[] = {{QMI_SERVICE_WDS_IPV6, false}, {QMI_SERVICE_WDS, true}};
  for (const Case &c : cases) {
    msg[4] = c.service;
    legacy_indication_dispatch(msg, sizeof(msg));
    struct pollfd p = {qmidevice_control_fd[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), c.dispatched ? 1 : 0) << int(c.service);
    if (!c.dispatched) continue;
    uint32_t v = 0;
    ASSERT_EQ(read(qmidevice_control_fd[0], &v, sizeof(v)), static_cast<ssize_t>(sizeof(v)));
    EXPECT_EQ(v, CM_EVENT_DATA_CALL_CHANGED);
  }
}

}  // namespace
