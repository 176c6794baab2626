// The resolver file under its tag lines, and the IPv6 texts: prefix,
// LAN address from the bridge's hardware address, uncompressed form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <memory>
#include <string>

#include "cellular/cm/cm_ipv6.h"
#include "cellular/common/cm_file.h"
#include "tests/cellular/capture.h"
#include "tests/support/plant.h"
#include "tests/support/support.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// A row is one call of update_resolv_conf_at: before is on disk first, the next four fields are
// its arguments, and after is the whole text expected, not a part of it.
struct ResolvCase {
  const char *name;
  const char *before;  // null: no file
  int family;
  const char *ifname;
  const char *first, *second;
  const char *after;  // null: file untouched (or still absent)
};

// A line belongs to a call when its tag, the family and interface behind the address, matches
// exactly. The name wwan0_1 begins with wwan0, so that row fails if the tag is compared only as a
// prefix.
const ResolvCase kResolv[] = {
    {"servers go first, old lines follow", "nameserver 8.8.8.8\n", 4, "wwan0", "10.0.0.1", "10.0.0.2",
     "nameserver 10.0.0.1 # IPV4 wwan0\nnameserver 10.0.0.2 # IPV4 wwan0\nnameserver 8.8.8.8\n"},
    {"own old lines replaced", "nameserver 10.9.9.9 # IPV4 wwan0\nsearch lan\nnameserver 10.9.9.8 # IPV4 wwan0\n", 4,
     "wwan0", "10.0.0.1", "10.0.0.2",
     "nameserver 10.0.0.1 # IPV4 wwan0\nnameserver 10.0.0.2 # IPV4 wwan0\nsearch lan\n"},
    {"family 6 keeps family 4 below", "nameserver 10.0.0.1 # IPV4 wwan0\n", 6, "wwan0", "2001:db8::1", nullptr,
     "nameserver 2001:db8::1 # IPV6 wwan0\nnameserver 10.0.0.1 # IPV4 wwan0\n"},
    {"another interface's lines stay", "nameserver 10.1.1.1 # IPV4 wwan0_1\n", 4, "wwan0", "10.0.0.1", nullptr,
     "nameserver 10.0.0.1 # IPV4 wwan0\nnameserver 10.1.1.1 # IPV4 wwan0_1\n"},
    {"no first server and nothing tagged: untouched", "nameserver 8.8.8.8\n", 4, "wwan0", nullptr, "10.0.0.2", nullptr},
    {"no first server removes the old lines, second alone", "nameserver 10.9.9.9 # IPV6 wwan0\nnameserver 8.8.8.8\n", 6,
     "wwan0", nullptr, "2001:db8::2", "nameserver 2001:db8::2 # IPV6 wwan0\nnameserver 8.8.8.8\n"},
    {"empty line and missing last newline kept", "a\n\nb", 4, "wwan0", "10.0.0.1", nullptr,
     "nameserver 10.0.0.1 # IPV4 wwan0\na\n\nb\n"},
    {"missing file is created", nullptr, 4, "wwan0", "10.0.0.1", "10.0.0.1",
     "nameserver 10.0.0.1 # IPV4 wwan0\nnameserver 10.0.0.1 # IPV4 wwan0\n"},
    {"missing file without servers stays missing", nullptr, 4, "wwan0", nullptr, nullptr, nullptr},
};

// The resolver lock in a folder of the test's own, never the host's.
class LockElsewhere : public ::testing::Environment {
 public:
  // gtest calls this before the first test, so no update in this program runs with the default
  // lock path.
  void SetUp() override {
    dir_.reset(new TempDir);
    path_ = dir_->file("resolv.conf.lock");
    // Only the pointer is stored, so path_ must neither change nor go away while the lock is in
    // use; that is why it is a member.
    cm_resolv_lock = path_.c_str();
  }
  void TearDown() override {
    // The default goes back before the folder is deleted, so the global does not name a path that
    // is gone.
    cm_resolv_lock = CM_RESOLV_LOCK;
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
  std::string path_;
};
// The variable exists so that the call runs during static initialisation, ahead of RUN_ALL_TESTS.
// gtest owns the environment and deletes it.
const ::testing::Environment *const lock_elsewhere = ::testing::AddGlobalTestEnvironment(new LockElsewhere);

// Names in dir other than keep.
int stray_files(const std::string &dir, const std::string &keep) {
  int n = 0;
  DIR *d = opendir(dir.c_str());
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name != keep) n++;
  }
  closedir(d);
  return n;
}

TEST(CmResolv, TagTable) {
  for (const ResolvCase &c : kResolv) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("resolv.conf");
    if (c.before) {
      ASSERT_TRUE(write_file(path, c.before));
    }
    struct stat before;
    // Remembered because a null after covers two cases: a file that must stay and a file that must
    // not appear.
    bool had = stat(path.c_str(), &before) == 0;
    update_resolv_conf_at(path.c_str(), c.family, c.ifname, c.first, c.second);
    if (!c.after) {
      struct stat now;
      EXPECT_EQ(stat(path.c_str(), &now) == 0, had);
      if (had) {
        // Equal text is not enough here. An update puts a new file in place, so the same inode
        // number shows that no replacement took place at all.
        EXPECT_EQ(now.st_ino, before.st_ino);
        EXPECT_EQ(read_file(path), c.before);
      }
    } else {
      EXPECT_EQ(read_file(path), c.after);
      // Applying the same update again changes nothing.
      update_resolv_conf_at(path.c_str(), c.family, c.ifname, c.first, c.second);
      // The second call has to recognise its own lines. If it did not, the first row would end
      // with four tagged lines instead of two.
      EXPECT_EQ(read_file(path), c.after);
    }
    // Nothing beside the file: no temporary file, no lock.
    EXPECT_EQ(stray_files(dir.path(), "resolv.conf"), 0);
  }
}

