// The MBIM requests against the simulated modem in process: the call
// brought up and its parameters kept, the attach of a detached modem,
// refusals, time-outs and a lost reader, the QMAP session, and without a
// reader nothing sent; the connect-set layout and the IP configuration
// parsed from buffers built by hand.
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/cm/mbim/mbim_requests.h"
#include "tests/cellular/mbim_fixture.h"

namespace {

using namespace mbimtest;
class MbimRequests : public MbimTransport {
 protected:
  void SetUp() override {
    MbimTransport::SetUp();
    // These parameters outlive a request and are used again by one that brings no APN, so without
    // the reset a test could send texts kept from an earlier one.
    mbim_connect_params = {nullptr, nullptr, nullptr, 0, 0};
  }
};

// A pipe takes the place of the device, so a request written in spite of the missing reader would
// leave bytes to read. The SIM and call queries set their answers even on failure, to absent and
// disconnected.
TEST_F(MbimRequests, RequestsWithoutReaderAreNegative) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  mbim_dev_fd = p[1];
  const request_ops &ops = mbim_request_ops;
  SIMStatus sim;
  uint8_t attached = 9, status = 0;
  EXPECT_EQ(ops.requestGetSIMStatus(&sim), -EINVAL);
  EXPECT_EQ(sim, SIM_ABSENT);
  EXPECT_EQ(ops.requestRegistrationState(&attached), -EINVAL);
  EXPECT_EQ(ops.requestSetupDataCall(&profile, 4), -EINVAL);
  EXPECT_EQ(ops.requestQueryDataCall(&status, 4), -EINVAL);
  EXPECT_EQ(status, CM_CALL_DISCONNECTED);
  EXPECT_EQ(ops.requestGetIPAddress(&profile, 4), -EINVAL);
  char c;
  EXPECT_EQ(read(p[0], &c, 1), -1) << "something was written";
  mbim_dev_fd = -1;
  close(p[0]);
  close(p[1]);
}

