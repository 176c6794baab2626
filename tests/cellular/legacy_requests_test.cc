// The legacy transport and requests against the simulated modem, in
// process over a datagram pair (one message per read, as a cdc-wdm node).
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_qmi.h"
#include "cellular/legacy/legacy_requests.h"
#include "cellular/legacy/legacy_seams.h"
#include "tests/cellular/legacy_editions_fixture.h"
#include "tests/cellular/legacy_sim_pair.h"
#include "tests/cellular/sleep_seam.h"
#include "tests/support/support.h"
#include "tools/cellular/qmi_sim.h"

using namespace legacy;

namespace {

void no_sleep(unsigned) {}

class LegacyRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, qmidevice_control_fd), 0);
    memset(qmiclientId, 0, sizeof(qmiclientId));
    qmi_exchange_reset();
    qmidevice_events_reset();
    install_transport();
    qmichannel = "/dev/cdc-wdm0";
    qmi_uim_mode = -1;
    cdma_network = 0;
    WdsConnectionIPv4Handle = WdsConnectionIPv6Handle = 0;
    memset(&profile, 0, sizeof(profile));
    profile.pdp = 1;
    cm_sleep_msecs = sleepseam::seconds<no_sleep>;
    log_path = dir.path() + "/sim.log";
    out.reset(new Output(false));
  }
  void TearDown() override {
    stop();
    close(qmidevice_control_fd[0]);
    close(qmidevice_control_fd[1]);
    qmi_exchange_reset();
    out.reset();
  }
  void start(const qmisim::Scenario &s, bool init = true) {
    modem.start(s, log_path);
    if (init) {
      ASSERT_EQ(QmiWwanInit(&profile), 0);
    }
  }
  void stop() { modem.stop(); }
  // "service:msg" of every request the modem got after the start-up.
  std::vector<std::string> received(bool with_ctl = false) {
    std::vector<std::string> v;
    std::istringstream in(testsupport::read_file(log_path));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("rx service=", 0) != 0) continue;
      std::string svc = line.substr(11, line.find(' ', 11) - 11);
      size_t m = line.find("msg=");
      if (!with_ctl && svc == "0") continue;
      v.push_back(svc + ":" + line.substr(m + 4, 6));
    }
    return v;
  }
  std::string raw_log() { return testsupport::read_file(log_path); }
  std::string log() { return out->text(); }

  testsupport::TempDir dir;
  std::string log_path;
  CM_PROFILE profile;
  legacysim::ModemPair modem;
  std::unique_ptr<Output> out;
};

using V = std::vector<std::string>;

TEST_F(LegacyRequests, SecondWdsClientOnlyWithIpv6) {
  for (bool v6 : {false, true}) {
    SCOPED_TRACE(v6);
    profile.ipv6_flags = v6 ? 0x40 : 0;
    start(qmisim::Scenario());
    EXPECT_NE(qmiclientId[QMI_SERVICE_WDS], 0);
    EXPECT_EQ(qmiclientId[QMI_SERVICE_WDS_IPV6] != 0, v6);
    EXPECT_NE(qmiclientId[QMI_SERVICE_WDA], 0);
    EXPECT_EQ(requestSetEthMode(&profile), 0);
    if (v6)
      EXPECT_EQ(received(), (V{"1:0x004d", "1:0x004d", "1:0x0051", "26:0x0020"}));
    else
      EXPECT_EQ(received(), (V{"26:0x0020"}));
    if (v6) {
      // A request of the second client leaves as WDS with that client's id.
      uint8_t st = 0xFF;
      EXPECT_EQ(requestQueryDataCall(&st, 6), 0);
      std::string last = raw_log();
      last = last.substr(last.rfind("rx service="));
      EXPECT_EQ(last.rfind("rx service=1 client=" + std::to_string(qmiclientId[QMI_SERVICE_WDS_IPV6]) + " ", 0), 0U)
          << last;
    }
    QmiWwanDeInit();
    for (int id : qmiclientId) EXPECT_EQ(id, 0);
    stop();
    EXPECT_EQ(qmisim::holdings().clients, 0U);
  }
}

TEST_F(LegacyRequests, LinkProtocolChoosesRawIpAndTheUimPath) {
  struct Case {
    int link_protocol;
    uint32_t raw;
  } cases[] = {{2, 1}, {-1, 0}, {0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.link_protocol);
    qmisim::Scenario s;
    s.link_protocol = c.link_protocol;
    start(s);
    profile.rawIP = 7;
    EXPECT_EQ(requestSetEthMode(&profile), 0);
    EXPECT_EQ(profile.rawIP, c.raw);
    EXPECT_EQ(qmi_uim_mode, static_cast<int>(c.raw));
    SIMStatus sim_status;
    uint8_t attached = 0;
    EXPECT_EQ(requestGetSIMStatus(&sim_status), 0);
    EXPECT_EQ(sim_status, SIM_READY);
    EXPECT_EQ(requestRegistrationState(&attached), 0);
    EXPECT_EQ(attached, 1);
    V got = received();
    if (c.raw)
      EXPECT_EQ(V(got.begin() + 1, got.end()), (V{"11:0x002f", "3:0x004d"}));
    else
      EXPECT_EQ(V(got.begin() + 1, got.end()), (V{"2:0x0044", "3:0x0024"}));
    stop();
  }
}

TEST_F(LegacyRequests, NoWdaClientIsRefusedAndNothingIsSent) {
  start(qmisim::Scenario());
  qmiclientId[QMI_SERVICE_WDA] = 0;
  EXPECT_EQ(requestSetEthMode(&profile), -22);
  EXPECT_NE(log().find("QMIType 26 has no clientID\n"), std::string::npos);
  EXPECT_NE(log().find("requestSetEthMode err = -22\n"), std::string::npos);
  EXPECT_EQ(received(), V{});
}

