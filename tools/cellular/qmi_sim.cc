// Scenario file directives:
//   revision TEXT            card absent|present     pin-state N   pin DIGITS
//   registered 0|1           plmn MCC MNC             wda-minor N
//   link-protocol N|none
//   network lte|5g-nsa|5g-sa|wcdma|cdma|ehrpd   universal-pin   ipv6-address-only
//   refuse-call ERR REASON [TYPE VERBOSE]
//   ipv4 ADDR GW MASK DNS1 DNS2 MTU   (dotted)
//   drop SVC MSG [COUNT]     delay SVC MSG MS [COUNT]  dup SVC MSG [COUNT]
//   error SVC MSG ERR [COUNT]
//   indicate ON_SVC ON_MSG SVC MSG [COUNT]
//   after-drop-refuse ERR COUNT
// Numbers may be decimal or 0x hex; COUNT -1 means every request.
#include "tools/cellular/qmi_sim.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

namespace qmisim {

namespace {

// Times in Out::due are on this clock, so they must be compared with it and not with the time of
// day.
long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The time of day of a log line, to the millisecond, to set beside the
// connection manager's own log.
std::string stamp() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char b[32];
  snprintf(b, sizeof(b), "t=%02d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000000L);
  return b;
}

typedef std::vector<uint8_t> Bytes;

void le16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The upper half is widened before the shift, so values from 0x80000000 up do not overflow an int.
uint32_t rd32(const uint8_t *p) { return rd16(p) | (static_cast<uint32_t>(rd16(p + 2)) << 16); }

// TLVs of a message being built.
struct Tlvs {
  Bytes b;
  // One type byte, a 16-bit little-endian length, then the value: u16(0x10, 2) becomes 10 02 00 02
  // 00.
  void add(uint8_t t, const Bytes &v) {
    b.push_back(t);
    le16(b, static_cast<uint16_t>(v.size()));
    b.insert(b.end(), v.begin(), v.end());
  }
  void u8(uint8_t t, uint8_t v) { add(t, Bytes{v}); }
  void u16(uint8_t t, uint16_t v) {
    Bytes x;
    le16(x, v);
    add(t, x);
  }
  void u32(uint8_t t, uint32_t v) {
    Bytes x;
    le32(x, v);
    add(t, x);
  }
  void text(uint8_t t, const std::string &s) { add(t, Bytes(s.begin(), s.end())); }
  // TLV 0x02 holds a failure flag and the error code. Error 0x11 gives 02 04 00 01 00 11 00,
  // success four zero bytes of value.
  void result(uint16_t error) {
    Bytes x;
    le16(x, error ? 1 : 0);
    le16(x, error);
    add(0x02, x);
  }
};

// A parsed request.
struct Request {
  uint8_t service = 0, client = 0;
  uint16_t tid = 0, msg = 0;
  // Keyed by type, so when a type is repeated the last value wins.
  std::map<uint8_t, Bytes> tlv;
  bool has(uint8_t t) const { return tlv.count(t) != 0; }
  // An absent TLV reads as an empty value, which lets callers check only the size. The reference
  // is good as long as the Request is.
  const Bytes &get(uint8_t t) const {
    static const Bytes none;
    auto it = tlv.find(t);
    return it == tlv.end() ? none : it->second;
  }
};

// Builds a whole message with its header. Service 0 has a one-byte transaction id and the others a
// two-byte one, so the header is 12 or 13 bytes long.
Bytes frame(uint8_t service, uint8_t client, uint8_t flags, uint16_t tid, uint16_t msg, const Tlvs &t) {
  Bytes m;
  m.push_back(1);
  le16(m, 0);
  m.push_back(0x80);  // from the modem
  m.push_back(service);
  m.push_back(client);
  m.push_back(flags);
  if (service == 0)
    m.push_back(static_cast<uint8_t>(tid));
  else
    le16(m, tid);
  le16(m, msg);
  le16(m, static_cast<uint16_t>(t.b.size()));
  m.insert(m.end(), t.b.begin(), t.b.end());
  // The length leaves out the leading marker byte but counts itself. A service 1 reply with only a
  // result TLV is 13 + 7 = 20 bytes and carries 19. It is filled in last because the size is not
  // known earlier.
  uint16_t len = static_cast<uint16_t>(m.size() - 1);
  m[1] = static_cast<uint8_t>(len);
  m[2] = static_cast<uint8_t>(len >> 8);
  return m;
}

// Parses one whole message; false when it is not one.
bool parse(const uint8_t *p, size_t n, Request *r) {
  // The stated length must match the bytes given exactly, so the caller has to cut a stream into
  // messages first. The minimum of 6 covers the service and client bytes read next.
  if (n < 6 || p[0] != 1 || static_cast<size_t>(rd16(p + 1)) + 1 != n) return false;
  r->service = p[4];
  r->client = p[5];
  size_t off;
  if (r->service == 0) {
    if (n < 12) return false;
    r->tid = p[7];
    r->msg = rd16(p + 8);
    off = 12;
  } else {
    if (n < 13) return false;
    r->tid = rd16(p + 7);
    r->msg = rd16(p + 9);
    off = 13;
  }
  // In both layouts the length of the TLV area is the two bytes just before the first TLV, hence
  // off - 2.
  size_t end = off + rd16(p + off - 2);
  if (end > n) return false;
  while (off + 3 <= end) {
    uint8_t t = p[off];
    size_t l = rd16(p + off + 1);
    // A TLV that runs past the area rejects the whole message; one or two stray bytes after the
    // last TLV are ignored by the loop condition.
    if (off + 3 + l > end) return false;
    r->tlv[t] = Bytes(p + off + 3, p + off + 3 + l);
    off += 3 + l;
  }
  return true;
}

struct Profile {
  std::string apn, user, password;
  uint8_t auth = 0, pdp_type = 0;
};

// A message waiting to be sent: not before due, in now_ms time, and to the connection fd.
struct Out {
  long due;
  int fd;
  Bytes bytes;
};

// Guards last_holdings, which publish writes from the serving loop and holdings copies for its
// caller, possibly on another thread.
std::mutex holdings_mutex;
Holdings last_holdings;
// Atomic, so the hook can be set or cleared while a loop is serving; handle loads it once per
// request before testing and calling it.
std::atomic<void (*)(uint8_t, uint16_t)> request_hook{nullptr};

// The state of the simulated modem and its answers. handle parses a request, applies the
// scenario's rules and prepared answers, and otherwise lets the handler of the service answer.
// Nothing is sent here: messages are queued in out, and flush_due sends them when they are due.
class Modem {
 public:
  // Rules, answers and indications are copied because their counts are used up as requests arrive,
  // while the caller's scenario stays as it was.
  Modem(const Scenario &s, FILE *log) : s_(s), log_(log), rules_(s.rules), answers_(s.answers), inds_(s.indications) {
    // Profile 1 exists from the start, so it can be read or modified without being created.
    profiles_[1] = Profile{"internet", "", "", 0, 0};
    // A blocked PIN has no tries left; a permanently blocked one no PUK tries either.
    if (s_.pin_state == 4 || s_.pin_state == 5) s_.pin_retries = 0;
    if (s_.pin_state == 5) puk_retries_ = 0;
  }
  // Handles one message from fd; answers go to out.
  void handle(int fd, const uint8_t *p, size_t n, std::vector<Out> *out);
  // Live events (set_event_fd); fds are the connections of the modem.
  void drop_calls(std::vector<Out> *out);
  void reset(const std::vector<int> &fds, std::vector<Out> *out);
  void new_address();
  void publish(size_t connections) const;