// The text is 1439 bytes: 830 in forty server lines and 609 in the options line. A fixed line
// buffer or a limit on the number of lines would split or drop something.
TEST(CmResolv, KeepsEveryLineWhole) {
  TempDir dir;
  std::string path = dir.file("resolv.conf");
  std::string before, longline(600, 'x');
  for (int i = 0; i < 40; i++) before += "nameserver 10.0.0." + std::to_string(i) + "\n";
  before += "options " + longline + "\n";
  ASSERT_TRUE(write_file(path, before));
  update_resolv_conf_at(path.c_str(), 4, "wwan0", "10.9.9.9", nullptr);
  EXPECT_EQ(read_file(path), "nameserver 10.9.9.9 # IPV4 wwan0\n" + before);
}

TEST(CmResolv, ReplacesTheLinkTargetAndKeepsTheLink) {
  TempDir dir;
  std::string target = dir.file("real.conf"), link = dir.file("resolv.conf");
  ASSERT_TRUE(write_file(target, "nameserver 8.8.8.8\n"));
  // The target is relative, so it counts from the link's folder and not from the working
  // directory. Code that used the link text as a path by itself would miss real.conf.
  ASSERT_EQ(symlink("real.conf", link.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  ino_t old_inode = st.st_ino;
  update_resolv_conf_at(link.c_str(), 4, "wwan0", "10.0.0.1", nullptr);
  struct stat lst;
  // lstat looks at the link itself; stat would follow it and could not tell a kept link from a
  // regular file put in its place.
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(read_file(target), "nameserver 10.0.0.1 # IPV4 wwan0\nnameserver 8.8.8.8\n");
  // Renamed into place, never rewritten in place: a reader sees old or new.
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, old_inode);
  // Other users' programs must be able to read the resolver file, so the new file may not keep a
  // private mode such as the 0600 that mkstemp gives.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A folder at the path is no resolver file: it goes aside and the lines
// are written. A path that cannot be written is reported.
TEST(CmResolv, FolderGoesAsideUnwritablePathIsReported) {
  TempDir dir;
  std::string path = dir.file("resolv.conf");
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  // With a file inside, the folder cannot be removed by a plain rmdir, and its contents can be
  // looked for afterwards.
  ASSERT_TRUE(write_file(path + "/inside", "kept\n"));
  StdoutCapture cap;
  update_resolv_conf_at(path.c_str(), 4, "wwan0", "10.0.0.1", nullptr);
  std::string log = cap.text();
  EXPECT_EQ(read_file(path), "nameserver 10.0.0.1 # IPV4 wwan0\n");
  EXPECT_NE(log.find(path + " is not a regular file: it is replaced"), std::string::npos) << log;
  std::vector<std::string> aside = testsupport::names_beside(path);
  ASSERT_EQ(aside.size(), 1u);
  // The folder was renamed with its contents, not emptied or deleted.
  EXPECT_EQ(read_file(aside[0] + "/inside"), "kept\n");

  // A regular file used as a folder makes the open fail with ENOTDIR, 20 on Linux. This holds for
  // root too, whom missing write permission would not stop.
  ASSERT_TRUE(write_file(dir.file("file"), ""));
  std::string under = dir.file("file") + "/resolv.conf";
  update_resolv_conf_at(under.c_str(), 4, "wwan0", "10.0.0.1", nullptr);
  EXPECT_NE(cap.text().find("fopen " + under + " fail, errno:20"), std::string::npos) << cap.text();
}

TEST(CmIpv6Text, PrefixAndLanAddress) {
  struct {
    const char *address;
    unsigned prefix;
    const char *want;
  } cases[] = {
      {"2001:db8:1:2::5", 64, "2001:db8:1:2::"},    {"2001:db8:1:2::5", 0, "2001:db8:1:2::"},  // 0 taken as 64
      {"2001:db8:1:2:3:4:5:6", 60, "2001:db8:1::"}, {"2001:db8:1:2:3:4:5:6", 128, "2001:db8:1:2:3:4:5:6"},
      {"2001:db8:1:2:3:4:5:6", 51, "2001:db8:1::"}, {"not an address", 64, ""},
  };
  // Prefix 60 keeps three groups and the upper 12 bits of the fourth, so 0002 becomes 0. Prefix 51
  // keeps 48 + 3 bits and needs a mask inside a byte. Text that is no address gives an empty
  // string.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    uint8_t out[16];
    EXPECT_STREQ(ipv6_prefix_of(out, c.address, c.prefix), c.want);
  }
  // No such interface: the MAC stays zero, only the universal bit flips.
  cm_lan_bridge = "cm-test-none0";
  // The zero MAC is split by ff:fe and its first byte becomes 02, which gives 0200:00ff:fe00:0000,
  // written without leading zeros.
  EXPECT_STREQ(lan_ipv6_from_prefix("2001:db8:1:2::5", 64), "2001:db8:1:2:200:ff:fe00:0");
  // Prefix 48 clears the fourth group, so 2 turns into 0, and the old host part 3:4:5:6 is
  // replaced altogether.
  EXPECT_STREQ(lan_ipv6_from_prefix("2001:db8:1:2:3:4:5:6", 48), "2001:db8:1:0:200:ff:fe00:0");
  // The bridge name is a global and would otherwise carry over into later tests.
  cm_lan_bridge = "br0";
}

// Zeros are dropped inside a group, so 0db8 is written db8, but the run of five zero groups is
// spelled out and not shortened to a double colon.
TEST(CmIpv6Text, UncompressedGroups) {
  const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01};
  EXPECT_STREQ(ipv6_to_text(a), "2001:db8:0:0:0:0:0:1");
}

}  // namespace
