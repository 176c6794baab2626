// A scripted modem on the far end of a socket pair for the AT channel and
// request tests: every command (cut at "\r") is recorded and answered with
// the text the responder returns; the test may also push lines any time.
#ifndef TESTS_CELLULAR_AT_PEER_H
#define TESTS_CELLULAR_AT_PEER_H

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AtPeer {
 public:
  using Responder = std::function<std::string(const std::string &command)>;

  // near(): the end the channel gets (non-blocking as the port is).
  AtPeer() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_);
    int fl = fcntl(fds_[0], F_GETFL);
    fcntl(fds_[0], F_SETFL, fl | O_NONBLOCK);
    pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~AtPeer() {
    char one = 1;
    ssize_t n = write(stop_[1], &one, 1);
    (void)n;
    thread_.join();
    for (int fd : {fds_[1], stop_[0], stop_[1]}) close(fd);
    if (!near_taken_) close(fds_[0]);
  }
  int near() {
    near_taken_ = true;
    return fds_[0];
  }
  void respond(Responder r) {
    std::lock_guard<std::mutex> l(mu_);
    responder_ = std::move(r);
  }
  void push(const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left) {
      // No SIGPIPE when the channel has gone: the test reports what it missed.
      ssize_t n = send(fds_[1], p, left, MSG_NOSIGNAL);
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Ends the stream: the channel sees end of file.
  void hang_up() { shutdown(fds_[1], SHUT_RDWR); }
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> l(mu_);
    return commands_;
  }
  std::string raw() {
    std::lock_guard<std::mutex> l(mu_);
    return raw_;
  }

 private:
  void run() {
    std::string partial;
    for (;;) {
      struct pollfd p[2] = {{fds_[1], POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      char buf[4096];
      ssize_t n = read(fds_[1], buf, sizeof(buf));
      if (n <= 0) {
        // Wait for the stop only.
        struct pollfd s = {stop_[0], POLLIN, 0};
        poll(&s, 1, -1);
        return;
      }
      std::string reply;
      {
        std::lock_guard<std::mutex> l(mu_);
        raw_.append(buf, static_cast<size_t>(n));
        partial.append(buf, static_cast<size_t>(n));
        size_t cr;
        while ((cr = partial.find('\r')) != std::string::npos) {
          std::string cmd = partial.substr(0, cr);
          partial.erase(0, cr + 1);
          commands_.push_back(cmd);
          if (responder_) reply += responder_(cmd);
        }
      }
      push(reply);
    }
  }

  int fds_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  bool near_taken_ = false;
  std::mutex mu_;
  Responder responder_;
  std::vector<std::string> commands_;
  std::string raw_;
  std::thread thread_;
};

#endif