TEST_F(MbimRequests, StartUpThenCallUpOverANode) {
  mbimsim::Scenario s;
  // The pty comes first because it gives the profile its channel; the reader thread must then have
  // announced the device before mbim_open_device can exchange messages.
  start_pty(s);
  start_reader();
  ASSERT_EQ(mbim_open_device(&profile), 0) << sim_log();
  EXPECT_STREQ(profile.revision, "SIM_FW_1.0");
  std::string log = sim_log();
  size_t open = log.find("rx open"), caps = log.find("rx cid=1 type=0"), services = log.find("rx cid=16 type=0"),
         version = log.find("rx ext cid=15 type=0 len=4"), radio = log.find("rx cid=3 type=1 len=4");
  // npos is the largest size_t, so the rising chain together with a radio line that was found
  // proves that all five are present and in this order.
  EXPECT_TRUE(open < caps && caps < services && services < version && version < radio && radio != std::string::npos)
      << log;
  EXPECT_EQ(log.find("proxy-config"), std::string::npos) << log;

  const request_ops &ops = mbim_request_ops;
  SIMStatus sim = SIM_ABSENT;
  EXPECT_EQ(ops.requestBaseBandVersion(&profile), 0);
  EXPECT_EQ(ops.requestGetSIMStatus(&sim), 0);
  EXPECT_EQ(sim, SIM_READY);
  uint8_t attached = 0;
  EXPECT_EQ(ops.requestRegistrationState(&attached), 0);
  EXPECT_EQ(attached, 1);

  profile.apn = "internet";
  profile.user = "u";
  profile.password = "p";
  profile.auth = 1;
  profile.enable_ipv4 = profile.enable_ipv6 = 1;
  EXPECT_EQ(ops.requestSetupDataCall(&profile, 4), 0);
  // Both families enabled give iptype 4. The APN takes 16 bytes, user and password 2 each with 2
  // of padding: 60 + 16 + 4 + 4 = 84.
  EXPECT_NE(sim_log().find("connect activate=1 session=0 apn=internet user=u auth=1 iptype=4 offsets=60/76/80 "
                           "sizes=16/2/2 length=84\n"),
            std::string::npos)
      << sim_log();
  uint8_t status = 0;
  EXPECT_EQ(ops.requestQueryDataCall(&status, 4), 0);
  EXPECT_EQ(status, CM_CALL_CONNECTED);
  EXPECT_EQ(ops.requestGetIPAddress(&profile, 4), 0);
  EXPECT_EQ(profile.ipv4.Address, 0xC000020Au);
  EXPECT_EQ(profile.ipv4.SubnetMask, 0xFFFFFF00u);
  EXPECT_EQ(profile.ipv4.Gateway, 0xC0000201u);
  EXPECT_EQ(profile.ipv4.DnsPrimary, 0xC0000299u);
  EXPECT_EQ(profile.ipv4.DnsSecondary, 0xC000029Au);
  EXPECT_EQ(profile.ipv4.Mtu, 1500u);
  EXPECT_EQ(profile.ipv6.Address[0], 0x20);
  EXPECT_EQ(profile.ipv6.Address[15], 1);
  EXPECT_EQ(profile.ipv6.PrefixLength, 64);
  EXPECT_EQ(profile.ipv6.Mtu, 1500u) << "no IPv6 MTU: the IPv4 one";

  // Parameters are kept: a second set-up without a profile APN reuses it.
  profile.apn = nullptr;
  EXPECT_EQ(ops.requestDeactivateDefaultPDP(&profile, 4), 0);
  EXPECT_NE(sim_log().find("connect activate=0 session=0 apn=internet user=u auth=1"), std::string::npos) << sim_log();
  EXPECT_EQ(ops.requestQueryDataCall(&status, 4), 0);
  EXPECT_EQ(status, CM_CALL_DISCONNECTED);
  EXPECT_EQ(mbim_close_device(), 0);
  EXPECT_TRUE(wait_until([&] { return sim_log().find("rx close") != std::string::npos; }));
}

TEST_F(MbimRequests, DetachedModemIsAttachedAndTheIndicationTellsMain) {
  mbimsim::Scenario s;
  s.register_state = 4;  // roaming
  s.packet_state = 4;    // detached
  start_pty(s);
  start_reader();
  ASSERT_EQ(mbim_open_device(&profile), 0);
  uint8_t attached = 9;
  // Finding the modem detached, the request sends the attach but still answers 0. The modem's
  // indication then arrives as an event, and the second query finds it attached and sends no
  // further attach.
  EXPECT_EQ(mbim_request_ops.requestRegistrationState(&attached), 0);
  EXPECT_EQ(attached, 0);
  EXPECT_NE(sim_log().find("attach action=0"), std::string::npos) << sim_log();
  EXPECT_EQ(next_event(), CM_EVENT_REGISTRATION_CHANGED);
  EXPECT_EQ(mbim_request_ops.requestRegistrationState(&attached), 0);
  EXPECT_EQ(attached, 1);
  EXPECT_EQ(count_of(sim_log(), "attach action=0"), 1u) << sim_log();
}

TEST_F(MbimRequests, RefusalIsTheStatusTimeOutIsNegativeLostReaderIs8888) {
  mbimsim::Scenario s;
  s.refuse_auth = 1;
  s.refuse_status = 0x1d;
  start_pty(s);
  start_reader();
  ASSERT_EQ(mbim_open_device(&profile), 0);
  profile.auth = 1;
  // A refusal comes back as the modem's own positive status. It does not end the session: the next
  // set-up, with auth 2, succeeds over the same reader.
  EXPECT_EQ(mbim_request_ops.requestSetupDataCall(&profile, 4), 0x1d);
  profile.auth = 2;
  EXPECT_EQ(mbim_request_ops.requestSetupDataCall(&profile, 4), 0);
}

