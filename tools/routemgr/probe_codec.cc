/*
 * Builds route-client requests as bytes and turns received bytes into text. Each message starts
 * with a two-byte big-endian length that counts the whole message, then a command byte and the
 * body. Encoders append fields to a body and pass it to message(), which puts the header in front.
 * On the way in, split() cuts the stream into messages and decode() picks a body decoder by
 * command, all of them drawing fields from one Reader. The Reader remembers a short body, so
 * decode() can check once at the end.
 */
#include "tools/routemgr/probe_codec.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace probe {

namespace {

// Keeps only the low byte, so callers can pass a shifted value without masking it.
void put8(Bytes &b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
// Most significant byte first: 0x0a000001 goes out as 0a 00 00 01.
void put32(Bytes &b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// Reads fields of a received body with bounds checks.
struct Reader {
  // A reference, so the message must outlive the Reader.
  const Bytes &b;
  size_t at;
  // Once false it stays false, and every later get() returns 0.
  bool ok = true;
  uint32_t get(size_t n) {
    // at moves only after this check, so it never passes b.size() and the subtraction cannot wrap.
    if (!ok || b.size() - at < n) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) v = v << 8 | b[at + i];
    at += n;
    return v;
  }
  size_t left() const { return b.size() - at; }
};

// The attribute can only go on a declaration; it lets the compiler check the arguments against the
// format.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  // Longer results are cut to 511 characters, so text of open length, such as hex dumps, is built
  // by appending short pieces.
  char buf[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Gives nullptr for commands not listed. The decoders print the result with %s, so each command
// that decode() sends to them needs a case here.
const char *command_name(uint8_t c) {
  switch (c) {
    case kInterfaceAdd: return "interface_add";
    case kInterfaceDelete: return "interface_delete";
    case kAddressAdd: return "address_add";
    case kAddressDelete: return "address_delete";
    case kInterfaceUp: return "interface_up";
    case kInterfaceDown: return "interface_down";
    case kRouteAdd: return "route_add";
    case kRouteDelete: return "route_delete";
    case kNexthopLookup: return "nexthop_lookup";
    case kImportLookup: return "import_lookup";
    default: return nullptr;
  }
}

std::string decode_interface(Reader &r, uint8_t cmd) {
  std::string name;
  // The name field is always 20 bytes; all are consumed and the NUL padding is left out.
  for (int i = 0; i < 20; i++) {
    char c = static_cast<char>(r.get(1));
    if (c) name += c;
  }
  // Declarators are evaluated left to right, which matches the byte order. As arguments of one
  // call these reads would have no fixed order.
  uint32_t index = r.get(4), flags = r.get(4), metric = r.get(4), mtu = r.get(4), bw = r.get(4);
  std::string out = fmt("%s name=%s index=%u flags=0x%x metric=%u mtu=%u bandwidth=%u", command_name(cmd), name.c_str(),
                        index, flags, metric, mtu, bw);
  if (cmd == kInterfaceAdd) {
    uint32_t hwlen = r.get(4);
    // Checked first so that a corrupt length cannot make the loop run up to four billion times.
    if (hwlen > r.left()) return "malformed: hardware address past the body";
    std::string hw;
    for (uint32_t i = 0; i < hwlen; i++) hw += fmt("%s%02x", i ? ":" : "", r.get(1));
    out += " hw=" + hw;
  }
  return out;
}

std::string decode_address(Reader &r, uint8_t cmd) {
  uint32_t index = r.get(4), flags = r.get(1), family = r.get(1);
  // Family 2 is IPv4; the four-byte address reads below hold only for it.
  if (family != 2) return fmt("malformed: family %u", family);
  uint32_t addr = r.get(4);
  std::string out =
      fmt("%s index=%u flags=0x%x family=%u addr=%s", command_name(cmd), index, flags, family, addr_text(addr).c_str());
  // Only an add carries the prefix length, placed between the address and the destination.
  if (cmd == kAddressAdd) out += fmt("/%u", r.get(1));
  out += " dest=" + addr_text(r.get(4));
  return out;
}

std::string decode_route(Reader &r, uint8_t cmd) {
  uint32_t type = r.get(1), flags = r.get(1), message = r.get(1), len = r.get(1);
  if (!r.ok) return "malformed: short route body";
  // A length up to 32 means at most four prefix bytes, which keeps the shift below from going
  // negative.
  if (len > 32) return fmt("malformed: prefix length %u", len);
  uint32_t prefix = 0;
  // Only the bytes the length needs are sent: a /20 takes (20 + 7) / 8 = 3, so 0a 01 10 becomes
  // 10.1.16.0.
  for (uint32_t i = 0; i < (len + 7) / 8; i++) prefix |= r.get(1) << (24 - 8 * i);
  std::string out = fmt("%s type=%u flags=0x%x message=%u prefix=%s/%u", command_name(cmd), type, flags, message,
                        addr_text(prefix).c_str(), len);
  // The nexthop part is there only when the route has one in the kernel:
  // the bytes left tell (metric alone is 4 bytes for an add, 0 for a delete).
  size_t tail = cmd == kRouteAdd ? 4 : 0;
  // A nexthop part takes 1 + 4 + 1 + 4 = 10 bytes, so an add has 14 bytes left here with it and 4
  // without; a delete has 10 or 0.
  if (r.left() > tail) {
    uint32_t n = r.get(1);
    if (n != 1) return fmt("malformed: nexthop count %u", n);
    uint32_t gate = r.get(4);
    uint32_t m = r.get(1);
    if (m != 1) return fmt("malformed: ifindex count %u", m);
    uint32_t ifindex = r.get(4);
    out += fmt(" gate=%s ifindex=%u", addr_text(gate).c_str(), ifindex);
  }
  if (cmd == kRouteAdd) out += fmt(" metric=%u", r.get(4));
  return out;
}

std::string decode_lookup(Reader &r, uint8_t cmd) {
  uint32_t addr = r.get(4), metric = r.get(4), n = r.get(1);
  std::string out = fmt("%s addr=%s metric=%u nexthops=%u", command_name(cmd), addr_text(addr).c_str(), metric, n);
  // The r.ok test ends the loop at the first read past the body, whatever count was claimed.
  for (uint32_t i = 0; i < n && r.ok; i++) {
    uint32_t type = r.get(1);
    // Here type 2 is followed by a four-byte number, unlike in encode_route(), which writes a name
    // for it.
    if (type == 1 || type == 2)
      out += fmt(" %u:%u", type, r.get(4));
    else if (type == 3)
      out += fmt(" %u:%s", type, addr_text(r.get(4)).c_str());
    else
      out += fmt(" %u", type);
  }
  return out;
}

}  // namespace

Bytes message(uint8_t command, const Bytes &body) {
  Bytes b;
  size_t len = body.size() + 3;
  put8(b, static_cast<uint32_t>(len >> 8));
  put8(b, static_cast<uint32_t>(len));
  put8(b, command);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes encode_route(uint8_t command, const Route &r) {
  Bytes b;
  uint8_t message = r.message;
  // A nonzero r.message is used as it stands and alone decides which parts follow, whatever the
  // has_ fields say.
  if (!message) {
    if (!r.nexthops.empty()) message |= 0x01;
    if (r.has_distance) message |= 0x04;
    if (r.has_metric) message |= 0x08;
  }
  put8(b, r.type);
  put8(b, r.flags);
  put8(b, message);
  put8(b, r.prefixlen);
  for (int i = 0; i < (r.prefixlen + 7) / 8; i++) put8(b, r.prefix >> (24 - 8 * i));
  if (message & 0x01) {
    // The count is one byte, so a route can carry at most 255 nexthops.
    put8(b, static_cast<uint32_t>(r.nexthops.size()));
    for (const auto &nh : r.nexthops) {
      put8(b, nh.type);
      // The type decides what follows it; types without a line here, such as 9, are the type byte
      // alone.
      if (nh.type == 1) put32(b, nh.ifindex);
      if (nh.type == 2) {
        put8(b, static_cast<uint32_t>(nh.name.size()));
        b.insert(b.end(), nh.name.begin(), nh.name.end());
      }
      if (nh.type == 3) put32(b, nh.gate);
      if (nh.type == 6) b.insert(b.end(), 16, 0);
    }
  }
  // The parts have no tags of their own, so their order is fixed: nexthops, distance, metric.
  if (message & 0x04) put8(b, r.distance);
  if (message & 0x08) put32(b, r.metric);
  // Qualified because the local variable message hides the function.
  return probe::message(command, b);
}

Bytes encode_nexthop_lookup(uint32_t addr) {
  Bytes b;
  put32(b, addr);
  return message(kNexthopLookup, b);
}

Bytes encode_import_lookup(uint8_t prefixlen, uint32_t addr) {
  Bytes b;
  // The length comes first and the address is always four bytes, not shortened as in
  // encode_route().
  put8(b, prefixlen);
  put32(b, addr);
  return message(kImportLookup, b);
}

bool parse_prefix(const std::string &text, uint32_t *addr, uint8_t *len) {
  unsigned a, b, c, d, n = 32;
  char tail;
  int got = sscanf(text.c_str(), "%u.%u.%u.%u/%u%c", &a, &b, &c, &d, &n, &tail);
  if (got != 4 && got != 5) return false;
  if (got == 4 && text.find('/') != std::string::npos) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255 || n > 32) return false;
  *addr = a << 24 | b << 16 | c << 8 | d;
  *len = static_cast<uint8_t>(n);
  return true;
}

std::string addr_text(uint32_t v) { return fmt("%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255); }

std::string hex(const Bytes &b) {
  std::string out;
  for (size_t i = 0; i < b.size(); i++) out += fmt("%s%02x", i ? " " : "", b[i]);
  return out;
}

// White space is dropped first, so the output of hex() can be fed back in. Bytes are appended to
// out, and those before a bad pair stay there on failure.
bool parse_hex(const std::string &text, Bytes *out) {
  std::string digits;
  for (char c : text)
    if (!isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    char *end;
    std::string pair = digits.substr(i, 2);
    long v = strtol(pair.c_str(), &end, 16);
    if (*end) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string decode(const Bytes &msg) {
  if (msg.size() < 3) return "malformed: short header";
  size_t len = static_cast<size_t>(msg[0]) << 8 | msg[1];
  // The length must match exactly, so msg has to be one message as split() cuts it.
  if (len != msg.size()) return fmt("malformed: length %zu for %zu bytes", len, msg.size());
  uint8_t cmd = msg[2];
  Reader r{msg, 3};
  std::string out;
  switch (cmd) {
    case kInterfaceAdd:
    case kInterfaceDelete:
    case kInterfaceUp:
    case kInterfaceDown: out = decode_interface(r, cmd); break;
    case kAddressAdd:
    case kAddressDelete: out = decode_address(r, cmd); break;
    case kRouteAdd:
    case kRouteDelete: out = decode_route(r, cmd); break;
    case kNexthopLookup:
    case kImportLookup: out = decode_lookup(r, cmd); break;
    default: return fmt("malformed: command %u", cmd);
  }
  // A decoder's own error comes first, since it returned early and the checks below would report
  // its unread bytes instead.
  if (out.compare(0, 10, "malformed:") == 0) return out;
  // Fields past the end were read as 0, so the text built from them is thrown away.
  if (!r.ok) return "malformed: body shorter than its fields";
  if (r.left()) return fmt("malformed: %zu bytes left over", r.left());
  return out;
}

std::vector<Bytes> split(Bytes *buf) {
  std::vector<Bytes> out;
  size_t at = 0;
  while (buf->size() - at >= 3) {
    size_t len = static_cast<size_t>((*buf)[at]) << 8 | (*buf)[at + 1];
    // A length of 0 would also leave at where it is and keep the loop from ending.
    if (len < 3) len = 3;  // a broken header is handed over whole, to be reported
    if (buf->size() - at < len) break;
    out.emplace_back(buf->begin() + static_cast<long>(at), buf->begin() + static_cast<long>(at + len));
    at += len;
  }
  // Erased once after the loop, so at stays a valid offset while messages are cut. Of 10 bytes
  // that start with 00 07, the first 7 become a message and 3 remain; if those start with 00 08,
  // they wait for 5 more.
  buf->erase(buf->begin(), buf->begin() + static_cast<long>(at));
  return out;
}

}  // namespace probe
