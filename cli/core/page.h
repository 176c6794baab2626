// Status pages as data: one row per line of a page. A row holds where its
// value comes from (a key, masked or mapped), its label or a line format of
// its own, and when it shows: while a key equals a word or does not; a stop
// row ends the page unless, or when, a key equals a word. A page prints its
// rows in order; every value is printed as data, never as a format.
#ifndef CLI_CORE_PAGE_H
#define CLI_CORE_PAGE_H

#include "cli/core/rows.h"

struct vty;

enum class cli_page_kind {
  VALUE,        // labelled line with the key's value ("" when unset)
  MASKED,       // labelled line with a mask when the key holds a value
  MAPPED,       // labelled line with the first map entry the key matches
                // (cli_nvram_match: an unset key matches no entry), else the
                // map's fallback, else the value
  TEXT,         // the label alone, as a line of its own
  STOP_UNLESS,  // the page ends here unless the key matches `when`
  STOP_IF,      // the page ends here when the key matches `when`
};

struct cli_page_row {
  cli_page_kind kind;
  const char *label;
  const char *key;
  cli_map map;
  // When set, the row prints only while `when_key` matches `when` (does not
  // match it, with when_not).
  const char *when_key;
  const char *when;
  bool when_not = false;
  // A line format of the row's own instead of the labelled layout: its "%s"
  // conversions take the value (none for TEXT), the last one the session
  // newline.
  const char *format = nullptr;
};

// Row builders: a row printed through its own format, a row shown while its
// condition key does not match.
constexpr cli_page_row cli_page_format(cli_page_row row, const char *format) {
  row.format = format;
  return row;
}
constexpr cli_page_row cli_page_unless(cli_page_row row) {
  row.when_not = true;
  return row;
}

// separator ':' gives the status layout "  %-25s:%s"; ' ' the layout of a
// node writer.
void cli_page_print(struct vty *vty, const cli_page_row *rows, unsigned count, char separator);

#endif
