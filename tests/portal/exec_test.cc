// The portal's outside programs, started for real.
#include "portal/exec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

std::string probe() { return testsupport::build_path("tests/base/spawn_probe"); }

TEST(PortalExec, WordsReachTheProgramWhole) {
  const std::vector<std::string> words = {"a b;rm -rf x", "$(id)", "`id`", "x|y&z>w", "*", ""};
  std::vector<std::string> argv = {probe()};
  argv.insert(argv.end(), words.begin(), words.end());
  std::string out;
  ASSERT_EQ(exec_capture(argv, out), 0);
  std::string expected;
  for (const std::string &w : words) expected += "arg[" + w + "]\n";
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  // Only the three streams: none of the daemon's descriptors.
  EXPECT_NE(out.find("fds[0 1 2]\n"), std::string::npos) << out;
}

TEST(PortalExec, AFailedStartIsReportedAsBefore) {
  std::string out;
  EXPECT_EQ(exec_capture({"/nonexistent/tool"}, out), -1);
  EXPECT_EQ(out, "");
  // A run that cannot start counts as a child whose exec failed: status 1,
  // and no run again (that is for status 4).
  EXPECT_EQ(exec_argv({"/nonexistent/tool"}, "/nonexistent/tool"), 1);
  EXPECT_EQ(exec_background({"/nonexistent/tool"}), -1);
  EXPECT_EQ(exec_run({"/bin/sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(exec_run({"/bin/sh", "-c", "echo hidden >&2; exit 0"}, true), 0);
}

}  // namespace
