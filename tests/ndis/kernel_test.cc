// The tools against the real kernel with no NDIS driver: no "usb0" at all,
// or a TAP device named usb0, which has no private ioctl. Each reports the
// failed open and ends with 255.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/ndis/tool_run.h"
#include "tests/support/support.h"

namespace {

const std::string OPEN_FAILED = "ifr.ifr_name = usb0\nndis_open:send ioctl command:a4 failed.\nndis_open failed.\n";

void expect_open_failure_from_every_tool() {
  testsupport::TempDir dir;
  std::string profile = dir.file("profile.ini");
  testsupport::write_file(profile, "[work]\napn=x\n");
  const std::vector<std::vector<std::string>> tools = {
      {NDISDIAL_BIN}, {NDISCONNECT_BIN, "work", profile}, {NDISDISCONNECT_BIN}};
  for (const auto &argv : tools) {
    SCOPED_TRACE(argv[0]);
    ToolRun t = run_tool(argv, false, "", "1\n-1\n");
    EXPECT_EQ(t.result.exit_code, 255);
    EXPECT_EQ(t.result.out, OPEN_FAILED);
    EXPECT_EQ(t.result.err, "");
  }
}

TEST(NdisKernel, NoUsb0) {
  REQUIRE_SANDBOX();
  ASSERT_EQ(if_nametoindex("usb0"), 0u);
  expect_open_failure_from_every_tool();
}

TEST(NdisKernel, TapNamedUsb0HasNoPrivateIoctl) {
  REQUIRE_SANDBOX();
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << strerror(errno);
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "usb0");
  ASSERT_EQ(ioctl(fd, TUNSETIFF, &ifr), 0) << strerror(errno);
  ASSERT_NE(if_nametoindex("usb0"), 0u);
  expect_open_failure_from_every_tool();
  close(fd);
}

}  // namespace
