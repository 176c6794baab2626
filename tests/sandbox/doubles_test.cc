// Inside the sandbox the router's outside programs are the recording
// doubles, never the host's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace {

using testsupport::double_calls;
using testsupport::double_set;
using testsupport::run;

// The doubles answer as they were told with double_set, and the log keeps argument boundaries:
// "now please" stays one argument and an empty one is not lost.
TEST(SandboxDoubles, ServiceAndRebootAreRecorded) {
  REQUIRE_SANDBOX();
  double_set("service", "out", "restarting\n");
  auto r = run({"service", "httpd", "restart"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "restarting\n");
  double_set("reboot", "exit", "3");
  r = run({"/sbin/reboot", "now please"});
  EXPECT_EQ(r.exit_code, 3);
  r = run({"/usr/sbin/tocfg", ""});
  EXPECT_EQ(r.exit_code, 0);

  auto calls = double_calls();
  // Calls are listed in the order made and under the bare program name, so /sbin/reboot shows up
  // as "reboot".
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"service", "httpd", "restart"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"reboot", "now please"}));
  EXPECT_EQ(calls[2], (std::vector<std::string>{"tocfg", ""}));
  EXPECT_EQ(double_calls("reboot").size(), 1u);
}

TEST(SandboxDoubles, HostProgramsAreHidden) {
  REQUIRE_SANDBOX();
  std::string recorder = getenv("SANDBOX_RECORDER");
  for (const char *p : {"/usr/sbin/service", "/sbin/reboot", "/usr/sbin/reboot"}) {
    struct stat st;
    // lstat is needed because stat would follow a link and report the file behind it as regular.
    ASSERT_EQ(lstat(p, &st), 0) << p;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << p << " is still the host's link";
    // Equal contents show that the path now holds the recorder program itself.
    EXPECT_EQ(testsupport::read_file(p), testsupport::read_file(recorder)) << p;
  }
}

TEST(SandboxDoubles, PrivateTmpStillReachesTheBuild) {
  REQUIRE_SANDBOX();
  EXPECT_EQ(access(testsupport::build_path("sandbox").c_str(), X_OK), 0);
  EXPECT_EQ(access("/tmp/doubles", F_OK), 0);
}

}  // namespace
