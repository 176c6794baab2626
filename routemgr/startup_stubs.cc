// Start-up hooks of route-manager modules that are not built yet. Each logs
// its call so the start-up order can be checked; a module that is built
// removes its own.
#include "routemgr/ormel.h"
#include "shell/log.h"

static void not_built(const char *name) { olog(nullptr, LOG_DEBUG, "start-up: %s", name); }

void ormel_init(void) { not_built("ormel_init"); }
void ormel_vty_init(void) { not_built("ormel_vty_init"); }
