// Runs on the host on purpose: the sandbox's inner stage must refuse to do
// anything in a network namespace it did not create.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/support.h"

namespace {

TEST(Sandbox, RefusesToRunInTheHostNamespace) {
  ASSERT_FALSE(testsupport::in_sandbox());
  char ns[64] = {};
  ASSERT_GT(readlink("/proc/self/ns/net", ns, sizeof ns - 1), 0);
  // --inner-chroot would also make every mount in sight private.
  for (const char *stage : {"--inner", "--inner-chroot"}) {
    for (std::string claimed : {std::string(ns), std::string("net:[1]")}) {
      auto r = testsupport::run({testsupport::build_path("sandbox"), stage, claimed, "touch", "/tmp/sandbox-was-here"});
      EXPECT_EQ(r.exit_code, 125) << stage << ": " << r.err;
      EXPECT_NE(r.err.find("refusing to run"), std::string::npos);
    }
  }
  EXPECT_NE(access("/tmp/sandbox-was-here", F_OK), 0);
}

TEST(Sandbox, InnerChecksPassInAFreshNamespace) {
  auto r = testsupport::run({testsupport::build_path("sandbox"), "sh", "-c", "ip -o link show | wc -l; echo $SANDBOX"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1\n1\n");
}

TEST(Sandbox, KeepsAWorkingDirectoryThatLivesUnderTmp) {
  testsupport::TempDir dir;  // on the host's /tmp, which the sandbox hides
  ASSERT_EQ(dir.path().rfind("/tmp/", 0), 0u);
  testsupport::write_file(dir.file("marker"), "here\n");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  auto r = testsupport::run({testsupport::build_path("sandbox"), "sh", "-c", "cat marker; ls /tmp | grep -c test."});
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "here\n1\n");  // only the kept directory's own parent shows
}

}  // namespace
