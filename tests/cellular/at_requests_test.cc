// The AT requests against a scripted modem: the start-up choices, both
// generations of the call commands, the reply decoders, the profile
// cycle, secrets kept out of the log, and an unsolicited flood during a
// command.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "cellular/cm/at/at_channel.h"
#include "cellular/cm/at/at_requests.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/core/cm_run.h"
#include "tests/cellular/at_peer.h"
#include "tests/cellular/capture.h"
#include "tests/cellular/driven_clock.h"
#include "tests/cellular/sleep_seam.h"

namespace {

// Runs the functions of atc_request_ops and the atc_parse_ decoders against answers kept in a map
// under the exact command text. A command goes through the AT channel to the AtPeer thread, which
// looks it up with answer(); one that has no entry gets ERROR, so erasing an entry makes the modem
// refuse it. The fixture replaces the sleep and exec hooks, which are global, and gives the code a
// socket pair for its events. Tests then compare the commands the peer recorded, the events
// drained from the socket, the profile fields and the captured log.
std::atomic<int> slept{0};
void count_sleep(unsigned seconds) { slept += static_cast<int>(seconds); }

std::vector<cm_argv> ran;
// Keeps the argument list and reports success, so no test changes a real network interface.
int record_exec(const cm_argv &argv, std::string *) {
  ran.push_back(argv);
  return 0;
}

uint32_t ip(const char *dotted) {
  struct in_addr a;
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

// Holds the modem's answers and everything the requests change outside themselves. A test fills
// replies_, calls a request and looks at sent() and events(); SetUp and TearDown keep the hooks,
// flags and sockets of one test from reaching the next.
class AtRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, qmidevice_control_fd), 0);
    qmidevice_events_reset();
    // The hooks are global pointers, so the originals are kept for TearDown.
    saved_sleep_ = cm_sleep_msecs;
    cm_sleep_msecs = sleepseam::seconds<count_sleep>;
    saved_exec_ = cm_exec;
    cm_exec = record_exec;
    ran.clear();
    slept = 0;
    // atc_init changes this flag and the next one, so each test starts from known values.
    g_donot_exit_when_modem_hangup = 0;
    atc_no_netdevstatus = 0;
    profile_ = CM_PROFILE{};
    // The context number that appears in the expected commands, as in AT+CGPADDR=1.
    profile_.pdp = 1;
    profile_.enable_ipv4 = 1;
    snprintf(profile_.usbnet_adapter, sizeof(profile_.usbnet_adapter), "usb0");
    peer_.reset(new AtPeer);
    // The responder uses this object from the peer's thread. TearDown destroys the peer, which
    // joins that thread, before the members go away.
    peer_->respond([this](const std::string &c) { return answer(c); });
    // Lines outside a reply go to the real callback, so they turn into events on the socket pair.
    ASSERT_EQ(at_open(peer_->near(), atc_unsolicited_callback, 0), 0);
  }
  void TearDown() override {
    // The channel closes before its peer, and both before the hooks and sockets are put back, so
    // no callback from the reader meets a closed descriptor.
    at_close();
    peer_.reset();
    cm_sleep_msecs = saved_sleep_;
    cm_exec = saved_exec_;
    for (int &fd : qmidevice_control_fd) {
      close(fd);
      fd = -1;
    }
  }
  // Called on the peer's thread with its lock held.
  std::string answer(const std::string &c) {
    // 0 means not asked yet, so just the first status question is timed.
    if (c == "AT+HNETDEVSTATUS=1" && !first_status_at_) first_status_at_ = drivenclock::fake_now();
    // The map has no lock of its own; tests change it only between requests, when the peer is not
    // answering anything.
    auto it = replies_.find(c);
    return it == replies_.end() ? std::string("\r\nERROR\r\n") : it->second;
  }
  // A second call for the same command replaces the first answer.
  void reply(const std::string &command, const std::string &text) { replies_[command] = text; }
  // Events main would read, drained without blocking.
  std::vector<uint32_t> events() {
    std::vector<uint32_t> v;
    uint32_t e;
    // An empty socket returns -1 instead of blocking, which ends the loop.
    while (recv(qmidevice_control_fd[0], &e, sizeof(e), MSG_DONTWAIT) == static_cast<ssize_t>(sizeof(e))) {
      v.push_back(e);
      qmidevice_events_reset();
    }
    return v;
  }
  // The list grows from SetUp on, so tests that look at one request note its size before the call.
  std::vector<std::string> sent() { return peer_->commands(); }

  std::map<std::string, std::string> replies_;
  // Virtual time of the first status question (the peer's thread sets it).
  std::atomic<uint32_t> first_status_at_{0};
  CM_PROFILE profile_;
  std::unique_ptr<AtPeer> peer_;
  void (*saved_sleep_)(unsigned);
  int (*saved_exec_)(const cm_argv &, std::string *);
};

