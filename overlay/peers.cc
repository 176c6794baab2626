// The pending and operational peer lists: REGISTER / REGISTER_ACK with
// peers, socket refresh and replacement, and the purge of stale peers.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

#include <new>

#include "overlay/edge_seams.h"
#include "overlay/name_client.h"
#include "overlay/qiv.h"

#define QIV_MODULE "peers"

namespace {

// Zeroes the whole header first, so fields not set here go out as zero and not as leftover stack
// bytes. Community and tag are copied at their full fixed size; no terminator is looked for.
void fill_header(const name_client_state *state, common_header *hdr, uint32_t type) {
  memset(hdr, 0, sizeof *hdr);
  hdr->ttl = QIV_SEND_TTL;
  hdr->msg_type = type;
  memcpy(hdr->community, state->community, QIV_COMMUNITY_SIZE);
  memcpy(hdr->header_tag, state->header_tag, QIV_HEADER_TAG_SIZE);
}

// A cookie nobody else can guess, drawn for each REGISTER.
void draw_cookie(uint8_t out[QIV_COOKIE_SIZE]) {
  if (getrandom(out, QIV_COOKIE_SIZE, 0) != QIV_COOKIE_SIZE) {
    // No random bytes: a cookie that a REGISTER_ACK can never carry back
    // would leave the peer unreachable, so take the clock's bits.
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    uint32_t v = static_cast<uint32_t>(t.tv_nsec) ^ static_cast<uint32_t>(t.tv_sec);
    memcpy(out, &v, QIV_COOKIE_SIZE);
  }
}

// Counts pending entries by socket, whatever their MACs, so that add_pending_peer can hold one
// socket to PENDING_PER_SOCKET places in the list.
size_t pending_from(const peer_entry *list, const peer_sock *sock) {
  size_t n = 0;
  for (; list; list = list->next)
    if (sock_equal(&list->sock, sock) == 0) n++;
  return n;
}

void log_sizes(const name_client_state *state) {
  log_line("Pending peers list size=%u", static_cast<unsigned>(peer_list_size(state->pending_peers)));
}

}  // namespace

// Works on either list. The entry stays owned by its list, so the pointer is good only until a
// purge or clear deletes it.
peer_entry *find_peer_by_mac(peer_entry *list, const uint8_t mac[6]) {
  for (peer_entry *p = list; p; p = p->next) {
    if (memcmp(p->mac, mac, QIV_MAC_SIZE) == 0) return p;
  }
  return nullptr;
}

size_t peer_list_size(const peer_entry *list) {
  size_t n = 0;
  for (; list; list = list->next) n++;
  return n;
}

// The list takes ownership: entry must come from new, because purging and clearing delete it. The
// time stamp starts its lifetime, so an entry that is never heard again still ages out.
void peer_list_add(peer_entry **list, peer_entry *entry) {
  entry->next = *list;
  entry->last_seen = edge_now();
  *list = entry;
}

