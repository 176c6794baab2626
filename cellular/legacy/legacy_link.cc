/*
 * Brings the modem's network interface up and down by running outside programs, and runs programs
 * for its callers. cm_system waits for a program to end, while cm_run_script_thread leaves the
 * child to a detached thread that logs its output and reaps it. Pids of tracked children sit in
 * one list under tracked_mutex, entered as they start and removed before they are reaped, so that
 * udhcpc_stop can signal them. The driver directory depends on the global qmichannel, which must
 * be set before udhcpc_start.
 */
#include "cellular/legacy/legacy_link.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ifname.h"
#include "base/spawn.h"
#include "cellular/common/cm_log.h"
#include "cellular/legacy/legacy_qmi.h"
#include "cellular/legacy/legacy_seams.h"

namespace legacy {

// udhcpc_stop reads this as zero or not zero; which processes get the signal comes from tracked.
int dhcpv6_clients;
link_paths lpaths;

namespace {

std::mutex tracked_mutex;
// DHCPv6 clients still running. Never destroyed: detached output threads
// may still reach it while the process exits.
std::vector<pid_t> &tracked = *new std::vector<pid_t>;

pid_t spawn_program(const char *const argv[], int out_fd) {
  spawn_options o;
  o.in = SPAWN_NULL;
  if (out_fd >= 0) o.out = out_fd;
  return spawn_start(argv, o);
}

// One output thread's share: the pipe's read end, and the child's pid once
// the starter knows it (the thread is made before the child exists).
struct script_job {
  // The output thread closes this end once it has been created; if creation fails,
  // cm_run_script_thread does.
  int fd;
  bool track;
  std::mutex m;
  std::condition_variable known;
  bool started = false;
  pid_t pid = -1;
};

// Takes over the heap-held reference, logs lines until the last write end of the pipe closes, then
// reaps the child. End of output can come before the child's exit, hence the separate waitid.
void *script_thread(void *arg) {
  std::unique_ptr<std::shared_ptr<script_job>> own(static_cast<std::shared_ptr<script_job> *>(arg));
  script_job &job = **own;
  FILE *f = fdopen(job.fd, "re");
  char line[256];
  // fgets takes at most 255 bytes, so a 300-byte line is logged as two, of 255 and 45 bytes.
  while (f && fgets(line, sizeof(line), f)) {
    size_t n = strlen(line);
    if (n > 1 && line[n - 1] == '\n') line[n - 1] = '\0';
    dbg_time("%s", line);
  }
  if (f)
    fclose(f);
  else
    close(job.fd);
  pid_t pid;
  {
    std::unique_lock<std::mutex> lock(job.m);
    // A failed start closes the pipe too, so the thread may get here before pid is filled in; the
    // starter sets started on success and failure alike.
    job.known.wait(lock, [&] { return job.started; });
    pid = job.pid;
  }
  if (pid <= 0) return nullptr;
  // Leave the child unreaped until it is out of the list, so that a stop
  // never signals a pid that was reaped and given to another process.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // Locked after the child has ended, so a long-lived client does not hold up udhcpc_stop; removal
  // and reaping then share one lock.
  std::lock_guard<std::mutex> lock(tracked_mutex);
  if (job.track) tracked.erase(std::remove(tracked.begin(), tracked.end(), pid), tracked.end());
  spawn_wait(pid);
  return nullptr;
}

// With the default paths and a GobiNet channel, bridge_mode gives
// /sys/module/GobiNet/parameters/bridge_mode.
std::string param_file(const char *name) {
  return std::string(lpaths.module_params) + (is_gobinet(qmichannel) ? "/GobiNet" : "/qmi_wwan") + "/parameters/" +
         name;
}

void set_mtu(const CM_PROFILE *p) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", p->usbnet_adapter);
  if (ioctl(s, SIOCGIFMTU, &ifr) == 0 && static_cast<uint32_t>(ifr.ifr_mtu) != p->ipv4.Mtu) {
    dbg_time("change mtu %d -> %d", ifr.ifr_mtu, static_cast<int>(p->ipv4.Mtu));
    ifr.ifr_mtu = static_cast<int>(p->ipv4.Mtu);
    ioctl(s, SIOCSIFMTU, &ifr);
  }
  close(s);
}

}  // namespace
}  // namespace legacy

pid_t (*legacy_start_program)(const char *const argv[], int out_fd) = legacy::spawn_program;
int (*legacy_create_thread)(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *),
                            void *arg) = pthread_create;

