// Stand-in for the router's M2M agent on its unix stream socket: one
// connection per message, each message one line ended by CR LF. Every line
// it reads is appended, byte for byte, to the log file. SMS requests
// ("mobile:...") and authorisation queries ("query:...") get the scripted
// reply; client events and heartbeats get none.
//
//   m2m_agent [-s SOCKET] [-l LOG] [-r REPLY] [-n] [-w MS] [-m MODE] [-b BACKLOG]
//     -s  socket path (default /tmp/.m2m.sock)
//     -l  log file (default /tmp/m2m.log)
//     -r  reply text, with \r, \n and \\ escapes (default "ok")
//     -n  no reply: close the connection after the request line
//     -w  wait this many milliseconds before replying
//     -m  normal | noaccept (listen, never accept) | silent (read, never
//         answer or close)
//     -b  listen backlog (default 16)
// Connections are served one at a time, in the order they arrive.
// Prints "ready" once it listens, and "conn BYTES" after each connection.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

std::string sock_path = "/tmp/.m2m.sock";
std::string log_path = "/tmp/m2m.log";
std::string reply_text = "ok";
bool no_reply = false;
long delay_ms = 0;
std::string mode = "normal";
int backlog = 16;
pthread_mutex_t out_mutex = PTHREAD_MUTEX_INITIALIZER;

std::string unescape(const char *s) {
  std::string out;
  for (; *s; s++) {
    if (*s == '\\' && s[1]) {
      s++;
      out += *s == 'r' ? '\r' : *s == 'n' ? '\n' : *s;
    } else {
      out += *s;
    }
  }
  return out;
}

void log_line(const std::string &line) {
  pthread_mutex_lock(&out_mutex);
  int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
  }
  pthread_mutex_unlock(&out_mutex);
}

bool wants_reply(const std::string &line) {
  return line.compare(0, 6, "query:") == 0 || line.compare(0, 7, "mobile:") == 0;
}

void *serve(void *arg) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  std::string pending;
  size_t total = 0;
  char buf[2048];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
    pending.append(buf, static_cast<size_t>(n));
    size_t end;
    bool done = false;
    while ((end = pending.find("\r\n")) != std::string::npos) {
      std::string line = pending.substr(0, end + 2);
      pending.erase(0, end + 2);
      log_line(line);
      if (!wants_reply(line)) continue;
      if (mode == "silent") continue;
      if (delay_ms > 0) {
        struct timespec ts = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
      }
      if (no_reply) {
        done = true;
        break;
      }
      ssize_t w = send(fd, reply_text.data(), reply_text.size(), MSG_NOSIGNAL);
      (void)w;
    }
    if (done) break;
  }
  if (!pending.empty()) log_line(pending);
  close(fd);
  pthread_mutex_lock(&out_mutex);
  printf("conn %zu\n", total);
  fflush(stdout);
  pthread_mutex_unlock(&out_mutex);
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  int c;
  while ((c = getopt(argc, argv, "s:l:r:nw:m:b:")) != -1) {
    switch (c) {
      case 's': sock_path = optarg; break;
      case 'l': log_path = optarg; break;
      case 'r': reply_text = unescape(optarg); break;
      case 'n': no_reply = true; break;
      case 'w': delay_ms = atol(optarg); break;
      case 'm': mode = optarg; break;
      case 'b': backlog = atoi(optarg); break;
      default:
        fprintf(stderr, "usage: m2m_agent [-s SOCKET] [-l LOG] [-r REPLY] [-n] [-w MS] [-m MODE] [-b BACKLOG]\n");
        return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (ls < 0 || sock_path.size() >= sizeof sa.sun_path) return 1;
  memcpy(sa.sun_path, sock_path.c_str(), sock_path.size());
  unlink(sock_path.c_str());
  if (bind(ls, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 || listen(ls, backlog) < 0) {
    perror("m2m_agent");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  if (mode == "noaccept") {
    for (;;) pause();
  }
  for (;;) {
    int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // One connection at a time, so the log keeps the order of arrival.
    serve(reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
  }
}
