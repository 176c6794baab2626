/*
 * Plays the modem end of an MBIM control channel, so that a host can bring up a data call without
 * hardware. serve collects bytes from its descriptor, cuts them into messages by their length
 * field and hands each to Modem::handle, which appends replies and indications to a list that
 * send_all writes in order. Message bodies are built from the modem's current state, so the order
 * of state changes and message building matters. serve_abstract accepts stream clients one after
 * the other and runs serve for each. set_event_fd belongs before either, since a poll already
 * waiting does not see a new descriptor.
 */
#include "tools/cellular/mbim_sim.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace mbimsim {
namespace {

using bytes = std::vector<uint8_t>;

// Service identifiers as their text form writes them.
const uint8_t BASIC[16] = {0xa2, 0x89, 0xcc, 0x33, 0xbc, 0xbb, 0x8b, 0x4f,
                           0xb6, 0xb0, 0x13, 0x3e, 0xc2, 0xaa, 0xe6, 0xdf};
const uint8_t BASIC_EXT[16] = {0x3d, 0x01, 0xdc, 0xc5, 0xfe, 0xf5, 0x4d, 0x05,
                               0x0d, 0x3a, 0xbe, 0xf7, 0x05, 0x8e, 0x9a, 0xaf};
const uint8_t QMUX[16] = {0xd1, 0xa3, 0x0b, 0xc2, 0xf9, 0x7a, 0x6e, 0x43,
                          0xbf, 0x65, 0xc7, 0xe2, 0x4f, 0xb0, 0xf0, 0xd3};
const uint8_t PROXY[16] = {0x83, 0x8c, 0xf7, 0xfb, 0x8d, 0x0d, 0x4d, 0x7f,
                           0x87, 0x1e, 0xd7, 0x1d, 0xbe, 0xfb, 0xb3, 0x9b};
const uint8_t INTERNET[16] = {0x7E, 0x5E, 0x2A, 0x7E, 0x4E, 0x6F, 0x72, 0x72,
                              0x73, 0x6B, 0x65, 0x6E, 0x7E, 0x5E, 0x2A, 0x7E};

// Status of the reply to a service or CID that handle has no data for; the host gets a refusal
// instead of silence.
constexpr uint32_t STATUS_NO_DEVICE_SUPPORT = 9;

// Read by serve on each round; -1 means no event source, and poll skips negative descriptors.
int event_fd = -1;

// Little-endian whatever the host. The top byte is widened to unsigned first, since shifting 0x80
// or more by 24 would overflow an int. The caller must have checked that four bytes are there.
uint32_t rd32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void wr32(bytes *b, uint32_t v) {
  const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                         static_cast<uint8_t>(v >> 24)};
  b->insert(b->end(), le, le + 4);
}