namespace legacy {

int cm_system(const char *const argv[], const char *line) {
  pid_t pid = legacy_start_program(argv, -1);
  int status = pid > 0 ? spawn_wait(pid) : -1;
  dbg_time("ret=%d:%s", status, line);
  return status;
}

script_start cm_run_script_thread(const char *const argv[], const char *line, bool track, pid_t *pid_out) {
  if (pid_out) *pid_out = -1;
  if (line) dbg_time("%s", line);
  int fds[2];
  // Close-on-exec keeps the write end out of other programs started meanwhile; one holding it
  // would put off the reader's end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) return script_start::NO_PROGRAM;
  std::shared_ptr<script_job> job = std::make_shared<script_job>();
  job->fd = fds[0];
  job->track = track;
  // The thread first: without it nobody would read the output or reap.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  auto *arg = new std::shared_ptr<script_job>(job);
  int e = legacy_create_thread(&t, &attr, script_thread, arg);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    delete arg;
    close(fds[0]);
    close(fds[1]);
    errno = e;
    return script_start::NO_THREAD;
  }
  pid_t pid;
  {
    // Held across start and push_back: a child that ends at once could otherwise be reaped before
    // it was listed, leaving a dead pid in tracked for good.
    std::lock_guard<std::mutex> lock(tracked_mutex);
    pid = legacy_start_program(argv, fds[1]);
    // With the parent's copy open the reader would never see end of file.
    close(fds[1]);
    if (pid > 0 && track) tracked.push_back(pid);
  }
  {
    std::lock_guard<std::mutex> lock(job->m);
    job->pid = pid;
    job->started = true;
    job->known.notify_one();
  }
  if (pid <= 0) return script_start::NO_PROGRAM;
  if (pid_out) *pid_out = pid;
  return script_start::STARTED;
}

bool script_child_running(pid_t pid) {
  std::lock_guard<std::mutex> lock(tracked_mutex);
  return std::find(tracked.begin(), tracked.end(), pid) != tracked.end();
}

int udhcpc_start(CM_PROFILE *p) {
  const char *ifname = p->usbnet_adapter;
  if (!ifname_valid(ifname)) {
    dbg_time("invalid interface name %s", nz(ifname));
    return -1;
  }
  if (p->rawIP == 1 && p->ipv4.Address && p->ipv4.Mtu) set_mtu(p);
  std::string line = std::string("ifconfig ") + ifname + " up";
  const char *up[] = {"ifconfig", ifname, "up", nullptr};
  cm_system(up, line.c_str());

  std::string mode = param_file("bridge_mode");
  // In bridge mode the driver is given the address and the function ends here, so neither a DHCP
  // client nor the IPv6 route is started.
  if (p->ipv4.Address && access(mode.c_str(), R_OK) == 0) {
    char c[2] = {0, 0};
    int fd = open(mode.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? read(fd, c, sizeof(c)) : -1;
    if (fd >= 0) close(fd);
    if (n > 0 && c[0] != '0') {
      std::string target = param_file("bridge_ipv4");
      char value[16];
      snprintf(value, sizeof(value), "0x%08x", p->ipv4.Address);
      int out = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      int status = -1;
      if (out >= 0) {
        std::string text = std::string(value) + "\n";
        status = write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : -1;
        close(out);
      }
      dbg_time("ret=%d:echo %s > %s", status, value, target.c_str());
      return 0;
    }
  }
  if (p->ipv4.Address) {
    if (access(lpaths.default_script, X_OK) != 0)
      dbg_time("Fail to access %s, errno: %d (%s)", lpaths.default_script, errno, strerror(errno));
    std::string l = std::string("busybox udhcpc -f -n -q -t 5 -i ") + ifname;
    // -q ends the client once it has a lease and -n when it gets none, so it is left untracked and
    // udhcpc_stop does not signal it.
    const char *argv[] = {"busybox", "udhcpc", "-f", "-n", "-q", "-t", "5", "-i", ifname, nullptr};
    cm_run_script_thread(argv, l.c_str(), false);
    cm_sleep_seconds(1);
  }
  if (p->ipv6.Address[0] && p->ipv6.PrefixLength) {
    std::string l = std::string("route -A inet6 add default ") + ifname;
    const char *route[] = {"route", "-A", "inet6", "add", "default", ifname, nullptr};
    cm_system(route, l.c_str());
    dhcpv6_clients++;
    const char *dibbler[] = {"dibbler-client", "run", nullptr};
    cm_run_script_thread(dibbler, "dibbler-client run", true);
  }
  return 0;
}

int udhcpc_stop(CM_PROFILE *p) {
  if (dhcpv6_clients) {
    // Our own clients, by pid: nobody else's program of that name.
    std::lock_guard<std::mutex> lock(tracked_mutex);
    for (pid_t pid : tracked) kill(pid, SIGTERM);
    dhcpv6_clients = 0;
  }
  // Reached after the signals, so a bad interface name still stops the clients.
  const char *ifname = p->usbnet_adapter;
  if (!ifname_valid(ifname)) return -1;
  std::string line = std::string("ifconfig ") + ifname + " down";
  const char *down[] = {"ifconfig", ifname, "down", nullptr};
  cm_system(down, line.c_str());
  return 0;
}

}  // namespace legacy
