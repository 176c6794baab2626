// mbim-sim: the simulated MBIM modem as a program.
//   mbim-sim [--log FILE] [scenario options] (--pty LINK | --listen NAME)
// --pty makes a pseudo-terminal whose slave is raw and linked at LINK;
// --listen serves an abstract unix stream name (as a proxy would). Scenario
// options: --ready N, --register N, --packet N, --refuse-auth N,
// --refuse-status N, --ipv4 A, --ipv6 A, --mtu4 N, --mtu6 N,
// --open silent, --connect silent, --qmux yes. "ready" is printed once
// serving; SIGUSR1 drops the data call.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tools/cellular/mbim_sim.h"

namespace {

int event_pipe[2] = {-1, -1};

void on_signal(int) {
  char c = mbimsim::EVENT_DROP_CALL;
  ssize_t n = write(event_pipe[1], &c, 1);
  (void)n;
}

void say_ready() {
  printf("ready\n");
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(event_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    mbimsim::set_event_fd(event_pipe[0]);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
  }
  mbimsim::Scenario s;
  FILE *log = nullptr;
  const char *pty_link = nullptr, *listen_name = nullptr;
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      fprintf(stderr, "mbim-sim: %s needs a value\n", a.c_str());
      return 2;
    }
    const char *v = argv[i + 1];
    if (a == "--log") {
      log = fopen(v, "ae");
      if (!log) {
        perror(v);
        return 2;
      }
    } else if (a == "--pty") {
      pty_link = v;
    } else if (a == "--listen") {
      listen_name = v;
    } else if (!mbimsim::scenario_option(&s, a, v)) {
      fprintf(stderr, "mbim-sim: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (listen_name) {
    if (mbimsim::serve_abstract(s, listen_name, log, -1, say_ready) < 0) {
      perror(listen_name);
      return 1;
    }
    return 0;
  }
  if (!pty_link) {
    fprintf(stderr, "usage: mbim-sim [--log FILE] [scenario options] (--pty LINK | --listen NAME)\n");
    return 2;
  }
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
  mbimsim::serve(s, master, true, slave, log, -1);
  return 0;
}
