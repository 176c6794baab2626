// The digital inputs and outputs: every setting on both channels of each
// kind (di2 in the gp1_ keys, do2 in the do1_ keys), the commands that each
// have a syntax of their own, and the handlers' ranges.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/handler_call.h"
#include "tests/cli/system_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

// Adds nothing to clitest::Tree but the suite name. The settings tests type lines through a
// Session, while the range test also calls handlers directly, because the parser stops
// out-of-range numbers before a handler could see them.
class Dio : public clitest::Tree {};

// A line typed for the first channel and for the second, and the writes of
// each as key=value pairs without their prefix.
struct ChannelCase {
  // Joined to the channel word with one space, so it must not start with a space of its own.
  const char *words;  // after the channel word
  // Listed in the order the handler writes them, since the comparison with the journal is by
  // position.
  S writes;
};

// Runs each case once per channel and adds the channel's prefix to the expected keys. With "di2"
// and "gp1_", the case {"filter 1", {"flt=1"}} types "di2 filter 1" and expects "set gp1_flt=1". A
// handler that ignores its channel word therefore fails on one of the two passes.
void expect_channels(const char *first, const char *second, const char *prefix1, const char *prefix2,
                     const std::vector<ChannelCase> &cases) {
  for (const auto &c : cases) {
    for (int ch = 0; ch < 2; ch++) {
      std::string line = std::string(ch ? second : first) + " " + c.words;
      S want;
      for (const auto &w : c.writes) want.push_back("set " + std::string(ch ? prefix2 : prefix1) + w);
      // Made anew for each pass because the journal is compared whole: a write left from the pass
      // before would count as an extra one. The session is declared after the store, so it is
      // destroyed first.
      clitest::Store fresh;
      clitest::Session s(CONFIG_NODE);
      EXPECT_EQ(s.run(line), CMD_RESULT_OK) << line;
      EXPECT_EQ(s.out(), "") << line;
      // Compares the full list, so a missing write, an additional write or a changed order fails.
      // The typed line is printed to tell which case and channel broke.
      EXPECT_EQ(journal(), want) << line;
    }
  }
}

}  // namespace

// Typed channels count from 1 but the keys count from 0: di1 lands in gp0_ and di2 in gp1_. The
// numeric cases sit on the limits, such as 1 and 100 for the filter. When one SMS number is typed,
// the backup key must stay unwritten rather than be cleared.
TEST_F(Dio, InputSettingsLandInTheirChannelsKeys) {
  expect_channels("di1", "di2", "gp0_", "gp1_",
                  {
                      {"enable", {"enable=1"}},
                      {"disable", {"enable=0"}},
                      {"filter 1", {"flt=1"}},
                      {"filter 100", {"flt=100"}},
                      {"alarm enable", {"trig_sms=1"}},
                      {"alarm disable", {"trig_sms=0"}},
                      {"sms content Door-open", {"sms_cont=Door-open"}},
                      {"sms number +4912345 +4967890", {"sms_recv=+4912345", "sms_recv_bak=+4967890"}},
                      {"sms number +4912345", {"sms_recv=+4912345"}},
                      // The trigger and the period have a word each and share one key;
                      // the ranges overlap and neither line is ambiguous.
                      {"triger 0", {"ctrig=0"}},
                      {"triger 100", {"ctrig=100"}},
                      {"period 100", {"ctrig=100"}},
                      {"period 30000", {"ctrig=30000"}},
                      {"recover 0", {"recov=0"}},
                      {"recover 30000", {"recov=30000"}},
                      {"active high_to_low", {"cact=0"}},
                      {"active low_to_high", {"cact=1"}},
                      {"active l", {"cact=1"}},
                  });
}

