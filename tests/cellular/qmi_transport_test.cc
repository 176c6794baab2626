// The qmi_wwan and GobiNet transports against the simulated modem (in
// process, over a SOCK_SEQPACKET pair like a cdc-wdm node) and against
// byte streams fed by hand (proxy framing).
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/cm/qmi/qmi_transport.h"
#include "tests/cellular/capture.h"
#include "tests/cellular/sleep_seam.h"
#include "tests/support/support.h"
#include "tools/cellular/qmi_sim.h"

namespace {

// Counts the waits the code under test asks for. SetUp zeroes it and installs count_sleep, so a
// test can compare the count with the number of failed attempts.
int sleeps = 0;
void count_sleep(unsigned) { sleeps++; }

// The "rx" lines of the simulator's log, as "service msg" pairs or whole.
std::vector<std::string> rx_lines(const std::string &log) {
  // Only lines that begin with "rx " are kept, in log order, so tests can rely on both the count
  // and the sequence of requests.
  std::vector<std::string> v;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("rx ", 0) == 0) v.push_back(line);
  return v;
}

// Finds the first "name=" and returns what follows up to the next space. For "rx service=1
// client=2" and "client" there is no later space, so the length wraps to a huge count and substr
// stops at the end, giving "2". An absent name gives an empty string.
std::string field(const std::string &line, const std::string &name) {
  size_t p = line.find(name + "=");
  if (p == std::string::npos) return "";
  p += name.size() + 1;
  return line.substr(p, line.find(' ', p) - p);
}

// Runs the transport with real threads: the reader on one end of a socket pair, and on the other
// either the simulator or the test itself. The transport keeps its state in globals, so SetUp
// resets them for each test. Events reach the test through qmidevice_control_fd[0].
class QmiTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, qmidevice_control_fd), 0);
    memset(qmiclientId, 0, sizeof(qmiclientId));
    memset(gobi_service_fds, 0, sizeof(gobi_service_fds));
    // -1 marks the channel as closed; sending in this state gives -ENODEV.
    cdc_wdm_fd = -1;
    qmi_exchange_reset();
    qmidevice_events_reset();
    memset(&profile, 0, sizeof(profile));
    snprintf(profile.qmichannel, sizeof(profile.qmichannel), "/dev/cdc-wdm0");
    // The GobiNet send test replaces this with GobiNetSendQMI; the other tests go through the
    // qmi_wwan path.
    qmidev_send = QmiWwanSendQMI;
    sleeps = 0;
    cm_sleep_msecs = sleepseam::seconds<count_sleep>;
    log_path = dir.file("sim.log");
  }
  // The threads must end before the control pair is closed, because stop() sends the exit event
  // and the reader reports over it. A second call does no harm: no thread is joinable then, and
  // close(-1) just fails.
  void TearDown() override {
    stop();
    close(qmidevice_control_fd[0]);
    close(qmidevice_control_fd[1]);
    qmidevice_control_fd[0] = qmidevice_control_fd[1] = -1;
    qmi_exchange_reset();
  }
  // Starts the simulator on one end of a datagram pair and the reader on the other.
  void start(const qmisim::Scenario &s) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe(stop_pipe), 0);
    sim_fd = sv[1];
    FILE *log = fopen(log_path.c_str(), "w");
    // The lambda copies the scenario, the descriptors and the log pointer, since start() returns,
    // and a temporary Scenario dies, while the thread still runs.
    sim = std::thread([=, this] {
      qmisim::serve(s, sv[1], qmisim::Channel::DATAGRAM, stop_pipe[0], log);
      fclose(log);
    });
    reader = std::thread([=, this] { qmiwwan_reader(&profile, sv[0]); });
    // Waiting for this event ensures the channel is open before a test sends its first request.
    ASSERT_EQ(next_event(), CM_EVENT_DEVICE_CONNECTED);
  }
  // Returns 0 when no event comes within five seconds or the read fails, so a missing event fails
  // the caller's comparison instead of hanging the test.
  uint32_t next_event() {
    struct pollfd p = {qmidevice_control_fd[0], POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return 0;
    uint32_t e = 0;
    uint8_t payload[CM_LOOPBACK_IND_PAYLOAD];
    return qmidevice_read_event(&e, payload, sizeof(payload)) == 0 ? e : 0;
  }
  // The byte in the pipe makes serve() return. The descriptors are closed only after the join, as
  // the thread uses them until then. Closing sim_fd is also what the reader sees as the modem
  // going away.
  void stop_sim() {
    if (sim.joinable()) {
      ssize_t n = write(stop_pipe[1], "x", 1);
      (void)n;
      sim.join();
      close(sim_fd);
      close(stop_pipe[0]);
      close(stop_pipe[1]);
    }
  }
  // Ends the reader first, while its peer is still open, so it leaves because of the exit event
  // and not a hang-up. Tests that have joined the reader themselves skip that part.
  void stop() {
    if (reader.joinable()) {
      send_event_to_thread(CM_EVENT_THREAD_EXIT);
      reader.join();
    }
    stop_sim();
  }
  // Reads the log afresh on each call, so it can be polled while the simulator is still running.
  std::vector<std::string> received() { return rx_lines(testsupport::read_file(log_path)); }

  testsupport::TempDir dir;
  std::string log_path;
  CM_PROFILE profile;
  std::thread sim, reader;
  int sim_fd = -1, stop_pipe[2] = {-1, -1};
};

