/*
 * Turns the overlay's messages into big-endian datagram bytes and back, and compares, prints and
 * sends to peer sockets. Each message encoder writes the common header, then its body, and adds up
 * the counts the field encoders return. Receiving takes two steps on the same base, rem and idx:
 * decode_common first, then a body decoder, since some bodies depend on the header's flags. Field
 * order is spelled out once in an encoder and once in its decoder, so a change to one must be made
 * in the other.
 */
#include "overlay/qiv_wire.h"

#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include "overlay/qiv.h"

int encode_uint8(uint8_t *base, size_t *idx, uint8_t v) {
  base[(*idx)++] = v;
  return 1;
}

// High byte first, so 0x1234 becomes 12 34 whatever the host's byte order.
int encode_uint16(uint8_t *base, size_t *idx, uint16_t v) {
  base[(*idx)++] = static_cast<uint8_t>(v >> 8);
  base[(*idx)++] = static_cast<uint8_t>(v);
  return 2;
}

int encode_uint32(uint8_t *base, size_t *idx, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) base[(*idx)++] = static_cast<uint8_t>(v >> shift);
  return 4;
}

int encode_buf(uint8_t *base, size_t *idx, const void *p, size_t len) {
  memcpy(base + *idx, p, len);
  *idx += len;
  return static_cast<int>(len);
}

int encode_mac(uint8_t *base, size_t *idx, const uint8_t mac[QIV_MAC_SIZE]) {
  return encode_buf(base, idx, mac, QIV_MAC_SIZE);
}

// Flags and type share one 16-bit word: FLAG_SOCKET (0x0040) with MSG_TYPE_REGISTER (1) goes out
// as 0x0041. The masks keep a stray bit of one from changing the other. The caller must set
// msg_type to match the body, as the message encoders do not check it.
int encode_common(uint8_t *base, size_t *idx, const common_header *hdr) {
  uint16_t word = static_cast<uint16_t>((hdr->flags & QIV_FLAGS_MASK) | (hdr->msg_type & QIV_TYPE_MASK));
  int n = encode_uint8(base, idx, QIV_PKT_VERSION);
  n += encode_uint8(base, idx, hdr->ttl);
  n += encode_uint16(base, idx, word);
  n += encode_buf(base, idx, hdr->community, QIV_COMMUNITY_SIZE);
  n += encode_buf(base, idx, hdr->header_tag, QIV_HEADER_TAG_SIZE);
  return n;
}

// An IPv4 field takes 8 bytes, an IPv6 one 20. Another family returns -1 with base and idx
// untouched, so a caller that sums counts must turn that into 0.
int encode_sock(uint8_t *base, size_t *idx, const peer_sock *sock) {
  switch (sock->family) {
    case AF_INET: {
      int n = encode_uint16(base, idx, QIV_SOCK_IPV4_FAMILY);
      n += encode_uint16(base, idx, sock->port);
      return n + encode_buf(base, idx, sock->addr, QIV_IPV4_ADDR_SIZE);
    }
    case AF_INET6: {
      int n = encode_uint16(base, idx, QIV_SOCK_IPV6_BIT);
      n += encode_uint16(base, idx, sock->port);
      return n + encode_buf(base, idx, sock->addr, QIV_IPV6_ADDR_SIZE);
    }
    default: return -1;
  }
}

// An unknown family writes nothing: count it as no bytes. kept: written
// whenever the family is set, though decoders read it only under
// FLAG_SOCKET; the builder of a message sets both.
static int encode_sock_if_set(uint8_t *base, size_t *idx, const peer_sock *sock) {
  if (sock->family == 0) return 0;
  int n = encode_sock(base, idx, sock);
  return n > 0 ? n : 0;
}

// With an IPv4 socket this is 52 + 4 + 6 + 6 + 8 = 76 bytes; with family 0 it ends after the MACs,
// at 68. FLAG_SOCKET in hdr must agree with reg->sock.
int encode_REGISTER(uint8_t *base, size_t *idx, const common_header *hdr, const register_msg *reg) {
  int n = encode_common(base, idx, hdr);
  n += encode_buf(base, idx, reg->cookie, QIV_COOKIE_SIZE);
  n += encode_mac(base, idx, reg->src_mac);
  n += encode_mac(base, idx, reg->dst_mac);
  return n + encode_sock_if_set(base, idx, &reg->sock);
}

