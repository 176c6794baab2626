// Client state set-up and tear-down, the clock, and the registration at
// the name server (REGISTER_SUPER out, REGISTER_SUPER_ACK in, failover).
#include "overlay/name_client.h"

#include <arpa/inet.h>
#include <lzo/lzoconf.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>
#include <string.h>
#include <unistd.h>

#include "overlay/edge_seams.h"
#include "overlay/qiv.h"

// Holds the client's life cycle and its registration at a name server. Init must come first, since
// it clears the whole state, the transform slots included; the key goes in afterwards.
// update_name_server_reg then decides from the time it is given whether to send, picks and
// resolves the server, and sends a request with a fresh cookie. The ACK handler accepts an answer
// only if it matches the server address and cookie left in the state by that send. An accepted ACK
// sets the lifetime that times the next round.
#define QIV_MODULE "name_client"

namespace {

// Timers compare against times that start at 0; a monotonic clock counts
// from boot, so it is moved well past every interval.
constexpr time_t kClockBase = 1000000;

// With the base added, a last_registration_time of 0 lies far more than one lifetime back even
// just after boot, so the first registration is due at once.
time_t monotonic_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + kClockBase;
}

}  // namespace

// name_client_init already reads the clock through this pointer for start_time, so a replacement
// must be in place before init.
time_t (*edge_now)(void) = monotonic_now;

int name_client_init(name_client_state *state) {
  memset(state, 0, sizeof *state);
  state->start_time = edge_now();
  transop_null_init(&state->transops[TRANSOP_NULL_IDX]);
  transop_twofish_init(&state->transops[TRANSOP_TF_IDX]);
  transop_aes_init(&state->transops[TRANSOP_AESCBC_IDX]);
  state->daemon_mode = 1;
  // 0 is a valid descriptor, so the zeroed state would pass for an open socket; -1 marks it as not
  // open, and deinit tests for that.
  state->udp_sock = -1;
  state->mgmt_sock = -1;
  state->tap.fd = -1;
  state->drop_multicast = 1;
  state->registration_lifetime = REGISTRATION_LIFETIME_DEFAULT;
  state->registration_attempts = REGISTRATION_ATTEMPTS;
  state->name_server_sock.family = AF_INET;
  if (lzo_init() != LZO_E_OK) {
    log_line("LZO compression error");
    return -1;
  }
  return 0;
}

void name_client_deinit(name_client_state *state) {
  if (state->udp_sock >= 0) close(state->udp_sock);
  if (state->mgmt_sock >= 0) close(state->mgmt_sock);
  // Resetting both keeps a second deinit from closing a descriptor number that has since been
  // reused.
  state->udp_sock = state->mgmt_sock = -1;
  clear_peer_list(&state->pending_peers);
  clear_peer_list(&state->operational_peers);
  for (int i : {TRANSOP_TF_IDX, TRANSOP_NULL_IDX, TRANSOP_AESCBC_IDX}) {
    transop *t = &state->transops[i];
    if (t->deinit) t->deinit(t);
  }
}

// Only the Twofish slot receives the key; the result of its setup is handed straight back to the
// caller.
int name_client_setup_key(name_client_state *state, const uint8_t *key, size_t length) {
  return transop_twofish_setup(&state->transops[TRANSOP_TF_IDX], 0, key, length);
}

const char *current_name_server_host(const name_client_state *state) {
  return state->name_server_hosts[state->name_server_index];
}

// Splits "host:port" in a local copy, because strtok_r writes into its input; text beyond 47
// characters is cut off. Without a port the socket keeps the port it had. If the lookup succeeds
// but yields no IPv4 address, the old address stays too.
void resolve_name_server(peer_sock *sock, const char *text) {
  char copy[NAME_SERVER_HOST_SIZE];
  snprintf(copy, sizeof copy, "%s", text);
  char *save = nullptr;
  char *host = strtok_r(copy, ":", &save);
  char *port = host ? strtok_r(nullptr, ":", &save) : nullptr;
  if (!host) {
    log_line("Wrong name server parameter (-l <host:port>)");
    return;
  }
  if (port) {
    sock->port = static_cast<uint16_t>(atoi(port));
  } else {
    log_line("Bad name server parameter (-l <host:port>) %s %s:%s", text, host, "(none)");
  }
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) == 0) {
    if (res && res->ai_family == AF_INET) {
      const struct sockaddr_in *sin = reinterpret_cast<const struct sockaddr_in *>(res->ai_addr);
      memset(sock->addr, 0, sizeof sock->addr);
      memcpy(sock->addr, &sin->sin_addr.s_addr, QIV_IPV4_ADDR_SIZE);
      sock->family = AF_INET;
    } else {
      log_line("Failed to resolve name_server IPv4 address for %s", host);
    }
    freeaddrinfo(res);
  } else {
    log_line("Failed to resolve name_server host %s, assuming numeric", host);
    // kept: a text that is no address gives 255.255.255.255, and the
    // registrations go there until the host resolves.
    in_addr_t a = inet_addr(host);
    memset(sock->addr, 0, sizeof sock->addr);
    memcpy(sock->addr, &a, QIV_IPV4_ADDR_SIZE);
    sock->family = AF_INET;
  }
}

