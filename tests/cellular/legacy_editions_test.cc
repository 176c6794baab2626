// The three legacy editions side by side: their option tables, texts, log
// lines, detection over fixture trees and the answers they read apart.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_editions.h"
#include "cellular/legacy/legacy_main.h"
#include "cellular/legacy/legacy_qmi.h"
#include "cellular/legacy/legacy_requests.h"
#include "cellular/legacy/legacy_seams.h"
#include "tests/cellular/legacy_editions_fixture.h"
#include "tests/cellular/sysfs_fixture.h"

using namespace legacy;

namespace {

// Checks where the drelko, sovan and pathiro editions part ways: options, usage and log texts,
// detection, card status, transport choice and name tables. An EditionScope puts the edition under
// test in force, and an Output catches what is logged where the text matters. parse() runs the
// option parser and copies channel and adapter into a Parsed, so they can be compared after the
// profile's own texts are freed. The detection tests share a fixture that turns the global paths
// to a fake sysfs and dev tree, and its detect() copies and frees the texts found there in the
// same way.
struct Parsed {
  int rc;
  CM_PROFILE p;
  std::string log;
  const char *wanted;
  std::string channel, adapter;
};

std::string s(const char *t) { return t ? t : "<none>"; }

Parsed parse(const legacy_edition &e, std::vector<std::string> given) {
  // Static, because the parser gets pointers into these words and callers still read r.wanted
  // after parse() has returned. The next call replaces the words, so the raw pointers in a Parsed
  // count until then.
  static std::vector<std::string> words;
  words = given;
  words.insert(words.begin(), "prog");
  std::vector<char *> argv;
  // The pointers are taken after "prog" has been inserted, since a change to the vector can move
  // the strings. &w[0] gives the writable char * that argv needs.
  for (auto &w : words) argv.push_back(&w[0]);
  EditionScope scope(e);
  Parsed r{};
  r.p.pdp = 1;
  // The starting family depends on the edition: 4 with single_call, otherwise 0. That is why the
  // table below expects 4 on drelko and sovan but 0 on pathiro where no option changes the family.
  r.p.ip_family = e.single_call ? 4 : 0;
  Output out;
  r.rc = parse_options(static_cast<int>(argv.size()), argv.data(), &r.p);
  r.log = out.text();
  r.wanted = wanted_adapter;
  r.channel = s(r.p.qmichannel);
  r.adapter = s(r.p.usbnet_adapter);
  // drelko owns its channel and adapter texts.
  if (!e.adapter_filter) {
    free(const_cast<char *>(r.p.qmichannel));
    free(const_cast<char *>(r.p.usbnet_adapter));
    // Cleared because r.p is returned by value and would otherwise carry pointers to freed memory.
    // Tests read r.channel and r.adapter instead.
    r.p.qmichannel = r.p.usbnet_adapter = nullptr;
  }
  return r;
}

TEST(LegacyEditionOptions, Table) {
  struct Case {
    const legacy_edition *e;
    std::vector<std::string> words;
    int rc;
    std::string channel, adapter, wanted;
    uint32_t auth, ip_family, ipv6_flags;
  } cases[] = {
      // A password without an auth word: PAP on drelko, CHAP elsewhere.
      {&drelko_edition, {"-s", "apn", "user", "pw"}, 0, "<none>", "<none>", "<none>", 1, 4, 0},
      {&sovan_edition, {"-s", "apn", "user", "pw"}, 0, "<none>", "<none>", "<none>", 2, 4, 0},
      {&pathiro_edition, {"-s", "apn", "user", "pw"}, 0, "<none>", "<none>", "<none>", 2, 0, 0},
      {&drelko_edition, {"-s", "apn", "user", "pw", "0"}, 0, "<none>", "<none>", "<none>", 0, 4, 0},
      // -6: the family on drelko, the second call on pathiro, refused by sovan.
      {&drelko_edition, {"-6"}, 0, "<none>", "<none>", "<none>", 0, 6, 0},
      {&pathiro_edition, {"-6"}, 0, "<none>", "<none>", "<none>", 0, 0, 0x40},
      {&sovan_edition, {"-6"}, 1, "", "", "", 0, 0, 0},
      // -d: both words, one word, none; only drelko has it.
      {&drelko_edition, {"-d", "/dev/qcqmi2", "eth1"}, 0, "/dev/qcqmi2", "eth1", "<none>", 0, 4, 0},
      {&drelko_edition, {"-d", "/dev/cdc-wdm0"}, 0, "/dev/cdc-wdm0", "", "<none>", 0, 4, 0},
      {&drelko_edition, {"-d"}, 0, "", "", "<none>", 0, 4, 0},
      {&drelko_edition, {"-d", "-v"}, 0, "", "", "<none>", 0, 4, 0},
      {&pathiro_edition, {"-d", "/dev/qcqmi2"}, 1, "", "", "", 0, 0, 0},
      {&sovan_edition, {"-d", "/dev/qcqmi2"}, 1, "", "", "", 0, 0, 0},
      // -i: the later of -d's second word and -i wins; only pathiro and
      // sovan limit detection by it.
      {&drelko_edition, {"-d", "/dev/cdc-wdm0", "wwan0", "-i", "usb1"}, 0, "/dev/cdc-wdm0", "usb1", "<none>", 0, 4, 0},
      {&drelko_edition, {"-i", "usb1", "-d", "/dev/cdc-wdm0", "wwan0"}, 0, "/dev/cdc-wdm0", "wwan0", "<none>", 0, 4, 0},
      {&sovan_edition, {"-i", "wwan1"}, 0, "<none>", "wwan1", "wwan1", 0, 4, 0},
      {&pathiro_edition, {"-i", "usb1"}, 0, "<none>", "usb1", "usb1", 0, 0, 0},
  };
  for (const auto &c : cases) {
    std::string name = c.e->banner;
    for (const auto &w : c.words) name += " [" + w + "]";
    SCOPED_TRACE(name);
    Parsed r = parse(*c.e, c.words);
    EXPECT_EQ(r.rc, c.rc);
    // A refused command line is judged by its usage text alone, so the remaining columns of such a
    // row are fillers and are not compared.
    if (c.rc != 0) {
      EXPECT_NE(r.log.find("Usage: prog [-s [apn [user password auth]]]"), std::string::npos) << r.log;
      continue;
    }
    EXPECT_EQ(r.channel, c.channel);
    EXPECT_EQ(r.adapter, c.adapter);
    EXPECT_EQ(s(r.wanted), c.wanted);
    EXPECT_EQ(r.p.auth, c.auth);
    EXPECT_EQ(r.p.ip_family, c.ip_family);
    EXPECT_EQ(r.p.ipv6_flags, c.ipv6_flags);
  }
}

// Compares the whole text, which works because drelko's lines carry no time stamp; a change of one
// space or of the spelling in the usage fails here.
TEST(LegacyEditionTexts, DrelkoUsageAndProfileWithoutStamp) {
  Parsed r = parse(drelko_edition, {"-x"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.log,
            "DRK-ConnetManager_V2.02\n"
            "Usage: prog [-s [apn [user password auth]]] [-f logfilename] \n"
            "-s [apn [user password auth]] Set apn/user/password/auth get from your network provider\n"
            "-f logfilename                Save log message of this program to file\n"
            "-d qmichan adapter            Specify the qmi channel and netwrok adapter\n"
            "-l                            Auto redial\n"
            "-p pincode                    Specify pincode\n"
            "-n pdp                        pdp identifier, minimum value is 1\n"
            "-6                            ipv6 first\n"
            "Example 1: prog \n"
            "Example 2: prog -s 3gnet wanuser 2468 0 -f log.txt\n"
            "Example 3: prog -d /dev/qcqmi2 eth1\n");
  // Both streams the same, without a stamp.
  EditionScope scope(drelko_edition);
  Output out;
  CM_PROFILE p{};
  p.pdp = 1;
  p.apn = "3gnet";
  p.user = "wanuser";
  p.password = "secret";
  p.pincode = "9876";
  p.auth = 1;
  log_profile("DRK-ConnetManager", &p);
  out.stop();
  // The profile log begins with V2.03 while the usage above begins with V2.02, and both are pinned
  // as they stand. The password comes out as ****** and the pincode 9876 does not appear at all.
  const std::string want = "DRK-ConnetManager_V2.03\nDRK-ConnetManager profile[1] = 3gnet/wanuser/******/1\n";
  EXPECT_EQ(out.text(), want);
  EXPECT_EQ(out.stdout_text(), want);
}

// Sovan's lines begin with a stamp that changes from run to run, so the text is searched piece by
// piece, each piece starting at the "] " that closes the stamp.
TEST(LegacyEditionTexts, SovanBannerUsageAndStamps) {
  Parsed r = parse(sovan_edition, {"-x"});
  EXPECT_EQ(r.rc, 1);
  // pathiro's usage text, each line stamped.
  EXPECT_NE(r.log.find("] Usage: prog [-s [apn [user password auth]]] [-p pincode] [-f logfilename] \n"),
            std::string::npos)
      << r.log;
  // Sovan refuses -6, as the option table shows, so its usage must not offer it.
  EXPECT_EQ(r.log.find("-6"), std::string::npos);
  EditionScope scope(sovan_edition);
  Output out;
  CM_PROFILE p{};
  p.pdp = 1;
  p.password = "secret";
  p.pincode = "9876";
  log_profile("sovan-CM", &p);
  out.stop();
  std::string text = out.text();
  EXPECT_EQ(text, out.stdout_text());
  ASSERT_EQ(text[0], '[');
  // The "[" after the line break shows that the following line has a stamp of its own.
  EXPECT_NE(text.find("] sovan modem init start\n["), std::string::npos) << text;
  // apn and user were left null and print as (null); the password and the pincode are set and
  // print masked.
  EXPECT_NE(text.find("] sovan-CM profile[1] = (null)/(null)/******/0, pincode = ******\n"), std::string::npos) << text;
  // The masked line does not rule out another line that prints the values, so the whole text is
  // searched for both.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("9876"), std::string::npos);
}

// Detection trees: paths point into a fixture for the test's lifetime.
class LegacyEditionDetect : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = paths;
    tree.dir("bus/usb/devices");
    tree.dir("dev");
    tree.dir("class/net");
    dev_dir = tree.root() + "/dev";
    usb_dir = tree.root() + "/bus/usb/devices";
    net_dir = tree.root() + "/class/net";
    // These globals hold bare pointers into the member strings, so they have to be set again
    // whenever the strings are assigned.
    paths.usb_devices = usb_dir.c_str();
    paths.dev = dev_dir.c_str();
    paths.class_net = net_dir.c_str();
    wanted_adapter = nullptr;
    // The hook is a plain function pointer, so the lambda cannot capture the fixture; this is why
    // release is a static member. A test may change release after SetUp() and detection sees the
    // new value.
    legacy_kernel_release = [] { return release; };
    // With this release drelko looks for usbmisc nodes, the kind that the tests make unless they
    // set a release of their own.
    release = 5010000;
  }
  void TearDown() override {
    paths = saved;
    legacy_kernel_release = saved_release;
  }
  // A drelko modem: the device, its control interface with the node kind
  // and its net directory.
  std::string modem(const std::string &vendor, const std::string &product, int iface, const std::string &kind,
                    const std::string &node = "cdc-wdm0", const std::string &net = "wwan0") {
    // Interface directories are named after the device: interface 3 of 1-1 becomes 1-1:1.3. The
    // returned path is relative to the tree's root, so callers put tree.root() in front to reach
    // the files.
    std::string d = tree.usb_device("1-1", vendor, product);
    std::string i = d + ":1." + std::to_string(iface);
    tree.node(i, kind, node, 180, 3);
    tree.net(i, net);
    return i;
  }
  // The heap copies detection makes are kept here instead.
  int detect(const legacy_edition &e, CM_PROFILE *p, std::string *log) {
    EditionScope scope(e);
    Output out;
    int rc = detect_modem(p);
    *log = out.text();
    found_channel = s(p->qmichannel);
    found_adapter = s(p->usbnet_adapter);
    free(const_cast<char *>(p->qmichannel));
    free(const_cast<char *>(p->usbnet_adapter));
    // Cleared after the frees so that the same profile can be passed to detect() again, as several
    // tests do. The results stay in found_channel and found_adapter until the next call.
    p->qmichannel = p->usbnet_adapter = nullptr;
    return rc;
  }
  std::string found_channel, found_adapter;

