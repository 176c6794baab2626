// Opening a log at a fixed path where another user may have planted a
// link, a FIFO or a folder: in the sandbox, with a shared sticky folder as
// /tmp and files of another owner.
#include "base/fixed_path.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

struct passwd *nobody() {
  static struct passwd *pw = getpwnam("nobody");
  return pw;
}

TEST(FixedOpenLog, AppendsOnlyToAFileOfItsOwnChoosing) {
  REQUIRE_SANDBOX();
  ASSERT_EQ(geteuid(), 0u);
  ASSERT_NE(nobody(), nullptr);
  umask(022);
  TempDir top;
  // shared: world-writable and sticky, as /tmp.
  const std::string shared = top.file("shared"), plain = top.file("plain");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
  const std::string victim = plain + "/victim", fifo = plain + "/fifo";
  enum class Plant { NONE, FILE, THEIR_LINK, OUR_LINK, THEIR_LINK_TO_FIFO, FIFO, FOLDER, DEVICE_LINK };
  struct Case {
    const char *name;
    std::string folder;
    Plant plant;
    int result;                 // 0: a descriptor
    fixed_target::kind_t seen;  // what the path led to
    bool to_victim;             // the lines land in the victim
  } cases[] = {
      {"nothing there: a new file", shared, Plant::NONE, 0, fixed_target::MISSING, false},
      {"a file: appended to", shared, Plant::FILE, 0, fixed_target::FILE, false},
      {"another user's link in a shared folder: replaced", shared, Plant::THEIR_LINK, 0, fixed_target::LINK, false},
      {"her link to a FIFO: replaced, never opened", shared, Plant::THEIR_LINK_TO_FIFO, 0, fixed_target::LINK, false},
      {"our own link: followed", shared, Plant::OUR_LINK, 0, fixed_target::FILE, true},
      {"another user's link in a plain folder: followed", plain, Plant::THEIR_LINK, 0, fixed_target::FILE, true},
      {"a FIFO: refused", shared, Plant::FIFO, FIXED_NOT_REGULAR, fixed_target::OTHER, false},
      {"a folder: refused", shared, Plant::FOLDER, FIXED_NOT_REGULAR, fixed_target::OTHER, false},
      {"a link to a device: refused", plain, Plant::DEVICE_LINK, FIXED_NOT_REGULAR, fixed_target::OTHER, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = c.folder + "/cm.log";
    ASSERT_TRUE(write_file(victim, "secret\n"));
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    switch (c.plant) {
      case Plant::NONE: break;
      case Plant::FILE: ASSERT_TRUE(write_file(log, "old\n")); break;
      case Plant::THEIR_LINK:
      case Plant::OUR_LINK:
        ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
        if (c.plant == Plant::THEIR_LINK) {
          ASSERT_EQ(lchown(log.c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
        }
        break;
      case Plant::THEIR_LINK_TO_FIFO:
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(symlink(fifo.c_str(), log.c_str()), 0);
        ASSERT_EQ(lchown(log.c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
        break;
      case Plant::FIFO: ASSERT_EQ(mkfifo(log.c_str(), 0666), 0); break;
      case Plant::FOLDER: ASSERT_EQ(mkdir(log.c_str(), 0777), 0); break;
      case Plant::DEVICE_LINK: ASSERT_EQ(symlink("/dev/null", log.c_str()), 0); break;
    }

    fixed_target seen;
    errno = 0;
    long t0 = testsupport::now_ms();
    int fd = fixed_open_log(log.c_str(), 0644, &seen);
    EXPECT_LT(testsupport::now_ms() - t0, 1000);
    EXPECT_EQ(seen.kind, c.seen);
    struct stat st;
    if (c.result == 0) {
      ASSERT_GE(fd, 0);
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      EXPECT_EQ(fcntl(fd, F_GETFL) & (O_APPEND | O_NONBLOCK | O_ACCMODE), O_APPEND | O_RDWR);
      // Appended even after a seek, as a log is.
      lseek(fd, 0, SEEK_SET);
      ASSERT_EQ(write(fd, "line\n", 5), 5);
      close(fd);
      EXPECT_EQ(read_file(victim), c.to_victim ? "secret\nline\n" : "secret\n");
      if (!c.to_victim) {
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(read_file(log), c.plant == Plant::FILE ? "old\nline\n" : "line\n");
      }
    } else {
      EXPECT_EQ(fd, c.result);
      EXPECT_EQ(read_file(victim), "secret\n");
      ASSERT_EQ(lstat(log.c_str(), &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode));
    }
    // Nothing else was made beside it (no temporary file left).
    EXPECT_EQ(testsupport::run({"find", c.folder, "-mindepth", "1", "-maxdepth", "1", "!", "-name", "cm.log", "!",
                                "-name", "victim", "!", "-name", "fifo"})
                  .out,
              "");
    if (c.plant == Plant::FOLDER)
      rmdir(log.c_str());
    else
      unlink(log.c_str());
    unlink(fifo.c_str());
  }
  // No folder on the way: the error, and nothing made.
  errno = 0;
  EXPECT_EQ(fixed_open_log((plain + "/none/cm.log").c_str(), 0644), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
