#include "base/random.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "tests/support/deny_syscalls.h"

namespace {

// What the kernel offers the fill: the router's 3.4 kernel has no
// getrandom, so the fill must fall back to the device.
struct kernel_case {
  const char *name;
  std::vector<std::pair<long, int>> denied;
  bool fills;
};

// In a child under the case's filter: 0 when two 4,096-byte fills behave as
// the case says (both succeed and differ, or both fail), else a code.
int fill_in_child(const kernel_case &c) {
  if (!c.denied.empty() && !testsupport::deny_syscalls(c.denied)) return 10;
  static uint8_t a[4096], b[4096];
  bool ra = random_fill(a, sizeof a);
  bool rb = random_fill(b, sizeof b);
  if (ra != c.fills || rb != c.fills) return 11;
  if (c.fills && memcmp(a, b, sizeof a) == 0) return 12;
  return 0;
}

TEST(RandomFill, GetrandomOrTheDeviceOrFalse) {
  const std::vector<kernel_case> cases = {
      {"getrandom", {}, true},
      {"no getrandom", {{SYS_getrandom, ENOSYS}}, true},
      {"neither", {{SYS_getrandom, ENOSYS}, {SYS_openat, EACCES}, {SYS_open, EACCES}}, false},
  };
  for (const kernel_case &c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(fill_in_child(c));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
  }
}

}  // namespace
