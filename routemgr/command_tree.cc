/*
 * Registers the static route node with its configuration writer and one show command under two
 * nodes, then runs the optional hook, so the hook finds these already installed.
 */
#include "routemgr/command_tree.h"

#include "routemgr/ormel.h"
#include "routemgr/route_show.h"
#include "shell/command.h"

static struct cmd_node static_route_node = {STATIC_ROUTE_NODE, "", 1, nullptr, nullptr};

void core_vty_install(void) {
  install_node(&static_route_node, config_write_static_route);
  install_element(VIEW_NODE, &show_route_cmd);
  install_element(ENABLE_NODE, &show_route_cmd);
}

void (*ormel_command_tree_init)(void) = nullptr;

void ormel_vty_init(void) {
  core_vty_install();
  if (ormel_command_tree_init) ormel_command_tree_init();
}
