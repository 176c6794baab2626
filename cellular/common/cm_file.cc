#include "cellular/common/cm_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/io.h"

namespace {

bool write_all(int fd, const std::string &s) {
  return io_write_full(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

int write_in_place(const std::string &target, const std::string &text, mode_t mode) {
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int e = write_all(fd, text) ? 0 : (errno ? errno : EIO);
  if (close(fd) != 0 && e == 0) e = errno;
  return e;
}

}  // namespace

const char *cm_resolv_lock = CM_RESOLV_LOCK;

std::string cm_final_target(const char *path) {
  std::string p = path;
  for (int depth = 0; depth < 8; depth++) {
    char buf[PATH_MAX];
    ssize_t n = readlink(p.c_str(), buf, sizeof(buf) - 1);
    if (n <= 0) break;
    buf[n] = '\0';
    if (buf[0] == '/') {
      p = buf;
    } else {
      size_t slash = p.rfind('/');
      p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + buf;
    }
  }
  return p;
}

cm_file_lock::cm_file_lock(const char *lock_path)
    : fd_(open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (fd_ >= 0) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

cm_file_lock::~cm_file_lock() {
  if (fd_ >= 0) close(fd_);
}

int cm_replace_file(const std::string &target, const std::string &text, mode_t mode) {
  std::string tmp = target + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    // A closed folder around a writable file.
    return e == EROFS || e == EACCES ? write_in_place(target, text, mode) : e;
  }
  bool ok = fchmod(fd, mode) == 0 && write_all(fd, text) && fsync(fd) == 0;
  int e = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && rename(name.data(), target.c_str()) == 0) return 0;
  if (ok) e = errno;
  unlink(name.data());
  // The target is a mount of its own (as container runtimes make it).
  if (ok && (e == EBUSY || e == EXDEV)) return write_in_place(target, text, mode);
  return e ? e : EIO;
}
