// pathiro-CM as a process in the sandbox: a fake sysfs with one modem, the
// simulated modem on /dev/cdc-wdm0, and dnsmasq behind the data interface.
#include <string>

#include <gtest/gtest.h>

#include "tests/cellular/netns_fixture.h"
#include "tests/support/support.h"

namespace {

using testsupport::Child;

class LegacyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
  e2e::World world;
};

TEST_F(LegacyEndToEnd, NoModemEndsWith19) {
  e2e::Options o;
  o.modem = false;
  o.dhcp_server = false;
  ASSERT_TRUE(world.setup(o)) << world.error();
  std::unique_ptr<Child> cm = world.start_program("cellular/legacy/pathiro-CM", {});
  testsupport::Result r = cm->wait(10000);
  EXPECT_EQ(r.exit_code, 256 - 19);
  EXPECT_NE(world.cm_log().find("Cannot find qmichannel((null)) usbnet_adapter((null)) for pathiro modules\n"),
            std::string::npos)
      << world.cm_log();
}

}  // namespace
