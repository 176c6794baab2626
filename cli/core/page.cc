/*
 * Prints a page by walking its rows once, reading each key from the store as its row is reached.
 * Stop rows can end the walk, conditions can skip a row, and the rest print through their own
 * format or the common labelled layout.
 */
#include "cli/core/page.h"

#include <string>

#include "cli/core/checks.h"
#include "cli/core/rule_list.h"
#include "cli/core/store.h"
#include "shell/vty.h"

static const char *mapped(const cli_page_row &row) {
  for (unsigned i = 0; i < row.map.count; i++)
    if (cli_nvram_match(row.key, row.map.entries[i].from)) return row.map.entries[i].to;
  return row.map.fallback ? row.map.fallback : cli_nvram_get(row.key);
}

static void print_own_format(struct vty *vty, const char *format, const char *value) {
  std::string line = rule_table_line(format, {value ? value : ""}, VTY_NEWLINE);
  vty_out(vty, "%s", line.c_str());
}

void cli_page_print(struct vty *vty, const cli_page_row *rows, unsigned count, char separator) {
  for (unsigned i = 0; i < count; i++) {
    const cli_page_row &row = rows[i];
    // Settled before when_key is looked at, so a stop row cannot itself be conditional.
    if (row.kind == cli_page_kind::STOP_UNLESS || row.kind == cli_page_kind::STOP_IF) {
      bool matches = cli_nvram_match(row.key, row.when);
      if (matches == (row.kind == cli_page_kind::STOP_IF)) return;
      continue;
    }
    if (row.when_key) {
      bool matches = cli_nvram_match(row.when_key, row.when);
      // Skips on a mismatch when when_not is false, and on a match when it is true.
      if (matches == row.when_not) continue;
    }
    // Stays null for TEXT, which selects the label-only line below.
    const char *value = nullptr;
    switch (row.kind) {
      case cli_page_kind::VALUE: value = cli_nvram_get(row.key); break;
      case cli_page_kind::MASKED: value = cli_masked(cli_nvram_get(row.key)); break;
      case cli_page_kind::MAPPED: value = mapped(row); break;
      case cli_page_kind::TEXT:
      case cli_page_kind::STOP_UNLESS:
      case cli_page_kind::STOP_IF: break;
    }
    if (row.format)
      print_own_format(vty, row.format, value);
    else if (!value)
      vty_out(vty, "%s%s", row.label, VTY_NEWLINE);
    else
      vty_out(vty, "  %-25s%c%s%s", row.label, separator, value, VTY_NEWLINE);
  }
}
