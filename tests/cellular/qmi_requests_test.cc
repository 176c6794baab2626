// The device, SIM, profile, registration, data-call and address requests
// against the simulated modem (in process, over a SOCK_SEQPACKET pair like
// a cdc-wdm node): what leaves for the modem, what the profile and the log
// show afterwards, and the refusals and time-outs.
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/cm/qmi/qmi_requests.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/core/cm_qmap.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/cm/qmi/qmi_replies.h"
#include "cellular/cm/qmi/qmi_transport.h"
#include "tests/cellular/capture.h"
#include "tests/support/support.h"
#include "tools/cellular/qmi_sim.h"

namespace {

// Records captured by record_ioctl, in call order. They sit at namespace scope because the ioctl
// hook is a plain function pointer and cannot carry a fixture. SetUp empties the list, so a size
// of 1 means one hand-over in the current case.
std::vector<qmap_settings> driver_settings;
// Takes the place of the real interface ioctl, so no network device is needed. The QMAP settings
// request succeeds and is recorded; other requests fail the way a driver without support would,
// with -1 and EOPNOTSUPP.
int record_ioctl(int, const char *, unsigned long request, void *data) {
  if (request == QMI_WWAN_IOCTL_SET_QMAP_SETTINGS) {
    qmap_settings s;
    // The record is copied by value, since the pointer belongs to the caller and need not outlive
    // the call.
    memcpy(&s, data, sizeof(s));
    driver_settings.push_back(s);
    return 0;
  }
  errno = EOPNOTSUPP;
  return -1;
}

// Runs the request functions against a simulator thread and a reader thread. SetUp resets the
// process-wide state and starts nothing; start() brings up the threads and runs init, so scenarios
// and rules must be complete before it. Table-driven tests call TearDown and SetUp between cases,
// so both must also work when start() was never called.
class Requests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reader thread's events arrive over this pair, and start() polls end 0 for the first of
    // them.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, qmidevice_control_fd), 0);
    // Client ids, exchange state, events and request state are globals that survive from one case
    // to the next. Without these resets a case would inherit the ids and the once-only PIN guard
    // of the one before.
    memset(qmiclientId, 0, sizeof(qmiclientId));
    cdc_wdm_fd = -1;
    qmi_exchange_reset();
    qmidevice_events_reset();
    qmi_requests_reset();
    memset(&p, 0, sizeof(p));
    snprintf(p.qmichannel, sizeof(p.qmichannel), "/dev/cdc-wdm0");
    snprintf(p.usbnet_adapter, sizeof(p.usbnet_adapter), "wwan0");
    p.enable_ipv4 = 1;
    p.pdp = 1;
    p.hardware_interface = 6;
    // Requests go out through this hook, so it has to be set before start() runs init.
    qmidev_send = QmiWwanSendQMI;
    // 1 is the default here; the card-status and registration tests set 0 after start() to take
    // the other request path.
    qmi_uim_mode = 1;
    // requestSetEthMode can change this global, as the cases ending with 9 show, so it is put back
    // to 5 for the next case.
    qmap_agg_protocol = 5;
    WdsConnectionIPv4Handle = WdsConnectionIPv6Handle = 0;
    cdma_network = 0;
    driver_settings.clear();
    cm_ifreq_ioctl = record_ioctl;
    // The directory lives as long as the fixture, so repeated cases share this path. start() opens
    // the log with "w", which drops the lines of the previous case.
    log_path = dir.file("sim.log");
    // A dial reads the store: an empty one of the case's own.
    setenv("NVRAM_FILE", dir.file("nvram").c_str(), 1);
  }
  // The reader is stopped first, while the control sockets are still open, because its exit event
  // travels over them. joinable() is false for a thread that never ran or was already joined,
  // which makes a call without start() harmless.
  void TearDown() override {
    if (reader.joinable()) {
      send_event_to_thread(CM_EVENT_THREAD_EXIT);
      reader.join();
    }
    if (sim.joinable()) {
      // One byte on the stop pipe ends the simulator's serve loop.
      ssize_t n = write(stop_pipe[1], "x", 1);
      (void)n;
      // The join comes before the closes: the simulator thread uses these descriptors until it
      // returns, and a number closed too early could be reused by another file.
      sim.join();
      close(sim_fd);
      close(stop_pipe[0]);
      close(stop_pipe[1]);
    }
    close(qmidevice_control_fd[0]);
    close(qmidevice_control_fd[1]);
    // Marks the pair as closed, so that later code cannot use descriptor numbers that may since
    // belong to something else.
    qmidevice_control_fd[0] = qmidevice_control_fd[1] = -1;
    qmi_exchange_reset();
  }
  // Connects the two threads, waits for the reader to report, and runs client allocation. On
  // return the modem is ready, and mark hides the init traffic from sent() and sent_bytes().
  void start(const qmisim::Scenario &s) {
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, so one write is one QMI message and no reassembly
    // is needed.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe(stop_pipe), 0);
    sim_fd = sv[1];
    FILE *log = fopen(log_path.c_str(), "w");
    // Captured by copy because s and sv belong to the caller and to this function, which returns
    // while the thread still runs. The members are reached through this, so the fixture has to
    // outlive the thread, and TearDown's join sees to that.
    sim = std::thread([=, this] {
      qmisim::serve(s, sv[1], qmisim::Channel::DATAGRAM, stop_pipe[0], log);
      // The thread owns the log file: it alone writes to it and closes it once serving ends.
      fclose(log);
    });
    reader = std::thread([=, this] { qmiwwan_reader(&p, sv[0]); });
    struct pollfd pf = {qmidevice_control_fd[0], POLLIN, 0};
    // Init must not begin before the reader is running, since the answers come in through it. The
    // wait is limited to 5 seconds, so a reader that never starts fails the case instead of
    // hanging it.
    ASSERT_EQ(poll(&pf, 1, 5000), 1);
    uint32_t e = 0;
    uint8_t payload[CM_LOOPBACK_IND_PAYLOAD];
    // Takes the first event off the socket so that it is not mistaken for a later one.
    ASSERT_EQ(qmidevice_read_event(&e, payload, sizeof(payload)), 0);
    p.enable_ipv6 = 1;  // a client for each family
    ASSERT_EQ(QmiWwanInit(&p), 0);
    // IPv6 is off again after init, but its client stays allocated. A case that wants the second
    // family only has to set the flag.
    p.enable_ipv6 = 0;
    mark = rx().size();
  }
  // Requests the simulator got since start(), as "service:msg bytes".
  std::vector<std::string> rx() {
    // Reads the log afresh on each call and keeps the lines starting with "rx ", which are the
    // messages the simulator received. Init's requests are still included here; the callers skip
    // them with mark.
    std::vector<std::string> v;
    std::istringstream in(testsupport::read_file(log_path));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("rx ", 0) == 0) v.push_back(line);
    return v;
  }
  std::vector<std::string> sent() {
    std::vector<std::string> all = rx(), v;
    for (size_t i = mark; i < all.size(); i++) {
      const std::string &l = all[i];
      size_t s = l.find("service="), m = l.find("msg=");
      // The 8 and 4 are the lengths of "service=" and "msg=". The service runs to the next blank,
      // and the message id is six characters such as 0x0023, so a revision request becomes
      // "2:0x0023".
      v.push_back(l.substr(s + 8, l.find(' ', s) - s - 8) + ":" + l.substr(m + 4, 6));
    }
    return v;
  }
  // Whole messages the simulator got since start() or the last mark_now().
  std::vector<std::string> sent_bytes() {
    std::vector<std::string> all = rx(), v;
    for (size_t i = mark; i < all.size(); i++) v.push_back(all[i].substr(all[i].find("bytes=") + 6));
    return v;
  }
  void mark_now() { mark = rx().size(); }
  // The newest request, whatever mark says. It needs at least one logged request, which holds
  // after a successful start().
  std::string last_bytes() {
    std::string l = rx().back();
    return l.substr(l.find("bytes=") + 6);
  }

  testsupport::TempDir dir;
  std::string log_path;
  CM_PROFILE p;
  std::thread sim, reader;
  int sim_fd = -1, stop_pipe[2] = {-1, -1};
  size_t mark = 0;
};

