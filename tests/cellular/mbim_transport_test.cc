// The MBIM transport in process: the exchange without a reader, the open
// retries on the driven wait, the proxy configuration, the QMAP proxy,
// indications filtered by the dispatcher, and the framing of node reads
// and proxy streams. Runs in the sandbox, as it listens on the proxies'
// abstract names.
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_defs.h"
#include "cellular/common/qmi_exchange.h"
#include "tests/cellular/mbim_fixture.h"

namespace {

using namespace mbimtest;

TEST_F(MbimTransport, WithoutReaderNothingIsWritten) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  // The write end of a pipe takes the device's place. The descriptor is valid, so the -EINVAL
  // below comes from the missing reader thread, and any byte sent would show up at p[0].
  mbim_dev_fd = p[1];
  uint8_t *cmd = mbim_compose_close();
  // Starts as a non-null dummy, so the null check below proves that a failing call clears the
  // caller's pointer.
  uint8_t *reply = reinterpret_cast<uint8_t *>(1);
  EXPECT_EQ(mbim_send_command(cmd, &reply, 1000), -EINVAL);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(mbim_open_device(&profile), -EINVAL);
  char c;
  EXPECT_EQ(read(p[0], &c, 1), -1) << "something was written";
  // There is still no reader, yet the result changes to -ENODEV: the descriptor is checked before
  // the reader.
  mbim_dev_fd = -1;
  EXPECT_EQ(mbim_send_command(cmd, nullptr, 1000), -ENODEV);
  free(cmd);
  close(p[0]);
  close(p[1]);
}

TEST_F(MbimTransport, OpenIsTriedTenTimesThreeSecondsEach) {
  mbimsim::Scenario s;
  s.answer_open = false;
  start_pty(s);
  start_reader();
  cm_cond_timedwait = driven_wait;
  EXPECT_EQ(mbim_open_device(&profile), -ETIMEDOUT);
  EXPECT_EQ(waits, std::vector<unsigned>(10, 3000u));
  // The simulator writes its log on its own schedule, so the tenth open may appear there only
  // after mbim_open_device has returned; hence the polling.
  EXPECT_TRUE(wait_until([&] { return count_of(sim_log(), "rx open") == 10; })) << sim_log();
  EXPECT_EQ(count_of(sim_log(), "rx cid="), 0u);
}

TEST_F(MbimTransport, ProxyConfigurationOnlyForMbimProxy) {
  struct Case {
    const char *proxy;
    bool configure;
  } cases[] = {{"mbim-proxy", true}, {"harvon-mbim-proxy", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.proxy);
    mbimsim::Scenario s;
    // The log must start empty for each proxy, or the configuration line of the first case would
    // be found in the second. ENOENT is fine, as there may be no log yet.
    ASSERT_EQ(unlink(log_path().c_str()) == 0 || errno == ENOENT, true);
    start_listener(s, c.proxy);
    snprintf(profile.proxy, sizeof(profile.proxy), "%s", c.proxy);
    snprintf(profile.qmichannel, sizeof(profile.qmichannel), "/dev/cdc-wdm0");
    start_reader();
    ASSERT_EQ(mbim_open_device(&profile), 0) << sim_log();
    std::string log = sim_log();
    size_t config = log.find("rx proxy-config path=/dev/cdc-wdm0 timeout=15\n");
    if (c.configure)
      EXPECT_TRUE(config != std::string::npos && config < log.find("rx open")) << log;
    else
      EXPECT_EQ(config, std::string::npos) << log;
    // The reader goes first, then one byte on stop_ ends the simulator so that the join can
    // return.
    stop_reader();
    ssize_t n = write(stop_[1], "x", 1);
    (void)n;
    sim_.join();
    char drain;
    // Takes the stop byte back out of the pipe; left there, it would still be waiting when the
    // next case starts its listener.
    n = read(stop_[0], &drain, 1);
    EXPECT_EQ(next_event(), CM_EVENT_DEVICE_DISCONNECTED);
  }
}

