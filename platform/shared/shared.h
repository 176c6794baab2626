// The shared router utility library: the command line's configuration tree
// file, process signalling by name, small file writes and the resolver's
// servers.
#ifndef PLATFORM_SHARED_SHARED_H
#define PLATFORM_SHARED_SHARED_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opaque configuration tree. Its file format belongs to this library.
typedef struct cfg_tree cfg_tree;

// Loads the tree saved at path (len bytes of path are used); null when the
// file cannot be read.
cfg_tree *imports_cfg(const char *path, int len);
// Saves the tree atomically; 0 on success, -1 on failure.
int exports_cfg(cfg_tree *tree, const char *path, int len);
void cfg_tree_free(cfg_tree *tree);

// Sends sig to every process whose command name is name; returns how many
// were signalled.
int killall(const char *name, int sig);

#define FW_APPEND 1
#define FW_NEWLINE 2
// Writes buffer to path (FW_APPEND appends, FW_NEWLINE adds "\n"), creating
// it with mode cmode; returns 1 on success, 0 on failure.
int f_write_string(const char *path, const char *buffer, unsigned flags, unsigned cmode);

#define SHARED_RESOLV_FILE "/etc/resolv.conf"
// The resolver's name servers, joined by one blank, into buf; returns buf
// ("" when there are none or the file is unreadable).
char *get_dns(char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
