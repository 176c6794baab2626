// The trace log's level filter, line form, prefixes and cuts; the plain
// message lines; the address and MAC texts; the banner; the random source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "overlay/edge_seams.h"
#include "overlay/qiv.h"

#define QIV_MODULE "trace_test"

namespace {

// The hook receives only the text, with no context argument, so the lines are gathered at
// namespace scope. Each is copied into a string and stays valid after the call.
std::vector<std::string> syslog_lines;
void record_syslog(const char *text) { syslog_lines.push_back(text); }

// The level, the syslog switch and the syslog hook are globals, so each test starts from normal
// level, standard output and an empty list of recorded lines.
class OverlayTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    traceLevel = TRACE_NORMAL;
    useSyslog = 0;
    syslog_lines.clear();
    edge_syslog = record_syslog;
  }
  void TearDown() override {
    traceLevel = TRACE_NORMAL;
    useSyslog = 0;
  }
  // The parameter is a plain function pointer, so a lambda passed here cannot capture anything;
  // what it changes must be global, like the evaluation counter.
  static std::string capture(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(OverlayTrace, LevelAboveTraceLevelIsNotWritten) {
  struct Case {
    int trace_level;
    int level;
    bool written;
  };
  // Lower numbers are more severe, and a line is written when its level is not above traceLevel:
  // at 2, level 2 passes and 3 does not. Level 0 passes even at 0.
  const Case cases[] = {
      {2, 0, true}, {2, 1, true}, {2, 2, true}, {2, 3, false}, {2, 4, false},
      {4, 3, true}, {4, 4, true}, {0, 0, true}, {0, 1, false},
  };
  for (const Case &c : cases) {
    traceLevel = c.trace_level;
    testing::internal::CaptureStdout();
    traceEvent(c.level, "qiv", 1, "hello");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(!out.empty(), c.written) << "traceLevel " << c.trace_level << " level " << c.level;
  }
}

TEST_F(OverlayTrace, LineFormAndPrefixes) {
  struct Case {
    int level;
    const char *prefix;
  };
  const Case cases[] = {{0, "ERROR: "}, {1, "WARNING: "}, {2, ""}, {3, ""}, {4, ""}};
  traceLevel = 4;
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    traceEvent(c.level, "qiv", 42, "value %d", 7);
    std::string out = testing::internal::GetCapturedStdout();
    // The module name is right-aligned in 11 columns and the line number in 4, so "qiv" gets eight
    // spaces and 42 gets two. The prefix comes after the bracket.
    std::regex form(R"(^\d{2}/[A-Z][a-z]{2}/\d{4} \d{2}:\d{2}:\d{2} \[        qiv:  42\] )" + std::string(c.prefix) +
                    "value 7\n$");
    EXPECT_TRUE(std::regex_match(out, form)) << out;
  }
  // A module name longer than the field is written whole.
  testing::internal::CaptureStdout();
  traceEvent(2, "transform_null", 1234, "x");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" [transform_null:1234] x\n"), std::string::npos);
}

TEST_F(OverlayTrace, TrailingLineEndsAreRemoved) {
  const char *cases[] = {"message\n", "message\n\n", "message\r\n", "message"};
  for (const char *c : cases) {
    testing::internal::CaptureStdout();
    traceEvent(2, "qiv", 1, "%s", c);
    std::string out = testing::internal::GetCapturedStdout();
    // Without this check, a shorter output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(out.size(), 10u);
    EXPECT_EQ(out.substr(out.size() - 10), "] message\n") << c;
    // The first line end is also the last character, so none is left inside the line.
    EXPECT_EQ(out.find('\n'), out.size() - 1);
  }
}

