/*
 * Leaves the conversion to strtoll and refuses the looser input and the overflow that it would let
 * through.
 */
#include "base/number.h"

#include <errno.h>
#include <stdlib.h>

bool number_parse(const char *word, long long min, long long max, long long *out) {
  if (!word) return false;
  const char *digits = word + (*word == '+' || *word == '-');
  // strtoll would skip leading blanks and take "" or "-" for 0.
  if (*digits < '0' || *digits > '9') return false;
  char *end = nullptr;
  // strtoll does not clear errno on success, so a stale ERANGE would refuse a good number.
  errno = 0;
  long long v = strtoll(word, &end, 10);
  if (errno == ERANGE || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

bool number_parse_int(const char *word, int min, int max, int *out) {
  long long v;
  // The bounds are ints, so the cast below loses nothing.
  if (!number_parse(word, min, max, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}
