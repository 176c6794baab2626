// Running the system's network tools for address configuration: always
// fork/exec with an argument vector, never a shell. The logged line is the
// vector joined by blanks, which is the command line the tool would get.
#ifndef CELLULAR_CM_CORE_CM_RUN_H
#define CELLULAR_CM_CORE_CM_RUN_H

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

typedef std::vector<std::string> cm_argv;

// A program run on one thread that another thread may end. Its pid stays
// unreaped while the slot holds it, so a signal never reaches a stranger.
class cm_child_slot {
 public:
  // Sends sig to the program, at once or as soon as it starts. From then on
  // its output is read only until the program itself has ended (something
  // it started may hold the pipe open for long).
  void end(int sig);
  bool ending();
  // Called by the run on the program's thread.
  void started(pid_t pid);
  void finished();

 private:
  std::mutex m_;
  pid_t pid_ = 0;
  int sig_ = 0;
};
// The slot that cm_exec_real fills for the programs it runs on this thread;
// null: none.
extern thread_local cm_child_slot *cm_exec_slot;

// Logs "[%s] %s\n" with the line, runs it and waits; the exit status, -1
// when it could not run. Callers do not act on the status.
int cm_system(const cm_argv &argv);
// The same without the log line.
int cm_system_quiet(const cm_argv &argv);
// Runs and collects standard output and standard error into *output.
int cm_system_output(const cm_argv &argv, std::string *output);

// The real call behind cm_exec (core/harvon_seams.h).
int cm_exec_real(const cm_argv &argv, std::string *output);

#endif