TEST_F(OverlayTrace, LinesAreCutAt639Characters) {
  std::string big(3000, 'x');
  testing::internal::CaptureStdout();
  traceEvent(0, "qiv", 1, "%s", big.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  // The 640 bytes are 639 characters of line, time stamp and prefix included, plus the line end
  // added after the cut.
  EXPECT_EQ(out.size(), 640u);
  EXPECT_EQ(out.back(), '\n');

  useSyslog = 1;
  testing::internal::CaptureStdout();
  traceEvent(0, "qiv", 1, "%s", big.c_str());
  traceEvent(1, "qiv", 1, "careful\n");
  traceEvent(3, "qiv", 1, "filtered");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(syslog_lines.size(), 2u);
  // The syslog text has no time stamp, module or line end. The 639 limit still includes the
  // prefix: 7 characters of "ERROR: " leave 632 of the message.
  EXPECT_EQ(syslog_lines[0], "ERROR: " + std::string(632, 'x'));
  EXPECT_EQ(syslog_lines[1], "WARNING: careful");
}

TEST_F(OverlayTrace, LogLineIgnoresLevelAndSyslogAndCutsAt1023) {
  // Either setting would stop or divert a trace line of normal level; the plain lines must still
  // reach standard output.
  traceLevel = 0;
  useSyslog = 1;
  std::string big(1500, 'y');
  testing::internal::CaptureStdout();
  log_line("sendto sent=%d to ", 68);
  log_line("%s", big.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "sendto sent=68 to \n" + std::string(1023, 'y') + "\n");
  EXPECT_TRUE(syslog_lines.empty());
}

// The counter shows whether the argument expression ran at all, which the printed text alone could
// not tell when output is discarded.
int evaluated = 0;
const char *counted() {
  evaluated++;
  return "x";
}

// Daemon mode puts standard output on the null device; only there are the
// plain lines skipped, arguments and all.
TEST_F(OverlayTrace, LinesThatGoNowhereCostNoWorkOnTheirArguments) {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array. The
  // case table points at the same array and sees the final name.
  char file[] = "/tmp/trace_test_XXXXXX";
  int tmp = mkstemp(file);
  ASSERT_GE(tmp, 0);
  close(tmp);
  struct Case {
    const char *path;
    bool discarded;
  } cases[] = {{"/dev/null", true}, {"/dev/zero", false}, {file, false}};
  // Text still buffered from earlier must go to the real standard output before the descriptor is
  // switched.
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    int fd = open(c.path, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    // The decision is kept in log_lines_discarded, so the check has to be repeated after every
    // change of descriptor 1.
    log_lines_check_stdout();
    evaluated = 0;
    log_line("%s", counted());
    // The flush must come before the next switch. Otherwise the "x" meant for /dev/zero could land
    // in the temporary file, which is expected to hold exactly one line.
    fflush(stdout);
    EXPECT_EQ(log_lines_discarded != 0, c.discarded);
    EXPECT_EQ(evaluated, c.discarded ? 0 : 1);
  }
  // Standard output is restored and checked again before the file is read, so that later lines are
  // not judged by the last target.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  log_lines_check_stdout();
  EXPECT_EQ(log_lines_discarded, 0);
  FILE *f = fopen(file, "r");
  ASSERT_NE(f, nullptr);
  char buf[16] = "";
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  unlink(file);
  EXPECT_EQ(std::string(buf, n), "x\n");

  evaluated = 0;
  QIV_TRACE(TRACE_INFO, "%s", counted());
  EXPECT_EQ(evaluated, 0) << "a trace line above the level";
  std::string out = capture([] { QIV_TRACE(TRACE_NORMAL, "%s", counted()); });
  EXPECT_EQ(evaluated, 1);
  EXPECT_NE(out.find("] x\n"), std::string::npos) << out;
}

TEST(OverlayTraceText, Intoa) {
  struct Case {
    uint32_t addr;
    const char *text;
  };
  // The address is a number with its first octet in the top byte: 0xC0A80164 splits into C0, A8,
  // 01 and 64, giving 192.168.1.100.
  const Case cases[] = {
      {0x0A000001, "10.0.0.1"}, {0, "0.0.0.0"}, {0xFFFFFFFF, "255.255.255.255"}, {0xC0A80164, "192.168.1.100"}};
  for (const Case &c : cases) {
    char buf[32];
    // The filler makes a missing terminator visible, as the comparison would run on into the Z
    // characters.
    memset(buf, 'Z', sizeof buf);
    EXPECT_STREQ(intoa(c.addr, buf, sizeof buf), c.text);
  }
  char exact[17];
  EXPECT_STREQ(intoa(0xFFFFFFFF, exact, sizeof exact), "255.255.255.255");
  char small[16] = "untouched";
  EXPECT_STREQ(intoa(0x0A000001, small, sizeof small), "");
}

TEST(OverlayTraceText, MacTextAndParser) {
  const uint8_t mac[6] = {0x02, 0xab, 0x00, 0x10, 0xfe, 0x7f};
  char buf[MACSTR_SIZE];
  EXPECT_STREQ(macaddr_str(buf, mac), "02:AB:00:10:FE:7F");

  struct Case {
    const char *text;
    bool ok;
  };
  // Separators may be colons or dashes and digits of either case. "0211:22:33:44:55:" has the
  // right 17 characters, so only the positions of its separators give it away.
  const Case cases[] = {
      {"02:11:22:33:44:55", true},
      {"02-aa-BB-cc-DD-ee", true},
      {"02:11:22:33:44", false},
      {"02:11:22:33:44:5g", false},
      {"0211:22:33:44:55:", false},
      {"02:11:22:33:44:55:", false},
      {"", false},
      {"02:11:22:33:44:555", false},
  };
  for (const Case &c : cases) {
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(str2mac(out, c.text) == 0, c.ok) << c.text;
    if (!c.ok) {
      // The non-empty refused texts all start with 02, so storing bytes before the whole text was
      // checked would replace the 9.
      EXPECT_EQ(out[0], 9) << "a refused text changed the MAC: " << c.text;
    }
  }
  uint8_t out[6];
  ASSERT_EQ(str2mac(out, "02-aa-BB-cc-DD-ee"), 0);
  EXPECT_STREQ(macaddr_str(buf, out), "02:AA:BB:CC:DD:EE");
}

TEST(OverlayTraceText, MulticastAndBroadcast) {
  struct Case {
    uint8_t mac[6];
    int expect;
  };
  // The match is by prefix, not by the group bit: 01:00:5f has that bit set and still gives 0.
  // Broadcast needs all six bytes to be ff.
  const Case cases[] = {
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1},
      {{0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}, 1},
      {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 1},
      {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, 0},
      {{0x01, 0x00, 0x5f, 0x00, 0x00, 0x01}, 0},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, 0},
      // The whole 01:00:5e range, unlike the TAP filter's IPv4 group range.
      {{0x01, 0x00, 0x5e, 0x80, 0x00, 0x01}, 1},
  };
  for (const Case &c : cases) EXPECT_EQ(is_multi_broadcast(c.mac), c.expect);
}