TEST_F(MbimRequests, SilentConnectTimesOutNegativeOrEndsWith8888) {
  mbimsim::Scenario s;
  s.connect_silent = true;
  start_pty(s);
  start_reader();
  ASSERT_EQ(mbim_open_device(&profile), 0);
  // Installed only after the open, since driven_wait returns at once and could time out the
  // start-up exchange as well.
  cm_cond_timedwait = driven_wait;
  wait_script = {0, 0};  // two spurious wake-ups: the wait goes on
  EXPECT_EQ(mbim_request_ops.requestSetupDataCall(&profile, 4), -ETIMEDOUT);
  // The two scripted zeros bring no reply, so each leads to another wait; the third runs off the
  // script and gets ETIMEDOUT, which the request returns negated. The first wait asks for 300000
  // ms, five minutes.
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0], 300000u);
  // The real wait is needed again, or the connect below would not block until the reader ends.
  cm_cond_timedwait = saved_wait_;

  // The reader goes away while the connect waits: no reply at all.
  int result = 0;
  std::thread t([&] { result = mbim_request_ops.requestSetupDataCall(&profile, 4); });
  // The timed-out connect already left one such line, so a second one shows that this request is
  // out. Stopping the reader sooner could give the -EINVAL of a request without a reader instead.
  ASSERT_TRUE(wait_until([&] { return count_of(sim_log(), "connect activate=1") == 2; })) << sim_log();
  long t0 = testsupport::now_ms();
  stop_reader();
  t.join();
  EXPECT_EQ(result, MBIM_NO_REPLY);
  // Far below the five minutes of the time-out: the end of the reader wakes the waiting request.
  EXPECT_LT(testsupport::now_ms() - t0, 1000);
}

TEST_F(MbimRequests, QmapUsesTheOwnProxyAndTheProfileAsSession) {
  mbimsim::Scenario s;
  start_listener(s, "harvon-mbim-proxy");
  // The profile must be complete before the reader starts, because the proxy name and the session
  // are already settled from it when the device is announced.
  profile.qmap_mode = 4;
  profile.pdp = 3;
  snprintf(profile.qmapnet_adapter, sizeof(profile.qmapnet_adapter), "wwan0.3");
  start_reader();
  EXPECT_STREQ(profile.proxy, "harvon-mbim-proxy");
  EXPECT_EQ(mbim_session_id, 3u);
  ASSERT_EQ(mbim_open_device(&profile), 0);
  EXPECT_EQ(mbim_request_ops.requestSetupDataCall(&profile, 4), 0);
  EXPECT_NE(sim_log().find("connect activate=1 session=3 "), std::string::npos) << sim_log();
  EXPECT_EQ(sim_log().find("proxy-config"), std::string::npos);
}

// One row of the layout table. The arrays run in the order APN, user, password; an omitted text
// has offset and size 0, and length is the whole buffer with its padding.
struct ConnectCase {
  const char *name;
  const char *apn, *user, *password;
  uint32_t length;
  uint32_t offsets[3], sizes[3];
};

