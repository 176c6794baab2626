#include "base/spawn.h"

#include "base/io.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

// The child of a fork in a process with other threads may find a lock of
// the race detector's runtime taken for ever (another thread held it at
// the fork), and its interceptors of the calls below take such locks: in a
// process it runs in (the tests' race-detector copies, on 64-bit hosts)
// the child makes its system calls itself.
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
extern "C" void __tsan_init(void) __attribute__((weak));
bool child_calls_kernel() { return &__tsan_init != nullptr; }
#else
bool child_calls_kernel() { return false; }
#endif
const bool raw = child_calls_kernel();

int child_default(int sig) {
  unsigned long action[4] = {0, 0, 0, 0};  // the kernel's: SIG_DFL, no flags, empty mask
  if (raw) return static_cast<int>(syscall(SYS_rt_sigaction, sig, action, nullptr, sizeof(unsigned long)));
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  return sigaction(sig, &dfl, nullptr);
}
int child_unblock_all() {
  unsigned long none = 0;
  if (raw) return static_cast<int>(syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none));
  sigset_t empty;
  sigemptyset(&empty);
  return sigprocmask(SIG_SETMASK, &empty, nullptr);
}
int child_open(const char *path, int flags) {
  if (raw) return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags));
  return open(path, flags);
}
int child_fcntl(int fd, int cmd, long arg) {
  if (raw) return static_cast<int>(syscall(SYS_fcntl, fd, cmd, arg));
  return fcntl(fd, cmd, arg);
}
// Never with from == to here, which dup3 refuses.
int child_dup2(int from, int to) {
  if (raw) return static_cast<int>(syscall(SYS_dup3, from, to, 0));
  return dup2(from, to);
}
int child_close(int fd) {
  if (raw) return static_cast<int>(syscall(SYS_close, fd));
  return close(fd);
}
int child_execve(const char *path, char *const argv[], char *const envp[]) {
  if (raw) return static_cast<int>(syscall(SYS_execve, path, argv, envp));
  return execve(path, argv, envp);
}
int child_write(int fd, const void *data, size_t n) {
  if (raw) return static_cast<int>(syscall(SYS_write, fd, data, n));
  return static_cast<int>(write(fd, data, n));
}
[[noreturn]] void child_exit(int status) {
  if (raw)
    for (;;) syscall(SYS_exit_group, status);
  _exit(status);
}

// Closes every descriptor from lowest up, but keep.
void close_from(int lowest, int keep) {
#ifdef SYS_close_range
  bool done = true;
  if (keep > lowest && syscall(SYS_close_range, lowest, keep - 1, 0) != 0) done = false;
  if (done && syscall(SYS_close_range, keep + 1, ~0u, 0) == 0) return;
#endif
  // Kernels before 5.9: every possible descriptor.
  struct rlimit rl;
  long top = 1024;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) top = static_cast<long>(rl.rlim_cur);
  if (top > 65536) top = 65536;
  for (long fd = lowest; fd < top; fd++)
    if (fd != keep) child_close(static_cast<int>(fd));
}

[[noreturn]] void fail(int report, int err) {
  child_write(report, &err, sizeof err);
  child_exit(127);
}

