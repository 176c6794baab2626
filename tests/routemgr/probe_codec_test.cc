// The probe's codec against vectors worked out by hand from the message
// tables, so that the probe is a fair judge of the daemon.
#include "tools/routemgr/probe_codec.h"

#include <gtest/gtest.h>

namespace {

using probe::Bytes;

// Bad hex is recorded as a failure but does not stop the test, since the fatal form of the check
// cannot be used in a function that returns a value. The caller goes on with whatever was parsed.
Bytes H(const std::string &hex) {
  Bytes b;
  EXPECT_TRUE(probe::parse_hex(hex, &b));
  return b;
}

TEST(ProbeCodec, RequestsEncodeAsTheTablesSay) {
  probe::Route r;
  r.type = 3;
  r.prefixlen = 16;
  // Addresses are plain integers with the first octet on top: 0x0a320000 is 10.50.0.0. The /16
  // sends only its first two bytes.
  r.prefix = 0x0a320000;
  probe::Nexthop gw;
  gw.type = 3;
  gw.gate = 0x0a090002;
  probe::Nexthop dev;
  dev.type = 1;
  dev.ifindex = 2;
  // The order is kept on the wire. The message byte 0x0d is 1 for nexthops, 4 for distance and 8
  // for metric. The length is 3 header + 4 + 2 prefix + 1 count + 5 + 5 nexthops + 1 + 4 = 25
  // (0x19).
  r.nexthops = {gw, dev};
  r.has_distance = true;
  r.distance = 5;
  r.has_metric = true;
  r.metric = 9;
  EXPECT_EQ(probe::hex(probe::encode_route(probe::kRouteAdd, r)),
            "00 19 07 03 00 0d 10 0a 32 02 03 0a 09 00 02 01 00 00 00 02 05 00 00 00 09");
  // With no nexthops, distance or metric the message byte is 0 and even the count is left out. 25
  // bits round up to 4 prefix bytes, for a total of 11 (0x0b).
  probe::Route d;
  d.type = 8;
  d.prefixlen = 25;
  d.prefix = 0x0a350080;
  EXPECT_EQ(probe::hex(probe::encode_route(probe::kRouteDelete, d)), "00 0b 08 08 00 00 19 0a 35 00 80");
  EXPECT_EQ(probe::hex(probe::encode_import_lookup(8, 0x0a000000)), "00 08 11 08 0a 00 00 00");
  EXPECT_EQ(probe::hex(probe::encode_nexthop_lookup(0x0a320101)), "00 07 0f 0a 32 01 01");
  EXPECT_EQ(probe::hex(probe::message(probe::kRedistAdd, Bytes{8})), "00 04 0b 08");
}

TEST(ProbeCodec, ServerMessagesDecode) {
  // The address delete of 18 bytes is the add layout under command 4; read without a prefix length
  // it leaves one byte over and is reported. A route with just 4 bytes after its prefix is read as
  // having a metric and no nexthop.
  struct {
    const char *hex;
    const char *text;
  } cases[] = {
      {"00 12 03 00 00 00 02 01 02 c0 a8 01 01 18 c0 a8 01 ff",
       "address_add index=2 flags=0x1 family=2 addr=192.168.1.1/24 dest=192.168.1.255"},
      // The delete form has no prefix length.
      {"00 11 04 00 00 00 02 01 02 c0 a8 01 01 c0 a8 01 ff",
       "address_delete index=2 flags=0x1 family=2 addr=192.168.1.1 dest=192.168.1.255"},
      {"00 17 07 03 10 0b 10 0a 32 01 0a 09 00 02 01 00 00 00 02 00 00 00 07",
       "route_add type=3 flags=0x10 message=11 prefix=10.50.0.0/16 gate=10.9.0.2 ifindex=2 metric=7"},
      {"00 0d 07 03 10 0b 10 0a 34 00 00 00 07", "route_add type=3 flags=0x10 message=11 prefix=10.52.0.0/16 metric=7"},
      {"00 13 08 03 10 03 10 0a 33 01 00 00 00 00 01 00 00 00 02",
       "route_delete type=3 flags=0x10 message=3 prefix=10.51.0.0/16 gate=0.0.0.0 ifindex=2"},
      {"00 0c 11 0a 00 00 00 00 00 00 00 00", "import_lookup addr=10.0.0.0 metric=0 nexthops=0"},
      {"00 11 0f 0a 32 01 01 00 00 00 07 01 03 0a 09 00 02",
       "nexthop_lookup addr=10.50.1.1 metric=7 nexthops=1 3:10.9.0.2"},
      {"00 12 04 00 00 00 02 01 02 c0 a8 01 01 18 c0 a8 01 ff", "malformed: 1 bytes left over"},
      {"00 10 04 00 00 00 02 01 02 c0 a8 01 01 c0 a8 01", "malformed: body shorter than its fields"},
      {"00 04 63 00", "malformed: command 99"},
  };
  for (const auto &c : cases) EXPECT_EQ(probe::decode(H(c.hex)), c.text) << c.hex;
}

}  // namespace
