// Directory walking and the /proc scan that stops an older process holding
// the same control channel.
#ifndef CELLULAR_COMMON_CM_PROC_H
#define CELLULAR_COMMON_CM_PROC_H

typedef int (*cm_ls_callback)(const char *dir, const char *name, void *data);

// Sum of the callback's results over the directory's entries.
int cm_ls_dir(const char *dir, cm_ls_callback callback, void *data);

// Data of the holder scan.
struct cm_holder_scan {
  const char *exe;         // own executable
  const char *qmichannel;  // control channel path
  // Any other process, not only older (lower) pids.
  bool every_other_pid = false;
};

// 1 when the descriptor link dir/name points at the channel.
int cm_fd_links_to(const char *dir, const char *name, void *data);
// For one /proc entry: stops the process when it is older than us and
// holds the channel (SIGTERM once a second up to 15 times, then SIGKILL);
// 1 when it did.
int cm_proc_entry_callback(const char *dir, const char *name, void *data);
// The whole scan over /proc; 1 when a process was stopped.
int cm_kill_same_device_process(const char *exe, const char *qmichannel, bool every_other_pid = false);

#endif
