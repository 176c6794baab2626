// Load on ormel's terminal: N sessions on 127.0.0.1:PORT log in with the
// password and each runs M short commands, one at a time, all sessions at
// once. Prints the command-to-prompt latencies (slowest, 99th percentile,
// median) and the total time.
//
//   vty_load PORT PASSWORD [SESSIONS [COMMANDS]]
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The monotonic clock keeps steps of the system time out of the measurements; only differences
// between two readings mean anything.
long long now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

struct Session {
  int fd = -1;
  // Runs from 0 to the command count, then one past it as the mark of a finished session.
  int sent = 0;  // commands sent
  bool logged_in = false;
  // Stays 0 until the first command goes out, so the prompt that follows the login yields no
  // latency.
  long long started = 0;
  // Gathers what arrived since the last recognised prompt, so a prompt split across two reads is
  // still found.
  std::string in;
};

// The view prompt ends every answer; the password prompt the greeting.
bool ends_with(const std::string &s, const char *tail) {
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Each session cycles through these by its own sent count; the modulus at the send must match the
// number of entries.
const char *const kCommands[] = {"terminal length 0", "help", "terminal no length", "list"};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: vty_load PORT PASSWORD [SESSIONS [COMMANDS]]\n");
    return 2;
  }
  int port = atoi(argv[1]);
  std::string password = std::string(argv[2]) + "\r\n";
  int sessions = argc > 3 ? atoi(argv[3]) : 100;
  int commands = argc > 4 ? atoi(argv[4]) : 1000;

  std::vector<Session> all(static_cast<size_t>(sessions));
  for (auto &s : all) {
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s.fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
      perror("connect");
      return 1;
    }
    int on = 1;
    // Without this, Nagle's algorithm could hold back a short command line and add its delay to
    // the latencies.
    setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  std::vector<long long> latencies;
  latencies.reserve(static_cast<size_t>(sessions) * static_cast<size_t>(commands));
  long long begin = now_us();
  int done = 0;
  std::vector<struct pollfd> fds(all.size());
  while (done < sessions) {
    // A finished session is no longer watched: the daemon closes it.
    for (size_t i = 0; i < all.size(); i++) fds[i] = {all[i].sent > commands ? -1 : all[i].fd, POLLIN, 0};
    // The timeout starts afresh with each call, so it fires only when all watched sessions are
    // silent for 10 s.
    if (poll(fds.data(), fds.size(), 10000) <= 0) {
      fprintf(stderr, "vty_load: no answer for 10 s (%d of %d sessions done)\n", done, sessions);
      return 1;
    }
    for (size_t i = 0; i < all.size(); i++) {
      // Hangups and errors go on to recv as well, whose result of 0 or less ends the whole run.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Session &s = all[i];
      char b[65536];
      ssize_t r = recv(s.fd, b, sizeof b, 0);
      if (r <= 0) {
        fprintf(stderr, "vty_load: session %zu closed\n", i);
        return 1;
      }
      s.in.append(b, static_cast<size_t>(r));
      bool ready = false;
      if (!s.logged_in && ends_with(s.in, "Password: ")) {
        if (send(s.fd, password.data(), password.size(), 0) < 0) return 1;
        s.logged_in = true;
        s.in.clear();
      } else if (s.logged_in && ends_with(s.in, "> ")) {
        if (s.started) latencies.push_back(now_us() - s.started);
        ready = true;
        s.in.clear();
      }
      if (!ready) continue;
      // With 2 commands, the first prompt sends command 0, the second records a latency and sends
      // command 1, and the third records the last latency and lands here.
      if (s.sent == commands) {
        done++;
        // Closes only the sending side, so the peer reads end of input; the descriptor itself
        // stays open until the end of main.
        shutdown(s.fd, SHUT_WR);
        s.sent++;
        continue;
      }
      if (s.sent > commands) continue;
      std::string line = std::string(kCommands[s.sent % 4]) + "\r\n";
      s.started = now_us();
      if (send(s.fd, line.data(), line.size(), 0) < 0) return 1;
      s.sent++;
    }
  }
  long long total = now_us() - begin;
  std::sort(latencies.begin(), latencies.end());
  size_t n = latencies.size();
  printf("%d sessions x %d commands: %zu answers in %.2f s\n", sessions, commands, n, total / 1e6);
  if (n) {
    // The index n * 99 / 100 stays below n: 200 samples give index 198, one sample gives 0.
    printf("command-to-prompt latency: slowest %.2f ms, 99th percentile %.2f ms, median %.3f ms\n",
           latencies[n - 1] / 1000.0, latencies[n * 99 / 100] / 1000.0, latencies[n / 2] / 1000.0);
  }
  for (auto &s : all) close(s.fd);
  return n == static_cast<size_t>(sessions) * static_cast<size_t>(commands) ? 0 : 1;
}
