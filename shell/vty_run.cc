// The child-process runner and its streaming read handlers.
#include "shell/vty_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/spawn.h"
#include "platform/nvram/nvram.h"
#include "shell/buffer.h"
#include "shell/event_loop.h"
#include "shell/memory.h"
#include "shell/vty.h"

// Starts a program on a pipe and copies what it prints into a session from the event loop.
// popen_tolvek makes the pipe and child, and vty_child_stream hangs a child_stream on the session
// and arms a read event and a timer. Each event passes through stream_event, which reads once,
// hands the bytes to take_bytes and then rearms, pauses or ends. A paused stream waits for
// vty_child_output_drained. Except in vty_child_wait, which blocks, release tears the stream down
// and leaves a child still running to the pending list and its timer.
extern char **environ;

// What a session holds while it streams a program's output.
struct child_stream {
  // Both handlers run stream_event; take_bytes compares this pointer with read_char to choose
  // between single characters and whole lines.
  int (*handler)(struct thread *);
  struct thread *read_event;
  struct thread *exit_check;  // notices a child that ended while a grandchild keeps the pipe
  char line[CHILD_LINE_MAX + 1];
  size_t length;
  int paused;  // the session's output is full: the pipe is left unread
};

// child_search_path builds a std::string from the result, which must not be null.
const char *lib_nvram_get(const char *key) {
  const char *v = nvram_get(key);
  return v ? v : "";
}

void child_search_path(char *buf, size_t size) {
  std::string extra;
  std::string env = lib_nvram_get("env_path");
  size_t start = 0;
  // The <= lets the entry after the last colon be seen, and an empty value gives one empty entry
  // that is skipped. With "/a:b::/c", extra becomes "/a:/c:", ready for the fixed folders to
  // follow.
  while (start <= env.size()) {
    size_t end = env.find(':', start);
    if (end == std::string::npos) end = env.size();
    std::string entry = env.substr(start, end - start);
    if (!entry.empty() && entry[0] == '/') {
      extra += entry;
      extra += ':';
    }
    start = end + 1;
  }
  snprintf(buf, size, "%s%s", extra.c_str(), CHILD_PATH_FIXED);
}

FILE *popen_tolvek(char *const argv[], const char *mode, pid_t *pid) {
  if (!mode || (strcmp(mode, "r") != 0 && strcmp(mode, "w") != 0) || !argv || !argv[0]) {
    errno = EINVAL;
    return nullptr;
  }
  bool reading = mode[0] == 'r';

  char path[CHILD_PATH_MAX];
  child_search_path(path, sizeof path);
  std::string path_env = std::string("PATH=") + path;
  std::vector<char *> envp;
  // The daemon's own PATH is dropped, so the child sees the one its program is searched in. The
  // array borrows its pointers from environ and path_env, which must stay unchanged until
  // spawn_start returns.
  for (char **e = environ; e && *e; e++)
    if (strncmp(*e, "PATH=", 5) != 0) envp.push_back(*e);
  envp.push_back(&path_env[0]);
  envp.push_back(nullptr);

  int p[2];
  if (pipe2(p, O_CLOEXEC) < 0) return nullptr;
  spawn_options o;
  o.search_path = path;
  o.envp = envp.data();
  if (reading) {
    // The daemon's own input is not the program's to read.
    o.in = SPAWN_NULL;
    o.out = o.err = p[1];
  } else {
    o.in = p[0];
  }
  pid_t child = spawn_start(const_cast<const char *const *>(argv), o);
  if (child < 0) {
    // close may overwrite errno, and the caller is promised the error of the start.
    int e = errno;
    close(p[0]);
    close(p[1]);
    errno = e;
    return nullptr;
  }
  int keep = reading ? p[0] : p[1];
  // The child's end must be closed here: while the daemon held a write end, reading would never
  // reach end of file.
  close(reading ? p[1] : p[0]);
  // check_exit reads without knowing that data is there, so a blocking descriptor could stall the
  // whole loop.
  if (reading) fcntl(keep, F_SETFL, fcntl(keep, F_GETFL) | O_NONBLOCK);
  FILE *fp = fdopen(keep, mode);
  if (!fp) {
    close(keep);
    kill(child, SIGKILL);
    spawn_wait(child);
    return nullptr;
  }
  if (pid) *pid = child;
  return fp;
}

int pclose_tolvek(FILE *fp, pid_t pid) {
  // Closing comes before waiting, since a child reading its input to the end exits only once this
  // end is closed.
  if (fclose(fp) != 0) return -1;
  return spawn_wait(pid);
}

