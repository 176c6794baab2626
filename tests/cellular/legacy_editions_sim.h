// The edition tests' in-process modem: the simulator on a datagram pair,
// the cdc-wdm reader, the requests it got and the programs started.
#ifndef TESTS_CELLULAR_LEGACY_EDITIONS_SIM_H
#define TESTS_CELLULAR_LEGACY_EDITIONS_SIM_H

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_editions.h"
#include "cellular/legacy/legacy_link.h"
#include "cellular/legacy/legacy_main.h"
#include "cellular/legacy/legacy_qmi.h"
#include "cellular/legacy/legacy_requests.h"
#include "tests/cellular/driven_clock.h"
#include "tests/cellular/legacy_editions_fixture.h"
#include "tests/support/support.h"
#include "tools/cellular/qmi_sim.h"

namespace editions {

using namespace legacy;

inline std::mutex rec_mutex;
inline std::vector<std::string> programs;
struct Seen {
  uint8_t service;
  uint16_t msg;
  uint32_t at_ms;
};
inline std::vector<Seen> seen;

// Called with each program line before it is recorded.
inline std::function<void(const std::string &)> on_program;

inline pid_t record_program(const char *const argv[], int) {
  std::string line;
  for (int i = 0; argv[i]; i++) line += (i ? " " : "") + std::string(argv[i]);
  if (on_program) on_program(line);
  std::lock_guard<std::mutex> lock(rec_mutex);
  programs.push_back(line);
  return -1;
}
inline void record_request(uint8_t service, uint16_t msg) {
  std::lock_guard<std::mutex> lock(rec_mutex);
  seen.push_back(Seen{service, msg, drivenclock::elapsed()});
}
inline std::vector<std::string> recorded_programs() {
  std::lock_guard<std::mutex> lock(rec_mutex);
  return programs;
}
inline bool program_ran(const std::string &prefix) {
  for (const std::string &p : recorded_programs())
    if (p.rfind(prefix, 0) == 0) return true;
  return false;
}

// One START_NETWORK_INTERFACE as the modem got it.
struct Start {
  uint8_t service, family;
  int auth;  // -1: none sent
  bool operator==(const Start &o) const { return service == o.service && family == o.family && auth == o.auth; }
};
inline std::ostream &operator<<(std::ostream &o, const Start &s) {
  return o << "{" << int(s.service) << "," << int(s.family) << "," << s.auth << "}";
}

class EditionSim : public ::testing::Test {
 protected:
  void use(const legacy_edition &e) { scope.reset(new EditionScope(e)); }
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, qmidevice_control_fd), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, main_control_fd), 0);
    memset(qmiclientId, 0, sizeof(qmiclientId));
    qmi_exchange_reset();
    qmidevice_events_reset();
    install_transport();
    install_signal_handlers();
    qmichannel = "/dev/cdc-wdm0";
    cdma_network = 0;
    WdsConnectionIPv4Handle = WdsConnectionIPv6Handle = 0;
    stop_requested = 0;
    reset_loop_state();
    memset(&profile, 0, sizeof(profile));
    profile.pdp = 1;
    profile.ip_family = 4;
    profile.qmichannel = "/dev/cdc-wdm0";
    // No such interface here: the kernel has no address for it.
    profile.usbnet_adapter = "nosuch0";
    if (record) start_program = record_program;
    {
      std::lock_guard<std::mutex> lock(rec_mutex);
      programs.clear();
      seen.clear();
    }
    qmisim::set_request_hook(record_request);
    saved_paths = paths;
    inet6 = dir.file("if_inet6");
    testsupport::write_file(inet6, "00000000000000000000000000000001 01 80 10 80       lo\n");
    paths.if_inet6 = inet6.c_str();
    paths.class_net = dir.path().c_str();
    resolv = dir.file("resolv.conf");
    drelko_resolv_conf = resolv.c_str();
    sim_log = dir.file("sim.log");
  }
  void TearDown() override {
    qmisim::set_request_hook(nullptr);
    qmisim::set_event_fd(-1);
    on_program = nullptr;
    if (reader.joinable()) {
      send_event_to_thread(CM_EVENT_THREAD_EXIT);
      reader.join();
    }
    if (sim.joinable()) {
      ssize_t n = write(stop_pipe[1], "x", 1);
      (void)n;
      sim.join();
      close(sim_fd);
      close(stop_pipe[0]);
      close(stop_pipe[1]);
    }
    if (cdc_wdm_fd >= 0) close(cdc_wdm_fd);
    cdc_wdm_fd = -1;
    for (int *fds : {main_control_fd, qmidevice_control_fd}) close(fds[0]), close(fds[1]);
    for (int fd : events) close(fd);
    qmi_exchange_reset();
    paths = saved_paths;
    drelko_resolv_conf = "/etc/resolv.conf";
    signal(SIGTERM, SIG_DFL);
    scope.reset();
  }
  void start(const qmisim::Scenario &s) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe(stop_pipe), 0);
    ASSERT_EQ(pipe(events), 0);
    qmisim::set_event_fd(events[0]);
    sim_fd = sv[1];
    FILE *log = fopen(sim_log.c_str(), "w");
    setvbuf(log, nullptr, _IOLBF, 0);
    sim = std::thread([=] {
      qmisim::serve(s, sv[1], qmisim::Channel::DATAGRAM, stop_pipe[0], log);
      fclose(log);
    });
    cdc_wdm_fd = sv[0];
    reader = std::thread([=] { qmiwwan_read_loop(sv[0]); });
    ASSERT_EQ(QmiWwanInit(&profile), 0);
    std::lock_guard<std::mutex> lock(rec_mutex);
    seen.clear();
  }
  void drop_call() {
    ssize_t n = write(events[1], &qmisim::EVENT_DROP_CALL, 1);
    (void)n;
  }
  // "service:msg" of the requests since start(), control messages left out.
  std::vector<std::string> order() {
    std::lock_guard<std::mutex> lock(rec_mutex);
    std::vector<std::string> v;
    char b[16];
    for (const Seen &s : seen) {
      if (s.service == 0) continue;
      snprintf(b, sizeof(b), "%u:%02x", s.service, s.msg);
      v.push_back(b);
    }
    return v;
  }
  std::vector<uint32_t> times_of(uint8_t service, uint16_t msg) {
    std::lock_guard<std::mutex> lock(rec_mutex);
    std::vector<uint32_t> v;
    for (const Seen &s : seen)
      if (s.service == service && s.msg == msg) v.push_back(s.at_ms);
    return v;
  }
  // The dials the modem got, from the bytes in its log.
  std::vector<Start> starts() {
    std::vector<Start> v;
    std::istringstream in(testsupport::read_file(sim_log));
    for (std::string line; std::getline(in, line);) {
      if (line.find(" msg=0x0020 ") == std::string::npos || line.rfind("rx service=1 ", 0) != 0) continue;
      std::string hex = line.substr(line.find("bytes=") + 6);
      std::vector<uint8_t> m;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) m.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
      const uint8_t *fam = qmi_find_tlv(m.data(), m.size(), 0x19);
      const uint8_t *auth = qmi_find_tlv(m.data(), m.size(), 0x16);
      v.push_back(Start{m.size() > 4 ? m[4] : uint8_t(0), fam ? qmi_tlv_value(fam)[0] : uint8_t(0),
                        auth ? qmi_tlv_value(auth)[0] : -1});
    }
    return v;
  }

  // false: programs really run (the sandbox's tests).
  bool record = true;
  std::unique_ptr<EditionScope> scope;
  testsupport::TempDir dir;
  std::string inet6, resolv, sim_log;
  legacy_paths saved_paths;
  CM_PROFILE profile;
  std::thread sim, reader;
  int sim_fd = -1, stop_pipe[2] = {-1, -1}, events[2] = {-1, -1};
};

}  // namespace editions

#endif
