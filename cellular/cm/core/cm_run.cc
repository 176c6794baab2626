#include "cellular/cm/core/cm_run.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/spawn.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_log.h"

int (*cm_exec)(const cm_argv &argv, std::string *output) = cm_exec_real;

namespace {
bool real_tool_executable(const char *path) { return access(path, X_OK) == 0; }
}  // namespace

bool (*cm_tool_executable)(const char *path) = real_tool_executable;

int cm_exec_real(const cm_argv &argv, std::string *output) {
  if (argv.empty()) return -1;
  std::vector<const char *> args;
  for (const std::string &a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  spawn_options o;
  o.in = SPAWN_NULL;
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