// Children whose output ended before they did, reaped later by pid. A
// stopped session's child is killed if it outlives its SIGTERM.
namespace {
struct pending_child {
  pid_t pid;
  int ticks;
  int kill_after;  // ticks; -1 never
};
std::vector<pending_child> pending;
struct thread *pending_timer;
struct thread_master *pending_master;  // the loop pending_timer belongs to

int reap_pending_event(struct thread *);

void arm_pending(void) {
  // A timer from an earlier loop says nothing about this one, so it is forgotten and a new one is
  // made.
  if (pending_master != master) pending_timer = nullptr;
  if (pending_timer || pending.empty() || !master) return;
  pending_master = master;
  pending_timer = thread_add_timer(master, reap_pending_event, nullptr, 1);
}

int reap_pending_event(struct thread *) {
  pending_timer = nullptr;
  for (size_t i = 0; i < pending.size();) {
    pending_child &c = pending[i];
    pid_t r = waitpid(c.pid, nullptr, WNOHANG);
    // An error such as ECHILD also drops the entry, as there is nothing left to wait for. After
    // the erase the next child sits at index i, so i stays put.
    if (r == c.pid || (r < 0 && errno != EINTR)) {
      pending.erase(pending.begin() + static_cast<long>(i));
      continue;
    }
    // With kill_after 3, the third pass that finds the child running sends SIGKILL; a later pass
    // reaps it. Until then the pid cannot be reused.
    if (c.kill_after >= 0 && ++c.ticks >= c.kill_after) kill(c.pid, SIGKILL);
    i++;
  }
  arm_pending();
  return 0;
}

void reap_or_defer(pid_t pid, int kill_after) {
  // To waitpid, 0 and negative values mean groups of children or any child, so it could reap one
  // that belongs to other code.
  if (pid <= 0) return;
  if (waitpid(pid, nullptr, WNOHANG) != 0) return;
  pending.push_back({pid, 0, kill_after});
  arm_pending();
}

// The child has ended (it stays a zombie, so its pid is not reused while
// the session still names it).
bool child_ended(pid_t pid) {
  siginfo_t info;
  // With WNOHANG and a child still running, waitid succeeds without naming a pid; the zeroed
  // si_pid then compares unequal.
  memset(&info, 0, sizeof info);
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) return errno == ECHILD;
  return info.si_pid == pid;
}

bool output_full(const struct vty *vty) {
  size_t unsent = (vty->obuf ? vty->obuf->unsent : 0) + (vty->wbuf ? vty->wbuf->unsent : 0);
  // The limit itself still passes: 65536 unsent bytes are not full, 65537 are.
  return vty->status == VTY_STATUS_MORE || vty->status == VTY_STATUS_MORE_LINE || unsent > CHILD_HIGH_WATER;
}

// Only a listed session has a socket to flush; the start-up file's session
// writes its output when it closes.
bool has_socket(struct vty *vty) { return vty->fd >= 0 && vty_lookup(vty->fd) == vty; }

void emit_line(struct vty *vty, struct child_stream *cs) {
  cs->line[cs->length] = 0;
  vty_out(vty, "%s%s", cs->line, VTY_NEWLINE);
  cs->length = 0;
}

void take_bytes(struct vty *vty, struct child_stream *cs, const char *bytes, size_t n) {
  for (size_t i = 0; i < n; i++) {
    char c = bytes[i];
    if (cs->handler == read_char) {
      if (c == '\n')
        vty_out(vty, "%s", VTY_NEWLINE);
      else
        vty_out(vty, "%c", c);
      continue;
    }
    if (c == '\n') {
      emit_line(vty, cs);
      continue;
    }
    cs->line[cs->length++] = c;
    // A full buffer goes out as a line of its own, leaving the last byte for the terminator. A
    // line of 600 characters appears as 511 and then 89.
    if (cs->length == CHILD_LINE_MAX) emit_line(vty, cs);
  }
}

void cancel_events(struct child_stream *cs) {
  if (cs->read_event) thread_cancel(cs->read_event);
  if (cs->exit_check) thread_cancel(cs->exit_check);
  cs->read_event = cs->exit_check = nullptr;
}

// Events are cancelled before the stream closes, because they refer to its descriptor. The
// session's pointer is cleared before cs is freed, and the handlers treat a null one as nothing to
// do. Callers must not touch cs afterwards.
void release(struct vty *vty, int kill_after) {
  struct child_stream *cs = vty->child_stream;
  cancel_events(cs);
  if (vty->child_fp) fclose(vty->child_fp);
  reap_or_defer(vty->child_pid, kill_after);
  vty->child_fp = nullptr;
  vty->child_pid = 0;
  vty->child_running = 0;
  vty->child_stream = nullptr;
  ofree(MEM_VTY, cs);
}

void end_streaming(struct vty *vty) {
  struct child_stream *cs = vty->child_stream;
  // Output that ends without a newline is still shown, and the prompt starts on a line of its own.
  if (cs->length) emit_line(vty, cs);
  release(vty, -1);
  vty_prompt(vty);
  if (has_socket(vty)) vty_schedule(VTY_EVENT_WRITE, vty->fd, vty);
}