TEST_F(QmiTransport, InitSyncsThenAllocatesOneClientPerService) {
  // Asks for the second WDS client; without it QMI_SERVICE_WDS_IPV6 would get none.
  profile.enable_ipv6 = 1;
  start(qmisim::Scenario());
  ASSERT_EQ(QmiWwanInit(&profile), 0);
  EXPECT_EQ(qmiclientId[QMI_SERVICE_WDS], 1);
  // Client ids are numbered per service. Both WDS clients are allocated under service 1, so the
  // second one gets 2.
  EXPECT_EQ(qmiclientId[QMI_SERVICE_WDS_IPV6], 2);
  EXPECT_EQ(qmiclientId[QMI_SERVICE_DMS], 1);
  EXPECT_EQ(qmiclientId[QMI_SERVICE_NAS], 1);
  EXPECT_EQ(qmiclientId[QMI_SERVICE_UIM], 1);
  EXPECT_EQ(qmiclientId[QMI_SERVICE_WDA], 1);
  EXPECT_EQ(profile.wda_client, 1u);
  std::vector<std::string> rx = received();
  std::vector<std::string> order;
  for (const std::string &l : rx) order.push_back(field(l, "service") + ":" + field(l, "msg"));
  // All of these go to control service 0: one sync (0x0027), one version request (0x0021), then
  // one client allocation (0x0022) for each of the six clients checked above.
  EXPECT_EQ(order, (std::vector<std::string>{"0:0x0027", "0:0x0021", "0:0x0022", "0:0x0022", "0:0x0022", "0:0x0022",
                                             "0:0x0022", "0:0x0022"}));
  EXPECT_EQ(sleeps, 0);

  // A request for the second WDS client leaves as a WDS message of that client.
  uint8_t *resp = nullptr;
  ASSERT_EQ(QmiThreadSendQMITimeout(qmi_wds_get_pkt_srvc_status(QMI_SERVICE_WDS_IPV6), &resp, 5000, "pkt"), 0);
  ASSERT_NE(resp, nullptr);
  free(resp);
  std::string last = received().back();
  EXPECT_EQ(field(last, "service"), "1");
  EXPECT_EQ(field(last, "client"), "2");

  // De-init gives every client back, the second WDS one under service 1.
  ASSERT_EQ(QmiWwanDeInit(), 0);
  rx = received();
  int releases = 0;
  for (const std::string &l : rx)
    if (field(l, "msg") == "0x0023") releases++;
  EXPECT_EQ(releases, 6);
  EXPECT_EQ(qmiclientId[QMI_SERVICE_WDS_IPV6], 0);
}

TEST_F(QmiTransport, SyncIsRetriedOnADeviceNodeUntilAnswered) {
  qmisim::Scenario s;
  // The values are the kind, service, message id, number of times the rule applies (-1 for no
  // limit), delay in milliseconds and error code.
  s.rules.push_back({qmisim::Rule::ERROR, 0, 0x27, 2, 0, 0x1A});
  s.rules.push_back({qmisim::Rule::DROP, 0, 0x27, 1, 0, 0});
  start(s);
  // Order of rules: the error rule takes the first two, the drop the third.
  ASSERT_EQ(QmiWwanInit(&profile), 0);
  int syncs = 0;
  for (const std::string &l : received())
    if (field(l, "msg") == "0x0027") syncs++;
  // Two errors, one dropped request and one answered request make four syncs, with a sleep after
  // each of the three failures.
  EXPECT_EQ(syncs, 4);
  EXPECT_EQ(sleeps, 3);
}

