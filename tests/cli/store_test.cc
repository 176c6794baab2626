// The store wrappers and the argument helpers every setting command uses.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include "cli/core/checks.h"
#include "cli/core/setting.h"
#include "cli/core/store.h"
#include "tests/cli/cli_fixture.h"

using clitest::journal;
using clitest::run_calls;

// `cli_nvram_get` gives "" both for an unset key and for a stored empty value, so callers that
// must tell them apart need `cli_nvram_match`, which answers 0 for the first and 1 for the second.
// A match takes the whole value and minds case: "a", "abc" and "AB" all miss a stored "ab".
TEST(StoreWrappers, UnsetDiffersFromEmpty) {
  clitest::Store store;
  EXPECT_STREQ(cli_nvram_get("k"), "");
  EXPECT_EQ(cli_nvram_match("k", ""), 0);
  EXPECT_EQ(cli_nvram_match("k", "x"), 0);
  clitest::Store::preset("k", "");
  EXPECT_STREQ(cli_nvram_get("k"), "");
  EXPECT_EQ(cli_nvram_match("k", ""), 1);
  clitest::Store::preset("k", "ab");
  EXPECT_EQ(cli_nvram_match("k", "ab"), 1);
  EXPECT_EQ(cli_nvram_match("k", "a"), 0);
  EXPECT_EQ(cli_nvram_match("k", "abc"), 0);
  EXPECT_EQ(cli_nvram_match("k", "AB"), 0);
}

TEST(StoreWrappers, NullKeyOrValueStoresAndRestartsNothing) {
  clitest::Store store;
  EXPECT_EQ(cli_nvram_set(nullptr, "v"), -1);
  EXPECT_EQ(cli_nvram_set("k", nullptr), -1);
  EXPECT_TRUE(journal().empty());
  EXPECT_TRUE(run_calls.empty());
  // Still 0 against "", so the refused null value was not stored as an empty one.
  EXPECT_EQ(cli_nvram_match("k", ""), 0);
}

// A command writing three keys: each key is in the store before its own
// restart runs, one restart per key.
TEST(StoreWrappers, EachKeyStoredBeforeItsRestart) {
  clitest::Store store;
  static const cli_write writes[] = {{cli_key_fixed("first"), cli_arg(0)},
                                     {cli_key_fixed("second"), cli_const("fixed")},
                                     {cli_key_fixed("third"), cli_nullable(1)}};
  static cli_setting row = CLI_SETTING_NO_CHECKS("three WORD WORD", "x\ny\nz\n", writes);
  clitest::Session s(CONFIG_NODE);
  // The first word keeps its space when stored, the constant takes no word, and the word "null" at
  // the nullable position is stored as an empty value.
  const char *argv[] = {"a b", "null"};
  EXPECT_EQ(cli_setting_handler(cli_setting_cmd(row), s.vty(), 2, argv), CMD_RESULT_OK);
  EXPECT_EQ(journal(), (std::vector<std::string>{"set first=a b", "set second=fixed", "set third="}));
  ASSERT_EQ(run_calls.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(run_calls[i].words, "service httpd restart");
    // `journal_lines` is how many writes the journal held when that restart ran. Restarts put off
    // until after the last write would show 3, 3, 3 instead of 1, 2, 3.
    EXPECT_EQ(run_calls[i].journal_lines, i + 1);
  }
  EXPECT_EQ(s.out(), "");
}

TEST(StoreWrappers, RestartStatusIsReturned) {
  clitest::Store store;
  // A wait status for exit code 3, which is 768 as a number. It must come back undecoded, and the
  // value stays stored although the restart failed.
  clitest::run_status = 3 << 8;
  EXPECT_EQ(cli_nvram_set("k", "v"), 3 << 8);
  EXPECT_STREQ(cli_nvram_get("k"), "v");
}

