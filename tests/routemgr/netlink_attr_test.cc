// The attribute codec of the netlink transport: what a request may carry,
// and how far a received message's attributes are believed.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "routemgr/netlink.h"

namespace {

// Reads the message's total length, the first field of its header. The copy avoids reading a byte
// buffer through a pointer of another type.
uint32_t msg_len(const std::vector<uint8_t> &msg) {
  uint32_t len;
  memcpy(&len, msg.data(), sizeof len);
  return len;
}

TEST(NetlinkAttributes, AppendTakesOnlyWhatFitsTheBufferAndTheLengthField) {
  // Room for the header, an attribute header and 0x10000 payload bytes, so in the two large cases
  // the buffer is never the limit. A payload of 0xffff - 4 gives an attribute length of 0xffff;
  // one byte more gives 0x10000, which 16 bits cannot hold.
  const size_t big = NLMSG_HDRLEN + 4 + 0x10000;
  struct {
    const char *what;
    size_t payload, capacity;
    bool taken;
  } cases[] = {
      {"an empty attribute", 0, NLMSG_HDRLEN + 4, true},
      {"a payload that ends the buffer exactly", 5, NLMSG_HDRLEN + 9, true},
      {"a payload one byte past the buffer", 5, NLMSG_HDRLEN + 8, false},
      {"the largest payload the length field can count", 0xffff - 4, big, true},
      {"one byte more than the length field can count", 0xffff - 3, big, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> msg(c.capacity, 0);
    nl_put_header(msg.data(), NLMSG_HDRLEN, RTM_NEWROUTE, NLM_F_REQUEST, 0);
    std::vector<uint8_t> payload(c.payload, 0xab);
    EXPECT_EQ(nl_attr_append(msg.data(), msg.size(), RTA_DST, payload.data(), payload.size()), c.taken ? 0 : -1);
    // A refused attribute must leave the length at the bare header's 16. A taken one counts
    // without its padding: 5 payload bytes give 16 + 4 + 5 = 25, which also fits a buffer of
    // exactly 25.
    EXPECT_EQ(msg_len(msg), c.taken ? NLMSG_HDRLEN + 4 + c.payload : NLMSG_HDRLEN);
    if (!c.taken) continue;
    struct rtattr rta;
    memcpy(&rta, msg.data() + NLMSG_HDRLEN, sizeof rta);
    EXPECT_EQ(rta.rta_len, 4 + c.payload);
    EXPECT_EQ(rta.rta_type, RTA_DST);
  }
}

TEST(NetlinkAttributes, ParseStopsAtTheFirstAttributeThatDoesNotFit) {
  // Attributes as (length field, type, payload bytes actually present).
  struct raw {
    // The length is what the attribute claims, independent of the payload actually written, so a
    // case can claim too little or too much.
    uint16_t len, type;
    std::vector<uint8_t> payload;
  };
  struct {
    const char *what;
    std::vector<raw> attrs;
    std::vector<uint16_t> found;  // types present afterwards, of 0..RTA_TABLE
  } cases[] = {
      {"two well-formed ones, the first unaligned",
       {{5, RTA_DST, {1}}, {8, RTA_OIF, {2, 0, 0, 0}}},
       {RTA_DST, RTA_OIF}},
      {"a length below the attribute header ends the walk", {{8, RTA_DST, {1, 2, 3, 4}}, {3, RTA_OIF, {0}}}, {RTA_DST}},
      {"a length past the bytes received", {{8, RTA_DST, {1, 2, 3, 4}}, {12, RTA_OIF, {1, 2, 3, 4}}}, {RTA_DST}},
      {"a type above the table is passed over", {{8, 200, {1, 2, 3, 4}}, {8, RTA_OIF, {2, 0, 0, 0}}}, {RTA_OIF}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buf;
    for (const auto &a : c.attrs) {
      // Padding goes in before an attribute, not after the last one. In the first case the 5-byte
      // attribute is filled up to 8, where the second begins; in the third, the second claims 12
      // bytes with only 8 left.
      buf.resize(NLMSG_ALIGN(buf.size()));
      struct rtattr rta = {a.len, a.type};
      size_t at = buf.size();
      buf.resize(at + sizeof rta + a.payload.size());
      memcpy(buf.data() + at, &rta, sizeof rta);
      if (!a.payload.empty()) memcpy(buf.data() + at + sizeof rta, a.payload.data(), a.payload.size());
    }
    // One slot for each type from 0 to RTA_TABLE inclusive. It is zeroed first because a null data
    // pointer is what marks a type as absent.
    struct nl_attr tb[RTA_TABLE + 1];
    memset(tb, 0, sizeof tb);
    nl_parse_attrs(tb, RTA_TABLE, buf.data(), buf.size());
    for (uint16_t t = 0; t <= RTA_TABLE; t++) {
      bool want = std::find(c.found.begin(), c.found.end(), t) != c.found.end();
      EXPECT_EQ(tb[t].data != nullptr, want) << "type " << t;
      if (want) {
        // The payload must also end within the bytes received.
        EXPECT_LE(tb[t].data + tb[t].len, buf.data() + buf.size());
      }
    }
  }
}

TEST(NetlinkAttributes, ReadersRefuseShortPayloadsAndBoundNames) {
  const uint8_t bytes[] = {'e', 't', 'h', '0', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  uint32_t value = 7;
  // An absent attribute is no error: the reader succeeds and leaves the caller's value, here 7, as
  // the default.
  EXPECT_TRUE(nl_attr_u32({nullptr, 0}, &value));
  EXPECT_EQ(value, 7u);
  EXPECT_FALSE(nl_attr_u32({bytes, 3}, &value));
  struct in_addr addr = {};
  EXPECT_FALSE(nl_attr_in_addr({bytes, 2}, &addr));
  EXPECT_TRUE(nl_attr_in_addr({bytes, 4}, &addr));
  // The four bytes are stored in the order they arrived, without a byte swap.
  EXPECT_EQ(memcmp(&addr, "eth0", 4), 0);

  char name[IFNAMSIZ];
  EXPECT_TRUE(nl_attr_name({bytes, 4}, name));  // no terminating zero sent
  EXPECT_STREQ(name, "eth0");
  // All 18 bytes are non-zero, so the name is cut to 15 characters to leave room for the
  // terminating zero.
  EXPECT_TRUE(nl_attr_name({bytes, sizeof bytes}, name));
  EXPECT_EQ(strlen(name), static_cast<size_t>(IFNAMSIZ - 1));
  const uint8_t empty[] = {0, 'a'};
  // A leading zero makes the name empty, which is refused even though another byte follows.
  EXPECT_FALSE(nl_attr_name({empty, sizeof empty}, name));
}

}  // namespace
