/*
 * Cuts AT reply lines into fields in place: a cursor walks the text, and each field taken is ended
 * by a NUL written over its closing quote or comma. The typed readers share one field cutter and
 * differ only in how they convert what it returns. at_tok_scanf drives them from a format over a
 * private copy, so its input line stays whole. A null cursor means the text is used up, and
 * at_tok_start comes first, to step over the name and colon.
 */
#include "cellular/cm/at/at_tok.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

void skip_white(char **cursor) {
  while (**cursor && isspace(static_cast<unsigned char>(**cursor))) (*cursor)++;
}

// The next field: a quoted one without its quotes, or up to the next comma.
char *at_tok_next(char **cursor) {
  if (!cursor || !*cursor) return nullptr;
  skip_white(cursor);
  char *p = *cursor;
  if (*p == '"') {
    char *start = p + 1;
    char *end = strchr(start, '"');
    // Without a closing quote the rest of the text is the field and the cursor ends, so commas in
    // it do not split.
    if (!end) {
      *cursor = nullptr;
      return start;
    }
    *end = '\0';
    // Text between the closing quote and the comma is dropped. After a last quoted field the
    // cursor rests on the final NUL, not null, so one more call yields an empty field.
    char *comma = strchr(end + 1, ',');
    *cursor = comma ? comma + 1 : end + 1 + strlen(end + 1);
    return start;
  }
  char *comma = strchr(p, ',');
  if (comma) {
    *comma = '\0';
    *cursor = comma + 1;
  } else {
    *cursor = nullptr;
  }
  return p;
}

int next_number(char **cursor, int base, unsigned long *value, bool is_signed) {
  char *field = at_tok_next(cursor);
  if (!field) return -1;
  char *end = field;
  if (is_signed)
    *value = static_cast<unsigned long>(strtol(field, &end, base));
  else
    *value = strtoul(field, &end, base);
  // Only a field without leading digits fails: "12ab" gives 12, while "" and "ab" give -1 with the
  // value 0.
  return end == field ? -1 : 0;
}

}  // namespace

int strStartsWith(const char *line, const char *prefix) {
  if (!prefix) return 1;
  if (!line) return prefix[0] == '\0';
  return strncmp(line, prefix, strlen(prefix)) == 0;
}

int at_tok_start(char **cursor) {
  if (!cursor || !*cursor) return -1;
  char *colon = strchr(*cursor, ':');
  if (!colon) {
    *cursor = nullptr;
    return -1;
  }
  *cursor = colon + 1;
  return 0;
}

int at_tok_nextint(char **cursor, int *out) {
  unsigned long v = 0;
  int r = next_number(cursor, 10, &v, true);
  // Stored on failure too, so a caller that ignores the result reads 0 or the digits found.
  if (out) *out = static_cast<int>(static_cast<long>(v));
  return r;
}

int at_tok_nexthex(char **cursor, unsigned *out) {
  unsigned long v = 0;
  int r = next_number(cursor, 16, &v, false);
  if (out) *out = static_cast<unsigned>(v);
  return r;
}

int at_tok_nextflag(char **cursor, uint8_t *out) {
  int v = 0;
  if (at_tok_nextint(cursor, &v) != 0 || v < 0 || v > 1) return -1;
  if (out) *out = static_cast<uint8_t>(v);
  return 0;
}

int at_tok_nextstr(char **cursor, char **out) {
  if (!cursor || !*cursor) return -1;
  char *field = at_tok_next(cursor);
  if (out) *out = field;
  return 0;
}

int at_tok_count(const char *line) {
  int n = 0;
  for (const char *p = line; p && *p; p++)
    if (*p == ',') n++;
  return n;
}

int at_tok_scanf(const char *line, const char *format, ...) {
  thread_local char copy[1024];
  if (!line || !format) return 0;
  size_t len = strnlen(line, sizeof(copy) - 1);
  memcpy(copy, line, len);
  copy[len] = '\0';
  char *cursor = copy;
  if (at_tok_start(&cursor) != 0) return 0;

  va_list ap;
  va_start(ap, format);
  int converted = 0;
  for (const char *f = format; *f;) {
    if (*f == ' ' || *f == ',') {
      f++;
      continue;
    }
    if (f[0] != '%' || !f[1] || !strchr("dbsx", f[1])) break;
    char conv = f[1];
    f += 2;
    if (!cursor) break;
    skip_white(&cursor);
    // Running out of text ends the scan without an error: `+X: 1,"a"` with "%d,%s,%d" returns 2
    // and leaves the third argument untouched.
    if (!*cursor) break;
    if (cursor[0] == '-' && cursor[1] == ',') {
      cursor += 2;
      if (conv == 'd') {
        int *out = va_arg(ap, int *);
        if (out) *out = -1;
      } else {
        (void)va_arg(ap, void *);
      }
      converted++;
      continue;
    }
    int r;
    switch (conv) {
      case 'd': {
        int scratch, *out = va_arg(ap, int *);
        r = at_tok_nextint(&cursor, out ? out : &scratch);
        break;
      }
      case 'b': {
        uint8_t scratch, *out = va_arg(ap, uint8_t *);
        r = at_tok_nextflag(&cursor, out ? out : &scratch);
        break;
      }
      case 's': {
        char *scratch, **out = va_arg(ap, char **);
        r = at_tok_nextstr(&cursor, out ? out : &scratch);
        break;
      }
      default: {
        unsigned scratch, *out = va_arg(ap, unsigned *);
        r = at_tok_nexthex(&cursor, out ? out : &scratch);
        break;
      }
    }
    if (r != 0) break;
    converted++;
  }
  va_end(ap);
  return converted;
}
