// The resolver write where the file is a mount of its own or its folder is
// closed, and where another user planted links and FIFOs on its way: in
// the sandbox, with real bind mounts and files of another owner.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cellular/cm/cm_ipv6.h"
#include "cellular/cm/core/cm_usbmon.h"
#include "cellular/common/cm_file.h"
#include "tests/cellular/capture.h"
#include "tests/support/plant.h"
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
    // Names with a leading dot count too, so a hidden temporary file left beside the target shows
    // up in the result.
    if (name != "." && name != ".." && name != keep) n++;
  }
  closedir(d);
  return n;
}

// A read-only bind takes two calls: the kernel ignores MS_RDONLY on the first MS_BIND, so a
// remount of the new mount has to add it. On false, errno still holds the reason, which the
// callers print.
bool bind_mount(const std::string &from, const std::string &to, bool read_only) {
  if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return !read_only || mount(nullptr, to.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Tells the two ways of writing apart: a rename over the path brings a new inode, a write in place
// keeps the old one. stat follows links and sees through mounts; 0 stands for a path that can't be
// read.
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
    // outside is the file that gets mounted over target, so it must lie beyond the folder that may
    // become read-only.
    std::string folder = top.file("etc"), outside = top.file("outside.conf"), target = folder + "/resolv.conf";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(target, "old\n"));
    ASSERT_TRUE(write_file(outside, "old\n"));
    bool closed = c.shape == Shape::FOLDER_READ_ONLY || c.shape == Shape::ALL_READ_ONLY;
    // The folder is bound onto itself because only a mount can be made read-only on its own. This
    // comes after target is written, as no file can be created in it later, and before the file's
    // mount, which then lies on top with a write permission of its own.
    if (closed) {
      ASSERT_TRUE(bind_mount(folder, folder, true)) << strerror(errno);
    }
    if (c.shape != Shape::PLAIN) {
      ASSERT_TRUE(bind_mount(outside, target, c.shape == Shape::ALL_READ_ONLY)) << strerror(errno);
    }
    // Read after the mounts: target now shows the inode of outside. Taken earlier, it would differ
    // in each mounted case, even when the write was in place.
    ino_t before = inode_of(target);

    // A rename onto a mount point fails with EBUSY, and a read-only folder takes no temporary
    // file, so the mounted cases can succeed only by writing into the existing file. With that
    // file read-only too, the error number itself is the return value.
    EXPECT_EQ(fixed_replace_file(target, "nameserver 10.0.0.1\n", 0644), c.rc);
    EXPECT_EQ(read_file(target), c.rc ? "old\n" : "nameserver 10.0.0.1\n");
    EXPECT_EQ(inode_of(target) == before, c.same_inode);
    if (c.shape != Shape::PLAIN) {
      // Both paths name one file while the mount stands, so the new text must have reached the
      // source of the mount, or on EROFS neither may have changed.
      EXPECT_EQ(read_file(outside), read_file(target));
    }
    // Holds for the failing case as well: no temporary file may stay behind.
    EXPECT_EQ(others_in(folder, "resolv.conf"), 0);

    // Undone in reverse order, the inner mount first, and before top goes out of scope. MNT_DETACH
    // takes a mount away even if something still holds it busy.
    if (c.shape != Shape::PLAIN) umount2(target.c_str(), MNT_DETACH);
    if (closed) umount2(folder.c_str(), MNT_DETACH);
  }
}

TEST(CmFileSandbox, HarvonResolverOnAMountedFile) {
  REQUIRE_SANDBOX();
  TempDir top;
  std::string outside = top.file("resolv.conf");
  ASSERT_TRUE(write_file(outside, "nameserver 8.8.8.8\n"));
  // A bind mount of a file needs an existing file to cover, so an empty one is put there first.
  ASSERT_TRUE(write_file(CM_RESOLV_CONF, ""));
  ASSERT_TRUE(bind_mount(outside, CM_RESOLV_CONF, false)) << strerror(errno);
  StdoutCapture cap;
  update_resolv_conf(4, "wwan0", "10.0.0.1", "10.0.0.2");
  std::string log = cap.text();
  // The text is taken first, then standard output is given back before the checks, so that their
  // failure messages are not captured.
  cap.restore();
  // Read through the source of the mount. The new servers go on top, tagged with family and
  // interface; the untagged line that was there stays below them.
  EXPECT_EQ(read_file(outside),
            "nameserver 10.0.0.1 # IPV4 wwan0\nnameserver 10.0.0.2 # IPV4 wwan0\nnameserver 8.8.8.8\n");
  EXPECT_EQ(log.find("fopen"), std::string::npos) << log;
  // The one lock, out of /etc, stays for the next writer.
  EXPECT_EQ(access("/etc/resolv.conf.lock", F_OK), -1);
  EXPECT_EQ(access(CM_RESOLV_LOCK, F_OK), 0);
  umount2(CM_RESOLV_CONF, MNT_DETACH);
}

