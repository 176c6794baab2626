// The output buffer: windows, chunk release, the fixed prompt strings, and
// non-blocking writes that keep what the socket refused, in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "shell/buffer.h"

namespace {

// Takes whatever has arrived and returns instead of waiting; an empty socket, a closed peer and an
// error all end the loop alike.
std::string drain(int fd) {
  std::string out;
  char b[65536];
  for (;;) {
    ssize_t r = recv(fd, b, sizeof b, MSG_DONTWAIT);
    if (r <= 0) break;
    out.append(b, static_cast<size_t>(r));
  }
  return out;
}

struct Pair {
  int a, b;
  Pair() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    a = sv[0];
    b = sv[1];
    // Writer and reader share one thread, so a blocking write to a full socket would hang the test
    // before drain could make room.
    fcntl(a, F_SETFL, fcntl(a, F_GETFL) | O_NONBLOCK);
  }
  ~Pair() {
    close(a);
    close(b);
  }
};

TEST(Buffer, WindowCountsLinesAndWidth) {
  struct Case {
    const char *text;
    int width, height;
    size_t count;
  } cases[] = {
      {"a\nb\nc\nd\n", 80, 3, 4},  // two lines: the last terminal line is the prompt's
      {"a\nb\nc\nd\n", 80, 0, 8},  // no height: everything
      {"abcdefgh", 4, 2, 5},       // a full row ends a line at the byte that overflows
      {"abc", 80, 24, 3},
  };
  for (const auto &c : cases) {
    // Three-byte chunks make the longer texts span several chunks, so counting has to carry on
    // across them.
    struct buffer *b = buffer_new(3);
    buffer_putstr(b, c.text);
    EXPECT_EQ(buffer_window_count(b, c.width, c.height), c.count) << c.text;
    buffer_free(b);
  }
}

TEST(Buffer, WindowEndingAtAChunkBoundaryFreesTheChunk) {
  Pair p;
  // Each four-byte chunk holds exactly one line. Height 2 leaves room for one, so the first window
  // ends where the first chunk does.
  struct buffer *b = buffer_new(4);
  buffer_putstr(b, "abc\ndef\n");
  EXPECT_EQ(b->alloc, 2);
  buffer_flush_window(b, p.a, 80, 2, 0, 0, nullptr);
  EXPECT_EQ(b->alloc, 1);
  // The explicit length 11 keeps the trailing NUL, which is sent after the ten visible characters.
  // The erase sequence below covers only those ten.
  EXPECT_EQ(drain(p.b), std::string("abc\n") + std::string(" --More-- \0", 11));
  buffer_flush_window(b, p.a, 80, 2, 1, 0, nullptr);
  std::string erase = std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');
  EXPECT_EQ(erase.size(), 30u);
  EXPECT_EQ(drain(p.b), erase + "def\n");
  EXPECT_TRUE(buffer_empty(b));
  EXPECT_EQ(b->alloc, 0);
  EXPECT_EQ(buffer_flush_all(b, p.a), 0);
  buffer_free(b);
}

TEST(Buffer, RefusedBytesWaitInOrderAndLargeListsAreSplit) {
  Pair p;
  int small = 4096;
  // A small send buffer makes the socket refuse part of the 300000 bytes, so that rest has
  // something to hold.
  setsockopt(p.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  struct buffer *b = buffer_new(100);
  struct buffer *rest = buffer_new(1024);
  std::string sent;
  // The pattern repeats every 26 bytes, which does not divide the chunk size of 100, so swapped
  // neighbouring chunks would show.
  for (int i = 0; i < 300000; i++) sent.push_back(static_cast<char>('a' + i % 26));
  buffer_putstr(b, sent.c_str());  // 3000 chunks: more than IOV_MAX entries
  EXPECT_GE(buffer_flush_window(b, p.a, 0, 0, 0, 1, rest), 0);
  EXPECT_TRUE(buffer_empty(b));
  EXPECT_FALSE(buffer_empty(rest));
  std::string got = drain(p.b);
  // Each round drains the peer to make room for the next flush; the bound stops a stalled flush
  // from looping forever.
  for (int i = 0; i < 10000 && !buffer_empty(rest); i++) {
    buffer_flush_available(rest, p.a);
    got += drain(p.b);
  }
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  buffer_free(b);
  buffer_free(rest);
}

TEST(Buffer, GetstrStopsAtTheFirstNul) {
  struct buffer *b = buffer_new(1024);
  // The 11 bytes are "remark", the NUL and "tail", all stored in the buffer.
  buffer_write(b, "remark\0tail", 11);
  char *s = buffer_getstr(b);
  EXPECT_STREQ(s, "remark");
  // The returned string belongs to the caller and is released separately from the buffer.
  free(s);
  buffer_free(b);
}

}  // namespace
