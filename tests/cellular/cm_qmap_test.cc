// Data-path modes with a scripted driver: the private ioctls (answers and
// the settings handed over), the QMAP attribute and module parameter, the
// kernel's add_mux list, the MBIM mux, bridge_mode and bridge_ipv4, and
// entry indexes outside the driver's tables.
#include "cellular/cm/core/cm_qmap.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cellular/cm/core/harvon_seams.h"
#include "tests/cellular/capture.h"
#include "tests/cellular/sysfs_fixture.h"

namespace {

// Runs the data-path detection against a temporary sysfs tree and a scripted driver, then checks
// the profile, the log and the attributes written. SetUp starts from a wwan0 bound to qmi_wwan_h
// whose private ioctls are refused; each test adds the source it is about, such as a driver
// record, an attribute or a mux list, and usually calls detect(), which stores the log. Tests with
// several cases call SetUp again between them. Every ioctl is kept in calls as one of these
// records, with settings left zero unless the request hands them over.
struct ioctl_call {
  std::string ifname;
  unsigned long request;
  qmap_settings settings;
};
std::vector<ioctl_call> calls;
bool driver_answers = false;
int driver_errno = EOPNOTSUPP;
driver_rmnet_info driver_info;

int scripted_ioctl(int, const char *ifname, unsigned long request, void *data) {
  ioctl_call c{ifname, request, {}};
  // The settings are copied during the call because the buffer belongs to the caller. The call is
  // recorded before the answer is chosen, so refused requests can be checked too.
  if (request == QMI_WWAN_IOCTL_SET_QMAP_SETTINGS) memcpy(&c.settings, data, sizeof(c.settings));
  calls.push_back(c);
  if (request == QMI_WWAN_IOCTL_GET_RMNET_INFO && driver_answers) {
    memcpy(data, &driver_info, sizeof(driver_info));
    return 0;
  }
  errno = driver_errno;
  return -1;
}

// Entries 0 and 1 of the tables are filled and the rest stay zero. The mode is a parameter so that
// the same two entries can also stand behind a driver in mode 1.
void two_mux_driver(uint32_t mode) {
  memset(&driver_info, 0, sizeof(driver_info));
  driver_info.size = sizeof(driver_info);
  driver_info.rx_urb_size = 31744;
  driver_info.ep_type = 2;
  driver_info.iface_id = 4;
  driver_info.qmap_mode = mode;
  driver_info.qmap_version = 9;
  snprintf(driver_info.ifname[0], 16, "wwan0_1");
  snprintf(driver_info.ifname[1], 16, "wwan0_2");
  driver_info.mux_id[0] = 0x81;
  driver_info.mux_id[1] = 0x82;
  driver_answers = true;
}

class Qmap : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.reset();
    memset(&p, 0, sizeof(p));
    p.software_interface = 1;
    p.hardware_interface = 6;
    p.pdp = 1;
    snprintf(p.usbnet_adapter, sizeof(p.usbnet_adapter), "wwan0");
    snprintf(p.qmichannel, sizeof(p.qmichannel), "/dev/cdc-wdm0");
    calls.clear();
    driver_answers = false;
    driver_errno = EOPNOTSUPP;
    cm_ifreq_ioctl = scripted_ioctl;
    tree.dir("class/net/wwan0");
    tree.link("class/net/wwan0/device/driver", "../../../bus/usb/drivers/qmi_wwan_h");
  }
  // Each run replaces log, so checks on it see the latest detection only.
  void detect() {
    StdoutCapture cap;
    hv_qmap_mode_detect(tree.root().c_str(), &p);
    log = cap.text();
  }
  std::string attr(const std::string &rel) { return testsupport::read_file(tree.root() + "/" + rel); }
  SysfsTree tree;
  CM_PROFILE p;
  std::string log;
};