// Another user's uid and gid.
uid_t nobody() {
  // 65534 is the customary id of nobody, used when the user database has no such entry. What
  // counts for the tests is that it isn't root's 0.
  struct passwd *pw = getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}
gid_t nobody_group() {
  struct passwd *pw = getpwnam("nobody");
  return pw ? pw->pw_gid : 65534;
}

TEST(CmFileSandbox, FollowsLinksAsTheKernelRuleDoes) {
  REQUIRE_SANDBOX();
  // Root is needed to give files away with chown, and it also settles whose links count as "our
  // own" in the table below.
  ASSERT_EQ(geteuid(), 0u);
  TempDir top;
  // shared: world-writable and sticky, as /tmp; own: a folder of nobody's
  // that is shared too; plain: an ordinary folder.
  const std::string shared = top.file("shared"), own = top.file("own"), plain = top.file("plain");
  for (const std::string &d : {shared, own, plain}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  // In a sticky, world-writable folder the kernel's rule follows a link only if it belongs to the
  // process following it or to the folder's owner. These bits switch that rule on; plain lacks
  // them, so there the owner of a link doesn't matter.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(own.c_str(), 01777), 0);
  ASSERT_EQ(chown(own.c_str(), nobody(), nobody_group()), 0);
  const std::string victim = plain + "/victim";
  ASSERT_TRUE(write_file(victim, "secret\n"));
  enum { ROOT, NOBODY };
  struct Link {
    std::string at, to;
    int owner;
  };
  struct Case {
    const char *name;
    std::vector<Link> links;
    std::string path;
    fixed_target::kind_t kind;
    // Where the walk must end. For LINK that is the refused link itself, not what it points to:
    // plain/r, root's, leads to shared/r, nobody's, and the answer is shared/r although victim
    // lies behind it.
    std::string target;
  } cases[] = {
      {"a plain folder: anyone's link followed",
       {{plain + "/r", victim, NOBODY}},
       plain + "/r",
       fixed_target::FILE,
       victim},
      {"a shared folder: our own link followed",
       {{shared + "/r", victim, ROOT}},
       shared + "/r",
       fixed_target::FILE,
       victim},
      {"a shared folder: another user's link is the target",
       {{plain + "/r", shared + "/r", ROOT}, {shared + "/r", victim, NOBODY}},
       plain + "/r",
       fixed_target::LINK,
       shared + "/r"},
      {"the folder owner's link followed", {{own + "/r", victim, NOBODY}}, own + "/r", fixed_target::FILE, victim},
      {"relative targets from the link's folder",
       {{shared + "/r", "../plain/./victim", ROOT}},
       shared + "/r",
       fixed_target::FILE,
       victim},
      {"another user's link as a folder on the way",
       {{plain + "/r", shared + "/d/victim", ROOT}, {shared + "/d", plain, NOBODY}},
       plain + "/r",
       fixed_target::LINK,
       shared + "/d"},
      {"a missing target",
       {{plain + "/r", plain + "/none", ROOT}},
       plain + "/r",
       fixed_target::MISSING,
       plain + "/none"},
      {"a FIFO", {{plain + "/r", plain + "/fifo", ROOT}}, plain + "/r", fixed_target::OTHER, plain + "/fifo"},
  };
  ASSERT_EQ(mkfifo((plain + "/fifo").c_str(), 0666), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const Link &l : c.links) {
      ASSERT_EQ(symlink(l.to.c_str(), l.at.c_str()), 0) << l.at;
      if (l.owner == NOBODY) {
        // lchown changes the link itself; chown would follow it and give victim away, leaving the
        // link root's and the case without its point.
        ASSERT_EQ(lchown(l.at.c_str(), nobody(), nobody_group()), 0);
      }
    }
    fixed_target t = fixed_resolve(c.path.c_str());
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.path, c.target);
    // The cases reuse the names r and d, and symlink fails on a name that exists, so each case
    // clears its own links.
    for (const Link &l : c.links) unlink(l.at.c_str());
  }
  // Nine links in a row: the ninth is not followed.
  std::string first = plain + "/l0";
  for (int i = 0; i < 9; i++)
    ASSERT_EQ(symlink((plain + "/l" + std::to_string(i + 1)).c_str(), (plain + "/l" + std::to_string(i)).c_str()), 0);
  // A real file ends the chain, so only the limit can stop the walk: l0 to l7 are the eight links
  // followed, and l8, the ninth, is reported as the end.
  ASSERT_TRUE(write_file(plain + "/l9", ""));
  fixed_target t = fixed_resolve(first.c_str());
  EXPECT_EQ(t.kind, fixed_target::OTHER);
  EXPECT_EQ(t.path, plain + "/l8");
  EXPECT_EQ(read_file(victim), "secret\n");
}

