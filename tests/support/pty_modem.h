// A small simulated modem on a pty pair for tests of the AT console: it
// answers "OK" to every command line after the first and keeps what it
// received. Link with util (openpty).
#ifndef TESTS_SUPPORT_PTY_MODEM_H
#define TESTS_SUPPORT_PTY_MODEM_H

#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// Answers "OK" to every command line and keeps what it received.
class Modem {
 public:
  Modem() {
    if (openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) abort();
    struct termios t;
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    worker_ = std::thread([this] { serve(); });
  }
  ~Modem() {
    stop_ = true;
    worker_.join();
    close(master_);
    close(slave_);
  }
  const char *path() const { return name_; }
  std::string received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
  }
  bool wait_received(const std::string &text) {
    for (int i = 0; i < 2000; i++) {
      if (received().find(text) != std::string::npos) return true;
      usleep(1000);
    }
    return false;
  }

 private:
  void serve() {
    while (!stop_) {
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char b[256];
      ssize_t n = read(master_, b, sizeof b);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      received_.append(b, static_cast<size_t>(n));
      // Echo is off after "ATE": only the answer comes back.
      for (ssize_t i = 0; i < n; i++)
        if (b[i] == '\r' && received_.size() > 4) (void)!write(master_, "\r\nOK\r\n", 6);
    }
  }
  int master_ = -1, slave_ = -1;
  char name_[64] = {};
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string received_;
};

}  // namespace testsupport

#endif