  static inline int release;
  // Taken when the fixture is constructed, before SetUp() puts in its own hook. Calling SetUp()
  // several times in one test therefore does not lose the real function.
  int (*saved_release)(void) = legacy_kernel_release;
  legacy_paths saved;
  SysfsTree tree;
  std::string dev_dir, usb_dir, net_dir;
};

// A modem counts when vendor and product are a listed pair, and each pair has its own control
// interface: 05c6/8241 uses 3, while 2949/8241 uses 6. Knowing the vendor is not enough, as
// 2949/8242 shows. The vendor is matched without regard to case, yet the log repeats it as the
// tree spells it, so 05C6 stays in capitals there.
TEST_F(LegacyEditionDetect, DrelkoIdentityTable) {
  struct Case {
    std::string vendor, product;
    int iface;
    bool found;
  } cases[] = {
      {"05c6", "8241", 3, true}, {"05C6", "8241", 3, true}, {"05c6", "8243", 3, false}, {"2949", "8241", 6, true},
      {"2949", "8243", 0, true}, {"2949", "8247", 4, true}, {"2949", "8242", 0, false}, {"2c7c", "8243", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vendor + "/" + c.product);
    tree.reset();
    SetUp();
    modem(c.vendor, c.product, c.iface, "usbmisc");
    // The other interfaces hold nodes too: only the table's is read.
    for (int other : {0, 3, 4, 6})
      if (other != c.iface) tree.node("bus/usb/devices/1-1:1." + std::to_string(other), "usbmisc", "cdc-wdm9", 180, 9);
    CM_PROFILE p{};
    std::string log;
    EXPECT_EQ(detect(drelko_edition, &p, &log), c.found ? 0 : -1) << log;
    if (!c.found) {
      EXPECT_NE(log.find("Cannot find  drelko J348 modules\n"), std::string::npos) << log;
      continue;
    }
    EXPECT_NE(log.find("Find idVendor=" + c.vendor + ", idProduct=" + c.product + "\n"), std::string::npos) << log;
    EXPECT_EQ(found_channel, dev_dir + "/cdc-wdm0");
    EXPECT_EQ(found_adapter, "wwan0");
    TearDown();
  }
}

