#include "portal/exec.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/spawn.h"
#include "portal/gatrix_seams.h"
#include "portal/trace.h"

namespace {

// argv as the starter takes it; valid while argv is.
std::vector<const char *> words_of(const std::vector<std::string> &argv) {
  std::vector<const char *> av;
  for (const auto &a : argv) av.push_back(a.c_str());
  av.push_back(nullptr);
  return av;
}

void report_start_failure() {
  printf("execvp(): %s\n", strerror(errno));
  fflush(stdout);
}

pid_t spawn(const std::vector<std::string> &argv, bool quiet_stderr) {
  std::vector<const char *> av = words_of(argv);
  spawn_options o;
  if (quiet_stderr) o.err = SPAWN_NULL;
  pid_t pid = spawn_start(av.data(), o);
  if (pid < 0) report_start_failure();
  return pid;
}

int wait_child(pid_t pid) {
  int status = spawn_wait(pid);
  if (status < 0) {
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
  pid_t pid = spawn(argv, quiet_stderr);
  if (pid < 0) return 1;  // as a child whose exec failed
  return wait_child(pid);
}

void *reaper(void *arg) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
  spawn_wait(pid);
  return nullptr;
}

int start_reaped(const std::vector<std::string> &argv) {
  pid_t pid = spawn(argv, false);
  if (pid < 0) return -1;
  pthread_t t;
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&t, &a, reaper, reinterpret_cast<void *>(static_cast<intptr_t>(pid)));
  pthread_attr_destroy(&a);
  if (rc != 0) spawn_wait(pid);
  return 0;
}

int capture_once(const std::vector<std::string> &argv, std::string &out) {
  std::vector<const char *> av = words_of(argv);
  spawn_capture_options capture;
  capture.cap = 1u << 20;
  capture.wait = false;
  pid_t pid = spawn_capture(av.data(), spawn_options(), capture, out);
  if (pid < 0) {
    report_start_failure();
    return -1;
  }
  return wait_child(pid);
}

// The firewall tools run one at a time, in the order they were asked for:
// a queue of dozens must not starve the timer's counter reads. Nobody who
// holds the client-list lock waits here.
class fw_turns {
 public:
  fw_turns() {
    pthread_mutex_lock(&mutex_);
    unsigned long mine = next_++;
    while (serving_ != mine) pthread_cond_wait(&cond_, &mutex_);
    pthread_mutex_unlock(&mutex_);
  }
  ~fw_turns() {
    pthread_mutex_lock(&mutex_);
    serving_++;
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
  }
  fw_turns(const fw_turns &) = delete;
  fw_turns &operator=(const fw_turns &) = delete;

 private:
  static pthread_mutex_t mutex_;
  static pthread_cond_t cond_;
  static unsigned long next_, serving_;
};
pthread_mutex_t fw_turns::mutex_ = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t fw_turns::cond_ = PTHREAD_COND_INITIALIZER;
unsigned long fw_turns::next_ = 0;
unsigned long fw_turns::serving_ = 0;

}  // namespace

int (*gx_run)(const std::vector<std::string> &argv, bool quiet_stderr) = run_once;
int (*gx_start)(const std::vector<std::string> &argv) = start_reaped;
int (*gx_capture)(const std::vector<std::string> &argv, std::string &out) = capture_once;

int exec_argv(const std::vector<std::string> &argv, const std::string &line, bool quiet_stderr) {
  fw_turns turn;
  trace("%s\n", line.c_str());
  if (argv.empty()) return -1;
  int status = 0;
  for (int runs = 0; runs < 5; runs++) {
    status = gx_run(argv, quiet_stderr);
    if (status != 4) break;
    gx_sleep(1);
  }
  return status;
}

int exec_run(const std::vector<std::string> &argv, bool quiet_stderr) {
  std::string line = spawn_argv_text(argv);
  if (quiet_stderr) line += " 2>/dev/null";
  return exec_argv(argv, line, quiet_stderr);
}

int exec_capture(const std::vector<std::string> &argv, std::string &out) {
  out.clear();
  fw_turns turn;
  return gx_capture(argv, out);
}

int exec_background(const std::vector<std::string> &argv) { return gx_start(argv); }
