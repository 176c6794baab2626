// The client core on loopback sockets with a driven clock: registration
// timing, lifetime clamps, failover, the acknowledgement checks, the peer
// state table and purge, the pending cap, the datagram dispatch (built by
// hand here, byte by byte, not with the client's codec), the console, the
// received frame's check against its header and the claims on a peer's
// socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "overlay/edge_seams.h"
#include "overlay/name_client.h"
#include "overlay/qiv.h"
#include "overlay/qiv_secrets.h"

namespace {

using Bytes = std::vector<uint8_t>;

time_t g_now = 5000000;
time_t fake_now() { return g_now; }

int udp_on_loopback(uint16_t *port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
  *port = ntohs(a.sin_port);
  return fd;
}

peer_sock loop_sock(uint16_t port) {
  peer_sock s = {};
  s.family = AF_INET;
  s.port = port;
  s.addr[0] = 127;
  s.addr[3] = 1;
  return s;
}

void put16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

Bytes header(uint16_t type, uint16_t flags, const char *community = "TolvekLtd") {
  Bytes b = {2, 2};
  put16(b, static_cast<uint16_t>(flags | type));
  uint8_t c[16] = {};
  memcpy(c, community, strnlen(community, 16));
  b.insert(b.end(), c, c + 16);
  b.insert(b.end(), 32, 0);
  return b;
}

void put_sock(Bytes &b, const peer_sock &s) {
  put16(b, 0);
  put16(b, s.port);
  b.insert(b.end(), s.addr, s.addr + 4);
}

const uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t kMacB[6] = {0x02, 0, 0, 0, 0, 0x0b};

class NameClient : public ::testing::Test {
 protected:
  void SetUp() override {
    edge_now = fake_now;
    g_now = 5000000;
    ASSERT_EQ(name_client_init(&st), 0);
    memcpy(st.community, "TolvekLtd", 9);
    memcpy(st.tap.mac, kMacA, 6);
    uint16_t p;
    st.udp_sock = udp_on_loopback(&p);
    srv = udp_on_loopback(&srv_port);
    peer = udp_on_loopback(&peer_port);
    st.name_server_sock = loop_sock(srv_port);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv), 0);
    st.tap.fd = sv[0];
    tap_peer = sv[1];
  }
  void TearDown() override {
    close(st.tap.fd);
    close(tap_peer);
    close(srv);
    close(peer);
    name_client_deinit(&st);
  }
  // The next datagram on fd, or empty after 200 ms.
  static Bytes next(int fd, int ms = 200) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return {};
    uint8_t buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }
  static int drain(int fd) {
    int n = 0;
    while (!next(fd, 20).empty()) n++;
    return n;
  }
  void dispatch(const Bytes &b, const peer_sock &from) { name_client_dispatch(&st, b.data(), b.size(), &from, g_now); }
  Bytes super_ack(const uint8_t cookie[4], uint16_t lifetime) {
    Bytes b = header(6, 0);
    b.insert(b.end(), cookie, cookie + 4);
    b.insert(b.end(), kMacA, kMacA + 6);
    put16(b, lifetime);
    put_sock(b, loop_sock(1234));
    b.push_back(0);
    return b;
  }
  name_client_state st;
  int srv = -1, peer = -1, tap_peer = -1;
  uint16_t srv_port = 0, peer_port = 0;
};

TEST_F(NameClient, RegisterSuperOnTheWireAndFastRetry) {
  update_name_server_reg(&st, g_now);
  Bytes rs = next(srv);
  ASSERT_EQ(rs.size(), 66u);
  EXPECT_EQ(rs[0], 2);
  EXPECT_EQ(rs[3], 5);
  EXPECT_EQ(memcmp(rs.data() + 52, st.registration_cookie, 4), 0);
  EXPECT_EQ(memcmp(rs.data() + 56, kMacA, 6), 0);
  EXPECT_EQ(st.registration_attempts, 2u);
  g_now += 6;  // lifetime 60: a retry only after more than 6 s
  update_name_server_reg(&st, g_now);
  EXPECT_TRUE(next(srv, 20).empty());
  g_now += 1;
  update_name_server_reg(&st, g_now);
  Bytes again = next(srv);
  ASSERT_EQ(again.size(), 66u);
  EXPECT_EQ(st.registration_attempts, 1u);
}

TEST_F(NameClient, LifetimeClampsAndAckChecks) {
  struct Case {
    uint16_t sent;
    uint32_t kept;
  } cases[] = {{5, 20}, {7200, 3600}, {300, 300}};
  for (const Case &c : cases) {
    st.registration_outstanding = 0;
    st.last_registration_time = 0;
    update_name_server_reg(&st, g_now);
    drain(srv);
    dispatch(super_ack(st.registration_cookie, c.sent), st.name_server_sock);
    EXPECT_EQ(st.registration_lifetime, c.kept) << c.sent;
    EXPECT_EQ(st.registration_outstanding, 0);
    EXPECT_EQ(st.registration_attempts, 3u);
  }
  // A second ACK, a wrong cookie, and a foreign sender change nothing.
  testing::internal::CaptureStdout();
  dispatch(super_ack(st.registration_cookie, 100), st.name_server_sock);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no outstanding REGISTER_SUPER."), std::string::npos);
  EXPECT_EQ(st.registration_lifetime, 300u);

  st.last_registration_time = 0;
  update_name_server_reg(&st, g_now);
  uint8_t wrong[4];
  memcpy(wrong, st.registration_cookie, 4);
  wrong[0] ^= 0xff;
  testing::internal::CaptureStdout();
  dispatch(super_ack(wrong, 100), st.name_server_sock);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("wrong or old cookie."), std::string::npos);
  dispatch(super_ack(st.registration_cookie, 100), loop_sock(peer_port));
  EXPECT_EQ(st.registration_outstanding, 1);
  EXPECT_EQ(st.registration_lifetime, 300u);
}

