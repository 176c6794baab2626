// Loss and recovery of whole modem runs: the modem loop with the real QMI
// requests and transport against the simulated modem, on a fake sysfs
// tree and a driven clock. A dropped call is redialled on the back-off,
// which starts again once the call is back; a modem reset ends the run
// without hanging up and detection starts again 3 s later; a stop request
// ends the loop, in the pause after a reset without detecting again and
// at any other moment with the stop sequence; a thousand reset cycles
// leave descriptors, threads and the modem's client table as they were.
//
// The channel is a harvon proxy name, so nothing opens /dev; the sandbox
// keeps that abstract socket name, "/etc/resolv.conf" and the store out of
// the host's reach. The address tools are recorded, not run; the USB
// capture runs in every pass, fed from a FIFO in place of the kernel's text.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/spawn.h"
#include "cellular/cm/core/cm_detect.h"
#include "cellular/cm/cm_ipv4.h"
#include "cellular/cm/cm_state_machine.h"
#include "cellular/cm/core/cm_run.h"
#include "cellular/cm/core/harvon_seams.h"
#include "tests/cellular/capture.h"
#include "tests/cellular/counts.h"
#include "tests/cellular/driven_clock.h"
#include "tests/cellular/sysfs_fixture.h"
#include "tools/cellular/qmi_sim.h"

namespace {

namespace dc = drivenclock;

constexpr uint16_t WDS_START = 0x20, WDS_STOP = 0x21, CTL_GET_VERSION = 0x21, CTL_RELEASE = 0x23;
constexpr char PROXY[] = "harvon-qmi-proxy7";  // from the channel /dev/cdc-wdm7
constexpr uint32_t SIM_ADDRESS = 0x0A010203;   // the simulator's default IPv4 address

// --- what the modem was asked, at which virtual time ---

struct Request {
  uint32_t at;
  uint8_t service;
  uint16_t msg;
};
std::mutex requests_mutex;
std::vector<Request> requests;
// Runs on the simulator's thread for every request; null for none.
std::function<void(uint8_t service, uint16_t msg)> request_action;

void on_request(uint8_t service, uint16_t msg) {
  {
    std::lock_guard<std::mutex> lock(requests_mutex);
    requests.push_back(Request{dc::elapsed(), service, msg});
  }
  if (request_action) request_action(service, msg);
}

std::vector<Request> requests_of(uint8_t service, uint16_t msg) {
  std::lock_guard<std::mutex> lock(requests_mutex);
  std::vector<Request> v;
  for (const Request &r : requests)
    if (r.service == service && r.msg == msg) v.push_back(r);
  return v;
}
size_t requests_so_far() {
  std::lock_guard<std::mutex> lock(requests_mutex);
  return requests.size();
}
std::vector<Request> requests_from(size_t index) {
  std::lock_guard<std::mutex> lock(requests_mutex);
  return std::vector<Request>(requests.begin() + static_cast<long>(std::min(index, requests.size())), requests.end());
}

// --- the address tools and the interface, recorded instead of run ---

// The interface going down and DHCP, with their virtual times.
struct Tool {
  std::string what;  // "down" or "dhcp"
  uint32_t at;
  bool operator==(const Tool &o) const { return what == o.what && at == o.at; }
};
void PrintTo(const Tool &t, std::ostream *os) { *os << t.what << "@" << t.at; }
std::mutex tools_mutex;
std::vector<Tool> tools;

int record_exec(const cm_argv &argv, std::string *) {
  std::string line = spawn_argv_text(argv);
  const char *what = line == "ifconfig wwan0 0.0.0.0"                  ? "down"
                     : line == "busybox udhcpc -f -n -q -t 5 -i wwan0" ? "dhcp"
                                                                       : nullptr;
  if (what) {
    std::lock_guard<std::mutex> lock(tools_mutex);  // DHCP runs on its own thread
    tools.push_back(Tool{what, dc::elapsed()});
  }
  return 0;
}
bool tool_present(const char *) { return true; }
int fake_if_ioctl(unsigned long request, const char *, void *arg) {
  if (request != SIOCGIFADDR) {
    errno = ENODEV;
    return -1;
  }
  // DHCP gave the interface the call's address.
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(SIM_ADDRESS);
  memcpy(&static_cast<struct ifreq *>(arg)->ifr_addr, &sin, sizeof(sin));
  return 0;
}
int no_mknod(const char *, mode_t, dev_t) {
  errno = EPERM;
  return -1;
}

// A thread just joined may still be listed for a moment: the kernel wakes
// the joiner before it takes the thread's entry away.
size_t threads_settled(size_t want) {
  size_t n = threads();
  for (int i = 0; i < 200 && n != want; i++) {
    usleep(500);
    n = threads();
  }
  return n;
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

bool call_configured() { return last_link_flags == CM_LINK_IPV4; }

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    setenv("NVRAM_FILE", dir.file("nvram").c_str(), 1);
    saved_exec = cm_exec;
    saved_tool = cm_tool_executable;
    saved_ioctl = cm_if_ioctl;
    saved_mknod = cm_mknod;
    cm_exec = record_exec;
    cm_tool_executable = tool_present;
    cm_if_ioctl = fake_if_ioctl;
    cm_mknod = no_mknod;
    prepare();
  }