TEST_F(QmiTransport, SyncGivesUpAfterTenFailures) {
  qmisim::Scenario s;
  s.rules.push_back({qmisim::Rule::ERROR, 0, 0x27, -1, 0, 0x1A});
  start(s);
  EXPECT_LT(QmiWwanInit(&profile), 0);
  int syncs = 0;
  for (const std::string &l : received())
    if (field(l, "msg") == "0x0027") syncs++;
  EXPECT_EQ(syncs, 10);
  // One less than the attempts, because no wait follows the last failure.
  EXPECT_EQ(sleeps, 9);
}

TEST_F(QmiTransport, WdaMinorVersionGivesTheQmapVersion) {
  // 17 and 16 lie on either side of the limit: above 16 gives version 1, otherwise 0. Each round
  // needs its own SetUp and TearDown because start() launches new threads.
  for (uint16_t minor : {17, 16}) {
    SetUp();
    qmisim::Scenario s;
    s.wda_minor = minor;
    // Must come after SetUp, which zeroes the profile.
    profile.qmap_mode = 1;
    start(s);
    ASSERT_EQ(QmiWwanInit(&profile), 0);
    EXPECT_EQ(profile.qmap_version, minor > 16 ? 1u : 0u);
    // Joins both threads before the next start() assigns new ones; assigning to a std::thread that
    // is still joinable terminates the program.
    TearDown();
  }
}

TEST_F(QmiTransport, SendWithoutClientOrChannelFails) {
  StdoutCapture cap;
  // QmiWwanSendQMI leaves the message with its caller, hence the free below.
  uint8_t *sync = qmi_ctl_sync();
  EXPECT_EQ(QmiWwanSendQMI(sync), -ENODEV);  // channel closed
  free(sync);
  start(qmisim::Scenario());
  // The channel is open now, but QmiWwanInit has not run, so the WDA client id is still 0 and the
  // request is refused.
  uint8_t *m = qmi_wda_set_loopback_config(1, 1);
  EXPECT_EQ(QmiThreadSendQMITimeout(m, nullptr, 1000, "loop"), -ENODEV);
  EXPECT_NE(cap.text().find("QMIType 26 has no clientID"), std::string::npos);
}

TEST_F(QmiTransport, ChannelCloseWakesAPendingRequest) {
  qmisim::Scenario s;
  // Without an answer the version request stays pending until the channel closes.
  s.rules.push_back({qmisim::Rule::DROP, 0, 0x21, -1, 0, 0});
  start(s);
  int r = 0;
  std::thread req([&] { r = QmiThreadSendQMITimeout(qmi_ctl_get_version(), nullptr, 30000, "version"); });
  // Waits up to about two seconds for the request to show in the log, so that the close hits a
  // request already in flight and not one still to be sent.
  for (int i = 0; i < 2000 && received().empty(); i++) usleep(1000);
  stop_sim();  // the modem goes away
  req.join();
  // The close must end the wait at once; -ETIMEDOUT would mean the request sat out its 30 seconds.
  EXPECT_EQ(r, -ECONNRESET);
  EXPECT_EQ(next_event(), CM_EVENT_DEVICE_DISCONNECTED);
  // The hang-up ends the reader without an exit event, so it can be joined here.
  reader.join();
  EXPECT_EQ(cdc_wdm_fd, -1);
}

TEST_F(QmiTransport, DuplicateAndDelayedAnswersOnlyCompleteTheirRequest) {
  qmisim::Scenario s;
  s.rules.push_back({qmisim::Rule::DUP, 2, 0x23, 1, 0, 0});
  // The answer is held back 300 ms, well past the 50 ms the request below waits.
  s.rules.push_back({qmisim::Rule::DELAY, 3, 0x24, 1, 300, 0});
  start(s);
  ASSERT_EQ(QmiWwanInit(&profile), 0);
  uint8_t *resp = nullptr;
  ASSERT_EQ(QmiThreadSendQMITimeout(qmi_dms_get_device_rev_id(), &resp, 5000, "rev"), 0);
  free(resp);
  // The late serving-system answer arrives after its request gave up.
  EXPECT_EQ(QmiThreadSendQMITimeout(qmi_nas_get_serving_system(), &resp, 50, "serving"), -ETIMEDOUT);
  // Lets the late answer reach the reader before the next request to the same service goes out.
  // That request must then complete with its own message, 0x4D, and not with the stale 0x24.
  usleep(400000);
  ASSERT_EQ(QmiThreadSendQMITimeout(qmi_nas_get_sys_info(), &resp, 5000, "sysinfo"), 0);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(qmi_msg_id(resp), 0x4D);
  free(resp);
}

