#include "base/fixed_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/random.h"

namespace {

// A new name is tried this often before the move gives up: another
// user can make the name again between our steps, but not for ever.
constexpr int ATTEMPTS = 4;

// Why the folder at path may not be used as it stands, or null.
const char *unsafe(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != geteuid() && st.st_uid != 0) return "is another user's folder";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "is a folder others may write";
  return nullptr;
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