TEST(AtDecoders, NetDevStatusAddressForms) {
  // Eight hex digits hold the address with its bytes reversed: 0100A8C0 is read from the back as
  // C0.A8.00.01, which is 192.168.0.1. Seven or nine digits, a letter beyond F or an incomplete
  // dotted address give 0, the value for no address.
  struct {
    const char *line;
    uint32_t address;
  } cases[] = {
      {"+HNETDEVSTATUS: 0100A8C0,00FFFFFF,FE00A8C0,FE00A8C0", ip("192.168.0.1")},
      {"+HNETDEVSTATUS: 0a01a8c0", ip("192.168.1.10")},
      {"+HNETDEVSTATUS: \"10.64.0.7\",\"255.255.255.0\"", ip("10.64.0.7")},
      {"+HNETDEVSTATUS: 10.64.0.7", ip("10.64.0.7")},
      {"+HNETDEVSTATUS: 0100A8C", 0},
      {"+HNETDEVSTATUS: 0100A8C0F", 0},
      {"+HNETDEVSTATUS: 0100A8CG", 0},
      {"+HNETDEVSTATUS: 10.64.0", 0},
      {"+HNETDEVSTATUS: 10.64.0.256", 0},
      {"+HNETDEVSTATUS: 0", 0},
      {"+HNETDEVSTATUS:", 0},
      {"HNETDEVSTATUS 0100A8C0", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(atc_parse_netdevstatus(c.line), c.address) << c.line;
}

TEST(AtDecoders, RegistrationByCommaCount) {
  // The number of commas tells where the state stands: with none it is the single value, otherwise
  // the second, after the mode. States 1 and 5, home and roaming, count as registered. Seven
  // commas are still accepted; the +C5GREG row has eight and is rejected although its state is 1.
  // A bad field behind a good state, such as the cell "x", rejects the line too.
  struct {
    const char *line;
    int registered;
  } cases[] = {
      {"+CEREG: 1", 1},
      {"+CEREG: 5", 1},
      {"+CEREG: 2", 0},
      {"+CGREG: 2,1", 1},
      {"+CGREG: 2,3", 0},
      {"+CGREG: 2,5,\"1A2B\"", 1},
      {"+CGREG: 2,1,\"1A2B\",\"01C3D4E5\"", 1},
      {"+CEREG: 2,5,\"1A2B\",\"01C3D4E5\",7", 1},
      {"+CEREG: 2,1,\"1A2B\",\"01C3D4E5\",7,,,\"00100100\"", 1},
      {"+C5GREG: 2,1,\"1A2B\",\"01C3D4E5\",11,,,,", 0},
      {"+CEREG: 2,5,\"1A2B\",x,7", 0},
      {"+CEREG: x,1", 0},
      {"+CEREG:", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(atc_parse_creg(c.line), c.registered) << c.line;

  // The technology is the fourth field; a line that stops earlier or has no number there gives -1.
  struct {
    const char *line;
    int act;
  } cops[] = {
      {"+COPS: 0", -1},          {"+COPS: 0,0,\"Operator\",7", 7}, {"+COPS: 0,2,\"00101\",13", 13},
      {"+COPS: 1,0,\"Op\"", -1}, {"+COPS: 0,0,\"Op\",x", -1},
  };
  for (const auto &c : cops) EXPECT_EQ(atc_parse_cops(c.line), c.act) << c.line;
}

TEST(AtDecoders, SimProfileAndCallLines) {
  // A state that is not recognised, such as SIM PIN2, is still a valid answer and gives
  // SIM_ABSENT. Only a line that cannot be split returns -1.
  struct {
    const char *line;
    int result;
    SIMStatus status;
  } pins[] = {
      {"+CPIN: READY", 0, SIM_READY},     {"+CPIN: SIM PIN", 0, SIM_PIN},
      {"+CPIN: SIM PUK", 0, SIM_PUK},     {"+CPIN: PH-NET PIN", 0, SIM_NETWORK_PERSONALIZATION},
      {"+CPIN: SIM PIN2", 0, SIM_ABSENT}, {"+CPIN READY", -1, SIM_NOT_READY},
  };
  for (const auto &c : pins) {
    SIMStatus s = SIM_NOT_READY;
    EXPECT_EQ(atc_parse_cpin(c.line, &s), c.result) << c.line;
    EXPECT_EQ(s, c.status) << c.line;
  }

  // IP, IPV6 and IPV4V6 become 1, 2 and 3 in either letter case, and a dash counts as 1. A line
  // for another context than the one asked for returns -1 and leaves type and name at their
  // starting values.
  struct {
    const char *line;
    int result;
    uint32_t type;
    const char *apn;
  } contexts[] = {
      {"+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0", 0, 1, "internet"},
      {"+CGDCONT: 1,\"ipv4v6\",\"ims\"", 0, 3, "ims"},
      {"+CGDCONT: 1,\"IPV6\",\"\"", 0, 2, ""},
      {"+CGDCONT: 2,\"IPV6\",\"other\"", -1, 0, ""},
      {"+CGDCONT: x", -1, 0, ""},
      {"+CGDCONT: 1,-,\"x\"", 0, 1, "x"},
  };
  for (const auto &c : contexts) {
    uint32_t type = 0;
    char apn[64] = "";
    EXPECT_EQ(atc_parse_cgdcont(c.line, 1, &type, apn, sizeof(apn)), c.result) << c.line;
    EXPECT_EQ(type, c.type) << c.line;
    EXPECT_STREQ(apn, c.apn) << c.line;
  }

  // auth starts at 9, a value none of the lines contains, so the check shows that it was written.
  uint32_t type = 0, auth = 9;
  char apn[64], user[64], password[64];
  ASSERT_EQ(atc_parse_hicsgp("+HICSGP: 3,\"internet\",\"me\",\"s3cret\",2", &type, apn, user, password, &auth), 0);
  EXPECT_EQ(type, 3u);
  EXPECT_STREQ(apn, "internet");
  EXPECT_STREQ(user, "me");
  EXPECT_STREQ(password, "s3cret");
  EXPECT_EQ(auth, 2u);
  // 100 characters are cut to 63 plus the terminator. The fields missing after the name come back
  // as an empty user and authentication 0.
  std::string longer = "+HICSGP: 1,\"" + std::string(100, 'a') + "\"";
  ASSERT_EQ(atc_parse_hicsgp(longer.c_str(), &type, apn, user, password, &auth), 0);
  EXPECT_EQ(strlen(apn), 63u);
  EXPECT_STREQ(user, "");
  EXPECT_EQ(auth, 0u);

  // -1 says that the line is about another context, which differs from 0, not active. A caller can
  // thus pass over lines of other contexts.
  EXPECT_EQ(atc_parse_cgact("+CGACT: 1,1", 1), 1);
  EXPECT_EQ(atc_parse_cgact("+CGACT: 1,0", 1), 0);
  EXPECT_EQ(atc_parse_cgact("+CGACT: 2,1", 1), -1);
  // The second field is the context. The call is up only if the first and the last field are both
  // 1; a line with just three fields gives -1.
  EXPECT_EQ(atc_parse_hnetdevctl("+HNETDEVCTL: 1,1,1,1", 1), 1);
  EXPECT_EQ(atc_parse_hnetdevctl("+HNETDEVCTL: 0,1,1,1", 1), 0);
  EXPECT_EQ(atc_parse_hnetdevctl("+HNETDEVCTL: 1,1,1,0", 1), 0);
  EXPECT_EQ(atc_parse_hnetdevctl("+HNETDEVCTL: 1,2,1,1", 1), -1);
  EXPECT_EQ(atc_parse_hnetdevctl("+HNETDEVCTL: 1,1,1", 1), -1);
  // Only an IPv4 address is taken, from the first address field. An IPv6 address or a dash there
  // gives 0.
  EXPECT_EQ(atc_parse_cgpaddr("+CGPADDR: 1,\"10.1.2.3\"", 1), ip("10.1.2.3"));
  EXPECT_EQ(atc_parse_cgpaddr("+CGPADDR: 1,10.1.2.3,\"fe80::1\"", 1), ip("10.1.2.3"));
  EXPECT_EQ(atc_parse_cgpaddr("+CGPADDR: 2,\"10.1.2.3\"", 1), 0u);
  EXPECT_EQ(atc_parse_cgpaddr("+CGPADDR: 1,\"fe80::1\"", 1), 0u);
  EXPECT_EQ(atc_parse_cgpaddr("+CGPADDR: 1,-,", 1), 0u);

  // The technology follows the connection state, except in the NR5G-NSA form, where it comes
  // directly after "servingcell". SEARCH and LIMSRV are refused even when a technology follows,
  // and tech stays empty on each refusal.
  struct {
    const char *line;
    int result;
    const char *tech;
  } cells[] = {
      {"+HENG: \"servingcell\",\"NOCONN\",\"LTE\",\"FDD\",460,01", 0, "LTE"},
      {"+HENG: \"servingcell\",\"CONNECT\",\"NR5G-SA\",\"TDD\"", 0, "NR5G-SA"},
      {"+HENG: \"servingcell\",\"NR5G-NSA\",460", 0, "NR5G-NSA"},
      {"+HENG: \"servingcell\",\"SEARCH\"", -1, ""},
      {"+HENG: \"servingcell\",\"LIMSRV\",\"LTE\"", -1, ""},
      {"+HENG: \"servingcell\",\"NOCONN\",\"WCDMA\"", -1, ""},
      {"+HENG: \"neighbourcell\",\"LTE\"", -1, ""},
      {"+HENG: \"servingcell\",\"NOCONN\"", -1, ""},
      {"+HENG: -,-,", -1, ""},
      {"+HENG: \"servingcell\",-,\"LTE\"", -1, ""},
  };
  for (const auto &c : cells) {
    char tech[16] = "";
    EXPECT_EQ(atc_parse_heng(c.line, tech, sizeof(tech)), c.result) << c.line;
    EXPECT_STREQ(tech, c.tech) << c.line;
  }
}

TEST_F(AtRequests, StartUpChoosesTheCallCommandsAndTheNatSetting) {
  // Whether AT+HNETDEVSTATUS=? is answered decides the generation. The newer one needs NAT 0 and
  // the older one NAT 1; a different value is written and followed by a modem reset. The reset
  // makes the port hang up, so restart expects the flag that keeps the program from ending on it.
  struct Case {
    const char *name;
    bool netdevstatus;
    int nat;
    std::vector<std::string> after_nat_query;
    int no_netdevstatus;
    int restart;
  } cases[] = {
      {"newer module with NAT 0", true, 0, {}, 0, 0},
      {"newer module with NAT 1 is set to 0", true, 1, {"AT+HCFG=\"NAT\",0", "at+cfun=1,1"}, 0, 1},
      {"older module with NAT 0 is set to 1", false, 0, {"AT+HCFG=\"NAT\",1", "at+cfun=1,1"}, 1, 1},
      {"older module with NAT 1", false, 1, {}, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the status answer from the second row would make the third look like a newer
    // module.
    replies_.clear();
    reply("ATE0Q0V1", "\r\nOK\r\n");
    reply("AT+HCFG=\"usbnet\"", "\r\n+HCFG: \"usbnet\",1\r\nOK\r\n");
    reply("AT+HNETDEVCTL=?", "\r\n+HNETDEVCTL: (0-1),(0-1),(0-1)\r\nOK\r\n");
    for (const char *r :
         {"AT+CGREG=2", "AT+CEREG=2", "AT+C5GREG=2", "at+cfun=1,1", "AT+HCFG=\"NAT\",0", "AT+HCFG=\"NAT\",1"})
      reply(r, "\r\nOK\r\n");
    if (c.netdevstatus) reply("AT+HNETDEVSTATUS=?", "\r\n+HNETDEVSTATUS: (1-16)\r\nOK\r\n");
    reply("AT+HCFG=\"NAT\"", "\r\n+HCFG: \"NAT\"," + std::to_string(c.nat) + "\r\nOK\r\n");
    // The third row leaves the flag at 1, while the fourth expects 0.
    g_donot_exit_when_modem_hangup = 0;
    size_t before = sent().size();
    EXPECT_EQ(atc_init(&profile_), 0);
    std::vector<std::string> all = sent();
    std::vector<std::string> got(all.begin() + static_cast<long>(before), all.end());
    // These eight go out in this order for each row; only what follows the NAT question differs.
    std::vector<std::string> want = {"ATE0Q0V1",   "AT+HCFG=\"usbnet\"", "AT+HNETDEVCTL=?",    "AT+CGREG=2",
                                     "AT+CEREG=2", "AT+C5GREG=2",        "AT+HNETDEVSTATUS=?", "AT+HCFG=\"NAT\""};
    want.insert(want.end(), c.after_nat_query.begin(), c.after_nat_query.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(atc_no_netdevstatus, c.no_netdevstatus);
    EXPECT_EQ(g_donot_exit_when_modem_hangup, c.restart);
  }
}

TEST_F(AtRequests, ProxyStartUpOnlyAsksForTheStatusCommand) {
  snprintf(profile_.proxy, sizeof(profile_.proxy), "harvon-atc-proxy");
  reply("AT+HNETDEVSTATUS=?", "\r\n+HNETDEVSTATUS: (1-16)\r\nOK\r\n");
  EXPECT_EQ(atc_init(&profile_), 0);
  EXPECT_EQ(atc_no_netdevstatus, 0);
  // The same question now gets ERROR, which selects the older commands without failing the
  // start-up.
  replies_.clear();
  EXPECT_EQ(atc_init(&profile_), 0);
  EXPECT_EQ(atc_no_netdevstatus, 1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"AT+HNETDEVSTATUS=?", "AT+HNETDEVSTATUS=?"}));
}

TEST_F(AtRequests, NewerModuleConnectsPollsTheStatusAndReleases) {
  atc_no_netdevstatus = 0;
  reply("AT+HNETDEVCTL=1,1,1", "\r\nOK\r\n");
  reply("AT+HNETDEVCTL=1,0,0", "\r\nOK\r\n");
  {
    // Acknowledged, but the status never turns positive: fifteen questions
    // a second apart, and the event right after the last answer.
    drivenclock::Install clock;
    // Cleared so that answer() takes the first question's time from the clock installed just
    // above.
    first_status_at_ = 0;
    // The status command has no entry and gets ERROR each time. Running out of questions still
    // returns 0.
    EXPECT_EQ(atc_request_ops.requestSetupDataCall(&profile_, 4), 0);
    // Fifteen questions have fourteen gaps of 1000 between them, hence 14000; a pause after the
    // last answer would make it 15000. The time is virtual, so the test does not wait for it.
    EXPECT_EQ(drivenclock::fake_now() - first_status_at_, 14000u);
  }
  std::vector<std::string> got = sent();
  // One connect and fifteen status questions.
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got[0], "AT+HNETDEVCTL=1,1,1");
  for (size_t i = 1; i < got.size(); i++) EXPECT_EQ(got[i], "AT+HNETDEVSTATUS=1");
  EXPECT_EQ(events(), std::vector<uint32_t>{CM_EVENT_DATA_CALL_CHANGED});

  // The address, then the same answer again logs nothing.
  reply("AT+HNETDEVSTATUS=1", "\r\n+HNETDEVSTATUS: 0100A8C0,00FFFFFF,FE00A8C0,FE00A8C0\r\nOK\r\n");
  uint8_t status = 0;
  EXPECT_EQ(atc_request_ops.requestQueryDataCall(&status, 4), 0);
  EXPECT_EQ(status, CM_CALL_CONNECTED);
  {
    StdoutCapture out;
    // The address is logged when it changes. The second call finds the same one in the profile and
    // stays silent.
    EXPECT_EQ(atc_request_ops.requestGetIPAddress(&profile_, 4), 0);
    EXPECT_NE(out.text().find("requestGetIPAddress 192.168.0.1\n"), std::string::npos);
  }
  EXPECT_EQ(profile_.ipv4.Address, ip("192.168.0.1"));
  {
    StdoutCapture out;
    EXPECT_EQ(atc_request_ops.requestGetIPAddress(&profile_, 4), 0);
    EXPECT_EQ(out.text().find("requestGetIPAddress"), std::string::npos);
  }
  EXPECT_EQ(atc_request_ops.requestDeactivateDefaultPDP(&profile_, 4), 0);
  EXPECT_EQ(sent().back(), "AT+HNETDEVCTL=1,0,0");

  // From here on the status question gets ERROR. The address request fails with it, while the call
  // query succeeds and reports the call as disconnected.
  replies_.erase("AT+HNETDEVSTATUS=1");
  EXPECT_EQ(atc_request_ops.requestGetIPAddress(&profile_, 4), -1);
  EXPECT_EQ(atc_request_ops.requestQueryDataCall(&status, 4), 0);
  EXPECT_EQ(status, CM_CALL_DISCONNECTED);
}

TEST_F(AtRequests, NewerModuleStatusWithoutItsLineEndsTheConnectAtOnce) {
  reply("AT+HNETDEVCTL=1,1,1", "\r\nOK\r\n");
  // OK without the status line is treated unlike ERROR: it ends the polling after a single
  // question, passes the channel's error on and posts no event.
  reply("AT+HNETDEVSTATUS=1", "\r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestSetupDataCall(&profile_, 4), AT_ERROR_NO_LINE);
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_TRUE(events().empty());
}

TEST_F(AtRequests, OlderModuleActivatesTheContextFirst) {
  atc_no_netdevstatus = 1;
  // Context 2 is active but belongs to someone else; context 1 is the one that counts, so it must
  // be activated.
  reply("AT+CGACT?", "\r\n+CGACT: 1,0\r\n+CGACT: 2,1\r\nOK\r\n");
  reply("AT+CGACT=1,1", "\r\nOK\r\n");
  reply("AT+HNETDEVCTL=1,1,1", "\r\nOK\r\n");
  reply("AT+HNETDEVCTL=0,1,0", "\r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestSetupDataCall(&profile_, 4), 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CGACT?", "AT+CGACT=1,1", "AT+HNETDEVCTL=1,1,1"}));
  EXPECT_EQ(events(), std::vector<uint32_t>{CM_EVENT_DATA_CALL_CHANGED});

  // Active already: straight to the connect.
  reply("AT+CGACT?", "\r\n+CGACT: 1,1\r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestSetupDataCall(&profile_, 4), 0);
  EXPECT_EQ(sent().back(), "AT+HNETDEVCTL=1,1,1");
  // The question stands directly before the connect, so no activation went out in between.
  EXPECT_EQ(sent()[sent().size() - 2], "AT+CGACT?");

  // The first line is for context 2 and must be passed over; the second decides.
  reply("AT+HNETDEVCTL?", "\r\n+HNETDEVCTL: 1,2,1,0\r\n+HNETDEVCTL: 1,1,1,1\r\nOK\r\n");
  uint8_t status = 0;
  EXPECT_EQ(atc_request_ops.requestQueryDataCall(&status, 4), 0);
  EXPECT_EQ(status, CM_CALL_CONNECTED);
  reply("AT+HNETDEVCTL?", "\r\n+HNETDEVCTL: 0,1,1,0\r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestQueryDataCall(&status, 4), 0);
  EXPECT_EQ(status, CM_CALL_DISCONNECTED);

  reply("AT+CGPADDR=1", "\r\n+CGPADDR: 1,\"10.20.30.40\"\r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestGetIPAddress(&profile_, 4), 0);
  EXPECT_EQ(profile_.ipv4.Address, ip("10.20.30.40"));

  // The older form puts 0 in the first field, the newer one in the second: 0,1,0 here against
  // 1,0,0.
  EXPECT_EQ(atc_request_ops.requestDeactivateDefaultPDP(&profile_, 4), 0);
  EXPECT_EQ(sent().back(), "AT+HNETDEVCTL=0,1,0");

  // A refused activation stops the connect.
  reply("AT+CGACT?", "\r\n+CGACT: 1,0\r\nOK\r\n");
  replies_.erase("AT+CGACT=1,1");
  size_t before = sent().size();
  EXPECT_EQ(atc_request_ops.requestSetupDataCall(&profile_, 4), 0);
  // Two more commands, the question and the refused activation, but no connect. The request still
  // returns 0.
  EXPECT_EQ(sent().size(), before + 2);
}

TEST_F(AtRequests, SomeRevisionsBringTheInterfaceUpBeforeTheConnect) {
  reply("AT+HNETDEVCTL=1,1,1", "\r\nOK\r\n");
  // An address on the first question, so each connect ends at once.
  reply("AT+HNETDEVSTATUS=1", "\r\n+HNETDEVSTATUS: 0100A8C0\r\nOK\r\n");
  struct {
    const char *revision;
    size_t runs;
  } cases[] = {{"PD317W-A01", 1}, {"KV902M_V2", 1}, {"PD317", 0}, {"XX317W", 0}};
  // The interface is raised for revisions that begin with PD317W or KV902M. PD317 lacks the last
  // letter and XX317W has another beginning, so both run nothing.
  for (const auto &c : cases) {
    ran.clear();
    snprintf(profile_.revision, sizeof(profile_.revision), "%s", c.revision);
    EXPECT_EQ(atc_request_ops.requestSetupDataCall(&profile_, 4), 0);
    ASSERT_EQ(ran.size(), c.runs) << c.revision;
    if (c.runs) {
      EXPECT_EQ(ran[0], (cm_argv{"ifconfig", "usb0", "up"}));
    }
  }
}

TEST_F(AtRequests, SimStatusAndPin) {
  struct {
    const char *reply;
    int result;
    SIMStatus status;
  } cases[] = {
      {"\r\n+CPIN: READY\r\nOK\r\n", 0, SIM_READY}, {"\r\n+CPIN: PH-NET PIN\r\nOK\r\n", 0, SIM_NETWORK_PERSONALIZATION},
      {"\r\n+CME ERROR: 10\r\n", 0, SIM_NOT_READY}, {"\r\nOK\r\n", AT_ERROR_NO_LINE, SIM_NOT_READY},
      {"\r\n+CPIN:\r\nOK\r\n", -1, SIM_NOT_READY},
  };
  for (const auto &c : cases) {
    reply("AT+CPIN?", c.reply);
    // Starts as ready, so a request that left the status untouched would show in the rows that
    // expect SIM_NOT_READY.
    SIMStatus s = SIM_READY;
    EXPECT_EQ(atc_request_ops.requestGetSIMStatus(&s), c.result) << c.reply;
    EXPECT_EQ(s, c.status) << c.reply;
  }
  size_t before = sent().size();
  StdoutCapture out;
  // A PIN must consist of digits and is checked before anything is sent. In the second one the
  // semicolon would otherwise start another command on the same line.
  EXPECT_EQ(atc_request_ops.requestEnterSimPin("12a4"), -1);
  EXPECT_EQ(atc_request_ops.requestEnterSimPin("1;+CFUN=0"), -1);
  EXPECT_EQ(sent().size(), before);
  reply("AT+CPIN=4711", "\r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestEnterSimPin("4711"), -1);
  EXPECT_EQ(sent().back(), "AT+CPIN=4711");
  // One capture covers all three calls, so neither the command nor a message of the request may
  // show the PIN.
  EXPECT_EQ(out.text().find("4711"), std::string::npos);
}

TEST_F(AtRequests, RegistrationFollowsTheAccessTechnology) {
  // The technology from +COPS chooses the question: 7 and 13 ask AT+CEREG?, 2 asks AT+CGREG? and
  // 11 asks AT+C5GREG?. With no technology, or with 0, nothing more is asked and the result is not
  // attached. query is null in those rows.
  struct Case {
    const char *cops;
    const char *query;
    const char *answer;
    int result;
    uint8_t attached;
  } cases[] = {
      {"+COPS: 0", nullptr, nullptr, 0, 0},
      {"+COPS: 0,0,\"Op\",0", nullptr, nullptr, 0, 0},
      {"+COPS: 0,0,\"Op\",7", "AT+CEREG?", "+CEREG: 2,5,\"1A2B\",\"01C3D4E5\",7", 0, 1},
      {"+COPS: 0,0,\"Op\",13", "AT+CEREG?", "+CEREG: 2,2", 0, 0},
      {"+COPS: 0,0,\"Op\",2", "AT+CGREG?", "+CGREG: 2,1,\"1A2B\",\"01C3D4E5\"", 0, 1},
      {"+COPS: 0,0,\"Op\",11", "AT+C5GREG?", "+C5GREG: 2,1", 0, 1},
      {"+COPS: 0,0,\"Op\",7", "AT+CEREG?", "+CEREG: 2,1,,,,,,,,", 0, 0},
  };
  for (const Case &c : cases) {
    replies_.clear();
    // One command line sets and reads three operator formats, so its answer holds three +COPS
    // lines.
    reply("AT+COPS=3,0;+COPS?;+COPS=3,1;+COPS?;+COPS=3,2;+COPS?",
          std::string("\r\n") + c.cops + "\r\n" + c.cops + "\r\n" + c.cops + "\r\nOK\r\n");
    if (c.query) reply(c.query, std::string("\r\n") + c.answer + "\r\nOK\r\n");
    size_t before = sent().size();
    // 9 is neither answer, so the check proves that the request wrote the value.
    uint8_t attached = 9;
    EXPECT_EQ(atc_request_ops.requestRegistrationState(&attached), c.result) << c.cops;
    EXPECT_EQ(attached, c.attached) << c.cops;
    EXPECT_EQ(sent().size() - before, c.query ? 2u : 1u) << c.cops;
    if (c.query) {
      EXPECT_EQ(sent().back(), c.query);
    }
  }
  replies_.clear();
  uint8_t attached = 9;
  // With the operator question refused the request fails, but attached is still set to 0 and does
  // not keep its old value.
  EXPECT_EQ(atc_request_ops.requestRegistrationState(&attached), -1);
  EXPECT_EQ(attached, 0);
}

TEST_F(AtRequests, ProfileIsDefinedAndAskedForAgainOnce) {
  // OK without a line, whatever is defined.
  reply("AT+HICSGP=1", "\r\nOK\r\n");
  // The empty definition sent when the question brings no line. The map then gives the same bare
  // OK again, so the request has to stop asking and turn to AT+CGDCONT? for the name and type.
  reply("AT+HICSGP=1,1,\"\",\"\",\"\",0", "\r\nOK\r\n");
  reply("AT+CGDCONT?", "\r\n+CGDCONT: 1,\"IPV4V6\",\"fallback\"\r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestGetProfile(&profile_), 0);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"AT+HICSGP=1", "AT+HICSGP=1,1,\"\",\"\",\"\",0", "AT+HICSGP=1", "AT+CGDCONT?"}));
  EXPECT_STREQ(profile_.cur_apn, "fallback");
  EXPECT_EQ(profile_.cur_pdp_type, 3u);
}

TEST_F(AtRequests, ProfileReadBackWriteAndSecrets) {
  // Together with IPv4 from SetUp this gives type 3, which also appears in the command written
  // further down.
  profile_.enable_ipv6 = 1;
  reply("AT+HICSGP=1", "\r\n+HICSGP: 3,\"internet\",\"me\",\"s3cret\",2\r\nOK\r\n");
  StdoutCapture out;
  EXPECT_EQ(atc_request_ops.requestGetProfile(&profile_), 0);
  EXPECT_EQ(profile_.pdp_type, 3u);
  EXPECT_STREQ(profile_.cur_apn, "internet");
  EXPECT_STREQ(profile_.cur_user, "me");
  EXPECT_STREQ(profile_.cur_password, "s3cret");
  EXPECT_EQ(profile_.cur_auth, 2u);
  EXPECT_NE(out.text().find("requestGetProfile[1] internet/me/****/2/IPV4V6"), std::string::npos);

  profile_.apn = "internet";
  profile_.user = "me";
  profile_.password = "s3cret";
  profile_.auth = 2;
  size_t before = sent().size();
  // The wanted profile equals the one just read back, so nothing is sent and the result is 0. A
  // result of 1 below means that the profile was written.
  EXPECT_EQ(atc_request_ops.requestSetProfile(&profile_), 0);
  EXPECT_EQ(sent().size(), before);
  EXPECT_NE(out.text().find("no need to set skip the rest"), std::string::npos);

  profile_.password = "n3w";
  // The entry matches only if the command text is exact, down to type 3 and the quotes.
  reply("AT+HICSGP=1,3,\"internet\",\"me\",\"n3w\",2", "\r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestSetProfile(&profile_), 1);
  EXPECT_EQ(sent().back(), "AT+HICSGP=1,3,\"internet\",\"me\",\"n3w\",2");

  // Refused: the context is written without credentials.
  profile_.password = "other";
  EXPECT_EQ(atc_request_ops.requestSetProfile(&profile_), 1);
  EXPECT_EQ(sent().back(), "AT+CGDCONT=1,\"IPV4V6\",\"internet\"");

  // A quote would end the quoted field and a line end would cut the command, so such values are
  // refused before anything goes out.
  for (const char *bad : {"a\"b", "a\rb", "a\nb"}) {
    before = sent().size();
    profile_.password = bad;
    EXPECT_EQ(atc_request_ops.requestSetProfile(&profile_), -1);
    EXPECT_EQ(sent().size(), before);
  }
  // The capture began before the first read, so this covers the profile read back as well as each
  // write, accepted or refused.
  std::string log = out.text();
  for (const char *secret : {"s3cret", "n3w", "other"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(AtRequests, IdentitiesServingCellAndRevision) {
  reply("AT+HCCID", "\r\n+HCCID: 89860012345678901234\r\nOK\r\n");
  // This answer is bare digits without a prefix, so it has to be found as a numeric reply.
  reply("AT+CIMI", "\r\n001010123456789\r\nOK\r\n");
  reply("AT+CGMR", "\r\nPD317W-A01.001\r\nOK\r\n");
  StdoutCapture out;
  EXPECT_EQ(atc_request_ops.requestGetICCID(), 0);
  EXPECT_EQ(atc_request_ops.requestGetIMSI(), 0);
  EXPECT_EQ(atc_request_ops.requestBaseBandVersion(&profile_), 0);
  EXPECT_STREQ(profile_.revision, "PD317W-A01.001");
  std::string log = out.text();
  EXPECT_NE(log.find("requestGetICCID 89860012345678901234"), std::string::npos);
  EXPECT_NE(log.find("requestGetIMSI 001010123456789"), std::string::npos);
  // The prefix with nothing but a blank behind it counts as a failure, not as an empty identity.
  reply("AT+HCCID", "\r\n+HCCID: \r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestGetICCID(), -1);

  reply("at+cops?", "\r\n+COPS: 0,0,\"Op\",13\r\nOK\r\n");
  // The first line has no technology and is passed over. The NR5G-NSA line is what brings the
  // third question, at+hendc: with an LTE line alone, further down, it is not sent although +COPS
  // still says 13.
  reply("at+heng=\"servingcell\"",
        "\r\n+HENG: \"servingcell\",\"NOCONN\"\r\n+HENG: \"servingcell\",\"NOCONN\",\"LTE\",\"FDD\"\r\n"
        "+HENG: \"servingcell\",\"NR5G-NSA\",460\r\nOK\r\n");
  reply("at+hendc", "\r\n+HENDC: 1,1,1,1\r\nOK\r\n");
  size_t before = sent().size();
  EXPECT_EQ(atc_request_ops.requestGetServingCell(), 0);
  EXPECT_EQ(sent().size() - before, 3u);
  EXPECT_EQ(sent().back(), "at+hendc");
  reply("at+heng=\"servingcell\"", "\r\n+HENG: \"servingcell\",\"NOCONN\",\"LTE\"\r\nOK\r\n");
  before = sent().size();
  EXPECT_EQ(atc_request_ops.requestGetServingCell(), 0);
  EXPECT_EQ(sent().size() - before, 2u);
  // No technology from the operator question, so the request stops after one command and still
  // succeeds.
  reply("at+cops?", "\r\n+COPS: 0\r\nOK\r\n");
  before = sent().size();
  EXPECT_EQ(atc_request_ops.requestGetServingCell(), 0);
  EXPECT_EQ(sent().size() - before, 1u);
  replies_.erase("at+cops?");
  EXPECT_EQ(atc_request_ops.requestGetServingCell(), -1);
}

TEST_F(AtRequests, UnsolicitedFloodDuringACommandKeepsTheReplyAndCoalescesEvents) {
  // Twenty thousand registration and status lines before the answer,
  // while nobody reads the event socket.
  std::string flood;
  // Two lines in each of 10000 rounds, 39 bytes a round, make about 390000 bytes. The peer's
  // writes and the reader have to run side by side to get them through.
  for (int i = 0; i < 10000; i++) flood += "\r\n+CEREG: 1\r\n+HNETDEVSTATUS: 0100A8C0\r\n";
  reply("AT+HCCID", flood + "\r\n+HCCID: 8986\r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestGetICCID(), 0);
  reply("AT+CIMI", flood + "\r\n001010123456789\r\nOK\r\n");
  EXPECT_EQ(atc_request_ops.requestGetIMSI(), 0);
  std::vector<uint32_t> got = events();
  // The two floods together hold 40000 lines, yet one event of each kind is left. Further lines of
  // a kind add nothing while its event is still unread; one event per line would pile up in a
  // socket that nobody empties.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(std::count(got.begin(), got.end(), CM_EVENT_REGISTRATION_CHANGED), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), CM_EVENT_DATA_CALL_CHANGED), 1);
}

}  // namespace
