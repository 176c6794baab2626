// Frame forwarding: TAP frames into PACKETs for a known peer or the name
// server, received PACKETs back onto TAP, and the choice of the sending
// transform.
#include <arpa/inet.h>
#include <errno.h>
#include <net/ethernet.h>
#include <string.h>

#include "overlay/edge_seams.h"
#include "overlay/name_client.h"
#include "overlay/qiv.h"

#define QIV_MODULE "forward"

namespace {

// Ethernet header: destination MAC, source MAC, EtherType (big-endian).
constexpr size_t kEthDstOffset = 0;
constexpr size_t kEthTypeOffset = 2 * ETHER_ADDR_LEN;
constexpr size_t kEthHeaderSize = ETHER_HDR_LEN;
// The IPv4 source address, 12 bytes into the IPv4 header.
constexpr size_t kIp4SrcOffset = kEthHeaderSize + 12;
constexpr size_t kIp4AddrSize = 4;
// IPv4 groups map onto 01:00:5E:00:00:00-01:00:5E:7F:FF:FF.
constexpr uint8_t kMacIp4MulticastFourthByteLimit = 0x80;

uint16_t ether_type(const uint8_t *frame) {
  return static_cast<uint16_t>(frame[kEthTypeOffset] << 8 | frame[kEthTypeOffset + 1]);
}

}  // namespace

int is_ip6_multicast_mac(const uint8_t *frame, size_t len) {
  return len >= kEthHeaderSize &&
         memcmp(frame + kEthDstOffset, kMacIp6MulticastPrefix, sizeof kMacIp6MulticastPrefix) == 0;
}

// kept: only the IPv4 group range counts; 01:00:5E:80:00:00 and above pass
// to the name server like any other frame. is_multi_broadcast takes the
// whole prefix; the two rules stay apart.
int is_ip4_multicast_mac(const uint8_t *frame, size_t len) {
  return len >= kEthHeaderSize &&
         memcmp(frame + kEthDstOffset, kMacIp4MulticastPrefix, sizeof kMacIp4MulticastPrefix) == 0 &&
         frame[kEthDstOffset + sizeof kMacIp4MulticastPrefix] < kMacIp4MulticastFourthByteLimit;
}

uint32_t tx_transform_index(const name_client_state *state) {
  return state->encryption_disabled ? TRANSOP_NULL_IDX : state->tx_transop_idx;
}

int tick_transforms(name_client_state *state, time_t /*now*/) {
  // Key validity is wall-clock time; the loop's clock is monotonic.
  state->tx_transop_idx = transop_select_tx(state->transops, state->tx_transop_idx, time(nullptr));
  return 0;
}

