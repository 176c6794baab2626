// Status pages as data: one row per line of a page. A page prints its rows
// in order; every value is printed as data, never as a format.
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
};

struct cli_page_row {
  cli_page_kind kind;
  const char *label;
  const char *key;
  cli_map map;
  // When set, the row prints only while `when_key` matches `when`.
  const char *when_key;
  const char *when;
};

// separator ':' gives the status layout "  %-25s:%s"; ' ' the layout of a
// node writer.
void cli_page_print(struct vty *vty, const cli_page_row *rows, unsigned count, char separator);

#endif
