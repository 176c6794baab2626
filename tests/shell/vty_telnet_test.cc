// Real telnet clients (inetutils telnet, busybox telnet) on a pseudo
// terminal against ormel: login with the client's own line ends, the
// editing keys, history, completion, help, the window size the client
// reports and the more prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shell/vty_daemon.h"
#include "tests/support/pty_terminal.h"

namespace {

using testsupport::PtyTerminal;

// How long an expect waits unless it says.
constexpr int kExpectMs = 3000;

struct Size {
  unsigned short rows, cols;
};

struct Client {
  const char *name;
  std::vector<std::string> argv;
  Size zero_as;  // the size the client reports for a terminal of 0x0
};

void PrintTo(const Client &c, std::ostream *os) { *os << c.name; }

const Client kClients[] = {
    {"inetutils", {"telnet", "127.0.0.1", std::to_string(vtydaemon::kPort)}, {0, 0}},
    // busybox falls back to 80x24 when the terminal has no size.
    {"busybox", {"busybox", "telnet", "127.0.0.1", std::to_string(vtydaemon::kPort)}, {24, 80}},
};

const std::string kErase = std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');

class Telnet : public ::testing::TestWithParam<Client> {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    daemon_ = vtydaemon::start();
    ASSERT_TRUE(daemon_);
  }
  // Logged in, privileged, in the configuration node as r1.
  void configure(PtyTerminal &t) {
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.expect("Password: ")) << t.screen();
    t.type("pw\r");
    ASSERT_TRUE(t.expect("> ")) << t.screen();
    t.type("enable\r");
    ASSERT_TRUE(t.expect("# "));
    t.type("configure terminal\r");
    ASSERT_TRUE(t.expect("(config)# "));
    t.type("hostname r1\r");
    ASSERT_TRUE(t.expect("r1(config)# "));
  }
  std::unique_ptr<testsupport::Child> daemon_;
};

TEST_P(Telnet, LoginEditingHistoryCompletionAndHelp) {
  PtyTerminal t(GetParam().argv, 24, 80, kExpectMs);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.expect("Password: ")) << t.screen();
  // Whatever this client ends a line with, two wrong passwords are two.
  t.type("bad\r");
  ASSERT_TRUE(t.expect("Password: "));
  t.type("bad\r");
  ASSERT_TRUE(t.expect("Password: "));
  t.type("pw\r");
  ASSERT_TRUE(t.expect("> ")) << t.screen();
  EXPECT_EQ(t.last().find("bad"), std::string::npos);
  EXPECT_EQ(t.last().find("pw"), std::string::npos);

  // Tab completes a unique word with a blank after it.
  t.type("enable\r");
  ASSERT_TRUE(t.expect("# "));
  t.type("conf\t");
  ASSERT_TRUE(t.expect("conf\b\b\b\bconfigure "));
  t.type("t\t");
  ASSERT_TRUE(t.expect("terminal "));
  t.type("\r");
  ASSERT_TRUE(t.expect("(config)# "));

  // Each edit must leave the host name that the next prompt shows.
  struct Edit {
    const char *keys, *prompt;
  } edits[] = {
      {"hostnme r2\x1b[D\x1b[D\x1b[D\x1b[D\x1b[Da\r", "r2(config)# "},  // insert mid-line
      {"ostname r3\x01h\x05\r", "r3(config)# "},                        // Ctrl-A, Ctrl-E
      {"hostname r4xyz\x02\x02\x02\x0b\r", "r4(config)# "},             // Ctrl-B, Ctrl-K
      {"hostname r65\x14\r", "r56(config)# "},                          // Ctrl-T
      {"hostname junk\x17r7\r", "r7(config)# "},                        // Ctrl-W
      {"garbage\x15hostname r8\r", "r8(config)# "},                     // Ctrl-U
      {"\x1b[A\x7f"
       "9\r",
       "r9(config)# "},                        // up arrow, Delete
      {"\x10\x10\x1b[B\r", "r9(config)# "},    // Ctrl-P, down arrow
      {"\x10\x10\x10\x0e\r", "r8(config)# "},  // Ctrl-P, Ctrl-N
  };
  for (const auto &e : edits) {
    SCOPED_TRACE(testing::PrintToString(std::string(e.keys)));
    t.type(e.keys);
    EXPECT_TRUE(t.expect(e.prompt)) << t.screen().substr(t.screen().size() > 400 ? t.screen().size() - 400 : 0);
  }

  // "?" lists the choices in two columns and gives the line back.
  t.type("hostname ?");
  ASSERT_TRUE(t.expect("\r\n  WORD  The name, starting with a letter\r\nr8(config)# hostname "));
  t.type("\x15");
  // Ctrl-Z leaves configuration, and the line typed before it is gone.
  t.type("hostname zz\x1a");
  ASSERT_TRUE(t.expect("r8# "));
  t.type("\r");
  ASSERT_TRUE(t.expect("r8# "));
  t.type("exit\r");
  EXPECT_TRUE(t.expect("closed by foreign host", 3000) || t.screen().find("onnection closed") != std::string::npos)
      << t.screen().substr(t.screen().size() > 200 ? t.screen().size() - 200 : 0);
}