size_t purge_peer_list(peer_entry **list, time_t before) {
  size_t removed = 0;
  // link is the pointer that leads to the current entry, either the list head or the next field
  // before it, so removing the first entry needs no special case. It moves on only past entries
  // that are kept.
  for (peer_entry **link = list; *link;) {
    peer_entry *p = *link;
    // The limit itself survives: with before = 100, an entry last seen at 99 goes and one seen at
    // 100 stays.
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

// Call it for the operational list first and then for the pending list within the same second. The
// first call decides whether the interval is over and sets last_purge to now; the second passes
// only because last_purge equals now.
size_t purge_expired_registrations(name_client_state *state, peer_entry **list) {
  time_t now = edge_now();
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
  // The head is moved on before the entry is deleted, so the list is valid at each step and ends
  // up null.
  while (*list) {
    peer_entry *p = *list;
    *list = p->next;
    delete p;
    n++;
  }
  return n;
}

// Looks at the address bytes alone, not the port. A family other than AF_INET6 is measured as
// IPv4.
int is_empty_sock(const peer_sock *sock) {
  size_t n = sock->family == AF_INET6 ? QIV_IPV6_ADDR_SIZE : QIV_IPV4_ADDR_SIZE;
  for (size_t i = 0; i < n; i++) {
    if (sock->addr[i]) return 0;
  }
  return 1;
}

// Puts an unknown MAC on the pending list and sends it one REGISTER. A MAC already pending keeps
// its first socket and cookie, and nothing more is sent for it. Both limits are checked before
// anything is allocated.
void add_pending_peer(name_client_state *state, int /*from_name_server*/, const uint8_t mac[6], const peer_sock *sock) {
  if (find_peer_by_mac(state->pending_peers, mac)) return;
  if (peer_list_size(state->pending_peers) >= PENDING_PEERS_MAX) {
    char m[MACSTR_SIZE];
    log_refusal(state, REFUSED_LIST_FULL, "Pending peers list full (%u): %s not added", PENDING_PEERS_MAX,
                macaddr_str(m, mac));
    return;
  }
  if (pending_from(state->pending_peers, sock) >= PENDING_PER_SOCKET) {
    char m[MACSTR_SIZE], t[SOCK_TEXT_SIZE];
    log_refusal(state, REFUSED_LIST_FULL, "Pending peers from %s full (%u): %s not added", sock_to_cstr(t, sock),
                PENDING_PER_SOCKET, macaddr_str(m, mac));
    return;
  }
  peer_entry *p = new (std::nothrow) peer_entry();
  if (!p) return;
  memcpy(p->mac, mac, QIV_MAC_SIZE);
  p->sock = *sock;
  peer_list_add(&state->pending_peers, p);
  char m[MACSTR_SIZE], s[SOCK_TEXT_SIZE];
  log_line("=== new pending %s -> %s", macaddr_str(m, p->mac), sock_to_cstr(s, &p->sock));
  log_sizes(state);
  // The cookie must be stored in the entry before the REGISTER leaves, since handle_REGISTER_ACK
  // accepts only an answer that carries it back.
  draw_cookie(p->cookie);
  send_REGISTER(state, &p->sock, p->cookie);
}

// An operational peer is only refreshed here, and only if the socket is its own; a different
// socket neither moves the peer nor opens a claim.
void check_peer_socket(name_client_state *state, int from_name_server, const uint8_t mac[6], const peer_sock *sock) {
  if (find_peer_by_mac(state->operational_peers, mac))
    update_peer_socket(state, from_name_server, mac, sock, edge_now());
  else
    add_pending_peer(state, from_name_server, mac, sock);
}

namespace {

// One round of a claim. The claimant is asked until it has answered, but the peer's present socket
// is asked in every round, because its silence is what settle_peer_claims waits for.
void send_claim_registers(name_client_state *state, peer_entry *p, time_t now) {
  if (!p->claim_acked) send_REGISTER(state, &p->claim_sock, p->claim_cookie);
  send_REGISTER(state, &p->sock, p->probe_cookie);
  p->claim_registers++;
  p->claim_sent = now;
}

// Traffic from the peer's own socket: whoever claims the peer is not it.
void peer_heard(name_client_state *state, peer_entry *p, time_t now) {
  p->last_seen = now;
  if (!p->claim_open) return;
  p->claim_open = 0;
  char m[MACSTR_SIZE], a[SOCK_TEXT_SIZE], b[SOCK_TEXT_SIZE];
  log_refusal(state, REFUSED_CLAIM_ENDED, "Claim for %s from %s dropped: %s is heard", macaddr_str(m, p->mac),
              sock_to_cstr(b, &p->claim_sock), sock_to_cstr(a, &p->sock));
}

}  // namespace

void update_peer_socket(name_client_state *state, int /*from_name_server*/, const uint8_t mac[6], const peer_sock *sock,
                        time_t now) {
  if (is_empty_sock(sock) || memcmp(mac, kMacBroadcast, QIV_MAC_SIZE) == 0) return;
  peer_entry *p = find_peer_by_mac(state->operational_peers, mac);
  if (!p) return;
  // Another socket can only claim the peer, and only with a checked PACKET
  // (check_packet_peer_socket): a REGISTER names any MAC without the key.
  if (sock_equal(&p->sock, sock) == 0) peer_heard(state, p, now);
}

// Starts the check that can move an operational peer to a new socket. An unknown MAC goes to the
// pending list. Frames relayed by the name server, empty sockets and the broadcast MAC cannot open
// a claim; they take the update_peer_socket path, which at most refreshes the peer.
void check_packet_peer_socket(name_client_state *state, int from_name_server, const uint8_t mac[6],
                              const peer_sock *sock) {
  peer_entry *p = find_peer_by_mac(state->operational_peers, mac);
  if (!p) {
    add_pending_peer(state, from_name_server, mac, sock);
    return;
  }
  time_t now = edge_now();
  if (from_name_server || is_empty_sock(sock) || memcmp(mac, kMacBroadcast, QIV_MAC_SIZE) == 0 ||
      sock_equal(&p->sock, sock) == 0) {
    update_peer_socket(state, from_name_server, mac, sock, now);
    return;
  }
  // A captured PACKET re-sent from anywhere passes the frame check too:
  // the claimant must answer, and the peer's socket must not.
  if (p->claim_open) return;  // one at a time; each ends within PEER_CLAIM_QUIET
  // All claim fields are reset before the first round is sent, because send_claim_registers reads
  // claim_acked and counts up claim_registers.
  p->claim_open = 1;
  p->claim_acked = 0;
  p->claim_registers = 0;
  p->claim_sock = *sock;
  p->claim_since = now;
  // Two separate cookies, so that an answer proves which of the two sockets received its REGISTER.
  draw_cookie(p->claim_cookie);
  draw_cookie(p->probe_cookie);
  char m[MACSTR_SIZE], a[SOCK_TEXT_SIZE], b[SOCK_TEXT_SIZE];
  log_refusal(state, REFUSED_CLAIM, "Claim for %s from %s while at %s: REGISTERs sent to both", macaddr_str(m, mac),
              sock_to_cstr(b, sock), sock_to_cstr(a, &p->sock));
  send_claim_registers(state, p, now);
}

// Moves the pending entry to the operational list by relinking it, without a copy or allocation,
// so pointers to it stay good. The peer takes the socket passed in, which may differ from the one
// stored while it was pending.
void set_peer_operational(name_client_state *state, const uint8_t mac[6], const peer_sock *sock) {
  char m[MACSTR_SIZE], s[SOCK_TEXT_SIZE];
  log_line("set_peer_operational: %s -> %s", macaddr_str(m, mac), sock_to_cstr(s, sock));
  peer_entry **link = &state->pending_peers;
  while (*link && memcmp((*link)->mac, mac, QIV_MAC_SIZE) != 0) link = &(*link)->next;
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
  // Counts as being heard, so the time spent pending does not bring the next purge closer.
  p->last_seen = edge_now();
}

void handle_REGISTER_ACK(name_client_state *state, const register_msg *ack, const peer_sock *sender) {
  char m[MACSTR_SIZE], s[SOCK_TEXT_SIZE];
  // An open claim is looked at first, as its answers come from a peer that is already operational.
  // Socket and cookie must both match: the probe cookie from the old socket ends the claim, the
  // claim cookie from the new one marks it answered. Anything else falls through to the pending
  // list.
  peer_entry *op = find_peer_by_mac(state->operational_peers, ack->src_mac);
  if (op && op->claim_open) {
    if (sock_equal(sender, &op->sock) == 0 && memcmp(op->probe_cookie, ack->cookie, 4) == 0) {
      peer_heard(state, op, edge_now());
      return;
    }
    if (sock_equal(sender, &op->claim_sock) == 0 && memcmp(op->claim_cookie, ack->cookie, 4) == 0) {
      op->claim_acked = 1;
      log_line("Claim for %s answered from %s", macaddr_str(m, ack->src_mac), sock_to_cstr(s, sender));
      return;
    }
  }
  peer_entry *p = find_peer_by_mac(state->pending_peers, ack->src_mac);
  if (!p) {
    log_refusal(state, REFUSED_COOKIE, "Failed to find sender in pending_peers.");
    return;
  }
  if (memcmp(p->cookie, ack->cookie, 4) != 0) {
    log_refusal(state, REFUSED_COOKIE, "REGISTER_ACK from %s for %s without our cookie: ignored",
                sock_to_cstr(s, sender), macaddr_str(m, ack->src_mac));
    return;
  }
  // The peer's socket becomes the one the answer came from; the cookie, not the address, ties it
  // to our REGISTER.
  set_peer_operational(state, ack->src_mac, sender);
}

// Drives open claims forward and has to be called repeatedly while peer_claims_open returns 1.
// Each claim ends in one of three ways: the peer is heard, the claimant never answers, or the
// claimant answered and the old socket stayed silent, which moves the peer.
void settle_peer_claims(name_client_state *state, time_t now) {
  for (peer_entry *p = state->operational_peers; p; p = p->next) {
    if (!p->claim_open) continue;
    time_t age = now - p->claim_since;
    // Opening the claim sent round one, so claim_registers is 1 and round two is due at one gap,
    // round three at two gaps, up to PEER_CLAIM_REGISTERS.
    if (p->claim_registers < PEER_CLAIM_REGISTERS && age >= PEER_CLAIM_REGISTER_GAP * p->claim_registers)
      send_claim_registers(state, p, now);
    char m[MACSTR_SIZE], a[SOCK_TEXT_SIZE], b[SOCK_TEXT_SIZE];
    if (!p->claim_acked) {
      // Only an unanswered claim lapses; the peer keeps its socket and a later PACKET may open a
      // new claim.
      if (age >= PEER_CLAIM_LAPSE) {
        p->claim_open = 0;
        log_refusal(state, REFUSED_CLAIM_ENDED, "Claim for %s from %s lapsed unanswered", macaddr_str(m, p->mac),
                    sock_to_cstr(b, &p->claim_sock));
      }
      continue;
    }
    // The peer's socket had its REGISTERs and time to answer them.
    if (p->claim_registers < PEER_CLAIM_REGISTERS || age < PEER_CLAIM_ANSWER_WAIT || now <= p->claim_sent ||
        now - p->last_seen < PEER_CLAIM_QUIET)
      continue;
    log_line("Peer changed %s: %s -> %s", macaddr_str(m, p->mac), sock_to_cstr(a, &p->sock),
             sock_to_cstr(b, &p->claim_sock));
    p->sock = p->claim_sock;
    // Without a fresh stamp the peer would carry its old silence into the next purge.
    p->last_seen = now;
    p->claim_open = p->claim_acked = 0;
  }
}

int peer_claims_open(const name_client_state *state) {
  for (const peer_entry *p = state->operational_peers; p; p = p->next)
    if (p->claim_open) return 1;
  return 0;
}

// Writes at most one line per cause in each REFUSAL_LOG_INTERVAL and counts the rest. If five more
// refusals follow a logged one within the interval, the next one after it is printed with "5 more
// like it". A zero refusal_logged means nothing was logged yet, so the first refusal is printed at
// once.
void log_refusal(name_client_state *state, refusal_cause cause, const char *format, ...) {
  time_t now = edge_now();
  if (state->refusal_logged[cause] && now - state->refusal_logged[cause] < REFUSAL_LOG_INTERVAL) {
    state->refusals_unlogged[cause]++;
    return;
  }
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (state->refusals_unlogged[cause])
    log_line("%s (%u more like it in %d s)", line, state->refusals_unlogged[cause], REFUSAL_LOG_INTERVAL);
  else
    log_line("%s", line);
  state->refusal_logged[cause] = now;
  state->refusals_unlogged[cause] = 0;
}

// src_mac is our TAP address: the receiver copies it into dst_mac of its answer. The cookie is the
// caller's, who must keep it to recognise that answer.
void send_REGISTER(name_client_state *state, const peer_sock *sock, const uint8_t cookie[4]) {
  common_header hdr;
  fill_header(state, &hdr, MSG_TYPE_REGISTER);
  register_msg reg = {};
  memcpy(reg.cookie, cookie, 4);
  memcpy(reg.src_mac, state->tap.mac, QIV_MAC_SIZE);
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
  // The asker's cookie goes back unchanged, and src_mac is our own MAC, because
  // handle_REGISTER_ACK on the other side finds its entry by src_mac and then compares the cookie.
  memcpy(ack.cookie, reg->cookie, 4);
  memcpy(ack.src_mac, state->tap.mac, QIV_MAC_SIZE);
  memcpy(ack.dst_mac, reg->src_mac, QIV_MAC_SIZE);
  uint8_t pkt[QIV_PKT_BUF_SIZE];
  size_t idx = 0;
  encode_REGISTER_ACK(pkt, &idx, &hdr, &ack);
  char s[SOCK_TEXT_SIZE];
  log_line("send REGISTER_ACK %s", sock_to_cstr(s, sock));
  send_to_sock(state->udp_sock, pkt, idx, sock);
}