// The directory that holds the node changes from usb to usbmisc somewhere between releases 3004000
// and 3006000. The other kind is not tried as a fallback: 3006000 with a usb directory is not
// found, and neither is 3004000 with usbmisc.
TEST_F(LegacyEditionDetect, DrelkoNodeKindByKernelRelease) {
  struct Case {
    int release;
    const char *kind;
    bool found;
  } cases[] = {{3004000, "usb", true},
               {3004000, "usbmisc", false},
               {3006000, "usbmisc", true},
               {3006000, "usb", false},
               {5010000, "usbmisc", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.release) + " " + c.kind);
    tree.reset();
    SetUp();
    release = c.release;
    modem("2949", "8243", 0, c.kind);
    CM_PROFILE p{};
    std::string log;
    EXPECT_EQ(detect(drelko_edition, &p, &log), c.found ? 0 : -1) << log;
    EXPECT_EQ(log.find("Find qmichannel") != std::string::npos, c.found) << log;
    TearDown();
  }
}

// Follows one node through creation, reuse and replacement. On Linux making a character device
// takes the CAP_MKNOD privilege, so the test can pass only where the process has it.
TEST_F(LegacyEditionDetect, DrelkoNodeLeftAloneOrRecreated) {
  modem("2949", "8243", 0, "usbmisc");
  std::string node = dev_dir + "/cdc-wdm0";
  CM_PROFILE p{};
  std::string log;
  // Missing: created, a character device 180:3, mode 0600.
  ASSERT_EQ(detect(drelko_edition, &p, &log), 0) << log;
  struct stat st;
  ASSERT_EQ(lstat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(180, 3));
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  // Right: the same inode stays, whatever its mode.
  ASSERT_EQ(chmod(node.c_str(), 0640), 0);
  ino_t ino = st.st_ino;
  ASSERT_EQ(detect(drelko_edition, &p, &log), 0);
  ASSERT_EQ(lstat(node.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, ino);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  // Wrong numbers, a plain file, a symlink: replaced by the right node.
  for (int kind = 0; kind < 3; kind++) {
    SCOPED_TRACE(kind);
    // Removes the node that the step before left behind; mknod and symlink fail when the name
    // already exists.
    unlink(node.c_str());
    std::string victim = tree.root() + "/victim";
    testsupport::write_file(victim, "keep");
    int made = 0;
    if (kind == 0) made = mknod(node.c_str(), S_IFCHR | 0666, makedev(180, 4));
    if (kind == 1) testsupport::write_file(node, "x");
    if (kind == 2) made = symlink(victim.c_str(), node.c_str());
    ASSERT_EQ(made, 0);
    ASSERT_EQ(detect(drelko_edition, &p, &log), 0) << log;
    // lstat looks at the entry itself. With stat, a symlink left in place would be judged by its
    // target.
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(180, 3));
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    // The target of the symlink keeps its content, which shows that the link was replaced and not
    // written through.
    EXPECT_EQ(testsupport::read_file(victim), "keep");
  }
}