TEST(OverlayTraceText, BannerAndHexdump) {
  testing::internal::CaptureStdout();
  print_qiv_version();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            std::string("Welcome to qiv v.2.1.0 for ") + qiv_sw_osName + "\nBuilt on " + qiv_sw_buildDate + "\n\n");
  // The comparison above would also hold with an empty name on both sides, so this is checked
  // separately.
  EXPECT_STRNE(qiv_sw_osName, "");

  // Seventeen bytes are one more than a row of 16, which shows the row break. Each byte is
  // followed by a space, even the last of a row.
  uint8_t bytes[17];
  for (int i = 0; i < 17; i++) bytes[i] = static_cast<uint8_t>(i);
  testing::internal::CaptureStdout();
  hexdump(bytes, sizeof bytes);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n10 \n");
}

TEST(OverlayTraceText, RandomBytesDifferAcrossDraws) {
  uint8_t a[16], b[16], big[600];
  ASSERT_EQ(qiv_random_bytes(a, sizeof a), 0);
  ASSERT_EQ(qiv_random_bytes(b, sizeof b), 0);
  // Two honest 16-byte draws match with a chance of 1 in 2^128, so equality means repeated output.
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  // More than the pool holds, and many small draws across refills.
  ASSERT_EQ(qiv_random_bytes(big, sizeof big), 0);
  // These draws total 800 bytes, more than the 600 above, so they cannot all come from one filling
  // of the pool.
  for (int i = 0; i < 200; i++) ASSERT_EQ(qiv_random_bytes(a, 4), 0);
}

}  // namespace
