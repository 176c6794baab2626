// List commands over rule_list values as data. One row per list holds its
// key, or a word's choice between keys (framing and sizes come from the
// kinds table of rule_list.h), the add's checks in order, the field
// builders, the delete's no-match message and result and any field it
// ignores, the show's formats, titles and column mapping (a column may read
// its field as a number), and which arguments are secret. Three generic
// handlers serve every row:
//   add     checks; fields built ("null" and maps applied); a field holding
//           "<" or ">" or a record or value over its size is refused;
//           otherwise the value with the record appended is written once.
//   delete  the add's checks and field test; every record equal to the one
//           the add would build (the ignored field aside) goes, in one
//           write; no match writes nothing.
//   show    header and dash lines, then one line per record, fields mapped
//           by column (a record short of fields prints empty columns).
// Refusals print one line, write nothing and return CMD_RESULT_WARNING.
#ifndef CLI_CORE_LIST_CMD_H
#define CLI_CORE_LIST_CMD_H

#include "cli/core/record.h"
#include "cli/core/rows.h"
#include "cli/core/rule_list.h"
#include "shell/command.h"

// One column of a show: the record field it prints and its mapping (a map
// with no entries and no fallback prints the field as stored).
struct cli_column {
  int field;
  cli_map map;
  bool numeric = false;  // the field read by its leading digits, then mapped
};

struct cli_list {
  const char *key = nullptr;
  const cli_check *checks = nullptr;
  unsigned check_count = 0;
  const cli_value *fields = nullptr;
  unsigned field_count = 0;
  const char *no_match_message = nullptr;  // format, its one "%s" the session newline
  int no_match_result = 0;
  // Show: formats whose last "%s" is the session newline.
  const char *header_format = nullptr;
  const char *const *titles = nullptr;
  const char *const *dashes = nullptr;
  unsigned title_count = 0;
  const char *row_format = nullptr;
  const cli_column *columns = nullptr;
  unsigned column_count = 0;
  // When key_arg >= 0 the key is key_by_word applied to argv[key_arg].
  int key_arg = -1;
  cli_map key_by_word = {};
  int ignore_field = -1;     // delete: records match whatever this field holds
  unsigned secret_args = 0;  // CMD_SECRET bits of the add and delete records
};

// Row builders for the fields after the show's: cli_list_by_word({...}, 0,
// keys) and the like.
constexpr cli_list cli_list_by_word(cli_list l, int arg, cli_map keys) {
  l.key_arg = arg;
  l.key_by_word = keys;
  return l;
}
constexpr cli_list cli_list_ignoring(cli_list l, int field) {
  l.ignore_field = field;
  return l;
}
constexpr cli_list cli_list_secret(cli_list l, unsigned secret) {
  l.secret_args = secret;
  return l;
}
// The same list over other fields (a delete that stores another record).
template <unsigned N>
constexpr cli_list cli_list_with_fields(cli_list l, const cli_value (&fields)[N]) {
  l.fields = fields;
  l.field_count = N;
  return l;
}

enum class cli_list_action { ADD, DELETE, SHOW };

struct cli_list_cmd {
  cmd_element cmd;  // first: the handlers find their row from the record
  const cli_list *list;
};

int cli_list_add(cmd_element *self, struct vty *vty, int argc, const char *argv[]);
int cli_list_delete(cmd_element *self, struct vty *vty, int argc, const char *argv[]);
int cli_list_show(cmd_element *self, struct vty *vty, int argc, const char *argv[]);

// The record text an add with these words builds (no checks).
std::string cli_list_record(const cli_list &list, int argc, const char *argv[]);
// The key these words name: the row's key, or the word's choice.
const char *cli_list_key(const cli_list &list, int argc, const char *argv[]);

#define CLI_LIST_ADD(string, help, list) \
  { cli_record(string, cli_list_add, help, (list).secret_args), &(list) }
#define CLI_LIST_DELETE(string, help, list) \
  { cli_record(string, cli_list_delete, help, (list).secret_args), &(list) }
#define CLI_LIST_SHOW(string, help, list) \
  { cli_record(string, cli_list_show, help), &(list) }

#define CLI_MSG_LIST_SEPARATOR "%% A word may not contain \"<\" or \">\"%s"
#define CLI_MSG_LIST_NOT_FOUND "Not find the input rule%s"

#endif