TEST_F(Requests, RevisionAndLoopback) {
  qmisim::Scenario s;
  s.revision = "SIMREV_2.07B";
  start(s);
  StdoutCapture cap;
  EXPECT_EQ(requestBaseBandVersion(&p), 0);
  EXPECT_STREQ(p.revision, "SIMREV_2.07B");
  // The log shows the full factor, 0x12345 = 74565, although the message carries only its low 16
  // bits; LoopbackGoldenBytes checks that part.
  EXPECT_EQ(requestSetLoopBackState(1, 0x12345), 0);
  std::string log = cap.text();
  EXPECT_NE(log.find("] requestBaseBandVersion SIMREV_2.07B\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] requestSetLoopBackState(loopback_state=1, replication_factor=74565)\n"), std::string::npos);
  EXPECT_EQ(sent(), (std::vector<std::string>{"2:0x0023", "26:0x002f"}));
}

// Spaced hex as written by hand; the simulator logs it without blanks.
std::vector<std::string> hex(std::initializer_list<const char *> messages) {
  std::vector<std::string> v;
  for (const char *m : messages) {
    std::string h;
    for (const char *c = m; *c; c++)
      if (*c != ' ') h += *c;
    v.push_back(h);
  }
  return v;
}

// What requestSetEthMode puts on the wire, byte for byte, and the record
// handed to the driver. Worked out from the message tables: clients were
// given out by init (WDA 1, WDS 1, second WDS 2, sent as service 1), and
// the transaction counter starts from 0 for each case. The simulator caps
// aggregation at 10 datagrams and 4096 bytes and reports padding 0.
TEST_F(Requests, SetEthModeGoldenBytes) {
  // These two close the cases that send one data format and one mux binding first, hence
  // transactions 3 and 4. The length after the leading 01 leaves that byte out: 17 bytes in all
  // give 0x10. The address-family preference is message 0x4d and the autoconnect setting 0x51,
  // both for client 1.
  const char *pref4 = "01 10 00 00 01 01 00 03 00 4d 00 04 00 01 01 00 04";
  const char *auto4 = "01 10 00 00 01 01 00 04 00 51 00 04 00 01 01 00 00";
  // In the long data format of these cases TLV 0x15 holds the buffer size of TLV 0x16 divided by
  // 512: 16384 gives 32 (20 00), 20480 gives 40 (28 00) and 32768 gives 64 (40 00). A new case
  // with another size needs both values changed.
  struct Case {
    const char *name;
    uint32_t qmap_mode, mux_id, qmap_size, qmap_version, hardware, vendor_kind;
    bool ipv6, rmnet;
    // One string per message, in sending order. Literals broken over several lines without a comma
    // are joined into one message, so each comma separates two requests.
    std::vector<std::string> wire;
    qmap_settings driver;  // size 0: nothing handed to the driver
    // The value expected in qmap_agg_protocol afterwards. It is also what the long form sends in
    // TLVs 0x12 and 0x13, so 9 shows up as 09 on the wire.
    uint32_t agg;
  } cases[] = {
      {"no QMAP: the short data format, no mux binding",
       0,
       0,
       0,
       0,
       6,
       0,
       false,
       false,
       hex({"01 1e 00 00 1a 01 00 01 00 20 00 12 00 10 01 00 00 11 04 00 01 00 00 00 13 04 00 00 00 00 00",
            "01 10 00 00 01 01 00 02 00 4d 00 04 00 01 01 00 04",
            "01 10 00 00 01 01 00 03 00 51 00 04 00 01 01 00 00"}),
       {0, 0, 0, 0, 0, 0, 0, 0},
       5},
      {"USB, QMAP mode 1, both families",
       1,
       0x81,
       16384,
       0,
       6,
       0,
       true,
       false,
       hex({"01 53 00 00 1a 01 00 01 00 20 00 47 00 10 01 00 00 11 04 00 02 00 00 00 12 04 00 05 00 00 00 "
            "13 04 00 05 00 00 00 15 04 00 20 00 00 00 16 04 00 00 40 00 00 17 08 00 02 00 00 00 04 00 00 00 "
            "19 04 00 00 00 00 00 1b 04 00 0b 00 00 00 1c 04 00 00 20 00 00",
            "01 22 00 00 01 01 00 02 00 a2 00 16 00 10 08 00 02 00 00 00 04 00 00 00 11 01 00 81 13 04 00 01 00 00 00",
            "01 10 00 00 01 01 00 03 00 4d 00 04 00 01 01 00 04",
            "01 22 00 00 01 02 00 04 00 a2 00 16 00 10 08 00 02 00 00 00 04 00 00 00 11 01 00 81 13 04 00 01 00 00 00",
            "01 10 00 00 01 02 00 05 00 4d 00 04 00 01 01 00 06",
            "01 10 00 00 01 01 00 06 00 51 00 04 00 01 01 00 00"}),
       {32, 16384, 2, 4, 0x81, 10, 4096, 0},
       5},
      {"USB vendor whose data interface is 0, mode 4, 32 KiB",
       4,
       0x83,
       32768,
       0,
       6,
       2,
       false,
       false,
       hex({"01 53 00 00 1a 01 00 01 00 20 00 47 00 10 01 00 00 11 04 00 02 00 00 00 12 04 00 05 00 00 00 "
            "13 04 00 05 00 00 00 15 04 00 40 00 00 00 16 04 00 00 80 00 00 17 08 00 02 00 00 00 00 00 00 00 "
            "19 04 00 00 00 00 00 1b 04 00 0b 00 00 00 1c 04 00 00 20 00 00",
            "01 22 00 00 01 01 00 02 00 a2 00 16 00 10 08 00 02 00 00 00 00 00 00 00 11 01 00 83 13 04 00 01 00 00 00",
            pref4, auto4}),
       {32, 32768, 2, 0, 0x83, 10, 4096, 0},
       5},
      {"PCIe with the newer aggregation protocol",
       1,
       0x81,
       16384,
       9,
       5,
       1,
       false,
       false,
       hex({"01 53 00 00 1a 01 00 01 00 20 00 47 00 10 01 00 00 11 04 00 02 00 00 00 12 04 00 09 00 00 00 "
            "13 04 00 09 00 00 00 15 04 00 20 00 00 00 16 04 00 00 40 00 00 17 08 00 03 00 00 00 04 00 00 00 "
            "19 04 00 00 00 00 00 1b 04 00 0b 00 00 00 1c 04 00 00 20 00 00",
            "01 22 00 00 01 01 00 02 00 a2 00 16 00 10 08 00 03 00 00 00 04 00 00 00 11 01 00 81 13 04 00 01 00 00 00",
            pref4, auto4}),
       {32, 16384, 3, 4, 0x81, 10, 4096, 0},
       9},
      {"the driver's QMAP facts replace the defaults",
       1,
       0x81,
       16384,
       0,
       6,
       0,
       false,
       true,
       hex({"01 53 00 00 1a 01 00 01 00 20 00 47 00 10 01 00 00 11 04 00 02 00 00 00 12 04 00 09 00 00 00 "
            "13 04 00 09 00 00 00 15 04 00 28 00 00 00 16 04 00 00 50 00 00 17 08 00 02 00 00 00 06 00 00 00 "
            "19 04 00 10 00 00 00 1b 04 00 0b 00 00 00 1c 04 00 00 20 00 00",
            "01 22 00 00 01 01 00 02 00 a2 00 16 00 10 08 00 02 00 00 00 06 00 00 00 11 01 00 81 13 04 00 01 00 00 00",
            pref4, auto4}),
       {32, 20480, 2, 6, 0x81, 10, 4096, 0},
       9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The test framework sets the fixture up once per test, so each row replaces the modem and the
    // globals itself. In the first round this only closes the unused socket pair.
    TearDown();
    SetUp();
    start(qmisim::Scenario());
    // The profile is filled after start(), because SetUp zeroes it and start() leaves enable_ipv6
    // at 0; set earlier, the row's values would be lost.
    p.qmap_mode = c.qmap_mode;
    p.mux_id = c.mux_id;
    p.qmap_size = c.qmap_size;
    p.qmap_version = c.qmap_version;
    p.hardware_interface = c.hardware;
    p.usb_vendor_kind = c.vendor_kind;
    p.enable_ipv6 = c.ipv6;
    if (c.qmap_mode) snprintf(p.qmapnet_adapter, sizeof(p.qmapnet_adapter), "wwan0_1");
    // These values differ from the row's own, so the bytes show which source won: size 20480 goes
    // out as 00 50 instead of 16384 as 00 40, interface 6 replaces 4, version 9 replaces 5, and
    // padding 16 appears as 10 in TLV 0x19.
    if (c.rmnet) {
      p.rmnet_info.size = sizeof(p.rmnet_info);
      p.rmnet_info.rx_urb_size = 20480;
      p.rmnet_info.ep_type = 2;
      p.rmnet_info.iface_id = 6;
      p.rmnet_info.qmap_mode = 1;
      p.rmnet_info.qmap_version = 9;
      p.rmnet_info.dl_minimum_padding = 16;
    }
    // Init has already used up transaction numbers. Starting from 0 gives the first request number
    // 1, as the expected bytes assume.
    qmux_transaction_id = 0;
    ASSERT_EQ(requestSetEthMode(&p), 0);
    EXPECT_EQ(sent_bytes(), c.wire);
    EXPECT_EQ(qmap_agg_protocol, c.agg);
    if (c.driver.size == 0) {
      EXPECT_TRUE(driver_settings.empty());
      continue;
    }
    ASSERT_EQ(driver_settings.size(), 1u);
    // Compares the whole record in one go; the printed fields then tell which value differs.
    EXPECT_EQ(memcmp(&driver_settings[0], &c.driver, sizeof(c.driver)), 0)
        << "rx " << driver_settings[0].rx_urb_size << " ep " << driver_settings[0].ep_type << " iface "
        << driver_settings[0].iface_id << " mux " << driver_settings[0].mux_id << " dg "
        << driver_settings[0].ul_data_aggregation_max_datagrams << " max "
        << driver_settings[0].ul_data_aggregation_max_size << " pad " << driver_settings[0].dl_minimum_padding;
  }
}

// Loopback: the state byte, then the factor with only its low 16 bits.
TEST_F(Requests, LoopbackGoldenBytes) {
  start(qmisim::Scenario());
  qmux_transaction_id = 0;
  EXPECT_EQ(requestSetLoopBackState(1, 0x12345), 0);
  // An all-ones factor shows the cut plainly: it goes out as ff ff 00 00, with the upper half
  // zero.
  EXPECT_EQ(requestSetLoopBackState(0, 0xFFFFFFFFu), 0);
  EXPECT_EQ(sent_bytes(), hex({"01 17 00 00 1a 01 00 01 00 2f 00 0b 00 01 01 00 01 10 04 00 45 23 00 00",
                               "01 17 00 00 1a 01 00 02 00 2f 00 0b 00 01 01 00 00 10 04 00 ff ff 00 00"}));
}

// Radio power: operating mode, then the card powered up or down in slot 1;
// a refusal of the first leaves the card alone.
TEST_F(Requests, RadioPower) {
  // Switching on sends operating mode 0 and then card message 0x31; switching off sends mode 1 and
  // then 0x30. When the card step is refused, both messages are on the wire and the card's error
  // is the result.
  struct Case {
    int on;
    int refuse_service;  // 0: none
    int rc;
    std::vector<std::string> wire;
  } cases[] = {
      {1, 0, 0,
       hex({"01 10 00 00 02 01 00 01 00 2e 00 04 00 01 01 00 00",
            "01 10 00 00 0b 01 00 02 00 31 00 04 00 01 01 00 01"})},
      {0, 0, 0,
       hex({"01 10 00 00 02 01 00 01 00 2e 00 04 00 01 01 00 01",
            "01 10 00 00 0b 01 00 02 00 30 00 04 00 01 01 00 01"})},
      {1, 2, 0x0B, hex({"01 10 00 00 02 01 00 01 00 2e 00 04 00 01 01 00 00"})},
      {0, 0x0B, 0x0B,
       hex({"01 10 00 00 02 01 00 01 00 2e 00 04 00 01 01 00 01",
            "01 10 00 00 0b 01 00 02 00 30 00 04 00 01 01 00 01"})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "on " << c.on << " refused by " << c.refuse_service);
    TearDown();
    SetUp();
    qmisim::Scenario s;
    // A rule names the service, the message, how often it applies (-1 for no limit) and the error
    // to answer with. In this test 0x0B is both the number of the card service and the error code,
    // two unrelated meanings.
    if (c.refuse_service == 2) s.rules.push_back({qmisim::Rule::ERROR, 2, 0x2E, -1, 0, 0x0B});
    if (c.refuse_service == 0x0B) s.rules.push_back({qmisim::Rule::ERROR, 0x0B, 0x30, -1, 0, 0x0B});
    start(s);
    qmux_transaction_id = 0;
    StdoutCapture cap;
    EXPECT_EQ(requestRadioPower(c.on), c.rc);
    EXPECT_EQ(sent_bytes(), c.wire);
    std::string log = cap.text();
    EXPECT_NE(log.find("] requestRadioPower(" + std::to_string(c.on) + ")\n"), std::string::npos) << log;
    if (c.rc) {
      EXPECT_NE(log.find("QMUXResult = 0x1, QMUXError = 0xb\n"), std::string::npos) << log;
    }
  }
  // The slot is in the request table, though no caller uses it.
  EXPECT_EQ(qmi_request_ops.requestRadioPower, requestRadioPower);
}

TEST_F(Requests, SetEthModeWithoutQmapSendsTheShortForm) {
  start(qmisim::Scenario());
  p.wda_client = 0;
  EXPECT_EQ(requestSetEthMode(&p), 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"26:0x0020", "1:0x004d", "1:0x0051"}));
  // The short form leaves rawIP at 0, while the QMAP case below ends with 1, so the profile
  // follows the modem's answer and not a fixed value.
  EXPECT_EQ(p.rawIP, 0u);  // the modem kept 802.3
  EXPECT_TRUE(driver_settings.empty());
}

