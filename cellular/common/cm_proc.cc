#include "cellular/common/cm_proc.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
  // Before each signal, make sure the pid still names a holder of the
  // channel: it may have ended and its number been reused.
  for (int i = 0; i < 15; i++) {
    if (!alive(static_cast<pid_t>(pid)) || holds_channel(dir, name, scan->qmichannel) == 0) return 1;
    kill(static_cast<pid_t>(pid), SIGTERM);
    cm_sleep_seconds(1);
  }
  if (alive(static_cast<pid_t>(pid)) && holds_channel(dir, name, scan->qmichannel) > 0) {
    cm_log("force kill %s/%s/exe -> %s\n", dir, name, exe);
    kill(static_cast<pid_t>(pid), SIGKILL);
    cm_sleep_seconds(1);
  }
  return 1;
}

int cm_kill_same_device_process(const char *exe, const char *qmichannel, bool every_other_pid) {
  cm_holder_scan scan{exe, qmichannel, every_other_pid};
  return cm_ls_dir("/proc", cm_proc_entry_callback, &scan) > 0 ? 1 : 0;
}