TEST_F(NameClient, FailoverAfterThreeMissesWithFreshResolve) {
  uint16_t p2;
  int srv2 = udp_on_loopback(&p2);
  st.name_server_count = 2;
  snprintf(st.name_server_hosts[0], NAME_SERVER_HOST_SIZE, "127.0.0.1:%u", srv_port);
  snprintf(st.name_server_hosts[1], NAME_SERVER_HOST_SIZE, "127.0.0.1:%u", p2);
  std::vector<int> seq;
  for (int i = 0; i < 11; i++) {
    update_name_server_reg(&st, g_now);
    if (!next(srv, 30).empty()) seq.push_back(0);
    if (!next(srv2, 30).empty()) seq.push_back(1);
    g_now += 7;
  }
  EXPECT_EQ(seq, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}));
  close(srv2);
}

// "host:port" texts into the socket: a missing port keeps the old one, an
// empty text changes nothing, the port is cut to 16 bits.
TEST_F(NameClient, ResolveNameServerTexts) {
  struct Case {
    const char *text;
    uint8_t addr[4];
    uint16_t port;
    const char *says;  // nullptr: no complaint
  } cases[] = {
      {"127.0.0.9:7654", {127, 0, 0, 9}, 7654, nullptr},
      {"localhost:7000", {127, 0, 0, 1}, 7000, nullptr},
      {"127.0.0.2", {127, 0, 0, 2}, 1234, "Bad name server parameter (-l <host:port>) 127.0.0.2"},
      {"", {10, 0, 0, 1}, 1234, "Wrong name server parameter (-l <host:port>)"},
      {"127.0.0.3:70000", {127, 0, 0, 3}, 4464, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    peer_sock sock = {};
    sock.family = AF_INET;
    sock.port = 1234;
    const uint8_t before[4] = {10, 0, 0, 1};
    memcpy(sock.addr, before, 4);
    testing::internal::CaptureStdout();
    resolve_name_server(&sock, c.text);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(memcmp(sock.addr, c.addr, 4), 0);
    EXPECT_EQ(sock.port, c.port);
    EXPECT_EQ(sock.family, AF_INET);
    if (c.says) {
      EXPECT_NE(out.find(c.says), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("name server parameter"), std::string::npos) << out;
    }
  }
}

// With one name server, only -b makes every registration look the host
// text up again, so a server that moved is followed.
TEST_F(NameClient, ReResolveOnlyWithB) {
  uint16_t moved_port;
  int moved = udp_on_loopback(&moved_port);
  for (int b : {0, 1}) {
    SCOPED_TRACE(b);
    st.re_resolve_name_server = static_cast<uint8_t>(b);
    st.name_server_count = 1;
    st.registration_outstanding = 0;
    st.last_registration_time = 0;
    st.name_server_sock = loop_sock(srv_port);
    snprintf(st.name_server_hosts[0], NAME_SERVER_HOST_SIZE, "localhost:%u", moved_port);
    update_name_server_reg(&st, g_now);
    EXPECT_EQ(next(moved, 50).empty(), b == 0);
    EXPECT_EQ(next(srv, 50).empty(), b == 1);
  }
  close(moved);
}

TEST_F(NameClient, PeerStateTable) {
  peer_sock direct = loop_sock(peer_port);
  // A REGISTER for us from B, relayed with B's socket, or sent by B itself.
  auto reg_from_b = [](uint16_t flags, const peer_sock *carried) {
    Bytes b = header(1, flags);
    const uint8_t cookie[4] = {9, 9, 9, 9};
    b.insert(b.end(), cookie, cookie + 4);
    b.insert(b.end(), kMacB, kMacB + 6);
    b.insert(b.end(), kMacA, kMacA + 6);
    if (carried) put_sock(b, *carried);
    return b;
  };
  // A relayed REGISTER from an unknown MAC: pending, one REGISTER to the
  // carried socket; a second one sends no second REGISTER.
  Bytes relayed = reg_from_b(FLAG_FROM_NAME_SERVER | FLAG_SOCKET, &direct);
  dispatch(relayed, st.name_server_sock);
  dispatch(relayed, st.name_server_sock);
  EXPECT_EQ(peer_list_size(st.pending_peers), 1u);
  Bytes reg = next(peer);
  ASSERT_EQ(reg.size(), 68u);
  EXPECT_EQ(reg[3], 1);
  uint8_t cookie[4];
  memcpy(cookie, reg.data() + 52, 4);
  EXPECT_EQ(drain(peer), 2) << "only the two REGISTER_ACKs";
  // REGISTER_ACK from it, echoing the cookie: operational with the ACK's sender.
  Bytes ack = header(4, 0);
  ack.insert(ack.end(), cookie, cookie + 4);
  ack.insert(ack.end(), kMacA, kMacA + 6);
  ack.insert(ack.end(), kMacB, kMacB + 6);
  dispatch(ack, direct);
  ASSERT_EQ(peer_list_size(st.operational_peers), 1u);
  EXPECT_EQ(peer_list_size(st.pending_peers), 0u);
  // A relayed socket change is ignored.
  peer_sock nine = loop_sock(9);
  dispatch(reg_from_b(FLAG_FROM_NAME_SERVER | FLAG_SOCKET, &nine), st.name_server_sock);
  EXPECT_EQ(st.operational_peers->sock.port, peer_port);
  // A socket in a body from anyone but the name server is not believed.
  dispatch(reg_from_b(FLAG_SOCKET, &nine), direct);
  EXPECT_EQ(peer_list_size(st.operational_peers), 1u);
  EXPECT_EQ(st.operational_peers->sock.port, peer_port);
  drain(peer);
  // A REGISTER straight from a new socket, even once the old one has been
  // quiet, is only answered: it names B without the key.
  g_now += 2 * PEER_CLAIM_QUIET;
  uint16_t p3;
  int other = udp_on_loopback(&p3);
  dispatch(reg_from_b(0, nullptr), loop_sock(p3));
  settle_peer_claims(&st, g_now);
  ASSERT_EQ(peer_list_size(st.operational_peers), 1u);
  EXPECT_EQ(st.operational_peers->sock.port, peer_port);
  EXPECT_EQ(peer_list_size(st.pending_peers), 0u);
  Bytes answer = next(other);
  ASSERT_EQ(answer.size(), 68u);
  EXPECT_EQ(answer[3], 4) << "a REGISTER_ACK";
  EXPECT_TRUE(next(other, 20).empty()) << "and no REGISTER";
  close(other);
  // Purge after 1200 s, at the next 60-s purge pass.
  drain(peer);
  purge_expired_registrations(&st, &st.operational_peers);
  purge_expired_registrations(&st, &st.pending_peers);
  g_now += 1201;
  EXPECT_EQ(
      purge_expired_registrations(&st, &st.operational_peers) + purge_expired_registrations(&st, &st.pending_peers),
      1u);
}

// An operational peer keeps its socket against traffic that names no
// address, is not kept alive by frames sent to it, and once purged its
// frames go through the name server again.
TEST_F(NameClient, OperationalPeerRefreshAndPurge) {
  ASSERT_EQ(qiv_secrets_set(nullptr, "0123456789abcdef0123456789abcdef"), 0);
  ASSERT_EQ(name_client_setup_key(&st, reinterpret_cast<const uint8_t *>("k"), 1), 0);
  tick_transforms(&st, g_now);
  peer_sock direct = loop_sock(peer_port);
  add_pending_peer(&st, 0, kMacB, &direct);
  set_peer_operational(&st, kMacB, &direct);
  drain(peer);
  ASSERT_EQ(peer_list_size(st.operational_peers), 1u);
  peer_sock zero = {};
  zero.family = AF_INET;
  zero.port = 9;
  update_peer_socket(&st, 0, kMacB, &zero, g_now + 5);
  ASSERT_EQ(peer_list_size(st.operational_peers), 1u);
  EXPECT_EQ(st.operational_peers->sock.port, peer_port);
  EXPECT_EQ(st.operational_peers->last_seen, g_now) << "no refresh either";
  EXPECT_TRUE(next(peer, 30).empty()) << "no REGISTER";

  Bytes frame(60, 0);
  memcpy(frame.data(), kMacB, 6);
  frame[12] = 0x08;
  frame[13] = 0x06;
  purge_expired_registrations(&st, &st.operational_peers);
  for (int i = 0; i < 3; i++) {
    g_now += 500;
    send_tap_frame(&st, frame.data(), frame.size());
    EXPECT_FALSE(next(peer).empty()) << "straight to the peer";
    purge_expired_registrations(&st, &st.operational_peers);
  }
  EXPECT_EQ(st.tx_p2p, 3u);
  EXPECT_EQ(peer_list_size(st.operational_peers), 0u) << "1,500 s of sending did not keep it";
  send_tap_frame(&st, frame.data(), frame.size());
  EXPECT_FALSE(next(srv).empty());
  EXPECT_EQ(st.tx_via_name_server, 1u);
  qiv_secrets_clear();
}

TEST_F(NameClient, PendingListIsCapped) {
  testing::internal::CaptureStdout();
  // In all, from many sockets.
  for (unsigned i = 0; i < PENDING_PEERS_MAX + 5; i++) {
    uint8_t mac[6] = {0x02, 1, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0};
    peer_sock from = loop_sock(static_cast<uint16_t>(20000 + i));
    add_pending_peer(&st, 0, mac, &from);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(peer_list_size(st.pending_peers), static_cast<size_t>(PENDING_PEERS_MAX));
  EXPECT_NE(out.find("Pending peers list full"), std::string::npos);
  // One line for the five refusals.
  EXPECT_EQ(out.find("Pending peers list full"), out.rfind("Pending peers list full"));
  clear_peer_list(&st.pending_peers);
  g_now += REFUSAL_LOG_INTERVAL;
  // From one socket: a few.
  testing::internal::CaptureStdout();
  for (unsigned i = 0; i < 100; i++) {
    uint8_t mac[6] = {0x02, 2, 0, 0, static_cast<uint8_t>(i), 0};
    add_pending_peer(&st, 0, mac, &st.name_server_sock);
  }
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(peer_list_size(st.pending_peers), static_cast<size_t>(PENDING_PER_SOCKET));
  EXPECT_NE(out.find("Pending peers from 127.0.0.1:" + std::to_string(srv_port) + " full"), std::string::npos) << out;
  drain(srv);
}

TEST_F(NameClient, DispatchDropsAndAnswers) {
  struct Case {
    Bytes data;
    const char *line;
  } cases[] = {
      {Bytes{2, 0, 0, 3, 'T', 'o', 'l', 'v', 'e', 'k'}, "Received packet with invalid community"},
      {Bytes{3, 2, 0, 1}, "Failed to decode common section"},
      {header(5, 0), "Unable to handle packet type 5: ignored"},
      {header(7, 0), "Unable to handle packet type 7: ignored"},
      {header(2, 0), "Unable to handle packet type 2: ignored"},
  };
  for (const Case &c : cases) {
    g_now += REFUSAL_LOG_INTERVAL;  // each its own line
    testing::internal::CaptureStdout();
    dispatch(c.data, loop_sock(peer_port));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.line), std::string::npos) << c.line;
  }
  // A REGISTER with a zero destination MAC is answered, lists unchanged.
  Bytes reg = header(1, 0);
  const uint8_t cookie[4] = {1, 2, 3, 4};
  reg.insert(reg.end(), cookie, cookie + 4);
  reg.insert(reg.end(), kMacB, kMacB + 6);
  reg.insert(reg.end(), 6, 0);
  dispatch(reg, loop_sock(peer_port));
  Bytes ack = next(peer);
  ASSERT_EQ(ack.size(), 68u);
  EXPECT_EQ(ack[3], 4);
  EXPECT_EQ(memcmp(ack.data() + 52, cookie, 4), 0);
  EXPECT_EQ(memcmp(ack.data() + 56, kMacB, 6), 0) << "destination MAC first";
  EXPECT_EQ(memcmp(ack.data() + 62, kMacA, 6), 0);
  EXPECT_EQ(peer_list_size(st.pending_peers) + peer_list_size(st.operational_peers), 0u);
  // A socket field cut short is not taken as 0.0.0.0:0.
  Bytes cut = header(3, FLAG_FROM_NAME_SERVER | FLAG_SOCKET);
  cut.insert(cut.end(), kMacB, kMacB + 6);
  cut.insert(cut.end(), kMacA, kMacA + 6);
  cut.push_back(0);
  dispatch(cut, st.name_server_sock);
  EXPECT_EQ(peer_list_size(st.pending_peers), 0u);
  EXPECT_EQ(st.rx_via_name_server, 0u);
}

