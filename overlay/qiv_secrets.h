// The overlay's default key material, kept out of the source: the client's
// default key (17 letters and digits, used when QIV_KEY is not set) and the
// Twofish wrapper's default pass phrase (32 printable characters, used for
// an empty key). Each comes from a build option (OVERLAY_DEFAULT_KEY,
// OVERLAY_DEFAULT_PASSPHRASE) or from a root-only file read at start-up,
// before privileges are dropped; the file wins. Without either, a set-up
// that needs the value fails.
//
// File format: lines "key=VALUE" and "passphrase=VALUE"; blank lines and
// lines starting with "#" are skipped.
#ifndef OVERLAY_QIV_SECRETS_H
#define OVERLAY_QIV_SECRETS_H

#include <stddef.h>

#define QIV_SECRETS_FILE "/etc/qiv.secrets"
#define QIV_DEFAULT_KEY_LEN 17
#define QIV_PASSPHRASE_LEN 32

// 0 when the file was read or does not exist; -1 with a reason in err when
// it is refused (not a regular root-owned file of mode 0600 or stricter,
// unreadable, too long, or a value of the wrong form). A refused file
// changes nothing. The reason never holds a value.
int qiv_secrets_load(const char *path, char *err, size_t err_size);

// Null when not set.
const char *qiv_default_key(void);
const char *qiv_default_passphrase(void);

// Sets either value (null leaves it); -1 when a value has the wrong form.
int qiv_secrets_set(const char *key, const char *passphrase);
// Forgets both values, including the build options' (tests).
void qiv_secrets_clear(void);

int qiv_valid_default_key(const char *text);
int qiv_valid_passphrase(const char *text);

#endif
