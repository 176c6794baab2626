// The pending and operational peer lists: REGISTER / REGISTER_ACK with
// peers, socket refresh and replacement, and the purge of stale peers.
#include <new>
#include <string.h>

#include "overlay/name_client.h"
#include "overlay/qiv.h"

#define QIV_MODULE "peers"

namespace {

constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

void fill_header(const name_client_state *state, common_header *hdr, uint32_t type) {
  memset(hdr, 0, sizeof *hdr);
  hdr->ttl = 2;
  hdr->msg_type = type;
  memcpy(hdr->community, state->community, QIV_COMMUNITY_SIZE);
  memcpy(hdr->header_tag, state->header_tag, QIV_HEADER_TAG_SIZE);
}

void log_sizes(const name_client_state *state) {
  log_line("Pending peers list size=%u", static_cast<unsigned>(peer_list_size(state->pending_peers)));
}

}  // namespace

peer_entry *find_peer_by_mac(peer_entry *list, const uint8_t mac[6]) {
  for (peer_entry *p = list; p; p = p->next) {
    if (memcmp(p->mac, mac, 6) == 0) return p;
  }
  return nullptr;
}

size_t peer_list_size(const peer_entry *list) {
  size_t n = 0;
  for (; list; list = list->next) n++;
  return n;
}

void peer_list_add(peer_entry **list, peer_entry *entry) {
  entry->next = *list;
  entry->last_seen = name_client_now();
  *list = entry;
}

size_t purge_peer_list(peer_entry **list, time_t before) {
  size_t removed = 0;
  for (peer_entry **link = list; *link;) {
    peer_entry *p = *link;
    if (p->last_seen < before) {
      *link = p->next;
      delete p;
      removed++;
    } else {
      link = &p->next;
    }
  }
  return removed;
}

size_t purge_expired_registrations(name_client_state *state, peer_entry **list) {
  time_t now = name_client_now();
  // Both lists are purged in the pass that finds the interval over.
  if (list == &state->operational_peers) {
    if (now < state->last_purge + PURGE_REGISTRATION_FREQ) return 0;
    state->last_purge = now;
  } else if (state->last_purge != now) {
    return 0;
  }
  QIV_TRACE(TRACE_INFO, "Purging old registrations");
  size_t n = purge_peer_list(list, now - REGISTRATION_TIMEOUT);
  QIV_TRACE(TRACE_INFO, "Remove %ld registrations", static_cast<long>(n));
  return n;
}

size_t clear_peer_list(peer_entry **list) {
  size_t n = 0;
  while (*list) {
    peer_entry *p = *list;
    *list = p->next;
    delete p;
    n++;
  }
  return n;
}

int is_empty_sock(const peer_sock *sock) {
  size_t n = sock->family == AF_INET6 ? 16 : 4;
  for (size_t i = 0; i < n; i++) {
    if (sock->addr[i]) return 0;
  }
  return 1;
}

void add_pending_peer(name_client_state *state, int /*from_name_server*/, const uint8_t mac[6],
                      const peer_sock *sock) {
  if (find_peer_by_mac(state->pending_peers, mac)) return;
  if (peer_list_size(state->pending_peers) >= PENDING_PEERS_MAX) {
    char m[MACSTR_SIZE];
    log_line("Pending peers list full (%u): %s not added", PENDING_PEERS_MAX, macaddr_str(m, mac));
    return;
  }
  peer_entry *p = new (std::nothrow) peer_entry();
  if (!p) return;
  memcpy(p->mac, mac, 6);
  p->sock = *sock;
  peer_list_add(&state->pending_peers, p);
  char m[MACSTR_SIZE], s[SOCK_TEXT_SIZE];
  log_line("=== new pending %s -> %s", macaddr_str(m, p->mac), sock_to_cstr(s, &p->sock));
  log_sizes(state);
  send_REGISTER(state, &p->sock);
}