TEST_F(QmiTransport, ReaderTurnsIndicationsIntoEvents) {
  qmisim::Scenario s;
  // The first two values name the request that sets it off, service 2 message 0x23; the next two
  // are the indication, service 0 message 0x24.
  s.indications.push_back({2, 0x23, 0, 0x24, 1});  // revoke after the revision
  start(s);
  ASSERT_EQ(QmiWwanInit(&profile), 0);
  ASSERT_EQ(QmiThreadSendQMITimeout(qmi_dms_get_device_rev_id(), nullptr, 5000, "rev"), 0);
  EXPECT_EQ(next_event(), CM_EVENT_MODEM_RESET);
}

// Device nodes: a read whose size disagrees with Length is dropped.
TEST_F(QmiTransport, DeviceReadsOfTheWrongSizeAreDropped) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  StdoutCapture cap;
  reader = std::thread([=, this] { qmiwwan_reader(&profile, sv[0]); });
  ASSERT_EQ(next_event(), CM_EVENT_DEVICE_CONNECTED);
  // Makes the next control request carry transaction id 1, the value at index 7 of the answer
  // written by hand below.
  qmictl_transaction_id = 0;
  int r = 1;
  std::thread req([&] { r = QmiThreadSendQMITimeout(qmi_ctl_sync(), nullptr, 5000, "sync"); });
  uint8_t got[64];
  // Blocks until the request is out, so the answer meets a waiting request. A sync has no TLVs: 6
  // header bytes and 6 of control SDU make 12.
  ASSERT_EQ(read(sv[1], got, sizeof(got)), 12);
  const uint8_t answer[] = {1, 0x14, 0, 0x80, 0, 0, 1, 1, 0x27, 0, 4, 0, 2, 4, 0, 0, 0, 0, 0};
  ASSERT_EQ(write(sv[1], answer, sizeof(answer)), static_cast<ssize_t>(sizeof(answer)));  // Length says 21 bytes
  uint8_t fixed[sizeof(answer)];
  memcpy(fixed, answer, sizeof(fixed));
  // Length leaves out the leading type byte, so a 19-byte message carries 18. The 0x14 above
  // promises 21 bytes in a 19-byte read.
  fixed[1] = sizeof(fixed) - 1;
  ASSERT_EQ(write(sv[1], fixed, sizeof(fixed)), static_cast<ssize_t>(sizeof(fixed)));
  req.join();
  EXPECT_EQ(r, 0);
  EXPECT_NE(cap.text().find("nreads=19,  pQCQMI->QMIHdr.Length = 20"), std::string::npos);
  close(sv[1]);
  EXPECT_EQ(next_event(), CM_EVENT_DEVICE_DISCONNECTED);
  reader.join();
}

// Device nodes: what queued up since the last read may hold several whole
// messages; each goes on, and a cut tail is dropped.
TEST_F(QmiTransport, DeviceReadOfSeveralMessagesHandsOnEach) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  StdoutCapture cap;
  reader = std::thread([=, this] { qmiwwan_reader(&profile, sv[0]); });
  ASSERT_EQ(next_event(), CM_EVENT_DEVICE_CONNECTED);
  qmictl_transaction_id = 0;
  int r = 1;
  std::thread req([&] { r = QmiThreadSendQMITimeout(qmi_ctl_sync(), nullptr, 5000, "sync"); });
  uint8_t got[64];
  ASSERT_EQ(read(sv[1], got, sizeof(got)), 12);
  // The answer, a revoke-client indication, and three bytes of a next header.
  const uint8_t bytes[] = {1,    0x12, 0,    0x80, 0, 0, 1, 1,    0x27, 0, 4, 0, 2, 4, 0, 0, 0, 0,    0, 1,
                           0x10, 0,    0x80, 0,    0, 2, 0, 0x24, 0,    5, 0, 1, 2, 0, 1, 1, 1, 0x10, 0};
  ASSERT_EQ(write(sv[1], bytes, sizeof(bytes)), static_cast<ssize_t>(sizeof(bytes)));
  req.join();
  EXPECT_EQ(r, 0);
  EXPECT_EQ(next_event(), CM_EVENT_MODEM_RESET);
  close(sv[1]);
  EXPECT_EQ(next_event(), CM_EVENT_DEVICE_DISCONNECTED);
  reader.join();
  std::string text = cap.text();  // the reader's log is whole once it ended
  cap.restore();
  EXPECT_NE(text.find("nreads=3,  pQCQMI->QMIHdr.Length = 16"), std::string::npos) << text;
}

