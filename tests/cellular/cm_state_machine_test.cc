// The connection state machine over a scripted request table and a
// driven clock: the redial back-off and its reset, the deferred dial, the
// credential switch, the address re-check, one call for both families on
// tables other than QMI, registration events, the stop sequence and the
// end of a run on a modem reset.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_clock.h"
#include "cellular/common/cm_events.h"
#include "cellular/cm/cm_ipv4.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/cm_state_machine.h"
#include "cellular/cm/core/cm_run.h"
#include "tests/cellular/capture.h"
#include "tests/cellular/sleep_seam.h"
#include "tests/support/support.h"

namespace {

// --- the driven clock: time passes only while the machine waits ---

uint32_t vnow;
uint32_t t0;
struct Step {
  uint32_t at_ms;  // after t0
  std::function<void()> act;
};
std::vector<Step> script;
size_t next_step;
uint32_t stop_at_ms;
bool stop_sent;

uint32_t fake_now(void) { return vnow; }
uint32_t elapsed(void) { return vnow - t0; }

int fake_poll(struct pollfd *fds, nfds_t n, int timeout) {
  int r = poll(fds, n, 0);
  if (r != 0) return r;
  uint32_t until = vnow + static_cast<uint32_t>(timeout);
  if (next_step < script.size() && t0 + script[next_step].at_ms <= until) {
    vnow = t0 + script[next_step].at_ms;
    script[next_step++].act();
    return poll(fds, n, 1000);
  }
  if (!stop_sent && t0 + stop_at_ms <= until) {
    vnow = t0 + stop_at_ms;
    stop_sent = true;
    send_signo_to_main(CM_MAIN_STOP);
    return poll(fds, n, 1000);
  }
  vnow = until;
  return 0;
}

unsigned sleeps_1s;
void fake_sleep(unsigned s) { sleeps_1s += s == 1; }

// --- the scripted modem ---

struct Calls {
  std::vector<std::string> seq;       // "setup4", "getip4", "deact6", ...
  std::vector<uint32_t> setup4_ms;    // times of the IPv4 dials
  std::vector<uint32_t> setup4_auth;  // auth of each IPv4 dial
} calls;

std::function<int(int family, uint32_t auth)> setup_result;
uint8_t attached;
uint8_t call_up[7];               // by family: what the query reports
std::vector<uint32_t> addresses;  // successive IPv4 addresses of getip
int sim_busy;                     // SIM status answers 0x19 this many times
bool deinit_called;

int f_reg(uint8_t *ps) {
  calls.seq.push_back("reg");
  *ps = attached;
  return 0;
}
int f_setup(CM_PROFILE *p, int family) {
  calls.seq.push_back("setup" + std::to_string(family));
  if (family == 4) {
    calls.setup4_ms.push_back(elapsed());
    calls.setup4_auth.push_back(p->auth);
  }
  int r = setup_result(family, p->auth);
  if (r == 0) call_up[family] = CM_CALL_CONNECTED;
  return r;
}
int f_query(uint8_t *status, int family) {
  calls.seq.push_back("query" + std::to_string(family));
  *status = call_up[family] ? call_up[family] : static_cast<uint8_t>(CM_CALL_DISCONNECTED);
  return 0;
}
int f_deact(CM_PROFILE *, int family) {
  calls.seq.push_back("deact" + std::to_string(family));
  call_up[family] = CM_CALL_DISCONNECTED;
  return 0;
}
int f_getip(CM_PROFILE *p, int family) {
  calls.seq.push_back("getip" + std::to_string(family));
  if (family == 4) {
    p->ipv4.Address = addresses.empty() ? 0x0A000001 : addresses.front();
    if (addresses.size() > 1) addresses.erase(addresses.begin());
  } else {
    p->ipv6.Address[0] = 0x20;
    p->ipv6.PrefixLength = 64;
  }
  return 0;
}
int f_sim(SIMStatus *s) {
  calls.seq.push_back("sim");
  if (sim_busy > 0) {
    sim_busy--;
    return 0x19;
  }
  *s = SIM_READY;
  return 0;
}

const request_ops fake_ops = {
    .requestGetSIMStatus = f_sim,
    .requestRegistrationState = f_reg,
    .requestSetupDataCall = f_setup,
    .requestQueryDataCall = f_query,
    .requestDeactivateDefaultPDP = f_deact,
    .requestGetIPAddress = f_getip,
};
// A second table: the machine treats it as MBIM or AT.
const request_ops other_ops = fake_ops;

void *fake_reader(void *) {
  qmidevice_send_event_to_main(CM_EVENT_DEVICE_CONNECTED);
  for (;;) {
    uint32_t v = 0;
    ssize_t n = read(qmidevice_control_fd[1], &v, sizeof(v));
    if (n <= 0 || v == CM_EVENT_THREAD_EXIT) break;
  }
  return nullptr;
}
int fake_deinit(void) {
  deinit_called = true;
  return 0;
}
const qmi_device_ops fake_dev = {nullptr, fake_deinit, nullptr, fake_reader};

int no_exec(const cm_argv &, std::string *) { return 0; }

int open_fds(void) {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

class StateMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    vnow = t0 = 5000000;
    script.clear();
    next_step = 0;
    stop_at_ms = 300000;
    stop_sent = false;
    sleeps_1s = 0;
    calls = Calls();
    setup_result = [](int, uint32_t) { return 0; };
    attached = 1;
    memset(call_up, 0, sizeof(call_up));
    addresses.clear();
    sim_busy = 0;
    deinit_called = false;
    cm_now_msec = fake_now;
    cm_poll = fake_poll;
    cm_sleep_msecs = sleepseam::seconds<fake_sleep>;
    cm_exec = no_exec;
    cm_sys_root = sys.path().c_str();
    cm_qmi_request_table = &fake_ops;
    last_link_flags = -1;
    g_donot_exit_when_modem_hangup = 0;
    g_stop_requested = 0;
    memset(&p, 0, sizeof(p));
    snprintf(p.usbnet_adapter, sizeof(p.usbnet_adapter), "wwan0");
    snprintf(p.proxy, sizeof(p.proxy), "test");  // no scan for older holders
    p.enable_ipv4 = 1;
    p.request_ops = &fake_ops;
    p.dev_ops = &fake_dev;
  }
  void TearDown() override {
    cm_now_msec = clock_msec;
    cm_poll = poll;
    cm_exec = cm_exec_real;
    cm_sys_root = "/sys";
  }
  // Runs the machine with its log captured; the result of qmi_main.
  int run_machine() {
    StdoutCapture cap;
    int r = qmi_main(&p);
    log = cap.text();
    return r;
  }
  int count(const std::string &what) {
    int n = 0;
    for (const std::string &s : calls.seq) n += s == what;
    return n;
  }
  testsupport::TempDir sys;
  CM_PROFILE p;
  std::string log;
};

