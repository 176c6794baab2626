/*
 * Talks to the kernel's routing socket over two channels, one for notifications and one for
 * commands. Requests gather in one static batch that goes out in a single sendmsg; answers are
 * matched to them by sequence number, and the outcomes are handed out once the batch is free
 * again. Both channels share the same reader, which passes other messages to a handler. A
 * channel's wait_first decides how that reader ends: non-zero means an exchange is open and it
 * waits for the answer, zero means it stops when the socket is empty. nl_channels_open comes
 * before any request.
 */
#include "routemgr/netlink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/memory.h"

struct nl_channel netlink_listen = {-1, 0, {AF_NETLINK, 0, 0, 0}, "netlink-listen", 0};
struct nl_channel netlink_cmd = {-1, 0, {AF_NETLINK, 0, 0, 0}, "netlink-cmd", 0};

static const struct message nlmsg_str[] = {{RTM_NEWROUTE, "RTM_NEWROUTE"}, {RTM_DELROUTE, "RTM_DELROUTE"},
                                           {RTM_GETROUTE, "RTM_GETROUTE"}, {RTM_NEWLINK, "RTM_NEWLINK"},
                                           {RTM_DELLINK, "RTM_DELLINK"},   {RTM_GETLINK, "RTM_GETLINK"},
                                           {RTM_NEWADDR, "RTM_NEWADDR"},   {RTM_DELADDR, "RTM_DELADDR"},
                                           {RTM_GETADDR, "RTM_GETADDR"},   {0, nullptr}};

#define NL_PKT_BUF_SIZE 4096
#define NL_LISTEN_RCVBUF (4 * 1024 * 1024)
#define NL_CMD_RCVBUF (1024 * 1024)
// Requests per batch, and the receive buffer one error answer may take.
#define NL_BATCH_MAX 256
#define NL_ANSWER_SIZE 2048
#define NL_BATCH_BYTES (64 * 1024)
// How long an exchange waits for the kernel's answer.
#define NL_ANSWER_WAIT_MS 10000

static constexpr uint32_t NL_HDRLEN = NLMSG_HDRLEN;
// An attribute's own header (length and type), before its payload.
static constexpr uint32_t NL_ATTR_HDRLEN = RTA_LENGTH(0);
// An attribute's length field is 16 bits wide and counts its header too.
static constexpr size_t NL_ATTR_PAYLOAD_MAX = UINT16_MAX - NL_ATTR_HDRLEN;
// A dump request: the header and the family byte of an rtgenmsg, padded.
static constexpr uint32_t NL_DUMP_REQUEST_LEN = NL_HDRLEN + NLMSG_ALIGN(sizeof(struct rtgenmsg));

static uint32_t nl_align(uint32_t len) { return NLMSG_ALIGN(len); }

// The next sequence number; 0 stays free to mean "nothing awaited".
static uint32_t nl_next_seq(struct nl_channel *nl) {
  if (++nl->seq == 0) nl->seq = 1;
  return nl->seq;
}

// Queued requests of the command channel, in sending order.
struct nl_request {
  uint32_t seq;
  uint16_t type;
  nl_outcome done;
  void *owner;  // whose outcome it is; null when none or gone
  int *out;     // where the result goes, when someone waits for it
  // Starts at 0 and turns to -1 when the send fails or an error answer names this request.
  int result;
};
static struct {
  alignas(8) uint8_t buf[NL_BATCH_BYTES];
  size_t len;
  // nl_flush needs it to find the one header that gets the acknowledgement flag.
  size_t last;  // offset of the last message
  struct nl_request req[NL_BATCH_MAX];
  int count;
  int cap;  // what the receive buffer can answer; 0 for NL_BATCH_MAX
  // Set from the send until the results are copied out. nl_flush returns at once meanwhile, and
  // only then does nl_batch_fail mark anything.
  bool sending;
  struct thread *t_flush;
} batch;  // all zero, so that its 70 KiB take no room in the program file

// Called after the listening socket has overrun, to have the kernel's state read again; may be
// null.
static void (*nl_lost)(void) = nullptr;