TEST_F(LegacyEditionDetect, DrelkoUeventAndNameChecks) {
  // No numbers: the node is not touched, detection still finds it.
  std::string i = modem("2949", "8243", 0, "usbmisc");
  // Overwrites the numbers that modem() put there and leaves the name alone, so detection has no
  // major and minor to make a node from.
  testsupport::write_file(tree.root() + "/" + i + "/usbmisc/cdc-wdm0/uevent", "DEVNAME=cdc-wdm0\n");
  CM_PROFILE p{};
  std::string log;
  EXPECT_EQ(detect(drelko_edition, &p, &log), 0);
  EXPECT_NE(log.find("major or minor get failed, uevent_buf = DEVNAME=cdc-wdm0\n"), std::string::npos) << log;
  struct stat st;
  EXPECT_NE(lstat((dev_dir + "/cdc-wdm0").c_str(), &st), 0);
  // Without the file the numbers cannot be read at all; detection still returns 0 and the log says
  // what could not be opened.
  unlink((tree.root() + "/" + i + "/usbmisc/cdc-wdm0/uevent").c_str());
  EXPECT_EQ(detect(drelko_edition, &p, &log), 0);
  EXPECT_NE(log.find("Cannot open file:"), std::string::npos) << log;
  // A node name that is not cdc-wdm and digits is never made.
  tree.reset();
  SetUp();
  // The uevent numbers are good here, 180 and 3, so the trailing x in the name is what keeps the
  // node from being made.
  modem("2949", "8243", 0, "usbmisc", "cdc-wdm0x");
  EXPECT_EQ(detect(drelko_edition, &p, &log), 0);
  EXPECT_NE(lstat((dev_dir + "/cdc-wdm0x").c_str(), &st), 0);
}

