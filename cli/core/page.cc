#include "cli/core/page.h"

#include "cli/core/checks.h"
#include "cli/core/store.h"
#include "shell/vty.h"

static const char *mapped(const cli_page_row &row) {
  for (unsigned i = 0; i < row.map.count; i++)
    if (cli_nvram_match(row.key, row.map.entries[i].from)) return row.map.entries[i].to;
  return row.map.fallback ? row.map.fallback : cli_nvram_get(row.key);
}

void cli_page_print(struct vty *vty, const cli_page_row *rows, unsigned count, char separator) {
  for (unsigned i = 0; i < count; i++) {
    const cli_page_row &row = rows[i];
    if (row.kind == cli_page_kind::STOP_UNLESS) {
      if (!cli_nvram_match(row.key, row.when)) return;
      continue;
    }
    if (row.when_key && !cli_nvram_match(row.when_key, row.when)) continue;
    const char *value = "";
    switch (row.kind) {
      case cli_page_kind::VALUE:
        value = cli_nvram_get(row.key);
        break;
      case cli_page_kind::MASKED:
        value = cli_masked(cli_nvram_get(row.key));
        break;
      case cli_page_kind::MAPPED:
        value = mapped(row);
        break;
      case cli_page_kind::TEXT:
        vty_out(vty, "%s%s", row.label, VTY_NEWLINE);
        continue;
      case cli_page_kind::STOP_UNLESS:
        break;
    }
    vty_out(vty, "  %-25s%c%s%s", row.label, separator, value, VTY_NEWLINE);
  }
}
