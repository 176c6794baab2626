// Terminal sessions: the telnet listener and the start-up configuration file.
#ifndef SHELL_VTY_H
#define SHELL_VTY_H

void vty_init(void);
void vty_read_config(char *config_file, char *config_default_dir, char *fallback);
void vty_serv_sock(const char *address, unsigned short port, const char *path);

#endif
