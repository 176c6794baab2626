// The request exchange: matching, time-outs, late answers, a reader that
// gives up, and an indication flood while a request waits.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_events.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/common/qmi_names.h"
#include "tests/support/support.h"

namespace {

// Drives the request exchange from both ends inside one process. A second thread issues a request
// through QmiThreadSendQMITimeout, whose message lands in fake_send instead of a modem; the test
// thread waits for sent_count to rise, then plays the reader by passing hand-made messages to
// QmiThreadRecvQMI. What is not an answer shows up as an event on the socket pair in
// qmidevice_control_fd, which events() drains. The fixture resets the shared globals before each
// test, so transaction ids can be predicted. Two tests at the end use no fixture and check the
// timed condition wait by itself.
std::atomic<int> send_result{0};
std::vector<uint8_t> last_sent;
std::atomic<int> sent_count{0};

// Stand-in transport: records the message, fills the client id the way a
// transport does.
int fake_send(uint8_t *msg) {
  // Byte 4 is the service. Control messages (service 0) keep client 0; the others get client 7,
  // which an answer must repeat to be matched.
  if (msg[4] != 0) msg[5] = 7;
  last_sent.assign(msg, msg + qmi_msg_size(msg));
  // Counted before the return, so the test thread may deliver an answer while the requester is
  // still inside its send.
  sent_count++;
  return send_result.load();
}

// A service response (or indication) to a request.
std::vector<uint8_t> reply(uint8_t service, uint8_t client, uint16_t tid, uint16_t msg, uint8_t flags = 2) {
  // Bytes 7-8 carry the transaction id and 9-10 the message id, both low byte first. Bytes 11-12
  // give 7 bytes of TLVs: one result TLV 0x02 with a 3-byte header and four zero bytes, meaning
  // success.
  std::vector<uint8_t> m = {1,
                            0,
                            0,
                            0x80,
                            service,
                            client,
                            flags,
                            static_cast<uint8_t>(tid),
                            static_cast<uint8_t>(tid >> 8),
                            static_cast<uint8_t>(msg),
                            static_cast<uint8_t>(msg >> 8),
                            7,
                            0,
                            0x02,
                            4,
                            0,
                            0,
                            0,
                            0,
                            0};
  // The length leaves out the first byte: 20 bytes in all give 19.
  m[1] = static_cast<uint8_t>(m.size() - 1);
  return m;
}

using testsupport::now_ms;

class QmiExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    // End 0 is the one events() reads, standing for main.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, qmidevice_control_fd), 0);
    qmidev_send = fake_send;
    send_result = 0;
    sent_count = 0;
    qmi_exchange_reset();
    qmidevice_events_reset();
    // The first request of a test therefore carries id 1, the second 2; the replies below are
    // written with these numbers.
    qmux_transaction_id = 0;
  }
  void TearDown() override {
    close(qmidevice_control_fd[0]);
    close(qmidevice_control_fd[1]);
    // Descriptor numbers are reused after close, so the old ones must not stay behind in the
    // global.
    qmidevice_control_fd[0] = qmidevice_control_fd[1] = -1;
    qmi_exchange_reset();
  }
  // Waits until the requester's message went out.
  void wait_sent(int count) {
    // Polls once a millisecond, giving up after roughly two seconds.
    for (int i = 0; i < 2000 && sent_count < count; i++) usleep(1000);
    ASSERT_GE(sent_count, count);
  }
  // Event values waiting on main's end, without blocking.
  std::vector<uint32_t> events() {
    std::vector<uint32_t> v;
    struct pollfd p = {qmidevice_control_fd[0], POLLIN, 0};
    // A zero time-out makes poll report only what is already there, so an empty socket ends the
    // loop at once.
    while (poll(&p, 1, 0) == 1) {
      uint32_t e;
      uint8_t payload[CM_LOOPBACK_IND_PAYLOAD];
      if (qmidevice_read_event(&e, payload, sizeof(payload)) != 0) break;
      v.push_back(e);
    }
    return v;
  }
};