// Proxy sockets: messages arrive in pieces and are put together.
TEST_F(QmiTransport, ProxyStreamIsFramedAcrossPartialReads) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // With a proxy name set, the reader treats the channel as a byte stream; the device tests leave
  // the name empty.
  snprintf(profile.proxy, sizeof(profile.proxy), "harvon-qmi-proxy0");
  reader = std::thread([=, this] { qmiwwan_reader(&profile, sv[0]); });
  ASSERT_EQ(next_event(), CM_EVENT_DEVICE_CONNECTED);
  qmictl_transaction_id = 0;
  uint8_t *resp = nullptr;
  int r = 1;
  std::thread req([&] { r = QmiThreadSendQMITimeout(qmi_ctl_sync(), &resp, 5000, "sync"); });
  uint8_t got[64];
  ASSERT_EQ(read(sv[1], got, sizeof(got)), 12);
  // An indication and the answer back to back, cut at odd places.
  std::vector<uint8_t> bytes = {1,    0x10, 0,    0x80, 0, 0, 2, 0,    0x24, 0, 5, 0, 1, 2, 0, 1, 1, 1,
                                0x12, 0,    0x80, 0,    0, 1, 1, 0x27, 0,    4, 0, 2, 4, 0, 0, 0, 0, 0};
  bytes[18] = 0x12;
  // Sends 36 bytes in pieces of five. The first message ends after byte 17, inside the fourth
  // piece, so that piece holds the end of one message and the start of the next. The pauses let
  // the reader see the pieces separately.
  for (size_t i = 0; i < bytes.size(); i += 5) {
    ASSERT_GT(write(sv[1], bytes.data() + i, std::min<size_t>(5, bytes.size() - i)), 0);
    usleep(2000);
  }
  req.join();
  EXPECT_EQ(r, 0);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(qmi_msg_size(resp), 19u);
  free(resp);
  // The indication came first in the stream, but its event waits in the control socket until it is
  // read here.
  EXPECT_EQ(next_event(), CM_EVENT_MODEM_RESET);
  // A header that cannot be right closes the channel.
  const uint8_t bad[] = {1, 3, 0, 0, 0, 0};
  ASSERT_EQ(write(sv[1], bad, sizeof(bad)), 6);
  EXPECT_EQ(next_event(), CM_EVENT_DEVICE_DISCONNECTED);
  reader.join();
  close(sv[1]);
}

TEST(QmiProxyFraming, OversizeAndUndersizeLengthsAreBad) {
  std::vector<uint8_t> buf(QMI_RECV_SIZE);
  struct Case {
    uint8_t type;
    uint16_t length;
    // Length 11 makes a 12-byte message, the smallest accepted, and 4095 makes one of 4096, the
    // largest. The last case has a plausible length but a wrong type byte.
    bool bad;
  } cases[] = {{1, 10, true}, {1, 11, false}, {1, 4095, false}, {1, 4096, true}, {2, 20, true}};
  for (const Case &c : cases) {
    buf[0] = c.type;
    qmi_put16(&buf[1], c.length);
    bool bad = false;
    // Only the 6 header bytes are passed, so the verdict must come from the header alone. Nothing
    // is consumed either way, whether the frame is bad or just incomplete.
    size_t left = qmi_stream_frames(
        buf.data(), 6, [](const uint8_t *, size_t) {}, &bad);
    EXPECT_EQ(bad, c.bad) << c.length;
    EXPECT_EQ(left, 6u);
  }
}

