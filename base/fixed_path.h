// Files at fixed paths, which another local user may have planted things
// at: the target behind a chain of symlinks, followed only as far as the
// kernel's protected_symlinks rule would, one writer at a time with a
// bounded wait, whole replacement by a new file of ours (owner and mode
// kept only for a file that is ours alone), appends only to a file of
// ours alone, and opens that never block on a FIFO or a device. Nothing
// here prints: each caller logs the note of a refused target its own way.
#ifndef BASE_FIXED_PATH_H
#define BASE_FIXED_PATH_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/fixed_folder.h"

// What a path leads to once its links are followed.
struct fixed_target {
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
fixed_target fixed_resolve(const char *path);

// The line a refused target is logged with (no line end): "" for a regular
// or a missing file.
std::string fixed_target_note(const fixed_target &target);

// open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode) that keeps
// the descriptor only for a regular file, in blocking mode again; O_TRUNC
// applies only then. -1 with errno on failure; FIXED_NOT_REGULAR when
// something else is there (a FIFO, even one without a reader, a device).
constexpr int FIXED_NOT_REGULAR = -2;
int fixed_open_regular(const char *path, int flags, mode_t mode = 0);

// A regular file that only this process's user could have written or
// named: its own, with one link, not writable by group or others.
bool fixed_own_file(const struct stat &st);

// The folder holding path (not following a last link) is one that only
// this user or root may change: nothing named there is another's doing.
bool fixed_closed_folder(const std::string &path);

// A regular file whose owner and mode a replacement keeps: one of
// fixed_own_file, or any in a folder that only this user (or root) may
// change, where no one else could have put it.
bool fixed_kept_file(const std::string &path, const struct stat &st);

// Holds an exclusive flock on lock_path while it lives (none when no lock
// file can be had there, see fixed_open_lock: the write goes on unlocked).
class fixed_file_lock {
 public:
  // Waits at most timeout_ms for the lock, and no longer once stop (when
  // given) returns true, as a signal asks the caller to end: then busy().
  fixed_file_lock(const char *lock_path, int timeout_ms, bool (*stop)(void));
  ~fixed_file_lock();
  // Another holder kept the lock past the time limit or the stop.
  bool busy() const { return busy_; }
  fixed_file_lock(const fixed_file_lock &) = delete;
  fixed_file_lock &operator=(const fixed_file_lock &) = delete;

 private:
  int fd_;
  bool busy_ = false;
};

// Replaces target by text: a temporary file beside it (made exclusively,
// written whole, synced) renamed over it (fixed_take_name: a folder there
// is moved aside, each move added to *moved). A file of fixed_kept_file
// keeps its mode and owner; anything else (another user's file, a link, a
// FIFO, a folder, no file) gives way to a file of mode, this user's.
// Where no temporary file can be made there (EROFS, EACCES) or the rename
// cannot replace the target (a mount point: EBUSY, EXDEV), a kept target
// itself is truncated and written whole (EINVAL for any other). 0, or the
// errno of the step that failed; no temporary file stays.
int fixed_replace_file(const std::string &target, const std::string &text, mode_t mode,
                       std::vector<fixed_aside> *moved = nullptr);

// Opens a log at path for appending (read and write, close on exec), made
// exclusively with mode when missing; a link it follows leads to its
// target. The file is used as it stands only when it is fixed_own_file;
// another user's file, one with other names (a hard link to a file
// elsewhere), one others may write, or a link that fixed_resolve will not
// follow gives way to a new empty file of mode (fixed_create_over), and
// what stood there is left unchanged. FIXED_NOT_REGULAR, with nothing
// changed, when a FIFO, a device or a folder is there; -1 with errno on
// any other failure. *seen, when given, is what the path led to.
int fixed_open_log(const char *path, mode_t mode, fixed_target *seen = nullptr);

// Replaces target by text for a file whose content must stay this
// process's user's alone: a new file beside it, made exclusively under a
// random name with mode, written whole and synced, renamed over whatever
// stands there. No owner is kept and nothing is
// written in place; a folder there is moved aside (each move added to
// *moved). 0, or the errno of the step that failed; no temporary file
// stays.
int fixed_rename_over(const std::string &target, const std::string &text, mode_t mode,
                      std::vector<fixed_aside> *moved = nullptr);

// A new empty file of this user's with exactly mode, made exclusively
// under a random name beside path and renamed over whatever stands there
// (fixed_take_name): for a file that will hold secrets, never opened where
// it stands. The descriptor (read and write, close-on-exec), or -1 with
// errno; no temporary file stays.
int fixed_create_over(const char *path, mode_t mode, std::vector<fixed_aside> *moved = nullptr);

// A lock file for flock, opened without following a link or blocking, and
// used only when it is a regular file of this process's user. Anything
// else at lock_path (another user's file, a link, a FIFO, a folder) is
// removed, a folder moved aside, and the file made again exclusively
// where the folder is sticky (such as /tmp, where another user may make
// the name first); elsewhere it is left alone and the open fails with
// EPERM. *note (when given) names what stood there, "" when nothing did.
// The descriptor (mode 0600, close-on-exec), or -1 with errno.
int fixed_open_lock(const char *lock_path, std::string *note);

#endif
