// qmi-sim: the simulated QMI modem as a program.
//   qmi-sim [--scenario FILE] [--log FILE] (--pty LINK | --listen NAME | --fd N)
// --pty makes a pseudo-terminal in raw mode and links its slave path at
// LINK; --listen serves an abstract unix-socket name (a proxy); --fd serves
// an inherited SOCK_SEQPACKET descriptor. "ready" is printed once serving.
// SIGUSR1 drops the data calls, SIGUSR2 resets the modem, SIGHUP moves the
// call's IPv4 address one up.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tools/cellular/qmi_sim.h"

namespace {

int event_pipe[2] = {-1, -1};

void on_event_signal(int sig) {
  char c = sig == SIGUSR1 ? qmisim::EVENT_DROP_CALL : sig == SIGHUP ? qmisim::EVENT_NEW_ADDRESS : qmisim::EVENT_RESET;
  ssize_t n = write(event_pipe[1], &c, 1);
  (void)n;
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(event_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    qmisim::set_event_fd(event_pipe[0]);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_event_signal;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
  }
  qmisim::Scenario s;
  FILE *log = nullptr;
  const char *pty_link = nullptr, *listen_name = nullptr;
  int fd = -1;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      fprintf(stderr, "qmi-sim: %s needs a value\n", a.c_str());
      return 2;
    }
    i++;
    int taken = qmisim::common_option("qmi-sim", a, v, &s, &log);
    if (taken < 0) return 2;
    if (taken) continue;
    if (a == "--pty") {
      pty_link = v;
    } else if (a == "--listen") {
      listen_name = v;
    } else if (a == "--fd") {
      fd = atoi(v);
    } else {
      fprintf(stderr, "qmi-sim: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (listen_name) {
    if (qmisim::serve_abstract(s, listen_name, -1, log, true) < 0) {
      perror(listen_name);
      return 1;
    }
    return 0;
  }
  if (pty_link) {
    int master, slave;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      perror("openpty");
      return 1;
    }
    struct termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    unlink(pty_link);
    if (symlink(name, pty_link) != 0) {
      perror(pty_link);
      return 1;
    }
    printf("ready %s\n", name);
    fflush(stdout);
    qmisim::serve(s, master, qmisim::Channel::PTY, -1, log, slave);
    return 0;
  }
  if (fd >= 0) {
    printf("ready\n");
    fflush(stdout);
    qmisim::serve(s, fd, qmisim::Channel::DATAGRAM, -1, log);
    return 0;
  }
  fprintf(stderr, "usage: qmi-sim [--scenario FILE] [--log FILE] (--pty LINK | --listen NAME | --fd N)\n");
  return 2;
}
