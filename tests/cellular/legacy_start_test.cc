// Command line, texts, log line and detection of the legacy managers.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_qmi.h"
#include "cellular/legacy/legacy_seams.h"
#include "tests/cellular/legacy_editions_fixture.h"
#include "tests/cellular/sysfs_fixture.h"

using namespace legacy;

namespace {

// Collects the log through the -f stream.
class LogCapture : public Output {
 public:
  LogCapture() : Output(false) {}
};
struct Parsed {
  int rc;
  CM_PROFILE p;
  std::string log;
};

Parsed parse(std::vector<std::string> given) {
  // The profile points into the words: they stay until the next parse.
  static std::vector<std::string> words;
  words = given;
  std::vector<char *> argv;
  words.insert(words.begin(), "pathiro-CM");
  for (auto &w : words) argv.push_back(&w[0]);
  Parsed r{};
  r.p.pdp = 1;
  debug_qmi = 0;
  wait_modules_connect = 0;
  wanted_adapter = nullptr;
  LogCapture cap;
  r.rc = parse_options(static_cast<int>(argv.size()), argv.data(), &r.p);
  r.log = cap.text();
  return r;
}

std::string s(const char *t) { return t ? t : "<none>"; }

TEST(LegacyOptions, Table) {
  struct Case {
    std::vector<std::string> words;
    int rc;
    std::string apn, user, password;
    uint32_t auth, pdp;
    std::string pin;
    int debug;
  } cases[] = {
      {{"&"}, 0, "<none>", "<none>", "<none>", 0, 1, "<none>", 0},
      {{"apn"}, 1, "<none>", "<none>", "<none>", 0, 1, "<none>", 0},
      {{"-x"}, 1, "<none>", "<none>", "<none>", 0, 1, "<none>", 0},
      {{"-"}, 1, "<none>", "<none>", "<none>", 0, 1, "<none>", 0},
      {{"-s"}, 0, "", "", "", 0, 1, "<none>", 0},
      {{"-s", "apn", "user", "word"}, 0, "apn", "user", "word", 2, 1, "<none>", 0},
      {{"-s", "apn", "user", "", "1"}, 0, "apn", "user", "", 1, 1, "<none>", 0},
      {{"-s", "apn", "user", "pw", "3", "-v"}, 0, "apn", "user", "pw", 3, 1, "<none>", 1},
      {{"-s", "apn", "-v"}, 0, "apn", "", "", 0, 1, "<none>", 1},
      {{"-n", "a"}, 0, "<none>", "<none>", "<none>", 0, 49, "<none>", 0},
      {{"-n", "0"}, 0, "<none>", "<none>", "<none>", 0, 0, "<none>", 0},
      {{"-p"}, 0, "<none>", "<none>", "<none>", 0, 1, "<none>", 0},
      {{"-p", "1234", "&"}, 0, "<none>", "<none>", "<none>", 0, 1, "1234", 0},
      {{"-p", "-v"}, 0, "<none>", "<none>", "<none>", 0, 1, "<none>", 1},
      {{"-verbose"}, 0, "<none>", "<none>", "<none>", 0, 1, "<none>", 1},
      {{"-v", "stray"}, 1, "<none>", "<none>", "<none>", 0, 1, "<none>", 1},
  };
  for (const auto &c : cases) {
    std::string name;
    for (const auto &w : c.words) name += "[" + w + "]";
    SCOPED_TRACE(name);
    Parsed r = parse(c.words);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc != 0) {
      EXPECT_NE(r.log.find("Usage: pathiro-CM [-s [apn [user password auth]]]"), std::string::npos);
      continue;
    }
    EXPECT_EQ(s(r.p.apn), c.apn);
    EXPECT_EQ(s(r.p.user), c.user);
    EXPECT_EQ(s(r.p.password), c.password);
    EXPECT_EQ(r.p.auth, c.auth);
    EXPECT_EQ(r.p.pdp, c.pdp);
    EXPECT_EQ(s(r.p.pincode), c.pin);
    EXPECT_EQ(debug_qmi, c.debug);
  }
}

