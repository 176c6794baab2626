// ormel's start-up, signals and main loop.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/fixed_path.h"
#include "base/number.h"
#include "routemgr/ormel.h"
#include "routemgr/oserv.h"
#include "shell/access_list.h"
#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "shell/vty.h"

#define ORMEL_VERSION "0.95a"
#define ORMEL_VTY_PORT 23
#define ORMEL_VTYSH_PATH "/tmp/.ormel_vty"

static const char host_name[] = "mipsel-linux";
static const char bug_address[] = "support@router.local";

// Set by -k: start-up then skips rib_sweep_route. retain_mode below is the counterpart for the
// end, where -r skips rib_close.
int keep_kernel_mode = 0;
int retain_mode = 0;
const char *pid_file = "/var/run/ormel.pid";
// Called through a pointer, so another listener can be put in before ormel_main runs; a result
// other than 0 ends ormel_main with that value.
int (*ormel_listen)(const char *, unsigned short, const char *) = vty_serv_sock;

unsigned long ormel_debug_event = 0;
unsigned long ormel_debug_packet = 0;
unsigned long ormel_debug_kernel = 0;

static const char *progname;

// Each long option returns the letter of its short form, so one switch in ormel_main serves both.
static const struct option longopts[] = {{"batch", no_argument, nullptr, 'b'},
                                         {"daemon", no_argument, nullptr, 'd'},
                                         {"keep_kernel", no_argument, nullptr, 'k'},
                                         {"log_mode", no_argument, nullptr, 'l'},
                                         {"config_file", required_argument, nullptr, 'f'},
                                         {"pid_file", required_argument, nullptr, 'i'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"vty_addr", required_argument, nullptr, 'A'},
                                         {"vty_port", required_argument, nullptr, 'P'},
                                         {"retain", no_argument, nullptr, 'r'},
                                         {"version", no_argument, nullptr, 'v'},
                                         {nullptr, 0, nullptr, 0}};

// A status other than 0 prints a one-line hint to standard error, 0 the full text to standard
// output. It never returns, which is why its cases in the option switch need no break.
[[noreturn]] static void daemon_usage(const char *name, int status) {
  if (status != 0) {
    fprintf(stderr, "Try `%s --help' for more information.\n", name);
  } else {
    printf(
        "Usage : %s [OPTION...]\n\n"
        "Daemon which manages kernel routing table management and redistribution between different routing "
        "protocols.\n\n"
        "-b, --batch        Runs in batch mode\n"
        "-d, --daemon       Runs in daemon mode\n"
        "-f, --config_file  Set configuration file name\n"
        "-i, --pid_file     Set process identifier file name\n"
        "-k, --keep_kernel  Don't delete old routes which installed by ormel.\n"
        "-l, --log_mode     Set verbose log mode flag\n"
        "-A, --vty_addr     Set vty's bind address\n"
        "-P, --vty_port     Set vty's port number\n"
        "-r, --retain       When program terminates, retain added route by ormel.\n"
        "-v, --version      Print program version\n"
        "-h, --help         Display this help and exit\n"
        "\n"
        "Report bugs to %s\n",
        name, bug_address);
  }
  exit(status);
}

static void print_version(const char *name) {
  printf("%s version %s (%s)\n", name, ORMEL_VERSION, host_name);
  printf("Routing and configuration daemon of the cellular router.\n");
}

// The path may be named in a folder others can write: a new file of ours
// is renamed over it (base/fixed_path).
static int pid_output(const char *path) {
  // The process number is taken at the moment of the call, so this has to run after daemon() has
  // forked.
  return fixed_replace_file(path, std::to_string(static_cast<int>(getpid())) + "\n", 0644) == 0 ? 0 : -1;
}

static void ormel_debug_init(void) {
  ormel_debug_event = 0;
  ormel_debug_packet = 0;
}

static void rtadv_init(void) {}

// Signals: the handler only writes the signal number to a pipe; the work
// runs from the event loop, where it may log, talk to the kernel and exit.
static int signal_pipe[2] = {-1, -1};

static void on_signal(int sig) {
  // write() may change errno, and the interrupted code may be just about to read its own value.
  int saved = errno;
  // Signal numbers fit in one byte, so each write is a single whole message.
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t r = write(signal_pipe[1], &b, 1);
  (void)r;
  errno = saved;
}

typedef void (*sig_handler)(int);

// Returns the handler that was set before, or SIG_ERR on failure. SA_RESTART lets the system calls
// that support it resume after the handler instead of failing with EINTR.
static sig_handler set_signal_handler(int sig, sig_handler handler) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(sig, &sa, &old) < 0) return SIG_ERR;
  return old.sa_handler;
}

static void on_sighup(void) { olog_info("SIGHUP received"); }

[[noreturn]] static void on_sigterm(void) {
  olog_info("Terminating on signal");
  // Runs from the event loop and not in the handler, so rib_close does not cut into a
  // half-finished change of the tables.
  if (!retain_mode) rib_close();
  exit(0);
}

static void on_sigusr1(void) { olog_rotate(nullptr); }

