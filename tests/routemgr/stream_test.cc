/*
 * Checks a fixed-size byte buffer that messages are composed in and parsed from. Puts append at a
 * write position and gets consume from a separate read position, with numbers in network byte
 * order. The tests fill a small stream, then compare the returned counts, the positions and the
 * raw bytes, above all where space or data runs out. Fixed-size puts are all or nothing, while
 * block puts and descriptor reads are cut to the free space.
 */
#include "routemgr/stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace {

// Copies from the start of the buffer up to the end of data, whatever has been read so far.
std::vector<unsigned char> bytes(struct stream *s) { return std::vector<unsigned char>(s->data, s->data + s->endp); }

TEST(Stream, PutsRefuseWhatDoesNotFit) {
  struct stream *s = stream_new(4);
  EXPECT_EQ(stream_putl(s, 0x01020304), 4);
  EXPECT_EQ(stream_putc(s, 9), 0);
  EXPECT_EQ(stream_get_endp(s), 4u);
  stream_reset(s);
  stream_putc(s, 1);
  stream_putc(s, 2);
  stream_putc(s, 3);
  // A two-byte put with one byte free writes nothing at all, which leaves that byte for the single
  // put that succeeds further down.
  EXPECT_EQ(stream_putw(s, 0xffff), 0);  // one byte free
  EXPECT_EQ(stream_putl(s, 1), 0);
  struct in_addr a;
  inet_pton(AF_INET, "10.0.0.1", &a);
  EXPECT_EQ(stream_put_in_addr(s, &a), 0);
  EXPECT_EQ(stream_putc(s, 4), 1);
  EXPECT_EQ(bytes(s), (std::vector<unsigned char>{1, 2, 3, 4}));
  stream_free(s);
}

TEST(Stream, PutIsCutToTheFreeSpaceAndZeroFillsWithoutSource) {
  struct stream *s = stream_new(8);
  stream_putw(s, 0x0102);
  const unsigned char ten[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  // Two of eight bytes are used, so only 10 to 15 of the source go in and the rest is dropped.
  stream_put(s, ten, 10);
  EXPECT_EQ(s->putp, 8u);
  EXPECT_EQ(bytes(s), (std::vector<unsigned char>{1, 2, 10, 11, 12, 13, 14, 15}));
  stream_reset(s);
  stream_putc(s, 7);
  EXPECT_EQ(stream_write(s, nullptr, 3), 3);
  EXPECT_EQ(bytes(s), (std::vector<unsigned char>{7, 0, 0, 0}));
  stream_free(s);
}

TEST(Stream, ComposedMessageGetsItsLengthPatchedIn) {
  struct stream *s = stream_new(4096);
  stream_putw(s, 0);
  stream_putc(s, 5);
  struct in_addr a;
  inet_pton(AF_INET, "192.168.1.1", &a);
  stream_put_in_addr(s, &a);
  // Overwrites the two bytes reserved at the start without moving the write position, which stays
  // at 7: two for the length, one for the type byte and four for the address.
  EXPECT_EQ(stream_putw_at(s, 0, 0x0A0B), 2);
  EXPECT_EQ(s->putp, 7u);
  EXPECT_EQ(bytes(s), (std::vector<unsigned char>{0x0A, 0x0B, 5, 192, 168, 1, 1}));
  stream_free(s);
}

TEST(Stream, GetsReadNetworkOrderAndStopAtTheBuffer) {
  struct stream *s = stream_new(16);
  const unsigned char in[] = {0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 10, 0, 0, 1, 0xAA};
  stream_put(s, in, sizeof in);
  EXPECT_EQ(stream_getw(s), 258);
  EXPECT_EQ(stream_getl(s), 256u);
  // Unlike stream_getl, this leaves the address in network order, as inet_ntop expects.
  uint32_t addr = stream_get_ipv4(s);
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &addr, text, sizeof text), "10.0.0.1");
  EXPECT_EQ(stream_getc(s), 0xAA);
  // Eleven of the 16 bytes hold data, so this reads offsets 11 to 14, inside the buffer but past
  // what was put.
  EXPECT_EQ(stream_getl(s), 0u);  // past the data: the zeroed rest of the buffer
  stream_forward(s, 100);
  EXPECT_EQ(stream_getl(s), 0u);  // past the buffer: zeros, nothing read beyond
  stream_reset(s);
  EXPECT_EQ(stream_getc(s), 0x01);  // reset keeps the bytes: they read again
  EXPECT_EQ(stream_getc(s), 0x02);
  stream_free(s);
}