TEST_F(MbimTransport, QmiTunnelOpensWhenOfferedAndNeedsAClient) {
  mbimsim::Scenario s;
  s.list_qmux = true;
  start_pty(s);
  start_reader();
  // Opening with QMUX on offer swaps the global qmidev_send for the tunnel's function, so the old
  // pointer is kept here and put back at the end.
  int (*before)(uint8_t *) = qmidev_send;
  ASSERT_EQ(mbim_open_device(&profile), 0);
  EXPECT_EQ(qmidev_send, qmi_over_mbim_qmidev_send);
  EXPECT_GE(mbim_qmi_tunnel[0], 0);
  EXPECT_GE(mbim_qmi_tunnel[1], 0);
  // A NAS message without a tunnel client goes nowhere.
  uint8_t nas[] = {1, 12, 0, 0, QMI_SERVICE_NAS, 7, 0, 1, 0, 0x24, 0, 0, 0};
  EXPECT_EQ(qmi_over_mbim_qmidev_send(nas), -ENODEV);
  EXPECT_EQ(sim_log().find("other-service"), std::string::npos);
  // A control message is carried; the modem's refusal comes back as its status.
  uint8_t ctl[] = {1, 11, 0, 0x80, QMI_SERVICE_CTL, 0, 0, 1, 0x22, 0, 0, 0};
  EXPECT_EQ(qmi_over_mbim_qmidev_send(ctl), 9);
  // The ctl array is 12 bytes long and arrives whole: this is the len=12 in the simulator's log.
  EXPECT_NE(sim_log().find("rx other-service cid=1 len=12"), std::string::npos) << sim_log();
  EXPECT_EQ(mbim_close_device(), 0);
  EXPECT_EQ(mbim_qmi_tunnel[0], -1);
  EXPECT_EQ(mbim_qmi_tunnel[1], -1);
  qmidev_send = before;
}

// A hand-driven proxy: what the test writes is all the reader gets.
class MbimProxyStream : public MbimTransport {
 protected:
  void SetUp() override {
    MbimTransport::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked again here
    // before any socket is made.
    if (IsSkipped()) return;
    // The listener must be bound and listening before the reader thread starts, because that
    // thread connects to the name in profile.proxy. The accept below then blocks until it has done
    // so.
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof(a));
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path + 1, "test-mbim", 9);
    // An abstract name begins with a zero byte and is as long as the address length says: 1 + 9
    // bytes for "test-mbim". Passing the whole structure's size would make the trailing zeros part
    // of the name, and it would be a different one.
    ASSERT_EQ(bind(listener_, reinterpret_cast<struct sockaddr *>(&a), offsetof(struct sockaddr_un, sun_path) + 10), 0);
    ASSERT_EQ(listen(listener_, 1), 0);
    snprintf(profile.proxy, sizeof(profile.proxy), "test-mbim");
    ASSERT_EQ(pthread_create(&reader_, nullptr, mbim_read_thread, &profile), 0);
    reader_started_ = true;
    peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer_, 0);
    ASSERT_EQ(next_event(), CM_EVENT_DEVICE_CONNECTED);
  }
  void TearDown() override {
    // Closing this end first gives the reader an end of file before the base class tears down.
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
    MbimTransport::TearDown();
  }
  int listener_ = -1, peer_ = -1;
};

// Builds a single-fragment indication: a 44-byte header, then the words as its information buffer.
// With {2, 3} the buffer length at offset 40 is 8 and the total at offset 4 is 52; the total is
// written last, once the size is final.
bytes indication(uint32_t cid, std::vector<uint32_t> words, const uint8_t *service = UUID_BASIC_CONNECT) {
  bytes m(44, 0);
  mbim_put32(&m[0], MBIM_INDICATE_STATUS_MSG);
  mbim_put32(&m[12], 1);
  memcpy(&m[20], service, 16);
  mbim_put32(&m[36], cid);
  mbim_put32(&m[40], static_cast<uint32_t>(4 * words.size()));
  for (uint32_t w : words) {
    m.resize(m.size() + 4);
    mbim_put32(&m[m.size() - 4], w);
  }
  mbim_put32(&m[4], static_cast<uint32_t>(m.size()));
  return m;
}

TEST_F(MbimProxyStream, PartialMessagesAreJoinedIndicationsFiltered) {
  // For a connect indication the first word is the session and the second the activation state.
  // {1, 3} is dropped for its session, {2, 1} because state 1 is already logged, and {2, 3} raises
  // the event.
  mbim_session_id = 2;
  mbim_status.ActivationState.logged = 1;
  mbim_status.RegisterState.logged = 3;
  uint8_t other[16] = {9};
  struct Case {
    const char *name;
    bytes msg;
    uint32_t event;
  } cases[] = {
      {"call of another session", indication(MBIM_CID_CONNECT, {1, 3}), 0},
      {"same activation state", indication(MBIM_CID_CONNECT, {2, 1}), 0},
      {"call state changed", indication(MBIM_CID_CONNECT, {2, 3}), CM_EVENT_DATA_CALL_CHANGED},
      {"same register state", indication(MBIM_CID_REGISTER_STATE, {0, 3}), 0},
      {"register state changed", indication(MBIM_CID_REGISTER_STATE, {0, 4}), CM_EVENT_REGISTRATION_CHANGED},
      {"ready state changed", indication(MBIM_CID_SUBSCRIBER_READY_STATUS, {2}), CM_EVENT_REGISTRATION_CHANGED},
      {"packet service changed", indication(MBIM_CID_PACKET_SERVICE, {0, 2}), CM_EVENT_REGISTRATION_CHANGED},
      {"another service", indication(MBIM_CID_CONNECT, {2, 3}, other), 0},
      {"signal state", indication(MBIM_CID_SIGNAL_STATE, {1, 2, 3, 4, 5}), 0},
      {"too short for its word", indication(MBIM_CID_REGISTER_STATE, {0}), 0},
  };
  for (const Case &c : cases) {
    // Split in two writes: the reader joins them.
    ASSERT_EQ(write(peer_, c.msg.data(), 7), 7);
    // Gives the reader time to take the first 7 bytes alone. They end inside the length field at
    // offsets 4 to 7, so it cannot even know the message's size yet.
    usleep(20000);
    ASSERT_EQ(write(peer_, c.msg.data() + 7, c.msg.size() - 7), static_cast<ssize_t>(c.msg.size() - 7));
    // An event of 0 means that none came; those cases wait out a short limit, while an expected
    // event gets a longer one.
    EXPECT_EQ(next_event(c.event ? 2000 : 100), c.event) << c.name;
  }
}

