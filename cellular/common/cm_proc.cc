#include "cellular/common/cm_proc.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "cellular/common/cm_log.h"

namespace {

bool all_digits(const char *s) {
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Counts the descriptors of dir/pid that link to the channel.
int holds_channel(const char *dir, const char *pid, const char *channel) {
  char fd_dir[300];
  snprintf(fd_dir, sizeof(fd_dir), "%s/%s/fd", dir, pid);
  cm_holder_scan scan{nullptr, channel};
  return cm_ls_dir(fd_dir, cm_fd_links_to, &scan);
}

// Still there and not a zombie.
bool alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  char path[64], buf[256];
  snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (!f) return false;
  size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char *close_paren = strrchr(buf, ')');
  return !(close_paren && close_paren[1] == ' ' && close_paren[2] == 'Z');
}

// A process to stop, held by a pidfd where the kernel has one: its signals
// then reach that very process or fail, even once its number is reused.
struct target {
  pid_t pid;
  int pidfd = -1;
  bool gone = false;

  explicit target(pid_t p) : pid(p) {
#ifdef __NR_pidfd_open
    pidfd = static_cast<int>(syscall(__NR_pidfd_open, pid, 0));
    gone = pidfd < 0 && errno == ESRCH;
#endif
  }
  ~target() {
    if (pidfd >= 0) close(pidfd);
  }
  target(const target &) = delete;
  target &operator=(const target &) = delete;

  bool running() const {
    if (gone) return false;
    if (pidfd < 0) return alive(pid);
    // The descriptor turns readable when the process has ended.
    struct pollfd p = {pidfd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  void signal(int sig) const {
#ifdef __NR_pidfd_send_signal
    if (pidfd >= 0) {
      syscall(__NR_pidfd_send_signal, pidfd, sig, nullptr, 0);
      return;
    }
#endif
    kill(pid, sig);
  }
};

}  // namespace

int cm_ls_dir(const char *dir, cm_ls_callback callback, void *data) {
  DIR *d = opendir(dir);
  if (!d) {
    cm_log("Cannot open directory: %s, errno: %d (%s)\n", dir, errno, strerror(errno));
    return 0;
  }
  int sum = 0;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    sum += callback(dir, e->d_name, data);
  }
  closedir(d);
  return sum;
}

int cm_fd_links_to(const char *dir, const char *name, void *data) {
  const cm_holder_scan *scan = static_cast<const cm_holder_scan *>(data);
  char path[256 + 1 + 256], link[257];  // dir cut at 256, d_name at most 255
  snprintf(path, sizeof(path), "%.256s/%s", dir, name);
  ssize_t n = readlink(path, link, sizeof(link) - 1);
  if (n <= 0) return 0;
  link[n] = '\0';
  if (strcmp(link, scan->qmichannel) != 0) return 0;
  cm_log("%s -> %s\n", path, link);
  return 1;
}

int cm_proc_entry_callback(const char *dir, const char *name, void *data) {
  const cm_holder_scan *scan = static_cast<const cm_holder_scan *>(data);
  if (!all_digits(name)) return 0;
  char path[300], exe[257];
  snprintf(path, sizeof(path), "%s/%s/exe", dir, name);
  ssize_t n = readlink(path, exe, sizeof(exe) - 1);
  if (n <= 0) return 0;
  exe[n] = '\0';
  long pid = strtol(name, nullptr, 10);
  if (pid <= 0 || pid == static_cast<long>(getpid())) return 0;
  if (!scan->every_other_pid && pid > static_cast<long>(getpid())) return 0;
  if (holds_channel(dir, name, scan->qmichannel) == 0) return 0;

  cm_log("%s/%s/exe -> %s\n", dir, name, exe);
  // Before each signal, make sure the process still runs and holds the
  // channel. The check after the pidfd is taken ties the pidfd to a
  // holder; without a pidfd, the number may have been reused just before
  // a signal.
  target t(static_cast<pid_t>(pid));
  for (int i = 0; i < 15; i++) {
    if (!t.running() || holds_channel(dir, name, scan->qmichannel) == 0) return 1;
    t.signal(SIGTERM);
    cm_sleep_seconds(1);
  }
  if (t.running() && holds_channel(dir, name, scan->qmichannel) > 0) {
    cm_log("force kill %s/%s/exe -> %s\n", dir, name, exe);
    t.signal(SIGKILL);
    cm_sleep_seconds(1);
  }
  return 1;
}

int cm_kill_same_device_process(const char *exe, const char *qmichannel, bool every_other_pid) {
  cm_holder_scan scan{exe, qmichannel, every_other_pid};
  return cm_ls_dir("/proc", cm_proc_entry_callback, &scan) > 0 ? 1 : 0;
}
