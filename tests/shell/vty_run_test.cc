// The child-process runner with real programs inside the sandbox: what the
// child inherits, and its output streamed into socketpair sessions (line
// pieces, Ctrl-C, the withheld prompt, back-pressure, a session that
// closes mid-stream, a grandchild that keeps the pipe).
#include "shell/vty_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/nvram/nvram.h"
#include "shell/vty_config.h"
#include "tests/shell/vty_fixture.h"

using testsupport::read_file;
using vtytest::Peer;

namespace {

// Everything the stream gives until its end (it is non-blocking).
std::string read_all(FILE *fp) {
  std::string out;
  char b[4096];
  for (;;) {
    struct pollfd p = {fileno(fp), POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(fileno(fp), b, sizeof b);
    if (n <= 0) break;
    out.append(b, static_cast<size_t>(n));
  }
  return out;
}

FILE *start(std::vector<std::string> words, pid_t *pid, const char *mode = "r") {
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return popen_tolvek(argv.data(), mode, pid);
}

class Runner : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  void SetUp() override {
    REQUIRE_SANDBOX();
    setenv("NVRAM_FILE", dir.file("nvram").c_str(), 1);
    nvram_unset("env_path");
  }
};

TEST_F(Runner, ModeAndSearchPath) {
  pid_t pid = 0;
  errno = 0;
  EXPECT_EQ(start({"true"}, &pid, "rw"), nullptr);
  EXPECT_EQ(errno, EINVAL);

  struct Case {
    const char *env_path;  // null: unset
    std::string path;
  };
  const std::string fixed = CHILD_PATH_FIXED;
  const Case cases[] = {
      {nullptr, fixed},
      {"", fixed},
      {"/usr/local/bin", "/usr/local/bin:" + fixed},
      // Empty and relative entries would search the daemon's working
      // directory.
      {":bin:/opt/x::./y:/opt/z", "/opt/x:/opt/z:" + fixed},
  };
  for (const Case &c : cases) {
    if (c.env_path)
      nvram_set("env_path", c.env_path);
    else
      nvram_unset("env_path");
    FILE *fp = start({"sh", "-c", "echo \"$PATH\""}, &pid);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(read_all(fp), c.path + "\n") << (c.env_path ? c.env_path : "(unset)");
    EXPECT_EQ(pclose_tolvek(fp, pid), 0);
  }
  // A longer search path is cut to 255 characters.
  nvram_set("env_path", ("/" + std::string(300, 'a')).c_str());
  char buf[CHILD_PATH_MAX];
  child_search_path(buf, sizeof buf);
  EXPECT_EQ(strlen(buf), 255u);
}

TEST_F(Runner, OutputErrorsAndExitStatus) {
  pid_t pid = 0;
  FILE *fp = start({"sh", "-c", "echo out; echo err >&2; exit 3"}, &pid);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(read_all(fp), "out\nerr\n");
  int status = pclose_tolvek(fp, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);

  // A program not found is a failed start, not a program that exited 127.
  errno = 0;
  EXPECT_EQ(start({"no-such-program-here"}, &pid), nullptr);
  EXPECT_EQ(errno, ENOENT);
  fp = start({"sh", "-c", "exit 127"}, &pid);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(read_all(fp), "");
  status = pclose_tolvek(fp, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127);

  // Mode "w": the stream is the program's input.
  std::string target = dir.file("w.txt");
  fp = start({"sh", "-c", "cat > " + target}, &pid, "w");
  ASSERT_NE(fp, nullptr);
  fputs("to the child\n", fp);
  EXPECT_EQ(pclose_tolvek(fp, pid), 0);
  EXPECT_EQ(read_file(target), "to the child\n");
}

TEST_F(Runner, ChildInheritsNoDescriptorAndDefaultSignals) {
  int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 3);
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  struct sigaction old_int, old_term;
  sigaction(SIGINT, &ign, &old_int);
  sigaction(SIGTERM, &ign, &old_term);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &old_mask);

  pid_t pid = 0;
  FILE *fp = start({"sleep", "30"}, &pid);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  close(leaked);
  ASSERT_NE(fp, nullptr);
  std::string proc = "/proc/" + std::to_string(pid);
  // Wait for the exec.
  for (int i = 0; i < 500 && read_file(proc + "/comm") != "sleep\n"; i++) usleep(10000);
  ASSERT_EQ(read_file(proc + "/comm"), "sleep\n");

  // The program's own start-up may hold a file for a moment; a descriptor
  // passed from us would stay.
  std::map<std::string, std::string> fds;
  for (int i = 0; i < 200; i++) {
    fds.clear();
    DIR *d = opendir((proc + "/fd").c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[256] = {};
      ssize_t n = readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
      fds[e->d_name] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    }
    closedir(d);
    if (fds.size() <= 3) break;
    usleep(10000);
  }
  std::string listing;
  for (auto &f : fds) listing += f.first + "=" + f.second + " ";
  ASSERT_EQ(fds.size(), 3u) << listing;
  EXPECT_EQ(fds["0"], "/dev/null");
  EXPECT_EQ(fds["1"].rfind("pipe:", 0), 0u);
  EXPECT_EQ(fds["2"], fds["1"]);

  std::string status = read_file(proc + "/status");
  EXPECT_NE(status.find("\nSigIgn:\t0000000000000000\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << status;
  kill(pid, SIGKILL);
  pclose_tolvek(fp, pid);
}

// Streams a fixed program chosen by name.
const std::map<std::string, std::vector<std::string>> kPrograms = {
    {"two", {"printf", "a\\nb"}},
    {"long", {"sh", "-c", "printf '%600s\\n' '' | tr ' ' x"}},
    {"ff", {"printf", "\\377x\\n"}},
    {"errors", {"sh", "-c", "echo to-err >&2"}},
    {"ping", {"ping", "127.0.0.1"}},
    {"sleep", {"sleep", "100"}},
    {"yes", {"yes"}},
    {"grandchild", {"sh", "-c", "sleep 100 & echo x"}},
    {"missing", {"no-such-program-here"}},
};
pid_t last_pid;

int run_cmd(cmd_element *self, vty *vty, int, const char *argv[]) {
  auto it = kPrograms.find(argv[0]);
  if (it == kPrograms.end()) return CMD_RESULT_WARNING;
  // A program that cannot be started shows nothing after this line.
  vty_out(vty, "started%s", VTY_NEWLINE);
  FILE *fp = start(it->second, &last_pid);
  if (!fp) return CMD_RESULT_OK;
  vty_child_stream(vty, fp, last_pid, strcmp(self->string, "runchar WORD") == 0 ? read_char : read_line);
  return CMD_RESULT_OK;
}
cmd_element run_line_cmd = {.string = "run WORD", .handler = run_cmd, .help = "Run\nProgram\n"};
cmd_element run_char_cmd = {.string = "runchar WORD", .handler = run_cmd, .help = "Run\nProgram\n"};

class Streaming : public ::testing::Test {
 protected:
  vtytest::Session s;
  void SetUp() override {
    REQUIRE_SANDBOX();
    install_element(VIEW_NODE, &run_line_cmd);
    install_element(VIEW_NODE, &run_char_cmd);
    install_element(CONFIG_NODE, &run_line_cmd);
    sort_node();
    if (host.name) ofree(MEM_MISC, host.name);
    host.name = ostrdup(MEM_MISC, "r1");
  }
  void TearDown() override {
    if (host.name) ofree(MEM_MISC, host.name);
    host.name = nullptr;
  }
  // Output until it ends with the text (real time passes for the child).
  static std::string until(Peer &p, const std::string &end, int ms = testsupport::event_wait_ms()) {
    std::string out;
    for (int waited = 0; waited < ms; waited += 5) {
      out += p.take();
      if (out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0) break;
      usleep(5000);
    }
    return out;
  }
  static bool gone(pid_t pid) {
    for (int i = 0; i < 400; i++) {
      if (kill(pid, 0) != 0 && errno == ESRCH) return true;
      vtytest::fake_now.tv_sec += 1;
      vtytest::pump();
      usleep(5000);
    }
    return false;
  }
};

TEST_F(Streaming, OutputPiecesReachTheSessionThenThePrompt) {
  struct Case {
    const char *command;
    std::string shown;  // between the command's own line and the prompt
  };
  const Case cases[] = {
      {"run two", "a\r\nb\r\n"},   {"run long", std::string(511, 'x') + "\r\n" + std::string(89, 'x') + "\r\n"},
      {"runchar ff", "\xffx\r\n"}, {"run errors", "to-err\r\n"},
      {"run missing", ""},
  };
  Peer p;
  s.login(p);
  for (const Case &c : cases) {
    p.take();
    p.send(std::string(c.command) + "\r\n");
    EXPECT_EQ(until(p, "r1> "), std::string(c.command) + "\r\nstarted\r\n" + c.shown + "r1> ") << c.command;
    EXPECT_EQ(p.session()->child_pid, 0);
    EXPECT_EQ(p.session()->child_running, 0);
    EXPECT_TRUE(gone(last_pid)) << c.command;  // reaped
  }
}

TEST_F(Streaming, CtrlCInterruptsPingWhichShowsItsStatistics) {
  Peer p;
  s.login(p);
  p.take();
  p.send("run ping\r\n");
  std::string out = until(p, "ms\r\n");
  ASSERT_NE(out.find("64 bytes from 127.0.0.1"), std::string::npos) << out;
  // Typed text is not taken while the program runs; no prompt either.
  p.send("show\r\n");
  EXPECT_EQ(p.session()->length, 0);
  EXPECT_EQ(out.find("r1> "), std::string::npos);
  p.send("\x03");
  out += until(p, "r1> ");
  EXPECT_NE(out.find("--- 127.0.0.1 ping statistics ---"), std::string::npos) << out;
  EXPECT_LT(out.find("ping statistics"), out.find("r1> "));
  EXPECT_EQ(out.substr(out.size() - 4), "r1> ");
  EXPECT_TRUE(gone(last_pid));
}

TEST_F(Streaming, ClosedSessionStopsAndReapsItsChild) {
  Peer p;
  s.login(p);
  p.send("run sleep\r\n");
  pid_t child = last_pid;
  ASSERT_EQ(kill(child, 0), 0);
  close(p.fd);
  p.fd = -1;
  vtytest::pump();
  EXPECT_TRUE(gone(child));
}

TEST_F(Streaming, GrandchildHoldingThePipeDoesNotHoldThePrompt) {
  Peer p;
  s.login(p);
  p.take();
  p.send("run grandchild\r\n");
  std::string out = until(p, "x\r\n");
  EXPECT_EQ(out, "run grandchild\r\nstarted\r\nx\r\n");
  // The shell has ended; the sleeping grandchild still holds the pipe.
  for (int i = 0; i < 400 && out.find("r1> ") == std::string::npos; i++) {
    vtytest::fake_now.tv_sec += 1;
    usleep(5000);
    out += p.take();
  }
  EXPECT_EQ(out.substr(out.size() - 4), "r1> ");
  EXPECT_EQ(p.session()->child_running, 0);
}

TEST_F(Streaming, AFullSessionStopsReadingThePipe) {
  struct Case {
    const char *setup;  // how the session stops taking output
    bool paged;
  };
  const Case cases[] = {{"terminal length 10\r\n", true}, {"", false}};
  for (const Case &c : cases) {
    Peer p;
    s.login(p);
    p.send(c.setup);
    p.take();
    p.send("run yes\r\n");
    pid_t child = last_pid;
    // The peer reads nothing more (or stays at the more prompt).
    size_t most = 0;
    for (int i = 0; i < 100; i++) {
      usleep(2000);
      vtytest::pump();
      struct vty *v = p.session();
      most = std::max(most, v->obuf->unsent + v->wbuf->unsent);
    }
    EXPECT_LE(most, CHILD_HIGH_WATER + 4 * 4096u) << c.setup;
    EXPECT_EQ(p.session()->status == VTY_STATUS_MORE, c.paged);
    EXPECT_EQ(kill(child, 0), 0);  // blocked on its pipe, not ended
    p.send("\x03");
    std::string out;
    // What the pipe still holds pages on at the more prompt.
    for (int i = 0; i < 2000 && out.find("r1> ") == std::string::npos; i++) {
      if (c.paged) p.send("q");
      out += p.take();
      if (out.size() > 4096) out.erase(0, out.size() - 4096);
      usleep(1000);
    }
    EXPECT_NE(out.find("r1> "), std::string::npos) << c.setup;
    EXPECT_TRUE(gone(child));
    p.send("terminal no length\r\nexit\r\n");
  }
}

// A streaming command of the start-up file runs to its end before the next
// line: the second line sees the first one's file.
std::string flag_path;
bool flag_seen;
int flag_cmd(cmd_element *, vty *, int, const char *[]) {
  flag_seen = access(flag_path.c_str(), F_OK) == 0;
  return CMD_RESULT_OK;
}
cmd_element flag_check_cmd = {.string = "flag-check", .handler = flag_cmd, .help = "Check\n"};

TEST_F(Streaming, StartupFileWaitsForTheChild) {
  testsupport::TempDir dir;
  flag_path = dir.file("flag");
  install_element(CONFIG_NODE, &flag_check_cmd);
  sort_node();
  static cmd_element late = {.string = "run-late", .handler = nullptr, .help = "Run\n"};
  late.handler = [](cmd_element *, vty *vty, int, const char *[]) -> int {
    std::string script = "sleep 0.3; echo made; touch " + flag_path;
    FILE *fp = start({"sh", "-c", script}, &last_pid);
    if (fp) vty_child_stream(vty, fp, last_pid, read_line);
    return CMD_RESULT_OK;
  };
  install_element(CONFIG_NODE, &late);
  sort_node();
  std::string conf = dir.file("ormel.conf");
  ASSERT_TRUE(testsupport::write_file(conf, "run-late\nflag-check\n"));
  // The start-up session writes its output to descriptor 0.
  int saved = dup(0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  dup2(out[1], 0);
  vty_read_config(&conf[0], const_cast<char *>("ormel.conf"), const_cast<char *>("/nonexistent"));
  dup2(saved, 0);
  close(saved);
  close(out[1]);
  char b[256] = {};
  ssize_t n = read(out[0], b, sizeof b - 1);
  close(out[0]);
  EXPECT_TRUE(flag_seen);
  EXPECT_EQ(std::string(b, n > 0 ? static_cast<size_t>(n) : 0), "made\r\n");
  EXPECT_NE(kill(last_pid, 0), 0);
}

}  // namespace
