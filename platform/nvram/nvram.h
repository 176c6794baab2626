// Configuration store: a key/value store of text values shared by every
// process of the router. Unset and empty are different states.
//
// The store lives in one file (NVRAM_FILE, default NVRAM_DEFAULT_FILE in a
// folder only its user may enter, made 0700 at the first access). Every
// write replaces the file atomically (a new file made exclusively beside
// it, fsync, rename) under an exclusive flock on "<file>.lock", so a
// reader always sees a whole store and sees other processes' writes at its
// next call.
// Wherever the file lies, what another user may have put there is never
// used: the lock is used only when it is a regular file of this process's
// user (in a sticky folder anything else is made again); the store is read
// only when it is a regular file of this user or root that no one else may
// write (anything else reads as an empty store, noted once on standard
// error, and the next write replaces it; a folder is moved aside). A
// write that cannot be made fails and leaves the store as it was.
// nvram_commit copies the live store to the committed file
// (NVRAM_COMMIT_FILE, default "<file>.committed", mode 0600) the same way.
// When NVRAM_JOURNAL names a file, every set, unset and commit is appended
// there as one line ("set KEY=VALUE", "unset KEY", "commit").
#ifndef PLATFORM_NVRAM_NVRAM_H
#define PLATFORM_NVRAM_NVRAM_H

#include <stdio.h>

#define NVRAM_DEFAULT_DIR "/var/lib/nvram"
#define NVRAM_DEFAULT_FILE NVRAM_DEFAULT_DIR "/nvram.db"

#ifdef __cplusplus
extern "C" {
#endif

// Value of a key, or null when it is unset. The text stays valid until this
// process writes the same key again.
char *nvram_get(const char *name);
// The value as a decimal number; 0 when unset or not a number.
int nvram_get_int(const char *name);
// 0 on success, -1 on failure (errno set; EINVAL for a bad key).
int nvram_set(const char *name, const char *value);
int nvram_unset(const char *name);
// Sets the key "<prefix>_<name>".
int Nvram_set(const char *prefix, const char *name, const char *value);
int nvram_commit(void);
// Writes every "key=value" line, sorted by key; returns the number of keys.
int nvram_show(FILE *out);

#ifdef __cplusplus
}
#endif

#endif