TEST(LegacyOptions, FlagsAndLogFile) {
  testsupport::TempDir dir;
  std::string log = dir.path() + "/log";
  Parsed r = parse({"-l", "-6", "-i", "usb1"});
  EXPECT_EQ(wait_modules_connect.load(), 1);
  EXPECT_EQ(r.p.ipv6_flags, 0x40U);
  EXPECT_EQ(s(r.p.usbnet_adapter), "usb1");
  EXPECT_EQ(s(wanted_adapter), "usb1");

  // -f -v: no file, -v still parsed.
  {
    std::vector<std::string> w = {"pathiro-CM", "-f", "-v"};
    std::vector<char *> argv;
    for (auto &x : w) argv.push_back(&x[0]);
    CM_PROFILE p{};
    debug_qmi = 0;
    EXPECT_EQ(parse_options(3, argv.data(), &p), 0);
    EXPECT_EQ(debug_qmi, 1);
    EXPECT_EQ(logfilefp, nullptr);
  }
  // -f log -v: the file is opened and takes the lines.
  {
    std::vector<std::string> w = {"pathiro-CM", "-f", log, "-v"};
    std::vector<char *> argv;
    for (auto &x : w) argv.push_back(&x[0]);
    CM_PROFILE p{};
    EXPECT_EQ(parse_options(4, argv.data(), &p), 0);
    ASSERT_NE(logfilefp, nullptr);
    dbg_time("%s exit", "main");
    set_log_file(nullptr);
    EXPECT_NE(testsupport::read_file(log).find("] main exit\n"), std::string::npos);
  }
  // A file that cannot be opened is logged and parsing goes on.
  {
    Parsed f = parse({"-f", dir.path() + "/no/such/log", "-v"});
    EXPECT_NE(f.log.find("Fail to open " + dir.path() + "/no/such/log, errno: 2(No such file or directory)"),
              std::string::npos);
    EXPECT_EQ(debug_qmi, 1);
  }
}

TEST(LegacyTexts, UsageBannerAndProfileHideSecrets) {
  LogCapture cap;
  usage("./pathiro-CM");
  CM_PROFILE p{};
  p.pdp = 1;
  p.apn = "3gnet";
  p.user = "wanuser";
  p.password = "s3cret";
  p.auth = 2;
  p.pincode = "4321";
  log_profile("./pathiro-CM", &p);
  std::string log = cap.text();
  for (const char *line : {
           "Usage: ./pathiro-CM [-s [apn [user password auth]]] [-p pincode] [-f logfilename] \n",
           "-s [apn [user password auth]] Set apn/user/password/auth get from your network provider\n",
           "-p pincode                    Verify sim card pin if sim card is locked\n",
           "-f logfilename                Save log message of this program to file\n",
           "Example 1: ./pathiro-CM \n",
           "Example 2: ./pathiro-CM -s 3gnet \n",
           "Example 3: ./pathiro-CM -s 3gnet wanuser 2468 0 -p 2468 -f gobinet_log.txt\n",
           "pathiro-CM Linux&Android_V1.0.1-20190805\n",
           "./pathiro-CM profile[1] = 3gnet/wanuser/******/2, pincode = ******\n",
       })
    EXPECT_NE(log.find(std::string("] ") + line), std::string::npos) << line;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find("4321"), std::string::npos);

  // Nothing given: no mask that suggests a secret.
  CM_PROFILE none{};
  log_profile("pathiro-CM", &none);
  EXPECT_NE(cap.text().find("pathiro-CM profile[0] = (null)/(null)/(null)/0, pincode = (null)\n"), std::string::npos);
}