void send_REGISTER_SUPER(name_client_state *state, const peer_sock *sock) {
  common_header hdr = {};
  hdr.ttl = QIV_SEND_TTL;
  hdr.msg_type = MSG_TYPE_REGISTER_SUPER;
  memcpy(hdr.community, state->community, QIV_COMMUNITY_SIZE);
  memcpy(hdr.header_tag, state->header_tag, QIV_HEADER_TAG_SIZE);
  register_super_msg reg = {};
  // A guessable cookie would let anyone on the path answer for the server.
  if (qiv_random_bytes(reg.cookie, sizeof reg.cookie) != 0) {
    QIV_TRACE(TRACE_ERROR, "no random cookie: REGISTER_SUPER not sent");
    return;
  }
  // Each send replaces the expected cookie, so a late ACK to an earlier request no longer matches.
  // It is stored only once the random draw has succeeded.
  memcpy(state->registration_cookie, reg.cookie, QIV_COOKIE_SIZE);
  memcpy(reg.edge_mac, state->tap.mac, QIV_MAC_SIZE);
  uint8_t pkt[QIV_PKT_BUF_SIZE];
  size_t idx = 0;
  encode_REGISTER_SUPER(pkt, &idx, &hdr, &reg);
  char text[SOCK_TEXT_SIZE];
  log_line("send REGISTER_SUPER to %s", sock_to_cstr(text, sock));
  send_to_sock(state->udp_sock, pkt, idx, sock);
}

void update_name_server_reg(name_client_state *state, time_t now) {
  // An unanswered request is repeated after a tenth of the lifetime, otherwise a full lifetime
  // must pass. With a lifetime of 60, the retry comes once more than 6 seconds have gone by and
  // the regular renewal at 60.
  if (state->registration_outstanding &&
      state->last_registration_time + static_cast<time_t>(state->registration_lifetime / 10) < now) {
    log_line("update_name_server_reg: doing fast retry.");
  } else if (now < state->last_registration_time + static_cast<time_t>(state->registration_lifetime)) {
    return;
  }
  // Starting from 3, three sends count down to 0 and the fourth moves to the next server. That
  // send does not use up an attempt, so the new server gets four before the next move. With a
  // single server the index wraps back to the same one.
  if (state->registration_attempts == 0) {
    state->name_server_index++;
    if (state->name_server_index >= state->name_server_count) state->name_server_index = 0;
    log_line("Name server not responding - moving to %u of %u", state->name_server_index, state->name_server_count);
    state->registration_attempts = REGISTRATION_ATTEMPTS;
  } else {
    state->registration_attempts--;
  }
  // With several servers the index may just have changed, so the socket must be resolved again
  // before the send; the ACK handler also compares senders against it.
  if (state->re_resolve_name_server || state->name_server_count > 1)
    resolve_name_server(&state->name_server_sock, current_name_server_host(state));
  log_line("Registering with name_server (%s) (attempts left %u)", current_name_server_host(state),
           state->registration_attempts);
  send_REGISTER_SUPER(state, &state->name_server_sock);
  state->registration_outstanding = 1;
  // The lifetime runs from the send, not from the ACK, which leaves this time alone.
  state->last_registration_time = now;
}

void handle_REGISTER_SUPER_ACK(name_client_state *state, const common_header *hdr, const uint8_t *body, size_t rem,
                               time_t now, const peer_sock *sender) {
  if (!state->registration_outstanding) {
    log_line("Rx REGISTER_SUPER_ACK with no outstanding REGISTER_SUPER.");
    return;
  }
  register_super_ack_msg ack;
  size_t idx = 0;
  decode_REGISTER_SUPER_ACK(&ack, hdr, body, &rem, &idx);
  char mac[MACSTR_SIZE], from[SOCK_TEXT_SIZE], ext[SOCK_TEXT_SIZE];
  log_line("Rx REGISTER_SUPER_ACK myMAC=%s [%s] (external %s). Attempts %u", macaddr_str(mac, ack.edge_mac),
           sock_to_cstr(from, sender), sock_to_cstr(ext, &ack.sock), state->registration_attempts);
  // Only the server asked may answer; anyone else could shorten or stretch
  // the registration.
  if (sock_equal(sender, &state->name_server_sock) != 0) {
    log_line("Rx REGISTER_SUPER_ACK from a foreign sender: dropped.");
    return;
  }
  if (memcmp(ack.cookie, state->registration_cookie, QIV_COOKIE_SIZE) != 0) {
    log_line("Rx REGISTER_SUPER_ACK with wrong or old cookie.");
    return;
  }
  // kept: the backup server is only logged, never used.
  if (ack.num_sn != 0) {
    char backup[SOCK_TEXT_SIZE];
    log_line("Rx REGISTER_SUPER_ACK backup name_server at %s", sock_to_cstr(backup, &ack.backup_sock));
  }
  state->last_name_server_rx = now;
  state->registration_outstanding = 0;
  // An answer gives the current server its full count of attempts again, so only unanswered
  // requests in a row lead to a move.
  state->registration_attempts = REGISTRATION_ATTEMPTS;
  uint32_t life = ack.lifetime;
  // The server's value is clamped to 20 to 3600 seconds: 5 becomes 20 and 86400 becomes 3600. A
  // lifetime of 0 would otherwise make a registration due on every call.
  if (life < REGISTRATION_LIFETIME_MIN) life = REGISTRATION_LIFETIME_MIN;
  if (life > REGISTRATION_LIFETIME_MAX) life = REGISTRATION_LIFETIME_MAX;
  state->registration_lifetime = life;
}