// Between fork and exec: async-signal-safe calls only, since another thread
// of the parent may have held a lock at the fork. Every string was made
// before the fork.
[[noreturn]] void child(const char *const argv[], const int source[3], const std::vector<std::string> &candidates,
                        char *const envp[], int report) {
  // Handlers of the parent must not run here: signals stay blocked (the
  // parent blocked them for the fork) until every disposition is default.
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) child_default(sig);

  // The sources are first moved above 2 so that placing one stream cannot
  // overwrite another's source (out and err swapped, say).
  int moved[3];
  for (int i = 0; i < 3; i++) {
    moved[i] = -1;
    if (source[i] == SPAWN_INHERIT) continue;
    if (source[i] == SPAWN_NULL) {
      moved[i] = child_open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
    } else {
      moved[i] = child_fcntl(source[i], F_DUPFD, 3);
    }
    if (moved[i] < 0) fail(report, errno);
  }
  for (int i = 0; i < 3; i++) {
    if (moved[i] < 0) continue;
    if (child_dup2(moved[i], i) < 0) fail(report, errno);
  }
  // An inherited stream the parent marked close-on-exec is still its own.
  for (int i = 0; i < 3; i++)
    if (moved[i] < 0) {
      int flags = child_fcntl(i, F_GETFD, 0);
      if (flags >= 0 && (flags & FD_CLOEXEC)) child_fcntl(i, F_SETFD, flags & ~FD_CLOEXEC);
    }
  close_from(3, report);

  child_unblock_all();

  // As a search does: a program found but not runnable is reported as such
  // rather than as not found.
  int err = ENOENT;
  for (const std::string &c : candidates) {
    child_execve(c.c_str(), const_cast<char *const *>(argv), envp);
    if (errno != ENOENT && errno != ENOTDIR) err = errno;
  }
  fail(report, err);
}

std::vector<std::string> candidates_for(const char *name, const char *search_path) {
  std::vector<std::string> out;
  if (strchr(name, '/')) {
    out.push_back(name);
    return out;
  }
  if (!*name) return out;
  if (!search_path) search_path = getenv("PATH");
  if (!search_path) search_path = "/bin:/usr/bin";
  const char *p = search_path;
  for (;;) {
    const char *end = strchr(p, ':');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    // An empty entry is the working directory, as for the shell.
    std::string dir = n ? std::string(p, n) : std::string(".");
    out.push_back(dir + "/" + name);
    if (!end) break;
    p = end + 1;
  }
  return out;
}

}  // namespace

pid_t spawn_start(const char *const argv[], const spawn_options &options) {
  if (!argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  const int source[3] = {options.in, options.out, options.err};
  for (int s : source)
    if (s < 0 && s != SPAWN_INHERIT && s != SPAWN_NULL) {
      errno = EBADF;
      return -1;
    }
  std::vector<std::string> candidates = candidates_for(argv[0], options.search_path);
  char *const *envp = options.envp ? options.envp : environ;

  int report[2];
  if (pipe2(report, O_CLOEXEC) < 0) return -1;
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    child(argv, source, candidates, envp, report[1]);
  }
  int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    errno = fork_errno;
    return -1;
  }
  // The pipe ends at the exec (close-on-exec) or carries the child's errno.
  int child_errno = 0;
  ssize_t n = io_read_retry(report[0], &child_errno, sizeof child_errno);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    spawn_wait(pid);
    errno = child_errno;
    return -1;
  }
  return pid;
}

pid_t spawn_start(const char *const argv[]) { return spawn_start(argv, spawn_options()); }

int spawn_wait(pid_t pid) {
  if (pid <= 0) {
    errno = ECHILD;
    return -1;
  }
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid ? status : -1;
}

int spawn_run(const char *const argv[], const spawn_options &options) {
  pid_t pid = spawn_start(argv, options);
  if (pid < 0) return -1;
  return spawn_wait(pid);
}

int spawn_capture(const char *const argv[], const spawn_options &options, const spawn_capture_options &capture,
                  std::string &out) {
  out.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  spawn_options o = options;
  o.out = fds[1];
  if (capture.merge_stderr) o.err = fds[1];
  pid_t pid = spawn_start(argv, o);
  int start_errno = errno;
  // Our write end closed, the pipe ends when the program's copies do.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    errno = start_errno;
    return -1;
  }
  io_read_to_end(fds[0], out, capture.cap);
  close(fds[0]);
  return capture.wait ? spawn_wait(pid) : pid;
}

std::string spawn_argv_text(const char *const argv[]) {
  std::string line;
  for (int i = 0; argv && argv[i]; i++) {
    if (i) line += ' ';
    line += argv[i];
  }
  return line;
}

std::string spawn_argv_text(const std::vector<std::string> &argv) {
  std::vector<const char *> words;
  for (const std::string &a : argv) words.push_back(a.c_str());
  words.push_back(nullptr);
  return spawn_argv_text(words.data());
}
