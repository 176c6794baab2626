// The IPv6 settings: every key and value, the parser's ranges and the
// handlers' own, the DNS list's bound, and the accept bits read from the
// stored value and changed one at a time.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/handler_call.h"
#include "tests/cli/system_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {
// The unnamed namespace keeps the fixture's type private to this file; the tests after it can
// still name it.
class Ipv6 : public clitest::Tree {};
}  // namespace

// Most rows are one line and one write. The tunnel address is the exception: one line sets two
// keys, the address first and then its length.
TEST_F(Ipv6, EverySettingWritesItsKey) {
  // A word that matches in full wins over longer ones: "6rd" stores 6rd although 6rd-pd starts the
  // same way. Shortened words are stored in full, so "6rd-" gives 6rd-pd and "o" gives other. The
  // endpoint in the last row differs from the range rows: "192.0.2" gets through the parser and is
  // refused by the handler, hence the warning and its message.
  clitest::expect_rows(
      CONFIG_NODE, {
                       // Disabling stores an empty value, not the word.
                       {{}, "ipv6 service disable", CMD_RESULT_OK, "", {"set ipv6_service="}},
                       {{}, "ipv6 service native", CMD_RESULT_OK, "", {"set ipv6_service=native"}},
                       {{}, "ipv6 service native-pd", CMD_RESULT_OK, "", {"set ipv6_service=native-pd"}},
                       {{}, "ipv6 service 6to4", CMD_RESULT_OK, "", {"set ipv6_service=6to4"}},
                       {{}, "ipv6 service sit", CMD_RESULT_OK, "", {"set ipv6_service=sit"}},
                       {{}, "ipv6 service 6rd", CMD_RESULT_OK, "", {"set ipv6_service=6rd"}},
                       {{}, "ipv6 service 6rd-", CMD_RESULT_OK, "", {"set ipv6_service=6rd-pd"}},
                       {{}, "ipv6 service o", CMD_RESULT_OK, "", {"set ipv6_service=other"}},
                       {{}, "ipv6 router prefix 2001:db8:1::", CMD_RESULT_OK, "", {"set ipv6_prefix=2001:db8:1::"}},
                       {{}, "ipv6 router prefix length 3", CMD_RESULT_OK, "", {"set ipv6_prefix_length=3"}},
                       {{}, "ipv6 router prefix length 64", CMD_RESULT_OK, "", {"set ipv6_prefix_length=64"}},
                       {{}, "ipv6 6rd router prefix 2001:db8::", CMD_RESULT_OK, "", {"set ipv6_6rd_prefix=2001:db8::"}},
                       {{}, "ipv6 6rd router prefix length 32", CMD_RESULT_OK, "", {"set ipv6_6rd_prefix_length=32"}},
                       {{}, "ipv6 address 2001:db8:1::1", CMD_RESULT_OK, "", {"set ipv6_rtr_addr=2001:db8:1::1"}},
                       {{},
                        "ipv6 static dns 2001:4860:4860::8888 2001:4860:4860::8844 ::1",
                        CMD_RESULT_OK,
                        "",
                        {"set ipv6_dns=2001:4860:4860::8888 2001:4860:4860::8844 ::1"}},
                       {{}, "ipv6 relay anycast address 1", CMD_RESULT_OK, "", {"set ipv6_relay=1"}},
                       {{}, "ipv6 relay anycast address 254", CMD_RESULT_OK, "", {"set ipv6_relay=254"}},
                       {{}, "ipv6 mtu 1280", CMD_RESULT_OK, "", {"set ipv6_tun_mtu=1280"}},
                       {{}, "ipv6 mtu 1480", CMD_RESULT_OK, "", {"set ipv6_tun_mtu=1480"}},
                       {{}, "ipv6 ttl 0", CMD_RESULT_OK, "", {"set ipv6_tun_ttl=0"}},
                       {{}, "ipv6 ttl 255", CMD_RESULT_OK, "", {"set ipv6_tun_ttl=255"}},
                       {{}, "ipv6 endpoint 192.0.2.1", CMD_RESULT_OK, "", {"set ipv6_tun_v4end=192.0.2.1"}},
                       {{}, "ipv6 6rd mask length 0", CMD_RESULT_OK, "", {"set ipv6_6rd_ipv4masklen=0"}},
                       {{},
                        "ipv6 tunnel address 2001:db8::2 length 64",
                        CMD_RESULT_OK,
                        "",
                        {"set ipv6_tun_addr=2001:db8::2", "set ipv6_tun_addrlen=64"}},
                       {{}, "ipv6 isp config enable", CMD_RESULT_OK, "", {"set ipv6_isp_opt=1"}},
                       {{}, "ipv6 isp config disable", CMD_RESULT_OK, "", {"set ipv6_isp_opt=0"}},
                       {{}, "ipv6 wan interface ppp0", CMD_RESULT_OK, "", {"set ipv6_ifname=ppp0"}},
                       // The parser's ranges refuse, writing nothing.
                       {{}, "ipv6 mtu 1279", CMD_RESULT_NO_MATCH, "", {}},
                       {{}, "ipv6 mtu 1481", CMD_RESULT_NO_MATCH, "", {}},
                       {{}, "ipv6 router prefix length 2", CMD_RESULT_NO_MATCH, "", {}},
                       {{}, "ipv6 6rd router prefix length 65", CMD_RESULT_NO_MATCH, "", {}},
                       {{}, "ipv6 relay anycast address 0", CMD_RESULT_NO_MATCH, "", {}},
                       {{}, "ipv6 tunnel address 2001:db8::2 length 256", CMD_RESULT_NO_MATCH, "", {}},
                       {{}, "ipv6 endpoint 192.0.2", CMD_RESULT_WARNING, "Error ip address\r\n", {}},
                   });
}