TEST(Stream, ReadFromADescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The literal is split because a to d are hex digits and would otherwise be taken into the \x01
  // escape.
  ASSERT_EQ(write(p[1],
                  "\x00\x07\x01"
                  "abcd",
                  7),
            7);
  // With the write end closed, reading an emptied pipe returns 0 instead of blocking.
  close(p[1]);
  struct stream *s = stream_new(6);
  EXPECT_EQ(stream_read(s, p[0], 3), 3);
  EXPECT_EQ(stream_getw(s), 7);
  EXPECT_EQ(stream_getc(s), 1);
  EXPECT_EQ(stream_read(s, p[0], 10), 3);  // cut to the 3 bytes free
  EXPECT_EQ(s->endp, 6u);
  stream_reset(s);
  // The reset makes all six bytes free again, but only the last of the seven written is still in
  // the pipe.
  EXPECT_EQ(stream_read(s, p[0], 4), 1);  // "d", then end of file
  EXPECT_EQ(stream_read(s, p[0], 4), 0);
  close(p[0]);
  EXPECT_LT(stream_read(s, -1, 1), 0);
  stream_free(s);
}

// Each put on a stream of `size` bytes that already holds `used` bytes:
// what it reports and where the write position and the end of data end up.
TEST(Stream, PutEdgesAsATable) {
  enum Op { PUTC, PUTW, PUTL, PUT_IN_ADDR, PUT10, WRITE10 };
  struct Case {
    const char *what;
    size_t size, used;
    Op op;
    int result;  // -1: no result (stream_put)
    size_t putp, endp;
  };
  const Case cases[] = {
      {"putc fits in the last byte", 4, 3, PUTC, 1, 4, 4},
      {"putc on a full stream", 4, 4, PUTC, 0, 4, 4},
      {"putw with one byte free", 4, 3, PUTW, 0, 3, 3},
      {"putw with two free", 4, 2, PUTW, 2, 4, 4},
      {"putl with three free", 4, 1, PUTL, 0, 1, 1},
      {"putl exactly fits", 4, 0, PUTL, 4, 4, 4},
      {"put_in_addr with three free", 8, 5, PUT_IN_ADDR, 0, 5, 5},
      {"put of 10 with 6 free is cut", 8, 2, PUT10, -1, 8, 8},
      {"write of 10 with 6 free reports 6", 8, 2, WRITE10, 6, 8, 8},
      {"write on a full stream", 8, 8, WRITE10, 0, 8, 8},
  };
  const unsigned char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    struct stream *s = stream_new(c.size);
    // A null source writes zeros, which moves the write position to the case's starting point.
    stream_put(s, nullptr, c.used);
    struct in_addr a = {htonl(0x0a000001)};
    // Stays -1 for PUT10, since stream_put returns nothing; the cut shows only in the positions.
    int r = -1;
    switch (c.op) {
      case PUTC: r = stream_putc(s, 0xAB); break;
      case PUTW: r = stream_putw(s, 0xABCD); break;
      case PUTL: r = stream_putl(s, 0xABCDEF01); break;
      case PUT_IN_ADDR: r = stream_put_in_addr(s, &a); break;
      case PUT10: stream_put(s, ten, 10); break;
      case WRITE10: r = stream_write(s, ten, 10); break;
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(s->putp, c.putp);
    EXPECT_EQ(s->endp, c.endp);
    stream_free(s);
  }
}

}  // namespace
