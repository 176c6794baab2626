/*
 * Runs programs for the tests and collects what they print, next to helpers for time limits,
 * files, paths, recorded calls of doubles and network namespaces. A Child forks its program with
 * stdout and stderr on pipes; pump() moves bytes from those pipes into out_ and err_, and the
 * waiting methods call it in short slices so that the program does not block on a full pipe.
 * running() reaps the process and stores its status, which wait() returns together with the
 * output. run() wraps this for a program that should simply finish.
 */
#include "tests/support/support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

extern char **environ;

namespace testsupport {

// The monotonic clock does not jump when the system time is set, so the deadlines built from it
// hold.
long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

namespace {

// When the running case began: ctest runs one case per process, but a
// program run by hand runs them one after another.
long case_started_ms = now_ms();

struct CaseClock : ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override { case_started_ms = now_ms(); }
};

// Set up during static initialisation, before the tests run. The listener list takes ownership of
// the listener, so nothing here deletes it.
const bool case_clock_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseClock);
  return true;
}();

}  // namespace

int event_wait_ms() {
  // The margin: the failure's own report, and the case's tear-down.
  const long margin_ms = 15000, least_ms = 2000;
  // What remains of the case's limit less the margin, but never under 2 s: once 17 s or less of
  // the limit are left, the answer stays at 2000.
  long left = kCaseLimitMs - margin_ms - (now_ms() - case_started_ms);
  return static_cast<int>(left > least_ms ? left : least_ms);
}

bool wait_until(const std::function<bool()> &done, int timeout_ms, int step_ms) {
  long end = now_ms() + timeout_ms;
  while (!done()) {
    // Asks once more at the deadline, so a condition that came true during the last sleep still
    // counts.
    if (now_ms() >= end) return done();
    usleep(static_cast<useconds_t>(step_ms) * 1000);
  }
  return true;
}

namespace {

// Everything that allocates happens before the fork, because the child of a threaded process may
// only make async-signal-safe calls until it executes the program. A program that cannot be
// executed shows as exit status 127.
pid_t spawn(const std::vector<std::string> &argv, const Env &env, int in_fd, int out_fd, int err_fd) {
  std::vector<std::string> envs;
  for (char **e = environ; *e; e++) {
    std::string kv = *e;
    // An inherited variable that env also names is left out, so the program sees only the caller's
    // value.
    if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
  }
  for (const auto &kv : env) envs.push_back(kv.first + "=" + kv.second);
  std::vector<char *> av, ev;
  for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  // Pointers are taken only once envs is complete: growing the vector would move its strings and
  // leave them dangling.
  for (const auto &e : envs) ev.push_back(const_cast<char *>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A blocked signal mask and an ignored SIGPIPE both survive exec, so they are reset here to
    // keep the test's own settings out of the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (in_fd >= 0) dup2(in_fd, 0);
    // The copies made by dup2 do not carry close-on-exec, so they stay open in the program while
    // the O_CLOEXEC originals vanish.
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execvpe(av[0], av.data(), ev.data());
    _exit(127);
  }
  return pid;
}

void fill_status(Result &r, int status) {
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.exit_code = -1;
    r.signal = WTERMSIG(status);
  }
}

}  // namespace

bool in_sandbox() {
  // The sandbox exports the network namespace it checked; a process that
  // merely inherited the variable elsewhere sees another namespace.
  const char *ns = getenv("SANDBOX_NETNS");
  char here[64];
  ssize_t n = readlink("/proc/self/ns/net", here, sizeof here - 1);
  if (!ns || n <= 0) return false;
  // readlink does not terminate what it writes; the size passed to it left room for this byte.
  here[n] = '\0';
  return strcmp(ns, here) == 0;
}

std::string build_path(const std::string &rel) {
  const char *b = getenv("ROUTER_BUILD_DIR");
  return std::string(b && *b ? b : ROUTER_BUILD_DIR_DEFAULT) + "/" + rel;
}

namespace {

// Outside the sandbox a test that reaches the configuration store keeps it
// in the build tree, never in the host's own store file.
const bool store_in_build_tree = [] {
  // The final 0 keeps an NVRAM_FILE that is already set.
  if (!in_sandbox()) setenv("NVRAM_FILE", build_path("unit-nvram.db").c_str(), 0);
  return true;
}();

}  // namespace