// Drops, in the kernel, the notifications our own command channel caused,
// so a burst of our installs never fills the listening socket.
static void nl_filter_own(int sock, uint32_t cmd_pid) {
  // The load turns the field from network to host order although netlink writes it in host order,
  // hence the htonl. On a little-endian machine, port id 0x102 is loaded as 0x02010000, which is
  // htonl(0x102). A match falls through to the return of 0, which drops the datagram; a mismatch
  // skips that and keeps all of it.
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct nlmsghdr, nlmsg_pid)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(cmd_pid), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  // A failure only costs buffer space: nl_walk_datagram passes over the command channel's messages
  // by the same port id.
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
  // The bind left the port id at 0 for the kernel to choose. The chosen one is read back because
  // the filter and the matching of answers depend on it.
  if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&snl), &namelen) < 0 || namelen != sizeof snl) {
    olog_err("Can't get %s socket name: %s", nl->name, strerror(errno));
    close(sock);
    return -1;
  }
  // The channel is written only once every step has worked, so a failed open leaves its descriptor
  // at -1, which the senders test for.
  nl->snl = snl;
  nl->sock = sock;
  return 0;
}

void nl_channels_open(uint32_t listen_groups, void (*lost)(void)) {
  nl_lost = lost;
  nl_socket_open(&netlink_listen, listen_groups);
  nl_socket_open(&netlink_cmd, 0);
  if (netlink_cmd.sock >= 0) {
    // Room for the error answers of a whole batch; errors carry only the
    // failed request's header.
    int size = NL_CMD_RCVBUF, one = 1;
    // The forced form may exceed the system's limit but needs privilege; without it the plain form
    // takes what the limit allows.
    if (setsockopt(netlink_cmd.sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
      setsockopt(netlink_cmd.sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(netlink_cmd.sock, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof one);
    int got = 0;
    socklen_t got_len = sizeof got;
    if (getsockopt(netlink_cmd.sock, SOL_SOCKET, SO_RCVBUF, &got, &got_len) == 0) {
      // Linux reports twice the size that was set. A full 1 MiB reads back as 2097152 and gives
      // 1024, cut to 256; a system limit of 212992 reads back as 425984 and gives 208 requests per
      // batch.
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
  // Needs both sockets open, since the filter compares with the command channel's port id.
  if (netlink_cmd.sock >= 0) nl_filter_own(netlink_listen.sock, netlink_cmd.snl.nl_pid);
}

// The header is built in a local and copied, so msg needs no particular alignment.
void nl_put_header(uint8_t *msg, uint32_t len, uint16_t type, uint16_t flags, uint32_t seq) {
  struct nlmsghdr h;
  memset(&h, 0, sizeof h);
  h.nlmsg_len = len;
  h.nlmsg_type = type;
  h.nlmsg_flags = flags;
  h.nlmsg_seq = seq;
  memcpy(msg, &h, sizeof h);
}

// The length is the first field of a netlink header, so the first four bytes are enough.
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
  // Sends queued changes first, so that the dump shows their effect and its sequence number does
  // not fall inside the batch's run of numbers.
  if (nl == &netlink_cmd) nl_flush();
  uint8_t req[NL_DUMP_REQUEST_LEN];
  memset(req, 0, sizeof req);
  nl_put_header(req, sizeof req, static_cast<uint16_t>(type), NLM_F_ROOT | NLM_F_MATCH | NLM_F_REQUEST,
                nl_next_seq(nl));
  // A dump awaits a single number, so the window of accepted answers starts and ends at it. The
  // reply itself is read by netlink_parse_info.
  nl->wait_first = nl->seq;
  struct rtgenmsg gen;
  memset(&gen, 0, sizeof gen);
  gen.rtgen_family = static_cast<unsigned char>(family);
  memcpy(req + NL_HDRLEN, &gen, sizeof gen);
  struct sockaddr_nl snl = kernel_address();
  if (sendto(nl->sock, req, sizeof req, 0, reinterpret_cast<struct sockaddr *>(&snl), sizeof snl) < 0) {
    olog_err("%s sendto failed: %s", nl->name, strerror(errno));
    return -1;
  }
  return 0;
}

// Unsigned subtraction tests the window from wait_first to seq, even across a wrap. With 10 and
// 14, an answer to 12 gives 2 <= 4 and is taken; one to 9 gives 4294967295 and is not.
static bool nl_answer_ours(const struct nl_channel *nl, const struct nlmsghdr &h) {
  return nl->wait_first != 0 && h.nlmsg_pid == nl->snl.nl_pid &&
         h.nlmsg_seq - nl->wait_first <= nl->seq - nl->wait_first;
}

// A request of the batch being answered failed.
static void nl_batch_fail(const struct nl_channel *nl, uint32_t seq) {
  if (nl != &netlink_cmd || !batch.sending || batch.count == 0) return;
  // Sequence numbers in a batch follow one another, so the distance from the first is the index; a
  // number before the first becomes huge and fails the test below.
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
    // Success for an earlier request, or one marked as part of a multipart answer, does not end
    // the exchange.
    if (!last || (h.nlmsg_flags & NLM_F_MULTI)) return false;
    *result = 0;
    return true;
  }
  if (h.nlmsg_len < NL_HDRLEN + sizeof(struct nlmsgerr)) {
    olog_err("%s error: message truncated", nl->name);
  } else {
    struct nlmsghdr orig;
    memcpy(&orig, m.data + NL_HDRLEN + sizeof(int32_t), sizeof orig);
    // The kernel sends a negative errno, so -17 becomes 17. INT32_MIN has no positive counterpart
    // and is clamped to avoid overflow.
    int code = error == INT32_MIN ? INT32_MAX : -error;
    olog_err("%s error: %s, type=%s(%u), seq=%u, pid=%d", nl->name, strerror(code), lookup(nlmsg_str, orig.nlmsg_type),
             orig.nlmsg_type, orig.nlmsg_seq, static_cast<int>(orig.nlmsg_pid));
  }
  // A failure in mid-batch is only noted, and reading goes on until the last request is answered.
  nl_batch_fail(nl, h.nlmsg_seq);
  if (last) *result = -1;
  return last;
}

// Returns true when reading must stop, with the outcome in result, and false when another datagram
// may follow.
bool nl_walk_datagram(nl_handler filter, struct nl_channel *nl, const struct sockaddr_nl *snl, const uint8_t *buf,
                      size_t len, int msg_flags, int *result) {
  size_t off = 0, rem = len;
  while (rem >= NL_HDRLEN) {
    struct nl_msg m;
    memcpy(&m.hdr, buf + off, sizeof m.hdr);
    m.data = buf + off;
    const struct nlmsghdr &h = m.hdr;
    // A length shorter than a header or beyond the received bytes ends the walk and leaves rem
    // non-zero for the checks after the loop.
    if (h.nlmsg_len < NL_HDRLEN || h.nlmsg_len > rem) break;

    if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR) {
      // Only the answer to what this channel asked last ends the reading;
      // a late or foreign one is passed over, without a line.
      if (nl_answer_ours(nl, h)) {
        if (h.nlmsg_type == NLMSG_DONE) {
          if (h.nlmsg_seq == nl->seq) return true;
        } else if (nl_answer(nl, m, result)) {
          return true;
        }
      }
    } else if (nl == &netlink_listen && netlink_cmd.sock >= 0 && h.nlmsg_pid == netlink_cmd.snl.nl_pid) {
      // A change the daemon itself asked for.
    } else {
      // A handler's error does not stop the walk. The later messages are still handled, and a dump
      // that ends in NLMSG_DONE returns the error.
      int error = filter(snl, &m);
      if (error < 0) {
        olog_err("%s filter function error", nl->name);
        *result = error;
      }
    }
    size_t step_len = nl_align(h.nlmsg_len);
    // The last message may come without its padding: 18 bytes left and a length of 18 align to 20,
    // which must count as fully used rather than wrap rem.
    if (step_len >= rem) {
      rem = 0;
      break;
    }
    off += step_len;
    rem -= step_len;
  }
  // Tested before the remnant, because a cut datagram naturally leaves one. The whole messages in
  // front of the cut have been handled and reading goes on.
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
    // An overrun is reported as an error even though data may still be queued, so it must not end
    // the draining; an empty socket does.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ENOBUFS) return;
  }
}

// Waits for the socket to turn readable; false after NL_ANSWER_WAIT_MS.
static bool nl_wait_readable(struct nl_channel *nl) {
  struct pollfd pfd = {nl->sock, POLLIN, 0};
  for (;;) {
    // A signal starts the full wait again, so the limit applies to an undisturbed wait and not to
    // the exchange as a whole.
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
        // With nothing awaited an empty socket is the normal end; during an exchange it only means
        // that the answer is not there yet.
        if (!nl->wait_first) return result;
        if (!nl_wait_readable(nl)) return -1;
        continue;
      }
      if (errno == ENOBUFS) {
        olog_err("%s recvmsg overrun", nl->name);
        // On the command channel the lost datagram may be the awaited answer, so the exchange is
        // given up.
        if (nl != &netlink_listen) return -1;
        // Notifications were lost. What is still queued is older than the
        // gap, so it goes unread; the kernel's state is read again, and
        // only what arrives after that is applied on top.
        nl_discard_queued(nl);
        if (nl_lost) nl_lost();
        continue;
      }
      olog_err("%s recvmsg error: %s", nl->name, strerror(errno));
      return -1;
    }
    // Port id 0 is the kernel; other processes can send to this socket too, and their messages are
    // dropped.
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
  // Closes the window on every way out, so that late answers are passed over and the next read of
  // an idle channel does not wait.
  nl->wait_first = 0;
  return result;
}

