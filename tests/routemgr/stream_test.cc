#include "routemgr/stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace {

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
  EXPECT_EQ(stream_putw_at(s, 0, 0x0A0B), 2);
  EXPECT_EQ(s->putp, 7u);
  EXPECT_EQ(bytes(s), (std::vector<unsigned char>{0x0A, 0x0B, 5, 192, 168, 1, 1}));
  stream_free(s);
}

TEST(Stream, GetsReadNetworkOrderAndStopAtTheEndOfData) {
  struct stream *s = stream_new(16);
  const unsigned char in[] = {0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 10, 0, 0, 1, 0xAA};
  stream_put(s, in, sizeof in);
  EXPECT_EQ(stream_getw(s), 258);
  EXPECT_EQ(stream_getl(s), 256u);
  uint32_t addr = stream_get_ipv4(s);
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &addr, text, sizeof text), "10.0.0.1");
  EXPECT_EQ(stream_getc(s), 0xAA);
  EXPECT_EQ(stream_getl(s), 0u);  // nothing left: zeros, no read beyond
  stream_reset(s);
  EXPECT_EQ(stream_getc(s), 0);  // reset keeps the bytes but nothing is data now
  stream_free(s);
}

TEST(Stream, ReadFromADescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "\x00\x07\x01" "abcd", 7), 7);
  close(p[1]);
  struct stream *s = stream_new(6);
  EXPECT_EQ(stream_read(s, p[0], 3), 3);
  EXPECT_EQ(stream_getw(s), 7);
  EXPECT_EQ(stream_getc(s), 1);
  EXPECT_EQ(stream_read(s, p[0], 10), 3);  // cut to the 3 bytes free
  EXPECT_EQ(s->endp, 6u);
  stream_reset(s);
  EXPECT_EQ(stream_read(s, p[0], 4), 1);  // "d", then end of file
  EXPECT_EQ(stream_read(s, p[0], 4), 0);
  close(p[0]);
  EXPECT_LT(stream_read(s, -1, 1), 0);
  stream_free(s);
}

}  // namespace
