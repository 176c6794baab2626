// Modem detection over fixture sysfs trees: the USB layouts (cdc-wdm,
// GobiQMI, the old GobiNet layout, MBIM, ECM with an AT port), the -i
// filter, the node creation request, MHI buses, SIPA, and the failures.
// Node creation goes through a recording seam here; the real mknod runs
// in the sandboxed test.
#include "cellular/cm/core/cm_detect.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "cellular/cm/core/harvon_seams.h"
#include "tests/cellular/capture.h"
#include "tests/cellular/sysfs_fixture.h"

namespace {

// Builds small sysfs trees and runs the detection functions on them, then checks the channel,
// interface name, profile fields and log text they leave. For each test the fixture points
// cm_mknod at a recorder, so a request for a device node lands in a list and not in /dev. USB
// cases go through usb(), which resets the buffers and captures the log; MHI and SIPA cases call
// their detectors directly. The tree and profile carry over between calls within a test, so a test
// needing a clean start resets them itself.
struct mknod_call {
  std::string path;
  mode_t mode;
  dev_t dev;
};
std::vector<mknod_call> mknods;
// Always fails, so detection takes its path for a node that could not be made: the channel is
// still reported and the log asks the operator to create it.
int record_mknod(const char *path, mode_t mode, dev_t dev) {
  mknods.push_back({path, mode, dev});
  errno = EPERM;
  return -1;
}

class Detect : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&profile, 0, sizeof(profile));
    mknods.clear();
    cm_mknod = record_mknod;
  }
  // cm_mknod is a global that outlives the fixture, so the real call is put back for whatever test
  // runs next.
  void TearDown() override { cm_mknod = mknod; }
  // netif is both input and output: on entry it holds the wanted interface name, empty for no
  // filter, and on success the name found. It is rewritten on every call so that an earlier result
  // does not act as a filter.
  int usb(const char *wanted = "") {
    snprintf(netif, sizeof(netif), "%s", wanted);
    channel[0] = 0;
    StdoutCapture cap;
    int r = qmidevice_detect(tree.root().c_str(), channel, netif, sizeof(channel), &profile);
    // Replaces the log of the previous call, so a check after usb() sees only the latest
    // detection.
    log = cap.text();
    return r;
  }
  SysfsTree tree;
  CM_PROFILE profile;
  char channel[32], netif[32];
  std::string log;
};