TEST_F(StateMachine, RefusedCallsBackOff) {
  setup_result = [](int, uint32_t) { return 14; };
  EXPECT_EQ(run_machine(), 0);
  EXPECT_EQ(calls.setup4_ms, (std::vector<uint32_t>{0, 5000, 15000, 35000, 75000, 135000, 195000, 255000}));
  EXPECT_NE(log.find("try to requestSetupDataCall 40 second later\n"), std::string::npos);
  EXPECT_EQ(log.find("try to requestSetupDataCall 80 second later"), std::string::npos);
}

TEST_F(StateMachine, BackOffRestartsAfterACall) {
  int refusals = 3;
  setup_result = [&](int, uint32_t) { return refusals-- > 0 ? 14 : 0; };
  script.push_back({100000, [&] {
                      call_up[4] = CM_CALL_DISCONNECTED;  // the network ends the call
                      refusals = 100;
                      qmidevice_send_event_to_main(CM_EVENT_DATA_CALL_CHANGED);
                    }});
  stop_at_ms = 120000;
  run_machine();
  // Redial 1 s after the drop, then 5 s: the back-off starts again.
  EXPECT_EQ(calls.setup4_ms, (std::vector<uint32_t>{0, 5000, 15000, 35000, 101000, 106000, 116000}));
}