TEST_F(NameClient, ReceivedPacketsByTransform) {
  // Ids 0, 4 and the null transform count but, dropped, teach no peer and
  // write nothing to TAP.
  for (uint16_t id : {0, 4, 1}) {
    Bytes pkt = header(3, 0);
    pkt.insert(pkt.end(), kMacB, kMacB + 6);
    pkt.insert(pkt.end(), kMacA, kMacA + 6);
    put16(pkt, id);
    pkt.insert(pkt.end(), 60, 0x55);
    dispatch(pkt, loop_sock(peer_port));
  }
  EXPECT_EQ(st.rx_p2p, 3u);
  EXPECT_EQ(peer_list_size(st.pending_peers), 0u);
  EXPECT_TRUE(next(tap_peer, 30).empty());
}

TEST_F(NameClient, SendPathFiltersAndNeverSendsInTheClear) {
  Bytes frame(60, 0);
  memset(frame.data(), 0xff, 6);
  frame[12] = 0x08;
  frame[13] = 0x06;  // ARP
  st.tx_transop_idx = TRANSOP_NULL_IDX;
  send_tap_frame(&st, frame.data(), frame.size());
  EXPECT_TRUE(next(srv, 30).empty()) << "slot 0 sends nothing";

  ASSERT_EQ(qiv_secrets_set(nullptr, "0123456789abcdef0123456789abcdef"), 0);
  ASSERT_EQ(name_client_setup_key(&st, reinterpret_cast<const uint8_t *>("k"), 1), 0);
  tick_transforms(&st, g_now);
  ASSERT_EQ(st.tx_transop_idx, 1u);
  send_tap_frame(&st, frame.data(), frame.size());
  Bytes out = next(srv);
  ASSERT_GT(out.size(), 66u);
  EXPECT_EQ(out[65], 2) << "Twofish id";
  EXPECT_EQ(st.tx_via_name_server, 1u);
  // Routed IPv4 source discarded without -r.
  Bytes ip(60, 0);
  memcpy(ip.data(), kMacB, 6);
  ip[12] = 0x08;
  ip[26] = 10;
  ip[29] = 9;
  send_tap_frame(&st, ip.data(), ip.size());
  EXPECT_TRUE(next(srv, 30).empty());
  struct M {
    uint8_t b[4];
    bool multicast;
  } macs[] = {{{0x33, 0x33, 0, 0}, true},
              {{0x01, 0x00, 0x5e, 0x00}, true},
              {{0x01, 0x00, 0x5e, 0x80}, false},
              {{0xff, 0xff, 0xff, 0xff}, false}};
  for (const M &m : macs) {
    Bytes f(60, 0);
    memcpy(f.data(), m.b, 4);
    EXPECT_EQ(is_ip6_multicast_mac(f.data(), f.size()) || is_ip4_multicast_mac(f.data(), f.size()), m.multicast);
  }
  qiv_secrets_clear();
}

