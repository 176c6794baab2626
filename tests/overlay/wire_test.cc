// The overlay datagram codec: byte vectors of the messages the client
// sends, the flag word, the socket field, decoding of every truncated
// prefix without a read past the end, and the socket routines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "overlay/qiv_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the record whose encoding is the byte string expected_header() lays out, so the two must
// change together: ttl 2, the community text and tag bytes counting up from 0xA0. The memset
// matters for the community, since the bytes after its 9 characters go on the wire as well and
// must be zero.
common_header header(uint32_t type, uint16_t flags = 0) {
  common_header h;
  memset(&h, 0, sizeof h);
  h.ttl = 2;
  h.msg_type = type;
  h.flags = flags;
  memcpy(h.community, "TolvekLtd", 9);
  for (int i = 0; i < QIV_HEADER_TAG_SIZE; i++) h.header_tag[i] = static_cast<uint8_t>(0xA0 + i);
  return h;
}

// The port is in host order; the codec and fill_sockaddr() do the byte swapping. The memset leaves
// the 12 address bytes that IPv4 does not use at zero, as decode_sock() also does.
peer_sock v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  peer_sock s;
  memset(&s, 0, sizeof s);
  s.family = AF_INET;
  s.port = port;
  s.addr[0] = a;
  s.addr[1] = b;
  s.addr[2] = c;
  s.addr[3] = d;
  return s;
}

// The address bytes run from 0x20 to 0x2F, all different, so a shifted or shortened copy shows up
// in a comparison.
peer_sock v6(uint16_t port) {
  peer_sock s;
  memset(&s, 0, sizeof s);
  s.family = AF_INET6;
  s.port = port;
  for (int i = 0; i < 16; i++) s.addr[i] = static_cast<uint8_t>(0x20 + i);
  return s;
}

// sock_equal() returns 0 for a match, in the manner of memcmp, hence the comparison with 0.
bool same_sock(const peer_sock &a, const peer_sock &b) { return sock_equal(&a, &b) == 0 && a.family == b.family; }

// Compares field by field, not with one memcmp over the struct, so that padding bytes have no say
// in the result.
bool same_register(const register_msg &a, const register_msg &b) {
  return memcmp(a.cookie, b.cookie, 4) == 0 && memcmp(a.src_mac, b.src_mac, 6) == 0 &&
         memcmp(a.dst_mac, b.dst_mac, 6) == 0 && same_sock(a.sock, b.sock);
}

// The common header byte by byte: version at 0, ttl at 1, the big-endian word of flags and type at
// 2, 16 community bytes at 4 and 32 tag bytes at 20, which makes 52. It is written without the
// encoder, so an encoder and a decoder that were wrong in the same way would still fail against
// it.
Bytes expected_header(uint16_t word) {
  Bytes b(QIV_COMMON_SIZE, 0);
  b[0] = 2;
  b[1] = 2;
  b[2] = static_cast<uint8_t>(word >> 8);
  b[3] = static_cast<uint8_t>(word);
  memcpy(&b[4], "TolvekLtd", 9);
  for (int i = 0; i < 32; i++) b[20 + i] = static_cast<uint8_t>(0xA0 + i);
  return b;
}