 private:
  void log_rx(const uint8_t *p, size_t n, const Request *r);
  // The handlers return false only for a message they do not know, which handle turns into error
  // 0x47. A known request that fails returns true with *error set, and any TLVs added are still
  // sent.
  bool answer(const Request &r, Tlvs *t, uint16_t *error);
  bool ctl(const Request &r, Tlvs *t, uint16_t *error);
  bool dms(const Request &r, Tlvs *t, uint16_t *error);
  bool nas(const Request &r, Tlvs *t, uint16_t *error);
  bool wds(const Request &r, Tlvs *t, uint16_t *error);
  bool wda(const Request &r, Tlvs *t, uint16_t *error);
  bool uim(const Request &r, Tlvs *t, uint16_t *error);
  bool check_pin(const Bytes &v, Tlvs *t, uint16_t *error);
  void card_status(Tlvs *t);

  // A working copy: PIN checks and new_address change it.
  Scenario s_;
  FILE *log_;
  std::vector<Rule> rules_;
  std::vector<Answer> answers_;
  std::vector<Indication> inds_;
  // The last client id given out per service. A missing entry counts as 0, so the first client
  // gets 1.
  std::map<uint8_t, uint8_t> next_cid_;
  std::set<std::pair<uint8_t, uint8_t>> clients_;          // (service, client) given out
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> family_;  // (service, client) -> 4 or 6
  std::map<uint8_t, Profile> profiles_;
  // reset leaves this running, so a handle from before a reset does not name a call made after it.
  uint32_t next_handle_ = 0x1000;
  uint8_t puk_retries_ = 10;
  std::map<uint32_t, uint8_t> calls_;                   // handle -> family
  // Tells drop_calls where to send the indication for each call.
  std::map<uint32_t, std::pair<int, uint8_t>> owners_;  // handle -> (fd, client)
  // Set by handle before the service handlers run, since a Request does not say which connection
  // it came from.
  int current_fd_ = -1;
  // Calls still to be refused after a drop; drop_calls sets it and START_NETWORK_INTERFACE counts
  // it down.
  int refusals_left_ = 0;
};

// A null r marks bytes that did not parse; they are logged in full and, as handle returns, get no
// answer.
void Modem::log_rx(const uint8_t *p, size_t n, const Request *r) {
  if (!log_) return;
  std::string hex;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    hex += b;
  }
  if (r)
    fprintf(log_, "rx service=%u client=%u tid=%u msg=0x%04x %s bytes=%s\n", r->service, r->client, r->tid, r->msg,
            stamp().c_str(), hex.c_str());
  else
    fprintf(log_, "rx malformed %s bytes=%s\n", stamp().c_str(), hex.c_str());
  fflush(log_);
}

void Modem::handle(int fd, const uint8_t *p, size_t n, std::vector<Out> *out) {
  Request r;
  if (!parse(p, n, &r)) {
    log_rx(p, n, nullptr);
    return;
  }
  log_rx(p, n, &r);
  // Called ahead of the rules, so requests that are about to be dropped are reported too.
  if (auto hook = request_hook.load()) hook(r.service, r.msg);
  current_fd_ = fd;
  long delay = 0;
  int copies = 1;
  uint16_t forced_error = 0;
  // The first matching rule with count left is applied, and only that one. With a drop of COUNT 2
  // followed by an error of COUNT 1 for the same message, two requests vanish, the third fails and
  // the fourth is answered normally. A count of -1 is never used up.
  for (Rule &rule : rules_) {
    if (rule.service != r.service || rule.msg != r.msg || rule.count == 0) continue;
    if (rule.count > 0) rule.count--;
    switch (rule.kind) {
      // Returns before the request is carried out, so the modem's state stays as if it had never
      // arrived.
      case Rule::DROP: return;
      case Rule::DELAY: delay = rule.delay_ms; break;
      case Rule::DUP: copies = 2; break;
      case Rule::ERROR: forced_error = rule.error; break;
    }
    break;
  }
  Tlvs t;
  uint16_t error = 0;
  Tlvs body;
  Answer *given = nullptr;
  for (Answer &a : answers_)
    if (a.service == r.service && a.msg == r.msg && a.count != 0) {
      given = &a;
      break;
    }
  // A forced error comes first and the request is not carried out; then a prepared answer; then
  // the modem's own.
  if (forced_error) {
    error = forced_error;
  } else if (given) {
    // The modem's own answer still runs, so its state follows the request.
    answer(r, &body, &error);
    // The prepared answer replaces the outcome as well: whatever the modem's own answer gave, the
    // result is success and the TLVs are the prepared ones.
    error = 0;
    body.b = given->tlvs;
    if (given->count > 0) given->count--;
  } else if (!answer(r, &body, &error)) {
    error = 0x47;  // not a command this modem knows
  }
  t.result(error);
  t.b.insert(t.b.end(), body.b.begin(), body.b.end());
  // The response bit sits at 1 in the control service's flags and at 2 in the others; the
  // indication bits used below are 2 and 4.
  uint8_t flags = r.service == 0 ? 1 : 2;
  Bytes m = frame(r.service, r.client, flags, r.tid, r.msg, t);
  // Copies are queued back to back with the same delay, and the stable sort in flush_due keeps
  // their order.
  for (int i = 0; i < copies; i++) out->push_back(Out{now_ms() + delay, fd, m});
  // Only a request the modem carried out is followed by its indications.
  for (Indication &ind : inds_) {
    if (error || ind.on_service != r.service || ind.on_msg != r.msg || ind.count == 0) continue;
    // COUNT copies once; -1: one copy after every such request.
    int k = ind.count < 0 ? 1 : ind.count;
    // A positive count is spent in one go: COUNT 3 sends three copies after the first matching
    // request and none after the next.
    if (ind.count > 0) ind.count = 0;
    Tlvs it;
    // Three indications get a body here; any other goes out with no TLVs.
    if (ind.service == 0 && ind.msg == 0x24) {
      it.add(0x01, Bytes{1, 1});
    } else if (ind.service == 1 && ind.msg == 0x22) {
      it.add(0x01, Bytes{2, 0});
    } else if (ind.service == 0x1A && ind.msg == 0x2F) {
      it.u8(0x01, 1);
      it.u32(0x10, 3);
    }
    // Control messages use client 0; the rest are addressed to the client whose request set them
    // off.
    uint8_t cid = ind.service == 0 ? 0 : r.client;
    Bytes im = frame(ind.service, cid, ind.service == 0 ? 2 : 4, 0, ind.msg, it);
    // Pushed after the answer and with its delay, so they reach the host behind it.
    for (int i = 0; i < k; i++) out->push_back(Out{now_ms() + delay, fd, im});
  }
}

bool Modem::answer(const Request &r, Tlvs *t, uint16_t *error) {
  switch (r.service) {
    case 0x00: return ctl(r, t, error);
    case 0x01: return wds(r, t, error);
    case 0x02: return dms(r, t, error);
    case 0x03: return nas(r, t, error);
    case 0x0B: return uim(r, t, error);
    case 0x1A: return wda(r, t, error);
    default: return false;
  }
}

bool Modem::ctl(const Request &r, Tlvs *t, uint16_t *error) {
  switch (r.msg) {
    case 0x21: {  // GET_VERSION: count, then {service, major, minor}
      // Runs in parallel with minor, so a service must be added at the same place in both. Each
      // entry takes 5 bytes, which makes the value 1 + 6 * 5 = 31 bytes.
      const uint8_t svc[] = {0x00, 0x01, 0x02, 0x03, 0x0B, 0x1A};
      const uint16_t minor[] = {5, 67, 14, 25, 50, s_.wda_minor};
      Bytes v{static_cast<uint8_t>(sizeof(svc))};
      for (size_t i = 0; i < sizeof(svc); i++) {
        v.push_back(svc[i]);
        le16(v, 1);
        le16(v, minor[i]);
      }
      t->add(0x01, v);
      return true;
    }
    case 0x22: {  // GET_CLIENT_ID
      const Bytes &v = r.get(0x01);
      if (v.size() != 1) {
        *error = 0x11;
        return true;
      }
      // Ids count up separately for each service, and a release does not lower the counter, so a
      // released id is not handed straight out again.
      uint8_t cid = ++next_cid_[v[0]];
      clients_.insert({v[0], cid});
      t->add(0x01, Bytes{v[0], cid});
      return true;
    }
    case 0x23: {  // RELEASE_CLIENT_ID
      const Bytes &v = r.get(0x01);
      if (v.size() != 2) {
        *error = 0x11;
        return true;
      }
      // Releasing an id that was not given out succeeds as well; the reply repeats the request's
      // value.
      clients_.erase({v[0], v[1]});
      t->add(0x01, v);
      return true;
    }
    case 0x27:    // SYNC
    case 0xFF00:  // a proxy's open request
      return true;
    default: return false;
  }
}

// Checks a PIN for both DMS and UIM, so the two services share one state and one set of tries. The
// value is the PIN's number, its length and its digits: 1234 comes as 01 04 31 32 33 34. The
// return value is always true, since errors travel in *error.
bool Modem::check_pin(const Bytes &v, Tlvs *t, uint16_t *error) {
  if (v.size() < 2 || v[0] != 1 || v.size() != static_cast<size_t>(2 + v[1])) {
    *error = 0x11;  // malformed argument
    return true;
  }
  std::string typed(v.begin() + 2, v.end());
  // Tested before the digits are compared: once blocked, even the right PIN is refused.
  if (s_.pin_state == 4 || s_.pin_state == 5) {
    *error = s_.pin_state == 4 ? 0x23 : 0x24;  // PIN blocked, PIN permanently blocked
  } else if (typed == s_.pin) {
    s_.pin_state = 2;
    // A correct PIN gives back the three tries.
    s_.pin_retries = 3;
  } else {
    *error = 0x0C;  // incorrect PIN
    // The test keeps the unsigned counter from wrapping at 0. From three tries, the third wrong
    // PIN in a row brings it to 0 and blocks the PIN.
    if (s_.pin_retries) s_.pin_retries--;
    if (s_.pin_retries == 0) s_.pin_state = 4;
  }
  // The tries left are reported after success and failure alike; only a malformed argument leaves
  // them out.
  t->add(0x10, Bytes{s_.pin_retries, puk_retries_});
  return true;
}

bool Modem::dms(const Request &r, Tlvs *t, uint16_t *error) {
  switch (r.msg) {
    case 0x23: t->text(0x01, s_.revision); return true;
    case 0x28: return check_pin(r.get(0x01), t, error);
    case 0x2B: t->add(0x11, Bytes{s_.pin_state, s_.pin_retries, puk_retries_}); return true;
    case 0x2E: return true;
    case 0x44: {
      // A missing card outranks the PIN. With a card, state 1 (to be entered) and 4 and above
      // (blocked) give 1, and others such as 2 (verified) give 0.
      uint8_t state = !s_.card_present ? 2 : (s_.pin_state == 1 || s_.pin_state >= 4) ? 1 : 0;
      t->u8(0x01, state);  // 0 initialised, 1 locked or failed, 2 not present
      return true;
    }
    default: return false;
  }
}

bool Modem::nas(const Request &r, Tlvs *t, uint16_t *) {
  bool reg = s_.registered;
  switch (r.msg) {
    // Signal strength is a signed byte in dBm: -70 is sent as 0xBA.
    case 0x20: t->add(0x01, Bytes{static_cast<uint8_t>(-70 & 0xFF), 0x08}); return true;
    case 0x24: {
      // Registration and the two attach states all follow the one registered flag.
      t->add(0x01, Bytes{static_cast<uint8_t>(reg ? 1 : 2), static_cast<uint8_t>(reg ? 1 : 2),
                         static_cast<uint8_t>(reg ? 1 : 2), 1, 1, 0x08});
      Bytes plmn;
      le16(plmn, s_.mcc);
      le16(plmn, s_.mnc);
      // Length of the network description, which is empty.
      plmn.push_back(0);
      t->add(0x12, plmn);
      t->add(0x11, Bytes{1, 11});
      return true;
    }
    case 0x25: {
      Bytes v;
      le16(v, s_.mcc);
      le16(v, s_.mnc);
      v.push_back(0);
      t->add(0x01, v);
      return true;
    }
    case 0x4D: {  // GET_SYS_INFO: service status and system info of the radio in use
      const std::string &net = s_.network;
      uint8_t st = reg ? 2 : 0;
      uint8_t domain = reg ? 3 : 0;  // CS and PS
      char code[8];
      // 3GPP system info: 5 valid/value pairs, LAC, cell id, then the network id at 19.
      auto gpp = [&](uint8_t type) {
        Bytes v(29, 0);
        v[0] = 1;
        v[1] = domain;
        // The modulo keeps the text at three digits: an MCC of 1 becomes 001. It goes through code
        // because snprintf also writes a terminating zero, which would spill into the next field.
        snprintf(code, sizeof(code), "%03u", s_.mcc % 1000);
        v[19] = 1;
        memcpy(&v[20], code, 3);
        snprintf(code, sizeof(code), "%02u", s_.mnc % 100);
        memcpy(&v[23], code, 2);
        // The MNC field has three places; 0xFF fills the last when the MNC has two digits, as it
        // does here.
        v[25] = 0xFF;
        t->add(type, v);
      };
      if (net == "lte" || net == "5g-nsa") {
        t->add(0x14, Bytes{st, st, 1});
        gpp(0x19);
        // Non-standalone 5G is reported as LTE service with two more TLVs on top.
        if (net == "5g-nsa") {
          t->u8(0x4E, 1);
          t->u8(0x4F, 0);
        }
      } else if (net == "lte+nr5g" || net == "nr5g+lte") {
        // Both radios report status in either case and only the order of the TLVs changes, for a
        // reader that depends on it; the system info is LTE's both times.
        bool nr_first = net == "nr5g+lte";
        if (nr_first) t->add(0x4A, Bytes{st, st, 1});
        t->add(0x14, Bytes{st, st, 1});
        if (!nr_first) t->add(0x4A, Bytes{st, st, 1});
        gpp(0x19);
      } else if (net == "5g-sa") {
        t->add(0x4A, Bytes{st, st, 1});
        gpp(0x4B);
      } else if (net == "wcdma") {
        t->add(0x13, Bytes{st, st, 1});
        gpp(0x18);
      } else if (net == "cdma") {
        // The status of the 3GPP2 radios is two bytes, where the 3GPP ones above have three.
        t->add(0x10, Bytes{st, 1});
        Bytes v(42, 0);
        v[0] = 1;
        v[1] = domain;
        // Here the network id starts at 35: a valid flag, three MCC digits and three places for
        // the MNC.
        v[35] = 1;
        snprintf(code, sizeof(code), "%03u", s_.mcc % 1000);
        memcpy(&v[36], code, 3);
        snprintf(code, sizeof(code), "%02u", s_.mnc % 100);
        memcpy(&v[39], code, 2);
        v[41] = 0xFF;
        t->add(0x15, v);
      } else if (net == "ehrpd") {
        t->add(0x11, Bytes{st, 1});
        Bytes v(31, 0);
        v[0] = 1;
        v[1] = domain;
        v[10] = 1;
        v[11] = 2;  // eHRPD personality (1 HRPD)
        t->add(0x16, v);
      }
      // A network name that matches no branch still gets a success, with no radio in it.
      return true;
    }
    default: return false;
  }
}

bool Modem::wds(const Request &r, Tlvs *t, uint16_t *error) {
  // Address family of the asking client, 4 until a start or message 0x4D has set one.
  auto family = [&]() {
    auto it = family_.find({r.service, r.client});
    return it == family_.end() ? 4 : it->second;
  };
  switch (r.msg) {
    case 0x20: {  // START_NETWORK_INTERFACE
      // The scenario refuses each call in this case. The end reasons go out with the error, since
      // handle appends the body to failed results too.
      if (s_.call_error) {
        *error = s_.call_error;
        if (s_.end_reason) t->u16(0x10, s_.end_reason);
        if (s_.end_reason_type) {
          Bytes v;
          le16(v, s_.end_reason_type);
          le16(v, s_.end_reason_verbose);
          t->add(0x11, v);
        }
        return true;
      }
      // After a dropped call the next COUNT starts fail, then calls come up again.
      if (refusals_left_ > 0) {
        refusals_left_--;
        *error = s_.drop_refuse_error;
        return true;
      }
      // TLV 0x19 chooses the family; a missing or empty one means IPv4. It is kept for the client,
      // so its later status and settings queries answer for the same family.
      uint8_t fam = r.has(0x19) && !r.get(0x19).empty() ? r.get(0x19)[0] : 4;
      family_[{r.service, r.client}] = fam;
      uint32_t h = next_handle_++;
      calls_[h] = fam;
      owners_[h] = {current_fd_, r.client};
      t->u32(0x01, h);
      return true;
    }
    case 0x21: {
      const Bytes &v = r.get(0x01);
      // The size is tested before the handle is read. erase returns how many entries it removed,
      // so 0 means that no such call is up.
      if (v.size() != 4 || !calls_.erase(rd32(v.data()))) *error = 0x09;  // bad handle
      if (v.size() == 4) owners_.erase(rd32(v.data()));
      return true;
    }
    case 0x22: {
      bool up = false;
      // Compares families and not owners: a call of the same family started by another client
      // counts. With only an IPv4 call up, an IPv6 client is told 1, disconnected.
      for (auto &c : calls_) up |= c.second == family();
      t->u8(0x01, up ? 2 : 1);
      return true;
    }
    case 0x27: {
      const Bytes &v = r.get(0x25);
      if (v.size() != 1) {
        *error = 0x11;
        return true;
      }
      // Creating an index that already exists empties that profile.
      profiles_[v[0]] = Profile();
      t->add(0x01, Bytes{0, v[0]});
      return true;
    }
    case 0x28:
    case 0x2B: {
      const Bytes &id = r.get(0x01);
      if (id.size() != 2) {
        *error = 0x11;
        return true;
      }
      // The value is profile type and index; only the index selects the profile.
      auto it = profiles_.find(id[1]);
      if (it == profiles_.end()) {
        *error = 0x51;  // no such profile
        return true;
      }
      Profile &p = it->second;
      // A modify changes just the fields whose TLVs are present: a request with only 0x14 sets the
      // APN and keeps user, password and authentication. A text TLV that is present but empty
      // clears its field.
      if (r.msg == 0x28) {
        if (r.has(0x11) && r.get(0x11).size() == 1) p.pdp_type = r.get(0x11)[0];
        if (r.has(0x14)) p.apn.assign(r.get(0x14).begin(), r.get(0x14).end());
        if (r.has(0x1B)) p.user.assign(r.get(0x1B).begin(), r.get(0x1B).end());
        if (r.has(0x1C)) p.password.assign(r.get(0x1C).begin(), r.get(0x1C).end());
        if (r.has(0x1D) && r.get(0x1D).size() == 1) p.auth = r.get(0x1D)[0];
        return true;
      }
      t->u8(0x11, p.pdp_type);
      t->text(0x14, p.apn);
      t->text(0x1B, p.user);
      t->text(0x1C, p.password);
      t->u8(0x1D, p.auth);
      return true;
    }
    case 0x2D: {  // GET_RUNTIME_SETTINGS for the client's family
      if (family() == 6) {
        // IPv6 addresses are 16 bytes with the prefix length appended, 17 in all; the DNS server
        // has no prefix.
        Bytes a(s_.ipv6_address, s_.ipv6_address + 16);
        a.push_back(s_.ipv6_prefix);
        t->add(0x25, a);
        // Returns early, so the MTU is left out along with the gateway and DNS.
        if (s_.ipv6_address_only) return true;
        Bytes g(s_.ipv6_gateway, s_.ipv6_gateway + 16);
        g.push_back(s_.ipv6_prefix);
        t->add(0x26, g);
        t->add(0x27, Bytes(s_.ipv6_dns1, s_.ipv6_dns1 + 16));
      } else {
        t->u32(0x15, s_.ipv4_dns1);
        t->u32(0x16, s_.ipv4_dns2);
        t->u32(0x1E, s_.ipv4_address);
        t->u32(0x20, s_.ipv4_gateway);
        t->u32(0x21, s_.ipv4_mask);
      }
      t->u32(0x29, s_.mtu);
      return true;
    }
    case 0x4D: {
      const Bytes &v = r.get(0x01);
      if (v.size() != 1 || (v[0] != 4 && v[0] != 6)) {
        *error = 0x11;
        return true;
      }
      // Decides what messages 0x22 and 0x2D report to this client, even before it starts a call.
      family_[{r.service, r.client}] = v[0];
      return true;
    }
    case 0x51:
    case 0xA2: return true;
    default: return false;
  }
}

bool Modem::wda(const Request &r, Tlvs *t, uint16_t *) {
  switch (r.msg) {
    case 0x20: {  // SET_DATA_FORMAT: echo the link protocol, cap the aggregation
      const Bytes &lp = r.get(0x11);
      // Negative echoes the protocol asked for, or 1 if the request named none; a positive value
      // is forced on the host; 0 leaves the TLV out of the answer.
      if (s_.link_protocol < 0)
        t->u32(0x11, lp.size() == 4 ? rd32(lp.data()) : 1);
      else if (s_.link_protocol > 0)
        t->u32(0x11, static_cast<uint32_t>(s_.link_protocol));
      // Aggregation is answered only if the request gave a size in 0x16. Without its own 0x12 the
      // same size serves there as well, and the limits in 0x17 and 0x18 are fixed whatever was
      // asked.
      if (r.has(0x16) && r.get(0x16).size() == 4) {
        t->u32(0x12, rd32(r.get(0x12).size() == 4 ? r.get(0x12).data() : r.get(0x16).data()));
        t->u32(0x16, rd32(r.get(0x16).data()));
        t->u32(0x17, 10);
        t->u32(0x18, 4096);
        t->u32(0x1A, 0);
      }
      return true;
    }
    case 0x2F: return true;
    default: return false;
  }
}

// Builds the card status as one long value with no tags inside, so the order of the pushes is the
// format and a byte added or removed shifts all that follows.
void Modem::card_status(Tlvs *t) {
  Bytes v;
  // Application indexes (slot and application, 0xFFFF none): the primary
  // GW session is the first application of slot 1 when there is a card.
  for (int i = 0; i < 4; i++) le16(v, i == 0 && s_.card_present ? 0x0000 : 0xFFFF);
  v.push_back(1);                                    // one slot
  v.push_back(s_.card_present ? 1 : 0);              // card state
  // Zero when the scenario has no universal PIN; the state is then found in the PIN1 fields
  // further down.
  v.push_back(s_.universal_pin ? s_.pin_state : 0);  // universal PIN state
  v.push_back(s_.universal_pin ? s_.pin_retries : 0);
  v.push_back(s_.universal_pin ? puk_retries_ : 0);
  v.push_back(0);  // error code
  if (!s_.card_present) {
    v.push_back(0);  // no applications
  } else {
    v.push_back(1);
    v.push_back(2);  // USIM
    // Application state: ready, PIN required, PUK required, or blocked.
    uint8_t app_state = s_.pin_state == 1 ? 2 : s_.pin_state == 4 ? 3 : s_.pin_state == 5 ? 5 : 7;
    v.push_back(app_state);
    v.push_back(0);
    v.push_back(0);
    v.push_back(0);
    v.push_back(0);  // personalisation
    const uint8_t aid[] = {0xA0, 0x00, 0x00, 0x00, 0x87, 0x10, 0x02};
    // The application id is preceded by its length, which tells the reader where the PIN1 fields
    // begin.
    v.push_back(sizeof(aid));
    v.insert(v.end(), aid, aid + sizeof(aid));
    v.push_back(s_.universal_pin ? 1 : 0);             // PIN1 replaced by the universal PIN
    // With a universal PIN, PIN1 reads as verified, so a host has to look at the universal PIN
    // fields for the real state.
    v.push_back(s_.universal_pin ? 2 : s_.pin_state);  // PIN1 state
    v.push_back(s_.pin_retries);
    v.push_back(puk_retries_);  // PUK1 retries
    v.push_back(0);
    v.push_back(3);
    v.push_back(10);  // PIN2 state and retries
  }
  t->add(0x10, v);
}

bool Modem::uim(const Request &r, Tlvs *t, uint16_t *error) {
  switch (r.msg) {
    // The PIN is in TLV 0x02 here, where DMS has it in 0x01.
    case 0x26: return check_pin(r.get(0x02), t, error);
    case 0x2F: card_status(t); return true;
    case 0x30:
    case 0x31: return true;
    default: return false;
  }
}

// --- live events ---

void Modem::drop_calls(std::vector<Out> *out) {
  // One indication per call, sent to the connection and client that started it.
  for (auto &c : owners_) {
    Tlvs t;
    t.add(0x01, Bytes{1, 0});  // disconnected, no reconfiguration
    t.u16(0x10, 2);            // call end reason: generic
    out->push_back(Out{now_ms(), c.second.first, frame(1, c.second.second, 4, 0, 0x22, t)});
  }
  if (log_) {
    fprintf(log_, "event drop-call calls=%zu %s\n", calls_.size(), stamp().c_str());
    fflush(log_);
  }
  // From here a status query says disconnected, and stopping one of the old handles fails with
  // 0x09.
  calls_.clear();
  owners_.clear();
  refusals_left_ = s_.drop_refuse_count;
}

void Modem::reset(const std::vector<int> &fds, std::vector<Out> *out) {
  // Each connection is told once, through the control service, whether or not it had clients.
  for (int fd : fds) {
    Tlvs t;
    t.add(0x01, Bytes{1, 1});
    out->push_back(Out{now_ms(), fd, frame(0, 0, 2, 0, 0x24, t)});
  }
  if (log_) {
    fprintf(log_, "event reset %s\n", stamp().c_str());
    fflush(log_);
  }
  // Client ids start at 1 again, as after a restart. Profiles, PIN state and the remaining counts
  // of the rules are kept.
  next_cid_.clear();
  clients_.clear();
  family_.clear();
  calls_.clear();
  owners_.clear();
  refusals_left_ = 0;
}

void Modem::new_address() {
  s_.ipv4_address++;
  if (log_) {
    fprintf(log_, "event new-address %s\n", stamp().c_str());
    fflush(log_);
  }
}

void Modem::publish(size_t connections) const {
  std::lock_guard<std::mutex> lock(holdings_mutex);
  last_holdings.connections = connections;
  last_holdings.clients = clients_.size();
  last_holdings.calls = calls_.size();
}

int event_fd = -1;

// Applies the events waiting on event_fd.
void take_events(Modem &m, const std::vector<int> &fds, std::vector<Out> *out) {
  char ev[16];
  // Takes up to 16 events; more leave the descriptor readable for the next poll. A failed read
  // gives a negative n and the loop does nothing.
  ssize_t n = read(event_fd, ev, sizeof(ev));
  for (ssize_t i = 0; i < n; i++) {
    if (ev[i] == EVENT_DROP_CALL) m.drop_calls(out);
    if (ev[i] == EVENT_RESET) m.reset(fds, out);
    if (ev[i] == EVENT_NEW_ADDRESS) m.new_address();
  }
}

// --- channels ---

// A pty keeps no message boundaries: each answer must be taken by the
// reader before the next goes out. Both steps are events: a poll of the
// slave finishes the kernel's move of the written bytes into the slave's
// read buffer, and each read from that buffer wakes the master's writers,
// which an edge-triggered EPOLLOUT on the master reports however quick
// the reader was.
class PtyPacer {
 public:
  PtyPacer(int master, int slave) : slave_(slave) {
    // Without a slave ep_ stays -1 and wait_taken returns at once, so the pacer can be used
    // unconditionally.
    if (slave < 0) return;
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event ev = {};
    ev.events = EPOLLOUT | EPOLLET;
    ev.data.fd = master;
    if (ep_ >= 0 && epoll_ctl(ep_, EPOLL_CTL_ADD, master, &ev) != 0) {
      close(ep_);
      ep_ = -1;
    }
  }
  ~PtyPacer() {
    if (ep_ >= 0) close(ep_);
  }
  // The object owns ep_, and a copy would close it a second time. Conn therefore holds the pacer
  // through a shared pointer, as Conn itself is copied.
  PtyPacer(const PtyPacer &) = delete;
  PtyPacer &operator=(const PtyPacer &) = delete;

