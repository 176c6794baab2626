// The three legacy editions against the simulated modem, in process: the
// revision rules, the one-call dial, the requests that differ, and the loop
// on the driven clock (programs recorded, not run).
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cellular/legacy/legacy_seams.h"
#include "cellular/legacy/legacy_single.h"
#include "tests/cellular/legacy_editions_sim.h"

using namespace legacy;
using namespace editions;

namespace {

// Runs the legacy editions, each a table of settings and rules, against a simulated modem and
// checks what they send, return, log and leave in globals. A test picks an edition with use,
// describes the modem in a Scenario, calls start, and only then makes requests or enters run_loop.
// The simulator's record of requests, read through order, starts and times_of, is the main
// evidence. Loop tests install the driven clock first and steer from its idle hook, which drops
// the call or raises SIGTERM once the awaited requests have been seen. The edition, profile and
// connection handles are shared state, so tests that loop over cases rebuild the fixture for each
// one, apart from the raw_ip test, which resets only its file.
class LegacyEditionRun : public EditionSim {};

using V = std::vector<std::string>;

// A link protocol in the data-format answer overrides the revision: with 2 even K100_V1.0 goes to
// UIM, with 1 even J348_V1.0 does not. Without the TLV the revision decides, by each edition's own
// rule.
TEST_F(LegacyEditionRun, RevisionRulesWithAndWithoutLinkProtocol) {
  struct Case {
    const legacy_edition *e;
    const char *revision;
    int link_protocol;  // 0: no TLV in the data-format answer
    bool uim;
  } cases[] = {
      {&drelko_edition, "J348_V1.0", 0, true},   {&drelko_edition, "K100_V1.0", 0, false},
      {&drelko_edition, "K100_V1.0", 2, true},   {&drelko_edition, "J348_V1.0", 1, false},
      {&sovan_edition, "PX61AF_1", 0, true},     {&sovan_edition, "PX61ABF1", 0, true},
      {&sovan_edition, "PX61ABCD", 0, false},    {&sovan_edition, "PX6", 0, true},
      {&sovan_edition, "OTHER_1.0", 0, true},    {&sovan_edition, "PX61ABCD", 2, true},
      {&pathiro_edition, "J348_V1.0", 0, false}, {&pathiro_edition, "PX61AF_1", 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.e->banner) + " " + c.revision + " " + std::to_string(c.link_protocol));
    // googletest calls SetUp and TearDown once around the whole body, so every case closes the
    // previous fixture and opens a new one. The framework's own TearDown then matches the last
    // SetUp.
    TearDown();
    SetUp();
    use(*c.e);
    qmisim::Scenario s;
    s.revision = c.revision;
    s.link_protocol = c.link_protocol;
    start(s);
    Output out;
    // The revision comes before the data format, as both can set the mode and the link protocol
    // must have the last word.
    EXPECT_EQ(requestBaseBandVersion(nullptr), 0);
    EXPECT_EQ(requestSetEthMode(&profile), 0);
    // sovan: a later revision leaves the mode.
    int mode = qmi_uim_mode;
    // PX61ABCD with link protocol 2 shows why this matters: the revision alone would turn UIM off,
    // so working it out again here would undo what the data format chose.
    if (c.e == &sovan_edition) {
      EXPECT_EQ(requestBaseBandVersion(nullptr), 0);
      EXPECT_EQ(qmi_uim_mode, mode);
    }
    SIMStatus st;
    EXPECT_EQ(requestGetSIMStatus(&st), 0);
    out.stop();
    // The mode is judged by its effect: the last request sent is the SIM status query, and its
    // service and message show which path was taken.
    EXPECT_EQ(order().back(), c.uim ? "11:2f" : "2:44")
        << testing::PrintToString(order()) << " mode " << mode << out.text();
    EXPECT_EQ(profile.rawIP, c.link_protocol == 2 ? 1U : 0U);
  }
}

