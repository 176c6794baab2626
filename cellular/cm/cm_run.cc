/*
 * Runs external commands from argument lists, without a shell, so spaces and special characters in
 * a word reach the tool unchanged. The cm_system variants differ in logging and capture but all go
 * through the replaceable pointer cm_exec, which starts out as cm_exec_real. That function forks,
 * optionally collects the output, and waits for the child.
 */
#include "cellular/cm/cm_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cellular/common/cm_log.h"

int (*cm_exec)(const cm_argv &argv, std::string *output) = cm_exec_real;

namespace {
bool real_tool_executable(const char *path) { return access(path, X_OK) == 0; }
}  // namespace

bool (*cm_tool_executable)(const char *path) = real_tool_executable;

std::string cm_argv_line(const cm_argv &argv) {
  std::string line;
  for (const std::string &a : argv) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return line;
}

bool cm_ifname_ok(const char *name) {
  if (!name) return false;
  size_t n = strlen(name);
  // A leading "-" would be taken for an option.
  if (n < 1 || n > 15 || name[0] == '-') return false;
  for (size_t i = 0; i < n; i++) {
    char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  }
  return true;
}

int cm_exec_real(const cm_argv &argv, std::string *output) {
  if (argv.empty()) return -1;
  std::vector<char *> args;
  // Built before the fork, because allocating memory in the child is not async-signal-safe. The
  // pointers stay valid as long as argv does.
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2] = {-1, -1};
  if (output && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    if (output) {
      close(pipefd[0]);
      close(pipefd[1]);
    }
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls here: other threads may hold locks.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals and the signal mask survive exec, so both are reset for the tool.
    for (int s = 1; s < NSIG; s++) signal(s, SIG_DFL);
    int devnull = open("/dev/null", O_RDONLY);
    // If descriptor 0 was closed, open returns 0 itself and must not be closed again.
    if (devnull > 0) {
      dup2(devnull, 0);
      close(devnull);
    }
    if (output) {
      // The copies made by dup2 lack the close-on-exec flag, so they stay open in the tool while
      // the pipe's originals close.
      dup2(pipefd[1], 1);
      dup2(pipefd[1], 2);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  if (output) {
    // With its own write end open, the parent would never see end of file.
    close(pipefd[1]);
    char buf[512];
    for (;;) {
      ssize_t n = read(pipefd[0], buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output->append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Death by a signal gives -1; 127 can mean that exec failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int cm_system(const cm_argv &argv) {
  cm_log("%s\n", cm_argv_line(argv).c_str());
  return cm_exec(argv, nullptr);
}

int cm_system_quiet(const cm_argv &argv) { return cm_exec(argv, nullptr); }

int cm_system_output(const cm_argv &argv, std::string *output) { return cm_exec(argv, output); }
