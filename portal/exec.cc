/*
 * Starts outside programs and, except for background ones, lets one run at a time. exec_run and
 * exec_argv take a turn, start the child through gx_run and retry it on status 4; exec_capture
 * runs its child once and keeps the output. The turn is a lock with its own order: waiting
 * requests form a list, and the thread leaving wakes whoever goes next.
 */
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

// Reads errno, so nothing may come between the failed start and this call.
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

// With ECHILD there is no child left to ask, so the lost status counts as 0. A signal or another
// wait error gives -1, which no exit status can be.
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

// Gets the pid as the pointer value itself, so there is nothing to allocate or free.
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
  // With no thread to reap it, the child is waited for here: the caller blocks until the program
  // ends, but no zombie stays.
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

// The turn: requests are served by rank, then in the order they asked,
// the timer's before them, but never twice in a row while a request waits:
// on a slow machine its passes would take every turn. Nobody who holds the
// client-list lock waits here. Only the one to go next is woken: every
// waiter stirring at each turn would cost each program started a page
// copy per thread.
pthread_mutex_t turn_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t first_cond = PTHREAD_COND_INITIALIZER;
// Guarded by turn_mutex. request_owed is set when a `first` turn ends with requests waiting, and
// holds back the next `first` one until a request has gone.
bool turn_taken = false, taken_first = false, request_owed = false;
unsigned long next_ticket = 0;
int first_waiting = 0;
thread_local int turns_held = 0;
thread_local uint64_t own_rank = 0;

// A request waiting for its turn, on its thread's stack.
struct turn_waiter {
  uint64_t rank;
  unsigned long ticket;
  turn_waiter *next;
  pthread_cond_t cond;
};
turn_waiter *waiting = nullptr;

bool goes_before(const turn_waiter *a, const turn_waiter *b) {
  return a->rank != b->rank ? a->rank < b->rank : a->ticket < b->ticket;
}

turn_waiter *next_request(void) {
  turn_waiter *best = waiting;
  for (turn_waiter *w = waiting; w; w = w->next) {
    if (goes_before(w, best)) best = w;
  }
  return best;
}

void stop_waiting(const turn_waiter *me) {
  for (turn_waiter **w = &waiting; *w; w = &(*w)->next) {
    if (*w == me) {
      *w = me->next;
      return;
    }
  }
}

bool first_may_go(void) { return first_waiting > 0 && !request_owed; }

}  // namespace

void fw_turn_rank(uint64_t rank) { own_rank = rank; }

fw_turn::fw_turn(bool first) {
  // This thread already holds the turn, and waiting again would block it on itself. Only the
  // outermost fw_turn locks and releases.
  if (turns_held++ > 0) return;
  pthread_mutex_lock(&turn_mutex);
  if (first) {
    first_waiting++;
    while (turn_taken || request_owed) pthread_cond_wait(&first_cond, &turn_mutex);
    first_waiting--;
  } else {
    turn_waiter me = {own_rank, next_ticket++, waiting, PTHREAD_COND_INITIALIZER};
    // The node lives on this stack, so it must be unlinked before the constructor returns. The
    // conditions are tested again after each wake, as a newcomer of lower rank may have taken the
    // free turn meanwhile.
    waiting = &me;
    while (turn_taken || first_may_go() || next_request() != &me) pthread_cond_wait(&me.cond, &turn_mutex);
    stop_waiting(&me);
    pthread_cond_destroy(&me.cond);
    request_owed = false;
  }
  turn_taken = true;
  taken_first = first;
  pthread_mutex_unlock(&turn_mutex);
}

fw_turn::~fw_turn() {
  if (--turns_held > 0) return;
  pthread_mutex_lock(&turn_mutex);
  turn_taken = false;
  // If the timer's turn ends while request B waits, the debt is set, first_may_go is false and B
  // is woken. Another `first` turn asked for meanwhile waits until a request has taken its turn
  // and cleared the debt.
  if (taken_first && waiting) request_owed = true;
  if (first_may_go())
    pthread_cond_broadcast(&first_cond);
  else if (waiting)
    pthread_cond_signal(&next_request()->cond);
  pthread_mutex_unlock(&turn_mutex);
}

int (*gx_run)(const std::vector<std::string> &argv, bool quiet_stderr) = run_once;
int (*gx_start)(const std::vector<std::string> &argv) = start_reaped;
int (*gx_capture)(const std::vector<std::string> &argv, std::string &out) = capture_once;

int exec_argv(const std::vector<std::string> &argv, const std::string &line, bool quiet_stderr) {
  // Held through the retries and the sleeps between them, so no other thread's turn falls in
  // between.
  fw_turn turn;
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
  fw_turn turn;
  return gx_capture(argv, out);
}

// Takes no turn, so the program may overlap those that do; from start_reaped, 0 means started, not
// finished.
int exec_background(const std::vector<std::string> &argv) { return gx_start(argv); }
