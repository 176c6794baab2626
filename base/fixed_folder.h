// Names at fixed paths in a shared folder such as /tmp, which another
// local user may have taken first: what stands there is moved aside under
// a random name beside it, so nothing of hers is deleted and nothing of
// ours lands in her folder. Nothing here prints: each caller logs the
// note its own way.
#ifndef BASE_FIXED_FOLDER_H
#define BASE_FIXED_FOLDER_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Something moved aside: from path to aside, and why.
struct fixed_aside {
  std::string path;
  std::string aside;
  const char *why;  // "is a folder", "is another user's folder", ...
};

// The line the move is logged with (no line end).
std::string fixed_aside_note(const fixed_aside &moved);

// Only this process's user or root owns it, and group and others may not
// write it: what is named in such a folder is no one else's doing.
bool fixed_closed(const struct stat &st);

// Renames whatever stands at path (a folder, full or not, a file, a link)
// to a free name "<path>.XXXXXXXX" beside it. 0 with the new name in
// *aside, or the errno of the rename.
int fixed_move_aside(const char *path, std::string *aside);

// Renames from over to, whatever stands there. A folder at to is swapped
// with from in one step where the kernel can exchange two names (it then
// lies at from's name); elsewhere it is moved aside and the rename tried
// again, a bounded number of times, as another user may make it again
// between the two steps. Each thing moved is added to *moved (when
// given). 0, or the errno of the last step (EISDIR when a folder still
// stood there at the end).
int fixed_take_name(const char *from, const char *to, std::vector<fixed_aside> *moved);

// renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) through
// syscall(2), as the C library may have no wrapper: 0, or -1 with errno
// (ENOSYS where the kernel has no such call).
int fixed_exchange(const char *from, const char *to);

// Makes path a folder that only this process's user or root can change: a
// link, a file, another user's folder or one that group or others may
// write is moved aside (*moved says where and why; why is null when
// nothing moved) and the folder made again with mode. A folder already
// safe is kept as it is. 0, or the errno of the step that failed.
int fixed_own_folder(const char *path, mode_t mode, fixed_aside *moved);

#endif