TEST_F(NameClient, ConsoleRequests) {
  char reply[2048];
  int keep = 1;
  traceLevel = 0;
  size_t n = name_client_console(&st, reinterpret_cast<const uint8_t *>("-verb"), 5, g_now, reply, sizeof reply, &keep);
  EXPECT_EQ(std::string(reply, n), "> -NOK traceLevel=0\n");
  EXPECT_EQ(traceLevel, 0);
  n = name_client_console(&st, reinterpret_cast<const uint8_t *>("help"), 4, g_now, reply, sizeof reply, &keep);
  EXPECT_EQ(traceLevel, 1);
  EXPECT_EQ(std::string(reply, n).rfind("Help for edge management console:\n", 0), 0u);
  n = name_client_console(&st, reinterpret_cast<const uint8_t *>("+verb"), 5, g_now, reply, sizeof reply, &keep);
  EXPECT_EQ(std::string(reply, n), "> +OK traceLevel=2\n");
  st.tx_p2p = 7;
  n = name_client_console(&st, reinterpret_cast<const uint8_t *>("reload"), 6, g_now + 3, reply, sizeof reply, &keep);
  std::string stats(reply, n);
  EXPECT_EQ(stats.rfind("Statistics for edge\nuptime 3\npaths  super:0,0 p2p:7,0\ntrans:null |     0|     0|\n", 0), 0u)
      << stats;
  EXPECT_NE(stats.find("peers  pend:0 full:0\n"), std::string::npos);
  n = name_client_console(&st, reinterpret_cast<const uint8_t *>(""), 0, g_now, reply, sizeof reply, &keep);
  EXPECT_GT(n, 0u);
  EXPECT_EQ(keep, 1);
  n = name_client_console(&st, reinterpret_cast<const uint8_t *>("stopping"), 8, g_now, reply, sizeof reply, &keep);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(keep, 0);
  traceLevel = 2;
}

}  // namespace

