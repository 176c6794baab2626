// The client's select() loop, the dispatch of received datagrams by
// message type, the management console, and the shutdown.
#include <arpa/inet.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

#include "overlay/edge_seams.h"
#include "overlay/name_client.h"
#include "overlay/qiv.h"

// Waits on the UDP socket, the console socket and the TAP device together, and does the timed work
// after each wait. A datagram passes from read_from_udp_socket to name_client_dispatch, which
// checks its community and hands it on by type. A console request passes through
// read_from_mgmt_socket to name_client_console, which can end the loop through keep_running. They
// share one name_client_state and run in turn, so a handler that blocks holds up the timers as
// well.
#define QIV_MODULE "edge_loop"

namespace {

// Whether a socket field starts at off and fits in the len bytes: the
// decoder marks a cut-short field as a valid-looking 0.0.0.0:0.
bool sock_field_complete(const uint8_t *buf, size_t len, size_t off) {
  // The two family bytes must be there before they are read; the IPv6 bit in them then selects the
  // full size. A field at offset 20 of a 21-byte datagram already ends here.
  if (len < off + 2) return false;
  uint16_t family = static_cast<uint16_t>(buf[off] << 8 | buf[off + 1]);
  bool v6 = (family & QIV_SOCK_IPV6_BIT) != 0;
  return len >= off + (v6 ? QIV_SOCK_IPV6_SIZE : QIV_SOCK_IPV4_SIZE);
}

// A socket named in a body redirects replies; only the name server may do
// that, for the edges it relays.
bool trust_carried_sock(const name_client_state *state, const common_header *hdr, const peer_sock *sender) {
  // Both flags come from the datagram itself, so the sender's address is compared with the name
  // server's as well. If any part fails, the caller keeps the address the datagram came from.
  return (hdr->flags & FLAG_SOCKET) && (hdr->flags & FLAG_FROM_NAME_SERVER) &&
         sock_equal(sender, &state->name_server_sock) == 0;
}

// Returns the new text length, so calls chain by passing it back as used. vsnprintf reports the
// length it wanted: with size 10, used 4 and 8 characters to add, after is 12, so the text is cut
// and 9 is returned. Later calls then add nothing.
size_t append(char *buf, size_t size, size_t used, const char *format, ...) __attribute__((format(printf, 4, 5)));
size_t append(char *buf, size_t size, size_t used, const char *format, ...) {
  // Keeps size - used from wrapping round to a huge room.
  if (used >= size) return used;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf + used, size - used, format, ap);
  va_end(ap);
  if (n < 0) return used;
  size_t after = used + static_cast<size_t>(n);
  return after < size ? after : size - 1;
}

constexpr char kHelp[] =
    "Help for edge management console:\n  stop    Gracefully exit edge\n  help    This help message\n"
    "  +verb   Increase verbosity of logging\n  -verb   Decrease verbosity of logging\n"
    "  reload  Re-read the keyschedule\n  <enter> Display statistics\n\n";

bool starts(const uint8_t *req, size_t len, const char *word) {
  // The request is raw bytes without a terminator, so its length is tested before memcmp reads it.
  size_t n = strlen(word);
  return len >= n && memcmp(req, word, n) == 0;
}

}  // namespace

