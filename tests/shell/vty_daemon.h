// ormel (through the ormel_login driver, which sets the terminal passwords
// from the environment) listening on a loopback port inside the sandbox,
// and a plain TCP client for it.
#ifndef TESTS_SHELL_VTY_DAEMON_H
#define TESTS_SHELL_VTY_DAEMON_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.h"

namespace vtydaemon {

constexpr int kPort = 2323;

using testsupport::now_ms;

// Starts the daemon with an empty start-up file; null when it ended
// before taking a connection on its port.
inline std::unique_ptr<testsupport::Child> start(const testsupport::Env &env = {{"ORMEL_TEST_PASSWORD", "pw"}}) {
  testsupport::write_file("/tmp/ormel.conf", "");
  auto d = std::make_unique<testsupport::Child>(
      std::vector<std::string>{testsupport::build_path("tools/shell/ormel_login"), "-f", "/tmp/ormel.conf", "-P",
                               std::to_string(kPort), "--pid_file", "/tmp/ormel.pid"},
      env);
  return d->wait_listening(kPort) ? std::move(d) : nullptr;
}

// Kilobytes of resident memory of a process.
inline long rss_kb(pid_t pid) {
  std::string status = testsupport::read_file("/proc/" + std::to_string(pid) + "/status");
  size_t p = status.find("VmRSS:");
  return p == std::string::npos ? -1 : atol(status.c_str() + p + 6);
}

class Client {
 public:
  // From 127.0.0.1, or from the given loopback source.
  explicit Client(const char *source = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sin = {};
    if (source) {
      sin.sin_family = AF_INET;
      inet_aton(source, &sin.sin_addr);
      if (bind(fd_, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
    sin.sin_family = AF_INET;
    sin.sin_port = htons(kPort);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
      // The daemon may take and reset a connection before a client slow to
      // be scheduled returns from connect().
      eof_ = errno == ECONNRESET;
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends everything unless the daemon stops taking it for timeout_ms.
  bool send(const std::string &bytes, int timeout_ms = testsupport::event_wait_ms()) {
    size_t off = 0;
    while (off < bytes.size()) {
      struct pollfd p = {fd_, POLLOUT, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return false;
      ssize_t r = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r < 0 && errno != EAGAIN) return false;
      if (r > 0) off += static_cast<size_t>(r);
    }
    return true;
  }
  // Reads until the received text ends with (or, with anywhere, holds)
  // text; false on time-out or close. What was read stays in out().
  bool expect(const std::string &text, int timeout_ms = testsupport::event_wait_ms(), bool anywhere = false) {
    long end = now_ms() + timeout_ms;
    for (;;) {
      bool done = anywhere
                      ? out_.find(text, mark_) != std::string::npos
                      : out_.size() >= text.size() && out_.compare(out_.size() - text.size(), text.size(), text) == 0;
      if (done) {
        mark_ = out_.size();
        return true;
      }
      if (!read_some(static_cast<int>(end - now_ms()))) return false;
    }
  }
  // True when the daemon closes (or reset) the connection within timeout_ms.
  bool closed(int timeout_ms = testsupport::event_wait_ms()) {
    long end = now_ms() + timeout_ms;
    while (read_some(static_cast<int>(end - now_ms()))) {
    }
    return eof_;
  }
  // Closes with a reset: nothing of this connection reaches the daemon
  // after it, as a close's FIN still may once a full queue takes it.
  void reset() {
    if (fd_ < 0) return;
    struct linger now = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd_);
    fd_ = -1;
    eof_ = true;
  }
  const std::string &out() const { return out_; }
  // Text received since the last successful expect.
  std::string fresh() const { return out_.substr(mark_); }
  void forget() {
    out_.clear();
    mark_ = 0;
  }

 private:
  bool read_some(int timeout_ms) {
    if (eof_ || timeout_ms <= 0) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char b[65536];
    ssize_t r = recv(fd_, b, sizeof b, 0);
    if (r <= 0) {
      eof_ = true;
      return false;
    }
    out_.append(b, static_cast<size_t>(r));
    return true;
  }
  int fd_ = -1;
  std::string out_;
  size_t mark_ = 0;
  bool eof_ = false;
};

}  // namespace vtydaemon

#endif
