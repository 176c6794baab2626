#include "routemgr/rt_netlink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "routemgr/interface.h"
#include "routemgr/rib.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "shell/thread.h"

struct nl_channel netlink_listen = {-1, 0, {AF_NETLINK, 0, 0, 0}, "netlink-listen", 0};
struct nl_channel netlink_cmd = {-1, 0, {AF_NETLINK, 0, 0, 0}, "netlink-cmd", 0};

static const struct message nlmsg_str[] = {
    {RTM_NEWROUTE, "RTM_NEWROUTE"}, {RTM_DELROUTE, "RTM_DELROUTE"}, {RTM_GETROUTE, "RTM_GETROUTE"},
    {RTM_NEWLINK, "RTM_NEWLINK"},   {RTM_DELLINK, "RTM_DELLINK"},   {RTM_GETLINK, "RTM_GETLINK"},
    {RTM_NEWADDR, "RTM_NEWADDR"},   {RTM_DELADDR, "RTM_DELADDR"},   {RTM_GETADDR, "RTM_GETADDR"},
    {0, nullptr}};

#define NL_PKT_BUF_SIZE 4096
#define NL_REQUEST_ATTRS 1024
#define NL_LISTEN_GROUPS (RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE)
#define NL_LISTEN_RCVBUF (4 * 1024 * 1024)
#define NL_CMD_RCVBUF (1024 * 1024)
// Requests per batch, and the receive buffer one error answer may take.
#define NL_BATCH_MAX 256
#define NL_ANSWER_SIZE 2048
#define NL_BATCH_BYTES (64 * 1024)
// How long an exchange waits for the kernel's answer.
#define NL_ANSWER_WAIT_MS 10000
#define LINK_MAX_ATTR 25
#define ADDR_MAX_ATTR 7
#define ROUTE_MAX_ATTR 16
#define IFF_KEPT 0xfffff

static constexpr uint32_t NL_HDRLEN = NLMSG_HDRLEN;
static constexpr uint32_t NL_IFINFO_LEN = NLMSG_ALIGN(sizeof(struct ifinfomsg));
static constexpr uint32_t NL_IFADDR_LEN = NLMSG_ALIGN(sizeof(struct ifaddrmsg));
static constexpr uint32_t NL_RTMSG_LEN = NLMSG_ALIGN(sizeof(struct rtmsg));

static uint32_t nl_align(uint32_t len) { return NLMSG_ALIGN(len); }

// The next sequence number; 0 stays free to mean "nothing awaited".
static uint32_t nl_next_seq(struct nl_channel *nl) {
  if (++nl->seq == 0) nl->seq = 1;
  return nl->seq;
}

// Queued requests of the command channel, in sending order.
struct nl_request {
  uint32_t seq;
  bool add;
  struct rib_entry *rib;  // whose outcome it is; null when none or released
  int *out;               // where the result goes, when someone waits for it
  int result;
};
static struct {
  alignas(8) uint8_t buf[NL_BATCH_BYTES];
  size_t len;
  size_t last;  // offset of the last message
  struct nl_request req[NL_BATCH_MAX];
  int count;
  int cap;  // what the receive buffer can answer
  bool sending;
  struct thread *t_flush;
} batch = {{0}, 0, 0, {}, 0, NL_BATCH_MAX, false, nullptr};

static void step(const char *name) { olog(nullptr, LOG_DEBUG, "start-up: %s", name); }

// Drops, in the kernel, the notifications our own command channel caused,
// so a burst of our installs never fills the listening socket.
static void nl_filter_own(int sock, uint32_t cmd_pid) {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct nlmsghdr, nlmsg_pid)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(cmd_pid), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (setsockopt(sock, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) < 0)
    olog_warn("%s: can't attach filter: %s", netlink_listen.name, strerror(errno));
}

static int nl_socket_open(struct nl_channel *nl, uint32_t groups) {
  int sock = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (sock < 0) {
    olog_err("Can't open %s socket: %s", nl->name, strerror(errno));
    return -1;
  }
  if (fcntl(sock, F_SETFL, O_NONBLOCK) < 0) {
    olog_err("Can't set %s socket flags: %s", nl->name, strerror(errno));
    close(sock);
    return -1;
  }
  struct sockaddr_nl snl;
  memset(&snl, 0, sizeof snl);
  snl.nl_family = AF_NETLINK;
  snl.nl_groups = groups;
  if (bind(sock, reinterpret_cast<struct sockaddr *>(&snl), sizeof snl) < 0) {
    olog_err("Can't bind %s socket to group 0x%x: %s", nl->name, groups, strerror(errno));
    close(sock);
    return -1;
  }
  socklen_t namelen = sizeof snl;
  if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&snl), &namelen) < 0 || namelen != sizeof snl) {
    olog_err("Can't get %s socket name: %s", nl->name, strerror(errno));
    close(sock);
    return -1;
  }
  nl->snl = snl;
  nl->sock = sock;
  return 0;
}