namespace {

class PeerClaims : public NameClient {
 protected:
  void SetUp() override {
    NameClient::SetUp();
    ASSERT_EQ(qiv_secrets_set(nullptr, "0123456789abcdef0123456789abcdef"), 0);
    ASSERT_EQ(name_client_setup_key(&st, reinterpret_cast<const uint8_t *>("k"), 1), 0);
    tick_transforms(&st, g_now);
    moved = udp_on_loopback(&moved_port);
    ASSERT_NO_FATAL_FAILURE(b_operational());
  }
  // B operational on its first socket, through the REGISTER exchange.
  void b_operational() {
    clear_peer_list(&st.operational_peers);
    clear_peer_list(&st.pending_peers);
    drain(peer);
    drain(moved);
    peer_sock first = loop_sock(peer_port);
    add_pending_peer(&st, 0, kMacB, &first);
    Bytes reg = next(peer);
    ASSERT_EQ(reg.size(), 68u);
    dispatch(ack_from_b(reg.data() + 52), first);
    ASSERT_EQ(peer_list_size(st.operational_peers), 1u);
  }
  // A PACKET for A made with the key, as src would send it: its frame
  // begins with frame_dst (A's MAC, as the header says, unless forged).
  Bytes packet_from(const uint8_t src[6], const uint8_t frame_dst[6] = kMacA, uint16_t flags = 0,
                    const peer_sock *carried = nullptr) {
    Bytes b = header(3, flags);
    b.insert(b.end(), src, src + 6);
    b.insert(b.end(), kMacA, kMacA + 6);
    if (carried) put_sock(b, *carried);
    put16(b, 2);
    uint8_t frame[60] = {};
    memcpy(frame, frame_dst, 6);
    memcpy(frame + 6, src, 6);
    frame[12] = 0x08;
    frame[13] = 0x06;
    transop *t = &st.transops[TRANSOP_TF_IDX];
    uint8_t out[QIV_PKT_BUF_SIZE];
    int n = t->encode(t, out, sizeof out, frame, sizeof frame);
    if (n > 0) b.insert(b.end(), out, out + n);
    return b;
  }
  void TearDown() override {
    close(moved);
    qiv_secrets_clear();
    NameClient::TearDown();
  }
  static Bytes ack_from_b(const uint8_t cookie[4], const uint8_t *mac = kMacB) {
    Bytes b = header(4, 0);
    b.insert(b.end(), cookie, cookie + 4);
    b.insert(b.end(), kMacA, kMacA + 6);
    b.insert(b.end(), mac, mac + 6);
    return b;
  }
  static Bytes register_from_b() {
    Bytes b = header(1, 0);
    const uint8_t cookie[4] = {5, 5, 5, 5};
    b.insert(b.end(), cookie, cookie + 4);
    b.insert(b.end(), kMacB, kMacB + 6);
    b.insert(b.end(), kMacA, kMacA + 6);
    return b;
  }
  // A frame for B; which socket it went to: 0 B's first, 1 the moved one,
  // 2 the name server.
  int frame_goes_to() {
    drain(peer);
    drain(moved);
    drain(srv);
    Bytes frame(60, 0);
    memcpy(frame.data(), kMacB, 6);
    frame[12] = 0x08;
    frame[13] = 0x06;
    send_tap_frame(&st, frame.data(), frame.size());
    if (!next(peer, 50).empty()) return 0;
    if (!next(moved, 50).empty()) return 1;
    if (!next(srv, 50).empty()) return 2;
    return -1;
  }
  int moved = -1;
  uint16_t moved_port = 0;
};

// B's NAT mapping changes: its traffic comes from a new socket and the old
// one falls silent. A PACKET from the new socket opens a claim: REGISTERs
// to both sockets, three each within 5 s on passes 1 s apart; frames go
// through the name server meanwhile; the new socket answers, the old one
// cannot, and B moves once its old socket has been silent 30 s.
TEST_F(PeerClaims, PeerThatMovesIsReachedOnItsNewSocket) {
  ASSERT_EQ(frame_goes_to(), 0);
  time_t heard = g_now;
  g_now += 12;
  time_t claim = g_now;
  testing::internal::CaptureStdout();
  dispatch(packet_from(kMacB), loop_sock(moved_port));
  EXPECT_FALSE(next(tap_peer, 50).empty()) << "B's frame is written";
  EXPECT_EQ(st.operational_peers->sock.port, peer_port);
  peer_sock via;
  EXPECT_EQ(find_peer_address(&st, kMacB, &via), 0) << "through the name server while the claim is open";
  std::vector<time_t> to_claimant, to_old;
  uint8_t claim_cookie[4] = {}, probe_cookie[4] = {};
  while (st.operational_peers->sock.port != moved_port && g_now - claim <= 40) {
    EXPECT_EQ(peer_claims_open(&st), 1);
    for (Bytes r; (r = next(moved, 5)).size() == 68;) {
      to_claimant.push_back(g_now);
      memcpy(claim_cookie, r.data() + 52, 4);
      dispatch(ack_from_b(r.data() + 52), loop_sock(moved_port));
    }
    for (Bytes r; (r = next(peer, 5)).size() == 68;) {
      to_old.push_back(g_now);
      memcpy(probe_cookie, r.data() + 52, 4);
    }
    g_now += 1;
    settle_peer_claims(&st, g_now);
  }
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(st.operational_peers->sock.port, moved_port) << out;
  EXPECT_EQ(g_now - heard, PEER_CLAIM_QUIET) << "moved as soon as the old socket was quiet 30 s";
  EXPECT_EQ(peer_claims_open(&st), 0);
  EXPECT_EQ(to_claimant.size(), 1u) << "answered at once, the claimant gets no more";
  ASSERT_EQ(to_old.size(), static_cast<size_t>(PEER_CLAIM_REGISTERS));
  EXPECT_LE(to_old.back() - to_old.front(), PEER_CLAIM_ANSWER_WAIT);
  EXPECT_NE(memcmp(claim_cookie, probe_cookie, 4), 0) << "cookies of their own";
  EXPECT_NE(out.find("Peer changed 02:00:00:00:00:0B: 127.0.0.1:" + std::to_string(peer_port) +
                     " -> 127.0.0.1:" + std::to_string(moved_port)),
            std::string::npos);
  EXPECT_EQ(frame_goes_to(), 1);
  EXPECT_EQ(peer_list_size(st.operational_peers), 1u);
  EXPECT_EQ(peer_list_size(st.pending_peers), 0u);
  printf("moved %ld s after the claim opened\n", static_cast<long>(g_now - claim));
}

// B, quiet on its socket for 40 s, and a claim from another socket: only
// a checked PACKET straight from it, answered from it, with no answer and
// nothing else from B's socket, moves B.
TEST_F(PeerClaims, AClaimMovesThePeerOnlyWithAllThreeProofs) {
  enum Opener { kPacket, kRelayed, kRegister, kForged };
  enum Answer { kNone, kFromClaimant, kFromThird };
  enum Old { kSilent, kAnswers, kSpeaks };
  struct Case {
    const char *what;
    Opener opener;
    Answer answer;
    Old old;
    bool moves;
  } cases[] = {
      {"all three", kPacket, kFromClaimant, kSilent, true},
      {"PACKET relayed by the name server", kRelayed, kFromClaimant, kSilent, false},
      {"REGISTER", kRegister, kFromClaimant, kSilent, false},
      {"forged PACKET", kForged, kFromClaimant, kSilent, false},
      {"claimant silent", kPacket, kNone, kSilent, false},
      {"answer from a third socket", kPacket, kFromThird, kSilent, false},
      {"captured PACKET re-sent while B answers", kPacket, kFromClaimant, kAnswers, false},
      {"B's socket sends a frame", kPacket, kFromClaimant, kSpeaks, false},
  };
  uint16_t third_port;
  int third = udp_on_loopback(&third_port);
  peer_sock claimant = loop_sock(moved_port);
  const uint8_t kMacX[6] = {0x02, 0, 0, 0, 0, 0x0e};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(b_operational());
    g_now += 40;
    switch (c.opener) {
      case kPacket: dispatch(packet_from(kMacB), claimant); break;
      case kRelayed:
        dispatch(packet_from(kMacB, kMacA, FLAG_FROM_NAME_SERVER | FLAG_SOCKET, &claimant), st.name_server_sock);
        break;
      case kRegister: dispatch(register_from_b(), claimant); break;
      case kForged: dispatch(packet_from(kMacB, kMacX), claimant); break;
    }
    for (int pass = 0; pass < 40; pass++) {
      for (Bytes r; (r = next(moved, 2)).size() == 68;) {
        if (r[3] != 1 || c.answer == kNone) continue;
        dispatch(ack_from_b(r.data() + 52), c.answer == kFromThird ? loop_sock(third_port) : claimant);
      }
      for (Bytes r; (r = next(peer, 2)).size() == 68;)
        if (r[3] == 1 && c.old == kAnswers) dispatch(ack_from_b(r.data() + 52), loop_sock(peer_port));
      if (c.old == kSpeaks && pass == 2) dispatch(packet_from(kMacB), loop_sock(peer_port));
      g_now += 1;
      settle_peer_claims(&st, g_now);
    }
    ASSERT_EQ(peer_list_size(st.operational_peers), 1u);
    EXPECT_EQ(st.operational_peers->sock.port, c.moves ? moved_port : peer_port);
    EXPECT_EQ(peer_list_size(st.pending_peers), 0u);
    EXPECT_EQ(peer_claims_open(&st), 0) << "every claim ends";
    drain(tap_peer);
  }
  close(third);
}

