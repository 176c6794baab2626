// harvon-CM and its transports against real peers, inside the sandbox:
// the program's exit codes and log file, -k against running instances,
// the scan that stops an older holder of the control channel, Debian's
// qmicli against the simulated modem over a pty, the real qmi-proxy
// relaying to it, and the harvon proxy names.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/cm_proc.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/cm/qmi/qmi_transport.h"
#include "cellular/cm/core/cm_device.h"
#include "tests/cellular/counts.h"
#include "tests/cellular/sleep_seam.h"
#include "tests/support/support.h"

namespace {

using testsupport::Child;
using testsupport::read_file;
using testsupport::run;

std::string harvon() { return testsupport::build_path("cellular/cm/harvon-CM"); }
std::string sim() { return testsupport::build_path("tools/cellular/qmi-sim"); }

// Turns the simulator's log into the received requests in order, as service:message. A line with
// service=0 and msg=0x0027 gives "0:0x0027": the 8 and 4 skip the labels, and the 6 is the length
// of the hexadecimal number.
std::vector<std::string> rx_msgs(const std::string &log) {
  std::vector<std::string> v;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // A search that may only match at position 0 is a test for the start of the line, so the other
    // log lines drop out.
    if (line.rfind("rx ", 0) != 0) continue;
    size_t s = line.find("service="), m = line.find("msg=");
    v.push_back(line.substr(s + 8, line.find(' ', s) - s - 8) + ":" + line.substr(m + 4, 6));
  }
  return v;
}

class CmSystem : public ::testing::Test {
 protected:
  // The check sits in the fixture because tests here look through the running processes and signal
  // some of them. A derived fixture with its own SetUp must call this one first.
  void SetUp() override { REQUIRE_SANDBOX(); }
};

