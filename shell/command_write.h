// "write file" / "write" (save the router's configuration tree and show the
// saved file) and "write nvram" (commit the configuration store), both
// streamed into the session through the child-process runner.
#ifndef SHELL_COMMAND_WRITE_H
#define SHELL_COMMAND_WRITE_H

#include "platform/shared/shared.h"

#define TOLVEK_CFG_DIR "/tmp/etc"
#define TOLVEK_CFG_SAVE_PATH TOLVEK_CFG_DIR "/tolvek.cfg"
#define TOLVEK_CFG_SHOW_PATH "/etc/tolvek.cfg"

// The router's configuration tree, loaded at start-up by the router's
// command installer; null until then.
extern cfg_tree *m_tolvek_cli_cfg_root;

// Before the saved tree is read (for_write 0) or written: a folder at
// TOLVEK_CFG_DIR that is not root's, or that others may write, is moved
// aside (logged) and made again, root 0755, as it is when a write finds
// none. False when the file is to be left alone: nothing there to read,
// or the folder could not be made safe (logged).
bool tolvek_cfg_folder_ready(int for_write);

// Help line of the word "write", which every saving or showing form shares.
#define CMD_HELP_WRITE "Save the settings, or show them\n"

// Installs "write file", "write nvram" and "write" into node, in that order.
void install_write_commands(int node);

#endif