  void TearDown() override {
    finish();
    if (saved_exec) {
      cm_exec = saved_exec;
      cm_tool_executable = saved_tool;
      cm_if_ioctl = saved_ioctl;
      cm_mknod = saved_mknod;
    }
  }

  // A fresh modem tree, profile and process state.
  void prepare() {
    tree.reset();
    std::string d = tree.usb_device("1-1", "2c7c", "0125");
    std::string i = tree.usb_interface(d, 4, "ff", "ff", "ff");
    tree.net(i, "wwan0");
    tree.node(i, "usbmisc", "cdc-wdm7", 180, 7);
    tree.dir("module/usbmon");
    tree.file("kernel/debug/usb/devices", "T:  Bus=01 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  3\n");
    tree.dir("kernel/debug/usb/usbmon");
    usbmon_text = tree.root() + "/kernel/debug/usb/usbmon/1u";
    ASSERT_EQ(mkfifo(usbmon_text.c_str(), 0600), 0);
    // Held open for writing: the capture must not see the text end.
    usbmon_writer = open(usbmon_text.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(usbmon_writer, 0);

    memset(&profile, 0, sizeof(profile));
    profile.pdp = 1;
    profile.enable_ipv4 = 1;
    snprintf(profile.proxy, sizeof(profile.proxy), "harvon-qmi-proxy");
    usbmon_log = dir.file("usbmon.log");
    profile.usbmonlog = usbmon_log.c_str();
    last_link_flags = -1;
    g_stop_requested = 0;
    g_donot_exit_when_modem_hangup = 0;
    requests.clear();
    tools.clear();
    request_action = nullptr;
  }

  // Stops the modem and gives back what prepare() and the loop took.
  void finish() {
    if (modem.joinable()) {
      ssize_t n = write(stop[1], "x", 1);
      (void)n;
      modem.join();
    }
    qmisim::set_request_hook(nullptr);
    qmisim::set_event_fd(-1);
    for (int *fd : {&stop[0], &stop[1], &events[0], &events[1], &usbmon_writer}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGALRM, SIG_DFL);
  }

  // The simulated modem on the proxy name, serving from its own thread.
  void start_modem(const qmisim::Scenario &s) {
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(events, O_CLOEXEC), 0);
    qmisim::set_event_fd(events[0]);
    qmisim::set_request_hook(on_request);
    int stop_fd = stop[0];
    modem = std::thread([s, stop_fd] { qmisim::serve_abstract(s, PROXY, stop_fd, nullptr, false); });
    // Listening once a probe is taken in; settled once it is gone again.
    int probe = -1;
    for (int i = 0; i < 500 && probe < 0; i++) {
      probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un a;
      memset(&a, 0, sizeof(a));
      a.sun_family = AF_UNIX;
      memcpy(a.sun_path + 1, PROXY, strlen(PROXY));
      socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + strlen(PROXY));
      if (connect(probe, reinterpret_cast<struct sockaddr *>(&a), len) != 0) {
        close(probe);
        probe = -1;
        usleep(2000);
      }
    }
    ASSERT_GE(probe, 0);
    ASSERT_TRUE(wait_holdings([](const qmisim::Holdings &h) { return h.connections == 1; }));
    close(probe);
    ASSERT_TRUE(wait_holdings([](const qmisim::Holdings &h) { return h.connections == 0; }));
  }

  void post(char event) { ASSERT_EQ(write(events[1], &event, 1), 1); }

  // Waits (really) until the modem's holdings satisfy ok.
  template <typename F>
  bool wait_holdings(F ok) {
    for (int i = 0; i < 2000; i++) {
      if (ok(qmisim::holdings())) return true;
      usleep(1000);
    }
    return false;
  }

  // The modem loop with its log captured; its exit status.
  int run_loop() {
    StdoutCapture cap;
    int r = cm_modem_loop_at(tree.root().c_str(), &profile);
    log = cap.text();
    return r;
  }
  std::string log_tail() const { return log.size() > 6000 ? log.substr(log.size() - 6000) : log; }

  testsupport::TempDir dir;
  SysfsTree tree;
  CM_PROFILE profile;
  std::string usbmon_text, usbmon_log, log;
  int usbmon_writer = -1;
  int stop[2] = {-1, -1}, events[2] = {-1, -1};
  std::thread modem;
  int (*saved_exec)(const cm_argv &, std::string *) = nullptr;
  bool (*saved_tool)(const char *) = nullptr;
  int (*saved_ioctl)(unsigned long, const char *, void *) = nullptr;
  int (*saved_mknod)(const char *, mode_t, dev_t) = nullptr;
};