void fixed_wallclock(struct timeval *tv) {
  struct tm tm {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tv->tv_sec = timegm(&tm);
  tv->tv_usec = 199600;
}
void end_of_second(struct timeval *tv) {
  fixed_wallclock(tv);
  tv->tv_usec = 999600;
}

TEST(LegacyLog, LineFormStampAndCut) {
  setenv("TZ", "UTC", 1);
  tzset();
  cm_wallclock = fixed_wallclock;
  {
    LogCapture cap;
    dbg_time("%s exit", "main");
    const char *none = nullptr;
    dbg_time("%s", nz(none));
    std::string big(3000, 'x');
    dbg_time("%s", big.c_str());
    // The shared core's lines come out in the same form, one line end.
    install_log_sink();
    cm_log("%s -> %s\n", "/proc/7/fd/3", "/dev/cdc-wdm0");
    cm_log_sink = nullptr;
    std::string t = cap.text();
    const std::string first = "[02-03_14:05:09:200] main exit\n[02-03_14:05:09:200] (null)\n";
    EXPECT_EQ(t.substr(0, first.size()), first);
    size_t at = t.find("[02-03_14:05:09:200] xxx");
    ASSERT_NE(at, std::string::npos);
    size_t end = t.find('\n', at);
    EXPECT_EQ(end - at, 1023U);
    EXPECT_NE(t.find("\n[02-03_14:05:09:200] /proc/7/fd/3 -> /dev/cdc-wdm0\n"), std::string::npos);
  }
  cm_wallclock = end_of_second;
  {
    LogCapture cap;
    dbg_time("x");
    EXPECT_EQ(cap.text(), "[02-03_14:05:10:000] x\n");
  }
  cm_wallclock = [](struct timeval *tv) { gettimeofday(tv, nullptr); };
}

// The dump names messages from the table in force: the legacy one, then
// harvon-CM's again once it is restored.
TEST(LegacyLog, DumpNamesFromTheLegacyTable) {
  struct Case {
    uint8_t service;
    uint16_t id;
    uint8_t flags;
    const char *legacy_name, *default_name;
  } cases[] = {
      {QMI_SERVICE_WDS_IPV6, 0x20, 0, "PDS/QOS/CTL/unknown!", "QMIWDS_START_NETWORK_INTERFACE_REQ"},
      {QMI_SERVICE_QOS, 0x01, 0, "PDS/QOS/CTL/unknown!", "QMI_QOS_SET_EVENT_REPORT_REQ"},
      {QMI_SERVICE_COEX, 0x22, 2, "PDS/QOS/CTL/unknown!", "QMI_COEX_GET_WWAN_STATE_RESP"},
      {QMI_SERVICE_NAS, 0x4D, 4, "QMINAS_SYS_INFO_IND", "unknow_4d"},
      {QMI_SERVICE_NAS, 0x100, 4, "PATHIRO_PACKET_TRANSFER_START_IND", "HARVON_PACKET_TRANSFER_START_IND"},
      {QMI_SERVICE_NAS, 0x43, 0, "unknow_43", "QMINAS_GET_CELL_LOCATION_INFO_REQ"},
      {QMI_SERVICE_NAS, 0x4F, 2, "unknow_4f", "QMINAS_GET_SIG_INFO_RESP"},
      {QMI_SERVICE_WDA, 0x2F, 4, "unknow_2f", "QMI_WDA_SET_LOOPBACK_CONFIG_IND"},
      {QMI_SERVICE_WDA, 0x20, 2, "QMIWDS_ADMIN_SET_DATA_FORMAT_RESP", "QMIWDS_ADMIN_SET_DATA_FORMAT_RESP"},
      {QMI_SERVICE_WDS, 0x22, 4, "QMIWDS_GET_PKT_SRVC_STATUS_IND", "QMIWDS_GET_PKT_SRVC_STATUS_IND"},
      {QMI_SERVICE_UIM, 0x32, 4, "QMIUIM_STATUS_CHANGE_IND", "QMIUIM_STATUS_CHANGE_IND"},
  };
  debug_qmi = 1;
  for (bool legacy_table : {true, false}) {
    if (legacy_table)
      install_transport();
    else
      qmi_set_name_table(nullptr);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(legacy_table) + " " + std::to_string(c.service) + "/" + std::to_string(c.id));
      uint8_t *m = ComposeQMUXMsg(c.service, c.id, nullptr, nullptr);
      ASSERT_NE(m, nullptr);
      m[6] = c.flags;
      LogCapture cap;
      dump_qmi(m, qmi_msg_size(m));
      free(m);
      char want[128];
      snprintf(want, sizeof(want), "Type:               %04x\t%s\n", c.id,
               legacy_table ? c.legacy_name : c.default_name);
      EXPECT_NE(cap.text().find(want), std::string::npos) << cap.text();
    }
  }
  size_t n, rows = 0;
  install_transport();
  for (size_t sl = 0; sl < 10; sl++) rows += pathiro_names()->slice_sizes[sl];
  EXPECT_EQ(rows, 201U);
  qmi_slice_rows(qmi_slice::NAS, &n);
  EXPECT_EQ(n, 35U);
  qmi_slice_rows(qmi_slice::WDA, &n);
  EXPECT_EQ(n, 8U);
  qmi_slice_rows(qmi_slice::QOS, &n);
  EXPECT_EQ(n, 0U);
  qmi_set_name_table(nullptr);
  qmi_slice_rows(qmi_slice::NAS, &n);
  EXPECT_EQ(n, 39U);
  debug_qmi = 0;
}

