/*
 * Runs the full read, full write, retrying read, send and read-to-end calls against pipes and a
 * socket pair, then checks interface names from a table. Where a call has to block, a second
 * thread plays the other end. The signal test directs SIGUSR1 at the thread making the call, and
 * the handler counts deliveries in a shared atomic that is reset before each part.
 */
#include "base/io.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/ifname.h"

namespace {

// Owns both ends, fd[0] for reading and fd[1] for writing; -1 marks an end that is already closed.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void close_end(int i) {
    close(fd[i]);
    // Without this the destructor would close the number again, and by then it may belong to
    // another descriptor.
    fd[i] = -1;
  }
};

std::atomic<int> interrupts{0};
void on_signal(int) { interrupts++; }

// SIGUSR1 with a handler and no SA_RESTART: a blocked read or write in the
// target thread comes back with EINTR each time one is delivered.
struct InterruptingSignal {
  struct sigaction saved;
  InterruptingSignal() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &saved);
    interrupts = 0;
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &saved, nullptr); }
};

TEST(Io, ReadFullIsShortOnlyAtEndOfFile) {
  Pipe p;
  ASSERT_EQ(write(p.fd[1], "abc", 3), 3);
  // End of file comes only when the write end is closed. With it open, the read of 10 bytes would
  // block after the first 3.
  p.close_end(1);
  char buf[10];
  EXPECT_EQ(io_read_full(p.fd[0], buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(io_read_full(p.fd[0], buf, sizeof buf), 0);

  // Pieces written apart arrive as one full read.
  Pipe q;
  std::thread writer([&] {
    for (const char *piece : {"12", "345", "6789"}) {
      usleep(20000);
      ASSERT_EQ(write(q.fd[1], piece, strlen(piece)), static_cast<ssize_t>(strlen(piece)));
    }
  });
  // A single read could return just the first 2 bytes; the call has to go on until 2 + 3 + 4 = 9
  // have come.
  EXPECT_EQ(io_read_full(q.fd[0], buf, 9), 9);
  EXPECT_EQ(std::string(buf, 9), "123456789");
  writer.join();

  errno = 0;
  EXPECT_EQ(io_read_full(-1, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(io_write_full(-1, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(Io, SignalsDoNotCutAReadOrAWrite) {
  InterruptingSignal sig;
  // The threads below signal this thread by its handle. A signal sent to the process could be
  // delivered to any thread.
  pthread_t self = pthread_self();

  // A blocked read, interrupted before any byte has come.
  Pipe p;
  std::thread writer([&] {
    for (int i = 0; i < 3; i++) {
      // The pauses let the main thread block again and keep the signals apart: a second SIGUSR1
      // sent while one is pending would be merged with it, and the count of 3 would fail.
      usleep(20000);
      pthread_kill(self, SIGUSR1);
    }
    usleep(20000);
    ASSERT_EQ(write(p.fd[1], "hello", 5), 5);
  });
  char buf[5];
  EXPECT_EQ(io_read_full(p.fd[0], buf, sizeof buf), 5);
  writer.join();
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_GE(interrupts.load(), 3);

  // A write far larger than the pipe holds, interrupted while blocked
  // (before and after partial writes) by a slow reader.
  interrupts = 0;
  Pipe q;
  // 1 MiB, against the 64 KiB that a Linux pipe holds by default.
  std::string data(1 << 20, '\0');
  // The bytes change with the offset, so a piece lost or written twice after an interruption shows
  // in the comparison.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] {
    char chunk[4096];
    for (;;) {
      pthread_kill(self, SIGUSR1);
      ssize_t n = read(q.fd[0], chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
      // With full chunks this sleeps once per 64 KiB, which keeps the pipe full and the writer
      // blocked.
      if (got.size() % (64 * 1024) < sizeof chunk) usleep(2000);
    }
  });
  EXPECT_EQ(io_write_full(q.fd[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // The reader's loop ends at end of file, so the join would hang if this end stayed open.
  q.close_end(1);
  reader.join();
  EXPECT_TRUE(got == data);
  EXPECT_GT(interrupts.load(), 0);

  // A single read retried through the signal.
  interrupts = 0;
  Pipe r;
  std::thread late([&] {
    usleep(20000);
    pthread_kill(self, SIGUSR1);
    usleep(20000);
    ASSERT_EQ(write(r.fd[1], "xy", 2), 2);
  });
  // Returns the 2 bytes that came though the buffer has room for 5: it retries after a signal but
  // does not fill up.
  EXPECT_EQ(io_read_retry(r.fd[0], buf, sizeof buf), 2);
  late.join();
  EXPECT_EQ(interrupts.load(), 1);
}

TEST(Io, SendToAPeerThatHasGone) {
  // SIGPIPE at its default: without MSG_NOSIGNAL the test process would end.
  struct sigaction dfl, saved;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &saved);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  EXPECT_EQ(io_send_full(sv[0], "ping", 4), 4);
  char buf[4];
  // The peer reads everything before it closes. On Linux, closing a Unix socket with unread data
  // can give the sender ECONNRESET in place of EPIPE.
  EXPECT_EQ(io_read_full(sv[1], buf, 4), 4);
  close(sv[1]);
  errno = 0;
  EXPECT_EQ(io_send_full(sv[0], "ping", 4), -1);
  EXPECT_EQ(errno, EPIPE);
  close(sv[0]);
  sigaction(SIGPIPE, &saved, nullptr);
}

TEST(Io, ReadToEndKeepsAtMostTheCap) {
  Pipe p;
  std::string big(200000, 'z');
  // 200,000 bytes do not fit in a pipe, so the writer needs its own thread.
  std::thread writer([&] {
    EXPECT_EQ(io_write_full(p.fd[1], big.data(), big.size()), static_cast<ssize_t>(big.size()));
    p.close_end(1);
  });
  std::string out = "old";
  // Reading goes on past the cap and drops the rest, otherwise the writer would stay blocked. The
  // old contents of the string are replaced.
  EXPECT_TRUE(io_read_to_end(p.fd[0], out, 100));
  writer.join();
  EXPECT_EQ(out, std::string(100, 'z'));

  Pipe q;
  ASSERT_EQ(write(q.fd[1], "all of it", 9), 9);
  q.close_end(1);
  EXPECT_TRUE(io_read_to_end(q.fd[0], out));
  EXPECT_EQ(out, "all of it");

  EXPECT_FALSE(io_read_to_end(-1, out));
  EXPECT_EQ(errno, EBADF);
}

// The pattern flag admits a percent sign, as in "tap%d", and relaxes nothing else: a leading dash
// or a newline is still refused.
TEST(Ifname, Valid) {
  struct Case {
    const char *name;
    bool pattern;
    bool valid;
  };
  const Case cases[] = {
      {"wwan0", false, true},
      {"eth0.100", false, true},
      {"usb_0-1", false, true},
      {"a", false, true},
      {"abcdefghijklmno", false, true},  // 15, the most
      {"abcdefghijklmnop", false, false},
      {"", false, false},
      {nullptr, false, false},
      {"-wwan0", false, false},  // an option to the tool
      {"-", false, false},
      {"wwan 0", false, false},
      {"wwan0;reboot", false, false},
      {"wwan/0", false, false},
      {"wwan:0", false, false},
      {"tap%d", false, false},
      {"tap%d", true, true},
      {"-tap%d", true, false},
      {"tap%d%", true, true},
      {"tap\n", true, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ifname_valid(c.name, c.pattern), c.valid) << (c.name ? c.name : "(null)") << " pattern " << c.pattern;
}

}  // namespace