// The driver's own answer, by profile index and -m.
TEST_F(Qmap, DriverRecordPicksTheEntry) {
  // The entry is pdp - 1, so profile 2 takes entry 1 with mux id 0x82. A mux id given in advance
  // overrides that, and mode 1 uses entry 0 whatever the profile.
  struct Case {
    uint32_t mode, pdp, mux_id_in;
    uint32_t mux_id;
    const char *netcard;
  } cases[] = {
      {2, 2, 0, 0x82, "wwan0_2"},
      {2, 1, 0, 0x81, "wwan0_1"},
      {2, 2, 0x81, 0x81, "wwan0_1"},  // -m 1 wins over -n 2
      {1, 2, 0, 0x81, "wwan0_1"},     // one mux interface: always the first
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.netcard);
    // gtest runs SetUp once per test, not once per case. It also clears the profile and
    // driver_answers, so it has to come before the driver is scripted and the case's values are
    // set.
    SetUp();
    two_mux_driver(c.mode);
    p.pdp = c.pdp;
    p.mux_id = c.mux_id_in;
    detect();
    EXPECT_EQ(p.qmap_mode, c.mode);
    EXPECT_EQ(p.mux_id, c.mux_id);
    EXPECT_STREQ(p.qmapnet_adapter, c.netcard);
    EXPECT_EQ(p.qmap_size, 31744u);
    EXPECT_EQ(p.qmap_version, 9u);
    EXPECT_STREQ(p.driver_name, "qmi_wwan_h");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].ifname, "wwan0");
    // 0x89F3 is the kernel's SIOCDEVPRIVATE, 0x89F0, plus 3.
    EXPECT_EQ(calls[0].request, 0x89F3u);
  }
  char want[160];
  // The log is the one of the last case, mode 1 with profile 2, which ends up on the first
  // interface.
  snprintf(want, sizeof(want),
           "] qmap_mode = 1, qmap_version = 9, qmap_size = 31744, muxid = 0x81, qmap_netcard = wwan0_1\n");
  EXPECT_NE(log.find(want), std::string::npos) << log;
}

TEST_F(Qmap, EntryOutsideTheTablesIsRefused) {
  // Profile 0 would give entry -1 and profile 9 entry 8. Both must be refused before anything is
  // read from the tables, leaving the profile without QMAP.
  for (uint32_t pdp : {0u, 9u}) {
    SetUp();
    two_mux_driver(2);
    p.pdp = pdp;
    detect();
    EXPECT_EQ(p.qmap_mode, 0u) << pdp;
    EXPECT_STREQ(p.qmapnet_adapter, "");
    EXPECT_NE(log.find("out of range"), std::string::npos) << log;
  }
  SetUp();
  two_mux_driver(2);
  // A mux id given in advance is checked as well: counted from 0x81, 0x90 would be entry 15.
  p.mux_id = 0x90;
  detect();
  EXPECT_EQ(p.qmap_mode, 0u);
}

TEST_F(Qmap, DriverWithoutTheIoctlIsSilent) {
  detect();
  EXPECT_EQ(p.qmap_mode, 0u);
  EXPECT_EQ(p.rmnet_info.size, 0u);
  EXPECT_EQ(log, "");
  // "Operation not supported" only means the driver lacks the ioctl and is not logged; any other
  // error, here EPERM, is.
  driver_errno = EPERM;
  detect();
  EXPECT_NE(log.find("] ioctl(0x89f3, qmap_settings) errno:1 (Operation not permitted), rc=-1\n"), std::string::npos)
      << log;
}

