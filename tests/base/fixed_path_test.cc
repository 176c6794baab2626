// Opening a log at a fixed path where another user may have planted a
// link, a FIFO or a folder: in the sandbox, with a shared sticky folder as
// /tmp and files of another owner.
#include "base/fixed_path.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/plant.h"
#include "tests/support/support.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The static holds the one lookup's pointer for the whole run. It is null where the account does
// not exist, so the test asserts on it before anything reads pw_uid.
struct passwd *nobody() {
  static struct passwd *pw = getpwnam("nobody");
  return pw;
}

// Each row plants something at the log's path, opens the log there, writes one line and checks
// which file got it. The victim stands in for a root file that a link could lead to. The rows
// share the same paths, so each round has to undo its own plant.
TEST(FixedOpenLog, AppendsOnlyToAFileOfItsOwnChoosing) {
  REQUIRE_SANDBOX();
  ASSERT_EQ(geteuid(), 0u);
  ASSERT_NE(nobody(), nullptr);
  umask(022);
  TempDir top;
  // shared: world-writable and sticky, as /tmp.
  const std::string shared = top.file("shared"), plain = top.file("plain");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  // mkdir cuts its mode by the umask, which would leave 01755 here. chmod is not subject to it, so
  // the folder really becomes writable for others.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
  const std::string victim = plain + "/victim", fifo = plain + "/fifo";
  enum class Plant {
    NONE,
    FILE,
    THEIR_LINK,
    OUR_LINK,
    THEIR_LINK_TO_FIFO,
    FIFO,
    FOLDER,
    DEVICE_LINK,
    HER_FILE,   // hers, mode 0666, with a second name in her folder
    HARD_LINK,  // a second name of the victim (made by root, as protected_hardlinks 0 would let her)
    OPEN_FILE,  // ours, but others may write it
  };
  struct Case {
    const char *name;
    std::string folder;
    Plant plant;
    // Any other value is the exact return expected of the open, and the row then takes the refusal
    // checks.
    int result;                 // 0: a descriptor
    // LINK where the link itself was judged and replaced, FILE where a link was followed to a
    // regular file.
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
      {"her own file: a new one in its place", shared, Plant::HER_FILE, 0, fixed_target::FILE, false},
      {"a hard link to a root file: a new one in its place", shared, Plant::HARD_LINK, 0, fixed_target::FILE, false},
      {"our file others may write: a new one", shared, Plant::OPEN_FILE, 0, fixed_target::FILE, false},
  };
  testsupport::User her = testsupport::make_user();
  // The other user needs search permission on the top folder to reach the shared folder and her
  // own one below it.
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  const std::string her_folder = top.file("her"), her_second = her_folder + "/second";
  ASSERT_EQ(mkdir(her_folder.c_str(), 0700), 0);
  // Her second name for the planted file goes here, so the folder has to belong to her before she
  // runs anything.
  ASSERT_EQ(chown(her_folder.c_str(), her.uid, her.gid), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = c.folder + "/cm.log";
    // Written afresh each round, because the rows that follow a link append a line to it.
    ASSERT_TRUE(write_file(victim, "secret\n"));
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    switch (c.plant) {
      case Plant::NONE: break;
      case Plant::FILE: ASSERT_TRUE(write_file(log, "old\n")); break;
      case Plant::THEIR_LINK:
      case Plant::OUR_LINK:
        ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
        if (c.plant == Plant::THEIR_LINK) {
          // lchown changes the owner of the link itself. A plain chown would follow it and give
          // the victim away instead.
          ASSERT_EQ(lchown(log.c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
        }
        break;
      case Plant::THEIR_LINK_TO_FIFO:
        // No process has this FIFO open for reading, so a plain write-only open of it would block.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(symlink(fifo.c_str(), log.c_str()), 0);
        ASSERT_EQ(lchown(log.c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
        break;
      case Plant::FIFO: ASSERT_EQ(mkfifo(log.c_str(), 0666), 0); break;
      case Plant::FOLDER: ASSERT_EQ(mkdir(log.c_str(), 0777), 0); break;
      case Plant::DEVICE_LINK: ASSERT_EQ(symlink("/dev/null", log.c_str()), 0); break;
      case Plant::HER_FILE:
        // The file has to be created under her user id, since its owner is what the row is about.
        // The callback returns 0 or an errno, which the assertion then shows.
        ASSERT_EQ(testsupport::as_user(her,
                                       [&] {
                                         int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                                         // A short write need not set errno. EIO stands in for it,
                                         // so that a failure is never returned as 0.
                                         if (fd < 0 || write(fd, "hers\n", 5) != 5) return errno ? errno : EIO;
                                         close(fd);
                                         // The second name keeps her file reachable after the
                                         // log's name has gone to a new one, so its contents can
                                         // be checked at the end of the round.
                                         return link(log.c_str(), her_second.c_str()) == 0 ? 0 : errno;
                                       }),
                  0);
        break;
      // Both names share one inode here: a line appended through the log's path would land in the
      // victim, with no link for lstat to see.
      case Plant::HARD_LINK: ASSERT_EQ(link(victim.c_str(), log.c_str()), 0); break;
      case Plant::OPEN_FILE:
        ASSERT_TRUE(write_file(log, "old\n"));
        ASSERT_EQ(chmod(log.c_str(), 0666), 0);
        break;
    }
    // Without the second name these two rows would pass as ordinary files and prove nothing about
    // links.
    if (c.plant == Plant::HER_FILE || c.plant == Plant::HARD_LINK) {
      struct stat planted;
      ASSERT_EQ(lstat(log.c_str(), &planted), 0);
      EXPECT_EQ(planted.st_nlink, 2u) << "the plant stands";
    }

    fixed_target seen;
    errno = 0;
    // The time limit catches an open that waits, for instance on a FIFO without a peer, and
    // returns late.
    long t0 = testsupport::now_ms();
    int fd = fixed_open_log(log.c_str(), 0644, &seen);
    EXPECT_LT(testsupport::now_ms() - t0, 1000);
    EXPECT_EQ(seen.kind, c.seen);
    struct stat st;
    if (c.result == 0) {
      ASSERT_GE(fd, 0);
      // The descriptor must not leak into programs started later.
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      // O_NONBLOCK is in the mask but not in the expected value, so the flag must be off in the
      // descriptor handed back.
      EXPECT_EQ(fcntl(fd, F_GETFL) & (O_APPEND | O_NONBLOCK | O_ACCMODE), O_APPEND | O_RDWR);
      // Appended even after a seek, as a log is.
      lseek(fd, 0, SEEK_SET);
      // O_APPEND moves each write to the end of the file. In the row with a file of ours the
      // result is therefore "old" and then "line", although the offset was just set to 0.
      ASSERT_EQ(write(fd, "line\n", 5), 5);
      close(fd);
      EXPECT_EQ(read_file(victim), c.to_victim ? "secret\nline\n" : "secret\n");
      // Skipped for a followed link: lstat would describe the link, which stays in place, and not
      // a regular file.
      if (!c.to_victim) {
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        // The file others could write was planted with 0666, so 0644 here shows that it was not
        // kept.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // Only our own file that nobody else may write keeps its contents. In the other rows
        // "line" alone shows that the log is a new file.
        EXPECT_EQ(read_file(log), c.plant == Plant::FILE ? "old\nline\n" : "line\n");
      }
    } else {
      EXPECT_EQ(fd, c.result);
      EXPECT_EQ(read_file(victim), "secret\n");
      ASSERT_EQ(lstat(log.c_str(), &st), 0);
      // A refusal leaves the plant where it was: the path still names the FIFO, the folder or the
      // device link.
      EXPECT_FALSE(S_ISREG(st.st_mode));
    }
    if (c.plant == Plant::HER_FILE) {
      // Her file lost its name in the shared folder but was neither written to nor given to root.
      EXPECT_EQ(read_file(her_second), "hers\n");
      struct stat hs;
      ASSERT_EQ(stat(her_second.c_str(), &hs), 0);
      EXPECT_EQ(hs.st_uid, her.uid);
      // Removed here because the cleanup below knows only the log and the FIFO.
      unlink(her_second.c_str());
    }
    // Nothing else was made beside it (no temporary file left).
    EXPECT_EQ(testsupport::run({"find", c.folder, "-mindepth", "1", "-maxdepth", "1", "!", "-name", "cm.log", "!",
                                "-name", "victim", "!", "-name", "fifo", "!", "-name", "her"})
                  .out,
              "");
    // unlink does not remove a folder, and one left behind would make the next plant at this path
    // fail.
    if (c.plant == Plant::FOLDER)
      rmdir(log.c_str());
    else
      unlink(log.c_str());
    // In the rows that made no FIFO this fails with ENOENT, which does no harm.
    unlink(fifo.c_str());
  }
  // No folder on the way: the error, and nothing made.
  errno = 0;
  // The third argument may be left out by a caller that does not ask what the path led to.
  EXPECT_EQ(fixed_open_log((plain + "/none/cm.log").c_str(), 0644), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

namespace {

// Replacing a file in a shared folder: what another user left there ends
// root's with the mode asked for; only a file of root's alone keeps its
// owner and mode.
TEST(FixedReplaceFile, KeepsOwnerAndModeOnlyOfAFileOfItsOwn) {
  REQUIRE_SANDBOX();
  // With no umask the modes given to mkdir below arrive whole, so the shared folder needs no
  // chmod.
  umask(0);
  TempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  const std::string shared = top.file("shared"), victim = top.file("victim");
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  testsupport::User her = testsupport::make_user();
  enum class Plant { HER_0666, HER_6333, HER_FOLDER, OURS_0600, HARD_LINK };
  struct Case {
    const char *name;
    Plant plant;
    mode_t mode;  // of the file afterwards, always root's
    // How many entries the call moves out of the way, and so how many names remain beside the
    // path.
    size_t aside;
  } cases[] = {
      {"her file 0666", Plant::HER_0666, 0644, 0},
      {"her file 6333", Plant::HER_6333, 0644, 0},
      {"her folder", Plant::HER_FOLDER, 0644, 1},
      {"our file 0600", Plant::OURS_0600, 0600, 0},
      {"a hard link to a root file", Plant::HARD_LINK, 0644, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = shared + "/resolv.conf";
    ASSERT_TRUE(write_file(victim, "secret\n"));
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    // Stays 0 in the rows that root plants itself; otherwise it is the errno from the other user's
    // callback.
    int planted = 0;
    switch (c.plant) {
      case Plant::HER_0666:
      case Plant::HER_6333: {
        // 06333 carries the set-user-ID and set-group-ID bits and gives write and execute but no
        // read permission. None of that may survive in root's file, which has to end as 0644.
        mode_t m = c.plant == Plant::HER_0666 ? 0666 : 06333;
        planted = testsupport::as_user(her, [&] {
          int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
          if (fd < 0) return errno;
          // Set on the open descriptor, since the mode given to open is subject to the umask and
          // fchmod's is not.
          int e = fchmod(fd, m) == 0 ? 0 : errno;
          close(fd);
          return e;
        });
        break;
      }
      case Plant::HER_FOLDER:
        // A rename cannot put a regular file over a folder, so this is the one row where something
        // is moved aside.
        planted = testsupport::as_user(her, [&] { return mkdir(path.c_str(), 0777) == 0 ? 0 : errno; });
        break;
      case Plant::OURS_0600:
        ASSERT_TRUE(write_file(path, "old\n"));
        // The call below asks for 0644, but this file is root's alone and so comes out as 0600
        // again.
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        break;
      case Plant::HARD_LINK: ASSERT_EQ(link(victim.c_str(), path.c_str()), 0); break;
    }
    ASSERT_EQ(planted, 0);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << "the plant stands";
    // Confirms that the plant really is hers. A file of root's here would test the wrong rule.
    if (c.plant == Plant::HER_0666 || c.plant == Plant::HER_6333 || c.plant == Plant::HER_FOLDER) {
      EXPECT_EQ(st.st_uid, her.uid);
    }
    std::vector<fixed_aside> moved;
    EXPECT_EQ(fixed_replace_file(path, "nameserver 10.0.0.1\n", 0644, &moved), 0);
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // One link shows that the path has an inode of its own and no longer shares the victim's.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(read_file(path), "nameserver 10.0.0.1\n");
    EXPECT_EQ(read_file(victim), "secret\n");
    EXPECT_EQ(moved.size(), c.aside);
    // Counting the folder as well as the vector catches a temporary file that was left behind but
    // not reported.
    EXPECT_EQ(testsupport::names_beside(path).size(), c.aside);
    // The path must be free for the next round, whose exclusive create, mkdir or link would
    // otherwise fail with EEXIST.
    testsupport::run({"sh", "-c", "rm -rf " + shared + "/*"});
  }
}

// Another process holds the lock: the wait ends at its limit, or at once
// when the caller is asked to stop, and the lock is taken once free.
bool asked_to_stop() { return true; }

TEST(FixedFileLock, WaitsNoLongerThanItsLimitOrAStop) {
  REQUIRE_SANDBOX();
  TempDir dir;
  const std::string path = dir.file("lock");
  // The child reports over the first pipe that it has the lock, and the second tells it when to
  // let go.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    char b = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    // The child blocks in the read with the lock held. _exit then closes its descriptor, which
    // frees the lock, without running the destructors copied from the parent.
    if (write(ready[1], &b, 1) != 1 || read(release[0], &b, 1) < 0) _exit(1);
    _exit(0);
  }
  char b = 0;
  // Waiting for the byte fixes the order: the timing below starts only once the lock is taken.
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  ASSERT_EQ(b, 'y');
  long t0 = testsupport::now_ms();
  {
    fixed_file_lock lock(path.c_str(), 400, nullptr);
    EXPECT_TRUE(lock.busy());
  }
  long waited = testsupport::now_ms() - t0;
  // The lower bound proves that the whole limit was waited out. The upper one leaves a second of
  // slack, more under a sanitizer.
  EXPECT_GE(waited, 400);
  EXPECT_LT(waited, 400 + 1000 * testsupport::kSanitizerSlowdown);
  t0 = testsupport::now_ms();
  {
    // The callback says stop from the start, so the limit of 5000 ms must not be used up.
    fixed_file_lock lock(path.c_str(), 5000, asked_to_stop);
    EXPECT_TRUE(lock.busy());
  }
  EXPECT_LT(testsupport::now_ms() - t0, 500 * testsupport::kSanitizerSlowdown);
  ASSERT_EQ(write(release[1], "x", 1), 1);
  // Once the child has been reaped its descriptor is closed, so the next attempt cannot meet the
  // old lock.
  waitpid(holder, nullptr, 0);
  {
    fixed_file_lock lock(path.c_str(), 400, nullptr);
    EXPECT_FALSE(lock.busy());
    // flock locks belong to an open file description. A second open conflicts with the first even
    // within one process, and LOCK_NB makes it fail at once instead of hanging.
    int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "held by the lock";
    close(other);
  }
}

}  // namespace
