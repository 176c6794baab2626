// Debian's mbimcli reads the simulated MBIM modem's answers over a pty,
// inside the sandbox, so that the simulator and the connection manager
// cannot share a misreading of a message layout. The steps of a case run
// in order against one modem, whose call state carries over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::run;

struct Step {
  std::string arg;
  std::vector<std::string> expect;
};

class MbimcliSim : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
};

TEST_F(MbimcliSim, QueriesAndConnect) {
  testsupport::TempDir dir;
  std::string link = dir.file("wdm0");
  Child sim({testsupport::build_path("tools/cellular/mbim-sim"), "--pty", link, "--log", dir.file("sim.log"),
             "--register", "4"});
  ASSERT_TRUE(sim.wait_output("ready"));
  const Step steps[] = {
      {"--query-device-caps",
       {"Device type: 'embedded'", "Max sessions: '8'", "Device ID: '867000000000001'", "Firmware info: 'SIM_FW_1.0'",
        "Hardware info: 'SIMHW'"}},
      {"--query-subscriber-ready-status",
       {"Ready state: 'initialized'", "Subscriber ID: '001010123456789'", "SIM ICCID: '89860000000000000001'",
        "Telephone numbers: (1) '15550001'"}},
      {"--query-registration-state",
       {"Register state: 'roaming'", "Register mode: 'automatic'", "Provider ID: '00101'", "Provider name: 'SimNet'"}},
      {"--query-packet-service-state", {"Packet service state: 'attached'", "Available data classes: 'lte'"}},
      {"--query-connection-state", {"Activation state: 'deactivated'", "Context type: 'internet'"}},
      {"--connect=access-string=internet,username=user1,password=pw1,auth=chap,ip-type=ipv4v6",
       {"Successfully connected", "Activation state: 'activating'"}},
      {"--query-connection-state", {"Activation state: 'activated'"}},
      {"--query-ip-configuration",
       {"IP [0]: '192.0.2.10/24'", "Gateway: '192.0.2.1'", "DNS [0]: '192.0.2.153'", "DNS [1]: '192.0.2.154'",
        "MTU: '1500'", "IP [0]: '2001:db8::1/64'", "Gateway: '2001:db8::2'", "DNS [0]: '2001:4860:4860::8888'"}},
  };
  for (const Step &s : steps) {
    testsupport::Result r = run({"mbimcli", "-d", link, "--no-close", s.arg});
    std::string text = r.out + r.err;
    EXPECT_EQ(r.exit_code, 0) << s.arg << "\n" << text;
    for (const std::string &e : s.expect)
      EXPECT_NE(text.find(e), std::string::npos) << s.arg << ": " << e << "\n" << text;
    EXPECT_EQ(("\n" + text).find("\nerror:"), std::string::npos) << s.arg << "\n" << text;
  }
  // What mbimcli built is what the simulator read: the texts, the chosen
  // authentication and IP type, UTF-16 padded to 4 bytes.
  std::string log = testsupport::read_file(dir.file("sim.log"));
  EXPECT_NE(log.find("connect activate=1 session=0 apn=internet user=user1 auth=2 iptype=3 offsets=60/76/88 "
                     "sizes=16/10/6 length=96\n"),
            std::string::npos)
      << log;
}

}  // namespace
