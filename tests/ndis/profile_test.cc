// The profile reader: section and key matching by substring, the value
// after the first "=", the kept characters, and values that do not fit.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "ndis/profile.h"
#include "tests/support/support.h"

namespace {

// One file and one lookup in it. The result is 0 when a value was stored, -1 when the file,
// section or key gives none, and -2 when the value does not fit; in both failures the field must
// still hold "DEF". The size is what the reader is told, and may be smaller than the real buffer.
struct Case {
  const char *name;
  std::string file;
  const char *section;
  const char *key;
  int result;
  std::string value;  // the field after the call; it starts as "DEF"
  size_t size = 128;
};

// The rows pin down loose matching that callers may depend on: the first line with "[" and the
// section name starts the search, later section lines do not end it, and the first key line with
// "=" wins. The limit applies to the characters kept, not those read: 120 letters, 100 spaces and
// a "b" keep 121 and fit in 128 bytes, while 128 letters need 129 and are refused.
TEST(NdisProfile, Cases) {
  const std::string line255(255, 'x');
  const Case cases[] = {
      {"blanks and line end dropped", "[profile]\napn = my apn\nauth=0\n", "profile", "apn", 0, "myapn"},
      {"CRLF lines", "[profile]\r\napn=internet\r\nauth=1\r\n", "profile", "auth", 0, "1"},
      {"section found inside a longer name", "[profile2]\napn=x\n", "profile", "apn", 0, "x"},
      {"any line with [ and the name", "see [ the profile below\napn=y\n", "profile", "apn", 0, "y"},
      {"first section line wins", "[profile2]\napn=a\n[profile]\napn=b\n", "profile", "apn", 0, "a"},
      {"no [ no section", "profile\napn=x\n", "profile", "apn", -1, "DEF"},
      {"no section at all", "apn=x\n", "profile", "apn", -1, "DEF"},
      {"key is a substring", "[profile]\nmy_apn_2=v\n", "profile", "apn", 0, "v"},
      {"pwd matches oldpwd", "[profile]\noldpwd=x\npwd=y\n", "profile", "pwd", 0, "x"},
      {"key of a later section", "[profile]\nauth=1\n[other]\napn=z\n", "profile", "apn", 0, "z"},
      {"key on the section line is not seen", "[profile apn=q]\napn=r\n", "profile", "apn", 0, "r"},
      {"missing key", "[profile]\nauth=1\n", "profile", "apn", -1, "DEF"},
      {"empty value", "[profile]\napn=\n", "profile", "apn", 0, ""},
      {"empty value at end of file", "[profile]\napn=", "profile", "apn", 0, ""},
      {"value after the first =", "[profile]\napn=a=b\n", "profile", "apn", 0, "a=b"},
      {"kept characters only", "[profile]\napn= a-b_c.d/e,f=g\t\"h'i@j;k\\l\r\n", "profile", "apn", 0,
       "ab_c.d/e,f=ghijkl"},
      {"at sign dropped", "[profile]\nusrname=bob@isp.net\n", "profile", "usrname", 0, "bobisp.net"},
      {"line without = is passed over", "[profile]\napn\napn=real\n", "profile", "apn", 0, "real"},
      {"only a line without =", "[profile]\napn\n", "profile", "apn", -1, "DEF"},
      {"long line read in pieces", "[profile]\n" + line255 + "apn=v\n", "profile", "apn", 0, "v"},
      {"127 characters fit", "[profile]\napn=" + std::string(127, 'a') + "\n", "profile", "apn", 0,
       std::string(127, 'a')},
      {"128 characters refused", "[profile]\napn=" + std::string(128, 'a') + "\n", "profile", "apn", -2, "DEF"},
      {"kept length counts", "[profile]\napn=" + std::string(120, 'a') + std::string(100, ' ') + "b\n", "profile",
       "apn", 0, std::string(120, 'a') + "b"},
      {"9 fit the auth field", "[profile]\nauth=123456789\n", "profile", "auth", 0, "123456789", 10},
      {"10 refused by the auth field", "[profile]\nauth=1234567890\n", "profile", "auth", -2, "DEF", 10},
      {"longest value of a line refused by the auth field", "[profile]\nauth=" + std::string(250, '7') + "\n",
       "profile", "auth", -2, "DEF", 10},
      {"63 fit a 64-byte field", "[profile]\npwd=" + std::string(63, 'p') + "\n", "profile", "pwd", 0,
       std::string(63, 'p'), 64},
      {"64 refused by a 64-byte field", "[profile]\npwd=" + std::string(64, 'p') + "\n", "profile", "pwd", -2, "DEF",
       64},
  };
  testsupport::TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("profile.ini");
    ASSERT_TRUE(testsupport::write_file(path, c.file));
    // Guard bytes past the field show any overrun.
    char buf[128 + 16];
    memset(buf, '#', sizeof buf);
    strcpy(buf, "DEF");
    EXPECT_EQ(profile_read_value(path.c_str(), c.section, c.key, buf, c.size), c.result);
    EXPECT_EQ(std::string(buf), c.value);
    // The check starts at the size given to the reader, not at the end of the array. With size 10,
    // bytes 10 to 143 must still be "#".
    for (size_t i = c.size; i < sizeof buf; i++) ASSERT_EQ(buf[i], '#') << "overrun at " << i;
  }
}

// A missing file gives the same -1 as a missing key and leaves the buffer alone, so a caller can
// put its default there before the call.
TEST(NdisProfile, MissingFileKeepsTheDefault) {
  char buf[16] = "UNINET";
  EXPECT_EQ(profile_read_value("/nonexistent/profile.ini", "profile", "apn", buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "UNINET");
}

// Blank, tab, "-", "@" and the line end are removed and the rest closes up, so the 11 characters
// shrink to "abcd" with the terminator moved forward. The text must be writable, hence the arrays
// instead of literals.
TEST(NdisProfile, CleanInPlace) {
  char text[] = " a b\t-c@d\r\n";
  profile_value_clean(text);
  EXPECT_STREQ(text, "abcd");
  char empty[] = "";
  profile_value_clean(empty);
  EXPECT_STREQ(empty, "");
}

}  // namespace
