// A listening unix stream socket at a fixed path in a shared folder such
// as /tmp, where another local user may have put a file, a link, a socket
// or a folder first. The socket is bound under a random name beside the
// path with its mode already set, and renamed over the path: a file, a
// link or a socket there is replaced in one step, a folder is first moved
// aside (in one step where the kernel can exchange two names, see
// fixed_take_name). A client that connects to the path reaches only this socket.
#ifndef BASE_UNIX_SOCKET_H
#define BASE_UNIX_SOCKET_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/fixed_folder.h"

struct unix_listen_report {
  std::vector<fixed_aside> moved;  // the folders found at the path
  const char *step = nullptr;      // on failure: "socket", "bind", "listen" or "rename"
  // On failure: a folder stood at the path again after every move aside,
  // as another user's loop can keep it there; the name may be free later.
  bool held = false;
};

// The listening socket (close-on-exec, mode as given, owned by this
// process's user), or -1 with errno and report->step. The umask is changed
// for the bind, so call it before other threads start.
int unix_listen_fixed(const char *path, int backlog, mode_t mode, unix_listen_report *report);

#endif