// In the last case "abc" takes 6 bytes at 60, padding of 2 moves the next text to 68, the absent
// user takes no room, and the password's 2 bytes with their padding end at 72.
TEST(MbimConnectInfo, LayoutOfTheDataArea) {
  const ConnectCase cases[] = {
      {"apn of eight, one-letter user and password", "internet", "u", "p", 84, {60, 76, 80}, {16, 2, 2}},
      {"no user, no password", "internet", nullptr, nullptr, 76, {60, 0, 0}, {16, 0, 0}},
      {"empty apn omitted", "", "ab", "secret", 76, {0, 60, 64}, {0, 4, 12}},
      {"odd apn padded", "abc", nullptr, "p", 72, {60, 0, 68}, {6, 0, 2}},
  };
  for (const ConnectCase &c : cases) {
    mbim_connect_params = {c.apn, c.user, c.password, 2, 4};
    uint32_t len = 0;
    uint8_t *b = mbim_connect_info(1, 7, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(len, c.length) << c.name;
    EXPECT_EQ(mbim_get32(b), 7u);
    EXPECT_EQ(mbim_get32(b + 4), 1u);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(mbim_get32(b + 8 + 8 * i), c.offsets[i]) << c.name << " text " << i;
      EXPECT_EQ(mbim_get32(b + 12 + 8 * i), c.sizes[i]) << c.name << " text " << i;
    }
    EXPECT_EQ(mbim_get32(b + 32), 0u);
    EXPECT_EQ(mbim_get32(b + 36), 2u);
    EXPECT_EQ(mbim_get32(b + 40), 4u);
    EXPECT_EQ(memcmp(b + 44, MBIM_CONTEXT_TYPE_INTERNET, 16), 0);
    const char *texts[3] = {c.apn, c.user, c.password};
    for (int i = 0; i < 3; i++) {
      for (uint32_t k = 0; k < c.sizes[i]; k++)
        EXPECT_EQ(b[c.offsets[i] + k], k % 2 ? 0 : texts[i][k / 2]) << c.name << " text " << i;
      // Padding is zero up to the next multiple of 4.
      for (uint32_t k = c.sizes[i]; k % 4; k++) EXPECT_EQ(b[c.offsets[i] + k], 0) << c.name;
    }
    free(b);
  }
  mbim_connect_params = {nullptr, nullptr, nullptr, 0, 0};
}

// 0 and 32 are the edges: shifting a 32-bit value by 32 is undefined in C++, so prefix 0 cannot
// rest on the plain shift that serves 24.
TEST(MbimPrefixMask, FromPrefixLength) {
  struct Case {
    uint32_t prefix, mask;
  } cases[] = {{0, 0}, {1, 0x80000000u}, {24, 0xFFFFFF00u}, {31, 0xFFFFFFFEu}, {32, 0xFFFFFFFFu}};
  for (const Case &c : cases) EXPECT_EQ(mbim_prefix_mask(c.prefix), c.mask) << c.prefix;
}

// An IP_CONFIGURATION_INFO of 60 fixed bytes and a data area.
struct IpInfo {
  bytes b = bytes(60, 0);
  void word(uint32_t at, uint32_t v) { mbim_put32(&b[at], v); }
  // Returns where the appended data begins, ready for an offset word. In i.word(16, i.add(...))
  // the append is done before word takes the address of b[at], so the vector may move its storage.
  uint32_t add(const bytes &data) {
    uint32_t at = static_cast<uint32_t>(b.size());
    b.insert(b.end(), data.begin(), data.end());
    return at;
  }
};
bytes le(uint32_t v) {
  bytes b(4);
  mbim_put32(b.data(), v);
  return b;
}
bytes cat(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MbimIpConfig, StoresWhatIsAvailable) {
  CM_PROFILE p;
  memset(&p, 0, sizeof(p));
  p.ipv4.Gateway = 0x0A000001;
  p.ipv4.DnsPrimary = 0x0A000002;
  // Only the address bit: the gateway and DNS kept, MTU 1500, no dns lines.
  IpInfo i;
  // Byte 4 holds the IPv4 availability bits and byte 8 the IPv6 ones: 1 for the address, 2 for the
  // gateway, 4 for DNS.
  i.word(4, 1);
  i.word(12, 1);
  // An address element is a prefix length word followed by the address, 8 bytes for IPv4; prefix
  // 32 gives the full mask.
  i.word(16, i.add(cat(le(32), {192, 0, 2, 77})));
  EXPECT_EQ(mbim_apply_ip_config(&p, i.b.data(), static_cast<uint32_t>(i.b.size()), 0), 0);
  EXPECT_EQ(p.ipv4.Address, 0xC000024Du);
  EXPECT_EQ(p.ipv4.SubnetMask, 0xFFFFFFFFu);
  EXPECT_EQ(p.ipv4.Gateway, 0x0A000001u);
  EXPECT_EQ(p.ipv4.DnsPrimary, 0x0A000002u);
  EXPECT_EQ(p.ipv4.Mtu, 1500u);

  // IPv6 only, no MTU: 1500, and the IPv4 record untouched.
  IpInfo v6;
  // Address and DNS, 1 + 4. The 20-byte address element lands at 60, so the two servers stand side
  // by side at 80 and 96.
  v6.word(8, 0x5);
  bytes addr = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  v6.word(24, v6.add(cat(le(48), addr)));
  v6.word(44, 2);
  bytes dns1(16, 0x11), dns2(16, 0x22);
  v6.word(48, v6.add(cat(dns1, dns2)));
  EXPECT_EQ(mbim_apply_ip_config(&p, v6.b.data(), static_cast<uint32_t>(v6.b.size()), 0), 0);
  EXPECT_EQ(memcmp(p.ipv6.Address, addr.data(), 16), 0);
  EXPECT_EQ(p.ipv6.PrefixLength, 48);
  EXPECT_EQ(p.ipv6.GatewayPrefixLength, 48);
  EXPECT_EQ(p.ipv6.Mtu, 1500u);
  EXPECT_EQ(p.ipv6.DnsPrimary[0], 0x11);
  EXPECT_EQ(p.ipv6.DnsSecondary[15], 0x22);
  EXPECT_EQ(p.ipv4.Address, 0xC000024Du);
}

