// Runs the portal's outside programs (iptables, tc, the shaping script and
// the web-root tools) with an argument vector, never through a shell.
#ifndef PORTAL_EXEC_H
#define PORTAL_EXEC_H

#include <stdint.h>

#include <string>
#include <vector>

// The programs run one at a time: each run holds the turn, and so may a
// caller for several runs together (a client's commands and the recording of
// their result, a whole reload), its own runs inside it then needing no new
// turn. Requests take turns by their rank, lowest first, and of one rank in
// the order they asked; the timer's (`first`) go before the requests still
// waiting, though not two in a row while one waits. Never waited for with
// the client list locked.
class fw_turn {
 public:
  explicit fw_turn(bool first = false);
  ~fw_turn();
  fw_turn(const fw_turn &) = delete;
  fw_turn &operator=(const fw_turn &) = delete;
};
// The rank of the calling thread's requests from now on (0 at first): a
// client's recent changes, so that one who keeps changing cannot keep a
// newcomer waiting.
void fw_turn_rank(uint64_t rank);

// Traces argv joined by blanks (with " 2>/dev/null" when quiet_stderr sends
// the program's standard error there) and runs it, in a turn. Runs it again
// after 1 second while it exits with status 4, at most 5 runs. Returns the
// last exit status, or -1 when the child was ended by a signal or could not
// be waited for.
int exec_run(const std::vector<std::string> &argv, bool quiet_stderr = false);
// The same for a given argument vector; `line` is what is traced.
int exec_argv(const std::vector<std::string> &argv, const std::string &line, bool quiet_stderr = false);
// Starts a program without waiting; a detached thread reaps it.
int exec_background(const std::vector<std::string> &argv);

// Runs a program once, in a turn, and collects its standard output (at most
// 1 MiB); -1 when it cannot be started, else its exit status.
int exec_capture(const std::vector<std::string> &argv, std::string &out);

#endif
