// The stored password hash, also on a kernel without getrandom (the
// router's 3.4).
#include <crypt.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/command_default.h"
#include "shell/memory.h"
#include "tests/support/deny_syscalls.h"

namespace {

// In a child: 0 when two hashes of one password are SHA-512 crypt texts
// that verify and differ (fresh salts), else a code.
int hash_in_child(const std::vector<std::pair<long, int>> &denied) {
  if (!denied.empty() && !testsupport::deny_syscalls(denied)) return 10;
  char *a = oencrypt("secret1");
  char *b = oencrypt("secret1");
  if (!a || !b) return 11;
  std::string ha = a, hb = b;
  ofree(MEM_MISC, a);
  ofree(MEM_MISC, b);
  if (ha.compare(0, 3, "$6$") != 0) return 12;
  const char *again = crypt("secret1", ha.c_str());
  if (!again || ha != again) return 13;
  if (ha == hb) return 14;
  return 0;
}

TEST(Oencrypt, SaltedSha512WithOrWithoutGetrandom) {
  const std::vector<std::pair<const char *, std::vector<std::pair<long, int>>>> kernels = {
      {"getrandom", {}},
      {"no getrandom", {{SYS_getrandom, ENOSYS}}},
  };
  for (const auto &[name, denied] : kernels) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(hash_in_child(denied));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << name;
  }
}

}  // namespace