// On the GobiNet path the channel is the name of the directory below GobiQMI_Drelko, put under the
// dev directory. The fixture's dev stays empty, so detection does not depend on the node being
// there. Product 8247 has its control interface at 4, hence the 1.4 directories.
TEST_F(LegacyEditionDetect, DrelkoGobiNetAndMissingParts) {
  std::string d = tree.usb_device("2-1", "2949", "8247");
  std::string i = d + ":1.4";
  tree.dir(i + "/GobiQMI_Drelko/qcqmi1");
  tree.net(i, "eth1");
  CM_PROFILE p{};
  std::string log;
  ASSERT_EQ(detect(drelko_edition, &p, &log), 0) << log;
  EXPECT_EQ(found_channel, dev_dir + "/qcqmi1");
  EXPECT_EQ(found_adapter, "eth1");
  EXPECT_NE(log.find("Find usbnet_adapter = eth1\n"), std::string::npos);
  // No net directory: not found, and -i is not looked at.
  tree.reset();
  SetUp();
  d = tree.usb_device("2-1", "2949", "8247");
  tree.dir(d + ":1.4/GobiQMI_Drelko/qcqmi1");
  // Has to come after SetUp(), which clears it. The result of -1 then shows that the wanted name
  // does not stand in for the missing net directory.
  wanted_adapter = "eth1";
  EXPECT_EQ(detect(drelko_edition, &p, &log), -1);
  // The interface directory missing.
  tree.reset();
  SetUp();
  tree.usb_device("2-1", "2949", "8247");
  EXPECT_EQ(detect(drelko_edition, &p, &log), -1);
  EXPECT_NE(log.find("Cannot open directory:" + tree.root() + "/bus/usb/devices/2-1:1.4/\n"), std::string::npos) << log;
}