// One modem per row: the layout, what detection reports and the protocol.
TEST_F(Detect, UsbLayouts) {
  struct Case {
    const char *name;
    void (*build)(SysfsTree &);
    const char *channel, *netif;
    unsigned type;
    uint32_t vendor_kind;
  };
  const Case cases[] = {
      {"cdc-wdm",
       [](SysfsTree &t) {
         std::string d = t.usb_device("1-1", "2c7c", "0125");
         std::string i = t.usb_interface(d, 4, "ff", "ff", "ff");
         t.net(i, "wwan0");
         t.node(i, "usbmisc", "cdc-wdm0");
       },
       "/dev/cdc-wdm0", "wwan0", 1, 0},
      {"GobiQMI",
       [](SysfsTree &t) {
         std::string d = t.usb_device("2-1", "1e0e", "9001");
         std::string i = t.usb_interface(d, 5, "ff", "ff", "ff", "GobiNet");
         t.net(i, "usb0");
         t.node(i, "GobiQMI", "qcqmi0");
       },
       "/dev/qcqmi0", "usb0", 1, 1},
      {"old GobiNet layout",
       [](SysfsTree &t) {
         // In this layout kind and name share one entry joined by a colon: net:usb0 gives usb0,
         // and GobiQMI:qcqmi0 gives /dev/qcqmi0.
         std::string d = t.usb_device("1-1", "05c6", "9215");
         std::string i = t.usb_interface(d, 4, "ff", "ff", "ff", "GobiNet");
         t.file(i + "/net:usb0", "");
         t.file(i + "/GobiQMI:qcqmi0", "");
       },
       "/dev/qcqmi0", "usb0", 1, 0},
      {"MBIM",
       [](SysfsTree &t) {
         std::string d = t.usb_device("1-2", "1e2d", "00b3");
         std::string i = t.usb_interface(d, 0, "02", "0e", "00", "cdc_mbim");
         t.net(i, "wwan0");
         t.node(i, "usbmisc", "cdc-wdm1");
       },
       "/dev/cdc-wdm1", "wwan0", 2, 2},
      {"ECM beside the AT port of interface 4",
       [](SysfsTree &t) {
         // The network function is on interface 5 and the serial port on interface 4 of the same
         // device, so the channel must come from a sibling directory, here :1.4/ttyUSB3.
         std::string d = t.usb_device("1-1", "2c7c", "0900");
         std::string i = t.usb_interface(d, 5, "02", "06", "00", "cdc_ether");
         t.net(i, "usb0");
         t.usb_interface(d, 4, "ff", "00", "00", "option");
         t.dir(d + ":1.4/ttyUSB3");
       },
       "/dev/ttyUSB3", "usb0", 3, 0},
      {"RNDIS with the newer tty directory",
       [](SysfsTree &t) {
         // The port is one level deeper here, under tty/, and on interface 3. RNDIS reports the
         // same type, 3, as ECM.
         std::string d = t.usb_device("1-1", "2c7c", "6005");
         std::string i = t.usb_interface(d, 0, "e0", "01", "03", "rndis_host");
         t.net(i, "usb0");
         t.dir(d + ":1.3/tty/ttyACM2");
       },
       "/dev/ttyACM2", "usb0", 3, 0},
      {"unlisted vendor without announcement",
       [](SysfsTree &t) {
         std::string d = t.usb_device("3-1", "1234", "5678", 1);
         std::string i = t.usb_interface(d, 2, "ff", "ff", "ff");
         t.net(i, "wwan1");
         t.node(i, "usb", "cdc-wdm3");
       },
       "/dev/cdc-wdm3", "wwan1", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh tree the modem of the previous row would still be there to be found; the
    // profile is cleared below for the same reason, so no old field can satisfy a check.
    tree.reset();
    c.build(tree);
    memset(&profile, 0, sizeof(profile));
    ASSERT_EQ(usb(), 1) << log;
    EXPECT_STREQ(channel, c.channel);
    EXPECT_STREQ(netif, c.netif);
    EXPECT_EQ(get_driver_type(&profile), c.type);
    EXPECT_EQ(profile.usb_vendor_kind, c.vendor_kind);
    // The old GobiNet layout ends the scan without the two lines.
    bool old = strcmp(c.name, "old GobiNet layout") == 0;
    // Both sides are booleans: the line must be present in every row but the old GobiNet one, and
    // absent there.
    EXPECT_EQ(log.find(std::string("] Auto find qmichannel = ") + c.channel + "\n") != std::string::npos, !old) << log;
    // Only the unlisted vendor lacks this line; the old GobiNet row does have it.
    EXPECT_EQ(log.find("] Find ") != std::string::npos, strcmp(c.name, "unlisted vendor without announcement") != 0);
  }
}

TEST_F(Detect, IdentityAndInterfaceFacts) {
  std::string d = tree.usb_device("1-1", "2c7c", "0125");
  std::string i = tree.usb_interface(d, 4, "ff", "ff", "ff");
  tree.net(i, "wwan0");
  tree.node(i, "usbmisc", "cdc-wdm0");
  ASSERT_EQ(usb(), 1);
  EXPECT_EQ(profile.idVendor, 0x2C7Cu);
  EXPECT_EQ(profile.idProduct, 0x125u);
  EXPECT_EQ(profile.busnum, 1u);
  EXPECT_EQ(profile.devnum, 3u);
  EXPECT_EQ(profile.bNumInterfaces, 5u);
  EXPECT_STREQ(profile.interface_driver, "qmi_wwan");
  // The ids are parsed as hex and printed again, so product 0125 appears as 0x125 without its
  // leading zero, while bus and device are padded to three digits.
  EXPECT_NE(log.find("] Find " + tree.root() +
                     "/bus/usb/devices/1-1 idVendor=0x2c7c idProduct=0x125, bus=0x001, dev=0x003\n"),
            std::string::npos)
      << log;
}

TEST_F(Detect, InterfaceFilterPicksTheSecondModem) {
  for (const char *n : {"1-1", "1-2"}) {
    std::string d = tree.usb_device(n, "2c7c", "0125");
    std::string i = tree.usb_interface(d, 4, "ff", "ff", "ff");
    bool second = strcmp(n, "1-2") == 0;
    tree.net(i, second ? "wwan1" : "wwan0");
    tree.node(i, "usbmisc", second ? "cdc-wdm1" : "cdc-wdm0");
  }
  // The first modem is complete and would match without a filter, so getting wwan1 shows that the
  // scan goes on past a modem with another interface name.
  ASSERT_EQ(usb("wwan1"), 1);
  EXPECT_STREQ(channel, "/dev/cdc-wdm1");
  EXPECT_STREQ(netif, "wwan1");
  EXPECT_EQ(usb("wwan9"), 0);
  EXPECT_NE(log.find("] network interface 'wwan9' or qmidev '' is not exist\n"), std::string::npos) << log;
}

// Four devices, each unusable for a different reason, share one tree. Messages about both 1-3 and
// 1-4 must appear in the same log, so rejecting one device must not end the scan.
TEST_F(Detect, SkippedDevicesAndFailures) {
  // Unreadable vendor, a root hub, and an ECM modem whose product has no AT port.
  std::string d = tree.usb_device("1-1", "", "0125");
  tree.net(tree.usb_interface(d, 4, "ff", "ff", "ff"), "wwan0");
  d = tree.usb_device("usb1", "1d6b", "0002");
  tree.net(tree.usb_interface(d, 0, "ff", "ff", "ff"), "wwan5");
  d = tree.usb_device("1-3", "2c7c", "0999");
  tree.net(tree.usb_interface(d, 4, "02", "06", "00", "cdc_ether"), "usb0");
  // A class triple of no protocol.
  d = tree.usb_device("1-4", "2c7c", "0125");
  tree.net(tree.usb_interface(d, 4, "08", "06", "50", "usb-storage"), "usb1");
  EXPECT_EQ(usb(), 0);
  EXPECT_NE(log.find("] unknow at interface for USB idProduct:0999\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] get_driver_type unknow bInterfaceClass=8, bInterfaceSubClass=6\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] network interface '' or qmidev '' is not exist\n"), std::string::npos) << log;
  // The hub carries an interface with an otherwise acceptable class triple, so the absence of its
  // name shows that it was passed over as a device.
  EXPECT_EQ(log.find("wwan5"), std::string::npos);
}

TEST_F(Detect, MissingNodeIsRequestedFromUevent) {
  std::string d = tree.usb_device("1-1", "2c7c", "0125");
  std::string i = tree.usb_interface(d, 4, "ff", "ff", "ff");
  tree.net(i, "wwan0");
  tree.node(i, "usbmisc", "cdc-wdm7", 180, 7);
  ASSERT_EQ(usb(), 1);
  EXPECT_STREQ(channel, "/dev/cdc-wdm7");  // also when it could not be made
  ASSERT_EQ(mknods.size(), 1u);
  EXPECT_EQ(mknods[0].path, "/dev/cdc-wdm7");
  EXPECT_EQ(mknods[0].mode, static_cast<mode_t>(S_IFCHR | 0600));
  EXPECT_EQ(mknods[0].dev, makedev(180, 7));
  EXPECT_NE(log.find("] access /dev/cdc-wdm7  failed, errno: 2 (No such file or directory)\n"), std::string::npos);
  EXPECT_NE(log.find("] please mknod /dev/cdc-wdm7 c 180 7\n"), std::string::npos) << log;

  // Tried again at the next detection; without numbers nothing is tried.
  ASSERT_EQ(usb(), 1);
  // The recorder created nothing, so the node is still missing and a second request follows. The
  // count stays at 2 further down, where the uevent file gives no numbers.
  EXPECT_EQ(mknods.size(), 2u);
  tree.reset();
  d = tree.usb_device("1-1", "2c7c", "0125");
  i = tree.usb_interface(d, 4, "ff", "ff", "ff");
  tree.net(i, "wwan0");
  tree.node(i, "usbmisc", "cdc-wdm7");
  ASSERT_EQ(usb(), 1);
  EXPECT_EQ(mknods.size(), 2u);
  EXPECT_NE(log.find("] get major and minor failed\n"), std::string::npos);
}

TEST_F(Detect, NodeNamesThatMayBeCreated) {
  // Accepted names are a known prefix followed by a short number. A missing number, four digits, a
  // sign or a trailing letter is refused, which keeps a name read from sysfs from choosing an
  // arbitrary node.
  for (const char *ok : {"cdc-wdm0", "cdc-wdm12", "qcqmi1"}) EXPECT_TRUE(cm_node_name_ok(ok)) << ok;
  for (const char *bad : {"cdc-wdm", "cdc-wdm0x", "sda", "qcqmi1234", "cdc-wdm-1", "null", ""})
    EXPECT_FALSE(cm_node_name_ok(bad)) << bad;
  // A kernel that names its node otherwise gets the hint, not a node.
  std::string d = tree.usb_device("1-1", "2c7c", "0125");
  std::string i = tree.usb_interface(d, 4, "ff", "ff", "ff");
  tree.net(i, "wwan0");
  tree.node(i, "usbmisc", "sda", 8, 0);
  ASSERT_EQ(usb(), 1);
  // The name is refused before cm_mknod is reached, yet detection still succeeds and the hint
  // carries the numbers from uevent.
  EXPECT_TRUE(mknods.empty());
  EXPECT_NE(log.find("] please mknod /dev/sda c 8 0\n"), std::string::npos) << log;
}

TEST_F(Detect, SysfsReaders) {
  tree.file("hex", "2c7c\n");
  tree.file("dec", "12\n");
  tree.file("junk", "zz\n");
  tree.file("huge", "99999999999999999999\n");
  // The order matters: MINORX=4 stands before both MINOR lines, so a lookup of MINOR stops there
  // and returns 4, never reaching the overlong value or the 3. The lower-case major line shows
  // that case is ignored.
  tree.file("ue", "major=189\nMINORX=4\nMINOR=0012345678901234567\nMINOR=3\n");
  const std::string r = tree.root() + "/";
  EXPECT_EQ(read_sysfs_int((r + "hex").c_str(), 16), 0x2C7C);
  EXPECT_EQ(read_sysfs_int((r + "dec").c_str(), 10), 12);
  EXPECT_EQ(read_sysfs_int((r + "junk").c_str(), 10), -1);
  // A value too large for the result gives -1, the same as junk or a missing file, so callers
  // cannot tell these failures apart.
  EXPECT_EQ(read_sysfs_int((r + "huge").c_str(), 10), -1);
  EXPECT_EQ(read_sysfs_int((r + "none").c_str(), 10), -1);
  EXPECT_EQ(uevent_read_int((r + "ue").c_str(), "MAJOR"), 189);
  // Key compared over its own length; the first matching line decides.
  EXPECT_EQ(uevent_read_int((r + "ue").c_str(), "MINOR"), 4);
  EXPECT_EQ(uevent_read_int((r + "ue").c_str(), "DEVNAME"), -1);
  char out[8];
  tree.dir("d/.hidden");
  tree.dir("d/ttyUSB10");
  // Eight bytes hold seven characters and the terminator, so ttyUSB10 comes back as ttyUSB1, still
  // with a return of 0.
  EXPECT_EQ(dir_first_entry((r + "d").c_str(), out, sizeof(out), "tty"), 0);
  EXPECT_STREQ(out, "ttyUSB1");  // cut to the buffer
  // No matching entry is not an error: the result is 0 with an empty string, and -1 is kept for a
  // directory that cannot be opened. Callers must therefore check the string as well.
  EXPECT_EQ(dir_first_entry((r + "d").c_str(), out, sizeof(out), "x"), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(dir_first_entry((r + "nodir").c_str(), out, sizeof(out), ""), -1);
}

TEST_F(Detect, MhiBuses) {
  // Maker's bus with only an MBIM sibling.
  tree.dir("bus/mhi_h/devices/0306_00.01.00_IP_HW0/net/rmnet_mhi0");
  tree.dir("bus/mhi_h/devices/0306_00.01.00_MBIM/mhi_uci_h/mhi_MBIM");
  tree.dir("bus/mhi_h/devices/0306_00.01.00_DIAG");
  char ch[32] = "", ni[32] = "";
  StdoutCapture cap;
  ASSERT_EQ(mhidevice_detect(tree.root().c_str(), ch, ni, &profile), 1);
  EXPECT_STREQ(ch, "/dev/mhi_MBIM");
  EXPECT_STREQ(ni, "rmnet_mhi0");
  EXPECT_EQ(profile.software_interface, 2u);

  // A QMI channel wins over MBIM; the filter refuses another name.
  tree.dir("bus/mhi_h/devices/0306_00.01.00_QMI0/mhi_uci_h/mhi_QMI0");
  // Both buffers are emptied because ni is read as a filter on entry; the name left by the
  // previous call would restrict this one.
  ch[0] = ni[0] = 0;
  ASSERT_EQ(mhidevice_detect(tree.root().c_str(), ch, ni, &profile), 1);
  EXPECT_STREQ(ch, "/dev/mhi_QMI0");
  EXPECT_EQ(profile.software_interface, 1u);
  snprintf(ni, sizeof(ni), "rmnet_mhi1");
  ch[0] = 0;
  EXPECT_EQ(mhidevice_detect(tree.root().c_str(), ch, ni, &profile), 0);

  // The kernel's bus replaces the maker's match.
  tree.dir("bus/mhi/devices/0306_00.01.00_IP_HW0/net/mhi_hwip0");
  tree.dir("bus/mhi/devices/0306_00.01.00_IPCR");
  ch[0] = ni[0] = 0;
  ASSERT_EQ(mhidevice_detect(tree.root().c_str(), ch, ni, &profile), 1);
  // The IPCR device yields the plain name qrtr-3 and not a path under /dev, with
  // software_interface 4 to mark the different kind of channel.
  EXPECT_STREQ(ch, "qrtr-3");
  EXPECT_STREQ(ni, "mhi_hwip0");
  EXPECT_EQ(profile.software_interface, 4u);
  // The capture spans all the calls above, including those made before bus/mhi existed, so a bus
  // that is not there must stay silent.
  EXPECT_EQ(cap.text().find("opendir"), std::string::npos);
}

TEST_F(Detect, AllFailOnAnEmptyTree) {
  char ch[32] = "", ni[32] = "";
  StdoutCapture cap;
  EXPECT_EQ(qmidevice_detect(tree.root().c_str(), ch, ni, sizeof(ch), &profile), 0);
  EXPECT_EQ(mhidevice_detect(tree.root().c_str(), ch, ni, &profile), 0);
  EXPECT_EQ(atdevice_detect(tree.root().c_str(), ch, ni, &profile), 0);
  // One capture covers all three detectors, so the absence of "mhi" is checked across the whole
  // run and not just for its own call.
  std::string log = cap.text();
  EXPECT_NE(log.find("] opendir " + tree.root() + "/bus/usb/devices failed: No such file or directory\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] atdevice_detect failed\n"), std::string::npos);
  EXPECT_EQ(log.find("mhi"), std::string::npos);  // a missing MHI bus is not logged
}

TEST_F(Detect, SipaWithoutItsTtyNode) {
  tree.dir("class/net/sipa_dummy0");
  profile.pdp = 2;
  char ch[32] = "", ni[32] = "";
  StdoutCapture cap;
  // /dev/stty_nr31 does not exist here; the sandboxed test has it.
  EXPECT_EQ(atdevice_detect(tree.root().c_str(), ch, ni, &profile), 0);
  EXPECT_STREQ(ni, "sipa_dummy0");
  EXPECT_STREQ(profile.qmapnet_adapter, "pcie1");
  // Unlike the empty tree, which logs "atdevice_detect failed", a SIPA interface without its node
  // fails without any output.
  EXPECT_EQ(cap.text(), "");
}

}  // namespace