std::vector<uint32_t> gaps(const std::vector<Request> &v, size_t from, size_t to) {
  std::vector<uint32_t> g;
  for (size_t i = from + 1; i <= to && i < v.size(); i++) g.push_back(v[i].at - v[i - 1].at);
  return g;
}

TEST_F(Recovery, DroppedCallIsRedialledOnTheBackOffWhichStartsAgainOnceUp) {
  dc::Install clock;
  qmisim::Scenario s;
  s.drop_refuse_count = 6;
  s.drop_refuse_error = 0x0E;  // call failed
  start_modem(s);
  std::vector<uint32_t> drops;
  bool stopped = false;
  dc::on_idle = [&](int) {
    if (!call_configured()) return false;
    if (drops.size() < 2) {
      drops.push_back(dc::elapsed());
      post(qmisim::EVENT_DROP_CALL);
    } else if (!stopped) {
      stopped = true;
      raise(SIGTERM);
    }
    return true;
  };
  EXPECT_EQ(run_loop(), 0);
  ASSERT_TRUE(stopped) << log_tail();

  // The first dial, then for each drop: one second later, then the
  // refused ones on the back-off until the seventh gets the call.
  std::vector<Request> dials = requests_of(1, WDS_START);
  ASSERT_EQ(dials.size(), 15u) << log_tail();
  const std::vector<uint32_t> backoff = {5000, 10000, 20000, 40000, 60000, 60000};
  for (size_t d = 0; d < 2; d++) {
    SCOPED_TRACE(d);
    size_t first = 1 + d * 7;
    EXPECT_EQ(dials[first].at, drops[d] + 1000);
    EXPECT_EQ(gaps(dials, first, first + 6), backoff);
  }
  for (unsigned sec : {5, 10, 20, 40, 60})
    EXPECT_NE(log.find("] try to requestSetupDataCall " + std::to_string(sec) + " second later\n"), std::string::npos)
        << sec;
  EXPECT_EQ(occurrences(log, "] try to requestSetupDataCall "), 12u);
  // The run itself never ended: one detection.
  EXPECT_EQ(occurrences(log, "] Modem works in QMI mode\n"), 1u);
  qmisim::Holdings h = qmisim::holdings();
  EXPECT_EQ(h.calls, 0u);
  EXPECT_EQ(h.clients, 0u);
}

