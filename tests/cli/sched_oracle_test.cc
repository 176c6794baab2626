// The 96 time words of the exact-time reboot schedule against GNU date as
// the oracle: each word, read by date (".am"/".pm" as " am"/" pm", in UTC
// so no daylight-saving gap moves a time), gives the minutes the command
// stores. Runs date, so it runs in the sandbox.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/cli/handler_call.h"
#include "tests/cli/system_fixture.h"
#include "shell/vector.h"
#include "tests/support/support.h"

using clitest::journal;

namespace {

const char *const days =
    " sunday (enable|disable) monday (enable|disable) tuesday (enable|disable) wednesday (enable|disable)"
    " thursday (enable|disable) friday (enable|disable) saturday (enable|disable)";
const char *const time_words =
    "12:00.am|12:15.am|12:30.am|12:45.am|1:00.am|1:15.am|1:30.am|1:45.am|"
    "2:00.am|2:15.am|2:30.am|2:45.am|3:00.am|3:15.am|3:30.am|3:45.am|"
    "4:00.am|4:15.am|4:30.am|4:45.am|5:00.am|5:15.am|5:30.am|5:45.am|"
    "6:00.am|6:15.am|6:30.am|6:45.am|7:00.am|7:15.am|7:30.am|7:45.am|"
    "8:00.am|8:15.am|8:30.am|8:45.am|9:00.am|9:15.am|9:30.am|9:45.am|"
    "10:00.am|10:15.am|10:30.am|10:45.am|11:00.am|11:15.am|11:30.am|11:45.am|"
    "12:00.pm|12:15.pm|12:30.pm|12:45.pm|1:00.pm|1:15.pm|1:30.pm|1:45.pm|"
    "2:00.pm|2:15.pm|2:30.pm|2:45.pm|3:00.pm|3:15.pm|3:30.pm|3:45.pm|"
    "4:00.pm|4:15.pm|4:30.pm|4:45.pm|5:00.pm|5:15.pm|5:30.pm|5:45.pm|"
    "6:00.pm|6:15.pm|6:30.pm|6:45.pm|7:00.pm|7:15.pm|7:30.pm|7:45.pm|"
    "8:00.pm|8:15.pm|8:30.pm|8:45.pm|9:00.pm|9:15.pm|9:30.pm|9:45.pm|"
    "10:00.pm|10:15.pm|10:30.pm|10:45.pm|11:00.pm|11:15.pm|11:30.pm|11:45.pm";

}  // namespace

TEST(SchedOracle, EveryTimeWordStoresTheMinutesDateReads) {
  REQUIRE_SANDBOX();
  clitest::Store store;
  clitest::install_tree();
  const std::string record = std::string("sched (enable|disable) time (") + time_words + ")" + days;
  cmd_element *cmd = clitest::record_of(CONFIG_NODE, record.c_str());
  ASSERT_TRUE(cmd);
  // The record's choices, in order: sched, on flag, time, the time words.
  auto choices = static_cast<vector>(vector_slot(cmd->tokens, 3));
  ASSERT_EQ(vector_active(choices), 96u);
  int last = -1;
  for (unsigned i = 0; i < vector_active(choices); i++) {
    std::string word = static_cast<cmd_desc *>(vector_slot(choices, i))->token;
    std::string spoken = word;
    size_t dot = spoken.find('.');
    ASSERT_NE(dot, std::string::npos) << word;
    spoken[dot] = ' ';
    auto r = testsupport::run({"date", "-d", spoken, "+%H %M"}, {{"TZ", "UTC0"}});
    ASSERT_EQ(r.exit_code, 0) << word << r.err;
    int hours = -1, minutes = -1;
    ASSERT_EQ(sscanf(r.out.c_str(), "%d %d", &hours, &minutes), 2) << word << r.out;
    int at = hours * 60 + minutes;
    EXPECT_GT(at, last) << word;  // the table runs in time order
    last = at;

    clitest::Store fresh;
    clitest::Session s(CONFIG_NODE);
    std::string line = "sched enable time " + word +
                       " sunday disable monday disable tuesday disable wednesday "
                       "disable thursday disable friday disable saturday enable";
    EXPECT_EQ(s.run(line), CMD_RESULT_OK) << line;
    EXPECT_EQ(journal(), std::vector<std::string>{"set sch_rboot=1," + std::to_string(at) + ",64"}) << word;
  }
  EXPECT_EQ(last, 23 * 60 + 45);
}
