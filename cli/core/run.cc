#include "cli/core/run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/command.h"
#include "shell/thread.h"
#include "shell/vty.h"
#include "shell/vty_run.h"

namespace {

struct fd_pair {
  int fd[2] = {-1, -1};
  ~fd_pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void close_one(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

// Between fork and exec: only async-signal-safe calls.
[[noreturn]] void child_exec(const char *const argv[], int out_fd, int merge_stderr, int report_fd) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != 0) {
    dup2(null_fd, 0);
    close(null_fd);
  }
  if (out_fd >= 0) {
    if (out_fd != 1) dup2(out_fd, 1);
    if (merge_stderr && out_fd != 2) dup2(out_fd, 2);
    // dup2 onto itself keeps close-on-exec; the copies above do not.
    if (out_fd == 1 || out_fd == 2) fcntl(out_fd, F_SETFD, 0);
  }
  execvp(argv[0], const_cast<char *const *>(argv));
  int e = errno;
  ssize_t r = write(report_fd, &e, sizeof e);
  (void)r;
  _exit(127);
}

}  // namespace

pid_t cli_spawn(const char *const argv[], int out_fd, int merge_stderr) {
  if (!argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  // The child reports a failed exec through a close-on-exec pipe, so a
  // program that does not exist is told apart from one that exits 127.
  fd_pair report;
  if (pipe2(report.fd, O_CLOEXEC) < 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) child_exec(argv, out_fd, merge_stderr, report.fd[1]);
  report.close_one(1);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report.fd[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    cli_wait(pid);
    errno = child_errno;
    return -1;
  }
  return pid;
}

int cli_wait(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid ? status : -1;
}

int vty_run_command(struct vty *vty, const char *const argv[], int merge_stderr) {
  if (!argv || !argv[0]) return -1;
  fd_pair out;
  pid_t pid = -1;
  if (pipe2(out.fd, O_CLOEXEC) == 0) pid = cli_spawn(argv, out.fd[1], merge_stderr);
  if (pid < 0) {
    vty_out(vty, "excute command failed %s", VTY_NEWLINE);
    return -1;
  }
  out.close_one(1);
  char buf[4096];
  for (;;) {
    ssize_t n = read(out.fd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] == '\n')
        vty_out(vty, "%s", VTY_NEWLINE);
      else
        vty_out(vty, "%c", buf[i]);
    }
  }
  out.close_one(0);
  cli_wait(pid);
  return 0;
}

int cli_stream_run(struct vty *vty, const char *const argv[], int (*reader)(struct thread *)) {
  if (!argv || !argv[0]) return CMD_RESULT_OK;
  pid_t pid = 0;
  FILE *fp = popen_tolvek(const_cast<char *const *>(argv), "r", &pid);
  if (fp) vty_child_stream(vty, fp, pid, reader);
  return CMD_RESULT_OK;
}
