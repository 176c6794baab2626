// The modem AT console: an interactive relay between a session's
// connection and a modem's serial device (raw, 115200 8N1, RTS/CTS). It
// runs inside its command, blocking the daemon, until the operator types
// Ctrl-B or Ctrl-C, the session stays idle for its exec timeout, or either
// side fails.
#ifndef SHELL_AT_CONSOLE_H
#define SHELL_AT_CONSOLE_H

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

struct vty;

#define AT_BUFSIZ 1024
#define AT_OPEN_TRIES 4

// 1 when the operator ended the console, 0 on any failure (logged).
int at_command_process(struct vty *vty, const char *dev);
// The prepared device's descriptor, or -1. Only a terminal character
// device is opened.
int open_dev(const char *dev);
int modem_tty_set_raw(int fd);
ssize_t safe_read(int fd, void *buf, size_t len);
ssize_t safe_write(int fd, const void *buf, size_t len);
// 1 when the block holds Ctrl-B (0x02) or Ctrl-C (0x03).
int find_end_operation(const unsigned char *buf, size_t len);

#endif