TEST(LegacyDetect, UeventValue) {
  char out[64];
  EXPECT_EQ(uevent_get_value("MAJOR=180\nMINOR=176\nDEVNAME=cdc-wdm0\n", out, "MINOR="), 0);
  EXPECT_STREQ(out, "176");
  EXPECT_EQ(uevent_get_value("MAJOR=180", out, "MAJOR="), -1);  // no line end
  EXPECT_EQ(uevent_get_value("MINOR=1\n", out, "MAJOR="), -1);
  std::string longv = "K=" + std::string(100, '9') + "\n";
  EXPECT_EQ(uevent_get_value(longv.c_str(), out, "K="), 0);
  EXPECT_EQ(strlen(out), 63U);
}

// A sysfs tree and a /dev directory for one detection.
class LegacyDetectTree : public ::testing::Test {
 public:
  void SetUp() override {
    devs_ = sys_.root() + "/bus/usb/devices";
    net_ = sys_.root() + "/class/net";
    sys_.dir("bus/usb/devices");
    sys_.dir("class/net");
    paths.usb_devices = devs_.c_str();
    paths.dev = dev_->path().c_str();
    paths.class_net = net_.c_str();
    wanted_adapter = nullptr;
    wait_modules_connect = 0;
  }
  void TearDown() override { paths = legacy_paths(); }
  // A modem on USB with its interface and node at interface 2.
  void usb_modem(const std::string &vendor, const std::string &ifname, const std::string &node, bool make_node) {
    std::string d = sys_.usb_device("1-1", vendor, "0125");
    sys_.net(d + ":1.2", ifname);
    sys_.node(d + ":1.2", "usbmisc", node, 180, 176);
    if (make_node) testsupport::write_file(dev_->path() + "/" + node, "");
  }
  struct Result {
    int rc;
    std::string channel, adapter, log;
  };
  Result run(bool repeat = false) {
    CM_PROFILE p{};
    LogCapture cap;
    int rc = repeat ? find_modem(&p) : detect_modem(&p);
    Result r{rc, s(p.qmichannel), s(p.usbnet_adapter), cap.text()};
    free(const_cast<char *>(p.qmichannel));
    free(const_cast<char *>(p.usbnet_adapter));
    return r;
  }
  SysfsTree sys_;
  std::unique_ptr<testsupport::TempDir> dev_{new testsupport::TempDir};
  std::string devs_, net_;
};

