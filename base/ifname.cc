/*
 * Checks the length first, then each byte against fixed ASCII ranges, so the locale has no say.
 */
#include "base/ifname.h"

#include <string.h>

namespace {

// The kernel's IFNAMSIZ less the terminating NUL.
constexpr size_t kIfnameMax = 15;

bool name_char(char c, bool allow_pattern) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || (allow_pattern && c == '%');
}

}  // namespace

bool ifname_valid(const char *name, bool allow_pattern) {
  if (!name || name[0] == '-') return false;
  // Reads at most 16 bytes: a result of 16 means too long, however far the string runs on.
  size_t n = strnlen(name, kIfnameMax + 1);
  if (n == 0 || n > kIfnameMax) return false;
  for (size_t i = 0; i < n; i++)
    if (!name_char(name[i], allow_pattern)) return false;
  return true;
}