// An unaltered v4 buffer is 68 bytes long. Refusal must come before anything is stored: in the
// gateway and DNS cases the address itself is valid, yet it has to stay 0 because a later field
// fails.
TEST(MbimIpConfig, RefusesWhatDoesNotFit) {
  auto v4 = [](uint32_t prefix) {
    IpInfo i;
    i.word(4, 1);
    i.word(16, i.add(cat(le(prefix), {192, 0, 2, 1})));
    return i.b;
  };
  auto v6 = [](uint32_t prefix) {
    IpInfo i;
    i.word(8, 1);
    i.word(24, i.add(cat(le(prefix), bytes(16, 1))));
    return i.b;
  };
  struct Case {
    const char *name;
    bytes info;
  } cases[] = {
      {"shorter than the fixed part", bytes(56, 0)},
      {"IPv4 prefix above 32", v4(33)},
      {"IPv6 prefix above 128", v6(129)},
      {"address element past the end",
       [&] {
         bytes b = v4(24);
         // Offset 65 is still inside the 68 bytes, but the 8-byte element would end at 73.
         mbim_put32(&b[16], 60 + 5);
         return b;
       }()},
      {"offset far outside",
       [&] {
         bytes b = v4(24);
         mbim_put32(&b[16], 0xFFFFFFF0u);
         return b;
       }()},
      {"gateway outside",
       [&] {
         bytes b = v4(24);
         mbim_put32(&b[4], 3);
         mbim_put32(&b[28], 4096);
         return b;
       }()},
      {"second DNS past the end",
       [&] {
         bytes b = v4(24);
         // Address and DNS are flagged; two servers of 4 bytes from 64 would end at 72, past the
         // 68.
         mbim_put32(&b[4], 5);
         mbim_put32(&b[36], 2);
         mbim_put32(&b[40], 64);  // the address element's last 4 bytes: one server fits, two do not
         return b;
       }()},
  };
  for (const Case &c : cases) {
    CM_PROFILE p;
    memset(&p, 0, sizeof(p));
    EXPECT_EQ(mbim_apply_ip_config(&p, c.info.data(), static_cast<uint32_t>(c.info.size()), 0), -EINVAL) << c.name;
    EXPECT_EQ(p.ipv4.Address, 0u) << c.name;
    EXPECT_EQ(p.ipv6.Address[0], 0) << c.name;
  }
}

}  // namespace