void name_client_dispatch(name_client_state *state, const uint8_t *udp_buf, size_t len, const peer_sock *sender,
                          time_t now) {
  char s1[SOCK_TEXT_SIZE], s2[SOCK_TEXT_SIZE], m1[MACSTR_SIZE], m2[MACSTR_SIZE];
  log_line("### Rx UDP (%d) from %s", static_cast<int>(len), sock_to_cstr(s1, sender));
  common_header hdr = {};
  // rem counts the bytes left and idx is the read position. Both are passed to each decoder by
  // address, and afterwards they describe the payload.
  size_t rem = len, idx = 0;
  if (decode_common(&hdr, udp_buf, &rem, &idx) < 0) {
    log_line("Failed to decode common section in QIV_UDP");
    return;
  }
  int from_ns = (hdr.flags & FLAG_FROM_NAME_SERVER) != 0;
  // The whole fixed-size field is compared, so the bytes after the name must match too.
  if (memcmp(hdr.community, state->community, QIV_COMMUNITY_SIZE) != 0) {
    log_refusal(state, REFUSED_COMMUNITY, "Received packet with invalid community");
    return;
  }
  // orig is the address the sending edge is taken to have: the datagram's source, unless the name
  // server relayed it and named another socket in the body.
  peer_sock orig = *sender;
  // Kept apart because decoding moves idx, while the socket offsets below count from the start of
  // the body.
  const size_t body = idx;
  switch (hdr.msg_type) {
    case MSG_TYPE_PACKET: {
      packet_msg pkt;
      decode_PACKET(&pkt, &hdr, udp_buf, &rem, &idx);
      if ((hdr.flags & FLAG_SOCKET) && !sock_field_complete(udp_buf, len, body + QIV_PACKET_SOCK_OFFSET)) {
        log_line("Rx PACKET with a cut-short socket: dropped");
        return;
      }
      if (trust_carried_sock(state, &hdr, sender)) orig = pkt.sock;
      log_line("Rx PACKET from %s (%s)", sock_to_cstr(s1, sender), sock_to_cstr(s2, &orig));
      handle_PACKET(state, &hdr, &pkt, &orig, udp_buf + idx, rem);
      break;
    }
    case MSG_TYPE_REGISTER: {
      register_msg reg;
      decode_REGISTER(&reg, &hdr, udp_buf, &rem, &idx);
      if ((hdr.flags & FLAG_SOCKET) && !sock_field_complete(udp_buf, len, body + QIV_REGISTER_SOCK_OFFSET)) {
        log_line("Rx REGISTER with a cut-short socket: dropped");
        return;
      }
      if (trust_carried_sock(state, &hdr, sender)) orig = reg.sock;
      log_line("Rx REGISTER src=%s dst=%s from peer %s (%s)", macaddr_str(m1, reg.src_mac),
               macaddr_str(m2, reg.dst_mac), sock_to_cstr(s1, sender), sock_to_cstr(s2, &orig));
      // The peer's socket is checked only if the REGISTER names this client's own MAC, but the
      // acknowledgement goes out either way.
      if (memcmp(reg.dst_mac, state->tap.mac, QIV_MAC_SIZE) == 0) check_peer_socket(state, from_ns, reg.src_mac, &orig);
      send_REGISTER_ACK(state, &orig, &reg);
      break;
    }
    case MSG_TYPE_REGISTER_ACK: {
      register_msg reg;
      decode_REGISTER_ACK(&reg, &hdr, udp_buf, &rem, &idx);
      // The carried socket is taken without trust_carried_sock because orig is only logged here;
      // the handler gets the real sender.
      if ((hdr.flags & FLAG_SOCKET) && sock_field_complete(udp_buf, len, body + QIV_REGISTER_SOCK_OFFSET))
        orig = reg.sock;
      log_line("Rx REGISTER_ACK src=%s dst=%s from peer %s (%s)", macaddr_str(m1, reg.src_mac),
               macaddr_str(m2, reg.dst_mac), sock_to_cstr(s1, sender), sock_to_cstr(s2, &orig));
      handle_REGISTER_ACK(state, &reg, sender);
      break;
    }
    case MSG_TYPE_REGISTER_SUPER_ACK: handle_REGISTER_SUPER_ACK(state, &hdr, udp_buf + idx, rem, now, sender); break;
    default:
      log_refusal(state, REFUSED_TYPE, "Unable to handle packet type %d: ignored", static_cast<int>(hdr.msg_type));
      break;
  }
}

void read_from_udp_socket(name_client_state *state) {
  uint8_t buf[QIV_PKT_BUF_SIZE];
  struct sockaddr_in from = {};
  socklen_t fromlen = sizeof from;
  ssize_t n = recvfrom(state->udp_sock, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &fromlen);
  if (n < 0) {
    log_line("recvfrom failed with %s", strerror(errno));
    return;
  }
  peer_sock sender = {};
  sender.family = AF_INET;
  sender.port = ntohs(from.sin_port);
  // The address stays in network byte order while the port is converted to host order. Code that
  // fills or compares a peer_sock has to keep to that.
  memcpy(sender.addr, &from.sin_addr.s_addr, QIV_IPV4_ADDR_SIZE);
  name_client_dispatch(state, buf, static_cast<size_t>(n), &sender, edge_now());
}

