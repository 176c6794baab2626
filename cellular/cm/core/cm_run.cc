/*
 * Runs external tools from an argument vector and reduces the result to an exit status, with -1
 * for a failed start or an end by signal. The wrappers go through the cm_exec pointer. If the
 * calling thread has set a slot, the run registers its child there, so that another thread can end
 * it; otherwise the spawn helpers do the whole job.
 */
#include "cellular/cm/core/cm_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/spawn.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_log.h"

int (*cm_exec)(const cm_argv &argv, std::string *output) = cm_exec_real;

thread_local cm_child_slot *cm_exec_slot;

void cm_child_slot::end(int sig) {
  std::lock_guard<std::mutex> lock(m_);
  sig_ = sig;
  // Holding the lock across the kill keeps finished from clearing the pid, and so the child from
  // being reaped, between the test and the signal.
  if (pid_ > 0) kill(pid_, sig);
}

bool cm_child_slot::ending() {
  std::lock_guard<std::mutex> lock(m_);
  return sig_ != 0;
}

void cm_child_slot::started(pid_t pid) {
  std::lock_guard<std::mutex> lock(m_);
  pid_ = pid;
  if (sig_) kill(pid, sig_);
}

void cm_child_slot::finished() {
  std::lock_guard<std::mutex> lock(m_);
  pid_ = 0;
}

namespace {

bool real_tool_executable(const char *path) { return access(path, X_OK) == 0; }

// Ended, and not yet reaped.
bool has_ended(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  // With WNOHANG, waitid also returns 0 while the child still runs; si_pid then stays 0, which the
  // second test catches.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// cm_exec_real with the program's pid in slot while it runs.
int run_in_slot(const char *const argv[], spawn_options o, std::string *output, cm_child_slot &slot) {
  int fds[2] = {-1, -1};
  if (output) {
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    o.out = o.err = fds[1];
  }
  pid_t pid = spawn_start(argv, o);
  // The parent must drop its write end, or the read below would never see end of file.
  if (fds[1] >= 0) close(fds[1]);
  if (pid < 0) {
    if (fds[0] >= 0) close(fds[0]);
    return -1;
  }
  slot.started(pid);
  if (output) {
    char buf[4096];
    for (;;) {
      struct pollfd p = {fds[0], POLLIN, 0};
      // The 100 ms limit lets the loop check the slot even when the pipe stays silent but open.
      if (poll(&p, 1, 100) > 0) {
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n > 0) output->append(buf, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      }
      if (slot.ending() && has_ended(pid)) break;
    }
    close(fds[0]);
  }
  siginfo_t info;
  // WNOWAIT waits without reaping, so the pid stays reserved until the slot has forgotten it. Only
  // then may spawn_wait reap the child.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  slot.finished();
  int status = spawn_wait(pid);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool (*cm_tool_executable)(const char *path) = real_tool_executable;

int cm_exec_real(const cm_argv &argv, std::string *output) {
  if (argv.empty()) return -1;
  std::vector<const char *> args;
  for (const std::string &a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  spawn_options o;
  o.in = SPAWN_NULL;
  if (cm_exec_slot) return run_in_slot(args.data(), o, output, *cm_exec_slot);
  int status;
  if (output) {
    spawn_capture_options capture;
    capture.merge_stderr = true;
    std::string text;
    status = spawn_capture(args.data(), o, capture, text);
    output->append(text);
  } else {
    status = spawn_run(args.data(), o);
  }
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int cm_system(const cm_argv &argv) {
  cm_log("%s\n", spawn_argv_text(argv).c_str());
  return cm_exec(argv, nullptr);
}

int cm_system_quiet(const cm_argv &argv) { return cm_exec(argv, nullptr); }

int cm_system_output(const cm_argv &argv, std::string *output) { return cm_exec(argv, output); }