TEST(StoreWrappers, FailedWriteIsReportedAndRestartsNothing) {
  clitest::Store store;
  // The parent directories don't exist, so the store file can't be created.
  setenv("NVRAM_FILE", store.dir().file("missing/dir/nvram").c_str(), 1);
  EXPECT_EQ(cli_nvram_set("k", "v"), CLI_NVRAM_STORE_FAILED);
  EXPECT_TRUE(run_calls.empty());

  // The engine stops at the failed write, says so, and writes nothing after.
  static const cli_write writes[] = {{cli_key_fixed("one"), cli_arg(0)}, {cli_key_fixed("two"), cli_arg(0)}};
  static cli_setting row = CLI_SETTING_NO_CHECKS("two WORD", "x\ny\n", writes);
  clitest::Session s(CONFIG_NODE);
  // Both keys take this word, so only the stop after "one" keeps a second message, for "two", out
  // of the output.
  const char *argv[] = {"v"};
  EXPECT_EQ(cli_setting_handler(cli_setting_cmd(row), s.vty(), 1, argv), CMD_RESULT_WARNING);
  EXPECT_EQ(s.out(), "% Can't save one in the configuration store\r\n");
  EXPECT_TRUE(run_calls.empty());
}

TEST(Netmask, Table) {
  struct {
    const char *text;
    int valid;
  } cases[] = {
      {"255.255.255.252", 1},
      {"255.255.254.0", 1},
      {"0.0.0.0", 1},
      {"255.255.255.255", 1},
      {"128.0.0.0", 1},
      {"255.255.255.0", 1},
      {"255.254.255.0", 0},
      {"0.255.255.255", 0},
      {"255.255.0.255", 0},
      {"255.0.255.0", 0},
      // A part above 255 must not carry into its neighbour.
      {"256.0.0.0", 0},
      {"255.256.0.0", 0},
      {"255.255.255.256", 0},
      {"4294967295.0.0.0", 0},
      {"255.255.255", 0},
      {"255.255.255.0.0", 0},
      {"", 0},
      {"-1.0.0.0", 0},
      {"255.255.255.0x", 0},
      {" 255.0.0.0", 0},
      {"255..255.0", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(is_valid_netmask(c.text), c.valid) << c.text;
  EXPECT_EQ(is_valid_netmask(nullptr), 0);
}

// The whole-word check refuses trailing letters and overflow; the leading-digits reader takes 12
// from "12a", gives 0 when no digits lead, and clamps overflow to the `long long` limits.
// 4294967296 is 2^32, which a 32-bit step would turn into 0.
TEST(NumberChecks, WholeWordAndLeadingDigits) {
  struct {
    const char *word;
    int whole_ok;
    long long whole;
    long long leading;
  } cases[] = {
      {"12", 1, 12, 12},
      {"12a", 0, 0, 12},
      {"a12", 0, 0, 0},
      {"", 0, 0, 0},
      {"0", 1, 0, 0},
      {"-5", 1, -5, -5},
      {"4294967296", 1, 4294967296LL, 4294967296LL},
      {"99999999999999999999", 0, 0, LLONG_MAX},
      {"-99999999999999999999", 0, 0, LLONG_MIN},
  };
  for (const auto &c : cases) {
    // No case expects -42, so a success that never wrote `v` fails below.
    long long v = -42;
    EXPECT_EQ(cli_number_whole(c.word, &v), c.whole_ok) << c.word;
    if (c.whole_ok) {
      EXPECT_EQ(v, c.whole) << c.word;
    }
    EXPECT_EQ(cli_number_leading(c.word), c.leading) << c.word;
  }
}

TEST(Helpers, InstanceKeyMaskAndLabelledLine) {
  EXPECT_STREQ(cli_instance_key("modem1", "modem1", "k", "k2"), "k");
  EXPECT_STREQ(cli_instance_key("modem2", "modem1", "k", "k2"), "k2");
  // The name must match in full: "modem" is only a prefix of "modem1" and gets the second key.
  EXPECT_STREQ(cli_instance_key("modem", "modem1", "k", "k2"), "k2");
  EXPECT_STREQ(cli_masked("secret"), CLI_MASK);
  // One mask for any length, so the output doesn't give away how long the secret is.
  EXPECT_STREQ(cli_masked("x"), CLI_MASK);
  EXPECT_STREQ(cli_masked(""), "");
  EXPECT_STREQ(cli_masked(nullptr), "");

  clitest::Session s(ENABLE_NODE);
  cli_labelled_line(s.vty(), "MTU", "1500");
  // The value must be printed as data; used as a format, its %n would write through an argument
  // nobody passed.
  cli_labelled_line(s.vty(), "Name", "%s%n%d");
  // Labels are padded to 25 columns after the two-space indent: 3 + 22 for "MTU", 4 + 21 for
  // "Name".
  EXPECT_EQ(s.out(), "  MTU" + std::string(22, ' ') + ":1500\r\n  Name" + std::string(21, ' ') + ":%s%n%d\r\n");
}