// Each entry in errors fails one dial, in order, and a dial after the last entry succeeds. With
// sovan, auth 1 and {REFUSED, NO_V4}, IPv4 with auth 1 gets 0x0B, IPv4 with auth 2 gets 14, and
// IPv6 with auth 1 connects, so the result is 0 and the family 6.
TEST_F(LegacyEditionRun, OneCallDial) {
  const uint16_t REFUSED = 0x0B, NO_V4 = 14;
  struct Case {
    const legacy_edition *e;
    bool creds;
    uint32_t auth;
    std::vector<uint16_t> errors;
    bool kernel_ipv6;
    // The second number is the IP family and the third the auth sent, with -1 where the case sets
    // no credentials.
    std::vector<Start> want;
    int rc;
    // A failed dial must end with family 4 even if IPv6 was tried, and auth must be the given
    // value again after a swap.
    uint32_t family_after, auth_after;
  } cases[] = {
      // drelko: no swap; IPv6 only after error 14 on a kernel with IPv6.
      {&drelko_edition, false, 0, {NO_V4}, true, {{1, 4, -1}, {1, 6, -1}}, 0, 6, 0},
      {&drelko_edition, false, 0, {NO_V4}, false, {{1, 4, -1}}, NO_V4, 4, 0},
      {&drelko_edition, true, 1, {NO_V4}, true, {{1, 4, 1}, {1, 6, 1}}, 0, 6, 1},
      {&drelko_edition, true, 1, {REFUSED}, true, {{1, 4, 1}}, REFUSED, 4, 1},
      {&drelko_edition, false, 0, {NO_V4, NO_V4}, true, {{1, 4, -1}, {1, 6, -1}}, NO_V4, 4, 0},
      // sovan: the other auth once, then the given one again.
      {&sovan_edition, true, 1, {REFUSED, NO_V4}, true, {{1, 4, 1}, {1, 4, 2}, {1, 6, 1}}, 0, 6, 1},
      {&sovan_edition, true, 1, {REFUSED, REFUSED}, true, {{1, 4, 1}, {1, 4, 2}}, REFUSED, 4, 1},
      {&sovan_edition, true, 2, {REFUSED}, true, {{1, 4, 2}, {1, 4, 1}}, 0, 4, 1},
      {&sovan_edition, false, 0, {NO_V4}, true, {{1, 4, -1}, {1, 6, -1}}, 0, 6, 0},
      {&sovan_edition, true, 1, {NO_V4, NO_V4, NO_V4}, true, {{1, 4, 1}, {1, 4, 2}, {1, 6, 1}}, NO_V4, 4, 1},
      {&sovan_edition, true, 1, {NO_V4, NO_V4}, false, {{1, 4, 1}, {1, 4, 2}}, NO_V4, 4, 1},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.e->banner) + " case " + std::to_string(n++));
    TearDown();
    SetUp();
    use(*c.e);
    // A missing if_inet6 file stands for a kernel without IPv6, so error 14 is then final and no
    // family 6 dial follows.
    if (!c.kernel_ipv6) paths.if_inet6 = "/nonexistent/if_inet6";
    qmisim::Scenario s;
    for (uint16_t e : c.errors) s.rules.push_back({qmisim::Rule::ERROR, 1, 0x20, 1, 0, e});
    start(s);
    if (c.creds) {
      profile.user = "wanuser";
      profile.password = "secret";
    }
    profile.auth = c.auth;
    Output out;
    EXPECT_EQ(requestSetupOneCall(&profile), c.rc);
    EXPECT_EQ(starts(), c.want);
    EXPECT_EQ(profile.ip_family, c.family_after);
    EXPECT_EQ(profile.auth, c.auth_after);
    if (c.rc == 0) {
      // The log names the handle by family, yet the value is kept in the IPv4 variable for either
      // family, as the next checks show.
      std::string name = c.family_after == 4 ? "WdsConnectionIPv4Handle: 0x" : "WdsConnectionIPv6Handle: 0x";
      EXPECT_NE(out.text().find("requestSetupDataCall " + name), std::string::npos) << out.text();
      EXPECT_NE(WdsConnectionIPv4Handle, 0U);
      EXPECT_EQ(WdsConnectionIPv6Handle, 0U);
      // The one call, whatever its family, over the first client.
      uint8_t status = 0;
      EXPECT_EQ(requestQueryDataCall(&status, static_cast<int>(profile.ip_family)), 0);
      EXPECT_EQ(status, CM_CALL_CONNECTED);
      EXPECT_EQ(requestDeactivateDefaultPDP(&profile, static_cast<int>(profile.ip_family)), 0);
      EXPECT_EQ(order().back(), "1:21");
    }
    out.stop();
    // Checked for failed dials too: the password must not reach the log on either path.
    EXPECT_EQ(out.text().find("secret"), std::string::npos);
  }
}

