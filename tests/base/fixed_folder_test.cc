// Folders and sockets at fixed paths in a shared sticky folder, against
// what another user put there first: what moves aside, what is kept, what
// the path holds afterwards, and the errors where it cannot be taken.
#include "base/fixed_folder.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "base/fixed_path.h"
#include "base/unix_socket.h"
#include "tests/support/deny_syscalls.h"
#include "tests/support/plant.h"
#include "tests/support/support.h"

namespace {

using testsupport::as_other;
using testsupport::kOtherUid;
using testsupport::read_file;

constexpr char PATH[] = "/tmp/spot";
constexpr char VICTIM[] = "/run/victim";

// The one plant each row starts from, as her or (for the last ones) root.
struct Plant {
  const char *name;
  const char *hers;  // shell lines run as her, or null
  const char *root;  // shell lines run as root, or null
};
const Plant NONE = {"none", nullptr, nullptr};
const Plant HER_FILE = {"her file", "echo hers >/tmp/spot", nullptr};
const Plant HER_LINK = {"her link", "ln -s /run/victim /tmp/spot", nullptr};
const Plant HER_FOLDER = {"her folder", "mkdir -m 0755 /tmp/spot; echo hers >/tmp/spot/keep", nullptr};
const Plant HER_EMPTY_FOLDER = {"her empty folder", "mkdir /tmp/spot", nullptr};
const Plant HER_MOUNT = {"her folder, a mount point", nullptr,
                         "mkdir /tmp/spot; mount -t tmpfs -o uid=65534,mode=0777 none /tmp/spot"};
const Plant ROOTS = {"root's folder", nullptr, "mkdir -m 0755 /tmp/spot; echo root >/tmp/spot/keep"};
const Plant ROOTS_CLOSED = {"root's folder 0700", nullptr, "mkdir -m 0700 /tmp/spot"};
const Plant ROOTS_OPEN = {"root's folder 0775", nullptr, "mkdir -m 0775 /tmp/spot; echo root >/tmp/spot/keep"};

void plant(const Plant &p) {
  ASSERT_TRUE(testsupport::write_file(VICTIM, "secret\n"));
  ASSERT_EQ(chmod(VICTIM, 0600), 0);
  if (p.hers) {
    auto r = as_other(p.hers);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  if (p.root) {
    auto r = testsupport::run({"sh", "-ec", p.root});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
}

std::string beside() {
  auto r = testsupport::run({"sh", "-c", "ls -d /tmp/spot.* 2>/dev/null"});
  return r.out.empty() ? "" : r.out.substr(0, r.out.size() - 1);
}

struct FolderCase {
  const Plant *plant;
  int result;
  const char *why;    // null: nothing moved
  mode_t mode;        // of the folder at the path afterwards
  const char *kept;   // what /tmp/spot/keep holds afterwards
  const char *aside;  // what the moved folder's keep holds
};

TEST(FixedOwnFolder, MovesAsideWhatItMayNotUse) {
  REQUIRE_SANDBOX();
  const FolderCase cases[] = {
      {&NONE, 0, nullptr, 0755, nullptr, nullptr},
      {&ROOTS, 0, nullptr, 0755, "root\n", nullptr},
      {&ROOTS_CLOSED, 0, nullptr, 0700, nullptr, nullptr},
      {&ROOTS_OPEN, 0, "is a folder others may write", 0755, nullptr, "root\n"},
      {&HER_FOLDER, 0, "is another user's folder", 0755, nullptr, "hers\n"},
      {&HER_LINK, 0, "is not a folder", 0755, nullptr, nullptr},
      {&HER_FILE, 0, "is not a folder", 0755, nullptr, nullptr},
      {&HER_MOUNT, EBUSY, nullptr, 0777, nullptr, nullptr},
  };
  umask(022);
  for (const FolderCase &c : cases) {
    SCOPED_TRACE(c.plant->name);
    plant(*c.plant);
    fixed_aside moved;
    EXPECT_EQ(fixed_own_folder(PATH, 0755, &moved), c.result);
    EXPECT_EQ(moved.why ? std::string(moved.why) : "", c.why ? c.why : "");
    std::string aside = beside();
    EXPECT_EQ(aside, c.why ? moved.aside : "");
    if (c.why) {
      EXPECT_EQ(fixed_aside_note(moved), std::string(PATH) + " " + c.why + ": moved aside to " + aside);
    }
    struct stat st;
    ASSERT_EQ(lstat(PATH, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.plant == &HER_MOUNT ? kOtherUid : 0u);
    EXPECT_EQ(read_file(std::string(PATH) + "/keep"), c.kept ? c.kept : "");
    if (c.aside) {
      EXPECT_EQ(read_file(aside + "/keep"), c.aside);
    }
    EXPECT_EQ(read_file(VICTIM), "secret\n");
    testsupport::run({"sh", "-c", "umount /tmp/spot 2>/dev/null; rm -rf /tmp/spot /tmp/spot.*"});
  }
}

struct SocketCase {
  const Plant *plant;
  mode_t mode;
  bool moved;        // a folder went aside
  const char *step;  // null: served
  int error;
};

TEST(UnixListenFixed, TakesThePathOrSaysWhy) {
  REQUIRE_SANDBOX();
  const SocketCase cases[] = {
      {&NONE, 0700, false, nullptr, 0},      {&HER_FILE, 0700, false, nullptr, 0},
      {&HER_LINK, 0700, false, nullptr, 0},  {&HER_EMPTY_FOLDER, 0666, true, nullptr, 0},
      {&HER_FOLDER, 0755, true, nullptr, 0}, {&HER_MOUNT, 0700, false, "rename", EBUSY},
  };
  const mode_t mask = 027;
  umask(mask);
  for (const SocketCase &c : cases) {
    SCOPED_TRACE(c.plant->name);
    plant(*c.plant);
    unix_listen_report report;
    int fd = unix_listen_fixed(PATH, 4, c.mode, &report);
    int e = errno;
    EXPECT_EQ(umask(mask), mask);
    EXPECT_EQ(report.moved.size(), c.moved ? 1u : 0u);
    std::string aside = beside();
    if (c.step) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(e, c.error);
      EXPECT_STREQ(report.step, c.step);
      EXPECT_EQ(aside, "") << "nothing is left beside the path";
    } else {
      ASSERT_GE(fd, 0) << report.step << ": " << strerror(e);
      struct stat st;
      ASSERT_EQ(lstat(PATH, &st), 0);
      EXPECT_TRUE(S_ISSOCK(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(st.st_uid, 0u);
      // A client of the path reaches this socket.
      int cl = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof sa.sun_path, "%s", PATH);
      EXPECT_EQ(connect(cl, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
      struct pollfd p = {fd, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 1000), 1);
      close(cl);
      close(fd);
      if (c.moved) {
        ASSERT_EQ(report.moved[0].aside, aside);
        EXPECT_EQ(fixed_aside_note(report.moved[0]), "/tmp/spot is a folder: moved aside to " + aside);
        ASSERT_EQ(lstat(aside.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOtherUid);
      } else {
        EXPECT_EQ(aside, "");
      }
    }
    EXPECT_EQ(read_file(VICTIM), "secret\n");
    testsupport::run({"sh", "-c", "umount /tmp/spot 2>/dev/null; rm -rf /tmp/spot /tmp/spot.*"});
  }
  // Where no name can be bound, the bind step says so.
  ASSERT_EQ(mkdir("/tmp/closed", 0755), 0);
  ASSERT_EQ(mount("none", "/tmp/closed", "tmpfs", MS_RDONLY, "mode=0755"), 0);
  unix_listen_report report;
  EXPECT_EQ(unix_listen_fixed("/tmp/closed/sock", 4, 0700, &report), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_STREQ(report.step, "bind");
  umount("/tmp/closed");
}

}  // namespace

namespace {

// Runs fn in a child (with renameat2 failing as on a kernel without it
// when old_kernel); its result comes back as the exit status.
int in_child(bool old_kernel, const std::function<int()> &fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (old_kernel && !testsupport::deny_syscalls({{SYS_renameat2, ENOSYS}})) _exit(250);
    if (old_kernel && (fixed_exchange("/none/a", "/none/b") == 0 || errno != ENOSYS)) _exit(251);
    _exit(fn() & 0xff);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

std::string kind_at(const char *path, uid_t *uid = nullptr) {
  struct stat st;
  if (lstat(path, &st) != 0) return "none";
  if (uid) *uid = st.st_uid;
  return S_ISDIR(st.st_mode) ? "folder" : S_ISSOCK(st.st_mode) ? "socket" : S_ISREG(st.st_mode) ? "file" : "other";
}

}  // namespace

// A file and a socket taken at a name her loops keep making a folder at:
// in one step where the kernel exchanges two names; on a kernel without
// that, bounded tries that either take it or say the name is held, and
// take it once the loops stop. Nothing of hers is deleted.
TEST(FixedTakeName, AFolderHerLoopsKeepMakingNeverStallsTheTaker) {
  REQUIRE_SANDBOX();
  testsupport::User her = testsupport::make_user();
  ASSERT_NE(her.uid, 0u);
  for (bool old_kernel : {false, true}) {
    SCOPED_TRACE(old_kernel ? "no renameat2" : "renameat2");
    for (int round = 0; round < 5; round++) {
      testsupport::run({"sh", "-c", "rm -rf /tmp/spot /tmp/spot.*"});
      testsupport::FolderLoops loops(her, PATH);
      ASSERT_TRUE(testsupport::her_folder_stands(her, PATH)) << "her folder stood first";
      uid_t owner = 0;
      long t0 = testsupport::now_ms();
      int file = in_child(old_kernel, [] {
        int fd = fixed_create_over(PATH, 0600);
        return fd >= 0 ? 0 : errno;
      });
      int sock = in_child(old_kernel, [] {
        unix_listen_report report;
        int fd = unix_listen_fixed(PATH, 4, 0700, &report);
        return fd >= 0 ? 0 : report.held ? 100 : errno;
      });
      EXPECT_LT(testsupport::now_ms() - t0, 1000 * testsupport::kSanitizerSlowdown);
      if (!old_kernel) {
        EXPECT_EQ(file, 0);
        EXPECT_EQ(sock, 0);
        EXPECT_EQ(kind_at(PATH, &owner), "socket");
        EXPECT_EQ(owner, 0u);
      } else {
        EXPECT_TRUE(file == 0 || file == EISDIR) << file;
        EXPECT_TRUE(sock == 0 || sock == 100) << sock;
        loops.stop();
        EXPECT_EQ(in_child(true,
                           [] {
                             unix_listen_report report;
                             return unix_listen_fixed(PATH, 4, 0700, &report) >= 0 ? 0 : errno;
                           }),
                  0);
        EXPECT_EQ(kind_at(PATH, &owner), "socket");
      }
      // What she made went aside, each a folder of hers.
      for (const std::string &a : testsupport::names_beside(PATH)) {
        std::string k = kind_at(a.c_str(), &owner);
        if (k == "folder") {
          EXPECT_EQ(owner, her.uid) << a;
        }
      }
    }
  }
  testsupport::run({"sh", "-c", "rm -rf /tmp/spot /tmp/spot.*"});
}
