// The UPnP and NAT-PMP commands in the whole configuration tree: the two
// bits of upnp_enable read, changed and written back whole, the clean-up
// range, and the plain switches.
#include <gtest/gtest.h>

#include "cli/core/store.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/table_fixture.h"

namespace {
using Upnp = systemtest::Tree;
// Runs the UPnP and NAT-PMP lines as typed text and compares result, output and store writes with
// table rows. The two services share one integer key, so their commands read it, change one bit
// and write the sum back, while the clean-up and switch commands write their own keys outright.
// One test skips the parser and calls the clean-up handler directly, to show that it checks the
// range itself.
const int OK = CMD_RESULT_OK, W = CMD_RESULT_WARNING;
}  // namespace

// "upnp" works on the bit worth 1 and "nat-pmp" on the bit worth 2. So 7 without 1 is 6, 5 with 2
// is 7, and in two's complement -4 with 1 is -3, as is -1 without 2. A missing, empty or
// non-numeric value counts as 0, and a disable still writes the key.
TEST_F(Upnp, ServiceBitsAreReadChangedAndWrittenBack) {
  // A row holds the stored keys, the typed line, the result, the output and the expected writes.
  systemtest::expect_rows(
      CONFIG_NODE, {
                       {{}, "upnp enable", OK, "", {"set upnp_enable=1"}},
                       {{{"upnp_enable", "1"}}, "nat-pmp enable", OK, "", {"set upnp_enable=3"}},
                       {{{"upnp_enable", "3"}}, "nat-pmp disable", OK, "", {"set upnp_enable=1"}},
                       // Bits of other meaning stay as found.
                       {{{"upnp_enable", "7"}}, "upnp disable", OK, "", {"set upnp_enable=6"}},
                       {{}, "nat-pmp disable", OK, "", {"set upnp_enable=0"}},
                       {{}, "upnp d", OK, "", {"set upnp_enable=0"}},
                       {{{"upnp_enable", ""}}, "nat-pmp e", OK, "", {"set upnp_enable=2"}},
                       // Read by the leading digits, with a sign.
                       {{{"upnp_enable", "abc"}}, "upnp enable", OK, "", {"set upnp_enable=1"}},
                       {{{"upnp_enable", "3x"}}, "upnp disable", OK, "", {"set upnp_enable=2"}},
                       {{{"upnp_enable", " +5"}}, "nat-pmp enable", OK, "", {"set upnp_enable=7"}},
                       {{{"upnp_enable", "-4"}}, "upnp enable", OK, "", {"set upnp_enable=-3"}},
                       {{{"upnp_enable", "-1"}}, "nat-pmp disable", OK, "", {"set upnp_enable=-3"}},
                       // The whole int range is written back whole; past it reads as 0.
                       {{{"upnp_enable", "2147483646"}}, "upnp enable", OK, "", {"set upnp_enable=2147483647"}},
                       {{{"upnp_enable", "-2147483648"}}, "upnp enable", OK, "", {"set upnp_enable=-2147483647"}},
                       {{{"upnp_enable", "2147483648"}}, "upnp enable", OK, "", {"set upnp_enable=1"}},
                       {{{"upnp_enable", "-2147483649"}}, "nat-pmp enable", OK, "", {"set upnp_enable=2"}},
                       {{{"upnp_enable", "99999999999999999999999"}}, "nat-pmp enable", OK, "", {"set upnp_enable=2"}},
                   });
}

TEST_F(Upnp, EnableThenNatPmpInOneStore) {
  // One session over one store: the second command has to read the 1 left by the first and add 2,
  // which gives 3. Writing its own bit alone would switch the first service off.
  clitest::Session s(CONFIG_NODE);
  EXPECT_EQ(s.run("upnp enable"), OK);
  EXPECT_EQ(s.run("nat-pmp enable"), OK);
  systemtest::expect_marked_writes({"set upnp_enable=1", "set upnp_enable=3"}, "upnp then nat-pmp");
  EXPECT_STREQ(cli_nvram_get("upnp_enable"), "3");
}

TEST_F(Upnp, CleanUpAndSwitches) {
  // The number is stored as typed, so "0100" keeps its leading zero. Values just outside the
  // range, 59 and 65536, already fail to match in the parser and reach no handler.
  systemtest::expect_rows(CONFIG_NODE,
                          {
                              {{}, "upnp clean enable", OK, "", {"set upnp_clean=1"}},
                              {{}, "upnp clean disable", OK, "", {"set upnp_clean=0"}},
                              {{}, "upnp clean interval 60", OK, "", {"set upnp_clean_interval=60"}},
                              {{}, "upnp clean threshold 65535", OK, "", {"set upnp_clean_threshold=65535"}},
                              {{}, "upnp clean t 0100", OK, "", {"set upnp_clean_threshold=0100"}},
                              {{}, "upnp clean i 600", OK, "", {"set upnp_clean_interval=600"}},
                              {{}, "upnp clean interval 59", CMD_RESULT_NO_MATCH, "", {}},
                              {{}, "upnp clean threshold 65536", CMD_RESULT_NO_MATCH, "", {}},
                              {{}, "upnp secure enable", OK, "", {"set upnp_secure=1"}},
                              {{}, "upnp secure disable", OK, "", {"set upnp_secure=0"}},
                              {{}, "upnp mnp enable", OK, "", {"set upnp_mnp=1"}},
                              {{}, "upnp mnp d", OK, "", {"set upnp_mnp=0"}},
                          });
}

// Past the parser, the handler keeps the clean-up values within 60-65535.
TEST_F(Upnp, CleanUpRangeCheckedByTheHandler) {
  // The refused rows have an empty write list, which the loop also uses as the expected number of
  // restarts.
  struct {
    const char *word, *value;
    int result;
    std::vector<std::string> writes;
  } cases[] = {
      {"interval", "59", W, {}},
      {"threshold", "65536", W, {}},
      {"interval", "x", W, {}},
      {"interval", "60", OK, {"set upnp_clean_interval=60"}},
      {"threshold", "65535", OK, {"set upnp_clean_threshold=65535"}},
  };
  for (const auto &c : cases) {
    // Names the record by its full command text and hands it the words directly, so "59" and "x"
    // get past the parser's range and reach the handler's own check.
    clitest::HandlerRun h =
        clitest::run_handler(CONFIG_NODE, "upnp clean (interval|threshold) <60-65535>", {c.word, c.value});
    EXPECT_EQ(h.result, c.result) << c.value;
    EXPECT_EQ(h.out, c.result == W ? "Error number!\r\n" : "") << c.value;
    EXPECT_EQ(h.writes, c.writes) << c.value;
    // One restart for a value that was written and none for a refused one.
    EXPECT_EQ(h.restarts, c.writes.size()) << c.value;
  }
}

TEST_F(Upnp, EveryWordHasHelp) { systemtest::expect_help_for_every_word(CONFIG_NODE, {"upnp", "nat-pmp"}); }