// Sovan goes by the names under dev and class/net, and the two must fit together: cdc-wdm1 is
// found with wwan1 but not with usb1, and qcqmi0 with usb0 but not with eth0. qcqmi1 is not
// accepted even though usb0 is present.
TEST_F(LegacyEditionDetect, SovanFromDevAlone) {
  struct Case {
    std::vector<std::string> nodes, nets;
    std::string channel, adapter;
  } cases[] = {
      {{"cdc-wdm1"}, {"wwan1"}, "cdc-wdm1", "wwan1"},
      {{"cdc-wdm1"}, {"usb1"}, "", ""},
      {{"qcqmi1"}, {"usb1", "eth1", "usb0"}, "", ""},
      {{"qcqmi0"}, {"usb0"}, "qcqmi0", "usb0"},
      {{"qcqmi0"}, {"eth0"}, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nodes[0] + " " + c.nets[0]);
    tree.reset();
    SetUp();
    // A matching USB device is no use to sovan.
    modem("2c7c", "0125", 2, "usbmisc", "cdc-wdm7", "wwan7");
    // Empty plain files are enough, because the rows that succeed do so by name, without a device
    // node.
    for (const auto &n : c.nodes) tree.file("dev/" + n, "");
    for (const auto &n : c.nets) tree.dir("class/net/" + n);
    CM_PROFILE p{};
    std::string log;
    int rc = detect(sovan_edition, &p, &log);
    // An empty channel in the table means that detection has to fail.
    if (c.channel.empty()) {
      EXPECT_EQ(rc, -1) << log;
    } else {
      EXPECT_EQ(rc, 0) << log;
      EXPECT_EQ(found_channel, dev_dir + "/" + c.channel);
      EXPECT_EQ(found_adapter, c.adapter);
    }
    TearDown();
  }
}

// Detection runs over the empty fixture tree, never the host's.
TEST_F(LegacyEditionDetect, GiveUpTexts) {
  struct Case {
    const legacy_edition *e;
    const char *text;
  } cases[] = {
      {&drelko_edition, "Cannot find qmichannel((null)) usbnet_adapter((null)) \n"},
      {&sovan_edition, "Cannot find qmichannel((null)) usbnet_adapter((null)) for sovan modules\n"},
  };
  for (const Case &c : cases) {
    EditionScope scope(*c.e);
    Output out;
    CM_PROFILE p{};
    wait_modules_connect = 0;
    int rc = find_modem(&p);
    out.stop();
    EXPECT_EQ(rc, -19);
    // The line break right after the last space matters: sovan's message goes on with "for sovan
    // modules", so it would not match drelko's text.
    EXPECT_NE(out.text().find(c.text), std::string::npos) << out.text();
  }
}

// The same answer is read apart by edition: without card data pathiro reports SIM_PIN, the other
// two SIM_ABSENT. Data capability 0x40 has a name on pathiro alone, while 0x20 is LTE on all
// three.
TEST(LegacyEditionAnswers, CardStatusWithoutSlotsAndNr5gName) {
  // A card-status answer with the result alone.
  uint8_t msg[] = {0x01, 0x13, 0x00, 0x80, 0x0B, 0x01, 0x02, 0x01, 0x00, 0x2F,
                   0x00, 0x07, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const legacy_edition *e;
    SIMStatus sim;
    const char *nr5g;
  } cases[] = {{&pathiro_edition, SIM_PIN, "NR5G"},
               {&drelko_edition, SIM_ABSENT, "UNKNOWN"},
               {&sovan_edition, SIM_ABSENT, "UNKNOWN"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.e->banner);
    EditionScope scope(*c.e);
    // The header has to agree with the array: the length field 0x0013 is 19, the 20 bytes less the
    // first one. The last 7 bytes are the result TLV, one byte of type, two of length and four
    // zeros for success.
    ASSERT_EQ(qmi_check_frame(msg, sizeof(msg)), 0);
    card_status_reply card;
    EXPECT_EQ(qmi_decode_card_status(msg, sizeof(msg), &card), 0);
    EXPECT_EQ(card_sim_status(&card), c.sim);
    EXPECT_STREQ(data_cap_name(0x40), c.nr5g);
    EXPECT_STREQ(data_cap_name(0x20), "LTE");
  }
}

