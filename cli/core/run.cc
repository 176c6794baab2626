/*
 * Runs programs and brings their output to the session by two routes. The blocking route starts
 * the child on a pipe, copies the pipe until it ends and then collects the child. The streamed
 * route hands the output stream and pid to vty_child_stream and returns without reading anything
 * itself.
 */
#include "cli/core/run.h"

#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/io.h"
#include "base/spawn.h"
#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/vty.h"
#include "shell/vty_run.h"

namespace {

// Closes both ends on every return path; -1 marks an end that is not open, so none is closed
// twice.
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

}  // namespace

pid_t cli_spawn(const char *const argv[], int out_fd, int merge_stderr) {
  spawn_options o;
  o.in = SPAWN_NULL;
  if (out_fd >= 0) {
    o.out = out_fd;
    if (merge_stderr) o.err = out_fd;
  }
  return spawn_start(argv, o);
}

int cli_wait(pid_t pid) { return spawn_wait(pid); }

int vty_run_command(struct vty *vty, const char *const argv[], int merge_stderr) {
  if (!argv || !argv[0]) return -1;
  fd_pair out;
  pid_t pid = -1;
  if (pipe2(out.fd, O_CLOEXEC) == 0) pid = cli_spawn(argv, out.fd[1], merge_stderr);
  if (pid < 0) {
    // Spelt as the router has always shown it.
    vty_out(vty, "excute command failed %s", VTY_NEWLINE);
    return -1;
  }
  // The parent's copy of the write end must go before reading: while it is open, the read below
  // would never see end of file.
  out.close_one(1);
  char buf[4096];
  for (;;) {
    ssize_t n = io_read_retry(out.fd[0], buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] == '\n')
        vty_out(vty, "%s", VTY_NEWLINE);
      else
        vty_out(vty, "%c", buf[i]);
    }
  }
  // Closed before the wait, so a child still writing after a read error gets a broken pipe instead
  // of blocking on a full one.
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

int stream_restart(struct vty *vty, const char *service, const char *message) {
  const char *const argv[] = {"service", service, "restart", nullptr};
  if (message) vty_out(vty, "%s%s", message, VTY_NEWLINE);
  return cli_stream_run(vty, argv, read_char);
}
