// The log line, its time stamp and the small utilities.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "cellular/common/cm_log.h"
#include "cellular/common/cm_seams.h"
#include "tests/cellular/capture.h"
#include "tests/support/support.h"

namespace {

// Checks the text that cm_log and get_time produce, with cm_wallclock replaced by a clock that
// returns whatever the test put in fake_now. The fixture also sets the time zone to UTC, so the
// expected stamps do not depend on the host. The utility tests at the end use the real clock and
// no fixture.
struct timeval fake_now;
void fake_clock(struct timeval *tv) { *tv = fake_now; }

class CmLog : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    cm_wallclock = fake_clock;
  }
  void TearDown() override {
    struct timeval now;
    gettimeofday(&now, nullptr);
    (void)now;
    cm_wallclock = [](struct timeval *tv) { gettimeofday(tv, nullptr); };
  }
};

TEST_F(CmLog, StampRoundsToTheNearestMillisecond) {
  // 2024-03-05 12:00:00 UTC
  const time_t base = 1709640000;
  // Microseconds are rounded, not cut: 499 stays at 000 and 500 becomes 001. 999600 rounds to 1000
  // ms, which has to carry into the seconds as 01:000.
  struct Case {
    long usec;
    const char *text;
  } cases[] = {{0, "03-05_12:00:00:000"},      {499, "03-05_12:00:00:000"},    {500, "03-05_12:00:00:001"},
               {123456, "03-05_12:00:00:123"}, {999499, "03-05_12:00:00:999"}, {999600, "03-05_12:00:01:000"}};
  for (const Case &c : cases) {
    fake_now.tv_sec = base;
    fake_now.tv_usec = c.usec;
    EXPECT_STREQ(get_time(), c.text) << c.usec;
  }
}

TEST_F(CmLog, LineGoesToStandardOutputAndTheLogFile) {
  testsupport::TempDir dir;
  std::string path = dir.file("cm.log");
  logfilefp = fopen(path.c_str(), "a+");
  ASSERT_NE(logfilefp, nullptr);
  fake_now.tv_sec = 1709640000;
  fake_now.tv_usec = 7000;
  StdoutCapture cap;
  cm_log("send SIGINT to process %d\n", 42);
  std::string out = cap.text();
  cap.restore();
  fclose(logfilefp);
  logfilefp = nullptr;
  EXPECT_EQ(out, "[03-05_12:00:00:007] send SIGINT to process 42\n");
  EXPECT_EQ(testsupport::read_file(path), "[03-05_12:00:00:007] send SIGINT to process 42\n");
}

TEST_F(CmLog, LongLinesAreWrittenWhole) {
  std::string big(5000, 'z');
  StdoutCapture cap;
  cm_log("%s\n", big.c_str());
  std::string out = cap.text();
  // The 22 extra characters are the 18 of the stamp, two brackets, a space and the newline.
  EXPECT_EQ(out.size(), big.size() + 22);
}

TEST(CmUtilities, BoundedCopyAlwaysTerminates) {
  char buf[8];
  memset(buf, 'x', sizeof(buf));
  // The limit leaves out the terminator: 7 characters fill bytes 0 to 6 and the NUL goes into the
  // eighth.
  no_trunc_strncpy(buf, "harvon-qmi-proxy", 7);
  EXPECT_STREQ(buf, "harvon-");
  no_trunc_strncpy(buf, "ab", 7);
  EXPECT_STREQ(buf, "ab");
  no_trunc_strncpy(buf, nullptr, 7);
  EXPECT_STREQ(buf, "");
}

TEST(CmUtilities, MonotonicMilliseconds) {
  uint32_t a = clock_msec();
  struct timespec ts = {0, 20 * 1000000};
  nanosleep(&ts, nullptr);
  uint32_t b = clock_msec();
  // Unsigned subtraction gives the right distance even if the counter wraps between the two
  // readings.
  EXPECT_GE(b - a, 20u);
  EXPECT_LT(b - a, 2000u);
}

}  // namespace
