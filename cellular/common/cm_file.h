// Files the managers share with other writers (the resolver file) or keep
// at fixed paths: the target behind a chain of symlinks, followed only as
// far as the kernel's protected_symlinks rule would, one writer at a time,
// whole replacement, and opens that never block on a FIFO or a device.
#ifndef CELLULAR_COMMON_CM_FILE_H
#define CELLULAR_COMMON_CM_FILE_H

#include <sys/types.h>

#include <string>

// The one lock of every writer of the resolver file. It lives outside the
// resolver's folder, which may be read-only or hold a mount of the file
// alone, and is never removed, so that all writers meet on the same inode.
#define CM_RESOLV_LOCK "/var/run/resolv.conf.lock"
// The lock path in force; tests outside the sandbox point it elsewhere.
extern const char *cm_resolv_lock;

// What a path leads to once its links are followed.
struct cm_target {
  enum kind_t {
    FILE,     // a regular file
    MISSING,  // nothing there yet
    LINK,     // a link that may not be followed: path is the link itself
    OTHER,    // a FIFO, a device, a folder, a chain too long
  };
  kind_t kind;
  std::string path;
};

// Follows every link on path (relative targets from the link's folder, at
// most 8 links) except one that lies in a world-writable sticky folder
// (such as /tmp) and is owned neither by this process's user nor by the
// folder's owner: there the walk stops, and that link is what a write
// replaces, so another user's link never leads a write elsewhere.
cm_target cm_resolve_target(const char *path);

// The line a refused target is logged with (no line end): "" for a regular
// or a missing file.
std::string cm_target_note(const cm_target &target);

// open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode) that keeps
// the descriptor only for a regular file, in blocking mode again; O_TRUNC
// applies only then. -1 with errno on failure; CM_NOT_REGULAR when
// something else is there (a FIFO, even one without a reader, a device).
constexpr int CM_NOT_REGULAR = -2;
int cm_open_regular(const char *path, int flags, mode_t mode = 0);

// Holds an exclusive flock on lock_path while it lives (none when the file
// cannot be opened: the write goes on unlocked).
class cm_file_lock {
 public:
  explicit cm_file_lock(const char *lock_path);
  ~cm_file_lock();
  cm_file_lock(const cm_file_lock &) = delete;
  cm_file_lock &operator=(const cm_file_lock &) = delete;

 private:
  int fd_;
};

// Replaces target by text: a temporary file beside it (made exclusively,
// written whole, synced) renamed over it. A regular file replaced keeps
// its mode and owner; anything else (a link, a FIFO, no file) gives way to
// a file of mode. Where no temporary file can be made there (EROFS,
// EACCES) or the rename cannot replace the target (a mount point: EBUSY,
// EXDEV), a regular target itself is truncated and written whole (EINVAL
// for any other). 0, or the errno of the step that failed; no temporary
// file stays.
int cm_replace_file(const std::string &target, const std::string &text, mode_t mode);

#endif