// tb needs max + 1 entries, cleared by the caller, as only the types found are written. The
// entries point into buf and last no longer than it does. Types above max are skipped, and a
// repeated type keeps its last value.
void nl_parse_attrs(struct nl_attr *tb, int max, const uint8_t *buf, size_t len) {
  while (len >= NL_ATTR_HDRLEN) {
    struct rtattr rta;
    memcpy(&rta, buf, sizeof rta);
    if (rta.rta_len < NL_ATTR_HDRLEN || rta.rta_len > len) break;
    if (rta.rta_type <= max) {
      tb[rta.rta_type].data = buf + NL_ATTR_HDRLEN;
      tb[rta.rta_type].len = static_cast<uint16_t>(rta.rta_len - NL_ATTR_HDRLEN);
    }
    size_t step_len = nl_align(rta.rta_len);
    if (step_len >= len) break;
    buf += step_len;
    len -= step_len;
  }
}

// An absent attribute counts as success and leaves value alone, so the caller can preset a
// default; false means that the payload is too short.
bool nl_attr_u32(const struct nl_attr &a, uint32_t *value) {
  if (!a.data) return true;
  if (a.len < sizeof *value) return false;
  memcpy(value, a.data, sizeof *value);
  return true;
}

bool nl_attr_in_addr(const struct nl_attr &a, struct in_addr *addr) {
  if (!a.data) return true;
  if (a.len < sizeof addr->s_addr) return false;
  memcpy(&addr->s_addr, a.data, sizeof addr->s_addr);
  return true;
}

