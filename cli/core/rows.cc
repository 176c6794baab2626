#include "cli/core/rows.h"

#include <ctype.h>
#include <string.h>

#include "cli/core/checks.h"
#include "shell/command.h"
#include "shell/prefix.h"
#include "shell/sockunion.h"
#include "shell/vty.h"

const char *cli_map_apply(const cli_map &map, const char *text) {
  for (unsigned i = 0; i < map.count; i++)
    if (text && strcmp(map.entries[i].from, text) == 0) return map.entries[i].to;
  return map.fallback ? map.fallback : (text ? text : "");
}

static bool check_passes(const cli_check &c, const char *word) {
  switch (c.kind) {
    case cli_check_kind::IPV4_ADDRESS: {
      union sockunion su;
      return str2sockunion(word, &su) >= 0;
    }
    case cli_check_kind::IPV4_PREFIX: {
      struct prefix_ipv4 p;
      return str2prefix_ipv4(word, &p) > 0;
    }
    case cli_check_kind::NETMASK:
      return is_valid_netmask(word);
    case cli_check_kind::NUMBER_WHOLE: {
      long long v;
      return cli_number_whole(word, &v) && v >= c.lo && v <= c.hi;
    }
    case cli_check_kind::NUMBER_LEADING: {
      long long v = cli_number_leading(word);
      return v >= c.lo && v <= c.hi;
    }
    case cli_check_kind::HOST_NAME:
      return isalpha(static_cast<unsigned char>(word[0]));
    case cli_check_kind::CUSTOM:
      return c.test && c.test(word);
  }
  return false;
}

int cli_run_checks(struct vty *vty, const cli_check *checks, unsigned count, int argc, const char *argv[]) {
  for (unsigned i = 0; i < count; i++) {
    const cli_check &c = checks[i];
    const char *word = c.arg >= 0 && c.arg < argc ? argv[c.arg] : "";
    if (!check_passes(c, word)) {
      vty_out(vty, c.message, VTY_NEWLINE);
      return c.result;
    }
  }
  return -1;
}

std::string cli_value_of(const cli_value &v, int argc, const char *argv[]) {
  const char *word = v.arg >= 0 && v.arg < argc ? argv[v.arg] : nullptr;
  switch (v.kind) {
    case cli_value_kind::ARG:
      return word ? word : "";
    case cli_value_kind::ARG_NULLABLE:
      return word && strcmp(word, "null") != 0 ? word : "";
    case cli_value_kind::MAP:
      return cli_map_apply(v.map, word ? word : "");
    case cli_value_kind::CONST:
      return v.text ? v.text : "";
    case cli_value_kind::BUILD:
      return v.build ? v.build(argc, argv) : "";
  }
  return "";
}
