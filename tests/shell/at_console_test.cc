// The modem AT console against a small simulated modem on a pty pair: raw
// settings read back, what the modem receives, the end keys, open tries,
// refused paths, a vanished operator and the idle timeout.
#include "shell/at_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"
#include "tests/support/pty_modem.h"
#include "tests/support/support.h"

namespace {

using testsupport::Modem;

unsigned sleeps, slept;
// Stands in for ormel_sleep, so pauses between open tries are counted and cost no real time.
void count_sleep(unsigned s) {
  sleeps++;
  slept += s;
}

// Joins a vty to the test over a socket pair: the console works on sv[0] while the test plays the
// operator on op. Clock and poll stay real unless a test swaps them.
class AtConsole : public ::testing::Test {
 protected:
  int op = -1;  // the operator's end of the session connection
  struct vty *vty = nullptr;
  void SetUp() override {
    if (!olog_default) olog_default = openolog("attest", 0, OLOG_PROTO_NONE, 0, 0);
    sleeps = slept = 0;
    ormel_sleep = count_sleep;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    vty = vty_new();
    vty->fd = sv[0];
    op = sv[1];
  }
  // The seams are process-wide pointers, so they are put back here or a fake clock would carry
  // over into later tests.
  void TearDown() override {
    ormel_sleep = [](unsigned s) { sleep(s); };
    ormel_poll = poll;
    ormel_clock = thread_monotonic_clock;
    vty_close(vty);
    if (op >= 0) close(op);
  }
  // Polls up to 2000 times with a millisecond's pause, so a missing text costs about two seconds,
  // not a hang. It returns whatever arrived, which may lack the text or run past it; callers
  // compare the result.
  std::string op_read_until(const std::string &text) {
    std::string got;
    for (int i = 0; i < 2000 && got.find(text) == std::string::npos; i++) {
      char b[256];
      ssize_t n = recv(op, b, sizeof b, MSG_DONTWAIT);
      if (n > 0)
        got.append(b, static_cast<size_t>(n));
      else
        usleep(1000);
    }
    return got;
  }
};

TEST_F(AtConsole, DeviceIsPutInRawMode) {
  Modem modem;
  int fd = open_dev(modem.path());
  ASSERT_GE(fd, 0);
  struct termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  // The comparison is exact, so any further input flag, such as a CR translation, fails it.
  EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNBRK | IGNPAR));
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  for (tcflag_t on : {tcflag_t(CREAD), tcflag_t(CLOCAL), tcflag_t(CRTSCTS)}) EXPECT_NE(t.c_cflag & on, 0u) << on;
  for (tcflag_t off : {tcflag_t(PARENB), tcflag_t(CSTOPB), tcflag_t(HUPCL)}) EXPECT_EQ(t.c_cflag & off, 0u) << off;
  EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | ECHOE), 0u);
  // With VMIN 1 and VTIME 0 a read waits for at least one byte and has no timer of its own.
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(sleeps, 0u);
  close(fd);
}

// The end key is the third byte of a block that starts with "AT". The modem must not see those two
// letters either, so its log ends with the ATI sent before.
TEST_F(AtConsole, RelaysUntilAnEndKeyAndSendsNothingOfItsBlock) {
  for (const char *end : {"AT\x02", "AT\x03"}) {
    SCOPED_TRACE(end[2] == 2 ? "Ctrl-B" : "Ctrl-C");
    Modem modem;
    int result = -1;
    std::thread console([&] { result = at_command_process(vty, modem.path()); });
    EXPECT_EQ(op_read_until("continue...\r\n"), "\r\nConnected.Please hit enter key to continue...\r\n");
    // Waiting for the console's own first command fixes the order of the two lines in the modem's
    // log.
    ASSERT_TRUE(modem.wait_received("ATE\r"));
    ASSERT_EQ(write(op, "ATI\r", 4), 4);
    EXPECT_EQ(op_read_until("OK\r\n"), "\r\nOK\r\n");
    ASSERT_EQ(write(op, end, 3), 3);
    // The join comes before result is read, as the console thread writes it.
    console.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(modem.received(), "ATE\rATI\r");
  }
}

TEST_F(AtConsole, OperatorLeavingEndsTheConsole) {
  Modem modem;
  int result = -1;
  std::thread console([&] { result = at_command_process(vty, modem.path()); });
  // Waiting for the greeting makes sure the console is already talking to the operator when the
  // connection closes.
  op_read_until("continue...\r\n");
  close(op);
  // Keeps TearDown from closing the same descriptor number a second time.
  op = -1;
  console.join();
  EXPECT_EQ(result, 0);
}

struct timeval fake_now;
void fake_clock(struct timeval *now) { *now = fake_now; }
// Nothing arrives: each wait lasts as long as it was given.
int idle_poll(struct pollfd *, nfds_t, int timeout_ms) {
  if (timeout_ms < 0) return 0;
  fake_now.tv_sec += timeout_ms / 1000;
  fake_now.tv_usec += (timeout_ms % 1000) * 1000;
  return 0;
}

// With the fake poll and clock, waiting only moves fake_now, so the 300 seconds pass at once: from
// 1000 to 1300.
TEST_F(AtConsole, IdleOperatorTimesOut) {
  Modem modem;
  ormel_clock = fake_clock;
  ormel_poll = idle_poll;
  fake_now = {1000, 0};
  vty->timeout = 300;
  EXPECT_EQ(at_command_process(vty, modem.path()), 0);
  EXPECT_EQ(fake_now.tv_sec, 1300);
}

TEST_F(AtConsole, OnlyATerminalIsOpenedAfterFourTries) {
  testsupport::TempDir dir;
  std::string file = dir.file("regular");
  ASSERT_TRUE(testsupport::write_file(file, "keep me"));
  // The modification time, checked again at the end along with the contents, would show a
  // truncation or a write.
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One path is missing and the others exist without being terminals; /dev/null is a character
  // device, so that alone must not be enough.
  for (const std::string &path : {dir.file("missing"), file, fifo, dir.path(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    sleeps = slept = 0;
    EXPECT_EQ(open_dev(path.c_str()), -1);
    EXPECT_EQ(sleeps, 4u);  // a pause of a second after each of four tries
    EXPECT_EQ(slept, 4u);
  }
  EXPECT_EQ(at_command_process(vty, file.c_str()), 0);
  struct stat after;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(testsupport::read_file(file), "keep me");
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // Nothing reached the operator.
  char b[16];
  EXPECT_LT(recv(op, b, sizeof b, MSG_DONTWAIT), 0);
}

TEST(AtConsoleEndKeys, FindEndOperation) {
  struct Case {
    std::string block;
    int end;
  };
  // The key counts anywhere in the block, not just at its start. The string with a NUL byte needs
  // its explicit length, as it would otherwise end at once.
  const Case cases[] = {{"AT\r", 0}, {"\x02", 1}, {"x\x03y", 1}, {std::string("\0\x01\x04", 3), 0}, {"", 0}};
  for (const Case &c : cases)
    EXPECT_EQ(find_end_operation(reinterpret_cast<const unsigned char *>(c.block.data()), c.block.size()), c.end);
}

}  // namespace