// Line ends of one screenful, walked as the daemon pages: a line ends at a
// newline or where a row is full.
int rows_of(const std::string &text, int width) {
  int rows = 0, col = 0;
  for (char c : text) {
    if (c == '\n' || col == width) {
      rows++;
      col = 0;
    }
    col++;
  }
  return rows;
}

TEST_P(Telnet, WindowSizesPageTheOutput) {
  for (Size size : {Size{24, 80}, Size{48, 256}, Size{0, 0}}) {
    SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
    PtyTerminal t(GetParam().argv, size.rows, size.cols, kExpectMs);
    configure(t);
    if (size.rows == 0) size = GetParam().zero_as;
    t.type("list\r");
    if (size.rows == 0) {
      // No window: the whole list at once.
      ASSERT_TRUE(t.expect("r1(config)# ")) << testing::PrintToString(t.screen().substr(t.screen().size() - 300));
      EXPECT_EQ(t.last().find(" --More-- "), std::string::npos);
      EXPECT_GT(rows_of(t.last(), 0), 48);
      continue;
    }
    ASSERT_TRUE(t.expect(" --More-- ")) << t.screen();
    // The first window: height - 1 rows, the last one for the prompt.
    std::string page = t.last().substr(0, t.last().size() - 10);
    EXPECT_EQ(rows_of(page, size.cols), size.rows - 1) << page;
    EXPECT_EQ(page.back(), '\n');
    if (size.rows > 24) {
      t.type("q");
      ASSERT_TRUE(t.expect(kErase + "r1(config)# "));
      continue;
    }
    // Space: the prompt wiped (30 bytes), then the next page.
    t.type(" ");
    ASSERT_TRUE(t.expect(" --More-- "));
    ASSERT_EQ(t.last().substr(0, 31), std::string(1, '\0') + kErase);
    EXPECT_EQ(rows_of(t.last().substr(31, t.last().size() - 41), size.cols), size.rows - 1);
    // Enter: one line.
    t.type("\r");
    ASSERT_TRUE(t.expect(" --More-- "));
    EXPECT_EQ(rows_of(t.last().substr(31, t.last().size() - 41), size.cols), 1) << t.last();
    // q: the rest dropped, the prompt back.
    t.type("q");
    ASSERT_TRUE(t.expect(kErase + "r1(config)# "));
    EXPECT_EQ(t.last(), std::string(1, '\0') + kErase + "r1(config)# ");
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, Telnet, ::testing::ValuesIn(kClients),
                         [](const testing::TestParamInfo<Client> &info) { return std::string(info.param.name); });

}  // namespace
