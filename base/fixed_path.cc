#include "base/fixed_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "base/fixed_folder.h"
#include "base/io.h"

namespace {

constexpr int MAX_LINKS = 8;

bool write_all(int fd, const std::string &s) {
  return io_write_full(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

int write_in_place(const std::string &target, const std::string &text, mode_t mode) {
  int fd = fixed_open_regular(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd == FIXED_NOT_REGULAR) return EINVAL;
  if (fd < 0) return errno;
  int e = write_all(fd, text) ? 0 : (errno ? errno : EIO);
  if (close(fd) != 0 && e == 0) e = errno;
  return e;
}

// The kernel's protected_symlinks rule: in a sticky folder anyone may
// write to, only our own links and the folder owner's are followed.
bool may_follow(const struct stat &link, const std::string &folder) {
  struct stat f;
  if (stat(folder.c_str(), &f) != 0) return false;
  if ((f.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == geteuid() || link.st_uid == f.st_uid;
}

// The names of path, in order, put in front of todo.
void push_names(std::deque<std::string> &todo, const std::string &path) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) todo.push_front(*it);
}

enum class Step { NONE, CREATE, WRITE, RENAME };

// A new empty file beside target under a random name, made exclusively
// (with the owner and mode of keep, or mode): its descriptor and name.
int make_beside(const std::string &target, mode_t mode, const struct stat *keep, std::string *name) {
  std::string tmp = target + ".XXXXXX";
  std::vector<char> buf(tmp.begin(), tmp.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  *name = buf.data();
  // The owner first: a change of owner clears the set-id bits.
  if (keep && fchown(fd, keep->st_uid, keep->st_gid) != 0) {
    // Not ours to give away: the file stays ours.
  }
  if (fchmod(fd, keep ? keep->st_mode & 07777 : mode) != 0) {
    int e = errno;
    close(fd);
    unlink(name->c_str());
    errno = e;
    return -1;
  }
  return fd;
}

// A new file beside target, written whole, synced and renamed over target
// (fixed_take_name). 0, or the errno of the step that failed; no
// temporary file stays.
int write_beside(const std::string &target, const std::string &text, mode_t mode, const struct stat *keep,
                 std::vector<fixed_aside> *moved, Step *failed) {
  *failed = Step::CREATE;
  std::string name;
  int fd = make_beside(target, mode, keep, &name);
  if (fd < 0) return errno;
  *failed = Step::WRITE;
  bool ok = write_all(fd, text) && fsync(fd) == 0;
  int e = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok) {
    *failed = Step::RENAME;
    e = fixed_take_name(name.c_str(), target.c_str(), moved);
    if (e == 0) {
      *failed = Step::NONE;
      return 0;
    }
  }
  unlink(name.c_str());
  return e ? e : EIO;
}

// The folder that holds path.
std::string folder_of(const std::string &p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr int LOCK_ATTEMPTS = 4;

// What stands at a path, for a note: "is another user's file", ...
std::string what_stands(const struct stat &st) {
  if (S_ISREG(st.st_mode)) return "is another user's file";
  if (S_ISLNK(st.st_mode)) return "is a link";
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO";
  if (S_ISSOCK(st.st_mode)) return "is a socket";
  return "is a device";
}

// True when the folder that holds path is sticky: another user may have
// made the name first, and only her own names are hers to keep.
bool in_sticky_folder(const char *path) {
  std::string dir = folder_of(path);
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

}  // namespace

fixed_target fixed_resolve(const char *path) {
  const std::string start = path ? path : "";
  // The folders walked so far, free of links: "" is the root.
  std::string done = !start.empty() && start[0] == '/' ? "" : ".";
  std::deque<std::string> todo;
  push_names(todo, start);
  int links = 0;
  while (!todo.empty()) {
    std::string name = todo.front();
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      size_t slash = done.rfind('/');
      if (slash != std::string::npos && done.compare(slash + 1, std::string::npos, "..") != 0)
        done.erase(slash);
      else if (!done.empty())
        done += "/..";
      continue;
    }
    std::string next = done + "/" + name;
    struct stat st;
    if (lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      done = next;
      continue;
    }
    if (links == MAX_LINKS) return {fixed_target::OTHER, next};
    if (!may_follow(st, done.empty() ? "/" : done)) return {fixed_target::LINK, next};
    char buf[PATH_MAX];
    ssize_t n = readlink(next.c_str(), buf, sizeof(buf) - 1);
    if (n <= 0) {
      done = next;
      continue;
    }
    links++;
    if (buf[0] == '/') done.clear();
    push_names(todo, std::string(buf, static_cast<size_t>(n)));
  }
  fixed_target t{fixed_target::MISSING, done.empty() ? "/" : done};
  struct stat st;
  if (lstat(t.path.c_str(), &st) == 0) t.kind = S_ISREG(st.st_mode) ? fixed_target::FILE : fixed_target::OTHER;
  return t;
}

std::string fixed_target_note(const fixed_target &t) {
  switch (t.kind) {
    case fixed_target::LINK:
      return "not following " + t.path + ", another user's link in a shared folder: the link itself is replaced";
    case fixed_target::OTHER: return t.path + " is not a regular file: it is replaced";
    default: return "";
  }
}

int fixed_open_regular(const char *path, int flags, mode_t mode) {
  int fd = open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  // A FIFO without a reader (or a device without its driver) refuses a
  // writer that will not wait.
  if (fd < 0) return errno == ENXIO ? FIXED_NOT_REGULAR : -1;
  struct stat st;
  int e = 0;
  if (fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    close(fd);
    return FIXED_NOT_REGULAR;
  } else if (!(flags & O_NONBLOCK)) {
    int now = fcntl(fd, F_GETFL);
    if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) e = errno;
  }
  if (e == 0 && (flags & O_TRUNC) && ftruncate(fd, 0) != 0) e = errno;
  if (e) {
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool fixed_own_file(const struct stat &st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool fixed_closed_folder(const std::string &path) {
  struct stat f;
  return stat(folder_of(path).c_str(), &f) == 0 && S_ISDIR(f.st_mode) && fixed_closed(f);
}

bool fixed_kept_file(const std::string &path, const struct stat &st) {
  if (!S_ISREG(st.st_mode)) return false;
  return fixed_own_file(st) || fixed_closed_folder(path);
}

fixed_file_lock::fixed_file_lock(const char *lock_path, int timeout_ms, bool (*stop)(void))
    : fd_(fixed_open_lock(lock_path, nullptr)) {
  if (fd_ < 0) return;
  // flock has no time limit of its own: tried again every 50 ms.
  const int64_t until = monotonic_ms() + timeout_ms;
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Another failure leaves the write unlocked, as a missing lock file.
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    if ((stop && stop()) || monotonic_ms() >= until) {
      busy_ = true;
      close(fd_);
      fd_ = -1;
      return;
    }
    struct timespec ts = {0, 50 * 1000000L};
    nanosleep(&ts, nullptr);
  }
}

fixed_file_lock::~fixed_file_lock() {
  if (fd_ >= 0) close(fd_);
}

int fixed_replace_file(const std::string &target, const std::string &text, mode_t mode,
                       std::vector<fixed_aside> *moved) {
  struct stat old;
  const bool keep = lstat(target.c_str(), &old) == 0 && fixed_kept_file(target, old);
  Step failed;
  int e = write_beside(target, text, mode, keep ? &old : nullptr, moved, &failed);
  if (!keep) return e;
  // A closed folder around a writable file.
  if (failed == Step::CREATE && (e == EROFS || e == EACCES)) return write_in_place(target, text, mode);
  // The target is a mount of its own (as container runtimes make it).
  if (failed == Step::RENAME && (e == EBUSY || e == EXDEV)) return write_in_place(target, text, mode);
  return e;
}

int fixed_rename_over(const std::string &target, const std::string &text, mode_t mode,
                      std::vector<fixed_aside> *moved) {
  Step failed;
  return write_beside(target, text, mode, nullptr, moved, &failed);
}

int fixed_create_over(const char *path, mode_t mode, std::vector<fixed_aside> *moved) {
  std::string name;
  int fd = make_beside(path, mode, nullptr, &name);
  if (fd < 0) return -1;
  int e = fixed_take_name(name.c_str(), path, moved);
  if (e == 0) return fd;
  close(fd);
  unlink(name.c_str());
  errno = e;
  return -1;
}

int fixed_open_lock(const char *lock_path, std::string *note) {
  if (note) note->clear();
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int i = 0; i < LOCK_ATTEMPTS; i++) {
    struct stat st;
    int fd = open(lock_path, flags | O_CREAT, 0600);
    if (fd >= 0) {
      if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
      }
      if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) return fd;
      close(fd);
    } else {
      // A link is not followed (ELOOP, or EACCES for another user's in a
      // sticky folder); a folder or a socket cannot be opened.
      int e = errno;
      if (e != ELOOP && e != EACCES && e != EISDIR && e != ENXIO) return -1;
      if (lstat(lock_path, &st) != 0) {
        if (errno == ENOENT && e != EACCES) continue;
        errno = e;
        return -1;
      }
      if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        errno = e;
        return -1;
      }
    }
    if (note) *note = std::string(lock_path) + " " + what_stands(st);
    if (!in_sticky_folder(lock_path)) {
      errno = EPERM;
      return -1;
    }
    if (S_ISDIR(st.st_mode)) {
      std::string aside;
      if (int e = fixed_move_aside(lock_path, &aside)) {
        errno = e;
        return -1;
      }
      if (note) *note += ": moved aside to " + aside;
    } else {
      // Only what was looked at goes: not a lock another writer of ours
      // made meanwhile.
      struct stat now;
      if (lstat(lock_path, &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev && unlink(lock_path) != 0 &&
          errno != ENOENT)
        return -1;
      if (note) *note += ": made again";
    }
    fd = open(lock_path, flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int fixed_open_log(const char *path, mode_t mode, fixed_target *seen) {
  for (int i = 0; i < LOCK_ATTEMPTS; i++) {
    fixed_target t = fixed_resolve(path);
    if (seen) *seen = t;
    if (t.kind == fixed_target::OTHER) return FIXED_NOT_REGULAR;
    if (t.kind == fixed_target::MISSING) {
      int fd = open(t.path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0 || errno != EEXIST) return fd;
      continue;
    }
    if (t.kind == fixed_target::FILE) {
      int fd = fixed_open_regular(t.path.c_str(), O_RDWR | O_APPEND);
      if (fd == FIXED_NOT_REGULAR) return fd;
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0 && errno != ELOOP) return -1;
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0 && fixed_own_file(st)) return fd;
      if (fd >= 0) close(fd);
    }
    // Appending to it would write where another user can read, or into a
    // file of ours behind a name she made.
    int fd = fixed_create_over(t.path.c_str(), mode);
    if (fd < 0) return -1;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_APPEND) != 0) {
      int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}
