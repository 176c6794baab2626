/*
 * Runs the add, delete and show commands of a rule list from the cli_list row behind the invoked
 * record. Add and delete share one path: the key picks the framing and size limits, the checks
 * run, the words become one record, and the stored value is written back with that record appended
 * or removed. Show goes the other way, splitting the stored value into records and fields and
 * mapping each column. Nothing is kept here between calls: the lists live in the store.
 */
#include "cli/core/list_cmd.h"

#include <string>
#include <vector>

#include "cli/core/checks.h"
#include "cli/core/store.h"
#include "shell/vty.h"

namespace {

// The cast holds only for a record embedded in a cli_list_cmd, as the CLI_LIST_ macros build it;
// these handlers must not be given a plain cmd_element.
const cli_list *list_of(const cmd_element *self) { return reinterpret_cast<const cli_list_cmd *>(self)->list; }

// The add's and the delete's common part: checks, then the record with
// every field free of separators. -1 with the record built, else the result.
int build_record(const cli_list &list, struct vty *vty, int argc, const char *argv[], std::string &record) {
  // Results of zero or above count as a refusal, so a check row needs a non-negative result.
  int refused = cli_run_checks(vty, list.checks, list.check_count, argc, argv);
  if (refused >= 0) return refused;
  std::vector<std::string> fields;
  for (unsigned i = 0; i < list.field_count; i++) {
    fields.push_back(cli_value_of(list.fields[i], argc, argv));
    // Tested on the built text, after any map. Fields are joined with "<", so a stored "a<b" would
    // read back as two fields and shift the later columns.
    if (!rule_field_valid(fields.back())) {
      vty_out(vty, CLI_MSG_LIST_SEPARATOR, VTY_NEWLINE);
      return CMD_RESULT_WARNING;
    }
  }
  record = rule_record_join(fields);
  return -1;
}

// Null means the key is not in the kinds table and the line is already printed; callers return
// before touching framing or sizes.
const rule_list_kind *kind_or_refuse(const char *key, struct vty *vty) {
  const rule_list_kind *kind = rule_list_kind_of(key);
  if (!kind) vty_out(vty, "%% No such list%s", VTY_NEWLINE);
  return kind;
}

// The finished line goes through "%s", so a "%" in a stored value is not read as a conversion.
void print_line(struct vty *vty, const char *format, const std::vector<std::string> &values) {
  std::string line = rule_table_line(format, values, VTY_NEWLINE);
  vty_out(vty, "%s", line.c_str());
}

}  // namespace

const char *cli_list_key(const cli_list &list, int argc, const char *argv[]) {
  // A word missing from a shorter command is looked up as "".
  if (list.key_arg < 0) return list.key;
  return cli_map_apply(list.key_by_word, list.key_arg < argc ? argv[list.key_arg] : "");
}

std::string cli_list_record(const cli_list &list, int argc, const char *argv[]) {
  std::vector<std::string> fields;
  for (unsigned i = 0; i < list.field_count; i++) fields.push_back(cli_value_of(list.fields[i], argc, argv));
  return rule_record_join(fields);
}

int cli_list_add(cmd_element *self, struct vty *vty, int argc, const char *argv[]) {
  const cli_list &list = *list_of(self);
  const char *key = cli_list_key(list, argc, argv);
  const rule_list_kind *kind = kind_or_refuse(key, vty);
  if (!kind) return CMD_RESULT_WARNING;
  std::string record;
  int refused = build_record(list, vty, argc, argv, record);
  if (refused >= 0) return refused;
  if (record.size() > kind->record_max) {
    vty_out(vty, "%% The rule is too long: at most %u characters%s", kind->record_max, VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  std::string value = rule_list_append(cli_nvram_get(key), kind->framing, record);
  // Measured on the whole new value, framing included, before anything is stored; a value of
  // exactly value_max characters still fits.
  if (value.size() > kind->value_max) {
    vty_out(vty, "%% The list is full: at most %u characters%s", kind->value_max, VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  if (cli_nvram_set(key, value.c_str()) == CLI_NVRAM_STORE_FAILED) return cli_store_failed(vty, key);
  return CMD_RESULT_OK;
}

int cli_list_delete(cmd_element *self, struct vty *vty, int argc, const char *argv[]) {
  const cli_list &list = *list_of(self);
  const char *key = cli_list_key(list, argc, argv);
  const rule_list_kind *kind = kind_or_refuse(key, vty);
  if (!kind) return CMD_RESULT_WARNING;
  std::string record;
  // The same checks as the add, so words the add refuses cannot name a record to delete.
  int refused = build_record(list, vty, argc, argv, record);
  if (refused >= 0) return refused;
  std::string value;
  if (!rule_list_remove(cli_nvram_get(key), kind->framing, record, value, list.ignore_field)) {
    // no_match_result counts only with a message of the row's own; without one the result is a
    // warning.
    vty_out(vty, list.no_match_message ? list.no_match_message : CLI_MSG_LIST_NOT_FOUND, VTY_NEWLINE);
    return list.no_match_message ? list.no_match_result : CMD_RESULT_WARNING;
  }
  if (cli_nvram_set(key, value.c_str()) == CLI_NVRAM_STORE_FAILED) return cli_store_failed(vty, key);
  return CMD_RESULT_OK;
}

int cli_list_show(cmd_element *self, struct vty *vty, int argc, const char *argv[]) {
  const cli_list &list = *list_of(self);
  std::vector<std::string> titles(list.titles, list.titles + list.title_count);
  std::vector<std::string> dashes(list.dashes, list.dashes + list.title_count);
  print_line(vty, list.header_format, titles);
  print_line(vty, list.header_format, dashes);
  // A copy: the store's text may change under a later write.
  const std::string value = cli_nvram_get(cli_list_key(list, argc, argv));
  for (const auto &record : rule_list_records(value)) {
    std::vector<std::string> fields = rule_record_fields(record);
    std::vector<std::string> row;
    for (unsigned c = 0; c < list.column_count; c++) {
      const cli_column &col = list.columns[c];
      // With the record "a<b", a column on field 1 prints "b" and one on field 2 prints an empty
      // cell.
      bool present = col.field >= 0 && static_cast<size_t>(col.field) < fields.size();
      std::string stored = present ? fields[static_cast<size_t>(col.field)] : "";
      // Done before the map, so a stored "12a" is looked up as "12".
      if (present && col.numeric) stored = std::to_string(cli_number_leading(stored.c_str()));
      row.emplace_back(present ? cli_map_apply(col.map, stored.c_str()) : "");
    }
    print_line(vty, list.row_format, row);
  }
  return CMD_RESULT_OK;
}
