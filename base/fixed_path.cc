#include "base/fixed_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// A new file beside target under a random name, made exclusively (with
// the owner and mode of keep, or mode), written whole, synced and renamed
// over target. 0, or the errno of the step that failed; no temporary
// file stays.
int write_beside(const std::string &target, const std::string &text, mode_t mode, const struct stat *keep,
                 Step *failed) {
  *failed = Step::CREATE;
  std::string tmp = target + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  *failed = Step::WRITE;
  // The owner first: a change of owner clears the set-id bits.
  if (keep && fchown(fd, keep->st_uid, keep->st_gid) != 0) {
    // Not ours to give away: the file stays ours.
  }
  bool ok = fchmod(fd, keep ? keep->st_mode & 07777 : mode) == 0 && write_all(fd, text) && fsync(fd) == 0;
  int e = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok) {
    *failed = Step::RENAME;
    if (rename(name.data(), target.c_str()) == 0) {
      *failed = Step::NONE;
      return 0;
    }
    e = errno;
  }
  unlink(name.data());
  return e ? e : EIO;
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
  std::string p = path;
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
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

fixed_file_lock::fixed_file_lock(const char *lock_path) : fd_(fixed_open_lock(lock_path, nullptr)) {
  if (fd_ >= 0) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

fixed_file_lock::~fixed_file_lock() {
  if (fd_ >= 0) close(fd_);
}

int fixed_replace_file(const std::string &target, const std::string &text, mode_t mode) {
  struct stat old;
  const bool keep = lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  Step failed;
  int e = write_beside(target, text, mode, keep ? &old : nullptr, &failed);
  // A closed folder around a writable file.
  if (failed == Step::CREATE && (e == EROFS || e == EACCES)) return write_in_place(target, text, mode);
  // The target is a mount of its own (as container runtimes make it).
  if (failed == Step::RENAME && (e == EBUSY || e == EXDEV)) return write_in_place(target, text, mode);
  return e;
}

int fixed_rename_over(const std::string &target, const std::string &text, mode_t mode) {
  Step failed;
  return write_beside(target, text, mode, nullptr, &failed);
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
  fixed_target t = fixed_resolve(path);
  if (seen) *seen = t;
  if (t.kind == fixed_target::OTHER) return FIXED_NOT_REGULAR;
  if (t.kind == fixed_target::LINK) {
    int e = fixed_replace_file(t.path, "", mode);
    if (e) {
      errno = e;
      return -1;
    }
  }
  return fixed_open_regular(t.path.c_str(), O_RDWR | O_APPEND | O_CREAT, mode);
}