TEST(OverlayWireCodec, RegisterVector) {
  common_header h = header(MSG_TYPE_REGISTER);
  register_msg reg;
  memset(&reg, 0, sizeof reg);
  const uint8_t cookie[4] = {0x07, 0x5B, 0xCD, 0x15};  // 123456789
  memcpy(reg.cookie, cookie, 4);
  const uint8_t src[6] = {0x02, 0, 0, 0, 0, 0x01};
  memcpy(reg.src_mac, src, 6);
  uint8_t buf[QIV_PKT_BUF_SIZE];
  size_t idx = 0;
  // 52 header bytes, then cookie 4, source MAC 6 and destination MAC 6 make 68. The zeroed record
  // has socket family 0, so no socket is written.
  EXPECT_EQ(encode_REGISTER(buf, &idx, &h, &reg), 68);
  ASSERT_EQ(idx, 68u);
  Bytes want = expected_header(0x0001);
  want.insert(want.end(), {0x07, 0x5B, 0xCD, 0x15, 0x02, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Bytes(buf, buf + idx), want);
}

TEST(OverlayWireCodec, RegisterAckSwapsTheMacsOnTheWire) {
  common_header h = header(MSG_TYPE_REGISTER_ACK);
  register_msg reg;
  memset(&reg, 0, sizeof reg);
  memcpy(reg.cookie, "\x01\x02\x03\x04", 4);
  memcpy(reg.src_mac, "\xAA\xAA\xAA\xAA\xAA\x01", 6);
  memcpy(reg.dst_mac, "\xBB\xBB\xBB\xBB\xBB\x02", 6);
  uint8_t buf[QIV_PKT_BUF_SIZE];
  size_t idx = 0;
  encode_REGISTER_ACK(buf, &idx, &h, &reg);
  ASSERT_EQ(idx, 68u);
  // The body starts at 52 and the cookie takes 4 bytes, so the first MAC on the wire is at 56. In
  // an ACK that is the record's dst_mac, with src_mac after it at 62.
  EXPECT_EQ(Bytes(buf + 56, buf + 62), Bytes({0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0x02}));
  EXPECT_EQ(Bytes(buf + 62, buf + 68), Bytes({0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x01}));

  common_header got;
  register_msg back;
  // rem counts the bytes left and at is the read offset. Each decoder moves both, so
  // decode_common() has to run first and the body decoder carries on from where it stopped.
  size_t rem = idx, at = 0;
  ASSERT_EQ(decode_common(&got, buf, &rem, &at), QIV_COMMON_SIZE);
  EXPECT_EQ(decode_REGISTER_ACK(&back, &got, buf, &rem, &at), 16);
  EXPECT_EQ(memcmp(back.cookie, reg.cookie, 4), 0);
  // The decoder swaps the MACs back, so a caller sees the same src_mac and dst_mac that were given
  // to the encoder.
  EXPECT_EQ(memcmp(back.src_mac, reg.src_mac, 6), 0);
  EXPECT_EQ(memcmp(back.dst_mac, reg.dst_mac, 6), 0);
  // back was never initialised, so this zero must come from the decoder: without FLAG_SOCKET in
  // the header it marks the socket as absent.
  EXPECT_EQ(back.sock.family, 0);
  EXPECT_EQ(rem, 0u);
}

// The low 5 bits of the word are the message type and the upper 11 are flags. 0x0043, for example,
// splits into type 3 and flag 0x0040, and 0xFFFF into type 0x1F and flags 0xFFE0.
TEST(OverlayWireCodec, FlagWord) {
  struct Case {
    uint16_t word;
    uint32_t type;
    uint16_t flags;
  };
  const Case cases[] = {
      {0x0043, MSG_TYPE_PACKET, FLAG_SOCKET},
      {0x0023, MSG_TYPE_PACKET, FLAG_FROM_NAME_SERVER},
      {0x0006, MSG_TYPE_REGISTER_SUPER_ACK, 0},
      {0xFFFF, 0x1F, 0xFFE0},
  };
  for (const Case &c : cases) {
    Bytes b = expected_header(c.word);
    common_header h;
    size_t rem = b.size(), idx = 0;
    ASSERT_EQ(decode_common(&h, b.data(), &rem, &idx), 52);
    EXPECT_EQ(h.msg_type, c.type) << std::hex << c.word;
    EXPECT_EQ(h.flags, c.flags) << std::hex << c.word;
    EXPECT_EQ(h.ttl, 2);
    EXPECT_EQ(memcmp(h.community, "TolvekLtd\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(h.header_tag[31], 0xA0 + 31);
  }
  // Stray bits of each field do not reach the other's bits.
  common_header h = header(0x23, 0x0041);
  uint8_t buf[QIV_MAX_ENCODED];
  size_t idx = 0;
  encode_common(buf, &idx, &h);
  // Type 0x23 is cut to its low 5 bits, 0x03, and flags 0x0041 lose bit 0, which belongs to the
  // type, leaving 0x0040. Together they give 0x0043. Without the masks the word would be 0x0063.
  EXPECT_EQ(buf[2], 0x00);
  EXPECT_EQ(buf[3], 0x43);
}

TEST(OverlayWireCodec, VersionOtherThanTwoIsRefused) {
  for (uint8_t version : {0, 1, 3, 255}) {
    Bytes b = expected_header(0x0003);
    b[0] = version;
    common_header h;
    size_t rem = b.size(), idx = 0;
    EXPECT_EQ(decode_common(&h, b.data(), &rem, &idx), -1);
    EXPECT_EQ(idx, 1u) << "nothing after the version byte is read";
  }
  // Empty input is refused on the length alone: with rem 0 the null buffer must not be touched.
  common_header h;
  size_t rem = 0, idx = 0;
  EXPECT_EQ(decode_common(&h, nullptr, &rem, &idx), -1);
}

// The top bit of the family word alone picks the address family, and the other 15 bits are
// ignored. An IPv4 socket takes 2 + 2 + 4 = 8 bytes and an IPv6 one 2 + 2 + 16 = 20.
TEST(OverlayWireCodec, SocketFamilyWord) {
  struct Case {
    uint16_t word;
    uint8_t family;
    size_t size;
  };
  const Case cases[] = {
      {0x0000, AF_INET, 8},   {0x0002, AF_INET, 8},   {0x7FFF, AF_INET, 8},
      {0x8000, AF_INET6, 20}, {0x8001, AF_INET6, 20}, {0xFFFF, AF_INET6, 20},
  };
  for (const Case &c : cases) {
    uint8_t b[24];
    // Each byte holds its offset plus one, so a value tells where it was read from: the port at
    // offsets 2 and 3 is 0x0304, the address starts with 5, and its 16th byte, at offset 19, is
    // 20.
    for (int i = 0; i < 24; i++) b[i] = static_cast<uint8_t>(i + 1);
    b[0] = static_cast<uint8_t>(c.word >> 8);
    b[1] = static_cast<uint8_t>(c.word);
    peer_sock s;
    size_t rem = sizeof b, idx = 0;
    EXPECT_EQ(decode_sock(&s, b, &rem, &idx), static_cast<int>(c.size));
    EXPECT_EQ(s.family, c.family) << std::hex << c.word;
    EXPECT_EQ(s.port, 0x0304);
    EXPECT_EQ(s.addr[0], 5);
    if (c.family == AF_INET) {
      for (int i = 4; i < 16; i++) EXPECT_EQ(s.addr[i], 0) << "IPv4 leaves the other 12 address bytes zero";
    } else {
      EXPECT_EQ(s.addr[15], 20);
    }
  }
  peer_sock bad;
  memset(&bad, 0, sizeof bad);
  bad.family = 99;
  uint8_t buf[QIV_MAX_ENCODED];
  size_t idx = 0;
  // A family the codec does not know is an error that leaves idx alone, so nothing half written is
  // counted as part of the message.
  EXPECT_EQ(encode_sock(buf, &idx, &bad), -1);
  EXPECT_EQ(idx, 0u);
}

TEST(OverlayWireCodec, SizesOfWhatTheClientSends) {
  uint8_t buf[QIV_PKT_BUF_SIZE];
  size_t idx = 0;
  common_header h = header(MSG_TYPE_REGISTER_SUPER);
  register_super_msg rs;
  memset(&rs, 0, sizeof rs);
  rs.auth_scheme = 7;  // the encoder writes zeros whatever the record holds
  rs.auth_token_len = 9;
  // 52 header bytes, cookie 4, MAC 6, scheme 2 and token length 2 make 66. The last two fields are
  // the bytes from 62 to 65 checked below.
  EXPECT_EQ(encode_REGISTER_SUPER(buf, &idx, &h, &rs), 66);
  EXPECT_EQ(idx, 66u);
  EXPECT_EQ(Bytes(buf + 62, buf + 66), Bytes({0, 0, 0, 0}));

  // The encoders write at idx and move it on, so it goes back to 0 before each new message;
  // otherwise the next one would land behind the last.
  idx = 0;
  h = header(MSG_TYPE_PACKET);
  packet_msg pkt;
  memset(&pkt, 0, sizeof pkt);
  pkt.transform = 2;
  // 52 header bytes, two MACs and a 2-byte transform make 66. The transform is big-endian, so its
  // low byte is the last one, at 65.
  EXPECT_EQ(encode_PACKET(buf, &idx, &h, &pkt), 66);
  EXPECT_EQ(buf[64], 0);
  EXPECT_EQ(buf[65], 2);
  idx = 0;
  pkt.sock = v4(10, 0, 0, 1, 7654);
  // The header still has no FLAG_SOCKET, yet the 8 socket bytes are written: the encoder goes by
  // the record's socket family, while the decoders go by the flag. A sender has to keep the two in
  // step.
  EXPECT_EQ(encode_PACKET(buf, &idx, &h, &pkt), 74);
  idx = 0;
  pkt.sock = v6(7654);
  // The IPv6 socket adds 20 bytes to the 66.
  EXPECT_EQ(encode_PACKET(buf, &idx, &h, &pkt), 86);
}

TEST(OverlayWireCodec, RegisterSuperAckBackupCount) {
  struct Case {
    uint8_t num_sn;
    size_t body;
  };
  // The sums are cookie, MAC, lifetime, the 8-byte IPv4 socket and the count byte, then 8 more for
  // a backup. The record has room for one backup, so a count of 2 gives the same 29 bytes as a
  // count of 1. The first socket is part of the message without FLAG_SOCKET.
  const Case cases[] = {{0, 4 + 6 + 2 + 8 + 1}, {1, 4 + 6 + 2 + 8 + 1 + 8}, {2, 4 + 6 + 2 + 8 + 1 + 8}};
  for (const Case &c : cases) {
    common_header h = header(MSG_TYPE_REGISTER_SUPER_ACK);
    register_super_ack_msg ack;
    memset(&ack, 0, sizeof ack);
    memcpy(ack.cookie, "\x10\x20\x30\x40", 4);
    memcpy(ack.edge_mac, "\x02\x01\x02\x03\x04\x05", 6);
    ack.lifetime = 300;
    ack.sock = v4(192, 0, 2, 7, 40000);
    ack.num_sn = c.num_sn;
    ack.backup_sock = v4(198, 51, 100, 1, 7654);
    uint8_t buf[QIV_PKT_BUF_SIZE];
    size_t idx = 0;
    encode_REGISTER_SUPER_ACK(buf, &idx, &h, &ack);
    ASSERT_EQ(idx, QIV_COMMON_SIZE + c.body) << int(c.num_sn);
    // Trailing bytes after the message are not taken as a second backup.
    memset(buf + idx, 0xEE, 40);
    size_t rem = idx + 40, at = 0;
    common_header got;
    register_super_ack_msg back;
    ASSERT_EQ(decode_common(&got, buf, &rem, &at), 52);
    EXPECT_EQ(decode_REGISTER_SUPER_ACK(&back, &got, buf, &rem, &at), static_cast<int>(c.body));
    EXPECT_EQ(back.lifetime, 300);
    EXPECT_TRUE(same_sock(back.sock, ack.sock));
    // The count comes back as it was sent, even when it is 2 and one backup was carried. It is not
    // the number of sockets in the record.
    EXPECT_EQ(back.num_sn, c.num_sn);
    if (c.num_sn) {
      EXPECT_TRUE(same_sock(back.backup_sock, ack.backup_sock));
    } else {
      // The record given to the encoder did hold a backup, but with a count of 0 it was not sent,
      // and the decoder marks it as absent.
      EXPECT_EQ(back.backup_sock.family, 0);
    }
  }
}

// One encoded message and the decoder that reads its body.
struct Message {
  std::string name;
  Bytes bytes;
  // Takes the decoded header, the whole buffer, the bytes left and the offset, and returns how
  // many body bytes it consumed.
  std::function<int(const common_header *, const uint8_t *, size_t *, size_t *)> decode;
  std::function<bool()> matches;  // after a full decode: the record came back
  // Reads the flags from the complete encoded bytes, so they are at hand even when the copy being
  // decoded was cut before its flag word.
  uint16_t flags() const { return static_cast<uint16_t>((bytes[2] << 8 | bytes[3]) & QIV_FLAGS_MASK); }
};

// Three rounds, without a socket, with IPv4 and with IPv6, of four messages each, and then one
// REGISTER_SUPER. The decoders write to static records that messages of the same kind share, so
// matches() tells the truth only right after decode() of the same message.
std::vector<Message> every_message() {
  std::vector<Message> all;
  uint8_t buf[QIV_PKT_BUF_SIZE];
  // Static, since the lambdas use the output records after this function has returned.
  static register_msg reg_in, reg_out;
  static register_super_msg rs_out;
  static register_super_ack_msg ack_in, ack_out;
  static packet_msg pkt_in, pkt_out;
  for (int with_sock = 0; with_sock < 3; with_sock++) {
    // The first round gets an IPv6 socket here too, but it does not go on the wire: the copies
    // into the REGISTER and PACKET records are skipped, and the ACK's backup is held back by a
    // count of 0.
    peer_sock s = with_sock == 1 ? v4(10, 0, 0, 1, 7654) : v6(7654);
    uint16_t flags = with_sock ? FLAG_SOCKET : 0;
    std::string suffix = with_sock == 0 ? "" : with_sock == 1 ? " v4" : " v6";

    memset(&reg_in, 0, sizeof reg_in);
    memcpy(reg_in.cookie, "\x07\x5B\xCD\x15", 4);
    memcpy(reg_in.src_mac, "\x02\x00\x00\x00\x00\x01", 6);
    memcpy(reg_in.dst_mac, "\x02\x00\x00\x00\x00\x02", 6);
    if (with_sock) reg_in.sock = s;
    common_header h = header(MSG_TYPE_REGISTER, flags);
    size_t idx = 0;
    encode_REGISTER(buf, &idx, &h, &reg_in);
    // Captured by value, because reg_in is overwritten in the next round, long before matches()
    // runs.
    register_msg want = reg_in;
    all.push_back({"REGISTER" + suffix, Bytes(buf, buf + idx),
                   [](const common_header *hd, const uint8_t *b, size_t *r, size_t *i) {
                     return decode_REGISTER(&reg_out, hd, b, r, i);
                   },
                   [want] { return same_register(reg_out, want); }});

    h = header(MSG_TYPE_REGISTER_ACK, flags);
    idx = 0;
    encode_REGISTER_ACK(buf, &idx, &h, &reg_in);
    all.push_back({"REGISTER_ACK" + suffix, Bytes(buf, buf + idx),
                   [](const common_header *hd, const uint8_t *b, size_t *r, size_t *i) {
                     return decode_REGISTER_ACK(&reg_out, hd, b, r, i);
                   },
                   [want] { return same_register(reg_out, want); }});

    memset(&pkt_in, 0, sizeof pkt_in);
    memcpy(pkt_in.src_mac, "\x02\x00\x00\x00\x00\x01", 6);
    memcpy(pkt_in.dst_mac, "\xff\xff\xff\xff\xff\xff", 6);
    if (with_sock) pkt_in.sock = s;
    pkt_in.transform = 2;
    h = header(MSG_TYPE_PACKET, flags);
    idx = 0;
    encode_PACKET(buf, &idx, &h, &pkt_in);
    packet_msg pwant = pkt_in;
    all.push_back({"PACKET" + suffix, Bytes(buf, buf + idx),
                   [](const common_header *hd, const uint8_t *b, size_t *r, size_t *i) {
                     return decode_PACKET(&pkt_out, hd, b, r, i);
                   },
                   [pwant] {
                     return memcmp(pkt_out.src_mac, pwant.src_mac, 6) == 0 &&
                            memcmp(pkt_out.dst_mac, pwant.dst_mac, 6) == 0 && pkt_out.transform == 2 &&
                            same_sock(pkt_out.sock, pwant.sock);
                   }});

    memset(&ack_in, 0, sizeof ack_in);
    memcpy(ack_in.cookie, "\x01\x02\x03\x04", 4);
    ack_in.lifetime = 120;
    // This message has its own socket in every round and its header carries no flag, so the rounds
    // vary the family here and the presence of the backup.
    ack_in.sock = with_sock == 2 ? v6(1) : v4(192, 0, 2, 1, 1);
    ack_in.num_sn = with_sock ? 1 : 0;
    ack_in.backup_sock = s;
    h = header(MSG_TYPE_REGISTER_SUPER_ACK);
    idx = 0;
    encode_REGISTER_SUPER_ACK(buf, &idx, &h, &ack_in);
    register_super_ack_msg awant = ack_in;
    all.push_back({"REGISTER_SUPER_ACK" + suffix, Bytes(buf, buf + idx),
                   [](const common_header *hd, const uint8_t *b, size_t *r, size_t *i) {
                     return decode_REGISTER_SUPER_ACK(&ack_out, hd, b, r, i);
                   },
                   [awant] {
                     return ack_out.lifetime == 120 && same_sock(ack_out.sock, awant.sock) &&
                            ack_out.num_sn == awant.num_sn &&
                            (!awant.num_sn || same_sock(ack_out.backup_sock, awant.backup_sock));
                   }});
  }
  // A REGISTER_SUPER as the name server would read it, with a token.
  Bytes rs = expected_header(MSG_TYPE_REGISTER_SUPER);
  // Cookie 1 2 3 4, the MAC ending in 9, scheme 1, token length 5 and the token: 19 bytes. They
  // are written by hand because encode_REGISTER_SUPER() puts zeros for scheme and length and so
  // cannot produce a token.
  rs.insert(rs.end(), {1, 2, 3, 4, 2, 0, 0, 0, 0, 9, 0, 1, 0, 5, 'a', 'b', 'c', 'd', 'e'});
  all.push_back({"REGISTER_SUPER with token", rs,
                 [](const common_header *hd, const uint8_t *b, size_t *r, size_t *i) {
                   return decode_REGISTER_SUPER(&rs_out, hd, b, r, i);
                 },
                 [] {
                   return rs_out.auth_scheme == 1 && rs_out.auth_token_len == 5 &&
                          memcmp(rs_out.auth_token, "abcde", 5) == 0;
                 }});
  return all;
}

TEST(OverlayWireCodec, EveryMessageRoundTrips) {
  for (const Message &m : every_message()) {
    common_header h;
    size_t rem = m.bytes.size(), idx = 0;
    ASSERT_EQ(decode_common(&h, m.bytes.data(), &rem, &idx), 52) << m.name;
    int body = m.decode(&h, m.bytes.data(), &rem, &idx);
    // The decoder must consume the whole body: a REGISTER without a socket is 68 bytes, so 16 are
    // expected here. An error return of -1 turns into a huge size_t and fails as well.
    EXPECT_EQ(static_cast<size_t>(body), m.bytes.size() - 52) << m.name;
    EXPECT_EQ(rem, 0u) << m.name;
    EXPECT_TRUE(m.matches()) << m.name;
  }
}

// Each prefix sits in an allocation of exactly its size, so a read past
// the end is an AddressSanitizer error.
TEST(OverlayWireCodec, EveryTruncatedPrefixStaysInBounds) {
  for (const Message &m : every_message()) {
    for (size_t len = 0; len < m.bytes.size(); len++) {
      // For length 0 one byte is allocated but not filled; the decoder has to refuse by the
      // length, without looking at it.
      std::unique_ptr<uint8_t[]> copy(new uint8_t[len ? len : 1]);
      if (len) memcpy(copy.get(), m.bytes.data(), len);
      common_header h;
      size_t rem = len, idx = 0;
      int n = decode_common(&h, copy.get(), &rem, &idx);
      if (len == 0) {
        EXPECT_EQ(n, -1);
        continue;
      }
      // One byte, the version, is enough for decode_common() to succeed. It returns what it
      // consumed, and a cut header is no error.
      ASSERT_GE(n, 0) << m.name << " " << len;
      if (len < 52) {
        // The community ends at 4 + 16 = 20, so from that length on it is read whole and below it
        // not at all.
        EXPECT_EQ(h.community[0], len >= 20 ? 'T' : 0) << "a community that does not fit stays zero";
        // Exercise the socket path of the body too.
        h.flags = m.flags();
      }
      int body = m.decode(&h, copy.get(), &rem, &idx);
      EXPECT_GE(body, 0);
      // The rule callers rely on: idx is the sum of what the decoders returned, and idx and rem
      // together always make up the length, even when fields were skipped.
      EXPECT_EQ(idx, static_cast<size_t>(n + body)) << m.name << " " << len;
      EXPECT_LE(idx, len) << m.name << " " << len;
      EXPECT_EQ(rem, len - idx);
    }
  }
}

TEST(OverlayWireCodec, FieldThatDoesNotFitStaysZero) {
  common_header h = header(MSG_TYPE_REGISTER);
  register_msg reg;
  // Filled with 0x11 so that bytes which arrived differ from the zeros the decoder puts into a
  // field it could not read.
  memset(&reg, 0x11, sizeof reg);
  uint8_t buf[QIV_PKT_BUF_SIZE];
  size_t idx = 0;
  // The fill reached the socket too. Family 0 keeps it out of the message, so the body is the
  // plain 16 bytes and the cut below falls inside the destination MAC.
  reg.sock.family = 0;
  encode_REGISTER(buf, &idx, &h, &reg);
  // Cookie and source MAC, then 3 of the 6 destination MAC bytes.
  size_t rem = 52 + 4 + 6 + 3, at = 0;
  common_header got;
  register_msg back;
  decode_common(&got, buf, &rem, &at);
  // Cookie 4 and source MAC 6 are consumed. The 3 bytes of the cut MAC are neither copied nor
  // counted, which is why rem stays at 3.
  EXPECT_EQ(decode_REGISTER(&back, &got, buf, &rem, &at), 10);
  EXPECT_EQ(back.src_mac[5], 0x11);
  for (int i = 0; i < 6; i++) EXPECT_EQ(back.dst_mac[i], 0);
  EXPECT_EQ(rem, 3u);

  // A PACKET without its transform field carries transform 0.
  packet_msg pkt;
  memset(&pkt, 0, sizeof pkt);
  pkt.transform = 2;
  got = header(MSG_TYPE_PACKET);
  idx = 0;
  encode_PACKET(buf, &idx, &got, &pkt);
  // One byte short of the full 66, so half of the transform is present. The decoder takes the two
  // MACs, 12 bytes, and does not read half a field.
  rem = 65;
  at = 0;
  decode_common(&got, buf, &rem, &at);
  packet_msg pback;
  EXPECT_EQ(decode_PACKET(&pback, &got, buf, &rem, &at), 12);
  EXPECT_EQ(pback.transform, 0);
}

TEST(OverlayWireCodec, RegisterSuperTokenLength) {
  struct Case {
    uint16_t token_len;
    size_t present;
    bool read;
  };
  // A token is read when it is at most 32 bytes long and all of it is present. 33 is over the
  // limit although 40 bytes follow, and 10 is within it but only 5 follow.
  const Case cases[] = {{0, 0, true}, {32, 32, true}, {33, 40, false}, {10, 5, false}};
  for (const Case &c : cases) {
    Bytes b = {
        1, 2, 3, 4, 2, 0, 0, 0, 0, 9, 0, 0, static_cast<uint8_t>(c.token_len >> 8), static_cast<uint8_t>(c.token_len)};
    for (size_t i = 0; i < c.present; i++) b.push_back('t');
    common_header h = header(MSG_TYPE_REGISTER_SUPER);
    register_super_msg rs;
    size_t rem = b.size(), idx = 0;
    int n = decode_REGISTER_SUPER(&rs, &h, b.data(), &rem, &idx);
    // The length is reported as it stood on the wire even when the token was not read, so it does
    // not show that auth_token holds anything.
    EXPECT_EQ(rs.auth_token_len, c.token_len);
    // The fixed part is cookie 4, MAC 6, scheme 2 and length 2, which is 14. A token that is not
    // read is not counted, and the call still succeeds.
    EXPECT_EQ(n, static_cast<int>(14 + (c.read ? c.token_len : 0))) << c.token_len;
    EXPECT_EQ(rs.auth_token[0], c.read && c.token_len ? 't' : 0);
  }
}

TEST(OverlayWireSockets, TextEqualityAndAddress) {
  char buf[SOCK_TEXT_SIZE];
  peer_sock a = v4(10, 0, 0, 1, 7654);
  EXPECT_STREQ(sock_to_cstr(buf, &a), "10.0.0.1:7654");
  peer_sock b = v4(255, 255, 255, 255, 65535);
  // The longest IPv4 text: 21 characters and the terminator, so SOCK_TEXT_SIZE must be at least
  // 22.
  EXPECT_STREQ(sock_to_cstr(buf, &b), "255.255.255.255:65535");
  peer_sock six = v6(7654);
  // An IPv6 address is not spelled out; a fixed XXXX stands in its place and only the port is
  // real.
  EXPECT_STREQ(sock_to_cstr(buf, &six), "XXXX:7654");
  EXPECT_EQ(sock_to_cstr(nullptr, &a), nullptr);

  struct Case {
    peer_sock x, y;
    int equal;
  };
  peer_sock a_junk = a;
  a_junk.addr[10] = 0x99;  // only 4 address bytes count for IPv4
  peer_sock six_other = six;
  six_other.addr[15] ^= 1;
  // The last column is the return value: 0 for equal and 1 for different, whether it is the port,
  // the address or the family that differs.
  const Case cases[] = {
      {a, a, 0},           {a, a_junk, 0}, {a, v4(10, 0, 0, 1, 7655), 1}, {a, v4(10, 0, 0, 2, 7654), 1}, {six, six, 0},
      {six, six_other, 1}, {a, six, 1},
  };
  for (const Case &c : cases) EXPECT_EQ(sock_equal(&c.x, &c.y), c.equal);

  struct sockaddr_in sin;
  ASSERT_EQ(fill_sockaddr(reinterpret_cast<sockaddr *>(&sin), sizeof sin, &a), 0);
  EXPECT_EQ(sin.sin_family, AF_INET);
  EXPECT_EQ(ntohs(sin.sin_port), 7654);
  EXPECT_EQ(ntohl(sin.sin_addr.s_addr), 0x0A000001u);
  // Only IPv4 can be turned into a socket address here; an IPv6 peer is refused even though the
  // buffer is valid.
  EXPECT_EQ(fill_sockaddr(reinterpret_cast<sockaddr *>(&sin), sizeof sin, &six), -1);
  // A sockaddr_in is 16 bytes, so 15 is the largest size that must be refused.
  EXPECT_EQ(fill_sockaddr(reinterpret_cast<sockaddr *>(&sin), 15, &a), -1);
}

TEST(OverlayWireSockets, SendToSockOverLoopback) {
  int rx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
  socklen_t len = sizeof sin;
  // The bind left the port at 0, so the kernel picked a free one; this reads it back for the
  // sender to aim at.
  getsockname(rx, reinterpret_cast<sockaddr *>(&sin), &len);
  int tx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(tx, 0);

  peer_sock to = v4(127, 0, 0, 1, ntohs(sin.sin_port));
  const uint8_t msg[5] = {1, 2, 3, 4, 5};
  // send_to_sock() reports to stdout, and the text is compared below. The capture has to begin
  // before the first send and end after the last.
  testing::internal::CaptureStdout();
  EXPECT_EQ(send_to_sock(tx, msg, sizeof msg, &to), 5);
  peer_sock six = v6(ntohs(sin.sin_port));
  // Refused without a line of output: the captured text has one line for the send that worked and
  // one for the closed descriptor.
  EXPECT_EQ(send_to_sock(tx, msg, sizeof msg, &six), -1);
  close(tx);
  // The descriptor was just closed and nothing has been opened since, so sendto fails with EBADF,
  // which is the 9 in the expected text.
  EXPECT_EQ(send_to_sock(tx, msg, sizeof msg, &to), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "sendto sent=5 to \nsendto failed (9) " + std::string(strerror(EBADF)) + "\n");

  uint8_t got[16];
  // MSG_DONTWAIT makes an empty queue return -1 at once. The second recv would otherwise block
  // forever, since one datagram was sent.
  EXPECT_EQ(recv(rx, got, sizeof got, MSG_DONTWAIT), 5);
  EXPECT_EQ(recv(rx, got, sizeof got, MSG_DONTWAIT), -1) << "the IPv6 socket was sent to";
  close(rx);
}

// Named types run from 1 to 8. The values just outside, 0 and 9, and the largest 32-bit value get
// the fallback text, so a type taken from the wire can be passed in unchecked.
TEST(OverlayWireSockets, MessageTypeNames) {
  EXPECT_STREQ(msg_type_name(1), "MSG_TYPE_REGISTER");
  EXPECT_STREQ(msg_type_name(6), "MSG_TYPE_REGISTER_SUPER_ACK");
  EXPECT_STREQ(msg_type_name(8), "MSG_TYPE_FEDERATION");
  EXPECT_STREQ(msg_type_name(0), "???");
  EXPECT_STREQ(msg_type_name(9), "???");
  EXPECT_STREQ(msg_type_name(0xFFFFFFFF), "???");
}

}  // namespace
