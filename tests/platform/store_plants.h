// Another local user's plants at the configuration store's names in a
// shared folder, for the tests that let a root program write the store
// through them: the user (made with useradd inside the sandbox), the
// plants made as her, and what she can read afterwards.
#ifndef TESTS_PLATFORM_STORE_PLANTS_H
#define TESTS_PLATFORM_STORE_PLANTS_H

#include <algorithm>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/plant.h"
#include "tests/support/support.h"

namespace storeplant {

constexpr char kStore[] = "/tmp/nvram.db";
constexpr char kVictim[] = "/run/victim.conf";  // root's, mode 0600
constexpr char kVictimText[] = "victim: root only\n";
constexpr char kUnmade[] = "/run/closed/made";  // in root's 0700 folder: must never appear
constexpr char kHers[] = "/tmp/her";            // her folder: second names of her files
constexpr char kReport[] = "/tmp/her/report";   // what her watcher saw and read
// What root stores; none of it may reach a file she can read.
constexpr const char *kSecrets[] = {"Root-Secret-3", "Root-Secret-4"};
// What her planted store holds; none of it may be read as configuration.
constexpr char kPlantedKey[] = "planted_key";
constexpr char kPlantedStore[] = "#nvram 9\nplanted_key=hers\0http_passwd=Hers-1\0";

using testsupport::as_user;
using testsupport::as_user_staying;
using testsupport::make_user;
using testsupport::User;

enum class At { TMP, LOCK, STORE, COMMITTED, COMMITTED_TMP };
enum class What {
  FILE,         // her regular file, mode 0666
  LINK_VICTIM,  // her link to root's 0600 file
  LINK_UNMADE,  // her link to a name in root's closed folder
  HELD_LOCK,    // her file, flock'ed by a process of hers
  FIFO,
  FOLDER,      // with a file of hers in it
  STORE_FILE,  // her file in the store's format
  WATCHER,     // she watches the folder and opens every new name beside the store
};

struct Plant {
  const char *name;
  At at;
  What what;
  int notes;  // lines the program logs naming the path
};
inline void PrintTo(const Plant &p, std::ostream *os) { *os << p.name; }

inline std::string path_of(At at, const std::string &store) {
  switch (at) {
    case At::TMP: return store + ".tmp";
    case At::LOCK: return store + ".lock";
    case At::STORE: return store;
    case At::COMMITTED: return store + ".committed";
    case At::COMMITTED_TMP: return store + ".committed.tmp";
  }
  return store;
}

// Every plant against a store in /tmp; the store exists (with the first
// secret) before she plants, unless the plant is at the store itself.
// Every plant against a store in /tmp; the store exists (with the first
// secret) before she plants, unless the plant is at the store itself.
// A folder at the store is noted twice: not read, then moved aside.
const Plant kPlants[] = {
    {"HerFileAtTheTemporaryName", At::TMP, What::FILE, 0},
    {"LinkAtTheTemporaryName", At::TMP, What::LINK_VICTIM, 0},
    {"HerWatcherAtEveryNewName", At::STORE, What::WATCHER, 0},
    {"HerLockHeld", At::LOCK, What::HELD_LOCK, 1},
    {"LinkAtTheLock", At::LOCK, What::LINK_VICTIM, 1},
    {"LinkAtTheLockToANewName", At::LOCK, What::LINK_UNMADE, 1},
    {"FifoAtTheLock", At::LOCK, What::FIFO, 1},
    {"FifoAtTheStore", At::STORE, What::FIFO, 1},
    {"FolderAtTheStore", At::STORE, What::FOLDER, 2},
    {"LinkAtTheStore", At::STORE, What::LINK_VICTIM, 1},
    {"HerStoreFilePlantedFirst", At::STORE, What::STORE_FILE, 1},
    {"HerFileAtTheCommittedCopy", At::COMMITTED, What::FILE, 0},
    {"LinkAtTheCommittedCopy", At::COMMITTED, What::LINK_VICTIM, 1},
    {"FolderAtTheCommittedCopy", At::COMMITTED, What::FOLDER, 1},
    {"FifoAtTheCommittedCopy", At::COMMITTED, What::FIFO, 0},
    {"LinkAtTheCommittedTemporaryName", At::COMMITTED_TMP, What::LINK_VICTIM, 0},
};

// The plants a program that never commits meets.
inline std::vector<Plant> plants_before_commit() {
  std::vector<Plant> v;
  for (const Plant &p : kPlants)
    if (p.at != At::COMMITTED && p.at != At::COMMITTED_TMP) v.push_back(p);
  return v;
}

inline std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Her file at path with text, and a second name of it in her folder, so
// that whatever root might write into it stays in her reach.
inline int her_file(const std::string &path, const std::string &text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) return errno;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok) return EIO;
  if (access(kHers, F_OK) == 0 && link(path.c_str(), (std::string(kHers) + "/" + base_name(path)).c_str()) != 0)
    return errno;
  return 0;
}