// Unlike in a REGISTER, dst_mac goes before src_mac. decode_REGISTER_ACK reads them in this order,
// so swapping them on one side would exchange the two addresses.
int encode_REGISTER_ACK(uint8_t *base, size_t *idx, const common_header *hdr, const register_msg *reg) {
  int n = encode_common(base, idx, hdr);
  n += encode_buf(base, idx, reg->cookie, QIV_COOKIE_SIZE);
  n += encode_mac(base, idx, reg->dst_mac);
  n += encode_mac(base, idx, reg->src_mac);
  return n + encode_sock_if_set(base, idx, &reg->sock);
}

// The auth fields of reg are not read: both words go out as zero, which fixes the length at 52 + 4
// + 6 + 2 + 2 = 66 bytes.
int encode_REGISTER_SUPER(uint8_t *base, size_t *idx, const common_header *hdr, const register_super_msg *reg) {
  int n = encode_common(base, idx, hdr);
  n += encode_buf(base, idx, reg->cookie, QIV_COOKIE_SIZE);
  n += encode_mac(base, idx, reg->edge_mac);
  // No authentication scheme, no token.
  n += encode_uint16(base, idx, 0);
  return n + encode_uint16(base, idx, 0);
}

int encode_REGISTER_SUPER_ACK(uint8_t *base, size_t *idx, const common_header *hdr, const register_super_ack_msg *ack) {
  int n = encode_common(base, idx, hdr);
  n += encode_buf(base, idx, ack->cookie, QIV_COOKIE_SIZE);
  n += encode_mac(base, idx, ack->edge_mac);
  n += encode_uint16(base, idx, ack->lifetime);
  int s = encode_sock(base, idx, &ack->sock);
  n += s > 0 ? s : 0;
  n += encode_uint8(base, idx, ack->num_sn);
  // num_sn itself tells the decoder whether a second socket follows; FLAG_SOCKET plays no part.
  // With two IPv6 sockets the message reaches 52 + 4 + 6 + 2 + 20 + 1 + 20 = 105 bytes.
  if (ack->num_sn != 0) {
    s = encode_sock(base, idx, &ack->backup_sock);
    n += s > 0 ? s : 0;
  }
  return n;
}

// The transform id sits behind the optional socket, so its offset in the body moves: 12 without
// one, 20 with IPv4, 32 with IPv6.
int encode_PACKET(uint8_t *base, size_t *idx, const common_header *hdr, const packet_msg *pkt) {
  int n = encode_common(base, idx, hdr);
  n += encode_mac(base, idx, pkt->src_mac);
  n += encode_mac(base, idx, pkt->dst_mac);
  n += encode_sock_if_set(base, idx, &pkt->sock);
  return n + encode_uint16(base, idx, pkt->transform);
}

int decode_uint8(uint8_t *out, const uint8_t *base, size_t *rem, size_t *idx) {
  if (*rem < 1) return 0;
  *out = base[*idx];
  ++*idx;
  --*rem;
  return 1;
}

int decode_uint16(uint16_t *out, const uint8_t *base, size_t *rem, size_t *idx) {
  // The test comes before any read, and a short field leaves out, rem and idx as they were, so the
  // value preset by the caller stands.
  if (*rem < 2) return 0;
  *out = static_cast<uint16_t>(base[*idx] << 8 | base[*idx + 1]);
  *idx += 2;
  *rem -= 2;
  return 2;
}

int decode_uint32(uint32_t *out, const uint8_t *base, size_t *rem, size_t *idx) {
  if (*rem < 4) return 0;
  const uint8_t *p = base + *idx;
  *out =
      static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
  *idx += 4;
  *rem -= 4;
  return 4;
}

int decode_buf(void *out, size_t len, const uint8_t *base, size_t *rem, size_t *idx) {
  if (*rem < len) return 0;
  memcpy(out, base + *idx, len);
  *idx += len;
  *rem -= len;
  return static_cast<int>(len);
}

