// Running outside programs from command handlers: the blocking runner that
// shows a program's output in the session, and the start of a streamed run
// whose output the event loop carries into the session.
//
// Programs get an argument vector (program name first); no shell ever sees
// an operator's word or a stored value.
#ifndef CLI_CORE_RUN_H
#define CLI_CORE_RUN_H

#include <stdio.h>
#include <sys/types.h>

struct vty;
struct thread;

// Starts argv[0] from the search path with argv, standard input from
// /dev/null, standard output on out_fd (-1: the daemon's own) and standard
// error there too when merge_stderr is set. The child has default signal
// dispositions and an empty mask. The pid, or -1 when the program could not
// be started (errno set).
pid_t cli_spawn(const char *const argv[], int out_fd, int merge_stderr);
// Waits for pid (and only pid); its wait status, or -1.
int cli_wait(pid_t pid);

// Runs argv to completion and copies its output into the session, each
// newline as the session newline and every other byte unchanged. 0 when the
// program ran; -1 for a null argv or a program that could not be started
// ("excute command failed"). The event loop waits meanwhile.
int vty_run_command(struct vty *vty, const char *const argv[], int merge_stderr);

// Starts argv through the child-process runner and hands its output to the
// event loop (reader: read_line or read_char); the prompt waits until the
// output ends. A program that cannot be started streams nothing and is not
// reported. Always CMD_RESULT_OK, as a streamed command returns.
int cli_stream_run(struct vty *vty, const char *const argv[], int (*reader)(struct thread *));

// "service SERVICE restart", its output streamed into the session character
// by character. `message` (null: none) is printed with the session newline
// first: the program's output reaches the session only from the event loop.
int stream_restart(struct vty *vty, const char *service, const char *message);

#endif