TEST_F(Requests, SetEthModeQmapTakesTheModemsSmallerLimits) {
  start(qmisim::Scenario());
  p.qmap_mode = 1;
  p.qmap_size = 16384;
  p.mux_id = 0x81;
  snprintf(p.qmapnet_adapter, sizeof(p.qmapnet_adapter), "wwan0");
  p.enable_ipv6 = 1;
  StdoutCapture cap;
  ASSERT_EQ(requestSetEthMode(&p), 0);
  std::string log = cap.text();
  // The data format goes once, then a mux binding and a family preference for each WDS client,
  // IPv4 before IPv6, and autoconnect once at the end.
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"26:0x0020", "1:0x00a2", "1:0x004d", "1:0x00a2", "1:0x004d", "1:0x0051"}));
  EXPECT_EQ(p.rawIP, 1u);
  EXPECT_EQ(qmap_agg_protocol, 5u);
  ASSERT_EQ(driver_settings.size(), 1u);
  const qmap_settings &d = driver_settings[0];
  EXPECT_EQ(d.size, 32u);
  EXPECT_EQ(d.ep_type, 2u);
  EXPECT_EQ(d.iface_id, 4u);
  EXPECT_EQ(d.mux_id, 0x81u);
  EXPECT_EQ(d.ul_data_aggregation_max_datagrams, 10u);  // 11 asked, the modem allows 10
  EXPECT_EQ(d.ul_data_aggregation_max_size, 4096u);     // 8192 asked
  EXPECT_NE(log.find("] qmap_settings.ul_data_aggregation_max_datagrams  = 10\n"), std::string::npos) << log;
}