int decode_mac(uint8_t mac[QIV_MAC_SIZE], const uint8_t *base, size_t *rem, size_t *idx) {
  return decode_buf(mac, QIV_MAC_SIZE, base, rem, idx);
}

int decode_common(common_header *out, const uint8_t *base, size_t *rem, size_t *idx) {
  memset(out, 0, sizeof *out);
  uint8_t version = 0;
  int n = decode_uint8(&version, base, rem, idx);
  // An empty datagram leaves version at 0 and is refused here too. Later fields that are missing
  // do not give -1; they stay zero and show as a return below 52.
  if (version != QIV_PKT_VERSION) return -1;
  n += decode_uint8(&out->ttl, base, rem, idx);
  uint16_t word = 0;
  n += decode_uint16(&word, base, rem, idx);
  out->msg_type = word & QIV_TYPE_MASK;
  out->flags = word & QIV_FLAGS_MASK;
  n += decode_buf(out->community, QIV_COMMUNITY_SIZE, base, rem, idx);
  n += decode_buf(out->header_tag, QIV_HEADER_TAG_SIZE, base, rem, idx);
  return n;
}

int decode_sock(peer_sock *out, const uint8_t *base, size_t *rem, size_t *idx) {
  memset(out, 0, sizeof *out);
  uint16_t family = 0;
  int n = decode_uint16(&family, base, rem, idx);
  // kept: only bit 15 counts; every other family word reads as IPv4, so
  // peers that fill the low bits still interoperate.
  bool v6 = (family & QIV_SOCK_IPV6_BIT) != 0;
  // The family is set even when its word is missing: with no bytes left the result is AF_INET,
  // port 0 and a zero address, and the return is 0.
  out->family = v6 ? AF_INET6 : AF_INET;
  n += decode_uint16(&out->port, base, rem, idx);
  return n + decode_buf(out->addr, v6 ? QIV_IPV6_ADDR_SIZE : QIV_IPV4_ADDR_SIZE, base, rem, idx);
}

int decode_REGISTER(register_msg *out, const common_header *hdr, const uint8_t *base, size_t *rem, size_t *idx) {
  memset(out, 0, sizeof *out);
  int n = decode_buf(out->cookie, QIV_COOKIE_SIZE, base, rem, idx);
  n += decode_mac(out->src_mac, base, rem, idx);
  n += decode_mac(out->dst_mac, base, rem, idx);
  // The flag decides, not the bytes left: without FLAG_SOCKET the socket keeps family 0 from the
  // memset, and bytes behind the MACs stay unread.
  if (hdr->flags & FLAG_SOCKET) n += decode_sock(&out->sock, base, rem, idx);
  return n;
}

int decode_REGISTER_ACK(register_msg *out, const common_header *hdr, const uint8_t *base, size_t *rem, size_t *idx) {
  memset(out, 0, sizeof *out);
  int n = decode_buf(out->cookie, QIV_COOKIE_SIZE, base, rem, idx);
  n += decode_mac(out->dst_mac, base, rem, idx);
  n += decode_mac(out->src_mac, base, rem, idx);
  if (hdr->flags & FLAG_SOCKET) n += decode_sock(&out->sock, base, rem, idx);
  return n;
}

int decode_REGISTER_SUPER(register_super_msg *out, const common_header *, const uint8_t *base, size_t *rem,
                          size_t *idx) {
  memset(out, 0, sizeof *out);
  int n = decode_buf(out->cookie, QIV_COOKIE_SIZE, base, rem, idx);
  n += decode_mac(out->edge_mac, base, rem, idx);
  n += decode_uint16(&out->auth_scheme, base, rem, idx);
  n += decode_uint16(&out->auth_token_len, base, rem, idx);
  // The length comes from the datagram, so it is checked against the 32-byte array before the
  // copy. A claim of 33 leaves the token zero and its bytes unread, while auth_token_len keeps the
  // 33.
  if (out->auth_token_len <= QIV_AUTH_TOKEN_SIZE) n += decode_buf(out->auth_token, out->auth_token_len, base, rem, idx);
  return n;
}