// A PACKET whose decoded frame does not begin with its header's
// destination is counted, and nothing more: not written, no peer taught,
// refreshed or claimed, one line for all.
TEST_F(PeerClaims, FramesNotMatchingTheirHeaderAreDropped) {
  time_t heard = st.operational_peers->last_seen;
  g_now += 10;
  const uint8_t kMacC[6] = {0x02, 0, 0, 0, 0, 0x0c};
  const uint8_t kMacX[6] = {0x02, 0, 0, 0, 0, 0x0e};
  Bytes garbage = header(3, 0);
  garbage.insert(garbage.end(), kMacB, kMacB + 6);
  garbage.insert(garbage.end(), kMacA, kMacA + 6);
  put16(garbage, 2);
  garbage.insert(garbage.end(), {1, 0, 0, 0, 0});  // version 1, SA 0
  for (int i = 0; i < 64; i++) garbage.push_back(static_cast<uint8_t>(i * 37 + 11));
  struct Case {
    const char *what;
    Bytes data;
    uint16_t from;
  } cases[] = {
      {"from B's socket", packet_from(kMacB, kMacX), peer_port},
      {"from a new socket", packet_from(kMacB, kMacX), moved_port},
      {"random ciphertext", garbage, moved_port},
      {"from an unknown MAC", packet_from(kMacC, kMacX), moved_port},
  };
  uint32_t rx = st.rx_p2p, decoded = st.transops[TRANSOP_TF_IDX].rx_cnt;
  testing::internal::CaptureStdout();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dispatch(c.data, loop_sock(c.from));
    EXPECT_TRUE(next(tap_peer, 5).empty());
    EXPECT_TRUE(next(moved, 5).empty()) << "no REGISTER";
    EXPECT_EQ(st.operational_peers->last_seen, heard);
    EXPECT_EQ(peer_claims_open(&st), 0);
    EXPECT_EQ(peer_list_size(st.pending_peers), 0u);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(st.rx_p2p, rx + 4);
  EXPECT_EQ(st.transops[TRANSOP_TF_IDX].rx_cnt, decoded + 4);
  const std::string line = "frame does not match its header, dropped";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line), out.rfind(line)) << "one line";
  // The genuine frame passes, is written, and refreshes B.
  dispatch(packet_from(kMacB), loop_sock(peer_port));
  EXPECT_FALSE(next(tap_peer, 50).empty());
  EXPECT_EQ(st.operational_peers->last_seen, g_now);
}

