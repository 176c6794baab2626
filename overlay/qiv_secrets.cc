/*
 * Keeps the default key and passphrase in static storage and fills them from build options, from
 * direct calls or from a root-only file. Each setter and getter first takes the build options,
 * once, so that later values replace them and not the reverse. Values are stored only after
 * validation, and a call that fails changes neither secret. Getters return null for a secret that
 * is not set. Temporary copies are wiped before loading returns.
 */
#include "overlay/qiv_secrets.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/io.h"
#include "base/wipe.h"
#include "overlay/qiv_build_secrets.h"

namespace {

constexpr size_t kMaxFile = 4096;

struct secret {
  char value[QIV_PASSPHRASE_LEN + 1];
  bool set;
};

secret default_key;
secret passphrase;
bool build_options_taken = false;

// The old value is wiped first, so text must not point into s itself.
void store(secret &s, const char *text) {
  wipe(s.value, sizeof s.value);
  snprintf(s.value, sizeof s.value, "%s", text);
  s.set = true;
}

// The build options count once, as if set before anything else.
void take_build_options() {
  if (build_options_taken) return;
  build_options_taken = true;
  if (qiv_valid_default_key(QIV_BUILD_DEFAULT_KEY)) store(default_key, QIV_BUILD_DEFAULT_KEY);
  if (qiv_valid_passphrase(QIV_BUILD_DEFAULT_PASSPHRASE)) store(passphrase, QIV_BUILD_DEFAULT_PASSPHRASE);
}

}  // namespace

int qiv_valid_default_key(const char *text) {
  if (!text || strlen(text) != QIV_DEFAULT_KEY_LEN) return 0;
  for (const char *p = text; *p; p++) {
    bool alnum = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
    if (!alnum) return 0;
  }
  return 1;
}

int qiv_valid_passphrase(const char *text) {
  if (!text || strlen(text) != QIV_PASSPHRASE_LEN) return 0;
  for (const char *p = text; *p; p++) {
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
    // 0x20, as positive ones above 0x7e.
    if (*p < 0x20 || *p > 0x7e) return 0;
  }
  return 1;
}

int qiv_secrets_set(const char *key, const char *pass) {
  take_build_options();
  // Both values are checked before either is stored. A null argument leaves that secret as it is.
  if ((key && !qiv_valid_default_key(key)) || (pass && !qiv_valid_passphrase(pass))) return -1;
  if (key) store(default_key, key);
  if (pass) store(passphrase, pass);
  return 0;
}

void qiv_secrets_clear(void) {
  // Marks the build options as taken, or the next getter would bring them back. The wipes cover
  // the set flags too, which is what makes the getters return null.
  build_options_taken = true;
  wipe(&default_key, sizeof default_key);
  wipe(&passphrase, sizeof passphrase);
}

// The pointer leads into static storage: the caller must not free it, and a later set, load or
// clear changes the text behind it.
const char *qiv_default_key(void) {
  take_build_options();
  return default_key.set ? default_key.value : nullptr;
}

const char *qiv_default_passphrase(void) {
  take_build_options();
  return passphrase.set ? passphrase.value : nullptr;
}

int qiv_secrets_load(const char *path, char *err, size_t err_size) {
  take_build_options();
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from hanging on a FIFO before the file type is checked.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // A missing file is no error; the current secrets stay in force.
    if (errno == ENOENT) return 0;
    snprintf(err, err_size, "cannot open %s: %s", path, strerror(errno));
    return -1;
  }
  struct stat st;
  // The check is made on the open descriptor, so it applies to the very file that is read. Any
  // group or other bit refuses it: 0640 & 077 is 040, while 0400 passes.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
    close(fd);
    snprintf(err, err_size, "refusing %s: not a root-only file (owner root, mode 0600)", path);
    return -1;
  }
  char text[kMaxFile + 1];
  // The buffer has one byte more than the limit: a read of 4097 shows the file is too long, and
  // one of 4096 leaves room for the NUL.
  ssize_t got = io_read_full(fd, text, sizeof text);
  if (got < 0) {
    // The message is built before close, which could change errno.
    snprintf(err, err_size, "cannot read %s: %s", path, strerror(errno));
    close(fd);
    wipe(text, sizeof text);
    return -1;
  }
  size_t len = static_cast<size_t>(got);
  close(fd);
  if (len > kMaxFile) {
    snprintf(err, err_size, "refusing %s: longer than %zu bytes", path, kMaxFile);
    wipe(text, sizeof text);
    return -1;
  }
  text[len] = '\0';

  // Parsing works on copies, so an error on a later line discards what earlier lines set. If a
  // name appears twice, the last value wins.
  secret new_key = default_key, new_pass = passphrase;
  int status = 0;
  int line_no = 0;
  for (char *line = text; line && status == 0;) {
    line_no++;
    char *end = strchr(line, '\n');
    if (end) *end = '\0';
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    if (n > 0 && line[0] != '#') {
      // Splits at the first equals sign, so a passphrase may contain others. Spaces are not
      // trimmed and count as part of the name or value.
      char *eq = strchr(line, '=');
      const char *value = eq ? eq + 1 : "";
      if (eq) *eq = '\0';
      if (eq && strcmp(line, "key") == 0 && qiv_valid_default_key(value)) {
        store(new_key, value);
      } else if (eq && strcmp(line, "passphrase") == 0 && qiv_valid_passphrase(value)) {
        store(new_pass, value);
      } else if (eq && (strcmp(line, "key") == 0 || strcmp(line, "passphrase") == 0)) {
        // line now ends where the equals sign was, so the message shows the name but not the
        // rejected value.
        snprintf(err, err_size, "%s line %d: %s must be %d %s", path, line_no, line,
                 strcmp(line, "key") == 0 ? QIV_DEFAULT_KEY_LEN : QIV_PASSPHRASE_LEN,
                 strcmp(line, "key") == 0 ? "letters and digits" : "printable characters");
        status = -1;
      } else {
        snprintf(err, err_size, "%s line %d: expected key=... or passphrase=...", path, line_no);
        status = -1;
      }
    }
    line = end ? end + 1 : nullptr;
  }
  if (status == 0) {
    default_key = new_key;
    passphrase = new_pass;
  }
  wipe(&new_key, sizeof new_key);
  wipe(&new_pass, sizeof new_pass);
  wipe(text, sizeof text);
  return status;
}