  // Returns once what was written is out of the slave's read buffer (at
  // most a second, for a reader that has gone).
  void wait_taken() {
    if (ep_ < 0) return;
    struct pollfd p = {slave_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return;
    long until = now_ms() + 1000;
    for (;;) {
      int pending = 0;
      if (ioctl(slave_, FIONREAD, &pending) != 0 || pending == 0) return;
      // Worked out again on each pass, so that wake-ups without progress cannot extend the second.
      long left = until - now_ms();
      if (left <= 0) return;
      // Any wake-up, a stale one from our own write included, only leads
      // to another look at the buffer.
      struct epoll_event ev[4];
      if (epoll_wait(ep_, ev, 4, static_cast<int>(left)) < 0 && errno != EINTR) return;
    }
  }

 private:
  int slave_;
  int ep_ = -1;
};

// rx holds the start of a message whose rest has not arrived; it stays empty for datagrams. pacer
// is set for a pty only.
struct Conn {
  int fd;
  Channel kind;
  Bytes rx;
  std::shared_ptr<PtyPacer> pacer;
};

// Hands whole messages of a byte stream to the modem; false when the
// stream cannot be framed any more.
bool feed_stream(Modem &m, Conn &c, std::vector<Out> *out) {
  while (c.rx.size() >= 3) {
    // A wrong marker or a length below the minimum means the start of the next message is lost.
    // false makes read_conn report the connection as gone.
    if (c.rx[0] != 1) return false;
    size_t need = static_cast<size_t>(rd16(&c.rx[1])) + 1;
    if (need < 6) return false;
    // The partial message stays in rx and is completed by later reads.
    if (c.rx.size() < need) break;
    m.handle(c.fd, c.rx.data(), need, out);
    c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<long>(need));
  }
  return true;
}

// Reads what is there; false when the peer is gone.
bool read_conn(Modem &m, Conn &c, std::vector<Out> *out) {
  uint8_t buf[8192];
  ssize_t n = read(c.fd, buf, sizeof(buf));
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  // A datagram read returns one whole message, so it needs no framing.
  if (c.kind == Channel::DATAGRAM) {
    m.handle(c.fd, buf, static_cast<size_t>(n), out);
    return true;
  }
  c.rx.insert(c.rx.end(), buf, buf + n);
  return feed_stream(m, c, out);
}

void flush_due(std::vector<Out> *out, const std::vector<Conn> &conns) {
  long now = now_ms();
  // Stable, so messages due in the same millisecond keep the order they were queued in: an answer
  // before its indications.
  std::stable_sort(out->begin(), out->end(), [](const Out &a, const Out &b) { return a.due < b.due; });
  while (!out->empty() && out->front().due <= now) {
    Out o = out->front();
    out->erase(out->begin());
    // A message for a connection that has closed finds no match and is discarded.
    for (const Conn &c : conns) {
      if (c.fd != o.fd) continue;
      ssize_t n = send(c.fd, o.bytes.data(), o.bytes.size(), MSG_NOSIGNAL);
      // A pty is not a socket, so send fails with ENOTSOCK and plain write takes over. send comes
      // first because MSG_NOSIGNAL prevents SIGPIPE when the peer has closed.
      if (n < 0 && errno == ENOTSOCK) n = write(c.fd, o.bytes.data(), o.bytes.size());
      if (c.pacer && n > 0) c.pacer->wait_taken();
    }
  }
}

// Timeout for poll: -1 waits without limit when nothing is queued, 0 means something is overdue,
// and a message due in 40 ms gives 40. The whole list is searched because new entries are appended
// unsorted.
int next_timeout(const std::vector<Out> &out) {
  if (out.empty()) return -1;
  long t = out.front().due;
  for (const Out &o : out) t = std::min(t, o.due);
  long d = t - now_ms();
  return d < 0 ? 0 : static_cast<int>(d);
}

}  // namespace

