// The overlay client proper: its state record, the registration at the
// name server, the pending and operational peer lists, frame forwarding
// between the TAP device and the overlay, datagram dispatch, the
// management console and the select() loop. Start-up lives in edge_start.h.
//
// Every timer runs on edge_now() (monotonic seconds), which tests
// replace to drive the clock.
#ifndef OVERLAY_NAME_CLIENT_H
#define OVERLAY_NAME_CLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "overlay/qiv_wire.h"
#include "overlay/transop.h"
#include "overlay/tuntap_linux.h"

#define NAME_SERVER_HOST_SIZE 48
#define NAME_SERVER_MAX 2
#define QIV_COMMUNITY "TolvekLtd"
#define REGISTRATION_ATTEMPTS 3
#define REGISTRATION_LIFETIME_DEFAULT 60
#define REGISTRATION_LIFETIME_MIN 20
#define REGISTRATION_LIFETIME_MAX 3600
#define PURGE_REGISTRATION_FREQ 60
#define REGISTRATION_TIMEOUT 1200
// Anyone in the community can name new MACs; the list must not grow without end.
#define PENDING_PEERS_MAX 1024
// An edge names one MAC, its TAP's: a source socket naming more is refused.
#define PENDING_PER_SOCKET 4
// Peers and the key: only a sender with the key makes a PACKET whose frame
// begins with the header's destination MAC, so others' PACKETs teach and
// refresh nothing. A captured PACKET re-sent unchanged still passes (the
// payload carries neither integrity nor freshness): its frames reach TAP,
// and its sender can take a peer that is gone or not yet learned. A peer
// still at its socket answers the REGISTERs of any claim on it, and keeps
// it.
//
// A claimant takes a peer only once the peer's socket has been silent this
// long.
#define PEER_CLAIM_QUIET 30
// REGISTERs of a claim, to the claimant and to the peer's socket, this many
// seconds apart; the move waits this long for the peer's socket to answer.
#define PEER_CLAIM_REGISTERS 3
#define PEER_CLAIM_REGISTER_GAP 2
#define PEER_CLAIM_ANSWER_WAIT 5
// A claimant that has not answered by then loses its claim.
#define PEER_CLAIM_LAPSE 10
// Lines for refused datagrams: one per cause and interval.
#define REFUSAL_LOG_INTERVAL 60
#define MGMT_PORT_DEFAULT 5644

struct peer_entry {
  peer_entry *next;
  uint8_t community[QIV_COMMUNITY_SIZE];
  uint8_t mac[6];
  peer_sock sock;
  time_t last_seen;
  uint8_t cookie[4];  // of the REGISTER sent while pending
  // A new socket claiming an operational peer, opened by a checked PACKET
  // straight from it. The claimant and the peer's own socket are each sent
  // REGISTERs with a cookie of their own: an answer from the peer's socket,
  // or anything else heard there, ends the claim; the claimant's answer
  // and the peer's silence move the peer. Frames for the peer go through
  // the name server while the claim is open.
  uint8_t claim_open, claim_acked, claim_registers;
  uint8_t claim_cookie[4];  // to the claimant
  uint8_t probe_cookie[4];  // to the peer's socket
  peer_sock claim_sock;
  time_t claim_since;
  time_t claim_sent;  // the last of its REGISTERs
};

// Why a datagram was refused; each has its own summarised log line.
enum refusal_cause {
  REFUSED_LIST_FULL,
  REFUSED_COOKIE,
  REFUSED_CLAIM,
  REFUSED_CLAIM_ENDED,
  REFUSED_COMMUNITY,
  REFUSED_TYPE,
  REFUSED_FRAME,
  REFUSAL_CAUSES
};

struct name_client_state {
  int daemon_mode;
  uint8_t re_resolve_name_server;
  peer_sock name_server_sock;
  uint32_t name_server_index;
  uint32_t name_server_count;
  char name_server_hosts[NAME_SERVER_MAX][NAME_SERVER_HOST_SIZE];
  int registration_outstanding;
  uint8_t community[QIV_COMMUNITY_SIZE];
  char keyschedule_path[256];
  int encryption_disabled;
  int udp_sock;
  int mgmt_sock;
  tuntap_dev tap;
  int dhcp_mode;
  int allow_routing;
  int drop_multicast;
  transop transops[TRANSOP_SLOTS];
  uint32_t tx_transop_idx;
  peer_entry *operational_peers;
  peer_entry *pending_peers;
  time_t last_registration_time;
  uint32_t registration_lifetime;
  time_t last_p2p_rx;
  time_t last_name_server_rx;
  uint32_t registration_attempts;
  uint8_t registration_cookie[4];
  time_t start_time;
  uint32_t tx_p2p, rx_p2p;
  uint32_t tx_via_name_server, rx_via_name_server;
  uint8_t header_tag[QIV_HEADER_TAG_SIZE];
  time_t last_purge;  // of purge_expired_registrations
  time_t refusal_logged[REFUSAL_CAUSES];
  uint32_t refusals_unlogged[REFUSAL_CAUSES];
};

