// Starting another program: the one way every program of the router runs a
// child. An argument vector only (no shell ever reads it), found on a search
// path or given by absolute path; the caller chooses the three standard
// streams. The child gets nothing else of the parent: every other descriptor
// is closed, every signal has its default disposition and none is blocked.
#ifndef BASE_SPAWN_H
#define BASE_SPAWN_H

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

// A standard stream's source: a descriptor of the caller (dup'ed onto the
// stream, so a close-on-exec descriptor is fine), or one of these.
enum : int {
  SPAWN_INHERIT = -1,  // the parent's own stream
  SPAWN_NULL = -2,     // /dev/null
};

struct spawn_options {
  int in = SPAWN_INHERIT;
  int out = SPAWN_INHERIT;
  int err = SPAWN_INHERIT;
  // Directories searched, ':'-separated, for a program name without '/';
  // null: the PATH of the environment (or "/bin:/usr/bin" when unset).
  const char *search_path = nullptr;
  // The child's environment; null: the parent's.
  char *const *envp = nullptr;
};

// Starts argv[0] with argv. The child's pid, or -1 with errno set when it
// could not be started: the fork's error, or the error of the exec in the
// child (ENOENT for a program not found), which is told apart from a
// program that ran and exited 127. A child that failed to start has been
// reaped already.
pid_t spawn_start(const char *const argv[], const spawn_options &options);
pid_t spawn_start(const char *const argv[]);

// Waits for pid and only pid, through EINTR; its wait status, or -1.
int spawn_wait(pid_t pid);

// spawn_start then spawn_wait: the wait status, or -1 (errno set) when the
// program could not be started.
int spawn_run(const char *const argv[], const spawn_options &options);

// How spawn_capture collects a program's output.
struct spawn_capture_options {
  // Standard error into the same text as standard output; otherwise it goes
  // where spawn_options.err says.
  bool merge_stderr = false;
  // Bytes kept; the rest is read and dropped so the program never blocks.
  size_t cap = static_cast<size_t>(-1);
  // True: waits and returns the wait status. False: returns the pid once
  // the output has ended, for the caller to wait with its own reporting.
  bool wait = true;
};

// Starts argv with its standard output (and with merge_stderr its standard
// error) on a pipe, reads the pipe to its end into out, then waits or not
// as capture.wait says. -1 with errno set when the program could not be
// started (out empty).
int spawn_capture(const char *const argv[], const spawn_options &options, const spawn_capture_options &capture,
                  std::string &out);

// The words joined by blanks: the command line a log shows for argv.
std::string spawn_argv_text(const char *const argv[]);
std::string spawn_argv_text(const std::vector<std::string> &argv);

#endif