// Forms an attacker who knows the community can send from its own socket
// while B's old socket is heard: none changes B's socket or the lists.
TEST_F(PeerClaims, ForeignCookiesAndUndecodablePacketsChangeNoPeer) {
  const uint8_t fixed[4] = {0x07, 0x5B, 0xCD, 0x15};
  const uint8_t zero[4] = {0, 0, 0, 0};
  auto packet = [](uint16_t flags, uint16_t transform, const peer_sock *carried, size_t payload) {
    Bytes b = header(3, flags);
    b.insert(b.end(), kMacB, kMacB + 6);
    b.insert(b.end(), kMacA, kMacA + 6);
    if (carried) put_sock(b, *carried);
    put16(b, transform);
    b.insert(b.end(), payload, 0x5a);
    return b;
  };
  peer_sock attacker = loop_sock(moved_port);
  struct Case {
    const char *what;
    Bytes data;
    bool from_name_server;
  } cases[] = {
      {"ACK with the fixed cookie", ack_from_b(fixed), false},
      {"ACK with a zero cookie", ack_from_b(zero), false},
      {"ACK relayed", ack_from_b(fixed), true},
      {"PACKET, transform 0", packet(0, 0, nullptr, 60), false},
      {"PACKET, null transform", packet(0, 1, nullptr, 60), false},
      {"PACKET, Twofish garbage", packet(0, 2, nullptr, 60), false},
      {"PACKET, AES garbage", packet(0, 3, nullptr, 60), false},
      {"PACKET, transform 4", packet(0, 4, nullptr, 60), false},
      {"PACKET, transform 0xffff", packet(0, 0xffff, nullptr, 0), false},
      {"PACKET relayed, carried attacker socket", packet(FLAG_FROM_NAME_SERVER | FLAG_SOCKET, 2, &attacker, 60), true},
      {"PACKET with a carried socket", packet(FLAG_SOCKET, 2, &attacker, 60), false},
  };
  for (int round = 0; round < 2; round++) {
    // The second round with a claim of the attacker's open, answered with
    // foreign cookies.
    if (round == 1) dispatch(register_from_b(), attacker);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << round << " " << c.what);
      g_now += 5;
      // B's old socket stays heard.
      dispatch(register_from_b(), loop_sock(peer_port));
      dispatch(c.data, c.from_name_server ? st.name_server_sock : attacker);
      settle_peer_claims(&st, g_now);
      ASSERT_EQ(peer_list_size(st.operational_peers), 1u);
      EXPECT_EQ(st.operational_peers->sock.port, peer_port);
      EXPECT_EQ(peer_list_size(st.pending_peers), 0u);
      EXPECT_TRUE(next(tap_peer, 5).empty());
    }
  }
  // Even a claimant that answers with its own cookie takes nothing while
  // B is heard; its claim lapses.
  Bytes reg;
  for (Bytes b; !(b = next(moved, 20)).empty();) reg = b;
  ASSERT_EQ(reg.size(), 68u);
  dispatch(ack_from_b(reg.data() + 52), attacker);
  for (int i = 0; i < 10; i++) {
    g_now += 10;
    dispatch(register_from_b(), loop_sock(peer_port));
    settle_peer_claims(&st, g_now);
    EXPECT_EQ(st.operational_peers->sock.port, peer_port);
  }
  EXPECT_EQ(frame_goes_to(), 0) << "the claim lapsed";
}