TEST_F(MbimProxyStream, ImpossibleLengthClosesTheChannel) {
  for (uint32_t length : {11u, 4097u}) {
    SCOPED_TRACE(length);
    // The first length uses the reader from SetUp. A refused length ends that thread, so the next
    // one needs a new reader and a new connection.
    if (!reader_started_) {
      ASSERT_EQ(pthread_create(&reader_, nullptr, mbim_read_thread, &profile), 0);
      reader_started_ = true;
      close(peer_);
      peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_EQ(next_event(), CM_EVENT_DEVICE_CONNECTED);
    }
    bytes m = indication(MBIM_CID_CONNECT, {0, 3});
    // Only the length field is wrong; the 52 bytes written are otherwise well formed. 11 is one
    // less than the smallest header of 12.
    mbim_put32(&m[4], length);
    ASSERT_EQ(write(peer_, m.data(), m.size()), static_cast<ssize_t>(m.size()));
    EXPECT_EQ(next_event(), CM_EVENT_DEVICE_DISCONNECTED);
    pthread_join(reader_, nullptr);
    // Cleared because the thread is already joined; it also makes the next round start a new one.
    reader_started_ = false;
    EXPECT_EQ(mbim_dev_fd, -1);
  }
}

// The framing functions take a plain function without a context argument, so the sizes are
// collected in a global that must be cleared before each run.
std::vector<size_t> delivered;
void record(const uint8_t *, size_t len) { delivered.push_back(len); }

TEST(MbimFraming, NodeReadsAndProxyStream) {
  bytes a = indication(MBIM_CID_CONNECT, {0, 1}), b = indication(MBIM_CID_SIGNAL_STATE, {1, 2, 3, 4, 5});
  bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  struct Case {
    const char *name;
    bytes data;
    std::vector<size_t> node;  // what a device-node read hands on
    // The return value: how many bytes at the end were not handed on.
    size_t node_left;
  } cases[] = {
      {"one message", a, {a.size()}, 0},
      {"two in one read", both, {a.size(), b.size()}, 0},
      {"short read dropped", bytes(a.begin(), a.end() - 1), {}, a.size() - 1},
      {"second one short", bytes(both.begin(), both.end() - 2), {a.size()}, b.size() - 2},
      {"header below 12",
       [] {
         bytes m(12, 0);
         m[4] = 8;
         return m;
       }(),
       {},
       12},
  };
  for (const Case &c : cases) {
    delivered.clear();
    // Here a is 52 bytes and b is 64. With the last two bytes cut off, 114 go in, 52 are delivered
    // and 62 are reported as left.
    EXPECT_EQ(mbim_node_frames(c.data.data(), c.data.size(), record), c.node_left) << c.name;
    EXPECT_EQ(delivered, c.node) << c.name;
  }

  // The stream keeps a partial message for the next read.
  bytes buf(both.begin(), both.end() - 2);
  bool bad = true;
  delivered.clear();
  size_t left = mbim_stream_frames(buf.data(), buf.size(), record, &bad);
  EXPECT_FALSE(bad);
  EXPECT_EQ(delivered, std::vector<size_t>{a.size()});
  EXPECT_EQ(left, b.size() - 2);
  // The 62 bytes of the unfinished message have moved to the front of the buffer, so the next read
  // can be appended right behind them.
  EXPECT_EQ(memcmp(buf.data(), b.data(), left), 0);
  // Values from both ends of the range: a length of 0 would never advance a loop that steps by it,
  // and the largest one could wrap in 32-bit sums.
  for (uint32_t length : {0u, 11u, 4097u, 0xFFFFFFFFu}) {
    bytes m = a;
    mbim_put32(&m[4], length);
    mbim_stream_frames(m.data(), m.size(), record, &bad);
    EXPECT_TRUE(bad) << length;
  }
}

}  // namespace