void set_event_fd(int fd) { event_fd = fd; }

Holdings holdings() {
  std::lock_guard<std::mutex> lock(holdings_mutex);
  return last_holdings;
}

void set_request_hook(void (*hook)(uint8_t service, uint16_t msg)) { request_hook = hook; }

void serve(const Scenario &s, int fd, Channel kind, int stop_fd, FILE *log, int pty_slave) {
  Modem m(s, log);
  std::vector<Conn> conns{Conn{fd, kind, {}, nullptr}};
  if (kind == Channel::PTY) conns[0].pacer = std::make_shared<PtyPacer>(fd, pty_slave);
  std::vector<Out> out;
  m.publish(1);
  for (;;) {
    // Built anew each round with revents at 0, so after an interrupted poll no stale event is
    // acted on.
    struct pollfd p[3] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {event_fd, POLLIN, 0}};
    // A timeout is no error: the code below finds no events and goes on to flush_due, which sends
    // the delayed message.
    int r = poll(p, 3, next_timeout(out));
    if (r < 0 && errno != EINTR) return;
    if (stop_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP))) return;
    if (event_fd >= 0 && (p[2].revents & POLLIN)) take_events(m, {fd}, &out);
    if (p[0].revents & POLLIN) {
      if (!read_conn(m, conns[0], &out)) return;
    } else if (p[0].revents & (POLLHUP | POLLERR)) {
      // A pty master sees a hang-up while no slave is open; keep waiting.
      if (kind != Channel::PTY) return;
      // The hang-up persists and poll would return at once, so this keeps the wait from using a
      // whole CPU.
      usleep(10000);
    }
    // Before the answers go out: whoever reads an answer sees its effect.
    m.publish(conns.size());
    flush_due(&out, conns);
  }
}

