// The edition tests' in-process modem: the simulator on a datagram pair,
// the cdc-wdm reader, the requests it got and the programs started.
#ifndef TESTS_CELLULAR_LEGACY_EDITIONS_SIM_H
#define TESTS_CELLULAR_LEGACY_EDITIONS_SIM_H

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cellular/common/cm_events.h"
#include "cellular/common/cm_file.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_editions.h"
#include "cellular/legacy/legacy_link.h"
#include "cellular/legacy/legacy_main.h"
#include "cellular/legacy/legacy_qmi.h"
#include "cellular/legacy/legacy_requests.h"
#include "cellular/legacy/legacy_seams.h"
#include "tests/cellular/driven_clock.h"
#include "tests/cellular/legacy_editions_fixture.h"
#include "tests/cellular/legacy_sim_pair.h"
#include "tests/support/support.h"
#include "tools/cellular/qmi_sim.h"

namespace editions {

using namespace legacy;

using legacysim::on_program;
using legacysim::programs;
using legacysim::rec_mutex;
using legacysim::recorded_programs;
using legacysim::seen;

// Runs one legacy edition against a simulated modem inside the test process. A test picks its
// edition with use(), then start() brings up the modem, lets QmiWwanInit() open the session and
// empties the request record, so order() sees what comes afterwards. starts() goes another way and
// decodes the dials from the simulator's log. SetUp() points global paths, resolver files and
// hooks at a temporary directory and recorders; TearDown() stops the modem before it puts them
// back. Programs are matched by the beginning of the recorded command.
inline bool program_ran(const std::string &prefix) {
  for (const std::string &p : recorded_programs())
    if (p.rfind(prefix, 0) == 0) return true;
  return false;
}

// One START_NETWORK_INTERFACE as the modem got it.
struct Start {
  uint8_t service, family;
  int auth;  // -1: none sent
  bool operator==(const Start &o) const { return service == o.service && family == o.family && auth == o.auth; }
};
// The casts make the two bytes print as numbers; a uint8_t would go out as a character. gtest uses
// this operator when a comparison of Start values fails.
inline std::ostream &operator<<(std::ostream &o, const Start &s) {
  return o << "{" << int(s.service) << "," << int(s.family) << "," << s.auth << "}";
}

class EditionSim : public ::testing::Test {
 protected:
  void use(const legacy_edition &e) { scope.reset(new EditionScope(e)); }
  void SetUp() override {
    legacysim::fresh_process();
    // A fatal assertion inside fresh_process() leaves just that function, so the failure is tested
    // here to stop the rest of the setup.
    if (HasFatalFailure()) return;
    cdma_network = 0;
    memset(&profile, 0, sizeof(profile));
    profile.pdp = 1;
    profile.ip_family = 4;
    profile.qmichannel = "/dev/cdc-wdm0";
    // No such interface here: the kernel has no address for it.
    profile.usbnet_adapter = "nosuch0";
    // The flag is read here, so a test that wants real programs has to clear it before SetUp()
    // runs, for example in a derived fixture's constructor.
    if (record) legacy_start_program = legacysim::record_program;
    legacysim::clear_records();
    qmisim::set_request_hook(legacysim::record_request);
    saved_paths = paths;
    inet6 = dir.file("if_inet6");
    testsupport::write_file(inet6, "00000000000000000000000000000001 01 80 10 80       lo\n");
    // The global keeps a bare pointer into the member string, so inet6, like resolv and
    // resolv_lock below, must not change while the test runs.
    paths.if_inet6 = inet6.c_str();
    paths.class_net = dir.path().c_str();
    resolv = dir.file("resolv.conf");
    drelko_resolv_conf = resolv.c_str();
    resolv_lock = dir.file("resolv.conf.lock");
    cm_resolv_lock = resolv_lock.c_str();
    sim_log = dir.file("sim.log");
  }
  void TearDown() override {
    // The modem's threads first: they read the hooks.
    modem.stop();
    qmisim::set_request_hook(nullptr);
    qmisim::set_event_fd(-1);
    on_program = nullptr;
    stop_log_writers = nullptr;
    for (int *fds : {main_control_fd, qmidevice_control_fd}) close(fds[0]), close(fds[1]);
    for (int fd : events) close(fd);
    qmi_exchange_reset();
    paths = saved_paths;
    drelko_resolv_conf = "/etc/resolv.conf";
    cm_resolv_lock = CM_RESOLV_LOCK;
    signal(SIGTERM, SIG_DFL);
    scope.reset();
  }
  void start(const qmisim::Scenario &s) {
    ASSERT_EQ(pipe(events), 0);
    qmisim::set_event_fd(events[0]);
    modem.start(s, sim_log);
    // The hook captures this fixture, so TearDown() has to clear it before the object dies.
    stop_log_writers = [this] { modem.stop_reader(); };
    ASSERT_EQ(QmiWwanInit(&profile), 0);
    std::lock_guard<std::mutex> lock(rec_mutex);
    seen.clear();
  }
  // The event is one byte on the write end of the pipe whose read end start() gave to the
  // simulator, so start() must have run first.
  void drop_call() {
    ssize_t n = write(events[1], &qmisim::EVENT_DROP_CALL, 1);
    (void)n;
  }
  // "service:msg" of the requests since start(), control messages left out.
  std::vector<std::string> order() { return legacysim::order(); }
  std::vector<uint32_t> times_of(uint8_t service, uint16_t msg) { return legacysim::times_of(service, msg); }
  // The dials the modem got, from the bytes in its log.
  std::vector<Start> starts() {
    std::vector<Start> v;
    std::istringstream in(testsupport::read_file(sim_log));
    for (std::string line; std::getline(in, line);) {
      if (line.find(" msg=0x0020 ") == std::string::npos || line.rfind("rx service=1 ", 0) != 0) continue;
      std::string hex = line.substr(line.find("bytes=") + 6);
      std::vector<uint8_t> m;
      // Two hex digits make one byte, so "20" gives 0x20; a lone last digit is dropped.
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        m.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
      const uint8_t *fam = qmi_find_tlv(m.data(), m.size(), 0x19);
      const uint8_t *auth = qmi_find_tlv(m.data(), m.size(), 0x16);
      // Byte 4 of the frame is the QMUX service. A missing family TLV is reported as 0, a missing
      // auth TLV as -1, which keeps "not sent" apart from a sent 0.
      v.push_back(Start{m.size() > 4 ? m[4] : uint8_t(0), fam ? qmi_tlv_value(fam)[0] : uint8_t(0),
                        auth ? qmi_tlv_value(auth)[0] : -1});
    }
    return v;
  }

  // false: programs really run (the sandbox's tests).
  bool record = true;
  std::unique_ptr<EditionScope> scope;
  testsupport::TempDir dir;
  std::string inet6, resolv, resolv_lock, sim_log;
  legacy_paths saved_paths;
  CM_PROFILE profile;
  legacysim::ModemPair modem;
  int events[2] = {-1, -1};
};

}  // namespace editions

#endif