TEST_F(QmiExchange, ResponseMatchesOnServiceClientAndTransactionId) {
  uint8_t *resp = nullptr;
  int r = 1;
  // The thread writes r and resp by reference; they may be read only after join.
  std::thread req([&] { r = QmiThreadSendQMITimeout(qmi_nas_get_serving_system(), &resp, 5000, "req"); });
  wait_sent(1);
  // Same transaction id, other service: an indication, not the answer.
  std::vector<uint8_t> ind = reply(QMI_SERVICE_WDS, 7, 1, 0x22, 4);
  QmiThreadRecvQMI(ind.data(), ind.size());
  // Service, message id and transaction id are those of the awaited answer; only client 8 differs
  // from the 7 that fake_send filled in.
  std::vector<uint8_t> other_client = reply(QMI_SERVICE_NAS, 8, 1, 0x24);
  QmiThreadRecvQMI(other_client.data(), other_client.size());
  // Here the client is right and only the transaction id is off, 2 instead of 1.
  std::vector<uint8_t> other_tid = reply(QMI_SERVICE_NAS, 7, 2, 0x24);
  QmiThreadRecvQMI(other_tid.data(), other_tid.size());
  std::vector<uint8_t> right = reply(QMI_SERVICE_NAS, 7, 1, 0x24);
  right.push_back(0xEE);  // tell it apart
  // Both length fields must count the added byte, 19 to 20 and 7 to 8, or the frame would no
  // longer agree with its size.
  right[1]++;
  right[11]++;
  QmiThreadRecvQMI(right.data(), right.size());
  req.join();
  EXPECT_EQ(r, 0);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(qmi_msg_size(resp), right.size());
  EXPECT_EQ(resp[right.size() - 1], 0xEE);
  // The response belongs to the caller, who releases it with free.
  free(resp);
  // The WDS message became an event; the NAS ones other than the answer
  // are serving-system indications.
  std::vector<uint32_t> ev = events();
  // Two NAS messages arrived but only one registration event is waiting: a kind already pending is
  // not posted a second time.
  EXPECT_EQ(ev, (std::vector<uint32_t>{CM_EVENT_DATA_CALL_CHANGED, CM_EVENT_REGISTRATION_CHANGED}));
}

TEST_F(QmiExchange, ControlMessagesMatchOnTheirEightBitId) {
  // SetUp resets only the service counter, so the control counter is set here to make the
  // request's id 1.
  qmictl_transaction_id = 0;
  uint8_t *resp = nullptr;
  int r = 1;
  std::thread req([&] { r = QmiThreadSendQMITimeout(qmi_ctl_sync(), &resp, 5000, "sync"); });
  wait_sent(1);
  // A control message has a one-byte transaction id at byte 7, so its message id 0x27 sits at byte
  // 8, one place earlier than in a service message.
  std::vector<uint8_t> m = {1, 0x0f, 0, 0x80, 0, 0, 1, 1, 0x27, 0, 4, 0, 2, 4, 0, 0, 0, 0, 0};
  m[1] = static_cast<uint8_t>(m.size() - 1);
  QmiThreadRecvQMI(m.data(), m.size());
  req.join();
  EXPECT_EQ(r, 0);
  EXPECT_NE(resp, nullptr);
  free(resp);
}

TEST_F(QmiExchange, TimeOutThenLateAnswerIsDroppedAndTheNextRequestIsUndisturbed) {
  // Starts as a non-null dummy so that the null check below proves the call itself clears the
  // pointer on a time-out.
  uint8_t *resp = reinterpret_cast<uint8_t *>(1);
  long t0 = now_ms();
  EXPECT_EQ(QmiThreadSendQMITimeout(qmi_dms_get_device_rev_id(), &resp, 40, "rev"), -ETIMEDOUT);
  EXPECT_GE(now_ms() - t0, 40);
  EXPECT_EQ(resp, nullptr);
  // Id 1 belonged to the request that has just timed out.
  std::vector<uint8_t> late = reply(QMI_SERVICE_DMS, 7, 1, 0x23);
  QmiThreadRecvQMI(late.data(), late.size());
  EXPECT_TRUE(events().empty());  // matched, not taken for an indication

  // This request has id 2 and nobody answers it. If the late answer to id 1 had been kept, it
  // could surface here.
  std::thread req([&] { QmiThreadSendQMITimeout(qmi_dms_get_device_rev_id(), &resp, 40, "rev"); });
  req.join();
  EXPECT_EQ(resp, nullptr);  // the stale answer was not handed over
  int r = 1;
  std::thread req2([&] { r = QmiThreadSendQMITimeout(qmi_dms_get_device_rev_id(), &resp, 5000, "rev"); });
  // The count runs over the whole test: two timed-out requests and this one make three, which is
  // also its transaction id.
  wait_sent(3);
  std::vector<uint8_t> ok = reply(QMI_SERVICE_DMS, 7, 3, 0x23);
  QmiThreadRecvQMI(ok.data(), ok.size());
  req2.join();
  EXPECT_EQ(r, 0);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(qmi_tid(resp), 3);
  free(resp);
}

