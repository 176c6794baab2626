// The legacy managers' in-process modem: the simulator on one end of a
// datagram pair (one message per read, as a cdc-wdm node), the cdc-wdm
// reader on the other, and what the modem got and which programs ran.
#ifndef TESTS_CELLULAR_LEGACY_SIM_PAIR_H
#define TESTS_CELLULAR_LEGACY_SIM_PAIR_H

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cellular/common/cm_events.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/legacy/legacy_main.h"
#include "cellular/legacy/legacy_qmi.h"
#include "cellular/legacy/legacy_requests.h"
#include "tests/cellular/driven_clock.h"
#include "tools/cellular/qmi_sim.h"

namespace legacysim {

// A manager's process state as at its start: both socket pairs open, no
// clients, no call, no exchange pending, the loop's state cleared.
inline void fresh_process() {
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, qmidevice_control_fd), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, main_control_fd), 0);
  memset(legacy::qmiclientId, 0, sizeof(legacy::qmiclientId));
  qmi_exchange_reset();
  qmidevice_events_reset();
  legacy::install_transport();
  legacy::install_signal_handlers();
  legacy::qmichannel = "/dev/cdc-wdm0";
  legacy::WdsConnectionIPv4Handle = legacy::WdsConnectionIPv6Handle = 0;
  legacy::stop_requested = 0;
  legacy::reset_loop_state();
}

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

// In place of the starter: the command line is recorded, nothing runs.
inline pid_t record_program(const char *const argv[], int) {
  std::string line;
  for (int i = 0; argv[i]; i++) {
    if (i) line += ' ';
    line += argv[i];
  }
  if (on_program) on_program(line);
  std::lock_guard<std::mutex> lock(rec_mutex);
  programs.push_back(line);
  return -1;
}
// The simulator's request hook: every request with the driven clock's time.
inline void record_request(uint8_t service, uint16_t msg) {
  std::lock_guard<std::mutex> lock(rec_mutex);
  seen.push_back(Seen{service, msg, drivenclock::elapsed()});
}
inline void clear_records() {
  std::lock_guard<std::mutex> lock(rec_mutex);
  programs.clear();
  seen.clear();
}
inline std::vector<std::string> recorded_programs() {
  std::lock_guard<std::mutex> lock(rec_mutex);
  return programs;
}
// "service:msg" of the recorded requests, control messages left out.
inline std::vector<std::string> order(bool with_times = false) {
  std::lock_guard<std::mutex> lock(rec_mutex);
  std::vector<std::string> v;
  char b[24];
  for (const Seen &s : seen) {
    if (s.service == 0) continue;
    if (with_times)
      snprintf(b, sizeof(b), "%u:%02x@%u", s.service, s.msg, s.at_ms);
    else
      snprintf(b, sizeof(b), "%u:%02x", s.service, s.msg);
    v.push_back(b);
  }
  return v;
}
inline std::vector<uint32_t> times_of(uint8_t service, uint16_t msg) {
  std::lock_guard<std::mutex> lock(rec_mutex);
  std::vector<uint32_t> v;
  for (const Seen &s : seen)
    if (s.service == service && s.msg == msg) v.push_back(s.at_ms);
  return v;
}

// The simulator and the reader. The reader's end is `legacy::cdc_wdm_fd`.
class ModemPair {
 public:
  ~ModemPair() { stop(); }
  // log_path empty: the simulator logs nothing.
  void start(const qmisim::Scenario &s, const std::string &log_path = "") {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe(stop_pipe_), 0);
    sim_fd_ = sv[1];
    FILE *log = nullptr;
    if (!log_path.empty()) {
      log = fopen(log_path.c_str(), "w");
      ASSERT_NE(log, nullptr);
      setvbuf(log, nullptr, _IOLBF, 0);
    }
    sim_ = std::thread([=, this] {
      qmisim::serve(s, sv[1], qmisim::Channel::DATAGRAM, stop_pipe_[0], log);
      if (log) fclose(log);
    });
    legacy::cdc_wdm_fd = sv[0];
    reader_ = std::thread([=] { legacy::qmiwwan_read_loop(sv[0]); });
  }
  // The reader ends on THREAD_EXIT, then its end is closed.
  void stop_reader() {
    if (!reader_.joinable()) return;
    send_event_to_thread(CM_EVENT_THREAD_EXIT);
    reader_.join();
    if (legacy::cdc_wdm_fd >= 0) close(legacy::cdc_wdm_fd);
    legacy::cdc_wdm_fd = -1;
  }
  void stop() {
    stop_reader();
    if (!sim_.joinable()) return;
    ssize_t n = write(stop_pipe_[1], "x", 1);
    (void)n;
    sim_.join();
    close(sim_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    sim_fd_ = stop_pipe_[0] = stop_pipe_[1] = -1;
  }

 private:
  std::thread sim_, reader_;
  int sim_fd_ = -1, stop_pipe_[2] = {-1, -1};
};

}  // namespace legacysim

#endif
