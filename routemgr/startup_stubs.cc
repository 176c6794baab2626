// Start-up hooks of route-manager modules that are not built yet. Each logs
// its call so the start-up order can be checked; a module that is built
// removes its own.
#include "routemgr/ormel.h"
#include "shell/log.h"

static void not_built(const char *name) { olog(nullptr, LOG_DEBUG, "start-up: %s", name); }

void ormel_init(void) { not_built("ormel_init"); }
void ormel_if_init(void) { not_built("ormel_if_init"); }
void ormel_vty_init(void) { not_built("ormel_vty_init"); }
void rib_init(void) { not_built("rib_init"); }
void rib_sweep_route(void) { not_built("rib_sweep_route"); }
void rib_weed_tables(void) { not_built("rib_weed_tables"); }
void rib_close(void) { not_built("rib_close"); }
void kernel_init(void) { not_built("kernel_init"); }
void interface_list(void) { not_built("interface_list"); }
void route_read(void) { not_built("route_read"); }
