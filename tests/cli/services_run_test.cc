// The service nodes' restarts with the sandbox's doubles: the streamed
// "service ... restart" runs (and their silence when the program cannot
// start), and "ntp restart": the rule in /etc/TZ before the time client
// starts again, the running client stopped by SIGTERM.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/core/install_hooks.h"
#include "cli/core/store.h"
#include "shell/event_loop.h"
#include "shell/vty_run.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/system_fixture.h"
#include "tests/support/support.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

std::string words(const std::vector<std::string> &call) {
  std::string w;
  for (const auto &s : call) w += (w.empty() ? "" : " ") + s;
  return w;
}

class ServiceRestarts : public clitest::Tree {
 protected:
  ServiceRestarts() {
    if (!getenv("SANDBOX")) return;
    if (!master) master = thread_master_create();
    unlink("/tmp/doubles/calls");
  }
};

}  // namespace

TEST_F(ServiceRestarts, EachRestartStreamsItsProgram) {
  REQUIRE_SANDBOX();
  struct {
    int node;
    const char *line;
    const char *program;
    S writes;
  } cases[] = {
      {DTU_NODE, "dtu restart", "service dtu restart", {}},
      {GPS_NODE, "gps restart", "service dtu restart", {"set dtu_mode1=disable"}},
      {M2M_NODE, "m2m restart", "service m2m restart", {}},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    clitest::Store::preset("dtu_mode1", "server");
    unlink("/tmp/doubles/calls");
    testsupport::write_file("/tmp/doubles/service.out", "restarting\nok\n");
    clitest::Session s(c.node);
    EXPECT_EQ(s.run(c.line), CMD_RESULT_OK) << c.line;
    // Streamed: the session waits for the child's output.
    EXPECT_TRUE(s.vty()->child_running) << c.line;
    if (s.vty()->child_running) vty_child_wait(s.vty());
    EXPECT_EQ(s.out().substr(0, 15), "restarting\r\nok\r") << c.line;
    auto calls = testsupport::double_calls("service");
    // The store fixture records the web-server restarts; the double's one
    // call is the streamed restart.
    ASSERT_EQ(calls.size(), 1u) << c.line;
    EXPECT_EQ(words(calls[0]), c.program) << c.line;
    EXPECT_EQ(journal(), c.writes) << c.line;
  }
  unlink("/tmp/doubles/service.out");
}

// Without a "service" program the restarts print nothing and stream
// nothing; "gps restart" has switched the channel off all the same.
TEST_F(ServiceRestarts, AProgramThatCannotStartIsSilent) {
  REQUIRE_SANDBOX();
  ASSERT_EQ(rename("/usr/sbin/service", "/usr/sbin/service.away"), 0);
  for (const auto &c : std::vector<std::pair<int, const char *>>{
           {DTU_NODE, "dtu restart"}, {GPS_NODE, "gps restart"}, {M2M_NODE, "m2m restart"}}) {
    clitest::Store fresh;
    clitest::Store::preset("dtu_mode1", "client");
    clitest::Session s(c.first);
    EXPECT_EQ(s.run(c.second), CMD_RESULT_OK) << c.second;
    EXPECT_FALSE(s.vty()->child_running) << c.second;
    EXPECT_EQ(s.out(), "") << c.second;
    if (c.first == GPS_NODE) {
      EXPECT_EQ(journal(), S{"set dtu_mode1=disable"});
      clitest::Session page(GPS_NODE);
      config_write_gps(page.vty());
      EXPECT_EQ(page.out(), "service gps\r\n");
    } else {
      EXPECT_TRUE(journal().empty());
    }
  }
  ASSERT_EQ(rename("/usr/sbin/service.away", "/usr/sbin/service"), 0);
}

namespace {

// Standard output sent to a file while `run` runs; what arrived there.
template <typename F>
std::string stdout_of(F run) {
  fflush(stdout);
  int saved = dup(1);
  int fd = open("/tmp/ntp-stdout", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, 1);
  close(fd);
  run();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return testsupport::read_file("/tmp/ntp-stdout");
}

// A time client that keeps running: the ntpsync double under another
// argv[0], so that it sleeps while the restart's own run does not; its
// process name is still "ntpsync".
pid_t running_client() {
  testsupport::write_file("/tmp/doubles/ntpsync-bg.sleep", "30");
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/sbin/ntpsync", "ntpsync-bg", static_cast<char *>(nullptr));
    _exit(127);
  }
  // Running once it has recorded its call.
  for (int i = 0; i < 2000 && testsupport::double_calls("ntpsync-bg").empty(); i++) usleep(1000);
  return pid;
}

}  // namespace

TEST_F(ServiceRestarts, NtpRestartWritesTheRuleThenStopsAndStartsTheClient) {
  REQUIRE_SANDBOX();
  // The double shows /etc/TZ as it is when "--init" runs.
  unlink("/tmp/doubles/ntpsync.out");
  ASSERT_EQ(symlink("/etc/TZ", "/tmp/doubles/ntpsync.out"), 0);
  struct {
    const char *tm_tz;  // null: unset
    const char *file;
  } cases[] = {
      {"CET-1CEST,M3.5.0/2,M10.5.0/3", "CET-1CEST,M3.5.0/2,M10.5.0/3\n"},
      {nullptr, "\n"},
      {"any text at all", "any text at all\n"},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    if (c.tm_tz) clitest::Store::preset("tm_tz", c.tm_tz);
    unlink("/etc/TZ");
    unlink("/tmp/doubles/calls");
    pid_t client = running_client();
    ASSERT_GT(client, 0);
    ASSERT_FALSE(testsupport::double_calls("ntpsync-bg").empty());
    clitest::Session s(NTP_NODE);
    int result = -1;
    std::string seen = stdout_of([&] { result = s.run("ntp restart"); });
    EXPECT_EQ(result, CMD_RESULT_OK);
    EXPECT_EQ(s.out(), "");
    // Run to completion before the handler returned, with the new rule.
    auto calls = testsupport::double_calls("ntpsync");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(words(calls[0]), "ntpsync --init");
    EXPECT_EQ(seen, c.file);
    EXPECT_EQ(testsupport::read_file("/etc/TZ"), c.file);
    struct stat st;
    ASSERT_EQ(stat("/etc/TZ", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The running client got SIGTERM.
    int status = 0;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(journal().empty());
  }
  unlink("/tmp/doubles/ntpsync.out");
  unlink("/tmp/doubles/ntpsync-bg.sleep");
}