TEST_F(QmiExchange, ReaderGivingUpWakesTheRequesterWithAFailure) {
  uint8_t *resp = nullptr;
  int r = 0;
  // A time-out of 0 must not expire at once, since the expected result is -ECONNRESET and not
  // -ETIMEDOUT. Starting r at 0 makes a result that was never written fail the check.
  std::thread req([&] { r = QmiThreadSendQMITimeout(qmi_nas_get_sys_info(), &resp, 0, "sysinfo"); });
  wait_sent(1);
  // A null message of length 0 is how the reader says that no more messages will come.
  QmiThreadRecvQMI(nullptr, 0);
  req.join();
  EXPECT_EQ(r, -ECONNRESET);
  EXPECT_EQ(resp, nullptr);
}

TEST_F(QmiExchange, SendFailuresAreNegativeAndNothingWaits) {
  struct Case {
    // Negative transport results pass through unchanged; a positive one, such as 5, becomes -EIO,
    // so callers can test for a negative value alone.
    int transport, expected;
  } cases[] = {{-19, -19}, {-ETIMEDOUT, -ETIMEDOUT}, {5, -EIO}};
  for (const Case &c : cases) {
    send_result = c.transport;
    long t0 = now_ms();
    EXPECT_EQ(QmiThreadSendQMITimeout(qmi_nas_get_home_network(), nullptr, 30000, "home"), c.expected);
    // With a 30-second time-out, returning within a second shows that a failed send does not go on
    // to wait for an answer.
    EXPECT_LT(now_ms() - t0, 1000);
  }
  EXPECT_EQ(QmiThreadSendQMITimeout(nullptr, nullptr, 30000, "none"), -EINVAL);
}

TEST_F(QmiExchange, IndicationFloodDuringARequestNeitherBlocksNorFloodsMain) {
  uint8_t *resp = nullptr;
  int r = 1;
  std::thread req([&] { r = QmiThreadSendQMITimeout(qmi_wds_get_pkt_srvc_status(1), &resp, 20000, "pkt"); });
  wait_sent(1);
  // Main is not reading its events meanwhile.
  std::vector<uint8_t> nas = reply(QMI_SERVICE_NAS, 7, 0, 0x4E, 4);
  std::vector<uint8_t> wds = reply(QMI_SERVICE_WDS, 9, 0, 0x22, 4);
  // 400000 messages arrive with nobody reading the socket. One write for each would fill its
  // buffer, and a blocking write would then keep the real answer from being delivered.
  for (int i = 0; i < 200000; i++) {
    QmiThreadRecvQMI(nas.data(), nas.size());
    QmiThreadRecvQMI(wds.data(), wds.size());
  }
  // Same service and message id as the flood's WDS indication; client 7 and id 1 make it the
  // answer.
  std::vector<uint8_t> ok = reply(QMI_SERVICE_WDS, 7, 1, 0x22);
  QmiThreadRecvQMI(ok.data(), ok.size());
  req.join();
  EXPECT_EQ(r, 0);
  free(resp);
  // One event per kind, in the order in which each kind first arrived. Reading them here is also
  // what allows the next one to be posted.
  EXPECT_EQ(events(), (std::vector<uint32_t>{CM_EVENT_REGISTRATION_CHANGED, CM_EVENT_DATA_CALL_CHANGED}));
  // Once read, the next indication is posted again.
  QmiThreadRecvQMI(nas.data(), nas.size());
  EXPECT_EQ(events(), (std::vector<uint32_t>{CM_EVENT_REGISTRATION_CHANGED}));
}