// Editions with single_call send the set and the get even for pdp 0, while the others send nothing
// at all.
TEST_F(LegacyEditionRun, ProfileRequestsWithPdpZero) {
  for (const legacy_edition *e : {&pathiro_edition, &drelko_edition, &sovan_edition}) {
    SCOPED_TRACE(e->banner);
    TearDown();
    SetUp();
    use(*e);
    start(qmisim::Scenario());
    profile.pdp = 0;
    profile.apn = "3gnet";
    Output out;
    requestSetProfile(&profile);
    requestGetProfile(&profile);
    out.stop();
    EXPECT_EQ(order(), (e->single_call ? V{"1:28", "1:2b"} : V{}));
  }
}

// The loop's differences: the second poll and CHECK cadence, the reaction
// to a failed CHECK and to a lost call, the static configuration.
TEST_F(LegacyEditionRun, IdleCheckEndsDrelkoAndRedialsSovan) {
  struct Case {
    const legacy_edition *e;
    // Time on the driven clock from the first dial to the deactivation that the failed CHECK
    // causes.
    uint32_t check_after_ms;
  } cases[] = {{&drelko_edition, 30000}, {&sovan_edition, 15000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.e->banner);
    TearDown();
    SetUp();
    use(*c.e);
    // Declared inside the loop body, so it is destroyed at the end of each case, before the next
    // TearDown runs.
    drivenclock::Install clock;
    drivenclock::limit_ms = 120000;
    qmisim::Scenario s;
    s.indications.push_back({1, 0x20, 1, 0x22, 1});
    start(s);
    // sovan dials again after the CHECK; the second dial ends the run.
    drivenclock::on_idle = [&](int) {
      if (times_of(1, 0x20).size() < 2) return false;
      raise(SIGTERM);
      return true;
    };
    Output out;
    EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
    out.stop();
    std::vector<uint32_t> dials = times_of(1, 0x20), stops = times_of(1, 0x21), checks = times_of(1, 0x22);
    // These two stop the test before the indexing below could read an empty vector.
    ASSERT_GE(dials.size(), 1U);
    ASSERT_GE(stops.size(), 1U) << out.text();
    // The CHECK's status query and the deactivation come after the idle polls.
    uint32_t since = stops[0] - dials[0];
    // The two seconds leave room for polling steps: drelko must stop from 30000 up to 31999 ms
    // after its dial, sovan from 15000 up to 16999.
    EXPECT_GE(since, c.check_after_ms);
    EXPECT_LT(since, c.check_after_ms + 2000);
    if (c.e->lost_call_ends) {
      EXPECT_EQ(dials.size(), 1U);
      // Tells an exit by the loop's own decision from a run cut off by the 120 s limit.
      EXPECT_FALSE(drivenclock::limit_hit);
    } else {
      EXPECT_EQ(dials.size(), 2U);
      // The old call has to be taken down before the new dial goes out.
      EXPECT_GE(dials[1], stops[0]);
    }
    (void)checks;
  }
}