TEST_F(LegacyRequests, AuthenticationSwappedOnceThenRestored) {
  struct Case {
    const char *password;
    int refusals;  // -1: every dial
    uint32_t auth_after;
    size_t starts;
    int rc;
  } cases[] = {
      {"pw", -1, 1, 2, 0x0E},  // both refused: back to the entry value
      {"pw", 1, 2, 2, 0},      // the retry worked: the switched value stays
      {"", -1, 1, 1, 0x0E},    // no password, no retry
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.password) + " " + std::to_string(c.refusals));
    qmisim::Scenario s;
    s.rules.push_back({qmisim::Rule::ERROR, 1, 0x20, c.refusals, 0, 0x0E});
    start(s);
    profile.apn = "internet";
    profile.user = "wanuser";
    profile.password = c.password;
    profile.auth = 1;
    EXPECT_EQ(requestSetupDataCall(&profile, 4), c.rc);
    EXPECT_EQ(profile.auth, c.auth_after);
    EXPECT_EQ(received().size(), c.starts);
    EXPECT_EQ(log().find("pw"), std::string::npos);
    stop();
  }
}

TEST_F(LegacyRequests, ProfileIndexZeroSendsNoProfileMessages) {
  start(qmisim::Scenario());
  profile.pdp = 0;
  profile.apn = "internet";
  EXPECT_EQ(requestSetProfile(&profile), 0);
  EXPECT_EQ(requestGetProfile(&profile), 0);
  EXPECT_EQ(requestSetupDataCall(&profile, 4), 0);
  V got = received();
  EXPECT_EQ(got, (V{"1:0x0020"}));
  // No profile index TLV (0x31) in the dial.
  std::string raw = raw_log();
  std::string bytes = raw.substr(raw.rfind("bytes=") + 6);
  EXPECT_EQ(bytes.find("310100"), std::string::npos) << bytes;
  EXPECT_NE(WdsConnectionIPv4Handle, 0U);
}

TEST_F(LegacyRequests, ProfileWrittenThenReadBack) {
  start(qmisim::Scenario());
  profile.apn = "3gnet";
  profile.user = "wanuser";
  profile.password = "s3cret";
  profile.auth = 2;
  EXPECT_EQ(requestSetProfile(&profile), 0);
  profile.apn = profile.user = profile.password = nullptr;
  EXPECT_EQ(requestGetProfile(&profile), 0);
  EXPECT_STREQ(profile.apn, "3gnet");
  EXPECT_STREQ(profile.user, "wanuser");
  EXPECT_STREQ(profile.password, "s3cret");
  EXPECT_EQ(profile.auth, 2U);
  EXPECT_EQ(log().find("s3cret"), std::string::npos);
  EXPECT_NE(log().find("requestGetProfile[1] 3gnet/wanuser/******/2\n"), std::string::npos);
}

TEST_F(LegacyRequests, DataCapabilityFollowsTheServiceStatusOrder) {
  struct Case {
    const char *network;
    const char *cap;
  } cases[] = {{"lte+nr5g", "NR5G"}, {"nr5g+lte", "LTE"}, {"lte", "LTE"}, {"5g-sa", "NR5G"}, {"wcdma", "UMTS"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.network);
    qmisim::Scenario s;
    s.network = c.network;
    s.mcc = 460;
    s.mnc = 1;
    start(s);
    qmi_uim_mode = 1;
    uint8_t attached = 0;
    EXPECT_EQ(requestRegistrationState(&attached), 0);
    EXPECT_EQ(attached, 1);
    EXPECT_NE(
        log().find(std::string("requestRegistrationState2 MCC: 460, MNC: 1, PS: Attached, DataCap: ") + c.cap + "\n"),
        std::string::npos)
        << log();
    stop();
  }
}

TEST_F(LegacyRequests, MtuGoesIntoBothRecords) {
  qmisim::Scenario s;
  s.mtu = 1400;
  profile.ipv6_flags = 0x40;
  start(s);
  ASSERT_EQ(requestSetupDataCall(&profile, 6), 0);
  EXPECT_EQ(requestGetIPAddress(&profile, 6), 0);
  EXPECT_EQ(profile.ipv6.Mtu, 1400U);
  EXPECT_EQ(profile.ipv4.Mtu, 1400U);
  EXPECT_EQ(profile.ipv6.PrefixLength, 64);
  EXPECT_EQ(profile.ipv6.Address[0], 0x20);
  // The requested-settings mask of these managers.
  std::string raw = raw_log();
  EXPECT_NE(raw.substr(raw.rfind("bytes=")).find("1004001023"), std::string::npos);
}

TEST_F(LegacyRequests, StopSignalGivesAPendingDialUp) {
  qmisim::Scenario s;
  s.rules.push_back({qmisim::Rule::DROP, 1, 0x20, -1, 0, 0});
  start(s);
  std::thread stopper([] {
    usleep(200 * 1000);
    send_event_to_thread(15);
  });
  uint32_t t0 = clock_msec();
  int rc = requestSetupDataCall(&profile, 4);
  stopper.join();
  EXPECT_LT(rc, 0);
  EXPECT_LT(clock_msec() - t0, 5000U);
  EXPECT_EQ(WdsConnectionIPv4Handle, 0U);
}

TEST_F(LegacyRequests, RadioResetModes) {
  start(qmisim::Scenario());
  EXPECT_EQ(requestSetOperatingMode(1), 0);
  EXPECT_EQ(requestSetOperatingMode(0), 0);
  EXPECT_EQ(received(), (V{"2:0x002e", "2:0x002e"}));
  EXPECT_NE(log().find("requestSetOperatingMode(1)\n"), std::string::npos);
}

}  // namespace