// Forged MACs from one socket fill only its share of the pending list; a
// genuine new peer still registers, and after 1,200 s the lists are empty.
TEST_F(PeerClaims, ForgedMacsTakeAFewPendingEntriesAndAreLogged) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 1024; i++) {
    Bytes b = header(1, 0);
    const uint8_t cookie[4] = {1, 1, 1, 1};
    uint8_t mac[6] = {0x02, 0x66, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    b.insert(b.end(), cookie, cookie + 4);
    b.insert(b.end(), mac, mac + 6);
    b.insert(b.end(), kMacA, kMacA + 6);
    dispatch(b, loop_sock(moved_port));
    g_now += i % 100 == 0 ? 1 : 0;
  }
  Bytes foreign = header(3, 0, "Other");
  for (int i = 0; i < 100; i++) dispatch(foreign, loop_sock(moved_port));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(peer_list_size(st.pending_peers), static_cast<size_t>(PENDING_PER_SOCKET));
  size_t lines = 0;
  for (size_t p = out.find("Pending peers from"); p != std::string::npos; p = out.find("Pending peers from", p + 1))
    lines++;
  EXPECT_EQ(lines, 1u);
  lines = 0;
  for (size_t p = out.find("invalid community"); p != std::string::npos; p = out.find("invalid community", p + 1))
    lines++;
  EXPECT_EQ(lines, 1u);
  // The count comes with the next interval's line.
  g_now += REFUSAL_LOG_INTERVAL;
  testing::internal::CaptureStdout();
  dispatch(foreign, loop_sock(moved_port));
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Received packet with invalid community (99 more like it in 60 s)"), std::string::npos) << out;

  uint16_t cport;
  int genuine = udp_on_loopback(&cport);
  const uint8_t kMacC[6] = {0x02, 0, 0, 0, 0, 0x0c};
  Bytes b = header(1, 0);
  const uint8_t cookie[4] = {1, 1, 1, 1};
  b.insert(b.end(), cookie, cookie + 4);
  b.insert(b.end(), kMacC, kMacC + 6);
  b.insert(b.end(), kMacA, kMacA + 6);
  dispatch(b, loop_sock(cport));
  Bytes reg = next(genuine);
  ASSERT_EQ(reg.size(), 68u);
  EXPECT_EQ(reg[3], 1);
  close(genuine);
  EXPECT_EQ(peer_list_size(st.pending_peers), static_cast<size_t>(PENDING_PER_SOCKET) + 1);
  purge_expired_registrations(&st, &st.operational_peers);
  purge_expired_registrations(&st, &st.pending_peers);
  g_now += REGISTRATION_TIMEOUT + PURGE_REGISTRATION_FREQ;
  purge_expired_registrations(&st, &st.operational_peers);
  purge_expired_registrations(&st, &st.pending_peers);
  EXPECT_EQ(peer_list_size(st.pending_peers), 0u);
  EXPECT_EQ(peer_list_size(st.operational_peers), 0u);
}

}  // namespace
