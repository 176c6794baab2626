// Tokenizer for AT replies: a name, a colon, then comma-separated fields,
// some quoted. A cursor is a pointer to a text pointer that each call
// advances; the text is cut in place.
#ifndef CELLULAR_CM_AT_AT_TOK_H
#define CELLULAR_CM_AT_AT_TOK_H

#include <stdint.h>

// 1 when line begins with prefix (an empty prefix always matches).
int strStartsWith(const char *line, const char *prefix);

// 0 with the cursor just after the first ":"; -1 (cursor null) without one.
int at_tok_start(char **cursor);
int at_tok_nextint(char **cursor, int *out);
int at_tok_nexthex(char **cursor, unsigned *out);
// A decimal field of 0 or 1.
int at_tok_nextflag(char **cursor, uint8_t *out);
int at_tok_nextstr(char **cursor, char **out);
// The number of commas in line.
int at_tok_count(const char *line);

// Fields converted from a copy of line (at most 1023 characters; texts
// point into that copy until the calling thread's next call). The format
// holds %d (int *), %b (uint8_t *), %s (char **), %x (unsigned *); blanks
// and commas between them are skipped; a null argument converts into a
// scratch place. A lone "-" followed by a comma counts as converted (%d
// stores -1, the others nothing).
int at_tok_scanf(const char *line, const char *format, ...);

#endif