std::string source_path(const std::string &rel) {
  const char *s = getenv("ROUTER_SOURCE_DIR");
  return std::string(s && *s ? s : ROUTER_SOURCE_DIR_DEFAULT) + "/" + rel;
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return static_cast<bool>(f);
}

TempDir::TempDir() {
  const char *t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/test.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) abort();
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::string cmd = path_;
  pid_t pid = fork();
  if (pid == 0) {
    // Run without a shell, so characters in the path have no special meaning.
    execlp("rm", "rm", "-rf", "--", cmd.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status;
  if (pid > 0) waitpid(pid, &status, 0);
}

std::vector<std::string> kept_trees() {
  std::vector<std::string> trees;
  char cwd[4096];
  for (const std::string &p : {build_path(""), source_path(""), std::string(getcwd(cwd, sizeof cwd) ? cwd : "")}) {
    // realpath allocates its result, hence the free below. A tree that does not exist gives null
    // and is skipped.
    char *real = p.empty() ? nullptr : realpath(p.c_str(), nullptr);
    if (real) trees.push_back(real);
    free(real);
  }
  return trees;
}

std::string private_tmpfs(const std::string &dir, const std::string &options) {
  // The sandbox's own function (tests/sandbox/tmpfs.sh): one way to do it.
  std::vector<std::string> argv = {
      "bash", "-c", ". \"$0\" && private_tmpfs \"$@\"", build_path("tests/sandbox/tmpfs.sh"), dir, options};
  // With "bash -c" the first argument after the script becomes $0, here the file to source. The
  // folder, the options and these trees become "$@" for the function.
  for (const std::string &t : kept_trees()) argv.push_back(t);
  Result r = run(argv);
  if (r.exit_code == 0) return "";
  return "private tmpfs over " + dir + ": exit " + std::to_string(r.exit_code) + " " + r.err;
}

Result run(const std::vector<std::string> &argv, const Env &env, int timeout_ms) {
  Child c(argv, env);
  Result r = c.wait(timeout_ms);
  if (r.timed_out) {
    // The first wait leaves a late program running. Kill it, then wait again to reap it and pick
    // up the remaining output; that second result has to be marked as timed out by hand.
    c.signal(SIGKILL);
    Result k = c.wait(5000);
    k.timed_out = true;
    return k;
  }
  return r;
}

Child::Child(const std::vector<std::string> &argv, const Env &env) {
  int o[2], e[2];
  if (pipe2(o, O_CLOEXEC) < 0 || pipe2(e, O_CLOEXEC) < 0) abort();
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = spawn(argv, env, devnull, o[1], e[1]);
  close(devnull);
  // The parent must drop its write ends, or the pipes would never report end of file after the
  // program exits.
  close(o[1]);
  close(e[1]);
  out_fd_ = o[0];
  err_fd_ = e[0];
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// One poll and at most one read per stream. End of file closes the descriptor and sets it to -1,
// which poll ignores from then on and which the callers take as "stream finished".
void Child::pump(int timeout_ms) {
  struct pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int n = poll(p, 2, timeout_ms);
  if (n <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; i++) {
    if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t r = read(p[i].fd, buf, sizeof buf);
    if (r > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(r));
    } else if (r == 0) {
      close(p[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
}

// Searches stdout only, though stderr is drained as well. Fails early when both streams have
// closed without the text.
bool Child::wait_output(const std::string &text, int timeout_ms) {
  long end = now_ms() + timeout_ms;
  while (out_.find(text) == std::string::npos) {
    long left = end - now_ms();
    if (left <= 0 || (out_fd_ < 0 && err_fd_ < 0)) return false;
    pump(static_cast<int>(left > 50 ? 50 : left));
  }
  return true;
}

// Probes by really connecting, so the server sees a short connection from kProbeSource for the try
// that succeeds. Each try uses a fresh socket, and a program that has ended stops the wait at
// once.
bool Child::wait_listening(int port, int timeout_ms) {
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct sockaddr_in from = {};
  from.sin_family = AF_INET;
  inet_aton(kProbeSource, &from.sin_addr);
  long end = now_ms() + timeout_ms;
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int r = fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&from), sizeof from) != 0
                ? -1
                : connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    if (fd >= 0) close(fd);
    if (r == 0) return true;
    if (!running() || now_ms() >= end) return false;
    pump(10);  // keeps the output pipes drained while waiting
  }
}

const std::string &Child::out() {
  pump(0);
  return out_;
}

const std::string &Child::err() {
  pump(0);
  return err_;
}

void Child::signal(int sig) {
  if (!reaped_ && pid_ > 0) kill(pid_, sig);
}

bool Child::running() {
  if (reaped_) return false;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // From here on the pid may be reused by the system; reaped_ keeps signal() and the destructor
    // from touching it.
    reaped_ = true;
    fill_status(result_, status);
    return false;
  }
  return true;
}

// On a time-out the child is neither killed nor reaped, and the result holds the output so far, so
// the caller may signal it and wait again.
Result Child::wait(int timeout_ms) {
  long end = now_ms() + timeout_ms;
  while (running()) {
    if (now_ms() >= end) {
      Result r;
      r.timed_out = true;
      r.out = out_;
      r.err = err_;
      return r;
    }
    pump(20);
  }
  // Drain what the program wrote before it ended. A grandchild that
  // outlives it (a DHCP client still retrying) may hold the pipes open:
  // once they have been quiet for a moment, everything the program wrote
  // has been read.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    size_t had = out_.size() + err_.size();
    int open_before = (out_fd_ >= 0) + (err_fd_ >= 0);
    pump(100);
    // A 100 ms round that brought no bytes and closed no stream counts as quiet.
    if (out_.size() + err_.size() == had && (out_fd_ >= 0) + (err_fd_ >= 0) == open_before) break;
  }
  result_.out = out_;
  result_.err = err_;
  return result_;
}