size_t name_client_console(name_client_state *state, const uint8_t *req, size_t len, time_t now, char *reply,
                           size_t reply_size, int *keep_running) {
  if (reply_size == 0) return 0;
  reply[0] = '\0';
  // kept: a request counts by its first bytes alone ("stopping" stops).
  if (starts(req, len, "stop")) {
    log_line("stop command received.");
    *keep_running = 0;
    // Length 0 makes read_from_mgmt_socket send nothing, so a stop request gets no answer.
    return 0;
  }
  if (starts(req, len, "help")) {
    traceLevel++;  // kept: "help" raises the level too; console sessions have always seen that
    return append(reply, reply_size, 0, "%s", kHelp);
  }
  if (starts(req, len, "+verb")) {
    traceLevel++;
    log_line("+verb traceLevel=%u", static_cast<unsigned>(traceLevel));
    return append(reply, reply_size, 0, "> +OK traceLevel=%u\n", static_cast<unsigned>(traceLevel));
  }
  if (starts(req, len, "-verb")) {
    size_t n;
    // The level does not go below 0; a request made there is answered with -NOK.
    if (traceLevel > 0) {
      traceLevel--;
      n = append(reply, reply_size, 0, "> -OK traceLevel=%u\n", static_cast<unsigned>(traceLevel));
    } else {
      n = append(reply, reply_size, 0, "> -NOK traceLevel=%u\n", static_cast<unsigned>(traceLevel));
    }
    log_line("-verb traceLevel=%u", static_cast<unsigned>(traceLevel));
    return n;
  }
  // "reload" needs a key schedule, and this build never has one: it falls
  // through to the statistics.
  QIV_TRACE(TRACE_DEBUG, "mgmt status rq");
  // A request that matched no word above, an empty line included, ends up here. Each append
  // continues at n, so a full buffer cuts the text at its end.
  size_t n = append(reply, reply_size, 0, "Statistics for edge\n");
  n = append(reply, reply_size, n, "uptime %lu\n", static_cast<unsigned long>(now - state->start_time));
  n = append(reply, reply_size, n, "paths  super:%u,%u p2p:%u,%u\n", state->tx_via_name_server,
             state->rx_via_name_server, state->tx_p2p, state->rx_p2p);
  const transop *t = state->transops;
  n = append(reply, reply_size, n, "trans:null |%6u|%6u|\ntrans:tf   |%6u|%6u|\ntrans:aes  |%6u|%6u|\n", t[0].tx_cnt,
             t[0].rx_cnt, t[1].tx_cnt, t[1].rx_cnt, t[2].tx_cnt, t[2].rx_cnt);
  n = append(reply, reply_size, n, "peers  pend:%u full:%u\n",
             static_cast<unsigned>(peer_list_size(state->pending_peers)),
             static_cast<unsigned>(peer_list_size(state->operational_peers)));
  // Times are seconds of the clock behind now, not calendar time, and each is followed by its age.
  // A last_p2p_rx of 90 at now 100 prints as p2p:90(10 sec ago).
  n = append(reply, reply_size, n, "last   super:%lu(%ld sec ago) p2p:%lu(%ld sec ago)\n",
             static_cast<unsigned long>(state->last_name_server_rx),
             static_cast<long>(now - state->last_name_server_rx), static_cast<unsigned long>(state->last_p2p_rx),
             static_cast<long>(now - state->last_p2p_rx));
  QIV_TRACE(TRACE_DEBUG, "mgmt status sending: %s", reply);
  return n;
}