TEST_F(CmSystem, ExitCodesUsageAndLogFile) {
  testsupport::Result help = run({harvon(), "-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("] HConnectManager_Linux_V1.6.4\n"), std::string::npos);
  EXPECT_NE(help.out.find("] Usage: "), std::string::npos);
  // In turn: an unknown option, a word without an option, a PIN of two digits, and a fourth word
  // after -s, which takes at most APN, user and password.
  for (std::vector<std::string> bad :
       {std::vector<std::string>{"-x"}, {"apn"}, {"-p", "12"}, {"-s", "a", "u", "p", "x"}}) {
    bad.insert(bad.begin(), harvon());
    testsupport::Result r = run(bad);
    EXPECT_EQ(r.exit_code, 1) << bad[1];
    EXPECT_NE(r.out.find("] Usage: "), std::string::npos);
  }
  testsupport::TempDir dir;
  std::string log = dir.file("cm.log");
  // No shell is involved, so the last "&" reaches the program as an argument and must be
  // tolerated. The run gets as far as looking for a modem, finds none and still exits with 0.
  testsupport::Result r = run({harvon(), "-s", "apn", "wanuser", "farm.gate", "-p", "4711", "-f", log, "&"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("] qmidevice_detect failed\n"), std::string::npos);
  std::string text = read_file(log);
  EXPECT_NE(text.find("] qmidevice_detect failed\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("HConnectManager"), std::string::npos);  // the banner precedes the file
  // Password and PIN were given on the command line, and neither may show up in the output or in
  // the file.
  for (const std::string &s : {r.out, text}) {
    EXPECT_EQ(s.find("farm.gate"), std::string::npos);
    EXPECT_EQ(s.find("4711"), std::string::npos);
  }
  // A log file that cannot be opened is reported, but it does not stop the run.
  testsupport::Result nofile = run({harvon(), "-f", dir.file("no/such/dir/log")});
  EXPECT_EQ(nofile.exit_code, 0);
  EXPECT_NE(nofile.out.find("] Fail to open "), std::string::npos);
}

// A rejected -p value may be a mistyped PIN, whatever it holds: it never
// reaches standard output, standard error or the log file.
TEST_F(CmSystem, RejectedPinNeverShownInClear) {
  testsupport::TempDir dir;
  std::string log = dir.file("cm.log");
  const std::string word = "Staple-Battery-Horse-Correct-4711-Gate.x";
  ASSERT_EQ(word.size(), 40u);
  // Three digits, five digits, a letter at the end, a letter inside, and a long word with no
  // resemblance to a PIN.
  for (const std::string &v :
       {std::string("999"), std::string("10000"), std::string("1234x"), std::string("12a4"), word}) {
    SCOPED_TRACE(v);
    testsupport::Result r = run({harvon(), "-f", log, "-s", "3gnet", "-p", v});
    EXPECT_EQ(r.exit_code, 1);
    // The mask has four stars for 999 as well as for the word of 40 characters, so it does not
    // give away the length.
    EXPECT_EQ(count_of(r.out, "] unknow -p '****'\n"), 1u) << r.out;
    for (const std::string &s : {unstamped(r.out), r.err, read_file(log)}) EXPECT_EQ(s.find(v), std::string::npos) << s;
  }
}

TEST_F(CmSystem, HangUpSignalsOnlyTheInstanceOfThatProfile) {
  testsupport::TempDir dir;
  // The same program is copied under two names. The foreign child also has -n 1, so only its name
  // can keep it from being signalled.
  std::string fake = dir.file("harvon-CM"), other = dir.file("other-CM");
  std::string src = testsupport::build_path("tests/cellular/cellular_fake_instance");
  ASSERT_EQ(run({"cp", src, fake}).exit_code, 0);
  ASSERT_EQ(run({"cp", src, other}).exit_code, 0);
  Child two({fake, "-s", "apn", "-n", "2"});
  Child one({fake, "-s", "apn", "wanuser", "farm.gate", "-p", "4711", "-n", "1"});
  Child foreign({other, "-n", "1"});
  Child killer_of_one({fake, "-k", "1"});  // a -k run serves nothing
  // The -k run goes by command lines, so the children need time to be running their own program
  // first.
  usleep(200000);
  testsupport::Result r = run({harvon(), "-k", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("] send SIGINT to process " + std::to_string(one.pid()) + "\n"), std::string::npos) << r.out;
  // The command line is logged with the user name readable but the password and PIN masked.
  EXPECT_NE(r.out.find("/cmdline: " + fake + " -s apn wanuser ****** -p ****** -n 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("farm.gate"), std::string::npos);
  // 42 is the fake instance's own exit code, so it took the signal and ended by itself.
  EXPECT_EQ(one.wait(testsupport::event_wait_ms()).exit_code, 42);
  EXPECT_TRUE(two.running());
  EXPECT_TRUE(foreign.running());
  EXPECT_TRUE(killer_of_one.running());

  testsupport::Result none = run({harvon(), "-k", "3"});
  // Nobody serves profile 3, and a caller can tell this from the 0 of a successful hang-up.
  EXPECT_EQ(none.exit_code, 255);
  // "-n 12" serves profile 1: only its first character counts.
  Child twelve({fake, "-n", "12"});
  usleep(200000);
  EXPECT_EQ(run({harvon(), "-k", "1"}).exit_code, 0);
  EXPECT_EQ(twelve.wait(testsupport::event_wait_ms()).exit_code, 42);
  // -k 0 hangs nothing up: the program starts normally.
  testsupport::Result zero = run({harvon(), "-k", "0"});
  EXPECT_EQ(zero.exit_code, 0);
  EXPECT_NE(zero.out.find("qmidevice_detect failed"), std::string::npos);
  EXPECT_TRUE(two.running());
  // These were meant to outlast every -k run, so the test has to end them. SIGKILL works whatever
  // signals they handle.
  for (Child *c : {&two, &foreign, &killer_of_one}) c->signal(SIGKILL);
}

// Holder scan. Children of this test hold the channel; the scan runs in a
// forked scanner so that a holder started before it has the lower pid.
pid_t start_holder(const std::string &channel, bool ignore_term) {
  pid_t pid = fork();
  if (pid == 0) {
    // This must come before the open: wait_holding takes the open descriptor as the sign that the
    // holder is ready, and a SIGTERM sent between the two would still end it.
    if (ignore_term) signal(SIGTERM, SIG_IGN);
    int fd = open(channel.c_str(), O_RDWR);
    (void)fd;
    // pause returns after a handled signal. Without the loop the child would return into the
    // test's code and run it a second time.
    for (;;) pause();
  }
  return pid;
}

// A holder is a child of the test and stays a zombie until waitpid, so its /proc entry does not
// vanish when it ends; state Z counts as ended. The program name stands in brackets and may
// contain some itself, hence the search for the last one.
bool ended(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

// A holder that obeys SIGTERM may take a while to end on a loaded machine:
// the stand-in for the scan's one-second sleep waits for that, so the
// count of sleeps does not depend on the load.
int scanner_sleeps;
// With -1 there is no end to wait for, as with the holder that ignores SIGTERM.
pid_t scanner_target = -1;
// With a target this waits up to 200 times 5 ms, about the second it replaces. Without one it
// takes 20 ms, so the 16 rounds before SIGKILL last about a third of a second.
void scanner_sleep(unsigned) {
  scanner_sleeps++;
  for (int i = 0; i < 200 && scanner_target > 0 && !ended(scanner_target); i++) usleep(5000);
  if (scanner_target <= 0) usleep(20000);
}

// Runs the scan in a child after go is written; exit status: stopped * 100 + sleeps.
// target: the holder expected to end on SIGTERM, or -1.
pid_t start_scanner(const std::string &channel, int go_fd, pid_t target) {
  pid_t pid = fork();
  if (pid == 0) {
    char c;
    // Blocks until the test has both holders in place. The fork is already done by then, which
    // fixes this process's pid between theirs.
    if (read(go_fd, &c, 1) != 1) _exit(99);
    scanner_target = target;
    // Set after the fork, so the test process keeps its own sleep function.
    cm_sleep_msecs = sleepseam::seconds<scanner_sleep>;
    int stopped = cm_kill_same_device_process("/usr/sbin/harvon-CM", channel.c_str());
    // _exit leaves out the exit handlers and buffered output copied from the test process. A
    // status has eight bits, so the sum must stay below 256: 101 is one holder stopped after one
    // sleep.
    _exit(stopped * 100 + scanner_sleeps);
  }
  return pid;
}

// fork returns before the child has opened the channel, so this looks through descriptors 0 to 15
// of the process for up to 200 rounds of 5 ms.
bool wait_holding(pid_t pid, const std::string &channel) {
  for (int i = 0; i < 200; i++) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (int fd = 0; fd < 16; fd++) {
      char link[512];
      // readlink writes no terminating zero, so the text is built from the returned length.
      ssize_t n = readlink((dir + "/" + std::to_string(fd)).c_str(), link, sizeof(link) - 1);
      if (n > 0 && std::string(link, static_cast<size_t>(n)) == channel) return true;
    }
    usleep(5000);
  }
  return false;
}

TEST_F(CmSystem, HolderScanStopsOnlyOlderHolders) {
  testsupport::TempDir dir;
  std::string channel = dir.file("cdc-wdm0");
  testsupport::write_file(channel, "");
  // The obedient holder ends after SIGTERM and one sleep, giving 101. The stubborn one is given 16
  // sleeps and then SIGKILL, giving 116.
  struct Case {
    bool ignore_term;
    int status;  // scanner exit: stopped * 100 + sleeps
    int holder_signal;
  } cases[] = {{false, 101, SIGTERM}, {true, 116, SIGKILL}};
  for (const Case &c : cases) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t older = start_holder(channel, c.ignore_term);
    ASSERT_TRUE(wait_holding(older, channel));
    // The forks must stay in this order, older, scanner, newer, because the scan tells older
    // holders from newer ones by pid.
    pid_t scanner = start_scanner(channel, go[0], c.ignore_term ? -1 : older);
    pid_t newer = start_holder(channel, false);
    ASSERT_TRUE(wait_holding(newer, channel));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int st = 0;
    ASSERT_EQ(waitpid(scanner, &st, 0), scanner);
    EXPECT_EQ(WEXITSTATUS(st), c.status);
    ASSERT_EQ(waitpid(older, &st, 0), older);
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), c.holder_signal);
    // With WNOHANG, 0 means that the child exists and has not ended.
    EXPECT_EQ(waitpid(newer, &st, WNOHANG), 0);  // left alone
    kill(newer, SIGKILL);
    waitpid(newer, &st, 0);
    close(go[0]);
    close(go[1]);
  }
}

TEST_F(CmSystem, HolderScanWithoutHoldersStopsNothing) {
  testsupport::TempDir dir;
  // The file is never created, so no process can have it open.
  EXPECT_EQ(cm_kill_same_device_process("/usr/sbin/harvon-CM", dir.file("cdc-wdm9").c_str()), 0);
}

// A simulated modem on a pty, linked at dir/cdc-wdm0.
struct PtyModem {
  // The scenario file has to be written before the simulator starts, since its path goes on the
  // command line.
  explicit PtyModem(const testsupport::TempDir &dir, const std::string &scenario = "")
      : link(dir.file("qmi0")), log(dir.file("sim.log")) {
    std::vector<std::string> argv = {sim(), "--pty", link, "--log", log};
    if (!scenario.empty()) {
      testsupport::write_file(dir.file("scenario"), scenario);
      argv.push_back("--scenario");
      argv.push_back(dir.file("scenario"));
    }
    child.reset(new Child(argv));
    // Only stored here, because gtest's ASSERT macros cannot be used in a constructor. Each test
    // must check it before using the link.
    ready = child->wait_output("ready");
  }
  std::string link, log;
  std::unique_ptr<Child> child;
  bool ready;
};

TEST_F(CmSystem, QmicliReadsTheSimulatedModemOverAPty) {
  testsupport::TempDir dir;
  // The first two queries depend on these lines: the revision text is passed through, and
  // pin-state 1 shows up as enabled-not-verified.
  PtyModem modem(dir, "revision TESTREV_9\npin-state 1\n");
  ASSERT_TRUE(modem.ready);
  struct Case {
    const char *query;
    std::vector<std::string> expect;
  } cases[] = {
      {"--dms-get-revision", {"Revision: 'TESTREV_9'"}},
      {"--uim-get-card-status", {"Card state: 'present'", "PIN1 state: 'enabled-not-verified'", "PIN1 retries: '3'"}},
      {"--nas-get-signal-strength", {"Network 'lte': '-70 dBm'"}},
      {"--wds-get-current-settings", {"IPv4 address: 10.1.2.3", "IPv4 subnet mask: 255.255.255.0", "MTU: 1500"}},
  };
  // Each query is a qmicli run of its own, so the modem also has to serve one client after another
  // on the same pty.
  for (const Case &c : cases) {
    testsupport::Result r = run({"qmicli", "-d", modem.link, "--device-open-qmi", c.query});
    EXPECT_EQ(r.exit_code, 0) << c.query << r.out << r.err;
    for (const std::string &e : c.expect) EXPECT_NE(r.out.find(e), std::string::npos) << c.query << "\n" << r.out;
  }
}

// Runs the transport's reader in a thread of the test, while the test itself plays the main loop
// at the other end of the control channel.
class CmChannel : public CmSystem {
 protected:
  void SetUp() override {
    CmSystem::SetUp();
    // A socket pair carries data both ways: events come from the reader to end 0, and the order to
    // exit goes back to it.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, qmidevice_control_fd), 0);
    // Client ids, pending exchanges and events are globals and would otherwise leak from one test
    // into the next.
    memset(qmiclientId, 0, sizeof(qmiclientId));
    qmi_exchange_reset();
    qmidevice_events_reset();
    memset(&profile, 0, sizeof(profile));
    qmidev_send = QmiWwanSendQMI;
    cm_sleep_msecs = sleepseam::seconds<sleepseam::none>;
  }
  void TearDown() override {
    // The reader must be gone before its descriptors are closed, and destroying a thread that was
    // not joined ends the program. A test that never opened the channel, or has joined the reader
    // itself, skips this.
    if (reader.joinable()) {
      send_event_to_thread(CM_EVENT_THREAD_EXIT);
      reader.join();
    }
    close(qmidevice_control_fd[0]);
    close(qmidevice_control_fd[1]);
  }
  // Returns the reader's first event, or 0 if none arrives within 10 s or it cannot be read. An
  // earlier reader must have been joined, since assigning over a running thread ends the program.
  uint32_t open_channel() {
    reader = std::thread([this] { QmiWwanThread(&profile); });
    struct pollfd p = {qmidevice_control_fd[0], POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return 0;
    uint32_t e = 0;
    return qmidevice_read_event(&e, nullptr, 0) == 0 ? e : 0;
  }
  CM_PROFILE profile;
  std::thread reader;
};

TEST_F(CmChannel, DeviceNodeIsSynchronisedWithRetries) {
  testsupport::TempDir dir;
  // The simulator refuses message 0x27 of service 0 twice. The third try succeeds, so the log
  // shows 0x0027 three times before 0x0021.
  PtyModem modem(dir, "error 0 0x27 0x1A 2\n");
  ASSERT_TRUE(modem.ready);
  snprintf(profile.qmichannel, sizeof(profile.qmichannel), "%s", modem.link.c_str());
  ASSERT_EQ(open_channel(), CM_EVENT_DEVICE_CONNECTED);
  ASSERT_EQ(QmiWwanInit(&profile), 0);
  std::vector<std::string> rx = rx_msgs(read_file(modem.log));
  // Guards the range of four elements taken next.
  ASSERT_GE(rx.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(rx.begin(), rx.begin() + 4),
            (std::vector<std::string>{"0:0x0027", "0:0x0027", "0:0x0027", "0:0x0021"}));
  EXPECT_EQ(qmiclientId[QMI_SERVICE_DMS], 1);
}

TEST_F(CmChannel, HarvonProxyNameTakesTheChannelIndexAndSkipsSync) {
  struct Case {
    const char *proxy;
    uint32_t qmap_mode;
  } cases[] = {{"harvon-qmi-proxy", 0}, {"", 2}};
  for (const Case &c : cases) {
    testsupport::TempDir dir;
    Child proxy({sim(), "--listen", "harvon-qmi-proxy1", "--log", dir.file("sim.log")});
    ASSERT_TRUE(proxy.wait_output("ready"));
    // Opening the channel writes the full name into the profile, so the second round must not
    // start from the first one's result.
    memset(&profile, 0, sizeof(profile));
    snprintf(profile.proxy, sizeof(profile.proxy), "%s", c.proxy);
    snprintf(profile.qmichannel, sizeof(profile.qmichannel), "/dev/cdc-wdm1");  // never opened
    profile.qmap_mode = c.qmap_mode;
    ASSERT_EQ(open_channel(), CM_EVENT_DEVICE_CONNECTED) << c.proxy;
    EXPECT_STREQ(profile.proxy, "harvon-qmi-proxy1");
    ASSERT_EQ(QmiWwanInit(&profile), 0);
    std::vector<std::string> rx = rx_msgs(read_file(dir.file("sim.log")));
    ASSERT_FALSE(rx.empty());
    EXPECT_EQ(rx.front(), "0:0x0021");  // no SYNC through a proxy
    EXPECT_EQ(qmiclientId[QMI_SERVICE_NAS], 1);
    // The reader is stopped within the round, because the next open_channel assigns to the same
    // thread object.
    send_event_to_thread(CM_EVENT_THREAD_EXIT);
    reader.join();
    uint32_t e = 0;
    // The reader reports its end on the control channel. Left unread, this event would be the
    // first one the next round sees, in place of the connect.
    qmidevice_read_event(&e, nullptr, 0);
    EXPECT_EQ(e, CM_EVENT_DEVICE_DISCONNECTED);
    memset(qmiclientId, 0, sizeof(qmiclientId));
  }
}

TEST_F(CmChannel, RealQmiProxyCarriesTheOpenRequestAndInit) {
  testsupport::TempDir dir;
  PtyModem modem(dir);
  ASSERT_TRUE(modem.ready);
  Child proxy({"/usr/libexec/qmi-proxy", "--no-exit", "--verbose"});
  // The proxy listens once it has started; try until it answers.
  int fd = -1;
  // Up to 200 tries of 20 ms, about 4 s. The connection only proves that the proxy answers and is
  // closed again; the reader makes its own.
  for (int i = 0; i < 200 && fd < 0; i++) {
    fd = cm_open_proxy("qmi-proxy");
    if (fd < 0) usleep(20000);
  }
  ASSERT_GE(fd, 0);
  close(fd);
  snprintf(profile.proxy, sizeof(profile.proxy), "qmi-proxy");
  snprintf(profile.qmichannel, sizeof(profile.qmichannel), "%s", modem.link.c_str());
  profile.enable_ipv6 = 1;
  ASSERT_EQ(open_channel(), CM_EVENT_DEVICE_CONNECTED);
  ASSERT_EQ(QmiWwanInit(&profile), 0) << proxy.out() << proxy.err();
  for (uint8_t s :
       {QMI_SERVICE_WDS, QMI_SERVICE_WDS_IPV6, QMI_SERVICE_DMS, QMI_SERVICE_NAS, QMI_SERVICE_UIM, QMI_SERVICE_WDA})
    EXPECT_NE(qmiclientId[s], 0) << static_cast<int>(s);
  // IPv4 and IPv6 are two clients of the same WDS service, so that each family can have a call of
  // its own.
  EXPECT_NE(qmiclientId[QMI_SERVICE_WDS], qmiclientId[QMI_SERVICE_WDS_IPV6]);
  uint8_t *resp = nullptr;
  ASSERT_EQ(QmiThreadSendQMITimeout(qmi_dms_get_device_rev_id(), &resp, 10000, "rev"), 0);
  ASSERT_NE(resp, nullptr);
  const uint8_t *tlv = qmi_find_tlv(resp, qmi_msg_size(resp), 0x01);
  ASSERT_NE(tlv, nullptr);
  // The value has no terminating zero and lies inside resp, so it is copied by length before resp
  // is freed.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(qmi_tlv_value(tlv)), qmi_tlv_length(tlv)), "SIMREV_1.0");
  free(resp);
  std::vector<std::string> rx = rx_msgs(read_file(modem.log));
  int client_requests = 0;
  for (const std::string &m : rx) client_requests += m == "0:0x0022";
  // Counted at the modem, behind the proxy: one client id request for each of the six services
  // checked above.
  EXPECT_EQ(client_requests, 6);
  // Comes before the proxy is told to end, while the channel can still carry requests.
  QmiWwanDeInit();
  proxy.signal(SIGTERM);
}

}  // namespace