// The data format is accepted, then the mux binding is refused with 0x30. The error is returned at
// once, and neither the family preference nor autoconnect follows.
TEST_F(Requests, SetEthModeStopsAtAFailedBind) {
  qmisim::Scenario s;
  s.rules.push_back({qmisim::Rule::ERROR, 1, 0xA2, -1, 0, 0x30});
  start(s);
  p.qmap_mode = 1;
  p.qmap_size = 16384;
  snprintf(p.qmapnet_adapter, sizeof(p.qmapnet_adapter), "wwan0");
  EXPECT_EQ(requestSetEthMode(&p), 0x30);
  EXPECT_EQ(sent(), (std::vector<std::string>{"26:0x0020", "1:0x00a2"}));
}

// Card states 2 and 3 both count as ready, 1 asks for the PIN, 4 for the PUK, and 5 is blocked for
// good. An absent card wins over a pin_state of 3. The rows with uim_mode 0 expect the same
// results from the other request path.
TEST_F(Requests, CardStatus) {
  struct Case {
    bool present, universal;
    uint8_t pin_state;
    int uim_mode;
    SIMStatus want;
  } cases[] = {
      {true, false, 3, 1, SIM_READY},
      {true, false, 2, 1, SIM_READY},
      {true, false, 1, 1, SIM_PIN},
      {true, false, 4, 1, SIM_PUK},
      {true, false, 5, 1, SIM_PIN_PERM_BLOCKED},
      {true, true, 1, 1, SIM_PIN},
      {false, false, 3, 1, SIM_ABSENT},
      {true, false, 3, 0, SIM_READY},
      {true, false, 1, 0, SIM_PIN},
      {true, false, 4, 0, SIM_PUK},
      {false, false, 3, 0, SIM_ABSENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pin " << int(c.pin_state) << " uim " << c.uim_mode << " univ " << c.universal);
    TearDown();
    SetUp();
    qmisim::Scenario s;
    s.card_present = c.present;
    s.pin_state = c.pin_state;
    s.universal_pin = c.universal;
    start(s);
    qmi_uim_mode = c.uim_mode;
    // No row expects SIM_NOT_READY, so a request that returns 0 without storing a status is
    // caught.
    SIMStatus st = SIM_NOT_READY;
    StdoutCapture cap;
    EXPECT_EQ(requestGetSIMStatus(&st), 0);
    EXPECT_EQ(st, c.want);
    EXPECT_NE(cap.text().find(std::string("] requestGetSIMStatus SIMStatus: ") + sim_status_name(c.want) + "\n"),
              std::string::npos);
  }
}

TEST_F(Requests, BusyCardErrorIsReturned) {
  qmisim::Scenario s;
  // The count of 1 makes only the first card-status request fail. The second call then succeeds,
  // which shows that the error is passed up and not remembered.
  s.rules.push_back({qmisim::Rule::ERROR, 0x0B, 0x2F, 1, 0, 0x19});
  start(s);
  SIMStatus st;
  EXPECT_EQ(requestGetSIMStatus(&st), 0x19);
  EXPECT_EQ(requestGetSIMStatus(&st), 0);
}

TEST_F(Requests, PinOfferedOncePerRun) {
  qmisim::Scenario s;
  s.pin_state = 1;
  s.pin = "1234";
  start(s);
  StdoutCapture cap;
  EXPECT_EQ(requestEnterSimPin("9999"), 0x0C);  // wrong: the card counts one try
  // A repeat is refused locally, before anything is sent, so a wrong stored PIN cannot use up the
  // card's tries. The single message in sent() proves it.
  EXPECT_EQ(requestEnterSimPin("9999"), -EALREADY);
  EXPECT_EQ(sent(), (std::vector<std::string>{"11:0x0026"}));
  // The PIN must not appear in the log, even when it is refused.
  EXPECT_EQ(cap.text().find("9999"), std::string::npos);
  // The card's own count, as its status reports it, dropped by one.
  std::string status = rx().back();
  SIMStatus st;
  EXPECT_EQ(requestGetSIMStatus(&st), 0);
  EXPECT_EQ(st, SIM_PIN);
  // Clears the once-per-run guard as a new run would, so that the right PIN can be offered.
  qmi_requests_reset();
  EXPECT_EQ(requestEnterSimPin("1234"), 0);
  EXPECT_EQ(requestGetSIMStatus(&st), 0);
  EXPECT_EQ(st, SIM_READY);
}

TEST_F(Requests, ProfileCreatedWhenMissingAndNotRewrittenWhenUnchanged) {
  start(qmisim::Scenario());
  p.pdp = 2;
  p.apn = "internet";
  p.user = "u";
  p.password = "secretpw";
  p.auth = 1;
  StdoutCapture cap;
  ASSERT_EQ(requestGetProfile(&p), 0);
  // The first read finds no profile 2, so it is created and read again.
  EXPECT_EQ(sent(), (std::vector<std::string>{"1:0x002b", "1:0x0027", "1:0x002b"}));
  // requestSetProfile returns 1 when it wrote the profile, 0 when nothing differed, and -1 when
  // there is no profile index.
  EXPECT_EQ(requestSetProfile(&p), 1);
  EXPECT_EQ(sent().back(), "1:0x0028");
  // This read fills the cur_ fields from the modem. The next requestSetProfile compares against
  // them, so without a fresh read it would not see that the values already match.
  ASSERT_EQ(requestGetProfile(&p), 0);
  EXPECT_STREQ(p.cur_apn, "internet");
  EXPECT_STREQ(p.cur_password, "secretpw");
  size_t before = sent().size();
  EXPECT_EQ(requestSetProfile(&p), 0);
  EXPECT_EQ(sent().size(), before);
  // A different auth alone is written.
  p.auth = 2;
  EXPECT_EQ(requestSetProfile(&p), 1);
  std::string log = cap.text();
  EXPECT_NE(log.find("] no need to set skip the rest\n"), std::string::npos);
  EXPECT_NE(log.find("] requestGetProfile[2] internet/u/******/1/IPV4\n"), std::string::npos) << log;
  // The profile line shows the password as ******, and the clear text may not turn up anywhere
  // else in the log.
  EXPECT_EQ(log.find("secretpw"), std::string::npos);
  // Index 0 asks nothing.
  p.pdp = 0;
  before = sent().size();
  EXPECT_EQ(requestGetProfile(&p), 0);
  EXPECT_EQ(requestSetProfile(&p), -1);
  EXPECT_EQ(sent().size(), before);
}

// With each read refused, one create is tried and the second read's error 0x51 is returned. A
// create after each failed read would loop for as long as the modem refuses.
TEST_F(Requests, ProfileCreatedOnlyOnce) {
  qmisim::Scenario s;
  s.rules.push_back({qmisim::Rule::ERROR, 1, 0x2B, -1, 0, 0x51});
  start(s);
  EXPECT_EQ(requestGetProfile(&p), 0x51);
  EXPECT_EQ(sent(), (std::vector<std::string>{"1:0x002b", "1:0x0027", "1:0x002b"}));
}

TEST_F(Requests, RegistrationByTechnology) {
  // The two request paths log under different names: uim_mode 1 gives requestRegistrationState2
  // and 0 gives requestRegistrationState, so the expected line also proves which path ran.
  struct Case {
    const char *network;
    int uim_mode;
    uint16_t mcc, mnc;
    const char *line;
    int cdma;
  } cases[] = {
      {"lte", 1, 460, 1, "requestRegistrationState2 MCC: 460, MNC: 1, PS: Attached, DataCap: LTE", 0},
      {"5g-nsa", 1, 460, 1, "requestRegistrationState2 MCC: 460, MNC: 1, PS: Attached, DataCap: 5G_NSA", 0},
      {"5g-sa", 1, 262, 2, "requestRegistrationState2 MCC: 262, MNC: 2, PS: Attached, DataCap: 5G_SA", 0},
      {"wcdma", 1, 234, 15, "requestRegistrationState2 MCC: 234, MNC: 15, PS: Attached, DataCap: UMTS", 0},
      {"cdma", 1, 310, 12, "requestRegistrationState2 MCC: 310, MNC: 12, PS: Attached, DataCap: 1XEVDO_REVB", 1},
      // eHRPD: the home network in the 3GPP2 coding (209 -> 310, 0 -> 1... of 11+v).
      {"ehrpd", 1, 209, 0, "requestRegistrationState2 MCC: 310, MNC: 11, PS: Attached, DataCap: eHRPD", 1},
      {"lte", 0, 460, 11, "requestRegistrationState MCC: 460, MNC: 11, PS: Attached, DataCap: LTE", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    qmisim::Scenario s;
    s.network = c.network;
    s.mcc = c.mcc;
    s.mnc = c.mnc;
    start(s);
    qmi_uim_mode = c.uim_mode;
    // 9 is neither attached nor detached, so the check fails if the request leaves the value
    // unset.
    uint8_t attached = 9;
    StdoutCapture cap;
    ASSERT_EQ(requestRegistrationState(&attached), 0);
    EXPECT_EQ(attached, 1);
    EXPECT_EQ(cdma_network, c.cdma);
    EXPECT_NE(cap.text().find(std::string("] ") + c.line + "\n"), std::string::npos) << cap.text();
  }
}

TEST_F(Requests, DetachedAndHomeNetworkCoding) {
  qmisim::Scenario s;
  s.registered = false;
  start(s);
  uint8_t attached = 9;
  StdoutCapture cap;
  ASSERT_EQ(requestRegistrationState(&attached), 0);
  EXPECT_EQ(attached, 0);
  EXPECT_NE(cap.text().find("PS: Detached, DataCap: UNKNOW\n"), std::string::npos) << cap.text();
  // The code adds 1 to each decimal digit, with 9 wrapping to 0: 209 becomes 310 and 999 becomes
  // 0. The values past the digit range, 1023 and 127, give 3 and 7 instead. The second table
  // reuses the struct, so there its mcc field holds a network code.
  struct V {
    unsigned v;
    int mcc;
  } mccs[] = {{209, 310}, {0, 111}, {999, 0}, {1023, 3}, {345, 456}};
  for (const V &m : mccs) EXPECT_EQ(cm_3gpp2_mcc(m.v), m.mcc) << m.v;
  struct V nncs[] = {{0, 11}, {9, 10}, {99, 0}, {127, 7}, {23, 34}};
  for (const V &m : nncs) EXPECT_EQ(cm_3gpp2_mnc(m.v), m.mcc) << m.v;
}

TEST_F(Requests, CdmaCallCarriesNoApn) {
  qmisim::Scenario s;
  s.network = "cdma";
  start(s);
  uint8_t attached;
  // Registration has to come first: it sets cdma_network, which decides the form of the call
  // request below.
  ASSERT_EQ(requestRegistrationState(&attached), 0);
  ASSERT_EQ(cdma_network, 1);
  p.apn = "internet";
  ASSERT_EQ(requestSetupDataCall(&p, 4), 0);
  // Technology preference 2, no APN TLV (0x14) and no profile index (0x31).
  std::string hex = last_bytes();
  std::vector<int> types;
  int tech = -1;
  // Walks the TLVs of the logged message in hex digits, two per byte. The start at 26 skips the 13
  // header bytes. Each TLV has one type byte and a two-byte length, low byte first, so 30 01 00 02
  // is type 0x30 with value 2 and moves the position on by 8 digits.
  for (size_t at = 26; at + 6 <= hex.size();) {
    int type = std::stoi(hex.substr(at, 2), nullptr, 16);
    int len = std::stoi(hex.substr(at + 2, 2), nullptr, 16) | (std::stoi(hex.substr(at + 4, 2), nullptr, 16) << 8);
    if (type == 0x30) tech = std::stoi(hex.substr(at + 6, 2), nullptr, 16);
    types.push_back(type);
    at += 6 + 2 * static_cast<size_t>(len);
  }
  EXPECT_EQ(tech, 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), 0x14), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), 0x31), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), 0x19), 1);
}

