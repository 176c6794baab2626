// The simulated MBIM modem in process for the transport and request
// tests: over a raw pty as over a cdc-wdm node, or on an abstract stream
// name as a proxy; the reader thread of the product on the other end; the
// exchange's wait driven through its seam.
#ifndef TESTS_CELLULAR_MBIM_FIXTURE_H
#define TESTS_CELLULAR_MBIM_FIXTURE_H

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stddef.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/mbim/mbim_msg.h"
#include "cellular/cm/mbim/mbim_transport.h"
#include "cellular/common/qmi_names.h"
#include "tests/support/support.h"
#include "tools/cellular/mbim_sim.h"

namespace mbimtest {

using bytes = std::vector<uint8_t>;

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

bool wait_until(const std::function<bool()> &cond, int ms = testsupport::event_wait_ms()) {
  for (long end = testsupport::now_ms() + ms; testsupport::now_ms() < end; usleep(2000))
    if (cond()) return true;
  return cond();
}

// The next reader event, or 0 when none comes within ms.
uint32_t next_event(int ms = testsupport::event_wait_ms()) {
  struct pollfd p = {qmidevice_control_fd[0], POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return 0;
  uint32_t v = 0;
  return qmidevice_read_event(&v, nullptr, 0) == 0 ? v : 0;
}

// Driven wait: records each wait's time-out and answers from a script
// (ETIMEDOUT once it runs out).
std::vector<unsigned> waits;
std::vector<int> wait_script;
int driven_wait(pthread_cond_t *, pthread_mutex_t *, unsigned msecs) {
  waits.push_back(msecs);
  if (waits.size() <= wait_script.size()) return wait_script[waits.size() - 1];
  return ETIMEDOUT;
}

class MbimTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, qmidevice_control_fd), 0);
    ASSERT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    qmidevice_events_reset();
    memset(&profile, 0, sizeof(profile));
    mbim_session_id = 0;
    for (mbim_state_word *w : {&mbim_status.ReadyState, &mbim_status.RegisterState, &mbim_status.PacketServiceState,
                               &mbim_status.ActivationState})
      w->current = w->logged = 0;
    waits.clear();
    wait_script.clear();
    debug_qmi = 0;
  }
  void TearDown() override {
    stop_reader();
    if (stop_[1] >= 0) {
      ssize_t n = write(stop_[1], "x", 1);
      (void)n;
    }
    if (sim_.joinable()) sim_.join();
    if (server_.joinable()) server_.join();
    for (int fd : {master_, slave_, stop_[0], stop_[1], qmidevice_control_fd[0], qmidevice_control_fd[1]})
      if (fd >= 0) close(fd);
    qmidevice_control_fd[0] = qmidevice_control_fd[1] = -1;
    cm_cond_timedwait = saved_wait_;
  }

  // The simulator on a raw pty; the profile's channel is its slave.
  void start_pty(const mbimsim::Scenario &s) {
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    struct termios tio;
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    no_trunc_strncpy(profile.qmichannel, name, sizeof(profile.qmichannel) - 1);
    FILE *log = fopen(log_path().c_str(), "ae");
    sim_ = std::thread([=, this] {
      mbimsim::serve(s, master_, true, slave_, log, stop_[0]);
      fclose(log);
    });
  }
  // The simulator listening on an abstract name.
  void start_listener(const mbimsim::Scenario &s, const char *name) {
    FILE *log = fopen(log_path().c_str(), "ae");
    static std::atomic<bool> listening;
    listening = false;
    std::string n = name;
    sim_ = std::thread([=, this] {
      mbimsim::serve_abstract(s, n.c_str(), log, stop_[0], [] { listening = true; });
      fclose(log);
    });
    ASSERT_TRUE(wait_until([] { return listening.load(); }));
  }
  void start_reader() {
    ASSERT_EQ(pthread_create(&reader_, nullptr, mbim_read_thread, &profile), 0);
    reader_started_ = true;
    ASSERT_EQ(next_event(), CM_EVENT_DEVICE_CONNECTED) << sim_log();
  }
  void stop_reader() {
    if (!reader_started_) return;
    send_event_to_thread(CM_EVENT_THREAD_EXIT);
    pthread_join(reader_, nullptr);
    reader_started_ = false;
  }
  std::string log_path() const { return dir_.file("sim.log"); }
  std::string sim_log() const { return testsupport::read_file(log_path()); }

  CM_PROFILE profile;
  testsupport::TempDir dir_;
  int master_ = -1, slave_ = -1, stop_[2] = {-1, -1};
  std::thread sim_, server_;
  pthread_t reader_;
  bool reader_started_ = false;
  int (*saved_wait_)(pthread_cond_t *, pthread_mutex_t *, unsigned) = cm_cond_timedwait;
};

}  // namespace mbimtest

#endif
