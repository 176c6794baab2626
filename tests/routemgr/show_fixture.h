// A terminal session record whose output the test reads back.
#ifndef TESTS_ROUTEMGR_SHOW_FIXTURE_H
#define TESTS_ROUTEMGR_SHOW_FIXTURE_H

#include <string>

#include "shell/buffer.h"
#include "shell/command.h"
#include "shell/memory.h"
#include "shell/vty.h"

namespace showtest {

struct Session {
  struct vty *vty = vty_new();
  ~Session() {
    buffer_free(vty->obuf);
    buffer_free(vty->wbuf);
    ofree(MEM_VTY, vty->buf);
    ofree(MEM_VTY, vty);
  }
  // Everything printed since the last call.
  std::string take() {
    std::string out;
    for (struct buffer_data *d = vty->obuf->head; d; d = d->next)
      out.append(reinterpret_cast<const char *>(d->data) + d->sp, d->end - d->sp);
    buffer_reset(vty->obuf);
    return out;
  }
};

}  // namespace showtest

#endif
