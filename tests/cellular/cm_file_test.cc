// The resolver write where the file is a mount of its own or its folder is
// closed: in the sandbox, with real bind mounts.
#include <dirent.h>
#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "cellular/cm/cm_ipv6.h"
#include "cellular/common/cm_file.h"
#include "tests/cellular/capture.h"
#include "tests/support/support.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Names in dir other than keep.
int others_in(const std::string &dir, const std::string &keep) {
  int n = 0;
  DIR *d = opendir(dir.c_str());
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name != keep) n++;
  }
  closedir(d);
  return n;
}

bool bind_mount(const std::string &from, const std::string &to, bool read_only) {
  if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return !read_only || mount(nullptr, to.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

ino_t inode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(CmFileSandbox, ReplacesAMountedFileOrOneInAClosedFolder) {
  REQUIRE_SANDBOX();
  enum class Shape { PLAIN, FILE_MOUNTED, FOLDER_READ_ONLY, ALL_READ_ONLY };
  struct Case {
    const char *name;
    Shape shape;
    int rc;
    bool same_inode;  // written in place, not renamed over
  } cases[] = {
      {"plain file: renamed over", Shape::PLAIN, 0, false},
      {"the file a mount of its own", Shape::FILE_MOUNTED, 0, true},
      {"read-only folder, writable file", Shape::FOLDER_READ_ONLY, 0, true},
      {"file read-only too", Shape::ALL_READ_ONLY, EROFS, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    std::string folder = top.file("etc"), outside = top.file("outside.conf"), target = folder + "/resolv.conf";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(target, "old\n"));
    ASSERT_TRUE(write_file(outside, "old\n"));
    bool closed = c.shape == Shape::FOLDER_READ_ONLY || c.shape == Shape::ALL_READ_ONLY;
    if (closed) {
      ASSERT_TRUE(bind_mount(folder, folder, true)) << strerror(errno);
    }
    if (c.shape != Shape::PLAIN) {
      ASSERT_TRUE(bind_mount(outside, target, c.shape == Shape::ALL_READ_ONLY)) << strerror(errno);
    }
    ino_t before = inode_of(target);

    EXPECT_EQ(cm_replace_file(target, "nameserver 10.0.0.1\n", 0644), c.rc);
    EXPECT_EQ(read_file(target), c.rc ? "old\n" : "nameserver 10.0.0.1\n");
    EXPECT_EQ(inode_of(target) == before, c.same_inode);
    if (c.shape != Shape::PLAIN) {
      EXPECT_EQ(read_file(outside), read_file(target));
    }
    EXPECT_EQ(others_in(folder, "resolv.conf"), 0);

    if (c.shape != Shape::PLAIN) umount2(target.c_str(), MNT_DETACH);
    if (closed) umount2(folder.c_str(), MNT_DETACH);
  }
}

TEST(CmFileSandbox, HarvonResolverOnAMountedFile) {
  REQUIRE_SANDBOX();
  TempDir top;
  std::string outside = top.file("resolv.conf");
  ASSERT_TRUE(write_file(outside, "nameserver 8.8.8.8\n"));
  ASSERT_TRUE(write_file(CM_RESOLV_CONF, ""));
  ASSERT_TRUE(bind_mount(outside, CM_RESOLV_CONF, false)) << strerror(errno);
  StdoutCapture cap;
  update_resolv_conf(4, "wwan0", "10.0.0.1", "10.0.0.2");
  std::string log = cap.text();
  cap.restore();
  EXPECT_EQ(read_file(outside),
            "nameserver 10.0.0.1 # IPV4 wwan0\nnameserver 10.0.0.2 # IPV4 wwan0\nnameserver 8.8.8.8\n");
  EXPECT_EQ(log.find("fopen"), std::string::npos) << log;
  // The one lock, out of /etc, stays for the next writer.
  EXPECT_EQ(access("/etc/resolv.conf.lock", F_OK), -1);
  EXPECT_EQ(access(CM_RESOLV_LOCK, F_OK), 0);
  umount2(CM_RESOLV_CONF, MNT_DETACH);
}

}  // namespace
