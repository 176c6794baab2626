// The installer of the operator command line: the route manager's own
// node and commands first, then the maker's command tree, which installs
// everything else.
#ifndef ROUTEMGR_COMMAND_TREE_H
#define ROUTEMGR_COMMAND_TREE_H

void core_vty_install(void);
void ormel_vty_init(void);
// Installs the maker's command tree when set; the program sets it to the
// configuration commands' installer, and without it the route manager's
// own commands stand alone.
extern void (*ormel_command_tree_init)(void);

#endif