int find_peer_address(name_client_state *state, const uint8_t mac[6], peer_sock *out) {
  log_line("Searching destination peer for MAC %02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
  int found = 0;
  for (peer_entry *p = state->operational_peers; p; p = p->next) {
    log_line("Evaluating peer [MAC=%02X:%02X:%02X:%02X:%02X:%02X]", p->mac[0], p->mac[1], p->mac[2], p->mac[3],
             p->mac[4], p->mac[5]);
    if (p->last_seen > 0 && memcmp(p->mac, mac, QIV_MAC_SIZE) == 0) {
      // While a claim is open the name server reaches whichever socket
      // really is the peer's.
      if (p->claim_open) break;
      *out = p->sock;
      found = 1;
      break;
    }
  }
  if (!found) *out = state->name_server_sock;
  char m[MACSTR_SIZE], s[SOCK_TEXT_SIZE];
  log_line("find_peer_address (%s) -> [%s]", macaddr_str(m, mac), sock_to_cstr(s, out));
  return found;
}

int send_PACKET(name_client_state *state, const uint8_t mac[6], const uint8_t *pkt, size_t len) {
  peer_sock dest;
  if (find_peer_address(state, mac, &dest))
    state->tx_p2p++;
  else
    state->tx_via_name_server++;
  char s[SOCK_TEXT_SIZE];
  log_line("send_PACKET to %s", sock_to_cstr(s, &dest));
  send_to_sock(state->udp_sock, pkt, len, &dest);
  return 0;
}

void send_tap_frame(name_client_state *state, const uint8_t *frame, size_t len) {
  if (len < kEthHeaderSize) return;
  if (!state->allow_routing && len >= kIp4SrcOffset + kIp4AddrSize && ether_type(frame) == ETHERTYPE_IP) {
    uint32_t src;
    memcpy(&src, frame + kIp4SrcOffset, kIp4AddrSize);
    if (src != state->tap.ip_addr) {
      char buf[32];
      log_line("Discarding routed packet [%s]", intoa(ntohl(src), buf, sizeof buf));
      return;
    }
  }
  uint32_t slot = tx_transform_index(state);
  transop *t = &state->transops[slot];
  // Never let a frame leave in the clear.
  if (slot == TRANSOP_NULL_IDX || !t->encode) {
    log_line("No transform to send with (idx=%u): frame dropped", slot);
    return;
  }
  common_header hdr = {};
  hdr.ttl = QIV_SEND_TTL;
  hdr.msg_type = MSG_TYPE_PACKET;
  memcpy(hdr.community, state->community, QIV_COMMUNITY_SIZE);
  memcpy(hdr.header_tag, state->header_tag, QIV_HEADER_TAG_SIZE);
  packet_msg pkt = {};
  memcpy(pkt.src_mac, state->tap.mac, QIV_MAC_SIZE);
  memcpy(pkt.dst_mac, frame + kEthDstOffset, QIV_MAC_SIZE);
  pkt.transform = t->transform_id;
  uint8_t buf[QIV_PKT_BUF_SIZE];
  size_t idx = 0;
  encode_PACKET(buf, &idx, &hdr, &pkt);
  log_line("encoded PACKET header of size=%u transform %u (idx=%u)", static_cast<unsigned>(idx), pkt.transform, slot);
  int n = t->encode(t, buf + idx, sizeof buf - idx, frame, len);
  t->tx_cnt++;
  if (n <= 0) return;
  send_PACKET(state, pkt.dst_mac, buf, idx + static_cast<size_t>(n));
}

void read_from_tap(name_client_state *state) {
  uint8_t frame[QIV_PKT_BUF_SIZE];
  ssize_t n = tuntap_read(&state->tap, frame, sizeof frame);
  if (n < 1 || n > static_cast<ssize_t>(sizeof frame)) {
    int err = errno;
    log_line("read()=%d [%d/%s]", static_cast<int>(n), err, strerror(err));
    return;
  }
  size_t len = static_cast<size_t>(n);
  if (!log_lines_discarded) {
    char m[MACSTR_SIZE] = "";
    if (len >= kEthDstOffset + QIV_MAC_SIZE) macaddr_str(m, frame + kEthDstOffset);
    log_line("### Rx TAP packet (%4d) for %s", static_cast<int>(n), m);
  }
  // kept: broadcast is not dropped here; ARP over the overlay needs it.
  if (state->drop_multicast && (is_ip6_multicast_mac(frame, len) || is_ip4_multicast_mac(frame, len))) {
    log_line("Dropping multicast");
    return;
  }
  send_tap_frame(state, frame, len);
}

int handle_PACKET(name_client_state *state, const common_header *hdr, const packet_msg *pkt,
                  const peer_sock *orig_sender, const uint8_t *payload, size_t payload_len) {
  log_line("handle_PACKET size %u transform %u", static_cast<unsigned>(payload_len), pkt->transform);
  time_t now = edge_now();
  int from_ns = (hdr->flags & FLAG_FROM_NAME_SERVER) != 0;
  if (from_ns) {
    state->rx_via_name_server++;
    state->last_name_server_rx = now;
  } else {
    state->rx_p2p++;
    state->last_p2p_rx = now;
  }
  int slot = transform_id_to_index(pkt->transform);
  // The key is the only proof of membership: plain payloads are not taken,
  // and a dropped PACKET teaches no peer.
  if (slot < 0 || slot == TRANSOP_NULL_IDX) return -1;
  transop *t = &state->transops[slot];
  if (!t->decode) return -1;
  uint8_t frame[QIV_PKT_BUF_SIZE];
  int n = t->decode(t, frame, sizeof frame, payload, payload_len);
  t->rx_cnt++;
  if (n <= 0) return -1;
  // The sender puts the frame's destination in the header: a frame that
  // does not begin with it was not made with the key (a guess matches once
  // in 2^48). It teaches nothing and is not written.
  if (n < static_cast<int>(kEthDstOffset + QIV_MAC_SIZE) ||
      memcmp(frame + kEthDstOffset, pkt->dst_mac, QIV_MAC_SIZE) != 0) {
    char s[SOCK_TEXT_SIZE], m[MACSTR_SIZE];
    log_refusal(state, REFUSED_FRAME, "PACKET from %s naming %s: frame does not match its header, dropped",
                sock_to_cstr(s, orig_sender), macaddr_str(m, pkt->src_mac));
    return -1;
  }
  check_packet_peer_socket(state, from_ns, pkt->src_mac, orig_sender);
  log_line("sending to TAP %u", static_cast<unsigned>(n));
  ssize_t w = tuntap_write(&state->tap, frame, static_cast<size_t>(n));
  return w == n ? 0 : -1;
}