int check_exit(struct thread *thread);

void arm(struct vty *vty) {
  struct child_stream *cs = vty->child_stream;
  int fd = fileno(vty->child_fp);
  // Only what is missing is added, so calling this with the timer still running does not double
  // it.
  if (!cs->read_event) cs->read_event = thread_add_read(master, cs->handler, vty, fd);
  if (!cs->exit_check) cs->exit_check = thread_add_timer(master, check_exit, vty, 1);
}

// One readable event: take what the pipe has, up to the session's cap.
int stream_event(struct thread *thread) {
  auto *vty = static_cast<struct vty *>(THREAD_ARG(thread));
  struct child_stream *cs = vty->child_stream;
  if (!cs) return 0;
  // The event that fired is spent; clearing it lets arm add the next one and keeps cancel_events
  // off a stale pointer.
  cs->read_event = nullptr;
  if (output_full(vty)) {
    cs->paused = 1;
    return 0;
  }
  char bytes[4096];
  ssize_t n = read(fileno(vty->child_fp), bytes, sizeof bytes);
  if (n > 0) {
    take_bytes(vty, cs, bytes, static_cast<size_t>(n));
    if (output_full(vty))
      cs->paused = 1;
    else
      arm(vty);
  } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    // An empty pipe is not end of file while a grandchild holds it open, so the child's own end
    // finishes the stream.
    if (child_ended(vty->child_pid)) {
      end_streaming(vty);
      return 0;
    }
    arm(vty);
  } else {
    end_streaming(vty);
    return 0;
  }
  if (has_socket(vty)) vty_schedule(VTY_EVENT_WRITE, vty->fd, vty);
  return 0;
}

int check_exit(struct thread *thread) {
  auto *vty = static_cast<struct vty *>(THREAD_ARG(thread));
  struct child_stream *cs = vty->child_stream;
  if (!cs) return 0;
  cs->exit_check = nullptr;
  // Once the child is gone, what is left in the pipe is read at once; a
  // grandchild that keeps the pipe open holds nothing up.
  if (!cs->paused && child_ended(vty->child_pid)) {
    // stream_event clears read_event without cancelling it, so a read still registered would be
    // left behind, beside the one arm adds.
    if (cs->read_event) thread_cancel(cs->read_event);
    cs->read_event = nullptr;
    struct thread t;
    t.arg = vty;
    // This may end the stream and free cs, hence the return straight after. If bytes were read and
    // there is room for more, arm sets both events again.
    stream_event(&t);
    return 0;
  }
  cs->exit_check = thread_add_timer(master, check_exit, vty, 1);
  return 0;
}

}  // namespace

int read_line(struct thread *thread) { return stream_event(thread); }
int read_char(struct thread *thread) { return stream_event(thread); }

void vty_child_stream(struct vty *vty, FILE *fp, pid_t pid, int (*handler)(struct thread *)) {
  // The zeroed block starts with no events, an empty line and no pause. arm comes last because it
  // needs child_stream and child_fp set.
  auto *cs = static_cast<struct child_stream *>(ocalloc(MEM_VTY, sizeof(struct child_stream)));
  cs->handler = handler;
  vty->child_stream = cs;
  vty->child_pid = pid;
  vty->child_fp = fp;
  vty->child_running = 1;
  arm(vty);
}

void vty_child_output_drained(struct vty *vty) {
  struct child_stream *cs = vty->child_stream;
  // Room is checked again, as a drain may leave the session still full or in one of the MORE
  // states.
  if (!cs || !cs->paused || output_full(vty)) return;
  cs->paused = 0;
  arm(vty);
}

void vty_child_stop(struct vty *vty) {
  if (!vty->child_stream) return;
  if (vty->child_pid > 0) kill(vty->child_pid, SIGTERM);
  // The stream closes at once, with no partial line or prompt written; a child that ignores
  // SIGTERM gets SIGKILL on the third pass of the pending timer.
  release(vty, 3);
}

// Blocks the caller and ignores output_full, so the session's buffer takes the whole output
// whatever its size.
void vty_child_wait(struct vty *vty) {
  struct child_stream *cs = vty->child_stream;
  if (!cs) return;
  cancel_events(cs);
  int fd = fileno(vty->child_fp);
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, 200);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      // 200 ms of silence from a child that has ended means only a grandchild can still hold the
      // pipe, so the copy stops there.
      if (child_ended(vty->child_pid)) break;
      continue;
    }
    char bytes[4096];
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n > 0) {
      take_bytes(vty, cs, bytes, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    break;
  }
  if (cs->length) emit_line(vty, cs);
  fclose(vty->child_fp);
  vty->child_fp = nullptr;
  spawn_wait(vty->child_pid);
  vty->child_pid = 0;
  vty->child_running = 0;
  vty->child_stream = nullptr;
  ofree(MEM_VTY, cs);
}