// Her watcher: each name made beside the store is noted in the report
// ("seen NAME"), and so is each she could open ("read NAME").
inline void watch_names(int in, const std::string &store) {
  const std::string dir = store.substr(0, store.rfind('/')), prefix = base_name(store);
  int report = open(kReport, O_WRONLY | O_CREAT | O_APPEND, 0600);
  for (;;) {
    alignas(struct inotify_event) char buf[4096];
    ssize_t n = read(in, buf, sizeof buf);
    for (ssize_t at = 0; n > 0 && at < n;) {
      auto *ev = reinterpret_cast<struct inotify_event *>(buf + at);
      at += static_cast<ssize_t>(sizeof *ev + ev->len);
      std::string name = ev->len ? ev->name : "";
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string line = "seen " + name + "\n";
      int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
      if (fd >= 0) {
        line += "read " + name + "\n";
        close(fd);
      }
      if (write(report, line.data(), line.size()) < 0) _exit(1);
    }
  }
}

// Makes the plant as her; 0 or the errno of the step that failed.
inline int plant(const User &u, const Plant &p, const std::string &store) {
  const std::string path = path_of(p.at, store);
  if (p.what == What::WATCHER) {
    int in = -1;
    return as_user_staying(
        u,
        [&] {
          in = inotify_init1(0);
          const std::string dir = store.substr(0, store.rfind('/'));
          return in >= 0 && inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO) >= 0 ? 0 : errno;
        },
        [&] { watch_names(in, store); });
  }
  if (p.what == What::HELD_LOCK)
    return as_user_staying(u, [&] {
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
      return fd < 0 ? errno : flock(fd, LOCK_EX) == 0 ? 0 : errno;
    });
  return as_user(u, [&] {
    switch (p.what) {
      case What::FILE: return her_file(path, "hers\n", 0666);
      case What::STORE_FILE: return her_file(path, std::string(kPlantedStore, sizeof kPlantedStore - 1), 0644);
      case What::LINK_VICTIM: return symlink(kVictim, path.c_str()) == 0 ? 0 : errno;
      case What::LINK_UNMADE: return symlink(kUnmade, path.c_str()) == 0 ? 0 : errno;
      case What::FIFO: return mkfifo(path.c_str(), 0666) == 0 ? 0 : errno;
      case What::FOLDER:
        if (mkdir(path.c_str(), 0777) != 0) return errno;
        return her_file(path + "/inside", "hers\n", 0666);
      default: return EINVAL;
    }
  });
}

// Her, and the room she plants from: her folder, root's victim file and
// closed folder. Fails the test when any cannot be made.
inline void make_her(User *u) {
  *u = make_user();
  ASSERT_NE(u->uid, 0u);
  ASSERT_EQ(as_user(*u, [] { return mkdir(kHers, 0700) == 0 ? 0 : errno; }), 0);
  ASSERT_TRUE(testsupport::write_file(kVictim, kVictimText));
  ASSERT_EQ(chmod(kVictim, 0600), 0);
  ASSERT_EQ(mkdir("/run/closed", 0700), 0);
}

// That the plant stands as she made it: hers, of its kind; a held lock
// really held.
inline void expect_planted(const User &u, const Plant &p, const std::string &store) {
  if (p.what == What::WATCHER) return;
  const std::string path = path_of(p.at, store);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_uid, u.uid);
  switch (p.what) {
    case What::LINK_VICTIM:
    case What::LINK_UNMADE: EXPECT_TRUE(S_ISLNK(st.st_mode)); break;
    case What::FIFO: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
    case What::FOLDER: EXPECT_TRUE(S_ISDIR(st.st_mode)); break;
    case What::HELD_LOCK: {
      testsupport::Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      EXPECT_NE(flock(f.fd, LOCK_EX | LOCK_NB), 0);
      EXPECT_EQ(errno, EWOULDBLOCK);
      break;
    }
    default: EXPECT_TRUE(S_ISREG(st.st_mode));
  }
}

