// The baseline for edge's throughput: the least a TAP-to-UDP forwarder of
// edge's design does. One select() loop over the UDP socket and the TAP
// device, at most one read from each per pass; every frame becomes a
// PACKET of the same header and the same Twofish transform as edge's, sent
// to one fixed peer, and every datagram is decoded back onto TAP. No
// peers, no name server, no log lines.
// Usage: QIV_KEY=key overlay_forwarder DEVICE ADDRESS NETMASK PORT PEER-ADDRESS PEER-PORT
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/number.h"
#include "overlay/edge_start.h"
#include "overlay/name_client.h"
#include "overlay/qiv.h"

namespace {

constexpr int kMtu = 1400;  // edge's default

struct forwarder {
  tuntap_dev tap;
  int udp_sock;
  sockaddr_in peer;
  transop tf;
  common_header hdr;
  packet_msg pkt;
};

void from_tap(forwarder *f) {
  uint8_t frame[QIV_PKT_BUF_SIZE];
  ssize_t n = tuntap_read(&f->tap, frame, sizeof frame);
  if (n < 14) return;
  memcpy(f->pkt.dst_mac, frame, 6);
  uint8_t buf[QIV_PKT_BUF_SIZE];
  size_t idx = 0;
  encode_PACKET(buf, &idx, &f->hdr, &f->pkt);
  int len = f->tf.encode(&f->tf, buf + idx, sizeof buf - idx, frame, static_cast<size_t>(n));
  f->tf.tx_cnt++;
  if (len <= 0) return;
  sendto(f->udp_sock, buf, idx + static_cast<size_t>(len), 0, reinterpret_cast<sockaddr *>(&f->peer), sizeof f->peer);
}

void from_udp(forwarder *f) {
  uint8_t buf[QIV_PKT_BUF_SIZE];
  ssize_t n = recv(f->udp_sock, buf, sizeof buf, 0);
  if (n <= 0) return;
  common_header hdr = {};
  packet_msg pkt;
  size_t rem = static_cast<size_t>(n), idx = 0;
  if (decode_common(&hdr, buf, &rem, &idx) < 0 || hdr.msg_type != MSG_TYPE_PACKET) return;
  decode_PACKET(&pkt, &hdr, buf, &rem, &idx);
  if (pkt.transform != f->tf.transform_id) return;
  uint8_t frame[QIV_PKT_BUF_SIZE];
  int len = f->tf.decode(&f->tf, frame, sizeof frame, buf + idx, rem);
  f->tf.rx_cnt++;
  if (len > 0) tuntap_write(&f->tap, frame, static_cast<size_t>(len));
}

}  // namespace

int main(int argc, char **argv) {
  int port = 0, peer_port = 0;
  forwarder f = {};
  f.peer.sin_family = AF_INET;
  if (argc != 7 || !number_parse_int(argv[4], 1, 65535, &port) || !number_parse_int(argv[6], 1, 65535, &peer_port) ||
      inet_pton(AF_INET, argv[5], &f.peer.sin_addr) != 1) {
    fprintf(stderr, "usage: QIV_KEY=key %s DEVICE ADDRESS NETMASK PORT PEER-ADDRESS PEER-PORT\n", argv[0]);
    return 2;
  }
  f.peer.sin_port = htons(static_cast<uint16_t>(peer_port));
  const char *key = getenv("QIV_KEY");
  if (!key) key = "";
  traceLevel = TRACE_ERROR;
  if (tuntap_open(&f.tap, argv[1], "static", argv[2], argv[3], "", kMtu) < 0) return 1;
  if (transop_twofish_setup(&f.tf, 0, reinterpret_cast<const uint8_t *>(key), strlen(key)) != 0) return 1;
  f.udp_sock = open_socket(port, 1);
  if (f.udp_sock < 0) return 1;
  f.hdr.ttl = 2;
  f.hdr.msg_type = MSG_TYPE_PACKET;
  memcpy(f.hdr.community, QIV_COMMUNITY, sizeof QIV_COMMUNITY - 1);
  memcpy(f.pkt.src_mac, f.tap.mac, 6);
  f.pkt.transform = f.tf.transform_id;
  printf("forwarding %s\n", f.tap.name);
  fflush(stdout);
  int max_fd = f.udp_sock > f.tap.fd ? f.udp_sock : f.tap.fd;
  if (max_fd >= FD_SETSIZE) return 1;
  for (;;) {
    fd_set rfds;
    FD_ZERO(&rfds);
    FD_SET(f.udp_sock, &rfds);
    FD_SET(f.tap.fd, &rfds);
    struct timeval wait = {10, 0};
    if (select(max_fd + 1, &rfds, nullptr, nullptr, &wait) <= 0) continue;
    if (FD_ISSET(f.udp_sock, &rfds)) from_udp(&f);
    if (FD_ISSET(f.tap.fd, &rfds)) from_tap(&f);
  }
}
