// Start-up hooks of modules that are not built yet. Each logs its call so
// the start-up order can be checked; a module that is built removes its own.
#include "shell/filter.h"
#include "shell/log.h"
#include "shell/vty.h"

static void not_built(const char *name) { olog(nullptr, LOG_DEBUG, "start-up: %s", name); }

void vty_init(void) { not_built("vty_init"); }
void vty_read_config(char *, char *, char *) { not_built("vty_read_config"); }
void vty_serv_sock(const char *address, unsigned short port, const char *) {
  olog(nullptr, LOG_DEBUG, "start-up: vty_serv_sock %s %u", address ? address : "*", port);
}
void access_list_init(void) { not_built("access_list_init"); }
