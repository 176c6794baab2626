// The rule_list text form: reading, the three framings, removal, and table
// lines rendered exactly as the lists' printf formats would print them.
#include <gtest/gtest.h>
#include <stdio.h>

#include <random>

#include "cli/core/rule_list.h"

using S = std::vector<std::string>;

// Empty records are dropped, so doubled, leading and trailing ">" make no difference to what is
// read. Both "" and ">>>" give an empty list.
TEST(RuleListRead, SplitsAtSeparatorsSkippingEmptyRecords) {
  struct {
    const char *value;
    S records;
  } cases[] = {
      {"", {}},
      {">>>", {}},
      {"r1>>r2>", {"r1", "r2"}},
      {">r1>r2", {"r1", "r2"}},
      {"r1>r2", {"r1", "r2"}},
      {"solo<a<b", {"solo<a<b"}},
      {"a>", {"a"}},
  };
  for (const auto &c : cases) EXPECT_EQ(rule_list_records(c.value), c.records) << c.value;
  // Fields follow the opposite rule from records: empty ones are kept, because a field is known by
  // its position. A record with n "<" signs always has n+1 fields, so "<" alone gives two empty
  // ones.
  EXPECT_EQ(rule_record_fields("a<<b"), (S{"a", "", "b"}));
  EXPECT_EQ(rule_record_fields("<"), (S{"", ""}));
  EXPECT_EQ(rule_record_fields("x"), (S{"x"}));
}

// TERMINATED ends each record with ">", SEPARATED puts it only between records, and
// SEPARATED_ALWAYS puts it before the new record even when the list is empty. The first append to
// an empty value therefore gives "r>", "r" or ">r".
TEST(RuleListAppend, EachFraming) {
  struct {
    rule_framing framing;
    const char *value;
    const char *expect;
  } cases[] = {
      {rule_framing::TERMINATED, "", "r>"},
      {rule_framing::TERMINATED, "a>", "a>r>"},
      // Left without its final ">" by another writer: the record stays apart.
      {rule_framing::TERMINATED, "a", "a>r>"},
      {rule_framing::SEPARATED, "", "r"},
      {rule_framing::SEPARATED, "a", "a>r"},
      {rule_framing::SEPARATED_ALWAYS, "", ">r"},
      {rule_framing::SEPARATED_ALWAYS, ">a", ">a>r"},
  };
  for (const auto &c : cases) EXPECT_EQ(rule_list_append(c.value, c.framing, "r"), c.expect) << c.value;
}

// Removal splits the value into records, drops the equal ones and joins the rest again, so stray
// separators vanish too: "a>>b>r" without "r" becomes "a>b". For SEPARATED_ALWAYS the rebuilt text
// has no leading ">".
TEST(RuleListRemove, EveryEqualRecordGoesAndTheFramingIsRebuilt) {
  struct {
    rule_framing framing;
    const char *value;
    const char *record;
    size_t removed;
    const char *expect;
  } cases[] = {
      {rule_framing::TERMINATED, "r1>>r2>", "r1", 1, "r2>"},
      {rule_framing::TERMINATED, "r>x>r>", "r", 2, "x>"},
      {rule_framing::TERMINATED, "r>", "r", 1, ""},
      {rule_framing::SEPARATED, ">r1>r2", "r2", 1, "r1"},
      {rule_framing::SEPARATED, "a>>b>r", "r", 1, "a>b"},
      {rule_framing::SEPARATED_ALWAYS, ">a>r", "r", 1, "a"},
      // Whole-record comparison, case-sensitive.
      {rule_framing::TERMINATED, "r1>", "r", 0, nullptr},
      {rule_framing::TERMINATED, "R>", "r", 0, nullptr},
  };
  for (const auto &c : cases) {
    // The marker text shows whether the output was written. With no match the count is 0 and the
    // string must keep its old content, which a nullptr in the expect column stands for.
    std::string out = "untouched";
    EXPECT_EQ(rule_list_remove(c.value, c.framing, c.record, out), c.removed) << c.value;
    EXPECT_EQ(out, c.expect ? c.expect : "untouched") << c.value;
  }
}

