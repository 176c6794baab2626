// Files the managers share with other writers (the resolver file): the
// target behind a symlink, one writer at a time, whole replacement.
#ifndef CELLULAR_COMMON_CM_FILE_H
#define CELLULAR_COMMON_CM_FILE_H

#include <sys/types.h>

#include <string>

// The file a path finally names: symlinks followed (relative targets from
// the link's directory), at most 8 deep. A missing target is fine.
std::string cm_final_target(const char *path);

// Holds "<target>.lock" with an exclusive flock while it lives; the lock
// file sits beside the target so every writer reaches the same one.
class cm_file_lock {
 public:
  explicit cm_file_lock(const std::string &target);
  ~cm_file_lock();
  cm_file_lock(const cm_file_lock &) = delete;
  cm_file_lock &operator=(const cm_file_lock &) = delete;

 private:
  int fd_;
};

// Replaces target by text through a temporary file in its directory
// (mode, written whole, synced) renamed over it. 0, or the errno of the
// step that failed; the temporary file never stays behind.
int cm_replace_file(const std::string &target, const std::string &text, mode_t mode);

#endif
