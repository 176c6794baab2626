// Outside programs run for real inside the sandbox: the blocking runner that
// shows a program's output, the start of a streamed run, and the web-server
// restart after each store write with the sandbox's service program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include "cli/core/run.h"
#include "cli/core/setting.h"
#include "shell/event_loop.h"
#include "shell/ormel_seams.h"
#include "shell/vty_run.h"
#include "tests/cli/cli_fixture.h"

using S = std::vector<std::string>;

// The result tells only whether the program could be started: a run that exits with 3 still gives
// 0. Each "\n" gains a "\r" even if one is there already, so "\r\n" becomes "\r\r\n". The case
// with a zero byte gives its length, 5, because a plain literal would end at that byte.
TEST(RunCommand, OutputNewlinesBecomeSessionNewlines) {
  REQUIRE_SANDBOX();
  clitest::Session s(ENABLE_NODE);
  struct {
    std::vector<const char *> argv;
    int merge;
    int result;
    std::string out;
  } cases[] = {
      {{"printf", "%s", "a\nb\tc%d\r\n"}, 0, 0, "a\r\nb\tc%d\r\r\n"},
      {{"printf", "x\\0y\\n"}, 0, 0, std::string("x\0y\r\n", 5)},
      {{"sh", "-c", "echo out; echo err >&2"}, 1, 0, "out\r\nerr\r\n"},
      {{"sh", "-c", "echo out; echo err >&2"}, 0, 0, "out\r\n"},
      // A program that starts and then fails shows what it printed.
      {{"sh", "-c", "echo partial; exit 3"}, 0, 0, "partial\r\n"},
      {{"/nonexistent/program"}, 0, -1, "excute command failed \r\n"},
      {{"no-such-program-anywhere"}, 1, -1, "excute command failed \r\n"},
  };
  for (auto &c : cases) {
    // The argument list must end in a null pointer, which the cases leave out and the loop adds.
    c.argv.push_back(nullptr);
    EXPECT_EQ(vty_run_command(s.vty(), c.argv.data(), c.merge), c.result) << c.argv[0];
    EXPECT_EQ(s.out(), c.out) << c.argv[0];
  }
  // With no program named, the call fails without a message, unlike a program that cannot be
  // started.
  EXPECT_EQ(vty_run_command(s.vty(), nullptr, 0), -1);
  const char *empty[] = {nullptr};
  EXPECT_EQ(vty_run_command(s.vty(), empty, 0), -1);
  EXPECT_EQ(s.out(), "");
}

