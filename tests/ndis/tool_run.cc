/*
 * Runs a program as a child process and collects its output, its exit code or signal, and the
 * journal left by the preloaded fake. run_tool puts the input and script into a temporary
 * directory and passes their paths on through the environment; spawn then runs the child to its
 * end. Only after that is the journal read and split into lines, while the directory still exists.
 */
#include "tests/ndis/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/support.h"

extern char **environ;

namespace {

// A final newline adds no empty last line, and empty text gives an empty list.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

using testsupport::now_ms;

// fork/exec with standard input from a file and both outputs captured.
testsupport::Result spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                          const std::string &input_file) {
  std::vector<std::string> env;
  // An inherited variable is dropped when extra_env sets the same name. The comparison includes
  // the "=", so "AB=1" is not taken for "A=".
  for (char **e = environ; *e; e++) {
    std::string kv = *e;
    bool replaced = false;
    for (const auto &x : extra_env)
      if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) env.push_back(kv);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // These arrays point into the strings of argv and env, so env must not change from here until
  // the exec.
  std::vector<char *> av, ev;
  for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  for (const auto &e : env) ev.push_back(const_cast<char *>(e.c_str()));
  ev.push_back(nullptr);

  int o[2], e[2];
  if (pipe2(o, O_CLOEXEC) < 0 || pipe2(e, O_CLOEXEC) < 0) abort();
  int in = open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(o[1], 1);
    dup2(e[1], 2);
    execve(av[0], av.data(), ev.data());
    // Reached only if execve fails; the caller then sees exit code 127.
    _exit(127);
  }
  close(in);
  // The parent must close its write ends, or the reads below would never see end of file.
  close(o[1]);
  close(e[1]);
  testsupport::Result r;
  // Both pipes are polled together so that a child filling one cannot block while the parent waits
  // on the other.
  struct pollfd fds[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
  std::string *dst[2] = {&r.out, &r.err};
  int open_fds = 2;
  long deadline = now_ms() + 20000;
  while (open_fds > 0 && now_ms() < deadline) {
    if (poll(fds, 2, 200) < 0) break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        dst[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores a negative descriptor, so the finished pipe is skipped from now on.
        fds[i].fd = -1;
        open_fds--;
      }
    }
  }
  // An output still open here means the run did not finish; the kill keeps waitpid from blocking.
  if (open_fds > 0) {
    r.timed_out = true;
    kill(pid, SIGKILL);
    for (auto &f : fds)
      if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string> &argv, bool fake, const std::string &script, const std::string &input) {
  testsupport::TempDir dir;
  std::string input_file = dir.file("stdin"), script_file = dir.file("script"), journal_file = dir.file("journal");
  testsupport::write_file(input_file, input);
  std::vector<std::string> env;
  if (fake) {
    testsupport::write_file(script_file, script);
    env.push_back(std::string("LD_PRELOAD=") + NDIS_FAKE_PRELOAD);
    env.push_back("NDIS_FAKE_SCRIPT=" + script_file);
    env.push_back("NDIS_FAKE_JOURNAL=" + journal_file);
    // The sanitizer runtime is loaded after the preloaded fake.
    const char *asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
  }
  ToolRun t;
  t.result = spawn(argv, env, input_file);
  if (fake) {
    t.journal = lines_of(testsupport::read_file(journal_file));
    for (const auto &l : t.journal)
      if (l.compare(0, 6, "sleep ") != 0) t.requests.push_back(l);
  }
  return t;
}

// Whole lines must match: "a4" does not count "a4 FAILED".
int count_lines(const std::string &text, const std::string &line) {
  int n = 0;
  for (const auto &l : lines_of(text))
    if (l == line) n++;
  return n;
}
