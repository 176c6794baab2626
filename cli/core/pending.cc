// Hooks and writers of feature modules that are not built yet: a hook
// installs nothing and a writer prints nothing (and asks for no "!" line).
// A module that is built removes its own lines here.
#include "cli/core/install_hooks.h"

void routes_install(int) {}
void routing_install(int) {}
void dio_install(int) {}
void admin_install(int) {}
void ipv6_install(int) {}