int serve_abstract(const Scenario &s, const char *name, int stop_fd, FILE *log, bool announce) {
  int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a;
  memset(&a, 0, sizeof(a));
  a.sun_family = AF_UNIX;
  size_t len = strnlen(name, sizeof(a.sun_path) - 1);
  memcpy(a.sun_path + 1, name, len);
  // The length of an abstract name comes from the address length, so it must end with the last
  // character of the name.
  socklen_t alen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + len);
  // The socket result is checked here too, so the three failures share one exit.
  if (ls < 0 || bind(ls, reinterpret_cast<struct sockaddr *>(&a), alen) != 0 || listen(ls, 8) != 0) {
    if (ls >= 0) close(ls);
    return -1;
  }
  if (announce) {
    printf("ready\n");
    fflush(stdout);
  }
  // One modem for all connections: client ids, calls and profiles are shared and outlast the
  // connection that made them.
  Modem m(s, log);
  std::vector<Conn> conns;
  std::vector<Out> out;
  m.publish(0);
  for (;;) {
    std::vector<struct pollfd> p;
    // Entries 0 to 2 are fixed and the connections follow from 3, as the loop below relies on. A
    // connection accepted in this round is polled from the next.
    p.push_back({ls, POLLIN, 0});
    p.push_back({stop_fd, POLLIN, 0});
    p.push_back({event_fd, POLLIN, 0});
    for (const Conn &c : conns) p.push_back({c.fd, POLLIN, 0});
    int r = poll(p.data(), static_cast<nfds_t>(p.size()), next_timeout(out));
    if (r < 0 && errno != EINTR) break;
    if (stop_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP))) break;
    if (event_fd >= 0 && (p[2].revents & POLLIN)) {
      std::vector<int> fds;
      for (const Conn &c : conns) fds.push_back(c.fd);
      take_events(m, fds, &out);
    }
    if (p[0].revents & POLLIN) {
      int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) conns.push_back(Conn{c, Channel::STREAM, {}, nullptr});
    }
    for (size_t i = 3; i < p.size(); i++) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Looked up by descriptor and not by index, because erasing a closed connection shifts conns
      // while p stays as it was.
      auto it = std::find_if(conns.begin(), conns.end(), [&](const Conn &c) { return c.fd == p[i].fd; });
      if (it == conns.end()) continue;
      if (!read_conn(m, *it, &out)) {
        close(it->fd);
        conns.erase(it);
      }
    }
    // Before the answers go out: whoever reads an answer sees its effect.
    m.publish(conns.size());
    flush_due(&out, conns);
  }
  for (const Conn &c : conns) close(c.fd);
  close(ls);
  return 0;
}

