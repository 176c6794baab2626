// The store shared between processes: other processes' writes, the nvram
// program, and a writer killed in the middle of a burst.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/nvram/nvram.h"
#include "tests/support/support.h"

namespace {

// prefix followed by n in decimal.
std::string key(const char *prefix, int n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

using testsupport::build_path;
using testsupport::run;

class SharedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    setenv("NVRAM_FILE", dir.file("nvram.db").c_str(), 1);
    unsetenv("NVRAM_JOURNAL");
  }
  testsupport::TempDir dir;
};

TEST_F(SharedStore, ProcessesSeeEachOthersWrites) {
  nvram_set("who", "parent");
  EXPECT_STREQ(nvram_get("who"), "parent");
  auto r = run({build_path("platform/nvram/nvram"), "get", "who", "set", "who=tool", "set", "empty="});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "parent\n");
  EXPECT_STREQ(nvram_get("who"), "tool");
  EXPECT_STREQ(nvram_get("empty"), "");

  pid_t pid = fork();
  if (pid == 0) _exit(nvram_set("who", "child") == 0 ? 0 : 1);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_STREQ(nvram_get("who"), "child");

  r = run({build_path("platform/nvram/nvram"), "get", "nothing"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  r = run({build_path("platform/nvram/nvram"), "unset", "who", "show"});
  EXPECT_EQ(r.out, "empty=\n");
  r = run({build_path("platform/nvram/nvram"), "bogus"});
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(SharedStore, ConcurrentWritersLoseNothing) {
  const int writers = 4, each = 25;
  for (int w = 0; w < writers; w++) {
    if (fork() == 0) {
      for (int i = 0; i < each; i++) {
        std::string k = key("w", w) + "_" + std::to_string(i);
        if (nvram_set(k.c_str(), "v") < 0) _exit(1);
      }
      _exit(0);
    }
  }
  for (int w = 0; w < writers; w++) {
    int status;
    wait(&status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  for (int w = 0; w < writers; w++)
    for (int i = 0; i < each; i++) EXPECT_NE(nvram_get((key("w", w) + "_" + std::to_string(i)).c_str()), nullptr);
}

TEST_F(SharedStore, KilledWriterNeverLeavesAPartialStore) {
  // 200 keys whose values all carry the same round number; a writer rewrites
  // them round after round until it is killed at some point in a write.
  const int keys = 200;
  std::string big(300, 'x');
  for (int k = 0; k < keys; k++) nvram_set(key("k", k).c_str(), ("0" + big).c_str());
  for (int attempt = 0; attempt < 10; attempt++) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int round = 1;; round++)
        for (int k = 0; k < keys; k++) nvram_set(key("k", k).c_str(), (std::to_string(round) + big).c_str());
    }
    usleep(20000 + attempt * 7000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    int present = 0;
    for (int k = 0; k < keys; k++) {
      const char *v = nvram_get(key("k", k).c_str());
      ASSERT_NE(v, nullptr) << "key k" << k << " lost after kill " << attempt;
      std::string s = v;
      ASSERT_GE(s.size(), big.size());
      EXPECT_EQ(s.substr(s.size() - big.size()), big);
      present++;
    }
    EXPECT_EQ(present, keys);
    // The store still takes writes after the writer died holding the lock.
    ASSERT_EQ(nvram_set("after", std::to_string(attempt).c_str()), 0);
  }
}

}  // namespace
