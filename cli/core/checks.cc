/*
 * Parses and checks command arguments by hand or with strtoll, and formats values for status
 * pages; no function here keeps state.
 */
#include "cli/core/checks.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "shell/vty.h"

int is_valid_netmask(const char *text) {
  if (!text) return 0;
  uint32_t m = 0;
  const char *p = text;
  for (int part = 0; part < 4; part++) {
    if (part > 0 && *p++ != '.') return 0;
    if (!isdigit(static_cast<unsigned char>(*p))) return 0;
    unsigned v = 0;
    // A part above 255 is refused rather than carried into the next one.
    while (isdigit(static_cast<unsigned char>(*p))) {
      v = v * 10 + static_cast<unsigned>(*p++ - '0');
      if (v > 255) return 0;
    }
    m = (m << 8) | v;
  }
  if (*p) return 0;
  uint32_t neg = ~m + 1u;
  return (~m & neg) == 0;
}

int cli_number_whole(const char *word, long long *out) {
  if (!word || !*word) return 0;
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(word, &end, 10);
  if (errno || end == word || *end) return 0;
  *out = v;
  return 1;
}

long long cli_number_leading(const char *word) {
  if (!word) return 0;
  const char *p = word;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long v = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); p++) {
    int d = *p - '0';
    // Tested before multiplying, since signed overflow is undefined; v * 10 + d fits exactly when
    // v is at most (LLONG_MAX - d) / 10.
    if (v > (LLONG_MAX - d) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

const char *cli_instance_key(const char *word, const char *first, const char *key1, const char *key2) {
  return word && first && strcmp(word, first) == 0 ? key1 : key2;
}

const char *cli_masked(const char *value) { return value && *value ? CLI_MASK : ""; }

void cli_labelled_line(struct vty *vty, const char *label, const char *value) {
  vty_out(vty, "  %-25s:%s%s", label, value ? value : "", VTY_NEWLINE);
}