namespace {

// The whole word must be a number, decimal or 0x: 12x and an empty word fail.
bool num(const std::string &w, long *v) {
  if (w.empty()) return false;
  char *end = nullptr;
  *v = strtol(w.c_str(), &end, 0);
  return *end == '\0';
}

bool addr4(const std::string &w, uint32_t *v) {
  struct in_addr a;
  if (inet_pton(AF_INET, w.c_str(), &a) != 1) return false;
  *v = ntohl(a.s_addr);
  return true;
}

}  // namespace

// Returns 1 when the option was used, 0 when it is not one of these, and -1 when it failed and the
// reason has been printed.
int common_option(const char *prog, const std::string &option, const char *value, Scenario *s, FILE **log) {
  if (option == "--scenario") {
    std::string err;
    if (load_scenario(value, s, &err)) return 1;
    fprintf(stderr, "%s: %s\n", prog, err.c_str());
    return -1;
  }
  if (option == "--log") {
    *log = fopen(value, "ae");
    if (*log) return 1;
    perror(value);
    return -1;
  }
  return 0;
}

// Reads one directive per line and stops at the first bad one with its line number in error. Lines
// before it have already been applied, so s should not be used after a false.
bool load_scenario(const char *path, Scenario *s, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = std::string("cannot read ") + path;
    return false;
  }
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    lineno++;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream ws(line);
    std::vector<std::string> w;
    for (std::string x; ws >> x;) w.push_back(x);
    if (w.empty()) continue;
    std::vector<long> n(w.size(), 0);
    bool numeric = true;
    // Tries each word, so n lines up with w and n[0] stays 0. Directives that take text simply do
    // not look at numeric.
    for (size_t i = 1; i < w.size(); i++) numeric &= num(w[i], &n[i]);
    const std::string &d = w[0];
    bool ok = true;
    // An optional count: delay 1 0x20 500 2 has its count at word 4 and gives 2, while without the
    // last word the result is -1, each request.
    auto count_at = [&](size_t i) { return w.size() > i ? static_cast<int>(n[i]) : -1; };
    if (d == "revision" && w.size() == 2) {
      s->revision = w[1];
    } else if (d == "card" && w.size() == 2) {
      s->card_present = w[1] == "present";
    } else if (d == "pin-state" && w.size() == 2 && numeric) {
      s->pin_state = static_cast<uint8_t>(n[1]);
    } else if (d == "pin" && w.size() == 2) {
      s->pin = w[1];
    } else if (d == "registered" && w.size() == 2 && numeric) {
      s->registered = n[1] != 0;
    } else if (d == "plmn" && w.size() == 3 && numeric) {
      s->mcc = static_cast<uint16_t>(n[1]);
      s->mnc = static_cast<uint16_t>(n[2]);
    } else if (d == "network" && w.size() == 2) {
      s->network = w[1];
    } else if (d == "universal-pin" && w.size() == 1) {
      s->universal_pin = true;
    } else if (d == "ipv6-address-only" && w.size() == 1) {
      s->ipv6_address_only = true;
    } else if (d == "link-protocol" && w.size() == 2 && (w[1] == "none" || numeric)) {
      // none is stored as 0, which wda takes as leaving the TLV out.
      s->link_protocol = w[1] == "none" ? 0 : static_cast<int>(n[1]);
    } else if (d == "wda-minor" && w.size() == 2 && numeric) {
      s->wda_minor = static_cast<uint16_t>(n[1]);
    } else if (d == "refuse-call" && (w.size() == 3 || w.size() == 5) && numeric) {
      s->call_error = static_cast<uint16_t>(n[1]);
      s->end_reason = static_cast<uint16_t>(n[2]);
      if (w.size() == 5) {
        s->end_reason_type = static_cast<uint16_t>(n[3]);
        s->end_reason_verbose = static_cast<uint16_t>(n[4]);
      }
    } else if (d == "ipv4" && w.size() == 7) {
      long mtu;
      // The mask is written as a dotted address too. Parsing stops at the first word that fails,
      // and the MTU is set only if all of them are good.
      ok = addr4(w[1], &s->ipv4_address) && addr4(w[2], &s->ipv4_gateway) && addr4(w[3], &s->ipv4_mask) &&
           addr4(w[4], &s->ipv4_dns1) && addr4(w[5], &s->ipv4_dns2) && num(w[6], &mtu);
      if (ok) s->mtu = static_cast<uint32_t>(mtu);
    } else if ((d == "drop" || d == "dup") && (w.size() == 3 || w.size() == 4) && numeric) {
      s->rules.push_back(Rule{d == "drop" ? Rule::DROP : Rule::DUP, static_cast<uint8_t>(n[1]),
                              static_cast<uint16_t>(n[2]), count_at(3), 0, 0});
    } else if (d == "delay" && (w.size() == 4 || w.size() == 5) && numeric) {
      s->rules.push_back(Rule{Rule::DELAY, static_cast<uint8_t>(n[1]), static_cast<uint16_t>(n[2]), count_at(4),
                              static_cast<unsigned>(n[3]), 0});
    } else if (d == "error" && (w.size() == 4 || w.size() == 5) && numeric) {
      s->rules.push_back(Rule{Rule::ERROR, static_cast<uint8_t>(n[1]), static_cast<uint16_t>(n[2]), count_at(4), 0,
                              static_cast<uint16_t>(n[3])});
    } else if (d == "after-drop-refuse" && w.size() == 3 && numeric) {
      s->drop_refuse_error = static_cast<uint16_t>(n[1]);
      s->drop_refuse_count = static_cast<int>(n[2]);
    } else if (d == "indicate" && (w.size() == 5 || w.size() == 6) && numeric) {
      // Without a COUNT an indication is sent once, unlike drop, dup, delay and error, which then
      // apply each time.
      s->indications.push_back(Indication{static_cast<uint8_t>(n[1]), static_cast<uint16_t>(n[2]),
                                          static_cast<uint8_t>(n[3]), static_cast<uint16_t>(n[4]),
                                          w.size() == 6 ? static_cast<int>(n[5]) : 1});
    } else {
      // Also reached by a known directive with the wrong number of words or with text where a
      // number belongs.
      ok = false;
    }
    if (!ok) {
      *error = std::string(path) + ":" + std::to_string(lineno) + ": bad directive: " + line;
      return false;
    }
  }
  return true;
}

}  // namespace qmisim