// name needs IFNAMSIZ bytes. The payload may lack a terminator, so the copy stops at its end, at a
// zero byte or after 15 characters. An empty name gives false.
bool nl_attr_name(const struct nl_attr &a, char *name) {
  size_t n = 0;
  while (n < a.len && n < IFNAMSIZ - 1 && a.data[n]) n++;
  memcpy(name, a.data, n);
  name[n] = '\0';
  return n > 0;
}

// The new attribute starts at the aligned end of the message, and the header's length then grows
// to cover it. A 5-byte payload after 28 bytes makes the length 37, and the next attribute starts
// at 40. On -1 the message is unchanged.
int nl_attr_append(uint8_t *msg, size_t capacity, uint16_t type, const void *data, size_t length) {
  uint32_t offset = nl_align(msg_len(msg));
  if (length > NL_ATTR_PAYLOAD_MAX || offset + NL_ATTR_HDRLEN + length > capacity) return -1;
  struct rtattr rta;
  rta.rta_len = static_cast<uint16_t>(length + NL_ATTR_HDRLEN);
  rta.rta_type = type;
  memcpy(msg + offset, &rta, sizeof rta);
  if (length) memcpy(msg + offset + NL_ATTR_HDRLEN, data, length);
  uint32_t total = static_cast<uint32_t>(offset + NL_ATTR_HDRLEN + length);
  memcpy(msg, &total, sizeof total);
  return 0;
}