// Monotonic, so a change of the wall clock cannot stretch or cut short a deadline.
long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// An information buffer under construction: fixed words, then a data
// area of strings each padded to 4 bytes.
struct Info {
  bytes fixed, data;
  // Must equal the bytes that word, raw, text, blob and at put into fixed: offsets are computed
  // from it before the fixed part is complete.
  size_t fixed_size;
  explicit Info(size_t n) : fixed_size(n) {}
  void word(uint32_t v) { wr32(&fixed, v); }
  void raw(const uint8_t *p, size_t n) { fixed.insert(fixed.end(), p, p + n); }
  // An (offset, size) pair of a UTF-16LE string; empty strings are 0, 0.
  void text(const std::string &s) {
    if (s.empty()) {
      word(0);
      word(0);
      return;
    }
    // Offsets count from the start of the information buffer. In ready_status the fixed part is 36
    // bytes, so the first string, 15 characters, gets offset 36 and size 30; padding brings the
    // data to 32 bytes and the next string lands at 68.
    word(static_cast<uint32_t>(fixed_size + data.size()));
    word(static_cast<uint32_t>(2 * s.size()));
    // Widens each char to one UTF-16 unit with a zero high byte, which is right for ASCII text.
    for (char c : s) {
      data.push_back(static_cast<uint8_t>(c));
      data.push_back(0);
    }
    while (data.size() % 4) data.push_back(0);
  }
  // An (offset, size) pair of a blob in the data area.
  void blob(const bytes &b) {
    // No padding is added here, so blobs need a length that is a multiple of 4 to keep what
    // follows aligned; the callers' blobs all have one.
    word(static_cast<uint32_t>(fixed_size + data.size()));
    word(static_cast<uint32_t>(b.size()));
    data.insert(data.end(), b.begin(), b.end());
  }
  // Offset of a blob (no size).
  void at(const bytes &b) {
    word(static_cast<uint32_t>(fixed_size + data.size()));
    data.insert(data.end(), b.begin(), b.end());
  }
  bytes done() const {
    bytes b = fixed;
    // Brings the fixed part to the promised size, with zeros for words not written, so that the
    // offsets already handed out point at the right data.
    b.resize(fixed_size, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

std::string utf16_text(const uint8_t *info, size_t len, size_t pair_at) {
  if (pair_at + 8 > len) return "";
  uint32_t off = rd32(info + pair_at), size = rd32(info + pair_at + 4);
  std::string s;
  // The first test keeps len - off from going below zero, and subtracting instead of adding means
  // a huge size cannot wrap past the check.
  if (off > len || size > len - off) return "<bad>";
  // Keeps the low byte of each unit, enough for the ASCII paths and names that are logged; an odd
  // last byte is ignored.
  for (uint32_t i = 0; i + 1 < size; i += 2) s.push_back(static_cast<char>(info[off + i]));
  return s;
}

bool is(const uint8_t *a, const uint8_t *b) { return memcmp(a, b, 16) == 0; }

// Holds the state of one channel. serve makes a new one on each call, so each client starts from
// the scenario and not from what an earlier client left.
class Modem {
 public:
  Modem(const Scenario &s, FILE *log) : s_(s), log_(log), packet_(s.packet_state) {}

  // Answers one whole message; what goes out is appended to out.
  void handle(const uint8_t *m, size_t len, std::vector<bytes> *out) {
    // Reads up to byte 12, so the caller must pass at least 12 bytes; serve checks this before it
    // calls.
    uint32_t type = rd32(m), tid = rd32(m + 8);
    if (type == 1) {  // open
      note("rx open tid=%u max=%u\n", tid, len >= 16 ? rd32(m + 12) : 0);
      if (s_.answer_open) out->push_back(simple(0x80000001, tid, 0));
      return;
    }
    if (type == 2) {
      note("rx close tid=%u\n", tid);
      out->push_back(simple(0x80000002, tid, 0));
      return;
    }
    // 48 bytes is the fixed part of a command: 12 of header, 8 of fragment counters, 16 of service
    // id, then CID, type and information length. The fragment counters are not read; each message
    // is taken as complete.
    if (type != 3 || len < 48) {
      note("rx type=0x%x len=%zu dropped\n", type, len);
      return;
    }
    const uint8_t *service = m + 20;
    uint32_t cid = rd32(m + 36), kind = rd32(m + 40), ilen = rd32(m + 44);
    // Trusts the message length over the stated one: a 60-byte message claiming 100 bytes of
    // information is read as having 12, so the reads below stay inside it.
    if (ilen > len - 48) ilen = static_cast<uint32_t>(len - 48);
    const uint8_t *info = m + 48;
    if (is(service, PROXY)) {
      note("rx proxy-config path=%s timeout=%u\n", utf16_text(info, ilen, 0).c_str(), ilen >= 12 ? rd32(info + 8) : 0);
      out->push_back(done(tid, service, cid, 0, {}));
      return;
    }
    if (is(service, BASIC_EXT)) {
      note("rx ext cid=%u type=%u len=%u\n", cid, kind, ilen);
      if (cid == 15) {
        bytes v = {0x00, 0x01, 0x00, 0x02};
        out->push_back(done(tid, service, cid, 0, v));
      } else {
        out->push_back(done(tid, service, cid, STATUS_NO_DEVICE_SUPPORT, {}));
      }
      return;
    }
    if (!is(service, BASIC)) {
      note("rx other-service cid=%u len=%u\n", cid, ilen);
      out->push_back(done(tid, service, cid, STATUS_NO_DEVICE_SUPPORT, {}));
      return;
    }
    note("rx cid=%u type=%u len=%u\n", cid, kind, ilen);
    switch (cid) {
      case 1: out->push_back(done(tid, service, cid, 0, device_caps())); break;
      case 2: out->push_back(done(tid, service, cid, 0, ready_status())); break;
      case 3: {
        Info i(8);
        i.word(1);
        // A set gets its own value back; a query, or a set too short to hold one, gets 1.
        i.word(kind == 1 && ilen >= 4 ? rd32(info) : 1);
        out->push_back(done(tid, service, cid, 0, i.done()));
        break;
      }
      case 9: out->push_back(done(tid, service, cid, 0, register_state())); break;
      case 10:
        if (kind == 1) {
          uint32_t action = ilen >= 4 ? rd32(info) : 0;
          note("attach action=%u\n", action);
          if (action == 0 && packet_ != 2) {
            // The reply says attaching; the indication that follows says attached.
            packet_ = 1;
            out->push_back(done(tid, service, cid, 0, packet_service()));
            // packet_service reads packet_, so the change must fall between the two calls or both
            // messages would carry the same state.
            packet_ = 2;
            out->push_back(indicate(10, packet_service()));
            break;
          }
        }
        // Reached by a query, by an attach when already attached, and by other actions: they
        // report the current state without an indication.
        out->push_back(done(tid, service, cid, 0, packet_service()));
        break;
      case 12:
        if (kind == 1)
          connect_set(tid, info, ilen, out);
        else
          out->push_back(done(tid, service, cid, 0, connect_state(ilen >= 4 ? rd32(info) : 0)));
        break;
      case 15: out->push_back(done(tid, service, cid, 0, ip_configuration(ilen >= 4 ? rd32(info) : 0))); break;
      case 16: out->push_back(done(tid, service, cid, 0, device_services())); break;
      case 19: {
        Info i(4);
        i.word(0);
        out->push_back(done(tid, service, cid, 0, i.done()));
        break;
      }
      default: out->push_back(done(tid, service, cid, STATUS_NO_DEVICE_SUPPORT, {})); break;
    }
  }

  // Unsolicited, so it goes out as an indication for the session of the last connect, or session 0
  // if there was none. 3 is the deactivated state.
  void drop_call(std::vector<bytes> *out) {
    note("event drop-call\n");
    activation_ = 3;
    out->push_back(indicate(12, connect_state(session_)));
  }

 private:
  // The format string is argument 2 because the hidden this pointer counts as argument 1. Each
  // note is flushed, so a reader can follow the log while the simulator runs.
  void note(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    if (!log_) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(log_, format, ap);
    va_end(ap);
    fflush(log_);
  }

  static bytes simple(uint32_t type, uint32_t tid, uint32_t status) {
    bytes b;
    wr32(&b, type);
    wr32(&b, 16);
    wr32(&b, tid);
    wr32(&b, status);
    return b;
  }
  static bytes done(uint32_t tid, const uint8_t *service, uint32_t cid, uint32_t status, const bytes &info) {
    bytes b;
    wr32(&b, 0x80000003);
    // The length covers the 48 header bytes too: a connect state of 36 bytes makes a message of
    // 84. The two words after the transaction id say fragment 0 of 1.
    wr32(&b, static_cast<uint32_t>(48 + info.size()));
    wr32(&b, tid);
    wr32(&b, 1);
    wr32(&b, 0);
    b.insert(b.end(), service, service + 16);
    wr32(&b, cid);
    wr32(&b, status);
    wr32(&b, static_cast<uint32_t>(info.size()));
    b.insert(b.end(), info.begin(), info.end());
    return b;
  }
  static bytes indicate(uint32_t cid, const bytes &info) {
    bytes b;
    wr32(&b, 0x80000007);
    // Four bytes shorter than the header of done, since an indication has no status word. Its
    // transaction id is 0 because it answers no request.
    wr32(&b, static_cast<uint32_t>(44 + info.size()));
    wr32(&b, 0);
    wr32(&b, 1);
    wr32(&b, 0);
    b.insert(b.end(), BASIC, BASIC + 16);
    wr32(&b, cid);
    wr32(&b, static_cast<uint32_t>(info.size()));
    b.insert(b.end(), info.begin(), info.end());
    return b;
  }

  bytes device_caps() const {
    Info i(64);
    i.word(1);     // embedded
    i.word(1);     // GSM
    i.word(1);     // no voice
    i.word(2);     // physical SIM
    i.word(0x3F);  // GPRS..LTE
    i.word(3);
    i.word(1);
    i.word(8);  // MaxSessions
    i.text("");
    i.text("867000000000001");
    i.text(s_.firmware);
    i.text("SIMHW");
    return i.done();
  }
  bytes ready_status() const {
    Info i(36);
    i.word(s_.ready_state);
    i.text("001010123456789");
    i.text("89860000000000000001");
    i.word(0);
    i.word(1);
    i.text("15550001");
    return i.done();
  }
  bytes register_state() const {
    Info i(48);
    i.word(0);
    i.word(s_.register_state);
    i.word(1);     // automatic
    i.word(0x3F);  // available data classes
    i.word(1);
    i.text("00101");
    i.text("SimNet");
    i.text("");
    i.word(0);
    return i.done();
  }
  bytes packet_service() const {
    Info i(28);
    i.word(0);
    i.word(packet_);
    i.word(0x20);
    // Speeds are 64-bit values sent as two words, low word first: 50 Mbit/s up, then 100 Mbit/s
    // down.
    i.word(50000000);
    i.word(0);
    i.word(100000000);
    i.word(0);
    return i.done();
  }
  bytes connect_state(uint32_t session) const {
    Info i(36);
    // The session comes from the caller while the state comes from the members, so a query sees
    // the one stored state under whatever session it names.
    i.word(session);
    i.word(activation_);
    i.word(0);
    i.word(ip_type_);
    i.raw(INTERNET, 16);
    i.word(0);
    return i.done();
  }
  bytes device_services() const {
    std::vector<bytes> elems;
    auto elem = [](const uint8_t *uuid, std::vector<uint32_t> cids) {
      bytes e(uuid, uuid + 16);
      wr32(&e, 0);
      wr32(&e, 0);
      wr32(&e, static_cast<uint32_t>(cids.size()));
      for (uint32_t c : cids) wr32(&e, c);
      return e;
    };
    elems.push_back(elem(BASIC, {1, 2, 3, 9, 10, 11, 12, 15, 16, 19}));
    if (s_.list_version) elems.push_back(elem(BASIC_EXT, {1, 15}));
    if (s_.list_qmux) elems.push_back(elem(QMUX, {1}));
    // Two header words and an (offset, size) pair per element. With the default two services this
    // is 24 bytes: the first element, 28 + 4 * 10 = 68 bytes, sits at 24, and the second, 36
    // bytes, at 92.
    Info i(8 + 8 * elems.size());
    i.word(static_cast<uint32_t>(elems.size()));
    i.word(0);
    for (const bytes &e : elems) i.blob(e);
    return i.done();
  }
  bytes ip_configuration(uint32_t session) const {
    Info i(60);
    in_addr a4{}, g4{}, d4a{}, d4b{};
    in6_addr a6{}, g6{}, d6{};
    inet_pton(AF_INET, s_.ipv4.c_str(), &a4);
    inet_pton(AF_INET, s_.gw4.c_str(), &g4);
    // The second DNS server counts only if it is set and parses; otherwise one server is reported
    // and its bytes are left out of the list.
    bool two = !s_.dns4b.empty() && inet_pton(AF_INET, s_.dns4b.c_str(), &d4b) == 1;
    inet_pton(AF_INET, s_.dns4a.c_str(), &d4a);
    bool v6 = !s_.ipv6.empty() && inet_pton(AF_INET6, s_.ipv6.c_str(), &a6) == 1;
    inet_pton(AF_INET6, s_.gw6.c_str(), &g6);
    inet_pton(AF_INET6, s_.dns6.c_str(), &d6);
    bool v4 = !s_.ipv4.empty();
    auto raw = [](const void *p, size_t n) {
      const uint8_t *b = static_cast<const uint8_t *>(p);
      return bytes(b, b + n);
    };
    bytes e4;
    // An address element is the prefix length as a word, then the address in network order: 8
    // bytes for IPv4, 20 for IPv6.
    wr32(&e4, s_.prefix4);
    bytes a4b = raw(&a4, 4);
    e4.insert(e4.end(), a4b.begin(), a4b.end());
    bytes e6;
    wr32(&e6, s_.prefix6);
    bytes a6b = raw(&a6, 16);
    e6.insert(e6.end(), a6b.begin(), a6b.end());
    bytes dns4 = raw(&d4a, 4);
    if (two) {
      bytes b = raw(&d4b, 4);
      dns4.insert(dns4.end(), b.begin(), b.end());
    }
    i.word(session);
    // The flags say which parts are present: 0x7 for address, gateway and DNS, with 0x8 added when
    // there is an MTU. By default IPv4 (MTU 1500) gives 0xF and IPv6 (MTU 0) gives 0x7. An absent
    // family is 0 here and in its counts, offsets and MTU.
    i.word(v4 ? (s_.mtu4 ? 0xF : 0x7) : 0);
    i.word(v6 ? (s_.mtu6 ? 0xF : 0x7) : 0);
    // IPv4 address count and offset, IPv6 count and offset.
    i.word(v4 ? 1 : 0);
    // Data lands in the order of these calls. With the defaults the IPv4 address is at 60, the
    // IPv6 address at 68, the gateways at 88 and 92, the IPv4 DNS pair at 108 and the IPv6 DNS
    // server at 116.
    if (v4)
      i.at(e4);
    else
      i.word(0);
    i.word(v6 ? 1 : 0);
    if (v6)
      i.at(e6);
    else
      i.word(0);
    if (v4)
      i.at(raw(&g4, 4));
    else
      i.word(0);
    if (v6)
      i.at(raw(&g6, 16));
    else
      i.word(0);
    i.word(v4 ? (two ? 2 : 1) : 0);
    if (v4)
      i.at(dns4);
    else
      i.word(0);
    i.word(v6 ? 1 : 0);
    if (v6)
      i.at(raw(&d6, 16));
    else
      i.word(0);
    i.word(v4 ? s_.mtu4 : 0);
    i.word(v6 ? s_.mtu6 : 0);
    return i.done();
  }

  void connect_set(uint32_t tid, const uint8_t *info, uint32_t len, std::vector<bytes> *out) {
    // The fixed part of a connect set ends at byte 60, after the 16-byte context type at 44; the
    // reads below depend on this check.
    if (len < 60) {
      out->push_back(done(tid, BASIC, 12, 0x11, {}));  // invalid parameters
      return;
    }
    uint32_t session = rd32(info), command = rd32(info + 4), auth = rd32(info + 36), ip = rd32(info + 40);
    note("connect activate=%u session=%u apn=%s user=%s auth=%u iptype=%u offsets=%u/%u/%u sizes=%u/%u/%u length=%u\n",
         command, session, utf16_text(info, len, 8).c_str(), utf16_text(info, len, 16).c_str(), auth, ip,
         rd32(info + 8), rd32(info + 16), rd32(info + 24), rd32(info + 12), rd32(info + 20), rd32(info + 28), len);
    // Logged but neither answered nor stored, so a later query still shows the earlier state.
    if (s_.connect_silent) return;
    // Only activation can be refused, and refuse_auth 0 switches the test off. With refuse_auth 2,
    // a connect with auth 2 gets refuse_status and changes no state, while auth 1 goes through.
    if (command == 1 && s_.refuse_auth && auth == s_.refuse_auth) {
      out->push_back(done(tid, BASIC, 12, s_.refuse_status, {}));
      return;
    }
    session_ = session;
    ip_type_ = ip;
    // Any command other than 1 deactivates: one reply with state 3 and no indication.
    if (command != 1) {
      activation_ = 3;
      out->push_back(done(tid, BASIC, 12, 0, connect_state(session)));
      return;
    }
    // The reply says activating; the indication that follows, activated.
    activation_ = 2;
    out->push_back(done(tid, BASIC, 12, 0, connect_state(session)));
    activation_ = 1;
    out->push_back(indicate(12, connect_state(session)));
  }

  const Scenario s_;
  FILE *log_;
  // A copy apart from s_, which is const, because an attach moves it to 1 (attaching) and then 2
  // (attached).
  uint32_t packet_;
  // No context is active until a connect: Deactivated, as modems report.
  uint32_t activation_ = 3, session_ = 0, ip_type_ = 0;
};

// Waits, up to 200 ms, until the slave has read what was written: a
// cdc-wdm node hands over one message per read.
void pace_pty(int slave) {
  long until = now_ms() + 200;
  for (;;) {
    int pending = 0;
    // FIONREAD on the slave counts the bytes still unread. Without a slave, or when the count
    // cannot be had, there is no pacing.
    if (slave < 0 || ioctl(slave, FIONREAD, &pending) != 0 || pending == 0 || now_ms() > until) return;
    usleep(500);
  }
}

bool send_all(int fd, bool pty, int slave, const std::vector<bytes> &out) {
  for (const bytes &b : out) {
    ssize_t n = pty ? write(fd, b.data(), b.size()) : send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    // False, which ends serve, is kept for a peer that has gone. Any other short or failed write
    // gives up the rest of this batch and keeps the channel.
    if (n != static_cast<ssize_t>(b.size())) return !(n < 0 && errno == EPIPE);
    if (pty) pace_pty(slave);
  }
  return true;
}

}  // namespace

bool scenario_option(Scenario *s, const std::string &n, const std::string &v) {
  // Base 0 lets strtoul take decimal and 0x numbers. It returns true because the option name was
  // known.
  auto num = [&](uint32_t *out) {
    *out = static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 0));
    return true;
  };
  if (n == "--ready") return num(&s->ready_state);
  if (n == "--register") return num(&s->register_state);
  if (n == "--packet") return num(&s->packet_state);
  if (n == "--refuse-auth") return num(&s->refuse_auth);
  if (n == "--refuse-status") return num(&s->refuse_status);
  if (n == "--mtu4") return num(&s->mtu4);
  if (n == "--mtu6") return num(&s->mtu6);
  if (n == "--ipv4") return s->ipv4 = v, true;
  if (n == "--ipv6") return s->ipv6 = v, true;
  if (n == "--open") return s->answer_open = v != "silent", true;
  if (n == "--connect") return s->connect_silent = v == "silent", true;
  if (n == "--qmux") return s->list_qmux = v == "yes", true;
  return false;
}

