// The edge program's start-up: the command line with "@" parameter files,
// the options, the key, the TAP device, the sockets and privileges.
#ifndef OVERLAY_EDGE_START_H
#define OVERLAY_EDGE_START_H

#include <stddef.h>

#include "overlay/name_client.h"

#define EDGE_CMDLINE_SIZE 4096
#define EDGE_PARAM_LINE_SIZE 1024

struct edge_options {
  char device[16];
  char ip_mode[16];
  char ip_addr[16];
  char netmask[16];
  char mac[18];
  int local_port;
  int mgmt_port;
  int mtu;
  int uid;
  int gid;
  int netmask_given;
};

// Where start-up goes after the options.
// refused: a numeric option that is no number or out of range; the usage
// follows, and a failed exit.
enum class edge_parse { go_on, usage, fail, refused };

void edge_options_defaults(edge_options *opts);
int read_param_file(const char *path, char *cmdline, size_t size);
// The argv words joined into cmdline (EDGE_CMDLINE_SIZE), "@" files
// expanded; 0, or -1 after its message.
int edge_build_cmdline(int argc, char **argv, char *cmdline);
char **split_cmdline_args(const char *text, int *count);
void free_cmdline_args(char **words, int count);
int scan_addr(char *addr, size_t addr_size, char *mode, size_t mode_size, const char *text);
edge_parse edge_parse_options(name_client_state *state, edge_options *opts, int argc, char **argv);
// The main socket (any: all addresses) gets a receive buffer of
// UDP_RCVBUF_SIZE bytes, as far as the kernel allows; the console's
// (loopback only) keeps the default.
#define UDP_RCVBUF_SIZE 425984
int open_socket(int port, int any);
// Prints the usage text; the exit status to end with (0).
int print_usage(void);
int name_client_main(int argc, char **argv);

#endif