// GobiNet: descriptors per service carry only the SDU.
TEST_F(QmiTransport, GobiNetSendsTheSduAndRebuildsTheHeader) {
  // In each pair, [0] is the transport's end and [1] is the modem's, played by the test.
  int dms[2], wds6[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, dms), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, wds6), 0);
  gobi_service_fds[QMI_SERVICE_DMS] = dms[0];
  gobi_service_fds[QMI_SERVICE_WDS_IPV6] = wds6[0];
  qmidev_send = GobiNetSendQMI;
  reader = std::thread([&] { gobinet_reader(&profile); });
  ASSERT_EQ(next_event(), CM_EVENT_DEVICE_CONNECTED);
  struct Case {
    int *pair;
    uint8_t service;
    uint16_t msg;
  } cases[] = {{dms, QMI_SERVICE_DMS, 0x23}, {wds6, QMI_SERVICE_WDS_IPV6, 0x22}};
  for (const Case &c : cases) {
    // Restarts the ids each round, so both requests carry 1, the transaction id in the answer
    // below.
    qmux_transaction_id = 0;
    uint8_t *resp = nullptr;
    int r = 1;
    std::thread req(
        [&] { r = QmiThreadSendQMITimeout(ComposeQMUXMsg(c.service, c.msg, nullptr, nullptr), &resp, 5000, "x"); });
    uint8_t sdu[64];
    // The SDU alone: one flag byte, then two bytes each for transaction id, message id and TLV
    // length. The 6-byte QMUX header is not sent.
    ASSERT_EQ(read(c.pair[1], sdu, sizeof(sdu)), 7);
    EXPECT_EQ(qmi_get16(sdu + 1), 1);      // transaction id
    EXPECT_EQ(qmi_get16(sdu + 3), c.msg);  // message id
    const uint8_t answer[] = {2, 1, 0, static_cast<uint8_t>(c.msg), 0, 7, 0, 2, 4, 0, 0, 0, 0, 0};
    ASSERT_EQ(write(c.pair[1], answer, sizeof(answer)), static_cast<ssize_t>(sizeof(answer)));
    req.join();
    EXPECT_EQ(r, 0);
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(qmi_service(resp), c.service);
    // The SDU names neither service nor client, so the reader rebuilds both from the descriptor it
    // read: the service from its slot and the client from its low byte.
    EXPECT_EQ(qmi_client(resp), static_cast<uint8_t>(c.pair[0] & 0xFF));
    free(resp);
  }
  StdoutCapture cap;
  // No descriptor was set for WDA, and an empty slot of 0 counts as having no client.
  EXPECT_EQ(QmiThreadSendQMITimeout(qmi_wda_set_loopback_config(0, 0), nullptr, 1000, "loop"), -ENODEV);
  EXPECT_NE(cap.text().find("QMIType: 26 has no clientID"), std::string::npos);
  cap.restore();
  close(dms[1]);  // hang-up on any descriptor ends the reader
  EXPECT_EQ(next_event(), CM_EVENT_DEVICE_DISCONNECTED);
  reader.join();
  EXPECT_EQ(gobi_service_fds[QMI_SERVICE_DMS], 0);
  close(wds6[1]);
}

TEST_F(QmiTransport, GobiNetWithoutItsNodeReportsTheChannelDown) {
  // The file is never created, so the open fails. GobiNetThread runs on the test's own thread here
  // and must still report the disconnect before it returns.
  snprintf(profile.qmichannel, sizeof(profile.qmichannel), "%s", dir.file("qcqmi9").c_str());
  StdoutCapture cap;
  GobiNetThread(&profile);
  EXPECT_EQ(next_event(), CM_EVENT_DEVICE_DISCONNECTED);
  EXPECT_NE(cap.text().find("GobiNetThread Failed to open"), std::string::npos);
}

TEST_F(QmiTransport, GobiNetOpensWdaOnlyWithoutQmapOrWithLoopback) {
  // A node that is no GobiNet node: every bind fails, so only the order of
  // attempts shows.
  testsupport::write_file(dir.file("qcqmi0"), "");
  snprintf(profile.qmichannel, sizeof(profile.qmichannel), "%s", dir.file("qcqmi0").c_str());
  struct Case {
    uint32_t qmap_mode;
    uint8_t loopback;
    bool wda;
  } cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, true}};
  for (const Case &c : cases) {
    profile.qmap_mode = c.qmap_mode;
    profile.loopback_state = c.loopback;
    // A new capture each round keeps an earlier round's message from matching.
    StdoutCapture cap;
    GobiNetThread(&profile);
    EXPECT_EQ(next_event(), CM_EVENT_DEVICE_DISCONNECTED);
    EXPECT_EQ(cap.text().find("failed to get ClientID for 0x1a") != std::string::npos, c.wda) << c.qmap_mode;
  }
}

}  // namespace