// The IPv4 status line is written when the status changes: once at the
// first check (no call yet) and once when a check finds the call gone,
// never while it stays up.
TEST_F(Recovery, CallStatusIsLoggedOnlyWhenItChanges) {
  constexpr uint16_t WDS_STATUS = 0x22;
  dc::Install clock;
  start_modem(qmisim::Scenario());
  size_t checks_at_up = 0, checks_while_up = 0;
  bool dropped = false, stopped = false;
  dc::on_idle = [&](int) {
    if (!call_configured()) return false;
    size_t checks = requests_of(1, WDS_STATUS).size();
    if (!dropped) {
      if (!checks_at_up) checks_at_up = checks;
      // Each idle poll lets the 15-s check come.
      if (checks < checks_at_up + 3) return false;
      checks_while_up = checks - checks_at_up + 1;
      dropped = true;
      post(qmisim::EVENT_DROP_CALL);
    } else if (requests_of(1, WDS_START).size() >= 2 && !stopped) {
      stopped = true;
      raise(SIGTERM);
    } else {
      return false;
    }
    return true;
  };
  EXPECT_EQ(run_loop(), 0);
  ASSERT_TRUE(stopped) << log_tail();
  EXPECT_GE(checks_while_up, 3u);
  const std::string line = "] requestQueryDataCall IPv4ConnectionStatus: ";
  EXPECT_EQ(occurrences(log, line + "CONNECTED\n"), 0u) << log_tail();
  EXPECT_EQ(occurrences(log, line + "DISCONNECTED\n"), 2u) << log_tail();
  EXPECT_EQ(occurrences(log, line), 2u);
  // The first comes before the first dial.
  EXPECT_LT(log.find(line), log.find("] requestSetupDataCall WdsConnectionIPv4Handle: ")) << log_tail();
}

