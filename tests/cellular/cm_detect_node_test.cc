// Detection against a real /dev: inside the sandbox each case mounts a
// fresh tmpfs over /dev in its own mount namespace, so the real mknod
// behind the creation seam runs. A missing control node is made as a
// character device of mode 0600 from its uevent numbers; nothing is made
// over a dangling link or for a name of another form; the SIPA path needs
// its tty node.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "cellular/cm/core/cm_detect.h"
#include "tests/cellular/capture.h"
#include "tests/cellular/sysfs_fixture.h"

namespace {

class DetectNode : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_EQ(testsupport::private_tmpfs("/dev", "nosuid,noexec,mode=0755"), "");
    umask(0);  // the node's mode must not depend on the caller's umask
    memset(&profile, 0, sizeof(profile));
    profile.pdp = 1;
  }
  // One USB QMI modem whose control node is announced under kind/name.
  void modem(const char *kind, const char *name, int major_no, int minor_no) {
    std::string d = tree.usb_device("1-1", "2c7c", "0125");
    std::string i = tree.usb_interface(d, 4, "ff", "ff", "ff");
    tree.net(i, "wwan0");
    tree.node(i, kind, name, major_no, minor_no);
  }
  int detect() {
    channel[0] = netif[0] = 0;
    StdoutCapture cap;
    int r = qmidevice_detect(tree.root().c_str(), channel, netif, sizeof(channel), &profile);
    log = cap.text();
    return r;
  }
  SysfsTree tree;
  CM_PROFILE profile;
  char channel[32], netif[32];
  std::string log;
};

TEST_F(DetectNode, MissingNodeIsMadeOwnerOnlyFromItsUeventNumbers) {
  struct Case {
    const char *kind, *name;
    int major_no, minor_no;
  } cases[] = {{"usbmisc", "cdc-wdm7", 180, 7}, {"GobiQMI", "qcqmi0", 245, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tree.reset();
    modem(c.kind, c.name, c.major_no, c.minor_no);
    std::string path = std::string("/dev/") + c.name;
    ASSERT_EQ(detect(), 1);
    EXPECT_EQ(std::string(channel), path);
    EXPECT_STREQ(netif, "wwan0");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << log;
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_rdev, makedev(static_cast<unsigned>(c.major_no), static_cast<unsigned>(c.minor_no)));
    EXPECT_NE(log.find("] access " + path + "  failed, errno: 2 (No such file or directory)\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("please mknod"), std::string::npos) << log;
    // Found as it is at the next detection.
    ASSERT_EQ(detect(), 1);
    EXPECT_EQ(log.find("access " + path), std::string::npos) << log;
  }
}

TEST_F(DetectNode, NothingIsMadeOverADanglingLinkOrForAnotherName) {
  // A dangling link where the node belongs: neither it nor its target changes.
  modem("usbmisc", "cdc-wdm0", 180, 0);
  ASSERT_EQ(symlink("/dev/elsewhere/target", "/dev/cdc-wdm0"), 0);
  ASSERT_EQ(detect(), 1);
  EXPECT_STREQ(channel, "/dev/cdc-wdm0");
  EXPECT_NE(log.find("] please mknod /dev/cdc-wdm0 c 180 0\n"), std::string::npos) << log;
  char target[64] = "";
  ASSERT_GT(readlink("/dev/cdc-wdm0", target, sizeof(target) - 1), 0);
  EXPECT_STREQ(target, "/dev/elsewhere/target");
  EXPECT_NE(access("/dev/elsewhere", F_OK), 0);

  // A name that is no control node of ours is left to the operator.
  tree.reset();
  modem("usbmisc", "sda", 8, 0);
  ASSERT_EQ(detect(), 1);
  EXPECT_STREQ(channel, "/dev/sda");
  EXPECT_NE(log.find("] please mknod /dev/sda c 8 0\n"), std::string::npos) << log;
  EXPECT_NE(access("/dev/sda", F_OK), 0);
}

TEST_F(DetectNode, SipaNeedsItsTtyNode) {
  tree.dir("class/net/sipa_dummy0");
  profile.pdp = 2;
  char ch[32] = "", ni[32] = "";
  EXPECT_EQ(atdevice_detect(tree.root().c_str(), ch, ni, &profile), 0);
  EXPECT_STREQ(ch, "");
  ASSERT_EQ(mknod("/dev/stty_nr31", S_IFCHR | 0600, makedev(4, 95)), 0) << strerror(errno);
  StdoutCapture cap;
  ASSERT_EQ(atdevice_detect(tree.root().c_str(), ch, ni, &profile), 1);
  EXPECT_STREQ(ch, "/dev/stty_nr31");
  EXPECT_STREQ(ni, "sipa_dummy0");
  EXPECT_STREQ(profile.qmapnet_adapter, "pcie1");
  EXPECT_EQ(profile.software_interface, 3u);
  EXPECT_EQ(cap.text(), "");
}

}  // namespace
