// Files at fixed paths, which another local user may have planted things
// at: the target behind a chain of symlinks, followed only as far as the
// kernel's protected_symlinks rule would, one writer at a time, whole
// replacement, and opens that never block on a FIFO or a device. Nothing
// here prints: each caller logs the note of a refused target its own way.
#ifndef BASE_FIXED_PATH_H
#define BASE_FIXED_PATH_H

#include <sys/types.h>

#include <string>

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

// Holds an exclusive flock on lock_path while it lives (none when no lock
// file can be had there, see fixed_open_lock: the write goes on unlocked).
class fixed_file_lock {
 public:
  explicit fixed_file_lock(const char *lock_path);
  ~fixed_file_lock();
  fixed_file_lock(const fixed_file_lock &) = delete;
  fixed_file_lock &operator=(const fixed_file_lock &) = delete;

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
int fixed_replace_file(const std::string &target, const std::string &text, mode_t mode);

// Opens a log at path for appending (read and write, close on exec), made
// with mode when missing. A link that fixed_resolve will not follow is
// first replaced as fixed_replace_file replaces it, by an empty file of
// mode; a link it follows leads to its target. FIXED_NOT_REGULAR, with
// nothing changed, when a FIFO, a device or a folder is there; -1 with
// errno on any other failure. *seen, when given, is what the path led to.
int fixed_open_log(const char *path, mode_t mode, fixed_target *seen = nullptr);

// Replaces target by text for a file whose content must stay this
// process's user's alone: a new file beside it, made exclusively under a
// random name with mode, written whole and synced, renamed over whatever
// stands there (EISDIR for a folder). No owner is kept and nothing is
// written in place. 0, or the errno of the step that failed; no
// temporary file stays.
int fixed_rename_over(const std::string &target, const std::string &text, mode_t mode);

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