TEST(RunCommand, ChildGetsDefaultSignalsAndNoDaemonDescriptors) {
  REQUIRE_SANDBOX();
  clitest::Session s(ENABLE_NODE);
  // An ignored signal stays ignored across exec, so without a reset in the child this setting
  // would show up in its SigIgn mask.
  signal(SIGPIPE, SIG_IGN);
  // A descriptor of ours (close-on-exec, as every one of the daemon's is).
  int fd = open("/tmp/cli-marker", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // $$ is the shell's own process id, so the listing shows the descriptors that the started
  // program was given, not those of ls.
  const char *argv[] = {"sh", "-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status; ls -l /proc/$$/fd", nullptr};
  ASSERT_EQ(vty_run_command(s.vty(), argv, 0), 0);
  std::string out = s.out();
  // Each line is 26 characters: seven for the name and colon, a tab, 16 digits and "\r\n". Two of
  // them make the 52 compared here.
  EXPECT_EQ(out.substr(0, 52), "SigBlk:\t0000000000000000\r\nSigIgn:\t0000000000000000\r\n");
  EXPECT_EQ(out.find("cli-marker"), std::string::npos) << out;
  EXPECT_NE(out.find(" 0 -> /dev/null"), std::string::npos) << out;
  close(fd);
  signal(SIGPIPE, SIG_DFL);
}

// A program that cannot start still returns CMD_RESULT_OK, so callers have to look at
// child_running to see whether anything is streaming.
TEST(StreamRun, StartedProgramStreamsAndOneThatCannotStartRegistersNothing) {
  REQUIRE_SANDBOX();
  master = thread_master_create();
  clitest::Session s(ENABLE_NODE);
  const char *missing[] = {"no-such-program-anywhere", nullptr};
  EXPECT_EQ(cli_stream_run(s.vty(), missing, read_line), CMD_RESULT_OK);
  // The prompt comes back at once with nothing shown.
  EXPECT_EQ(s.vty()->child_running, 0);
  EXPECT_EQ(s.vty()->child_pid, 0);
  EXPECT_EQ(s.out().find("excute"), std::string::npos);

  const char *argv[] = {"printf", "%s", "one\ntwo\n", nullptr};
  EXPECT_EQ(cli_stream_run(s.vty(), argv, read_line), CMD_RESULT_OK);
  EXPECT_EQ(s.vty()->child_running, 1);
  EXPECT_GT(s.vty()->child_pid, 0);
  // Output arrives while the program runs, so the test waits for its end before reading it. Only
  // the first ten characters are compared, which leaves room for whatever the session shows
  // afterwards.
  vty_child_wait(s.vty());
  EXPECT_EQ(s.out().substr(0, 10), "one\r\ntwo\r\n");
}

TEST(RunCommand, OperatorWordsReachTheProgramWhole) {
  REQUIRE_SANDBOX();
  master = thread_master_create();
  clitest::Session s(ENABLE_NODE);
  const std::string probe = testsupport::build_path("tests/base/spawn_probe");
  // A shell would split, expand or run these words, and would drop an unquoted empty one. Each
  // must arrive as a single argument, through the blocking runner and the streamed one alike.
  const std::vector<const char *> words = {"a b;reboot", "$(reboot)", "`reboot`", "x|y&z>w", "*", ""};
  std::vector<const char *> argv = {probe.c_str()};
  argv.insert(argv.end(), words.begin(), words.end());
  argv.push_back(nullptr);
  std::string expected;
  for (const char *w : words) expected += std::string("arg[") + w + "]\r\n";
  // The probe also lists its open descriptors, and only the three standard ones may be there.
  expected += "fds[0 1 2]\r\n";

  ASSERT_EQ(vty_run_command(s.vty(), argv.data(), 1), 0);
  EXPECT_EQ(s.out().substr(0, expected.size()), expected);

  EXPECT_EQ(cli_stream_run(s.vty(), argv.data(), read_line), CMD_RESULT_OK);
  ASSERT_EQ(s.vty()->child_running, 1);
  vty_child_wait(s.vty());
  EXPECT_EQ(s.out().substr(0, expected.size()), expected);
  EXPECT_TRUE(testsupport::double_calls("reboot").empty());
}

// The sandbox's service program is replaced by one that writes into the
// store's journal, so the journal shows stores and restarts interleaved.
TEST(StoreRestart, EachKeyIsStoredBeforeItsOwnRestart) {
  REQUIRE_SANDBOX();
  clitest::Store store;
  // Restarts must really run the program, so that the script below can write its line into the
  // journal.
  ormel_run_blocking = cli_run_blocking_exec;
  // The script logs its arguments and exits with SERVICE_EXIT, or 0 if that is unset, so the test
  // can choose the outcome of a restart.
  ASSERT_TRUE(testsupport::write_file(
      "/usr/sbin/service", "#!/bin/sh\necho \"service $*\" >> \"$NVRAM_JOURNAL\"\nexit ${SERVICE_EXIT:-0}\n"));
  ASSERT_EQ(chmod("/usr/sbin/service", 0755), 0);
  static const cli_write writes[] = {
      {cli_key_fixed("a"), cli_arg(0)}, {cli_key_fixed("b"), cli_arg(1)}, {cli_key_fixed("c"), cli_const("3")}};
  static cli_setting row = CLI_SETTING_NO_CHECKS("abc WORD WORD", "x\ny\nz\n", writes);
  clitest::Session s(CONFIG_NODE);
  const char *argv[] = {"1", "$(reboot)"};
  // The handler is called directly with its two arguments, so no line is parsed. The third write
  // is a constant and needs no argument.
  EXPECT_EQ(cli_setting_handler(cli_setting_cmd(row), s.vty(), 2, argv), CMD_RESULT_OK);
  EXPECT_EQ(clitest::journal(), (S{"set a=1", "service httpd restart", "set b=$(reboot)", "service httpd restart",
                                   "set c=3", "service httpd restart"}));
  EXPECT_TRUE(testsupport::double_calls("reboot").empty());

  setenv("SERVICE_EXIT", "3", 1);
  // The return value is the restart's raw wait status, with the exit code in the high byte: 3 << 8
  // is 768.
  EXPECT_EQ(cli_nvram_set("d", "4"), 3 << 8);
  unsetenv("SERVICE_EXIT");
  ASSERT_EQ(unlink("/usr/sbin/service"), 0);
  // With the program gone the status carries 127, the usual shell code for a command not found.
  // The store is written before the restart, so "e" keeps its new value even though the restart
  // failed.
  EXPECT_EQ(cli_nvram_set("e", "5"), 127 << 8);
  EXPECT_STREQ(cli_nvram_get("e"), "5");
}