// The parser already stops these numbers for a typed line, so calling the handlers directly is the
// way to reach their own checks. Without them a caller that skips the parser could store a value
// out of range.
TEST_F(Ipv6, TheHandlersCheckTheirOwnRanges) {
  // Each value lies just one step outside its range, such as 1279 and 1481 for 1280 to 1480, so a
  // bound that is off by one shows up. For the tunnel address the length has to be checked before
  // the first of the two writes, or a refused line would leave a new address beside the old
  // length.
  clitest::expect_direct(
      CONFIG_NODE,
      {
          {{}, "ipv6 mtu <1280-1480>", {"1279"}, CMD_RESULT_WARNING, "Number error!\r\n", {}},
          {{}, "ipv6 mtu <1280-1480>", {"1481"}, CMD_RESULT_WARNING, "Number error!\r\n", {}},
          {{}, "ipv6 router prefix length <3-64>", {"2"}, CMD_RESULT_WARNING, "Number error!\r\n", {}},
          {{}, "ipv6 6rd router prefix length <3-64>", {"65"}, CMD_RESULT_WARNING, "Number error!\r\n", {}},
          {{}, "ipv6 relay anycast address <1-254>", {"255"}, CMD_RESULT_WARNING, "Number error!\r\n", {}},
          {{}, "ipv6 ttl <0-255>", {"256"}, CMD_RESULT_WARNING, "Number error!\r\n", {}},
          {{}, "ipv6 6rd mask length <0-255>", {"256"}, CMD_RESULT_WARNING, "Number error!\r\n", {}},
          // Neither the address nor the length is written.
          {{},
           "ipv6 tunnel address WORD length <0-255>",
           {"2001:db8::2", "256"},
           CMD_RESULT_WARNING,
           "Number error!\r\n",
           {}},
          {{}, "ipv6 endpoint A.B.C.D", {"192.0.2.300"}, CMD_RESULT_WARNING, "Error ip address\r\n", {}},
      });
}

TEST_F(Ipv6, TheDnsListIsRefusedWhenItWouldNotFit) {
  // The spaces between the words count too: 100 + 1 + 100 + 1 + 53 = 255 fits, and with 54 the
  // list comes to 256.
  const std::string a(100, 'a'), b(100, 'b'), c53(53, 'c'), c54(54, 'c');
  const std::string fits = "ipv6 static dns " + a + " " + b + " " + c53;  // 255 characters joined
  const std::string over = "ipv6 static dns " + a + " " + b + " " + c54;
  // Plain runs of letters are accepted, so the line checks the joined length but not that the
  // words are addresses. The refused row starts with a stored list and expects no write, so the
  // old list is kept.
  clitest::expect_rows(CONFIG_NODE,
                       {
                           {{}, fits.c_str(), CMD_RESULT_OK, "", {"set ipv6_dns=" + a + " " + b + " " + c53}},
                           {{{"ipv6_dns", "kept"}},
                            over.c_str(),
                            CMD_RESULT_WARNING,
                            "% The DNS list is too long: at most 255 characters\r\n",
                            {}},
                       });
}

// Wan is bit value 1 and lan is bit value 2. Enabling ORs the bit in and disabling masks it out: 5
// with lan enabled is 5 | 2 = 7, and 7 with wan disabled is 6. The result is written even when the
// bit already had that state, as with 3 and lan enable. An unset, empty or non-numeric value
// counts as 0.
TEST_F(Ipv6, AcceptSetsAndClearsOneBitOfTheStoredValue) {
  struct {
    const char *stored;  // null: unset
    const char *line;
    const char *value;
  } cases[] = {
      {nullptr, "ipv6 accept wan enable", "1"},
      {nullptr, "ipv6 accept lan enable", "2"},
      {nullptr, "ipv6 accept wan disable", "0"},
      {"1", "ipv6 accept lan enable", "3"},
      {"2", "ipv6 accept wan enable", "3"},
      {"3", "ipv6 accept wan disable", "2"},
      {"3", "ipv6 accept lan disable", "1"},
      {"3", "ipv6 accept lan enable", "3"},
      {"0", "ipv6 accept lan disable", "0"},
      // Other bits are kept; the value is read by its leading digits.
      {"7", "ipv6 accept wan disable", "6"},
      {"5abc", "ipv6 accept lan enable", "7"},
      {"", "ipv6 accept lan enable", "2"},
      {"on", "ipv6 accept wan enable", "1"},
  };
  for (const auto &c : cases) {
    std::vector<std::pair<const char *, const char *>> stored;
    // A null leaves the key out of the presets altogether, which keeps "unset" a separate case
    // from the empty string, itself a stored value in one of the cases.
    if (c.stored) stored.emplace_back("ipv6_accept_ra", c.stored);
    // A table of one row per call, since the expected write is put together from the case's value.
    clitest::expect_rows(CONFIG_NODE,
                         {{stored, c.line, CMD_RESULT_OK, "", {std::string("set ipv6_accept_ra=") + c.value}}});
  }
}

// The configuration node is shared with the gre and crypto commands, so the prefix limits the
// check to the lines of this file.
TEST_F(Ipv6, EveryWordHasItsHelpLine) { clitest::expect_help_for_every_word(CONFIG_NODE, {"ipv6 "}); }
