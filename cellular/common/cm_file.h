// Files the managers share with other writers (the resolver file): the
// target behind a symlink, one writer at a time, whole replacement.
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

// The file a path finally names: symlinks followed (relative targets from
// the link's directory), at most 8 deep. A missing target is fine.
std::string cm_final_target(const char *path);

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

// Replaces target by text: a temporary file in its directory (mode,
// written whole, synced) renamed over it. Where no temporary file can be
// made there (EROFS, EACCES) or the rename cannot replace the target (a
// mount point: EBUSY, EXDEV), the target itself is truncated and written
// whole. 0, or the errno of the step that failed; no temporary file stays.
int cm_replace_file(const std::string &target, const std::string &text, mode_t mode);

#endif