TEST(CmFileSandbox, ReplacedFileKeepsModeAndOwnerOthersGiveWay) {
  REQUIRE_SANDBOX();
  enum class Was { FILE_0600, LINK, FIFO, NOTHING };
  struct Case {
    const char *name;
    Was was;
    // Mode and owner expected afterwards. The call below passes 0644 in each case, so the 0600 of
    // the first shows that an existing regular file's mode wins over the argument.
    mode_t mode;
    uid_t uid;
  } cases[] = {
      {"a regular file keeps mode and owner", Was::FILE_0600, 0600, nobody()},
      {"a link is replaced, its target untouched", Was::LINK, 0644, 0},
      {"a FIFO is replaced", Was::FIFO, 0644, 0},
      {"a new file", Was::NOTHING, 0644, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("resolv.conf"), other = dir.file("other");
    ASSERT_TRUE(write_file(other, "other\n"));
    if (c.was == Was::FILE_0600) {
      ASSERT_TRUE(write_file(path, "old\n"));
      ASSERT_EQ(chmod(path.c_str(), 0600), 0);
      ASSERT_EQ(chown(path.c_str(), nobody(), nobody_group()), 0);
    } else if (c.was == Was::LINK) {
      ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
    } else if (c.was == Was::FIFO) {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    }
    EXPECT_EQ(fixed_replace_file(path, "nameserver 10.0.0.1\n", 0644), 0);
    struct stat st;
    // lstat, not stat: a link still in place would otherwise pass as the regular file behind it.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(read_file(path), "nameserver 10.0.0.1\n");
    // In the link case this shows that the text went to a new file under the link's name and not
    // through the link.
    EXPECT_EQ(read_file(other), "other\n");
    EXPECT_EQ(others_in(dir.path(), "resolv.conf"), 1);  // "other" alone
  }
}

TEST(CmFileSandbox, OpensOnlyRegularFilesAndNeverWaits) {
  REQUIRE_SANDBOX();
  TempDir dir;
  std::string file = dir.file("file"), fifo = dir.file("fifo"), link = dir.file("link");
  ASSERT_TRUE(write_file(file, "old\n"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  struct Case {
    const char *name;
    std::string path;
    int flags;
    int result;  // 0: a descriptor
    // 0 means errno is not checked, as for FIXED_NOT_REGULAR, where the return value alone tells
    // the reason.
    int err;
  } cases[] = {
      {"a FIFO to read", fifo, O_RDONLY, FIXED_NOT_REGULAR, 0},
      {"a FIFO to write, no reader", fifo, O_WRONLY | O_CREAT | O_TRUNC, FIXED_NOT_REGULAR, 0},
      {"a link", link, O_RDONLY, -1, ELOOP},
      {"a folder", dir.path(), O_RDONLY, FIXED_NOT_REGULAR, 0},
      {"a regular file, truncated", file, O_WRONLY | O_CREAT | O_TRUNC, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    // A plain open of a FIFO waits for the other end, and none exists here, so an open that waits
    // would hang the test at this call.
    int fd = fixed_open_regular(c.path.c_str(), c.flags, 0644);
    if (c.result == 0) {
      ASSERT_GE(fd, 0);
      // The caller gets an ordinary blocking descriptor, whatever was used to open without
      // waiting, and one that programs started later don't inherit.
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      close(fd);
      EXPECT_EQ(read_file(c.path), "");
    } else {
      EXPECT_EQ(fd, c.result);
      if (c.err) {
        EXPECT_EQ(errno, c.err);
      }
    }
  }
}

}  // namespace

namespace {

// The -u capture at a path in /tmp where a local user put her own file
// (a second name of it in her folder), or where a hard link to a root-only
// file stands: the modem's traffic goes only into a new file of root's,
// 0600, and neither file behind the plant changes.
TEST(CmFileSandbox, CaptureGoesOnlyIntoANewFileOfItsOwn) {
  REQUIRE_SANDBOX();
  testsupport::User her = testsupport::make_user();
  // With uid 0 the owner checks below couldn't tell her file from root's.
  ASSERT_NE(her.uid, 0u);
  const std::string cap = "/tmp/capture", her_second = "/tmp/her/capture", root_file = "/tmp/root/secret";
  ASSERT_EQ(mkdir("/tmp/root", 0700), 0);
  ASSERT_EQ(testsupport::as_user(her, [] { return mkdir("/tmp/her", 0700) == 0 ? 0 : errno; }), 0);
  for (bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "a hard link to a root-only file" : "her own file");
    // Clears the capture left by the first round; open with O_EXCL and link both fail on a name
    // that exists. In the first round there may be nothing to remove.
    unlink(cap.c_str());
    if (hard_link) {
      ASSERT_TRUE(write_file(root_file, "secret\n"));
      ASSERT_EQ(chmod(root_file.c_str(), 0600), 0);
      // Made by root, since the kernel's hard link protection can refuse a user a link to a file
      // she may not read and write.
      ASSERT_EQ(link(root_file.c_str(), cap.c_str()), 0);
    } else {
      ASSERT_EQ(testsupport::as_user(her,
                                     [&] {
                                       int fd = open(cap.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                                       if (fd < 0 || write(fd, "hers\n", 5) != 5) return EIO;
                                       close(fd);
                                       return link(cap.c_str(), her_second.c_str()) == 0 ? 0 : errno;
                                     }),
                0);
    }
    struct stat st;
    ASSERT_EQ(lstat(cap.c_str(), &st), 0);
    // Two names for one inode in both rounds, which is what makes the count of 1 at the end
    // meaningful.
    EXPECT_EQ(st.st_nlink, 2u) << "the plant stands";
    EXPECT_EQ(st.st_uid, hard_link ? 0u : her.uid);

    TempDir sys;
    for (const char *d : {"/module/usbmon", "/kernel/debug/usb/usbmon"})
      ASSERT_EQ(testsupport::run({"mkdir", "-p", sys.path() + d}).exit_code, 0);
    // The folder stands in for /sys. Its device list names bus 1, device 3, the same pair the
    // profile gets below, and the 1u text file belongs to that bus.
    ASSERT_TRUE(write_file(sys.file("kernel/debug/usb/devices"), "T:  Bus=01 Dev#=  3\n"));
    const std::string text = sys.file("kernel/debug/usb/usbmon/1u");
    ASSERT_EQ(mkfifo(text.c_str(), 0600), 0);
    // O_RDWR opens a FIFO on Linux without waiting for a reader, and holding it keeps the reading
    // side from seeing end of file before the line is written.
    int writer = open(text.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    CM_PROFILE profile;
    memset(&profile, 0, sizeof profile);
    profile.busnum = 1;
    profile.devnum = 3;
    // 0 is a valid descriptor, so after the memset the field must be set to -1 to mean that no
    // capture is open.
    profile.usbmon_fd = -1;
    ASSERT_EQ(hv_capture_usbmon_log(sys.path().c_str(), &profile, cap.c_str()), 0);
    const std::string line = "ffff8800 1234 S Bo:1:003:2 -115 4 = 01020304 apn-password\n";
    ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // The line reaches the file some time after the write, so the test polls for it before it
    // stops the capture.
    EXPECT_TRUE(testsupport::wait_until([&] { return read_file(cap).find(line) != std::string::npos; }));
    hv_stop_usbmon_log(&profile);
    close(writer);

    ASSERT_EQ(lstat(cap.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A single link proves a new inode: writing into the planted file, or just emptying it, would
    // have left the count at 2.
    EXPECT_EQ(st.st_nlink, 1u);
    if (hard_link) {
      EXPECT_EQ(read_file(root_file), "secret\n");
    } else {
      // Her text is still reachable by its second name, since only the name in /tmp was taken from
      // her file, not its content or owner.
      EXPECT_EQ(read_file(her_second), "hers\n");
      ASSERT_EQ(stat(her_second.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, her.uid);
    }
    EXPECT_TRUE(testsupport::names_beside(cap).empty());
  }
}

}  // namespace
