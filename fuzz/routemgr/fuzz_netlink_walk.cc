// The netlink transport alone: the datagram walk and the attribute codec,
// with no link, address or route meaning behind them. The first six bytes
// choose the exchange: bytes 0-3 the first awaited sequence number (0:
// nothing awaited), byte 4 how many more follow it (so the awaited range
// may wrap past zero), byte 5 the channel and whether the datagram came
// truncated. The rest is the datagram. Every message the walk hands over
// has its attributes parsed and read, and each one must lie inside the
// message. The same bytes then build a request attribute by attribute,
// which must parse back to exactly what was appended.
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <vector>

#include "routemgr/netlink.h"
#include "shell/log.h"

static constexpr int MAX_ATTR = 15;

static void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Reads a message as the route manager's handlers would: a fixed part
// chosen by the type, then attributes.
static int read_attrs(const struct sockaddr_nl *, const struct nl_msg *m) {
  static const size_t fixed[] = {sizeof(struct ifinfomsg), sizeof(struct ifaddrmsg), sizeof(struct rtmsg)};
  size_t head = NLMSG_HDRLEN + NLMSG_ALIGN(fixed[m->hdr.nlmsg_type % 3]);
  if (m->hdr.nlmsg_len < head) return -1;
  struct nl_attr tb[MAX_ATTR + 1];
  memset(tb, 0, sizeof tb);
  nl_parse_attrs(tb, MAX_ATTR, m->data + head, m->hdr.nlmsg_len - head);
  for (const auto &a : tb) {
    if (!a.data) continue;
    check(a.data >= m->data + head && a.data + a.len <= m->data + m->hdr.nlmsg_len);
    uint32_t u32;
    struct in_addr addr;
    char name[IFNAMSIZ];
    nl_attr_u32(a, &u32);
    nl_attr_in_addr(a, &addr);
    nl_attr_name(a, name);
    check(strlen(name) < IFNAMSIZ);
  }
  return 0;
}

// Appends attributes taken from the input (a type byte, a length byte,
// then that many payload bytes) and parses them back.
static void round_trip(const uint8_t *data, size_t size) {
  alignas(4) uint8_t msg[512];
  memset(msg, 0, sizeof msg);
  nl_put_header(msg, NLMSG_HDRLEN, RTM_NEWROUTE, NLM_F_REQUEST, 0);
  struct expect {
    const uint8_t *payload;
    size_t len;
  } last[MAX_ATTR + 1] = {};
  size_t at = 0;
  while (at + 2 <= size) {
    uint16_t type = data[at] % (MAX_ATTR + 5);
    size_t len = data[at + 1];
    at += 2;
    if (len > size - at) len = size - at;
    if (nl_attr_append(msg, sizeof msg, type, data + at, len) == 0 && type <= MAX_ATTR) last[type] = {data + at, len};
    at += len;
  }
  uint32_t total;
  memcpy(&total, msg, sizeof total);
  check(total >= NLMSG_HDRLEN && total <= sizeof msg);
  struct nl_attr tb[MAX_ATTR + 1];
  memset(tb, 0, sizeof tb);
  nl_parse_attrs(tb, MAX_ATTR, msg + NLMSG_HDRLEN, total - NLMSG_HDRLEN);
  for (int t = 0; t <= MAX_ATTR; t++) {
    check((tb[t].data != nullptr) == (last[t].payload != nullptr));
    if (!tb[t].data) continue;
    check(tb[t].len == last[t].len && memcmp(tb[t].data, last[t].payload, last[t].len) == 0);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    olog_default = openolog("fuzz", 0, OLOG_PROTO_ORMEL, 0, LOG_DAEMON);
    ready = true;
  }
  if (size < 6) return 0;
  netlink_cmd.snl.nl_pid = 4242;
  netlink_cmd.sock = 1000;  // never used: only its port id is read
  uint32_t first;
  memcpy(&first, data, sizeof first);
  netlink_cmd.wait_first = first;
  netlink_cmd.seq = first + data[4] % 8;
  struct nl_channel *nl = (data[5] & 1) ? &netlink_listen : &netlink_cmd;
  int flags = (data[5] & 2) ? MSG_TRUNC : 0;
  // A copy of exactly the received length, so any read past it is caught.
  std::vector<uint8_t> buf(data + 6, data + size);
  struct sockaddr_nl snl;
  memset(&snl, 0, sizeof snl);
  snl.nl_family = AF_NETLINK;
  int result = 0;
  nl_walk_datagram(read_attrs, nl, &snl, buf.data(), buf.size(), flags, &result);
  round_trip(buf.data(), buf.size());
  return 0;
}
