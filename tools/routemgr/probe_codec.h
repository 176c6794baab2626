// The route-client protocol as a client sees it, written from the message
// tables alone (no daemon code), so that a layout fault on either side
// shows in the tests: request encoders and a decoder of the server's
// messages into one text line each.
#ifndef TOOLS_ROUTEMGR_PROBE_CODEC_H
#define TOOLS_ROUTEMGR_PROBE_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace probe {

using Bytes = std::vector<uint8_t>;

enum Command : uint8_t {
  kInterfaceAdd = 1,
  kInterfaceDelete = 2,
  kAddressAdd = 3,
  kAddressDelete = 4,
  kInterfaceUp = 5,
  kInterfaceDown = 6,
  kRouteAdd = 7,
  kRouteDelete = 8,
  kRedistAdd = 11,
  kRedistDelete = 12,
  kRedistDefaultAdd = 13,
  kRedistDefaultDelete = 14,
  kNexthopLookup = 15,
  kImportLookup = 17,
};

struct Nexthop {
  uint8_t type = 0;      // 1 ifindex, 2 name, 3 IPv4, 6 IPv6, 9 blackhole, others bare
  uint32_t ifindex = 0;  // type 1
  uint32_t gate = 0;     // type 3, host order (10.0.0.1 = 0x0a000001)
  std::string name;      // type 2
};

struct Route {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint8_t message = 0;  // 0x01 nexthops, 0x04 distance, 0x08 metric; filled by encode_route when 0
  uint8_t prefixlen = 0;
  uint32_t prefix = 0;  // host order
  std::vector<Nexthop> nexthops;
  bool has_distance = false;
  uint8_t distance = 0;
  bool has_metric = false;
  uint32_t metric = 0;
};

// A message: header (length, command) and body.
Bytes message(uint8_t command, const Bytes &body = {});
Bytes encode_route(uint8_t command, const Route &r);
Bytes encode_nexthop_lookup(uint32_t addr);
Bytes encode_import_lookup(uint8_t prefixlen, uint32_t addr);

// "A.B.C.D" or "A.B.C.D/N" into host order; false on bad text.
bool parse_prefix(const std::string &text, uint32_t *addr, uint8_t *len);
std::string addr_text(uint32_t host_order);
std::string hex(const Bytes &b);
bool parse_hex(const std::string &text, Bytes *out);

// One whole server message into a text line; "malformed: ..." when its
// bytes do not hold the layout of its command.
std::string decode(const Bytes &msg);

// Splits a byte stream into whole messages; the bytes of an incomplete
// last message stay in buf.
std::vector<Bytes> split(Bytes *buf);

}  // namespace probe

#endif
