#include "portal/exec.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "portal/trace.h"

extern char **environ;

int (*gx_exec_hook)(const std::vector<std::string> &argv) = nullptr;
int (*gx_capture_hook)(const std::vector<std::string> &argv, std::string &out) = nullptr;

namespace {

// Children start with an empty mask and default dispositions, whatever
// the daemon's threads block or ignore.
pid_t spawn(const std::vector<std::string> &argv, bool quiet_stderr, int out_fd = -1) {
  std::vector<char *> av;
  for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&fa);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (quiet_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, av[0], &fa, &attr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    printf("execvp(): %s\n", strerror(rc));
    fflush(stdout);
    return -1;
  }
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) {
    if (errno == ECHILD) {
      printf("waitpid(): No child exists now. Assuming normal exit for PID %d\n", static_cast<int>(pid));
      fflush(stdout);
      return 0;
    }
    printf("Error waiting for child (waitpid() returned -1): %s\n", strerror(errno));
    fflush(stdout);
    return -1;
  }
  if (WIFSIGNALED(status)) {
    printf("Process PID %d exited due to signal %d\n", static_cast<int>(pid), WTERMSIG(status));
    fflush(stdout);
    return -1;
  }
  return WEXITSTATUS(status);
}

int run_once(const std::vector<std::string> &argv, bool quiet_stderr) {
  if (gx_exec_hook) return gx_exec_hook(argv);
  pid_t pid = spawn(argv, quiet_stderr);
  if (pid < 0) return 1;  // as a child whose exec failed
  return wait_child(pid);
}

void *reaper(void *arg) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

}  // namespace

int exec_argv(const std::vector<std::string> &argv, const std::string &line, bool quiet_stderr) {
  trace("%s\n", line.c_str());
  if (argv.empty()) return -1;
  int status = 0;
  for (int runs = 0; runs < 5; runs++) {
    status = run_once(argv, quiet_stderr);
    if (status != 4) break;
    gx_sleep(1);
  }
  return status;
}

int exec_cmd(const char *format, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::string text = line;
  bool quiet = false;
  static const char kQuiet[] = " 2>/dev/null";
  size_t ql = sizeof kQuiet - 1;
  std::string cmd = text;
  if (cmd.size() > ql && cmd.compare(cmd.size() - ql, ql, kQuiet) == 0) {
    quiet = true;
    cmd.resize(cmd.size() - ql);
  }
  std::vector<std::string> argv;
  size_t pos = 0;
  while (pos < cmd.size()) {
    size_t end = cmd.find(' ', pos);
    if (end == std::string::npos) end = cmd.size();
    if (end > pos) argv.push_back(cmd.substr(pos, end - pos));
    pos = end + 1;
  }
  return exec_argv(argv, text, quiet);
}

int exec_capture(const std::vector<std::string> &argv, std::string &out) {
  out.clear();
  if (gx_capture_hook) return gx_capture_hook(argv, out);
  int p[2];
  if (pipe2(p, O_CLOEXEC) < 0) return -1;
  pid_t pid = spawn(argv, false, p[1]);
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return -1;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < (1u << 20)) out.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  return wait_child(pid);
}

int exec_background(const std::vector<std::string> &argv) {
  if (gx_exec_hook) return gx_exec_hook(argv);
  pid_t pid = spawn(argv, false);
  if (pid < 0) return -1;
  pthread_t t;
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&t, &a, reaper, reinterpret_cast<void *>(static_cast<intptr_t>(pid)));
  pthread_attr_destroy(&a);
  if (rc != 0) waitpid(pid, nullptr, 0);
  return 0;
}