// The first output's prefix has no digit, so "do1 enable" writes do_enable while "do2 enable"
// writes do1_enable; the digit in the key is not the typed one. The codes also differ between
// settings: alarm action stores on as 0 and off as 1, but status stores off as 0 and on as 1.
TEST_F(Dio, OutputSettingsLandInTheirChannelsKeys) {
  expect_channels("do1", "do2", "do_", "do1_",
                  {
                      {"enable", {"enable=1"}},
                      {"disable", {"enable=0"}},
                      {"alarm di enable", {"alarm_src_di=1"}},
                      {"alarm di disable", {"alarm_src_di=0"}},
                      {"alarm sms enable", {"alarm_src_sms=1"}},
                      {"alarm sms disable", {"alarm_src_sms=0"}},
                      {"alarm action on", {"alarm_act=0"}},
                      {"alarm action off", {"alarm_act=1"}},
                      {"alarm action pulse", {"alarm_act=2"}},
                      {"status off", {"power_on_status=0"}},
                      {"status on", {"power_on_status=1"}},
                      {"delay 0", {"pulse_delay=0"}},
                      {"delay 300", {"pulse_delay=300"}},
                      // Low and high pulse widths, trigger and reply texts: one line each.
                      {"low 1", {"pulse_low=1"}},
                      {"high 300", {"pulse_high=300"}},
                      {"keep 2550", {"keep_on=2550"}},
                      {"output 1000", {"pulse_output=1000"}},
                      {"trigger content OPEN", {"sms_recv_cont=OPEN"}},
                      {"reply content Opened", {"sms_send_cont=Opened"}},
                      {"sms number 111 222", {"sms_manger_1=111", "sms_manger_2=222"}},
                      {"sms number 111", {"sms_manger_1=111"}},
                  });
}

TEST_F(Dio, RangesAreCheckedByTheParserAndAgainByTheHandlers) {
  // Each number lies one step outside its range, for example 0 and 101 for a filter of 1 to 100.
  for (const char *line : {"di1 filter 0", "di2 filter 101", "di1 triger 101", "di1 period 30001", "di1 recover 30001",
                           "do1 delay 301", "do1 low 0", "do2 high 301", "do1 keep 2551", "do1 output 0"}) {
    clitest::Store fresh;
    clitest::Session s(CONFIG_NODE);
    // No match means that the parser found no command for the line, so no handler ran and the
    // journal must stay empty.
    EXPECT_EQ(s.run(line), CMD_RESULT_NO_MATCH) << line;
    EXPECT_TRUE(journal().empty()) << line;
  }
  // Behind the parser, each handler checks its range again.
  const char *const illegal = "Illegal number!\r\n";
  // Each row names a command string and gives the handler just its variable words, the channel
  // first and the number second. Commands whose range starts at 0 are tried above the top only.
  // The empty last list means that the refusal stores nothing.
  clitest::expect_direct(CONFIG_NODE,
                         {
                             {{}, "(di1|di2) filter <1-100>", {"di2", "0"}, CMD_RESULT_WARNING, illegal, {}},
                             {{}, "(di1|di2) filter <1-100>", {"di1", "101"}, CMD_RESULT_WARNING, illegal, {}},
                             {{}, "(di1|di2) triger <0-100>", {"di2", "101"}, CMD_RESULT_WARNING, illegal, {}},
                             {{}, "(di1|di2) period <0-30000>", {"di2", "30001"}, CMD_RESULT_WARNING, illegal, {}},
                             {{}, "(di1|di2) recover <0-30000>", {"di1", "30001"}, CMD_RESULT_WARNING, illegal, {}},
                             {{}, "(do1|do2) delay <0-300>", {"do2", "301"}, CMD_RESULT_WARNING, illegal, {}},
                             {{}, "(do1|do2) low <1-300>", {"do1", "0"}, CMD_RESULT_WARNING, illegal, {}},
                             {{}, "(do1|do2) high <1-300>", {"do2", "301"}, CMD_RESULT_WARNING, illegal, {}},
                             {{}, "(do1|do2) keep <0-2550>", {"do2", "2551"}, CMD_RESULT_WARNING, illegal, {}},
                             {{}, "(do1|do2) output <1-1000>", {"do1", "1001"}, CMD_RESULT_WARNING, illegal, {}},
                             {{}, "(do1|do2) output <1-1000>", {"do2", "0"}, CMD_RESULT_WARNING, illegal, {}},
                         });
}

// The roots are given as they stand in the command strings, with both channels in one choice, not
// as a user types them.
TEST_F(Dio, EveryWordHasItsHelpLine) { clitest::expect_help_for_every_word(CONFIG_NODE, {"(di1|di2)", "(do1|do2)"}); }