TEST_F(LegacyEditionRun, DrelkoStaticConfigurationAndResolverFile) {
  use(drelko_edition);
  drivenclock::Install clock;
  drivenclock::limit_ms = 60000;
  qmisim::Scenario s;
  s.indications.push_back({1, 0x20, 1, 0x22, 1});
  start(s);
  // The file as the start-up left it, and as the call's configuration did.
  std::string at_start, with_call;
  // Runs as the call's address is being set, before its DNS servers are written, so the file still
  // holds the start-up content. The empty check keeps the first reading.
  on_program = [&](const std::string &line) {
    if (line.rfind("busybox ifconfig nosuch0 10.", 0) == 0 && at_start.empty())
      at_start = testsupport::read_file(resolv);
  };
  // An idle moment after the address command means the configuration is through. The file is read
  // before SIGTERM so that nothing done on the way out can alter it, and stop_requested keeps the
  // signal from being raised twice.
  drivenclock::on_idle = [&](int) {
    if (!program_ran("busybox ifconfig nosuch0 10.") || stop_requested) return false;
    with_call = testsupport::read_file(resolv);
    raise(SIGTERM);
    return true;
  };
  Output out;
  EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
  out.stop();
  V got = recorded_programs();
  ASSERT_GE(got.size(), 4U) << out.text();
  // The zero record at start-up, then the call's.
  EXPECT_EQ(V(got.begin(), got.begin() + 4),
            (V{"busybox ifconfig nosuch0 0.0.0.0 netmask 0.0.0.0", "busybox route add default dev nosuch0",
               "busybox ifconfig nosuch0 10.1.2.3 netmask 255.255.255.0", "busybox route add default dev nosuch0"}));
  EXPECT_EQ(at_start, "nameserver 0.0.0.0\nnameserver 0.0.0.0\n");
  std::string log = out.text();
  // The logged route command ends in a space that the recorded program line does not have.
  EXPECT_NE(log.find("\nbusybox ifconfig nosuch0 0.0.0.0 netmask 0.0.0.0\nbusybox route add default dev nosuch0 \n"
                     "Adding DNS 0.0.0.0 0.0.0.0\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Adding DNS 8.8.8.8 8.8.4.4\n"), std::string::npos);
  EXPECT_EQ(with_call, "nameserver 8.8.8.8\nnameserver 8.8.4.4\n");
  // The resolver lines go to the file only; the log has just the Adding DNS line.
  EXPECT_EQ(log.find("nameserver"), std::string::npos);
  EXPECT_EQ(log.find("\n["), std::string::npos);  // no stamps
}

// Error 14 on the IPv4 dial makes the second dial IPv6, and the 30 s to the CHECK are counted from
// that second dial.
TEST_F(LegacyEditionRun, Ipv6CallEndedByTheFirstCheck) {
  use(drelko_edition);
  drivenclock::Install clock;
  drivenclock::limit_ms = 120000;
  qmisim::Scenario s;
  s.rules.push_back({qmisim::Rule::ERROR, 1, 0x20, 1, 0, 14});
  s.indications.push_back({1, 0x20, 1, 0x22, 1});
  start(s);
  profile.ip_family = 6;  // -6: the first dial still asks for IPv4
  Output out;
  EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
  out.stop();
  // The modem's profile gave empty user and password texts: auth 0 goes out.
  EXPECT_EQ(starts(), (std::vector<Start>{{1, 4, 0}, {1, 6, 0}}));
  std::vector<uint32_t> dials = times_of(1, 0x20), stops = times_of(1, 0x21);
  ASSERT_EQ(stops.size(), 1U) << out.text();
  EXPECT_GE(stops[0] - dials[1], 30000U);
  EXPECT_LT(stops[0] - dials[1], 32000U);
  EXPECT_FALSE(drivenclock::limit_hit);
}