TEST_F(StateMachine, BackOffCountsFromTheEndOfASlowSetUp) {
  // Each refused set-up takes 15 s and ends, as on AT, with a data-call
  // event whose CHECK asks for a dial at once.
  setup_result = [](int, uint32_t) {
    vnow += 15000;
    qmidevice_send_event_to_main(CM_EVENT_DATA_CALL_CHANGED);
    return 14;
  };
  for (const request_ops *table : {&fake_ops, &other_ops}) {
    SCOPED_TRACE(table == &fake_ops ? "QMI" : "MBIM or AT");
    calls = Calls();
    last_link_flags = -1;
    stop_sent = false;
    vnow = t0;
    stop_at_ms = 100000;
    p.request_ops = table;
    run_machine();
    // Ends at 15, 35, 60 and 95 s; each wait of 5, 10, 20 s runs from there.
    EXPECT_EQ(calls.setup4_ms, (std::vector<uint32_t>{0, 20000, 45000, 80000}));
    EXPECT_NE(log.find("try to requestSetupDataCall 5 second later\n"), std::string::npos) << log;
  }
}

TEST_F(StateMachine, EarlyDialWaitsWithRoundedUpAlarm) {
  setup_result = [](int, uint32_t) { return 14; };
  script.push_back({1800, [] { send_signo_to_main(CM_MAIN_DIAL); }});  // 3.2 s before the next dial
  stop_at_ms = 6000;
  run_machine();
  // The DIAL cancelled the 5 s alarm and set one of 4 s.
  EXPECT_EQ(calls.setup4_ms, (std::vector<uint32_t>{0, 5800}));
}

TEST_F(StateMachine, CredentialSwitchOnRefusal) {
  struct {
    const char *user, *password;
    uint32_t auth;
    bool chap_only;  // the modem accepts only CHAP (2)
    std::vector<uint32_t> tried;
    uint32_t kept;
  } cases[] = {
      {"u", "pw", 1, true, {1, 2}, 2},   // PAP refused, CHAP works and stays
      {"u", "pw", 2, false, {2, 1}, 2},  // both refused: the old auth is restored
      {"", "", 1, false, {1}, 1},        // no credentials: no second try
      {"u", "pw", 0, true, {0, 1}, 0},   // anything but PAP switches to PAP
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.auth));
    calls = Calls();
    last_link_flags = -1;
    stop_sent = false;
    next_step = 0;
    memset(call_up, 0, sizeof(call_up));
    vnow = t0;
    stop_at_ms = 1000;
    p.user = c.user;
    p.password = c.password;
    p.auth = c.auth;
    bool chap_only = c.chap_only;
    setup_result = [chap_only](int, uint32_t auth) { return chap_only && auth == 2 ? 0 : 14; };
    run_machine();
    EXPECT_EQ(calls.setup4_auth, c.tried);
    EXPECT_EQ(p.auth, c.kept);
  }
}

TEST_F(StateMachine, ChangedAddressIsHungUpAndRedialled) {
  addresses = {0x0A000001, 0x0A000002};
  stop_at_ms = 16000;
  run_machine();
  EXPECT_EQ(calls.setup4_ms, (std::vector<uint32_t>{0, 15000}));
  EXPECT_NE(log.find("localIP: 10.0.0.1 VS remoteIP: 10.0.0.2\n"), std::string::npos) << log;
  EXPECT_EQ(count("deact4"), 2);  // the changed call, then the stop
}

