// The overlay's datagram format: the 52-byte common header, the socket
// field, one encoder and one decoder per message body, and the socket
// routines (compare, print, address, send). Stateless.
//
// Encoders append at base[*idx] and advance *idx; they do no bound test, so
// the buffer must hold QIV_MAX_ENCODED bytes past *idx. Decoders read a
// field only when *rem still holds it (a field that does not fit keeps the
// zero the decoder wrote first), advance *idx, lower *rem, and return the
// number of bytes read.
#ifndef OVERLAY_QIV_WIRE_H
#define OVERLAY_QIV_WIRE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#define QIV_PKT_VERSION 2
#define QIV_COMMUNITY_SIZE 16
#define QIV_HEADER_TAG_SIZE 32
#define QIV_COMMON_SIZE 52
#define QIV_PKT_BUF_SIZE 2048
#define QIV_AUTH_TOKEN_SIZE 32
#define QIV_MAC_SIZE 6
#define QIV_COOKIE_SIZE 4
#define QIV_IPV4_ADDR_SIZE 4
#define QIV_IPV6_ADDR_SIZE 16
// What every message this client sends carries in its ttl byte.
#define QIV_SEND_TTL 2
// The longest message this codec writes: a REGISTER_SUPER_ACK with two
// IPv6 sockets.
#define QIV_MAX_ENCODED 128

#define QIV_FLAGS_MASK 0xffe0
#define QIV_TYPE_MASK 0x001f
#define FLAG_FROM_NAME_SERVER 0x0020
#define FLAG_SOCKET 0x0040

#define MSG_TYPE_REGISTER 1
#define MSG_TYPE_DEREGISTER 2
#define MSG_TYPE_PACKET 3
#define MSG_TYPE_REGISTER_ACK 4
#define MSG_TYPE_REGISTER_SUPER 5
#define MSG_TYPE_REGISTER_SUPER_ACK 6
#define MSG_TYPE_REGISTER_SUPER_NAK 7
#define MSG_TYPE_FEDERATION 8

// Socket field: family word, port, address.
#define QIV_SOCK_IPV4_FAMILY 0x0000
#define QIV_SOCK_IPV6_BIT 0x8000
#define QIV_SOCK_IPV4_SIZE (2 + 2 + QIV_IPV4_ADDR_SIZE)
#define QIV_SOCK_IPV6_SIZE (2 + 2 + QIV_IPV6_ADDR_SIZE)
// Where the socket field starts in a body: behind the cookie and both MACs
// of a REGISTER or REGISTER_ACK, behind both MACs of a PACKET.
#define QIV_REGISTER_SOCK_OFFSET (QIV_COOKIE_SIZE + 2 * QIV_MAC_SIZE)
#define QIV_PACKET_SOCK_OFFSET (2 * QIV_MAC_SIZE)
#define SOCK_TEXT_SIZE 64

struct peer_sock {
  uint8_t family;                    // AF_INET, AF_INET6, or 0 for none
  uint16_t port;                     // host order
  uint8_t addr[QIV_IPV6_ADDR_SIZE];  // IPv4 fills the first 4, the rest stays zero
};

struct common_header {
  uint8_t ttl;
  uint32_t msg_type;
  uint16_t flags;
  uint8_t community[QIV_COMMUNITY_SIZE];
  uint8_t header_tag[QIV_HEADER_TAG_SIZE];
};

struct register_msg {
  uint8_t cookie[QIV_COOKIE_SIZE];
  uint8_t src_mac[QIV_MAC_SIZE];
  uint8_t dst_mac[QIV_MAC_SIZE];
  peer_sock sock;
};

struct register_super_msg {
  uint8_t cookie[QIV_COOKIE_SIZE];
  uint8_t edge_mac[QIV_MAC_SIZE];
  uint16_t auth_scheme;
  uint16_t auth_token_len;
  uint8_t auth_token[QIV_AUTH_TOKEN_SIZE];
};

struct register_super_ack_msg {
  uint8_t cookie[QIV_COOKIE_SIZE];
  uint8_t edge_mac[QIV_MAC_SIZE];
  uint16_t lifetime;
  peer_sock sock;
  uint8_t num_sn;
  peer_sock backup_sock;
};

struct packet_msg {
  uint8_t src_mac[QIV_MAC_SIZE];
  uint8_t dst_mac[QIV_MAC_SIZE];
  peer_sock sock;
  uint16_t transform;
};

int encode_uint8(uint8_t *base, size_t *idx, uint8_t v);
int encode_uint16(uint8_t *base, size_t *idx, uint16_t v);
int encode_uint32(uint8_t *base, size_t *idx, uint32_t v);
int encode_buf(uint8_t *base, size_t *idx, const void *p, size_t len);
int encode_mac(uint8_t *base, size_t *idx, const uint8_t mac[QIV_MAC_SIZE]);
int encode_common(uint8_t *base, size_t *idx, const common_header *hdr);
int encode_sock(uint8_t *base, size_t *idx, const peer_sock *sock);
int encode_REGISTER(uint8_t *base, size_t *idx, const common_header *hdr, const register_msg *reg);
int encode_REGISTER_ACK(uint8_t *base, size_t *idx, const common_header *hdr, const register_msg *reg);
int encode_REGISTER_SUPER(uint8_t *base, size_t *idx, const common_header *hdr, const register_super_msg *reg);
int encode_REGISTER_SUPER_ACK(uint8_t *base, size_t *idx, const common_header *hdr, const register_super_ack_msg *ack);
int encode_PACKET(uint8_t *base, size_t *idx, const common_header *hdr, const packet_msg *pkt);

int decode_uint8(uint8_t *out, const uint8_t *base, size_t *rem, size_t *idx);
int decode_uint16(uint16_t *out, const uint8_t *base, size_t *rem, size_t *idx);
int decode_uint32(uint32_t *out, const uint8_t *base, size_t *rem, size_t *idx);
int decode_buf(void *out, size_t len, const uint8_t *base, size_t *rem, size_t *idx);
int decode_mac(uint8_t mac[QIV_MAC_SIZE], const uint8_t *base, size_t *rem, size_t *idx);
// -1 when the version byte is not 2 (or missing).
int decode_common(common_header *out, const uint8_t *base, size_t *rem, size_t *idx);
int decode_sock(peer_sock *out, const uint8_t *base, size_t *rem, size_t *idx);
int decode_REGISTER(register_msg *out, const common_header *hdr, const uint8_t *base, size_t *rem, size_t *idx);
int decode_REGISTER_ACK(register_msg *out, const common_header *hdr, const uint8_t *base, size_t *rem, size_t *idx);
int decode_REGISTER_SUPER(register_super_msg *out, const common_header *hdr, const uint8_t *base, size_t *rem,
                          size_t *idx);
int decode_REGISTER_SUPER_ACK(register_super_ack_msg *out, const common_header *hdr, const uint8_t *base, size_t *rem,
                              size_t *idx);
int decode_PACKET(packet_msg *out, const common_header *hdr, const uint8_t *base, size_t *rem, size_t *idx);

// 0 when equal, 1 otherwise.
int sock_equal(const peer_sock *a, const peer_sock *b);
char *sock_to_cstr(char *buf, const peer_sock *sock);
int fill_sockaddr(struct sockaddr *addr, size_t addrlen, const peer_sock *sock);
ssize_t send_to_sock(int fd, const uint8_t *pkt, size_t len, const peer_sock *sock);
const char *msg_type_name(uint32_t type);

#endif