static int nl_listen_read(struct thread *t);

void kernel_init(void) {
  step("kernel_init");
  nl_socket_open(&netlink_listen, NL_LISTEN_GROUPS);
  nl_socket_open(&netlink_cmd, 0);
  if (netlink_cmd.sock >= 0) {
    // Room for the error answers of a whole batch; errors carry only the
    // failed request's header.
    int size = NL_CMD_RCVBUF, one = 1;
    if (setsockopt(netlink_cmd.sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
      setsockopt(netlink_cmd.sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(netlink_cmd.sock, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof one);
    int got = 0;
    socklen_t got_len = sizeof got;
    if (getsockopt(netlink_cmd.sock, SOL_SOCKET, SO_RCVBUF, &got, &got_len) == 0) {
      batch.cap = got / NL_ANSWER_SIZE;
      if (batch.cap > NL_BATCH_MAX) batch.cap = NL_BATCH_MAX;
      if (batch.cap < 1) batch.cap = 1;
    }
  }
  if (netlink_listen.sock < 0) return;
  int size = NL_LISTEN_RCVBUF;
  if (setsockopt(netlink_listen.sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0 &&
      setsockopt(netlink_listen.sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0)
    olog_warn("%s: can't set receive buffer: %s", netlink_listen.name, strerror(errno));
  if (netlink_cmd.sock >= 0) nl_filter_own(netlink_listen.sock, netlink_cmd.snl.nl_pid);
  if (master) thread_add_read(master, nl_listen_read, nullptr, netlink_listen.sock);
}

static void put_header(uint8_t *msg, uint32_t len, uint16_t type, uint16_t flags, uint32_t seq) {
  struct nlmsghdr h;
  memset(&h, 0, sizeof h);
  h.nlmsg_len = len;
  h.nlmsg_type = type;
  h.nlmsg_flags = flags;
  h.nlmsg_seq = seq;
  memcpy(msg, &h, sizeof h);
}

static uint32_t msg_len(const uint8_t *msg) {
  uint32_t len;
  memcpy(&len, msg, sizeof len);
  return len;
}

static struct sockaddr_nl kernel_address(void) {
  struct sockaddr_nl snl;
  memset(&snl, 0, sizeof snl);
  snl.nl_family = AF_NETLINK;
  return snl;
}

int nl_dump_request(int family, int type, struct nl_channel *nl) {
  if (nl->sock < 0) {
    olog_err("%s socket isn't active.", nl->name);
    return -1;
  }
  if (nl == &netlink_cmd) kernel_flush();
  uint8_t req[20];
  memset(req, 0, sizeof req);
  put_header(req, sizeof req, static_cast<uint16_t>(type), NLM_F_ROOT | NLM_F_MATCH | NLM_F_REQUEST, nl_next_seq(nl));
  nl->wait_first = nl->seq;
  req[NL_HDRLEN] = static_cast<uint8_t>(family);
  struct sockaddr_nl snl = kernel_address();
  if (sendto(nl->sock, req, sizeof req, 0, reinterpret_cast<struct sockaddr *>(&snl), sizeof snl) < 0) {
    olog_err("%s sendto failed: %s", nl->name, strerror(errno));
    return -1;
  }
  return 0;
}

static bool nl_answer_ours(const struct nl_channel *nl, const struct nlmsghdr &h) {
  return nl->wait_first != 0 && h.nlmsg_pid == nl->snl.nl_pid && h.nlmsg_seq - nl->wait_first <= nl->seq - nl->wait_first;
}

// A request of the batch being answered failed.
static void nl_batch_fail(const struct nl_channel *nl, uint32_t seq) {
  if (nl != &netlink_cmd || !batch.sending || batch.count == 0) return;
  uint32_t i = seq - batch.req[0].seq;
  if (i < static_cast<uint32_t>(batch.count)) batch.req[i].result = -1;
}

// An acknowledgement or error answer of ours. True when it ends the exchange.
static bool nl_answer(struct nl_channel *nl, const struct nl_msg &m, int *result) {
  const struct nlmsghdr &h = m.hdr;
  bool last = h.nlmsg_seq == nl->seq;
  if (h.nlmsg_len < NL_HDRLEN + sizeof(int32_t)) {
    olog_err("%s error: message truncated", nl->name);
    nl_batch_fail(nl, h.nlmsg_seq);
    if (last) *result = -1;
    return last;
  }
  int32_t error;
  memcpy(&error, m.data + NL_HDRLEN, sizeof error);
  if (error == 0) {
    if (!last || (h.nlmsg_flags & NLM_F_MULTI)) return false;
    *result = 0;
    return true;
  }
  if (h.nlmsg_len < NL_HDRLEN + sizeof(struct nlmsgerr)) {
    olog_err("%s error: message truncated", nl->name);
  } else {
    struct nlmsghdr orig;
    memcpy(&orig, m.data + NL_HDRLEN + sizeof(int32_t), sizeof orig);
    int code = error == INT32_MIN ? INT32_MAX : -error;
    olog_err("%s error: %s, type=%s(%u), seq=%u, pid=%d", nl->name, strerror(code), lookup(nlmsg_str, orig.nlmsg_type),
             orig.nlmsg_type, orig.nlmsg_seq, static_cast<int>(orig.nlmsg_pid));
  }
  nl_batch_fail(nl, h.nlmsg_seq);
  if (last) *result = -1;
  return last;
}

bool nl_walk_datagram(nl_handler filter, struct nl_channel *nl, const struct sockaddr_nl *snl, const uint8_t *buf,
                      size_t len, int msg_flags, int *result) {
  size_t off = 0, rem = len;
  while (rem >= NL_HDRLEN) {
    struct nl_msg m;
    memcpy(&m.hdr, buf + off, sizeof m.hdr);
    m.data = buf + off;
    const struct nlmsghdr &h = m.hdr;
    if (h.nlmsg_len < NL_HDRLEN || h.nlmsg_len > rem) break;

    if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR) {
      // Only the answer to what this channel asked last ends the reading;
      // a late or foreign one is passed over.
      if (!nl_answer_ours(nl, h)) {
        olog(nullptr, LOG_DEBUG, "%s: ignoring an answer to seq=%u pid=%u", nl->name, h.nlmsg_seq, h.nlmsg_pid);
      } else if (h.nlmsg_type == NLMSG_DONE) {
        if (h.nlmsg_seq == nl->seq) return true;
      } else if (nl_answer(nl, m, result)) {
        return true;
      }
    } else if (nl == &netlink_listen && netlink_cmd.sock >= 0 && h.nlmsg_pid == netlink_cmd.snl.nl_pid) {
      // A change the daemon itself asked for.
    } else {
      int error = filter(snl, &m);
      if (error < 0) {
        olog_err("%s filter function error", nl->name);
        *result = error;
      }
    }
    size_t step_len = nl_align(h.nlmsg_len);
    if (step_len >= rem) {
      rem = 0;
      break;
    }
    off += step_len;
    rem -= step_len;
  }
  if (msg_flags & MSG_TRUNC) {
    olog_err("%s error: message truncated", nl->name);
    return false;
  }
  if (rem) {
    olog_err("%s error: data remnant size %d", nl->name, static_cast<int>(rem));
    *result = -1;
    return true;
  }
  return false;
}

static void nl_discard_queued(struct nl_channel *nl) {
  alignas(8) uint8_t buf[NL_PKT_BUF_SIZE];
  for (;;) {
    ssize_t n = recv(nl->sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ENOBUFS) return;
  }
}

// Waits for the socket to turn readable; false after NL_ANSWER_WAIT_MS.
static bool nl_wait_readable(struct nl_channel *nl) {
  struct pollfd pfd = {nl->sock, POLLIN, 0};
  for (;;) {
    int n = poll(&pfd, 1, NL_ANSWER_WAIT_MS);
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    olog_err("%s recvmsg error: %s", nl->name, strerror(n == 0 ? ETIMEDOUT : errno));
    return false;
  }
}

static int nl_read(nl_handler filter, struct nl_channel *nl) {
  int result = 0;
  for (;;) {
    alignas(8) uint8_t buf[NL_PKT_BUF_SIZE];
    struct iovec iov = {buf, sizeof buf};
    struct sockaddr_nl snl;
    memset(&snl, 0, sizeof snl);
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &snl;
    msg.msg_namelen = sizeof snl;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t status = recvmsg(nl->sock, &msg, 0);
    if (status < 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK || errno == EAGAIN) {
        if (!nl->wait_first) return result;
        if (!nl_wait_readable(nl)) return -1;
        continue;
      }
      if (errno == ENOBUFS) {
        olog_err("%s recvmsg overrun", nl->name);
        if (nl != &netlink_listen) return -1;
        // Notifications were lost. What is still queued is older than the
        // gap, so it goes unread; the kernel's state is read again, and
        // only what arrives after that is applied on top.
        nl_discard_queued(nl);
        nl_kernel_resync();
        continue;
      }
      olog_err("%s recvmsg error: %s", nl->name, strerror(errno));
      return -1;
    }
    if (snl.nl_pid != 0) {
      olog_err("Ignoring non kernel message from pid %u", snl.nl_pid);
      continue;
    }
    if (status == 0) {
      olog_err("%s EOF", nl->name);
      return -1;
    }
    if (msg.msg_namelen != sizeof snl) {
      olog_err("%s sender address length error: length %d", nl->name, static_cast<int>(msg.msg_namelen));
      return -1;
    }
    if (nl_walk_datagram(filter, nl, &snl, buf, static_cast<size_t>(status), msg.msg_flags, &result)) return result;
  }
}

int netlink_parse_info(nl_handler filter, struct nl_channel *nl) {
  int result = nl_read(filter, nl);
  nl->wait_first = 0;
  return result;
}

void nl_parse_attrs(struct nl_attr *tb, int max, const uint8_t *buf, size_t len) {
  while (len >= 4) {
    uint16_t rta_len, rta_type;
    memcpy(&rta_len, buf, 2);
    memcpy(&rta_type, buf + 2, 2);
    if (rta_len < 4 || rta_len > len) break;
    if (rta_type <= max) {
      tb[rta_type].data = buf + 4;
      tb[rta_type].len = static_cast<uint16_t>(rta_len - 4);
    }
    size_t step_len = nl_align(rta_len);
    if (step_len >= len) break;
    buf += step_len;
    len -= step_len;
  }
}

// Attribute readers: false when the attribute is present but too short.
static bool attr_u32(const struct nl_attr &a, uint32_t *value) {
  if (!a.data) return true;
  if (a.len < 4) return false;
  memcpy(value, a.data, 4);
  return true;
}

static bool attr_in_addr(const struct nl_attr &a, struct in_addr *addr) {
  if (!a.data) return true;
  if (a.len < 4) return false;
  memcpy(&addr->s_addr, a.data, 4);
  return true;
}

// A name or label: at most IFNAMSIZ - 1 characters, up to the first zero.
static bool attr_name(const struct nl_attr &a, char *name) {
  size_t n = 0;
  while (n < a.len && n < IFNAMSIZ - 1 && a.data[n]) n++;
  memcpy(name, a.data, n);
  name[n] = '\0';
  return n > 0;
}

int nl_attr_append(uint8_t *msg, size_t capacity, uint16_t type, const void *data, size_t length) {
  uint32_t offset = nl_align(msg_len(msg));
  if (length > 0xffff - 4 || offset + 4 + length > capacity) return -1;
  uint16_t rta_len = static_cast<uint16_t>(length + 4);
  memcpy(msg + offset, &rta_len, 2);
  memcpy(msg + offset + 2, &type, 2);
  if (length) memcpy(msg + offset + 4, data, length);
  uint32_t total = static_cast<uint32_t>(offset + 4 + length);
  memcpy(msg, &total, sizeof total);
  return 0;
}

int nl_attr_append32(uint8_t *msg, size_t capacity, uint16_t type, uint32_t value) {
  return nl_attr_append(msg, capacity, type, &value, sizeof value);
}

static int nl_ack_filter(const struct sockaddr_nl *, const struct nl_msg *m) {
  olog(nullptr, LOG_WARNING, "netlink_talk: ignoring message type 0x%04x", m->hdr.nlmsg_type);
  return 0;
}

static int nl_flush_timer(struct thread *) {
  batch.t_flush = nullptr;
  kernel_flush();
  return 0;
}

// Queues a request of the command channel (its sequence number is set
// here). RIB_KERNEL_QUEUED, or -1 when it cannot be sent.
static int nl_queue(uint8_t *msg, bool add, struct rib_entry *rib, int *out) {
  struct nl_channel *nl = &netlink_cmd;
  if (nl->sock < 0) {
    olog_err("netlink_talk sendmsg() error: %s", strerror(EBADF));
    return -1;
  }
  uint32_t len = msg_len(msg);
  if (batch.count >= batch.cap || batch.len + nl_align(len) > sizeof batch.buf) kernel_flush();
  struct nlmsghdr h;
  memcpy(&h, msg, sizeof h);
  h.nlmsg_seq = nl_next_seq(nl);
  memcpy(msg, &h, sizeof h);
  batch.last = batch.len;
  memcpy(batch.buf + batch.len, msg, len);
  memset(batch.buf + batch.len + len, 0, nl_align(len) - len);
  batch.len += nl_align(len);
  batch.req[batch.count++] = {h.nlmsg_seq, add, rib, out, 0};
  if (master && !batch.t_flush) batch.t_flush = thread_add_timer(master, nl_flush_timer, nullptr, 0);
  return RIB_KERNEL_QUEUED;
}

void kernel_flush(void) {
  if (batch.count == 0 || batch.sending) return;
  struct nl_channel *nl = &netlink_cmd;
  batch.sending = true;
  // Only the last asks for an acknowledgement: the kernel answers every
  // failing request anyway, so the ones before it that are not answered
  // by then were taken.
  struct nlmsghdr h;
  memcpy(&h, batch.buf + batch.last, sizeof h);
  h.nlmsg_flags |= NLM_F_ACK;
  memcpy(batch.buf + batch.last, &h, sizeof h);

  struct sockaddr_nl snl = kernel_address();
  struct iovec iov = {batch.buf, batch.len};
  struct msghdr mh;
  memset(&mh, 0, sizeof mh);
  mh.msg_name = &snl;
  mh.msg_namelen = sizeof snl;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  ssize_t sent;
  do {
    sent = sendmsg(nl->sock, &mh, 0);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    int error = errno;
    for (int i = 0; i < batch.count; i++) {
      olog_err("netlink_talk sendmsg() error: %s", strerror(error));
      batch.req[i].result = -1;
    }
  } else {
    nl->wait_first = batch.req[0].seq;
    netlink_parse_info(nl_ack_filter, nl);
  }

  struct nl_request done[NL_BATCH_MAX];
  int count = batch.count;
  memcpy(done, batch.req, sizeof done[0] * static_cast<size_t>(count));
  batch.count = 0;
  batch.len = 0;
  batch.sending = false;
  for (int i = 0; i < count; i++) {
    if (done[i].out) *done[i].out = done[i].result;
    if (done[i].rib) rib_kernel_outcome(done[i].rib, done[i].add, done[i].result);
  }
}

void kernel_forget(struct rib_entry *rib) {
  for (int i = 0; i < batch.count; i++)
    if (batch.req[i].rib == rib) batch.req[i].rib = nullptr;
  rib->kernel_queued = 0;
}

// One request, sent at once; its result is waited for.
static int netlink_talk(uint8_t *msg) {
  kernel_flush();
  int result = -1;
  if (nl_queue(msg, false, nullptr, &result) < 0) return -1;
  kernel_flush();
  return result;
}

static int netlink_route_multipath(int cmd, struct route_node *rn, struct rib_entry *rib, int family) {
  uint8_t req[NL_HDRLEN + NL_RTMSG_LEN + NL_REQUEST_ATTRS];
  memset(req, 0, sizeof req);
  put_header(req, NL_HDRLEN + NL_RTMSG_LEN, static_cast<uint16_t>(cmd), NLM_F_CREATE | NLM_F_REQUEST, 0);
  struct rtmsg rtm;
  memset(&rtm, 0, sizeof rtm);
  rtm.rtm_family = static_cast<uint8_t>(family);
  rtm.rtm_dst_len = rn->p.length;
  rtm.rtm_table = static_cast<uint8_t>(rib->table);
  rtm.rtm_flags = RTM_F_EQUALIZE;
  bool add = cmd == RTM_NEWROUTE;
  if (add) {
    rtm.rtm_protocol = RTPROT_ORMEL;
    rtm.rtm_scope = RT_SCOPE_UNIVERSE;
    rtm.rtm_type = (rib->flags & RIB_FLAG_BLACKHOLE) ? RTN_BLACKHOLE : RTN_UNICAST;
  }
  memcpy(req + NL_HDRLEN, &rtm, sizeof rtm);
  size_t bytes = family == AF_INET ? 4 : 16;
  nl_attr_append(req, sizeof req, RTA_DST, rn->p.value.bytes, bytes > sizeof rn->p.value ? sizeof rn->p.value : bytes);
  nl_attr_append32(req, sizeof req, RTA_PRIORITY, rib->metric);

  if (!(rib->flags & RIB_FLAG_BLACKHOLE)) {
    struct nexthop *use = nullptr;
    for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) {
      if (nh->flags & (add ? NEXTHOP_FLAG_ACTIVE : NEXTHOP_FLAG_FIB)) {
        use = nh;
        break;
      }
    }
    if (!use) return 0;
    bool recursive = use->flags & NEXTHOP_FLAG_RECURSIVE;
    uint8_t type = recursive ? use->rtype : use->type;
    const struct in_addr &gate = recursive ? use->rgate : use->gate;
    uint32_t ifindex = recursive ? use->rifindex : use->ifindex;
    if (type == NEXTHOP_TYPE_IPV4 || type == NEXTHOP_TYPE_IPV4_IFINDEX)
      nl_attr_append(req, sizeof req, RTA_GATEWAY, &gate.s_addr, 4);
    if (type == NEXTHOP_TYPE_IFINDEX || type == NEXTHOP_TYPE_IFNAME || type == NEXTHOP_TYPE_IPV4_IFINDEX ||
        type == NEXTHOP_TYPE_IPV6_IFINDEX || type == NEXTHOP_TYPE_IPV6_IFNAME)
      nl_attr_append32(req, sizeof req, RTA_OIF, ifindex);
  }
  return nl_queue(req, add, rib, nullptr);
}

int kernel_add_ipv4(struct route_node *rn, struct rib_entry *rib) {
  int ret = netlink_route_multipath(RTM_NEWROUTE, rn, rib, AF_INET);
  return ret < 0 ? -1 : ret;
}

int kernel_delete_ipv4(struct route_node *rn, struct rib_entry *rib) {
  int ret = netlink_route_multipath(RTM_DELROUTE, rn, rib, AF_INET);
  return ret < 0 ? -1 : ret;
}

static int nl_address_request(int cmd, int family, struct interface *ifp, struct connected *ifc) {
  uint8_t req[NL_HDRLEN + NL_IFADDR_LEN + NL_REQUEST_ATTRS];
  memset(req, 0, sizeof req);
  put_header(req, NL_HDRLEN + NL_IFADDR_LEN, static_cast<uint16_t>(cmd), NLM_F_REQUEST, 0);
  struct ifaddrmsg ifa;
  memset(&ifa, 0, sizeof ifa);
  ifa.ifa_family = static_cast<uint8_t>(family);
  ifa.ifa_prefixlen = ifc->address->length;
  ifa.ifa_index = ifp->ifindex;
  if (ifc->flags & CONNECTED_SECONDARY) ifa.ifa_flags |= IFA_F_SECONDARY;
  memcpy(req + NL_HDRLEN, &ifa, sizeof ifa);
  nl_attr_append(req, sizeof req, IFA_LOCAL, &ifc->address->prefix.s_addr, 4);
  if (family == AF_INET && cmd == RTM_NEWADDR && if_is_broadcast(ifp) && ifc->destination)
    nl_attr_append(req, sizeof req, IFA_BROADCAST, &ifc->destination->prefix.s_addr, 4);
  if (ifc->label) nl_attr_append(req, sizeof req, IFA_LABEL, ifc->label, strlen(ifc->label) + 1);
  return netlink_talk(req);
}

int kernel_address_add_ipv4(struct interface *ifp, struct connected *ifc) {
  return nl_address_request(RTM_NEWADDR, AF_INET, ifp, ifc) < 0 ? -1 : 0;
}

// A link message's fixed part and attributes, checked.
struct link_msg {
  struct ifinfomsg ifi;
  struct nl_attr tb[LINK_MAX_ATTR + 1];
  char name[IFNAMSIZ];
  uint32_t mtu;
  bool has_mtu;
};

static bool link_msg_decode(const struct nl_msg *m, struct link_msg *lm) {
  if (m->hdr.nlmsg_len < NL_HDRLEN + NL_IFINFO_LEN) return false;
  memset(lm, 0, sizeof *lm);
  memcpy(&lm->ifi, m->data + NL_HDRLEN, sizeof lm->ifi);
  nl_parse_attrs(lm->tb, LINK_MAX_ATTR, m->data + NL_HDRLEN + NL_IFINFO_LEN,
                 m->hdr.nlmsg_len - NL_HDRLEN - NL_IFINFO_LEN);
  if (!lm->tb[IFLA_IFNAME].data || !attr_name(lm->tb[IFLA_IFNAME], lm->name)) return false;
  lm->has_mtu = lm->tb[IFLA_MTU].data != nullptr;
  return attr_u32(lm->tb[IFLA_MTU], &lm->mtu);
}

// Without IFLA_MTU (the kernel always sends one) the MTU stays as it was.
static void link_set_common(struct interface *ifp, const struct link_msg &lm) {
  ifp->ifindex = static_cast<uint32_t>(lm.ifi.ifi_index);
  if (lm.has_mtu) ifp->mtu = static_cast<int32_t>(lm.mtu);
  ifp->metric = 1;
}

int nl_link_dump_entry(const struct sockaddr_nl *, const struct nl_msg *m) {
  if (m->hdr.nlmsg_type != RTM_NEWLINK) return 0;
  struct link_msg lm;
  if (!link_msg_decode(m, &lm)) return -1;
  struct interface *ifp = if_get_by_name(lm.name);
  link_set_common(ifp, lm);
  ifp->flags = lm.ifi.ifi_flags & IFF_KEPT;
  ifp->hw_type = lm.ifi.ifi_type;
  const struct nl_attr &hw = lm.tb[IFLA_ADDRESS];
  if (hw.data) {
    if (hw.len > INTERFACE_HWADDR_MAX) {
      olog_warn("Hardware address is too large: %d", hw.len);
    } else {
      memcpy(ifp->hw_addr, hw.data, hw.len);
      bool zero = true;
      for (unsigned i = 0; i < hw.len; i++) zero = zero && hw.data[i] == 0;
      ifp->hw_addr_len = zero ? 0 : hw.len;
    }
  }
  if_add_update(ifp);
  return 0;
}

int netlink_link_change(const struct sockaddr_nl *, const struct nl_msg *m) {
  uint16_t type = m->hdr.nlmsg_type;
  if (type != RTM_NEWLINK && type != RTM_DELLINK) {
    olog_warn("netlink_link_change: wrong kernel message %d\n", type);
    return 0;
  }
  struct link_msg lm;
  if (!link_msg_decode(m, &lm)) return -1;
  uint32_t flags = lm.ifi.ifi_flags & IFF_KEPT;

  if (type == RTM_NEWLINK) {
    struct interface *ifp = if_lookup_by_name(lm.name);
    if (!ifp || !(ifp->status & INTERFACE_ACTIVE)) {
      if (!ifp) ifp = if_get_by_name(lm.name);
      link_set_common(ifp, lm);
      ifp->flags = flags;
      if_add_update(ifp);
      return 0;
    }
    link_set_common(ifp, lm);
    bool was_up = if_is_up(ifp);
    ifp->flags = flags;
    if (was_up && !if_is_up(ifp)) {
      if_down(ifp);
      rib_drop_kernel_ifindex(ifp->ifindex);
    } else if (!was_up && if_is_up(ifp)) {
      if_up(ifp);
    }
    return 0;
  }

  struct interface *ifp = if_lookup_by_name(lm.name);
  if (!ifp) {
    olog_warn("interface %s is deleted but can't find", lm.name);
    return 0;
  }
  if_delete_update(ifp);
  rib_drop_kernel_ifindex(ifp->ifindex);
  return 0;
}

int netlink_interface_addr(const struct sockaddr_nl *, const struct nl_msg *m) {
  uint16_t type = m->hdr.nlmsg_type;
  if (type != RTM_NEWADDR && type != RTM_DELADDR) return 0;
  if (m->hdr.nlmsg_len < NL_HDRLEN + NL_IFADDR_LEN) return -1;
  struct ifaddrmsg ifa;
  memcpy(&ifa, m->data + NL_HDRLEN, sizeof ifa);
  if (ifa.ifa_family != AF_INET) return 0;
  struct nl_attr tb[ADDR_MAX_ATTR + 1];
  memset(tb, 0, sizeof tb);
  nl_parse_attrs(tb, ADDR_MAX_ATTR, m->data + NL_HDRLEN + NL_IFADDR_LEN, m->hdr.nlmsg_len - NL_HDRLEN - NL_IFADDR_LEN);

  struct interface *ifp = if_lookup_by_index(ifa.ifa_index);
  if (!ifp) {
    olog_err("netlink_interface_addr can't find interface by index %d", static_cast<int>(ifa.ifa_index));
    return -1;
  }
  if (ifa.ifa_prefixlen > 32) return -1;
  if (!tb[IFA_ADDRESS].data) tb[IFA_ADDRESS] = tb[IFA_LOCAL];

  const struct nl_attr *addr_attr, *dest_attr;
  if (!if_is_pointopoint(ifp)) {
    addr_attr = &tb[IFA_ADDRESS];
    dest_attr = &tb[IFA_BROADCAST];
  } else if (tb[IFA_LOCAL].data) {
    addr_attr = &tb[IFA_LOCAL];
    dest_attr = &tb[IFA_ADDRESS];
  } else {
    addr_attr = &tb[IFA_ADDRESS];
    dest_attr = nullptr;
  }
  struct in_addr addr, dest;
  if (!addr_attr->data || !attr_in_addr(*addr_attr, &addr)) return -1;
  bool has_dest = dest_attr && dest_attr->data;
  if (has_dest && !attr_in_addr(*dest_attr, &dest)) return -1;

  int flags = (ifa.ifa_flags & IFA_F_SECONDARY) ? CONNECTED_SECONDARY : 0;
  char label[IFNAMSIZ];
  bool has_label = tb[IFA_LABEL].data && attr_name(tb[IFA_LABEL], label) && strcmp(label, ifp->name) != 0;

  if (type == RTM_NEWADDR)
    connected_add_ipv4(ifp, flags, &addr, ifa.ifa_prefixlen, has_dest ? &dest : nullptr, has_label ? label : nullptr);
  else
    connected_delete_ipv4(ifp, flags, &addr, ifa.ifa_prefixlen);
  return 0;
}

// A route message's fixed part and the fields the base takes from it.
struct route_msg {
  struct rtmsg rtm;
  struct prefix_ipv4 p;
  uint32_t ifindex;
  struct in_addr gate;
  bool has_gate;
};

static bool route_msg_decode(const struct nl_msg *m, struct route_msg *rm) {
  if (m->hdr.nlmsg_len < NL_HDRLEN + NL_RTMSG_LEN) return false;
  memset(rm, 0, sizeof *rm);
  memcpy(&rm->rtm, m->data + NL_HDRLEN, sizeof rm->rtm);
  return true;
}

// The attributes: false when one is malformed.
static bool route_msg_attrs(const struct nl_msg *m, struct route_msg *rm) {
  struct nl_attr tb[ROUTE_MAX_ATTR + 1];
  memset(tb, 0, sizeof tb);
  nl_parse_attrs(tb, ROUTE_MAX_ATTR, m->data + NL_HDRLEN + NL_RTMSG_LEN, m->hdr.nlmsg_len - NL_HDRLEN - NL_RTMSG_LEN);
  if (rm->rtm.rtm_dst_len > 32) return false;
  rm->p.family = AF_INET;
  rm->p.length = rm->rtm.rtm_dst_len;
  rm->has_gate = tb[RTA_GATEWAY].data != nullptr;
  return attr_u32(tb[RTA_OIF], &rm->ifindex) && attr_in_addr(tb[RTA_DST], &rm->p.prefix) &&
         attr_in_addr(tb[RTA_GATEWAY], &rm->gate);
}

static bool route_ignored(const struct rtmsg &rtm) {
  return (rtm.rtm_flags & RTM_F_CLONED) || rtm.rtm_protocol == RTPROT_REDIRECT || rtm.rtm_protocol == RTPROT_KERNEL;
}

int nl_route_dump_entry(const struct sockaddr_nl *, const struct nl_msg *m) {
  if (m->hdr.nlmsg_type != RTM_NEWROUTE) return 0;
  struct route_msg rm;
  if (!route_msg_decode(m, &rm)) return -1;
  if (rm.rtm.rtm_type != RTN_UNICAST) return 0;
  if (!route_msg_attrs(m, &rm)) return -1;
  if (route_ignored(rm.rtm) || rm.rtm.rtm_src_len != 0) return 0;
  int flags = rm.rtm.rtm_protocol == RTPROT_ORMEL ? RIB_FLAG_SELFROUTE : 0;
  if (rm.rtm.rtm_family == AF_INET)
    rib_add_ipv4(ROUTE_TYPE_KERNEL, flags, &rm.p, rm.has_gate ? &rm.gate : nullptr, rm.ifindex, rm.rtm.rtm_table, 0, 0);
  return 0;
}

int netlink_route_change(const struct sockaddr_nl *, const struct nl_msg *m) {
  uint16_t type = m->hdr.nlmsg_type;
  if (type != RTM_NEWROUTE && type != RTM_DELROUTE) {
    olog_warn("Kernel message: %d\n", type);
    return 0;
  }
  struct route_msg rm;
  if (!route_msg_decode(m, &rm)) return -1;
  if (rm.rtm.rtm_type != RTN_UNICAST) return 0;
  if (rm.rtm.rtm_table != RT_TABLE_MAIN_ID && rm.rtm.rtm_table != rtm_table_default) return 0;
  if (!route_msg_attrs(m, &rm)) return -1;
  if (route_ignored(rm.rtm)) return 0;
  if (rm.rtm.rtm_protocol == RTPROT_ORMEL && type == RTM_NEWROUTE) return 0;
  if (rm.rtm.rtm_src_len != 0) {
    olog_warn("netlink_route_change(): no src len");
    return 0;
  }
  if (rm.rtm.rtm_family != AF_INET) return 0;
  const struct in_addr *gate = rm.has_gate ? &rm.gate : nullptr;
  if (type == RTM_NEWROUTE)
    rib_add_ipv4(ROUTE_TYPE_KERNEL, 0, &rm.p, gate, rm.ifindex, rm.rtm.rtm_table, 0, 0);
  else
    rib_delete_ipv4(ROUTE_TYPE_KERNEL, 0, &rm.p, gate, rm.ifindex, rm.rtm.rtm_table);
  return 0;
}

int nl_listen_dispatch(const struct sockaddr_nl *snl, const struct nl_msg *m) {
  switch (m->hdr.nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
      return netlink_link_change(snl, m);
    case RTM_NEWADDR:
    case RTM_DELADDR:
      return netlink_interface_addr(snl, m);
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
      return netlink_route_change(snl, m);
    default:
      olog_warn("Unknown netlink nlmsg_type %d\n", m->hdr.nlmsg_type);
      return 0;
  }
}

static int nl_listen_read(struct thread *) {
  netlink_parse_info(nl_listen_dispatch, &netlink_listen);
  thread_add_read(master, nl_listen_read, nullptr, netlink_listen.sock);
  return 0;
}

int interface_lookup_netlink(void) {
  int ret = nl_dump_request(AF_PACKET, RTM_GETLINK, &netlink_cmd);
  if (ret < 0) return ret;
  ret = netlink_parse_info(nl_link_dump_entry, &netlink_cmd);
  if (ret < 0) return ret;
  ret = nl_dump_request(AF_INET, RTM_GETADDR, &netlink_cmd);
  if (ret < 0) return ret;
  ret = netlink_parse_info(netlink_interface_addr, &netlink_cmd);
  if (ret < 0) return ret;
  return 0;
}

int netlink_route_read(void) {
  int ret = nl_dump_request(AF_INET, RTM_GETROUTE, &netlink_cmd);
  if (ret < 0) return ret;
  ret = netlink_parse_info(nl_route_dump_entry, &netlink_cmd);
  if (ret < 0) return ret;
  return 0;
}

int route_read(void) {
  step("route_read");
  return netlink_route_read();
}
