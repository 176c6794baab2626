#include "portal/daemon.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/unix_socket.h"
#include "platform/nvram/nvram.h"
#include "portal/client.h"
#include "portal/conf.h"
#include "portal/exec.h"
#include "portal/firewall.h"
#include "portal/gatrix_seams.h"
#include "portal/http.h"
#include "portal/m2m.h"
#include "portal/relay.h"
#include "portal/trace.h"
#include "portal/valid.h"
#include "portal/webroot.h"

namespace {

void started_nothing(void) {}

std::atomic<int> reload_flag{0};
pthread_mutex_t exit_mutex = PTHREAD_MUTEX_INITIALIZER;

void signal_set(sigset_t *set) {
  sigemptyset(set);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGQUIT);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGUSR1);
  sigaddset(set, SIGUSR2);
}

// The firewall is removed once, by the first termination signal.
void exit_path(void) {
  if (pthread_mutex_trylock(&exit_mutex) != 0) return;
  // One turn, before the requests waiting for theirs: no client's rules
  // are added between the removals.
  fw_turn turn(true);
  fw_del();
  fflush(stdout);
  _exit(0);
}

void *signal_thread(void *) {
  sigset_t set;
  signal_set(&set);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    switch (sig) {
      case SIGUSR1: reload_flag = 1; break;
      case SIGUSR2: break;
      default: exit_path(); break;
    }
  }
  return nullptr;
}

void *timer_thread(void *) {
  int hb = gx_heartbeat_interval();
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (unsigned long counter = 0;; counter++) {
    gx_timer_pass(counter, hb);
    next.tv_sec += 1;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // A pass that overran does not make the next ones run back to back.
    if (t.tv_sec > next.tv_sec + 1) next = t;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
  return nullptr;
}

bool start_thread(void *(*fn)(void *)) {
  pthread_t t;
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&t, &a, fn, nullptr);
  pthread_attr_destroy(&a);
  if (rc != 0) trace("new thread error:%s", strerror(rc));
  return rc == 0;
}

void daemonise(void) {
  pid_t pid = fork();
  if (pid < 0) exit(1);
  if (pid > 0) _exit(0);
  openlog("gatrix", LOG_PID, LOG_USER);
  if (setsid() < 0) exit(1);
  pid = fork();
  if (pid < 0) exit(1);
  if (pid > 0) _exit(0);
  if (chdir("/") < 0) exit(1);
  // Keep no descriptor of the starter's: trace lines go to the system log.
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
}

// Binds and listens, closing fd on failure: the listener or -1.
int bind_and_listen(int fd, const struct sockaddr *addr, socklen_t len) {
  if (bind(fd, addr, len) < 0) {
    trace("bind:%s\n", strerror(errno));
    close(fd);
    return -1;
  }
  if (listen(fd, 128) < 0) {
    trace("listen:%s\n", strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

int tcp_listener(void) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    trace("socket:%s\n", strerror(errno));
    return -1;
  }
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    trace("setsockopt:%s\n", strerror(errno));
    close(fd);
    return -1;
  }
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = g_web_server.lan_ip;
  sin.sin_port = htons(static_cast<uint16_t>(g_web_server.port));
  return bind_and_listen(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
}

// A folder another user keeps at the relay's path costs the relay until
// the name is free, never the daemon.
constexpr int RELAY_RETRY_S = 5;

// quiet: a retry, which logs only the moves of the attempt that took the
// name. *held: another user's loop keeps a folder at the path.
int unix_listener(const char *path, bool quiet, bool *held) {
  *held = false;
  if (strlen(path) >= sizeof(sockaddr_un::sun_path)) {
    trace("too long sock name");
    return -1;
  }
  // The mode the bind gave under the inherited umask, as it always has:
  // the web server that runs plumix may be another user. (The umask the
  // bind sets is that one again, so a retry beside other threads changes
  // nothing for them.)
  mode_t mask = umask(0);
  umask(mask);
  unix_listen_report report;
  int fd = unix_listen_fixed(path, 128, 0777 & ~mask, &report);
  int e = errno;
  if (!quiet || fd >= 0)
    for (const fixed_aside &m : report.moved) trace("%s\n", fixed_aside_note(m).c_str());
  *held = fd < 0 && report.held;
  if (fd < 0 && !quiet) {
    if (*held)
      trace("%s is taken again each time it is freed: no relay, trying again every %d s\n", path, RELAY_RETRY_S);
    else
      trace("%s:%s\n", report.step, strerror(e));
  }
  return fd;
}

// The relay's socket while another user's folder held its path at start.
void relay_listener_retry(int *relay) {
  static time_t next;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (*relay >= 0 || now.tv_sec < next) return;
  next = now.tv_sec + RELAY_RETRY_S;
  bool held;
  *relay = unix_listener(GX_PLUMIX_SOCK, true, &held);
}

}  // namespace

