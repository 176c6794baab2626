// The address in ifconfig's output, in the older and the newer form.
#include <gtest/gtest.h>

#include "overlay/tuntap_linux.h"

namespace {

// The address ends at a blank, a tab or the end of the text. An inet6 line is passed over for a
// later inet line, and without an address the result is empty.
TEST(OverlayIfconfigParse, BothFormsAndOddOutput) {
  struct Case {
    const char *output, *address;
  };
  const Case cases[] = {
      {"          inet addr:10.9.8.7  Bcast:10.255.255.255  Mask:255.0.0.0\n", "10.9.8.7"},
      {"        inet 172.16.5.4  netmask 255.255.0.0\n", "172.16.5.4"},
      {"        inet6 fe80::1  prefixlen 64\n        inet 10.0.0.1  netmask 255.0.0.0\n", "10.0.0.1"},
      {"        inet6 fe80::1  prefixlen 64\n", ""},
      {"inet addr:10.0.0.1\tBcast", "10.0.0.1"},
      {"inet addr:", ""},
      {"inet addr:123456789012345678901", "123456789012345"},
      {"", ""},
  };
  for (const Case &c : cases) {
    // Left unset, so the parser must write a terminator even for empty output. The 21-digit row is
    // cut to 15 characters to fit.
    char addr[16];
    tuntap_parse_ifconfig_address(c.output, addr);
    EXPECT_STREQ(addr, c.address) << c.output;
  }
}

}  // namespace
