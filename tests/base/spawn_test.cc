/*
 * Starts real programs, mostly the shell and a small probe that prints what it was given, and
 * checks what reaches them and what comes back. Most tests go through a helper that puts pipes on
 * output and error, reads both to the end and then reaps the child. The rest call the start, wait,
 * run and capture functions directly. Parent copies of the pipes' write ends must be closed before
 * reading, or end of file never comes.
 */
#include "base/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

std::string probe() { return testsupport::build_path("tests/base/spawn_probe"); }

// Returns once no process holds the write end any more; a read error ends it as well.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// status stays -1 when the program did not start, and start_errno stays 0 when it did.
struct Ran {
  pid_t pid = -1;
  int start_errno = 0;
  int status = -1;
  std::string out, err;
};

// Runs argv with standard output and error on two pipes (unless the caller
// chose them) and collects both.
Ran run(const std::vector<std::string> &args, spawn_options o = spawn_options()) {
  std::vector<const char *> argv;
  // The pointers refer to the caller's strings, which outlive the call; the null added below ends
  // the list.
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int out[2], err[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  // Only a stream left at its default gets the pipe. For one the caller set, the collected text
  // stays empty.
  if (o.out == SPAWN_INHERIT) o.out = out[1];
  if (o.err == SPAWN_INHERIT) o.err = err[1];
  Ran r;
  r.pid = spawn_start(argv.data(), o);
  // Saved at once, before the closes below can change errno.
  r.start_errno = r.pid < 0 ? errno : 0;
  close(out[1]);
  close(err[1]);
  // Output is read to its end before error, so a program run here must write less to error than a
  // pipe holds, or both sides would wait.
  r.out = drain(out[0]);
  r.err = drain(err[0]);
  close(out[0]);
  close(err[0]);
  // Reaped after the reads, since a child blocked on a full pipe could not exit.
  if (r.pid > 0) r.status = spawn_wait(r.pid);
  return r;
}

bool has_line(const std::string &out, const std::string &line) {
  // The newline put in front lets the first line match too, and those around the wanted text rule
  // out a match inside a longer line.
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

TEST(Spawn, ChildGetsOnlyItsThreeStreams) {
  // Descriptors of the parent without close-on-exec, a low one and a high one.
  int loose[2];
  ASSERT_EQ(pipe(loose), 0);
  // dup2 leaves close-on-exec off in the copy, so only the starter can keep descriptor 200 out of
  // the child.
  int high = dup2(loose[0], 200);
  ASSERT_EQ(high, 200);
  Ran r = run({probe()});
  close(loose[0]);
  close(loose[1]);
  close(high);
  ASSERT_GT(r.pid, 0);
  EXPECT_TRUE(has_line(r.out, "fds[0 1 2]")) << r.out;
}

// Ignored signals and the blocked mask both survive an exec, so a child would inherit them from
// the parent unless the starter resets them.
TEST(Spawn, ChildHasDefaultDispositionsAndNothingBlocked) {
  struct sigaction ign = {}, old_pipe = {}, old_hup = {}, old_usr1 = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old_pipe);
  sigaction(SIGHUP, &ign, &old_hup);
  sigaction(SIGUSR1, &ign, &old_usr1);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGCHLD);
  sigaddset(&block, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  Ran r = run({probe()});
  // Put back before the first assertion, because a failing ASSERT leaves the test at once and
  // would pass this state on to later tests.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  ASSERT_GT(r.pid, 0);
  EXPECT_TRUE(has_line(r.out, "SigBlk:\t0000000000000000")) << r.out;
  // Had the child inherited them, the three ignored signals would show as 1201 in hex on x86
  // Linux: bits 0, 9 and 12 for signals 1, 10 and 13.
  EXPECT_TRUE(has_line(r.out, "SigIgn:\t0000000000000000")) << r.out;
}

TEST(Spawn, FailedStartIsToldApartFromAnExitStatus) {
  testsupport::TempDir dir;
  std::string plain = dir.file("not-executable");
  ASSERT_TRUE(testsupport::write_file(plain, "#!/bin/sh\nexit 0\n"));
  // Without an execute bit exec fails with EACCES, even for root.
  chmod(plain.c_str(), 0644);
  struct Case {
    std::vector<std::string> argv;
    const char *search_path;
    int start_errno;  // 0: starts
    // Not looked at in the rows that fail to start, which hold -1 here.
    int exit_code;
  } cases[] = {
      {{"/nonexistent/program"}, nullptr, ENOENT, -1},
      {{"no-such-program-here"}, nullptr, ENOENT, -1},
      {{plain}, nullptr, EACCES, -1},
      {{"not-executable"}, dir.path().c_str(), EACCES, -1},
      {{dir.path()}, nullptr, EACCES, -1},
      // A program that runs and exits 127 is a program that ran.
      {{"/bin/sh", "-c", "exit 127"}, nullptr, 0, 127},
      {{"sh", "-c", "exit 3"}, nullptr, 0, 3},
      {{"spawn_probe"}, nullptr, ENOENT, -1},
  };
  for (const Case &c : cases) {
    spawn_options o;
    o.search_path = c.search_path;
    Ran r = run(c.argv, o);
    SCOPED_TRACE(c.argv[0]);
    if (c.start_errno) {
      EXPECT_EQ(r.pid, -1);
      EXPECT_EQ(r.start_errno, c.start_errno) << strerror(r.start_errno);
    } else {
      ASSERT_GT(r.pid, 0) << strerror(r.start_errno);
      ASSERT_TRUE(WIFEXITED(r.status));
      EXPECT_EQ(WEXITSTATUS(r.status), c.exit_code);
    }
  }
  // The child that failed to start was reaped: nothing is left to wait for.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means that no child exists, running or ended. The check therefore also needs the
  // earlier tests to have reaped theirs.
  EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, MetacharactersReachTheProgramAsOneArgument) {
  // A shell would split, expand or run these words. The last one is empty and must still arrive,
  // as "arg[]".
  std::vector<std::string> words = {"a b;echo c", "$(id)", "`id`", "x|y&z", ">out <in", "*?[a]", "'\"\\", "~", ""};
  std::vector<std::string> argv = {probe()};
  argv.insert(argv.end(), words.begin(), words.end());
  Ran r = run(argv);
  ASSERT_GT(r.pid, 0);
  std::string expected;
  for (const std::string &w : words) expected += "arg[" + w + "]\n";
  // Only the start is compared, since the probe goes on to print its descriptors and signal masks.
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
}

TEST(Spawn, StreamsAreTheCallersChoice) {
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  // The line fits in the pipe, so it can be written before there is a reader.
  ASSERT_EQ(write(in[1], "typed\n", 6), 6);
  close(in[1]);
  spawn_options o;
  o.in = in[0];
  Ran r = run({"/bin/sh", "-c", "read line; echo \"got $line\"; echo oops >&2"}, o);
  close(in[0]);
  EXPECT_EQ(r.out, "got typed\n");
  EXPECT_EQ(r.err, "oops\n");

  // Standard output and error swapped: each lands on the other's pipe.
  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  // The numbers 100 and 101 are copies without close-on-exec, given to the starter crosswise
  // below.
  ASSERT_EQ(dup2(out[1], 100), 100);
  ASSERT_EQ(dup2(err[1], 101), 101);
  spawn_options swapped;
  // 101 leads to the error pipe, so what the shell echoes to its output is read from err[0].
  swapped.out = 101;
  swapped.err = 100;
  const char *argv[] = {"/bin/sh", "-c", "echo to-out; echo to-err >&2", nullptr};
  pid_t pid = spawn_start(argv, swapped);
  // All four write ends in the parent have to go, or the drains below would never see end of file.
  close(100);
  close(101);
  close(out[1]);
  close(err[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(drain(out[0]), "to-err\n");
  EXPECT_EQ(drain(err[0]), "to-out\n");
  close(out[0]);
  close(err[0]);
  spawn_wait(pid);

  // /dev/null for input and error; output merged with error on one pipe.
  spawn_options quiet;
  // With /dev/null as input, cat meets end of file at once and the shell goes on to the echo.
  quiet.in = SPAWN_NULL;
  quiet.err = SPAWN_NULL;
  r = run({"/bin/sh", "-c", "cat; echo done; echo hidden >&2"}, quiet);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err, "");
}

TEST(Spawn, SearchPathAndEnvironment) {
  std::string dir = testsupport::build_path("tests/base");
  // The first folder does not exist, so the search has to carry on to the second.
  std::string search = "/nonexistent:" + dir;
  std::string marker = "SPAWN_PROBE=seen";
  // The child's whole environment. The entry points into marker, which must live until the start.
  char *envp[] = {&marker[0], nullptr};
  spawn_options o;
  o.search_path = search.c_str();
  o.envp = envp;
  Ran r = run({"spawn_probe", "x"}, o);
  ASSERT_GT(r.pid, 0) << strerror(r.start_errno);
  EXPECT_TRUE(has_line(r.out, "arg[x]")) << r.out;
  EXPECT_TRUE(has_line(r.out, "env[seen]")) << r.out;
  EXPECT_EQ(r.err, "stderr line\n");
}

TEST(Spawn, WaitReapsOnlyItsOwnChild) {
  const char *slow[] = {"/bin/sh", "-c", "sleep 0.3; exit 5", nullptr};
  const char *fast[] = {"/bin/sh", "-c", "exit 6", nullptr};
  pid_t first = spawn_start(slow);
  ASSERT_GT(first, 0);
  pid_t second = spawn_start(fast);
  ASSERT_GT(second, 0);
  // A failed start in between reaps nothing of the others.
  const char *missing[] = {"/nonexistent", nullptr};
  EXPECT_EQ(spawn_start(missing), -1);
  // The later child is waited for first, while the slower one is probably still running; its
  // status 6 must not be mixed up with the other's 5.
  int s = spawn_wait(second);
  ASSERT_TRUE(WIFEXITED(s));
  EXPECT_EQ(WEXITSTATUS(s), 6);
  s = spawn_wait(first);
  ASSERT_TRUE(WIFEXITED(s));
  EXPECT_EQ(WEXITSTATUS(s), 5);
  // Already reaped, so there is no status left to fetch.
  EXPECT_EQ(spawn_wait(first), -1);
}

TEST(Spawn, RunReturnsTheWaitStatus) {
  const char *ok[] = {"/bin/sh", "-c", "exit 4", nullptr};
  int s = spawn_run(ok, spawn_options());
  ASSERT_TRUE(WIFEXITED(s));
  EXPECT_EQ(WEXITSTATUS(s), 4);
  const char *missing[] = {"/nonexistent", nullptr};
  errno = 0;
  EXPECT_EQ(spawn_run(missing, spawn_options()), -1);
  EXPECT_EQ(errno, ENOENT);
  // With no program name there is nothing to start, and the call fails with EINVAL.
  const char *empty[] = {nullptr};
  EXPECT_EQ(spawn_start(empty), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(SpawnCapture, MergeCapAndWait) {
  const char *both[] = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3", nullptr};
  std::string out;

  // Standard error apart: it goes where the options say (here /dev/null).
  spawn_options quiet;
  quiet.err = SPAWN_NULL;
  int s = spawn_capture(both, quiet, spawn_capture_options(), out);
  ASSERT_TRUE(WIFEXITED(s));
  EXPECT_EQ(WEXITSTATUS(s), 3);
  EXPECT_EQ(out, "out\n");

  spawn_capture_options merged;
  merged.merge_stderr = true;
  s = spawn_capture(both, spawn_options(), merged, out);
  ASSERT_TRUE(WIFEXITED(s));
  // Both streams share one pipe and the shell writes them in turn, so their order is kept.
  EXPECT_EQ(out, "out\nerr\n");

  // Far more than a pipe holds: the first cap bytes are kept, the rest is
  // drained so the program still ends.
  const char *flood[] = {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x; echo end", nullptr};
  spawn_capture_options capped;
  capped.cap = 10;
  // If reading stopped at the cap, the pipeline would block on the full pipe, or fail to write
  // once the read end was closed.
  s = spawn_capture(flood, spawn_options(), capped, out);
  ASSERT_TRUE(WIFEXITED(s));
  EXPECT_EQ(WEXITSTATUS(s), 0);
  EXPECT_EQ(out, "xxxxxxxxxx");

  // Without the wait the caller gets the pid, still to be reaped.
  spawn_capture_options later;
  later.wait = false;
  // The same call returns the pid here in place of the wait status. The output has been collected
  // by then, but the child remains until spawn_wait.
  pid_t pid = spawn_capture(both, quiet, later, out);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(out, "out\n");
  s = spawn_wait(pid);
  ASSERT_TRUE(WIFEXITED(s));
  EXPECT_EQ(WEXITSTATUS(s), 3);

  const char *missing[] = {"/nonexistent", nullptr};
  // A failed start must clear the string, so that a caller does not take old text for output.
  out = "stale";
  errno = 0;
  EXPECT_EQ(spawn_capture(missing, spawn_options(), spawn_capture_options(), out), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(out, "");
}

TEST(SpawnCapture, ArgvText) {
  const char *argv[] = {"ifconfig", "wwan0", "10.0.0.1", "netmask", "255.255.255.0", nullptr};
  EXPECT_EQ(spawn_argv_text(argv), "ifconfig wwan0 10.0.0.1 netmask 255.255.255.0");
  // The words are joined by single spaces without quoting. An empty word shows only as a doubled
  // space, so the text cannot be split back into the arguments.
  EXPECT_EQ(spawn_argv_text(std::vector<std::string>{"ip", "", "x y"}), "ip  x y");
  const char *none[] = {nullptr};
  EXPECT_EQ(spawn_argv_text(none), "");
  EXPECT_EQ(spawn_argv_text(std::vector<std::string>{}), "");
}

}  // namespace