TEST_F(LegacyEditionRun, LostCallEndsDrelkoAlsoUnderWaitAndRedialsSovan) {
  for (const legacy_edition *e : {&drelko_edition, &sovan_edition}) {
    SCOPED_TRACE(e->banner);
    TearDown();
    SetUp();
    use(*e);
    drivenclock::Install clock;
    // Together with the elapsed check at the end, this separates a reaction to the drop from the
    // idle CHECK, which would come only after 15 s for sovan and 30 s for drelko.
    drivenclock::limit_ms = 20000;
    wait_modules_connect = 1;
    qmisim::Scenario s;
    s.indications.push_back({1, 0x20, 1, 0x22, 1});
    start(s);
    bool dropped = false;
    // Works in two phases: the call is dropped once, after three status requests, and then a
    // second dial ends the run. drelko never reaches the second phase.
    drivenclock::on_idle = [&](int) {
      // Up: the second status query came with the indication.
      if (!dropped && times_of(1, 0x22).size() >= 3) {
        dropped = true;
        drop_call();
        return true;
      }
      if (dropped && times_of(1, 0x20).size() >= 2 && !stop_requested) {
        raise(SIGTERM);
        return true;
      }
      return false;
    };
    Output out;
    EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
    out.stop();
    // Without this, a single drelko dial would also pass if the call had never been dropped.
    EXPECT_TRUE(dropped) << out.text();
    EXPECT_EQ(wait_modules_connect, 0);
    EXPECT_EQ(times_of(1, 0x20).size(), e->lost_call_ends ? 1U : 2U) << testing::PrintToString(order());
    EXPECT_LT(drivenclock::elapsed(), 10000U);
  }
}

TEST_F(LegacyEditionRun, SovanLinkLineOnStandardOutputOnly) {
  use(sovan_edition);
  drivenclock::Install clock;
  qmisim::Scenario s;
  // With no registration no call comes up, so the link state stays at 0 after its first change
  // from -1.
  s.registered = false;
  start(s);
  drivenclock::on_idle = [&](int) {
    if (stop_requested) return false;
    raise(SIGTERM);
    return true;
  };
  // Sends the loop's sleeps to the driven clock instead of real time.
  cm_sleep_msecs = drivenclock::fake_sleep_msecs;
  Output out;
  EXPECT_EQ(run_loop(&profile), loop_end::EXIT);
  std::string console = out.stdout_text(), log = out.text();
  size_t first = console.find(", link(-1 -> 0)\r\n");
  ASSERT_NE(first, std::string::npos) << console;
  // The line must begin with "main ". On the very first line the newline search gives npos, and
  // adding 1 wraps it to 0, the start of the text.
  EXPECT_EQ(console.rfind("main ", first), console.rfind('\n', first) + 1);
  // Every call prints, also those that change nothing.
  EXPECT_NE(console.find(", link(0 -> 0)\r\n"), std::string::npos) << console;
  EXPECT_EQ(log.find("link("), std::string::npos);
  // The one down sequence at start-up: 3g-mngr, no address client.
  V got = recorded_programs();
  EXPECT_EQ(std::count(got.begin(), got.end(), "3g-mngr ipdown"), 1) << testing::PrintToString(got);
  EXPECT_NE(log.find("udhcpc_stop kill 0/"), std::string::npos);
}

// The file is changed only when the channel is a cdc-wdm device, rawIP is set and the file exists.
// A missing file must not be created.
TEST_F(LegacyEditionRun, RawIpWrittenForQmiWwanOnly) {
  use(drelko_edition);
  struct Case {
    const char *channel;
    uint32_t raw;
    bool file;
    std::string want;
  } cases[] = {
      {"/dev/cdc-wdm0", 1, true, "1"},
      {"/dev/cdc-wdm0", 0, true, "N"},
      {"/dev/qcqmi0", 1, true, "N"},
      {"/dev/cdc-wdm0", 1, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " " + std::to_string(c.raw) + " " + std::to_string(c.file));
    std::string dir_of = dir.path() + "/wwan0/qmi", file = dir_of + "/raw_ip";
    // From the second case on the directories already exist, and the failing mkdir is harmless
    // because its result is not used. The unlink clears the previous case's file, which the last
    // case depends on.
    mkdir((dir.path() + "/wwan0").c_str(), 0755);
    mkdir(dir_of.c_str(), 0755);
    unlink(file.c_str());
    // N is neither 0 nor 1, so finding it afterwards proves that nothing was written, not even a 0
    // for rawIP 0.
    if (c.file) testsupport::write_file(file, "N");
    profile.qmichannel = c.channel;
    profile.usbnet_adapter = "wwan0";
    profile.rawIP = c.raw;
    write_raw_ip(&profile);
    EXPECT_EQ(testsupport::read_file(file), c.want);
  }
}

}  // namespace
