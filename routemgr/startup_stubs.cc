// The maker's command tree is installed by the configuration commands; until
// they are linked in, the route manager's own commands stand alone. A strong
// definition elsewhere replaces this one.
#include "routemgr/route_show.h"

__attribute__((weak)) void ormel_vty_tolvek_init(void) {}