TEST_F(QmiExchange, IndicationsBecomeTheirEvents) {
  // A control message with service 0 and id 0x24: 12 header bytes, then one TLV of 3 + 2 bytes,
  // which is the SDU length of 5. It is expected to come out as the modem-reset event.
  std::vector<uint8_t> revoke = {1, 0, 0, 0x80, 0, 0, 2, 0, 0x24, 0, 5, 0, 1, 2, 0, 1, 1};
  revoke[1] = static_cast<uint8_t>(revoke.size() - 1);
  QmiThreadRecvQMI(revoke.data(), revoke.size());
  std::vector<uint8_t> serving = reply(QMI_SERVICE_NAS, 1, 0, 0x24, 4);
  QmiThreadRecvQMI(serving.data(), serving.size());
  std::vector<uint8_t> ipv6_wds = reply(QMI_SERVICE_WDS_IPV6, 1, 0, 0x22, 4);  // never an indication
  QmiThreadRecvQMI(ipv6_wds.data(), ipv6_wds.size());
  // Loopback: message id, SDU Length, TLV 0x01 state 1, TLV 0x10 factor 3.
  std::vector<uint8_t> loop = {1, 0,    0, 0x80, 0x1A, 1,    4, 0, 0, 0x2F, 0, 0x0B,
                               0, 0x01, 1, 0,    1,    0x10, 4, 0, 3, 0,    0, 0};
  loop[1] = static_cast<uint8_t>(loop.size() - 1);
  QmiThreadRecvQMI(loop.data(), loop.size());
  // One byte less than its header claims, so it must be dropped without an event.
  std::vector<uint8_t> malformed(serving.begin(), serving.end() - 1);
  QmiThreadRecvQMI(malformed.data(), malformed.size());

  uint32_t e;
  uint8_t payload[CM_LOOPBACK_IND_PAYLOAD] = {};
  ASSERT_EQ(qmidevice_read_event(&e, payload, sizeof(payload)), 0);
  EXPECT_EQ(e, CM_EVENT_MODEM_RESET);
  ASSERT_EQ(qmidevice_read_event(&e, payload, sizeof(payload)), 0);
  EXPECT_EQ(e, CM_EVENT_REGISTRATION_CHANGED);
  ASSERT_EQ(qmidevice_read_event(&e, payload, sizeof(payload)), 0);
  EXPECT_EQ(e, CM_EVENT_LOOPBACK_IND);
  // The payload starts at the message id, byte 9 of the frame. The state at frame byte 16 is thus
  // payload[7], and the factor at byte 20 is payload[11].
  EXPECT_EQ(payload[0], 0x2F);
  EXPECT_EQ(payload[7], 1);   // loopback state
  EXPECT_EQ(payload[11], 3);  // replication factor, little-endian
  EXPECT_TRUE(events().empty());
}

TEST(QmiTimedWait, SlicePlan) {
  // The rows follow a quarter of the time, rounded down but at least 1 ms, and then as many slices
  // as cover the whole. 1001 / 4 gives 250, and four slices reach only 1000, so a fifth is needed;
  // 3 / 4 gives 0, raised to 1, hence three slices.
  struct Case {
    unsigned msecs, slice, slices;
  } cases[] = {{2, 1, 2}, {3, 1, 3}, {7, 1, 7}, {8, 2, 4}, {1001, 250, 5}, {30000, 7500, 4}, {120000, 30000, 4}};
  for (const Case &c : cases) {
    unsigned slice, slices;
    cm_wait_plan(c.msecs, &slice, &slices);
    EXPECT_EQ(slice, c.slice) << c.msecs;
    EXPECT_EQ(slices, c.slices) << c.msecs;
  }
}

TEST(QmiTimedWait, WaitsTheWholeTimeAndWakesWhenSignalled) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t c;
  ASSERT_EQ(cm_cond_init(&c), 0);
  pthread_mutex_lock(&m);
  long t0 = now_ms();
  // This returns a positive ETIMEDOUT, as pthread calls do, unlike the negative codes of the
  // request functions.
  EXPECT_EQ(pthread_cond_timeout_np(&c, &m, 30), ETIMEDOUT);
  EXPECT_GE(now_ms() - t0, 30);
  std::thread t([&] {
    usleep(20000);
    // The main thread holds the mutex until its wait releases it, so the signal cannot come before
    // the wait and get lost.
    pthread_mutex_lock(&m);
    pthread_cond_signal(&c);
    pthread_mutex_unlock(&m);
  });
  t0 = now_ms();
  EXPECT_EQ(pthread_cond_timeout_np(&c, &m, 10000), 0);
  // Far below the 10-second limit, so the wake-up came from the signal.
  EXPECT_LT(now_ms() - t0, 5000);
  pthread_mutex_unlock(&m);
  t.join();
  pthread_cond_destroy(&c);
}

}  // namespace
