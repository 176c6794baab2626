/*
 * Sets the command tree's initialiser, then hands over to ormel_main.
 */
#include "cli/core/installer.h"
#include "routemgr/command_tree.h"
#include "routemgr/ormel.h"

int main(int argc, char **argv) {
  ormel_command_tree_init = ormel_vty_tolvek_init;
  return ormel_main(argc, argv);
}
