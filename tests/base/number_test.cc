/*
 * Checks the strict number parser and its int form. A word is accepted only if all of it is a
 * decimal number within the given range, and a refused word must leave the caller's variable
 * untouched.
 */
#include "base/number.h"

#include <gtest/gtest.h>
#include <limits.h>

namespace {

TEST(Number, WholeWordInRange) {
  struct Case {
    const char *word;
    long long min, max;
    bool ok;
    long long value;
  } cases[] = {
      {"0", 0, 65535, true, 0},
      {"65535", 0, 65535, true, 65535},
      {"65536", 0, 65535, false, 0},
      {"-1", 0, 65535, false, 0},
      {"-1", -1, 10, true, -1},
      {"+7", 0, 10, true, 7},
      {"007", 0, 10, true, 7},
      {"abc", 0, 65535, false, 0},
      {"12a", 0, 65535, false, 0},
      {"12 ", 0, 65535, false, 0},
      {" 12", 0, 65535, false, 0},
      {"", 0, 65535, false, 0},
      {"-", -10, 10, false, 0},
      {"+", -10, 10, false, 0},
      {"0x10", 0, 65535, false, 0},
      {"1e3", 0, 65535, false, 0},
      {"9223372036854775807", LLONG_MIN, LLONG_MAX, true, LLONG_MAX},
      {"9223372036854775808", LLONG_MIN, LLONG_MAX, false, 0},
      {"-9223372036854775809", LLONG_MIN, LLONG_MAX, false, 0},
      {nullptr, 0, 10, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word ? c.word : "(null)");
    // No row expects 99, so a value stored despite a refusal is noticed.
    long long v = 99;
    EXPECT_EQ(number_parse(c.word, c.min, c.max, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : 99);
  }
}

TEST(Number, IntOptions) {
  int v = 5;
  EXPECT_TRUE(number_parse_int("2147483647", 0, INT_MAX, &v));
  EXPECT_EQ(v, INT_MAX);
  // What atoi would wrap or cut short is refused.
  EXPECT_FALSE(number_parse_int("4294967296", 0, INT_MAX, &v));
  // One above INT_MAX. The word before it is 2^32, whose low 32 bits are 0 and would pass the
  // range if the value were cut first.
  EXPECT_FALSE(number_parse_int("2147483648", INT_MIN, INT_MAX, &v));
  EXPECT_EQ(v, INT_MAX);
}

}  // namespace