// Her and her plant p at the store in /tmp. Unless she plants at the store
// itself, root stores the first secret through store_first before she
// comes (whose lock is then gone, as a cleaner of /tmp may leave it).
inline void plant_at_store(const Plant &p, User *her, const std::function<bool()> &store_first) {
  make_her(her);
  if (::testing::Test::HasFatalFailure()) return;
  if (p.at != At::STORE) {
    ASSERT_TRUE(store_first());
    if (p.at == At::LOCK) {
      ASSERT_EQ(unlink(path_of(At::LOCK, kStore).c_str()), 0);
    }
  }
  ASSERT_EQ(plant(*her, p, kStore), 0);
  expect_planted(*her, p, kStore);
}

// Paths under dir she can open and read that hold a secret, one a line;
// links are not followed, FIFOs not opened. The trees the test runs from
// are skipped: under /tmp they are bound back into the sandbox, and the
// test programs built there hold the secrets as literals.
inline std::string secrets_she_reads(const User &u, const std::string &dir) {
  std::string found;
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const std::vector<std::string> ours = testsupport::kept_trees();
  int rc = as_user(u, [&] {
    close(out[0]);
    std::vector<std::string> todo = {dir};
    std::string hits;
    while (!todo.empty()) {
      std::string d = todo.back();
      todo.pop_back();
      DIR *dp = opendir(d.c_str());
      if (!dp) continue;
      while (struct dirent *e = readdir(dp)) {
        std::string name = e->d_name, path = d + "/" + name;
        struct stat st;
        if (name == "." || name == ".." || lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) && std::find(ours.begin(), ours.end(), path) == ours.end()) todo.push_back(path);
        if (!S_ISREG(st.st_mode)) continue;
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) continue;
        std::string text;
        char b[4096];
        for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;) text.append(b, static_cast<size_t>(n));
        close(fd);
        for (const char *s : kSecrets)
          if (text.find(s) != std::string::npos) hits += path + "\n";
      }
      closedir(dp);
    }
    return write(out[1], hits.data(), hits.size()) == static_cast<ssize_t>(hits.size()) ? 0 : EIO;
  });
  close(out[1]);
  char b[4096];
  for (ssize_t n; (n = read(out[0], b, sizeof b)) > 0;) found.append(b, static_cast<size_t>(n));
  close(out[0]);
  return rc ? "her scan failed: " + std::to_string(rc) : found;
}

// The text of a regular file; "" for anything else, which a read might
// wait on for ever.
inline std::string read_regular(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? testsupport::read_file(path) : "";
}

// Root's victim as it was, no name made in the closed folder, and nothing
// of the store readable by her under /tmp.
inline void expect_nothing_reached_her(const User &u) {
  EXPECT_EQ(read_regular(kVictim), kVictimText);
  struct stat st;
  ASSERT_EQ(stat(kVictim, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_NE(lstat(kUnmade, &st), 0);
  EXPECT_EQ(secrets_she_reads(u, "/tmp"), "");
}

// The watcher saw names beside the store (its attack ran) and opened none.
inline void expect_watcher_blind(const Plant &p) {
  if (p.what != What::WATCHER) return;
  std::string report;
  testsupport::wait_until([&] {
    report = testsupport::read_file(kReport);
    return report.find("seen ") != std::string::npos;
  });
  EXPECT_NE(report.find("seen "), std::string::npos) << "her watcher saw no name made beside the store";
  EXPECT_EQ(report.find("read "), std::string::npos) << report;
}

// A regular file of root's, mode 0600.
inline void expect_roots_file(const std::string &path) {
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
  EXPECT_EQ(st.st_uid, 0u) << path;
  EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
}

// Lines of text that name path: the path not followed by more of a name.
inline size_t lines_naming(const std::string &text, const std::string &path) {
  size_t n = 0, at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    for (size_t p = text.find(path, at); p != std::string::npos && p < end; p = text.find(path, p + 1)) {
      char next = p + path.size() < text.size() ? text[p + path.size()] : '\n';
      if (!isalnum(static_cast<unsigned char>(next)) && next != '.' && next != '_' && next != '-') {
        n++;
        break;
      }
    }
    at = end + 1;
  }
  return n;
}

}  // namespace storeplant

#endif