void set_event_fd(int fd) { event_fd = fd; }

void serve(const Scenario &s, int fd, bool pty, int pty_slave, FILE *log, int stop_fd) {
  Modem m(s, log);
  bytes buf;
  for (;;) {
    struct pollfd p[3] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {event_fd, POLLIN, 0}};
    int r = poll(p, 3, -1);
    if (r < 0 && errno != EINTR) return;
    // Covers an interrupted poll as well: a signal handler that wrote to the event pipe has its
    // byte picked up on the next round.
    if (r <= 0) continue;
    if (stop_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP))) return;
    std::vector<bytes> out;
    if (event_fd >= 0 && (p[2].revents & POLLIN)) {
      char c;
      // Drains the pipe, so the descriptor must be non-blocking or the last read would hang the
      // loop.
      while (read(event_fd, &c, 1) == 1)
        if (c == EVENT_DROP_CALL) m.drop_call(&out);
    }
    if (p[0].revents & POLLIN) {
      uint8_t chunk[4096];
      ssize_t n = read(fd, chunk, sizeof(chunk));
      // A pty master reads EIO while no slave is open, which is not the end of the channel; on a
      // socket it is.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR && !(pty && errno == EIO))) return;
      if (n > 0) buf.insert(buf.end(), chunk, chunk + n);
      // The host's stream may carry several messages, or a part of one.
      while (buf.size() >= 12) {
        uint32_t len = rd32(buf.data() + 4);
        // With a bad length the start of the next message cannot be found, so what was collected
        // is thrown away and framing starts afresh with the next bytes.
        if (len < 12 || len > 4096) {
          if (log) fprintf(log, "bad length %u, stream dropped\n", len), fflush(log);
          buf.clear();
          break;
        }
        if (buf.size() < len) break;
        m.handle(buf.data(), len, &out);
        buf.erase(buf.begin(), buf.begin() + len);
      }
    } else if (p[0].revents & (POLLHUP | POLLERR)) {
      // A pty master sees a hang-up while no slave is open; keep waiting.
      if (!pty) return;
      // The hang-up stays set, so poll would return at once each time; the sleep keeps the loop
      // from spinning.
      usleep(10000);
    }
    if (!send_all(fd, pty, pty_slave, out)) return;
  }
}

int serve_abstract(const Scenario &s, const char *name, FILE *log, int stop_fd, void (*ready)(void)) {
  int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l < 0) return -1;
  struct sockaddr_un a;
  memset(&a, 0, sizeof(a));
  a.sun_family = AF_UNIX;
  size_t n = strnlen(name, sizeof(a.sun_path) - 2);
  // The first byte of sun_path stays 0, which is what marks an abstract name.
  memcpy(a.sun_path + 1, name, n);
  // An abstract name is exactly as long as the address length says, so trailing zeros must not be
  // counted: a 10-character name gives 2 + 1 + 10 = 13.
  socklen_t alen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + n);
  if (bind(l, reinterpret_cast<struct sockaddr *>(&a), alen) != 0 || listen(l, 4) != 0) {
    close(l);
    return -1;
  }
  if (ready) ready();
  for (;;) {
    struct pollfd p[2] = {{l, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (stop_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP))) break;
    if (!(p[0].revents & POLLIN)) continue;
    int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (log) fprintf(log, "client connected\n"), fflush(log);
    // Blocks until this client leaves; others wait in the listen queue meanwhile.
    serve(s, c, false, -1, log, stop_fd);
    close(c);
  }
  close(l);
  return 0;
}

}  // namespace mbimsim