// Sovan's prefix takes in the digit, so qcqmi0 is GobiNet and qcqmi1 is not, in line with its
// detection. For drelko and pathiro other digits match as well, here 2 and 1.
TEST(LegacyEditionTransport, GobiNetByPrefix) {
  struct Case {
    const legacy_edition *e;
    const char *path;
    bool gobi;
  } cases[] = {
      {&sovan_edition, "/dev/qcqmi0", true},    {&sovan_edition, "/dev/qcqmi1", false},
      {&sovan_edition, "/dev/cdc-wdm0", false}, {&drelko_edition, "/dev/qcqmi2", true},
      {&pathiro_edition, "/dev/qcqmi1", true},  {&drelko_edition, "/dev/cdc-wdm0", false},
  };
  for (const Case &c : cases) {
    EditionScope scope(*c.e);
    EXPECT_EQ(is_gobinet(c.path), c.gobi) << c.e->banner << " " << c.path;
  }
}

// The drelko and sovan tables have two rows fewer than pathiro's, 199 against 201, and both are
// gone from the WDS slice, 33 against 35. Changing a table means changing these counts too.
TEST(LegacyEditionNames, TablesWithoutAutoConnectAndTheirOwnNasNames) {
  struct Case {
    const qmi_name_table *table;
    size_t rows, wds;
    const char *start, *end;
  } cases[] = {
      {pathiro_names(), 201, 35, "PATHIRO_PACKET_TRANSFER_START_IND", "PATHIRO_PACKET_TRANSFER_END_IND"},
      {drelko_names(), 199, 33, "PACKET_TRANSFER_START_IND", "PACKET_TRANSFER_END_IND"},
      {sovan_names(), 199, 33, "SOVAN_PACKET_TRANSFER_START_IND", "SOVAN_PACKET_TRANSFER_END_IND"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start);
    size_t total = 0;
    for (size_t n : c.table->slice_sizes) total += n;
    EXPECT_EQ(total, c.rows);
    size_t n = 0;
    const qmi_name_row *wds = qmi_table_slice(c.table, qmi_slice::WDS, &n);
    EXPECT_EQ(n, c.wds);
    // The row count tells pathiro's table from the other two. A message without a row gets a text
    // made from its hex number, so 0x51 becomes "unknow_51", spelled that way.
    EXPECT_STREQ(qmi_name_lookup(wds, n, 0x51, "_REQ"), c.rows == 201 ? "QMIWDS_SET_AUTO_CONNECT_REQ" : "unknow_51");
    // Messages on both sides of 0x51 must still resolve in the shorter slices.
    EXPECT_STREQ(qmi_name_lookup(wds, n, 0x4D, "_REQ"), "QMIWDS_SET_CLIENT_IP_FAMILY_PREF_REQ");
    EXPECT_STREQ(qmi_name_lookup(wds, n, 0xA2, "_RESP"), "QMIWDS_BIND_MUX_DATA_PORT_RESP");
    // n is used again and now holds the NAS row count, so lookups in a slice have to follow the
    // call that fetched it. The packet transfer names at 0x100 and 0x101 differ in their prefix,
    // and drelko's have none.
    const qmi_name_row *nas = qmi_table_slice(c.table, qmi_slice::NAS, &n);
    EXPECT_STREQ(qmi_name_lookup(nas, n, 0x100, nullptr), c.start);
    EXPECT_STREQ(qmi_name_lookup(nas, n, 0x101, nullptr), c.end);
    const qmi_name_row *uim = qmi_table_slice(c.table, qmi_slice::UIM, &n);
    EXPECT_STREQ(qmi_name_lookup(uim, n, 0x32, nullptr), "QMIUIM_STATUS_CHANGE_IND");
  }
}

}  // namespace
