// The start-up configuration file and the terminal session commands:
// vty_init ("who", "show history", "line vty" and the VTY_NODE commands for
// exec timeout, access class and login), the reader that executes the file
// at start-up, the access-class check of new connections, and the writer of
// the "line vty" section.
#ifndef SHELL_VTY_CONFIG_H
#define SHELL_VTY_CONFIG_H

#include <stdio.h>

struct vty;
union sockunion;

void vty_init(void);

// Chooses the file (-f name, else config_default_dir's "ormel.conf", else
// fallback), restoring it from its ".sav" copy when missing, and executes
// it. A missing file or a failing line ends the process with exit code 1.
void vty_read_config(char *config_file, char *config_default_dir, char *fallback);
// Restores path from path".sav"; an open stream on the restored file, or
// null.
FILE *vty_use_backup_config(const char *path);
// Executes the stream in a new session; a failing line ends the process.
void vty_read_config_stream(FILE *fp);
// Executes the lines of fp in vty the way the start-up file runs them: a
// failing line is retried in CONFIG_NODE, a program a command starts is
// waited for before the next line. The first failing result (the line
// stays in vty->buf), or CMD_RESULT_OK.
int vty_config_lines(struct vty *vty, FILE *fp);

// 0 when the access class refuses a connection from su. A class that names
// no list, or a list without entries, refuses nobody.
int vty_access_class_permits(const union sockunion *su);

// Sets the exec timeout of new sessions and of vty (0: none).
void exec_timeout(struct vty *vty, const char *min_str, const char *sec_str);
int vty_config_write(struct vty *vty);

#endif
