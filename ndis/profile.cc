#include "ndis/profile.h"

#include <string.h>

namespace {

// A line is read in pieces of at most 255 characters.
constexpr size_t LINE_SIZE = 256;

bool kept(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '=' ||
         c == '.' || c == '/' || c == ',';
}

}  // namespace

void profile_value_clean(char *text) {
  char *out = text;
  for (const char *in = text; *in; in++) {
    if (kept(*in)) *out++ = *in;
  }
  *out = '\0';
}

int profile_read_stream(FILE *f, const char *section, const char *key, char *value, size_t size) {
  char line[LINE_SIZE];
  bool in_section = false;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (!in_section) {
      in_section = strchr(line, '[') != nullptr && strstr(line, section) != nullptr;
      continue;
    }
    // A line that names the key but holds no "=" carries no value.
    const char *eq = strstr(line, key) != nullptr ? strchr(line, '=') : nullptr;
    if (eq == nullptr) continue;
    // The work buffer holds a whole line, so cleaning loses nothing; a
    // value too long for its field is refused rather than cut.
    char work[LINE_SIZE];
    snprintf(work, sizeof work, "%s", eq + 1);
    profile_value_clean(work);
    size_t n = strlen(work);
    if (size == 0 || n >= size) return PROFILE_TOO_LONG;
    memcpy(value, work, n + 1);
    return 0;
  }
  return PROFILE_NOT_FOUND;
}

int profile_read_value(const char *path, const char *section, const char *key, char *value, size_t size) {
  FILE *f = fopen(path, "r");
  if (f == nullptr) return PROFILE_NOT_FOUND;
  int r = profile_read_stream(f, section, key, value, size);
  fclose(f);
  return r;
}