void read_from_mgmt_socket(name_client_state *state, int *keep_running) {
  uint8_t req[QIV_PKT_BUF_SIZE];
  struct sockaddr_in from = {};
  socklen_t fromlen = sizeof from;
  ssize_t n = recvfrom(state->mgmt_sock, req, sizeof req, 0, reinterpret_cast<struct sockaddr *>(&from), &fromlen);
  if (n < 0) {
    log_line("mgmt recvfrom failed with %s", strerror(errno));
    return;
  }
  // The console can stop the client: only local users may reach it.
  if (from.sin_family != AF_INET || (ntohl(from.sin_addr.s_addr) >> IN_CLASSA_NSHIFT) != IN_LOOPBACKNET) {
    log_line("mgmt request from a non-loopback sender ignored");
    return;
  }
  char reply[QIV_PKT_BUF_SIZE];
  size_t len = name_client_console(state, req, static_cast<size_t>(n), edge_now(), reply, sizeof reply, keep_running);
  if (len > 0) sendto(state->mgmt_sock, reply, len, 0, reinterpret_cast<struct sockaddr *>(&from), fromlen);
}

// kept: the shutdown step stays, though the name server has no use for it.
void send_DEREGISTER(name_client_state * /*state*/, const peer_sock * /*sock*/) {}

int run_name_client_loop(name_client_state *state) {
  int keep_running = 1;
  time_t last_tick = 0, last_ifaddr = 0;
  for (int fd : {state->udp_sock, state->mgmt_sock, state->tap.fd}) {
    // FD_SET with a descriptor of FD_SETSIZE or more would write outside the set. The loop is
    // skipped then, but the shutdown below still runs.
    if (fd >= FD_SETSIZE) {
      log_line("descriptor %d too high for select()", fd);
      keep_running = 0;
    }
  }
  while (keep_running) {
    fd_set rfds;
    // select() overwrites the set with the descriptors that are ready, so it is built anew on each
    // pass.
    FD_ZERO(&rfds);
    int max_fd = -1;
    for (int fd : {state->udp_sock, state->mgmt_sock, state->tap.fd}) {
      if (fd < 0) continue;
      FD_SET(fd, &rfds);
      if (fd > max_fd) max_fd = fd;
    }
    // An open claim sends REGISTERs seconds apart.
    struct timeval wait = {peer_claims_open(state) ? 1 : 10, 0};
    int rc = select(max_fd + 1, &rfds, nullptr, nullptr, &wait);
    time_t now = edge_now();
    // The test is strict and counts whole seconds: after a tick at 100 the next one comes at 111
    // or later.
    if (now - last_tick > 10) {
      last_tick = now;
      tick_transforms(state, now);
    }
    // After a timeout or an error the set does not name ready descriptors, so only the reads are
    // skipped. The work below runs on every pass, and the 1 or 10 second wait bounds how long it
    // can be put off on an idle link.
    if (rc > 0) {
      if (state->udp_sock >= 0 && FD_ISSET(state->udp_sock, &rfds)) read_from_udp_socket(state);
      if (state->mgmt_sock >= 0 && FD_ISSET(state->mgmt_sock, &rfds)) read_from_mgmt_socket(state, &keep_running);
      if (state->tap.fd >= 0 && FD_ISSET(state->tap.fd, &rfds)) read_from_tap(state);
    }
    update_name_server_reg(state, now);
    settle_peer_claims(state, now);
    size_t removed = purge_expired_registrations(state, &state->operational_peers);
    removed += purge_expired_registrations(state, &state->pending_peers);
    if (removed)
      log_line("Peer removed: pending=%u, operational=%u", static_cast<unsigned>(peer_list_size(state->pending_peers)),
               static_cast<unsigned>(peer_list_size(state->operational_peers)));
    // A DHCP client can change the device's address while the loop runs, so it is read again. The
    // real gap is somewhat over 30 seconds, depending on when select() returns.
    if (state->dhcp_mode && now - last_ifaddr > 30) {
      log_line("Re-checking dynamic IP address.");
      tuntap_get_address(&state->tap);
      last_ifaddr = now;
    }
  }
  send_DEREGISTER(state, &state->name_server_sock);
  if (state->udp_sock >= 0) close(state->udp_sock);
  // A descriptor of -1 means closed, and the loop's own tests skip negative ones.
  state->udp_sock = -1;
  if (state->tap.fd >= 0) tuntap_close(&state->tap);
  state->tap.fd = -1;
  name_client_deinit(state);
  return 0;
}
