// Terminal sessions: the session record every command handler receives,
// the telnet listener and the start-up configuration file.
#ifndef SHELL_VTY_H
#define SHELL_VTY_H

#include <stdint.h>

// One terminal session. So far only what the command engine reads and
// writes; the terminal layer adds its fields in their places.
struct vty {
  int32_t node;  // current command node
  char *buf;     // input line buffer, always zero-terminated
  int32_t max;   // size of buf
};

void vty_init(void);
void vty_read_config(char *config_file, char *config_default_dir, char *fallback);
void vty_serv_sock(const char *address, unsigned short port, const char *path);

#endif