int decode_REGISTER_SUPER_ACK(register_super_ack_msg *out, const common_header *, const uint8_t *base, size_t *rem,
                              size_t *idx) {
  memset(out, 0, sizeof *out);
  int n = decode_buf(out->cookie, QIV_COOKIE_SIZE, base, rem, idx);
  n += decode_mac(out->edge_mac, base, rem, idx);
  n += decode_uint16(&out->lifetime, base, rem, idx);
  n += decode_sock(&out->sock, base, rem, idx);
  n += decode_uint8(&out->num_sn, base, rem, idx);
  if (out->num_sn != 0) n += decode_sock(&out->backup_sock, base, rem, idx);
  return n;
}

int decode_PACKET(packet_msg *out, const common_header *hdr, const uint8_t *base, size_t *rem, size_t *idx) {
  memset(out, 0, sizeof *out);
  int n = decode_mac(out->src_mac, base, rem, idx);
  n += decode_mac(out->dst_mac, base, rem, idx);
  if (hdr->flags & FLAG_SOCKET) n += decode_sock(&out->sock, base, rem, idx);
  return n + decode_uint16(&out->transform, base, rem, idx);
}

int sock_equal(const peer_sock *a, const peer_sock *b) {
  if (a->family != b->family || a->port != b->port) return 1;
  // IPv4 compares just the 4 bytes in use; other families, 0 included, compare all 16.
  size_t len = a->family == AF_INET ? QIV_IPV4_ADDR_SIZE : QIV_IPV6_ADDR_SIZE;
  return memcmp(a->addr, b->addr, len) == 0 ? 0 : 1;
}

char *sock_to_cstr(char *buf, const peer_sock *sock) {
  if (!buf) return nullptr;
  memset(buf, 0, SOCK_TEXT_SIZE);
  if (sock->family == AF_INET6) {
    snprintf(buf, SOCK_TEXT_SIZE, "XXXX:%hu", sock->port);
  } else {
    snprintf(buf, SOCK_TEXT_SIZE, "%hu.%hu.%hu.%hu:%hu", static_cast<unsigned short>(sock->addr[0]),
             static_cast<unsigned short>(sock->addr[1]), static_cast<unsigned short>(sock->addr[2]),
             static_cast<unsigned short>(sock->addr[3]), sock->port);
  }
  return buf;
}

// The port is held in host order and needs htons, while the address bytes are already in network
// order and are copied as they are. IPv6 and unset sockets give -1 with addr untouched.
int fill_sockaddr(struct sockaddr *addr, size_t addrlen, const peer_sock *sock) {
  if (sock->family != AF_INET || addrlen < sizeof(struct sockaddr_in)) return -1;
  struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(addr);
  memset(sin, 0, sizeof *sin);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(sock->port);
  memcpy(&sin->sin_addr.s_addr, sock->addr, QIV_IPV4_ADDR_SIZE);
  return 0;
}

ssize_t send_to_sock(int fd, const uint8_t *pkt, size_t len, const peer_sock *sock) {
  struct sockaddr_in peer;
  if (fill_sockaddr(reinterpret_cast<struct sockaddr *>(&peer), sizeof peer, sock) != 0) return -1;
  ssize_t sent = sendto(fd, pkt, len, 0, reinterpret_cast<struct sockaddr *>(&peer), sizeof peer);
  if (sent < 0) {
    // strerror and the log call may change errno, so it is copied first.
    int err = errno;
    log_line("sendto failed (%d) %s", err, strerror(err));
  } else {
    // kept: the line ends after "to "; log readers match it as it stands.
    log_line("sendto sent=%d to ", static_cast<int>(sent));
  }
  return sent;
}

// kept: nothing calls it; the name table belongs with the codec.
const char *msg_type_name(uint32_t type) {
  // Indexed by the MSG_TYPE_ values 1 to 8, so the order must follow those numbers; entry 0 covers
  // a type of 0.
  static constexpr const char *kNames[] = {
      "???",
      "MSG_TYPE_REGISTER",
      "MSG_TYPE_DEREGISTER",
      "MSG_TYPE_PACKET",
      "MSG_TYPE_REGISTER_ACK",
      "MSG_TYPE_REGISTER_SUPER",
      "MSG_TYPE_REGISTER_SUPER_ACK",
      "MSG_TYPE_REGISTER_SUPER_NAK",
      "MSG_TYPE_FEDERATION",
  };
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "???";
}