TEST_F(Requests, CallSetQueryAddressesAndStop) {
  start(qmisim::Scenario());
  p.apn = "internet";
  StdoutCapture cap;
  ASSERT_EQ(requestSetupDataCall(&p, 4), 0);
  // The handle is the proof of a running call, and 0 means there is none; stopping the call and
  // reading addresses both depend on it.
  EXPECT_NE(WdsConnectionIPv4Handle, 0u);
  uint8_t st = CM_CALL_UNKNOWN;
  ASSERT_EQ(requestQueryDataCall(&st, 4), 0);
  EXPECT_EQ(st, CM_CALL_CONNECTED);
  ASSERT_EQ(requestGetIPAddress(&p, 4), 0);
  // IPv4 values are held as integers with the first octet in the top byte, so 0x0A is the leading
  // 10.
  EXPECT_EQ(p.ipv4.Address, 0x0A010203u);
  EXPECT_EQ(p.ipv4.Gateway, 0x0A010201u);
  EXPECT_EQ(p.ipv4.SubnetMask, 0xFFFFFF00u);
  EXPECT_EQ(p.ipv4.DnsPrimary, 0x08080808u);
  EXPECT_EQ(p.ipv4.Mtu, 1500u);
  ASSERT_EQ(requestDeactivateDefaultPDP(&p, 4), 0);
  EXPECT_EQ(WdsConnectionIPv4Handle, 0u);
  // The status query still works without a handle, unlike the two calls below, because it asks the
  // modem about the connection itself.
  ASSERT_EQ(requestQueryDataCall(&st, 4), 0);
  EXPECT_EQ(st, CM_CALL_DISCONNECTED);
  // Without a handle: nothing asked, the record cleared.
  size_t before = sent().size();
  EXPECT_EQ(requestGetIPAddress(&p, 4), 0);
  EXPECT_EQ(requestDeactivateDefaultPDP(&p, 4), 0);
  EXPECT_EQ(sent().size(), before);
  EXPECT_EQ(p.ipv4.Address, 0u);
  std::string log = cap.text();
  EXPECT_NE(log.find("] requestSetupDataCall WdsConnectionIPv4Handle: 0x"), std::string::npos) << log;
  EXPECT_NE(log.find("] requestQueryDataCall IPv4ConnectionStatus: CONNECTED\n"), std::string::npos) << log;
}