// A "<" or ">" inside a field would split it when the list is read back, so such text is not
// valid. Blanks, commas and percent signs are fine, and so is an empty field.
TEST(RuleListFields, SeparatorsAreNotData) {
  EXPECT_TRUE(rule_field_valid(""));
  EXPECT_TRUE(rule_field_valid("a,b %s"));
  EXPECT_FALSE(rule_field_valid("a<b"));
  EXPECT_FALSE(rule_field_valid(">"));
  EXPECT_EQ(rule_record_join({"1", "", "x"}), "1<<x");
  EXPECT_TRUE(rule_list_kind_of("portforward"));
  EXPECT_EQ(rule_list_kind_of("dhcpd_static")->record_max, 62u);
  EXPECT_EQ(rule_list_kind_of("nosuchlist"), nullptr);
}

// The tables' formats against snprintf itself, byte for byte.
namespace {
const char *const port_header = "  %-5s %-10s %-15s %-15s %-15s %-15s %-20s %s";
// The header aligns its seventh column to the left and the rows align theirs to the right (%20s),
// so the two formats cannot be merged.
const char *const port_row = "  %-5s %-10s %-15s %-15s %-15s %-15s %20s %s";
const char *const lease_header = "  %-50s %-15s %-15s %-10s  %s";
const char *const lease_row = "  %50s %15s %15s %10s  %s";

// Seven values are read by index, so the vector must hold at least that many. The eighth
// conversion takes the line end.
std::string snprintf7(const char *f, const S &v) {
  char buf[4096];
  snprintf(buf, sizeof buf, f, v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(), v[4].c_str(), v[5].c_str(),
           v[6].c_str(), "\r\n");
  return buf;
}
std::string snprintf4(const char *f, const S &v) {
  char buf[4096];
  snprintf(buf, sizeof buf, f, v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(), "\r\n");
  return buf;
}
}  // namespace

// The seed is fixed, so a failing round comes back on each run. The alphabet holds "%", "s", "d"
// and "-", so values can look like conversions and must still be printed as plain text.
TEST(RuleTableLine, MatchesSnprintfOfTheFormats) {
  std::mt19937 rng(7);
  const std::string alphabet = "ab09 .,:%sdn-";
  auto word = [&](size_t max) {
    std::string w;
    size_t n = rng() % (max + 1);
    for (size_t i = 0; i < n; i++) w += alphabet[rng() % alphabet.size()];
    return w;
  };
  // Odd rounds use words of up to 30 or 60 characters, wider than any column, because a printf
  // width pads but never cuts. Even rounds stay short and mostly exercise the padding.
  for (int round = 0; round < 400; round++) {
    S seven, four;
    for (int i = 0; i < 7; i++) seven.push_back(word(round % 2 ? 30 : 8));
    for (int i = 0; i < 4; i++) four.push_back(word(round % 2 ? 60 : 12));
    EXPECT_EQ(rule_table_line(port_header, seven, "\r\n"), snprintf7(port_header, seven));
    EXPECT_EQ(rule_table_line(port_row, seven, "\r\n"), snprintf7(port_row, seven));
    EXPECT_EQ(rule_table_line(lease_header, four, "\r\n"), snprintf4(lease_header, four));
    EXPECT_EQ(rule_table_line(lease_row, four, "\r\n"), snprintf4(lease_row, four));
  }
  // Missing values print as empty columns; "%%" is one "%".
  EXPECT_EQ(rule_table_line(lease_row, {"m"}, "\r\n"), snprintf4(lease_row, {"m", "", "", ""}));
  // The line end fills the last conversion, not the next free value: "%%" gives "%", "%-3s" gives
  // "a" and two blanks, then come "|" and the newline.
  EXPECT_EQ(rule_table_line("%%%-3s|%s", {"a"}, "\n"), "%a  |\n");
}