void (*gx_started)(void) = started_nothing;
void (*gx_daemonise)(void) = daemonise;

int gx_heartbeat_interval(void) {
  const char *v = nvram_get("m2m_heartbeat_intval");
  if (!v || !*v) return 0;
  char *end = nullptr;
  errno = 0;
  long n = strtol(v, &end, 10);
  if (errno || end == v || *end || n <= 0 || n > 0x7fffffffL) return 0;
  return static_cast<int>(n);
}

void gx_timer_pass(unsigned long counter, int hb_interval) {
  check_gtclient_timeout(&g_gtclient_list, hb_interval > 0 && counter % static_cast<unsigned long>(hb_interval) == 0);
  if (reload_flag.exchange(0)) {
    if (!g_gatrix.wan_if[0]) gx_conf_reload_wan();
    // In one turn, before the requests waiting for theirs: every change
    // made so far is recorded in the list, and those still waiting apply
    // to the chains made again.
    fw_turn turn(true);
    fw_del();
    fw_add();
  }
}

void gx_request_reload(void) { reload_flag = 1; }

int gatrix_main(int argc, char **argv) {
  // Termination, reload and SIGUSR2 are taken by the signal thread; every
  // thread started from here inherits the blocked set.
  sigset_t set;
  signal_set(&set);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0 || sigaction(SIGPIPE, &sa, nullptr) < 0) {
    trace("sigaction(): %s\n", strerror(errno));
    return 1;
  }
  sa.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &sa, nullptr);

  // Every program started forks this process, which locks and copies each
  // malloc arena: one per thread by default, and a crowd brings dozens.
  // Not every C library has arenas to bound.
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 2);
#endif
  gx_conf_defaults();
  gx_conf_lan_vlans();
  if (gx_conf_options(argc, argv) != 0) return 1;
  gx_conf_web_root();
  gx_prepare_web_root();
  gx_conf_load_keys();
  if (g_gatrix.qos_down_on || g_gatrix.qos_up_on) {
    trace("remove hw nat\n");
    exec_background({"rmmod", "hw_nat"});
  }
  trace("WEB Domain = %s\n", g_web_server.web_host);
  trace("Portal Domain = %s\n", g_web_server.portal_host);
  trace("WEB Root = %s\n", g_web_server.web_root);
  trace("Ignore LAN = %d\n", g_gatrix.ignore_lan);
  trace("Auth = %d\n", g_gatrix.auth_mode);
  trace("Iface = %s\n", g_gatrix.lan_if);

  if (!g_gatrix.debug) gx_daemonise();

  int web = tcp_listener();
  if (web < 0) {
    trace("Can't create web server.\n");
    return 1;
  }
  bool held = false;
  int relay = unix_listener(GX_PLUMIX_SOCK, false, &held);
  if (relay < 0 && !held) {
    trace("Can't create unix server.\n");
    return 1;
  }
  gx_m2m_start();
  fw_add();
  if (!start_thread(signal_thread) || !start_thread(timer_thread)) return 1;
  gx_started();

  for (;;) {
    relay_listener_retry(&relay);
    struct pollfd p[3] = {{web, POLLIN, 0}, {relay, POLLIN, 0}, {http_wake_fd(), POLLIN, 0}};
    int n = poll(p, 3, http_poll_ms());
    if (n <= 0) {
      http_reap();
      relay_reap();
    } else {
      if (p[0].revents & POLLIN) http_accept(web);
      if (p[1].revents & POLLIN) relay_accept(relay);
    }
    // Logins and logouts waiting for their turn; a relay's change ends
    // without waking the loop, so every pass looks.
    http_resume();
  }
}