TEST_F(Recovery, ResetEndsTheRunWithoutHangUpAndDetectsAgainAfterThreeSeconds) {
  dc::Install clock;
  start_modem(qmisim::Scenario());
  uint32_t reset_at = 0, stop_at = 0;
  size_t before_reset = 0;
  int resets = 0;
  bool stopped = false;
  const std::string capture_line = "ffff8800 1024 S Ci:1:003:0 s 80 06 0100 0000 0012 18 <\n";
  dc::on_idle = [&](int) {
    if (!call_configured()) return false;
    if (resets == 0) {
      resets++;
      reset_at = dc::elapsed();
      before_reset = requests_so_far();
      post(qmisim::EVENT_RESET);
    } else if (!stopped) {
      // The second pass's capture runs: it takes what the kernel hands it.
      EXPECT_EQ(write(usbmon_writer, capture_line.data(), capture_line.size()),
                static_cast<ssize_t>(capture_line.size()));
      for (int i = 0; i < 2000 && testsupport::read_file(usbmon_log).find(capture_line) == std::string::npos; i++)
        usleep(1000);
      stopped = true;
      stop_at = dc::elapsed();
      raise(SIGTERM);
    }
    return true;
  };
  EXPECT_EQ(run_loop(), 0);
  ASSERT_TRUE(stopped) << log_tail();

  EXPECT_NE(log.find("] main recv MODEM RESET SIGNAL\n"), std::string::npos);
  // The interface is taken down when the run ends at the reset, and
  // configured again once the new run's check finds the call up.
  // (The first check runs at once, the next after the 15-s poll; the
  // reset comes as soon as the call is configured.)
  EXPECT_EQ(reset_at, 15000u);
  EXPECT_EQ(tools,
            (std::vector<Tool>{
                {"down", 0}, {"dhcp", 15000}, {"down", 15000}, {"dhcp", 15000 + 3000 + 15000}, {"down", stop_at}}));
  EXPECT_EQ(occurrences(log, "] Modem works in QMI mode\n"), 2u);
  ASSERT_EQ(dc::sleeps.size(), 1u);
  EXPECT_EQ(dc::sleeps[0].at - dc::start, reset_at);
  EXPECT_EQ(dc::sleeps[0].ms, 3000u);
  // Nothing reached the modem between the reset and the new run, whose
  // first message comes 3 s later; the call then comes up again.
  std::vector<Request> after = requests_from(before_reset);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().at, reset_at + 3000);
  EXPECT_EQ(after.front().service, 0);
  EXPECT_EQ(after.front().msg, CTL_GET_VERSION);
  std::vector<Request> dials = requests_of(1, WDS_START);
  ASSERT_EQ(dials.size(), 2u);
  EXPECT_EQ(dials[1].at, reset_at + 3000);  // at once: nothing waits in between
  // The stop of the second run hangs its call up once and gives its
  // clients back; the first run's went with the reset.
  EXPECT_EQ(requests_of(1, WDS_STOP).size(), 1u);
  EXPECT_EQ(requests_of(0, CTL_RELEASE).size(), 5u);
  qmisim::Holdings h = qmisim::holdings();
  EXPECT_EQ(h.calls, 0u);
  EXPECT_EQ(h.clients, 0u);

  struct stat st;
  ASSERT_EQ(stat(usbmon_log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string captured = testsupport::read_file(usbmon_log);
  EXPECT_EQ(captured.rfind("T:  Bus=01", 0), 0u) << captured;
  EXPECT_NE(captured.find(capture_line), std::string::npos) << captured;
}

TEST_F(Recovery, StopRequestEndsTheLoop) {
  enum class When { PAUSE_AFTER_RESET, CALL_UP, REDIAL_BACK_OFF, DURING_DIAL };
  struct Case {
    const char *name;
    When when;
    size_t hang_ups, releases;
  } cases[] = {
      // The reset took the calls and clients: nothing is left to give back.
      {"pause after a reset", When::PAUSE_AFTER_RESET, 0, 0},
      {"call up", When::CALL_UP, 1, 5},
      {"redial back-off", When::REDIAL_BACK_OFF, 0, 5},
      // Signalled on another thread; the dial gets no answer.
      {"unanswered dial", When::DURING_DIAL, 0, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    finish();
    prepare();
    dc::Install clock;
    qmisim::Scenario s;
    if (c.when == When::REDIAL_BACK_OFF) s.call_error = 0x0E;
    if (c.when == When::DURING_DIAL) s.rules.push_back({qmisim::Rule::DROP, 1, WDS_START, -1, 0, 0});
    std::atomic<bool> signalled{false};
    std::atomic<long long> signalled_at{0};
    auto real_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
    size_t before_reset = 0;
    dc::on_idle = [&](int) {
      if (signalled) return false;
      switch (c.when) {
        case When::PAUSE_AFTER_RESET:
          if (!call_configured() || before_reset) return false;
          before_reset = requests_so_far();
          post(qmisim::EVENT_RESET);
          return true;
        case When::CALL_UP:
          if (!call_configured()) return false;
          break;
        case When::REDIAL_BACK_OFF:
          if (requests_of(1, WDS_START).size() < 3) return false;
          break;
        case When::DURING_DIAL: return false;
      }
      signalled = true;
      raise(SIGTERM);
      return true;
    };
    dc::on_sleep = [&](uint32_t ms) {
      if (c.when == When::PAUSE_AFTER_RESET && ms == 3000 && !signalled) {
        signalled = true;
        raise(SIGTERM);
      }
    };
    request_action = [&](uint8_t service, uint16_t msg) {
      if (c.when == When::DURING_DIAL && service == 1 && msg == WDS_START && !signalled) {
        signalled = true;
        signalled_at = real_ms();
        raise(SIGTERM);
      }
    };
    start_modem(s);
    EXPECT_EQ(run_loop(), 0);
    long long ended_at = real_ms();
    request_action = nullptr;
    ASSERT_TRUE(signalled) << log_tail();
    EXPECT_EQ(occurrences(log, "] Modem works in QMI mode\n"), 1u) << log_tail();
    EXPECT_EQ(requests_of(1, WDS_STOP).size(), c.hang_ups);
    EXPECT_EQ(requests_of(0, CTL_RELEASE).size(), c.releases);
    qmisim::Holdings h = qmisim::holdings();
    EXPECT_EQ(h.calls, 0u);
    EXPECT_EQ(h.clients, 0u);
    if (c.when == When::PAUSE_AFTER_RESET) {
      EXPECT_TRUE(requests_from(before_reset).empty());
      ASSERT_EQ(dc::sleeps.size(), 1u);
      EXPECT_EQ(dc::sleeps[0].ms, 3000u);
    } else {
      EXPECT_TRUE(dc::sleeps.empty());
    }
    // The reader gives the unanswered request up within about a second,
    // not at its 120-s time-out.
    if (c.when == When::DURING_DIAL) {
      EXPECT_LT(ended_at - signalled_at.load(), 4000);
    }
  }
}

TEST_F(Recovery, ThousandResetCyclesLeaveNothingBehind) {
  constexpr int CYCLES = 1000;
  dc::Install clock;
  dc::limit_ms = CYCLES * 60U * 1000U;
  start_modem(qmisim::Scenario());
  const size_t fds_before = open_fds(), threads_before = threads();
  struct Seen {
    size_t fds, threads, connections, clients, calls;
    bool operator==(const Seen &o) const {
      return fds == o.fds && threads == o.threads && connections == o.connections && clients == o.clients &&
             calls == o.calls;
    }
  };
  std::vector<Seen> seen;
  bool stopped = false;
  dc::on_idle = [&](int) {
    if (!call_configured() || stopped) return false;
    qmisim::Holdings h = qmisim::holdings();
    // The manager's reader and the capture thread are added.
    seen.push_back(Seen{open_fds(), threads_settled(threads_before + 2), h.connections, h.clients, h.calls});
    if (seen.size() < CYCLES) {
      post(qmisim::EVENT_RESET);
    } else {
      stopped = true;
      raise(SIGTERM);
    }
    return true;
  };
  EXPECT_EQ(run_loop(), 0);
  ASSERT_EQ(seen.size(), static_cast<size_t>(CYCLES)) << log_tail();
  EXPECT_EQ(occurrences(log, "] main recv MODEM RESET SIGNAL\n"), static_cast<size_t>(CYCLES - 1));
  EXPECT_EQ(dc::sleeps.size(), static_cast<size_t>(CYCLES - 1));

  // At every call-up the same: one connection, the five clients, the call;
  // the manager's reader, the capture thread and their descriptors.
  EXPECT_EQ(seen.front().connections, 1u);
  EXPECT_EQ(seen.front().clients, 5u);
  EXPECT_EQ(seen.front().calls, 1u);
  EXPECT_EQ(seen.front().threads, threads_before + 2);
  auto text = [](const Seen &v) {
    return "fds " + std::to_string(v.fds) + " threads " + std::to_string(v.threads) + " connections " +
           std::to_string(v.connections) + " clients " + std::to_string(v.clients) + " calls " +
           std::to_string(v.calls);
  };
  for (size_t i = 1; i < seen.size(); i++) {
    if (seen[i] == seen.front()) continue;
    ADD_FAILURE() << "cycle " << i << ": " << text(seen[i]) << "; cycle 0: " << text(seen.front());
    break;
  }

  // Afterwards as before, once the modem has seen the last connection go.
  EXPECT_TRUE(wait_holdings([](const qmisim::Holdings &h) { return h.connections == 0; }));
  EXPECT_EQ(open_fds(), fds_before);
  EXPECT_EQ(threads_settled(threads_before), threads_before);
}

}  // namespace