int nl_attr_append32(uint8_t *msg, size_t capacity, uint16_t type, uint32_t value) {
  return nl_attr_append(msg, capacity, type, &value, sizeof value);
}

// A batch expects only acknowledgements and errors, which the walk takes itself, so whatever
// reaches this handler is logged and dropped.
static int nl_ack_filter(const struct sockaddr_nl *, const struct nl_msg *m) {
  olog(nullptr, LOG_WARNING, "netlink_talk: ignoring message type 0x%04x", m->hdr.nlmsg_type);
  return 0;
}

static int nl_flush_timer(struct thread *) {
  // Cleared before the flush, so that an outcome handler which queues another request can set a
  // new timer.
  batch.t_flush = nullptr;
  nl_flush();
  return 0;
}

// Copies msg, so the caller may reuse its buffer, but also writes the sequence number into it. On
// -1 nothing is queued and done is not called.
int nl_queue(uint8_t *msg, nl_outcome done, void *owner, int *out) {
  struct nl_channel *nl = &netlink_cmd;
  if (nl->sock < 0) {
    olog_err("netlink_talk sendmsg() error: %s", strerror(EBADF));
    return -1;
  }
  uint32_t len = msg_len(msg);
  // Makes room before the number is taken, so the request opens the next batch. A single message
  // must itself fit into the buffer.
  if (batch.count >= (batch.cap ? batch.cap : NL_BATCH_MAX) || batch.len + nl_align(len) > sizeof batch.buf) nl_flush();
  struct nlmsghdr h;
  memcpy(&h, msg, sizeof h);
  h.nlmsg_seq = nl_next_seq(nl);
  memcpy(msg, &h, sizeof h);
  batch.last = batch.len;
  memcpy(batch.buf + batch.len, msg, len);
  // Each header in the buffer has to start on a 4-byte boundary: a 45-byte message gets 3 zero
  // bytes and takes up 48.
  memset(batch.buf + batch.len + len, 0, nl_align(len) - len);
  batch.len += nl_align(len);
  batch.req[batch.count++] = {h.nlmsg_seq, h.nlmsg_type, done, owner, out, 0};
  // The zero delay lets requests made in the same turn of the event loop share one batch. Without
  // a master no timer is set, and the batch waits for a full buffer or an explicit flush.
  if (master && !batch.t_flush) batch.t_flush = thread_add_timer(master, nl_flush_timer, nullptr, 0);
  return NL_QUEUED;
}

void nl_flush(void) {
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
    // The batch is one datagram, so a failed send fails every request in it.
    for (int i = 0; i < batch.count; i++) {
      olog_err("netlink_talk sendmsg() error: %s", strerror(error));
      batch.req[i].result = -1;
    }
  } else {
    // Opens the window at the first request, so that errors for any of the batch are accepted and
    // not just the answer to the last.
    nl->wait_first = batch.req[0].seq;
    netlink_parse_info(nl_ack_filter, nl);
  }

  // The results are copied and the batch emptied before any handler runs, because a handler may
  // queue or flush requests of its own.
  struct nl_request done[NL_BATCH_MAX];
  int count = batch.count;
  memcpy(done, batch.req, sizeof done[0] * static_cast<size_t>(count));
  batch.count = 0;
  batch.len = 0;
  batch.sending = false;
  for (int i = 0; i < count; i++) {
    if (done[i].out) *done[i].out = done[i].result;
    if (done[i].done && done[i].owner) done[i].done(done[i].owner, done[i].type, done[i].result);
  }
}

// The request is still sent; only the call to its outcome handler is dropped, so an owner calls
// this before it goes away.
void nl_forget(void *owner) {
  for (int i = 0; i < batch.count; i++)
    if (batch.req[i].owner == owner) batch.req[i].owner = nullptr;
}

int netlink_talk(uint8_t *msg) {
  // Sends what is already queued first, which keeps the order and leaves the next flush with this
  // request alone.
  nl_flush();
  // Stays -1 unless the flush below delivers an outcome through the pointer.
  int result = -1;
  if (nl_queue(msg, nullptr, nullptr, &result) < 0) return -1;
  nl_flush();
  return result;
}