static int signal_read(struct thread *t) {
  unsigned char buf[32];
  ssize_t n;
  // Several signals may be waiting, so the pipe is read until it is empty; its non-blocking end
  // then returns an error and the loop stops.
  while ((n = read(THREAD_FD(t), buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; i++) {
      switch (buf[i]) {
        case SIGHUP: on_sighup(); break;
        case SIGINT:
        // No break is needed, as on_sigterm does not return. Bytes after this one in the buffer
        // are not handled.
        case SIGTERM: on_sigterm();
        case SIGUSR1: on_sigusr1(); break;
        default: break;
      }
    }
  }
  // Registers the read again, so that the next signal is served too.
  thread_add_read(master, signal_read, nullptr, THREAD_FD(t));
  return 0;
}

static void daemon_signal_init(void) {
  // Non-blocking at both ends: the handler cannot hang on a full pipe, and signal_read can drain
  // it without waiting. Close-on-exec keeps the pipe out of programs the daemon starts.
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) < 0) {
    olog_err("signal pipe: %s", strerror(errno));
    // Leaves before any handler is set, so the signals keep the action they had and none is
    // written to a missing pipe.
    return;
  }
  set_signal_handler(SIGHUP, on_signal);
  set_signal_handler(SIGINT, on_signal);
  set_signal_handler(SIGTERM, on_signal);
  // A write to a closed socket then returns an error instead of ending the
  // daemon. SIGCHLD keeps its default action: each starter reaps its child.
  set_signal_handler(SIGPIPE, SIG_IGN);
  set_signal_handler(SIGUSR1, on_signal);
  thread_add_read(master, signal_read, nullptr, signal_pipe[0]);
}

int ormel_main(int argc, char **argv) {
  int batch_mode = 0;
  int daemon_mode = 0;
  char *config_file = nullptr;
  const char *vty_addr = nullptr;
  int vty_port = ORMEL_VTY_PORT;

  // New files lose group write and all access for others: a mode of 0666 becomes 0640.
  umask(0027);
  const char *slash = strrchr(argv[0], '/');
  // The bare program name: "/usr/sbin/ormel" gives "ormel".
  progname = slash ? slash + 1 : argv[0];
  // Opened before the options and the set-up steps, since those steps report their failures
  // through it.
  olog_default = openolog(progname, OLOG_DEST_STDOUT, OLOG_PROTO_ORMEL, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_DAEMON);

  for (;;) {
    // kept: no "i:" although the usage lists -i; only --pid_file sets the
    // pid file, and scripts that pass -i have always been refused.
    int opt = getopt_long(argc, argv, "bdklf:hA:P:rv", longopts, nullptr);
    if (opt == EOF) break;
    switch (opt) {
      case 0: break;
      case 'b': batch_mode = 1; break;
      case 'd': daemon_mode = 1; break;
      case 'k': keep_kernel_mode = 1; break;
      case 'l': break;
      case 'f': config_file = optarg; break;
      case 'A': vty_addr = optarg; break;
      case 'i': pid_file = optarg; break;
      case 'P':
        // 0 keeps the default port.
        if (!number_parse_int(optarg, 0, 65535, &vty_port)) daemon_usage(progname, 1);
        if (vty_port == 0) vty_port = ORMEL_VTY_PORT;
        break;
      case 'r': retain_mode = 1; break;
      case 'v': print_version(progname); exit(0);
      case 'h': daemon_usage(progname, 0);
      default: daemon_usage(progname, 1);
    }
  }

  // The event loop's master comes first, because daemon_signal_init already registers a read with
  // it.
  master = thread_master_create();
  daemon_signal_init();
  cmd_init(1);
  vty_init();
  memory_init();
  // Without its socket no route client could install a route.
  if (ormel_init() != 0) {
    olog_err("Can't serve route clients on %s, exiting", ORMEL_SERV_PATH);
    exit(1);
  }
  rib_init();
  ormel_if_init();
  ormel_debug_init();
  // The commands have to be installed before vty_read_config below, which reads a file made of
  // them.
  ormel_vty_init();
  access_list_init();
  rtadv_init();
  kernel_init();
  interface_list();
  route_read();
  sort_node();
  // Runs after route_read has taken in the kernel's routes and before the configuration is read,
  // so it deals with what was there at the start, not with what the file adds.
  if (!keep_kernel_mode) rib_sweep_route();
  vty_read_config(config_file, const_cast<char *>("ormel.conf"), const_cast<char *>("/etc/ormel.conf"));
  rib_weed_tables();
  rib_kernel_flush();
  // Batch mode stops here: the configuration has been read and rib_kernel_flush has run, but there
  // is no fork, pid file or operator port.
  if (batch_mode) exit(0);
  if (daemon_mode) {
    // Forks, changes to "/" and points standard input and output at /dev/null. A relative -f path
    // was read before this and counts from the starting directory; a relative pid file path counts
    // from "/".
    int r = daemon(0, 0);
    (void)r;
  }
  // After the fork, so the file names the process that stays.
  pid_output(pid_file);
  int status = ormel_listen(vty_addr, static_cast<unsigned short>(vty_port), ORMEL_VTYSH_PATH);
  if (status != 0) return status;

  // thread_fetch fills this one local record and thread_call runs it, one task at a time; signals
  // are handled here as well, through signal_read. When nothing more is fetched, the daemon exits
  // with 0.
  struct thread thread;
  while (thread_fetch(master, &thread)) thread_call(&thread);
  exit(0);
}
