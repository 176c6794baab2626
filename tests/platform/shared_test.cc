/*
 * Runs the platform helpers against real files and processes: copying a configuration tree,
 * writing strings, signalling by program name and reading the DNS servers. The fixture insists on
 * the sandbox because the tests signal processes by name and overwrite the resolver file. Files
 * other than that one live in a temporary folder made for each test.
 */
#include "platform/shared/shared.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

class Shared : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
  testsupport::TempDir dir;
};

TEST_F(Shared, ConfigurationTreeRoundTrips) {
  std::string path = dir.file("tolvek.cfg");
  EXPECT_EQ(imports_cfg(path.c_str(), static_cast<int>(path.size())), nullptr);
  // The explicit length of 10 keeps the zero byte and what follows it; without it the string would
  // end after "tree".
  write_file(path, std::string("tree\0data\n", 10));
  cfg_tree *t = imports_cfg(path.c_str(), static_cast<int>(path.size()));
  ASSERT_NE(t, nullptr);
  std::string copy = dir.file("copy.cfg");
  EXPECT_EQ(exports_cfg(t, copy.c_str(), static_cast<int>(copy.size())), 0);
  EXPECT_EQ(read_file(copy), std::string("tree\0data\n", 10));
  // The length counts: only its first bytes of the path are used.
  std::string longer = copy + "XYZ";
  EXPECT_EQ(exports_cfg(t, longer.c_str(), static_cast<int>(copy.size())), 0);
  EXPECT_NE(access(longer.c_str(), F_OK), 0);
  EXPECT_EQ(exports_cfg(t, dir.file("missing/x.cfg").c_str(), 30), -1);
  cfg_tree_free(t);
}

TEST_F(Shared, WriteStringFlags) {
  std::string path = dir.file("TZ");
  EXPECT_EQ(f_write_string(path.c_str(), "CST-8", FW_NEWLINE, 0644), 1);
  EXPECT_EQ(read_file(path), "CST-8\n");
  struct stat st;
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(f_write_string(path.c_str(), "more", FW_APPEND, 0644), 1);
  EXPECT_EQ(read_file(path), "CST-8\nmore");
  // Without FW_APPEND the old text is replaced, and without FW_NEWLINE nothing is added after the
  // new one.
  EXPECT_EQ(f_write_string(path.c_str(), "new", 0, 0644), 1);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(f_write_string(dir.file("no/such").c_str(), "x", 0, 0644), 0);
}

TEST_F(Shared, KillallSignalsOnlyThatName) {
  pid_t a = fork();
  if (a == 0) {
    execlp("sleep", "sleep", "30", static_cast<char *>(nullptr));
    // Reached only when execlp fails; _exit keeps the child from running on into the rest of the
    // test.
    _exit(127);
  }
  pid_t b = fork();
  if (b == 0) {
    execlp("tail", "tail", "-f", "/dev/null", static_cast<char *>(nullptr));
    _exit(127);
  }
  // Until a child has gone through exec it still bears the test program's name, and killall would
  // not find it.
  usleep(200000);
  EXPECT_EQ(killall("sleep", SIGTERM), 1);
  int status;
  waitpid(a, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // With WNOHANG, 0 means the child exists and has not ended, so the signal did not hit tail.
  EXPECT_EQ(waitpid(b, &status, WNOHANG), 0);
  EXPECT_EQ(killall("no-such-program", SIGTERM), 0);
  kill(b, SIGKILL);
  waitpid(b, &status, 0);
}

TEST_F(Shared, DnsServersFromTheResolverFile) {
  char buf[64];
  write_file(SHARED_RESOLV_FILE, "search lan\nnameserver 10.0.0.1\n# x\nnameserver  10.0.0.2\n");
  EXPECT_STREQ(get_dns(buf, sizeof buf), "10.0.0.1 10.0.0.2");
  write_file(SHARED_RESOLV_FILE, "");
  EXPECT_STREQ(get_dns(buf, sizeof buf), "");
}

}  // namespace