// The modem refuses the call with 0x0E and adds a plain and a verbose end reason. The QMI error is
// the return value; the reasons reach only the log, and no handle is kept.
TEST_F(Requests, RefusedCallLogsItsEndReason) {
  qmisim::Scenario s;
  s.call_error = 0x0E;
  s.end_reason = 1;
  s.end_reason_type = 3;
  s.end_reason_verbose = 2001;
  start(s);
  StdoutCapture cap;
  EXPECT_EQ(requestSetupDataCall(&p, 4), 0x0E);
  std::string log = cap.text();
  EXPECT_NE(log.find("] requestSetupDataCall QMUXResult = 0x1, QMUXError = 0xe\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] call_end_reason is 1\n"), std::string::npos);
  EXPECT_NE(log.find("] call_end_reason_type is 3\n"), std::string::npos);
  EXPECT_NE(log.find("] call_end_reason_verbose is 2001\n"), std::string::npos);
  EXPECT_EQ(WdsConnectionIPv4Handle, 0u);
}

// The simulator swallows the request, so the wait runs out. Modem refusals come back as positive
// QMI codes, such as 0x0E above, and this one as a negative errno, which lets callers tell them
// apart. No answer buffer is handed out, so there is nothing to free.
TEST_F(Requests, TimeoutIsATransportFailure) {
  qmisim::Scenario s;
  s.rules.push_back({qmisim::Rule::DROP, 2, 0x23, -1, 0, 0});
  start(s);
  uint8_t *out = nullptr;
  size_t len = 0;
  EXPECT_EQ(qmi_request(qmi_dms_get_device_rev_id(), &out, &len, 50, "probe"), -ETIMEDOUT);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Requests, Ipv6OnlyAddress) {
  qmisim::Scenario s;
  s.ipv6_address_only = true;
  start(s);
  p.enable_ipv6 = 1;
  ASSERT_EQ(requestSetupDataCall(&p, 6), 0);
  ASSERT_NE(WdsConnectionIPv6Handle, 0u);
  // A nonzero IPv4 address is planted so that an IPv6 request clearing or overwriting the other
  // family's record would be noticed.
  p.ipv4.Address = 0x01020304;
  ASSERT_EQ(requestGetIPAddress(&p, 6), 0);
  EXPECT_EQ(p.ipv6.Address[0], 0x20);
  EXPECT_EQ(p.ipv6.Address[15], 1);
  EXPECT_EQ(p.ipv6.PrefixLength, 64);
  // The scenario answers with an address but no gateway, and a missing value has to read as zero.
  EXPECT_EQ(p.ipv6.Gateway[0], 0);
  EXPECT_EQ(p.ipv4.Address, 0x01020304u);  // the other family untouched
}

}  // namespace