TEST_F(Qmap, QmapModeAttribute) {
  // With no driver record the values are derived: profile 3 gives mux id 0x80 + 3 = 0x83 and
  // interface wwan0.3, while a preset 0x82 gives wwan0.2. Mode 1 always means 0x81 on the plain
  // wwan0. The size is 16384 unless a qmap_size attribute says otherwise.
  struct Case {
    const char *where, *mode;
    uint32_t pdp, mux_id_in;
    const char *qmap_size;
    uint32_t mux_id, size;
    const char *netcard;
  } cases[] = {
      {"class/net/wwan0/qmap_mode", "4\n", 3, 0, nullptr, 0x83, 16384, "wwan0.3"},
      {"class/net/wwan0/qmap_mode", "4\n", 3, 0, "4096\n", 0x83, 4096, "wwan0.3"},
      {"class/net/wwan0/qmap_mode", "4\n", 3, 0x82, nullptr, 0x82, 16384, "wwan0.2"},
      {"module/qmi_wwan_h/parameters/qmap_mode", "1\n", 3, 0, nullptr, 0x81, 16384, "wwan0"},
      {"class/net/wwan0/device/driver/module/parameters/qmap_mode", "2\n", 1, 0, nullptr, 0x81, 16384, "wwan0.1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.where) + " " + c.mode);
    SetUp();
    // The tree is rebuilt because the last layout needs device itself to be a link, to the USB
    // interface directory, and SetUp has already put a driver link beneath that path.
    tree.reset();
    tree.dir("class/net/wwan0");
    if (strstr(c.where, "device/driver/module")) {
      tree.dir("bus/usb/drivers/qmi_wwan_h/module/parameters");
      tree.dir("bus/usb/devices/1-1:1.4");
      tree.link("class/net/wwan0/device", "../../../bus/usb/devices/1-1:1.4");
      tree.link("bus/usb/devices/1-1:1.4/driver", "../../drivers/qmi_wwan_h");
    } else {
      tree.link("class/net/wwan0/device/driver", "../../../bus/usb/drivers/qmi_wwan_h");
    }
    tree.file(c.where, c.mode);
    if (c.qmap_size) tree.file("class/net/wwan0/qmap_size", c.qmap_size);
    p.pdp = c.pdp;
    p.mux_id = c.mux_id_in;
    detect();
    EXPECT_EQ(p.mux_id, c.mux_id);
    EXPECT_STREQ(p.qmapnet_adapter, c.netcard);
    EXPECT_EQ(p.qmap_size, c.size);
    EXPECT_EQ(p.qmap_version, 5u);
  }
}

TEST_F(Qmap, KernelAddMuxList) {
  tree.dir("class/net/qmimux1");
  // Profile 2 picks the second line, 0x82, and the interface numbered one lower, qmimux1.
  tree.file("class/net/wwan0/qmi/add_mux", "0x81\n0x82\n");
  p.pdp = 2;
  detect();
  EXPECT_EQ(p.qmap_mode, 2u);
  EXPECT_EQ(p.mux_id, 0x82u);
  EXPECT_STREQ(p.qmapnet_adapter, "qmimux1");
  EXPECT_NE(log.find("] If use QMAP by /sys/class/net/wwan0/qmi/add_mux\n"), std::string::npos) << log;

  // Only for a cdc-wdm channel; an entry past the list is refused.
  SetUp();
  tree.dir("class/net/qmimux1");
  snprintf(p.qmichannel, sizeof(p.qmichannel), "/dev/qcqmi0");
  p.pdp = 2;
  detect();
  EXPECT_EQ(p.qmap_mode, 0u);
  SetUp();
  // qmimux2 exists, so the refusal comes from the list, which has two lines and no third for
  // profile 3.
  tree.dir("class/net/qmimux2");
  tree.file("class/net/wwan0/qmi/add_mux", "0x81\n0x82\n");
  p.pdp = 3;
  detect();
  EXPECT_EQ(p.qmap_mode, 0u);
  EXPECT_NE(log.find("out of range"), std::string::npos) << log;
}

TEST_F(Qmap, MbimMux) {
  p.software_interface = 2;
  p.pdp = 2;
  tree.dir("class/net/wwan0.2");
  detect();
  EXPECT_EQ(p.qmap_mode, 4u);
  // MBIM uses the profile number itself as the id, without the 0x80 that the QMI cases add. The
  // same holds below, where the driver's record supplies the mode and the interface name but the
  // id stays 2, not 0x82.
  EXPECT_EQ(p.mux_id, 2u);
  EXPECT_STREQ(p.qmapnet_adapter, "wwan0.2");
  EXPECT_NE(log.find("] mbim_qmap_mode = 4, vlan_id = 0x02, qmap_netcard = wwan0.2\n"), std::string::npos) << log;

  SetUp();
  p.software_interface = 2;
  p.hardware_interface = 5;
  p.pdp = 2;
  two_mux_driver(2);
  detect();
  EXPECT_EQ(p.qmap_mode, 2u);
  EXPECT_EQ(p.mux_id, 2u);
  EXPECT_STREQ(p.qmapnet_adapter, "wwan0_2");
}

TEST_F(Qmap, BridgeModeWritten) {
  for (uint32_t bridge : {0u, 1u}) {
    SetUp();
    // The attribute has to exist beforehand: detection writes to it but does not create it.
    tree.file("class/net/wwan0/bridge_mode", "");
    p.enable_bridge = bridge;
    detect();
    EXPECT_EQ(attr("class/net/wwan0/bridge_mode"), bridge ? "01\n" : "00\n");
  }
  // A driver without the attribute: nothing made up.
  SetUp();
  detect();
  EXPECT_NE(access((tree.root() + "/class/net/wwan0/bridge_mode").c_str(), F_OK), 0);
}

TEST_F(Qmap, BridgeAddressHandedToTheDriver) {
  p.ipv4.Address = 0x0A010203;
  tree.file("class/net/wwan0/bridge_ipv4", "");
  tree.file("class/net/wwan0/bridge_mode", "1\n");
  StdoutCapture cap;
  EXPECT_EQ(hv_bridge_mode_detect(tree.root().c_str(), &p), 1);
  EXPECT_EQ(attr("class/net/wwan0/bridge_ipv4"), "0xa010203");
  EXPECT_NE(cap.text().find("] echo '0xa010203' > " + tree.root() + "/class/net/wwan0/bridge_ipv4\n"),
            std::string::npos);

  // Module parameters with QMAP mode 2: the mux id follows.
  tree.reset();
  // The attributes below wwan0 are gone after the reset, so the module parameters are the ones
  // found. Their path contains the driver name, which has to be set by hand because detect() has
  // not run in this test.
  tree.file("module/qmi_wwan_h/parameters/bridge_mode", "1\n");
  tree.file("module/qmi_wwan_h/parameters/bridge_ipv4", "");
  snprintf(p.driver_name, sizeof(p.driver_name), "qmi_wwan_h");
  snprintf(p.qmapnet_adapter, sizeof(p.qmapnet_adapter), "wwan0_1");
  p.qmap_mode = 2;
  p.mux_id = 0x81;
  EXPECT_EQ(hv_bridge_mode_detect(tree.root().c_str(), &p), 1);
  // With QMAP mode 2 the mux id follows in decimal: 0x81 is 129.
  EXPECT_EQ(attr("module/qmi_wwan_h/parameters/bridge_ipv4"), "0xa010203:129");

  // Bridge off, or no attributes at all.
  tree.file("module/qmi_wwan_h/parameters/bridge_mode", "0\n");
  EXPECT_EQ(hv_bridge_mode_detect(tree.root().c_str(), &p), 0);
  tree.reset();
  EXPECT_EQ(hv_bridge_mode_detect(tree.root().c_str(), &p), 0);
}

TEST_F(Qmap, SettingsHandedToTheDriver) {
  qmap_settings s = {32, 16384, 2, 4, 0x81, 11, 8192, 0};
  StdoutCapture cap;
  // The scripted driver refuses the call, yet the record shows the structure arrived byte for
  // byte. Here even "not supported" is logged, unlike when the driver's record is asked for.
  hv_set_driver_qmap_setting(&p, &s);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request, 0x89F2u);
  EXPECT_EQ(memcmp(&calls[0].settings, &s, sizeof(s)), 0);
  EXPECT_NE(cap.text().find("] ioctl(0x89f2, qmap_settings) failed: Operation not supported, rc=-1\n"),
            std::string::npos);
}

}  // namespace
