// IPv4 prefixes and socket addresses: parsers, containment, masks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "shell/memory.h"
#include "shell/prefix.h"
#include "shell/sockunion.h"

namespace {

std::string text(struct in_addr a) {
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf);
}

// Parses a prefix that the test relies on. Host bits are kept as written, and a text that does not
// parse is reported as a failure here, next to its cause.
prefix_ipv4 p4(const char *t) {
  prefix_ipv4 p{};
  EXPECT_EQ(str2prefix_ipv4(t, &p), 1) << t;
  return p;
}

// The length has to be range-checked before it is narrowed. Cut to 8 bits, 288 would turn into 32
// and 257 into 1; 4294967304 is 2^32 + 8 and would become 8 in 32 bits.
TEST(Str2PrefixIpv4, AddressAndDecimalLength) {
  struct {
    const char *text;
    int result;
    int length;  // -1: family and length left untouched
    const char *address;
  } cases[] = {
      {"10.0.0.1", 1, 32, "10.0.0.1"},
      {"10.0.0.0/8", 1, 8, "10.0.0.0"},
      {"10.1.2.3/8", 1, 8, "10.1.2.3"},  // host bits kept
      {"10.0.0.0/0", 1, 0, "10.0.0.0"},
      {"10.0.0.0/32", 1, 32, "10.0.0.0"},
      {"10.0.0.0/032", 1, 32, "10.0.0.0"},
      {"10.0.0.0/33", 0, -1, nullptr},
      // Only 0-32 in decimal: no empty length, no sign, no wrap to 8 bits.
      {"10.0.0.0/", 0, -1, nullptr},
      {"10.0.0.0/x", 0, -1, nullptr},
      {"10.0.0.0/8x", 0, -1, nullptr},
      {"10.0.0.0/ 8", 0, -1, nullptr},
      {"10.0.0.0/+8", 0, -1, nullptr},
      {"10.0.0.0/-1", 0, -1, nullptr},
      {"10.0.0.0/257", 0, -1, nullptr},
      {"10.0.0.0/288", 0, -1, nullptr},
      {"10.0.0.0/4294967304", 0, -1, nullptr},
      {"999.0.0.0/8", 0, 8, nullptr},  // length set, result 0
      {"999.0.0.0", 0, -1, nullptr},
      {"", 0, -1, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The parser may allocate under MEM_TMP, and the count must be level again on failure as well
    // as on success.
    long tmp = mstat[MEM_TMP];
    prefix_ipv4 p;
    // Values that no parse produces, so an untouched field can be told from a written one.
    p.family = 77;
    p.length = 99;
    p.prefix.s_addr = htonl(0x01020304);
    EXPECT_EQ(str2prefix_ipv4(c.text, &p), c.result);
    EXPECT_EQ(mstat[MEM_TMP], tmp);
    if (c.length < 0) {
      EXPECT_EQ(p.family, 77);
      EXPECT_EQ(p.length, 99);
    } else {
      EXPECT_EQ(p.family, AF_INET);
      EXPECT_EQ(p.length, c.length);
    }
    if (c.address) {
      EXPECT_EQ(text(p.prefix), c.address);
    }
  }
}

TEST(Str2Sockunion, StandardDottedFormOnly) {
  struct {
    const char *text;
    int result;
  } cases[] = {
      {"192.168.1.1", 0},   {"0.0.0.0", 0},       {"192.168.1", -1},  {"192.168.1.256", -1},
      {"192.168.1.1 ", -1}, {" 192.168.1.1", -1}, {"0x7f.0.0.1", -1}, {"", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    union sockunion su;
    // The fill pattern shows that the zeros below were written by the parser. On failure the whole
    // union is cleared, so no half-parsed address is left.
    memset(&su, 0xAA, sizeof su);
    EXPECT_EQ(str2sockunion(c.text, &su), c.result);
    if (c.result == 0) {
      EXPECT_EQ(su.sin.sin_family, AF_INET);
      EXPECT_EQ(su.sin.sin_port, 0);
      EXPECT_EQ(text(su.sin.sin_addr), c.text);
      for (unsigned char z : su.sin.sin_zero) EXPECT_EQ(z, 0);
    } else {
      const unsigned char *b = reinterpret_cast<const unsigned char *>(&su);
      for (size_t i = 0; i < sizeof su; i++) EXPECT_EQ(b[i], 0) << i;
    }
  }
}

TEST(Prefix, MatchAndSame) {
  struct {
    const char *net, *p;
    int match;
  } cases[] = {
      {"10.0.0.0/8", "10.200.0.0/16", 1}, {"10.0.0.0/8", "10.0.0.0/8", 1},     {"10.0.0.0/8", "10.0.0.0/7", 0},
      {"10.0.0.0/8", "11.0.0.0/16", 0},   {"10.0.0.0/9", "10.128.0.0/16", 0},  {"10.0.0.0/9", "10.127.0.0/16", 1},
      {"0.0.0.0/0", "192.0.2.1/32", 1},   {"192.0.2.1/32", "192.0.2.1/32", 1}, {"192.0.2.1/32", "192.0.2.0/32", 0},
  };
  for (const auto &c : cases) {
    prefix_ipv4 n = p4(c.net), p = p4(c.p);
    EXPECT_EQ(prefix_match(&n, &p), c.match) << c.net << " " << c.p;
  }
  prefix_ipv4 n = p4("10.0.0.0/8"), p = p4("10.1.0.0/16");
  n.family = 0;  // the family is not compared
  EXPECT_EQ(prefix_match(&n, &p), 1);

  prefix_ipv4 a = p4("10.0.0.0/8"), b = p4("10.0.0.0/8"), c = p4("10.0.0.0/9"), d = p4("10.0.0.1/8");
  EXPECT_EQ(prefix_same(&a, &b), 1);
  EXPECT_EQ(prefix_same(&a, &c), 0);
  EXPECT_EQ(prefix_same(&a, &d), 0);
  // Two prefixes with family 0 are not the same, even with equal contents.
  struct prefix z1 {
  }, z2{};
  EXPECT_EQ(prefix_same(&z1, &z2), 0);
}

TEST(Prefix, MasksAndAny) {
  struct {
    int length;
    const char *mask;
  } masks[] = {
      {20, "255.255.240.0"}, {0, "0.0.0.0"}, {32, "255.255.255.255"}, {8, "255.0.0.0"}, {31, "255.255.255.254"}};
  for (const auto &m : masks) {
    struct in_addr a;
    masklen2ip(m.length, &a);
    EXPECT_EQ(text(a), m.mask) << m.length;
  }
  struct {
    const char *in, *out;
  } applied[] = {{"192.168.77.5/20", "192.168.64.0"},
                 {"192.168.77.5/32", "192.168.77.5"},
                 {"192.168.77.5/0", "0.0.0.0"},
                 {"192.168.77.5/24", "192.168.77.0"},
                 {"192.168.77.5/1", "128.0.0.0"}};
  for (const auto &m : applied) {
    prefix_ipv4 p = p4(m.in);
    // Masking clears host bits in the address and must leave the length alone.
    uint8_t len = p.length;
    apply_mask_ipv4(&p);
    EXPECT_EQ(text(p.prefix), m.out) << m.in;
    EXPECT_EQ(p.length, len);
  }
  prefix_ipv4 any = p4("0.0.0.0/0"), host = p4("0.0.0.0/32"), net = p4("10.0.0.0/0");
  EXPECT_EQ(prefix_ipv4_any(&any), 1);
  EXPECT_EQ(prefix_ipv4_any(&host), 0);
  EXPECT_EQ(prefix_ipv4_any(&net), 0);
  // Entry n has the top n bits of a byte set, so entry 3 is 11100000, or 0xE0.
  EXPECT_EQ(prefix_bit_masks[0], 0x00);
  EXPECT_EQ(prefix_bit_masks[3], 0xE0);
  EXPECT_EQ(prefix_bit_masks[8], 0xFF);
}

TEST(Prefix, CopyAllocationAndFamily) {
  long live = mstat[MEM_PREFIX_IPV4];
  prefix_ipv4 *n = prefix_ipv4_new();
  EXPECT_EQ(mstat[MEM_PREFIX_IPV4], live + 1);
  EXPECT_EQ(n->family, AF_INET);
  EXPECT_EQ(n->length, 0);
  EXPECT_EQ(n->prefix.s_addr, 0u);

  prefix_ipv4 src = p4("172.16.5.4/12");
  prefix_copy(prefix_cast(n), prefix_cast(&src));
  EXPECT_EQ(prefix_same(n, &src), 1);
  EXPECT_STREQ(prefix_family_str(prefix_cast(n)), "inet");
  EXPECT_EQ(prefix_blen(prefix_cast(n)), 4);
  prefix_free(n);
  EXPECT_EQ(mstat[MEM_PREFIX_IPV4], live);

  struct prefix unspec {
  }, copy{};
  // With family 0 the value must be copied beyond the four bytes of an IPv4 address, so the second
  // word is filled and checked too.
  unspec.length = 40;
  unspec.value.val[0] = 0x11223344;
  unspec.value.val[1] = 0x55667788;
  prefix_copy(&copy, &unspec);
  EXPECT_EQ(copy.family, 0);
  EXPECT_EQ(copy.length, 40);
  EXPECT_EQ(copy.value.val[1], 0x55667788u);
  EXPECT_STREQ(prefix_family_str(&copy), "unspec");
  EXPECT_EQ(prefix_blen(&copy), 0);

  struct prefix odd {};
  // AF_INET6 is 10 on Linux, the number in the message. prefix_copy ends the process on it, so the
  // call runs in a child.
  odd.family = AF_INET6;
  EXPECT_DEATH(prefix_copy(&copy, &odd), "prefix_copy\\(\\): Unknown address family 10");
}

TEST(Sockunion, TextHostPrefixAndAccept) {
  union sockunion su;
  memset(&su, 0, sizeof su);
  // An address without a family gives an allocated empty string, not null, and the caller still
  // has to free it. It comes from plain malloc, so free is used rather than ofree.
  char *empty = sockunion_su2str(&su);
  EXPECT_STREQ(empty, "");
  free(empty);
  EXPECT_EQ(sockunion2hostprefix(&su), nullptr);

  ASSERT_EQ(str2sockunion("127.0.0.1", &su), 0);
  char *t = sockunion_su2str(&su);
  EXPECT_STREQ(t, "127.0.0.1");
  free(t);
  prefix_ipv4 *host = sockunion2hostprefix(&su);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->length, 32);
  EXPECT_EQ(text(host->prefix), "127.0.0.1");
  prefix_free(host);

  int lsock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lsock, 0);
  EXPECT_EQ(sockopt_reuseaddr(lsock), 0);
  EXPECT_EQ(sockopt_reuseport(lsock), 0);
  // str2sockunion left the port at 0, so the kernel picks a free one; getsockname then writes it
  // into su, where connect finds it.
  ASSERT_EQ(bind(lsock, &su.sa, sizeof su.sin), 0);
  ASSERT_EQ(listen(lsock, 3), 0);
  socklen_t len = sizeof su.sin;
  ASSERT_EQ(getsockname(lsock, &su.sa, &len), 0);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection into the listen queue, so connect returns before the
  // accept and one thread is enough.
  ASSERT_EQ(connect(c, &su.sa, sizeof su.sin), 0);
  union sockunion peer;
  int fd = sockunion_accept(lsock, &peer);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(peer.sin.sin_family, AF_INET);
  EXPECT_EQ(text(peer.sin.sin_addr), "127.0.0.1");
  // The accepted descriptor must not be inherited by programs the shell starts.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
  close(c);
  close(lsock);
  EXPECT_LT(sockunion_accept(-1, &peer), 0);
  EXPECT_EQ(sockopt_reuseaddr(-1), -1);
}

}  // namespace
