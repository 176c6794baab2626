#include "base/fixed_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/random.h"

// Older C libraries name neither the call nor its flag.
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

// A new name is tried this often before the move gives up: another
// user can make the name again between our steps, but not for ever.
constexpr int ATTEMPTS = 4;
// A name another user keeps taking again is fought for this often.
constexpr int TAKE_ATTEMPTS = 8;

// Why the folder at path may not be used as it stands, or null.
const char *unsafe(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (fixed_closed(st)) return nullptr;
  return st.st_uid != geteuid() && st.st_uid != 0 ? "is another user's folder" : "is a folder others may write";
}

// mkdir with exactly mode, whatever the umask; EEXIST when the name was
// taken again meanwhile.
int make_folder(const char *path, mode_t mode) {
  if (mkdir(path, 0700) != 0) return errno;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = fchmod(fd, mode) == 0 ? 0 : errno;
  close(fd);
  return e;
}

}  // namespace

bool fixed_closed(const struct stat &st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

std::string fixed_aside_note(const fixed_aside &m) {
  return m.path + " " + (m.why ? m.why : "was in the way") + ": moved aside to " + m.aside;
}

int fixed_move_aside(const char *path, std::string *aside) {
  int e = EEXIST;
  for (int i = 0; i < ATTEMPTS; i++) {
    uint8_t r[4];
    if (!random_fill(r, sizeof r)) return EIO;
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
    std::string name = std::string(path) + suffix;
    // rename would replace a file or an empty folder of that name.
    struct stat st;
    if (lstat(name.c_str(), &st) == 0) continue;
    if (rename(path, name.c_str()) == 0) {
      if (aside) *aside = name;
      return 0;
    }
    e = errno;
    if (e != EEXIST && e != ENOTEMPTY && e != EISDIR && e != ENOTDIR) return e;
  }
  return e;
}

int fixed_exchange(const char *from, const char *to) {
#ifdef SYS_renameat2
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE));
#else
  (void)from;
  (void)to;
  errno = ENOSYS;
  return -1;
#endif
}

int fixed_take_name(const char *from, const char *to, std::vector<fixed_aside> *moved) {
  for (int i = 0; i < TAKE_ATTEMPTS; i++) {
    if (rename(from, to) == 0) return 0;
    // Only a folder stops the rename of a file or a socket.
    if (errno != EISDIR) return errno;
    if (fixed_exchange(from, to) == 0) {
      // What stood at to now lies at from's name.
      struct stat st;
      bool folder = lstat(from, &st) == 0 && S_ISDIR(st.st_mode);
      if (moved) moved->push_back({to, from, folder ? "is a folder" : nullptr});
      return 0;
    }
    int e = errno;
    if (e == ENOENT) continue;
    // No such call (Linux before 3.15) or not on this file system.
    if (e != ENOSYS && e != EINVAL) return e;
    std::string aside;
    e = fixed_move_aside(to, &aside);
    if (e == 0 && moved) moved->push_back({to, aside, "is a folder"});
    if (e != 0 && e != ENOENT) return e;
  }
  return EISDIR;
}

int fixed_own_folder(const char *path, mode_t mode, fixed_aside *moved) {
  if (moved) *moved = {path, "", nullptr};
  for (int i = 0; i < ATTEMPTS; i++) {
    const char *why = unsafe(path);
    if (why) {
      std::string aside;
      int e = fixed_move_aside(path, &aside);
      if (e) return e;
      if (moved) *moved = {path, aside, why};
    } else {
      struct stat st;
      if (lstat(path, &st) == 0) return 0;
    }
    int e = make_folder(path, mode);
    if (e == 0) return 0;
    if (e != EEXIST) return e;
  }
  return EEXIST;
}