TEST_F(LegacyDetectTree, UsbVendors) {
  struct Case {
    const char *vendor;
    bool accepted;
  } cases[] = {{"2c7c", true}, {"2C7C", true}, {"05c6", true}, {"1E0E", true}, {"2c7d", false}, {"", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.vendor);
    sys_.reset();
    SetUp();
    usb_modem(c.vendor, "usb0", "cdc-wdm0", true);
    Result r = run();
    if (c.accepted) {
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.channel, dev_->path() + "/cdc-wdm0");
      EXPECT_EQ(r.adapter, "usb0");
      EXPECT_NE(r.log.find("Find " + devs_ + "/1-1 idVendor=" + c.vendor + " idProduct=0125\n"), std::string::npos);
      EXPECT_NE(r.log.find("Find usbnet_adapter = usb0\n"), std::string::npos);
      EXPECT_NE(r.log.find("Find qmichannel = /dev/cdc-wdm0\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.rc, -1);
      EXPECT_EQ(r.log.find("idVendor="), std::string::npos);
    }
  }
}

TEST_F(LegacyDetectTree, MissingNodeGivesTheMknodHint) {
  usb_modem("2c7c", "usb0", "cdc-wdm3", false);
  Result r = run();
  EXPECT_EQ(r.rc, 0);  // taken all the same; the access check ends the run
  std::string ch = dev_->path() + "/cdc-wdm3";
  EXPECT_NE(r.log.find(ch + " open failed\n"), std::string::npos);
  EXPECT_NE(r.log.find("please mknod " + ch + " c 180 176\n"), std::string::npos);
}

TEST_F(LegacyDetectTree, NoNodeDirectory) {
  std::string d = sys_.usb_device("1-1", "2c7c", "0125");
  sys_.net(d + ":1.2", "usb0");
  Result r = run();
  EXPECT_EQ(r.rc, -1);
  EXPECT_NE(r.log.find("no GobiQMI/usbmic/usb found in " + devs_ + "/1-1:1.2\n"), std::string::npos);
}

TEST_F(LegacyDetectTree, DevNodesWhenNoUsbDeviceMatches) {
  struct Case {
    const char *node;
    const char *iface;
    const char *wanted;
    bool found;
  } cases[] = {
      {"cdc-wdm0", "usb0", nullptr, true},  {"qcqmi1", "eth1", nullptr, true},   {"qcqmi1", "usb1", nullptr, true},
      {"cdc-wdm0", "usb1", nullptr, false}, {"cdc-wdm0", "usb0", "usb1", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.iface);
    sys_.reset();
    dev_.reset(new testsupport::TempDir);
    SetUp();
    wanted_adapter = c.wanted;
    testsupport::write_file(dev_->path() + "/" + c.node, "");
    testsupport::write_file(dev_->path() + "/ttyUSB0", "");
    sys_.dir(std::string("class/net/") + c.iface);
    Result r = run();
    EXPECT_EQ(r.rc, c.found ? 0 : -1);
    if (c.found) {
      EXPECT_EQ(r.channel, dev_->path() + "/" + c.node);
      EXPECT_EQ(r.adapter, c.iface);
    }
  }
}

TEST_F(LegacyDetectTree, InterfaceMismatchEndsWithoutWait) {
  usb_modem("2c7c", "usb0", "cdc-wdm0", true);
  sys_.dir("class/net/usb0");
  wanted_adapter = "usb1";
  Result r = run(true);
  EXPECT_EQ(r.rc, -19);
  EXPECT_NE(r.log.find("Cannot find qmichannel((null)) usbnet_adapter((null)) for pathiro modules\n"),
            std::string::npos);
}

unsigned wait_steps;
void count_and_stop(unsigned ms) {
  EXPECT_EQ(ms, 100U);
  // A stop signal clears the flag during the third round.
  if (++wait_steps == 65) wait_modules_connect = 0;
}

TEST_F(LegacyDetectTree, WaitRoundsEndWithTheStopFlag) {
  auto saved = cm_sleep_msecs;
  cm_sleep_msecs = count_and_stop;
  wait_steps = 0;
  wait_modules_connect = 1;
  Result r = run(true);
  cm_sleep_msecs = saved;
  EXPECT_EQ(r.rc, -19);
  EXPECT_EQ(wait_steps, 65U);
  size_t n = 0;
  for (size_t at = 0; (at = r.log.find("Wait for pathiro modules connect\n", at)) != std::string::npos; at++) n++;
  EXPECT_EQ(n, 3U);
}

TEST_F(LegacyDetectTree, ModemThatArrivesDuringTheWait) {
  auto saved = cm_sleep_msecs;
  static LegacyDetectTree *self;
  self = this;
  cm_sleep_msecs = [](unsigned) {
    if (++wait_steps == 30) self->usb_modem("2c7c", "usb0", "cdc-wdm0", true);
  };
  wait_steps = 0;
  wait_modules_connect = 1;
  Result r = run(true);
  cm_sleep_msecs = saved;
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.adapter, "usb0");
  EXPECT_EQ(wait_steps, 30U);
}

}  // namespace
