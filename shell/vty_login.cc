// The password check of the login and enable nodes, and the configuration
// lock that lets one session at a time configure.
#include <crypt.h>
#include <string.h>

#include "shell/command.h"
#include "shell/command_default.h"
#include "shell/event_loop.h"
#include "shell/vty.h"
#include "shell/vty_guard.h"

int vty_password_matches(const char *typed, const char *stored) {
  if (!stored || !typed) return 0;
  const char *c = crypt(typed, stored);
  if (!c) return 0;
  size_t a = strlen(c), b = strlen(stored);
  unsigned char diff = a != b;
  size_t n = a < b ? a : b;
  for (size_t i = 0; i < n; i++) diff |= static_cast<unsigned char>(c[i] ^ stored[i]);
  return diff == 0;
}

void vty_check_password(struct vty *vty, const char *line) {
  bool enable = vty->node == AUTH_ENABLE_NODE;
  const char *stored = enable ? host.enable_crypt : host.login_crypt;
  if (vty_password_matches(line, stored)) {
    vty->fail = 0;
    vty->node = enable ? ENABLE_NODE : VIEW_NODE;
    if (!enable) {
      vty_source_cleared(vty->address);
      if (vty->auth_event) thread_cancel(vty->auth_event);
      vty->auth_event = nullptr;
    }
    return;
  }
  // Guessing gets no faster than the hold, and the loop serves the others.
  vty->held = 1;
  if (!enable) vty_source_failed(vty->address);
  if (++vty->fail < 3) return;
  if (enable) {
    vty->fail = 0;
    vty_out(vty, "%% Bad enable passwords, too many failures!%s", VTY_NEWLINE);
    vty->node = VIEW_NODE;
  } else {
    vty_out(vty, "%% Bad passwords, too many failures!%s", VTY_NEWLINE);
    vty->status = VTY_STATUS_CLOSE;
  }
}

int vty_config_lock(struct vty *vty) {
  if (!vty_config_locked) {
    vty->config = 1;
    vty_config_locked = 1;
  }
  return vty->config;
}

int vty_config_unlock(struct vty *vty) {
  if (vty_config_locked && vty->config) {
    vty->config = 0;
    vty_config_locked = 0;
  }
  return vty->config;
}