TEST_F(StateMachine, OtherTablesCarryBothFamiliesInOneCall) {
  p.enable_ipv6 = 1;
  p.request_ops = &other_ops;
  stop_at_ms = 20000;
  run_machine();
  EXPECT_EQ(count("setup4"), 1);
  EXPECT_EQ(count("setup6"), 0);
  EXPECT_EQ(count("deact4"), 1);
  EXPECT_EQ(count("deact6"), 0);
  EXPECT_TRUE(deinit_called);

  // On QMI each family has its own call and its own hang-up.
  calls = Calls();
  memset(call_up, 0, sizeof(call_up));
  last_link_flags = -1;
  stop_sent = false;
  p.request_ops = &fake_ops;
  run_machine();
  EXPECT_EQ(count("setup4"), 1);
  EXPECT_EQ(count("setup6"), 1);
  EXPECT_EQ(count("deact6"), 1);
}

TEST_F(StateMachine, LinkFlagsFollowTheCalls) {
  std::vector<int> seen;
  p.enable_ipv6 = 1;
  // A dial changes no link; the CHECK that the modem's indication brings does.
  script.push_back({500, [&] {
                      seen.push_back(last_link_flags);
                      send_signo_to_main(CM_MAIN_CHECK);
                    }});
  script.push_back({1000, [&] { seen.push_back(last_link_flags); }});
  script.push_back({2000, [&] {
                      call_up[4] = CM_CALL_DISCONNECTED;
                      setup_result = [](int family, uint32_t) { return family == 4 ? 14 : 0; };
                      send_signo_to_main(CM_MAIN_CHECK);
                    }});
  script.push_back({3000, [&] { seen.push_back(last_link_flags); }});
  stop_at_ms = 4000;
  run_machine();
  EXPECT_EQ(seen, (std::vector<int>{0, 0x50, 0x40}));
  EXPECT_EQ(last_link_flags, 0);
}

TEST_F(StateMachine, DetachMovesTheDialWithoutResettingBackOff) {
  setup_result = [](int, uint32_t) { return 14; };
  script.push_back({7000, [] {
                      attached = 0;
                      qmidevice_send_event_to_main(CM_EVENT_REGISTRATION_CHANGED);
                    }});
  script.push_back({8000, [] {
                      attached = 1;
                      qmidevice_send_event_to_main(CM_EVENT_REGISTRATION_CHANGED);
                    }});
  stop_at_ms = 30000;
  run_machine();
  // 0, 5 (then the 10 s step), at once on attach, then 20 s later.
  EXPECT_EQ(calls.setup4_ms, (std::vector<uint32_t>{0, 5000, 8000, 28000}));
}

TEST_F(StateMachine, ModemResetEndsTheRunForDetection) {
  int before = open_fds();
  script.push_back({20000, [] { qmidevice_send_event_to_main(CM_EVENT_MODEM_RESET); }});
  EXPECT_EQ(run_machine(), 0);
  EXPECT_EQ(g_donot_exit_when_modem_hangup, 1);
  EXPECT_FALSE(stop_sent);
  EXPECT_EQ(count("deact4"), 0);  // the modem is left as it is
  EXPECT_FALSE(deinit_called);
  EXPECT_EQ(last_link_flags, 0);
  EXPECT_EQ(open_fds(), before);
  EXPECT_NE(log.find("main recv MODEM RESET SIGNAL\n"), std::string::npos) << log;
}

TEST_F(StateMachine, BusySimIsAskedAgainEverySecond) {
  sim_busy = 3;
  stop_at_ms = 1000;
  run_machine();
  EXPECT_EQ(count("sim"), 4);
  EXPECT_EQ(sleeps_1s, 3u);
}

TEST_F(StateMachine, SignalStopsTheRunAndTheModemLoop) {
  script.push_back({2000, [] { main_signal_handler(SIGTERM); }});
  stop_at_ms = 100000000;
  g_donot_exit_when_modem_hangup = 1;
  EXPECT_EQ(run_machine(), 0);
  EXPECT_EQ(g_donot_exit_when_modem_hangup, 0);
  EXPECT_EQ(count("deact4"), 1);
  EXPECT_TRUE(deinit_called);
  EXPECT_LE(elapsed(), 2000u);
}

}  // namespace