// The calls file is a run of NUL-terminated fields: a count, then that many arguments. "2", "ip",
// "link" becomes one call {"ip", "link"}. A last field without its NUL is dropped, and an empty
// name selects every call.
std::vector<std::vector<std::string>> double_calls(const std::string &name) {
  const char *d = getenv("DOUBLES_DIR");
  std::string raw = read_file(std::string(d && *d ? d : "/tmp/doubles") + "/calls");
  std::vector<std::vector<std::string>> calls;
  size_t pos = 0;
  auto next = [&](std::string &out) {
    size_t end = raw.find('\0', pos);
    if (end == std::string::npos) return false;
    out = raw.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string field;
  while (next(field)) {
    int argc = atoi(field.c_str());
    std::vector<std::string> call;
    for (int i = 0; i < argc && next(field); i++) call.push_back(field);
    if (name.empty() || (!call.empty() && call[0] == name)) calls.push_back(call);
  }
  return calls;
}

void double_set(const std::string &name, const std::string &what, const std::string &value) {
  const char *d = getenv("DOUBLES_DIR");
  std::string dir = d && *d ? d : "/tmp/doubles";
  // The result is ignored because the folder may already exist.
  mkdir(dir.c_str(), 0755);
  write_file(dir + "/" + name + "." + what, value);
}

Fd::~Fd() {
  if (fd >= 0) close(fd);
}

// A socket stays in the namespace it was created in, so the calling thread enters the target only
// for the socket() call and then returns. The way back is opened first, since it must be at hand
// before leaving.
int socket_in(const std::string &ns, int domain, int type, int protocol) {
  Fd self(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
  Fd target(open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
  if (self.fd < 0 || target.fd < 0 || setns(target.fd, CLONE_NEWNET) != 0) return -1;
  int fd = socket(domain, type | SOCK_CLOEXEC, protocol);
  if (setns(self.fd, CLONE_NEWNET) != 0) abort();  // the rest of the test would run in the wrong place
  return fd;
}

long cpu_us(pid_t pid, bool with_children) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain ") ", so the last one is taken
  // as its end.
  size_t at = stat.rfind(") ");
  unsigned long utime = 0, stime = 0;
  long cutime = 0, cstime = 0;
  // After the name: the state and eleven numbers, then the two times and
  // those of the children waited for.
  if (at == std::string::npos ||
      sscanf(stat.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %ld %ld", &utime, &stime,
             &cutime, &cstime) != 4)
    return -1;
  // Ticks become microseconds: at 100 ticks a second each is 10000 us, so 25 ticks give 250000.
  unsigned long ticks = utime + stime + (with_children ? static_cast<unsigned long>(cutime + cstime) : 0);
  return static_cast<long>(ticks * (1000000 / sysconf(_SC_CLK_TCK)));
}

}  // namespace testsupport