void check_peer_socket(name_client_state *state, int from_name_server, const uint8_t mac[6],
                       const peer_sock *sock) {
  if (find_peer_by_mac(state->operational_peers, mac))
    update_peer_socket(state, from_name_server, mac, sock, name_client_now());
  else
    add_pending_peer(state, from_name_server, mac, sock);
}

void update_peer_socket(name_client_state *state, int from_name_server, const uint8_t mac[6],
                        const peer_sock *sock, time_t now) {
  if (is_empty_sock(sock) || memcmp(mac, kBroadcast, 6) == 0) return;
  peer_entry **link = &state->operational_peers;
  while (*link && memcmp((*link)->mac, mac, 6) != 0) link = &(*link)->next;
  peer_entry *p = *link;
  if (!p) return;
  if (sock_equal(&p->sock, sock) == 0) {
    p->last_seen = now;
    return;
  }
  if (from_name_server) return;
  char m[MACSTR_SIZE], a[SOCK_TEXT_SIZE], b[SOCK_TEXT_SIZE];
  log_line("Peer changed %s: %s -> %s", macaddr_str(m, mac), sock_to_cstr(a, &p->sock), sock_to_cstr(b, sock));
  *link = p->next;
  uint8_t saved[6];
  memcpy(saved, p->mac, 6);
  delete p;
  add_pending_peer(state, from_name_server, saved, sock);
}

void set_peer_operational(name_client_state *state, const uint8_t mac[6], const peer_sock *sock) {
  char m[MACSTR_SIZE], s[SOCK_TEXT_SIZE];
  log_line("set_peer_operational: %s -> %s", macaddr_str(m, mac), sock_to_cstr(s, sock));
  peer_entry **link = &state->pending_peers;
  while (*link && memcmp((*link)->mac, mac, 6) != 0) link = &(*link)->next;
  peer_entry *p = *link;
  if (!p) {
    log_line("Failed to find sender in pending_peers.");
    return;
  }
  *link = p->next;
  p->next = state->operational_peers;
  state->operational_peers = p;
  p->sock = *sock;
  log_line("=== new peer %s -> %s", macaddr_str(m, p->mac), sock_to_cstr(s, &p->sock));
  log_sizes(state);
  log_line("Operational peers list size=%u", static_cast<unsigned>(peer_list_size(state->operational_peers)));
  p->last_seen = name_client_now();
}

void send_REGISTER(name_client_state *state, const peer_sock *sock) {
  common_header hdr;
  fill_header(state, &hdr, MSG_TYPE_REGISTER);
  register_msg reg = {};
  const uint32_t cookie = REGISTER_COOKIE;
  const uint8_t c[4] = {static_cast<uint8_t>(cookie >> 24), static_cast<uint8_t>(cookie >> 16),
                        static_cast<uint8_t>(cookie >> 8), static_cast<uint8_t>(cookie)};
  memcpy(reg.cookie, c, 4);
  memcpy(reg.src_mac, state->tap.mac, 6);
  uint8_t pkt[QIV_PKT_BUF_SIZE];
  size_t idx = 0;
  encode_REGISTER(pkt, &idx, &hdr, &reg);
  char s[SOCK_TEXT_SIZE];
  log_line("send REGISTER %s", sock_to_cstr(s, sock));
  send_to_sock(state->udp_sock, pkt, idx, sock);
}

void send_REGISTER_ACK(name_client_state *state, const peer_sock *sock, const register_msg *reg) {
  common_header hdr;
  fill_header(state, &hdr, MSG_TYPE_REGISTER_ACK);
  register_msg ack = {};
  memcpy(ack.cookie, reg->cookie, 4);
  memcpy(ack.src_mac, state->tap.mac, 6);
  memcpy(ack.dst_mac, reg->src_mac, 6);
  uint8_t pkt[QIV_PKT_BUF_SIZE];
  size_t idx = 0;
  encode_REGISTER_ACK(pkt, &idx, &hdr, &ack);
  char s[SOCK_TEXT_SIZE];
  log_line("send REGISTER_ACK %s", sock_to_cstr(s, sock));
  send_to_sock(state->udp_sock, pkt, idx, sock);
}
