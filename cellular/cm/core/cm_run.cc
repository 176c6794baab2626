#include "cellular/cm/core/cm_run.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/spawn.h"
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
  std::vector<const char *> args;
  for (const std::string &a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  int pipefd[2] = {-1, -1};
  if (output && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  spawn_options o;
  o.in = SPAWN_NULL;
  if (output) o.out = o.err = pipefd[1];
  pid_t pid = spawn_start(args.data(), o);
  if (output) {
    close(pipefd[1]);
    char buf[512];
    while (pid > 0) {
      ssize_t n = read(pipefd[0], buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output->append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
  }
  if (pid < 0) return -1;
  int status = spawn_wait(pid);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int cm_system(const cm_argv &argv) {
  cm_log("%s\n", cm_argv_line(argv).c_str());
  return cm_exec(argv, nullptr);
}

int cm_system_quiet(const cm_argv &argv) { return cm_exec(argv, nullptr); }

int cm_system_output(const cm_argv &argv, std::string *output) { return cm_exec(argv, output); }
