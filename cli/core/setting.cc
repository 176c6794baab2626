/*
 * Carries out setting commands described by rows of data. The handler finds the row from the
 * command record, runs its checks, collects each key and value, and only then writes them. Stored
 * values that steer the choice of a key are therefore read before this command changes anything.
 */
#include "cli/core/setting.h"

#include <string.h>

#include <string>
#include <vector>

#include "cli/core/checks.h"
#include "cli/core/store.h"
#include "shell/vty.h"

const char *cli_key_name(const cli_key &key, struct vty *vty, int argc, const char *argv[]) {
  switch (key.kind) {
    case cli_key_kind::FIXED: return key.key1;
    case cli_key_kind::INSTANCE:
      return cli_instance_key(key.arg >= 0 && key.arg < argc ? argv[key.arg] : nullptr, key.first, key.key1, key.key2);
    case cli_key_kind::IPSEC: return cli_nvram_match("ipsec_name", "ipsec1") ? key.key1 : key.key2;
    case cli_key_kind::RADIO: return vty->node == WLAN_NODE ? key.key1 : key.key2;
    case cli_key_kind::BUILD: return key.build ? key.build(vty, argc, argv) : nullptr;
    case cli_key_kind::CHOICE: {
      const char *word = key.arg >= 0 && key.arg < argc ? argv[key.arg] : "";
      for (unsigned i = 0; i < key.choice_count; i++) {
        const cli_key_choice &c = key.choices[i];
        // A choice with `stored` set cannot fit when select_key is null. The first fit wins, so a
        // choice with both `stored` and `word` null belongs last: it hides those after it.
        if (c.stored && !(key.select_key && cli_nvram_match(key.select_key, c.stored))) continue;
        if (c.word && strcmp(c.word, word) != 0) continue;
        return c.key;
      }
      return nullptr;
    }
  }
  return nullptr;
}

const cli_setting *cli_setting_of(const cmd_element *cmd) {
  if (!cmd || cmd->handler != cli_setting_handler) return nullptr;
  // Valid because cmd is the first member of cli_setting; the handler comparison above is what
  // identifies the record as part of a row.
  return reinterpret_cast<const cli_setting *>(cmd);
}

int cli_setting_handler(cmd_element *self, struct vty *vty, int argc, const char *argv[]) {
  const cli_setting *row = cli_setting_of(self);
  if (!row) return CMD_RESULT_WARNING;
  int refused = cli_run_checks(vty, row->checks, row->check_count, argc, argv);
  if (refused >= 0) return refused;

  // Key names are held as pointers, not copied, so a name returned by `build` must stay intact
  // until the writes are done.
  std::vector<std::pair<const char *, std::string>> writes;
  writes.reserve(row->write_count);
  for (unsigned i = 0; i < row->write_count; i++) {
    const char *key = cli_key_name(row->writes[i].key, vty, argc, argv);
    if (!key) return CMD_RESULT_WARNING;
    std::string value;
    switch (cli_value_for(row->writes[i].value, key, argc, argv, value)) {
      case cli_value_status::OK: break;
      case cli_value_status::SHORT_RECORD: vty_out(vty, CLI_MSG_SHORT_RECORD, VTY_NEWLINE); return CMD_RESULT_WARNING;
      case cli_value_status::TOO_LONG:
        vty_out(vty, CLI_MSG_TOO_LONG, row->writes[i].value.max, VTY_NEWLINE);
        return CMD_RESULT_WARNING;
    }
    writes.emplace_back(key, std::move(value));
  }
  // Writes made before a refused one stay stored. Only CLI_NVRAM_STORE_FAILED stops the loop; a
  // failed web server restart does not.
  for (const auto &w : writes)
    if (cli_nvram_set(w.first, w.second.c_str()) == CLI_NVRAM_STORE_FAILED) return cli_store_failed(vty, w.first);
  return row->after ? row->after(vty, argc, argv) : CMD_RESULT_OK;
}
