// The connection manager's tool runner with real children.
#include "cellular/cm/core/cm_run.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"

namespace {

// A shell on the way would change these words: the star would expand, "a b" would become two
// arguments and the empty one would vanish.
TEST(CmRun, ValuesReachTheToolWholeAndNothingElseIsInherited) {
  const cm_argv words = {"wwan0;reboot", "$(reboot)", "`id`", "a b", "x|y&z>w", "*", ""};
  cm_argv argv = {testsupport::build_path("tests/base/spawn_probe")};
  argv.insert(argv.end(), words.begin(), words.end());
  std::string out;
  ASSERT_EQ(cm_exec_real(argv, &out), 0);
  std::string expected;
  for (const std::string &w : words) expected += "arg[" + w + "]\n";
  // Only the start is compared, because the probe prints its descriptors after the arguments.
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_NE(out.find("fds[0 1 2]\n"), std::string::npos) << out;
  // Standard error is collected too.
  EXPECT_NE(out.find("stderr line\n"), std::string::npos) << out;
}

// A tool's own 127 stays 127, although shells use that code for a missing command. A failed start
// and a death by signal both give -1.
TEST(CmRun, ExitStatusAndFailedStart) {
  struct Case {
    cm_argv argv;
    int result;
    const char *output;
  } cases[] = {
      {{"sh", "-c", "echo x; exit 3"}, 3, "x\n"},
      {{"sh", "-c", "exit 127"}, 127, ""},
      // Standard input is /dev/null: a tool that reads ends at once.
      {{"cat"}, 0, ""},
      {{"/nonexistent/ip", "link"}, -1, ""},
      {{"no-such-tool-anywhere"}, -1, ""},
      {{"sh", "-c", "kill -9 $$"}, -1, ""},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(cm_exec_real(c.argv, &out), c.result) << c.argv[0];
    EXPECT_EQ(out, c.output) << c.argv[0];
    // The result must not depend on whether the caller wants the output.
    EXPECT_EQ(cm_exec_real(c.argv, nullptr), c.result) << c.argv[0];
  }
  // An empty list names no program to start.
  EXPECT_EQ(cm_exec_real({}, nullptr), -1);
}

}  // namespace
