// Child-process runner: starts an outside program without a shell and
// streams its output into a terminal session from the event loop, while the
// session withholds its prompt. Ctrl-C (handled by the session's input)
// sends SIGINT to the program.
//
// A handler that shows a program's output:
//   FILE *fp = popen_tolvek(argv, "r", &pid);
//   if (fp) vty_child_stream(vty, fp, pid, read_line);
//   return CMD_RESULT_OK;
#ifndef SHELL_VTY_RUN_H
#define SHELL_VTY_RUN_H

#include <stdio.h>
#include <sys/types.h>

struct thread;
struct vty;

#define CHILD_PATH_FIXED "/sbin:/bin:/usr/sbin:/usr/bin:/opt/sbin:/opt/bin"
#define CHILD_PATH_MAX 256
#define CHILD_LINE_MAX 511
// Unsent session output past which the runner stops reading the pipe.
#define CHILD_HIGH_WATER (64u * 1024u)

// Starts argv[0] (searched in the child's PATH) with a pipe to its
// standard output and error (mode "r") or its standard input ("w"). The
// child gets default signal dispositions, an empty signal mask, only
// descriptors 0-2, and /dev/null as input in mode "r". Returns the stream
// (close-on-exec; non-blocking in mode "r") and stores the pid, or null
// (errno EINVAL for a bad mode; the exec's error, ENOENT for a program not
// found, when the program could not be started).
FILE *popen_tolvek(char *const argv[], const char *mode, pid_t *pid);
// Closes the stream and waits for that child: its wait status, or -1.
int pclose_tolvek(FILE *fp, pid_t pid);
// The store's value, or "" when unset.
const char *lib_nvram_get(const char *key);
// The child's PATH for the current env_path, into buf (at most size-1
// characters); empty and relative env_path entries are left out.
void child_search_path(char *buf, size_t size);

// Read handlers: the argument is the session, the descriptor the child's
// output.
int read_line(struct thread *thread);
int read_char(struct thread *thread);

// Registers the handler on the stream for the session and sets its child
// fields.
void vty_child_stream(struct vty *vty, FILE *fp, pid_t pid, int (*handler)(struct thread *));
// The session's output has drained: reading resumes if it was held back.
void vty_child_output_drained(struct vty *vty);
// The session closes: the child is signalled, the stream closed and the
// child reaped without blocking the daemon.
void vty_child_stop(struct vty *vty);
// Start-up file: copies the child's whole output into the session and
// reaps it before the next line runs.
void vty_child_wait(struct vty *vty);

#endif