// Zeroes the state and sets it up; -1 when the compression self-check fails.
int name_client_init(name_client_state *state);
void name_client_deinit(name_client_state *state);
int name_client_setup_key(name_client_state *state, const uint8_t *key, size_t length);

// Registration.
void update_name_server_reg(name_client_state *state, time_t now);
void send_REGISTER_SUPER(name_client_state *state, const peer_sock *sock);
void resolve_name_server(peer_sock *sock, const char *text);
const char *current_name_server_host(const name_client_state *state);
void handle_REGISTER_SUPER_ACK(name_client_state *state, const common_header *hdr, const uint8_t *body, size_t rem,
                               time_t now, const peer_sock *sender);

// Peers.
peer_entry *find_peer_by_mac(peer_entry *list, const uint8_t mac[6]);
size_t peer_list_size(const peer_entry *list);
void peer_list_add(peer_entry **list, peer_entry *entry);
size_t purge_peer_list(peer_entry **list, time_t before);
size_t purge_expired_registrations(name_client_state *state, peer_entry **list);
size_t clear_peer_list(peer_entry **list);
int is_empty_sock(const peer_sock *sock);
void add_pending_peer(name_client_state *state, int from_name_server, const uint8_t mac[6], const peer_sock *sock);
void check_peer_socket(name_client_state *state, int from_name_server, const uint8_t mac[6], const peer_sock *sock);
void update_peer_socket(name_client_state *state, int from_name_server, const uint8_t mac[6], const peer_sock *sock,
                        time_t now);
// A PACKET whose frame passed the check: as check_peer_socket, and one
// straight from a new socket opens a claim on the operational peer.
void check_packet_peer_socket(name_client_state *state, int from_name_server, const uint8_t mac[6],
                              const peer_sock *sock);
void set_peer_operational(name_client_state *state, const uint8_t mac[6], const peer_sock *sock);
// A received REGISTER_ACK: taken only with the cookie drawn for that MAC.
void handle_REGISTER_ACK(name_client_state *state, const register_msg *ack, const peer_sock *sender);
// Sends the claims' further REGISTERs, drops lapsed claims and moves the
// peers whose claims are proven.
void settle_peer_claims(name_client_state *state, time_t now);
// Whether a claim is open: its REGISTERs are due within seconds.
int peer_claims_open(const name_client_state *state);
// Sends a REGISTER with the given cookie.
void send_REGISTER(name_client_state *state, const peer_sock *sock, const uint8_t cookie[4]);
// The line for a refused datagram, or a count of them at the interval's end.
void log_refusal(name_client_state *state, refusal_cause cause, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void send_REGISTER_ACK(name_client_state *state, const peer_sock *sock, const register_msg *reg);

// Frame forwarding.
void read_from_tap(name_client_state *state);
int is_ip6_multicast_mac(const uint8_t *frame, size_t len);
int is_ip4_multicast_mac(const uint8_t *frame, size_t len);
void send_tap_frame(name_client_state *state, const uint8_t *frame, size_t len);
uint32_t tx_transform_index(const name_client_state *state);
int tick_transforms(name_client_state *state, time_t now);
int find_peer_address(name_client_state *state, const uint8_t mac[6], peer_sock *out);
int send_PACKET(name_client_state *state, const uint8_t mac[6], const uint8_t *pkt, size_t len);
int handle_PACKET(name_client_state *state, const common_header *hdr, const packet_msg *pkt,
                  const peer_sock *orig_sender, const uint8_t *payload, size_t payload_len);

// Dispatch, console and loop.
void read_from_udp_socket(name_client_state *state);
// One received datagram, as read_from_udp_socket hands it on.
void name_client_dispatch(name_client_state *state, const uint8_t *udp_buf, size_t len, const peer_sock *sender,
                          time_t now);
void read_from_mgmt_socket(name_client_state *state, int *keep_running);
// The console's answer to one request from a loopback sender; the reply
// length (0: none).
size_t name_client_console(name_client_state *state, const uint8_t *req, size_t len, time_t now, char *reply,
                           size_t reply_size, int *keep_running);
void send_DEREGISTER(name_client_state *state, const peer_sock *sock);
int run_name_client_loop(name_client_state *state);

#endif
